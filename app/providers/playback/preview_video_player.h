// A video player of the editor's preview, as the playback state and live display control see
// it. The main screen creates the players and hands them to PlaybackNotifier, which disposes them.
#pragma once

#include <cstdint>

#include <qcoro/qcorotask.h>

namespace quorvel {

class PreviewVideoPlayer {
 public:
  virtual ~PreviewVideoPlayer() = default;

  // True once the file is open and its duration known.
  virtual bool isInitialized() const = 0;
  // Current position and length in whole milliseconds (0 before initialisation).
  virtual int64_t position() const = 0;
  virtual int64_t duration() const = 0;

  // 0.0 silent … 1.0 full.
  virtual QCoro::Task<void> setVolume(double volume) = 0;
  virtual QCoro::Task<void> play() = 0;
  virtual QCoro::Task<void> pause() = 0;
  virtual QCoro::Task<void> seekTo(int64_t positionMs) = 0;
  // Releases the decoder; the player is not used afterwards.
  virtual QCoro::Task<void> dispose() = 0;
};

}  // namespace quorvel
