/*
 * Builds two pages, the form and the thank-you view, over one BugReportModel. Edits go straight
 * from the fields to the model, and the model's onChanged brings refresh(), which sets texts,
 * visibility and enabled states from it and rebuilds the attachment chips. Picking files and
 * submitting are coroutines started detached from the button clicks. The model is told through
 * markClosed() when the dialog is rejected or destroyed, and closing is refused while it is
 * submitting.
 */
#include "app/features/dialogs/bug_report_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/file_dialog.h"
#include "app/l10n/app_localizations.h"
#include "engine/clock.h"

namespace quorvel {

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

QPlainTextEdit* multiLine(int lines, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  const int lineHeight = edit->fontMetrics().lineSpacing();
  // Room for the given number of lines, the frame on both sides and 10 px of padding: 4 lines of
  // 16 px with a 1 px frame give 64 + 2 + 10 = 76.
  edit->setFixedHeight(lineHeight * lines + 2 * edit->frameWidth() + 10);
  // Tab moves on to the next field instead of typing a tab, so the form can be walked through by
  // keyboard.
  edit->setTabChangesFocus(true);
  return edit;
}

// Keeps the width a wrapped label takes inside the scroll area's column.
QLabel* wrapped(QLabel* label) {
  label->setWordWrap(true);
  return label;
}

// The address is taken by value because the coroutine may still need it after the caller has
// returned. The preferences are only referenced and must outlive the task.
QCoro::Task<void> storeEmail(PreferencesService& prefs, std::string email) {
  LocalPreferences(prefs).setBugReportEmail(email);
  co_await prefs.written();
}

// Qt's picker for several files, window-modal over `parent`.
QCoro::Task<QStringList> pickFilesOver(QPointer<QWidget> parent, QStringList extensions) {
  // The picker function is held by the model and works on a QPointer, so a dialog that is already
  // gone gives an empty list, the same answer as a cancelled picker.
  if (!parent) co_return QStringList();
  auto* picker = newFileDialog(parent.data());
  picker->setFileMode(QFileDialog::ExistingFiles);
  QStringList patterns;
  // Adds both spellings for file systems and pickers that tell case apart: "png" becomes "*.png"
  // and "*.PNG". A mixed spelling such as "Png" is not listed.
  for (const QString& e : extensions) patterns << "*." + e << "*." + e.toUpper();
  picker->setNameFilter(nameFilter(AppLocalizations::of(parent.data()).label_attachments(), patterns));
  picker->setWindowModality(Qt::WindowModal);
  // The picker may be deleted while the coroutine waits, for example together with its parent, so
  // it is read afterwards only through this guard.
  QPointer<QFileDialog> guard(picker);
  const int code = co_await openModal(picker);
  QStringList files;
  if (code == QDialog::Accepted && guard) files = guard->selectedFiles();
  co_return files;
}

}  // namespace

// The functions capture the service and the preferences by reference, so both must outlive the
// dialog that receives these ports. pickFiles is left empty here, which makes the constructor put
// in Qt's picker.
BugReportPorts BugReportDialog::ports(BugReportService& service, PreferencesService& prefs,
                                      std::function<bool(const QUrl&)> openUrl) {
  BugReportPorts p;
  p.openUrl = std::move(openUrl);
  p.submitReport = [&service](BugReportInput input) { return service.submitReport(std::move(input)); };
  p.storedEmail = [&prefs]() { return LocalPreferences(prefs).bugReportEmail(); };
  p.storeEmail = [&prefs](std::string email) { return storeEmail(prefs, std::move(email)); };
  return p;
}

