// Closing the main window, its other window events, the host's main-window channel and the
// session lock. The close sequence runs once and always ends the process with 0: the steps that
// wait on something outside (preview players, LEDs) are cut off at their limits, a failing step
// is logged and skipped, and a watchdog ends the process should a step block the loop itself.
#include <QtCore/QtDebug>
#include <vector>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/composer/composer_view_model.h"
#include "app/features/dialogs/auto_go_live_countdown.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

std::optional<qv::OneShot<>>& unlockCompleterSlot() {
  static std::optional<qv::OneShot<>> slot;
  return slot;
}

// Players being disposed side by side, and whether the 2 s limit came first.
struct DisposalRace {
  int remaining = 0;
  bool timedOut = false;
  qv::OneShot<> finished;
  qv::Timer limit;
};

QCoro::Task<void> disposePlayer(PreviewPlayerPtr player, std::shared_ptr<DisposalRace> race, bool shared) {
  std::string failure;
  try {
    co_await player->dispose();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) {
    qv::Log::console(QString(shared ? "Quorvel: Error disposing shared video controller: %1"
                                    : "Quorvel: Error disposing video controller: %1")
                         .arg(QString::fromStdString(failure)));
  }
  if (--race->remaining == 0) race->finished.complete();
}

std::string elapsedText(int64_t ms) { return std::to_string(ms) + "ms"; }

}  // namespace

qv::OneShot<>* ComposerScreenState::sessionUnlockCompleter() {
  auto& slot = unlockCompleterSlot();
  return slot ? &*slot : nullptr;
}

void ComposerScreenState::setSessionUnlockCompleter(std::optional<qv::OneShot<>> completer) {
  unlockCompleterSlot() = std::move(completer);
}

QCoro::Task<bool> ComposerScreenState::_confirmQuitUnsaved() {
  // The close's own write of everything memory holds comes first: only a write finds what no
  // look sees in time (the store's file replaced by a folder, a disk full since the last write),
  // and the question follows whenever it fails.
  const int error = co_await s_.prefs.writeAll();
  if (error == 0) co_return true;
  const int why = error == PreferencesService::kNotBackedByFile ? s_.prefs.saveError() : error;
  qv::Log::warning("WINDOW", "Close requested while the show is not saved: " + PreferencesService::writeErrorText(why));
  const bool quit = co_await p_.dialogs.confirmQuitUnsaved(saveErrorReason(why, p_.catalogue()));
  qv::Log::info("WINDOW", quit ? "Quitting without saving the show" : "Close cancelled: the show is not saved");
  co_return quit;
}

void ComposerScreenState::_onSaveErrorChanged(int saveError) {
  rebuild();
  if (saveError == 0 && toldWritingStopped_) {
    // The other instance has quit and this window took the data folder back: the show it holds
    // is on disk (the status bar's red line is gone with it); should it be taken again, the
    // operator is told again.
    toldWritingStopped_ = false;
    s_.syncLog.success(
        "The other instance no longer uses the data folder: this window saved the show and saves it again");
    _showStatusMessage(p_.catalogue().status_showSavedAgain(), kWeightyStatusMessageMs, StatusMessageType::success);
    return;
  }
  if (saveError != PreferencesService::kWritingStopped || toldWritingStopped_) return;
  toldWritingStopped_ = true;
  s_.syncLog.warning("Another instance uses the data folder: this window no longer saves the show");
  const AppLocalizations& l10n = p_.catalogue();
  spawn(p_.dialogs.showNotice(l10n.dialog_showNotSavedTitle(), l10n.dialog_anotherInstanceBody()),
        "another instance notice");
}

