// Starting a coroutine that nobody awaits. An exception escaping such a task would otherwise be
// lost inside it: here it becomes a crash record (source "coroutine", context = what the task
// was doing) and the program goes on, as an uncaught asynchronous error does.
#pragma once

#include <string>

#include <qcoro/qcorotask.h>

namespace quorvel {

void spawnDetached(QCoro::Task<void>&& task, std::string what);

}  // namespace quorvel
