// The live display surface over the host's live output channel. Images and web pages go to the
// output windows one display at a time; video always goes as one complete topology rebuilt from
// the video content after every change. The surface keeps what the host does not report back:
// which display shows which video on which decoder, the volume asked for each display, and
// whether video is faded out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/models/insertion_map.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/live_surface/native_topology.h"
#include "app/core/services/native_live_window_service.h"
#include "engine/clock.h"

namespace quorvel {

class WindowsLiveDisplaySurface : public LiveDisplaySurface {
 public:
  // What the surface reads besides the channel; every member left empty takes the process's own.
  struct Sources {
    // The extended-loop cache: loop file and original length of a video path.
    LoopCacheLookup loopCache;
    // Playing time of a video file when no extended loop exists (standard looping); by default
    // the duration cache, which probes the file when it does not know it yet.
    std::function<QCoro::Task<std::optional<int64_t>>(std::string path)> mediaDuration;
    // Decoder names for the `video_decoder` preference.
    std::function<std::vector<std::string>()> decoderPriority;
  };

  // The process's channel client and clock.
  WindowsLiveDisplaySurface();
  WindowsLiveDisplaySurface(NativeLiveWindowService& service, qv::Clock& clock, Sources sources = {});
  ~WindowsLiveDisplaySurface() override;

  qv::Broadcast<LiveSurfaceSignal>& exitRequestStream() override { return exitRequests_; }
  qv::Broadcast<std::string>& intervalControlStream() override { return intervalControl_; }
  qv::Broadcast<LiveSurfaceSignal>& hudToggleStream() override { return hudToggle_; }
  qv::Broadcast<std::string>& videoLoopedStream() override { return videoLooped_; }
  qv::Broadcast<int64_t>& syncCorrectionStream() override { return syncCorrection_; }
  qv::Broadcast<LiveContentFailure>& contentFailedStream() override { return contentFailed_; }
  bool requiresLocalSync() const override { return displayMode_ == DisplayMode::independent; }

  QCoro::Task<void> show(std::vector<DisplayInfo> displays, DisplayMode displayMode,
                         std::optional<GlobalCanvasExtension> canvasExtension) override;
  QCoro::Task<void> close() override;
  void dispose() override;

  QCoro::Task<void> loadContent(std::string displayId, MediaItem item) override;
  QCoro::Task<void> clearContent(std::string displayId) override;
  QCoro::Task<void> clearAllContent() override;
  QCoro::Task<void> play() override;
  QCoro::Task<void> pause() override;
  QCoro::Task<bool> nudge(std::chrono::milliseconds gain, std::chrono::milliseconds over) override;
  QCoro::Task<void> seekTo(std::chrono::milliseconds position,
                           std::optional<std::chrono::milliseconds> dueIn = std::nullopt) override;
  QCoro::Task<void> seekDisplay(std::string displayId, std::chrono::milliseconds position,
                                std::optional<std::chrono::milliseconds> dueIn = std::nullopt) override;
  QCoro::Task<std::optional<std::chrono::milliseconds>> getPositionFromDisplay(std::string displayId) override;
  QCoro::Task<std::optional<std::chrono::milliseconds>> getPrimaryPosition() override;
  QCoro::Task<std::optional<VideoPlayed>> getPlayedFromDisplay(std::string displayId) override;
  QCoro::Task<void> setVolume(std::string displayId, double volume) override;
  bool isAudible() const override;
  QCoro::Task<void> setDisplayMode(DisplayMode mode) override;
  QCoro::Task<void> setCanvasExtension(std::optional<GlobalCanvasExtension> extension) override;
  QCoro::Task<void> updateCropRects() override;
  QCoro::Task<void> setLooping(bool looping) override;
  QCoro::Task<void> broadcastLooping(bool looping) override;
  QCoro::Task<void> blankAll() override;
  QCoro::Task<void> unblankAll() override;
  QCoro::Task<void> fadeToBlackAll(int64_t durationMs) override;
  QCoro::Task<void> fadeFromBlackAll(int64_t durationMs) override;
  QCoro::Task<void> rebuildVideoDecoders() override;
  QCoro::Task<void> prepareContent(DisplayMode mode, std::vector<std::pair<std::string, MediaItem>> videos,
                                   std::optional<GlobalCanvasExtension> canvasExtension) override;
  QCoro::Task<void> releasePreparedContent() override;
  std::string surfaceType() const override { return "WindowsLiveDisplaySurface"; }

