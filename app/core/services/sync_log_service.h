// The user-visible sync log: the newest 500 entries in memory, and a broadcast stream of new
// entries (delivered after the adding call returns). Nothing is kept between runs. In a
// secondary window (isSecondaryWindow()) entries only go to the debug console.
//
// Use: `SyncLogService::instance().info("Connected to server", {{"ip", ip}})`;
// the log panel subscribes with `auto sub = SyncLogService::instance().logStream().subscribe(fn)`.
#pragma once

#include <QtCore/QString>
#include <deque>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

#include "app/core/models/sync_log_entry.h"
#include "app/core/services/save_file_picker.h"
#include "engine/broadcast.h"

namespace quorvel {

class SyncLogService {
 public:
  static constexpr size_t kMaxEntries = 500;

  static SyncLogService& instance();
  // Empties the log and drops the listeners.
  static void resetForTests();

  void info(const LogText& message, std::optional<LogData> data = std::nullopt);
  void success(const LogText& message, std::optional<LogData> data = std::nullopt);
  void warning(const LogText& message, std::optional<LogData> data = std::nullopt);
  void error(const LogText& message, std::optional<LogData> data = std::nullopt);
  void sync(const LogText& message, std::optional<LogData> data = std::nullopt);
  void resync(const LogText& message, std::optional<LogData> data);
  // The same with a braced data map: `info("Peer joined", {{"ip", ip}, {"port", 7000}})`.
  void info(const LogText& message, const LogData& data) { addLog(SyncLogType::info, message.text, data); }
  void success(const LogText& message, const LogData& data) { addLog(SyncLogType::success, message.text, data); }
  void warning(const LogText& message, const LogData& data) { addLog(SyncLogType::warning, message.text, data); }
  void error(const LogText& message, const LogData& data) { addLog(SyncLogType::error, message.text, data); }
  void sync(const LogText& message, const LogData& data) { addLog(SyncLogType::sync, message.text, data); }
  void resync(const LogText& message, const LogData& data) { addLog(SyncLogType::resync, message.text, data); }
  void addLog(SyncLogType type, const std::string& message, std::optional<LogData> data);

  // A copy, oldest first.
  std::vector<SyncLogEntry> logs() const { return {entries_.begin(), entries_.end()}; }
  qv::Broadcast<SyncLogEntry>& logStream() { return *stream_; }
  // Empties the list; nothing is sent on the stream.
  void clear() { entries_.clear(); }

  // The text export: header, rule, blank line, one line per entry.
  std::string exportLogs() const;
  // "quorvel_log_2026-03-07T14-03-09.txt" for the current local time.
  static QString proposedFileName();

  // Asks the picker for a path (save dialog titled `title`, "Save Quorvel Logs" unless the caller
  // has it in the operator's language; the proposed name, extension txt) and writes the export there whole
  // (qv::writeWholeFile: a file there before is replaced only by the complete export); answers the path, or none when
  // cancelled or on failure
  // ("Failed to save logs: …" on the console). The picker is the log panel's dialog port. When
  // `failure` is given it is set to the system's error number of a failed write (EIO for any
  // other failure), and to 0 otherwise, so a caller can tell a failure from a cancelled dialog.
  QCoro::Task<std::optional<QString>> saveLogsToFile(SaveFilePicker& picker, int* failure = nullptr,
                                                     QString title = saveDialogTitle());
  // The save dialog's title in the system's own words.
  static QString saveDialogTitle() { return QStringLiteral("Save Quorvel Logs"); }

 private:
  SyncLogService();
  std::deque<SyncLogEntry> entries_;
  std::unique_ptr<qv::Broadcast<SyncLogEntry>> stream_;
};

// Local time in ISO 8601 without a zone: date "T" time with milliseconds (microseconds are
// never recorded by this program's clock, so they never follow).
QString isoLocalTimestamp(const QDateTime& local);

}  // namespace quorvel
