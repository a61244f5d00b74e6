// The renewal of a looping timeline: before a timeline of many passes runs out, a standby core
// with a fresh timeline is prepared on a thread of its own and takes over at the start of the
// final pass (docs/video.md, "Looping").
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "host/video/mpv_core.h"
#include "host/video/mpv_media_player.h"
#include "host/video/video_log.h"

namespace video {
namespace {

constexpr const char* kCat = "VIDEO";
// How long a standby core may take to load its timeline and show its first frame.
constexpr auto kStandbyTimeout = std::chrono::seconds(10);
// How long before the final pass of a timeline its standby is prepared (at the latest when the
// pass before the final one starts). A loaded machine takes seconds to create a core and decode
// its first frame; one pass of a short clip is far too little then, and a standby that is not
// ready in time leaves the timeline to run out into the file loop's seam.
constexpr double kRenewalLeadSeconds = 10.0;
// How much earlier than its first frame is due a standby core is unpaused: the time an unpause
// takes to start the core's clock (measured at 2 to 5 ms, 3.5 on average) and a margin.
constexpr auto kStartLead = std::chrono::milliseconds(6);
// The pause after a failed preparation: doubled after each failure in a row, within these.
constexpr std::chrono::milliseconds kRetryPauseMin{2000};
constexpr std::chrono::milliseconds kRetryPauseMax{60000};

}  // namespace

bool MpvMediaPlayer::RenewalDue(double position, double passSeconds, int passes) {
  if (passes < 2 || passSeconds <= 0) return false;
  const double finalPass = (passes - 1) * passSeconds;
  const double index = std::floor((position + 0.001) / passSeconds);
  return index >= passes - 2 || finalPass - position <= kRenewalLeadSeconds;
}

void MpvMediaPlayer::StartRenewal() {
  // Render thread: asks for a standby and returns. It never waits for the preparer, which itself
  // waits for this thread (the standby's render context is made and freed on the device).
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    if (preparing_ || standby_ || renewCancelled_ || !loop_ || !device_) return;
    if (std::chrono::steady_clock::now() < retryAt_) return;
    preparing_ = true;
    prepareUrl_ = TimelineUrl();
    prepareVolume_ = volume_.load();
    if (!preparer_.joinable()) preparer_ = std::thread([this] { PrepareLoop(); });
  }
  renewCv_.notify_all();
}

void MpvMediaPlayer::PrepareLoop() {
  std::unique_lock<std::mutex> lock(renewMutex_);
  while (true) {
    renewCv_.wait(lock, [this] { return renewCancelled_ || !prepareUrl_.empty(); });
    if (renewCancelled_) break;
    const std::string url = std::exchange(prepareUrl_, std::string());
    const float volume = prepareVolume_;
    lock.unlock();
    const char* failure = PrepareStandby(url, volume);
    lock.lock();
    if (failure && !renewCancelled_) {
      // The running timeline plays on (at worst to its end, where it starts over); the next
      // attempt waits a while, longer after each failure in a row.
      retryPause_ = std::min(std::max(retryPause_ * 2, kRetryPauseMin), kRetryPauseMax);
      retryAt_ = std::chrono::steady_clock::now() + retryPause_;
      VideoLog(VideoLogLevel::Warning, kCat,
               "Fresh timeline could not be prepared (%s); the running timeline plays on, next attempt in %lld s",
               failure, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(retryPause_).count()));
    } else if (!failure) {
      retryPause_ = std::chrono::milliseconds(0);
    }
    // Cleared only now, with the failed core gone: one preparation at a time.
    preparing_ = false;
  }
  preparing_ = false;
}

const char* MpvMediaPlayer::PrepareStandby(const std::string& url, float volume) {
  std::unique_ptr<Core> core = MakeCore();
  if (!core) return "its player core could not be created";
  const char* failure = nullptr;
  mpv_handle* mpv = core->mpv;
  double v = static_cast<double>(volume) * 100.0;
  mpv_set_property(mpv, "volume", MPV_FORMAT_DOUBLE, &v);
  if (ratioSet_) {
    mpv_set_property_string(mpv, kKeepRatioOption.c_str(), ratio_ == 0.f ? "no" : "yes");
    mpv_set_property_string(mpv, "panscan", ratio_ < 0.f ? "1.0" : "0");
  }
  mpv_set_property_string(mpv, "loop-file", "inf");
  mpv_set_property_string(mpv, "pause", "yes");
  // The render context comes first: the core starts its video output as soon as the file's video
  // track is opened, on a thread of its own, and without a render context by then the output
  // fails and the file ends in an error. On a busy machine the context, made on the device's
  // thread, could come after that moment.
  const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
  if (!CreateRenderContext(*core)) {
    failure = "no render context";
  } else if (mpv_command(mpv, cmd) < 0) {
    failure = "the timeline was refused";
  } else {
    std::unique_lock<std::mutex> lock(renewMutex_);
    const bool settled = renewCv_.wait_for(
        lock, kStandbyTimeout, [&] { return renewCancelled_ || core->failed || (core->loaded && core->frameReady); });
    if (renewCancelled_) {
      // Not a failure: the player stops or goes.
    } else if (core->failed) {
      failure = "the timeline could not be loaded";
    } else if (!settled) {
      failure = "no first picture within 10 s";
    } else {
      standby_ = std::move(core);
      standbyReady_ = false;
    }
  }
  DestroyCore(std::move(core));  // none when it became the standby
  return failure;
}

