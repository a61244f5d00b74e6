// What the live output and the main screen drive the live output through: one output window per
// display, content, transport, volumes, fades, blanking and crops, plus the events the output
// windows raise. The live display control creates one surface per fullscreen presentation.
#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"
#include "app/core/services/live_surface/video_played.h"
#include "engine/broadcast.h"

namespace quorvel {

// Streams carry no value where the event has none.
struct LiveSurfaceSignal {};

// Content a display could not show: the display, the item's file, and the output's reason.
struct LiveContentFailure {
  std::string displayId;
  std::string path;
  std::string reason;
};

class LiveDisplaySurface {
 public:
  virtual ~LiveDisplaySurface() = default;

  // An output window asked to leave live (Escape or a left click).
  virtual qv::Broadcast<LiveSurfaceSignal>& exitRequestStream() = 0;
  // "next", "prev" or a scene number "0".."9" from an output window.
  virtual qv::Broadcast<std::string>& intervalControlStream() = 0;
  virtual qv::Broadcast<LiveSurfaceSignal>& hudToggleStream() = 0;
  // Display ids whose video has played to its end once.
  virtual qv::Broadcast<std::string>& videoLoopedStream() = 0;
  virtual qv::Broadcast<int64_t>& syncCorrectionStream() = 0;
  // An image a display could not show (it cannot be decoded, for one); logged as a warning by the
  // surface, once per load.
  virtual qv::Broadcast<LiveContentFailure>& contentFailedStream() = 0;
  // True when the displays play independently and must be kept together by local sync.
  virtual bool requiresLocalSync() const = 0;

  virtual QCoro::Task<void> show(std::vector<DisplayInfo> displays, DisplayMode displayMode,
                                 std::optional<GlobalCanvasExtension> canvasExtension) = 0;
  virtual QCoro::Task<void> close() = 0;
  virtual void dispose() = 0;

  virtual QCoro::Task<void> loadContent(std::string displayId, MediaItem item) = 0;
  virtual QCoro::Task<void> clearContent(std::string displayId) = 0;
  virtual QCoro::Task<void> clearAllContent() = 0;
  virtual QCoro::Task<void> play() = 0;
  virtual QCoro::Task<void> pause() = 0;
  // With `dueIn`, the position must be on screen that long after the call (a held seek, the
  // network sync's corrections); without it a plain seek.
  virtual QCoro::Task<void> seekTo(std::chrono::milliseconds position,
                                   std::optional<std::chrono::milliseconds> dueIn = std::nullopt) = 0;
  // Every video plays `gain` more of its file than the time that passes (less, when negative) over
  // the next `over`, then at its own rate again: a correction that moves the picture by a few
  // frames without stopping it. True once that is over; false at once when the surface cannot
  // (no video plays, or a surface without the means).
  virtual QCoro::Task<bool> nudge(std::chrono::milliseconds gain, std::chrono::milliseconds over) {
    (void)gain;
    (void)over;
    co_return false;
  }
  // With `dueIn`, one display's held seek (local sync's corrections), done once it has landed.
  virtual QCoro::Task<void> seekDisplay(std::string displayId, std::chrono::milliseconds position,
                                        std::optional<std::chrono::milliseconds> dueIn = std::nullopt) = 0;
  virtual QCoro::Task<std::optional<std::chrono::milliseconds>> getPositionFromDisplay(std::string displayId) = 0;
  virtual QCoro::Task<std::optional<std::chrono::milliseconds>> getPrimaryPosition() = 0;
  // What the display's video decoder has played since it started (frames drawn, passes of a
  // loop): the watchdog's measure of progress. None when the surface cannot tell.
  virtual QCoro::Task<std::optional<VideoPlayed>> getPlayedFromDisplay(std::string displayId) {
    (void)displayId;
    co_return std::nullopt;
  }
  virtual QCoro::Task<void> setVolume(std::string displayId, double volume) = 0;
  // Whether any display's video is heard (a volume above zero, or none set). A surface that cannot
  // tell says it is.
  virtual bool isAudible() const { return true; }
  virtual QCoro::Task<void> setDisplayMode(DisplayMode mode) = 0;
  virtual QCoro::Task<void> setCanvasExtension(std::optional<GlobalCanvasExtension> extension) = 0;
  virtual QCoro::Task<void> updateCropRects() = 0;
  virtual QCoro::Task<void> setLooping(bool looping) = 0;
  virtual QCoro::Task<void> broadcastLooping(bool looping) = 0;
  virtual QCoro::Task<void> blankAll() = 0;
  virtual QCoro::Task<void> unblankAll() = 0;
  virtual QCoro::Task<void> fadeToBlackAll(int64_t durationMs) = 0;
  virtual QCoro::Task<void> fadeFromBlackAll(int64_t durationMs) = 0;
  virtual QCoro::Task<void> rebuildVideoDecoders() = 0;
  // Asks the surface to get ready for the next interval scene's video; a surface may ignore it.
  virtual QCoro::Task<void> preloadContent() { co_return; }
  // Called at a scene change while the old picture is still on: opens the decoders of the videos
  // the new scene shows (`videos`: display id and item, shown in display mode `mode`; in spanned
  // mode on the canvas grown by `canvasExtension`, the surface's own when none) beside the ones on
  // air and returns once their first pictures are ready, so that the change spends none of its
  // black opening files. The loads that follow take them over; `releasePreparedContent` lets go
  // of those no load took. A surface may do nothing.
  virtual QCoro::Task<void> prepareContent(DisplayMode mode, std::vector<std::pair<std::string, MediaItem>> videos,
                                           std::optional<GlobalCanvasExtension> canvasExtension) {
    (void)mode;
    (void)videos;
    (void)canvasExtension;
    co_return;
  }
  virtual QCoro::Task<void> releasePreparedContent() { co_return; }
  // The implementation's class name, for the go-live log line.
  virtual std::string surfaceType() const = 0;
};

// Makes a new surface for each fullscreen presentation. Tests install their own maker.
class LiveDisplayFactory {
 public:
  using Maker = std::function<QCoro::Task<std::unique_ptr<LiveDisplaySurface>>()>;
  static QCoro::Task<std::unique_ptr<LiveDisplaySurface>> create();
  static void setMakerForTesting(Maker maker);
};

}  // namespace quorvel
