// The one place the program turns network sync on and off: owns the socket and the role object,
// publishes NetworkSyncState, persists the role and the last server, and connects the roles to the
// live output, the sync stability notifier and (through callback slots) the main screen.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/sync/client_mode.h"
#include "app/core/sync/live_output_ports.h"
#include "app/core/sync/network_sync_state.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "app/core/utils/hook.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

// The content server of the server role; filled by the content-sharing feature.
struct ContentServerHooks {
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void(const QString& ip)> allowClientIp;
};

class NetworkSyncNotifier : public qv::Notifier<NetworkSyncState> {
 public:
  using UdpFactory = std::function<std::unique_ptr<UdpService>()>;

  NetworkSyncNotifier(SyncSettings& settings, SyncLogPort& log, SyncStabilityNotifier& stability, LiveOutputPorts& live,
                      UdpFactory udpFactory = {}, qv::Clock& clock = qv::Clock::instance());
  ~NetworkSyncNotifier() override;

  QCoro::Task<void> startAsServer();
  QCoro::Task<void> startAsClient(bool autoReconnect = false);
  QCoro::Task<void> connectToServer(ServerInfo server);
  void stopSync();
  bool onClientIconPressed();
  void broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPosition = std::nullopt);
  void broadcastIntervalSceneChange(int index);
  void setCurrentIntervalScene(std::optional<int> index);
  std::optional<int> getServerIntervalSceneIndex() const;
  std::optional<int64_t> getEstimatedServerPosition() const;
  void resetSeekCompensation();
  ClientMode* clientMode() const { return clientMode_.get(); }
  ServerMode* serverMode() const { return serverMode_.get(); }

  void dispose() override;

  // Slots the main screen connects. Required: onSeek, onPlay, onPause, onIntervalSceneChange,
  // isLiveQuery, isFullscreenLiveQuery, nativePositionQuery; the others may stay empty (a call then
  // logs once).
  Hook<QCoro::Task<void>(int64_t positionMs)> onSeek{"SYNC", "onSeek"};
  Hook<QCoro::Task<void>()> onPlay{"SYNC", "onPlay"};
  Hook<QCoro::Task<void>()> onPause{"SYNC", "onPause"};
  Hook<void(int sceneIndex)> onIntervalSceneChange{"SYNC", "onIntervalSceneChange"};
  Hook<QCoro::Task<std::optional<bool>>()> onStallRecovery{"SYNC", "onStallRecovery"};
  Hook<void(std::optional<int64_t> offsetMs)> onClockOffsetChanged{"SYNC", "onClockOffsetChanged"};
  Hook<QCoro::Task<std::optional<bool>>()> onControllerModeConflict{"SYNC", "onControllerModeConflict"};
  // Used by the configuration exchange.
  Hook<QCoro::Task<std::optional<bool>>(int serverSceneCount, int localSceneCount)> onDeleteExtraScenes{
      "SYNC", "onDeleteExtraScenes"};
  Hook<void(int left, int top, int right, int bottom)> onCanvasExtensionImported{"SYNC", "onCanvasExtensionImported"};
  Hook<void(const QString& serverName)> onIncompatibleServer{"SYNC", "onIncompatibleServer"};
  Hook<void()> onCrossPlatformCanvasImport{"SYNC", "onCrossPlatformCanvasImport"};
  Hook<bool()> isLiveQuery{"SYNC", "isLiveQuery"};
  Hook<bool()> isFullscreenLiveQuery{"SYNC", "isFullscreenLiveQuery"};
  Hook<std::optional<int64_t>()> nativePositionQuery{"SYNC", "nativePositionQuery"};

  // The required slots still empty (names); the composition root checks this once after wiring.
  std::vector<std::string> unconnectedRequiredHooks() const;

  ContentServerHooks contentServer;

 private:
  int64_t getDuration() const;
  SyncPlaybackState getPlayState() const;
  std::optional<int64_t> getPosition() const;
  bool isLive() const { return isLiveQuery(); }
  bool isFullscreenLive() const { return isFullscreenLiveQuery(); }
  void onServers(const std::vector<ServerInfo>& servers);
  void onStatus(const QString& status);
  void onServerLost(const ServerInfo& server);
  void onClockOffsetRefreshed(int64_t offset);
  ClientCallbacks clientCallbacks();
  void cleanup();
  void update(const std::function<void(NetworkSyncState&)>& change);

  SyncSettings& settings_;
  SyncLogPort& log_;
  SyncStabilityNotifier& stability_;
  LiveOutputPorts& live_;
  UdpFactory udpFactory_;
  qv::Clock& clock_;
  std::unique_ptr<UdpService> udp_;
  std::unique_ptr<ServerMode> serverMode_;
  std::unique_ptr<ClientMode> clientMode_;
  bool contentServerRunning_ = false;
  int roleGeneration_ = 0;  // bumped by stopSync: work begun for an older role ends quietly
  std::vector<qv::Subscription> subscriptions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
