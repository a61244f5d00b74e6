// The one place the program turns network sync on and off: owns the socket, the role object and,
// for a server, the content server; publishes NetworkSyncState, persists the role and the last
// server, and connects the roles to the live output, the sync stability notifier, the live run
// (the ports the composition root gives at construction, NetworkSyncPorts) and, while it is shown,
// the main screen (the one port it lends, NetworkSyncScreenPort).
//
// What the main screen calls:
//   startAsServer / startAsClient / stopSync / onClientIconPressed: the role buttons;
//   connectToServer(server): the operator's choice in the server selection (a first connection,
//     or another server than the one being searched for); reconnection to the last server runs
//     by itself while searching;
//   importServerConfig(canvas, scenes, audio) / importServerAudio(): the configuration imports
//     (after connecting, and from the client menu); the result is shown as a status message;
//   contentServerPort(): where a connected server's content server listens, for
//     ContentImportService; requestContentAccess(): the server's admission before an import.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/global_canvas_extension.h"
#include "app/core/services/display_info.h"
#include "app/core/sync/client_mode.h"
#include "app/core/sync/content_http_server.h"
#include "app/core/sync/live_output_ports.h"
#include "app/core/sync/network_sync_state.h"
#include "app/core/sync/server_config_import.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

// What the configuration exchange reads and changes on this machine (the composition root
// fills it from the display service, the device preferences and the schedule service). An empty
// member reads as "nothing there" (no displays, no schedule) and a store does nothing.
struct SyncConfigPorts {
  std::function<std::optional<DisplayRect>()> displayUnion;  // the union of the display bounds
  std::function<GlobalCanvasExtension()> canvasExtension;
  std::function<void(const GlobalCanvasExtension&)> storeCanvasExtension;
  std::function<std::optional<CombinedSchedule>()> currentSchedule;
  std::function<QCoro::Task<void>(CombinedSchedule)> replaceSchedule;
};

// The live run and the schedule, as functions the composition root fills at construction (the
// server transport follower, the live show director, live display control, the schedule service).
// An empty member reads as "nothing live" and "nobody to tell": a call does nothing.
struct NetworkSyncPorts {
  // A client's server moved: while a fullscreen run is live, the outputs follow; while nothing is
  // live, the editor's previews. With `dueInMs`, the position must be on screen that long after
  // the call (a correction).
  std::function<QCoro::Task<void>(int64_t positionMs, std::optional<int64_t> dueInMs)> onSeek;
  // A correction of a fullscreen run that moves its picture by `gainMs` over `overMs` without
  // stopping it; true once that is over, false when it was not made (none: never).
  std::function<QCoro::Task<bool>(int64_t gainMs, int64_t overMs)> onNudge;
  std::function<QCoro::Task<void>()> onPlay;
  std::function<QCoro::Task<void>()> onPause;
  // The server's interval scene (a fullscreen client run only); `startsNow` when the server starts
  // it now, so that a scene shown here already starts again with it.
  std::function<void(int sceneIndex, bool startsNow)> onIntervalSceneChange;
  // How many interval scenes the live run has (none: it runs no interval schedule), so that a
  // client knows when its server plays a scene beyond them.
  std::function<std::optional<int>()> intervalSceneCount;
  // A stalled decoder on a client: the live decoders are rebuilt (none: nobody to ask).
  std::function<QCoro::Task<std::optional<bool>>()> onStallRecovery;
  // The clock offset to the connected server (none: no server).
  std::function<void(std::optional<int64_t> offsetMs)> onClockOffsetChanged;
  std::function<bool()> isLive;
  std::function<bool()> isFullscreenLive;
  // Whether the live output's sound is heard (none: taken as heard).
  std::function<bool()> isAudible;
  // The live output's position now (none while an interval change is on its way to the outputs).
  std::function<std::optional<int64_t>()> nativePosition;
  SyncConfigPorts config;
};

// What the main screen lends while it is shown: its questions and its status messages. Empty
// members (no screen): a question answers "no" (a client does not start over a controller-mode
// Go Live, an import that would delete scenes is cancelled) and a notice reaches nobody.
struct NetworkSyncScreenPort {
  std::function<QCoro::Task<std::optional<bool>>()> onControllerModeConflict;
  std::function<QCoro::Task<std::optional<bool>>(int serverSceneCount, int localSceneCount)> onDeleteExtraScenes;
  std::function<void(int left, int top, int right, int bottom)> onCanvasExtensionImported;
  std::function<void(const QString& serverName)> onIncompatibleServer;
  std::function<void()> onCrossPlatformCanvasImport;
};

class NetworkSyncNotifier : public qv::Notifier<NetworkSyncState> {
 public:
  using UdpFactory = std::function<std::unique_ptr<UdpService>()>;
  using ContentServerFactory = std::function<std::unique_ptr<ContentHttpServer>()>;

