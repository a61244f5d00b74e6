/*
 * Builds the one-line text of a sync log entry from its time, the tag of its type, its message and
 * any data.
 */
#include "app/core/models/sync_log_entry.h"

#include "engine/log_line.h"

namespace quorvel {

const char* syncLogTypeTag(SyncLogType t) {
  switch (t) {
    case SyncLogType::info: return "INFO";
    case SyncLogType::sync: return "SYNC";
    case SyncLogType::resync: return "RESYNC";
    case SyncLogType::warning: return "WARN";
    case SyncLogType::error: return "ERROR";
    case SyncLogType::success: return "OK";
  }
  // Reached only by a value outside the enumeration, such as one cast from an int.
  return "INFO";
}

std::string SyncLogEntry::formattedTime() const { return timestamp.toString("HH:mm:ss.zzz").toStdString(); }

std::string SyncLogEntry::toString() const {
  std::string s = "[" + formattedTime() + "] [" + syncLogTypeTag(type) + "] " + message;
  if (data) s += " " + data->toText();
  return qv::logLineSafe(s);  // names from the network stay inside their one line
}

}  // namespace quorvel
