#include "app/core/sync/core_sync_adapters.h"

#include <QtCore/QDebug>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/sync_log_service.h"

namespace quorvel {

LogData toCoreLogData(const SyncLogData& data) {
  LogData out;
  for (auto it = data.begin(); it != data.end(); ++it) {
    const QVariant& v = it.value();
    qv::Value value;
    switch (v.typeId()) {
      case QMetaType::UnknownType: break;
      case QMetaType::Bool: value = v.toBool(); break;
      case QMetaType::Int: value = static_cast<int32_t>(v.toInt()); break;
      case QMetaType::LongLong: value = static_cast<int64_t>(v.toLongLong()); break;
      case QMetaType::Double: value = v.toDouble(); break;
      default: value = v.toString().toStdString(); break;
    }
    out.add(it.key().toStdString(), std::move(value));
  }
  return out;
}

void CoreSyncLog::file(FileLogLevel level, const QString& category, const QString& message, const SyncLogData& data) {
  auto& log = FileLogService::instance();
  const LogData d = toCoreLogData(data);
  switch (level) {
    case FileLogLevel::verbose: log.verbose(category, message, d); break;
    case FileLogLevel::info: log.info(category, message, d); break;
    case FileLogLevel::warning: log.warning(category, message, d); break;
    case FileLogLevel::error: log.error(category, message, d); break;
  }
}

void CoreSyncLog::syncLog(SyncLogType type, const QString& message, const SyncLogData& data) {
  std::optional<LogData> d;
  if (!data.isEmpty()) d = toCoreLogData(data);
  SyncLogService::instance().addLog(type, message.toStdString(), d);
}

void CoreSyncLog::console(const QString& line) { qDebug().noquote() << line; }

std::optional<QString> CoreSyncSettings::getString(const QString& key) const {
  try {
    if (auto v = PreferencesService::instance().getString(key.toStdString())) return QString::fromStdString(*v);
  } catch (const std::exception&) {
    // A value of another kind reads as absent.
  }
  return std::nullopt;
}

std::optional<int64_t> CoreSyncSettings::getInt(const QString& key) const {
  try {
    return PreferencesService::instance().getInt(key.toStdString());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<bool> CoreSyncSettings::getBool(const QString& key) const {
  auto& p = PreferencesService::instance();
  auto raw = p.getRaw(key.toStdString());
  if (!raw || raw->kind() != qv::Value::Kind::Bool) return std::nullopt;
  return p.getBool(key.toStdString());
}

void CoreSyncSettings::setString(const QString& key, const QString& value) {
  PreferencesService::instance().setString(key.toStdString(), value.toStdString());
}

void CoreSyncSettings::remove(const QString& key) { PreferencesService::instance().remove(key.toStdString()); }

}  // namespace quorvel