  NetworkSyncNotifier(SyncSettings& settings, SyncLogPort& log, SyncStabilityNotifier& stability, LiveOutputPorts& live,
                      NetworkSyncPorts ports, UdpFactory udpFactory = {}, qv::Clock& clock = qv::Clock::instance());
  ~NetworkSyncNotifier() override;

  QCoro::Task<void> startAsServer();
  QCoro::Task<void> startAsClient(bool autoReconnect = false);
  // The operator's choice: stops any search for another server and connects (a failure leaves
  // the client role on, without a server, and does not start a search).
  QCoro::Task<void> connectToServer(ServerInfo server);
  void stopSync();
  bool onClientIconPressed();
  void broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPosition = std::nullopt);
  void broadcastIntervalSceneChange(int index);
  void setCurrentIntervalScene(std::optional<int> index);
  std::optional<int> getServerIntervalSceneIndex() const;
  std::optional<int64_t> getEstimatedServerPosition() const;
  // A client's: where the server will be `aheadMs` from now in the interval scene it told this
  // machine to show, once it plays it (ClientMode::serverPositionInAppliedScene).
  std::optional<int64_t> serverPositionInAppliedScene(int64_t aheadMs) const;
  // A client's: the scene at `sceneIndex` is the one its server told it to show and has yet to
  // reach the outputs here (ClientMode::appliedSceneAwaitsServer).
  bool appliedSceneAwaitsServer(int sceneIndex) const;
  void resetSeekCompensation();
  ClientMode* clientMode() const { return clientMode_.get(); }
  ContentHttpServer* contentServer() const { return contentServer_.get(); }
  int contentServerPort() const { return contentServerPort_; }

  // Adopts parts of the connected server's configuration. Audio comes only with scenes. Never
  // throws: every problem is in the result (its `error`, or a part's skip reason).
  QCoro::Task<ServerConfigImportResult> importServerConfig(bool canvas = false, bool scenes = false,
                                                           bool audio = false);
  // Adopts only the server's audio switches, scene by scene.
  QCoro::Task<ServerConfigImportResult> importServerAudio();
  // Makes sure the connected server admits this machine to its content before an import: one
  // clock-sync request (the server admits an address that asks for one). Completes when it is
  // answered or after its 2 s limit; nothing without a connected server.
  QCoro::Task<void> requestContentAccess();

  // Makes the content server of each server run (default: all IPv4 interfaces, port 9202).
  void setContentServerFactory(ContentServerFactory factory, int port);
  // The port and broadcast address of the default UDP service (ignored with a UDP factory).
  void setUdpConfig(UdpServiceConfig config);

  void dispose() override;

  // The main screen lends its port while it is shown and takes it back (empty) when it goes.
  void setScreenPort(NetworkSyncScreenPort port) { screen_ = std::move(port); }
  const NetworkSyncScreenPort& screenPort() const { return screen_; }
  const NetworkSyncPorts& ports() const { return ports_; }

 private:
  int64_t getDuration() const;
  SyncPlaybackState getPlayState() const;
  std::optional<int64_t> getPosition() const;
  bool isLive() const { return ports_.isLive && ports_.isLive(); }
  bool isFullscreenLive() const { return ports_.isFullscreenLive && ports_.isFullscreenLive(); }
  void tellClockOffset(std::optional<int64_t> offsetMs) const;
  void onServers(const std::vector<ServerInfo>& servers);
  void onStatus(const QString& status);
  void onServerLost(const ServerInfo& server);
  void onClockOffsetRefreshed(int64_t offset);
  QCoro::Task<void> connect(ServerInfo server, bool reconnecting);
  // The configuration exchange, server side.
  std::optional<ServerCanvasData> _getCanvasData() const;
  std::optional<QString> _getScheduleJson(const QString& flags) const;
  // Client side.
  std::pair<bool, std::optional<QString>> _importCanvas(const ServerCanvasData& data);
  QCoro::Task<std::pair<bool, std::optional<QString>>> _importScenes(CombinedSchedule server, bool importAudio);
  ClientCallbacks clientCallbacks();
  void cleanup();
  void update(const std::function<void(NetworkSyncState&)>& change);

  SyncSettings& settings_;
  SyncLogPort& log_;
  SyncStabilityNotifier& stability_;
  LiveOutputPorts& live_;
  NetworkSyncPorts ports_;
  NetworkSyncScreenPort screen_;
  UdpFactory udpFactory_;
  UdpServiceConfig udpConfig_;
  qv::Clock& clock_;
  std::unique_ptr<UdpService> udp_;
  std::unique_ptr<ServerMode> serverMode_;
  std::unique_ptr<ClientMode> clientMode_;
  std::unique_ptr<ContentHttpServer> contentServer_;
  ContentServerFactory contentServerFactory_;
  int contentServerPort_ = kContentServerPort;
  int roleGeneration_ = 0;  // bumped by stopSync: work begun for an older role ends quietly
  // The server the stability notifier's network figures were measured with.
  std::optional<QString> figuresServerUuid_;
  std::vector<qv::Subscription> subscriptions_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
