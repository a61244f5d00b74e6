#include "host/video/video_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/messenger.h"
#include "host/video/video_log.h"

namespace video {
namespace {

constexpr const char* kCat = "VIDEO_DECODER";

#define DLOG_INFO(...) VideoLog(VideoLogLevel::Info, kCat, __VA_ARGS__)
#define DLOG_WARN(...) VideoLog(VideoLogLevel::Warning, kCat, __VA_ARGS__)
#define DLOG_ERROR(...) VideoLog(VideoLogLevel::Error, kCat, __VA_ARGS__)

const char* stateName(PlayerState s) {
  switch (s) {
    case PlayerState::Stopped: return "Stopped";
    case PlayerState::Playing: return "Playing";
    case PlayerState::Paused: return "Paused";
  }
  return "unknown";
}

}  // namespace

VideoDecoder::VideoDecoder(MediaPlayerFactory& factory, PlayerReaper& reaper, qv::Clock& clock)
    : factory_(factory), reaper_(reaper), clock_(clock) {}

VideoDecoder::~VideoDecoder() {
  Shutdown();
  seekState_.reset();
  // Quarantined players go to the reaper, which destroys each only once it reads stopped.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : quarantined_) reaper_.Adopt(std::move(p));
  quarantined_.clear();
}

const std::vector<std::string>& VideoDecoder::DefaultDecoders() {
  // The player's own choice of the best working hardware path, software when there is none.
  static const std::vector<std::string> names = {"auto"};
  return names;
}

bool VideoDecoder::RatioForFit(int32_t fitMode, float* value) {
  const float eps = std::numeric_limits<float>::epsilon();
  switch (fitMode) {
    case Fill: *value = -eps; return true;
    case Fit: *value = eps; return true;
    case Stretch: *value = 0.f; return true;
    default: return false;
  }
}

bool VideoDecoder::Initialize(RenderDevice* device) {
  if (!device) {
    DLOG_ERROR("Initialize called with null device or context");
    return false;
  }
  device_ = device;
  DLOG_INFO("Initialized");
  return true;
}

void VideoDecoder::ReleaseRenderTarget() {
  target_.reset();
  width_ = 0;
  height_ = 0;
}

bool VideoDecoder::PlayVideo(const std::string& path, int32_t fitMode, bool loop,
                             const std::vector<std::string>& decoderPriority, int32_t width, int32_t height) {
  return Start(path, fitMode, loop, decoderPriority, width, height, nullptr);
}

bool VideoDecoder::PrepareVideo(std::shared_ptr<RenderDevice> device, const std::string& path, int32_t fitMode,
                                bool loop, const std::vector<std::string>& decoderPriority, int32_t width,
                                int32_t height) {
  if (!device) {
    DLOG_ERROR("PrepareVideo called without a device");
    return false;
  }
  return Start(path, fitMode, loop, decoderPriority, width, height, std::move(device));
}

std::unique_ptr<RenderTarget> VideoDecoder::TakeRenderTarget() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (player_) player_->SetRenderTarget(nullptr);
  targetBound_ = false;
  width_ = 0;
  height_ = 0;
  return std::move(target_);
}

void VideoDecoder::GiveRenderTarget(std::unique_ptr<RenderTarget> target) {
  if (!target) return;
  std::unique_ptr<RenderTarget> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(target_);
    target_ = std::move(target);
    width_ = target_->Width();
    height_ = target_->Height();
    if (player_) {
      player_->SetRenderTarget(target_.get());
      player_->SetVideoSurfaceSize(width_, height_);
      targetBound_ = true;
    }
  }
  // Freed on the device thread, which may be drawing this decoder's frame: never under the lock.
  old.reset();
}

