#include "app/providers/live_show/live_display_notifier.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "app/core/services/file_log_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_notifier_detail.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/log.h"

namespace quorvel {

using std::chrono::milliseconds;
using namespace live_display_detail;

// ---------------------------------------------------------------------------------------------
// Local sync

void LiveDisplayNotifier::startSyncBroadcastTimer() {
  syncBroadcastTimer_.cancel();
  syncTickBusy_ = false;
  if (!surface_ || !surface_->requiresLocalSync()) return;
  syncBroadcastTimer_ = clock_.periodic(kSyncTickMs, [this] {
    auto tick = syncBroadcastTick();
    Q_UNUSED(tick);
  });
  // Read at once as well, as the server position timer does: in this mode the master position
  // (what a server tells its clients) comes from here.
  auto first = syncBroadcastTick();
  Q_UNUSED(first);
}

namespace {
LogData masterUnavailableData(int ticks, const std::string& source, int64_t durationMs) {
  return LogData{{"consecutiveTicks", qv::Value(int64_t{ticks})},
                 {"sourceDisplayId", qv::Value(source)},
                 {"masterDurationMs", qv::Value(durationMs)}};
}
}  // namespace

QCoro::Task<void> LiveDisplayNotifier::syncBroadcastTick() {
  if (syncTickBusy_) co_return;
  if (!state().isLive || !playback_.state().isPlaying || !surface_) co_return;
  syncTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  const uint64_t epoch = positionEpoch_;
  try {
    const PlaybackState ps = playback_.state();
    // New groups start the learning again; their master's position is read at once all the same
    // (a server's clients wait for it), but nothing is corrected on their first tick.
    const bool newGroups = ps.syncGroups != lastSyncGroups_;
    if (newGroups) {
      resetLocalSyncLearning();
      lastSyncGroups_ = ps.syncGroups;
    }
    if (const std::optional<SyncGroup> master = ps.masterGroup()) {
      const int64_t askedAt = clock_.steadyNowMs();
      std::optional<milliseconds> position = co_await surface->getPositionFromDisplay(master->source);
      if (alive.expired()) co_return;
      if (epoch != positionEpoch_) co_return;  // asked before the positions were forgotten
      if (generation == surfaceGeneration_) {
        if (!position) {
          LiveDisplayState::Changes c;
          c.clearMasterGroupPositionMs = true;
          update(c);
          const int n = ++masterUnavailableTicks_;
          if (n == 5 || (n >= 25 && n % 25 == 0)) {
            qv::Log::warning("SYNC", "Master source position unavailable",
                             masterUnavailableData(n, master->source, master->durationMs));
          }
        } else {
          masterUnavailableTicks_ = 0;
          LiveDisplayState::Changes c;
          c.masterGroupPositionMs = position->count();
          masterPositionReadAtMs_ = readMidpoint(askedAt, clock_.steadyNowMs());
          update(c);
          const bool client = ports_.isClient && ports_.isClient();
          if (!client && !newGroups)
            co_await checkAndCorrectNativeLocalSync(surface, position->count(), master->source, ps);
        }
      }
    }
  } catch (...) {
    if (!alive.expired()) {
      qv::Log::warning("SYNC", "Error in sync broadcast timer", errorData(errorText(std::current_exception())));
    }
  }
  if (alive.expired()) co_return;
  syncTickBusy_ = false;
}

namespace {
LogData notAdvancingData(const std::string& id, int64_t drift) {
  return LogData{{"displayId", qv::Value(id)}, {"drift", qv::Value(drift)}};
}
LogData correctionData(const std::string& id, const SyncGroup& g, int64_t s, int64_t p, int64_t drift, int64_t target,
                       int64_t due) {
  return LogData{{"displayId", qv::Value(id)},    {"groupSourceId", qv::Value(g.source)},
                 {"groupSourceMs", qv::Value(s)}, {"currentMs", qv::Value(p)},
                 {"drift", qv::Value(drift)},     {"seekTo", qv::Value(target)},
                 {"dueInMs", qv::Value(due)},     {"groupDurationMs", qv::Value(g.durationMs)}};
}
}  // namespace

QCoro::Task<void> LiveDisplayNotifier::checkAndCorrectNativeLocalSync(std::shared_ptr<LiveDisplaySurface> surface,
                                                                      int64_t masterMs, std::string masterSourceId,
                                                                      PlaybackState playback) {
  if (!surface || playback.syncGroups.empty() || decoderUnsafe_) co_return;
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = surfaceGeneration_;
  const int64_t tolerance = ports_.localToleranceMs ? ports_.localToleranceMs() : 15;
  for (const SyncGroup& group : playback.syncGroups) {
    if (group.displays.size() < 2) continue;
    // The group's source position and when it was read: positions read later are compared with
    // where the source is by then.
    int64_t source = masterMs;
    int64_t sourceReadAt = masterPositionReadAtMs_;
    if (group.source != masterSourceId) {
      const int64_t askedAt = clock_.steadyNowMs();
      std::optional<milliseconds> s = co_await surface->getPositionFromDisplay(group.source);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!s) continue;
      source = s->count();
      sourceReadAt = readMidpoint(askedAt, clock_.steadyNowMs());
    }
    for (const std::string& id : group.displays) {
      if (id == group.source) continue;
      // A correction under way (seeking, or held until it is due) is not judged.
      if (auto busy = localSyncBusyUntil_.find(id); busy != localSyncBusyUntil_.end()) {
        if (clock_.steadyNowMs() < busy->second) continue;
        localSyncBusyUntil_.erase(busy);
      }
      const int64_t askedAt = clock_.steadyNowMs();
      std::optional<milliseconds> p = co_await surface->getPositionFromDisplay(id);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!p) continue;
      const int64_t readAt = readMidpoint(askedAt, clock_.steadyNowMs());
      const int64_t position = p->count();
      const int64_t sourceThen = source + std::max<int64_t>(0, readAt - sourceReadAt);
      const int64_t drift = sourceThen - position;
      const int64_t magnitude = std::llabs(drift);
      std::optional<int64_t> previous;
      if (auto it = localSyncLastPosition_.find(id); it != localSyncLastPosition_.end()) previous = it->second;
      localSyncLastPosition_[id] = position;

      if (magnitude > kMaxDriftMs) {
        // A different loop pass or a reload, not drift: start counting afresh.
        localSyncOverCount_[id] = 0;
        continue;
      }
      if (ports_.recordLocalDrift) ports_.recordLocalDrift(drift);

      if (magnitude <= tolerance) {
        localSyncOverCount_[id] = 0;
        continue;
      }

      const int n = ++localSyncOverCount_[id];
      if (n < kOverToleranceTicks) continue;

      if (!previous || position - *previous < kAdvanceMs) {
        qv::Log::warning("SYNC", "Local-sync display not advancing \u2014 rebuilding decoder instead of seeking",
                         notAdvancingData(id, drift));
        localSyncOverCount_[id] = 0;
        auto recovery = recoverStalledDecoders();
        Q_UNUSED(recovery);
        co_return;
      }

      // Held: the display shows where the source will be when the seek is due, and resumes then,
      // in step. Behind, that leaves the seek its learned time; ahead (by no more than a hold
      // may last), it is due no sooner than the source reaches the picture on screen, which is
      // then simply held until it does, not sent back.
      const bool ahead = drift < 0 && -drift <= kMaxAheadHoldMs;
      const int64_t lead = correctionLeadMs(id);
      const int64_t dueIn = ahead ? std::max(lead, -drift + kAheadHoldMarginMs) : lead;
      const int64_t target = sourceThen + (clock_.steadyNowMs() - readAt) + dueIn;
      if (qv::Log::verboseEnabled()) {
        qv::Log::debug("SYNC", "Windows local sync correction",
                       correctionData(id, group, sourceThen, position, drift, target, dueIn));
      }
      localSyncOverCount_[id] = 0;
      localSyncLastPosition_.erase(id);
      watchdogHistory_.erase(id);
      watchdogLastPosition_.erase(id);
      if (ports_.recordCorrection) ports_.recordCorrection(true);
      countCorrection();
      // Not waited for here: the ticks go on while it seeks.
      auto correction = correctDisplay(surface, id, target, dueIn, !ahead);
      Q_UNUSED(correction);
    }
  }
}

