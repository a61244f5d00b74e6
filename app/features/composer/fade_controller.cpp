/*
 * Moves a clamped value linearly to 0 or 1 on clock timers and tells listeners of each step. At
 * most one run is current; starting another, jumping or destroying the controller ends it through
 * finish(), which also releases its waiter.
 */
#include "app/features/composer/fade_controller.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

struct FadeController::Run {
  double from = 0;
  double target = 0;
  int64_t startMs = 0;
  int64_t lengthMs = 0;
  qv::Timer timer;
  qv::Timer endTimer;  // lands the run exactly on its end
  qv::OneShot<> done;
};

FadeController::FadeController(qv::Clock& clock, int64_t durationMs, double initialValue)
    : clock_(clock), durationMs_(durationMs), value_(std::clamp(initialValue, 0.0, 1.0)) {}

FadeController::~FadeController() {
  *alive_ = false;
  stop();
}

void FadeController::setValue(double v) {
  stop();
  value_ = std::clamp(v, 0.0, 1.0);
  notify();
}

QCoro::Task<void> FadeController::forward() { return animateTo(1.0); }
QCoro::Task<void> FadeController::reverse() { return animateTo(0.0); }

QCoro::Task<void> FadeController::animateTo(double target) {
  stop();
  // Already there: completes at once, without a timer or a notification.
  if (value_ == target) co_return;
  auto run = std::make_shared<Run>();
  run->from = value_;
  run->target = target;
  run->startMs = clock_.steadyNowMs();
  // A part-way start is shortened: from 0.5 to 1.0 at 150 ms takes 75 ms. The minimum of 1 keeps
  // tick() from dividing by zero.
  run->lengthMs = std::max<int64_t>(1, std::llround(std::fabs(target - value_) * static_cast<double>(durationMs_)));
  run->timer = clock_.periodic(kTickMs, [this]() { tick(); });
  run->endTimer = clock_.singleShot(run->lengthMs, [this]() { tick(); });
  run_ = run;
  qv::OneShot<> done = run->done;
  co_await done;
}

void FadeController::tick() {
  auto run = run_;
  if (!run) return;
  const int64_t elapsed = clock_.steadyNowMs() - run->startMs;
  if (elapsed >= run->lengthMs) {
    value_ = run->target;
    // The run is cleared before listeners are called, so one that starts a new run does not have
    // it ended here.
    finish();
    notify();
    return;
  }
  const double t = static_cast<double>(elapsed) / static_cast<double>(run->lengthMs);
  // Fading from 1 to 0 over 150 ms, 30 ms in gives t = 0.2 and a value of 0.8.
  value_ = run->from + (run->target - run->from) * t;
  notify();
}

void FadeController::finish() {
  auto run = std::exchange(run_, nullptr);
  if (!run) return;
  run->timer.cancel();
  run->endTimer.cancel();
  run->done.complete();
}

void FadeController::stop() { finish(); }

void FadeController::notify() {
  // Iterates over a copy, since a listener may subscribe, unsubscribe or destroy the controller.
  auto listeners = listeners_;
  std::weak_ptr<bool> alive = alive_;
  for (auto& [id, l] : listeners) {
    if (!alive.lock()) return;
    if (listeners_.count(id) && l) l(value_);
  }
}

qv::Subscription FadeController::onValueChanged(std::function<void(double)> listener) {
  const uint64_t id = nextListener_++;
  listeners_[id] = std::move(listener);
  std::weak_ptr<bool> alive = alive_;
  return qv::Subscription([this, alive, id]() {
    if (alive.lock()) listeners_.erase(id);
  });
}

}  // namespace quorvel
