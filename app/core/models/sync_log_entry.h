// One entry of the user-visible sync log.
#pragma once

#include <QtCore/QDateTime>
#include <optional>
#include <string>

#include "app/core/services/file_log_service.h"

namespace quorvel {

enum class SyncLogType { info, sync, resync, warning, error, success };
// "INFO", "SYNC", "RESYNC", "WARN", "ERROR", "OK"
const char* syncLogTypeTag(SyncLogType t);

struct SyncLogEntry {
  QDateTime timestamp;  // local time of the entry
  SyncLogType type = SyncLogType::info;
  std::string message;
  std::optional<LogData> data;

  // "HH:mm:ss.zzz", e.g. 14:03:09.007
  std::string formattedTime() const;
  // "[time] [TAG] message", then " {k: v}" when data is present (even when empty).
  std::string toString() const;
};

}  // namespace quorvel
