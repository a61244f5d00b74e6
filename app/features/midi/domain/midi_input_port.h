// Incoming triggers as the MIDI logic and its dialogs reach them.
#pragma once

#include "app/features/midi/domain/midi_trigger_event.h"
#include "engine/broadcast.h"

namespace quorvel {

class MidiInputPort {
 public:
  virtual ~MidiInputPort() = default;
  // Every message published after the subscription was made.
  [[nodiscard]] virtual qv::Subscription subscribeTriggers(std::function<void(const MidiTriggerEvent&)> listener) = 0;
};

}  // namespace quorvel
