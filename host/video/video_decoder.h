// One video file played into a render target of the decoder's canvas size. The compositor's
// render thread calls RenderFrame; everything else runs on the GUI thread.
//
// What sets it apart: looping queues the same file again each time it becomes current, so the
// player runs on without a gap; the sound is held at 0 after every start and seek until a frame
// has been drawn and the seek has settled (the audio gate, with a deadline), then faded in;
// every volume change is a 60 ms linear ramp; a player that does not stop within a second is
// quarantined, never destroyed while it may still run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "host/video/held_seek.h"
#include "host/video/media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/render_device.h"

namespace video {

class VideoDecoder {
 public:
  enum FitMode : int32_t { Fill = 0, Fit = 1, Stretch = 2 };

  // The newest generation known to be settled; shared with pending seek completions so a late
  // completion never touches a destroyed decoder.
  struct SeekState {
    std::atomic<int32_t> settled{0};
  };

  static constexpr int64_t kStartGateDeadlineMs = 5000;
  static constexpr int64_t kSeekGateDeadlineMs = 700;
  static constexpr int64_t kVolumeRampMs = 60;
  static constexpr int kStopWaitMs = 1000;
  // How long after a frame was drawn the position read is carried forward from it.
  static constexpr int64_t kCarryLimitMs = 100;
  // How many frames of steady playback the position's timeline is averaged over, how many it
  // takes before the average is used, and how far a frame may fall from it and still be on the
  // same timeline.
  static constexpr size_t kOffsetFrames = 16;
  static constexpr size_t kOffsetMinFrames = 4;
  static constexpr int64_t kOffsetJumpMs = 50;
  // A pass of the render loop draws one frame at most: a gap between two passes counts for no
  // more than a frame's time at 25 frames a second, the slowest the output plays.
  static constexpr int64_t kDrawablePassMs = 40;
  // A frame drawn this close to where a held seek landed is that landing's frame, and one up to
  // kLandingPlayedOnMs after it a frame played on from there (the hold over before it was drawn).
  static constexpr int64_t kLandingFrameMs = 20;
  static constexpr int64_t kLandingPlayedOnMs = 1000;
  // A landing kept for its frame goes this long after the landing at the latest: a render loop
  // that draws nothing for that long (a window not drawn, a machine starved of processor time)
  // does not keep whoever waits for it waiting on.
  static constexpr int64_t kLandingDrawnBoundMs = 1000;

