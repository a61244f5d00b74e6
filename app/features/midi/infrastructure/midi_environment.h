// What the MIDI feature needs of the application core besides the log port: the LED feedback
// setting. By default the preferences store; tests install a stand-in to flip it.
#pragma once

#include <QtCore/QString>

namespace quorvel {

// The file log category of the MIDI feature's lines (written through the log port, engine/log.h).
inline constexpr const char* kMidiLogCategory = "MIDI";

class MidiSettings {
 public:
  virtual ~MidiSettings() = default;
  // "midi_led_feedback", default true.
  virtual bool midiLedFeedback() const = 0;

  static MidiSettings& instance();
  static void setInstance(MidiSettings* settings);  // nullptr restores the default
};

}  // namespace quorvel