bool VideoDecoder::Start(const std::string& path, int32_t fitMode, bool loop,
                         const std::vector<std::string>& decoderPriority, int32_t width, int32_t height,
                         std::shared_ptr<RenderDevice> device) {
  if (!device_) {
    DLOG_ERROR("PlayVideo called before Initialize");
    return false;
  }
  Stop();
  if (!device_) {
    DLOG_ERROR("Failed to create render target for video");
    return false;
  }
  if (target_ && (width_ != width || height_ != height)) ReleaseRenderTarget();
  if (device) {
    // Drawn into only once a target comes (GiveRenderTarget); the size is the one it will have.
    width_ = width;
    height_ = height;
  } else if (!target_) {
    uint32_t error = 0;
    target_ = (width > 0 && height > 0) ? device_->CreateRenderTarget(width, height, &error) : nullptr;
    if (!target_) {
      DLOG_ERROR("Failed to create render texture %dx%d, hr=0x%08X", width, height, error);
      DLOG_ERROR("Failed to create render target for video");
      return false;
    }
    width_ = width;
    height_ = height;
    DLOG_INFO("Created render target %dx%d", width, height);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  player_ = factory_.CreatePlayer();
  if (!player_) {
    DLOG_ERROR("Failed to create media player");
    return false;
  }
  player_->SetVolume(0.f);

  // Close the gate for the start.
  appliedVolume_ = 0.f;
  rampActive_ = false;
  gateClosed_ = true;
  awaitingFirstFrame_ = true;
  const int32_t gen = ++generation_;
  seekState_->settled.store(gen);
  targetVolume_ = 0.f;
  gateDeadlineMs_ = clock_.steadyNowMs() + kStartGateDeadlineMs;

  DLOG_INFO("Playing video: %s (%dx%d)", path.c_str(), width, height);
  path_ = path;
  rate_ = 1.0;
  fitMode_ = fitMode;
  frameDueAtMs_->store(kNoFrame);
  drawnPositionMs_ = -1;
  lastAnswerFrameMs_ = -1;
  targetBound_ = false;
  looping_ = loop;
  lastStepMs_ = 0;
  playedMs_ = 0;
  passes_ = 0;
  drawableMs_ = 0;
  lastPassMs_ = -1;

  player_->OnStateChanged([](PlayerState s) { DLOG_INFO("MDK state: %s", stateName(s)); });
  MediaPlayer* raw = player_.get();
  player_->OnMediaStatusChanged([raw](uint32_t status) {
    if (status & kMediaStatusLoaded) DLOG_INFO("Loaded (duration: %lld ms)", static_cast<long long>(raw->DurationMs()));
    if (status & kMediaStatusInvalid) DLOG_ERROR("MediaStatus: Invalid");
    return true;
  });
  player_->OnEvent([](const MediaEvent& e) {
    if (e.category == "error") {
      DLOG_ERROR("MDK error: %s - %s", e.category.c_str(), e.detail.c_str());
    } else if (e.category == "decoder") {
      DLOG_INFO("MDK decoder: %s", e.detail.c_str());
    }
    return false;
  });

  player_->SetVideoDecoders(decoderPriority.empty() ? DefaultDecoders() : decoderPriority);
  if (target_) {
    player_->SetRenderTarget(target_.get());
  } else {
    player_->SetRenderDevice(std::move(device));
  }
  player_->SetVideoSurfaceSize(width, height);
  targetBound_ = target_ != nullptr;

  auto due = frameDueAtMs_;
  qv::Clock* clock = &clock_;
  player_->SetRenderCallback([due, clock] {
    // A second announcement before the first was taken keeps the first one's time.
    int64_t none = kNoFrame;
    due->compare_exchange_strong(none, clock->steadyNowMs());
  });
  if (loop) {
    // Queue the same file each time one becomes current: the player switches to the copy at
    // the end of each pass without a gap.
    player_->OnCurrentMediaChanged([raw, path] {
      if (!path.empty()) raw->SetNextMedia(path, 0, kNextMediaFromStart);
    });
  } else {
    player_->SetLoop(0);
  }
  float ratio = 0.f;
  if (RatioForFit(fitMode, &ratio)) player_->SetDisplayRatio(ratio);
  player_->SetMedia(path);
  player_->SetState(PlayerState::Playing);
  playing_ = true;
  DLOG_INFO("Video playback started");
  return true;
}

void VideoDecoder::SeekTo(int64_t positionMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_) return;
  EndHoldLocked();
  SeekLocked(positionMs, kSeekFromStartKeyFrame, nullptr);
}

