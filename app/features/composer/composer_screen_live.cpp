// Going live and stopping from the main screen: the five Go Live entry points with their fixed
// requests, the two stops, the automatic Go Live after start-up (foreground pre-flight, the
// countdown, waiting for an unlocked session), the demo-mode warning and the conflict between
// the automatic Go Live setting and becoming a sync client. The work of going live belongs to
// the Go Live orchestrator; the screen only picks the request and reacts to its outcome.
#include <QtCore/QtDebug>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/providers/go_live/go_live_orchestrator.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "engine/log.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {
// Starts and stops live runs by handing fixed requests to the orchestrator and then reading the
// live state itself. The automatic start goes through several waits in turn: the server role if
// needed, the start-up notices, the foreground check and the countdown, with a wait for unlocking
// wherever the session turns out to be locked. The user can act or the screen can close during
// each wait, so the methods test the weak handle and attached_ again afterwards. Waiting for an
// unlock is shared by the foreground check and the countdown loop, and ends after this limit.
constexpr int64_t kUnlockLimitMs = 600'000;
// Pause between the unlock and the display refresh, used after both unlock waits.
constexpr int64_t kAfterUnlockMs = 2000;
}  // namespace

// Wraps a task with an answer in one without, so that it can take the common path; the answer is
// dropped. The task is handed over as a parameter and not captured, because the coroutine outlives
// the temporary lambda.
void ComposerScreenState::spawn(QCoro::Task<bool>&& task, const char* what) {
  spawn([](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)), what);
}

// ---- Entry points ----

QCoro::Task<void> ComposerScreenState::_goLiveWith(GoLiveConfig config) {
  std::weak_ptr<bool> alive = alive_;
  co_await s_.goLive.startLive(config);
  // The orchestrator's own answer is not the truth about being live: live display control is.
  if (!alive.lock() || !attached_ || config.controllerMode || !_isLive()) co_return;
  // Starts only the periodic feed, not the window: each tick returns early until the heads-up
  // window has been toggled visible.
  _startHudUpdates();
}

void ComposerScreenState::_goLive() { spawn(_goLiveWith(GoLiveConfig::noScheduleFromBeginning()), "Go Live"); }
void ComposerScreenState::_goLiveWithSchedule() {
  spawn(_goLiveWith(GoLiveConfig::timeOfDayFromBeginning()), "Go Live (time of day)");
}
void ComposerScreenState::_goLiveWithInterval() {
  spawn(_goLiveWith(GoLiveConfig::intervalFromBeginning()), "Go Live (interval)");
}
void ComposerScreenState::_goLiveWithIntervalCurrent() {
  spawn(_goLiveWith(GoLiveConfig::intervalResume()), "Go Live (interval, current scene)");
}
void ComposerScreenState::_goLiveControllerWithSchedule() { spawn(_goLiveController(), "Go Live (controller)"); }
// Hands back the inner task itself, so a caller can await the whole start.
QCoro::Task<void> ComposerScreenState::_goLiveController() { return _goLiveWith(GoLiveConfig::controllerResume()); }

// ---- Stopping ----

QCoro::Task<bool> ComposerScreenState::_stopLiveSteps() {
  std::weak_ptr<bool> alive = alive_;
  _stopHudUpdates();
  // Also reaches a _toggleHudWindow that is still waiting for its window to open: it finds the
  // flag cleared afterwards and closes the window itself.
  isHudVisible_ = false;
  co_await s_.multiWindow.closeHudWindow();
  const bool stopped = co_await s_.goLive.stopLive();
  // Only the prompt check needs the screen; the answer goes back to the caller either way.
  if (alive.lock() && attached_) _scheduleAutoPromptCheck();
  co_return stopped;
}

QCoro::Task<bool> ComposerScreenState::_stopLive() { return _stopLiveSteps(); }

QCoro::Task<void> ComposerScreenState::_stopLiveWithSchedule() { co_await _stopLiveSteps(); }

// ---- Dialogs ----

void ComposerScreenState::_showDemoModeGoLiveWarning() {
  if (attached_) p_.dialogs.showDemoModeGoLiveWarning();
}

