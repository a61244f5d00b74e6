/*
 * Keeps a copy of the sync log for the panel and works out what changed in it. A new entry on the
 * log's stream makes onEntry() fetch the whole list, compare it with the copy and hand the
 * difference to the callback as lines dropped at the top and added at the bottom, or as a reset.
 * The copy is replaced before the callback runs, since the callback reads it. The free functions
 * turn an entry into the strings and colour of one line.
 */
#include "app/features/composer/widgets/sync_log_panel_model.h"

#include <QtCore/QStringList>

#include "app/core/services/sync_log_service.h"
#include "app/core/theme/app_colors.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/write_error_reason.h"

namespace quorvel {

namespace {

bool sameEntry(const SyncLogEntry& a, const SyncLogEntry& b) {
  return a.timestamp == b.timestamp && a.type == b.type && a.message == b.message && a.data == b.data;
}

// The new list is the old one with some lines gone at the top and some added at the bottom when
// the old list, from some line on, starts the new one.
SyncLogChange changeBetween(const std::vector<SyncLogEntry>& old, const std::vector<SyncLogEntry>& now) {
  // A first fill counts as appending, not as a reset, so the panel scrolls to it.
  if (old.empty()) return {false, 0, now.size()};
  if (now.empty()) return {true, 0, 0};
  // Tries each old line as the new list's first, from the oldest on, so the longest overlap wins.
  // Old A B C and new B C D fail at k = 0 and match at k = 1 with overlap 2: one line dropped, one
  // appended.
  for (size_t k = 0; k < old.size(); ++k) {
    if (!sameEntry(old[k], now.front())) continue;
    const size_t overlap = old.size() - k;
    if (overlap > now.size()) continue;
    bool match = true;
    for (size_t i = 0; match && i < overlap; ++i) match = sameEntry(old[k + i], now[i]);
    if (match) return {false, k, now.size() - overlap};
  }
  return {true, 0, 0};
}

}  // namespace

QColor syncLogTypeColour(SyncLogType type) {
  switch (type) {
    case SyncLogType::info: return QColor(0xBD, 0xBD, 0xBD);
    case SyncLogType::sync: return AppColors::info();
    case SyncLogType::resync:
    case SyncLogType::warning: return AppColors::warning();
    case SyncLogType::error: return AppColors::error();
    case SyncLogType::success: return AppColors::success();
  }
  // Reached only by a value outside the enumeration; it reads like info.
  return QColor(0xBD, 0xBD, 0xBD);
}

QString formatSyncLogData(const LogData& data) {
  QStringList parts;
  for (const auto& [key, value] : data.entries())
    parts << QString::fromStdString(key) + "=" + QString::fromStdString(qv::logValueText(value));
  return parts.join(' ');
}

SyncLogLine syncLogLine(const SyncLogEntry& e) {
  SyncLogLine line;
  line.time = QString::fromStdString(e.formattedTime());
  line.tag = QString::fromLatin1(syncLogTypeTag(e.type));
  line.colour = syncLogTypeColour(e.type);
  line.message = QString::fromStdString(e.message);
  if (e.data) line.data = " " + formatSyncLogData(*e.data);
  return line;
}

SyncLogPanelModel::SyncLogPanelModel(SyncLogService& log, std::function<void(const SyncLogChange&)> onChange)
    : log_(log), onChange_(std::move(onChange)), logs_(log.logs()) {
  // The entry delivered is ignored; the list is read whole, because entries may also have left at
  // the top.
  subscription_ = log_.logStream().subscribe([this, alive = std::weak_ptr<bool>(alive_)](const SyncLogEntry&) {
    if (alive.lock()) onEntry();
  });
}

SyncLogPanelModel::~SyncLogPanelModel() {
  alive_.reset();
  subscription_.cancel();
}

void SyncLogPanelModel::onEntry() {
  std::vector<SyncLogEntry> now = log_.logs();
  const SyncLogChange change = changeBetween(logs_, now);
  // Entries added in one go arrive as several events; the first one already took them all.
  if (!change.reset && change.droppedFront == 0 && change.appended == 0) return;
  logs_ = std::move(now);
  if (onChange_) onChange_(change);
}

// Empties the log before the copy and always reports a reset, even when there was nothing to
// clear.
void SyncLogPanelModel::clear() {
  log_.clear();
  logs_.clear();
  if (onChange_) onChange_(SyncLogChange{true, 0, 0});
}

QCoro::Task<std::optional<QString>> SyncLogPanelModel::save(SaveFilePicker& picker, int* failure, QString title) {
  std::optional<QString> path = co_await log_.saveLogsToFile(picker, failure, std::move(title));
  co_return path;
}

QString SyncLogPanelModel::saveFailureText(int error, const AppLocalizations& l10n) {
  return l10n.log_logsNotSaved(writeErrorReason(error, l10n));
}

}  // namespace quorvel
