/*
 * Forwards sync's log and settings calls to the application's singletons, converting Qt strings to
 * standard ones and back. The adapters hold no state of their own, so every call reaches the
 * shared service directly.
 */
#include "app/core/sync/core_sync_adapters.h"

#include <QtCore/QDebug>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/sync_log_service.h"

namespace quorvel {

void CoreSyncLog::syncLog(SyncLogType type, const QString& message, const SyncLogData& data) {
  std::optional<LogData> d;
  // Without data the log receives no value at all, not an empty set of fields.
  if (!data.isEmpty()) d = toLogData(data);
  SyncLogService::instance().addLog(type, message.toStdString(), d);
}

// A value of another kind reads as absent (the store's typed readers).
std::optional<QString> CoreSyncSettings::getString(const QString& key) const {
  if (auto v = PreferencesService::instance().getString(key.toStdString())) return QString::fromStdString(*v);
  return std::nullopt;
}

std::optional<int64_t> CoreSyncSettings::getInt(const QString& key) const {
  return PreferencesService::instance().getInt(key.toStdString());
}

std::optional<bool> CoreSyncSettings::getBool(const QString& key) const {
  auto& p = PreferencesService::instance();
  auto raw = p.getRaw(key.toStdString());
  // The stored kind is checked first, so a setting that is absent or not a boolean gives no value
  // and can be told apart from a stored false.
  if (!raw || raw->kind() != qv::Value::Kind::Bool) return std::nullopt;
  return p.getBool(key.toStdString());
}

void CoreSyncSettings::setString(const QString& key, const QString& value) {
  PreferencesService::instance().setString(key.toStdString(), value.toStdString());
}

void CoreSyncSettings::remove(const QString& key) { PreferencesService::instance().remove(key.toStdString()); }

}  // namespace quorvel
