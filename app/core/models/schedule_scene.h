// One scene of a day schedule: the picture of every display between two minutes of the day.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/insertion_map.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"

namespace quorvel {

// Maps keyed by display index (0-based position in the display list sorted by desktop position),
// in insertion order. A display may be listed with no content (nullopt).
using ContentItems = InsertionMap<int, std::optional<MediaItem>>;
using AudioEnabledMap = InsertionMap<int, bool>;
using VideoPaths = InsertionMap<int, std::optional<std::string>>;

// A new random version-4 UUID string (lower case, without braces).
std::string newUuid();

// Minutes of the day as "HH:MM" (hour 24 prints 24:00).
std::string formatMinutesOfDay(int minutes);

class ScheduleScene {
 public:
  std::string id;
  std::string name;
  int startMinutes = 0;   // inclusive
  int endMinutes = 1440;  // exclusive
  DisplayMode displayMode = DisplayMode::independent;
  std::optional<GlobalCanvasExtension> canvasExtension;
  ContentItems contentItems;
  AudioEnabledMap audioEnabled;
  bool waitForVideos = false;

  // New id, the name, 0–1440, independent, nothing else.
  static ScheduleScene allDay(const std::string& name = "All Day");

  VideoPaths videoPaths() const;
  bool hasContent() const;
  int length() const { return endMinutes - startMinutes; }

  struct Changes {
    std::optional<std::string> id = {};
    std::optional<std::string> name = {};
    std::optional<int> startMinutes = {};
    std::optional<int> endMinutes = {};
    std::optional<DisplayMode> displayMode = {};
    std::optional<GlobalCanvasExtension> canvasExtension = {};
    bool clearCanvasExtension = false;
    std::optional<ContentItems> contentItems = {};
    std::optional<AudioEnabledMap> audioEnabled = {};
    std::optional<bool> waitForVideos = {};
  };
  ScheduleScene copyWith(const Changes& c) const;

  std::string timeRangeString() const;  // "00:00 - 24:00"
  std::string toString() const;

  // Identity is the id.
  bool operator==(const ScheduleScene& o) const { return id == o.id; }

  Json toJson() const;
  static ScheduleScene fromJson(const Json& json);
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::ScheduleScene> {
  size_t operator()(const quorvel::ScheduleScene& s) const { return std::hash<std::string>()(s.id); }
};
