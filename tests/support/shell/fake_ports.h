// Scripted stand-ins for the main window and its dialogs, shared by the shell's tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/dialogs/dialog_port.h"
#include "app/features/dialogs/main_window_port.h"
#include "app/features/server_import/server_import_dialog_port.h"
#include "engine/one_shot.h"

namespace shelltest {

using namespace quorvel;

class FakeWindow : public MainWindowPort {
 public:
  bool preventClose = false;
  bool maximized = false;
  QRect frame{40, 30, 1100, 700};
  int closeRequests = 0;
  void setPreventClose(bool p) override { preventClose = p; }
  bool isMaximized() const override { return maximized; }
  QRect bounds() const override { return frame; }
  void close() override { ++closeRequests; }
  qv::Subscription onEvent(std::function<void(MainWindowEvent)> l) override {
    listener = std::move(l);
    return qv::Subscription([this]() { listener = nullptr; });
  }
  void send(MainWindowEvent e) {
    if (listener) listener(e);
  }
  std::function<void(MainWindowEvent)> listener;
};

class FakeDialogs : public DialogPort, public ServerImportDialogPort {
 public:
  std::vector<std::string> shown;
  bool topPage = true;
  std::optional<MissingFilesResult> missingFilesAnswer;
  std::vector<UnresolvedFileInfo> lastMissing;
  bool throwOnMissingFiles = false;
  qv::OneShot<> preferencesClosed;
  std::vector<QUrl> opened;
  std::optional<UpdateCheckResult> updateShown;

