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

// Grace, settling and the other fixed windows of the drift correction.
constexpr int64_t kGraceMs = 1500;
constexpr int64_t kSettlingMs = 4500;
constexpr int kSettlingToleranceFloor = 200;
constexpr int64_t kLoopHoldMs = 1000;
constexpr int64_t kDurationMatchMs = 100;
constexpr int64_t kLargeGapMs = 2000;
constexpr int kStrikes = 5;
constexpr int kStrikesRecovering = 2;
constexpr int kMaxAttempts = 5;
constexpr int kDefaultProjectionMs = 250;
// The seek delay is the mean of the delays measured from where seeks landed, over the last
// kDelayWindow seeks or fewer; its spread says how closely a seek can land.
constexpr int kDelayWindow = 8;
// A landing is judged against that spread, never tighter than this nor looser than the network
// tolerance.
constexpr int kLandingFloorMs = 2;
// A landing inside the network tolerance is refined by at most this many seeks in a row.
constexpr int kLandingRefinements = 3;
// The drift between corrections is a ramp (the two clocks run at slightly different rates). Its
// rate is trusted once measured over this long, and a corrective seek then aims where the drift
// will have moved in kAimHorizonS, never further than a third of the tolerance: the drift then
// ramps across zero to the far side of the tolerance, and a third is where a linear ramp from
// there to the tolerance has the smallest median error.
constexpr int64_t kRateMinSpanMs = 60'000;
constexpr double kAimHorizonS = 120.0;
constexpr int64_t kStallWindowMs = 30'000;
// The clock rate comes from the exact offsets of the last kRateSyncs clock syncs once they span
// kRateMinSpanMs (the rate of real clocks is steady over minutes; one 30 s pair is too noisy).
// A sync further than kClockStepMs from the carried offset means a clock was set rather than
// drifting: the measurement starts again. The offset is carried at most kMaxCarryMs past its sync.
constexpr size_t kRateSyncs = 8;
constexpr double kClockStepMs = 5.0;
constexpr int64_t kMaxCarryMs = 60'000;
constexpr int64_t kRebuildLimitMs = 10'000;
// A corrective seek is answered once it has landed. Until then the local position is the one
// before it (or its target), whatever the decoder does: nothing is judged, and the time it takes
// is not taken for a stalled decoder. One that has not landed after this long is a wedged decoder.
constexpr int64_t kSeekLandingLimitMs = 10'000;

struct RebuildOutcome {
  bool ok = false;      // the rebuild finished without an error (within the limit or not)
  bool result = false;  // its answer
  QString error;
};

QCoro::Task<void> runRebuild(std::function<QCoro::Task<bool>()> fn, qv::OneShot<RebuildOutcome> done) {
  try {
    bool r = co_await fn();
    done.complete({true, r, {}});
  } catch (const std::exception& e) {
    done.complete({false, false, QString::fromUtf8(e.what())});
  }
}
}  // namespace

void LineFit::add(int64_t timeMs, double value) {
  if (count_ == 0) firstMs_ = timeMs;
  lastMs_ = timeMs;
  ++count_;
  const double t = static_cast<double>(timeMs - firstMs_) / 1000.0;
  sumT_ += t;
  sumV_ += value;
  sumTT_ += t * t;
  sumTV_ += t * value;
}

std::optional<double> LineFit::slopePerS() const {
  const double n = count_;
  const double den = n * sumTT_ - sumT_ * sumT_;
  if (count_ < 2 || den <= 0) return std::nullopt;
  return (n * sumTV_ - sumT_ * sumV_) / den;
}

ClientMode::ClientMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock)
    : udp_(udp), settings_(settings), log_(log), clock_(clock) {}

ClientMode::~ClientMode() {
  discoveryTimer_.cancel();
  clockResyncTimer_.cancel();
  connectionMonitorTimer_.cancel();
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
  if (connectedServer_ && a.uuid == connectedServer_->uuid()) updateLastServerMessageTime();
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
}

// ---- connecting and clock sync ----

