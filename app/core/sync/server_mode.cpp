/*
 * Runs the server side of network sync: it announces itself, broadcasts its playback position
 * while it plays, and answers the requests of clients. What it sends comes from the callbacks
 * given to start, any of which may be unset. Two periodic timers carry the regular traffic, and a
 * short-lived third one speeds up the first position after a scene change. Nothing is sent before
 * start or after stop, as isRunning_ guards the sending paths.
 */
#include "app/core/sync/server_mode.h"

#include <cstdlib>

namespace quorvel {

namespace {
// A new scene's first position goes out as soon as the scene plays: the server looks for it this
// often after telling its clients of the scene, for at most the watch's length. Its clients keep
// that scene dark until they hear where the server plays it, so the 200 ms tick alone would hold
// their picture back by up to a tick (two when the new clip's length skips one).
constexpr int64_t kFirstPositionPollMs = 20;
// At 20 ms a try this allows about 500 tries. If nothing has been sent by then, the 200 ms tick
// alone carries on.
constexpr int64_t kFirstPositionWatchMs = 10'000;
}  // namespace

ServerMode::ServerMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock)
    : udp_(udp), settings_(settings), log_(log), clock_(clock) {}

// The timer and message callbacks hold a plain `this`, so they must be cancelled before the
// members go. A scene change burst still waiting in its delay is stopped by alive_ instead.
ServerMode::~ServerMode() {
  presenceTimer_.cancel();
  positionTimer_.cancel();
  firstPositionTimer_.cancel();
  messageSubscription_.cancel();
}

// A second call while running does nothing, and its callbacks are ignored. Name and uuid are read
// again on each real start.
QCoro::Task<void> ServerMode::start(ServerCallbacks callbacks) {
  if (isRunning_) co_return;
  cb_ = std::move(callbacks);
  serverName_ = sync_prefs::computerName(settings_);
  serverUuid_ = sync_prefs::instanceUuid(settings_);
  udp_.initialize();
  messageSubscription_ = udp_.messages().subscribe([this](const SyncMessage& m) { handleMessage(m); });
  isRunning_ = true;
  log_.syncLog(SyncLogType::success, "Server started", {{"name", *serverName_}});
  // Exceptions are caught inside the callback, so one failed announcement is only logged and the
  // next is tried 5 seconds later.
  presenceTimer_ = clock_.periodic(5000, [this]() {
    try {
      broadcastPresence();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Server announce failed: ") + e.what());
    }
  });
  // The first announcement goes out at once, or clients would have to wait 5 seconds or poll to
  // find the server.
  broadcastPresence();
  positionTimer_ = clock_.periodic(200, [this]() {
    try {
      broadcastTimestampedPosition();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Position broadcast failed: ") + e.what());
    }
  });
  co_return;
}

void ServerMode::broadcastPresence() {
  if (!isRunning_ || !serverName_ || !serverUuid_) return;
  udp_.broadcast(SyncMessage::serverAnnounce(*serverName_, *serverUuid_, cb_.getDuration ? cb_.getDuration() : 0));
}

// Returns true only when a position was really sent; watchForFirstPosition relies on this to know
// when to end.
bool ServerMode::broadcastTimestampedPosition() {
  if (!isRunning_) return false;
  const SyncPlaybackState state =
      (cb_.getPlayState ? cb_.getPlayState() : std::nullopt).value_or(SyncPlaybackState::stopped);
  if (state != SyncPlaybackState::playing) return false;
  const std::optional<int64_t> position = cb_.getPosition ? cb_.getPosition() : std::nullopt;
  const int64_t duration = cb_.getDuration ? cb_.getDuration() : 0;
  // Forgetting the last duration here means that the next valid one counts as the first and is
  // sent without skipping a call.
  if (duration <= 0) {
    lastBroadcastDurationMs_.reset();
    return false;
  }
  if (!position) return false;
  // When the length goes from 60000 to 90000 ms, this call stores 90000 and sends nothing, and the
  // next one sends. Both timers share the stored value, so during a first-position watch the gap
  // is about 20 ms instead of 200.
  if (lastBroadcastDurationMs_ && *lastBroadcastDurationMs_ != duration) {
    // The content changed under the timeline: let one tick pass before reporting the new one.
    lastBroadcastDurationMs_ = duration;
    return false;
  }
  lastBroadcastDurationMs_ = duration;
  // The time is from the same wall clock that answers clock sync requests, so a client can apply
  // its measured offset to it.
  const int64_t ts = clock_.wallNowMs();
  udp_.broadcast(SyncMessage::timestampedPosition(currentSceneIndex, state, *position, ts, duration));
  // Keeps the log readable: after a line at position 0, the next comes once the position is past
  // 5000. A jump back of more than 5 seconds, such as a loop, is logged too.
  if (!lastLoggedPosition_ || std::llabs(*lastLoggedPosition_ - *position) > 5000) {
    log_.syncLog(SyncLogType::sync, "Broadcasting position",
                 {{"position", QVariant::fromValue<qlonglong>(*position)},
                  {"serverTimestamp", QVariant::fromValue<qlonglong>(ts)}});
    lastLoggedPosition_ = position;
  }
  return true;
}

void ServerMode::watchForFirstPosition() {
  // The deadline uses the steady clock, so a change of the system time cannot shorten or stretch
  // the watch.
  const int64_t until = clock_.steadyNowMs() + kFirstPositionWatchMs;
  firstPositionTimer_ = clock_.periodic(kFirstPositionPollMs, [this, until]() {
    bool sent = false;
    try {
      sent = broadcastTimestampedPosition();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Position broadcast failed: ") + e.what());
    }
    if (sent || !isRunning_ || clock_.steadyNowMs() >= until) firstPositionTimer_.cancel();
  });
}

