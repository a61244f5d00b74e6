// Scripted stand-ins for the main window and its dialogs, shared by the shell's tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/features/composer/composer_ports.h"
#include "engine/one_shot.h"

namespace shelltest {

using namespace quorvel;

// The test plays the window system: it sets the fields the code under test will read and sends
// events by hand. Nothing here reacts by itself, so close() only counts the request, and any event
// that should follow has to come through send().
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
  // There is one listener slot, so a later registration replaces the earlier one. The
  // subscription's callback holds a pointer to this window, which must therefore still exist when
  // it runs.
  qv::Subscription onEvent(std::function<void(MainWindowEvent)> l) override {
    listener = std::move(l);
    return qv::Subscription([this]() { listener = nullptr; });
  }
  void send(MainWindowEvent e) {
    if (listener) listener(e);
  }
  std::function<void(MainWindowEvent)> listener;
};

// Dialogs append a label to the list in the order they are asked for, then answer from fields the
// test sets beforehand. Apart from preferences, the tasks here finish without waiting.
class FakeDialogs : public DialogPort {
 public:
  std::vector<std::string> shown;
  // Showing a dialog does not change this; a test that needs a covered main page sets it to false
  // itself.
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
    // The wait is on a copy in the coroutine's own frame, and the task stays unfinished until the
    // test fires the signal, as an open preferences dialog would.
    qv::OneShot<> closed = preferencesClosed;
    co_await closed;
  }
  void showBugReport(bool improper, std::optional<QString> text) override {
    // Both arguments go into the label, so one string comparison checks them: true with the text
    // "crash" gives "bug report (improper shut-down): crash".
    shown.push_back(std::string("bug report") + (improper ? " (improper shut-down)" : "") +
                    (text ? ": " + text->toStdString() : ""));
  }
  QCoro::Task<std::optional<MissingFilesResult>> showMissingFiles(MissingFilesContext,
                                                                  std::vector<UnresolvedFileInfo> m,
                                                                  std::optional<QString>) override {
    shown.push_back("missing files");
    // Stored before the throw below, so a test of the failing dialog can still check which files
    // it was given.
    lastMissing = m;
    // Thrown inside a coroutine, this reaches the caller when it awaits the task, not at the call
    // itself.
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
    // Counted before the answer is chosen, so countdowns with no scripted answer are included.
    // With two answers queued, a third call returns userCancelled and the count is 3.
    ++countdowns;
    if (countdownAnswers.empty()) co_return AutoGoLiveResult::userCancelled;
    const AutoGoLiveResult r = countdownAnswers.front();
    countdownAnswers.erase(countdownAnswers.begin());
    co_return r;
  }
  void showDemoModeGoLiveWarning() override { shown.push_back("demo mode warning"); }
  std::optional<std::string> conflictAnswer;
  QCoro::Task<std::optional<std::string>> showControllerModeConflict() override {
    shown.push_back("controller mode conflict");
    co_return conflictAnswer;
  }
  // Both pickers act as if the user cancelled, and they leave no label in the list.
  QCoro::Task<std::optional<QString>> pickFile(QString, QStringList) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  bool resetAnswer = false;
  QCoro::Task<bool> confirmResetAll() override {
    shown.push_back("reset all");
    co_return resetAnswer;
  }
  // Empty until the dialog has been shown; calling it earlier throws std::bad_function_call.
  // Keeping it lets a test apply an extension at a moment of its choosing, more than once if
  // needed.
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
};

}  // namespace shelltest
