// The MIDI trigger that selects an interval scene, and the LED colour of its pad.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/models/model_enums.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

struct MidiMapping {
  int channel = 0;  // 0–15, shown to people as 1–16
  int note = 0;     // note, controller or program number, 0–127
  MidiMessageType type = MidiMessageType::noteOn;
  int ledColor = 127;  // 0–127, the velocity the controller profiles send for this pad

  // Note name of a number: "C" … "B" by n mod 12, then the octave n / 12 − 1 (60 is C4).
  static std::string noteName(int n);

  std::string displayString() const;       // "Note C4", "CC #7", "PC #3"
  std::string shortDisplayString() const;  // "C4", "CC7", "PC3"
  std::string channelDisplay() const;      // "Ch 1"
  MidiMapping copyWith(int newLedColor) const;

  bool operator==(const MidiMapping&) const = default;
  std::string toString() const;

  Json toJson() const;
  // Values are clamped into their ranges; an unknown type reads as noteOn. Throws
  // ScheduleFormatError on a member of the wrong JSON type.
  static MidiMapping fromJson(const Json& json);
};

struct MidiMappingHash {
  size_t operator()(const MidiMapping& m) const {
    return (static_cast<size_t>(m.channel) << 24) ^ (static_cast<size_t>(m.note) << 16) ^
           (static_cast<size_t>(m.type) << 8) ^ static_cast<size_t>(m.ledColor);
  }
};

}  // namespace quorvel
