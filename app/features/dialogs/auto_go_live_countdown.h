// The countdown before the automatic Go Live: 15 ticks of one second on the injected clock, a
// Cancel, and an end when the session locks meanwhile. Plain logic, so the widget
// (auto_go_live_countdown_dialog.*) only draws it and tests run it on virtual time.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "engine/clock.h"
#include "engine/one_shot.h"

namespace quorvel {

enum class AutoGoLiveResult { completed, userCancelled, sessionLocked };

class AutoGoLiveCountdown {
 public:
  static constexpr int kSeconds = 15;

  explicit AutoGoLiveCountdown(qv::Clock& clock);
  ~AutoGoLiveCountdown();
  AutoGoLiveCountdown(const AutoGoLiveCountdown&) = delete;
  AutoGoLiveCountdown& operator=(const AutoGoLiveCountdown&) = delete;

  // Starts the one-second ticks and listens for the armed session-lock signal (one that has
  // already fired ends the countdown at once).
  void start();
  void cancel();
  int remainingSeconds() const { return remaining_; }
  // The share of the 15 s still to run, 1 at the start and 0 at the end (drawn as the ring).
  double remainingShare() const;
  const std::optional<AutoGoLiveResult>& result() const { return result_; }
  // Completes once the countdown has a result.
  qv::OneShot<> finished() const { return finished_; }
  // Called after every change the view shows.
  std::function<void()> onChanged;

  // The one-shot lock signal: armed while a countdown is shown, fired by the host's
  // "sessionLocked"; a lock while none is armed does nothing.
  static void armSessionLockSignal();
  static void disarmSessionLockSignal();
  static void onSessionLocked();

 private:
  void tick();
  void finish(AutoGoLiveResult r);
  QCoro::Task<void> listenForSessionLock(qv::OneShot<> signal);

  qv::Clock& clock_;
  int remaining_ = kSeconds;
  int64_t startMs_ = 0;
  bool started_ = false;
  qv::Timer timer_;
  qv::OneShot<> finished_;
  std::optional<AutoGoLiveResult> result_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