void VideoDecoder::SeekToHeld(const std::shared_ptr<HeldSeek>& hold, std::shared_ptr<void> landing, bool untilDrawn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_ || !hold) return;
  ResetRateLocked();
  // Playing steadily on a picture at or before the position by no more than the time left until
  // it is due: holding that picture and resuming in time puts the position on screen when due,
  // with no seek and nothing shown twice (a picture ahead of where it should be waits for it).
  const bool steady = !hold_ && player_->State() == PlayerState::Playing && !awaitingFirstFrame_ &&
                      drawnPositionMs_ >= 0 && seekState_->settled.load() == generation_.load();
  // A hold that replaces another keeps the state asked for during the first.
  if (!hold_) playWhenReleased_ = player_->State() == PlayerState::Playing;
  hold_ = hold;
  std::weak_ptr<int> alive = alive_;
  const HeldSeek* raw = hold.get();
  const size_t member = hold->Join([this, alive, raw] {
    if (!alive.expired()) ReleaseHold(raw);
  });
  if (player_->State() != PlayerState::Paused) player_->SetState(PlayerState::Paused);
  if (steady) {
    // Read once paused: the picture that stays on screen.
    const int64_t at = player_->PositionMs();
    const int64_t ahead = hold->positionMs() - at;
    if (ahead >= 0 && ahead <= hold->dueAtMs() - clock_.steadyNowMs()) {
      hold->Landed(member, at);
      return;
    }
  }
  std::weak_ptr<HeldSeek> weak = hold;
  SeekLocked(hold->positionMs(), kSeekFromStartExact,
             [weak, member, alive, this, untilDrawn, landing = std::move(landing)](int64_t result) mutable {
               // Without `untilDrawn` the landing goes here, when this seek has finished; with it, it
               // goes once its frame is drawn. (A landing owns no object: its share is what counts.)
               const bool keep = untilDrawn && result >= 0;
               std::shared_ptr<void> kept = keep ? std::move(landing) : nullptr;
               landing.reset();
               qv::postToEventLoop([weak, member, result, alive, this, keep, kept = std::move(kept)]() mutable {
                 if (auto h = weak.lock()) h->Landed(member, result);
                 if (keep && !alive.expired()) KeepLandingUntilDrawn(std::move(kept), result);
               });
             });
  // An exact seek decodes from the key frame before its position, for as long as its due time
  // allows: the sound stays held (the player is paused anyway) without taking that for a lost
  // completion.
  gateDeadlineMs_ = std::max(gateDeadlineMs_, hold->dueAtMs() + HeldSeek::kReleaseBoundMs);
}

void VideoDecoder::SeekLocked(int64_t positionMs, int flags, std::function<void(int64_t)> landed) {
  ResetRateLocked();
  rampActive_ = false;
  gateClosed_ = true;
  player_->SetVolume(0.f);
  appliedVolume_ = 0.f;
  const int32_t gen = ++generation_;
  gateDeadlineMs_ = clock_.steadyNowMs() + kSeekGateDeadlineMs;
  landingUntilDrawn_.reset();
  drawnPositionMs_ = -1;
  lastAnswerFrameMs_ = -1;
  std::shared_ptr<SeekState> state = seekState_;
  player_->Seek(positionMs, flags, [state, gen, landed = std::move(landed)](int64_t result) mutable {
    // Whatever the result, this seek ends here: what `landed` holds goes with this call, not
    // whenever the player lets go of the completion.
    const std::function<void(int64_t)> once = std::exchange(landed, nullptr);
    // A skipped seek settles nothing: the seek that replaced it does, or the deadline does.
    if (result == kSeekSkipped) return;
    int32_t cur = state->settled.load();
    while (cur < gen && !state->settled.compare_exchange_weak(cur, gen)) {
    }
    if (once) once(result);
  });
}

void VideoDecoder::KeepLandingUntilDrawn(std::shared_ptr<void> landing, int64_t landedMs) {
  int64_t kept = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ShowsLandingLocked(drawnPositionMs_, landedMs)) return;
    landingUntilDrawn_ = std::move(landing);
    landingAtMs_ = landedMs;
    kept = ++landingsKept_;
  }
  std::weak_ptr<int> alive = alive_;
  clock_
      .singleShot(kLandingDrawnBoundMs,
                  [this, alive, kept] {
                    if (alive.expired()) return;
                    std::shared_ptr<void> late;
                    {
                      std::lock_guard<std::mutex> lock(mutex_);
                      if (landingsKept_ == kept) late = std::move(landingUntilDrawn_);
                    }
                  })
      .detach();
}

