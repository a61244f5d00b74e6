// What the network sync notifier publishes for the views.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/core/sync/sync_message.h"

namespace quorvel {

// Why a client that plays live does not follow its server's timeline, when it does not: the two
// media lengths differ (no position can be compared, so nothing is corrected), nothing at all has
// come from the server for a while (it went away or cannot be heard), the server is heard but has
// sent no position for a while although the scene here has a duration (it stopped its show: its
// announcements go on, and nothing says that it stopped), or the server plays an interval scene
// beyond this show's list (nothing here to show with it). The protocol names no content, so a
// different clip of the same length is not told.
struct SyncFollowIssue {
  enum class Kind { durationsDiffer, serverSilent, noPositions, serverSceneMissing };
  Kind kind = Kind::durationsDiffer;
  // durationsDiffer: the two lengths (ms).
  int64_t serverDurationMs = 0;
  int64_t localDurationMs = 0;
  // serverSilent: whole seconds since the server was last heard of; noPositions: since its last
  // position (or the connect).
  int64_t silentSeconds = 0;
  // serverSceneMissing: the index of the server's scene (0 for the first).
  int serverSceneIndex = 0;

  bool operator==(const SyncFollowIssue&) const = default;
};

struct NetworkSyncState {
  bool isServer = false;
  bool isClient = false;
  bool isSearchingForServer = false;
  std::optional<QString> targetServerUuid;
  QString syncStatus;
  std::optional<int64_t> clockOffsetMs;
  std::vector<ServerInfo> discoveredServers;
  std::optional<ServerInfo> connectedServer;
  // A client's reason for not following its server, while there is one.
  std::optional<SyncFollowIssue> followIssue;

  // Servers compare by uuid.
  bool operator==(const NetworkSyncState&) const = default;
};

}  // namespace quorvel
