// LED output to the connected controller.
#pragma once

#include <qcoro/qcorotask.h>
#include <vector>

#include "app/features/midi/domain/midi_model.h"

namespace quorvel {

class MidiLedWriter {
 public:
  virtual ~MidiLedWriter() = default;
  // Lights every mapped pad; currentIndex -1 dims them all.
  virtual QCoro::Task<void> updateLeds(std::vector<IntervalScene> scenes, int currentIndex) = 0;
  virtual QCoro::Task<void> clearAllLeds(bool force) = 0;
};

}  // namespace quorvel
