#include "app/features/midi/application/midi_led_sync_queue.h"

#include <exception>

namespace quorvel {

QCoro::Task<void> MidiLedSyncQueue::requestUpdate(std::vector<IntervalScene> scenes, int currentIndex) {
  _pendingScenes = std::move(scenes);
  _pendingCurrentIndex = currentIndex;
  _updatePending = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::requestClear(bool force) {
  _clearPending = true;
  // A waiting forced clear is never weakened by a later unforced one.
  if (force) _clearForce = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::requestClearThenUpdate(std::vector<IntervalScene> scenes, int currentIndex) {
  _clearPending = true;
  _pendingScenes = std::move(scenes);
  _pendingCurrentIndex = currentIndex;
  _updatePending = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::drain() {
  if (!_isProcessing) co_return;
  if (!_idleCompleter) _idleCompleter.emplace();
  qv::OneShot<> signal = *_idleCompleter;
  co_await signal;
}

void MidiLedSyncQueue::_finish() {
  _isProcessing = false;
  if (_idleCompleter) {
    _idleCompleter->complete();
    _idleCompleter.reset();
  }
}

QCoro::Task<void> MidiLedSyncQueue::_processIfIdle() {
  if (_isProcessing) co_return;
  _isProcessing = true;
  try {
    while (_clearPending || _updatePending) {
      if (_clearPending) {
        const bool force = _clearForce;
        _clearPending = false;
        _clearForce = false;
        co_await _writer.clearAllLeds(force);
      }
      if (_updatePending) {
        auto scenes = _pendingScenes;
        const int index = _pendingCurrentIndex;
        _updatePending = false;
        co_await _writer.updateLeds(std::move(scenes), index);
      }
    }
  } catch (...) {
    _finish();
    throw;
  }
  _finish();
}

}  // namespace quorvel
