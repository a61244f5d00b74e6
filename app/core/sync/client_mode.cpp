#include "app/core/sync/client_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/core/sync/sync_stability_metrics.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {
QVariant v64(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

QString formatTime(int64_t ms) {
  const int64_t totalSeconds = ms / 1000;
  return QString::number(totalSeconds / 60) + ":" + QString::number(totalSeconds % 60).rightJustified(2, '0');
}

// The clock rate comes from the exact offsets of the last kRateSyncs clock syncs once they span
// DriftCorrection::kRateMinSpanMs (the rate of real clocks is steady over minutes; one 30 s pair
// is too noisy). A sync further than kClockStepMs from the carried offset means a clock was set
// rather than drifting: the measurement starts again. The offset is carried at most kMaxCarryMs
// past its sync.
constexpr size_t kRateSyncs = 8;
constexpr double kClockStepMs = 5.0;
constexpr int64_t kMaxCarryMs = 60'000;
// A scene-change burst is three copies 50 ms apart: the server sends them all within this long of
// the first (see ClientMode::Burst).
constexpr int64_t kBurstCopiesMs = 1000;
}  // namespace

ClientMode::ClientMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock)
    : udp_(udp), settings_(settings), log_(log), clock_(clock) {}

ClientMode::~ClientMode() {
  discoveryTimer_.cancel();
  clockResyncTimer_.cancel();
  connectionMonitorTimer_.cancel();
  followWatchTimer_.cancel();
  messageSubscription_.cancel();
}

// ---- discovery ----

QCoro::Task<void> ClientMode::startDiscovery() {
  if (state_ != ClientSyncState::idle) co_return;
  udp_.initialize();
  messageSubscription_ = udp_.messages().subscribe([this](const SyncMessage& m) { handleMessage(m); });
  discoveryTimer_ = clock_.periodic(3000, [this]() {
    try {
      pollForServers();
    } catch (const std::exception& e) {
      log_.console(QString("Quorvel: Server poll failed: ") + e.what());
    }
  });
  pollForServers();
  state_ = ClientSyncState::discovering;
  log_.syncLog(SyncLogType::info, "Client discovery started");
}

void ClientMode::pollForServers() {
  udp_.broadcast(SyncMessage::serverPoll());
  std::erase_if(servers_, [this](const ServerInfo& s) { return s.isStale(clock_); });
  publishServers();
}

void ClientMode::publishServers() { serversStream_.add(servers_); }

void ClientMode::stopDiscovery() {
  discoveryTimer_.cancel();
  servers_.clear();
  publishServers();
  if (state_ == ClientSyncState::discovering) state_ = ClientSyncState::idle;
}

int64_t ClientMode::connectedServerDurationMs() const {
  if (!connectedServer_) return 0;
  for (const auto& s : servers_)
    if (s.uuid() == connectedServer_->uuid()) return s.durationMs();
  return 0;
}

void ClientMode::handleMessage(const SyncMessage& m) {
  switch (m.command()) {
    case sync_command::serverAnnounce: handleServerAnnounce(m); break;
    case sync_command::playbackStateChange: handlePlaybackStateChange(m); break;
    case sync_command::timestampedPosition: handleTimestampedPosition(m); break;
    case sync_command::intervalSceneChange: handleIntervalSceneChange(m); break;
    default: break;
  }
}

void ClientMode::handleServerAnnounce(const SyncMessage& m) {
  const ServerAnnounceData a = ServerAnnounceData::fromMessage(m);
  if (a.wireFormatVersion != kSyncWireFormatVersion) {
    if (!a.uuid.isEmpty() && std::find(rejectedPeers_.begin(), rejectedPeers_.end(), a.uuid) == rejectedPeers_.end()) {
      rejectedPeers_.push_back(a.uuid);
      log_.syncLog(SyncLogType::warning, "Rejected incompatible peer",
                   {{"computerName", a.name},
                    {"uuid", a.uuid},
                    {"peerWireFormatVersion", a.wireFormatVersion ? QVariant(*a.wireFormatVersion) : QVariant()},
                    {"localWireFormatVersion", kSyncWireFormatVersion}});
      if (onIncompatibleServer) onIncompatibleServer(a.name);
    }
    return;
  }
  if (connectedServer_ && a.uuid == connectedServer_->uuid()) {
    updateLastServerMessageTime();
    noteAfterBurst(std::nullopt);
  }
  const QDateTime now = clock_.wallNow();
  auto it = std::find_if(servers_.begin(), servers_.end(), [&](const ServerInfo& s) { return s.uuid() == a.uuid; });
  if (it != servers_.end()) {
    *it = it->copyWith(a.name, m.senderAddress(), a.platform, a.durationMs, a.wireFormatVersion, now);
  } else {
    servers_.emplace_back(a.name, m.senderAddress(), a.platform.value_or("unknown"), a.uuid, a.durationMs,
                          kSyncWireFormatVersion, now);
  }
  publishServers();
}

