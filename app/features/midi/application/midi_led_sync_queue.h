// Runs at most one LED job at a time and coalesces requests that arrive meanwhile: only the
// newest scene state is written, and a clear is never interleaved with an update.
#pragma once

#include <qcoro/qcorotask.h>
#include <optional>
#include <vector>

#include "app/features/midi/domain/midi_led_writer.h"
#include "engine/one_shot.h"

namespace quorvel {

class MidiLedSyncQueue {
 public:
  explicit MidiLedSyncQueue(MidiLedWriter& writer) : writer_(writer) {}

  // Each completes when the worker it started stops (passing on a writer failure), or at once
  // when a worker was already running; that worker serves the request.
  QCoro::Task<void> requestUpdate(std::vector<IntervalScene> scenes, int currentIndex);
  QCoro::Task<void> requestClear(bool force);
  QCoro::Task<void> requestClearThenUpdate(std::vector<IntervalScene> scenes, int currentIndex);
  // Completes when the running worker stops, or at once when none runs.
  QCoro::Task<void> drain();

  bool isProcessing() const { return isProcessing_; }

 private:
  QCoro::Task<void> _processIfIdle();
  void _finish();

  MidiLedWriter& writer_;
  bool isProcessing_ = false;
  bool updatePending_ = false;
  bool clearPending_ = false;
  bool clearForce_ = false;
  std::vector<IntervalScene> pendingScenes_;
  int pendingCurrentIndex_ = -1;
  std::optional<qv::OneShot<>> idleCompleter_;
};

}  // namespace quorvel
