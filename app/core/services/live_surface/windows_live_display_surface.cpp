/*
 * Drives the live output windows through the window service: it opens them, loads videos, images
 * and pages, and handles volume, seeking, crops and fades. A video change first updates
 * videoContent_, then syncVideoTopology rebuilds the whole topology from it and sends that; images
 * and pages go straight to the service per display. show() comes first, since loads, fades and
 * transport do nothing while isShowing_ is false. Videos in prepared_ keep their decoders open
 * through each sync until they are released. Completion polling runs beside this on a timer and
 * reports when a video nears the end of a pass.
 */
#include "app/core/services/live_surface/windows_live_display_surface.h"

// g++ 12 reports maybe-uninitialized on copies of the channel value variant at -O1 and above, a
// known false positive of that compiler.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QtCore/QDebug>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/core/constants/video_decoders.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/live_surface/svg_live_rasterizer.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/primary_display.h"
#include "engine/log.h"

namespace quorvel {

namespace {

std::optional<LoopCacheEntry> processLoopCache(const std::string& path) {
  auto& loops = ExtendedLoopService::instance();
  const QString source = QString::fromStdString(path);
  std::optional<QString> loopPath = loops.getExtendedPath(source);
  if (!loopPath) return std::nullopt;
  // A missing original duration becomes 0, which completion polling treats as unknown and replaces
  // with the measured length of the file.
  return LoopCacheEntry{loopPath->toStdString(), loops.getOriginalDurationMs(source).value_or(0)};
}

std::vector<std::string> processDecoderPriority() {
  std::string key = "auto";
  try {
    key = PreferencesService::instance().local().videoDecoder();
  } catch (const std::exception& e) {
    // A value of the wrong kind under the key: play with the automatic list.
    qv::Log::console(std::string("[LIVE] ") + std::string("Unreadable video decoder setting, using auto: ") + e.what());
  }
  return VideoDecoders::getDecodersForKey(key);
}

// Logs an image a display could not show (outside the coroutines: braced initialisers).
LiveContentFailure imageFailure(std::string displayId, std::string path, std::string reason) {
  // Logged before the moves below, which empty the three strings.
  qv::Log::warning("LIVE", "Image could not be shown",
                   {{"display", qv::Value(displayId)}, {"path", qv::Value(path)}, {"reason", qv::Value(reason)}});
  LiveContentFailure failure;
  failure.displayId = std::move(displayId);
  failure.path = std::move(path);
  failure.reason = std::move(reason);
  return failure;
}

}  // namespace

// One run of completion polling. Ticks hold it weakly: a run that was stopped or whose surface
// has gone is recognised after every await, and a late tick then touches nothing.
struct WindowsLiveDisplaySurface::PollRun {
  // Set by stopCompletionPolling. startCompletionPolling holds the run strongly while it awaits a
  // file's length, so for it the flag, not the pointer's expiry, tells that the run is over.
  bool cancelled = false;
  // Display id → the length of one pass of its video.
  InsertionMap<std::string, int64_t> pending;
  // Displays already reported in this run. Each is reported once, and the run ends when this set
  // is as large as pending.
  std::set<std::string> reported;
};

WindowsLiveDisplaySurface::WindowsLiveDisplaySurface()
    : WindowsLiveDisplaySurface(NativeLiveWindowService::instance(), qv::Clock::instance()) {}

WindowsLiveDisplaySurface::WindowsLiveDisplaySurface(NativeLiveWindowService& service, qv::Clock& clock,
                                                     Sources sources)
    : service_(service), clock_(clock), sources_(std::move(sources)) {
  // Only sources the caller left unset are filled in, so one can be replaced without supplying the
  // others.
  if (!sources_.loopCache) sources_.loopCache = processLoopCache;
  if (!sources_.mediaDuration)
    sources_.mediaDuration = [](std::string path) { return MediaDurationCache::instance().probe(std::move(path)); };
  if (!sources_.decoderPriority) sources_.decoderPriority = processDecoderPriority;
  // The callback holds this. dispose() cancels the subscription and sets controllersClosed_, so an
  // event delivered after that is dropped instead of reaching the stream.
  exitSubscription_ = service_.exitRequestStream().subscribe([this](const int&) {
    if (!controllersClosed_) exitRequests_.add(LiveSurfaceSignal{});
  });
  intervalSubscription_ = service_.intervalControlStream().subscribe([this](const std::string& action) {
    if (!controllersClosed_) intervalControl_.add(action);
  });
  hudSubscription_ = service_.hudToggleStream().subscribe([this](const int&) {
    if (!controllersClosed_) hudToggle_.add(LiveSurfaceSignal{});
  });
}

// The poll timer's callback holds this, so it has to be cancelled here. A tick still awaiting an
// answer finds its run gone and returns before touching a member.
WindowsLiveDisplaySurface::~WindowsLiveDisplaySurface() { stopCompletionPolling(); }

std::vector<std::string> WindowsLiveDisplaySurface::loadDecoderPriority() const { return sources_.decoderPriority(); }

// Changes only the records held here and sends nothing, so show() and close() call it after their
// teardown.
void WindowsLiveDisplaySurface::clearMaps() {
  videoContent_ = {};
  prepared_ = {};
  pathByDisplay_ = {};
  decoderKeyByDisplay_ = {};
  volumeByDisplay_ = {};
  originalDurationByDisplay_ = {};
}

QCoro::Task<void> WindowsLiveDisplaySurface::sendEmptyTopology() {
  co_await service_.setVideoTopology(qv::ValueList{}, qv::ValueList{});
}

// ---- windows ----

QCoro::Task<void> WindowsLiveDisplaySurface::show(std::vector<DisplayInfo> displays, DisplayMode displayMode,
                                                  std::optional<GlobalCanvasExtension> canvasExtension) {
  displays_ = std::move(displays);
  displayMode_ = displayMode;
  canvasExtension_ = canvasExtension;
  // Read anew at each show, so a changed decoder setting takes effect then; syncs in between reuse
  // the stored list.
  decoderPriority_ = loadDecoderPriority();

  primaryDisplayId_.reset();
  if (const DisplayInfo* primary = primaryOrFirstDisplay(displays_)) primaryDisplayId_ = primary->id;

  // Shown again: take down what the windows show first.
  prepared_ = {};
  // With prepared_ already empty, the sync inside takeVideoOff sends an empty topology instead of
  // keeping prepared decoders open. A failed teardown is logged and the showing goes on.
  if (isShowing_ || !videoContent_.empty()) {
    try {
      co_await takeVideoOff(false);
      co_await service_.closeAll();
    } catch (const std::exception& e) {
      qv::Log::console(std::string("[LIVE] ") + std::string("Teardown before showing failed: ") + e.what());
    }
  }
  // Stays false while the windows are being made, so loads that arrive meanwhile are dropped; it
  // also stays false if making a window throws.
  isShowing_ = false;
  clearMaps();
  stopCompletionPolling();

  // A copy, because another call may replace displays_ while this loop awaits. The other loops
  // over targets copy for the same reason.
  const std::vector<DisplayInfo> targets = displays_;
  for (const DisplayInfo& d : targets) co_await service_.showForDisplay(d);
  // Set before the delay, so a load made during that half second is not dropped.
  isShowing_ = true;
  // The windows need a moment before they take content.
  co_await qv::delay(clock_, 500);
}

QCoro::Task<void> WindowsLiveDisplaySurface::close() {
  // Emptied before takeVideoOff, whose sync would otherwise send these decoders again and keep
  // them open.
  prepared_ = {};
  // The windows are going from here on: a load still on its way (a scene change the stop
  // interrupted) must not open decoders for them, which would play on, shown nowhere, until the
  // next Go Live.
  const bool wasShowing = isShowing_;
  isShowing_ = false;
  try {
    co_await takeVideoOff(false);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("[LIVE] ") + std::string("Removing the video before closing failed: ") + e.what());
  }
  if (wasShowing) {
    try {
      co_await service_.closeAll();
    } catch (const std::exception& e) {
      qv::Log::console(std::string("[LIVE] ") + std::string("Closing the output windows failed: ") + e.what());
    }
    // Runs even when closeAll failed, so records of the old windows do not reach the next show.
    clearMaps();
    stopCompletionPolling();
  }
  // Left true after a fade to black, this would stop the next sync from setting the video opacity
  // back to 1.
  videoHidden_ = false;
}

