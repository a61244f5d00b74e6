// A one-shot awaitable value: a coroutine awaits it, and whichever caller completes it first
// resumes that coroutine. Later completions are ignored.
#pragma once

#include <coroutine>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class Completer {
 public:
  bool isCompleted() const { return value_.has_value(); }
  // Returns false when the value was already set.
  bool complete(T v) {
    if (value_) return false;
    value_ = std::move(v);
    if (waiter_) std::exchange(waiter_, {}).resume();
    return true;
  }
  bool await_ready() const noexcept { return value_.has_value(); }
  void await_suspend(std::coroutine_handle<> h) { waiter_ = h; }
  T await_resume() { return std::move(*value_); }

 private:
  std::optional<T> value_;
  std::coroutine_handle<> waiter_;
};

}  // namespace quorvel
