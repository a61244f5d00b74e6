// Waiting in the benchmark programs: the event loop runs while a condition is awaited, with short
// sleeps between the checks; a busy loop would take a core from the program being measured.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <functional>

namespace benchsupport {

// Runs the event loop until `done` holds (true) or `timeoutMs` have passed (false), sleeping until
// an event or `sliceMs` between the checks: a program that times what it waits for checks often.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs, int sliceMs = 5) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(sliceMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs the event loop for `ms`.
inline void pause(int ms, int sliceMs = 5) {
  waitFor([] { return false; }, ms, sliceMs);
}

}  // namespace benchsupport
