#include "host/video/mpv_media_player.h"

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include "host/video/mpv_core.h"
#include "host/video/video_log.h"

namespace video {
namespace {

constexpr const char* kCat = "VIDEO";

void* procAddress(void* ctx, const char* name) { return static_cast<RenderDevice*>(ctx)->ProcAddress(name); }

// Sends seeks to the core; its reply carries the number MpvSeeks gives.
MpvSeeks::Send seekCommand(mpv_handle* mpv) {
  return [mpv](double seconds, int flags, uint64_t reply) {
    const std::string secs = std::to_string(seconds);
    const char* mode = (flags & 0x100) ? "absolute+keyframes" : "absolute+exact";
    const char* cmd[] = {"seek", secs.c_str(), mode, nullptr};
    return mpv_command_async(mpv, reply, cmd) >= 0;
  };
}

}  // namespace

std::string MpvMediaPlayer::HwdecFor(const std::vector<std::string>& names, bool softwareOnly) {
  if (softwareOnly) return "no";
  // The core takes one choice: the first name with a meaning here wins. Names of other
  // platforms' decoders (Direct3D, Media Foundation, DXVA, VideoToolbox) are skipped.
  static const std::map<std::string, std::string> table = {
      {"auto", "auto-safe"}, {"nvdec", "nvdec"}, {"cuda", "cuda"}, {"qsv", "vaapi"},
      {"vaapi", "vaapi"},    {"vdpau", "vdpau"}, {"ffmpeg", "no"}, {"software", "no"}};
  for (const auto& n : names) {
    std::string lower;
    for (char c : n) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = table.find(lower);
    if (it != table.end()) return it->second;
  }
  return "auto-safe";
}

MpvMediaPlayer::MpvMediaPlayer(MpvPlayerOptions options) : options_(std::move(options)) {
  if (options_.timelinePasses < 2) options_.timelinePasses = 2;
  core_ = MakeCore();
  active_ = core_.get();
}

std::unique_ptr<MpvMediaPlayer::Core> MpvMediaPlayer::MakeCore() {
  mpv_handle* mpv = mpv_create();
  if (!mpv) return nullptr;
  mpv_set_option_string(mpv, "vo", "libmpv");
  // Given no sound output, the core tries the system's own ones only: past PipeWire, PulseAudio and
  // ALSA it would go on to JACK and SDL, whose client libraries cannot start on two threads at
  // once; on a machine with no sound, decoders opening together (a run's outputs, a timeline's
  // standby) left a core's thread waiting for good in their start-up. Where none of these
  // answers, the video plays without sound.
  mpv_set_option_string(mpv, "ao", options_.audioOutput.empty() ? "pipewire,pulse,alsa" : options_.audioOutput.c_str());
  mpv_set_option_string(mpv, "idle", "yes");
  mpv_set_option_string(mpv, "hwdec", hwdec_.c_str());
  mpv_set_option_string(mpv, "terminal", "no");
  mpv_set_option_string(mpv, "input-default-bindings", "no");
  mpv_set_option_string(mpv, "input-vo-keyboard", "no");
  mpv_set_option_string(mpv, "osc", "no");
  mpv_set_option_string(mpv, "load-scripts", "no");
  mpv_set_option_string(mpv, "config", "no");
  // Announce frames when they are due, not ahead: the compositor draws them as they come.
  mpv_set_option_string(mpv, "video-timing-offset", "0");
  // Read ahead of the picture, so that a slow or briefly busy disk does not starve the decoder,
  // but only as far as that needs: by default the cache reads up to 150 MiB ahead (a looping
  // timeline is many passes long, so it always fills) and keeps up to 50 MiB behind the picture
  // (it grows as the picture advances): together some 200 MB of packets per core. Nothing here
  // plays backwards; a seek back reads the file again, as any seek outside the cache does.
  mpv_set_option_string(mpv, "cache", "yes");
  mpv_set_option_string(mpv, "cache-secs", "10");
  mpv_set_option_string(mpv, "demuxer-max-back-bytes", "0");
  mpv_set_option_string(mpv, "volume", "0");
  // A speed other than 1 (network sync's nudges, a per cent at most) resamples the sound instead
  // of stretching it: the stretch keeps the pitch but cuts and doubles short sounds and moves
  // beats unevenly, where a resampled per cent is even and unheard.
  mpv_set_option_string(mpv, "audio-pitch-correction", "no");
  // Decode ahead into a short queue of frames on a thread of its own. Each pass of a looping
  // timeline is a new segment, at whose start the core drains and resets the decoder; without
  // frames in hand the cold restart lands on the first frames of the pass, which then come late
  // whenever the machine is busy. Frames are still handed over at their time.
  mpv_set_option_string(mpv, "vd-queue-enable", "yes");
  mpv_set_option_string(mpv, "vd-queue-max-samples", "6");
  mpv_set_option_string(mpv, "vd-queue-max-bytes", "256MiB");
  // Hardware decoding keeps the queued frames in its own pool, which grows by as many.
  mpv_set_option_string(mpv, "hwdec-extra-frames", "12");
  // Decoded frames live in the core's own memory, not in buffers the render thread hands out:
  // the decoder (and so a stop) never waits on a compositor that is stopped for a topology change.
  mpv_set_option_string(mpv, "vd-lavc-dr", "no");
  // Four decoding threads. By default the decoder runs a frame thread per core and one more, and
  // each holds a whole picture in flight: nine on an 8-core machine, 29 MB more resident memory
  // than four for one 1080p output, for a throughput a picture played in real time does not need
  // (the same processor time per frame shown, 29-30 frames/s with every core busy).
  mpv_set_option_string(mpv, "vd-lavc-threads", "4");
  if (mpv_initialize(mpv) < 0) {
    mpv_terminate_destroy(mpv);
    return nullptr;
  }
  auto core = std::make_unique<Core>();
  core->owner = this;
  core->mpv = mpv;
  mpv_observe_property(mpv, 1, "idle-active", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv, 2, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv, 3, "duration", MPV_FORMAT_DOUBLE);
  Core* raw = core.get();
  core->events = std::thread([this, raw] { EventLoop(raw); });
  return core;
}

MpvMediaPlayer::~MpvMediaPlayer() {
  StopRenewal();
  if (preparer_.joinable()) preparer_.join();
  if (starter_.joinable()) starter_.join();
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    retireQuit_ = true;
  }
  renewCv_.notify_all();
  if (retirer_.joinable()) retirer_.join();
  std::unique_ptr<Core> standby;
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    standby = std::move(standby_);
  }
  DestroyCore(std::move(standby));
  scratch_.reset();
  active_ = nullptr;
  DestroyCore(std::move(core_));
  seeks_.CompleteWaiting(-1);
}

