/*
 * Collects a web address and a reload interval, and hands both to submitUrlInput() when the load
 * button or Enter triggers submit(). An accepted address is stored in result_ before the dialog
 * closes; a refused one shows its error under the field and keeps the dialog open for another try.
 * show() wraps this in a coroutine that resumes with the item once the modal dialog ends.
 */
#include "app/features/dialogs/url_input_dialog.h"

#include <QtCore/QTimer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/models/model_labels.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/url_input_model.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

QStringList refreshIntervalLabels(const AppLocalizations& l10n) {
  QStringList labels;
  // Row i carries the label of the enumerator with value i. submit() casts the row number straight
  // back to the enum, so sorting or filtering these labels would select the wrong interval.
  for (int i = 0; i < enumCount<WebRefreshInterval>(); ++i)
    labels << webRefreshLabel(static_cast<WebRefreshInterval>(i), l10n);
  return labels;
}

UrlInputDialog::UrlInputDialog(QWidget* parent) : QDialog(parent) {
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.dialog_enterWebPageUrl());
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dialogTitle(l10n.dialog_enterWebPageUrl(), this));

  field_ = new QLineEdit(this);
  field_->setObjectName("urlField");
  field_->setPlaceholderText("www.example.com");
  field_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  field_->addAction(glyphIcon(Glyph::link, tones::muted), QLineEdit::LeadingPosition);
  field_->setMinimumWidth(420);
  layout->addWidget(field_);
  error_ = fieldErrorLabel(this);
  layout->addWidget(error_);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(l10n.content_autoRefresh(), this));
  refresh_ = new QComboBox(this);
  refresh_->addItems(refreshIntervalLabels(l10n));
  refresh_->setCurrentIndex(0);
  row->addWidget(refresh_, 1);
  layout->addLayout(row);

  for (const QString& hint : {l10n.dialog_httpsAssumed(), l10n.dialog_htmlDragDropTip()})
    layout->addWidget(mutedLabel(hint, this));

  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  auto* load = new QPushButton(buttonText(l10n.label_load()), this);
  load->setObjectName("loadButton");
  layout->addLayout(dialogButtonRow(cancel, load));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(load, &QPushButton::clicked, this, &UrlInputDialog::submit);
  connect(field_, &QLineEdit::returnPressed, this, &UrlInputDialog::submit);
  // textEdited fires for the user's typing but not for setText(), so the error disappears as soon
  // as the operator starts correcting the address.
  connect(field_, &QLineEdit::textEdited, this, [this] { error_->hide(); });
  // The field takes the focus once the dialog is drawn.
  QTimer::singleShot(0, field_, [f = field_] { f->setFocus(Qt::OtherFocusReason); });
}

void UrlInputDialog::submit() {
  // currentIndex() is -1 when nothing is selected; max() turns that into 0, the first interval, so
  // the cast never sees a negative value.
  const auto interval = static_cast<WebRefreshInterval>(std::max(0, refresh_->currentIndex()));
  const auto outcome = submitUrlInput(field_->text(), interval);
  if (const auto* item = std::get_if<MediaItem>(&outcome)) {
    // Stored before accept(), because show() reads the item once the dialog has finished.
    result_ = *item;
    accept();
    return;
  }
  const AppLocalizations& l10n = AppLocalizations::of(parentWidget());
  // The variant has just two alternatives, and the item was ruled out above, so this get cannot
  // throw.
  switch (std::get<UrlInputError>(outcome)) {
    case UrlInputError::urlRequired: error_->setText(l10n.error_urlRequired()); break;
    case UrlInputError::httpsOnly: error_->setText(l10n.error_httpsOnly()); break;
    case UrlInputError::invalidUrlFormat: error_->setText(l10n.error_invalidUrlFormat()); break;
  }
  error_->show();
}

QCoro::Task<std::optional<MediaItem>> UrlInputDialog::show(QWidget* parent) {
  auto* dialog = new UrlInputDialog(parent);
  // The dialog is read again after this wait, so it must still exist when the coroutine resumes;
  // deleting it on close would break the result() call below.
  const int code = co_await openModal(dialog);
  std::optional<MediaItem> result;
  // Any other code means the dialog was dismissed, and the answer stays empty.
  if (code == QDialog::Accepted) result = dialog->result();
  co_return result;
}

}  // namespace quorvel
