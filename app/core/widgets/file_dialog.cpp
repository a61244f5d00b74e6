#include "app/core/widgets/file_dialog.h"

#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>

#include "app/core/widgets/icon_text_button.h"

namespace quorvel {

namespace {

// The box's own style option, as Qt fills it for its paint (the member is protected).
struct ComboOption : QComboBox {
  static QStyleOptionComboBox of(const QComboBox* box) {
    QStyleOptionComboBox option;
    void (QComboBox::*fill)(QStyleOptionComboBox*) const = &ComboOption::initStyleOption;
    (box->*fill)(&option);
    return option;
  }
};

// Qt draws a combo box's text in the application's direction, whatever the box's own: in a
// right-to-left program the folder box shows "/tmp/show" as "tmp/show/". This paints the box as
// the file dialog does (the path shortened in the middle) with the painter set left to right.
class LeftToRightComboText : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* box = static_cast<QComboBox*>(watched);
    QStylePainter painter(box);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(box->palette().color(QPalette::Text));
    QStyleOptionComboBox option = ComboOption::of(box);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const int room = field.width() - option.iconSize.width() - 4;
    option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideMiddle, room);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    return true;
  }
};

// Choose and Cancel carry an icon beside their text, which Qt lays out wrongly in a right-to-left
// window (the text pushed against the far edge and cut); they are painted as the program's own
// buttons with an icon are.
class IconAndTextPainter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    return event->type() == QEvent::Paint && paintIconAndText(static_cast<QPushButton*>(watched));
  }
};

}  // namespace

QFileDialog* newFileDialog(QWidget* parent, const QString& title) {
  auto* d = new QFileDialog(parent, title);
  if (auto* lookIn = d->findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
    lookIn->setLayoutDirection(Qt::LeftToRight);
    lookIn->installEventFilter(new LeftToRightComboText(lookIn));
  }
  if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setLayoutDirection(Qt::LeftToRight);
  if (auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
    auto* painter = new IconAndTextPainter(buttons);
    for (QAbstractButton* b : buttons->buttons())
      if (qobject_cast<QPushButton*>(b)) b->installEventFilter(painter);
  }
  return d;
}

}  // namespace quorvel
