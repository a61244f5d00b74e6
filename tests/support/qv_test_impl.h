#pragma once
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>

namespace qvtest {

template <typename T>
T runTask(QCoro::Task<T>&& task, int timeoutMs) {
  std::optional<T> result;
  bool done = false;
  auto wrapper = [&]() -> QCoro::Task<void> {
    result = co_await std::move(task);
    done = true;
  };
  auto t = wrapper();
  QElapsedTimer el;
  el.start();
  while (!done && el.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (!done) throw std::runtime_error("task did not finish in time");
  return std::move(*result);
}

}  // namespace qvtest
