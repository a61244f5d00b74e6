// A callback slot that a notifier calls and the main screen connects. Unlike a bare
// std::function it knows its owner's log category and its own name, so a call that finds nothing
// connected is not silent: the first such call of a slot logs a warning ("<name> called with
// nothing connected"). Required slots are listed by their notifier's `unconnectedRequiredHooks()`,
// which the composition root checks once after wiring.
//
// A plain call on an empty slot logs and answers the result type's default. Slots that answer a
// coroutine task are awaited with `co_await hook.awaitCall(...)`: an empty slot logs the same way
// and completes at once (an empty task itself cannot be awaited).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/log.h"

namespace quorvel {

template <typename Signature>
class Hook;

template <typename R, typename... Args>
class Hook<R(Args...)> {
 public:
  Hook(const char* category, const char* name) : category_(category), name_(name) {}

  Hook& operator=(std::function<R(Args...)> fn) {
    fn_ = std::move(fn);
    return *this;
  }
  Hook& operator=(std::nullptr_t) {
    fn_ = nullptr;
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  const char* name() const { return name_; }

  R operator()(Args... args) const {
    if (fn_) return fn_(std::forward<Args>(args)...);
    reportUnconnected();
    if constexpr (!std::is_void_v<R>) return R{};
  }

  // Awaits the task the connected function answers; on an empty slot logs as a plain call does and
  // completes at once. The function is copied first, so a slot connected anew while the task runs
  // does not disturb it.
  QCoro::Task<void> awaitCall(Args... args) const requires std::is_same_v<R, QCoro::Task<void>> {
    if (!fn_) {
      reportUnconnected();
      co_return;
    }
    const std::function<R(Args...)> fn = fn_;
    co_await fn(std::forward<Args>(args)...);
  }

  // Logs, once per slot, that a call found nothing connected.
  void reportUnconnected() const {
    if (reported_) return;
    reported_ = true;
    qv::Log::warning(category_, std::string(name_) + " called with nothing connected");
  }

 private:
  std::function<R(Args...)> fn_;
  const char* category_;
  const char* name_;
  mutable bool reported_ = false;
};

// The names of the given slots that are empty.
template <typename... Hooks>
std::vector<std::string> unconnectedHooks(const Hooks&... hooks) {
  std::vector<std::string> out;
  ((hooks ? void() : out.push_back(hooks.name())), ...);
  return out;
}

}  // namespace quorvel