bool ClientMode::fromConnectedServer(const SyncMessage& m) const {
  return connectedServer_ && m.senderAddress() == connectedServer_->ip();
}

void ClientMode::updateLastServerMessageTime() {
  lastServerMessageTime_ = clock_.wallNowMs();
  serverLostReported_ = false;
  // The server is heard again after a refresh that found none: refresh now, not up to 30 s later.
  if (refreshPending_) refreshClock();
}

// ---- connecting and clock sync ----

QCoro::Task<void> ClientMode::connectToServer(ServerInfo server, ClientCallbacks callbacks) {
  std::weak_ptr<int> alive = alive_;
  cb_ = std::move(callbacks);
  connectedServer_ = server;
  refreshPending_ = false;  // an offset kept from an earlier connection is not this one's
  lastBurst_.reset();
  offsetHistory_.clear();  // another server's clock, or one that may have been set meanwhile
  clockRateMsPerS_.reset();
  serverIntervalSceneIndex_.reset();
  state_ = ClientSyncState::connecting;
  discoveryTimer_.cancel();
  log_.syncLog(SyncLogType::info, "Connecting to server", {{"name", server.name()}, {"ip", server.ip()}});
  co_await performClockSync();
  if (alive.expired()) co_return;
  if (isClockSynced_) {
    clockResyncTimer_ = clock_.periodic(30'000, [this]() { refreshClock(); });
    lastServerMessageTime_ = clock_.wallNowMs();
    lastPositionTime_ = lastServerMessageTime_;
    startServerConnectionMonitor();
    followWatchTimer_ = clock_.periodic(1000, [this]() { checkFollowIssue(); });
    state_ = ClientSyncState::synced;
    log_.syncLog(SyncLogType::success, "Connected to server",
                 {{"name", server.name()}, {"clockOffset", clockOffsetMs_ ? v64(*clockOffsetMs_) : QVariant()}});
  } else {
    publishStatus("Failed to sync clocks with server");
    log_.syncLog(SyncLogType::error, "Clock sync failed");
    throw SyncError("Clock sync failed with " + server.name());
  }
}

void ClientMode::refreshClock() {
  if (refreshUnderWay_) return;
  refreshUnderWay_ = true;
  [](ClientMode* self, std::weak_ptr<int> alive) -> QCoro::Task<void> {
    try {
      co_await self->performClockSync();
    } catch (const std::exception& e) {
      if (!alive.expired()) self->log_.console(QString("Quorvel: Clock re-sync failed: ") + e.what());
    }
    if (!alive.expired()) self->refreshUnderWay_ = false;
  }(this, alive_);
}

QCoro::Task<void> ClientMode::performClockSync() {
  if (!connectedServer_) co_return;
  std::weak_ptr<int> alive = alive_;
  // A sync after one that found no server still refreshes the offset kept meanwhile.
  const bool wasSynced = isClockSynced_ || refreshPending_;
  const ServerInfo server = *connectedServer_;
  publishStatus("Syncing clocks...");
  log_.syncLog(SyncLogType::sync, "Starting clock sync");
  std::vector<int64_t> offsets;
  // Each sample's offset without the truncation of the midpoint to whole ms, and the local time
  // of its midpoint, in sample order.
  std::vector<double> exactOffsets;
  std::vector<double> midpoints;
  for (int i = 1; i <= 5; ++i) {
    const int64_t t1 = clock_.wallNowMs();
    const std::optional<UdpService::ClockSample> sample = co_await udp_.requestClockSync(server.ip());
    if (alive.expired()) co_return;
    const int64_t t4 = sample ? sample->receivedWallMs : clock_.wallNowMs();
    const std::optional<ClockSyncResponseData> r = sample ? std::optional(sample->response) : std::nullopt;
    if (r) {
      if (connectedServer_) updateLastServerMessageTime();  // a server that answers is not silent
      const int64_t offset = r->serverTime - (t1 + t4) / 2;
      offsets.push_back(offset);
      exactOffsets.push_back(static_cast<double>(r->serverTime - t1) - static_cast<double>(t4 - t1) / 2.0);
      midpoints.push_back(static_cast<double>(t1) + static_cast<double>(t4 - t1) / 2.0);
      log_.syncLog(SyncLogType::sync, "Clock sample " + QString::number(i),
                   {{"t1", v64(t1)},
                    {"serverTime", v64(r->serverTime)},
                    {"t4", v64(t4)},
                    {"rtt", v64(t4 - t1)},
                    {"offset", v64(offset)}});
    }
    if (i < 5) {
      co_await qv::delay(clock_, 50);
      if (alive.expired()) co_return;
    }
  }
  if (offsets.empty()) {
    // The last good offset is still the best estimate of the server's clock: a refresh that found
    // no server leaves it to the correction until a refresh succeeds.
    refreshPending_ = wasSynced && clockOffsetMs_.has_value();
    isClockSynced_ = false;
    publishStatus("Clock sync failed - no responses");
    log_.syncLog(SyncLogType::error, "Clock sync failed - no responses");
    co_return;
  }
  std::vector<int64_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  std::vector<int64_t> kept;
  for (auto o : sorted)
    if (std::llabs(o - median) < 50) kept.push_back(o);
  int64_t offset = median;
  if (!kept.empty()) {
    int64_t sum = 0;
    for (auto o : kept) sum += o;
    offset = sum / static_cast<int64_t>(kept.size());
  }
  // The two whole-ms truncations above (the midpoint and the mean; the latter towards zero, so
  // its sign follows which clock is ahead) bias the reported offset by up to about 1.3 ms. The
  // timeline needs better: it takes the same retained samples at full precision.
  double exactSum = 0;
  double midpointSum = 0;
  int exactCount = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (std::llabs(offsets[i] - median) >= 50) continue;  // the median itself is always retained
    exactSum += exactOffsets[i];
    midpointSum += midpoints[i];
    ++exactCount;
  }
  clockOffsetMs_ = offset;
  refreshPending_ = false;
  recordExactOffset(roundHalfAway(midpointSum / exactCount), exactSum / exactCount);
  isClockSynced_ = true;
  double jitter = 0;
  if (kept.size() >= 2) {
    double acc = 0;
    for (auto o : kept) acc += static_cast<double>((o - offset) * (o - offset));
    jitter = std::sqrt(acc / static_cast<double>(kept.size()));
  }
  if (cb_.onClockOffsetJitter) cb_.onClockOffsetJitter(jitter);
  publishStatus("Clock synced (offset: " + QString::number(offset) + "ms)");
  log_.syncLog(SyncLogType::success, "Clock sync complete",
               {{"samples", static_cast<int>(offsets.size())},
                {"filtered", static_cast<int>(kept.size())},
                {"offset", v64(offset)},
                {"jitter", QString::number(jitter, 'f', 1)}});
  if (wasSynced) {
    log_.fileInfo("NETWORK", "Clock offset refreshed",
                  {{"offsetMs", v64(offset)}, {"samples", static_cast<int>(kept.size())}});
  } else {
    log_.fileInfo("NETWORK", "Initial clock sync complete",
                  {{"offsetMs", v64(offset)}, {"samples", static_cast<int>(kept.size())}, {"server", server.name()}});
  }
  if (onClockOffsetUpdated) onClockOffsetUpdated(offset);
}