void VideoDecoder::ReleaseHold(const HeldSeek* hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hold_.get() != hold) return;  // replaced by a later seek, or the file changed
  EndHoldLocked();
}

bool VideoDecoder::ShowsLandingLocked(int64_t drawnMs, int64_t landedMs) {
  return drawnMs >= 0 && drawnMs >= landedMs - kLandingFrameMs && drawnMs <= landedMs + kLandingPlayedOnMs;
}

void VideoDecoder::EndHoldLocked() {
  if (!hold_) return;
  hold_.reset();
  if (!player_ || !playWhenReleased_) {
    playing_ = false;
    return;
  }
  player_->SetState(PlayerState::Playing);
  playing_ = true;
  RestartCarryLocked();
}

void VideoDecoder::RestartCarryLocked() {
  if (drawnPositionMs_ >= 0) drawnAtMs_ = clock_.steadyNowMs();
}

bool VideoDecoder::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hold_ != nullptr;
}

void VideoDecoder::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_) return;
  if (hold_) {
    playWhenReleased_ = !paused;
    return;
  }
  player_->SetState(paused ? PlayerState::Paused : PlayerState::Playing);
  playing_ = !paused;
}

void VideoDecoder::SetRate(double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_ || rate <= 0 || rate == rate_) return;
  // The position carried from the last frame goes on from where it is now, at the new rate.
  if (drawnPositionMs_ >= 0) {
    const int64_t now = clock_.steadyNowMs();
    drawnAtMs_ = now - static_cast<int64_t>(std::llround(static_cast<double>(now - drawnAtMs_) * rate_ / rate));
  }
  rate_ = rate;
  player_->SetSpeed(rate);
  ClearOffsetsLocked();
}

double VideoDecoder::rate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

void VideoDecoder::ResetRateLocked() {
  if (rate_ == 1.0) return;
  rate_ = 1.0;
  if (player_) player_->SetSpeed(1.0);
  ClearOffsetsLocked();
}

void VideoDecoder::ClearOffsetsLocked() {
  offsetCount_ = 0;
  offsetNext_ = 0;
  offsetSum_ = 0;
}

void VideoDecoder::SetVolume(double volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  targetVolume_ = static_cast<float>(volume);
  if (gateClosed_) return;  // the gate applies it when it opens
  StartVolumeRampLocked(targetVolume_);
}

int64_t VideoDecoder::GetPosition() {
  // A read waits while a frame is being drawn (tens of ms on a software renderer). Its caller
  // takes the answer as of the middle of its request, so the position is answered as of the
  // middle of that wait.
  const int64_t askedAt = clock_.steadyNowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_) return 0;
  // The player answers the time of the frame on display, which stands still for a frame
  // interval (33 ms at 30 frames a second): while that frame is still the one drawn last and
  // playback runs, the position moves on by the time since that frame fell due. A frame older
  // than kCarryLimitMs (a stalled player) is not carried. A read asked before the frame fell due
  // and answered after it was drawn is carried back by as much, at most half its wait.
  const int64_t reported = player_->PositionMs();
  if (player_->State() != PlayerState::Playing) {
    lastAnswerFrameMs_ = -1;
    return reported;
  }
  int64_t answer = reported;
  if (drawnPositionMs_ == reported) {
    const int64_t at = askedAt + (clock_.steadyNowMs() - askedAt) / 2;
    const int64_t since = at - drawnAtMs_;
    if (since < kCarryLimitMs) {
      // Over steady playback the mean offset of the last frames places the timeline; it is
      // used while it stays near the frame on display (there is none while the rate differs).
      answer =
          reported + (rate_ == 1.0 ? since : static_cast<int64_t>(std::llround(static_cast<double>(since) * rate_)));
      if (offsetCount_ >= kOffsetMinFrames) {
        const int64_t mean = offsetSum_ / static_cast<int64_t>(offsetCount_);
        const int64_t smooth = at + mean;
        if (smooth > reported - kOffsetJumpMs && smooth < reported + kCarryLimitMs) answer = smooth;
      }
    }
  }
  // The mean moves when frames fall due late (a starved machine), a read can change from the
  // mean to the frame's own carry, and a frame that stays on past the carry limit (a stalled
  // player) is no longer carried: none of these may take the position back on one timeline (the
  // same frame or a later one, no wrap, no seek), which a follower would take for a jump. A
  // stalled player's position holds where it was last answered.
  if (lastAnswerFrameMs_ >= 0 && reported >= lastAnswerFrameMs_ && reported - lastAnswerFrameMs_ < kCarryLimitMs &&
      answer < lastAnswerMs_)
    answer = lastAnswerMs_;
  lastAnswerMs_ = answer;
  lastAnswerFrameMs_ = reported;
  return answer;
}

