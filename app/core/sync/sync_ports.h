// The narrow seams network sync uses of the application core: the sync log, the settings store
// and the machine identity (file and console lines go through the log port). Network sync codes against these so that
// it can be tested on its own and so that the core's services plug in through a thin adapter.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/models/sync_log_entry.h"  // SyncLogType
#include "engine/log.h"

namespace quorvel {

// Data of a log line as network sync builds it: keys in the order they are given (the order a
// reader expects them in: client before flags before bytes), each once. `toLogData` turns it
// into the log port's data in the same order, values by their kind.
class SyncLogData {
 public:
  using Entry = std::pair<QString, QVariant>;
  SyncLogData() = default;
  SyncLogData(std::initializer_list<Entry> entries);

  // The value of `key`, appended when it is new (its place is kept when it is set again).
  QVariant& operator[](const QString& key);
  // The value of `key`; an invalid QVariant when absent.
  QVariant operator[](const QString& key) const { return value(key); }
  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;
  bool isEmpty() const { return entries_.empty(); }
  qsizetype size() const { return qsizetype(entries_.size()); }
  QStringList keys() const;
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const SyncLogData&) const = default;

 private:
  std::vector<Entry> entries_;
};
qv::LogData toLogData(const SyncLogData& data);

// The in-memory sync log (what the sync display and bug reports show), plus network sync's
// shortcuts to the log port (engine/log.h) for file and console lines.
class SyncLogPort {
 public:
  virtual ~SyncLogPort() = default;
  virtual void syncLog(SyncLogType type, const QString& message, const SyncLogData& data = {}) = 0;

  static void file(qv::LogLevel level, const QString& category, const QString& message, const SyncLogData& data = {});
  static void console(const QString& line) { qv::Log::console(line); }
  static void fileInfo(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(qv::LogLevel::info, category, message, data);
  }
  static void fileWarning(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(qv::LogLevel::warning, category, message, data);
  }
  static void fileError(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(qv::LogLevel::error, category, message, data);
  }
  static void fileVerbose(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(qv::LogLevel::verbose, category, message, data);
  }
};

// Writes the sync log to the debug console (tools that have no sync log service), or drops it.
class ConsoleSyncLog : public SyncLogPort {
 public:
  explicit ConsoleSyncLog(bool quiet = false) : quiet_(quiet) {}
  void syncLog(SyncLogType type, const QString& message, const SyncLogData& data) override;

 private:
  bool quiet_;
};

// The settings store as network sync sees it.
class SyncSettings {
 public:
  virtual ~SyncSettings() = default;
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<int64_t> getInt(const QString& key) const = 0;
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual void setString(const QString& key, const QString& value) = 0;
  virtual void remove(const QString& key) = 0;
};

// A settings store in memory (tests, the benchmark, and a machine whose store is not open yet).
class MemorySyncSettings : public SyncSettings {
 public:
  std::optional<QString> getString(const QString& key) const override;
  std::optional<int64_t> getInt(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  void setString(const QString& key, const QString& value) override { values_[key] = value; }
  void remove(const QString& key) override { values_.erase(key); }
  void setInt(const QString& key, int64_t v) { values_[key] = QVariant::fromValue<qlonglong>(v); }
  void setBool(const QString& key, bool v) { values_[key] = v; }
  bool contains(const QString& key) const { return values_.count(key) > 0; }

 private:
  std::map<QString, QVariant> values_;
};

// The views of the settings that network sync reads and writes.
namespace sync_prefs {
QString networkSyncMode(const SyncSettings& s);  // "none" when absent
void setNetworkSyncMode(SyncSettings& s, const QString& mode);
std::optional<QString> lastServerUuid(const SyncSettings& s);
std::optional<QString> lastServerName(const SyncSettings& s);
std::optional<QString> lastServerIp(const SyncSettings& s);
bool hasLastServerInfo(const SyncSettings& s);
// Stores uuid, then name, then ip.
void setLastServerInfo(SyncSettings& s, const QString& uuid, const QString& name, const QString& ip);
// "off", "fullscreen" or "controller" (an older stored boolean true reads as "fullscreen").
QString autoGoLiveMode(const SyncSettings& s);
void setAutoGoLiveMode(SyncSettings& s, const QString& mode);
int localSyncToleranceMs(const SyncSettings& s);    // 30 when absent
int networkSyncToleranceMs(const SyncSettings& s);  // 50 when absent
// The stored machine name, else the host name (stored on first use).
QString computerName(SyncSettings& s);
// The stored installation identity, else a new version-4 UUID (stored first).
QString instanceUuid(SyncSettings& s);
}  // namespace sync_prefs

}  // namespace quorvel