// Local teardown only: nothing is sent to the windows, which close() takes down.
void WindowsLiveDisplaySurface::dispose() {
  displays_.clear();
  clearMaps();
  stopCompletionPolling();
  videoLoopedClosed_ = true;
  decoderPriority_.reset();
  exitSubscription_.cancel();
  intervalSubscription_.cancel();
  hudSubscription_.cancel();
  controllersClosed_ = true;
}

// ---- content ----

int WindowsLiveDisplaySurface::maxDimensionForDisplay(const std::string& displayId) const {
  auto d = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayInfo& x) { return x.id == displayId; });
  // An id not among the shown displays gets the same 1920 that the rasterizer uses for an invalid
  // size.
  if (d == displays_.end()) return 1920;
  return static_cast<int>(std::round(std::max(d->physicalWidth(), d->physicalHeight())));
}

int WindowsLiveDisplaySurface::maxDimensionAllDisplays() const {
  // One rendering serves all displays in the shared modes, with 1920 as its least size: physical
  // sides up to 1600 still give 1920, while a 3840 display gives 3840.
  double m = 1920;
  for (const DisplayInfo& d : displays_) m = std::max({m, d.physicalWidth(), d.physicalHeight()});
  return static_cast<int>(std::round(m));
}

QCoro::Task<void> WindowsLiveDisplaySurface::loadWebpage(std::string displayId, MediaItem item) {
  std::optional<std::chrono::milliseconds> refresh;
  // A missing interval, or one that counts below 1, leaves refresh empty, and the page is then
  // loaded with no refresh interval.
  if (auto minutes = webRefreshDuration(item.refreshInterval); minutes && minutes->count() >= 1) refresh = *minutes;
  co_await service_.loadWebpageForDisplay(displayId, item.path, !item.isUrl(), refresh);
}

