/*
 * Builds MIDI mappings with their numbers forced into range and turns them into short and long
 * display texts.
 */
#include "app/features/midi/domain/midi_model.h"

#include <algorithm>

namespace quorvel {

namespace {
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Note 60 gives index 0 and octave 60 / 12 - 1 = 4, so "C4"; note 0 gives "C-1" and 127 gives
// "G9". A negative note would index outside the table.
QString noteName(int note) {
  return QString::fromLatin1(kNoteNames[note % 12]) + QString::number(note / 12 - 1);
}
}  // namespace

// Out-of-range values are clamped, not rejected: channel 20 becomes 15, which channelDisplay shows
// as "Ch 16".
MidiMapping::MidiMapping(int ch, int n, MidiMessageType t, int led)
    : channel(std::clamp(ch, 0, 15)), note(std::clamp(n, 0, 127)), type(t), ledColor(std::clamp(led, 0, 127)) {}

QString MidiMapping::channelDisplay() const { return QStringLiteral("Ch ") + QString::number(channel + 1); }

QString MidiMapping::shortDisplayString() const {
  switch (type) {
    case MidiMessageType::noteOn:
      return noteName(note);
    case MidiMessageType::controlChange:
      return QStringLiteral("CC") + QString::number(note);
    case MidiMessageType::programChange:
      return QStringLiteral("PC") + QString::number(note);
  }
  return {};
}

QString MidiMapping::displayString() const {
  switch (type) {
    case MidiMessageType::noteOn:
      return QStringLiteral("Note ") + noteName(note);
    case MidiMessageType::controlChange:
      return QStringLiteral("CC #") + QString::number(note);
    case MidiMessageType::programChange:
      return QStringLiteral("PC #") + QString::number(note);
  }
  return {};
}

}  // namespace quorvel