BugReportDialog::BugReportDialog(QWidget* parent, bool isImproperShutdown, std::optional<QString> prefilledDescription,
                                 BugReportPorts ports, qv::Clock& clock)
    : QDialog(parent) {
  setObjectName("bugReportDialog");
  // Has to happen before the ports are moved into the model. A picker supplied by the caller is
  // kept.
  if (!ports.pickFiles) {
    QPointer<QWidget> self(this);
    ports.pickFiles = [self](QStringList extensions) { return pickFilesOver(self, std::move(extensions)); };
  }
  // The texts follow the main window's language (its scope encloses the dialog's parent).
  model_ = std::make_unique<BugReportModel>(
      isImproperShutdown, std::move(prefilledDescription), std::move(ports), clock,
      [this]() -> const AppLocalizations& { return AppLocalizations::of(parentWidget()); });
  // refresh() uses widgets that are created further down, so nothing in the rest of the
  // constructor may make the model report a change before they all exist.
  model_->onChanged = [this]() { refresh(); };
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(model_->title());
  setMinimumWidth(520);

  auto* outer = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  outer->addWidget(pages_);

  // ---- the form ----
  auto* form = new QWidget(pages_);
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(0, 0, 0, 0);
  auto* titleRow = new QHBoxLayout;
  titleIcon_ = new QLabel(form);
  title_ = dialogTitle(model_->title(), form);
  title_->setObjectName("bugReportTitle");
  titleRow->addWidget(titleIcon_);
  titleRow->addWidget(title_, 1);
  formLayout->addLayout(titleRow);

  auto* scroll = new QScrollArea(form);
  // Lets the column follow the width of the scroll area, so wrapped labels and fields resize with
  // the dialog and only the height scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 8, 0);
  layout->setSpacing(8);
  scroll->setWidget(body);
  formLayout->addWidget(scroll, 1);

  const QColor introColour = isImproperShutdown ? tones::warning : tones::info;
  auto* intro = bodyLabel(model_->intro(), body);
  intro->setObjectName("bugReportIntro");
  // The box is filled with the tone at 12 % opacity and outlined with the same tone at full
  // strength, a warning colour after an improper shutdown and the info colour otherwise.
  intro->setStyleSheet(QString("background: rgba(%1,%2,%3,0.12); border: 1px solid %4; border-radius: 6px; "
                               "padding: 8px;")
                           .arg(introColour.red())
                           .arg(introColour.green())
                           .arg(introColour.blue())
                           .arg(introColour.name()));
  layout->addWidget(intro);

  typeRow_ = new QWidget(body);
  typeRow_->setObjectName("reportTypeSelector");
  auto* typeLayout = new QVBoxLayout(typeRow_);
  typeLayout->setContentsMargins(0, 0, 0, 0);
  typeLayout->addWidget(caption(l10n.dialog_reportTypeQuestion(), typeRow_));
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  typeGroup_ = new QButtonGroup(typeRow_);
  typeGroup_->setExclusive(true);
  const std::pair<ReportType, QString> choices[] = {{ReportType::bug, l10n.label_bug()},
                                                    {ReportType::feedback, l10n.label_feedback()}};
  for (const auto& [type, label] : choices) {
    auto* b = new QPushButton(buttonText(label), typeRow_);
    b->setCheckable(true);
    b->setObjectName(type == ReportType::bug ? "typeBug" : "typeFeedback");
    b->setStyleSheet(QString("QPushButton:checked { background: %1; color: white; }").arg(tones::info.name()));
    // The enum value serves as the button's id: the click handler casts it back to a ReportType,
    // and refresh() uses the same cast to find the button to check.
    typeGroup_->addButton(b, static_cast<int>(type));
    segments->addWidget(b);
  }
  segments->addStretch(1);
  typeLayout->addLayout(segments);
  // idClicked comes from a click and not from setChecked(), so refresh() can check a button
  // without setting the type again.
  connect(typeGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { model_->setReportType(static_cast<ReportType>(id)); });
  // Decided once here; refresh() does not touch the row's visibility.
  typeRow_->setVisible(model_->showsTypeSelector());
  layout->addWidget(typeRow_);

  layout->addWidget(caption(l10n.label_summary(), body));
  summary_ = new QLineEdit(body);
  summary_->setObjectName("summaryField");
  // textEdited reports typing only, unlike textChanged, which would also fire when code sets the
  // text.
  connect(summary_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setSummary(t); });
  layout->addWidget(summary_);
  error_ = fieldErrorLabel(body);
  error_->setWordWrap(true);
  // The kept report's path is meant to be copied.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(error_);
  openFolder_ =
      new IconTextButton(glyphIcon(Glyph::folder, tones::text), buttonText(l10n.dialog_openReportFolder()), body);
  openFolder_->setObjectName("openReportFolder");
  openFolder_->setAutoDefault(false);
  connect(openFolder_, &QPushButton::clicked, this, [this]() { model_->openSavedReportFolder(); });
  layout->addWidget(openFolder_, 0, Qt::AlignLeading);

  layout->addWidget(caption(l10n.label_details(), body));
  details_ = multiLine(4, body);
  details_->setObjectName("detailsField");
  // Filled in before the connection below, so the prefilled description is not sent back to the
  // model as an edit. QPlainTextEdit has no signal for typing alone, which makes the order matter
  // here.
  details_->setPlainText(model_->description());
  connect(details_, &QPlainTextEdit::textChanged, this, [this]() { model_->setDescription(details_->toPlainText()); });
  layout->addWidget(details_);

  // The caption and the field share one container, so that refresh() can hide or show them
  // together.
  stepsSection_ = new QWidget(body);
  auto* stepsLayout = new QVBoxLayout(stepsSection_);
  stepsLayout->setContentsMargins(0, 0, 0, 0);
  stepsLayout->addWidget(caption(l10n.label_stepsToReproduce(), stepsSection_));
  steps_ = multiLine(3, stepsSection_);
  steps_->setObjectName("stepsField");
  steps_->setPlaceholderText(l10n.dialog_stepsToReproduceHint());
  connect(steps_, &QPlainTextEdit::textChanged, this, [this]() { model_->setSteps(steps_->toPlainText()); });
  stepsLayout->addWidget(steps_);
  layout->addWidget(stepsSection_);

  layout->addWidget(caption(l10n.label_attachments(), body));
  // Stays empty here; rebuildChips() fills it with one button per attachment.
  chips_ = new QWidget(body);
  chipsLayout_ = new QVBoxLayout(chips_);
  chipsLayout_->setContentsMargins(0, 0, 0, 0);
  chipsLayout_->setSpacing(4);
  layout->addWidget(chips_);
  auto* addRow = new QHBoxLayout;
  addFiles_ = new IconTextButton(glyphIcon(Glyph::addCircle, tones::text), buttonText(l10n.label_addFiles()), body);
  addFiles_->setObjectName("addFilesButton");
  addFiles_->setAutoDefault(false);
  // The click handler does not wait for the picker: the coroutine goes on by itself while the
  // event loop keeps running.
  connect(addFiles_, &QPushButton::clicked, this,
          [this]() { spawnDetached(model_->_addAttachment(), "bug report attachments"); });
  addRow->addWidget(addFiles_);
  addRow->addWidget(mutedLabel(l10n.dialog_attachmentSizeLimit(), body), 1);
  layout->addLayout(addRow);

  layout->addWidget(caption(l10n.label_emailOptional(), body));
  email_ = new QLineEdit(body);
  email_->setObjectName("emailField");
  email_->setPlaceholderText(l10n.dialog_emailHint());
  email_->addAction(glyphIcon(Glyph::email, tones::muted), QLineEdit::LeadingPosition);
  email_->setText(model_->email());
  connect(email_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setEmail(t); });
  layout->addWidget(email_);
  layout->addWidget(mutedLabel(l10n.dialog_emailPrivacyNote(), body));

  includeLogs_ = new QCheckBox(buttonText(l10n.dialog_includeLogs()), body);
  includeLogs_->setObjectName("includeLogs");
  // Set before toggled is connected, so showing the model's value does not count as a change by
  // the operator.
  includeLogs_->setChecked(model_->includeLogs());
  connect(includeLogs_, &QCheckBox::toggled, this, [this](bool on) { model_->setIncludeLogs(on); });
  layout->addWidget(includeLogs_);
  layout->addWidget(mutedLabel(l10n.dialog_logsPrivacyNote(), body));
  layout->addStretch(1);

  // The buttons belong to the form and not to the scrolled column, so they stay in view however
  // long the form grows.
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  close_ = new QPushButton(buttonText(model_->closeLabel()), form);
  close_->setObjectName("closeButton");
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(close_);
  busy_ = new QProgressBar(form);
  // A range of 0 to 0 makes Qt draw a busy indicator without a percentage, as the progress of the
  // sending is not shown.
  busy_->setRange(0, 0);
  busy_->setFixedWidth(120);
  busy_->setTextVisible(false);
  actions->addWidget(busy_);
  submit_ = new IconTextButton(glyphIcon(Glyph::send, QColor(Qt::white)), buttonText(l10n.label_submitReport()), form);
  submit_->setObjectName("submitButton");
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
  // could then send a half-written report.
  submit_->setAutoDefault(false);
  connect(submit_, &QPushButton::clicked, this, [this]() { spawnDetached(model_->_submit(), "bug report submit"); });
  actions->addWidget(submit_);
  formLayout->addLayout(actions);
  // The form has to be added first: refresh() selects the thank-you view by its number, 1.
  pages_->addWidget(form);

  // ---- the thank-you view ----
  auto* done = new QWidget(pages_);
  done->setObjectName("thankYouView");
  auto* doneLayout = new QVBoxLayout(done);
  doneLayout->addStretch(1);
  auto* check = new QLabel(done);
  check->setPixmap(glyphIcon(Glyph::check, tones::success, 48).pixmap(48, 48));
  check->setAlignment(Qt::AlignCenter);
  doneLayout->addWidget(check);
  auto* thanksTitle = dialogTitle(l10n.dialog_bugReportThankYou(), done);
  thanksTitle->setAlignment(Qt::AlignCenter);
  doneLayout->addWidget(thanksTitle);
  thanks_ = wrapped(new QLabel(done));
  thanks_->setObjectName("thankYouText");
  thanks_->setAlignment(Qt::AlignCenter);
  doneLayout->addWidget(thanks_);
  doneLayout->addStretch(1);
  pages_->addWidget(done);

  resize(560, 720);
  // Gives the widgets their first state, such as the placeholders, the hidden error and the hidden
  // progress bar, none of which is set while they are built.
  refresh();
  model_->onCloseRequested = [this]() {
    // The request can come after the operator has already closed the thank-you view, and a hidden
    // dialog must not be accepted on top of its earlier result.
    if (isVisible()) accept();
  };
  // The summary takes the focus once the dialog is drawn.
  QMetaObject::invokeMethod(
      summary_,
      [s = QPointer<QLineEdit>(summary_)]() {
        // The call runs later from the event loop, by which time the field may have been deleted.
        if (s) s->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

// Covers a dialog that is destroyed without passing through reject(), for instance with its
// parent. After a reject() the model is told a second time.
BugReportDialog::~BugReportDialog() { model_->markClosed(); }

void BugReportDialog::refresh() {
  const BugReportModel& m = *model_;
  // Success takes precedence over all the rest: the page is switched and the form is left as it
  // was. Nothing here switches back to the form.
  if (m.successMessage()) {
    thanks_->setText(inDirectionOf(thanks_, *m.successMessage()));
    pages_->setCurrentIndex(1);
    return;
  }
  const bool busy = m.isSubmitting();
  // An improper shutdown decides the icon before the report type does, so such a report keeps the
  // warning sign even when its type is feedback.
  const Glyph icon = m.isImproperShutdown()                   ? Glyph::warning
                     : m.reportType() == ReportType::feedback ? Glyph::feedback
                                                              : Glyph::bug;
  titleIcon_->setPixmap(glyphIcon(icon, m.isImproperShutdown() ? tones::warning : tones::info, 22).pixmap(22, 22));
  title_->setText(m.title());
  setWindowTitle(m.title());
  // button() returns null when no button has this id, hence the test. The texts the operator typed
  // are not written back in this method, which would move the cursor while typing.
  if (QAbstractButton* b = typeGroup_->button(static_cast<int>(m.reportType()))) b->setChecked(true);
  for (QAbstractButton* b : typeGroup_->buttons()) b->setEnabled(!busy);
  summary_->setPlaceholderText(m.summaryHint());
  details_->setPlaceholderText(m.detailsHint());
  stepsSection_->setVisible(m.showsSteps());
  // The text fields become read-only and not disabled, so their text can still be selected and
  // copied during the sending.
  for (QWidget* field : {static_cast<QWidget*>(summary_), static_cast<QWidget*>(email_)})
    static_cast<QLineEdit*>(field)->setReadOnly(busy);
  details_->setReadOnly(busy);
  steps_->setReadOnly(busy);
  includeLogs_->setEnabled(!busy);
  addFiles_->setEnabled(!busy);
  error_->setText(inDirectionOf(error_, m.errorMessage().value_or(QString())));
  error_->setVisible(m.errorMessage().has_value());
  // Needs both an error and a kept report: an error without a saved copy has no folder to open.
  openFolder_->setVisible(m.errorMessage().has_value() && m.savedReport().has_value());
  openFolder_->setEnabled(!busy);
  // The progress bar takes the place of both buttons while the report is being sent.
  close_->setVisible(!busy);
  submit_->setVisible(!busy);
  busy_->setVisible(busy);
  rebuildChips();
}

// Throws away all chips and makes them anew from the model's list on each refresh, so that no chip
// keeps an outdated position.
void BugReportDialog::rebuildChips() {
  while (QLayoutItem* item = chipsLayout_->takeAt(0)) {
    // Deleted later and not at once, because this can run inside the click of the very chip being
    // removed. takeAt() hands over the layout item alone, which is why the item and its widget are
    // released separately.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const auto& list = model_->attachments();
  for (size_t i = 0; i < list.size(); ++i) {
    auto* chip = new QToolButton(chips_);
    chip->setObjectName("attachmentChip");
    chip->setText(buttonText(QString::fromStdString(list[i].name)));
    chip->setIcon(glyphIcon(Glyph::clear, tones::muted, 14));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setLayoutDirection(Qt::RightToLeft);  // the delete mark after the name
    chip->setEnabled(!model_->isSubmitting());
    chip->setStyleSheet("QToolButton { border: 1px solid #555; border-radius: 10px; padding: 2px 8px; }");
    // The position is captured by value and holds until the next rebuild. With three files,
    // removing the one at 1 moves the last from 2 to 1, and its new chip gets that number.
    const int index = static_cast<int>(i);
    connect(chip, &QToolButton::clicked, this, [this, index]() { model_->_removeAttachment(index); });
    chipsLayout_->addWidget(chip, 0, Qt::AlignLeft);
  }
  // An empty container is hidden so that it takes no spacing in the column.
  chips_->setVisible(!list.empty());
}

void BugReportDialog::reject() {
  // A report on its way cannot be abandoned from the dialog.
  if (model_->isSubmitting()) return;
  // Told before the base class finishes the dialog, so the model already knows when handlers of
  // the finished signal run.
  model_->markClosed();
  QDialog::reject();
}

void BugReportDialog::closeEvent(QCloseEvent* event) {
  if (model_->isSubmitting()) {
    // Ignoring the event keeps the window open. Otherwise the base class turns the closing of a
    // visible dialog into reject(), which informs the model.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace quorvel