QCoro::Task<void> WindowsLiveDisplaySurface::loadContent(std::string displayId, MediaItem item) {
  if (!isShowing_) co_return;  // no window to show it (closed, or closing)
  if (item.isVideo()) {
    // In the independent mode only the named display changes. Otherwise the id is ignored and the
    // item is set for all displays, replacing whatever videos they had.
    if (displayMode_ == DisplayMode::independent) {
      videoContent_.set(displayId, item);
    } else {
      videoContent_ = {};
      for (const DisplayInfo& d : displays_) videoContent_.set(d.id, item);
    }
    co_await syncVideoTopology();
    co_return;
  }

  // An image or a page replaces the video wherever it goes.
  if (videoContent_.erase(displayId)) co_await syncVideoTopology();
  // The erase above removes one entry only. In the shared modes the other displays still hold the
  // video, which must go as well before the image or page is loaded on them.
  if (displayMode_ != DisplayMode::independent && !videoContent_.empty()) {
    videoContent_ = {};
    co_await syncVideoTopology();
  }
  const std::vector<DisplayInfo> targets = displays_;

  if (item.isWebpage()) {
    if (displayMode_ == DisplayMode::independent) {
      co_await loadWebpage(displayId, item);
    } else {
      for (const DisplayInfo& d : targets) co_await loadWebpage(d.id, item);
    }
    co_return;
  }

  const int64_t fit = fitCode(item.fitMode);
  std::optional<LiveContentFailure> failure;
  if (displayMode_ == DisplayMode::independent) {
    // For an SVG this is a PNG sized for the display, or the item's own path when no rendering
    // could be made. The wait can be long, as the drawing happens on a file thread.
    const std::string path = co_await SvgLiveRasterizer::resolveImagePath(item, maxDimensionForDisplay(displayId));
    failure = co_await loadImage(displayId, item.path, path, fit);
  } else {
    // Crops go out before the images, so each window has its part of the canvas when its image
    // arrives.
    if (displayMode_ == DisplayMode::spanned) co_await setCropRectsForSpannedMode();
    const std::string path = co_await SvgLiveRasterizer::resolveImagePath(item, maxDimensionAllDisplays());
    for (const DisplayInfo& d : targets) {
      auto failed = co_await loadImage(d.id, item.path, path, fit);
      // The first failure is kept for the event. If displays 1 and 3 fail, the event names display
      // 1, while imageFailure has logged both.
      if (failed && !failure) failure = std::move(failed);
    }
  }
  // Once per load, however many displays it failed on.
  if (failure) contentFailed_.add(*failure);
}

QCoro::Task<std::optional<LiveContentFailure>> WindowsLiveDisplaySurface::loadImage(std::string displayId,
                                                                                    std::string itemPath,
                                                                                    std::string path, int64_t fit) {
  // An empty answer means success; a text is the reason for the failure.
  std::optional<std::string> reason = co_await service_.tryLoadImageForDisplay(displayId, path, fit);
  if (!reason) co_return std::nullopt;
  // The failure carries the item's own path, not that of the PNG rendering that was sent.
  co_return imageFailure(std::move(displayId), std::move(itemPath), std::move(*reason));
}

