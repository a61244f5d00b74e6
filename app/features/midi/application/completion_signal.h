// A one-shot completion that any number of coroutines can await; awaiting after completion
// continues at once. Waiters resume on a later turn of the event loop, never inside complete().
#pragma once

#include <coroutine>
#include <memory>
#include <vector>

#include "engine/messenger.h"

namespace quorvel {

class CompletionSignal {
 public:
  struct State {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
  };

  CompletionSignal() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->done; }

  void complete() {
    if (state_->done) return;
    state_->done = true;
    auto waiters = std::move(state_->waiters);
    for (auto h : waiters) qv::postToEventLoop([h]() { h.resume(); });
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

inline bool CompletionSignal::Awaiter::await_ready() const noexcept { return state->done; }
inline void CompletionSignal::Awaiter::await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }

}  // namespace quorvel
