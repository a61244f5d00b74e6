/*
 * Opens the program's dialogs over one parent window and turns each into an answer that a
 * coroutine can await. The usual path is to build the dialog, hand it to run(), which counts it in
 * open_ while it is up, and translate the result code or the dialog's own answer once it has
 * closed. Many methods hold a QPointer across the wait, because the dialog may be gone by then,
 * and treat that as no answer. Long operations run beside their dialog instead, which reports
 * progress and may cancel them. isTopPage() reads the shared count, so a dialog shown without
 * run() has to keep the count itself or rely on the check for a modal widget.
 */
#include "app/qt_dialog_port.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include <qcoro/qcorosignal.h>

#include <QtWidgets/QMessageBox>
#include "app/core/constants/product_links.h"
#include "app/core/theme/logo.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/modal.h"
#include "app/core/widgets/tool_icons.h"
#include "app/features/canvas/canvas_extension_dialog.h"
#include "app/features/dialogs/auto_go_live_countdown_dialog.h"
#include "app/features/dialogs/bug_report_dialog.h"
#include "app/features/dialogs/config_progress_dialog.h"
#include "app/features/dialogs/content_type_picker_dialog.h"
#include "app/features/dialogs/demo_mode_dialog.h"
#include "app/features/dialogs/file_dialog.h"
#include "app/features/dialogs/missing_files_dialog.h"
#include "app/features/dialogs/optimizing_video_dialog.h"
#include "app/features/dialogs/preferences_dialog.h"
#include "app/features/dialogs/update_available_dialog.h"
#include "app/features/dialogs/version_warning_dialog.h"
#include "app/features/midi/presentation/catalogue_midi_dialog_texts.h"
#include "app/features/midi/presentation/midi_learn_dialog.h"
#include "app/features/schedule/copy_schedule_dialogs.h"
#include "app/features/schedule/interval_scene_editor_dialog.h"
#include "app/features/schedule/scene_editor_dialog.h"
#include "app/features/schedule/timeline_editor_dialog.h"
#include "app/features/server_import/content_import_dialog.h"
#include "app/features/server_import/server_dialogs.h"
#include "app/l10n/app_localizations.h"
#include "engine/clock.h"
#include "engine/outside_programs.h"
#include "engine/paths.h"

namespace quorvel {

namespace {

// How long a wait runs before its note with Cancel opens.
constexpr int kWaitNoteDelayMs = 400;

// What a picker's type box calls the files it offers, by their extensions: the program's
// configuration files, the saved logs (text files), and otherwise videos (the files the transcode
// panel adds).
QString filterLabel(const QStringList& extensions, const AppLocalizations& l10n) {
  // The whole list is compared, so only a list of exactly this one extension gets the label; "qvl"
  // together with "txt" would fall through to the video label.
  if (extensions == QStringList{QStringLiteral("qvl")}) return l10n.dialog_configurationFiles();
  if (extensions == QStringList{QStringLiteral("txt")}) return l10n.log_title();
  return l10n.content_typeVideo();
}

QString filterOf(const QStringList& extensions, const AppLocalizations& l10n) {
  QStringList patterns;
  // The extensions come without a dot: "mp4" and "mov" become "*.mp4" and "*.mov".
  for (const QString& e : extensions) patterns << "*." + e;
  return nameFilter(filterLabel(extensions, l10n), patterns);
}

QLabel* text(const QString& s, const char* style, QWidget* parent) {
  auto* l = new QLabel(s, parent);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignCenter);
  l->setStyleSheet(style);
  return l;
}

}  // namespace

// The catalogue is kept as a function and asked anew for each dialog, so a dialog shows the texts
// that are current when it is built.
QtDialogPort::QtDialogPort(QWidget* parent, std::function<const AppLocalizations&()> catalogue, std::string appVersion)
    : parent_(parent), catalogue_(std::move(catalogue)), appVersion_(std::move(appVersion)) {}

// The count covers the dialogs awaited here. The second test also finds modal windows that are not
// counted, such as the canvas extension dialog.
bool QtDialogPort::isTopPage() const { return open_ == 0 && QApplication::activeModalWidget() == nullptr; }

// A QCoro task starts running when it is called, so the dialog is counted and on its way up even
// before the caller awaits the task. runConfigProgress() and runContentImport() depend on that.
// The port is used again after the wait, so it must outlive its open dialogs.
QCoro::Task<int> QtDialogPort::run(QDialog* dialog) {
  dialog->setWindowModality(Qt::WindowModal);
  ++open_;
  const int result = co_await openModal(dialog);
  --open_;
  co_return result;
}