QCoro::Task<void> ClientMode::connectToServer(ServerInfo server, ClientCallbacks callbacks) {
  std::weak_ptr<int> alive = alive_;
  cb_ = std::move(callbacks);
  connectedServer_ = server;
  offsetHistory_.clear();  // another server's clock, or one that may have been set meanwhile
  clockRateMsPerS_.reset();
  serverIntervalSceneIndex_.reset();
  state_ = ClientSyncState::connecting;
  discoveryTimer_.cancel();
  log_.syncLog(SyncLogType::info, "Connecting to server", {{"name", server.name()}, {"ip", server.ip()}});
  co_await performClockSync();
  if (alive.expired()) co_return;
  if (isClockSynced_) {
    clockResyncTimer_ = clock_.periodic(30'000, [this]() {
      [](ClientMode* self, std::weak_ptr<int> alive) -> QCoro::Task<void> {
        try {
          co_await self->performClockSync();
        } catch (const std::exception& e) {
          if (!alive.expired()) self->log_.console(QString("Quorvel: Clock re-sync failed: ") + e.what());
        }
      }(this, alive_);
    });
    lastServerMessageTime_ = clock_.wallNowMs();
    startServerConnectionMonitor();
    state_ = ClientSyncState::synced;
    log_.syncLog(SyncLogType::success, "Connected to server",
                 {{"name", server.name()}, {"clockOffset", clockOffsetMs_ ? v64(*clockOffsetMs_) : QVariant()}});
  } else {
    publishStatus("Failed to sync clocks with server");
    log_.syncLog(SyncLogType::error, "Clock sync failed");
    throw SyncError("Clock sync failed with " + server.name());
  }
}

