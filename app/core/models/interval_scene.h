// One scene of the interval schedule: stepped through by timer, by hand or by MIDI.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/core/models/midi_mapping.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

class IntervalScene {
 public:
  std::string id;
  std::string name;
  // None makes the scene a cue: no timer, it stays until something moves the schedule on.
  std::optional<int> durationMinutes;
  DisplayMode displayMode = DisplayMode::independent;
  std::optional<GlobalCanvasExtension> canvasExtension;
  ContentItems contentItems;
  AudioEnabledMap audioEnabled;
  bool waitForVideos = false;
  std::optional<MidiMapping> midiMapping;

  static IntervalScene defaultScene(const std::string& name = "Scene 1");
  // New id; name, mode, extension, maps and wait flag of the scene; a cue without MIDI mapping.
  static IntervalScene fromScheduleScene(const ScheduleScene& s);

  std::optional<std::chrono::minutes> duration() const;
  bool hasContent() const;

  struct Changes {
    std::optional<std::string> id = {};
    std::optional<std::string> name = {};
    std::optional<int> durationMinutes = {};
    bool clearDuration = false;
    std::optional<DisplayMode> displayMode = {};
    std::optional<GlobalCanvasExtension> canvasExtension = {};
    bool clearCanvasExtension = false;
    std::optional<ContentItems> contentItems = {};
    std::optional<AudioEnabledMap> audioEnabled = {};
    std::optional<bool> waitForVideos = {};
    std::optional<MidiMapping> midiMapping = {};
    bool clearMidiMapping = false;
  };
  IntervalScene copyWith(const Changes& c) const;

  std::string durationString() const;  // "Cue", "45m", "2h", "1h 30m"
  std::string toString() const;

  bool operator==(const IntervalScene& o) const { return id == o.id; }

  Json toJson() const;
  static IntervalScene fromJson(const Json& json);
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::IntervalScene> {
  size_t operator()(const quorvel::IntervalScene& s) const { return std::hash<std::string>()(s.id); }
};