void ClientMode::recordExactOffset(int64_t atMs, double exact) {
  // A clock that was set (not one drifting) shows as a jump away from the carried offset.
  if (auto carried = timelineOffsetMs(atMs); carried && std::fabs(exact - *carried) > kClockStepMs)
    offsetHistory_.clear();
  offsetHistory_.emplace_back(atMs, exact);
  if (offsetHistory_.size() > kRateSyncs) offsetHistory_.erase(offsetHistory_.begin());
  exactClockOffsetMs_ = exact;
  exactOffsetAtMs_ = atMs;
  LineFit fit;
  for (const auto& [t, o] : offsetHistory_) fit.add(t, o);
  clockRateMsPerS_.reset();
  if (fit.count() >= 3 && fit.spanMs() >= DriftCorrection::kRateMinSpanMs) clockRateMsPerS_ = fit.slopePerS();
}

std::optional<double> ClientMode::timelineOffsetMs(int64_t localNowMs) const {
  if (!exactClockOffsetMs_) return std::nullopt;
  if (!clockRateMsPerS_) return exactClockOffsetMs_;
  const int64_t carried = std::clamp<int64_t>(localNowMs - exactOffsetAtMs_, 0, kMaxCarryMs);
  return *exactClockOffsetMs_ + *clockRateMsPerS_ * static_cast<double>(carried) / 1000.0;
}

