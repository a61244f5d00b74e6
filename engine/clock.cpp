#include "engine/clock.h"

#include "engine/messenger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <algorithm>
#include <chrono>

namespace qv {

void Timer::cancel() {
  if (!slot_) return;
  if (slot_->active) {
    slot_->active = false;
    slot_->fn = nullptr;
    slot_->keepAlive.reset();
    if (slot_->onCancel) {
      auto c = std::move(slot_->onCancel);
      c();
    }
  }
  slot_.reset();
}

namespace {
QtClock& qtClock() {
  static QtClock c;
  return c;
}
Clock* g_clock = nullptr;
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Clock& Clock::instance() { return g_clock ? *g_clock : qtClock(); }
void Clock::setInstance(Clock* clock) { g_clock = clock; }

int64_t QtClock::steadyNowMs() const { return steadyMs(); }

int64_t QtClock::wallNowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

QtClock::QtClock(int64_t maxStepMs) : maxStepMs_(std::clamp<int64_t>(maxStepMs, 1, kMaxTimerStepMs)) {}

namespace {

// A periodic timer whose period fits one arm runs on a periodic QTimer. Everything else runs on
// a single-shot QTimer that is armed for at most `maxStep` at a time and re-armed until the due
// time (steady clock) has come; a long periodic timer then arms its next period the same way.
Timer startQtTimer(int64_t ms, int64_t interval, std::function<void()> fn, int64_t maxStep) {
  auto slot = std::make_shared<detail::TimerSlot>();
  slot->fn = std::move(fn);
  slot->intervalMs = interval;
  auto* t = new QTimer();
  t->setTimerType(Qt::PreciseTimer);
  const bool nativePeriodic = interval > 0 && interval <= maxStep;
  t->setSingleShot(!nativePeriodic);
  const int64_t first = interval > 0 ? interval : std::max<int64_t>(ms, 0);
  auto due = std::make_shared<int64_t>(steadyMs() + first);
  auto armStep = [t, maxStep](int64_t remaining) {
    t->start(static_cast<int>(std::clamp<int64_t>(remaining, 0, maxStep)));
  };
  std::weak_ptr<detail::TimerSlot> weak = slot;
  QObject::connect(t, &QTimer::timeout, t, [weak, t, due, armStep, nativePeriodic, first, maxStep]() {
    auto s = weak.lock();
    if (!s || !s->active) {
      t->stop();
      t->deleteLater();
      return;
    }
    if (!nativePeriodic && first > maxStep) {
      const int64_t remaining = *due - steadyMs();
      if (remaining > 0) {
        armStep(remaining);
        return;
      }
    }
    if (s->intervalMs <= 0) {
      s->active = false;
      t->deleteLater();
      auto f = std::move(s->fn);
      auto keep = std::move(s->keepAlive);
      if (f) f();
      return;
    }
    auto f = s->fn;  // copy: the callback may cancel its own timer
    if (!nativePeriodic) {
      *due = steadyMs() + s->intervalMs;
      armStep(s->intervalMs);
    }
    if (f) f();
  });
  slot->onCancel = [t]() {
    t->stop();
    t->deleteLater();
  };
  armStep(first);
  return Timer(slot);
}

}  // namespace

Timer QtClock::singleShot(int64_t ms, std::function<void()> fn) {
  return startQtTimer(ms, 0, std::move(fn), maxStepMs_);
}
Timer QtClock::periodic(int64_t ms, std::function<void()> fn) {
  return startQtTimer(ms, std::max<int64_t>(ms, 1), std::move(fn), maxStepMs_);
}

VirtualClock::VirtualClock(int64_t wallStartMs, int64_t steadyStartMs)
    : steady_(steadyStartMs), wallOffset_(wallStartMs - steadyStartMs) {}

Timer VirtualClock::start(int64_t ms, int64_t interval, std::function<void()> fn) {
  auto slot = std::make_shared<detail::TimerSlot>();
  slot->fn = std::move(fn);
  slot->intervalMs = interval;
  queue_.emplace(std::make_pair(steady_ + std::max<int64_t>(ms, 0), seq_++), slot);
  return Timer(slot);
}

Timer VirtualClock::singleShot(int64_t ms, std::function<void()> fn) { return start(ms, 0, std::move(fn)); }
Timer VirtualClock::periodic(int64_t ms, std::function<void()> fn) {
  int64_t i = std::max<int64_t>(ms, 1);
  return start(i, i, std::move(fn));
}

namespace {
// Runs the posted calls, and the calls they post in turn (a waiter resumed by a posted call that
// completes the next one), so that everything due by a moment has happened before time moves
// on. Bounded, so a call that keeps posting itself cannot hang a test.
void runPostedCalls() {
  if (!QCoreApplication::instance()) return;
  constexpr int kMaxRounds = 20;
  QCoreApplication::processEvents();
  for (int round = 0; round < kMaxRounds && postedCallsPending() > 0; ++round) QCoreApplication::processEvents();
}
}  // namespace

void VirtualClock::advance(int64_t ms, bool processEvents) {
  const int64_t target = steady_ + std::max<int64_t>(ms, 0);
  if (processEvents) runPostedCalls();
  for (;;) {
    auto it = queue_.begin();
    while (it != queue_.end() && (it->second.expired() || !it->second.lock()->active)) it = queue_.erase(it);
    if (it == queue_.end() || it->first.first > target) break;
    auto slot = it->second.lock();
    steady_ = std::max(steady_, it->first.first);
    queue_.erase(it);
    if (slot->intervalMs > 0) {
      queue_.emplace(std::make_pair(steady_ + slot->intervalMs, seq_++), slot);
      auto f = slot->fn;
      if (f) f();
    } else {
      slot->active = false;
      auto f = std::move(slot->fn);
      auto keep = std::move(slot->keepAlive);
      if (f) f();
    }
    if (processEvents) runPostedCalls();
  }
  steady_ = target;
  if (processEvents) runPostedCalls();
}

size_t VirtualClock::pendingTimers() const {
  size_t n = 0;
  for (const auto& [k, w] : queue_) {
    auto s = w.lock();
    if (s && s->active) ++n;
  }
  return n;
}

int64_t VirtualClock::nextDueMs() const {
  for (const auto& [k, w] : queue_) {
    auto s = w.lock();
    if (s && s->active) return k.first;
  }
  return -1;
}

void DelayAwaiter::await_suspend(std::coroutine_handle<> h) {
  timer_ = clock_.singleShot(ms_, [h]() { h.resume(); });
}

}  // namespace qv
