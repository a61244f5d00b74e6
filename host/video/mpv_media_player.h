// The media player over libmpv: playback by the mpv core, drawing through its OpenGL render API
// into the decoder's render target on the shared device's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/video/media_player.h"
#include "host/video/mpv_seeks.h"
#include "host/video/render_device.h"

struct mpv_handle;
struct mpv_render_context;

namespace video {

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
  // Before a timeline runs out a second core with a fresh timeline takes over at a pass start.
  Timeline,
};

struct MpvPlayerOptions {
  // Audio output driver ("" = the system's own: PipeWire, PulseAudio or ALSA; "null" in tests and
  // benchmarks).
  std::string audioOutput;
  // Never use hardware decoding, whatever the decoder list says.
  bool softwareOnly = false;
  MpvLoopMode loopMode = MpvLoopMode::Timeline;
  // Passes of one timeline (at least 2). The benchmark and tests shorten it to see renewals.
  int timelinePasses = 2000;
};

class MpvMediaPlayer : public MediaPlayer {
 public:
  explicit MpvMediaPlayer(MpvPlayerOptions options);
  // Frees the render contexts on the device, then destroys the cores. Runs on the reaper's thread.
  ~MpvMediaPlayer() override;

  void SetVolume(float volume) override;
  void OnStateChanged(std::function<void(PlayerState)> cb) override;
  void OnMediaStatusChanged(std::function<bool(uint32_t)> cb) override;
  void OnEvent(std::function<bool(const MediaEvent&)> cb) override;
  void SetRenderCallback(std::function<void()> cb) override;
  void OnCurrentMediaChanged(std::function<void()> cb) override;
  void SetVideoDecoders(const std::vector<std::string>& names) override;
  void SetRenderTarget(RenderTarget* target) override;
  void SetRenderDevice(std::shared_ptr<RenderDevice> device) override;
  void SetVideoSurfaceSize(int width, int height) override;
  void SetLoop(int count) override;
  void SetDisplayRatio(float value) override;
  void SetMedia(const std::string& path) override;
  void SetState(PlayerState state) override;
  void SetSpeed(double speed) override;
  void SetNextMedia(const std::string& path, int64_t startPositionMs, int flags) override;
  int64_t DurationMs() override;
  bool RenderVideo() override;
  // In memory: converts the waiting frame into the rows (the converter's first run sets it up,
  // tens to hundreds of milliseconds), and the next RenderVideo only copies them.
  bool DrawAhead() override;
  int64_t PositionMs() override;
  void Seek(int64_t positionMs, int flags, std::function<void(int64_t)> completion) override;
  PlayerState State() override;
  bool WaitFor(PlayerState state, int timeoutMs) override;

  bool valid() const { return core_ != nullptr; }
  // Frames the core dropped (decoder and output), for the benchmark.
  int64_t DroppedFrames();
  // Timelines handed over to a fresh one, and restarts of playback after a seek or a loop of the
  // file (the seam a renewal avoids), for the benchmark and tests.
  int Renewals() const { return renewals_.load(); }
  int Restarts() const { return restarts_.load(); }
  // Timelines whose final pass began without a takeover (each then starts over at its end), and
  // of those, the ones whose first frame of the final pass was drawn late (a starved machine).
  int MissedRenewals() const { return missedRenewals_.load(); }
  int LateRenewals() const { return lateRenewals_.load(); }

  // Whether a timeline of `passes` passes of `passSeconds`, playing at `position` (seconds from
  // its start), should have its standby prepared by now: from the start of the pass before the
  // final one, and at least several seconds before the final pass whatever the length of a pass.
  static bool RenewalDue(double position, double passSeconds, int passes);

  // The hwdec value for a decoder priority list (names the core does not know are skipped).
  static std::string HwdecFor(const std::vector<std::string>& names, bool softwareOnly);

