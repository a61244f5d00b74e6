/*
 * Turns a MIDI mapping into text for people and copies it with another LED colour. The long and
 * short forms both switch on the message type, which decides whether the number is spelled as a
 * note name or printed as it is.
 */
#include "app/core/models/midi_mapping.h"

#include <array>

namespace quorvel {

std::string MidiMapping::noteName(int n) {
  static constexpr std::array<const char*, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
  // Floor division keeps the name well defined for any number, though stored notes are 0–127.
  const int pc = ((n % 12) + 12) % 12;
  // Removing the pitch class first makes the division exact: 61 gives 1 and 60 / 12 - 1 = 4, so
  // "C#4"; -1 gives 11 and -12 / 12 - 1 = -2, so "B-2".
  const int octave = (n - pc) / 12 - 1;
  return std::string(names.at(static_cast<size_t>(pc))) + std::to_string(octave);
}

std::string MidiMapping::displayString() const {
  switch (type) {
    case MidiMessageType::noteOn: return "Note " + noteName(note);
    case MidiMessageType::controlChange: return "CC #" + std::to_string(note);
    case MidiMessageType::programChange: return "PC #" + std::to_string(note);
  }
  // Reached only by a value outside the enumeration, which gives an empty text.
  return {};
}

std::string MidiMapping::shortDisplayString() const {
  switch (type) {
    case MidiMessageType::noteOn: return noteName(note);
    case MidiMessageType::controlChange: return "CC" + std::to_string(note);
    case MidiMessageType::programChange: return "PC" + std::to_string(note);
  }
  return {};
}

std::string MidiMapping::channelDisplay() const { return "Ch " + std::to_string(channel + 1); }

// Equality includes the colour, so a copy with a different one no longer equals its source.
MidiMapping MidiMapping::copyWith(int newLedColor) const {
  MidiMapping m = *this;
  m.ledColor = newLedColor;
  return m;
}

std::string MidiMapping::toString() const { return "MidiMapping(" + displayString() + ", " + channelDisplay() + ")"; }

}  // namespace quorvel
