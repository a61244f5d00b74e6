// Starting a coroutine that nobody awaits. An exception escaping such a task would otherwise be
// lost inside it: here it becomes a crash record (source "coroutine", context = what the task
// was doing) and the program goes on, as an uncaught asynchronous error does. An ExpectedFailure
// (app/core/utils/expected_failure.h) was already reported where it arose: it ends the task with
// a warning line naming the task, and no crash record.
#pragma once

#include <string>

#include <qcoro/qcorotask.h>

namespace quorvel {

void spawnDetached(QCoro::Task<void>&& task, std::string what);

}  // namespace quorvel
