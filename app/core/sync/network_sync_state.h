// What the network sync notifier publishes for the views.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/sync/sync_message.h"

namespace quorvel {

struct NetworkSyncState {
  bool isServer = false;
  bool isClient = false;
  bool isSearchingForServer = false;
  std::optional<QString> targetServerUuid;
  QString syncStatus;
  std::optional<int64_t> clockOffsetMs;
  std::vector<ServerInfo> discoveredServers;
  std::optional<ServerInfo> connectedServer;

  // Servers compare by uuid.
  bool operator==(const NetworkSyncState&) const = default;
};

}  // namespace quorvel
