// A one-shot completion that any number of coroutines await: the first complete() sets the
// result (later ones are ignored and answer false); every waiter then resumes on a later turn of
// the event loop, never inside complete(), so the completing code finishes its own step first
// and cannot be re-entered by a waiter. Awaiting after completion continues at once.
//
// Copies share one state: a completer can be captured by value in callbacks and timers while the
// awaiting coroutine keeps its own copy. A state that every copy drops before it completes never
// resumes its waiters (they stay suspended, as on any answer that never comes); a state completed
// and then dropped still resumes them, since the posted resumption holds it.
//
// g++ 12 (docs/coroutines.md): the awaiter holds a plain pointer, so no awaiter temporary owns
// anything the compiler could release twice; the awaiting coroutine's copy keeps the state alive
// until completion, the posted resumption after it.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "engine/messenger.h"

namespace qv {

template <typename T = void>
class OneShot {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    std::optional<Stored> result;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  OneShot() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->result.has_value(); }

  // Sets the result and schedules every waiter; false when it was already completed.
  bool complete(Stored result = Stored{}) {
    if (state_->result) return false;
    state_->result.emplace(std::move(result));
    auto waiters = std::exchange(state_->waiters, {});
    for (auto h : waiters) {
      postToEventLoop([state = state_, h]() { h.resume(); });
    }
    return true;
  }

  // Copies of one completion compare equal.
  friend bool operator==(const OneShot& a, const OneShot& b) { return a.state_ == b.state_; }

  // A callback that completes this one-shot (for reply callbacks and timers).
  std::function<void(Stored)> completer() const {
    return [slot = *this](Stored result) mutable { slot.complete(std::move(result)); };
  }

  class Awaiter {
   public:
    explicit Awaiter(State* state) : state_(state) {}
    bool await_ready() const noexcept { return state_->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
    T await_resume() const {
      if constexpr (!std::is_void_v<T>) return *state_->result;
    }

   private:
    State* state_;
  };
  Awaiter operator co_await() const noexcept { return Awaiter(state_.get()); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv
