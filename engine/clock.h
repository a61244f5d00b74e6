// Time is a port: services take a Clock instead of calling QTimer or the system clock, so tests
// drive them on virtual time (VirtualClock) exactly and instantly.
#pragma once

#include <QtCore/QDateTime>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "engine/export.h"

namespace qv {

namespace detail {
struct TimerSlot {
  std::function<void()> fn;
  bool active = true;
  int64_t intervalMs = 0;  // > 0: periodic
  std::function<void()> onCancel;
  // Set by Timer::detach(): the timer keeps itself alive until it has fired (or forever when
  // periodic), since the clocks only hold their timers weakly.
  std::shared_ptr<TimerSlot> keepAlive;
};
}  // namespace detail

// Handle of a started timer. Destroying or cancelling it stops the timer; copies share it.
class QV_ENGINE_API Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerSlot> s) : slot_(std::move(s)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& o) noexcept {
    if (this != &o) {
      cancel();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  void cancel();
  bool isActive() const { return slot_ && slot_->active; }
  // Lets the timer run on after the handle is gone (fire-and-forget).
  void detach() {
    if (slot_ && slot_->active) slot_->keepAlive = slot_;
    slot_.reset();
  }

 private:
  std::shared_ptr<detail::TimerSlot> slot_;
};

class QV_ENGINE_API Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds, for durations and timers.
  virtual int64_t steadyNowMs() const = 0;
  // Wall time, milliseconds since the Unix epoch (UTC).
  virtual int64_t wallNowMs() const = 0;
  QDateTime wallNow() const { return QDateTime::fromMSecsSinceEpoch(wallNowMs()); }

  // Runs fn once after `ms` (0 or less: on the next turn of the event loop).
  [[nodiscard]] virtual Timer singleShot(int64_t ms, std::function<void()> fn) = 0;
  // Runs fn every `ms` (at least 1) until cancelled.
  [[nodiscard]] virtual Timer periodic(int64_t ms, std::function<void()> fn) = 0;

  // The process's clock: the Qt clock unless a test installed another.
  static Clock& instance();
  static void setInstance(Clock* clock);  // nullptr restores the Qt clock
};

// Production clock: steady_clock, the system clock and QTimer on the current thread. Any
// duration works: a QTimer takes at most an int of milliseconds (about 24.8 days), so a longer
// timer re-arms in steps of at most `maxStepMs` until the whole duration has passed on the
// steady clock.
class QV_ENGINE_API QtClock : public Clock {
 public:
  static constexpr int64_t kMaxTimerStepMs = 2'147'483'647;  // INT_MAX
  explicit QtClock(int64_t maxStepMs = kMaxTimerStepMs);
  int64_t steadyNowMs() const override;
  int64_t wallNowMs() const override;
  Timer singleShot(int64_t ms, std::function<void()> fn) override;
  Timer periodic(int64_t ms, std::function<void()> fn) override;

 private:
  int64_t maxStepMs_;
};

// Test clock: nothing happens until advance(). Timers fire in due order (ties in start order),
// with now() set to each timer's due time while it runs.
class QV_ENGINE_API VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t wallStartMs = 1'700'000'000'000LL, int64_t steadyStartMs = 1'000'000);
  int64_t steadyNowMs() const override { return steady_; }
  int64_t wallNowMs() const override { return steady_ + wallOffset_; }
  Timer singleShot(int64_t ms, std::function<void()> fn) override;
  Timer periodic(int64_t ms, std::function<void()> fn) override;

  // Moves time forward by `ms`, firing every timer that falls due on the way. With
  // `processEvents`, posted events of the Qt loop run between timers too, and the calls posted
  // with postToEventLoop run to their end (with what they post in turn).
  void advance(int64_t ms, bool processEvents = true);
  // Fires what is due now without moving time.
  void runDue(bool processEvents = true) { advance(0, processEvents); }
  // Changes the wall clock only (a clock step, a daylight-saving test, a manual correction).
  void setWallNowMs(int64_t ms) { wallOffset_ = ms - steady_; }
  size_t pendingTimers() const;
  // Due time of the next active timer, or -1.
  int64_t nextDueMs() const;

 private:
  struct Entry {
    int64_t due;
    uint64_t seq;
    std::weak_ptr<detail::TimerSlot> slot;
  };
  Timer start(int64_t ms, int64_t interval, std::function<void()> fn);
  int64_t steady_;
  int64_t wallOffset_;
  uint64_t seq_ = 0;
  std::multimap<std::pair<int64_t, uint64_t>, std::weak_ptr<detail::TimerSlot>> queue_;
};

// Awaitable pause on a clock: `co_await qv::delay(ms)` or `co_await qv::delay(clock, ms)`.
class QV_ENGINE_API DelayAwaiter {
 public:
  DelayAwaiter(Clock& clock, int64_t ms) : clock_(clock), ms_(ms) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept {}

 private:
  Clock& clock_;
  int64_t ms_;
  Timer timer_;
};

inline DelayAwaiter delay(Clock& clock, int64_t ms) { return DelayAwaiter(clock, ms); }
inline DelayAwaiter delay(int64_t ms) { return DelayAwaiter(Clock::instance(), ms); }

}  // namespace qv
