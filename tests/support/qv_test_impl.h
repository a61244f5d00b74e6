#pragma once
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

#include <exception>

namespace qvtest {

template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs) {
  std::optional<T> result;
  bool done = false;
  std::exception_ptr failure;  // a task that throws rethrows here, so tests see the real error
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      result = co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto t = wrapper();
  QElapsedTimer el;
  el.start();
  while (!done && el.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (failure) std::rethrow_exception(failure);
  if (!done) throw std::runtime_error("task did not finish in time");
  return std::move(*result);
}

}  // namespace qvtest
