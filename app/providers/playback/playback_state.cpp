/*
 * Works purely on values: buildSyncGroups turns measured lengths into groups, masterGroup and
 * longestDuration read the longest of them, and copyWith derives a changed state from an existing
 * one. Nothing here alters a state in place, so callers must publish the result themselves.
 */
#include "app/providers/playback/playback_state.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel {

namespace {
// The bound is exclusive: lengths 99 ms apart count as the same, 100 ms apart do not. It governs
// both joining a group and keeping a former source.
constexpr int64_t kSameLengthMs = 100;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
}  // namespace

std::string SyncGroup::toString() const {
  std::string list = "[";
  for (size_t i = 0; i < displays.size(); ++i) {
    if (i) list += ", ";
    list += displays[i];
  }
  list += "]";
  return "SyncGroup(" + std::to_string(durationMs) + "ms, source=" + source + ", displays=" + list + ")";
}

std::optional<SyncGroup> PlaybackState::masterGroup() const {
  if (syncGroups.empty()) return std::nullopt;
  const SyncGroup* best = &syncGroups.front();
  for (const auto& g : syncGroups) {
    if (g.durationMs > best->durationMs) best = &g;
  }
  return *best;
}

std::chrono::milliseconds PlaybackState::longestDuration() const {
  auto m = masterGroup();
  return std::chrono::milliseconds(m ? m->durationMs : 0);
}

// An empty optional means unchanged, so emptying a map takes an empty map as the value, not a
// field left out.
PlaybackState PlaybackState::copyWith(const Changes& c) const {
  PlaybackState s = *this;
  if (c.contentItems) s.contentItems = *c.contentItems;
  if (c.audioEnabled) s.audioEnabled = *c.audioEnabled;
  if (c.missingContent) s.missingContent = *c.missingContent;
  if (c.unplayableContent) s.unplayableContent = *c.unplayableContent;
  if (c.position) s.position = *c.position;
  if (c.syncGroups) s.syncGroups = *c.syncGroups;
  if (c.isPlaying) s.isPlaying = *c.isPlaying;
  return s;
}

std::vector<SyncGroup> buildSyncGroups(const std::vector<DurationRecord>& records,
                                       const std::vector<SyncGroup>& previous,
                                       const std::optional<std::string>& primaryDisplayId) {
  // Membership is decided against each bucket's first record only, so a chain of records each
  // a little longer than the last cannot stretch one group without bound.
  std::vector<std::vector<const DurationRecord*>> buckets;
  // With 10000, 10090 and 10150 ms, the second joins the first, but the third starts its own
  // bucket: it lies 150 ms from the first record, though only 60 from the second.
  for (const auto& r : records) {
    auto it = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) {
      return std::llabs(b.front()->durationMs - r.durationMs) < kSameLengthMs;
    });
    if (it != buckets.end()) {
      it->push_back(&r);
    } else {
      buckets.push_back({&r});
    }
  }

  std::vector<SyncGroup> groups;
  groups.reserve(buckets.size());
  for (const auto& b : buckets) {
    SyncGroup g;
    int64_t sum = 0;
    for (const auto* r : b) {
      sum += r->durationMs;
      g.displays.push_back(r->displayId);
    }
    // A bucket is created with its first record, so the divisor is at least 1. Lengths of 10000
    // and 10095 ms average to 10047.
    g.durationMs = sum / static_cast<int64_t>(b.size());
    // Keep a previous reference while the timeline is still about the same length, so the
    // players the others follow do not change under a running show.
    auto kept = std::find_if(previous.begin(), previous.end(), [&](const SyncGroup& p) {
      // If A led a group of 10000 ms and the new group holds A and B at 10060 ms, A stays the
      // source even when B is the primary display.
      return contains(g.displays, p.source) && std::llabs(p.durationMs - g.durationMs) < kSameLengthMs;
    });
    if (kept != previous.end()) {
      g.source = kept->source;
    } else if (primaryDisplayId && contains(g.displays, *primaryDisplayId)) {
      g.source = *primaryDisplayId;
    } else {
      g.source = g.displays.front();
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace quorvel