QCoro::Task<bool> QtDialogPort::confirmResetAll() {
  if (!parent_) co_return false;
  const int result = co_await run(new ResetAllDialog(parent_));
  // Only an explicit yes resets; closing the dialog in another way counts as no.
  co_return result == QDialog::Accepted;
}

QCoro::Task<bool> QtDialogPort::confirmQuitUnsaved(QString reason) {
  if (!parent_) co_return false;
  const AppLocalizations& l10n = catalogue_();
  auto* box =
      new QMessageBox(QMessageBox::Warning, l10n.dialog_showNotSavedTitle(), QString(), QMessageBox::NoButton, parent_);
  box->setObjectName("quitUnsavedDialog");
  // The reason becomes part of the body, and characters in it that look like markup have to appear
  // as they are.
  box->setTextFormat(Qt::PlainText);
  // The title in the box too, as the notices have it: not every desktop draws a title bar.
  setMessageBoxTexts(box, l10n.layoutDirection(), l10n.dialog_showNotSavedTitle(), l10n.dialog_quitUnsavedBody(reason));
  QPushButton* cancel = box->addButton(buttonText(l10n.label_cancel()), QMessageBox::RejectRole);
  QPushButton* quit = box->addButton(buttonText(l10n.dialog_quitAnyway()), QMessageBox::DestructiveRole);
  // Enter keeps the program running: only a deliberate choice loses the show.
  box->setDefaultButton(cancel);
  // Escape and closing the window count as Cancel as well.
  box->setEscapeButton(cancel);
  QPointer<QMessageBox> guard(box);
  co_await run(box);
  // The clicked button is compared rather than the result code, which for a message box with its
  // own buttons does not say Accepted or Rejected. A box destroyed while open means do not quit.
  co_return guard && guard->clickedButton() == quit;
}

