/*
 * Runs a live presentation on the output displays and keeps it healthy until it is stopped. Going
 * live quiets the preview players, loads a snapshot of the playback state into a new surface,
 * seeks and plays it, then starts three timers: position polling, local sync between displays that
 * show the same video, and a watchdog for stalled decoders. Controller mode has no surface and
 * plays the preview players themselves. The coroutines share the surface, a generation number that
 * changes whenever the surface is replaced or torn down, and a latch that holds seeks back while
 * decoders are unsettled. After an await they compare the generation and check that the notifier
 * still exists before touching its state.
 */
#include "app/providers/live_display/live_display_notifier.h"

#include <QtCore/QDebug>
#include <algorithm>
#include <coroutine>
#include <cstdlib>
#include <exception>

#include "app/core/models/model_enums.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/log.h"

namespace quorvel {

using std::chrono::milliseconds;

namespace {

constexpr int64_t kPositionTickMs = 200;
constexpr int64_t kSyncTickMs = 200;
// With kStuckLimit at 3, a video frozen from the start is acted on at the fourth tick, about 20 s
// in: the first tick has no earlier position to compare with, and the next three count as stuck.
constexpr int64_t kWatchdogTickMs = 5000;
constexpr int64_t kSceneTransitionBlockMs = 20000;
constexpr int64_t kRebuildTimeoutMs = 10000;
constexpr int kStuckLimit = 3;
// Counted in sync ticks of 200 ms, so a display must be off for about a second without a break
// before it is sought.
constexpr int kOverToleranceTicks = 5;
constexpr int kLearnAfterTicks = 5;
constexpr int64_t kMaxDriftMs = 60000;
constexpr int64_t kMaxCompensationMs = 500;
// The least a position must move between two samples to count as playing. It serves both the 200
// ms sync tick, where normal playback moves about 200 ms, and the 5 s watchdog tick, so it has to
// stay below the sync tick's length.
constexpr int64_t kAdvanceMs = 100;
constexpr size_t kHistorySize = 5;


// A null pointer and an exception not derived from std::exception both give "unknown error", so a
// caller can log the result without a check of its own.
std::string errorText(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "unknown error";
}

// Log data is built outside the coroutines: braced containers inside coroutine frames are not
// safe with this compiler.
LogData dataOf(std::initializer_list<LogData::Entry> entries) { return LogData(entries); }

qv::Value idList(const std::vector<std::string>& ids) {
  qv::ValueList l;
  for (const auto& id : ids) l.emplace_back(id);
  return qv::Value(std::move(l));
}

qv::Value intList(const std::deque<int64_t>& values) {
  qv::ValueList l;
  for (int64_t v : values) l.emplace_back(v);
  return qv::Value(std::move(l));
}

std::string displayLine(const DisplayInfo& d) {
  return "Display: " + d.name + " (" + d.id + ") - " + std::to_string(d.width()) + "x" + std::to_string(d.height()) +
         " at (" + std::to_string(static_cast<int64_t>(d.bounds.left)) + ", " +
         std::to_string(static_cast<int64_t>(d.bounds.top)) + "), isPrimary=" + (d.isPrimary ? "true" : "false");
}

bool isVideo(const std::optional<MediaItem>& item) { return item && item->type == ContentType::video; }

}  // namespace

// Takes a tenth off a learned seek compensation, rounding halves away from zero, and drops a
// result smaller than 5 to nothing. For 20 the product 180 gives 18; for -15 the product -135
// gives -13 with remainder -5, which rounds to -14; 4 gives 3.6, rounds to 4 and so becomes 0.
int64_t decayCompensation(int64_t c) {
  // Integer arithmetic so halves round exactly (15 × 0.9 = 13.5 → 14, 5 × 0.9 = 4.5 → 5).
  const int64_t n = c * 9;
  int64_t q = n / 10;
  const int64_t r = n % 10;
  if (std::llabs(r) * 2 >= 10) q += (n < 0 ? -1 : 1);
  return std::llabs(q) < 5 ? 0 : q;
}

LiveDisplayNotifier::LiveDisplayNotifier(DisplayService& displays, PlaybackNotifier& playback, LiveDisplayPorts ports,
                                         KeepDisplayAwake& keepAwake, qv::Clock& clock)
    : displayService_(displays),
      playback_(playback),
      ports_(std::move(ports)),
      keepAwake_(keepAwake),
      clock_(clock),
      log_(SyncLogService::instance()) {}

LiveDisplayNotifier::~LiveDisplayNotifier() { cleanup(); }

void LiveDisplayNotifier::dispose() {
  cleanup();
  qv::Notifier<LiveDisplayState>::dispose();
}

// Reached from both dispose() and the destructor, so the flag makes the second call do nothing.
// The timers and subscriptions go first because their callbacks hold a plain pointer to this
// object and use the surface that is disposed of after them.
void LiveDisplayNotifier::cleanup() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  syncBroadcastTimer_.cancel();
  positionTimer_.cancel();
  watchdogTimer_.cancel();
  subscriptions_.clear();
  resetLocalSyncLearning();
  lastSyncGroups_.clear();
  if (auto s = std::move(surface_)) s->dispose();
  // The desktop must not stay inhibited by a program that has gone.
  if (keepAwake_.isHeld()) keepAwake_.release();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

void LiveDisplayNotifier::updateMenu() {
  if (onUpdateMenuState) onUpdateMenuState();
}

bool LiveDisplayNotifier::isDemoMode() const { return isDemoModeQuery ? isDemoModeQuery() : false; }

// Falls back to the first display when none is marked primary, and gives none when there are no
// displays at all, so callers must check the result.
std::optional<std::string> LiveDisplayNotifier::primaryDisplayId() const {
  const auto displays = displayService_.displays();
  for (const auto& d : displays)
    if (d.isPrimary) return d.id;
  if (!displays.empty()) return displays.front().id;
  return std::nullopt;
}

// Logs just on a real change from set to clear, so callers may call it without looking at the
// latch first.
void LiveDisplayNotifier::clearLatch(const char* reason) {
  if (!decoderUnsafe_) return;
  decoderUnsafe_ = false;
  qv::Log::info("LIVE", std::string("Seek-safety latch cleared: ") + reason);
}

// Drops the position samples after a jump in playback, since a difference between a position
// before the jump and one after it says nothing about whether the video moves. The stuck count is
// left alone; callers that want a new start there reset it themselves.
void LiveDisplayNotifier::forgetWatchdogMemory() {
  watchdogHistory_.clear();
  watchdogLastPosition_.clear();
}

void LiveDisplayNotifier::countCorrection() {
  LiveDisplayState::Changes c;
  c.totalSyncCorrections = state().totalSyncCorrections + 1;
  c.lastSyncCorrectionTime = clock_.wallNow();
  update(c);
}

// The block ends by itself: if nobody reports the end of the transition, the first call later than
// 20 s after its start forgets the start time and answers false. A lost report therefore can't
// keep decoder recovery off for good.
bool LiveDisplayNotifier::sceneTransitionActive() {
  if (!sceneTransitionStartedAt_) return false;
  if (clock_.steadyNowMs() - *sceneTransitionStartedAt_ <= kSceneTransitionBlockMs) return true;
  sceneTransitionStartedAt_.reset();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Going live

QCoro::Task<void> LiveDisplayNotifier::goLive() {
  if (isDemoMode()) {
    if (onDemoModeGoLiveWarning) onDemoModeGoLiveWarning();
    co_return;
  }
  log_.info("Going live...");
  // Has to go back to zero together with totalSyncCorrections below, because stopLive() subtracts
  // one from the other to get the local corrections.
  networkCorrections_ = 0;
  {
    LiveDisplayState::Changes c;
    c.isLive = true;
    c.totalSyncCorrections = 0;
    c.clearLastSyncCorrectionTime = true;
    update(c);
  }
  updateMenu();
  if (ports_.resetSeekCompensation) ports_.resetSeekCompensation();
  // A stop while this sequence waits bumps the generation; the sequence then ends quietly.
  const uint64_t entryGeneration = surfaceGeneration_;
  std::weak_ptr<int> alive = alive_;

  // Quiet the preview so only the live output is seen and heard.
  const auto players = playback_.getActiveControllers();
  for (const auto& player : players) {
    if (!player || !player->isInitialized()) continue;
    // Read before the two waits, so that the preview ends up at the position it had when it was
    // quieted, however far it ran on until the pause took effect.
    const int64_t at = player->position();
    co_await player->setVolume(0.0);
    co_await player->pause();
    co_await player->seekTo(at);
  }
  if (alive.expired() || surfaceGeneration_ != entryGeneration) co_return;

  // The contents, the audio switches and the start position of this run are read from this one
  // copy, so changes made to the playback state during the waits below can't mix two scenes in one
  // start.
  const PlaybackState snapshot = playback_.state();

  std::unique_ptr<LiveDisplaySurface> made = co_await LiveDisplayFactory::create();
  if (alive.expired()) co_return;
  // A surface that arrives after the run was stopped was never stored in surface_, so nothing else
  // would dispose of it.
  if (surfaceGeneration_ != entryGeneration || !made) {
    if (made) made->dispose();
    co_return;
  }
  if (surface_) {
    // A presentation already running is replaced: its surface must not keep its subscriptions.
    subscriptions_.clear();
    surface_->dispose();
  }
  surface_ = std::shared_ptr<LiveDisplaySurface>(std::move(made));
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  // From here on the run is identified by this new number. Ticks and rebuilds still waiting on an
  // earlier surface hold the old one, so their late answers are not taken for this surface's.
  const uint64_t generation = ++surfaceGeneration_;
  // Waiters on an earlier rebuild keep their own handle and still get its result; forgetting it
  // here lets the new surface start a rebuild of its own.
  decoderRebuild_.reset();
  sceneTransitionStartedAt_.reset();
  clearLatch("fresh live surface");

  subscriptions_.clear();
  // The exit request and the loop signal are passed on at any time, while interval commands and
  // the HUD toggle need a live state, so a key pressed while the run is ending does nothing.
  subscriptions_.push_back(surface->exitRequestStream().subscribe([this](const LiveSurfaceSignal&) {
    if (onExitRequest) onExitRequest();
  }));
  subscriptions_.push_back(surface->videoLoopedStream().subscribe([this](const std::string& id) {
    if (onVideoLooped) onVideoLooped(id);
  }));
  subscriptions_.push_back(surface->intervalControlStream().subscribe([this](const std::string& command) {
    if (state().isLive && onIntervalControl) onIntervalControl(command);
  }));
  subscriptions_.push_back(surface->hudToggleStream().subscribe([this](const LiveSurfaceSignal&) {
    if (state().isLive && onHudToggle) onHudToggle();
  }));
  // A surface that corrects its own displays reports each correction here.
  subscriptions_.push_back(surface->syncCorrectionStream().subscribe([this](const int64_t&) {
    if (state().isLive) countCorrection();
  }));

  const DisplayMode mode = playback_.displayMode();
  const std::vector<DisplayInfo> displays = displayService_.displays();
  qv::Log::info("LIVE", "Display count: " + std::to_string(displays.size()));
  for (const auto& d : displays) qv::Log::info("LIVE", displayLine(d));

  // The canvas extension matters just when one picture spans the displays; in the other modes the
  // surface is shown without one.
  std::optional<GlobalCanvasExtension> extension;
  if (mode == DisplayMode::spanned && canvasExtensionQuery) extension = canvasExtensionQuery();
  co_await surface->show(displays, mode, extension);
  co_await qv::delay(clock_, 500);
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  for (const auto& [displayId, item] : snapshot.contentItems) {
    if (!item) continue;
    co_await surface->loadContent(displayId, *item);
  }

  const auto audioOn = [&snapshot](const std::string& id) {
    auto it = snapshot.audioEnabled.find(id);
    return it != snapshot.audioEnabled.end() && it->second;
  };
  // In independent mode every display follows its own audio switch. Otherwise the displays share
  // one picture, so a single volume is set, on the primary display, and the switches of the other
  // displays are not looked at. A display without an entry counts as muted.
  if (mode == DisplayMode::independent) {
    for (const auto& d : displays) co_await surface->setVolume(d.id, audioOn(d.id) ? 1.0 : 0.0);
  } else if (const auto primary = primaryDisplayId()) {
    co_await surface->setVolume(*primary, audioOn(*primary) ? 1.0 : 0.0);
  }
  co_await qv::delay(clock_, 500);
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  int64_t startPosition = snapshot.position.count();
  const bool client = ports_.isClient && ports_.isClient();
  const bool anyVideo = std::any_of(snapshot.contentItems.begin(), snapshot.contentItems.end(),
                                    [](const auto& e) { return isVideo(e.second); });
  // A client joins the show where the server is instead of at its own position. With a local
  // position of 0 and a server estimate of 12500, it starts at 12500 ms. An estimate that is
  // missing or 0, or a scene without video, leaves the local position as it is.
  if (client && anyVideo && ports_.estimatedServerPosition) {
    const std::optional<int64_t> server = ports_.estimatedServerPosition();
    if (server && *server > 0) {
      qv::Log::info("LIVE", "Client starting at server position",
                    dataOf({{"serverPosition", qv::Value(*server)}, {"localPosition", qv::Value(startPosition)}}));
      startPosition = *server;
    }
  }

  // Goes around the seek latch on purpose: a scene transition reported during the waits above
  // would have set it, and seekTo() would then drop this seek and start the scene at the wrong
  // place.
  co_await seekToFreshSceneStart(milliseconds(startPosition));
  co_await qv::delay(clock_, 100);
  if (alive.expired() || surfaceGeneration_ != generation) co_return;
  co_await surface->play();
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  {
    // Stored after play() so that the start time and start position belong together: the wall
    // clock now matches startPosition, and the waits before it are not counted as playing time.
    LiveDisplayState::Changes c;
    c.liveStartTime = clock_.wallNow();
    c.liveStartPositionMs = startPosition;
    update(c);
  }
  startServerPositionTimer();
  startSyncBroadcastTimer();
  // The position, sync and watchdog ticks return at once until this is set, so the timers started
  // before it have no effect in between.
  playback_.setIsPlaying(true);
  if (ports_.broadcastPlaying) ports_.broadcastPlaying();
  keepAwake_.acquire();
  qv::Log::info("LIVE", "Wakelock enabled");
  startWatchdog();

  std::vector<std::string> ids;
  for (const auto& d : displays) ids.push_back(d.id);
  qv::Log::info("LIVE", "Go Live started (fullscreen mode)",
                dataOf({{"displays", idList(ids)},
                        {"displayMode", qv::Value(enumName(mode))},
                        {"startPosition", qv::Value(startPosition)},
                        {"surfaceType", qv::Value(surface->surfaceType())}}));
  log_.success("Live presentation started");
}

// Plays the show on the preview players and tells the clients, without opening a surface. Since
// surface_ isn't set here, play(), pause() and the seeks of this class do nothing in this mode,
// and neither the local sync timer nor the watchdog is started. An empty isServer port counts as
// not being the server and refuses the run.
QCoro::Task<void> LiveDisplayNotifier::goLiveController() {
  if (!(ports_.isServer && ports_.isServer())) {
    log_.warning("Controller mode requires server mode");
    co_return;
  }
  if (isDemoMode()) {
    if (onDemoModeGoLiveWarning) onDemoModeGoLiveWarning();
    co_return;
  }
  log_.info("Going live (Controller mode)...");
  networkCorrections_ = 0;
  {
    LiveDisplayState::Changes c;
    c.isLive = true;
    c.isControllerMode = true;
    c.totalSyncCorrections = 0;
    c.clearLastSyncCorrectionTime = true;
    update(c);
  }
  updateMenu();

  // Only the primary display is ever heard in controller mode.
  const std::optional<std::string> primary = primaryDisplayId();
  const PlaybackState ps = playback_.state();
  const auto audioOn = [&ps](const std::string& id) {
    auto it = ps.audioEnabled.find(id);
    return it != ps.audioEnabled.end() && it->second;
  };
  if (playback_.displayMode() == DisplayMode::independent) {
    // A copy, because the loop waits between players and the notifier's own map may change during
    // such a wait.
    const auto players = playback_.videoControllers;
    for (const auto& [id, player] : players) {
      if (!player || !player->isInitialized()) continue;
      // Players of other displays are set to 0 even if their audio is switched on; the primary is
      // heard when its switch is on. Without any display there is no primary and every player is
      // silent.
      co_await player->setVolume(primary && id == *primary && audioOn(id) ? 1.0 : 0.0);
    }
  } else if (auto shared = playback_.sharedVideoController; shared && shared->isInitialized()) {
    co_await shared->setVolume(primary && audioOn(*primary) ? 1.0 : 0.0);
  }

  {
    LiveDisplayState::Changes c;
    c.liveStartTime = clock_.wallNow();
    c.liveStartPositionMs = playback_.state().position.count();
    update(c);
  }
  startControllerPositionTimer();
  playback_.setIsPlaying(true);
  for (const auto& player : playback_.getActiveControllers()) {
    if (player && player->isInitialized()) {
      auto started = player->play();  // not awaited: the players start together
      Q_UNUSED(started);
    }
  }
  if (ports_.broadcastPlaying) ports_.broadcastPlaying();
  keepAwake_.acquire();
  qv::Log::info("LIVE", "Wakelock enabled (controller mode)");
  log_.success("Live presentation started (Controller mode)");
}

// ---------------------------------------------------------------------------------------------
// Stopping

QCoro::Task<void> LiveDisplayNotifier::stopLive() {
  if (!state().isLive) co_return;
  if (state().isControllerMode) {
    co_await stopControllerLive();
    co_return;
  }
  std::weak_ptr<int> alive = alive_;
  log_.info("Stopping live presentation...");
  // The master group's position is preferred and the primary display's is the fallback. With
  // neither known, for instance right after a scene transition cleared both, the preview players
  // are paused where they are and the playback position is not changed.
  std::optional<int64_t> resume = state().masterGroupPositionMs;
  if (!resume) resume = state().primaryDisplayPosition;
  {
    LiveDisplayState::Changes c;
    c.isLive = false;
    update(c);
  }
  updateMenu();

  syncBroadcastTimer_.cancel();
  positionTimer_.cancel();
  stopWatchdog();
  // Must come before the wait on close(): coroutines that resume during it then see a different
  // generation and leave without using the surface.
  ++surfaceGeneration_;
  decoderRebuild_.reset();
  sceneTransitionStartedAt_.reset();
  clearLatch("live surface torn down");
  subscriptions_.clear();

  // Moved out of the member before the wait, so play(), pause() and seeks that come in while the
  // surface closes find none. The local pointer keeps it alive until dispose().
  if (std::shared_ptr<LiveDisplaySurface> surface = std::move(surface_)) {
    surface_.reset();
    co_await surface->close();
    surface->dispose();
  }
  if (alive.expired()) co_return;

  const auto players = playback_.getActiveControllers();
  for (const auto& player : players) {
    if (!player || !player->isInitialized()) continue;
    try {
      // Muted before the pause and the seek, so neither is heard in the room.
      co_await player->setVolume(0.0);
      co_await player->pause();
      if (resume) co_await player->seekTo(*resume);
    } catch (...) {
      // A preview player that fails here must not keep the presentation from stopping.
    }
  }
  if (alive.expired()) co_return;
  if (resume) playback_.setPosition(milliseconds(*resume));

  // Network corrections are counted in the total as well, so the local ones are the difference: a
  // total of 12 with 4 from the network logs 8 local.
  const int total = state().totalSyncCorrections;
  qv::Log::info("LIVE", "Go Live stopped",
                dataOf({{"totalSyncCorrections", qv::Value(int64_t{total})},
                        {"networkCorrections", qv::Value(int64_t{networkCorrections_})},
                        {"localCorrections", qv::Value(int64_t{total - networkCorrections_})}}));
  {
    LiveDisplayState::Changes c;
    c.clearLiveStartTime = true;
    c.liveStartPositionMs = 0;
    update(c);
  }
  playback_.setIsPlaying(false);
  keepAwake_.release();
  qv::Log::info("LIVE", "Wakelock disabled");

  co_await qv::delay(clock_, 200);
  if (alive.expired()) co_return;
  if (ports_.focusMainWindow) ports_.focusMainWindow();
  log_.success("Live presentation stopped");
}

// The players are the output here, so they are paused before the live flag drops, the other way
// round from a fullscreen stop. They keep their own positions and no resume position is worked
// out. A player that throws is skipped and the others are still stopped.
QCoro::Task<void> LiveDisplayNotifier::stopControllerLive() {
  std::weak_ptr<int> alive = alive_;
  log_.info("Stopping Controller mode live presentation...");
  const auto players = playback_.getActiveControllers();
  for (const auto& player : players) {
    if (!player || !player->isInitialized()) continue;
    try {
      co_await player->pause();
      co_await player->setVolume(0.0);
    } catch (...) {
    }
  }
  if (alive.expired()) co_return;
  positionTimer_.cancel();
  {
    LiveDisplayState::Changes c;
    c.isLive = false;
    c.isControllerMode = false;
    c.clearLiveStartTime = true;
    c.liveStartPositionMs = 0;
    update(c);
  }
  playback_.setIsPlaying(false);
  updateMenu();
  keepAwake_.release();
  qv::Log::info("LIVE", "Wakelock disabled (controller mode)");
  log_.success("Controller mode stopped");
}

// ---------------------------------------------------------------------------------------------
// Transport and scene changes

QCoro::Task<void> LiveDisplayNotifier::play() {
  if (auto s = surface_) co_await s->play();
}

QCoro::Task<void> LiveDisplayNotifier::pause() {
  if (auto s = surface_) co_await s->pause();
}

// A seek that arrives while the latch is set is dropped, not kept for later, so a caller that
// needs it to happen must wait for the decoders first, for example with awaitDecoderRebuild(), or
// use seekToFreshSceneStart().
QCoro::Task<void> LiveDisplayNotifier::seekTo(milliseconds position) {
  if (decoderUnsafe_) {
    qv::Log::info("SYNC", "Seek suppressed \u2014 decoder rebuild in progress");
    co_return;
  }
  if (auto s = surface_) co_await s->seekTo(position);
  forgetWatchdogMemory();
}

// The same seek without the latch check, for the start of a scene: a transition sets the latch
// itself, so the first seek of the new scene would otherwise be suppressed.
QCoro::Task<void> LiveDisplayNotifier::seekToFreshSceneStart(milliseconds position) {
  if (auto s = surface_) co_await s->seekTo(position);
  forgetWatchdogMemory();
}

// Marks the start of a scene change on the live surface. Until it ends, the latch holds back
// ordinary seeks and local corrections, and recovery is refused, so decoders that are still
// loading are not taken for stalled ones. The usual end is reevaluateLiveSyncTimers(); failing
// that, the watchdog clears the latch once the 20 s block is over and the videos are seen to
// advance.
void LiveDisplayNotifier::notifyFullscreenSceneTransition() {
  if (!state().isLive) return;
  sceneTransitionStartedAt_ = clock_.steadyNowMs();
  decoderUnsafe_ = true;
  resetLocalSyncLearning();
  // Makes the next sync tick treat any groups it finds as new, even if they equal the old ones, so
  // that tick resets the learning and measures nothing.
  lastSyncGroups_.clear();
  LiveDisplayState::Changes c;
  c.clearPrimaryDisplayPosition = true;
  c.clearMasterGroupPositionMs = true;
  update(c);
}

void LiveDisplayNotifier::resetLiveStartTracking() {
  LiveDisplayState::Changes c;
  c.liveStartTime = clock_.wallNow();
  c.liveStartPositionMs = 0;
  update(c);
}

// Compensation, counts and last positions are kept per display id and hold for the videos now
// loaded. Carried over to other content they would shift its first corrections, so scene changes
// and new sync groups clear them together.
void LiveDisplayNotifier::resetLocalSyncLearning() {
  localSyncLastPosition_.clear();
  localSyncOverCount_.clear();
  localSyncSinceCorrection_.clear();
  localSyncCompensation_.clear();
  localSyncLastCorrectionDrift_.clear();
  forgetWatchdogMemory();
  masterUnavailableTicks_ = 0;
}

// Ends a scene transition: lifts the recovery block and the latch, then starts the timers again
// for the new content. The old positions are cleared last so that nobody reads a position of the
// previous scene until the next tick reports one. Controller mode is left out because it runs its
// own position timer and has no surface to sync.
void LiveDisplayNotifier::reevaluateLiveSyncTimers() {
  if (!state().isLive || state().isControllerMode) return;
  sceneTransitionStartedAt_.reset();
  clearLatch("scene transition complete");
  startServerPositionTimer();
  startSyncBroadcastTimer();
  LiveDisplayState::Changes c;
  c.clearMasterGroupPositionMs = true;
  c.clearPrimaryDisplayPosition = true;
  update(c);
}

void LiveDisplayNotifier::recordNetworkCorrection() {
  ++networkCorrections_;
  countCorrection();
}

// ---------------------------------------------------------------------------------------------
// Position timers

void LiveDisplayNotifier::startServerPositionTimer() {
  positionTimer_.cancel();
  // A tick still waiting on its surface may have left this set, and the new timer's ticks would
  // then be skipped until that one answered.
  positionTickBusy_ = false;
  positionTimer_ = clock_.periodic(kPositionTickMs, [this] {
    auto tick = serverPositionTick();
    Q_UNUSED(tick);
  });
}

// The busy flag drops ticks that come while an earlier query is still unanswered, so slow surfaces
// don't pile up queries. Both the normal path and a thrown error reach the end, where the flag is
// released; leaving earlier is right only when the notifier is gone, since its members can't be
// touched then.
QCoro::Task<void> LiveDisplayNotifier::serverPositionTick() {
  if (positionTickBusy_) co_return;
  if (!state().isLive || !playback_.state().isPlaying || !surface_) co_return;
  positionTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  // Own reference, so a stop during the wait can't destroy the surface under the running query.
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  try {
    std::optional<milliseconds> position = co_await surface->getPrimaryPosition();
    if (alive.expired()) co_return;
    if (position && generation == surfaceGeneration_) {
      LiveDisplayState::Changes c;
      c.primaryDisplayPosition = position->count();
      // In independent mode the master position belongs to the local sync timer.
      if (!surface->requiresLocalSync()) c.masterGroupPositionMs = position->count();
      update(c);
    }
  } catch (...) {
    qv::Log::console("Quorvel: Error querying primary position: " + errorText(std::current_exception()));
  }
  if (alive.expired()) co_return;
  positionTickBusy_ = false;
}

void LiveDisplayNotifier::startControllerPositionTimer() {
  positionTimer_.cancel();
  positionTickBusy_ = false;
  positionTimer_ = clock_.periodic(kPositionTickMs, [this] {
    if (!state().isLive || !playback_.state().isPlaying) return;
    const auto primary = primaryDisplayId();
    if (!primary) return;
    auto player = playback_.getControllerForDisplay(*primary);
    if (!player || !player->isInitialized()) return;
    LiveDisplayState::Changes c;
    c.primaryDisplayPosition = player->position();
    update(c);
  });
}

// ---------------------------------------------------------------------------------------------
// Local sync

void LiveDisplayNotifier::startSyncBroadcastTimer() {
  syncBroadcastTimer_.cancel();
  syncTickBusy_ = false;
  // Surfaces that need no local sync get no timer; for them serverPositionTick() supplies the
  // master position.
  if (!surface_ || !surface_->requiresLocalSync()) return;
  syncBroadcastTimer_ = clock_.periodic(kSyncTickMs, [this] {
    auto tick = syncBroadcastTick();
    Q_UNUSED(tick);
  });
}

namespace {
LogData masterUnavailableData(int ticks, const std::string& source, int64_t durationMs) {
  return LogData{{"consecutiveTicks", qv::Value(int64_t{ticks})},
                 {"sourceDisplayId", qv::Value(source)},
                 {"masterDurationMs", qv::Value(durationMs)}};
}
LogData errorData(const std::string& error) { return LogData{{"error", qv::Value(error)}}; }
}  // namespace

QCoro::Task<void> LiveDisplayNotifier::syncBroadcastTick() {
  if (syncTickBusy_) co_return;
  if (!state().isLive || !playback_.state().isPlaying || !surface_) co_return;
  syncTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  try {
    const PlaybackState ps = playback_.state();
    // A tick that finds changed groups just stores them and clears what was learned. Measuring
    // starts with the next tick, 200 ms later.
    if (ps.syncGroups != lastSyncGroups_) {
      resetLocalSyncLearning();
      lastSyncGroups_ = ps.syncGroups;
    } else if (const std::optional<SyncGroup> master = ps.masterGroup()) {
      std::optional<milliseconds> position = co_await surface->getPositionFromDisplay(master->source);
      if (alive.expired()) co_return;
      if (generation == surfaceGeneration_) {
        if (!position) {
          LiveDisplayState::Changes c;
          c.clearMasterGroupPositionMs = true;
          update(c);
          const int n = ++masterUnavailableTicks_;
          // Keeps the log short during a long outage: at 200 ms per tick it warns after 1 s, after
          // 5 s and then every 5 s, that is at counts 5, 25, 50, 75 and so on.
          if (n == 5 || (n >= 25 && n % 25 == 0)) {
            qv::Log::warning("SYNC", "Master source position unavailable",
                             masterUnavailableData(n, master->source, master->durationMs));
          }
        } else {
          masterUnavailableTicks_ = 0;
          LiveDisplayState::Changes c;
          c.masterGroupPositionMs = position->count();
          update(c);
          const bool client = ports_.isClient && ports_.isClient();
          // A client publishes the master position but leaves its displays alone here, so local
          // seeks don't work against the position it follows from the server.
          if (!client) co_await checkAndCorrectNativeLocalSync(surface, position->count(), master->source, ps);
        }
      }
    }
  } catch (...) {
    if (!alive.expired()) {
      qv::Log::warning("SYNC", "Error in sync broadcast timer", errorData(errorText(std::current_exception())));
    }
  }
  if (alive.expired()) co_return;
  syncTickBusy_ = false;
}

namespace {
LogData notAdvancingData(const std::string& id, int64_t drift) {
  return LogData{{"displayId", qv::Value(id)}, {"drift", qv::Value(drift)}};
}
LogData correctionData(const std::string& id, const SyncGroup& g, int64_t s, int64_t p, int64_t drift, int64_t target,
                       int64_t c) {
  return LogData{{"displayId", qv::Value(id)},          {"groupSourceId", qv::Value(g.source)},
                 {"groupSourceMs", qv::Value(s)},       {"currentMs", qv::Value(p)},
                 {"drift", qv::Value(drift)},           {"seekTo", qv::Value(target)},
                 {"compensation", qv::Value(c)},        {"groupDurationMs", qv::Value(g.durationMs)}};
}
}  // namespace

// Compares every follower with its group's source display and seeks those that stay off. A seek
// needs five ticks in a row over the tolerance, and a follower that hardly moves gets a decoder
// rebuild instead. The arguments are taken by value because the coroutine uses them after its
// waits.
QCoro::Task<void> LiveDisplayNotifier::checkAndCorrectNativeLocalSync(std::shared_ptr<LiveDisplaySurface> surface,
                                                                      int64_t masterMs, std::string masterSourceId,
                                                                      PlaybackState playback) {
  if (!surface || playback.syncGroups.empty() || decoderUnsafe_) co_return;
  std::weak_ptr<int> alive = alive_;
  const uint64_t generation = surfaceGeneration_;
  const int64_t tolerance = ports_.localToleranceMs ? ports_.localToleranceMs() : 15;
  for (const SyncGroup& group : playback.syncGroups) {
    if (group.displays.size() < 2) continue;
    // The master group's source was measured by the caller just before, so only the other groups
    // need a query. A source that gives no position skips its group for this tick.
    int64_t source = masterMs;
    if (group.source != masterSourceId) {
      std::optional<milliseconds> s = co_await surface->getPositionFromDisplay(group.source);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!s) continue;
      source = s->count();
    }
    for (const std::string& id : group.displays) {
      if (id == group.source) continue;
      std::optional<milliseconds> p = co_await surface->getPositionFromDisplay(id);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!p) continue;
      const int64_t position = p->count();
      // Positive when the follower is behind: a source at 10000 and a follower at 9940 give 60,
      // which is over the default tolerance of 15.
      const int64_t drift = source - position;
      const int64_t magnitude = std::llabs(drift);
      std::optional<int64_t> previous;
      if (auto it = localSyncLastPosition_.find(id); it != localSyncLastPosition_.end()) previous = it->second;
      localSyncLastPosition_[id] = position;

      if (magnitude > kMaxDriftMs) {
        // A different loop pass or a reload, not drift: start counting afresh.
        localSyncOverCount_[id] = 0;
        localSyncSinceCorrection_[id] = 0;
        continue;
      }
      if (ports_.recordLocalDrift) ports_.recordLocalDrift(drift);

      int64_t& compensation = localSyncCompensation_[id];
      // One tick within the tolerance ends the run of bad ticks and the learning watch, and lets
      // the compensation shrink, so a value learned under load fades while the displays hold
      // together.
      if (magnitude <= tolerance) {
        localSyncOverCount_[id] = 0;
        localSyncSinceCorrection_[id] = 0;
        if (compensation != 0) compensation = decayCompensation(compensation);
        continue;
      }

      const int n = ++localSyncOverCount_[id];
      int& since = localSyncSinceCorrection_[id];
      // A correction sets this to 1, so it reaches 5 on the fourth bad tick after it. The next bad
      // tick is the fifth and triggers the new seek, which therefore already uses what was
      // learned. Example: a seek at drift 80 without compensation that doesn't help stores 80, and
      // the next seek aims at the source plus 80.
      if (since > 0) {
        ++since;
        if (since == kLearnAfterTicks) {
          // Still off after the last correction: the seek lands that much short; learn it.
          compensation = std::clamp(localSyncLastCorrectionDrift_[id] + compensation, -kMaxCompensationMs,
                                    kMaxCompensationMs);
          since = 0;
        }
      }
      if (n < kOverToleranceTicks) continue;

      // A follower that has moved less than 100 ms since its last sample is not playing properly,
      // and a seek would not start it. The rebuild isn't awaited, because it may take up to 10 s
      // and would hold the sync tick all that time; the latch it sets stops further corrections
      // meanwhile.
      if (!previous || position - *previous < kAdvanceMs) {
        qv::Log::warning("SYNC", "Local-sync display not advancing \u2014 rebuilding decoder instead of seeking",
                         notAdvancingData(id, drift));
        localSyncOverCount_[id] = 0;
        auto recovery = recoverStalledDecoders();
        Q_UNUSED(recovery);
        co_return;
      }

      int64_t target = source + compensation;
      // Happens near the start of a video: a source at 30 with a compensation of -50 would aim at
      // -20. The compensation is a reference into the map, so the learned value is erased too, and
      // the seek goes to 30.
      if (target < 0) {
        compensation = 0;
        target = source;
      }
      if (qv::Log::verboseEnabled()) {
        qv::Log::debug("SYNC", "Windows local sync correction",
                       correctionData(id, group, source, position, drift, target, compensation));
      }
      co_await surface->seekDisplay(id, milliseconds(target));
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      // The seek moves this display on purpose, so the watchdog must not compare its next sample
      // with one from before.
      watchdogHistory_.erase(id);
      watchdogLastPosition_.erase(id);
      // Looked up by id again instead of through the references above: a scene transition during
      // the seek clears these maps without changing the generation, and the references would then
      // point to removed entries.
      localSyncLastCorrectionDrift_[id] = drift;
      localSyncSinceCorrection_[id] = 1;
      localSyncOverCount_[id] = 0;
      if (ports_.recordCorrection) ports_.recordCorrection(true);
      countCorrection();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Watchdog

void LiveDisplayNotifier::startWatchdog() {
  watchdogTimer_.cancel();
  watchdogTickBusy_ = false;
  forgetWatchdogMemory();
  stuckCount_ = 0;
  qv::Log::info("WATCHDOG", "Watchdog started");
  watchdogTimer_ = clock_.periodic(kWatchdogTickMs, [this] {
    auto tick = watchdogTick();
    Q_UNUSED(tick);
  });
}

void LiveDisplayNotifier::stopWatchdog() {
  watchdogTimer_.cancel();
  watchdogTickBusy_ = false;
  forgetWatchdogMemory();
  stuckCount_ = 0;
  qv::Log::info("WATCHDOG", "Watchdog stopped");
}

QCoro::Task<void> LiveDisplayNotifier::watchdogTick() {
  if (watchdogTickBusy_) co_return;
  if (!state().isLive || state().isControllerMode || !playback_.state().isPlaying) co_return;
  watchdogTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  co_await checkVideoHealth();
  if (alive.expired()) co_return;
  watchdogTickBusy_ = false;
}

namespace {
LogData nameData(const DisplayInfo& d) { return LogData{{"display", qv::Value(d.name)}}; }
LogData stuckData(const std::string& id, int64_t p, int64_t q) {
  return LogData{{"displayId", qv::Value(id)}, {"position", qv::Value(p)}, {"lastPosition", qv::Value(q)}};
}
LogData resetData(const std::string& id, int64_t q) {
  return LogData{{"displayId", qv::Value(id)}, {"lastPosition", qv::Value(q)}};
}
LogData oscillationData(const std::string& id, int64_t lo, int64_t hi, const std::deque<int64_t>& samples) {
  return LogData{{"displayId", qv::Value(id)},    {"minPosition", qv::Value(lo)}, {"maxPosition", qv::Value(hi)},
                 {"rangeMs", qv::Value(hi - lo)}, {"samples", intList(samples)}};
}
}  // namespace

// Samples the position of each display that shows a video and sorts the outcome into stuck,
// advanced or uncertain. Three stuck checks in a row lead to a play nudge, and to a decoder
// rebuild if that doesn't help. A check without a stuck display resets the count and may lift the
// latch.
QCoro::Task<void> LiveDisplayNotifier::checkVideoHealth() {
  if (!surface_) co_return;
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  try {
    const std::vector<DisplayInfo> displays = displayService_.displays();
    const PlaybackState ps = playback_.state();
    std::vector<std::string> videoDisplays;
    bool anyStuck = false;
    bool anyAdvanced = false;
    bool anyUncertain = false;
    for (const DisplayInfo& d : displays) {
      auto item = ps.contentItems.find(d.id);
      if (item == ps.contentItems.end() || !isVideo(item->second)) continue;
      videoDisplays.push_back(d.id);
      std::optional<milliseconds> pos = co_await surface->getPositionFromDisplay(d.id);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      // No answer is neither a stall nor a sign of health: it doesn't raise the stuck count, but
      // it keeps the latch from being cleared in this check.
      if (!pos) {
        qv::Log::info("WATCHDOG", "Could not query position for display " + d.id, nameData(d));
        anyUncertain = true;
        continue;
      }
      const int64_t p = pos->count();
      std::optional<int64_t> q;
      if (auto it = watchdogLastPosition_.find(d.id); it != watchdogLastPosition_.end()) q = it->second;
      watchdogLastPosition_[d.id] = p;
      if (!q) {
        anyUncertain = true;
      } else {
        // With 12000 as the last position, 12040 is stuck and 17000 has advanced, while 2000 is a
        // jump back and stays uncertain.
        const int64_t delta = p - *q;
        if (std::llabs(delta) < kAdvanceMs) {
          anyStuck = true;
          qv::Log::warning("WATCHDOG", "Video appears stuck on " + d.name, stuckData(d.id, p, *q));
        } else if (delta >= kAdvanceMs) {
          anyAdvanced = true;
        } else {
          anyUncertain = true;  // jumped back: a loop or a seek, not proof of health
        }
      }
      // A jump back to exactly 0 from beyond 500 ms is counted as stuck although the comparison
      // above calls it uncertain. A single hit of this kind, such as a loop caught at its start,
      // is harmless, as three checks in a row are needed.
      if (p == 0 && q && *q > 500) {
        anyStuck = true;
        qv::Log::warning("WATCHDOG", "Video may have stopped/reset on " + d.name, resetData(d.id, *q));
      }
      auto& history = watchdogHistory_[d.id];
      history.push_back(p);
      while (history.size() > kHistorySize) history.pop_front();
      // Catches a decoder that hops to and fro, which the step comparison misses. The samples
      // 4000, 4600, 4100, 4700, 4300 differ by at least 400 each time, yet span just 700 ms over
      // 20 s. A range up to 100 is left to the comparison above, and 2000 or more passes as
      // playback.
      if (history.size() == kHistorySize) {
        const SyncGroup* group = nullptr;
        for (const auto& g : ps.syncGroups) {
          if (std::find(g.displays.begin(), g.displays.end(), d.id) != g.displays.end()) {
            group = &g;
            break;
          }
        }
        // Videos this short legitimately stay within a narrow range while looping.
        const bool shortVideo = group && group->durationMs >= 1 && group->durationMs <= 2000;
        if (!shortVideo) {
          const auto [lo, hi] = std::minmax_element(history.begin(), history.end());
          const int64_t range = *hi - *lo;
          if (range > 100 && range < 2000) {
            anyStuck = true;
            qv::Log::warning("WATCHDOG", "Video oscillating in narrow range on " + d.name,
                             oscillationData(d.id, *lo, *hi, history));
          }
        }
      }
    }

    if (anyStuck) {
      ++stuckCount_;
      qv::Log::info("WATCHDOG", "Stuck count: " + std::to_string(stuckCount_) + "/" + std::to_string(kStuckLimit));
      if (stuckCount_ >= kStuckLimit) {
        qv::Log::warning("WATCHDOG", "Attempting to recover stuck videos");
        log_.warning("Watchdog: Recovering stuck videos");
        // The gentle attempt comes first: play() may be enough for a video that was merely paused,
        // and it spares the outputs a rebuild.
        co_await surface->play();
        co_await qv::delay(clock_, 500);
        if (alive.expired() || generation != surfaceGeneration_) co_return;
        bool recovered = true;
        for (const std::string& id : videoDisplays) {
          std::optional<milliseconds> fresh = co_await surface->getPositionFromDisplay(id);
          if (alive.expired() || generation != surfaceGeneration_) co_return;
          auto last = watchdogLastPosition_.find(id);
          // The last position is missing if a seek or a scene change cleared the samples during
          // the half second; the display can't be judged then and is passed over.
          if (!fresh || last == watchdogLastPosition_.end()) continue;
          // A playing video has moved about 500 ms since this check's sample. The first display
          // below 100 ms is enough, since the rebuild covers the whole surface and the rest need
          // no look.
          if (std::llabs(fresh->count() - last->second) < kAdvanceMs) {
            qv::Log::info("WATCHDOG", "Video still stuck after play nudge \u2014 rebuilding decoders (no seek)");
            const bool rebuilt = co_await recoverStalledDecoders();
            if (alive.expired()) co_return;
            recovered = rebuilt;
            break;
          }
        }
        // Whatever the outcome, the next attempt needs three new stuck checks, which leaves the
        // decoders time to settle.
        stuckCount_ = 0;
        forgetWatchdogMemory();
        if (recovered) qv::Log::info("WATCHDOG", "Recovery actions completed");
      }
    } else {
      if (stuckCount_ > 0) qv::Log::info("WATCHDOG", "Videos recovered, resetting stuck count");
      stuckCount_ = 0;
      // The way out of a latch that a failed rebuild or an unreported scene end left set. It asks
      // for proof: at least one display has advanced, none is uncertain, and neither a rebuild nor
      // a transition is under way.
      if (anyAdvanced && !anyUncertain && decoderUnsafe_ && !decoderRebuild_ && !sceneTransitionActive()) {
        clearLatch("all active video decoders advancing");
      }
    }
  } catch (...) {
    if (!alive.expired()) {
      const std::string error = errorText(std::current_exception());
      qv::Log::console("Quorvel: Error in watchdog checkVideoHealth: " + error);
      qv::Log::error("WATCHDOG", "Error in checkVideoHealth", errorData(error));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Decoder recovery

QCoro::Task<bool> LiveDisplayNotifier::recoverStalledDecoders() {
  if (sceneTransitionActive()) co_return false;
  std::optional<qv::OneShot<bool>> running = decoderRebuild_;
  if (!running) {
    running.emplace();
    decoderRebuild_ = running;
    auto run = runRebuild(surfaceGeneration_, *running);
    Q_UNUSED(run);
  }
  // A handle of its own, because the member is reset before the result is handed out and may also
  // be dropped by a stop during the wait.
  qv::OneShot<bool> rebuild = *running;
  const bool result = co_await rebuild;
  co_return result;
}

// Completes the shared handle on every outcome, even when the notifier has gone, so no waiter is
// left hanging. The member is cleared only if it still holds this very rebuild; a later surface
// may have put its own there.
QCoro::Task<void> LiveDisplayNotifier::runRebuild(uint64_t generation, qv::OneShot<bool> rebuild) {
  std::weak_ptr<int> alive = alive_;
  const bool result = co_await doRecoverStalledDecoders(generation);
  // Forgotten before the waiters resume, so they see no rebuild in progress.
  if (!alive.expired() && decoderRebuild_ == rebuild && surfaceGeneration_ == generation)
    decoderRebuild_.reset();
  rebuild.complete(result);
}

namespace {
// Completes `outcome` with the rebuild's error, or none when it succeeded.
QCoro::Task<void> rebuildInto(std::shared_ptr<LiveDisplaySurface> surface,
                              qv::OneShot<std::optional<std::string>> outcome) {
  std::optional<std::string> error;
  try {
    co_await surface->rebuildVideoDecoders();
  } catch (...) {
    error = errorText(std::current_exception());
  }
  outcome.complete(error);
}
}  // namespace

QCoro::Task<bool> LiveDisplayNotifier::doRecoverStalledDecoders(uint64_t generation) {
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  if (!surface) co_return false;
  std::weak_ptr<int> alive = alive_;
  // Set before the first wait, so seeks and local corrections are held back from the moment the
  // rebuild begins.
  decoderUnsafe_ = true;
  qv::Log::warning("LIVE", "Rebuilding live decoders (stall recovery, no seek)");

  // Whichever comes first of the rebuild's end and its time limit.
  qv::OneShot<std::optional<std::string>> outcome;
  qv::Timer limit = clock_.singleShot(kRebuildTimeoutMs, [outcome]() mutable {
    outcome.complete(std::string("timed out after 10 s"));
  });
  auto rebuild = rebuildInto(surface, outcome);
  Q_UNUSED(rebuild);
  const std::optional<std::string> error = co_await outcome;
  limit.cancel();
  if (alive.expired()) co_return false;

  if (!error) {
    // A rebuild that finishes for a surface already replaced must not lift the latch or clear the
    // samples, as both now belong to the newer surface.
    if (generation == surfaceGeneration_) {
      clearLatch("rebuild succeeded");
      forgetWatchdogMemory();
      localSyncLastPosition_.clear();
      stuckCount_ = 0;
    } else {
      qv::Log::warning("LIVE", "Stale decoder rebuild completed \u2014 ignoring (surface superseded)");
    }
    co_return true;
  }
  // The latch stays set after an error or a timeout, so ordinary seeks remain suppressed until the
  // watchdog sees the videos advance, a later rebuild succeeds, or a scene change or a new surface
  // clears it.
  qv::Log::error("LIVE", "Decoder rebuild did not complete", errorData(*error));
  co_return false;
}

// Returns at once when no rebuild is running. Otherwise it waits for the end, which the time limit
// puts at about 10 s at most, and drops the result: the caller learns that the rebuild is over,
// not whether it worked.
QCoro::Task<void> LiveDisplayNotifier::awaitDecoderRebuild() {
  if (!decoderRebuild_) co_return;
  qv::OneShot<bool> rebuild = *decoderRebuild_;
  const bool done = co_await rebuild;
  Q_UNUSED(done);
}

}  // namespace quorvel