  // State the callers cannot see otherwise (tests and diagnostics).
  bool isShowing() const { return isShowing_; }
  bool videoHidden() const { return videoHidden_; }
  const std::optional<std::string>& primaryDisplayId() const { return primaryDisplayId_; }
  const InsertionMap<std::string, MediaItem>& videoContent() const { return videoContent_; }
  const InsertionMap<std::string, std::string>& decoderKeyByDisplay() const { return decoderKeyByDisplay_; }
  const InsertionMap<std::string, double>& volumeByDisplay() const { return volumeByDisplay_; }
  const InsertionMap<std::string, MediaItem>& preparedContent() const { return prepared_; }
  bool isCompletionPolling() const { return completionPollTimer_.isActive(); }

  // Physical-pixel sizes images are rasterised at.
  int maxDimensionForDisplay(const std::string& displayId) const;
  int maxDimensionAllDisplays() const;

 private:
  struct PollRun;

  QCoro::Task<void> syncVideoTopology();
  // Takes the video off the windows when any plays: what plays where, its files and their lengths
  // are forgotten and the host gets the topology without it (decoders prepared for a scene change
  // stay open). `hideFirst` makes the video invisible at once, before its decoders go.
  QCoro::Task<void> takeVideoOff(bool hideFirst);
  QCoro::Task<void> setCropRectsForSpannedMode();
  QCoro::Task<void> loadWebpage(std::string displayId, MediaItem item);
  // Shows an image (`path`, the item's file or its rendering) on one display; a failure is logged
  // and given back.
  QCoro::Task<std::optional<LiveContentFailure>> loadImage(std::string displayId, std::string itemPath,
                                                           std::string path, int64_t fit);
  QCoro::Task<void> sendEmptyTopology();
  // The decoder entries of the prepared videos (none when nothing is prepared).
  qv::ValueList preparedDecoders();
  QCoro::Task<void> pollTick(std::weak_ptr<PollRun> run);
  QCoro::Task<void> startCompletionPolling();
  void stopCompletionPolling();
  void clearMaps();
  void reportLooped(const std::string& displayId);
  std::vector<std::string> loadDecoderPriority() const;

  std::vector<DisplayInfo> displays_;
  DisplayMode displayMode_ = DisplayMode::mirrored;
  std::optional<GlobalCanvasExtension> canvasExtension_;
  std::optional<std::string> primaryDisplayId_;
  NativeLiveWindowService& service_;
  qv::Clock& clock_;
  Sources sources_;
  bool isShowing_ = false;
  InsertionMap<std::string, MediaItem> videoContent_;
  InsertionMap<std::string, std::string> pathByDisplay_;
  InsertionMap<std::string, std::string> decoderKeyByDisplay_;
  InsertionMap<std::string, double> volumeByDisplay_;
  InsertionMap<std::string, int64_t> originalDurationByDisplay_;
  qv::Timer completionPollTimer_;
  bool completionPollBusy_ = false;
  std::shared_ptr<PollRun> pollRun_;
  qv::Broadcast<std::string> videoLooped_;
  bool videoLoopedClosed_ = false;
  std::optional<std::vector<std::string>> decoderPriority_;
  bool videoHidden_ = false;
  // Videos opened for the scene being changed to, shown nowhere until its loads take them over;
  // every topology sent keeps their decoders open until `releasePreparedContent`.
  InsertionMap<std::string, MediaItem> prepared_;
  DisplayMode preparedMode_ = DisplayMode::mirrored;
  std::optional<GlobalCanvasExtension> preparedCanvas_;
  qv::Broadcast<LiveSurfaceSignal> exitRequests_;
  qv::Subscription exitSubscription_;
  qv::Broadcast<std::string> intervalControl_;
  qv::Subscription intervalSubscription_;
  qv::Broadcast<LiveSurfaceSignal> hudToggle_;
  qv::Subscription hudSubscription_;
  bool controllersClosed_ = false;
  qv::Broadcast<int64_t> syncCorrection_;
  qv::Broadcast<LiveContentFailure> contentFailed_;
};

}  // namespace quorvel
