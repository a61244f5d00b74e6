// The media player over libmpv: playback by the mpv core, drawing through its OpenGL render API
// into the decoder's render target on the shared device's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/video/media_player.h"
#include "host/video/render_device.h"

struct mpv_handle;
struct mpv_render_context;

namespace native_live_window {

// How a looping file starts over.
enum class MpvLoopMode {
  // The next pass is queued as the next playlist entry (the player's own gapless switch).
  QueueNext,
  // The core seeks back to the start at the end of the file.
  LoopFile,
  // An A-B loop over the whole file: the core seeks back a frame before the end and shows the
  // first frame where the last one would have ended.
  AbLoop,
  // The file is played as one timeline of many passes of itself (an EDL), so the decoder runs on
  // across the boundary without a seek; positions and seeks are taken within the current pass.
  Timeline,
};

struct MpvPlayerOptions {
  // Audio output driver ("" = the core's default; "null" in tests and benchmarks).
  std::string audioOutput;
  // Never use hardware decoding, whatever the decoder list says.
  bool softwareOnly = false;
  MpvLoopMode loopMode = MpvLoopMode::Timeline;
};

class MpvMediaPlayer : public MediaPlayer {
 public:
  explicit MpvMediaPlayer(MpvPlayerOptions options);
  // Frees the render context on the device, then destroys the core. Runs on the reaper's thread.
  ~MpvMediaPlayer() override;

  void SetVolume(float volume) override;
  void OnStateChanged(std::function<void(PlayerState)> cb) override;
  void OnMediaStatusChanged(std::function<bool(uint32_t)> cb) override;
  void OnEvent(std::function<bool(const MediaEvent&)> cb) override;
  void SetRenderCallback(std::function<void()> cb) override;
  void OnCurrentMediaChanged(std::function<void()> cb) override;
  void SetVideoDecoders(const std::vector<std::string>& names) override;
  void SetRenderTarget(RenderTarget* target) override;
  void SetVideoSurfaceSize(int width, int height) override;
  void SetLoop(int count) override;
  void SetDisplayRatio(float value) override;
  void SetMedia(const std::string& path) override;
  void SetState(PlayerState state) override;
  void SetNextMedia(const std::string& path, int64_t startPositionMs, int flags) override;
  int64_t DurationMs() override;
  bool RenderVideo() override;
  int64_t PositionMs() override;
  void Seek(int64_t positionMs, int flags, std::function<void(int64_t)> completion) override;
  PlayerState State() override;
  bool WaitFor(PlayerState state, int timeoutMs) override;

  bool valid() const { return mpv_ != nullptr; }
  // Frames the core dropped (decoder and output), for the benchmark.
  int64_t DroppedFrames();

  // The hwdec value for a decoder priority list (names the core does not know are skipped).
  static std::string HwdecFor(const std::vector<std::string>& names, bool softwareOnly);

 private:
  void EventLoop();
  void FreeRenderContext();
  void CompleteSeeks(int64_t result, bool all);
  void ApplyAbLoop();
  double GetDouble(const char* name, double fallback);
  double PassSeconds();

  MpvPlayerOptions options_;
  mpv_handle* mpv_ = nullptr;
  mpv_render_context* render_ = nullptr;
  std::shared_ptr<RenderDevice> device_;
  RenderTarget* target_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;
  std::thread events_;

  std::mutex cbMutex_;
  std::function<void(PlayerState)> stateCb_;
  std::function<bool(uint32_t)> statusCb_;
  std::function<bool(const MediaEvent&)> eventCb_;
  std::function<void()> currentCb_;
  std::shared_ptr<std::function<void()>> renderCb_ = std::make_shared<std::function<void()>>();
  std::mutex renderCbMutex_;

  std::mutex stateMutex_;
  std::condition_variable stateCv_;
  bool idle_ = true;
  bool paused_ = false;
  bool loop_ = true;
  std::string path_;
  double durationS_ = 0;
  int timelinePasses_ = 0;  // > 0 while a timeline plays

  std::mutex seekMutex_;
  std::deque<std::function<void(int64_t)>> seeks_;
  std::atomic<bool> shuttingDown_{false};
};

class MpvMediaPlayerFactory : public MediaPlayerFactory {
 public:
  explicit MpvMediaPlayerFactory(MpvPlayerOptions options = {}) : options_(std::move(options)) {}
  std::unique_ptr<MediaPlayer> CreatePlayer() override;

 private:
  MpvPlayerOptions options_;
};

}  // namespace native_live_window
