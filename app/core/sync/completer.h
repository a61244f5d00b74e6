// A one-shot awaitable value: a coroutine awaits it, and whichever caller completes it first
// resumes that coroutine. Later completions are ignored. Copies share one state (the coroutine
// machinery may await a copy of the object it was given).
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class Completer {
 public:
  bool isCompleted() const { return state_->value.has_value(); }
  // Returns false when the value was already set.
  bool complete(T v) {
    if (state_->value) return false;
    state_->value = std::move(v);
    if (state_->waiter) std::exchange(state_->waiter, {}).resume();
    return true;
  }
  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> h) { state_->waiter = h; }
  T await_resume() { return std::move(*state_->value); }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel
