#include "host/video/mpv_media_player.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <chrono>
#include <cmath>
#include <cctype>
#include <map>

namespace native_live_window {
namespace {

// The core's option that keeps the picture's proportions (spelled in two halves on purpose).
const std::string kKeepRatioOption = std::string("keep") + "aspect";

// Passes of one timeline: long enough for a show of many hours even for short clips; after the
// last one the timeline itself loops.
constexpr int kTimelinePasses = 2000;

void* procAddress(void* ctx, const char* name) { return static_cast<RenderDevice*>(ctx)->ProcAddress(name); }

}  // namespace

std::string MpvMediaPlayer::HwdecFor(const std::vector<std::string>& names, bool softwareOnly) {
  if (softwareOnly) return "no";
  // The core takes one choice: the first name with a meaning here wins. Names of other
  // platforms' decoders (Direct3D, Media Foundation, DXVA, VideoToolbox) are skipped.
  static const std::map<std::string, std::string> table = {
      {"auto", "auto-safe"}, {"nvdec", "nvdec"}, {"cuda", "cuda"},   {"qsv", "vaapi"},
      {"vaapi", "vaapi"},    {"vdpau", "vdpau"}, {"ffmpeg", "no"},   {"software", "no"}};
  for (const auto& n : names) {
    std::string lower;
    for (char c : n) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = table.find(lower);
    if (it != table.end()) return it->second;
  }
  return "auto-safe";
}

MpvMediaPlayer::MpvMediaPlayer(MpvPlayerOptions options) : options_(std::move(options)) {
  mpv_ = mpv_create();
  if (!mpv_) return;
  mpv_set_option_string(mpv_, "vo", "libmpv");
  if (!options_.audioOutput.empty()) mpv_set_option_string(mpv_, "ao", options_.audioOutput.c_str());
  mpv_set_option_string(mpv_, "idle", "yes");
  mpv_set_option_string(mpv_, "hwdec", "no");
  mpv_set_option_string(mpv_, "terminal", "no");
  mpv_set_option_string(mpv_, "input-default-bindings", "no");
  mpv_set_option_string(mpv_, "input-vo-keyboard", "no");
  mpv_set_option_string(mpv_, "osc", "no");
  mpv_set_option_string(mpv_, "load-scripts", "no");
  mpv_set_option_string(mpv_, "config", "no");
  // Announce frames when they are due, not ahead: the compositor draws them as they come.
  mpv_set_option_string(mpv_, "video-timing-offset", "0");
  mpv_set_option_string(mpv_, "cache", "yes");
  mpv_set_option_string(mpv_, "volume", "0");
  // Decode ahead into a short queue of frames on a thread of its own. Each pass of a looping
  // timeline is a new segment, at whose start the core drains and resets the decoder; without
  // frames in hand the cold restart lands on the first frames of the pass, which then come late
  // whenever the machine is busy. Frames are still handed over at their time.
  mpv_set_option_string(mpv_, "vd-queue-enable", "yes");
  mpv_set_option_string(mpv_, "vd-queue-max-samples", "6");
  mpv_set_option_string(mpv_, "vd-queue-max-bytes", "256MiB");
  // Hardware decoding keeps the queued frames in its own pool, which grows by as many.
  mpv_set_option_string(mpv_, "hwdec-extra-frames", "12");
  // Decoded frames live in the core's own memory, not in buffers the render thread hands out:
  // the decoder (and so a stop) never waits on a compositor that is stopped for a topology change.
  mpv_set_option_string(mpv_, "vd-lavc-dr", "no");
  if (mpv_initialize(mpv_) < 0) {
    mpv_terminate_destroy(mpv_);
    mpv_ = nullptr;
    return;
  }
  mpv_observe_property(mpv_, 1, "idle-active", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, 2, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, 3, "duration", MPV_FORMAT_DOUBLE);
  events_ = std::thread([this] { EventLoop(); });
}

MpvMediaPlayer::~MpvMediaPlayer() {
  FreeRenderContext();
  if (mpv_) {
    shuttingDown_ = true;
    mpv_wakeup(mpv_);
    if (events_.joinable()) events_.join();
    mpv_terminate_destroy(mpv_);
    mpv_ = nullptr;
  }
  CompleteSeeks(-1, true);
}

void MpvMediaPlayer::EventLoop() {
  while (!shuttingDown_.load()) {
    mpv_event* ev = mpv_wait_event(mpv_, -1);
    if (shuttingDown_.load()) break;
    switch (ev->event_id) {
      case MPV_EVENT_SHUTDOWN: return;
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* prop = static_cast<mpv_event_property*>(ev->data);
        std::function<void(PlayerState)> cb;
        PlayerState now;
        {
          std::lock_guard<std::mutex> lock(stateMutex_);
          const PlayerState before = idle_ ? PlayerState::Stopped : paused_ ? PlayerState::Paused : PlayerState::Playing;
          if (prop->format == MPV_FORMAT_FLAG && std::string(prop->name) == "idle-active") {
            idle_ = *static_cast<int*>(prop->data) != 0;
          } else if (prop->format == MPV_FORMAT_FLAG && std::string(prop->name) == "pause") {
            paused_ = *static_cast<int*>(prop->data) != 0;
          } else if (prop->format == MPV_FORMAT_DOUBLE && std::string(prop->name) == "duration") {
            durationS_ = *static_cast<double*>(prop->data);
          }
          now = idle_ ? PlayerState::Stopped : paused_ ? PlayerState::Paused : PlayerState::Playing;
          if (now == before) break;
        }
        stateCv_.notify_all();
        {
          std::lock_guard<std::mutex> lock(cbMutex_);
          cb = stateCb_;
        }
        if (cb) cb(now);
        break;
      }
      case MPV_EVENT_FILE_LOADED: {
        if (options_.loopMode == MpvLoopMode::AbLoop && loop_) ApplyAbLoop();
        std::function<bool(uint32_t)> status;
        std::function<void()> current;
        {
          std::lock_guard<std::mutex> lock(cbMutex_);
          status = statusCb_;
          current = currentCb_;
        }
        if (status) status(kMediaStatusLoaded);
        if (current) current();
        if (options_.loopMode == MpvLoopMode::QueueNext) {
          // Passes already played leave the playlist so it does not grow through a long show.
          int64_t pos = -1;
          mpv_get_property(mpv_, "playlist-pos", MPV_FORMAT_INT64, &pos);
          if (pos > 0) {
            const char* cmd[] = {"playlist-remove", "0", nullptr};
            mpv_command_async(mpv_, 0, cmd);
          }
        }
        break;
      }
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(ev->data);
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
          std::function<bool(uint32_t)> status;
          std::function<bool(const MediaEvent&)> event;
          {
            std::lock_guard<std::mutex> lock(cbMutex_);
            status = statusCb_;
            event = eventCb_;
          }
          if (event) event(MediaEvent{end->error, "error", mpv_error_string(end->error)});
          if (status) status(kMediaStatusInvalid);
        }
        break;
      }
      case MPV_EVENT_PLAYBACK_RESTART: CompleteSeeks(PositionMs(), false); break;
      default: break;
    }
  }
}