QCoro::Task<void> WindowsLiveDisplaySurface::clearContent(std::string displayId) {
  if (!isShowing_) co_return;
  const bool hadVideo = videoContent_.erase(displayId);
  if (displayMode_ == DisplayMode::independent) {
    co_await service_.stopImageForDisplay(displayId);
    co_await service_.stopWebpageForDisplay(displayId);
  } else {
    videoContent_ = {};
    const std::vector<DisplayInfo> targets = displays_;
    for (const DisplayInfo& d : targets) {
      co_await service_.stopImageForDisplay(d.id);
      co_await service_.stopWebpageForDisplay(d.id);
    }
  }
  // In the shared modes the map was emptied above, so a topology is sent even if no video was
  // there. In the independent mode, clearing an image beside another display's video sends none
  // and leaves that video undisturbed.
  if (hadVideo || videoContent_.empty()) co_await syncVideoTopology();
}

QCoro::Task<void> WindowsLiveDisplaySurface::clearAllContent() {
  if (!isShowing_) co_return;
  // Read before the map is emptied; without it the last step could not tell whether there was
  // video to remove.
  const bool hadVideo = !videoContent_.empty();
  videoContent_ = {};
  const std::vector<DisplayInfo> targets = displays_;
  for (const DisplayInfo& d : targets) {
    co_await service_.stopImageForDisplay(d.id);
    co_await service_.stopWebpageForDisplay(d.id);
  }
  if (hadVideo) co_await syncVideoTopology();
}

QCoro::Task<void> WindowsLiveDisplaySurface::takeVideoOff(bool hideFirst) {
  // With no video there is nothing to hide or close, so callers may call this unconditionally.
  if (videoContent_.empty()) co_return;
  // The sync below takes its empty branch, which sends no opacity, so the video layer stays at 0
  // until a sync with video sets it back to 1.
  if (hideFirst) co_await service_.setVideoOpacity(0.0, 0);
  videoContent_ = {};
  pathByDisplay_ = {};
  originalDurationByDisplay_ = {};
  co_await syncVideoTopology();
}

// Built afresh from the prepared videos with the prepared mode and canvas, by the same function as
// the topology on air, so equal videos, canvases and fits give equal keys. Only the decoders are
// used; the assignments are dropped because nothing shows them yet.
qv::ValueList WindowsLiveDisplaySurface::preparedDecoders() {
  if (prepared_.empty()) return {};
  if (!decoderPriority_) decoderPriority_ = loadDecoderPriority();
  const WindowsTopologyStrategy strategy(displays_, *decoderPriority_);
  return buildNativeTopology(preparedCanvas_, preparedMode_, displays_, sources_.loopCache, strategy, prepared_)
      .decoders;
}

QCoro::Task<void> WindowsLiveDisplaySurface::syncVideoTopology() {
  // Decoders prepared for the scene being changed to stay open, shown nowhere, until its loads
  // take them over.
  qv::ValueList kept = preparedDecoders();
  // Prepared decoders are sent without assignments, so they stay open but are shown on no display.
  if (videoContent_.empty()) {
    if (kept.empty()) {
      co_await sendEmptyTopology();
    } else {
      co_await service_.setVideoTopology(std::move(kept), qv::ValueList{});
    }
    decoderKeyByDisplay_ = {};
    pathByDisplay_ = {};
    originalDurationByDisplay_ = {};
    volumeByDisplay_ = {};
    co_return;
  }
  if (!decoderPriority_) decoderPriority_ = loadDecoderPriority();
  const WindowsTopologyStrategy strategy(displays_, *decoderPriority_);
  NativeTopology topology =
      buildNativeTopology(canvasExtension_, displayMode_, displays_, sources_.loopCache, strategy, videoContent_);
  // A prepared decoder whose key is already in the list is left out, so a video that the load has
  // taken over is not sent twice. The others are appended and stay open.
  for (qv::Value& entry : kept) {
    const qv::Value* key = entry.find("key");
    const bool onAir = key && std::any_of(topology.decoders.begin(), topology.decoders.end(),
                                          [&](const qv::Value& d) { return d.find("key") && *d.find("key") == *key; });
    if (!onAir) topology.decoders.push_back(std::move(entry));
  }
  // Replaced before the send is awaited, so a setVolume that runs meanwhile already works with the
  // new keys.
  decoderKeyByDisplay_ = topology.decoderKeyByDisplay;
  pathByDisplay_ = topology.pathByDisplay;
  originalDurationByDisplay_ = topology.originalDurationByDisplay;
  // Volumes of displays that lost their video are dropped; such a display counts as having no set
  // volume until setVolume is called for it again.
  InsertionMap<std::string, double> volumes;
  for (const auto& [id, volume] : volumeByDisplay_)
    if (videoContent_.contains(id)) volumes.set(id, volume);
  volumeByDisplay_ = volumes;

  co_await service_.setVideoTopology(std::move(topology.decoders), std::move(topology.assignments));

  // Sent after the topology, because the decoders it names must be known to the host before they
  // are given a volume.
  if (!volumeByDisplay_.empty() && !decoderKeyByDisplay_.empty()) {
    const auto effective = NativeLiveWindowService::effectiveVolumesByDecoder(decoderKeyByDisplay_, volumeByDisplay_);
    for (const auto& [key, target] : effective) co_await service_.setVolumeForDisplay(target.first, target.second);
  }
  // Video hidden by a blank or a mode change becomes visible at once, unless faded out.
  if (!videoHidden_) co_await service_.setVideoOpacity(1.0, 0);
}

