#include "app/providers/live_show/live_display_notifier.h"

#include <algorithm>
#include <coroutine>
#include <cstdlib>
#include <exception>

#include "app/core/models/model_enums.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_notifier_detail.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/log.h"

namespace quorvel {

using std::chrono::milliseconds;
using namespace live_display_detail;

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
  if (screen_.onUpdateMenuState) screen_.onUpdateMenuState();
}

bool LiveDisplayNotifier::isDemoMode() const { return ports_.isDemoMode && ports_.isDemoMode(); }

void LiveDisplayNotifier::warnDemoMode() {
  if (screen_.onDemoModeGoLiveWarning)
    screen_.onDemoModeGoLiveWarning();
  else
    qv::Log::warning("LIVE", "Go Live refused in demo mode (no screen to tell)");
}

std::optional<std::string> LiveDisplayNotifier::primaryDisplayId() const {
  return livePrimaryDisplayId(displayService_.displays());
}

void LiveDisplayNotifier::clearLatch(const char* reason) {
  if (!decoderUnsafe_) return;
  decoderUnsafe_ = false;
  qv::Log::info("LIVE", std::string("Seek-safety latch cleared: ") + reason);
}

void LiveDisplayNotifier::forgetWatchdogMemory() {
  watchdogHistory_.clear();
  watchdogLastPosition_.clear();
  watchdogLastPlayed_.clear();
}