 private:
  struct Core;
  // A core with the player's options, observing its properties, its event thread running.
  std::unique_ptr<Core> MakeCore();
  void EventLoop(Core* core);
  bool CreateRenderContext(Core& core);
  void FreeRenderContext(Core& core);
  void DestroyCore(std::unique_ptr<Core> core);
  void ApplyAbLoop(Core& core);
  double GetDouble(Core& core, const char* name, double fallback);
  double PassSeconds();
  double PassSeconds(Core& core);
  int64_t PositionOf(Core& core);
  std::string TimelineUrl() const;
  void DrawInto(Core& core, const RenderTarget& target);
  // Converts the core's picture into the rows and, given a target, copies them into it.
  void DrawInMemory(Core& core, const RenderTarget* target);
  // The rows a picture of the surface's size is converted into, made (and so touched) once.
  uint32_t* Rows(size_t* rowBytes);
  // Copies the rows into the target (device thread).
  void UploadRows(const RenderTarget& target);
  // Renewal of the timeline: a standby core is prepared while the last passes play and takes
  // over at the start of the final pass. The render thread only asks for a standby; the
  // preparer thread makes it, and nothing ever waits for that thread but the player's end (it
  // waits for the render thread itself: render contexts are made and freed there).
  void StartRenewal();
  void PrepareLoop();
  // Answers the cause when no standby came of it, null when it became the standby or the
  // renewal was called off.
  const char* PrepareStandby(const std::string& url, float volume);
  bool TakeOverFromStandby();
  void StartStandby(double frameSeconds);
  void DropStartedStandby();
  void RetireLater(std::unique_ptr<Core> core);
  double FrameSeconds(Core& core);
  void StopRenewal();
  PlayerState StateOf(const Core& core) const;

  MpvPlayerOptions options_;
  std::unique_ptr<Core> core_;  // the core that plays
  std::atomic<Core*> active_{nullptr};
  std::shared_ptr<RenderDevice> device_;
  RenderTarget* target_ = nullptr;
  int surfaceW_ = 0, surfaceH_ = 0;

  std::mutex cbMutex_;
  std::function<void(PlayerState)> stateCb_;
  std::function<bool(uint32_t)> statusCb_;
  std::function<bool(const MediaEvent&)> eventCb_;
  std::function<void()> currentCb_;
  std::shared_ptr<std::function<void()>> renderCb_ = std::make_shared<std::function<void()>>();
  std::mutex renderCbMutex_;

  mutable std::mutex stateMutex_;
  std::condition_variable stateCv_;
  PlayerState reported_ = PlayerState::Stopped;
  bool loop_ = true;
  std::string path_;
  int timelinePasses_ = 0;  // > 0 while a timeline plays
  // What a standby core must be given to play like the active one.
  std::string hwdec_ = "no";
  bool ratioSet_ = false;
  float ratio_ = 0.f;
  std::atomic<float> volume_{0.f};
  std::atomic<double> speed_{1.0};

  // Renewal state, guarded by renewMutex_; the standby is touched by the render thread only once
  // it is ready.
  std::mutex renewMutex_;
  std::condition_variable renewCv_;
  std::unique_ptr<Core> standby_;
  bool standbyReady_ = false;    // loaded, paused on its first frame, drawn once
  bool standbyStarted_ = false;  // unpaused, a frame before it takes over
  bool preparing_ = false;       // a standby is asked for or being made
  std::string prepareUrl_;       // the timeline the preparer is asked to load
  float prepareVolume_ = 0.f;
  bool renewCancelled_ = false;
  // After a failed preparation the next one waits, longer after each failure in a row: a file
  // gone from the disk costs the running timeline a core now and then, not one per frame.
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::milliseconds retryPause_{0};
  std::thread preparer_;  // makes standby cores on request, for the player's whole life
  std::thread starter_;   // unpauses the standby just before it takes over
  std::thread retirer_;   // shuts down the cores a renewal replaced or dropped
  std::deque<std::unique_ptr<Core>> retiring_;
  bool retireQuit_ = false;
  // What a core drawing in memory (on a software rasteriser) draws into: BGRA rows, 64-byte
  // aligned. Made where the surface size is set, before the first draw (on a software renderer
  // the player is prepared off the render thread: touching fresh memory costs a hundred ms and
  // more per 1080p picture on a loaded machine), then used by the render thread only.
  std::vector<uint32_t> pixels_;
  bool bgraRefused_ = false;               // the renderer takes only the formats it documents
  bool drawnAhead_ = false;                // the rows hold a frame not copied into the target yet
  bool uploadFailed_ = false;              // said once
  std::unique_ptr<RenderTarget> scratch_;  // the standby's first GL draw (its shaders) goes here
  std::atomic<int> renewals_{0};
  std::atomic<int> restarts_{0};
  std::atomic<int> missedRenewals_{0};
  std::atomic<int> lateRenewals_{0};
  bool inFinalPass_ = false;  // render thread only

  MpvSeeks seeks_;
};

class MpvMediaPlayerFactory : public MediaPlayerFactory {
 public:
  explicit MpvMediaPlayerFactory(MpvPlayerOptions options = {}) : options_(std::move(options)) {}
  std::unique_ptr<MediaPlayer> CreatePlayer() override;

 private:
  MpvPlayerOptions options_;
};

}  // namespace video
