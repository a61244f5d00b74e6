// The dialogs and pickers of the main window as window-modal Qt dialogs opened with open() and
// awaited through their finished signal (never a nested event loop).
#pragma once

#include <QtCore/QPointer>
#include <functional>
#include <string>

#include "app/features/dialogs/dialog_port.h"
#include "app/features/dialogs/preferences_model.h"
#include "app/features/server_import/server_import_dialog_port.h"

// Puts Qt widgets behind two abstract dialog interfaces, so callers ask a question and co_await
// the answer without touching a dialog. Members that return a task deliver their result when it
// completes; the plain void ones give the caller nothing to wait for. The constructor supplies the
// parent, text catalogue and version, while the bug report services and the preferences ports
// arrive through setters, which must run before those two dialogs are requested.
class QDialog;
class QWidget;

namespace quorvel {

class AppLocalizations;
class BugReportService;
class PreferencesService;

class QtDialogPort : public DialogPort, public ServerImportDialogPort {
 public:
  // The catalogue comes as a function, so the text can be looked up afresh for each use; the
  // object it returns by reference must stay alive while it is read.
  QtDialogPort(QWidget* parent, std::function<const AppLocalizations&()> catalogue, std::string appVersion);

  bool isTopPage() const override;
  QCoro::Task<void> showAbout() override;
  QCoro::Task<void> showPreferences() override;
  QCoro::Task<void> showBugReport(bool isImproperShutdown, std::optional<QString> prefilledDescription) override;
  QCoro::Task<std::optional<MissingFilesResult>> showMissingFiles(MissingFilesContext context,
                                                                  std::vector<UnresolvedFileInfo> missing,
                                                                  std::optional<QString> referenceFolder) override;
  QCoro::Task<bool> showOptimizingVideo(VideoAudioNeeds needs) override;
  void showUpdateAvailable(UpdateCheckResult result) override;
  QCoro::Task<AutoGoLiveResult> showAutoGoLiveCountdown() override;
  void showDemoModeGoLiveWarning() override;
  QCoro::Task<void> showNotice(QString title, QString text) override;
  QCoro::Task<std::optional<DemoDisplayConfig>> showDemoModeDialog() override;
  QCoro::Task<std::optional<std::string>> showControllerModeConflict() override;
  QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) override;
  QCoro::Task<std::optional<QString>> pickFolder(QString title) override;
  // There is no optional here, unlike pickFile, so an empty list is the only way to report that
  // nothing was picked.
  QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions) override;
  QCoro::Task<std::optional<QString>> pickSaveFile(QString title, QString suggestedName, QString extension) override;
  QCoro::Task<void> runConfigProgress(ConfigProgressKind kind, ConfigProgressOperation operation) override;
  QCoro::Task<bool> showVersionWarning(VersionWarning warning) override;
  bool openUrl(const QUrl& url) override;
  QCoro::Task<bool> confirmResetAll() override;
  QCoro::Task<bool> confirmQuitUnsaved(QString reason) override;
  // Returns no task, so the values reach the caller only through onApply; what that callback
  // captures must stay valid for as long as it can be called.
  void showCanvasExtension(GlobalCanvasExtension initial,
                           std::function<void(const GlobalCanvasExtension&)> onApply) override;
  // Both ports are taken by reference and must outlive the returned task, not just the call.
  QCoro::Task<std::optional<MidiMapping>> showMidiLearn(MidiDevicePort& device, MidiInputPort& input) override;
  // The scene is passed by value, so the caller's own object stays as it was until the caller
  // stores the returned one.
  QCoro::Task<std::optional<ScheduleScene>> editScene(ScheduleScene scene, int minStartMinutes,
                                                      int maxEndMinutes) override;
  QCoro::Task<std::optional<IntervalScene>> editIntervalScene(IntervalScene scene) override;
  QCoro::Task<std::optional<DaySchedule>> editTimeline(DaySchedule day) override;
  // Three outcomes: true, false and no value. Testing the optional itself is not enough, because
  // one that holds false still converts to true.
  QCoro::Task<std::optional<bool>> askCopyScenes(QString fromLabel, QString toLabel) override;
  QCoro::Task<std::optional<DayType>> chooseCopyFromDay(std::vector<DayType> offered) override;

  // The network sync's dialogs.
  QCoro::Task<ServerSelectionAnswer> showServerSelection(bool isSearchingForKnownServer,
                                                         ServerListSource servers) override;
  QCoro::Task<std::optional<bool>> askOverwriteFiles(std::vector<QString> fileNames) override;
  void showSkippedLocalHtml(std::vector<QString> names) override;
  QCoro::Task<bool> askDeleteExtraScenes(int serverCount, int localCount) override;
  QCoro::Task<std::optional<ContentImportResult>> runContentImport(ContentImportTotals totals,
                                                                   ContentImportOperation operation) override;
  QCoro::Task<void> runCancellableWait(QString text, CancellableOperation operation) override;

  // The services the bug report dialog sends through and remembers the e-mail address in
  // (without them Report an Issue opens nothing).
  void setSupportServices(BugReportService* bugReports, PreferencesService* prefs) {
    // Plain pointers, not owned: both services must outlive their use here.
    bugReports_ = bugReports;
    prefs_ = prefs;
  }

  // What the preferences dialog works over (without it Settings opens nothing).
  void setPreferencesPorts(PreferencesPorts ports) { preferences_ = std::move(ports); }

  // The About dialog's widget (shown by showAbout), for its own test.
  QDialog* buildAboutDialog();

 private:
  // Opens the dialog window-modal and completes with its result code when it closes.
  QCoro::Task<int> run(QDialog* dialog);

  // Becomes null by itself when the widget is destroyed, which can happen while a task is
  // suspended, so test it again after each co_await.
  QPointer<QWidget> parent_;
  std::function<const AppLocalizations&()> catalogue_;
  std::string appVersion_;
  BugReportService* bugReports_ = nullptr;
  PreferencesService* prefs_ = nullptr;
  PreferencesPorts preferences_;
  int open_ = 0;
};

}  // namespace quorvel
