/*
 * Implements the published live state as a value: changes produce a modified copy, while equality
 * and hash cover the same eight fields. A new field must be added to all three.
 */
#include "app/providers/live_show/live_display_state.h"

#include <functional>

namespace quorvel {

// Values are applied first and clear flags last, so a change that both gives and clears
// liveStartTime leaves it absent. The flags are needed because an empty optional already means
// "keep".
LiveDisplayState LiveDisplayState::copyWith(const Changes& c) const {
  LiveDisplayState s = *this;
  if (c.isLive) s.isLive = *c.isLive;
  if (c.isControllerMode) s.isControllerMode = *c.isControllerMode;
  if (c.liveStartTime) s.liveStartTime = c.liveStartTime;
  if (c.liveStartPositionMs) s.liveStartPositionMs = *c.liveStartPositionMs;
  if (c.primaryDisplayPosition) s.primaryDisplayPosition = c.primaryDisplayPosition;
  if (c.masterGroupPositionMs) s.masterGroupPositionMs = c.masterGroupPositionMs;
  if (c.totalSyncCorrections) s.totalSyncCorrections = *c.totalSyncCorrections;
  if (c.lastSyncCorrectionTime) s.lastSyncCorrectionTime = c.lastSyncCorrectionTime;
  if (c.clearLiveStartTime) s.liveStartTime.reset();
  if (c.clearPrimaryDisplayPosition) s.primaryDisplayPosition.reset();
  if (c.clearMasterGroupPositionMs) s.masterGroupPositionMs.reset();
  if (c.clearLastSyncCorrectionTime) s.lastSyncCorrectionTime.reset();
  return s;
}

bool LiveDisplayState::operator==(const LiveDisplayState& o) const {
  return isLive == o.isLive && isControllerMode == o.isControllerMode && liveStartTime == o.liveStartTime &&
         liveStartPositionMs == o.liveStartPositionMs && primaryDisplayPosition == o.primaryDisplayPosition &&
         masterGroupPositionMs == o.masterGroupPositionMs && totalSyncCorrections == o.totalSyncCorrections &&
         lastSyncCorrectionTime == o.lastSyncCorrectionTime;
}

namespace {
// Mixing depends on order, so swapping the primary and master positions normally changes the hash.
void combine(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
// Hashes the instant in milliseconds, so equal times written in different time zones agree, as
// they do under ==. An absent time gets a fixed value.
size_t timeHash(const std::optional<QDateTime>& t) {
  return t ? std::hash<int64_t>{}(t->toMSecsSinceEpoch()) : 0x51ed27u;
}
size_t optHash(const std::optional<int64_t>& v) { return v ? std::hash<int64_t>{}(*v) : 0x2545f491u; }
}  // namespace

size_t LiveDisplayState::hash() const {
  size_t seed = 0;
  combine(seed, std::hash<bool>{}(isLive));
  combine(seed, std::hash<bool>{}(isControllerMode));
  combine(seed, timeHash(liveStartTime));
  combine(seed, std::hash<int64_t>{}(liveStartPositionMs));
  combine(seed, optHash(primaryDisplayPosition));
  combine(seed, optHash(masterGroupPositionMs));
  combine(seed, std::hash<int>{}(totalSyncCorrections));
  combine(seed, timeHash(lastSyncCorrectionTime));
  return seed;
}

}  // namespace quorvel