void MpvMediaPlayer::DestroyCore(std::unique_ptr<Core> core) {
  if (!core) return;
  // Freeing a render context while its core still shows video disables the video from the
  // device thread and holds that thread for a couple of hundred milliseconds: every picture of
  // the compositor would stall. So the core stops first, here, and the context goes once it is
  // idle.
  if (core->render) {
    const char* cmd[] = {"stop", nullptr};
    mpv_command(core->mpv, cmd);
    std::unique_lock<std::mutex> lock(stateMutex_);
    stateCv_.wait_for(lock, std::chrono::seconds(1), [&] { return core->idle; });
  }
  FreeRenderContext(*core);
  core->shuttingDown = true;
  mpv_wakeup(core->mpv);
  if (core->events.joinable()) core->events.join();
  mpv_terminate_destroy(core->mpv);
}

PlayerState MpvMediaPlayer::StateOf(const Core& core) const {
  return core.idle ? PlayerState::Stopped : core.paused ? PlayerState::Paused : PlayerState::Playing;
}

void MpvMediaPlayer::EventLoop(Core* core) {
  while (!core->shuttingDown.load()) {
    mpv_event* ev = mpv_wait_event(core->mpv, -1);
    if (core->shuttingDown.load()) break;
    const bool active = active_.load() == core;
    switch (ev->event_id) {
      case MPV_EVENT_SHUTDOWN: return;
      case MPV_EVENT_PROPERTY_CHANGE: {
        auto* prop = static_cast<mpv_event_property*>(ev->data);
        std::function<void(PlayerState)> cb;
        PlayerState now;
        {
          std::lock_guard<std::mutex> lock(stateMutex_);
          if (prop->format == MPV_FORMAT_FLAG && std::string(prop->name) == "idle-active") {
            core->idle = *static_cast<int*>(prop->data) != 0;
          } else if (prop->format == MPV_FORMAT_FLAG && std::string(prop->name) == "pause") {
            core->paused = *static_cast<int*>(prop->data) != 0;
          } else if (prop->format == MPV_FORMAT_DOUBLE && std::string(prop->name) == "duration") {
            core->duration = *static_cast<double*>(prop->data);
          }
          // A standby core's pause and load are no change of the player's state.
          now = StateOf(*core);
          if (!active || now == reported_) {
            stateCv_.notify_all();  // a core being shut down waits to be idle
            break;
          }
          reported_ = now;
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
        if (!active) {
          std::lock_guard<std::mutex> lock(renewMutex_);
          core->loaded = true;
          renewCv_.notify_all();
          break;
        }
        if (options_.loopMode == MpvLoopMode::AbLoop && loop_) ApplyAbLoop(*core);
        seeks_.Loaded(seekCommand(core->mpv));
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
          mpv_get_property(core->mpv, "playlist-pos", MPV_FORMAT_INT64, &pos);
          if (pos > 0) {
            const char* cmd[] = {"playlist-remove", "0", nullptr};
            mpv_command_async(core->mpv, 0, cmd);
          }
        }
        break;
      }
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(ev->data);
        if (end->reason != MPV_END_FILE_REASON_ERROR) break;
        if (!active) {
          std::lock_guard<std::mutex> lock(renewMutex_);
          core->failed = true;
          renewCv_.notify_all();
          break;
        }
        std::function<bool(uint32_t)> status;
        std::function<bool(const MediaEvent&)> event;
        {
          std::lock_guard<std::mutex> lock(cbMutex_);
          status = statusCb_;
          event = eventCb_;
        }
        if (event) event(MediaEvent{end->error, "error", mpv_error_string(end->error)});
        if (status) status(kMediaStatusInvalid);
        break;
      }
      case MPV_EVENT_COMMAND_REPLY:
        if (active) seeks_.Replied(ev->reply_userdata, ev->error);
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        if (active) {
          ++restarts_;
          seeks_.Restarted([this, core] { return PositionOf(*core); });
        }
        break;
      default: break;
    }
  }
}