void VideoDecoder::NoteFrameOffsetLocked(int64_t position, int64_t dueAtMs) {
  // At another rate the frames' offset moves from frame to frame: no average.
  if (rate_ != 1.0) return;
  const int64_t offset = position - dueAtMs;
  // The next frame of the same timeline: a little later than the last one drawn, falling due
  // about as far from the timeline as the last frames did. Anything else (a seek or a start,
  // which clear the last position; a wrap; a stretch without frames; a pause, after which
  // frames fall due later by its length) starts the average again.
  bool steady = drawnPositionMs_ >= 0 && position > drawnPositionMs_ && position - drawnPositionMs_ < kCarryLimitMs &&
                offsetCount_ > 0;
  if (steady) {
    const int64_t mean = offsetSum_ / static_cast<int64_t>(offsetCount_);
    steady = offset - mean < kOffsetJumpMs && mean - offset < kOffsetJumpMs;
  }
  if (!steady) ClearOffsetsLocked();
  if (offsetCount_ == kOffsetFrames) {
    offsetSum_ -= offsets_[offsetNext_];
  } else {
    ++offsetCount_;
  }
  offsets_[offsetNext_] = offset;
  offsetSum_ += offset;
  offsetNext_ = (offsetNext_ + 1) % kOffsetFrames;
}

void VideoDecoder::NotePlayedLocked(int64_t position) {
  // The first frame since a start or a seek: nothing was played between it and the last one.
  if (drawnPositionMs_ < 0) return;
  if (position > drawnPositionMs_) {
    lastStepMs_ = position - drawnPositionMs_;
    playedMs_ += lastStepMs_;
    return;
  }
  // Back without a seek: a looping file started over. What was played since the last frame is
  // the rest of the pass it was in and the new pass up to this frame; with no length known, a
  // step like the last one.
  if (!looping_) return;
  const int64_t length = player_->DurationMs();
  const int64_t rest = length > drawnPositionMs_ ? length - drawnPositionMs_ : lastStepMs_;
  playedMs_ += rest + position;
  ++passes_;
}

VideoDecoder::PlayedSoFar VideoDecoder::Played() const {
  return PlayedSoFar{playedMs_.load(), passes_.load(), drawableMs_.load()};
}

float VideoDecoder::appliedVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return appliedVolume_;
}

size_t VideoDecoder::quarantinedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return quarantined_.size();
}

void VideoDecoder::StartVolumeRampLocked(float target) {
  if (appliedVolume_ == target) {
    rampActive_ = false;
    return;
  }
  rampFrom_ = appliedVolume_;
  rampTo_ = target;
  rampStartMs_ = clock_.steadyNowMs();
  rampActive_ = true;
}

void VideoDecoder::OpenGateLocked() {
  gateClosed_ = false;
  StartVolumeRampLocked(targetVolume_);
}