void ClientMode::startServerConnectionMonitor() {
  connectionMonitorTimer_ = clock_.periodic(5000, [this]() { checkServerConnection(); });
}

void ClientMode::checkServerConnection() {
  if (!connectedServer_ || !lastServerMessageTime_ || serverLostReported_) return;
  const int64_t seconds = (clock_.wallNowMs() - *lastServerMessageTime_) / 1000;
  if (seconds <= 30) return;
  serverLostReported_ = true;
  log_.syncLog(SyncLogType::error, "Server connection lost",
               {{"server", connectedServer_->name()}, {"lastMessageSecondsAgo", v64(seconds)}});
  serverLostStream_.add(*connectedServer_);
  publishStatus("Lost connection to " + connectedServer_->name());
}

void ClientMode::disconnect() {
  clockResyncTimer_.cancel();
  connectionMonitorTimer_.cancel();
  followWatchTimer_.cancel();
  lastBurst_.reset();
  connectedServer_.reset();
  clockOffsetMs_.reset();
  exactClockOffsetMs_.reset();
  offsetHistory_.clear();
  clockRateMsPerS_.reset();
  lastAppliedSceneIndex_.reset();
  serverIntervalSceneIndex_.reset();
  lastServerMessageTime_.reset();
  lastPositionTime_.reset();
  isClockSynced_ = false;
  refreshPending_ = false;
  serverLostReported_ = false;
  drift_.reset(DriftCorrection::Reset::disconnected);
  cb_.onRecoveringChanged = nullptr;
  state_ = ClientSyncState::idle;
  checkFollowIssue();
  publishStatus("Disconnected");
  log_.syncLog(SyncLogType::info, "Disconnected from server");
}

void ClientMode::stop() {
  disconnect();
  stopDiscovery();
  messageSubscription_.cancel();
  cb_.onSeek = nullptr;
  cb_.getLocalPosition = nullptr;
  cb_.getLocalDuration = nullptr;
  cb_.onPlay = nullptr;
  cb_.onPause = nullptr;
  refPositionMs_.reset();
  refServerTimestamp_.reset();
  refDurationMs_.reset();
  refSceneIndex_.reset();
  refReceivedMs_.reset();
}

// ---- configuration exchange ----

QCoro::Task<std::optional<QString>> ClientMode::requestServerConfig(QString flags) {
  if (!connectedServer_) co_return std::nullopt;
  const QString ip = connectedServer_->ip();
  SyncLogPort& log = log_;
  qv::OneShot<std::optional<QString>> pending;
  auto sub = std::make_shared<qv::Subscription>();
  auto timer = std::make_shared<qv::Timer>();
  // Listen before sending, so a fast reply is not missed.
  *sub = udp_.messages().subscribe([pending, sub, timer, ip](const SyncMessage& m) mutable {
    if (pending.isCompleted() || m.command() != sync_command::configResponse || m.senderAddress() != ip) return;
    const QString data = m.data();
    auto slot = pending;
    auto keepSub = sub;
    auto keepTimer = timer;
    keepSub->cancel();
    keepTimer->cancel();
    slot.complete(data.isEmpty() ? std::nullopt : std::optional<QString>(data));
  });
  *timer = clock_.singleShot(5000, [pending, sub]() mutable {
    if (pending.isCompleted()) return;
    auto slot = pending;
    auto keep = sub;
    keep->cancel();
    slot.complete(std::nullopt);
  });
  try {
    udp_.sendTo(SyncMessage::configRequest(flags), ip);
    log.fileInfo("SYNC", "Config request sent", {{"flags", flags}});
  } catch (const std::exception& e) {
    sub->cancel();
    timer->cancel();
    log.fileError("SYNC", "Config request error", {{"error", QString::fromUtf8(e.what())}});
    co_return std::nullopt;
  }
  std::optional<QString> reply = co_await pending;
  co_return reply;
}

// ---- transport commands and interval scenes ----