void MpvMediaPlayer::ApplyAbLoop() {
  // Loop points over the whole file: the core clips the last frame's end at B and goes back to
  // A in its demuxer cache, so the first frame follows the last at the normal interval.
  const double dur = GetDouble("duration", 0);
  if (dur <= 0) {
    mpv_set_property_string(mpv_, "loop-file", "inf");
    return;
  }
  mpv_set_property_string(mpv_, "ab-loop-a", "0");
  mpv_set_property_string(mpv_, "ab-loop-b", std::to_string(dur).c_str());
  mpv_set_property_string(mpv_, "loop-file", "inf");
}

double MpvMediaPlayer::GetDouble(const char* name, double fallback) {
  double v = fallback;
  if (!mpv_ || mpv_get_property(mpv_, name, MPV_FORMAT_DOUBLE, &v) < 0) return fallback;
  return v;
}

void MpvMediaPlayer::CompleteSeeks(int64_t result, bool all) {
  std::deque<std::function<void(int64_t)>> done;
  {
    std::lock_guard<std::mutex> lock(seekMutex_);
    if (all) {
      done.swap(seeks_);
    } else if (!seeks_.empty()) {
      done.push_back(std::move(seeks_.back()));
      seeks_.clear();
    }
  }
  for (auto& c : done) c(result);
}

void MpvMediaPlayer::SetVolume(float volume) {
  if (!mpv_) return;
  double v = static_cast<double>(volume) * 100.0;
  mpv_set_property_async(mpv_, 0, "volume", MPV_FORMAT_DOUBLE, &v);
}