QCoro::Task<void> ClientMode::performClockSync() {
  if (!connectedServer_) co_return;
  std::weak_ptr<int> alive = alive_;
  const bool wasSynced = isClockSynced_;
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
  if (fit.count() >= 3 && fit.spanMs() >= kRateMinSpanMs) clockRateMsPerS_ = fit.slopePerS();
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
  connectedServer_.reset();
  clockOffsetMs_.reset();
  exactClockOffsetMs_.reset();
  offsetHistory_.clear();
  clockRateMsPerS_.reset();
  lastAppliedSceneIndex_.reset();
  serverIntervalSceneIndex_.reset();
  lastServerMessageTime_.reset();
  resetCorrectionState();
  isClockSynced_ = false;
  serverLostReported_ = false;
  isRecovering_ = false;
  if (auto f = cb_.onRecoveringChanged) f(false);
  cb_.onRecoveringChanged = nullptr;
  state_ = ClientSyncState::idle;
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
    const bool made = co_await safeSeek(*pos);
    if (alive.expired()) co_return;
    if (made) publishStatus("Seeked to " + formatTime(*pos));
    co_return;
  }
  switch (syncPlaybackStateFromMessage(data)) {
    case SyncPlaybackState::stopped: {
      if (auto f = cb_.onPause) co_await f();
      if (alive.expired()) co_return;
      co_await safeSeek(0);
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
  if (auto idx = readSyncSceneIndex(m.data()).get()) applyIntervalSceneChange(static_cast<int>(*idx), "burst");
}

void ClientMode::applyIntervalSceneChange(int index, const QString& source) {
  serverIntervalSceneIndex_ = index;
  if (!cb_.onIntervalSceneChange || lastAppliedSceneIndex_ == index) return;
  log_.syncLog(SyncLogType::info, "Interval scene change applied", {{"sceneIndex", index}, {"source", source}});
  lastAppliedSceneIndex_ = index;
  consecutiveDriftCount_ = 0;
  lastServerPosition_.reset();
  lastLocalPosition_.reset();
  loopTransitionTime_.reset();
  learnFromNextSample_ = false;
  driftFit_.reset();
  seekTargetAtResync_.reset();
  ++recoveryGeneration_;  // a rebuild started for the old scene can no longer open the gate
  lastResyncTime_ = clock_.wallNowMs();
  auto f = cb_.onIntervalSceneChange;
  f(index);
  publishStatus("Scene changed to " + QString::number(int64_t{index} + 1));
}

// ---- drift correction ----

int64_t ClientMode::elapsedSinceServerTime(int64_t localNowMs, int64_t serverTimestamp) const {
  const std::optional<double> exact = timelineOffsetMs(localNowMs);
  const double offset = exact ? *exact : static_cast<double>(clockOffsetMs_.value_or(0));
  return roundHalfAway(static_cast<double>(localNowMs - serverTimestamp) + offset);
}

int ClientMode::toleranceNow() const {
  std::optional<int> t = cb_.getNetworkTolerance ? cb_.getNetworkTolerance() : std::nullopt;
  return t.value_or(sync_prefs::networkSyncToleranceMs(settings_));
}

QCoro::Task<void> ClientMode::handleTimestampedPosition(SyncMessage m) {
  if (!fromConnectedServer(m)) co_return;
  std::weak_ptr<int> alive = alive_;
  const TimestampedPositionData d = TimestampedPositionData::fromMessage(m);
  updateLastServerMessageTime();
  if (d.sceneIndex) applyIntervalSceneChange(*d.sceneIndex, "positionBroadcast");
  if (!isClockSynced_ || !clockOffsetMs_) co_return;

  int64_t now = clock_.wallNowMs();
  if (lastServerDurationMs_ && *lastServerDurationMs_ != d.durationMs) {
    consecutiveDriftCount_ = 0;
    lastServerPosition_.reset();
    lastLocalPosition_.reset();
    loopTransitionTime_.reset();
    learnFromNextSample_ = false;
    driftFit_.reset();
    lastResyncTime_ = now;
  }
  lastServerDurationMs_ = d.durationMs;

  if (d.positionValid) {
    refPositionMs_ = d.positionMs;
    refServerTimestamp_ = d.serverTimestamp;
    refDurationMs_ = d.durationMs;
  }

  if (!cb_.onSeek || !cb_.getLocalPosition) co_return;
  if (cb_.isLive && cb_.isLive() == std::optional<bool>(false)) co_return;
  if (d.state != SyncPlaybackState::playing || !d.positionValid) co_return;

  const int64_t localDuration = cb_.getLocalDuration ? cb_.getLocalDuration() : 0;
  if (d.durationMs <= 0 || localDuration <= 0) co_return;
  const int64_t diff = std::llabs(d.durationMs - localDuration);
  if (diff > kDurationMatchMs) {
    log_.fileInfo("SYNC", "Duration mismatch - skipping timeline sync",
                  {{"serverMs", v64(d.durationMs)}, {"clientMs", v64(localDuration)}, {"diffMs", v64(diff)}});
    co_return;
  }

  const double half = static_cast<double>(d.durationMs) * 0.5;
  if (auto p = std::exchange(lastServerPosition_, d.positionMs); p && static_cast<double>(*p - d.positionMs) > half) {
    loopTransitionTime_ = now;
    consecutiveDriftCount_ = 0;
    log_.fileInfo("SYNC", "Loop transition detected (server)",
                  {{"previousPosition", v64(*p)}, {"currentPosition", v64(d.positionMs)}});
  }

  const bool seekUnderWay = seekUnderWaySince_ && now - *seekUnderWaySince_ < kSeekLandingLimitMs;
  const bool graceWindow = !sceneStartPending_ && lastResyncTime_ && now - *lastResyncTime_ < kGraceMs;
  if (seekUnderWay || graceWindow) {
    lastLocalPosition_ = cb_.getLocalPosition();
    co_return;
  }
  const bool settling = lastResyncTime_ && now - *lastResyncTime_ < kSettlingMs;

  now = clock_.wallNowMs();
  const std::optional<int64_t> local = cb_.getLocalPosition();
  if (!local) co_return;
  const int64_t P = *local;
  const int64_t elapsed = elapsedSinceServerTime(now, d.serverTimestamp);
  const int64_t target = d.positionMs + elapsed;
  const int64_t drift = target - P;

  if (auto q = std::exchange(lastLocalPosition_, P); q && static_cast<double>(*q - P) > half) {
    loopTransitionTime_ = now;
    consecutiveDriftCount_ = 0;
    log_.fileInfo("SYNC", "Loop transition detected (local)",
                  {{"previousPosition", v64(*q)}, {"currentPosition", v64(P)}});
  }

  if (loopTransitionTime_) {
    if (now - *loopTransitionTime_ < kLoopHoldMs) co_return;
    loopTransitionTime_.reset();
  }

  if (seekUnderWaySince_) {  // past the landing limit
    triggerStallRecovery(drift, P);
    co_return;
  }

  if (!lastLoggedTarget_ || std::llabs(*lastLoggedTarget_ - target) > 1000) {
    log_.syncLog(SyncLogType::sync, "Clock sync position",
                 {{"serverTimestamp", v64(d.serverTimestamp)},
                  {"serverPosition", v64(d.positionMs)},
                  {"elapsed", v64(elapsed)},
                  {"targetPosition", v64(target)},
                  {"localPosition", v64(P)},
                  {"drift", v64(drift)},
                  {"clockOffset", v64(*clockOffsetMs_)},
                  {"seekProjection", seekProjectionMs_}});
    lastLoggedTarget_ = target;
  }

  // The first sample after a local scene start measures where the new scene started against the
  // server's: not noise for strikes to filter, nor a seek's landing for the grace window to wait
  // for (the server's positions are of the new scene: none are sent while it changes scenes).
  const bool sceneStart = std::exchange(sceneStartPending_, false) && d.sceneIndex == lastAppliedSceneIndex_;

  if (std::llabs(drift) > kLargeGapMs) {
    if (isDecoderStall(P)) {
      triggerStallRecovery(drift, P);
      co_return;
    }
    log_.fileInfo("SYNC", "Large-gap correction", {{"drift", v64(drift)}, {"threshold", 2000}});
    isRecovering_ = true;
    if (auto f = cb_.onRecoveringChanged) f(true);
    const int saved = seekProjectionMs_;
    seekProjectionMs_ = kDefaultProjectionMs;
    consecutiveDriftCount_ = 0;
    co_await performResync(target, false);
    if (alive.expired()) co_return;
    seekProjectionMs_ = saved;
    co_return;
  }

  const int t0 = toleranceNow();
  const int T = settling && t0 < kSettlingToleranceFloor ? kSettlingToleranceFloor : t0;

  if (learnFromNextSample_) {
    learnFromNextSample_ = false;
    // This drift is where the last corrective seek landed. Held, it was due on screen after its
    // projection plus the headroom and aimed that much further: landing within that budget it
    // leaves the aim as drift and the projection stands; one that overran lands late by the
    // excess, which raises the projection (and so the budget) by as much. The projection becomes the mean of the delays
    // measured so, and a landing is judged by how far it missed where it aimed, against how far those delays spread,
    // not against the settling window's wide tolerance: one that missed by more is corrected again at once, and learned
    // from too.
    const int64_t miss = drift + aimAtResync_;
    const double delay = static_cast<double>(projectionAtResync_) + static_cast<double>(miss);
    const int n = std::min(seekDelayCount_ + 1, kDelayWindow);
    const double before = seekDelayMeanMs_;
    seekDelayMeanMs_ = seekDelayCount_ == 0 ? delay : before + (delay - before) / n;
    seekDelayVarMs2_ = seekDelayCount_ == 0
                           ? 0.0
                           : seekDelayVarMs2_ + ((delay - before) * (delay - seekDelayMeanMs_) - seekDelayVarMs2_) / n;
    ++seekDelayCount_;
    const int old = seekProjectionMs_;
    seekProjectionMs_ = static_cast<int>(std::clamp<int64_t>(roundHalfAway(seekDelayMeanMs_), 80, 500));
    log_.console("Quorvel: Projection learned: drift=" + QString::number(drift) + "ms, projection " +
                 QString::number(old) + "→" + QString::number(seekProjectionMs_) + "ms");
    log_.fileInfo("SYNC", "Projection learned from post-correction drift",
                  {{"postCorrectionDrift", v64(drift)}, {"oldProjection", old}, {"newProjection", seekProjectionMs_}});
    const int landing = landingToleranceMs(t0);
    const bool beyondTolerance = std::llabs(drift) > T;
    if (!beyondTolerance) resyncAttempts_ = 0;  // a sample inside the tolerance
    if (beyondTolerance || (std::llabs(miss) > landing && landingRefinements_ < kLandingRefinements)) {
      const int shown = beyondTolerance ? T : landing;
      if (!beyondTolerance) ++landingRefinements_;
      if (isDecoderStall(P)) {
        triggerStallRecovery(drift, P);
      } else {
        log_.console("Quorvel: Re-correcting with updated projection " + QString::number(seekProjectionMs_) +
                     "ms (drift " + QString::number(drift) + "ms > tolerance " + QString::number(shown) + "ms)");
        log_.fileInfo("SYNC", "Re-correcting with updated projection",
                      {{"projection", seekProjectionMs_}, {"drift", v64(drift)}, {"tolerance", shown}});
        co_await performResync(target, true);
      }
      co_return;
    }
    landingRefinements_ = 0;
    log_.console("Quorvel: Projection converged (drift " + QString::number(drift) + "ms within tolerance " +
                 QString::number(landing) + "ms)");
    log_.fileInfo("SYNC", "Projection converged",
                  {{"drift", v64(drift)}, {"tolerance", landing}, {"projection", seekProjectionMs_}});
  }

  if (sceneStart && std::llabs(drift) > t0) {
    log_.fileInfo("SYNC", "Scene start correction", {{"drift", v64(drift)}, {"tolerance", t0}});
    co_await performResync(target);
    co_return;
  }

  if (std::llabs(drift) <= t0) driftFit_.add(now, static_cast<double>(drift));

  if (std::llabs(drift) > T) {
    ++consecutiveDriftCount_;
    publishStatus("Drift: " + QString::number(drift) + "ms (" + QString::number(consecutiveDriftCount_) + "/" +
                  QString::number(kStrikes) + ")");
    if ((isRecovering_ && consecutiveDriftCount_ >= kStrikesRecovering) || consecutiveDriftCount_ >= kStrikes) {
      log_.console("Quorvel: Correcting - drift=" + QString::number(drift) + "ms, tolerance=" + QString::number(T) +
                   "ms, projection=" + QString::number(seekProjectionMs_) + "ms");
      log_.fileInfo("SYNC", "Sync correction triggered",
                    {{"drift", v64(drift)},
                     {"tolerance", T},
                     {"projection", seekProjectionMs_},
                     {"attempt", resyncAttempts_ + 1}});
      co_await performResync(target);
      if (alive.expired()) co_return;
      isRecovering_ = false;
    }
    co_return;
  }

  if (!settling) {
    if (auto f = cb_.onNetworkDrift) f(drift);
  } else if (std::llabs(drift) > t0) {
    log_.fileInfo("SYNC", "Post-correction settling absorbed drift",
                  {{"drift", v64(drift)}, {"normalTolerance", t0}, {"settlingTolerance", kSettlingToleranceFloor}});
  }
  if (consecutiveDriftCount_ > 0) {
    log_.syncLog(SyncLogType::success, "Back in sync", {{"drift", v64(drift)}});
    log_.fileInfo("SYNC", "Sync stabilized",
                  {{"drift", v64(drift)}, {"tolerance", T}, {"projection", seekProjectionMs_}});
  }
  consecutiveDriftCount_ = 0;
  resyncAttempts_ = 0;
  isRecovering_ = false;
  if (auto f = cb_.onRecoveringChanged) f(false);
  state_ = ClientSyncState::synced;
  publishStatus("In sync (drift: " + QString::number(drift) + "ms)");
}

QCoro::Task<void> ClientMode::performResync(int64_t target, bool learnFromResult) {
  if (!cb_.onSeek || recoveryGate_) co_return;
  std::weak_ptr<int> alive = alive_;
  ++resyncAttempts_;
  const int64_t from = (cb_.getLocalPosition ? cb_.getLocalPosition() : std::nullopt).value_or(0);
  if (resyncAttempts_ < kMaxAttempts) {
    state_ = ClientSyncState::resyncing;
    publishStatus("Resyncing...");
    // The ramp since the last landing says how fast the drift moves; a stretch too short to
    // tell keeps the rate measured before.
    if (driftFit_.spanMs() >= kRateMinSpanMs) driftRateMsPerS_ = driftFit_.slopePerS();
    driftFit_.reset();
    const int aim = learnFromResult ? seekAimMs(toleranceNow()) : 0;
    const int64_t seekTarget = target + seekProjectionMs_ + kSeekHeadroomMs + aim;
    log_.syncLog(SyncLogType::resync, "Performing resync",
                 {{"attempt", resyncAttempts_},
                  {"from", v64(from)},
                  {"targetPosition", v64(target)},
                  {"projection", seekProjectionMs_},
                  {"aim", aim},
                  {"seekTarget", v64(seekTarget)},
                  {"adjustment", v64(seekTarget - from)}});
    const int64_t askedAt = clock_.wallNowMs();
    const int64_t dueIn = seekProjectionMs_ + kSeekHeadroomMs;
    lastResyncTime_ = askedAt;
    seekTargetAtResync_ = seekTarget;
    projectionAtResync_ = seekProjectionMs_;
    aimAtResync_ = aim;
    seekUnderWaySince_ = askedAt;
    co_await safeSeek(seekTarget, dueIn);
    if (alive.expired() || seekUnderWaySince_ != askedAt) co_return;  // given up (a rebuild, a reset)
    seekUnderWaySince_.reset();
    // Landed after it was due (a busy machine): the windows after it start from its landing.
    if (const int64_t late = clock_.wallNowMs() - (askedAt + dueIn); late > 0 && lastResyncTime_ == askedAt)
      lastResyncTime_ = askedAt + late;
    learnFromNextSample_ = learnFromResult;
    if (auto f = cb_.onCorrection) f();
    consecutiveDriftCount_ = 0;
    state_ = ClientSyncState::synced;
    publishStatus("Resynced (+" + QString::number(seekProjectionMs_) + "ms proj)");
    log_.syncLog(SyncLogType::resync, "Resync complete",
                 {{"seekTarget", v64(seekTarget)}, {"projection", seekProjectionMs_}});
  } else {
    log_.syncLog(SyncLogType::error, "Sync failing repeatedly", {{"attempts", resyncAttempts_}});
    log_.fileWarning("SYNC", "Sync unstable after 5 consecutive attempts",
                     {{"attempts", resyncAttempts_}, {"projection", seekProjectionMs_}});
    publishStatus("WARNING: Sync unstable after 5 attempts");
    consecutiveDriftCount_ = 0;
    resyncAttempts_ = 0;
    state_ = ClientSyncState::synced;
  }
}

QCoro::Task<bool> ClientMode::safeSeek(int64_t position, std::optional<int64_t> dueInMs) {
  auto f = cb_.onSeek;
  if (!f) co_return false;
  if (recoveryGate_) {
    log_.fileInfo("SYNC", "Seek suppressed — decoder rebuild in progress", {{"position", v64(position)}});
    co_return false;
  }
  co_await f(position, dueInMs);
  co_return true;
}

bool ClientMode::isDecoderStall(int64_t P) const {
  if (!lastResyncTime_ || !seekTargetAtResync_ || loopTransitionTime_) return false;
  const int64_t e = clock_.wallNowMs() - *lastResyncTime_;
  // The held seek resumes its headroom later than its target alone says: the lag is judged as it
  // was for a seek due after its projection.
  const int64_t heldBack = *seekTargetAtResync_ - kSeekHeadroomMs;
  return e > 0 && e <= kStallWindowMs && static_cast<double>(heldBack + e - P) > static_cast<double>(e) * 0.5;
}

void ClientMode::triggerStallRecovery(int64_t drift, int64_t P) {
  if (recoveryGate_) return;
  recoveryGate_ = true;
  driftFit_.reset();
  const int g = ++recoveryGeneration_;
  log_.fileWarning("SYNC",
                   "Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged decoder crashes "
                   "the player)",
                   {{"drift", v64(drift)},
                    {"sinceResyncMs", lastResyncTime_ ? v64(clock_.wallNowMs() - *lastResyncTime_) : QVariant()},
                    {"localPosition", v64(P)},
                    {"seekTargetAtResync", seekTargetAtResync_ ? v64(*seekTargetAtResync_) : QVariant()}});
  state_ = ClientSyncState::resyncing;
  if (auto f = cb_.onRecoveringChanged) f(true);
  if (auto f = cb_.onStallRecovery) runStallRecovery(f, g);
}

QCoro::Task<void> ClientMode::runStallRecovery(std::function<QCoro::Task<bool>()> fn, int g) {
  std::weak_ptr<int> alive = alive_;
  qv::OneShot<RebuildOutcome> done;
  qv::Timer limit = clock_.singleShot(kRebuildLimitMs, [done]() mutable { done.complete({true, false, {}}); });
  runRebuild(std::move(fn), done);
  const RebuildOutcome r = co_await done;
  if (alive.expired()) co_return;
  limit.cancel();
  if (recoveryGeneration_ != g) co_return;
  if (!r.ok) {
    log_.fileError("SYNC", "Decoder rebuild errored — keeping seeks suppressed", {{"error", r.error}});
  } else if (r.result) {
    recoveryGate_ = false;
    lastResyncTime_.reset();
    seekTargetAtResync_.reset();
    seekUnderWaySince_.reset();
    log_.fileInfo("SYNC", "Decoder rebuild complete — seeks re-enabled");
  } else {
    log_.fileError("SYNC", "Decoder rebuild did not complete — keeping seeks suppressed");
  }
}

void ClientMode::resetRecoveryGate() {
  recoveryGate_ = false;
  ++recoveryGeneration_;
}

void ClientMode::resetCorrectionState() {
  consecutiveDriftCount_ = 0;
  resyncAttempts_ = 0;
  lastLoggedTarget_.reset();
  forgetSeekDelays();
  learnFromNextSample_ = false;
  lastServerPosition_.reset();
  lastLocalPosition_.reset();
  loopTransitionTime_.reset();
  lastResyncTime_.reset();
  seekTargetAtResync_.reset();
  seekUnderWaySince_.reset();
  sceneStartPending_ = false;
  lastServerDurationMs_.reset();
  resetRecoveryGate();
}

void ClientMode::forgetSeekDelays() {
  seekProjectionMs_ = kDefaultProjectionMs;
  driftFit_.reset();
  driftRateMsPerS_.reset();
  aimAtResync_ = 0;
  seekDelayCount_ = 0;
  seekDelayMeanMs_ = 0;
  seekDelayVarMs2_ = 0;
  landingRefinements_ = 0;
}

int ClientMode::landingToleranceMs(int networkTolerance) const {
  const int loosest = std::max(kLandingFloorMs, networkTolerance);
  // One delay says nothing of the spread.
  if (seekDelayCount_ < 2) return loosest;
  return static_cast<int>(std::clamp<int64_t>(roundHalfAway(std::sqrt(seekDelayVarMs2_)), kLandingFloorMs, loosest));
}

int ClientMode::seekAimMs(int networkTolerance) const {
  // Until the drift's own rate is measured, the clocks' rate stands for it (the player runs on
  // this machine's clock).
  const std::optional<double> rate = driftRateMsPerS_ ? driftRateMsPerS_ : clockRateMsPerS_;
  if (!rate) return 0;
  const double most = static_cast<double>(networkTolerance) / 3.0;
  return static_cast<int>(roundHalfAway(std::clamp(*rate * kAimHorizonS, -most, most)));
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

void ClientMode::resetSeekCompensation() {
  resyncAttempts_ = 0;
  consecutiveDriftCount_ = 0;
  lastResyncTime_.reset();
  seekTargetAtResync_.reset();
  seekUnderWaySince_.reset();
  sceneStartPending_ = false;
  resetRecoveryGate();
  forgetSeekDelays();
  learnFromNextSample_ = false;
  lastServerPosition_.reset();
  lastLocalPosition_.reset();
  loopTransitionTime_.reset();
  lastAppliedSceneIndex_.reset();
  if (isRecovering_) {
    isRecovering_ = false;
    if (auto f = cb_.onRecoveringChanged) f(false);
  }
  log_.syncLog(SyncLogType::sync, "Reset sync state for new context");
}

void ClientMode::notifyLocalSceneTransitionComplete() {
  consecutiveDriftCount_ = 0;
  lastServerPosition_.reset();
  lastLocalPosition_.reset();
  loopTransitionTime_.reset();
  learnFromNextSample_ = false;
  driftFit_.reset();
  lastResyncTime_ = clock_.wallNowMs();
  seekUnderWaySince_.reset();
  sceneStartPending_ = true;
  resetRecoveryGate();
}

}  // namespace quorvel