void LiveDisplayNotifier::countCorrection() {
  LiveDisplayState::Changes c;
  c.totalSyncCorrections = state().totalSyncCorrections + 1;
  c.lastSyncCorrectionTime = clock_.wallNow();
  update(c);
}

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
    warnDemoMode();
    co_return;
  }
  log_.info("Going live...");
  networkCorrections_ = 0;
  {
    LiveDisplayState::Changes c;
    c.isLive = true;
    c.totalSyncCorrections = 0;
    c.clearLastSyncCorrectionTime = true;
    // The last run's positions are not this run's: until the new output is read, none is told
    // (a server would otherwise broadcast where its last run stopped).
    c.clearMasterGroupPositionMs = true;
    c.clearPrimaryDisplayPosition = true;
    update(c);
  }
  primaryPlayed_.reset();
  updateMenu();
  if (ports_.resetSeekCompensation) ports_.resetSeekCompensation();
  // A stop while this sequence waits bumps the generation; the sequence then ends quietly.
  const uint64_t entryGeneration = surfaceGeneration_;
  std::weak_ptr<int> alive = alive_;

  // Quiet the preview so only the live output is seen and heard.
  const auto players = playback_.getActiveControllers();
  for (const auto& player : players) {
    if (!player || !player->isInitialized()) continue;
    const int64_t at = player->position();
    co_await player->setVolume(0.0);
    co_await player->pause();
    co_await player->seekTo(at);
  }
  if (alive.expired() || surfaceGeneration_ != entryGeneration) co_return;

  const PlaybackState snapshot = playback_.state();

  std::unique_ptr<LiveDisplaySurface> made = co_await LiveDisplayFactory::create();
  if (alive.expired()) co_return;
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
  const uint64_t generation = ++surfaceGeneration_;
  decoderRebuild_.reset();
  sceneTransitionStartedAt_.reset();
  clearLatch("fresh live surface");

  subscriptions_.clear();
  subscriptions_.push_back(surface->exitRequestStream().subscribe([this](const LiveSurfaceSignal&) {
    if (screen_.onExitRequest) screen_.onExitRequest();
  }));
  subscriptions_.push_back(surface->videoLoopedStream().subscribe([this](const std::string& id) {
    if (ports_.onVideoLooped) ports_.onVideoLooped(id);
  }));
  subscriptions_.push_back(surface->intervalControlStream().subscribe([this](const std::string& command) {
    if (state().isLive && ports_.onIntervalControl) ports_.onIntervalControl(command);
  }));
  subscriptions_.push_back(surface->hudToggleStream().subscribe([this](const LiveSurfaceSignal&) {
    if (state().isLive && screen_.onHudToggle) screen_.onHudToggle();
  }));
  // A surface that corrects its own displays reports each correction here.
  subscriptions_.push_back(surface->syncCorrectionStream().subscribe([this](const int64_t&) {
    if (state().isLive) countCorrection();
  }));
  // The surface has logged it; the operator is told.
  subscriptions_.push_back(surface->contentFailedStream().subscribe([this](const LiveContentFailure& failure) {
    if (state().isLive && screen_.onContentFailed) screen_.onContentFailed(failure);
  }));

  const DisplayMode mode = playback_.displayMode();
  const std::vector<DisplayInfo> displays = displayService_.displays();
  qv::Log::info("LIVE", "Display count: " + std::to_string(displays.size()));
  for (const auto& d : displays) qv::Log::info("LIVE", displayLine(d));

  std::optional<GlobalCanvasExtension> extension;
  if (mode == DisplayMode::spanned && screen_.canvasExtension) extension = screen_.canvasExtension();
  co_await surface->show(displays, mode, extension);
  co_await qv::delay(clock_, 500);
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  const bool client = ports_.isClient && ports_.isClient();
  const bool anyVideo = std::any_of(snapshot.contentItems.begin(), snapshot.contentItems.end(),
                                    [](const auto& e) { return isVideo(e.second); });
  // A client that starts on the server's timeline shows its first frame there: its outputs stay
  // dark while the clip loads at its beginning and is sought, instead of showing the beginning
  // until the held seek puts the server's frame up.
  const auto serverKnown = [&] {
    const std::optional<int64_t> server =
        ports_.estimatedServerPosition ? ports_.estimatedServerPosition() : std::nullopt;
    return server && *server > 0;
  };
  const bool darkStart = client && anyVideo && serverKnown();
  if (darkStart) co_await surface->blankAll();
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  // The editor's content reaches the outputs the way every later scene does.
  co_await LiveSceneLoader::loadEditorContent(*surface, snapshot, displays, mode, displayService_);
  // A video plays from the moment it is loaded: held on its first frame, it starts at the
  // position sought below instead of playing a few frames and stepping back to it.
  co_await surface->pause();
  co_await qv::delay(clock_, 500);
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  int64_t startPosition = snapshot.position.count();
  bool followServer = false;
  const int64_t lead = leadAfterLandings(goLiveSeekMs_, kFirstGoLiveLeadMs);
  if (client && anyVideo && ports_.estimatedServerPosition) {
    const std::optional<int64_t> server = ports_.estimatedServerPosition();
    if (server && *server > 0) {
      qv::Log::info("LIVE", "Client starting at server position",
                    dataOf({{"serverPosition", qv::Value(*server)},
                            {"localPosition", qv::Value(startPosition)},
                            {"leadMs", qv::Value(lead)}}));
      startPosition = *server + lead;
      const std::optional<SyncGroup> master = playback_.state().masterGroup();
      if (master && master->durationMs > 0) startPosition %= master->durationMs;
      followServer = true;
    }
  }

  if (followServer) {
    // A held seek: the output shows the position's frame and stands still until it falls due,
    // and the play asked meanwhile starts it then (started before the seek has landed, which
    // its answer waits for).
    const int64_t dueAt = clock_.steadyNowMs() + lead;
    QCoro::Task<void> landed = seekHeld(surface, milliseconds(startPosition), milliseconds(lead), goLiveSeekMs_);
    forgetWatchdogMemory();
    co_await surface->play();
    co_await landed;
    if (alive.expired() || surfaceGeneration_ != generation) co_return;
    // Landed: the server's frame is on the outputs, held until it is due. Shown once it plays (a
    // frame standing still until then looks like a stall), and only then counted as playing: a
    // position read of the held frame is no position of the picture.
    if (const int64_t left = dueAt - clock_.steadyNowMs(); left > 0) {
      co_await qv::delay(clock_, left);
      if (alive.expired() || surfaceGeneration_ != generation) co_return;
    }
    if (darkStart) co_await surface->unblankAll();
  } else {
    co_await seekToFreshSceneStart(milliseconds(startPosition));
    co_await qv::delay(clock_, 100);
    if (alive.expired() || surfaceGeneration_ != generation) co_return;
    if (darkStart) co_await surface->unblankAll();  // the server's position went meanwhile
    co_await surface->play();
  }
  if (alive.expired() || surfaceGeneration_ != generation) co_return;

  {
    LiveDisplayState::Changes c;
    c.liveStartTime = clock_.wallNow();
    c.liveStartPositionMs = startPosition;
    update(c);
  }
  playback_.setIsPlaying(true);
  startServerPositionTimer();
  startSyncBroadcastTimer();
  if (ports_.broadcastPlaying) ports_.broadcastPlaying();
  keepAwake_.acquire();
  qv::Log::info("LIVE", "Wakelock enabled");
  startWatchdog();

  // A start on the server's timeline is a held seek's landing: network sync judges its first
  // position at once, as a scene's start held so.
  if (followServer && ports_.startedOnServerTimeline) ports_.startedOnServerTimeline();

  std::vector<std::string> ids;
  for (const auto& d : displays) ids.push_back(d.id);
  qv::Log::info("LIVE", "Go Live started (fullscreen mode)",
                dataOf({{"displays", idList(ids)},
                        {"displayMode", qv::Value(enumName(mode))},
                        {"startPosition", qv::Value(startPosition)},
                        {"surfaceType", qv::Value(surface->surfaceType())}}));
}