bool VideoDecoder::RenderFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_ || !target_) return false;
  if (!targetBound_) {
    player_->SetRenderTarget(target_.get());
    player_->SetVideoSurfaceSize(width_, height_);
    targetBound_ = true;
  }
  const int64_t now = clock_.steadyNowMs();
  if (gateClosed_ && !awaitingFirstFrame_) {
    if (seekState_->settled.load() == generation_.load()) {
      OpenGateLocked();
    } else if (now >= gateDeadlineMs_) {
      DLOG_WARN("Audio gate released by deadline (gen %d) \xE2\x80\x94 seek completion callback never fired",
                generation_.load());
      OpenGateLocked();
    }
  }
  if (rampActive_) {
    float t = static_cast<float>(now - rampStartMs_) / static_cast<float>(kVolumeRampMs);
    if (t >= 1.f) {
      t = 1.f;
      rampActive_ = false;
    }
    appliedVolume_ = rampFrom_ + (rampTo_ - rampFrom_) * t;
    player_->SetVolume(appliedVolume_);
  }
  if (drawingHeld_) return false;
  // What this pass gave the decoder to draw, while it plays.
  if (lastPassMs_ >= 0 && !hold_ && playing_) drawableMs_ += std::clamp<int64_t>(now - lastPassMs_, 0, kDrawablePassMs);
  lastPassMs_ = now;
  const int64_t dueAt = frameDueAtMs_->exchange(kNoFrame);
  if (dueAt != kNoFrame) {
    if (player_->RenderVideo()) {
      // The same frame drawn again (a redraw, a timeline handing over on the same picture) keeps
      // the time it was first drawn, so the position never steps back.
      const int64_t drawn = player_->PositionMs();
      if (drawn != drawnPositionMs_) {
        NotePlayedLocked(drawn);
        NoteFrameOffsetLocked(drawn, dueAt);
        drawnPositionMs_ = drawn;
        drawnAtMs_ = dueAt;
        if (landingUntilDrawn_.use_count() > 0 && ShowsLandingLocked(drawn, landingAtMs_)) landingUntilDrawn_.reset();
      }
    }
    awaitingFirstFrame_ = false;
    return true;
  }
  return false;
}

bool VideoDecoder::HasFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return player_ && (!awaitingFirstFrame_ || frameDueAtMs_->load() != kNoFrame);
}

bool VideoDecoder::DrawAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!player_ || !drawingHeld_ || frameDueAtMs_->load() == kNoFrame) return false;
  return player_->DrawAhead();
}

void VideoDecoder::HoldDrawing(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  drawingHeld_ = hold;
}

std::unique_ptr<MediaPlayer> VideoDecoder::RequestStopLocked() {
  // Quarantined players that have stopped by now can go; the reaper destroys them off this
  // thread.
  for (auto it = quarantined_.begin(); it != quarantined_.end();) {
    if ((*it)->State() == PlayerState::Stopped) {
      reaper_.Adopt(std::move(*it));
      it = quarantined_.erase(it);
    } else {
      ++it;
    }
  }
  ++generation_;
  hold_.reset();
  rate_ = 1.0;
  landingUntilDrawn_.reset();
  gateClosed_ = false;
  awaitingFirstFrame_ = false;
  rampActive_ = false;
  targetVolume_ = 0.f;
  std::unique_ptr<MediaPlayer> player = std::move(player_);
  if (player) {
    player->SetVolume(0.f);
    appliedVolume_ = 0.f;
    player->SetRenderCallback(nullptr);
    player->OnMediaStatusChanged(nullptr);
    player->OnStateChanged(nullptr);
    player->OnCurrentMediaChanged(nullptr);
    player->OnEvent(nullptr);
    player->SetNextMedia("", -1, kNextMediaFromStart);
    player->SetState(PlayerState::Stopped);
  }
  frameDueAtMs_->store(kNoFrame);
  path_.clear();
  targetBound_ = false;
  return player;
}

void VideoDecoder::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<MediaPlayer> player = RequestStopLocked();
  if (!player) return;
  if (player->WaitFor(PlayerState::Stopped, kStopWaitMs)) {
    player->SetVideoSurfaceSize(-1, -1);
    reaper_.Adopt(std::move(player));
    DLOG_INFO("Video stopped");
  } else {
    DLOG_WARN(
        "Decoder did not reach Stopped within 1s \xE2\x80\x94 quarantining the wedged player instead of destroying "
        "it (avoids the teardown heap-corruption race)");
    quarantined_.push_back(std::move(player));
  }
}

void VideoDecoder::Retire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<MediaPlayer> player = RequestStopLocked();
    if (player) {
      if (player->State() == PlayerState::Stopped) {
        player->SetVideoSurfaceSize(-1, -1);
        DLOG_INFO("Video stopped");
        reaper_.Adopt(std::move(player));
      } else {
        // The reaper reports it if it does not stop within the usual second.
        reaper_.AdoptStopping(std::move(player));
      }
    }
    for (auto& p : quarantined_) reaper_.Adopt(std::move(p));
    quarantined_.clear();
  }
  ReleaseRenderTarget();
  device_ = nullptr;
  DLOG_INFO("Shutdown");
}

void VideoDecoder::Shutdown() {
  Stop();
  ReleaseRenderTarget();
  device_ = nullptr;
  DLOG_INFO("Shutdown");
}

}  // namespace video
