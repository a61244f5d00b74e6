/*
 * Wraps the task in a coroutine that catches whatever escapes it and picks the log: a warning for
 * an ExpectedFailure, a crash record for anything else.
 */
#include "app/core/utils/detached_task.h"

#include <exception>

#include "app/core/services/file_log_service.h"
#include "app/core/utils/expected_failure.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Outside the coroutine: g++ 12 mishandles braced initialisers inside one (docs/coroutines.md).
void logStopped(const std::string& what, const std::string& error) {
  qv::Log::warning("TASK", "Stopped after a reported failure", {{"task", what}, {"error", error}});
}

// Both parameters are taken by value, so they live in the coroutine's frame after spawnDetached
// has returned.
QCoro::Task<void> guarded(QCoro::Task<void> task, std::string what) {
  std::string error;
  bool expected = false;
  try {
    co_await std::move(task);
    co_return;
  } catch (const ExpectedFailure& e) {
    error = e.what();
    expected = true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  if (expected) {
    logStopped(what, error);
  } else {
    FileLogService::instance().logCrash(error, "coroutine", std::nullopt, std::nullopt, what);
  }
}

}  // namespace

void spawnDetached(QCoro::Task<void>&& task, std::string what) {
  // A QCoro task starts at once and runs here up to its first suspension; destroying the handle at
  // the closing brace does not cancel the rest.
  auto running = guarded(std::move(task), std::move(what));
}

}  // namespace quorvel