void MpvMediaPlayer::ApplyAbLoop(Core& core) {
  // Loop points over the whole file: the core clips the last frame's end at B and goes back to
  // A in its demuxer cache, so the first frame follows the last at the normal interval.
  const double dur = GetDouble(core, "duration", 0);
  if (dur <= 0) {
    mpv_set_property_string(core.mpv, "loop-file", "inf");
    return;
  }
  mpv_set_property_string(core.mpv, "ab-loop-a", "0");
  mpv_set_property_string(core.mpv, "ab-loop-b", std::to_string(dur).c_str());
  mpv_set_property_string(core.mpv, "loop-file", "inf");
}

double MpvMediaPlayer::GetDouble(Core& core, const char* name, double fallback) {
  double v = fallback;
  if (mpv_get_property(core.mpv, name, MPV_FORMAT_DOUBLE, &v) < 0) return fallback;
  return v;
}

void MpvMediaPlayer::SetVolume(float volume) {
  volume_ = volume;
  if (!core_) return;
  double v = static_cast<double>(volume) * 100.0;
  mpv_set_property_async(core_->mpv, 0, "volume", MPV_FORMAT_DOUBLE, &v);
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
  hwdec_ = HwdecFor(names, options_.softwareOnly);
  if (core_) mpv_set_property_string(core_->mpv, "hwdec", hwdec_.c_str());
}

