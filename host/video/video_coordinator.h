// Puts the pictures of the video decoders on the output windows. Two sets: decoder pipelines
// (one per decoder: the buffers each new decoder frame is copied into) and displays (one per
// output window: the assigned pipeline, a crop of its canvas and the global opacity). One render
// thread on the shared device steps every decoder, presents new frames and advances the
// ease-in-out opacity fades.
//
// All public operations run on the GUI thread; the render loop runs on the device's thread.
// Pipelines are removed or replaced, and displays added, only while the render loop is stopped;
// a pipeline of a new key may be added while it runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/clock.h"
#include "host/video/display_visual.h"
#include "host/video/render_device.h"

namespace video {

class VideoDecoder;

class VideoCoordinator {
 public:
  struct Pipeline {
    VideoDecoder* decoder = nullptr;
    std::shared_ptr<PipelineSurface> surface;
    int32_t width = 0;
    int32_t height = 0;
  };
  struct Display {
    std::string id;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;
    std::shared_ptr<DisplayVisual> visual;
    int32_t cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    bool hasCrop = false;
    std::string decoderKey;
  };
  // Hands an output window its visual (null takes it away).
  using AttachFn = std::function<void(const std::string& displayId, std::shared_ptr<DisplayVisual> visual)>;
  using Completion = std::function<void()>;

  explicit VideoCoordinator(AttachFn attach, qv::Clock& clock = qv::Clock::instance());
  ~VideoCoordinator();
  VideoCoordinator(const VideoCoordinator&) = delete;
  VideoCoordinator& operator=(const VideoCoordinator&) = delete;

  bool Initialize(RenderDevice* device);
  // Adds a pipeline for a new key; with `surface` null its buffers are made here. A new key may
  // be added while the render loop runs (a decoder prepared beside the ones on air).
  bool AddDecoderPipeline(const std::string& key, VideoDecoder* decoder, int32_t width, int32_t height,
                          std::shared_ptr<PipelineSurface> surface = nullptr);
  bool AddDisplay(const std::string& id, int32_t width, int32_t height, bool primary);
  bool AssignDisplayToDecoder(const std::string& id, const std::string& key);
  void SetDisplayCrop(const std::string& id, int32_t x, int32_t y, int32_t width, int32_t height);
  void UnassignDisplay(const std::string& id);
  void RemoveDecoderPipeline(const std::string& key);
  // RemoveDecoderPipeline that hands the pipeline's buffers to the caller (for a new pipeline of
  // the same size), cleared of their picture; null for an unknown key. The render loop must be
  // stopped.
  std::shared_ptr<PipelineSurface> TakeDecoderPipeline(const std::string& key);
  void RemoveAllDecoderPipelines();
  void RemoveAllDisplays();
  // A window is going away: its display leaves the composition.
  void RemoveDisplay(const std::string& id);
  std::string GetDecoderKeyForDisplay(const std::string& id);
  void SetOpacity(float opacity);
  void Shutdown();

  // Render loop and fades.
  void StartRenderLoop();
  void StopRenderLoop();
  bool renderLoopRunning() const { return running_.load(); }
  void FadeIn(int32_t durationMs, Completion completion);
  void FadeOut(int32_t durationMs, Completion completion);
  void CancelFade();
  bool fadeActive() const { return fadeActive_.load(); }

  // One pass of the loop's work (render thread; public so tests can step it).
  void RenderPipelines();
  bool PresentPipeline(PipelineSurface* surface, int32_t width, int32_t height, RenderTarget* texture,
                       int32_t textureWidth, int32_t textureHeight);
  void UpdateFade();

  bool initialized() const { return device_ != nullptr; }
  // Snapshots for diagnostics and tests.
  std::map<std::string, Display> displays();
  std::map<std::string, Pipeline> pipelines();

 private:
  void RenderLoop();
  void CommitLocked();
  void ClearDisplayContentLocked(Display& d);
  bool CanAnimateLocked() const;
  void SetAllOpacityLocked(float opacity);
  void Fade(bool out, int32_t durationMs, Completion completion);

  AttachFn attach_;
  qv::Clock& clock_;
  RenderDevice* device_ = nullptr;
  std::map<std::string, Display> displays_;
  std::map<std::string, Pipeline> pipelines_;
  std::mutex treeMutex_;

  // Render loop.
  std::atomic<bool> running_{false};
  std::atomic<bool> deviceLostReported_{false};
  std::mutex loopMutex_;
  std::condition_variable loopCv_;
  bool loopActive_ = false;  // a loop body runs on the device thread

  // Fades. The sequence number tells a fade's own end from a newer fade's: a fade that ends
  // takes its completion only if no newer fade has started meanwhile.
  std::atomic<bool> fadeActive_{false};
  std::mutex fadeMutex_;
  bool fadeOut_ = true;
  int32_t fadeDurationMs_ = 0;
  int64_t fadeStartMs_ = 0;
  uint64_t fadeSeq_ = 0;
  Completion fadeCompletion_;
};

}  // namespace video
