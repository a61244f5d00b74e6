// A received MIDI message as the MIDI logic sees it.
#pragma once

#include <QtCore/QString>
#include <cstddef>

#include "app/features/midi/domain/midi_model.h"

namespace quorvel {

struct MidiTriggerEvent {
  MidiMessageType type = MidiMessageType::noteOn;
  int channel = 0;
  int note = 0;
  int velocity = 0;

  bool operator==(const MidiTriggerEvent&) const = default;
  // Over type, channel, note and velocity.
  size_t hash() const;
  // Over type, channel and note only: a repeat with another velocity is the same trigger.
  size_t dedupeHash() const;
  // "MidiTriggerEvent(Note ch:1 note:60 vel:100)"
  QString toString() const;
};

// "Note", "CC" or "PC".
QString midiTypeLabel(MidiMessageType type);

}  // namespace quorvel