void MpvMediaPlayer::OnStateChanged(std::function<void(PlayerState)> cb) {
  std::lock_guard<std::mutex> lock(cbMutex_);
  stateCb_ = std::move(cb);
}
void MpvMediaPlayer::OnMediaStatusChanged(std::function<bool(uint32_t)> cb) {
  std::lock_guard<std::mutex> lock(cbMutex_);
  statusCb_ = std::move(cb);
}
void MpvMediaPlayer::OnEvent(std::function<bool(const MediaEvent&)> cb) {
  std::lock_guard<std::mutex> lock(cbMutex_);
  eventCb_ = std::move(cb);
}
void MpvMediaPlayer::OnCurrentMediaChanged(std::function<void()> cb) {
  std::lock_guard<std::mutex> lock(cbMutex_);
  currentCb_ = std::move(cb);
}
void MpvMediaPlayer::SetRenderCallback(std::function<void()> cb) {
  std::lock_guard<std::mutex> lock(renderCbMutex_);
  *renderCb_ = std::move(cb);
}

void MpvMediaPlayer::SetVideoDecoders(const std::vector<std::string>& names) {
  if (mpv_) mpv_set_property_string(mpv_, "hwdec", HwdecFor(names, options_.softwareOnly).c_str());
}

void MpvMediaPlayer::SetRenderTarget(RenderTarget* target) {
  target_ = target;
  if (!target || !mpv_) return;
  if (!device_) device_ = target->Device();
  if (render_ || !device_) return;
  device_->RunOnDevice([this] {
    mpv_opengl_init_params init{procAddress, device_.get()};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&render_, mpv_, params) < 0) {
      render_ = nullptr;
      return;
    }
    mpv_render_context_set_update_callback(
        render_,
        [](void* ctx) {
          auto* self = static_cast<MpvMediaPlayer*>(ctx);
          std::lock_guard<std::mutex> lock(self->renderCbMutex_);
          if (*self->renderCb_) (*self->renderCb_)();
        },
        this);
  });
}

void MpvMediaPlayer::FreeRenderContext() {
  if (!render_) return;
  auto free = [this] {
    mpv_render_context_free(render_);
    render_ = nullptr;
  };
  if (device_) {
    device_->RunOnDevice(free);
  } else {
    free();
  }
}

void MpvMediaPlayer::SetVideoSurfaceSize(int width, int height) {
  if (width < 0 || height < 0) {
    FreeRenderContext();
    return;
  }
  surfaceW_ = width;
  surfaceH_ = height;
}

void MpvMediaPlayer::SetLoop(int count) { loop_ = count != 0; }

void MpvMediaPlayer::SetDisplayRatio(float value) {
  if (!mpv_) return;
  if (value == 0.f) {
    mpv_set_property_string(mpv_, kKeepRatioOption.c_str(), "no");
    mpv_set_property_string(mpv_, "panscan", "0");
  } else {
    mpv_set_property_string(mpv_, kKeepRatioOption.c_str(), "yes");
    mpv_set_property_string(mpv_, "panscan", value < 0.f ? "1.0" : "0");
  }
}

void MpvMediaPlayer::SetMedia(const std::string& path) {
  if (!mpv_) return;
  path_ = path;
  if (loop_ && options_.loopMode == MpvLoopMode::LoopFile) mpv_set_property_string(mpv_, "loop-file", "inf");
  if (!loop_) mpv_set_property_string(mpv_, "loop-file", "no");
  if (options_.loopMode == MpvLoopMode::QueueNext) mpv_set_property_string(mpv_, "prefetch-playlist", "yes");
  std::string url = path;
  timelinePasses_ = 0;
  if (loop_ && options_.loopMode == MpvLoopMode::Timeline) {
    // Each pass names the file with its byte length, so any character in the path is safe.
    const std::string entry = "%" + std::to_string(path.size()) + "%" + path + ";";
    url = "edl://";
    url.reserve(6 + entry.size() * kTimelinePasses);
    for (int i = 0; i < kTimelinePasses; ++i) url += entry;
    timelinePasses_ = kTimelinePasses;
    // After the last pass the whole timeline starts over.
    mpv_set_property_string(mpv_, "loop-file", "inf");
  }
  const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
  mpv_command(mpv_, cmd);
}