QCoro::Task<void> LiveDisplayNotifier::goLiveController() {
  if (!(ports_.isServer && ports_.isServer())) {
    log_.warning("Controller mode requires server mode");
    co_return;
  }
  if (isDemoMode()) {
    warnDemoMode();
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
    const auto players = playback_.videoControllers;
    for (const auto& [id, player] : players) {
      if (!player || !player->isInitialized()) continue;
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
  primaryPlayed_.reset();
  stopWatchdog();
  ++surfaceGeneration_;
  decoderRebuild_.reset();
  sceneTransitionStartedAt_.reset();
  clearLatch("live surface torn down");
  subscriptions_.clear();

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
      co_await player->setVolume(0.0);
      co_await player->pause();
      if (resume) co_await player->seekTo(*resume);
    } catch (...) {
      // A preview player that fails here must not keep the presentation from stopping.
    }
  }
  if (alive.expired()) co_return;
  if (resume) playback_.setPosition(milliseconds(*resume));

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
}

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

QCoro::Task<void> LiveDisplayNotifier::seekTo(milliseconds position, std::optional<milliseconds> dueIn) {
  if (decoderUnsafe_) {
    qv::Log::info("SYNC", "Seek suppressed \u2014 decoder rebuild in progress");
    co_return;
  }
  co_await seekToFreshSceneStart(position, dueIn);
}

QCoro::Task<void> LiveDisplayNotifier::seekToFreshSceneStart(milliseconds position, std::optional<milliseconds> dueIn) {
  std::weak_ptr<int> alive = alive_;
  if (auto s = surface_) {
    if (dueIn) {
      co_await seekHeld(s, position, *dueIn, heldSeekMs_);
    } else {
      co_await s->seekTo(position, dueIn);
    }
  }
  if (alive.expired()) co_return;
  forgetWatchdogMemory();
}

QCoro::Task<void> LiveDisplayNotifier::seekHeld(std::shared_ptr<LiveDisplaySurface> surface, milliseconds position,
                                                milliseconds dueIn, std::optional<int64_t>& slowest) {
  std::weak_ptr<int> alive = alive_;
  const int64_t askedAt = clock_.steadyNowMs();
  co_await surface->seekTo(position, dueIn);
  if (alive.expired()) co_return;
  // Answered once every decoder has landed and its frame is drawn: the outputs were ready then.
  slowest = slowestLanding(slowest, clock_.steadyNowMs() - askedAt);
}

int64_t LiveDisplayNotifier::heldStartLeadMs() const { return leadAfterLandings(heldSeekMs_); }