QCoro::Task<void> ClientMode::handlePlaybackStateChange(SyncMessage m) {
  if (!fromConnectedServer(m)) co_return;
  std::weak_ptr<int> alive = alive_;
  updateLastServerMessageTime();
  const QString data = m.data();
  if (data.startsWith("SEEK:")) {
    auto pos = readSyncMs(data.mid(5)).get();
    if (!pos) co_return;
    const bool made = co_await drift_.seek(*pos);
    if (alive.expired()) co_return;
    if (made) publishStatus("Seeked to " + formatTime(*pos));
    co_return;
  }
  switch (syncPlaybackStateFromMessage(data)) {
    case SyncPlaybackState::stopped: {
      if (auto f = cb_.onPause) co_await f();
      if (alive.expired()) co_return;
      co_await drift_.seek(0);
      if (alive.expired()) co_return;
      publishStatus("Stopped");
      break;
    }
    case SyncPlaybackState::paused: {
      if (auto f = cb_.onPause) co_await f();
      if (alive.expired()) co_return;
      publishStatus("Paused");
      break;
    }
    case SyncPlaybackState::playing: {
      if (auto f = cb_.onPlay) co_await f();
      if (alive.expired()) co_return;
      publishStatus("Playing");
      break;
    }
  }
}

void ClientMode::handleIntervalSceneChange(const SyncMessage& m) {
  if (!fromConnectedServer(m)) return;
  updateLastServerMessageTime();
  if (auto idx = readSyncSceneIndex(m.data()).get()) applyIntervalSceneChange(static_cast<int>(*idx), SceneWord::burst);
  checkFollowIssue();
}

void ClientMode::applyIntervalSceneChange(int index, SceneWord word) {
  serverIntervalSceneIndex_ = index;
  if (!cb_.onIntervalSceneChange) return;
  const int64_t now = clock_.wallNowMs();
  // The server sends a burst only as it starts a scene (a cue, its Go Live); its positions name the
  // scene all along.
  const bool burst = word == SceneWord::burst;
  if (burst) {
    if (lastBurst_ && lastBurst_->index == index && !lastBurst_->over) return;  // a copy
    // The server starts a scene: its positions come once it plays, however long it went without.
    lastPositionTime_ = now;
    Burst b;
    b.index = index;
    if (const std::optional<double> offset = timelineOffsetMs(now))
      b.sentByServerMs = now + static_cast<int64_t>(std::ceil(*offset));
    lastBurst_ = b;
  }
  const bool again = lastAppliedSceneIndex_ == index;
  if (again && !burst) return;
  if (again) {
    // The server's Go Live on the scene shown here: it plays it again from its beginning.
    log_.syncLog(SyncLogType::info, "Interval scene started again by the server", {{"sceneIndex", index}});
  } else {
    log_.syncLog(SyncLogType::info, "Interval scene change applied",
                 {{"sceneIndex", index}, {"source", burst ? "burst" : "positionBroadcast"}});
  }
  lastAppliedSceneIndex_ = index;
  sceneAppliedMs_ = now;
  appliedSceneAwaitsServer_ = true;
  drift_.reset(DriftCorrection::Reset::intervalSceneChanged);
  auto f = cb_.onIntervalSceneChange;
  f(index, burst);
  if (!again) publishStatus("Scene changed to " + QString::number(int64_t{index} + 1));
}

// ---- the server's timeline ----

int64_t ClientMode::elapsedSinceServerTime(int64_t localNowMs, int64_t serverTimestamp) const {
  const std::optional<double> exact = timelineOffsetMs(localNowMs);
  const double offset = exact ? *exact : static_cast<double>(clockOffsetMs_.value_or(0));
  return roundHalfAway(static_cast<double>(localNowMs - serverTimestamp) + offset);
}

void ClientMode::handleTimestampedPosition(const SyncMessage& m) {
  if (!fromConnectedServer(m)) return;
  const TimestampedPositionData d = TimestampedPositionData::fromMessage(m);
  updateLastServerMessageTime();
  lastPositionTime_ = lastServerMessageTime_;
  noteAfterBurst(d.serverTimestamp);
  if (d.sceneIndex) applyIntervalSceneChange(*d.sceneIndex, SceneWord::position);
  if (!(isClockSynced_ || refreshPending_) || !clockOffsetMs_) return;
  if (d.positionValid) {
    refPositionMs_ = d.positionMs;
    refServerTimestamp_ = d.serverTimestamp;
    refDurationMs_ = d.durationMs;
    refSceneIndex_ = d.sceneIndex;
    refReceivedMs_ = clock_.wallNowMs();
  }
  // The lengths are compared before the correction first waits: what it found is known here. A
  // scene this show does not have is of other content: the local picture is not corrected to it.
  if (serverSceneIsHere()) drift_.follow(d);
  checkFollowIssue();
}