  VideoDecoder(MediaPlayerFactory& factory, PlayerReaper& reaper, qv::Clock& clock = qv::Clock::instance());
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  bool Initialize(RenderDevice* device);
  bool PlayVideo(const std::string& path, int32_t fitMode, bool loop, const std::vector<std::string>& decoderPriority,
                 int32_t width, int32_t height);
  // PlayVideo for a decoder prepared beside the ones on air, without a render target: the player
  // opens the file with its renderer on `device` and decodes its first picture, and the decoder
  // draws nothing until GiveRenderTarget gives it a target of its canvas size. A new target's
  // memory is touched on the device thread, between two passes of the render loop, and that
  // takes a hundred milliseconds and more for a 1080p picture on a loaded machine: the pictures on
  // air would stand still meanwhile. The topology that takes this decoder hands it the target of
  // a decoder that leaves instead, whose memory is in use already.
  bool PrepareVideo(std::shared_ptr<RenderDevice> device, const std::string& path, int32_t fitMode, bool loop,
                    const std::vector<std::string>& decoderPriority, int32_t width, int32_t height);
  // The render target of a decoder that is leaving, for another of the same size; this one
  // draws nothing from now on. Null when it had none.
  std::unique_ptr<RenderTarget> TakeRenderTarget();
  // A render target to draw into from the next frame on (its size becomes the decoder's). Given
  // before PlayVideo, it is kept when it has the size PlayVideo asks for.
  void GiveRenderTarget(std::unique_ptr<RenderTarget> target);
  bool HasRenderTarget() const { return target_ != nullptr; }
  // A plain seek; it ends a hold in progress first. It lands on the key frame at or before the
  // position: quick, and it plays the frames from there on.
  void SeekTo(int64_t positionMs);
  // A seek due on screen at the hold's time (HeldSeek): playback holds, paused, until the hold
  // releases it; the player seeks exactly, or not at all when the picture it shows can simply wait
  // for the position (at or before it by no more than the time until it is due). Play and pause
  // asked for meanwhile are kept as the state it resumes to.
  // `landing` is held until the player's seek has finished (landed, failed, been replaced by a
  // later seek, or gone with its player): whoever shares it learns when every seek has. With
  // `untilDrawn`, a landing also waits for its frame (or one played on from it) to be drawn, for
  // another seek or a stop, or kLandingDrawnBoundMs at most: a player reports its landing before
  // the render loop has drawn the frame, on a loaded machine hundreds of ms before, and a picture
  // revealed at the landing would show the frame before it (the file's first, when the seek
  // waited for the file to load).
  void SeekToHeld(const std::shared_ptr<HeldSeek>& hold, std::shared_ptr<void> landing = nullptr,
                  bool untilDrawn = false);
  void SetPaused(bool paused);
  // Plays `rate` times as fast as the file's own rate (1: its own), the position moving on at that
  // rate between frames; a correction that moves the picture by a few frames without stopping it
  // (VideoTopology::NudgeAll). A seek, a held seek, a stop or a new file play at the file's own
  // rate again. The average the position is read on starts again at each change (the frames' offset
  // from when they fall due moves while the rate differs) and is not used until the rate is 1.
  void SetRate(double rate);
  double rate();
  void SetVolume(double volume);
  // The playing position in ms, between two frames carried on from the last one drawn.
  int64_t GetPosition();
  // What has been played since the file started: the media time of the frames drawn (the steps
  // between one drawn frame and the next; across the end of a looping file the rest of the pass
  // and the start of the next), and the passes of a looping file begun after its first. Unlike
  // the position, both go on growing over every pass of a loop, so a short loop sampled at a
  // multiple of its length is not mistaken for a video standing still. A seek adds nothing: the
  // count goes on from the first frame drawn after it. Read without waiting for a draw.
  //
  // `drawableMs` is what the output gave the decoder to draw in meanwhile: the time the
  // compositor's render loop went round while the decoder played (not paused, not held), each
  // pass counting for at most kDrawablePassMs. A render loop that stands still (a machine short of
  // processor time) gives little, one that runs on gives all the time that passed: a decoder
  // that played much less than that is stuck, one that played what it was given is not.
  struct PlayedSoFar {
    int64_t playedMs = 0;
    int64_t passes = 0;
    int64_t drawableMs = 0;
  };
  PlayedSoFar Played() const;
  // Compositor render thread: answers true when a new frame was drawn into the render target.
  bool RenderFrame();
  // True once the file being played has a frame to draw (drawn already, or waiting).
  bool HasFrame();
  // While held, frames wait undrawn (RenderFrame answers false). A decoder prepared beside the
  // ones on air holds its first picture: drawing it builds the player's shaders and buffers on
  // the shared device (hundreds of milliseconds on a software renderer), which would hold the
  // render loop and the pictures on air; it is drawn once a topology takes the decoder.
  void HoldDrawing(bool hold);
  // While drawing is held and the first frame waits: does what it can of drawing that frame on
  // the calling thread (MediaPlayer::DrawAhead), so that the render thread's first draw of a
  // prepared decoder, which falls into a change's black, is short. True when something was done.
  bool DrawAhead();
  void Stop();
  void Shutdown();
  // Shutdown for a decoder that is going away (close, a key leaving the topology): the player is
  // asked to stop and handed to the reaper at once instead of being waited for here; the reaper
  // destroys it only once it reads stopped.
  void Retire();