QCoro::Task<bool> LiveDisplayNotifier::nudge(milliseconds gain, milliseconds over) {
  if (decoderUnsafe_ || !state().isLive) co_return false;
  std::shared_ptr<LiveDisplaySurface> s = surface_;
  if (!s) co_return false;
  co_return co_await s->nudge(gain, over);
}

void LiveDisplayNotifier::notifyFullscreenSceneTransition() {
  if (!state().isLive) return;
  sceneTransitionStartedAt_ = clock_.steadyNowMs();
  decoderUnsafe_ = true;
  resetLocalSyncLearning();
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

void LiveDisplayNotifier::resetLocalSyncLearning() {
  localSyncLastPosition_.clear();
  localSyncOverCount_.clear();
  localSyncBusyUntil_.clear();
  localSyncSeekMs_.clear();
  ++localSyncEpoch_;
  forgetWatchdogMemory();
  masterUnavailableTicks_ = 0;
}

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
  positionTickBusy_ = false;
  positionTimer_ = clock_.periodic(kPositionTickMs, [this] {
    auto tick = serverPositionTick();
    Q_UNUSED(tick);
  });
  // Read at once as well (while playing): a server has no position to tell its clients until the
  // first read, and a client waiting for the server's start of a scene waits for that position.
  auto first = serverPositionTick();
  Q_UNUSED(first);
}

void LiveDisplayNotifier::sceneStartedPlaying() {
  if (!state().isLive || state().isControllerMode) return;
  ++positionEpoch_;
  LiveDisplayState::Changes c;
  c.clearMasterGroupPositionMs = true;
  c.clearPrimaryDisplayPosition = true;
  update(c);
  // A tick still waiting for its answer holds its flag; its answer is dropped (another epoch).
  positionTickBusy_ = false;
  syncTickBusy_ = false;
  auto server = serverPositionTick();
  Q_UNUSED(server);
  if (surface_ && surface_->requiresLocalSync()) {
    auto local = syncBroadcastTick();
    Q_UNUSED(local);
  }
}

QCoro::Task<void> LiveDisplayNotifier::serverPositionTick() {
  if (positionTickBusy_) co_return;
  if (!state().isLive || !playback_.state().isPlaying || !surface_) co_return;
  positionTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  const uint64_t epoch = positionEpoch_;
  try {
    const int64_t askedAt = clock_.steadyNowMs();
    std::optional<milliseconds> position = co_await surface->getPrimaryPosition();
    if (alive.expired()) co_return;
    if (epoch != positionEpoch_) co_return;  // asked before the positions were forgotten
    if (position && generation == surfaceGeneration_) {
      LiveDisplayState::Changes c;
      c.primaryDisplayPosition = position->count();
      // In independent mode the master position belongs to the local sync timer.
      if (!surface->requiresLocalSync()) {
        c.masterGroupPositionMs = position->count();
        masterPositionReadAtMs_ = readMidpoint(askedAt, clock_.steadyNowMs());
      }
      update(c);
    }
    // A client judges its decoder by what it played against what the output let it draw.
    const std::optional<std::string> primary = primaryDisplayId();
    if (ports_.isClient && ports_.isClient() && primary && generation == surfaceGeneration_) {
      std::optional<VideoPlayed> played = co_await surface->getPlayedFromDisplay(*primary);
      if (alive.expired()) co_return;
      if (generation == surfaceGeneration_) primaryPlayed_ = played;
    }
  } catch (...) {
    qv::Log::console("Quorvel: Error querying primary position: " + errorText(std::current_exception()));
  }
  if (alive.expired()) co_return;
  positionTickBusy_ = false;
}

std::optional<int64_t> LiveDisplayNotifier::masterGroupPositionNowMs() const {
  const std::optional<int64_t> read = state().masterGroupPositionMs;
  if (!read || !state().isLive || !playback_.state().isPlaying) return read;
  // A read older than a few ticks (the live output not answering) is not carried.
  const int64_t since = clock_.steadyNowMs() - masterPositionReadAtMs_;
  if (since <= 0 || since > kPositionCarryLimitMs) return read;
  return *read + since;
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

}  // namespace quorvel