// Settles whether this machine may give up automatic controller mode. "off" and "fullscreen" store
// that setting and answer true. A dismissed dialog or another answer gives false and leaves the
// setting alone. The result is never empty here, although its type allows it.
QCoro::Task<std::optional<bool>> ComposerScreenState::_showControllerModeConflictDialog() {
  const std::optional<std::string> answer = co_await p_.dialogs.showControllerModeConflict();
  if (!answer) co_return std::optional<bool>(false);
  if (*answer == "off" || *answer == "fullscreen") {
    LocalPreferences(s_.prefs).setAutoGoLiveMode(*answer == "off" ? AutoGoLiveMode::off : AutoGoLiveMode::fullscreen);
    co_return std::optional<bool>(true);
  }
  co_return std::optional<bool>(false);
}

// ---- Automatic Go Live ----

QCoro::Task<bool> ComposerScreenState::_bringMainWindowToForeground() {
  qv::MethodResponse r = co_await s_.nativeWindow.call("bringToForeground");
  if (r.kind == qv::MethodResponse::Kind::Error) {
    qv::Log::error("SESSION", "Failed to call bringToForeground: " + r.error.message);
    co_return false;
  }
  // A reply that is not a boolean counts as a failure to come forward.
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

QCoro::Task<bool> ComposerScreenState::_isMainWindowInForeground() {
  qv::MethodResponse r = co_await s_.nativeWindow.call("isInForeground");
  if (r.kind == qv::MethodResponse::Kind::Error) {
    qv::Log::error("SESSION", "Failed to call isInForeground: " + r.error.message);
    // A failed query counts as being in the foreground, so the automatic start is not held up by a
    // question that cannot be answered. A successful reply without a boolean gives false instead
    // and leads on to the lock query.
    co_return true;
  }
  co_return r.ok() && r.value.isBool() && r.value.asBool();
}

// Has three outcomes: locked, not locked, and empty when the state could not be learned. Callers
// must decide what the empty one means.
QCoro::Task<std::optional<bool>> ComposerScreenState::_isSessionLocked() {
  qv::MethodResponse r = co_await s_.nativeWindow.call("isSessionLocked");
  if (r.kind == qv::MethodResponse::Kind::Error) {
    qv::Log::error("SESSION", "Failed to query session lock state: " + r.error.message);
    co_return std::nullopt;
  }
  if (!r.ok() || !r.value.isBool()) co_return std::nullopt;
  co_return r.value.asBool();
}

// Waits for whichever comes first, the unlock or the time limit. Both complete the same outcome
// signal, and timedOut records which of them it was. An unlock after 40 seconds gives true; 600000
// ms without one give false.
QCoro::Task<bool> ComposerScreenState::_waitForSessionUnlock() {
  // Each wait gets a fresh signal, so an unlock that ended an earlier wait cannot end this one.
  // The local copy below stays usable after the member has been cleared.
  setSessionUnlockCompleter(qv::OneShot<>());
  qv::OneShot<> unlock = *sessionUnlockCompleter();
  qv::OneShot<> outcome;
  auto timedOut = std::make_shared<bool>(false);
  qv::Timer limit = s_.clock.singleShot(kUnlockLimitMs, [outcome, timedOut]() mutable {
    // If the unlock came first, the limit must not mark the wait as timed out.
    if (outcome.isCompleted()) return;
    *timedOut = true;
    // Completed only after the flag is set, because the waiting code may resume straight away and
    // read it.
    outcome.complete();
  });
  spawn(
      [](qv::OneShot<> u, qv::OneShot<> o) -> QCoro::Task<void> {
        co_await u;
        o.complete();
      }(unlock, outcome),
      "session unlock wait");
  co_await outcome;
  // Harmless after a time-out, and needed after an unlock so that the timer does not go on
  // running.
  limit.cancel();
  // After a time-out nobody will answer the unlock any more: end the task that waits for it.
  unlock.complete();
  // From here on an unlock finds no waiting signal.
  setSessionUnlockCompleter(std::nullopt);
  if (*timedOut)
    qv::Log::warning("SESSION", "Timed out waiting for session unlock after 10 minutes, aborting auto go live");
  co_return !*timedOut;
}

QCoro::Task<void> ComposerScreenState::_refreshDisplaysAfterUnlock() {
  co_await s_.displays.refresh();
  qv::Log::info("SESSION",
                "Display refresh after unlock: " + std::to_string(s_.displays.displays().size()) + " displays");
}

QCoro::Task<bool> ComposerScreenState::_ensureForegroundBeforeGoLive() {
  std::weak_ptr<bool> alive = alive_;
  // The answer is not used: success is judged by asking for the foreground state 100 ms later.
  co_await _bringMainWindowToForeground();
  co_await qv::delay(s_.clock, 100);
  if (!alive.lock()) co_return false;
  if (co_await _isMainWindowInForeground()) {
    qv::Log::info("SESSION", "Main window is in foreground, ready for auto go live");
    co_return true;
  }
  if (!alive.lock()) co_return false;
  // Window managers often refuse focus to a program that asks for it: only a locked session
  // makes the automatic Go Live wait.
  const std::optional<bool> locked = co_await _isSessionLocked();
  if (!alive.lock()) co_return false;
  // An empty optional also differs from true, so an unknown lock state is treated like an unlocked
  // one: only a definite "locked" makes the start wait.
  if (locked != true) {
    qv::Log::warning("SESSION",
                     "Main window is not in the foreground but the session is not locked - "
                     "proceeding with auto go live");
    co_return true;
  }
  qv::Log::info("SESSION", "Could not get foreground focus, session likely locked - waiting for unlock");
  if (!co_await _waitForSessionUnlock()) co_return false;
  if (!alive.lock() || !attached_) co_return false;
  qv::Log::info("SESSION", "Session unlocked - proceeding with auto go live");
  co_await qv::delay(s_.clock, kAfterUnlockMs);
  if (!alive.lock() || !attached_) co_return false;
  // The display list is read again only after the pause, so that the run starts with the displays
  // present after the unlock.
  co_await _refreshDisplaysAfterUnlock();
  co_return true;
}

QCoro::Task<void> ComposerScreenState::_checkAutoGoLive() {
  std::weak_ptr<bool> alive = alive_;
  const AutoGoLiveMode mode = LocalPreferences(s_.prefs).autoGoLiveMode();
  if (mode == AutoGoLiveMode::off) co_return;
  // Controller mode steers others and needs the server role. A machine that is already a server
  // skips this block; a client gives up its connection first, then becomes a server.
  if (mode == AutoGoLiveMode::controller && !_isServer()) {
    if (_isClient()) {
      s_.syncLog.info("Controller mode requested, stopping client mode");
      _stopSync();
    }
    s_.syncLog.info("Controller mode requested, starting server mode");
    co_await _startAsServer();
    if (!alive.lock()) co_return;
  }
  // A start-up notice (stored data that could not be read, the last run's unexpected end) is read
  // before anything goes on air: the countdown would cover it, and the show would start over it.
  co_await startupNoticesAnswered();
  if (!alive.lock() || !attached_) co_return;
  co_await qv::delay(s_.clock, 500);
  if (!alive.lock() || !attached_) co_return;
  if (!co_await _ensureForegroundBeforeGoLive()) {
    if (alive.lock()) qv::Log::warning("SESSION", "Pre-flight check failed, aborting auto go live");
    co_return;
  }
  if (!alive.lock() || !attached_) co_return;

  // Starts as cancelled, so nothing goes live if the loop is left without an answer.
  AutoGoLiveResult result = AutoGoLiveResult::userCancelled;
  while (alive.lock() && attached_) {
    result = co_await p_.dialogs.showAutoGoLiveCountdown();
    if (!alive.lock() || !attached_) co_return;
    // Only a locked session repeats the countdown. Completion and cancelling both leave the loop
    // and are told apart below it.
    if (result != AutoGoLiveResult::sessionLocked) break;
    qv::Log::info("SESSION", "Session locked during countdown, waiting for unlock");
    s_.syncLog.info("Session locked, waiting for unlock...");
    // A time-out gives up the automatic start altogether, not just this countdown.
    if (!co_await _waitForSessionUnlock()) co_return;
    if (!alive.lock() || !attached_) co_return;
    qv::Log::info("SESSION", "Session unlocked, restarting countdown");
    s_.syncLog.info("Session unlocked, restarting countdown");
    co_await qv::delay(s_.clock, kAfterUnlockMs);
    if (!alive.lock() || !attached_) co_return;
    co_await _refreshDisplaysAfterUnlock();
  }
  if (result != AutoGoLiveResult::completed || !alive.lock() || !attached_) co_return;
  // The automatic mode is the one read at the start, while the schedule's mode is read only now,
  // so a schedule changed during the waits is respected. The fullscreen setting with an interval
  // schedule starts the interval run; any other schedule mode starts by time of day.
  if (mode == AutoGoLiveMode::controller) {
    co_await _goLiveController();
  } else if (s_.schedule.combinedSchedule().activeMode == ScheduleMode::interval) {
    co_await _goLiveWith(GoLiveConfig::intervalFromBeginning());
  } else {
    co_await _goLiveWith(GoLiveConfig::timeOfDayFromBeginning());
  }
}

}  // namespace quorvel
