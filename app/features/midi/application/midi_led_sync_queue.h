// Runs at most one LED job at a time and coalesces requests that arrive meanwhile: only the
// newest scene state is written, and a clear is never interleaved with an update.
#pragma once

#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "engine/one_shot.h"
#include "app/features/midi/domain/midi_led_writer.h"

namespace quorvel {

class MidiLedSyncQueue {
 public:
  explicit MidiLedSyncQueue(MidiLedWriter& writer) : _writer(writer) {}

  // Each completes when the worker it started stops (passing on a writer failure), or at once
  // when a worker was already running; that worker serves the request.
  QCoro::Task<void> requestUpdate(std::vector<IntervalScene> scenes, int currentIndex);
  QCoro::Task<void> requestClear(bool force);
  QCoro::Task<void> requestClearThenUpdate(std::vector<IntervalScene> scenes, int currentIndex);
  // Completes when the running worker stops, or at once when none runs.
  QCoro::Task<void> drain();

  bool isProcessing() const { return _isProcessing; }

 private:
  QCoro::Task<void> _processIfIdle();
  void _finish();

  MidiLedWriter& _writer;
  bool _isProcessing = false;
  bool _updatePending = false;
  bool _clearPending = false;
  bool _clearForce = false;
  std::vector<IntervalScene> _pendingScenes;
  int _pendingCurrentIndex = -1;
  std::optional<qv::OneShot<>> _idleCompleter;
};

}  // namespace quorvel
