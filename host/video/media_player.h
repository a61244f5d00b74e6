// The media player a video decoder drives: one per played file. Production plays with libmpv
// and draws through its OpenGL render API (MpvMediaPlayer); tests use a scripted fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace video {

class RenderDevice;
class RenderTarget;

enum class PlayerState : int { Stopped = 0, Playing = 1, Paused = 2 };

// Bits of the media status the decoder reads.
inline constexpr uint32_t kMediaStatusLoaded = 1u << 2;
inline constexpr uint32_t kMediaStatusInvalid = 1u << 31;

// Seek flags: relative to the media start, to a key frame, trying cached data first.
inline constexpr int kSeekFromStartKeyFrame = 0x502;
// The same, to the exact position: the player decodes from the key frame before it and shows
// nothing before the position.
inline constexpr int kSeekFromStartExact = 0x402;
// Flag of a queued next media: its start position is relative to the media start.
inline constexpr int kNextMediaFromStart = 2;
// Result of a seek completion whose seek was skipped because a newer one replaced it.
inline constexpr int64_t kSeekSkipped = -2;

struct MediaEvent {
  int64_t error = 0;
  std::string category;
  std::string detail;
};

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;

  virtual void SetVolume(float volume) = 0;
  // Callbacks run on player threads; an empty function removes the callback.
  virtual void OnStateChanged(std::function<void(PlayerState)> cb) = 0;
  virtual void OnMediaStatusChanged(std::function<bool(uint32_t status)> cb) = 0;
  virtual void OnEvent(std::function<bool(const MediaEvent&)> cb) = 0;
  // Called whenever a new frame should be drawn.
  virtual void SetRenderCallback(std::function<void()> cb) = 0;
  // Called when a media becomes current, including the first one set by SetMedia.
  virtual void OnCurrentMediaChanged(std::function<void()> cb) = 0;

  // Decoder names in the order to try them.
  virtual void SetVideoDecoders(const std::vector<std::string>& names) = 0;
  // Later renders draw into this target (its device's renderer is made at the first binding).
  // The target outlives the binding; null unbinds it (nothing is drawn until the next one).
  virtual void SetRenderTarget(RenderTarget* target) = 0;
  // The device the player's renderer lives on, for a player that has no target yet: it decodes
  // and announces its frames, and draws once SetRenderTarget gives it a target.
  virtual void SetRenderDevice(std::shared_ptr<RenderDevice> device) = 0;
  // Size of the drawing surface; -1 by -1 releases the renderer's graphics resources.
  virtual void SetVideoSurfaceSize(int width, int height) = 0;
  // Repeat count: 0 plays the media once.
  virtual void SetLoop(int count) = 0;
  // Epsilon: keep the picture ratio; -epsilon: keep it and crop to fill; 0: stretch.
  virtual void SetDisplayRatio(float value) = 0;
  virtual void SetMedia(const std::string& path) = 0;
  virtual void SetState(PlayerState state) = 0;
  // Plays `speed` times as fast as the media's own rate (1: its own). A player that cannot change
  // its speed plays on at its own.
  virtual void SetSpeed(double speed) { (void)speed; }
  // Queues the media that plays when the current one ends; an empty path clears the queue.
  virtual void SetNextMedia(const std::string& path, int64_t startPositionMs, int flags) = 0;

  virtual int64_t DurationMs() = 0;
  // Draws the current frame into the bound target on the calling (render) thread. Answers
  // whether a frame was drawn.
  virtual bool RenderVideo() = 0;
  // For a player that draws nowhere yet: does what it can of drawing the waiting frame on the
  // calling thread, so that the render thread's first draw of it is short. False when there was
  // nothing to do (no frame waits, or the renderer needs the device).
  virtual bool DrawAhead() { return false; }
  virtual int64_t PositionMs() = 0;
  // The completion runs exactly once on a player thread with the time of the first frame after
  // the seek (0 or more), or a negative code; kSeekSkipped when a newer seek replaced it.
  virtual void Seek(int64_t positionMs, int flags, std::function<void(int64_t)> completion) = 0;
  virtual PlayerState State() = 0;
  // Waits until the state is reached; false after the time-out.
  virtual bool WaitFor(PlayerState state, int timeoutMs) = 0;
};

// Makes players; the decoder asks for one at every start.
class MediaPlayerFactory {
 public:
  virtual ~MediaPlayerFactory() = default;
  virtual std::unique_ptr<MediaPlayer> CreatePlayer() = 0;
};

}  // namespace video