  // For the compositor, read without the lock while the decoder's topology is stable.
  RenderTarget* renderTarget() const { return target_.get(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Read-outs for diagnostics and tests.
  bool gateClosed() const { return gateClosed_.load(); }
  bool held();
  int32_t generation() const { return generation_.load(); }
  float appliedVolume();
  size_t quarantinedCount();
  const std::string& path() const { return path_; }

  // The display-ratio value for a fit mode; false when none is set.
  static bool RatioForFit(int32_t fitMode, float* value);
  static const std::vector<std::string>& DefaultDecoders();

 private:
  void ReleaseRenderTarget();
  // PlayVideo and PrepareVideo: with `device`, the player is bound to it instead of a target.
  bool Start(const std::string& path, int32_t fitMode, bool loop, const std::vector<std::string>& decoderPriority,
             int32_t width, int32_t height, std::shared_ptr<RenderDevice> device);
  // The first half of a stop, under the lock: sweep the quarantine, reset the gate, detach the
  // callbacks and ask the player to stop. Answers the player, no longer the current one.
  std::unique_ptr<MediaPlayer> RequestStopLocked();
  void StartVolumeRampLocked(float target);
  void OpenGateLocked();
  // Closes the gate and asks the player to seek (with the player's seek flags); `landed` runs
  // with the seek's result.
  void SeekLocked(int64_t positionMs, int flags, std::function<void(int64_t)> landed);
  void ReleaseHold(const HeldSeek* hold);
  // GUI thread: keeps a held seek's landing until the frame at `landedMs` is drawn, unless it is
  // drawn already or the hold is over.
  void KeepLandingUntilDrawn(std::shared_ptr<void> landing, int64_t landedMs);
  // A frame drawn at `drawnMs` shows a held seek that landed at `landedMs`.
  static bool ShowsLandingLocked(int64_t drawnMs, int64_t landedMs);
  // Ends a hold at once: the player takes the state asked for meanwhile.
  void EndHoldLocked();
  // Playback resumed from the frame drawn during a hold: the position moves on from now, not
  // from when that frame was drawn.
  void RestartCarryLocked();
  // Back at the file's own rate (a seek, a stop, a new file).
  void ResetRateLocked();
  // Forgets the running average of the frames' offsets.
  void ClearOffsetsLocked();
  // Adds a newly drawn frame's offset from when it fell due to the running average.
  void NoteFrameOffsetLocked(int64_t position, int64_t dueAtMs);
  // Counts what a newly drawn frame at `position` played since the frame drawn before it.
  void NotePlayedLocked(int64_t position);

  MediaPlayerFactory& factory_;
  PlayerReaper& reaper_;
  qv::Clock& clock_;

  RenderDevice* device_ = nullptr;
  std::unique_ptr<RenderTarget> target_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<MediaPlayer> player_;
  std::vector<std::unique_ptr<MediaPlayer>> quarantined_;
  std::mutex mutex_;
  // When the player announced the frame waiting to be drawn (the first announcement since the
  // last one was taken), kNoFrame when none waits. The player announces a frame when it falls
  // due, so this is the moment the frame belongs to on the player's own timeline; drawing it
  // takes a varying while after that on a software renderer.
  static constexpr int64_t kNoFrame = std::numeric_limits<int64_t>::min();
  std::shared_ptr<std::atomic<int64_t>> frameDueAtMs_ = std::make_shared<std::atomic<int64_t>>(kNoFrame);
  std::string path_;
  // The looping callback reads the path from a player thread; it gets its own copy.
  int32_t fitMode_ = Fill;
  bool targetBound_ = false;
  bool drawingHeld_ = false;
  std::shared_ptr<SeekState> seekState_ = std::make_shared<SeekState>();
  std::atomic<float> targetVolume_{0.f};
  float appliedVolume_ = 0.f;
  std::atomic<bool> gateClosed_{false};
  std::atomic<bool> awaitingFirstFrame_{false};
  std::atomic<int32_t> generation_{0};
  int64_t gateDeadlineMs_ = 0;
  bool rampActive_ = false;
  float rampFrom_ = 0.f;
  float rampTo_ = 0.f;
  int64_t rampStartMs_ = 0;
  // The player's position when it last drew a frame, and when that frame fell due; -1 after a
  // start or a seek until the next frame is drawn.
  int64_t drawnPositionMs_ = -1;
  int64_t drawnAtMs_ = 0;
  // The last position answered while playback ran, and the frame it was carried from (-1: none
  // since a start, a seek or a pause): a read never answers less than the one before on the same
  // timeline.
  int64_t lastAnswerMs_ = -1;
  int64_t lastAnswerFrameMs_ = -1;
  std::shared_ptr<HeldSeek> hold_;
  // A held seek's landing kept until its frame (at landingAtMs_) is drawn; let go also when
  // another seek is asked or the file stops.
  std::shared_ptr<void> landingUntilDrawn_;
  int64_t landingAtMs_ = -1;
  // Counts the landings kept, so that the bound on one lets go of that one only.
  int64_t landingsKept_ = 0;
  bool playWhenReleased_ = false;
  // The player's speed (SetRate).
  double rate_ = 1.0;
  // Lets a hold's release, which runs on the GUI thread, find out that the decoder is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // (frame time - when it fell due) of the last frames of steady playback; their mean places
  // the timeline steadier than any one frame does. Emptied when the frames stop following one
  // timeline (a seek, a start, a pause, a wrap, a stall).
  std::array<int64_t, kOffsetFrames> offsets_{};
  size_t offsetCount_ = 0;
  size_t offsetNext_ = 0;
  int64_t offsetSum_ = 0;
  // Played(): written under the lock by the render thread, read without it.
  bool looping_ = false;
  int64_t lastStepMs_ = 0;  // the last forward step between two drawn frames
  std::atomic<int64_t> playedMs_{0};
  std::atomic<int64_t> passes_{0};
  std::atomic<int64_t> drawableMs_{0};
  // When the render loop last went round for this decoder (-1: not since the file started), and
  // whether the player was last asked to play (a hold pauses it besides).
  int64_t lastPassMs_ = -1;
  bool playing_ = false;
};

}  // namespace video