// ---- transport, volume, positions ----

QCoro::Task<void> WindowsLiveDisplaySurface::play() {
  if (isShowing_) co_await service_.setVideoPausedAll(false);
}

QCoro::Task<void> WindowsLiveDisplaySurface::pause() {
  if (isShowing_) co_await service_.setVideoPausedAll(true);
}

QCoro::Task<void> WindowsLiveDisplaySurface::seekTo(std::chrono::milliseconds position,
                                                    std::optional<std::chrono::milliseconds> dueIn) {
  if (!isShowing_) co_return;
  co_await service_.seekToAll(static_cast<int64_t>(position.count()),
                              dueIn ? std::optional<int64_t>(dueIn->count()) : std::nullopt);
}

QCoro::Task<bool> WindowsLiveDisplaySurface::nudge(std::chrono::milliseconds gain, std::chrono::milliseconds over) {
  // False here means that nothing was sent, as no window is open.
  if (!isShowing_) co_return false;
  co_return co_await service_.nudgeAll(static_cast<int64_t>(gain.count()), static_cast<int64_t>(over.count()));
}

QCoro::Task<void> WindowsLiveDisplaySurface::seekDisplay(std::string displayId, std::chrono::milliseconds position,
                                                         std::optional<std::chrono::milliseconds> dueIn) {
  if (!isShowing_) co_return;
  co_await service_.seekToForDisplay(displayId, static_cast<int64_t>(position.count()),
                                     dueIn ? std::optional<int64_t>(dueIn->count()) : std::nullopt);
}

QCoro::Task<std::optional<std::chrono::milliseconds>> WindowsLiveDisplaySurface::getPositionFromDisplay(
    std::string displayId) {
  // Answered from the records without asking the service, so a display showing an image or a page
  // gives no position.
  if (!videoContent_.contains(displayId)) co_return std::nullopt;
  const std::optional<int64_t> ms = co_await service_.getPositionForDisplay(displayId);
  if (!ms) co_return std::nullopt;
  co_return std::chrono::milliseconds(*ms);
}

QCoro::Task<std::optional<VideoPlayed>> WindowsLiveDisplaySurface::getPlayedFromDisplay(std::string displayId) {
  if (!videoContent_.contains(displayId)) co_return std::nullopt;
  const std::optional<VideoPlayed> played = co_await service_.getPlayedForDisplay(displayId);
  co_return played;
}

QCoro::Task<std::optional<std::chrono::milliseconds>> WindowsLiveDisplaySurface::getPrimaryPosition() {
  // No primary display is known before the first show, or after one with no displays.
  if (!primaryDisplayId_) co_return std::nullopt;
  const std::string id = *primaryDisplayId_;
  const std::optional<std::chrono::milliseconds> position = co_await getPositionFromDisplay(id);
  co_return position;
}

bool WindowsLiveDisplaySurface::isAudible() const {
  for (const auto& [displayId, key] : decoderKeyByDisplay_) {
    const double* volume = volumeByDisplay_.find(displayId);
    // A display with no volume set counts as audible. One such display, or one above 0, is enough;
    // displays without a decoder are not looked at.
    if (!volume || *volume > 0.0) return true;
  }
  return false;
}