void MpvMediaPlayer::SetRenderTarget(RenderTarget* target) {
  target_ = target;
  if (target) SetRenderDevice(target->Device());
}

void MpvMediaPlayer::SetRenderDevice(std::shared_ptr<RenderDevice> device) {
  if (!device_) device_ = std::move(device);
  if (!core_ || core_->render || !device_) return;
  CreateRenderContext(*core_);
}

bool MpvMediaPlayer::CreateRenderContext(Core& core) {
  if (!device_) return false;
  // On a software rasteriser the core draws each picture in memory (its converter and scaler run
  // on several threads) and the rows are copied into the target: the processor would otherwise
  // run the player's shaders for every pixel, which costs several times more. On a GPU the
  // shaders are all but free and the picture never leaves it.
  const bool inMemory = device_->SoftwareRasterizer() && device_->UploadsBgra();
  device_->RunOnDevice([this, &core, inMemory] {
    mpv_opengl_init_params init{procAddress, device_.get()};
    mpv_render_param gl[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                             {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                             {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_param sw[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                             {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&core.render, core.mpv, inMemory ? sw : gl) < 0) {
      core.render = nullptr;
      return;
    }
    core.inMemory = inMemory;
    // The playing core asks the decoder to draw; a standby core only says it has a frame.
    mpv_render_context_set_update_callback(
        core.render,
        [](void* ctx) {
          auto* c = static_cast<Core*>(ctx);
          MpvMediaPlayer* self = c->owner;
          if (self->active_.load() == c) {
            std::lock_guard<std::mutex> lock(self->renderCbMutex_);
            if (*self->renderCb_) (*self->renderCb_)();
            return;
          }
          std::lock_guard<std::mutex> lock(self->renewMutex_);
          c->frameReady = true;
          self->renewCv_.notify_all();
        },
        &core);
  });
  return core.render != nullptr;
}

void MpvMediaPlayer::FreeRenderContext(Core& core) {
  if (!core.render) return;
  auto free = [&core] {
    mpv_render_context_free(core.render);
    core.render = nullptr;
  };
  if (device_) {
    device_->RunOnDevice(free);
  } else {
    free();
  }
}

void MpvMediaPlayer::SetVideoSurfaceSize(int width, int height) {
  if (width < 0 || height < 0) {
    StopRenewal();
    if (core_) FreeRenderContext(*core_);
    return;
  }
  surfaceW_ = width;
  surfaceH_ = height;
  if (core_ && core_->inMemory) {
    size_t rowBytes = 0;
    Rows(&rowBytes);
  }
}

void MpvMediaPlayer::SetLoop(int count) { loop_ = count != 0; }

void MpvMediaPlayer::SetDisplayRatio(float value) {
  ratioSet_ = true;
  ratio_ = value;
  if (!core_) return;
  if (value == 0.f) {
    mpv_set_property_string(core_->mpv, kKeepRatioOption.c_str(), "no");
    mpv_set_property_string(core_->mpv, "panscan", "0");
  } else {
    mpv_set_property_string(core_->mpv, kKeepRatioOption.c_str(), "yes");
    mpv_set_property_string(core_->mpv, "panscan", value < 0.f ? "1.0" : "0");
  }
}

std::string MpvMediaPlayer::TimelineUrl() const {
  // Each pass names the file with its byte length, so any character in the path is safe.
  const std::string entry = "%" + std::to_string(path_.size()) + "%" + path_ + ";";
  std::string url = "edl://";
  url.reserve(6 + entry.size() * size_t(timelinePasses_));
  for (int i = 0; i < timelinePasses_; ++i) url += entry;
  return url;
}

void MpvMediaPlayer::SetMedia(const std::string& path) {
  if (!core_) return;
  mpv_handle* mpv = core_->mpv;
  path_ = path;
  seeks_.Loading();
  if (loop_ && options_.loopMode == MpvLoopMode::LoopFile) mpv_set_property_string(mpv, "loop-file", "inf");
  if (!loop_) mpv_set_property_string(mpv, "loop-file", "no");
  if (options_.loopMode == MpvLoopMode::QueueNext) mpv_set_property_string(mpv, "prefetch-playlist", "yes");
  std::string url = path;
  timelinePasses_ = 0;
  if (loop_ && options_.loopMode == MpvLoopMode::Timeline) {
    timelinePasses_ = options_.timelinePasses;
    url = TimelineUrl();
    // Should a renewal not be ready in time, the timeline itself starts over.
    mpv_set_property_string(mpv, "loop-file", "inf");
  }
  const char* cmd[] = {"loadfile", url.c_str(), "replace", nullptr};
  mpv_command(mpv, cmd);
}

void MpvMediaPlayer::SetSpeed(double speed) {
  speed_ = speed;
  if (!core_) return;
  mpv_set_property_async(core_->mpv, 0, "speed", MPV_FORMAT_DOUBLE, &speed);
}

void MpvMediaPlayer::SetState(PlayerState state) {
  if (!core_) return;
  switch (state) {
    case PlayerState::Playing: mpv_set_property_string(core_->mpv, "pause", "no"); break;
    case PlayerState::Paused: mpv_set_property_string(core_->mpv, "pause", "yes"); break;
    case PlayerState::Stopped: {
      StopRenewal();
      const char* cmd[] = {"stop", nullptr};
      mpv_command(core_->mpv, cmd);
      break;
    }
  }
}

void MpvMediaPlayer::SetNextMedia(const std::string& path, int64_t startPositionMs, int flags) {
  if (!core_ || options_.loopMode != MpvLoopMode::QueueNext) return;
  if (path.empty()) {
    const char* cmd[] = {"playlist-clear", nullptr};
    mpv_command(core_->mpv, cmd);
    return;
  }
  const char* cmd[] = {"loadfile", path.c_str(), "append", nullptr};
  mpv_command_async(core_->mpv, 0, cmd);
}

double MpvMediaPlayer::PassSeconds(Core& core) {
  const double total = GetDouble(core, "duration", 0);
  return timelinePasses_ > 0 ? total / timelinePasses_ : total;
}

double MpvMediaPlayer::PassSeconds() { return core_ ? PassSeconds(*core_) : 0; }

int64_t MpvMediaPlayer::DurationMs() { return static_cast<int64_t>(std::llround(PassSeconds() * 1000.0)); }

void MpvMediaPlayer::DrawInto(Core& core, const RenderTarget& target) {
  if (core.inMemory) {
    DrawInMemory(core, &target);
    return;
  }
  mpv_opengl_fbo fbo{static_cast<int>(target.Framebuffer()), surfaceW_, surfaceH_, 0};
  int flip = 0;
  int block = 0;
  mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                               {MPV_RENDER_PARAM_FLIP_Y, &flip},
                               {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context_render(core.render, params);
}

uint32_t* MpvMediaPlayer::Rows(size_t* rowBytes) {
  // Rows and start 64-byte aligned: the converter's fast paths need it.
  const size_t stride = (size_t(surfaceW_) + 15) / 16 * 16;  // in pixels
  const size_t pixels = stride * size_t(surfaceH_) + 16;
  if (pixels_.size() < pixels) pixels_.assign(pixels, 0);
  uint32_t* rows = pixels_.data();
  while (reinterpret_cast<uintptr_t>(rows) % 64 != 0) ++rows;
  *rowBytes = stride * 4;
  return rows;
}

void MpvMediaPlayer::DrawInMemory(Core& core, const RenderTarget* target) {
  if (surfaceW_ <= 0 || surfaceH_ <= 0) return;
  size_t rowBytes = 0;
  uint32_t* rows = Rows(&rowBytes);
  int size[2] = {surfaceW_, surfaceH_};
  auto render = [&](const char* format) {
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &rowBytes},
                                 {MPV_RENDER_PARAM_SW_POINTER, rows},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    return mpv_render_context_render(core.render, params) >= 0;
  };
  // BGRA: the converter writes the picture opaque, as the GPU renderer draws it (the bars beside
  // a picture of other proportions stay transparent black, drawn over the window's black). The
  // renderer documents only formats whose fourth byte it leaves undefined, so should it refuse
  // BGRA, the picture comes as BGR0 and is made opaque here, at a memory pass's cost.
  if (!bgraRefused_ && !render("bgra")) bgraRefused_ = true;
  if (bgraRefused_) {
    if (!render("bgr0")) return;
    constexpr uint32_t kOpaque = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
    for (size_t i = 0, n = rowBytes / 4 * size_t(surfaceH_); i < n; ++i) rows[i] |= kOpaque;
  }
  if (target) UploadRows(*target);
}

void MpvMediaPlayer::UploadRows(const RenderTarget& target) {
  size_t rowBytes = 0;
  const uint32_t* rows = Rows(&rowBytes);
  const uint32_t error = device_->Upload(target, rows, surfaceW_, surfaceH_, rowBytes);
  if (error != 0 && !uploadFailed_) {
    uploadFailed_ = true;
    VideoLog(VideoLogLevel::Error, kCat,
             "Video picture not taken by the device (error 0x%x): the output keeps its last picture", error);
  }
}

bool MpvMediaPlayer::DrawAhead() {
  if (!core_ || !core_->render || !core_->inMemory) return false;
  if (!(mpv_render_context_update(core_->render) & MPV_RENDER_UPDATE_FRAME)) return false;
  DrawInMemory(*core_, nullptr);
  drawnAhead_ = true;
  return true;
}

bool MpvMediaPlayer::RenderVideo() {
  if (!core_ || !core_->render || !target_) return false;
  const uint64_t flags = mpv_render_context_update(core_->render);
  if (!(flags & MPV_RENDER_UPDATE_FRAME)) {
    if (!drawnAhead_ || !core_->inMemory) return false;
    // The frame converted ahead is still the one to show.
    drawnAhead_ = false;
    UploadRows(*target_);
    return true;
  }
  drawnAhead_ = false;
  if (timelinePasses_ == 0) {
    DrawInto(*core_, *target_);
    return true;
  }
  // The time of the frame about to be drawn: at the start of the final pass a standby core,
  // paused on that very picture, takes over.
  const double position = GetDouble(*core_, "time-pos", 0);
  const double pass = PassSeconds();
  const double index = pass > 0 ? std::floor((position + 0.001) / pass) : 0;
  const double frame = FrameSeconds(*core_);
  const double finalPass = (timelinePasses_ - 1) * pass;
  if (index >= timelinePasses_ - 1) {
    // Only on the first frame of the final pass is the standby's picture the same; a standby
    // not taken then (a seek was in flight) is out of step and goes.
    const bool first = frame <= 0 || position - finalPass < 0.5 * frame;
    if (first && TakeOverFromStandby()) return true;
    if (!inFinalPass_) {
      // The first frame drawn in the final pass, and no fresh timeline took over: this one plays
      // to its end and starts over there (the seam a renewal avoids). Said once, with the cause.
      inFinalPass_ = true;
      ++missedRenewals_;
      if (!first) {
        ++lateRenewals_;
        VideoLog(VideoLogLevel::Warning, kCat,
                 "Timeline renewal missed: the first frame of the final pass was drawn %.0f ms late; the timeline "
                 "starts over at its end",
                 (position - finalPass) * 1000.0);
      } else {
        VideoLog(VideoLogLevel::Warning, kCat,
                 "Timeline renewal missed: no fresh timeline was ready on its first frame; the timeline starts over "
                 "at its end");
      }
    }
    DropStartedStandby();
  } else {
    inFinalPass_ = false;
  }
  DrawInto(*core_, *target_);
  if (RenewalDue(position, pass, timelinePasses_)) StartRenewal();
  if (index == timelinePasses_ - 2 && frame > 0 && position + 0.5 * frame < finalPass &&
      position + 1.5 * frame >= finalPass) {
    // The last frame before the final pass: the standby starts so that its next frame comes a
    // frame after the one it takes over with.
    StartStandby(frame);
  }
  // A standby's first draw compiles its shaders (on a GPU) or sets up its converter (in memory):
  // done now, right after a frame, not when it takes over.
  Core* warm = nullptr;
  {
    std::lock_guard<std::mutex> lock(renewMutex_);
    if (standby_ && !standbyReady_) warm = standby_.get();
  }
  if (warm && warm->inMemory) {
    // Into the rows alone: the playing core converts its next picture into them before copying
    // them, so no scratch target (a canvas-size texture) is needed.
    mpv_render_context_update(warm->render);
    DrawInMemory(*warm, nullptr);
    std::lock_guard<std::mutex> lock(renewMutex_);
    standbyReady_ = true;
  } else if (warm) {
    if (!scratch_ && device_) {
      uint32_t error = 0;
      scratch_ = device_->CreateRenderTarget(target_->Width(), target_->Height(), &error);
    }
    if (scratch_) {
      mpv_render_context_update(warm->render);
      DrawInto(*warm, *scratch_);
      std::lock_guard<std::mutex> lock(renewMutex_);
      standbyReady_ = true;
    }
  }
  return true;
}

int64_t MpvMediaPlayer::PositionMs() { return core_ ? PositionOf(*core_) : 0; }

int64_t MpvMediaPlayer::PositionOf(Core& core) {
  double pos = GetDouble(core, "time-pos", 0);
  if (timelinePasses_ > 0) {
    const double pass = PassSeconds(core);
    if (pass > 0) pos = std::fmod(pos, pass);
  }
  return pos > 0 ? static_cast<int64_t>(std::llround(pos * 1000.0)) : 0;
}

void MpvMediaPlayer::Seek(int64_t positionMs, int flags, std::function<void(int64_t)> completion) {
  if (!core_) {
    if (completion) completion(-1);
    return;
  }
  double target = static_cast<double>(positionMs) / 1000.0;
  if (timelinePasses_ > 0) {
    // Within the pass that plays now.
    const double pass = PassSeconds();
    if (pass > 0) target += std::floor(GetDouble(*core_, "time-pos", 0) / pass) * pass;
  }
  seeks_.Ask(target, flags, std::move(completion), seekCommand(core_->mpv));
}

PlayerState MpvMediaPlayer::State() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return core_ ? StateOf(*core_) : PlayerState::Stopped;
}

bool MpvMediaPlayer::WaitFor(PlayerState state, int timeoutMs) {
  std::unique_lock<std::mutex> lock(stateMutex_);
  return stateCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return (core_ ? StateOf(*core_) : PlayerState::Stopped) == state; });
}

int64_t MpvMediaPlayer::DroppedFrames() {
  int64_t a = 0, b = 0;
  if (core_) {
    mpv_get_property(core_->mpv, "frame-drop-count", MPV_FORMAT_INT64, &a);
    mpv_get_property(core_->mpv, "decoder-frame-drop-count", MPV_FORMAT_INT64, &b);
  }
  return a + b;
}

std::unique_ptr<MediaPlayer> MpvMediaPlayerFactory::CreatePlayer() {
  auto p = std::make_unique<MpvMediaPlayer>(options_);
  if (!p->valid()) return nullptr;
  return p;
}

}  // namespace video
