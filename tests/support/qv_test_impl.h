#pragma once
#include <optional>
#include <utility>

namespace qvtest {

// Drives the task through the void overload (which pumps the event loop and rethrows a failure)
// and hands back what it gave.
template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs) {
  std::optional<T> result;
  runTask([](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<void> { out = co_await std::move(t); }(
                                                          std::move(task), result),
          timeoutMs);
  return std::move(*result);
}

}  // namespace qvtest
