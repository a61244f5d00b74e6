// A network share that stops answering, for tests: while one lives, every file call made through
// app/core/utils/file_threads.h on a path under the share's folder (any path when none is named)
// waits at the gate, on its file thread, until release(), as a call on a share whose server went
// quiet waits in the kernel; calls elsewhere pass. A call still held when the time bound runs out
// goes on, so a fault can fail a test but never hang it.
#pragma once

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/core/utils/file_threads.h"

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

}  // namespace qvtest
