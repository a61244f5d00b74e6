// The server side of network sync: announces itself, broadcasts its timestamped position five
// times a second while playing (and the first position of a new scene as soon as it plays),
// answers polls, position and clock requests, and broadcasts the operator's transport commands
// and interval-scene changes.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/sync/server_config_import.h"
#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

struct ServerCallbacks {
  std::function<int64_t()> getDuration;
  std::function<std::optional<SyncPlaybackState>()> getPlayState;
  std::function<std::optional<int64_t>()> getPosition;
  std::function<void(const QString& clientIp)> onClockSyncRequest;
  // The configuration request (330): this machine's canvas size, or none without displays; and
  // the schedule's JSON for the request's flags (content stripped), or none.
  std::function<std::optional<ServerCanvasData>()> getCanvasData;
  std::function<std::optional<QString>(const QString& flags)> getScheduleJson;
};

// The largest payload one UDP datagram carries.
inline constexpr int kMaxDatagramPayload = 65'507;

class ServerMode {
 public:
  ServerMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock = qv::Clock::instance());
  ~ServerMode();

  QCoro::Task<void> start(ServerCallbacks callbacks);
  void stop();
  QCoro::Task<void> broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPosition = std::nullopt);
  QCoro::Task<void> broadcastIntervalSceneChange(int index);

  bool isRunning() const { return isRunning_; }
  std::optional<int> currentSceneIndex;
  const std::optional<QString>& serverName() const { return serverName_; }

 private:
  void broadcastPresence();
  // True when a position went out.
  bool broadcastTimestampedPosition();
  void watchForFirstPosition();
  void handleMessage(const SyncMessage& m);
  void _respondToConfigRequest(const SyncMessage& m);

  UdpService& udp_;
  SyncSettings& settings_;
  SyncLogPort& log_;
  qv::Clock& clock_;
  qv::Timer presenceTimer_;
  qv::Timer positionTimer_;
  qv::Timer firstPositionTimer_;
  qv::Subscription messageSubscription_;
  bool isRunning_ = false;
  std::optional<QString> serverName_;
  std::optional<QString> serverUuid_;
  ServerCallbacks cb_;
  std::optional<int64_t> lastLoggedPosition_;
  std::optional<int64_t> lastBroadcastDurationMs_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
