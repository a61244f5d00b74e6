/*
 * Keeps the displays of each sync group in step with the group's source display while a fullscreen
 * run plays on a surface that needs local sync. A periodic tick reads the master position,
 * publishes it in the state and, unless this program is a client, passes it on to the correction
 * pass. That pass measures each display's drift and seeks a display only after several ticks out
 * of tolerance. Both are coroutines, so after every wait they check that the notifier still exists
 * and that the surface has not been replaced. Per-display memory lives in maps keyed by display id
 * and carries over between ticks.
 */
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
  // A tick of the cancelled timer may still be waiting for its answer with the flag set; left set,
  // it would make the new timer's ticks return at once.
  syncTickBusy_ = false;
  if (!surface_ || !surface_->requiresLocalSync()) return;
  syncBroadcastTimer_ = clock_.periodic(kSyncTickMs, [this] {
    auto tick = syncBroadcastTick();
    Q_UNUSED(tick);
  });
}

namespace {
LogData masterUnavailableData(int ticks, const std::string& source, int64_t durationMs) {
  return LogData{{"consecutiveTicks", qv::Value(int64_t{ticks})},
                 {"sourceDisplayId", qv::Value(source)},
                 {"masterDurationMs", qv::Value(durationMs)}};
}
}  // namespace

// One tick at a time: the flag stays set through the correction pass as well, so a slow surface
// makes later ticks skip instead of overlap.
QCoro::Task<void> LiveDisplayNotifier::syncBroadcastTick() {
  if (syncTickBusy_) co_return;
  if (!state().isLive || !playback_.state().isPlaying || !surface_) co_return;
  syncTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  // Holds the surface across the waits, since stopLive may let go of surface_ meanwhile.
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  try {
    const PlaybackState ps = playback_.state();
    // A tick that finds new groups only resets and remembers them; measuring begins with the next
    // tick.
    if (ps.syncGroups != lastSyncGroups_) {
      resetLocalSyncLearning();
      lastSyncGroups_ = ps.syncGroups;
    } else if (const std::optional<SyncGroup> master = ps.masterGroup()) {
      const int64_t askedAt = clock_.steadyNowMs();
      std::optional<milliseconds> position = co_await surface->getPositionFromDisplay(master->source);
      if (alive.expired()) co_return;
      if (generation == surfaceGeneration_) {
        if (!position) {
          LiveDisplayState::Changes c;
          // With the old value cleared, masterGroupPositionNowMs has nothing to carry forward, and
          // stopLive resumes from the primary display's position instead.
          c.clearMasterGroupPositionMs = true;
          update(c);
          const int n = ++masterUnavailableTicks_;
          // Warns on ticks 5, 25, 50, 75 and so on, so a long outage does not flood the log.
          if (n == 5 || (n >= 25 && n % 25 == 0)) {
            qv::Log::warning("SYNC", "Master source position unavailable",
                             masterUnavailableData(n, master->source, master->durationMs));
          }
        } else {
          masterUnavailableTicks_ = 0;
          LiveDisplayState::Changes c;
          c.masterGroupPositionMs = position->count();
          // Set before the update, so that a listener asking for the position now gets a time that
          // belongs to the new reading.
          masterPositionReadAtMs_ = readMidpoint(askedAt, clock_.steadyNowMs());
          update(c);
          const bool client = ports_.isClient && ports_.isClient();
          if (!client) co_await checkAndCorrectNativeLocalSync(surface, position->count(), master->source, ps);
        }
      }
    }
  } catch (...) {
    if (!alive.expired()) {
      qv::Log::warning("SYNC", "Error in sync broadcast timer", errorData(errorText(std::current_exception())));
    }
  }
  if (alive.expired()) co_return;
  // Also reached after a caught exception; otherwise one failed read would end local sync until
  // the flag was reset elsewhere.
  syncTickBusy_ = false;
}

namespace {
LogData notAdvancingData(const std::string& id, int64_t drift) {
  return LogData{{"displayId", qv::Value(id)}, {"drift", qv::Value(drift)}};
}
LogData correctionData(const std::string& id, const SyncGroup& g, int64_t s, int64_t p, int64_t drift, int64_t target,
                       int64_t c) {
  return LogData{{"displayId", qv::Value(id)},    {"groupSourceId", qv::Value(g.source)},
                 {"groupSourceMs", qv::Value(s)}, {"currentMs", qv::Value(p)},
                 {"drift", qv::Value(drift)},     {"seekTo", qv::Value(target)},
                 {"compensation", qv::Value(c)},  {"groupDurationMs", qv::Value(g.durationMs)}};
}
}  // namespace

