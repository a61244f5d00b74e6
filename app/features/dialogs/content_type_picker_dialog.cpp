/*
 * Shows two small modal dialogs: one asks which kind of content to add, the other confirms a full
 * reset. Each has a static show() that opens it, waits for it to close and turns the exit code
 * into an answer. The picker also stores the chosen kind before it accepts, whereas the reset
 * dialog needs nothing beyond the code itself.
 */
#include "app/features/dialogs/content_type_picker_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

ContentTypePickerDialog::ContentTypePickerDialog(QWidget* parent) : QDialog(parent) {
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.display_addContent());
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dialogTitle(l10n.display_addContent(), this));
  // One table drives all the buttons: the answer string is both what the caller receives and the
  // end of the button's object name, so changing it changes both.
  const struct {
    const char* answer;
    QString text;
    Glyph icon;
  } options[] = {{kPickVideoImage, l10n.display_videoImage(), Glyph::folder},
                 {kPickHtml, l10n.display_htmlFile(), Glyph::code},
                 {kPickUrl, l10n.display_webPageUrl(), Glyph::link}};
  for (const auto& o : options) {
    auto* button = new QPushButton(glyphIcon(o.icon, tones::info, 20), buttonText(o.text), this);
    button->setObjectName(QString("pick_%1").arg(o.answer));
    button->setMinimumHeight(40);
    button->setStyleSheet("text-align: left; padding-left: 12px;");
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then answer
    // with whichever one held that role; here a kind has to be chosen deliberately.
    button->setAutoDefault(false);
    // The handler captures its own copy, because the table and the loop variable are gone once the
    // constructor returns, long before a click.
    const QString answer = QString::fromLatin1(o.answer);
    connect(button, &QPushButton::clicked, this, [this, answer] { choose(answer); });
    layout->addWidget(button);
  }
  setMinimumWidth(320);
}

// The answer is stored before accept(), since closing the dialog is what lets show() go on and
// read it.
void ContentTypePickerDialog::choose(const QString& answer) {
  answer_ = answer;
  accept();
}

QCoro::Task<std::optional<QString>> ContentTypePickerDialog::show(QWidget* parent) {
  auto* dialog = new ContentTypePickerDialog(parent);
  const int code = co_await openModal(dialog);
  std::optional<QString> answer;
  // Without acceptance the optional stays empty, so the caller can tell a dismissal from a choice.
  if (code == QDialog::Accepted) answer = dialog->answer();
  co_return answer;
}

ResetAllDialog::ResetAllDialog(QWidget* parent) : QDialog(parent) {
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.dialog_resetAllTitle());
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(dialogTitleRow(Glyph::warning, tones::warning, l10n.dialog_resetAllTitle(), this));
  layout->addWidget(bodyLabel(l10n.dialog_resetAllWillClear(), this));
  for (const QString& line :
       {l10n.dialog_resetItemScenes(), l10n.dialog_resetItemContent(), l10n.dialog_resetItemCanvas()}) {
    auto* row = new QHBoxLayout;
    auto* dash = new QLabel(this);
    dash->setPixmap(glyphIcon(Glyph::clear, tones::warning, 12).pixmap(12, 12));
    row->addSpacing(8);
    row->addWidget(dash);
    // The stretch gives the text all the width the mark leaves over, so each line starts right
    // beside its mark.
    row->addWidget(bodyLabel(line, this), 1);
    layout->addLayout(row);
  }
  auto* preserved = mutedLabel(l10n.dialog_resetPreferencesPreserved(), this);
  QFont small = preserved->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  preserved->setFont(small);
  layout->addWidget(preserved);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  // Cancel is the default button and Reset is kept from becoming one by focus, so a stray Enter
  // does not wipe anything.
  cancel->setDefault(true);
  auto* reset = new QPushButton(buttonText(l10n.label_reset()), this);
  reset->setObjectName("resetButton");
  reset->setAutoDefault(false);
  reset->setStyleSheet(QString("background: %1; color: black; padding: 4px 14px;").arg(tones::warning.name()));
  buttons->addWidget(cancel);
  buttons->addWidget(reset);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(reset, &QPushButton::clicked, this, &QDialog::accept);
}

// Anything other than acceptance counts as no, so closing the window or pressing Escape never
// resets.
QCoro::Task<bool> ResetAllDialog::show(QWidget* parent) {
  const int code = co_await openModal(new ResetAllDialog(parent));
  co_return code == QDialog::Accepted;
}

}  // namespace quorvel
