/*
 * Routes each media log line to the installed sink or, when none is set, to the process file log
 * at the matching level.
 */
#include "app/core/services/loop/media_log.h"

#include "app/core/services/file_log_service.h"

namespace quorvel::media {

namespace {
LogSink& sink() {
  // Built on the first call, so logging also works during the static initialisation of other
  // files.
  static LogSink s;
  return s;
}
}  // namespace

void setLogSink(LogSink s) { sink() = std::move(s); }

void log(LogLevel level, const QString& category, const QString& message) {
  if (sink()) {
    sink()(level, category, message);
    return;
  }
  auto& fileLog = FileLogService::instance();
  switch (level) {
    case LogLevel::info:
      fileLog.info(category, message);
      break;
    case LogLevel::warning:
      fileLog.warning(category, message);
      break;
    case LogLevel::error:
      fileLog.error(category, message);
      break;
  }
}

}  // namespace quorvel::media