// The arguments are taken by value because the coroutine outlives the caller's expressions while
// it waits; the groups stay those of the tick's snapshot.
QCoro::Task<void> LiveDisplayNotifier::checkAndCorrectNativeLocalSync(std::shared_ptr<LiveDisplaySurface> surface,
                                                                      int64_t masterMs, std::string masterSourceId,
                                                                      PlaybackState playback) {
  if (!surface || playback.syncGroups.empty() || decoderUnsafe_) co_return;
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = surfaceGeneration_;
  const int64_t tolerance = ports_.localToleranceMs ? ports_.localToleranceMs() : 15;
  for (const SyncGroup& group : playback.syncGroups) {
    if (group.displays.size() < 2) continue;
    int64_t source = masterMs;
    // The master's reading is reused for its own group; another group is measured against its own
    // source, and skipped for this tick if that gives no position.
    if (group.source != masterSourceId) {
      std::optional<milliseconds> s = co_await surface->getPositionFromDisplay(group.source);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!s) continue;
      source = s->count();
    }
    for (const std::string& id : group.displays) {
      if (id == group.source) continue;
      std::optional<milliseconds> p = co_await surface->getPositionFromDisplay(id);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!p) continue;
      const int64_t position = p->count();
      // Positive when the display is behind: source 10000 and position 9950 give 50.
      const int64_t drift = source - position;
      const int64_t magnitude = std::llabs(drift);
      std::optional<int64_t> previous;
      // The earlier reading must be taken out before it is overwritten; the stall check below
      // compares the two.
      if (auto it = localSyncLastPosition_.find(id); it != localSyncLastPosition_.end()) previous = it->second;
      localSyncLastPosition_[id] = position;

      if (magnitude > kMaxDriftMs) {
        // A different loop pass or a reload, not drift: start counting afresh.
        localSyncOverCount_[id] = 0;
        localSyncSinceCorrection_[id] = 0;
        continue;
      }
      if (ports_.recordLocalDrift) ports_.recordLocalDrift(drift);

      int64_t& compensation = localSyncCompensation_[id];
      if (magnitude <= tolerance) {
        localSyncOverCount_[id] = 0;
        localSyncSinceCorrection_[id] = 0;
        if (compensation != 0) compensation = decayCompensation(compensation);
        continue;
      }

      const int n = ++localSyncOverCount_[id];
      int& since = localSyncSinceCorrection_[id];
      // Zero means no seek is being judged; a seek sets it to 1, and each later tick still out of
      // tolerance adds one.
      if (since > 0) {
        ++since;
        if (since == kLearnAfterTicks) {
          // Still off after the last correction: the seek lands that much short; learn it.
          compensation =
              std::clamp(localSyncLastCorrectionDrift_[id] + compensation, -kMaxCompensationMs, kMaxCompensationMs);
          since = 0;
        }
      }
      if (n < kOverToleranceTicks) continue;

      // A display that has barely moved, or moved back, since its last reading counts as stalled,
      // as does one without an earlier reading. The pass ends there, leaving the remaining
      // displays to a later tick.
      if (!previous || position - *previous < kAdvanceMs) {
        qv::Log::warning("SYNC", "Local-sync display not advancing \u2014 rebuilding decoder instead of seeking",
                         notAdvancingData(id, drift));
        localSyncOverCount_[id] = 0;
        auto recovery = recoverStalledDecoders();
        Q_UNUSED(recovery);
        co_return;
      }

      int64_t target = source + compensation;
      // With source 20 and compensation -50 the target would be -30, so the compensation is
      // forgotten and the seek goes to 20.
      if (target < 0) {
        compensation = 0;
        target = source;
      }
      if (qv::Log::verboseEnabled()) {
        qv::Log::debug("SYNC", "Windows local sync correction",
                       correctionData(id, group, source, position, drift, target, compensation));
      }
      co_await surface->seekDisplay(id, milliseconds(target));
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      watchdogHistory_.erase(id);
      watchdogLastPosition_.erase(id);
      localSyncLastCorrectionDrift_[id] = drift;
      localSyncSinceCorrection_[id] = 1;
      localSyncOverCount_[id] = 0;
      if (ports_.recordCorrection) ports_.recordCorrection(true);
      // Raises the total but not networkCorrections_, so stopLive reports it as a local
      // correction.
      countCorrection();
    }
  }
}

}  // namespace quorvel
