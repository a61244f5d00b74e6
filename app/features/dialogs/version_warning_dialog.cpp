/*
 * Lays out the content prepared by versionWarningContent() as a title, a message, a bordered box
 * of version rows, a question and two buttons. The constructor does all the work, and the answer
 * is the ordinary dialog code: accepted to open the file, rejected otherwise.
 */
#include "app/features/dialogs/version_warning_dialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"

namespace quorvel {

// The labels belong to parent, but the returned layout has no owner until the caller adds it to
// another layout. The stretch between the labels pushes the value to the right edge, so values
// line up across rows.
QHBoxLayout* _versionInfoRow(const QString& label, const QString& value, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* name = new QLabel(label, parent);
  name->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  auto* shown = new QLabel(value, parent);
  shown->setObjectName("versionInfoValue");
  QFont f = shown->font();
  f.setWeight(QFont::DemiBold);
  shown->setFont(f);
  shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(name);
  row->addStretch(1);
  row->addWidget(shown);
  return row;
}

VersionWarningDialog::VersionWarningDialog(QWidget* parent, const VersionWarning& warning, const AppLocalizations& l10n)
    : QDialog(parent) {
  const VersionWarningContent content = versionWarningContent(warning, l10n);
  setObjectName("versionWarningDialog");
  setWindowTitle(content.title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 14);
  layout->setSpacing(12);
  layout->addLayout(dialogTitleRow(Glyph::warning, tones::warning, content.title, this));

  auto* message = bodyLabel(content.message, this);
  message->setObjectName("versionWarningMessage");
  message->setWordWrap(true);
  layout->addWidget(message);

  auto* box = new QFrame(this);
  box->setObjectName("versionInfoBox");
  box->setFrameShape(QFrame::StyledPanel);
  // QLabel derives from QFrame, so without the object name this rule would draw a border around
  // each label in the box too.
  box->setStyleSheet("QFrame#versionInfoBox { border: 1px solid #444444; border-radius: 6px; }");
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(6);
  // One line per row, so the optional export date needs no special case here.
  for (const VersionInfoRowText& r : content.rows) rows->addLayout(_versionInfoRow(r.label, r.value, box));
  layout->addWidget(box);

  auto* question = bodyLabel(content.question, this);
  question->setObjectName("versionWarningQuestion");
  question->setWordWrap(true);
  layout->addWidget(question);

  auto* buttons = new QDialogButtonBox(this);
  // The roles let the button box place the buttons in the platform's usual order, whatever order
  // they are added in.
  QPushButton* cancel = buttons->addButton(buttonText(content.cancelLabel), QDialogButtonBox::RejectRole);
  cancel->setObjectName("versionWarningCancel");
  QPushButton* open = buttons->addButton(buttonText(content.openAnywayLabel), QDialogButtonBox::AcceptRole);
  open->setObjectName("versionWarningOpenAnyway");
  // Enter therefore opens the file, while Escape rejects as in any QDialog.
  open->setDefault(true);
  // The buttons are wired directly, so the box's own accepted and rejected signals stay
  // unconnected; connecting those as well would finish the dialog twice per click.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(open, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  setMinimumWidth(440);
}

}  // namespace quorvel
