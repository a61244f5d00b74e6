// Drops repeats of the same trigger (type, channel and note) within a window counted from the
// last accepted trigger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/features/midi/domain/midi_trigger_event.h"

namespace quorvel {

class MidiTriggerPolicy {
 public:
  explicit MidiTriggerPolicy(int64_t windowMs = 50) : window(windowMs) {}
  bool shouldTrigger(const MidiTriggerEvent& event);
  void reset();

  int64_t window;

 private:
  std::optional<size_t> lastHash_;
  std::optional<int64_t> lastTriggerTime_;  // steady ms
};

// Finds the scene a trigger selects: the first, in list order, whose mapping matches.
class MappedSceneResolver {
 public:
  std::optional<int> resolve(const MidiTriggerEvent& event, const std::vector<IntervalScene>& scenes) const;
  static bool _matches(const MidiTriggerEvent& event, const MidiMapping& mapping);
};

}  // namespace quorvel
