#include "app/core/utils/detached_task.h"

#include <exception>

#include "app/core/services/file_log_service.h"

namespace quorvel {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, std::string what) {
  std::string error;
  try {
    co_await std::move(task);
    co_return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  FileLogService::instance().logCrash(error, "coroutine", std::nullopt, std::nullopt, what);
}

}  // namespace

void spawnDetached(QCoro::Task<void>&& task, std::string what) {
  auto running = guarded(std::move(task), std::move(what));
}

}  // namespace quorvel