QCoro::Task<void> WindowsLiveDisplaySurface::setVolume(std::string displayId, double volume) {
  // Recorded before anything is sent, so the next sync can give the same volume to a new decoder.
  volumeByDisplay_.set(displayId, volume);
  double sent = volume;
  // One decoder has one volume: the loudest display showing it wins.
  if (const std::string* key = decoderKeyByDisplay_.find(displayId)) {
    // If displays A and B share a decoder and B is at 0.8, setting A to 0.2 sends 0.8. Lowering B
    // to 0.1 afterwards sends 0.2.
    for (const auto& [other, otherKey] : decoderKeyByDisplay_) {
      if (otherKey != *key) continue;
      if (const double* v = volumeByDisplay_.find(other)) sent = std::max(sent, *v);
    }
  }
  co_await service_.setVolumeForDisplay(displayId, sent);
}

// ---- display mode and crops ----

QCoro::Task<void> WindowsLiveDisplaySurface::setDisplayMode(DisplayMode mode) {
  const DisplayMode old = displayMode_;
  // Stored even while nothing is shown, and before the first await, so a load that runs meanwhile
  // already follows the new mode.
  displayMode_ = mode;
  if (!isShowing_) co_return;
  // The video is not put back in the new mode here; a later loadContent does that and makes it
  // visible again.
  co_await takeVideoOff(true);
  // Crops belong to the spanned mode alone: they are cleared on leaving it and set on entering it.
  // Going from spanned to spanned leaves them as they are.
  if (old == DisplayMode::spanned && mode != DisplayMode::spanned) {
    const std::vector<DisplayInfo> targets = displays_;
    for (const DisplayInfo& d : targets) co_await service_.clearCropRectForDisplay(d.id);
  }
  if (old != DisplayMode::spanned && mode == DisplayMode::spanned) co_await setCropRectsForSpannedMode();
}

QCoro::Task<void> WindowsLiveDisplaySurface::setCanvasExtension(std::optional<GlobalCanvasExtension> extension) {
  // Kept in the other modes too, where it has no effect until the spanned mode is entered.
  canvasExtension_ = extension;
  if (displayMode_ == DisplayMode::spanned) co_await updateCropRects();
}

QCoro::Task<void> WindowsLiveDisplaySurface::updateCropRects() {
  if (isShowing_ && displayMode_ == DisplayMode::spanned) co_await setCropRectsForSpannedMode();
}

QCoro::Task<void> WindowsLiveDisplaySurface::setCropRectsForSpannedMode() {
  const GlobalCanvasExtension ext = canvasExtension_.value_or(GlobalCanvasExtension{});
  const DisplayRect b = calculateSpanningBounds(displays_);
  // Grown in the same way as in buildNativeTopology, so images and videos are laid out on the same
  // canvas.
  const DisplayRect canvas{b.left - ext.left, b.top - ext.top, b.right + ext.right, b.bottom + ext.bottom};
  // A canvas without area sends no crops, which also keeps the divisions below from dividing by
  // zero.
  if (!(canvas.left < canvas.right) || !(canvas.top < canvas.bottom)) co_return;
  const double w = canvas.width();
  const double h = canvas.height();
  const std::vector<DisplayInfo> targets = displays_;
  for (const DisplayInfo& d : targets) {
    // Positions and sizes are fractions of the canvas, unlike the pixel crops of the video
    // topology. For two 1920x1080 displays side by side and no extension, the right one gets left
    // 0.5, top 0, width 0.5 and height 1.
    co_await service_.setCropRectForDisplay(d.id, (d.bounds.left - canvas.left) / w, (d.bounds.top - canvas.top) / h,
                                            d.bounds.width() / w, d.bounds.height() / h, static_cast<int64_t>(w),
                                            static_cast<int64_t>(h));
  }
}

// ---- completion polling ----

QCoro::Task<void> WindowsLiveDisplaySurface::setLooping(bool looping) {
  // Nothing is sent to the decoders, whose entries ask for looping in either case. This only
  // starts or stops the watch for the end of a pass.
  if (looping) {
    stopCompletionPolling();
  } else {
    co_await startCompletionPolling();
  }
}

QCoro::Task<void> WindowsLiveDisplaySurface::broadcastLooping(bool looping) { co_await setLooping(looping); }

void WindowsLiveDisplaySurface::reportLooped(const std::string& displayId) {
  if (!videoLoopedClosed_) videoLooped_.add(displayId);
}

