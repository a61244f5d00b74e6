// What the displays play in the editor and live: per-display content, audio and missing-file
// marks, the playback position and flag, and the sync groups that gather displays whose videos
// last about as long into one timeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/media_item.h"

namespace quorvel {

// Displays whose videos last about as long and play as one timeline.
struct SyncGroup {
  int64_t durationMs = 0;             // the members' average
  std::vector<std::string> displays;  // display ids, in display order
  std::string source;                 // display whose player is the reference

  bool operator==(const SyncGroup&) const = default;
  std::string toString() const;
};

// Display id → item; a display may be listed with no item.
using DisplayContentMap = std::map<std::string, std::optional<MediaItem>>;
using DisplayFlagMap = std::map<std::string, bool>;

class PlaybackState {
 public:
  DisplayContentMap contentItems;
  DisplayFlagMap audioEnabled;
  DisplayFlagMap missingContent;
  // Displays marked missing whose file is there but could not be played (it cannot be decoded).
  DisplayFlagMap unplayableContent;
  std::chrono::milliseconds position{0};
  std::vector<SyncGroup> syncGroups;
  bool isPlaying = false;

  // The group with the greatest duration, the earliest on a tie; none without groups.
  std::optional<SyncGroup> masterGroup() const;
  // The master group's duration, zero without groups.
  std::chrono::milliseconds longestDuration() const;

  struct Changes {
    std::optional<DisplayContentMap> contentItems = {};
    std::optional<DisplayFlagMap> audioEnabled = {};
    std::optional<DisplayFlagMap> missingContent = {};
    std::optional<DisplayFlagMap> unplayableContent = {};
    std::optional<std::chrono::milliseconds> position = {};
    std::optional<std::vector<SyncGroup>> syncGroups = {};
    std::optional<bool> isPlaying = {};
  };
  PlaybackState copyWith(const Changes& c) const;

  bool operator==(const PlaybackState&) const = default;
};

// One measured video length: (display id, milliseconds).
struct DurationRecord {
  std::string displayId;
  int64_t durationMs = 0;
};

// Gathers the records (in recorded order) into groups: a record joins the first group whose
// first record lies less than 100 ms away; the group's duration is the truncated average. A new
// group keeps the source of the first previous group that has its source among the members and
// lies less than 100 ms away; else it takes the primary display when it is a member; else its
// first display.
std::vector<SyncGroup> buildSyncGroups(const std::vector<DurationRecord>& records,
                                       const std::vector<SyncGroup>& previous,
                                       const std::optional<std::string>& primaryDisplayId);

}  // namespace quorvel