// Returns at once; the chosen values come back through onApply instead of an awaited answer. As
// run() is not involved, the dialog is told to delete itself on closing and open_ does not change.
void QtDialogPort::showCanvasExtension(GlobalCanvasExtension initial,
                                       std::function<void(const GlobalCanvasExtension&)> onApply) {
  if (!parent_) return;
  auto* dialog = new CanvasExtensionDialog(initial, std::move(onApply), parent_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

// Only builds the dialog; showAbout() opens it. The widgets are children of the dialog and are
// freed with it.
QDialog* QtDialogPort::buildAboutDialog() {
  const AppLocalizations& l10n = catalogue_();
  auto* d = new QDialog(parent_);
  d->setObjectName("aboutDialog");
  d->setWindowTitle(l10n.menu_aboutQuorvel());
  auto* layout = new QVBoxLayout(d);
  layout->setSpacing(10);
  layout->setContentsMargins(28, 24, 28, 18);

  auto* logo = new QLabel(d);
  logo->setObjectName("aboutLogo");
  // fromRgba() reads the number as alpha, red, green, blue, so the leading FF makes the colour
  // opaque.
  logo->setPixmap(tintedLogo(48, QColor::fromRgba(0xFFC8FF00)));
  logo->setAlignment(Qt::AlignCenter);
  layout->addWidget(logo);
  layout->addWidget(text("Version " + QString::fromStdString(appVersion_), "color: #9e9e9e;", d));
  layout->addWidget(text(l10n.about_description(), "", d));

  auto* links = new QHBoxLayout();
  // Together with the stretch after the last link, this keeps the row of links centred.
  links->addStretch(1);
  // This helper may capture by reference because it is only called inside this method. The click
  // handler within it runs much later, so it takes its own copy of the address.
  auto link = [&](LineIcon icon, const QString& label, QUrl url) {
    auto* b = new QToolButton(d);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIcon(lineIcon(icon, QColor(0x42, 0xA5, 0xF5), 16));
    b->setText(buttonText(label));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("QToolButton { color: #42A5F5; text-decoration: underline; border: none; }");
    // With the dialog as context object, the connection ends when the dialog is destroyed.
    QObject::connect(b, &QToolButton::clicked, d, [this, url]() { openUrl(url); });
    links->addWidget(b);
  };
  // Only the host name is shown as the label, while the click opens the full address.
  link(LineIcon::home, productWebsite().host(), productWebsite());
  link(LineIcon::book, l10n.about_documentation(), productDocumentation());
  link(LineIcon::forum, l10n.about_reddit(), productForum());
  links->addStretch(1);
  layout->addLayout(links);

  auto* rule = new QFrame(d);
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet("color: #333333;");
  layout->addWidget(rule);
  const char* small = "color: #8a8a8a; font-size: 11px;";
  // The maker's name is a name, the same in every language (and the one the per-user folders carry).
  const QString maker = QString::fromUtf8(qv::paths::kCompany);
  layout->addWidget(text(l10n.about_createdBy(isolated(maker)), small, d));
  layout->addWidget(text(QStringLiteral("\u00A9 2024\u20132025 ") + maker, small, d));
  layout->addWidget(text(l10n.about_ffmpegNotice(), small, d));

  auto* buttons = new QDialogButtonBox(d);
  QPushButton* ok = buttons->addButton(buttonText(l10n.label_ok()), QDialogButtonBox::AcceptRole);
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  buttons->setCenterButtons(true);
  layout->addWidget(buttons);
  d->setMinimumWidth(460);
  return d;
}

QCoro::Task<void> QtDialogPort::showAbout() { co_await run(buildAboutDialog()); }

QCoro::Task<void> QtDialogPort::showPreferences() {
  // Until the preferences have been handed to the port there is nothing to edit, and the call ends
  // without opening a dialog.
  if (!parent_ || !preferences_.prefs) co_return;
  co_await run(new PreferencesDialog(parent_, preferences_));
}

QCoro::Task<void> QtDialogPort::showBugReport(bool isImproperShutdown, std::optional<QString> prefilledDescription) {
  // Both the report service and the preferences must have been set before; otherwise the request
  // is dropped without a message.
  if (!parent_ || !bugReports_ || !prefs_) co_return;
  auto* d = new BugReportDialog(
      parent_, isImproperShutdown, std::move(prefilledDescription),
      BugReportDialog::ports(*bugReports_, *prefs_, [this](const QUrl& url) { return openUrl(url); }),
      qv::Clock::instance());
  co_await run(d);
}

QCoro::Task<std::optional<MissingFilesResult>> QtDialogPort::showMissingFiles(MissingFilesContext context,
                                                                              std::vector<UnresolvedFileInfo> missing,
                                                                              std::optional<QString> referenceFolder) {
  if (!parent_) co_return std::nullopt;
  auto* d = new MissingFilesDialog(parent_, catalogue_, context, std::move(missing), std::move(referenceFolder),
                                   fileServicePorts);
  QPointer<MissingFilesDialog> guard(d);
  co_await run(d);
  std::optional<MissingFilesResult> result;
  // The result code is not looked at: what counts is the result the dialog itself holds. If it was
  // destroyed during the wait, the answer stays empty, the same as without a parent.
  if (guard) result = guard->result();
  co_return result;
}

QCoro::Task<bool> QtDialogPort::showOptimizingVideo(VideoAudioNeeds needs) {
  // The model decides which dialogs appear. It gets run() as its way to show them, so they are
  // counted like the others.
  OptimizingVideoViews views = qtOptimizingVideoViews(parent_, catalogue_, [this](QDialog* d) { return run(d); });
  LoopPreparationPorts loops = LoopPreparationPorts::real();
  QCoro::Task<bool> task =
      OptimizingVideoModel::show(std::move(needs), std::move(loops), std::move(views), qv::Clock::instance());
  // The task is built in a statement of its own, so the co_await expression holds no lambda
  // temporary; runContentImport() tells what g++ 12 does with those.
  const bool goOn = co_await std::move(task);
  co_return goOn;
}

void QtDialogPort::showUpdateAvailable(UpdateCheckResult result) {
  // Without update information the dialog has nothing to show.
  if (!parent_ || !result.updateInfo) return;
  auto* d = new UpdateAvailableDialog(parent_, std::move(result), [this](const QUrl& url) { return openUrl(url); });
  // The caller is not kept waiting. The port and the dialog are passed as parameters, not
  // captured: a coroutine copies its parameters into its frame, whereas captures live in the
  // lambda object, which is gone at the end of this statement while the dialog is still open.
  spawnDetached([](QtDialogPort* self, QDialog* dialog) -> QCoro::Task<void> { co_await self->run(dialog); }(this, d),
                "update dialog");
}

QCoro::Task<AutoGoLiveResult> QtDialogPort::showAutoGoLiveCountdown() {
  auto* d = new AutoGoLiveCountdownDialog(parent_, qv::Clock::instance(), catalogue_());
  QPointer<AutoGoLiveCountdownDialog> guard(d);
  // The session lock signal is armed before the dialog opens and disarmed after it has closed, so
  // it covers the whole countdown whatever its outcome.
  AutoGoLiveCountdown::armSessionLockSignal();
  co_await run(d);
  AutoGoLiveCountdown::disarmSessionLockSignal();
  std::optional<AutoGoLiveResult> result;
  if (guard) result = guard->countdown().result();
  // A countdown that ended without a result, or whose dialog was destroyed, counts as cancelled by
  // the user.
  co_return result.value_or(AutoGoLiveResult::userCancelled);
}

void QtDialogPort::showDemoModeGoLiveWarning() {
  const AppLocalizations& l10n = catalogue_();
  auto* box = new QMessageBox(QMessageBox::Information, l10n.dialog_demoModeWarningTitle(), QString(),
                              QMessageBox::NoButton, parent_);
  box->setObjectName("demoModeGoLiveWarning");
  setMessageBoxTexts(box, l10n.layoutDirection(), l10n.dialog_demoModeGoLiveWarning());
  box->addButton(buttonText(l10n.label_ok()), QMessageBox::AcceptRole);
  // Detached like the update dialog, so going live does not wait for OK. The parameters are again
  // passed in rather than captured.
  spawnDetached([](QtDialogPort* self, QDialog* d) -> QCoro::Task<void> { co_await self->run(d); }(this, box),
                "demo mode warning");
}

QCoro::Task<void> QtDialogPort::showNotice(QString title, QString text) {
  if (!parent_) co_return;
  auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::NoButton, parent_);
  box->setObjectName("storedDataNotice");
  // A path or file name in the text must show up letter for letter, without being read as markup.
  box->setTextFormat(Qt::PlainText);
  setMessageBoxTexts(box, catalogue_().layoutDirection(), title, text);
  // The kept file's path is meant to be copied.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addButton(catalogue_().label_ok(), QMessageBox::AcceptRole);
  co_await run(box);
}

QCoro::Task<std::optional<DemoDisplayConfig>> QtDialogPort::showDemoModeDialog() {
  if (!parent_) co_return std::nullopt;
  auto* d = new DemoModeDialog(parent_, catalogue_());
  QPointer<DemoModeDialog> guard(d);
  const int code = co_await run(d);
  // Cancelling and losing the dialog both mean that no configuration was chosen.
  if (code != QDialog::Accepted || !guard) co_return std::nullopt;
  co_return guard->result();
}

// Gives "off", "fullscreen" or "cancel" for the button pressed, and no value when the box went
// away without one. Callers compare these words, so they have to stay in step with them.
QCoro::Task<std::optional<std::string>> QtDialogPort::showControllerModeConflict() {
  const AppLocalizations& l10n = catalogue_();
  auto* box = new QMessageBox(QMessageBox::Warning, l10n.dialog_autoGoLiveConflictTitle(), QString(),
                              QMessageBox::NoButton, parent_);
  box->setObjectName("autoGoLiveConflictDialog");
  setMessageBoxTexts(box, l10n.layoutDirection(),
                     l10n.dialog_autoGoLiveConflictBody() + "\n\n" + l10n.dialog_autoGoLiveConflictAction());
  QPushButton* cancel = box->addButton(buttonText(l10n.label_cancel()), QMessageBox::RejectRole);
  QPushButton* off = box->addButton(buttonText(l10n.dialog_setToOff()), QMessageBox::DestructiveRole);
  QPushButton* fullscreen = box->addButton(buttonText(l10n.dialog_setToFullscreen()), QMessageBox::AcceptRole);
  // Enter picks fullscreen here. Escape goes to Cancel, which Qt finds by itself as the only
  // button with the reject role.
  box->setDefaultButton(fullscreen);
  QPointer<QMessageBox> guard(box);
  co_await run(box);
  if (!guard || !guard->clickedButton()) co_return std::nullopt;
  const QAbstractButton* clicked = guard->clickedButton();
  if (clicked == off) co_return std::string("off");
  if (clicked == fullscreen) co_return std::string("fullscreen");
  if (clicked == cancel) co_return std::string("cancel");
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> QtDialogPort::pickFile(QString title, QStringList extensions) {
  auto* d = newFileDialog(parent_, title);
  d->setFileMode(QFileDialog::ExistingFile);
  // An empty list sets no filter, so files of every type are offered.
  if (!extensions.isEmpty()) d->setNameFilter(filterOf(extensions, catalogue_()));
  QPointer<QFileDialog> guard(d);
  const int code = co_await run(d);
  // Checked in this order so that the dialog is not touched unless it still exists.
  if (code != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return guard->selectedFiles().front();
}

// Like pickFile(), but for several files at once. Cancelling gives an empty list, so the caller
// needs no separate case for it.
QCoro::Task<QStringList> QtDialogPort::pickFiles(QString title, QStringList extensions) {
  auto* d = newFileDialog(parent_, title);
  d->setFileMode(QFileDialog::ExistingFiles);
  if (!extensions.isEmpty()) d->setNameFilter(filterOf(extensions, catalogue_()));
  QPointer<QFileDialog> guard(d);
  const int code = co_await run(d);
  if (code != QDialog::Accepted || !guard) co_return QStringList{};
  co_return guard->selectedFiles();
}

QCoro::Task<std::optional<QString>> QtDialogPort::pickFolder(QString title) {
  auto* d = newFileDialog(parent_, title);
  d->setFileMode(QFileDialog::Directory);
  // Qt applies this option only together with the Directory mode set above.
  d->setOption(QFileDialog::ShowDirsOnly);
  QPointer<QFileDialog> guard(d);
  const int code = co_await run(d);
  if (code != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return guard->selectedFiles().front();
}

QCoro::Task<std::optional<QString>> QtDialogPort::pickSaveFile(QString title, QString suggestedName,
                                                               QString extension) {
  auto* d = newFileDialog(parent_, title);
  d->setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile allows a name that does not exist yet, which a save needs.
  d->setFileMode(QFileDialog::AnyFile);
  d->setNameFilter(filterOf({extension}, catalogue_()));
  // The suffix is added to a name the user types without one; the extension comes without its dot.
  d->setDefaultSuffix(extension);
  const QString suffix = QStringLiteral(".") + extension;
  // Avoids a doubled ending: with "qvl", the suggestion "show" becomes "show.qvl", and "show.qvl"
  // stays as it is.
  d->selectFile(suggestedName.endsWith(suffix) ? suggestedName : suggestedName + suffix);
  QPointer<QFileDialog> guard(d);
  const int code = co_await run(d);
  if (code != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  co_return guard->selectedFiles().front();
}

QCoro::Task<void> QtDialogPort::runConfigProgress(ConfigProgressKind kind, ConfigProgressOperation operation) {
  // Shared with the dialog, so the progress object lives as long as either of them needs it.
  auto progress = std::make_shared<ConfigProgress>(kind);
  if (!parent_) {
    // Without a window the operation still runs, just unseen, and an exception from it goes
    // straight to the caller.
    co_await progress->run(std::move(operation));
    co_return;
  }
  // Opened first, so the operation's first report already finds it; it closes itself when the
  // operation has ended, and this waits for that before handing back the outcome.
  QCoro::Task<int> closed = run(new ConfigProgressDialog(parent_, progress, catalogue_()));
  // The exception is kept because C++ does not allow co_await inside a catch block, and the dialog
  // has to finish closing before the caller hears of the failure.
  std::exception_ptr error;
  try {
    co_await progress->run(std::move(operation));
  } catch (...) {
    error = std::current_exception();
  }
  co_await closed;
  if (error) std::rethrow_exception(error);
}

// True means go on in spite of the warning. Without a parent nobody can agree, so the answer is
// false.
QCoro::Task<bool> QtDialogPort::showVersionWarning(VersionWarning warning) {
  if (!parent_) co_return false;
  const int result = co_await run(new VersionWarningDialog(parent_, warning, catalogue_()));
  co_return result == QDialog::Accepted;
}

// The links of the about box, the bug report and the update dialog all go through here.
bool QtDialogPort::openUrl(const QUrl& url) {
  // With the user's environment, not this program's (engine/outside_programs.h).
  return qv::openForUser(url);
}

QCoro::Task<std::optional<MidiMapping>> QtDialogPort::showMidiLearn(MidiDevicePort& device, MidiInputPort& input) {
  if (!parent_) co_return std::nullopt;
  // This dialog opens itself rather than going through run(), so the count is kept by hand around
  // the wait.
  ++open_;
  // The texts of the port's own catalogue (the one its other dialogs show), kept while it is open.
  const CatalogueMidiDialogTexts texts(catalogue_());
  const std::optional<MidiMapping> learned = co_await MidiLearnDialog::show(parent_, device, input, texts);
  --open_;
  co_return learned;
}

// The scene comes in by value, and the edited copy is handed back only after the dialog was
// accepted. No value means that the caller keeps what it has.
QCoro::Task<std::optional<ScheduleScene>> QtDialogPort::editScene(ScheduleScene scene, int minStartMinutes,
                                                                  int maxEndMinutes) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new SceneEditorDialog(scene, minStartMinutes, maxEndMinutes, parent_);
  const int code = co_await run(dialog);
  std::optional<ScheduleScene> edited;
  if (code == QDialog::Accepted) edited = dialog->result();
  co_return edited;
}

QCoro::Task<std::optional<IntervalScene>> QtDialogPort::editIntervalScene(IntervalScene scene) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new IntervalSceneEditorDialog(scene, parent_);
  const int code = co_await run(dialog);
  std::optional<IntervalScene> edited;
  if (code == QDialog::Accepted) edited = dialog->result();
  co_return edited;
}

// Edits a copy of the whole day: cancelling drops all changes made in the timeline together.
QCoro::Task<std::optional<DaySchedule>> QtDialogPort::editTimeline(DaySchedule day) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new TimelineEditorDialog(day, parent_);
  const int code = co_await run(dialog);
  std::optional<DaySchedule> edited;
  if (code == QDialog::Accepted) edited = dialog->result();
  co_return edited;
}

// There are three outcomes: true or false is the choice made in the dialog, and no value means
// that the user backed out of copying.
QCoro::Task<std::optional<bool>> QtDialogPort::askCopyScenes(QString fromLabel, QString toLabel) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new CopyScenesDialog(fromLabel, toLabel, parent_);
  const int code = co_await run(dialog);
  std::optional<bool> answer;
  if (code == QDialog::Accepted) answer = dialog->answer();
  co_return answer;
}

QCoro::Task<std::optional<DayType>> QtDialogPort::chooseCopyFromDay(std::vector<DayType> offered) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new CopyFromDayDialog(offered, parent_);
  const int code = co_await run(dialog);
  std::optional<DayType> chosen;
  // The day is read only after acceptance, so a selection made before cancelling does not count.
  if (code == QDialog::Accepted) chosen = dialog->chosen();
  co_return chosen;
}

