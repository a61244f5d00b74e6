// Messages between the main window and a secondary window (the heads-up window): a method name
// and an argument map of plain values, in one of 17 kinds. `windowEventFromWireFormat` reads a
// received call; `toWireFormat` writes one. Only "syncHudData" (main → heads-up) and
// "toggleHud" (heads-up → main) travel in the program; the other kinds are recognised alike.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/models/media_item.h"
#include "app/core/sync/sync_figures.h"
#include "engine/value.h"

namespace quorvel {

// A key of the argument map holds a value of the wrong type: the message is not handled.
class WindowEventDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PlayEvent {
  bool operator==(const PlayEvent&) const = default;
};
struct PauseEvent {
  bool operator==(const PauseEvent&) const = default;
};
struct SeekEvent {
  int64_t positionMs = 0;
  bool operator==(const SeekEvent&) const = default;
};
struct SyncPositionEvent {
  int64_t positionMs = 0;
  bool operator==(const SyncPositionEvent&) const = default;
};
struct LoadContentEvent {
  MediaItem content;
  std::optional<std::string> displayId;
  bool operator==(const LoadContentEvent&) const = default;
};
struct ClearContentEvent {
  bool operator==(const ClearContentEvent&) const = default;
};
struct VolumeEvent {
  double volume = 1.0;
  bool operator==(const VolumeEvent&) const = default;
};
struct LoopingEvent {
  bool looping = false;
  bool operator==(const LoopingEvent&) const = default;
};
struct PreloadContentEvent {
  MediaItem content;
  std::optional<std::string> displayId;
  bool operator==(const PreloadContentEvent&) const = default;
};
struct ExitLiveEvent {
  bool operator==(const ExitLiveEvent&) const = default;
};
struct SyncCorrectionEvent {
  int64_t driftMs = 0;
  bool operator==(const SyncCorrectionEvent&) const = default;
};
struct LocalDriftEvent {
  int64_t driftMs = 0;
  bool operator==(const LocalDriftEvent&) const = default;
};
struct IntervalControlEvent {
  std::string action;
  bool operator==(const IntervalControlEvent&) const = default;
};
struct VideoLoopedEvent {
  std::string displayId;
  bool operator==(const VideoLoopedEvent&) const = default;
};
struct ToggleHudEvent {
  bool operator==(const ToggleHudEvent&) const = default;
};
struct SetHudVisibleEvent {
  bool visible = false;
  bool operator==(const SetHudVisibleEvent&) const = default;
};

// The sync-quality figures the heads-up window shows (29 wire keys; defaults are those used on
// receipt of a map that lacks a key). The drift figures are the sync-quality state's own.
struct SyncHudDataEvent : SyncFigures {
  bool isAutomaticMode = true;
  std::string aggressivenessName = "Balanced";
  int64_t localToleranceMs = 20;
  int64_t networkToleranceMs = 50;
  std::string networkQualityName = "Good";
  std::string localQualityName = "Good";
  bool isServer = false;
  bool isClient = false;
  std::optional<std::string> connectedServerName;
  std::optional<int64_t> clockOffsetMs;
  bool isCompactMode = false;
  bool requiresLocalSync = true;
  std::vector<int64_t> networkDriftHistory;
  std::vector<int64_t> localDriftHistory;
  // Why a client does not follow its server: "durationsDiffer", "serverSilent" (for
  // `serverSilentSeconds`), "noPositions" (heard, but no position for `serverSilentSeconds`),
  // "serverSceneMissing" (the server's scene `serverSceneNumber`, 1 for the first, is not in this
  // show), empty while it does.
  std::string networkFollowIssue;
  int64_t serverSilentSeconds = 0;
  int64_t serverSceneNumber = 0;

  bool operator==(const SyncHudDataEvent&) const = default;
  // Reads the 29 keys with the defaults above; throws WindowEventDecodeError on a wrong type.
  static SyncHudDataEvent fromJson(const qv::ValueMap& map);
  qv::ValueMap toMap() const;
  // The 29 keys with their values in the order the sender puts them in.
  std::vector<std::pair<std::string, qv::Value>> toEntries() const;
};

using WindowEvent =
    std::variant<PlayEvent, PauseEvent, SeekEvent, SyncPositionEvent, LoadContentEvent, ClearContentEvent, VolumeEvent,
                 LoopingEvent, PreloadContentEvent, ExitLiveEvent, SyncCorrectionEvent, LocalDriftEvent,
                 IntervalControlEvent, VideoLoopedEvent, ToggleHudEvent, SetHudVisibleEvent, SyncHudDataEvent>;

// The event of a received call, or none for a method outside the 17 names. Throws
// WindowEventDecodeError when a key holds a value of the wrong type.
std::optional<WindowEvent> windowEventFromWireFormat(const std::string& method, const qv::ValueMap& arguments);
// The method name and the argument map with exactly the kind's wire keys.
std::pair<std::string, qv::ValueMap> toWireFormat(const WindowEvent& event);
// "SeekEvent(positionMs: 1500)"; the heads-up data writes "SyncHudDataEvent(...)".
std::string describeWindowEvent(const WindowEvent& event);

// A map of plain values as JSON (and back), for the records carried inside window messages.
Json valueToJson(const qv::Value& value);
qv::Value jsonToValue(const Json& json);

}  // namespace quorvel