  bool isTopPage() const override { return topPage; }
  QCoro::Task<void> showAbout() override {
    shown.push_back("about");
    co_return;
  }
  QCoro::Task<void> showPreferences() override {
    shown.push_back("preferences");
    qv::OneShot<> closed = preferencesClosed;
    co_await closed;
  }
  // When set, the notices and the bug report stay open until it is completed (the operator has
  // not closed them yet); otherwise they are closed at once.
  std::optional<qv::OneShot<>> holdNotices;
  QCoro::Task<void> showBugReport(bool improper, std::optional<QString> text) override {
    shown.push_back(std::string("bug report") + (improper ? " (improper shut-down)" : "") +
                    (text ? ": " + text->toStdString() : ""));
    co_await noticeClosed();
  }
  // When set, the missing-files dialog answers only once it is completed.
  std::optional<qv::OneShot<>> holdMissingFilesAnswer;
  std::optional<MissingFilesContext> lastMissingContext;
  std::optional<QString> lastReferenceFolder;
  QCoro::Task<std::optional<MissingFilesResult>> showMissingFiles(MissingFilesContext context,
                                                                  std::vector<UnresolvedFileInfo> m,
                                                                  std::optional<QString> referenceFolder) override {
    shown.push_back("missing files");
    lastMissing = m;
    lastMissingContext = context;
    lastReferenceFolder = referenceFolder;
    if (holdMissingFilesAnswer) {
      qv::OneShot<> release = *holdMissingFilesAnswer;
      co_await release;
    }
    if (throwOnMissingFiles) throw std::runtime_error("the dialog broke");
    std::optional<MissingFilesResult> answer = missingFilesAnswer;
    co_return answer;
  }
  bool optimizingAnswer = false;
  QCoro::Task<bool> showOptimizingVideo(VideoAudioNeeds) override {
    shown.push_back("optimizing video");
    co_return optimizingAnswer;
  }
  void showUpdateAvailable(UpdateCheckResult r) override {
    shown.push_back("update");
    updateShown = r;
  }
  // Answers of the auto Go Live countdowns, in order (none left: userCancelled); a countdown
  // answered with a pending signal waits for it first.
  std::vector<AutoGoLiveResult> countdownAnswers;
  int countdowns = 0;
  QCoro::Task<AutoGoLiveResult> showAutoGoLiveCountdown() override {
    shown.push_back("auto go live countdown");
    ++countdowns;
    if (countdownAnswers.empty()) co_return AutoGoLiveResult::userCancelled;
    const AutoGoLiveResult r = countdownAnswers.front();
    countdownAnswers.erase(countdownAnswers.begin());
    co_return r;
  }
  void showDemoModeGoLiveWarning() override { shown.push_back("demo mode warning"); }
  // The notices shown: title and text.
  std::vector<std::pair<QString, QString>> notices;
  QCoro::Task<void> showNotice(QString title, QString text) override {
    shown.push_back("notice");
    notices.emplace_back(title, text);
    co_await noticeClosed();
  }
  QCoro::Task<void> noticeClosed() {
    if (!holdNotices) co_return;
    qv::OneShot<> closed = *holdNotices;
    co_await closed;
  }
  // The demo mode dialog's answer (none: cancelled).
  std::optional<DemoDisplayConfig> demoGridAnswer;
  QCoro::Task<std::optional<DemoDisplayConfig>> showDemoModeDialog() override {
    shown.push_back("demo mode dialog");
    std::optional<DemoDisplayConfig> answer = demoGridAnswer;
    co_return answer;
  }
  std::optional<std::string> conflictAnswer;
  QCoro::Task<std::optional<std::string>> showControllerModeConflict() override {
    shown.push_back("controller mode conflict");
    co_return conflictAnswer;
  }
  // The file the open picker answers with (none: cancelled), and what it was asked.
  std::optional<QString> fileAnswer;
  QString pickFileTitle;
  QStringList pickFileExtensions;
  QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) override {
    pickFileTitle = title;
    pickFileExtensions = extensions;
    std::optional<QString> answer = fileAnswer;
    co_return answer;
  }
  // The folder the folder picker answers with (none: cancelled); `onFolderAsked` runs (once)
  // when it is asked.
  std::optional<QString> folderAnswer;
  std::function<void()> onFolderAsked;
  QCoro::Task<std::optional<QString>> pickFolder(QString) override {
    shown.push_back("folder picker");
    if (auto once = std::exchange(onFolderAsked, nullptr)) once();
    std::optional<QString> answer = folderAnswer;
    co_return answer;
  }
  QCoro::Task<QStringList> pickFiles(QString, QStringList) override { co_return QStringList{}; }
  // The path the save picker answers with (none: cancelled), and the titles it was shown with.
  std::optional<QString> saveAnswer;
  std::vector<QString> saveTitles;
  QCoro::Task<std::optional<QString>> pickSaveFile(QString title, QString, QString) override {
    shown.push_back("save picker");
    saveTitles.push_back(title);
    std::optional<QString> answer = saveAnswer;
    co_return answer;
  }
  // The progress dialogs run their operation on the real progress state and record every report
  // it showed (fraction and text).
  std::vector<std::pair<double, QString>> progressReports;
  QCoro::Task<void> runConfigProgress(ConfigProgressKind kind, ConfigProgressOperation operation) override {
    shown.push_back(kind == ConfigProgressKind::exporting ? "export progress" : "import progress");
    auto progress = std::make_shared<ConfigProgress>(kind);
    progress->onChanged = [this, p = progress.get()]() {
      if (!p->isFinished()) progressReports.emplace_back(p->progress(), p->statusText().value_or(QString()));
    };
    co_await progress->run(std::move(operation));
  }
  bool versionAnswer = false;
  std::vector<VersionWarning> versionWarnings;
  QCoro::Task<bool> showVersionWarning(VersionWarning warning) override {
    shown.push_back("version warning");
    versionWarnings.push_back(warning);
    co_return versionAnswer;
  }
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  bool resetAnswer = false;
  QCoro::Task<bool> confirmResetAll() override {
    shown.push_back("reset all");
    co_return resetAnswer;
  }
  // The question before quitting with a show not saved: the reasons it was asked with, and the
  // answer (true: quit anyway).
  std::vector<QString> quitUnsavedReasons;
  bool quitUnsavedAnswer = false;
  QCoro::Task<bool> confirmQuitUnsaved(QString reason) override {
    shown.push_back("quit unsaved");
    quitUnsavedReasons.push_back(reason);
    co_return quitUnsavedAnswer;
  }
  std::function<void(const GlobalCanvasExtension&)> canvasExtensionApply;
  void showCanvasExtension(GlobalCanvasExtension, std::function<void(const GlobalCanvasExtension&)> onApply) override {
    shown.push_back("canvas extension");
    canvasExtensionApply = std::move(onApply);
  }
  // The MIDI learn dialog's answer (none: cancelled, or no device connected).
  std::optional<MidiMapping> midiLearnAnswer;
  QCoro::Task<std::optional<MidiMapping>> showMidiLearn(MidiDevicePort&, MidiInputPort&) override {
    shown.push_back("midi learn");
    std::optional<MidiMapping> answer = midiLearnAnswer;
    co_return answer;
  }
  // The schedule editors: what each was opened with, and the answer a test scripts (by default
  // none, as on Cancel). An answer given as a function is computed from what the editor got.
  struct SceneEdit {
    ScheduleScene scene;
    int minStartMinutes = 0;
    int maxEndMinutes = 0;
  };
  std::vector<SceneEdit> sceneEdits;
  std::function<std::optional<ScheduleScene>(const SceneEdit&)> sceneEditAnswer;
  // When set, the scene editor answers only once it is completed (the operator keeps it open).
  std::optional<qv::OneShot<>> holdEditorAnswer;
  QCoro::Task<std::optional<ScheduleScene>> editScene(ScheduleScene scene, int minStart, int maxEnd) override {
    shown.push_back("edit scene");
    sceneEdits.push_back({scene, minStart, maxEnd});
    if (holdEditorAnswer) {
      qv::OneShot<> release = *holdEditorAnswer;
      co_await release;
    }
    std::optional<ScheduleScene> answer;
    if (sceneEditAnswer) answer = sceneEditAnswer(sceneEdits.back());
    co_return answer;
  }
  std::vector<IntervalScene> intervalEdits;
  std::function<std::optional<IntervalScene>(const IntervalScene&)> intervalEditAnswer;
  QCoro::Task<std::optional<IntervalScene>> editIntervalScene(IntervalScene scene) override {
    shown.push_back("edit interval scene");
    intervalEdits.push_back(scene);
    std::optional<IntervalScene> answer;
    if (intervalEditAnswer) answer = intervalEditAnswer(scene);
    co_return answer;
  }
  std::vector<DaySchedule> timelineEdits;
  std::function<std::optional<DaySchedule>(const DaySchedule&)> timelineAnswer;
  QCoro::Task<std::optional<DaySchedule>> editTimeline(DaySchedule day) override {
    shown.push_back("edit timeline");
    timelineEdits.push_back(day);
    std::optional<DaySchedule> answer;
    if (timelineAnswer) answer = timelineAnswer(day);
    co_return answer;
  }