// ---- Network sync ----

QCoro::Task<ServerSelectionAnswer> QtDialogPort::showServerSelection(bool isSearchingForKnownServer,
                                                                     ServerListSource servers) {
  if (!parent_) co_return ServerSelectionAnswer{};
  auto* dialog = new ServerSelectionDialog(parent_, isSearchingForKnownServer, std::move(servers), catalogue_());
  QPointer<ServerSelectionDialog> guard(dialog);
  co_await run(dialog);
  // The result code is ignored because the answer object describes how the dialog ended. A default
  // answer stands for no dialog at all, be it for lack of a parent or because it was destroyed.
  if (!guard) co_return ServerSelectionAnswer{};
  co_return guard->answer();
}

QCoro::Task<std::optional<bool>> QtDialogPort::askOverwriteFiles(std::vector<QString> fileNames) {
  if (!parent_) co_return std::nullopt;
  auto* dialog = new OverwriteFilesDialog(parent_, fileNames, catalogue_());
  QPointer<OverwriteFilesDialog> guard(dialog);
  const int code = co_await run(dialog);
  // No value means the question was left open, which differs from false, the explicit choice not
  // to overwrite.
  if (code != QDialog::Accepted || !guard) co_return std::nullopt;
  co_return guard->overwrite();
}

// Pure information, so nothing is awaited: the dialog frees itself on closing and is not counted
// in open_.
void QtDialogPort::showSkippedLocalHtml(std::vector<QString> names) {
  if (!parent_) return;
  QDialog* dialog = makeSkippedLocalHtmlDialog(parent_, names, catalogue_());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

QCoro::Task<bool> QtDialogPort::askDeleteExtraScenes(int serverCount, int localCount) {
  // Without a window to ask in, the deletion is not agreed to.
  if (!parent_) co_return false;
  const int code = co_await run(makeDeleteExtraScenesDialog(parent_, serverCount, localCount, catalogue_()));
  co_return code == QDialog::Accepted;
}

QCoro::Task<std::optional<ContentImportResult>> QtDialogPort::runContentImport(ContentImportTotals totals,
                                                                               ContentImportOperation operation) {
  // The Cancel callback below works on a copy of this object while the method reads the original,
  // so copies have to share one flag.
  ContentImportCancel cancel;
  if (!parent_) {
    const ContentImportProgressCallback unshown;
    // No dialog means no Cancel button and no progress display, but the import itself runs in full
    // and its result is returned with any failures.
    ContentImportResult result = co_await operation(unshown, cancel);
    co_return result;
  }
  qv::Clock& clock = qv::Clock::instance();
  // The start time is read from the same steady clock that the dialog gets, so elapsed times stay
  // comparable and do not jump when the wall clock is set.
  auto model = std::make_shared<ContentImportModel>(totals.files, totals.bytes, clock.steadyNowMs());
  auto* dialog = new ContentImportDialog(
      parent_, model, catalogue_(), [&clock]() { return clock.steadyNowMs(); },
      [cancel]() mutable { cancel.cancel(); });
  QPointer<ContentImportDialog> guard(dialog);
  // Opened first, so the first progress record already finds it; it closes when the download has
  // ended, or at once on Cancel (the download then stops at its next check).
  QCoro::Task<int> closed = run(dialog);
  // The progress callback is a named local: g++ 12 destroys a lambda temporary of a co_await
  // expression twice, and a QPointer copy destroyed twice releases the dialog's tracking record
  // early; deleting the dialog then frees that record again and corrupts the heap.
  const ContentImportProgressCallback onProgress = [guard](const ContentImportProgress& p) {
    // After Cancel the dialog may be gone while the operation still reports until its next check.
    if (guard) guard->onProgress(p);
  };
  ContentImportResult result = co_await operation(onProgress, cancel);
  // Files that did not arrive keep the dialog open, listed with their reasons, until it is closed.
  if (guard && !cancel.isCancelled()) {
    if (result.failures.empty()) {
      // Everything arrived, so the dialog closes by itself and the wait below ends.
      guard->accept();
    } else {
      guard->showFailures(result);
    }
  }
  // With failures listed this lasts until the user closes the dialog; after a cancel it has
  // usually ended already.
  co_await closed;
  // A cancelled import gives no value, even if some files had arrived and the operation returned a
  // result for them.
  if (cancel.isCancelled()) co_return std::nullopt;
  co_return result;
}

QCoro::Task<void> QtDialogPort::runCancellableWait(QString text, CancellableOperation operation) {
  ContentImportCancel cancel;
  if (!parent_) {
    co_await operation(cancel);
    co_return;
  }
  auto* dialog = new CancellableWaitDialog(parent_, catalogue_().dialog_importingContent(), text, catalogue_(),
                                           [cancel]() mutable { cancel.cancel(); });
  // Set here because this dialog does not pass through run().
  dialog->setWindowModality(Qt::WindowModal);
  QPointer<CancellableWaitDialog> guard(dialog);
  // Opened only when the wait lasts: most answers come before a note could be read. Open, it
  // counts as a page over the main screen until it has finished.
  QTimer::singleShot(kWaitNoteDelayMs, dialog, [this, dialog]() {
    // Counted at the moment of opening, not before, so a wait that is over in 100 ms leaves the
    // count alone. The dialog is also the timer's context object, so the timer cannot fire once
    // the dialog is destroyed.
    ++open_;
    // Connected before opening, so no end is missed. finished comes after Cancel as well as after
    // the accept() below, and each way lowers the count and frees the dialog.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog]() {
      --open_;
      dialog->deleteLater();
    });
    dialog->open();
  });
  // Cancel closes only the note; the method still waits here until the operation has noticed the
  // cancel and ended.
  co_await operation(cancel);
  // The user cancelled and the dialog has already been freed.
  if (!guard) co_return;
  if (guard->isVisible()) {
    guard->accept();
  } else {
    // The note was never opened, or was closed by Cancel and awaits deletion. No finished signal
    // is to come, so it is freed directly; Qt allows deleteLater() to be called twice.
    guard->deleteLater();
  }
}

}  // namespace quorvel
