/*
 * Parses the first message of a raw MIDI packet and formats a parsed message as text.
 */
#include "app/features/midi/infrastructure/midi_message.h"

#include "app/features/midi/domain/midi_trigger_event.h"

namespace quorvel {

// Example: {0x93, 60, 100} is a note-on with channel 3, note 60, velocity 100. Truncated messages
// give none.
std::optional<MidiMessage> MidiMessage::fromRawData(const std::vector<uint8_t>& data) {
  if (data.empty()) return std::nullopt;
  const int status = data[0];
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0x90:
      if (data.size() < 3) return std::nullopt;
      return MidiMessage{MidiMessageType::noteOn, channel, data[1], data[2]};
    case 0xB0:
      if (data.size() < 3) return std::nullopt;
      return MidiMessage{MidiMessageType::controlChange, channel, data[1], data[2]};
    case 0xC0:
      if (data.size() < 2) return std::nullopt;
      // A program change has one data byte, so two bytes are enough here.
      return MidiMessage{MidiMessageType::programChange, channel, data[1], 127};
    default: return std::nullopt;
  }
}

QString MidiMessage::toString() const {
  // Channels are stored as 0–15 and shown as 1–16.
  return QStringLiteral("MidiMessage(%1 ch:%2 note:%3 vel:%4)")
      .arg(midiTypeLabel(type))
      .arg(channel + 1)
      .arg(note)
      .arg(velocity);
}

}  // namespace quorvel
