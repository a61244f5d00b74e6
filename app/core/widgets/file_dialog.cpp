#include "app/core/widgets/file_dialog.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>

namespace quorvel {

QFileDialog* newFileDialog(QWidget* parent, const QString& title) {
  auto* d = new QFileDialog(parent, title);
  if (auto* lookIn = d->findChild<QComboBox*>(QStringLiteral("lookInCombo")))
    lookIn->setLayoutDirection(Qt::LeftToRight);
  if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setLayoutDirection(Qt::LeftToRight);
  return d;
}

}  // namespace quorvel
