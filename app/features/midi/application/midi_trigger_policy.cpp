/*
 * Decides whether a trigger counts and which scene it selects. The policy remembers the hash and
 * time of the last accepted trigger; the resolver keeps no state and searches the scenes it is
 * given.
 */
#include "app/features/midi/application/midi_trigger_policy.h"

#include "engine/clock.h"

namespace quorvel {

bool MidiTriggerPolicy::shouldTrigger(const MidiTriggerEvent& event) {
  const size_t h = event.dedupeHash();
  const int64_t now = qv::Clock::instance().steadyNowMs();
  // A dropped repeat does not extend the window. With 50 ms, the same trigger at 0, 30 and 60 ms
  // is accepted, dropped and accepted.
  if (lastHash_ && *lastHash_ == h && lastTriggerTime_ && now - *lastTriggerTime_ < window) return false;
  lastHash_ = h;
  lastTriggerTime_ = now;
  return true;
}

void MidiTriggerPolicy::reset() {
  lastHash_.reset();
  lastTriggerTime_.reset();
}

bool MappedSceneResolver::_matches(const MidiTriggerEvent& event, const MidiMapping& mapping) {
  if (event.channel != mapping.channel || event.type != mapping.type || event.note != mapping.note) return false;
  // In MIDI, a note-on with velocity 0 means note-off, so releasing a pad selects nothing.
  return !(event.type == MidiMessageType::noteOn && event.velocity == 0);
}

std::optional<int> MappedSceneResolver::resolve(const MidiTriggerEvent& event,
                                                const std::vector<IntervalScene>& scenes) const {
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].midiMapping && _matches(event, *scenes[i].midiMapping)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace quorvel
