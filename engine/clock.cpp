#include "engine/clock.h"

#include "engine/messenger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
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
}  // namespace

Clock& Clock::instance() { return g_clock ? *g_clock : qtClock(); }
void Clock::setInstance(Clock* clock) { g_clock = clock; }

int64_t QtClock::steadyNowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t QtClock::wallNowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

namespace {
Timer startQtTimer(int64_t ms, int64_t interval, std::function<void()> fn) {
  auto slot = std::make_shared<detail::TimerSlot>();
  slot->fn = std::move(fn);
  slot->intervalMs = interval;
  auto* t = new QTimer();
  t->setTimerType(Qt::PreciseTimer);
  t->setSingleShot(interval <= 0);
  std::weak_ptr<detail::TimerSlot> weak = slot;
  QObject::connect(t, &QTimer::timeout, t, [weak, t]() {
    auto s = weak.lock();
    if (!s || !s->active) {
      t->stop();
      t->deleteLater();
      return;
    }
    if (s->intervalMs <= 0) {
      s->active = false;
      t->deleteLater();
      auto f = std::move(s->fn);
      auto keep = std::move(s->keepAlive);
      if (f) f();
    } else {
      auto f = s->fn;  // copy: the callback may cancel its own timer
      if (f) f();
    }
  });
  slot->onCancel = [t]() {
    t->stop();
    t->deleteLater();
  };
  t->start(static_cast<int>(std::max<int64_t>(interval > 0 ? interval : ms, 0)));
  return Timer(slot);
}
}  // namespace

Timer QtClock::singleShot(int64_t ms, std::function<void()> fn) { return startQtTimer(ms, 0, std::move(fn)); }
Timer QtClock::periodic(int64_t ms, std::function<void()> fn) {
  return startQtTimer(ms, std::max<int64_t>(ms, 1), std::move(fn));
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