  // The schedule panel's copy questions: what each asked ("from -> to", the days offered) and the
  // answer a test scripts (by default none, as on a dismissal).
  std::vector<std::string> copyScenesAsked;
  std::optional<bool> copyScenesAnswer;
  QCoro::Task<std::optional<bool>> askCopyScenes(QString from, QString to) override {
    shown.push_back("copy scenes");
    copyScenesAsked.push_back(from.toStdString() + " -> " + to.toStdString());
    std::optional<bool> answer = copyScenesAnswer;
    co_return answer;
  }
  std::vector<DayType> copyFromOffered;
  std::optional<DayType> copyFromAnswer;
  QCoro::Task<std::optional<DayType>> chooseCopyFromDay(std::vector<DayType> offered) override {
    shown.push_back("copy from");
    copyFromOffered = offered;
    std::optional<DayType> answer = copyFromAnswer;
    co_return answer;
  }

  // ---- Network sync ----
  // The server selection's answer; what it was asked and the servers it saw when it opened.
  ServerSelectionAnswer serverSelectionAnswer;
  std::vector<bool> serverSelectionSearching;
  std::vector<ServerInfo> serversSeen;
  QCoro::Task<ServerSelectionAnswer> showServerSelection(bool searching, ServerListSource servers) override {
    shown.push_back("server selection");
    serverSelectionSearching.push_back(searching);
    serversSeen = servers.current ? servers.current() : std::vector<ServerInfo>{};
    ServerSelectionAnswer answer = serverSelectionAnswer;
    co_return answer;
  }
  std::optional<bool> overwriteAnswer;
  std::vector<QString> existingFilesAsked;
  QCoro::Task<std::optional<bool>> askOverwriteFiles(std::vector<QString> names) override {
    shown.push_back("files already exist");
    existingFilesAsked = names;
    std::optional<bool> answer = overwriteAnswer;
    co_return answer;
  }
  std::vector<QString> skippedHtml;
  void showSkippedLocalHtml(std::vector<QString> names) override {
    shown.push_back("local html skipped");
    skippedHtml = names;
  }
  bool deleteExtraScenesAnswer = false;
  // The (server, local) scene counts of every extra-scenes question, in order.
  std::vector<std::pair<int, int>> deleteExtraScenesAsked;
  QCoro::Task<bool> askDeleteExtraScenes(int serverCount, int localCount) override {
    shown.push_back("delete extra scenes");
    deleteExtraScenesAsked.emplace_back(serverCount, localCount);
    co_return deleteExtraScenesAnswer;
  }
  // The download dialog runs the operation it is handed, without a progress dialog; when the
  // operator is scripted to cancel, the cancel signal is set before it starts and the answer is
  // none, as the real dialog's Cancel gives.
  bool cancelContentImport = false;
  std::vector<ContentImportTotals> contentImports;
  QCoro::Task<std::optional<ContentImportResult>> runContentImport(ContentImportTotals totals,
                                                                   ContentImportOperation operation) override {
    shown.push_back("content import");
    contentImports.push_back(totals);
    ContentImportCancel cancel;
    if (cancelContentImport) cancel.cancel();
    const ContentImportProgressCallback unshown;
    ContentImportResult result = co_await operation(unshown, cancel);
    if (cancel.isCancelled()) co_return std::nullopt;
    co_return result;
  }
  // The cancellable waits run their operation; each one's text is kept, and `onWait` (when set)
  // gets its cancel signal once the operation has started: the operator's Cancel, when it sets it.
  std::vector<QString> waits;
  std::function<void(ContentImportCancel)> onWait;
  QCoro::Task<void> runCancellableWait(QString text, CancellableOperation operation) override {
    shown.push_back("wait");
    waits.push_back(text);
    ContentImportCancel cancel;
    QCoro::Task<void> running = operation(cancel);
    if (onWait) onWait(cancel);
    co_await std::move(running);
  }
};

}  // namespace shelltest