// Replies go to the sender alone, not to the whole network. Commands a server has no answer for
// are ignored.
void ServerMode::handleMessage(const SyncMessage& m) {
  if (!isRunning_) return;
  try {
    switch (m.command()) {
      case sync_command::serverPoll:
        if (serverName_ && serverUuid_)
          udp_.sendTo(SyncMessage::serverAnnounce(*serverName_, *serverUuid_, cb_.getDuration ? cb_.getDuration() : 0),
                      m.senderAddress());
        break;
      // Unlike the regular broadcast, this also answers while paused or stopped, with the state
      // included. Without a position there is no reply.
      case sync_command::positionRequest: {
        const auto position = cb_.getPosition ? cb_.getPosition() : std::nullopt;
        if (!position) break;
        const auto state = (cb_.getPlayState ? cb_.getPlayState() : std::nullopt).value_or(SyncPlaybackState::stopped);
        udp_.sendTo(SyncMessage::positionResponse(state, *position), m.senderAddress());
        log_.syncLog(SyncLogType::sync, "Position request from client",
                     {{"client", m.senderAddress()},
                      {"position", QVariant::fromValue<qlonglong>(*position)},
                      {"state", syncPlaybackStateWord(state)}});
        break;
      }
      case sync_command::clockSyncRequest: {
        if (cb_.onClockSyncRequest) cb_.onClockSyncRequest(m.senderAddress());
        // The client's own time is echoed back, or 0 if it cannot be read. The server's time is
        // taken last, so that the callback above does not add to its age.
        const int64_t clientTime = readSyncMs(m.data()).get().value_or(0);
        udp_.sendTo(SyncMessage::clockSyncResponse(clientTime, clock_.wallNowMs()), m.senderAddress());
        break;
      }
      case sync_command::configRequest: _respondToConfigRequest(m); break;
      default: break;
    }
  } catch (const std::exception& e) {
    // A reply that cannot be sent ends that reply only.
    log_.console(QString("Quorvel: Server reply failed: ") + e.what());
  }
}

// The callbacks are asked only for requested parts. The schedule callback gets the full flags
// text, because buildConfigResponse does not filter audio out itself.
void ServerMode::_respondToConfigRequest(const SyncMessage& m) {
  const QString flags = m.data();
  const std::set<QString> words = ServerConfigImport::flagWords(flags);
  std::optional<ServerCanvasData> canvas;
  if (words.count("canvas") && cb_.getCanvasData) canvas = cb_.getCanvasData();
  std::optional<QString> schedule;
  if (words.count("scenes") && cb_.getScheduleJson) schedule = cb_.getScheduleJson(flags);
  const QString reply = ServerConfigImport::buildConfigResponse(flags, canvas, schedule);
  const SyncMessage response = SyncMessage::configResponse(reply);
  // The size is measured on the whole encoded message in UTF-8, since a character such as "ä" is
  // one unit in a QString but two bytes on the wire.
  const qsizetype bytes = response.encode().toUtf8().size();
  if (bytes > kMaxDatagramPayload) {
    // One datagram cannot carry it; the client reports the missing reply as a time-out.
    log_.syncLog(SyncLogType::error, "Config response too large",
                 {{"client", m.senderAddress()}, {"flags", flags}, {"bytes", QVariant::fromValue<qlonglong>(bytes)}});
    return;
  }
  udp_.sendTo(response, m.senderAddress());
  log_.syncLog(SyncLogType::info, "Config response sent", {{"client", m.senderAddress()}, {"flags", flags}});
}

QCoro::Task<void> ServerMode::broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPosition) {
  if (!isRunning_) co_return;
  udp_.broadcast(SyncMessage::playbackStateChange(state, seekPosition));
  SyncLogData data{{"state", syncPlaybackStateWord(state)}};
  if (seekPosition) data["seekTo"] = QVariant::fromValue<qlonglong>(*seekPosition);
  log_.syncLog(SyncLogType::info, "Broadcast state change", data);
}

// Sends the same change three times, about 50 ms apart, because UDP may lose a datagram.
QCoro::Task<void> ServerMode::broadcastIntervalSceneChange(int index) {
  if (!isRunning_) co_return;
  std::weak_ptr<int> alive = alive_;
  // Set before the watch and the burst begin, so that positions sent from now on carry the new
  // scene's index.
  currentSceneIndex = index;
  watchForFirstPosition();
  for (int i = 0; i < 3; ++i) {
    if (!isRunning_) co_return;
    udp_.broadcast(SyncMessage::intervalSceneChange(index));
    if (i < 2) {
      // The object may be destroyed during the delay; the local weak pointer is tested before any
      // member is touched. A stop in that time is caught by the isRunning_ check at the top of the
      // loop.
      co_await qv::delay(clock_, 50);
      if (alive.expired()) co_return;
    }
  }
  log_.syncLog(SyncLogType::info, "Broadcast interval scene change (burst)", {{"sceneIndex", index}});
}

// Clearing the callbacks releases whatever they captured, so a later start has to bring a new set.
void ServerMode::stop() {
  presenceTimer_.cancel();
  positionTimer_.cancel();
  firstPositionTimer_.cancel();
  messageSubscription_.cancel();
  isRunning_ = false;
  cb_ = {};
  log_.syncLog(SyncLogType::info, "Server stopped");
}

}  // namespace quorvel