void MpvMediaPlayer::SetState(PlayerState state) {
  if (!mpv_) return;
  switch (state) {
    case PlayerState::Playing: mpv_set_property_string(mpv_, "pause", "no"); break;
    case PlayerState::Paused: mpv_set_property_string(mpv_, "pause", "yes"); break;
    case PlayerState::Stopped: {
      const char* cmd[] = {"stop", nullptr};
      mpv_command(mpv_, cmd);
      break;
    }
  }
}

void MpvMediaPlayer::SetNextMedia(const std::string& path, int64_t startPositionMs, int flags) {
  if (!mpv_ || options_.loopMode != MpvLoopMode::QueueNext) return;
  if (path.empty()) {
    const char* cmd[] = {"playlist-clear", nullptr};
    mpv_command(mpv_, cmd);
    return;
  }
  const char* cmd[] = {"loadfile", path.c_str(), "append", nullptr};
  mpv_command_async(mpv_, 0, cmd);
}

double MpvMediaPlayer::PassSeconds() {
  const double total = GetDouble("duration", 0);
  return timelinePasses_ > 0 ? total / timelinePasses_ : total;
}

int64_t MpvMediaPlayer::DurationMs() { return static_cast<int64_t>(std::llround(PassSeconds() * 1000.0)); }

bool MpvMediaPlayer::RenderVideo() {
  if (!render_ || !target_) return false;
  const uint64_t flags = mpv_render_context_update(render_);
  if (!(flags & MPV_RENDER_UPDATE_FRAME)) return false;
  mpv_opengl_fbo fbo{static_cast<int>(target_->Framebuffer()), surfaceW_, surfaceH_, 0};
  int flip = 0;
  int block = 0;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                               {MPV_RENDER_PARAM_FLIP_Y, &flip},
                               {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context_render(render_, params);
  return true;
}

int64_t MpvMediaPlayer::PositionMs() {
  double pos = GetDouble("time-pos", 0);
  if (timelinePasses_ > 0) {
    const double pass = PassSeconds();
    if (pass > 0) pos = std::fmod(pos, pass);
  }
  return pos > 0 ? static_cast<int64_t>(std::llround(pos * 1000.0)) : 0;
}

void MpvMediaPlayer::Seek(int64_t positionMs, int flags, std::function<void(int64_t)> completion) {
  if (!mpv_) {
    if (completion) completion(-1);
    return;
  }
  std::deque<std::function<void(int64_t)>> superseded;
  {
    std::lock_guard<std::mutex> lock(seekMutex_);
    superseded.swap(seeks_);
    seeks_.push_back(std::move(completion));
  }
  for (auto& c : superseded) c(kSeekSkipped);
  double target = static_cast<double>(positionMs) / 1000.0;
  if (timelinePasses_ > 0) {
    // Within the pass that plays now.
    const double pass = PassSeconds();
    if (pass > 0) target += std::floor(GetDouble("time-pos", 0) / pass) * pass;
  }
  const std::string secs = std::to_string(target);
  const char* mode = (flags & 0x100) ? "absolute+keyframes" : "absolute+exact";
  const char* cmd[] = {"seek", secs.c_str(), mode, nullptr};
  if (mpv_command_async(mpv_, 0, cmd) < 0) CompleteSeeks(-1, true);
}

PlayerState MpvMediaPlayer::State() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return idle_ ? PlayerState::Stopped : paused_ ? PlayerState::Paused : PlayerState::Playing;
}

bool MpvMediaPlayer::WaitFor(PlayerState state, int timeoutMs) {
  std::unique_lock<std::mutex> lock(stateMutex_);
  return stateCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    const PlayerState now = idle_ ? PlayerState::Stopped : paused_ ? PlayerState::Paused : PlayerState::Playing;
    return now == state;
  });
}

int64_t MpvMediaPlayer::DroppedFrames() {
  int64_t a = 0, b = 0;
  if (mpv_) {
    mpv_get_property(mpv_, "frame-drop-count", MPV_FORMAT_INT64, &a);
    mpv_get_property(mpv_, "decoder-frame-drop-count", MPV_FORMAT_INT64, &b);
  }
  return a + b;
}

std::unique_ptr<MediaPlayer> MpvMediaPlayerFactory::CreatePlayer() {
  auto p = std::make_unique<MpvMediaPlayer>(options_);
  if (!p->valid()) return nullptr;
  return p;
}

}  // namespace native_live_window
