/*
 * Stamps log messages with the local time, keeps them in a bounded list and broadcasts them, and
 * turns the list into a text file on request. The methods named after a level all end in addLog,
 * which alone decides between the console and the list with its stream. An export reads only the
 * list, so entries already pushed out or cleared are missing from it.
 */
#include "app/core/services/sync_log_service.h"

#include <cerrno>
#include <memory>

#include "app/core/utils/platform_utils.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/whole_file.h"

namespace quorvel {

namespace {
// The pointer starts as null and is filled by the first instance() call.
SyncLogService*& instanceSlot() {
  static SyncLogService* p = nullptr;
  return p;
}

}  // namespace

QString isoLocalTimestamp(const QDateTime& local) { return local.toString("yyyy-MM-ddTHH:mm:ss.zzz"); }

SyncLogService::SyncLogService() : stream_(std::make_unique<qv::Broadcast<SyncLogEntry>>()) {}

SyncLogService& SyncLogService::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot = new SyncLogService();  // lives until the process ends
  return *slot;
}

void SyncLogService::resetForTests() {
  auto& s = instance();
  s.entries_.clear();
  // The old broadcast is destroyed here, so a reference taken from logStream() earlier is no
  // longer valid and must be fetched again.
  s.stream_ = std::make_unique<qv::Broadcast<SyncLogEntry>>();
}

void SyncLogService::info(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::info, m.text, std::move(d));
}
void SyncLogService::success(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::success, m.text, std::move(d));
}
void SyncLogService::warning(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::warning, m.text, std::move(d));
}
void SyncLogService::error(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::error, m.text, std::move(d));
}
void SyncLogService::sync(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::sync, m.text, std::move(d));
}
void SyncLogService::resync(const LogText& m, std::optional<LogData> d) {
  addLog(SyncLogType::resync, m.text, std::move(d));
}

void SyncLogService::addLog(SyncLogType type, const std::string& message, std::optional<LogData> data) {
  SyncLogEntry entry{qv::Clock::instance().wallNow().toLocalTime(), type, message, std::move(data)};
  // In a secondary window nothing reaches the list or the stream, so an export made there has no
  // entries.
  if (isSecondaryWindow()) {
    qv::Log::console(entry.toString());
    return;
  }
  // Stored as a copy because the entry is moved into the stream below. The list is updated first,
  // so a listener that calls logs() finds the new entry there. The 501st entry pushes out the
  // oldest.
  entries_.push_back(entry);
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  stream_->add(std::move(entry));
}

std::string SyncLogService::exportLogs() const {
  std::string out = "Quorvel Log Export\n";
  out += "Exported: ";
  out += isoLocalTimestamp(qv::Clock::instance().wallNow().toLocalTime()).toStdString();
  out += '\n';
  out += "Total entries: ";
  out += std::to_string(entries_.size());
  out += '\n';
  out.append(60, '=');
  out += "\n\n";
  for (const auto& e : entries_) {
    out += e.toString();
    out += '\n';
  }
  return out;
}

QString SyncLogService::proposedFileName() {
  QString iso = isoLocalTimestamp(qv::Clock::instance().wallNow().toLocalTime());
  // Colons are not allowed in Windows file names. "2026-03-07T14:03:09.123" becomes
  // "2026-03-07T14-03-09.123", and cutting at the dot then drops the milliseconds.
  iso.replace(':', '-');
  const int dot = iso.indexOf('.');
  if (dot >= 0) iso.truncate(dot);
  return "quorvel_log_" + iso + ".txt";
}

// `picker` and `failure` are used after the dialog is awaited, so both must outlive the task.
QCoro::Task<std::optional<QString>> SyncLogService::saveLogsToFile(SaveFilePicker& picker, int* failure,
                                                                   QString title) {
  // Cleared up front, so a cancelled dialog, which returns without touching it again, reads as 0.
  if (failure) *failure = 0;
  try {
    const QString proposed = proposedFileName();
    const QString extension = QStringLiteral("txt");
    const std::optional<QString> chosen = co_await picker.pickSaveFile(title, proposed, extension);
    if (!chosen) co_return std::nullopt;
    QString path = *chosen;
    // A chosen "show.log" becomes "show.log.txt".
    if (!path.endsWith(".txt")) path += ".txt";
    // Built after the dialog closes, so entries logged while it was open are included.
    const std::string text = exportLogs();
    if (auto failed = qv::writeWholeFile(path, QByteArrayView(text.data(), qsizetype(text.size())))) {
      qv::Log::console("Failed to save logs: " + failed->text);
      if (failure) *failure = failed->error;
      co_return std::nullopt;
    }
    co_return path;
  } catch (const std::exception& e) {
    qv::Log::console(std::string("Failed to save logs: ") + e.what());
    // An exception, from the picker for instance, carries no system error number, so EIO stands in
    // and keeps the result apart from a cancel.
    if (failure) *failure = EIO;
  }
  co_return std::nullopt;
}

}  // namespace quorvel
