// One parsed incoming MIDI channel message.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/features/midi/domain/midi_model.h"

namespace quorvel {

struct MidiMessage {
  MidiMessageType type = MidiMessageType::noteOn;
  int channel = 0;   // low nibble of the status byte
  int note = 0;      // first data byte
  int velocity = 0;  // second data byte; 127 for a program change

  bool operator==(const MidiMessage&) const = default;

  // Reads the first message of a packet: note-on, control change or program change; anything
  // else (note-off, pressure, pitch bend, system, a packet starting with a data byte) is none.
  static std::optional<MidiMessage> fromRawData(const std::vector<uint8_t>& data);
  // "MidiMessage(Note ch:1 note:60 vel:100)"
  QString toString() const;
};

}  // namespace quorvel
