// The configuration exchange between a sync server and its clients (datagrams 330 and 331): the
// reply's payload, the records a client reads from it, and the rules by which a client adopts the
// server's canvas size, scene structure and audio switches while keeping its own scene identities
// and content.
//
// Public interface used by the main screen (through NetworkSyncNotifier::importServerConfig and
// importServerAudio): ServerConfigImportResult and its fields.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/models/combined_schedule.h"

namespace quorvel {

// The largest canvas side, and the largest scene canvas margin, accepted from a server: well
// beyond any wall of displays, small enough that no arithmetic on it can overflow.
inline constexpr int64_t kMaxServerCanvasSide = 100'000;

// The server's display union grown by its own canvas extension, in desktop pixels.
struct ServerCanvasData {
  int64_t totalWidth = 0;
  int64_t totalHeight = 0;

  // A missing value reads as 0; a value that is not an integer throws std::runtime_error.
  static ServerCanvasData fromJson(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
  QString toString() const;  // "ServerCanvasData(<w>x<h>)"
  bool operator==(const ServerCanvasData&) const = default;
};

// The outcome of a configuration import; the main screen shows it as a status message.
struct ServerConfigImportResult {
  bool canvasImported = false;
  bool canvasSkipped = false;
  std::optional<QString> canvasSkipReason;
  bool scenesImported = false;
  bool scenesSkipped = false;
  std::optional<QString> scenesSkipReason;
  bool audioImported = false;
  bool audioSkipped = false;
  std::optional<QString> audioSkipReason;
  std::optional<QString> error;  // the import could not run at all
  bool noAnswer = false;         // that because the server did not answer in time

  static ServerConfigImportResult makeError(const QString& message);
  // The error of a request the server did not answer in time ("Server did not respond (timeout)").
  static ServerConfigImportResult makeNoAnswer();
  // "ImportResult(error: …)" or "ImportResult(canvas imported, scenes skipped: …, …)".
  QString toString() const;
  bool operator==(const ServerConfigImportResult&) const = default;
};

// The pure parts of the exchange: payload building and reading, and the merge rules.
class ServerConfigImport {
 public:
  // The reply 331 for a request's flags ("canvas", "scenes", "audio", comma separated, spaces
  // allowed): keys "canvas", "schedule" and "includedFields" in this order, compact.
  static QString buildConfigResponse(const QString& flags, const std::optional<ServerCanvasData>& canvas,
                                     const std::optional<QString>& scheduleJson);
  // The trimmed words of a flags text.
  static std::set<QString> flagWords(const QString& flags);
  // The strings of the reply's "includedFields" array (empty when absent or not an array).
  static std::set<QString> parseIncludedFields(const nlohmann::ordered_json& reply);
  // The schedule JSON without every scene's "contentItems", "videoPaths" and "midiMapping", and
  // without "audioEnabled" when `stripAudio`. Levels that are missing or of another type are kept.
  static nlohmann::ordered_json stripContentFromScheduleJson(nlohmann::ordered_json schedule, bool stripAudio);
  static void stripSceneContentFields(nlohmann::ordered_json& scene, bool stripAudio);

  // What the server sent, bound-checked before it is used: the error names the first value out
  // of range, none when every value is within its range.
  static std::optional<QString> canvasBoundsError(const ServerCanvasData& canvas);
  static std::optional<QString> scheduleBoundsError(const CombinedSchedule& server);

  // Where the local schedule has more scenes than the server's in one list: (server count, local
  // count) of the list with the most local scenes (the first on ties); none when nowhere.
  static std::optional<std::pair<int, int>> extraLocalScenes(const CombinedSchedule& server,
                                                             const CombinedSchedule& local);

  static ContentItems adjustContentForDisplayModeChange(DisplayMode from, DisplayMode to, const ContentItems& content);
  static AudioEnabledMap adjustAudioForDisplayModeChange(DisplayMode from, DisplayMode to,
                                                         const AudioEnabledMap& audio);
  static ScheduleScene mergeScheduleSceneForImport(const ScheduleScene& server, const ScheduleScene& local,
                                                   bool importAudio);
  static IntervalScene mergeIntervalSceneForImport(const IntervalScene& server, const IntervalScene& local,
                                                   bool importAudio);
  static Schedule mergeTimeOfDaySchedule(const Schedule& server, const Schedule& local, bool importAudio);
  static IntervalSchedule mergeIntervalSchedule(const IntervalSchedule& server, const IntervalSchedule& local,
                                                bool importAudio);
  // The local schedule with, scene by scene at the same index, the server's audio switches
  // (adjusted from the server scene's display mode to the local one's).
  static CombinedSchedule computeAudioOnlyMerge(const CombinedSchedule& local, const CombinedSchedule& server);
};

}  // namespace quorvel