void ClientMode::noteAfterBurst(std::optional<int64_t> serverTimestamp) {
  if (!lastBurst_ || lastBurst_->over) return;
  Burst& b = *lastBurst_;
  if (serverTimestamp) {
    b.over = b.sentByServerMs && *serverTimestamp > *b.sentByServerMs + kBurstCopiesMs;
  } else {
    b.over = ++b.announcementsSince >= 2;
  }
}

bool ClientMode::serverSceneIsHere() const {
  if (!serverIntervalSceneIndex_ || !cb_.getIntervalSceneCount) return true;
  const std::optional<int> count = cb_.getIntervalSceneCount();
  return !count || *serverIntervalSceneIndex_ < *count;
}

std::optional<SyncFollowIssue> ClientMode::followIssue() const {
  if (!connectedServer_ || !lastServerMessageTime_) return std::nullopt;
  // Only a playback that plays live follows the server (a paused one waits for it, as told).
  if (cb_.isLive && cb_.isLive() == std::optional<bool>(false)) return std::nullopt;
  const int64_t silentMs = clock_.wallNowMs() - *lastServerMessageTime_;
  if (silentMs >= kServerSilentMs) {
    SyncFollowIssue issue;
    issue.kind = SyncFollowIssue::Kind::serverSilent;
    issue.silentSeconds = silentMs / 1000;
    return issue;
  }
  // Heard, but without a position for a scene that has a duration here: the server stopped its
  // show. Its announcements still carry the length it had on air, so nothing else tells. A scene
  // without a duration (a picture) has no positions to wait for: it is followed as it is.
  const int64_t withoutPositionsMs = clock_.wallNowMs() - lastPositionTime_.value_or(*lastServerMessageTime_);
  if (withoutPositionsMs >= kNoPositionsMs && cb_.getLocalDuration && cb_.getLocalDuration() > 0) {
    SyncFollowIssue issue;
    issue.kind = SyncFollowIssue::Kind::noPositions;
    issue.silentSeconds = withoutPositionsMs / 1000;
    return issue;
  }
  if (!serverSceneIsHere()) {
    SyncFollowIssue issue;
    issue.kind = SyncFollowIssue::Kind::serverSceneMissing;
    issue.serverSceneIndex = *serverIntervalSceneIndex_;
    return issue;
  }
  if (const auto& m = drift_.durationMismatch()) {
    SyncFollowIssue issue;
    issue.kind = SyncFollowIssue::Kind::durationsDiffer;
    issue.serverDurationMs = m->serverMs;
    issue.localDurationMs = m->localMs;
    return issue;
  }
  return std::nullopt;
}

void ClientMode::checkFollowIssue() {
  std::optional<SyncFollowIssue> now = followIssue();
  if (now == publishedFollowIssue_) return;
  publishedFollowIssue_ = now;
  followIssueStream_.add(now);
}

std::optional<int64_t> ClientMode::getEstimatedServerPosition() const {
  if (!refPositionMs_ || !refServerTimestamp_ || !clockOffsetMs_) return std::nullopt;
  int64_t e = *refPositionMs_ + elapsedSinceServerTime(clock_.wallNowMs(), *refServerTimestamp_);
  if (refDurationMs_ && *refDurationMs_ > 0) {
    e %= *refDurationMs_;
    if (e < 0) e += *refDurationMs_;
  }
  return e;
}

std::optional<int64_t> ClientMode::serverPositionInAppliedScene(int64_t aheadMs) const {
  if (!lastAppliedSceneIndex_ || refSceneIndex_ != lastAppliedSceneIndex_ || !refReceivedMs_) return std::nullopt;
  const int64_t now = clock_.wallNowMs();
  if (*refReceivedMs_ < sceneAppliedMs_ || now - *refReceivedMs_ > 1000) return std::nullopt;
  const std::optional<int64_t> estimate = getEstimatedServerPosition();
  if (!estimate) return std::nullopt;
  int64_t at = *estimate + aheadMs;
  if (refDurationMs_ && *refDurationMs_ > 0) at %= *refDurationMs_;
  return at;
}

void ClientMode::resetSeekCompensation() {
  lastAppliedSceneIndex_.reset();
  drift_.reset(DriftCorrection::Reset::newContext);
  log_.syncLog(SyncLogType::sync, "Reset sync state for new context");
}

void ClientMode::notifyLocalSceneTransitionComplete(bool onServerTimeline) {
  appliedSceneAwaitsServer_ = false;
  drift_.reset(onServerTimeline ? DriftCorrection::Reset::localSceneStartedHeld
                                : DriftCorrection::Reset::localSceneStarted);
}

}  // namespace quorvel