int64_t LiveDisplayNotifier::correctionLeadMs(const std::string& id) const {
  auto it = localSyncSeekMs_.find(id);
  return leadAfterLandings(it == localSyncSeekMs_.end() ? std::nullopt : std::optional<int64_t>(it->second));
}

QCoro::Task<void> LiveDisplayNotifier::correctDisplay(std::shared_ptr<LiveDisplaySurface> surface, std::string id,
                                                      int64_t target, int64_t dueInMs, bool learn) {
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = surfaceGeneration_;
  const uint64_t epoch = localSyncEpoch_;
  const int64_t askedAt = clock_.steadyNowMs();
  localSyncBusyUntil_[id] = askedAt + kCorrectionLandingLimitMs;
  try {
    co_await surface->seekDisplay(id, milliseconds(target), milliseconds(dueInMs));
  } catch (...) {
    if (!alive.expired()) {
      qv::Log::warning("SYNC", "Local sync correction failed", errorData(errorText(std::current_exception())));
    }
  }
  if (alive.expired() || generation != surfaceGeneration_ || epoch != localSyncEpoch_) co_return;
  const int64_t landedAt = clock_.steadyNowMs();
  const int64_t took = landedAt - askedAt;
  if (learn) {
    auto it = localSyncSeekMs_.find(id);
    localSyncSeekMs_[id] =
        slowestLanding(it == localSyncSeekMs_.end() ? std::nullopt : std::optional<int64_t>(it->second), took);
  }
  // Judged again a tick after it is due (or after it landed, when it landed late).
  const int64_t dueAt = std::max(askedAt + dueInMs, landedAt);
  localSyncBusyUntil_[id] = dueAt + kSyncTickMs;
  co_await qv::delay(clock_, dueAt - landedAt);
  if (alive.expired() || generation != surfaceGeneration_ || epoch != localSyncEpoch_) co_return;
  // Held until now: the watchdog judges its progress from here on.
  watchdogHistory_.erase(id);
  watchdogLastPosition_.erase(id);
}

}  // namespace quorvel
