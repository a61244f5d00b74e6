/*
 * Hashes trigger events and formats them as text for reading.
 */
#include "app/features/midi/domain/midi_trigger_event.h"

#include <functional>

namespace quorvel {

namespace {
// The shifted seed is mixed in along with the value, so the order in which fields are combined
// matters.
size_t combine(size_t seed, size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
}  // namespace

size_t MidiTriggerEvent::dedupeHash() const {
  size_t h = std::hash<int>{}(static_cast<int>(type));
  h = combine(h, std::hash<int>{}(channel));
  return combine(h, std::hash<int>{}(note));
}

// Extends dedupeHash with the velocity, so a field added there also enters this hash.
size_t MidiTriggerEvent::hash() const { return combine(dedupeHash(), std::hash<int>{}(velocity)); }

QString MidiTriggerEvent::toString() const {
  // Channels are stored from 0 but shown from 1: channel 0 prints as ch:1.
  return QStringLiteral("MidiTriggerEvent(%1 ch:%2 note:%3 vel:%4)")
      .arg(midiTypeLabel(type))
      .arg(channel + 1)
      .arg(note)
      .arg(velocity);
}

QString midiTypeLabel(MidiMessageType type) {
  switch (type) {
    case MidiMessageType::noteOn: return QStringLiteral("Note");
    case MidiMessageType::controlChange: return QStringLiteral("CC");
    case MidiMessageType::programChange: return QStringLiteral("PC");
  }
  return {};
}

}  // namespace quorvel