QCoro::Task<void> ComposerScreenState::_handleWindowClose() {
  // 1. Only the first request proceeds; the flag is set before the first suspension. A show that
  // cannot be saved is not lost without a word: everything memory holds is written first, and
  // when that write fails (or the store is not written at all) the operator decides.
  if (isClosing_ || askingToQuit_) co_return;
  askingToQuit_ = true;
  const std::weak_ptr<bool> alive = alive_;
  const bool quit = co_await _confirmQuitUnsaved();
  if (!alive.lock()) co_return;
  askingToQuit_ = false;
  if (!quit) co_return;
  isClosing_ = true;
  if (p_.armExitWatchdog) p_.armExitWatchdog(kCloseWatchdogMs);

  // 2.
  const int64_t start = s_.clock.steadyNowMs();
  auto log = [this](const std::string& line) { qv::Log::info("WINDOW", line); };
  log("_handleWindowClose started");

  // 3. The preview players leave the playback notifier's maps.
  std::vector<PreviewPlayerPtr> players;
  for (const auto& [id, player] : s_.playback.videoControllers)
    if (player) players.push_back(player);
  PreviewPlayerPtr shared = std::exchange(s_.playback.sharedVideoController, nullptr);
  s_.playback.videoControllers = PreviewPlayerMap{};
  log("Video controllers cleared from maps {count: " + std::to_string(players.size()) +
      ", hasShared: " + (shared ? "true" : "false") + ", elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 4.–5. Every disposal starts on the next turn of the loop; all of them get 2 s together.
  if (shared) players.push_back(shared);
  if (!players.empty()) {
    auto race = std::make_shared<DisposalRace>();
    race->remaining = static_cast<int>(players.size());
    for (size_t i = 0; i < players.size(); ++i) {
      const bool isShared = shared && i + 1 == players.size();
      PreviewPlayerPtr player = players[i];
      s_.clock
          .singleShot(
              0, [player, race, isShared]() { spawnDetached(disposePlayer(player, race, isShared), "player dispose"); })
          .detach();
    }
    race->limit = s_.clock.singleShot(kPlayerDisposalLimitMs, [race]() {
      if (race->finished.isCompleted()) return;
      race->timedOut = true;
      race->finished.complete();
    });
    qv::OneShot<> finished = race->finished;
    co_await finished;
    race->limit.cancel();
    if (race->timedOut) log("Video disposal timed out after 2s \u2014 proceeding with shutdown");
  }
  // 6.
  log("Video disposal complete {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 7. Decoders finish releasing their resources.
  co_await qv::delay(s_.clock, kDrainDelayMs);
  log("Post-disposal VT drain delay complete {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 8. The off-screen web views go, not waited for.
  webViewChannel_->invokeMethod("disposeAll", {}, [](qv::MethodResponse r) {
    if (r.kind == qv::MethodResponse::Kind::Error)
      qv::Log::console(
          QString("Quorvel: Error disposing native webviews: %1").arg(QString::fromStdString(r.error.message)));
  });
  log("Native webview disposal started {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 9.–10. The maximised state for the next start.
  bool maximized = false;
  try {
    maximized = p_.window.isMaximized();
    log(std::string("Got isMaximized=") + (maximized ? "true" : "false") +
        " {elapsed: " + elapsedText(elapsedSince(start)) + "}");
    LocalPreferences(s_.prefs).setWindowMaximized(maximized);
    log("Saved maximized state {elapsed: " + elapsedText(elapsedSince(start)) + "}");
  } catch (const std::exception& e) {
    qv::Log::error("WINDOW", std::string("Saving the maximized state failed: ") + e.what());
  }

  // 11. The controller's pads go dark, within 400 ms.
  bool drained = false;
  try {
    if (midiRuntimeController_) drained = co_await midiRuntimeController_->clearLedsWithTimeout();
  } catch (const std::exception& e) {
    qv::Log::error("WINDOW", std::string("MIDI LED clear failed: ") + e.what());
  }
  log(std::string("MIDI LED clear ") + (drained ? "completed" : "timed out") +
      " {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 12. The loop copies of this run.
  try {
    s_.extendedLoops.cleanupAll();
  } catch (const std::exception& e) {
    qv::Log::error("WINDOW", std::string("Extended loop clean-up failed: ") + e.what());
  }
  log("Extended loop temp files cleaned up {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // 13. The clean-exit marker, and the lock released (the lock file stays).
  try {
    s_.lockFile.deleteLock();
  } catch (const std::exception& e) {
    qv::Log::error("WINDOW", std::string("Releasing the lock failed: ") + e.what());
  }
  log("Lock file deleted {elapsed: " + elapsedText(elapsedSince(start)) + "}");

  // Network sync stops as a role stop does (the process ends without its destructors): the
  // content server writes the count of the connections it refused since its last line.
  s_.networkSync.dispose();

  // 14.–16.
  log("Calling exit(0) {totalElapsed: " + elapsedText(elapsedSince(start)) + "}");
  s_.fileLog.flush();
  if (p_.exitProcess) p_.exitProcess(0);
}

void ComposerScreenState::onWindowEvent(MainWindowEvent event) {
  switch (event) {
    case MainWindowEvent::close: spawn(_handleWindowClose(), "window close"); break;
    case MainWindowEvent::maximize: LocalPreferences(s_.prefs).setWindowMaximized(true); break;
    case MainWindowEvent::unmaximize:
      LocalPreferences(s_.prefs).setWindowMaximized(false);
      spawn(_saveWindowState(), "save window state");
      break;
    case MainWindowEvent::moved:
    case MainWindowEvent::resized: spawn(_saveWindowState(), "save window state"); break;
  }
}

QCoro::Task<void> ComposerScreenState::_saveWindowState() {
  // A maximised window's bounds are not stored: the restored size stays the one before.
  if (p_.window.isMaximized()) co_return;
  const QRect b = p_.window.bounds();
  LocalPreferences(s_.prefs).saveWindowBounds(b.x(), b.y(), b.width(), b.height());
}

void ComposerScreenState::handleNativeWindowCall(const std::string& method) {
  if (method == "closeRequested") {
    qv::Log::info("WINDOW", "Native close request received (bypassing the window manager's close event)");
    spawn(_handleWindowClose(), "window close (host)");
  } else if (method == "sessionLocked") {
    qv::Log::info("SESSION", "Session locked");
    // A shown automatic Go Live countdown ends and waits for the unlock.
    AutoGoLiveCountdown::onSessionLocked();
  } else if (method == "sessionUnlocked") {
    qv::Log::info("SESSION", "Session unlocked");
    if (qv::OneShot<>* completer = sessionUnlockCompleter(); completer && !completer->isCompleted())
      completer->complete();
  }
}

}  // namespace quorvel
