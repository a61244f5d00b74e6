// Network sync's ports served by the application core: the sync log singleton and the settings
// store. The program wires these in; tests use the in-memory ports instead.
#pragma once

#include "app/core/sync/sync_ports.h"

namespace quorvel {

class CoreSyncLog : public SyncLogPort {
 public:
  void syncLog(SyncLogType type, const QString& message, const SyncLogData& data) override;
};

class CoreSyncSettings : public SyncSettings {
 public:
  std::optional<QString> getString(const QString& key) const override;
  std::optional<int64_t> getInt(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  void setString(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
};

}  // namespace quorvel