bool MpvMediaPlayer::TakeOverFromStandby() {
  if (seeks_.Waiting()) return false;  // a seek in flight completes on the core that took it
  std::unique_ptr<Core> next;
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    if (!standby_ || !standbyReady_) return false;
    next = std::move(standby_);
    standbyReady_ = false;
    standbyStarted_ = false;
  }
  // Started a frame ago, it must still be on its first frame (not when playback was paused in
  // between, say).
  if (GetDouble(*next, "time-pos", 0) > 0.1) {
    RetireLater(std::move(next));
    return false;
  }
  // The standby shows the first frame of its first pass: the picture the playing core was
  // about to draw (it was started a moment ago, and its next frame is due a frame from now). It
  // becomes the playing core before anything else, so that its next frame reaches the decoder
  // (a frame nobody draws holds the core, which then catches up by dropping frames), draws that
  // picture and plays on; the old core stops at once.
  std::unique_ptr<Core> old = std::move(core_);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    next->paused = false;
    next->idle = false;
    core_ = std::move(next);
    active_ = core_.get();
  }
  mpv_render_context_update(core_->render);
  DrawInto(*core_, *target_);
  double v = static_cast<double>(volume_.load()) * 100.0;
  mpv_set_property_async(core_->mpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
  // A core taking over during a change of speed plays on at that speed.
  if (double speed = speed_.load(); speed != 1.0)
    mpv_set_property_async(core_->mpv, 0, "speed", MPV_FORMAT_DOUBLE, &speed);
  mpv_set_property_string(core_->mpv, "pause", "no");  // unless the start came too late
  mpv_set_property_string(old->mpv, "pause", "yes");
  ++renewals_;
  RetireLater(std::move(old));
  return true;
}

void MpvMediaPlayer::DropStartedStandby() {
  std::unique_ptr<Core> dropped;
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    if (!standby_ || !standbyStarted_) return;
    dropped = std::move(standby_);
    standbyReady_ = false;
    standbyStarted_ = false;
  }
  RetireLater(std::move(dropped));
}

void MpvMediaPlayer::RetireLater(std::unique_ptr<Core> core) {
  // Cores shut down on a thread of their own, so the render thread never waits for one.
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    retiring_.push_back(std::move(core));
    if (!retirer_.joinable()) {
      retirer_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(renewMutex_);
        while (true) {
          renewCv_.wait(lock, [this] { return !retiring_.empty() || retireQuit_; });
          if (retiring_.empty()) return;
          std::unique_ptr<Core> c = std::move(retiring_.front());
          retiring_.pop_front();
          lock.unlock();
          DestroyCore(std::move(c));
          lock.lock();
        }
      });
    }
  }
  renewCv_.notify_all();
}

double MpvMediaPlayer::FrameSeconds(Core& core) {
  double fps = GetDouble(core, "estimated-vf-fps", 0);
  if (fps <= 0) fps = GetDouble(core, "container-fps", 0);
  return fps > 0 ? 1.0 / fps : 0;
}

void MpvMediaPlayer::StartStandby(double frameSeconds) {
  Core* standby = nullptr;
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    if (!standby_ || !standbyReady_ || standbyStarted_ || renewCancelled_) return;
    standby = standby_.get();
    standbyStarted_ = true;
  }
  // Unpausing takes a few milliseconds to reach the core's clock: the standby starts that much
  // before the frame it takes over with is due. The starter before this one ran a timeline ago.
  const auto at =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(frameSeconds)) -
      kStartLead;
  if (starter_.joinable()) starter_.join();
  starter_ = std::thread([this, standby, at] {
    {
      std::unique_lock<std::mutex> lock(renewMutex_);
      if (renewCv_.wait_until(lock, at, [&] { return renewCancelled_; })) return;
    }
    // The standby lives until the takeover, or until it is retired by the render thread, which
    // joins this thread first; the player's end joins it too.
    double v = static_cast<double>(volume_.load()) * 100.0;
    mpv_set_property(standby->mpv, "volume", MPV_FORMAT_DOUBLE, &v);
    mpv_set_property_string(standby->mpv, "pause", "no");
  });
}

void MpvMediaPlayer::StopRenewal() {
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    renewCancelled_ = true;
  }
  renewCv_.notify_all();
}

}  // namespace video
