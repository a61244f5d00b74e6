// A network share that stops answering, for tests: while one lives, every file call made through
// app/core/utils/file_threads.h on a path under the share's folder (any path when none is named)
// waits at the gate, on its file thread, until release(), as a call on a share whose server went
// quiet waits in the kernel; calls elsewhere pass. A call still held when the time bound runs out
// goes on, so a fault can fail a test but never hang it.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/core/utils/file_threads.h"
#include "support/qv_test.h"

namespace qvtest {

class StalledShare {
 public:
  explicit StalledShare(QString folder = {}, std::chrono::seconds bound = std::chrono::seconds(30))
      : state_(std::make_shared<State>()) {
    state_->bound = bound;
    quorvel::setFileCallGate([s = state_, folder](const QString& path) {
      if (path.startsWith(folder)) s->hold();
    });
  }
  ~StalledShare() {
    release();
    quorvel::setFileCallGate({});
  }
  StalledShare(const StalledShare&) = delete;
  StalledShare& operator=(const StalledShare&) = delete;

  // The share answers again: every held call goes on, and later ones pass at once.
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->cv.notify_all();
  }
  // Calls waiting at the gate now.
  int waiting() const { return state_->waiting.load(); }
  // Calls that reached the gate so far.
  int arrived() const { return state_->arrived.load(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::chrono::seconds bound{30};
    std::atomic<int> waiting{0};
    std::atomic<int> arrived{0};
    void hold() {
      ++arrived;
      std::unique_lock lock(mutex);
      ++waiting;
      cv.wait_for(lock, bound, [this] { return released; });
      --waiting;
    }
  };
  std::shared_ptr<State> state_;
};

// Whether a task under way is held by `share` and not the window: one of its file calls comes to
// wait at the gate before the task has ended (`ended`), and while it waits a timer on the GUI
// thread fires again and again. Bounded: a task whose calls never reach the gate (run on the GUI
// thread, or on a pool without the gate) fails, at the latest when `timeoutMs` runs out.
inline ::testing::AssertionResult heldByTheShare(const StalledShare& share, const std::function<bool()>& ended,
                                                 int timeoutMs = 20000) {
  qvtest::waitFor([&] { return share.waiting() > 0 || ended(); }, timeoutMs);
  if (share.waiting() == 0) {
    return ::testing::AssertionFailure() << (ended() ? "it ended with none of its file calls waiting at the gate"
                                                     : "none of its file calls came to the gate");
  }
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  if (!qvtest::waitFor([&] { return ticks >= 3; }, timeoutMs))
    return ::testing::AssertionFailure() << "the GUI thread's timer did not fire while the share stalled";
  if (ended()) return ::testing::AssertionFailure() << "it ended while the share stalled";
  return ::testing::AssertionSuccess();
}

}  // namespace qvtest
