/*
 * Counts down on the clock's periodic timer and settles on one result. Whichever comes first, the
 * last tick, cancel() or a session lock, reaches finish(), and the others then find result_ set
 * and do nothing. The lock signal is a static shared by all countdowns, and it has to be armed
 * before start(), which listens only if it finds one.
 */
#include "app/features/dialogs/auto_go_live_countdown.h"

#include <algorithm>

#include "app/core/utils/detached_task.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {
std::optional<qv::OneShot<>>& lockSignal() {
  static std::optional<qv::OneShot<>> signal;
  return signal;
}
}  // namespace

AutoGoLiveCountdown::AutoGoLiveCountdown(qv::Clock& clock) : clock_(clock) {}

AutoGoLiveCountdown::~AutoGoLiveCountdown() {
  *alive_ = false;
  timer_.cancel();
}

void AutoGoLiveCountdown::start() {
  if (started_) return;
  started_ = true;
  startMs_ = clock_.steadyNowMs();
  if (lockSignal()) spawnDetached(listenForSessionLock(*lockSignal()), "countdown session lock");
  timer_ = clock_.periodic(1000, [this]() { tick(); });
}

QCoro::Task<void> AutoGoLiveCountdown::listenForSessionLock(qv::OneShot<> signal) {
  // Kept in the coroutine itself, so that after the wait a destroyed countdown is noticed before
  // result_ is read.
  std::weak_ptr<bool> alive = alive_;
  co_await signal;
  if (!alive.lock() || result_) co_return;
  finish(AutoGoLiveResult::sessionLocked);
}

void AutoGoLiveCountdown::tick() {
  if (result_) {
    timer_.cancel();
    return;
  }
  --remaining_;
  if (remaining_ < 1) {
    finish(AutoGoLiveResult::completed);
    return;
  }
  if (onChanged) onChanged();
}

void AutoGoLiveCountdown::cancel() {
  if (!result_) finish(AutoGoLiveResult::userCancelled);
}

double AutoGoLiveCountdown::remainingShare() const {
  if (result_) return 0.0;
  if (!started_) return 1.0;
  const double elapsed = static_cast<double>(clock_.steadyNowMs() - startMs_);
  // After 3750 ms this gives 1 - 3750 / 15000 = 0.75; the clamp holds it at 0 when the last tick
  // comes late.
  return std::clamp(1.0 - elapsed / (kSeconds * 1000.0), 0.0, 1.0);
}

void AutoGoLiveCountdown::finish(AutoGoLiveResult r) {
  timer_.cancel();
  result_ = r;
  if (onChanged) onChanged();
  finished_.complete();
}

void AutoGoLiveCountdown::armSessionLockSignal() { lockSignal() = qv::OneShot<>(); }
void AutoGoLiveCountdown::disarmSessionLockSignal() { lockSignal().reset(); }
void AutoGoLiveCountdown::onSessionLocked() {
  if (lockSignal() && !lockSignal()->isCompleted()) lockSignal()->complete();
}

}  // namespace quorvel