QCoro::Task<void> WindowsLiveDisplaySurface::startCompletionPolling() {
  stopCompletionPolling();
  // Current from here: a stop while a file's length is being found cancels it.
  auto run = std::make_shared<PollRun>();
  pollRun_ = run;
  // Copies, because finding a file's length awaits and other calls may change the maps meanwhile.
  const std::vector<std::pair<std::string, std::string>> paths = pathByDisplay_.entries();
  const InsertionMap<std::string, int64_t> originals = originalDurationByDisplay_;
  for (const auto& [displayId, path] : paths) {
    std::optional<int64_t> length;
    // A recorded length of zero would never be polled and hold the wait for ever: it counts as
    // unknown.
    if (const int64_t* original = originals.find(displayId); original && *original > 0) {
      length = *original;
    } else {
      // Standard looping plays the file itself: one pass is the file's own length.
      const std::optional<int64_t> media = co_await sources_.mediaDuration(path);
      // The flag is read through the local pointer, so this check works even when the surface
      // itself has gone; no member may be touched before it.
      if (run->cancelled) co_return;
      if (media && *media > 0) length = *media;
    }
    if (length) {
      run->pending.set(displayId, *length);
    } else {
      // Nothing tells when it ends; waiting for it would hold the show for ever.
      reportLooped(displayId);
    }
  }
  // With no display left to watch, either because there is no video or because all were reported
  // above, no timer is started.
  if (run->pending.empty()) {
    pollRun_.reset();
    co_return;
  }
  // The timer holds the run weakly, so it does not keep a stopped run alive.
  std::weak_ptr<PollRun> weak = run;
  completionPollTimer_ = clock_.periodic(100, [this, weak]() {
    // A tick that still awaits positions keeps this set, so a slow answer makes later beats skip
    // instead of overlapping.
    if (completionPollBusy_) return;
    pollTick(weak);
  });
}

void WindowsLiveDisplaySurface::stopCompletionPolling() {
  completionPollTimer_.cancel();
  completionPollTimer_ = qv::Timer();
  // Set before the pointer is dropped, for a startCompletionPolling that still holds the run.
  if (pollRun_) pollRun_->cancelled = true;
  pollRun_.reset();
  // A stopped tick returns without clearing this, so it is cleared here; otherwise the next run
  // would skip its beats.
  completionPollBusy_ = false;
}

QCoro::Task<void> WindowsLiveDisplaySurface::pollTick(std::weak_ptr<PollRun> weak) {
  auto current = [&weak]() {
    auto run = weak.lock();
    return run && !run->cancelled;
  };
  if (!current()) co_return;
  completionPollBusy_ = true;
  const std::vector<std::pair<std::string, int64_t>> pending = weak.lock()->pending.entries();
  for (const auto& [displayId, length] : pending) {
    if (!current()) co_return;
    // Beyond skipping reported displays, this keeps a zero length out of the remainder below.
    if (weak.lock()->reported.count(displayId) || length <= 0) continue;
    try {
      const std::optional<int64_t> position = co_await service_.getPositionForDisplay(displayId);
      // The surface may have stopped this run, or be gone, while the answer was on its way.
      if (!current()) co_return;
      // No position yet: the display stays pending and is asked again at the next tick.
      if (!position) continue;
      // Brings a position that ran past the file, or below zero, into one pass. With a length of
      // 10000, the positions 9700, 19700 and -300 all give 9700.
      const int64_t p = ((*position % length) + length) % length;
      // The last 500 ms count as the end, since ticks 100 ms apart would seldom hit the exact end.
      // A length of 10000 reports from 9501 on; a file shorter than 500 ms is reported at its
      // first known position.
      if (p > length - 500) {
        // Marked before the report, in case a listener stops the run in response; the loop checks
        // the run again before going on.
        weak.lock()->reported.insert(displayId);
        reportLooped(displayId);
      }
    } catch (const std::exception& e) {
      // An error on one display is only logged, so the others are still asked and this one is
      // tried again at the next tick.
      if (!current()) co_return;
      qv::Log::console(std::string("[LIVE] ") + "Completion poll error for display " + displayId + ": " + e.what());
    }
  }
  // A tick of a stopped run must not clear the busy flag, which may by now belong to a newer run.
  if (!current()) co_return;
  completionPollBusy_ = false;
  auto run = weak.lock();
  if (run->reported.size() >= run->pending.size()) stopCompletionPolling();
}

// ---- blanking and fades ----

QCoro::Task<void> WindowsLiveDisplaySurface::blankAll() {
  if (!isShowing_) co_return;
  // The video is removed, not just covered, so unblankAll does not bring it back; it takes a new
  // load.
  co_await takeVideoOff(true);
  co_await service_.blankAll();
}

QCoro::Task<void> WindowsLiveDisplaySurface::unblankAll() {
  if (isShowing_) co_await service_.unblankAll();
}

