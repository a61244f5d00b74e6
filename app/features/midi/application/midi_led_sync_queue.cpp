/*
 * Records LED requests as pending flags plus the newest scenes and index, and lets a single loop
 * carry them out through the writer. The request that finds the queue idle runs that loop in its
 * own coroutine; requests made during a write just change the pending state, which the loop reads
 * again afterwards. Callers of drain wait on a one-shot that _finish completes.
 */
#include "app/features/midi/application/midi_led_sync_queue.h"

#include <exception>

namespace quorvel {

QCoro::Task<void> MidiLedSyncQueue::requestUpdate(std::vector<IntervalScene> scenes, int currentIndex) {
  pendingScenes_ = std::move(scenes);
  pendingCurrentIndex_ = currentIndex;
  updatePending_ = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::requestClear(bool force) {
  clearPending_ = true;
  // A waiting forced clear is never weakened by a later unforced one.
  if (force) clearForce_ = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::requestClearThenUpdate(std::vector<IntervalScene> scenes, int currentIndex) {
  clearPending_ = true;
  pendingScenes_ = std::move(scenes);
  pendingCurrentIndex_ = currentIndex;
  updatePending_ = true;
  co_await _processIfIdle();
}

QCoro::Task<void> MidiLedSyncQueue::drain() {
  if (!isProcessing_) co_return;
  if (!idleCompleter_) idleCompleter_.emplace();
  // Awaits a copy, because _finish resets the member when the worker stops.
  qv::OneShot<> signal = *idleCompleter_;
  co_await signal;
}

void MidiLedSyncQueue::_finish() {
  isProcessing_ = false;
  if (idleCompleter_) {
    idleCompleter_->complete();
    idleCompleter_.reset();
  }
}

QCoro::Task<void> MidiLedSyncQueue::_processIfIdle() {
  if (isProcessing_) co_return;
  isProcessing_ = true;
  try {
    while (clearPending_ || updatePending_) {
      if (clearPending_) {
        // The flags are taken down before the await, so a request arriving during the write raises
        // them again and gets another pass.
        const bool force = clearForce_;
        clearPending_ = false;
        clearForce_ = false;
        co_await writer_.clearAllLeds(force);
      }
      if (updatePending_) {
        auto scenes = pendingScenes_;
        const int index = pendingCurrentIndex_;
        updatePending_ = false;
        co_await writer_.updateLeds(std::move(scenes), index);
      }
    }
  } catch (...) {
    _finish();
    throw;
  }
  _finish();
}

}  // namespace quorvel
