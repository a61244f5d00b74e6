// The narrow seams network sync uses of the application core: the two logs, the settings store
// and the machine identity. Network sync codes against these so that it can be tested on its own
// and so that the core's services plug in through a thin adapter.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/core/models/sync_log_entry.h"  // SyncLogType

namespace quorvel {

// Data of a log line; the adapter over the core's logs turns it into their ordered map.
using SyncLogData = QVariantMap;

enum class FileLogLevel { verbose, info, warning, error };

// The file log (hourly files) and the in-memory sync log, plus the debug console.
class SyncLogPort {
 public:
  virtual ~SyncLogPort() = default;
  virtual void file(FileLogLevel level, const QString& category, const QString& message,
                    const SyncLogData& data = {}) = 0;
  virtual void syncLog(SyncLogType type, const QString& message, const SyncLogData& data = {}) = 0;
  virtual void console(const QString& line) = 0;

  void fileInfo(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(FileLogLevel::info, category, message, data);
  }
  void fileWarning(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(FileLogLevel::warning, category, message, data);
  }
  void fileError(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(FileLogLevel::error, category, message, data);
  }
  void fileVerbose(const QString& category, const QString& message, const SyncLogData& data = {}) {
    file(FileLogLevel::verbose, category, message, data);
  }
};

// Writes everything to the debug console. Used until the application core's log services are
// adapted in, and by tools that have no log folder.
class ConsoleSyncLog : public SyncLogPort {
 public:
  explicit ConsoleSyncLog(bool quiet = false) : quiet_(quiet) {}
  void file(FileLogLevel level, const QString& category, const QString& message, const SyncLogData& data) override;
  void syncLog(SyncLogType type, const QString& message, const SyncLogData& data) override;
  void console(const QString& line) override;

 private:
  bool quiet_;
};

// Keeps every line in memory; tests read them back.
class RecordingSyncLog : public SyncLogPort {
 public:
  struct FileLine {
    FileLogLevel level;
    QString category;
    QString message;
    SyncLogData data;
  };
  struct SyncLine {
    SyncLogType type;
    QString message;
    SyncLogData data;
  };
  void file(FileLogLevel level, const QString& category, const QString& message, const SyncLogData& data) override {
    fileLines.push_back({level, category, message, data});
  }
  void syncLog(SyncLogType type, const QString& message, const SyncLogData& data) override {
    syncLines.push_back({type, message, data});
  }
  void console(const QString& line) override { consoleLines.push_back(line); }

  int countFile(const QString& message) const;
  int countSync(const QString& message) const;
  int countConsoleStartingWith(const QString& prefix) const;
  const FileLine* lastFile(const QString& message) const;
  const SyncLine* lastSync(const QString& message) const;
  void clear() {
    fileLines.clear();
    syncLines.clear();
    consoleLines.clear();
  }

  std::vector<FileLine> fileLines;
  std::vector<SyncLine> syncLines;
  std::vector<QString> consoleLines;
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