QCoro::Task<void> WindowsLiveDisplaySurface::fadeToBlackAll(int64_t durationMs) {
  if (!isShowing_) co_return;
  // Set before the first await, so a sync during the fade does not send the video opacity back to
  // 1.
  videoHidden_ = true;
  // Without video the black cover takes the whole duration. With video the opacity takes it
  // instead, and the cover then follows with a duration of 0.
  if (videoContent_.empty()) {
    co_await service_.fadeToBlackAll(durationMs);
  } else {
    co_await service_.setVideoOpacity(0.0, durationMs);
    co_await service_.fadeToBlackAll(0);
  }
}

QCoro::Task<void> WindowsLiveDisplaySurface::fadeFromBlackAll(int64_t durationMs) {
  if (!isShowing_) co_return;
  if (videoContent_.empty()) {
    co_await service_.fadeFromBlackAll(durationMs);
  } else {
    // The cover goes at once while the video is still at opacity 0, so the fade is seen on the
    // video alone.
    co_await service_.fadeFromBlackAll(0);
    co_await service_.setVideoOpacity(1.0, durationMs);
  }
  // Cleared last, so a sync during the steps above does not make the video jump to full opacity.
  videoHidden_ = false;
}

// Sends the empty topology directly and leaves videoContent_ and the volumes in place, so the sync
// that follows can restore decoders, assignments and volumes from them.
QCoro::Task<void> WindowsLiveDisplaySurface::rebuildVideoDecoders() {
  if (!isShowing_ || videoContent_.empty()) co_return;
  qv::Log::console(std::string("[LIVE] ") + "Rebuilding " + std::to_string(videoContent_.size()) +
                   " video decoder(s) to recover a stalled decoder");
  // The empty topology makes the host drop every decoder; the full one makes them anew.
  co_await sendEmptyTopology();
  co_await syncVideoTopology();
}

// ---- preparing a scene change ----

QCoro::Task<void> WindowsLiveDisplaySurface::prepareContent(DisplayMode mode,
                                                            std::vector<std::pair<std::string, MediaItem>> videos,
                                                            std::optional<GlobalCanvasExtension> canvasExtension) {
  if (!isShowing_) co_return;
  prepared_ = {};
  for (auto& [displayId, item] : videos)
    if (item.isVideo()) prepared_.set(displayId, std::move(item));
  preparedMode_ = mode;
  // The canvas size is part of the decoder key, so mode and extension must match those of the
  // coming loads. A decoder prepared at 3840x1080 is not taken over by a load at 1920x1080.
  preparedCanvas_ = canvasExtension ? canvasExtension : canvasExtension_;
  qv::ValueList decoders = preparedDecoders();
  if (decoders.empty()) co_return;
  // Sent apart from the topology, so the videos now on air keep their assignments.
  co_await service_.prepareVideoDecoders(std::move(decoders));
}

QCoro::Task<void> WindowsLiveDisplaySurface::releasePreparedContent() {
  if (prepared_.empty()) co_return;
  // Decoders the loads took over are on air now; only the others need a topology to close them.
  bool unused = false;
  // Compares each prepared key with the keys on air. If two were prepared and the loads took over
  // one, the other makes unused true.
  for (const qv::Value& entry : preparedDecoders()) {
    const qv::Value* key = entry.find("key");
    bool taken = false;
    for (const auto& [id, onAir] : decoderKeyByDisplay_)
      if (key && key->isString() && key->asString() == onAir) taken = true;
    unused = unused || !taken;
  }
  prepared_ = {};
  // Comes after prepared_ is emptied, since the sync would otherwise send the unused decoders
  // again.
  if (unused && isShowing_) co_await syncVideoTopology();
}

// ---- factory ----

namespace {
LiveDisplayFactory::Maker& testMaker() {
  static LiveDisplayFactory::Maker maker;
  return maker;
}
}  // namespace

QCoro::Task<std::unique_ptr<LiveDisplaySurface>> LiveDisplayFactory::create() {
  // A maker set for testing replaces the Windows surface until an empty one is set.
  if (testMaker()) {
    std::unique_ptr<LiveDisplaySurface> made = co_await testMaker()();
    co_return made;
  }
  std::unique_ptr<LiveDisplaySurface> surface = std::make_unique<WindowsLiveDisplaySurface>();
  co_return surface;
}

void LiveDisplayFactory::setMakerForTesting(Maker maker) { testMaker() = std::move(maker); }

}  // namespace quorvel
