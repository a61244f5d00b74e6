// The model types the MIDI feature reads: a scene's MIDI trigger and LED colour, and the interval
// scenes it resolves triggers against. The application core owns the real records; until they
// are available this feature keeps a minimal stand-in with the same names and fields, so only
// this header changes when it switches over.
#pragma once

#include <QtCore/QString>
#include <optional>

namespace quorvel {

// Kinds of MIDI message that can trigger a scene.
enum class MidiMessageType { noteOn, controlChange, programChange };

// A scene's MIDI trigger and LED colour. Values are limited to their ranges on construction.
struct MidiMapping {
  int channel = 0;    // 0-15, shown to users plus one
  int note = 0;       // note, controller or program number, 0-127
  MidiMessageType type = MidiMessageType::noteOn;
  int ledColor = 127;  // 0-127, 0 is off

  MidiMapping() = default;
  MidiMapping(int channel, int note, MidiMessageType type, int ledColor = 127);

  bool operator==(const MidiMapping&) const = default;

  // "Ch " and the channel plus one.
  QString channelDisplay() const;
  // "C4", "CC7", "PC5".
  QString shortDisplayString() const;
  // "Note C4", "CC #7", "PC #5".
  QString displayString() const;
};

// What the MIDI feature reads of an interval scene.
struct IntervalScene {
  QString name;
  std::optional<MidiMapping> midiMapping;
};

}  // namespace quorvel
