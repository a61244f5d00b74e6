/*
 * Takes a show live and brings it back to the editor. startLive and stopLive wrap runStart and
 * runStop in the isTransitioning flag, so one transition runs at a time and a stop requested
 * during a start is held in pendingStop_. A start waits for edits, prepares the schedule's first
 * scene and the loop files, goes live through the display control, and only then starts the
 * schedule and MIDI feedback. A stop takes these down and reloads the scene that was on air. The
 * object may be destroyed during an await, so each coroutine checks a weak pointer to alive_
 * before it touches members again.
 */
#include "app/providers/go_live/go_live_orchestrator.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <variant>

#include "app/core/preferences/local_preferences.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/providers/live_show/live_display_control.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

// How long a start waits for the operator's edits under way: longer than a video takes to open
// (the preview player gives up after 15 s), short enough that a show always starts.
constexpr int64_t kEditsWaitMs = 20000;

// Rethrowing is the way to read a stored exception's text. The pointer must not be null, which
// callers check first; an exception not derived from std::exception gives a fixed text.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A missing index is logged as a null value, because 0 would read as the first scene.
qv::Value optionalIndex(const std::optional<int>& i) {
  if (!i) return qv::Value();
  return qv::Value(static_cast<int32_t>(*i));
}

// Records both what the server said and what was picked: server index 7 with 5 local scenes logs
// 7, a null chosenIndex, "localFallback" and 5.
LogData snapData(const std::optional<int>& serverIndex, const std::optional<int>& chosen, size_t localCount) {
  LogData d;
  d.add("serverSceneIndex", optionalIndex(serverIndex));
  d.add("chosenIndex", optionalIndex(chosen));
  d.add("source", qv::Value(chosen ? "serverSnap" : "localFallback"));
  d.add("localSceneCount", qv::Value(static_cast<int32_t>(localCount)));
  return d;
}

// sceneToRestore is written as null when there is no scene, so the record keeps the same keys in
// both cases.
LogData restoreStartData(const std::string& mode, const std::optional<std::string>& sceneText) {
  LogData d;
  d.add("mode", qv::Value(mode));
  d.add("hasSceneToRestore", qv::Value(sceneText.has_value()));
  d.add("sceneToRestore", sceneText ? qv::Value(*sceneText) : qv::Value());
  return d;
}

LogData restoreFailedData(const std::string& error, bool wasController, bool wasInterval, bool wasScheduled,
                          const std::optional<std::string>& sceneText) {
  LogData d;
  d.add("error", qv::Value(error));
  d.add("wasControllerMode", qv::Value(wasController));
  d.add("wasIntervalMode", qv::Value(wasInterval));
  d.add("wasScheduledMode", qv::Value(wasScheduled));
  d.add("sceneToRestore", sceneText ? qv::Value(*sceneText) : qv::Value());
  return d;
}

template <typename Scene>
void addSceneNeeds(VideoAudioNeeds& needs, const Scene& scene) {
  for (const auto& [displayIndex, item] : scene.contentItems) {
    // Empty slots and items that are not videos need no loop file.
    if (!item || !item->isVideo()) continue;
    const bool* audio = scene.audioEnabled.find(displayIndex);
    // A display without an entry in audioEnabled counts as muted.
    addVideoAudioNeed(needs, QString::fromStdString(item->path), audio != nullptr && *audio);
  }
}

// The schedule service's current interval index, 0 when the interval schedule does not run.
int engineIntervalIndex(const ScheduleLiveState& s) {
  if (const auto* live = std::get_if<IntervalLive>(&s)) return live->currentSceneIndex;
  if (const auto* waiting = std::get_if<IntervalWaitingForVideos>(&s)) return waiting->currentSceneIndex;
  return 0;
}

// Lets the LED refresh run on its own; a failure there must not reach anyone.
QCoro::Task<void> refreshLedsDetached(std::shared_ptr<GoLiveMidiFeedback> midi) {
  // The shared pointer is a by-value parameter, so the coroutine's frame keeps the MIDI object
  // alive even when the orchestrator goes first.
  try {
    co_await midi->updateLeds();
  } catch (...) {
    qv::Log::console("GoLiveOrchestrator: LED refresh failed");
  }
}

}  // namespace

GoLiveState GoLiveState::copyWith(std::optional<bool> transitioning, std::optional<std::string> error,
                                  bool clearLastError) const {
  // Empty optionals leave a field as it was. clearLastError wins over an error passed in the same
  // call.
  GoLiveState next = *this;
  if (transitioning) next.isTransitioning = *transitioning;
  if (clearLastError) {
    next.lastError.reset();
  } else if (error) {
    next.lastError = std::move(error);
  }
  return next;
}

// Keeps one entry per path, in order of first appearance. Audio can only go from false to true: a
// file used muted, then with sound, then muted again ends as true, so the one loop file made for
// it serves the use with sound.
void addVideoAudioNeed(VideoAudioNeeds& needs, const QString& path, bool audio) {
  auto it = std::find_if(needs.begin(), needs.end(), [&](const auto& e) { return e.first == path; });
  if (it == needs.end()) {
    needs.emplace_back(path, audio);
  } else if (audio) {
    it->second = true;
  }
}

// The lambdas keep a reference to networkSync, which must outlive the ports. isDemoMode,
// collectVideoAudioNeeds and midi are not set here and keep their defaults.
GoLivePorts GoLivePorts::real(NetworkSyncNotifier& networkSync) {
  GoLivePorts p;
  p.serverIntervalSceneIndex = [&networkSync]() { return networkSync.getServerIntervalSceneIndex(); };
  p.setCurrentIntervalScene = [&networkSync](std::optional<int> index) { networkSync.setCurrentIntervalScene(index); };
  p.broadcastIntervalSceneChange = [&networkSync](int index) { networkSync.broadcastIntervalSceneChange(index); };
  p.generateExtendedLoops = [](LoopBatch batch) {
    return ExtendedLoopService::instance().generateExtendedLoops(std::move(batch));
  };
  p.logFallbacks = [](const QStringList& paths) { ExtendedLoopService::instance().logFallbacks(paths); };
  p.isServer = [&networkSync]() { return networkSync.state().isServer; };
  p.isClient = [&networkSync]() { return networkSync.state().isClient; };
  p.startAsServer = [&networkSync]() { return networkSync.startAsServer(); };
  return p;
}

GoLiveOrchestrator::GoLiveOrchestrator(LiveDisplayControl& liveDisplay, ScheduleService& schedule,
                                       ScheduleNotifier& scheduleNotifier, PreferencesService& prefs, GoLivePorts ports,
                                       qv::Clock& clock)
    : liveDisplay_(liveDisplay),
      schedule_(schedule),
      scheduleNotifier_(scheduleNotifier),
      prefs_(prefs),
      ports_(std::move(ports)),
      clock_(clock),
      log_(SyncLogService::instance()) {}

// With the object goes alive_, and the weak pointers held by suspended coroutines expire; on
// resuming they return without using members.
GoLiveOrchestrator::~GoLiveOrchestrator() = default;

void GoLiveOrchestrator::setTransitioning(bool on, bool clearError) {
  // Turning the flag on at the start of a transition clears the previous error; turning it off
  // passes clearError as false, so an error set during the transition remains readable.
  setState(state().copyWith(on, std::nullopt, clearError));
}

void GoLiveOrchestrator::setLastError(const std::string& error) { setState(state().copyWith(std::nullopt, error)); }

// ---- Start -------------------------------------------------------------------------------------

void GoLiveOrchestrator::tellPlaying(bool playing) const {
  if (screen_.onPlayingChanged) screen_.onPlayingChanged(playing);
}

QCoro::Task<bool> GoLiveOrchestrator::startLive(GoLiveConfig config) {
  // This flag is tested and set with no await in between, so two calls cannot both get past it.
  if (state().isTransitioning) {
    qv::Log::console("GoLiveOrchestrator: Already transitioning, ignoring startLive");
    co_return false;
  }
  setTransitioning(true, true);

  const std::weak_ptr<bool> alive = alive_;
  // The exception is stored and handled after the try block, so that the alive check comes before
  // log_ and the state are used.
  std::exception_ptr failure;
  bool result = false;
  try {
    const bool started = co_await runStart(config);
    result = started;
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return false;
  if (failure) {
    const std::string text = errorText(failure);
    log_.error("Go Live failed: " + text);
    setLastError(text);
    result = false;
  }

  setTransitioning(false, false);
  // The flag must be off before this call, or stopLive would queue itself again. The value
  // returned below still describes the start, even when the queued stop has already ended the run.
  if (pendingStop_) {
    pendingStop_ = false;
    const bool stopped = co_await stopLive();
    (void)stopped;
  }
  co_return result;
}

QCoro::Task<void> GoLiveOrchestrator::waitForEdits() {
  // Without a screen there are no edits to wait for.
  if (!screen_.editsStored) co_return;
  const std::weak_ptr<bool> alive = alive_;
  qv::OneShot<bool> outcome;
  // The timer and the watcher below hold copies of one outcome: true means the edits were stored,
  // false that the time ran out. If the edits end in an exception, the watcher never completes it
  // and the timer ends the wait.
  qv::Timer limit = clock_.singleShot(kEditsWaitMs, [outcome]() mutable { outcome.complete(false); });
  // The lambda captures nothing and gets all it needs as parameters, which live in the coroutine's
  // frame; captures would be lost with the local lambda if the edits outlast this function.
  auto watch = [](QCoro::Task<void> edits, qv::OneShot<bool> done) -> QCoro::Task<void> {
    co_await std::move(edits);
    done.complete(true);
  };
  spawnDetached(watch(screen_.editsStored(), outcome), "Go Live: edits under way");
  const bool stored = co_await outcome;
  limit.cancel();
  if (alive.expired()) co_return;
  // A timeout only warns; the start goes on with the scenes as stored.
  if (!stored) log_.warning("Go Live: an edit still under way after 20 s is not in this run");
}

// Returns false for a refusal and lets exceptions pass to startLive, which turns them into
// lastError. The steps are ordered so that whatever can refuse comes before the outputs change,
// apart from the display control's own refusal, which is checked right after the call.
QCoro::Task<bool> GoLiveOrchestrator::runStart(GoLiveConfig config) {
  const std::weak_ptr<bool> alive = alive_;
  const bool controller = config.controllerMode;
  // The run reads the scenes as stored: what the operator made before choosing Go Live (an add
  // whose video still opens, a display-mode change under way) is stored first.
  co_await waitForEdits();
  if (alive.expired()) co_return false;
  std::optional<GoLiveScheduleType> type = config.scheduleType;

  // Demo mode has no fullscreen output. Basic fullscreen meets the same gate in live display control.
  if (type || controller) {
    if (ask(ports_.isDemoMode)) {
      if (screen_.onDemoModeGoLiveWarning) screen_.onDemoModeGoLiveWarning();
      co_return false;
    }
  }

  // Must precede goLiveController, which refuses on a machine that is not the sync server.
  if (controller && !ask(ports_.isServer)) {
    log_.info("Starting server mode for Controller");
    if (auto start = ports_.startAsServer) co_await start();
    if (alive.expired()) co_return false;
  }

  // A controller run always has a schedule type from here on: interval if that mode is active,
  // otherwise time of day. An empty type therefore means basic fullscreen in the steps below.
  if (controller && !type) {
    type = schedule_.combinedSchedule().activeMode == ScheduleMode::interval ? GoLiveScheduleType::interval
                                                                             : GoLiveScheduleType::timeOfDay;
  }

  if (type) {
    const bool prepared = co_await prepareScheduleContent(*type, config.startFromBeginning);
    // No flags need undoing here: prepareScheduleContent refuses for want of a scene before it
    // enters a live mode.
    if (!prepared || alive.expired()) co_return false;
  }

  // A refusal from here on leaves nothing live, so the schedule's live flags set while preparing
  // go back too (an error is not rolled back: what it left running is unknown).
  const bool loopsReady = co_await generateExtendedLoopFiles(type);
  if (alive.expired()) co_return false;
  if (!loopsReady) {
    if (type) scheduleNotifier_.exitScheduledLiveMode();
    co_return false;
  }

  // Done only after the loop files are ready, so a cancelled generation leaves the editor visible.
  // A controller run keeps its editor on screen.
  if (!controller && screen_.onHideContent) screen_.onHideContent();

  if (controller) {
    co_await liveDisplay_.goLiveController();
  } else {
    co_await liveDisplay_.goLive();
  }
  if (alive.expired()) co_return false;

  // Live display control refuses some starts on its own (demo mode, controller mode on a machine
  // that is not the sync server) and then stays not live: that is no live run, so nothing may be
  // reported as started and the editor is shown again.
  if (!liveDisplay_.isLive()) {
    qv::Log::console("GoLiveOrchestrator: live display control did not go live");
    if (type) scheduleNotifier_.exitScheduledLiveMode();
    if (!controller) {
      if (auto fadeIn = screen_.onRestoreFadeOnly) co_await fadeIn();
    }
    co_return false;
  }

  if (controller) tellPlaying(true);

  // Started only once the outputs are live, so a refused start leaves no schedule running.
  if (type) startScheduleMonitoring(*type, config.startFromBeginning);

  co_await postGoLiveSetup(config, type);
  co_return !alive.expired();
}

QCoro::Task<bool> GoLiveOrchestrator::prepareScheduleContent(GoLiveScheduleType type, bool fromBeginning) {
  const std::weak_ptr<bool> alive = alive_;
  if (type == GoLiveScheduleType::timeOfDay) {
    const std::optional<ScheduleScene> scene = schedule_.getCurrentScene();
    // Refuses before any live flag is set, which spares the caller a rollback.
    if (!scene) {
      log_.warning("No schedule scene for current time");
      co_return false;
    }
    log_.info("Preparing time-of-day schedule - scene: " + scene->name);
    scheduleNotifier_.enterScheduledLiveMode(*scene);
    // The callback is copied into a local, so its closure stays alive during the await even if the
    // screen replaces or clears its port meanwhile.
    if (auto load = screen_.loadScheduleSceneContent) co_await load(*scene);
  } else {
    const bool haveScenes = !schedule_.combinedSchedule().intervalSchedule.scenes.empty();
    const StartScene start = intervalStartScene(fromBeginning);
    // With no scenes the start scene is empty too, and nothing has been flagged live yet.
    if (!haveScenes || !start.scene) {
      log_.warning("No interval scenes configured");
      co_return false;
    }
    const IntervalScene scene = *start.scene;
    // The index counts from 0, the log from 1: index 2 reads as scene 3.
    log_.info("Preparing interval schedule - starting at scene " + std::to_string(start.index + 1) + ": " + scene.name);
    scheduleNotifier_.enterIntervalLiveMode(scene);
    if (auto load = screen_.loadIntervalSceneContent) co_await load(scene);
    // The clients hear of the first scene as they hear of a cue's, when this machine has the scene
    // in hand and goes on to put it on its outputs: they change scenes meanwhile instead of
    // waiting for the first position, which comes only once this machine's outputs play.
    if (ask(ports_.isServer) && ports_.broadcastIntervalSceneChange) ports_.broadcastIntervalSceneChange(start.index);
  }
  // Needed before the delay, which uses the member clock_.
  if (alive.expired()) co_return false;
  co_await qv::delay(clock_, 100);
  co_return true;
}

// Picks the first scene of an interval run, in this order: the server's scene on a client, the
// first scene when starting from the beginning, the operator's selection, the first scene. An
// empty schedule gives a result without a scene.
GoLiveOrchestrator::StartScene GoLiveOrchestrator::intervalStartScene(bool fromBeginning) const {
  const std::vector<IntervalScene>& scenes = schedule_.combinedSchedule().intervalSchedule.scenes;
  const int count = static_cast<int>(scenes.size());
  const bool client = ask(ports_.isClient);
  const std::optional<int> serverIndex =
      ports_.serverIntervalSceneIndex ? ports_.serverIntervalSceneIndex() : std::nullopt;

  std::optional<int> chosen;
  // The server's index is used only if the local list has it: with 5 scenes, 3 is taken and 5 is
  // not. On a client this comes before fromBeginning, so it joins the server where it is.
  if (client && serverIndex && *serverIndex >= 0 && *serverIndex < count) chosen = serverIndex;
  if (client) qv::Log::info("LIVE", "Client Go Live interval scene snap", snapData(serverIndex, chosen, scenes.size()));

  if (chosen) return {scenes[static_cast<size_t>(*chosen)], *chosen};
  StartScene first;
  if (!scenes.empty()) first.scene = scenes.front();
  if (fromBeginning) return first;

  const std::optional<IntervalScene> selected = scheduleNotifier_.state().selectedIntervalScene;
  if (!selected) return first;
  for (int i = 0; i < count; ++i) {
    // Matching by id returns the schedule's own copy and its present index, so a scene edited or
    // moved since it was selected is still taken as the schedule has it.
    if (scenes[static_cast<size_t>(i)].id == selected->id) return {scenes[static_cast<size_t>(i)], i};
  }
  // A selection whose scene is gone (deleted, or a schedule imported since) must not put that
  // scene's old content on air while the engine runs index 0: start at the first scene.
  return first;
}

// Collects the videos of the whole schedule, not just of the first scene, because loop files are
// made before the run and later scenes need theirs as well. All day types count for time of day.
VideoAudioNeeds GoLiveOrchestrator::videoNeeds(std::optional<GoLiveScheduleType> type) const {
  VideoAudioNeeds needs;
  const CombinedSchedule& combined = schedule_.combinedSchedule();
  if (type == GoLiveScheduleType::timeOfDay) {
    for (const auto& [dayType, day] : combined.timeOfDaySchedule.daySchedules) {
      for (const ScheduleScene& scene : day.scenes) addSceneNeeds(needs, scene);
    }
  } else if (type == GoLiveScheduleType::interval) {
    for (const IntervalScene& scene : combined.intervalSchedule.scenes) addSceneNeeds(needs, scene);
  } else {
    // A basic run has no schedule, so the needs come from the port; adding them one by one merges
    // repeated paths.
    if (ports_.collectVideoAudioNeeds)
      for (const auto& [path, audio] : ports_.collectVideoAudioNeeds()) addVideoAudioNeed(needs, path, audio);
  }
  return needs;
}

// True means the start may go on, including when there is nothing to generate; false means it was
// cancelled or the orchestrator is gone.
QCoro::Task<bool> GoLiveOrchestrator::generateExtendedLoopFiles(std::optional<GoLiveScheduleType> type) {
  if (LocalPreferences(prefs_).loopingMode() == "standard") {
    qv::Log::info("LIVE", "Looping mode: standard — skipping extended loop generation");
    co_return true;
  }
  VideoAudioNeeds needs = videoNeeds(type);
  if (needs.empty()) co_return true;
  qv::Log::info("LIVE",
                "Generating extended loop files for " + std::to_string(needs.size()) + " video(s) (mode: seamless)");

  // With a screen, the dialog receives the batch and its answer decides; the direct generation
  // below is for running without one. No member is used after this await, and runStart makes the
  // alive check.
  if (auto show = screen_.showOptimizingDialog) {
    const bool goOn = co_await show(std::move(needs));
    co_return goOn;
  }
  if (!ports_.generateExtendedLoops) co_return true;
  const std::weak_ptr<bool> alive = alive_;
  const LoopGenerationResult result = co_await ports_.generateExtendedLoops(std::move(needs));
  if (alive.expired()) co_return false;
  // Failed files do not stop the start: they are reported as fallbacks, and only a cancellation
  // makes the result false.
  if ((result.failedCount > 0 || !result.failedPaths.isEmpty()) && ports_.logFallbacks) {
    ports_.logFallbacks(result.failedPaths);
  }
  co_return !result.cancelled;
}

void GoLiveOrchestrator::startScheduleMonitoring(GoLiveScheduleType type, bool fromBeginning) {
  if (type == GoLiveScheduleType::timeOfDay) {
    schedule_.startScheduledLive();
    return;
  }
  // The start scene is worked out again instead of being handed over from the preparation, so it
  // follows the server index, scene list and selection as they stand now.
  const int index = std::max(0, intervalStartScene(fromBeginning).index);
  // Set before the schedule starts; runStop resets it to empty when an interval run ends.
  if (ask(ports_.isServer) && ports_.setCurrentIntervalScene) ports_.setCurrentIntervalScene(index);
  // A client runs no interval schedule of its own: the server's scene changes drive it.
  if (!ask(ports_.isClient)) schedule_.startScheduledLive(index);
}

QCoro::Task<void> GoLiveOrchestrator::postGoLiveSetup(GoLiveConfig config, std::optional<GoLiveScheduleType> type) {
  // The local shared pointer keeps the MIDI object alive across the await, whatever happens to
  // ports_.
  const std::shared_ptr<GoLiveMidiFeedback> midi = ports_.midi;
  if (type == GoLiveScheduleType::interval && midi) {
    midi->setLiveState(engineIntervalIndex(schedule_.liveState()), true);
    const std::weak_ptr<bool> alive = alive_;
    co_await midi->clearLeds();
    if (alive.expired()) co_return;
    // Read after the await, so the mappings get the scene list as it is now; schedule_ may be used
    // only because the alive check passed.
    std::vector<IntervalScene> scenes = schedule_.combinedSchedule().intervalSchedule.scenes;
    midi->onMappingsChanged(std::move(scenes));
  }
  if (config.controllerMode && screen_.onRequestFocus) screen_.onRequestFocus();

  std::string message = "Live presentation started";
  if (config.controllerMode) message += " (Controller mode)";
  if (type == GoLiveScheduleType::timeOfDay) message += " with time-of-day schedule";
  if (type == GoLiveScheduleType::interval) message += " with interval schedule";
  log_.success(message);
}

// ---- Stop --------------------------------------------------------------------------------------

QCoro::Task<bool> GoLiveOrchestrator::stopLive() {
  // Tested before isLive, because a start under way may not be live yet and the request would be
  // dropped as "not live". The false returned here means queued, not failed.
  if (state().isTransitioning) {
    qv::Log::console("GoLiveOrchestrator: Transition in progress, queuing stopLive for after completion");
    pendingStop_ = true;
    co_return false;
  }
  if (!liveDisplay_.isLive()) {
    qv::Log::console("GoLiveOrchestrator: stopLive called but not in live mode, ignoring");
    co_return false;
  }
  setTransitioning(true, true);
  const std::weak_ptr<bool> alive = alive_;
  const bool stopped = co_await runStop();
  if (alive.expired()) co_return false;
  // lastError is left alone, so a failure set by runStop stays visible.
  setTransitioning(false, false);
  // A stop requested while this one ran has nothing left to do; left set, it would end the next
  // start at once.
  pendingStop_ = false;
  co_return stopped;
}

QCoro::Task<bool> GoLiveOrchestrator::runStop() {
  const std::weak_ptr<bool> alive = alive_;
  // The modes are read first because the steps below clear the very flags they come from.
  const bool wasInterval = scheduleNotifier_.state().isIntervalLiveMode;
  const bool wasScheduled = scheduleNotifier_.state().isScheduledLiveMode;
  const bool wasController = liveDisplay_.isControllerMode();
  const std::shared_ptr<GoLiveMidiFeedback> midi = ports_.midi;

  std::optional<IntervalScene> intervalScene;
  std::optional<ScheduleScene> scheduleScene;
  std::optional<std::string> sceneText;
  std::exception_ptr failure;
  try {
    // The LEDs go dark before the schedule and outputs are taken down, and this await needs its
    // own alive check.
    if ((wasInterval || wasController) && midi) co_await midi->clearLeds();
    if (alive.expired()) co_return false;

    // The live show director drops the scene changes still waiting when the run's flags clear.
    if (wasInterval || wasScheduled) schedule_.stopScheduledLive();

    // The scene to return to is noted before the live flags are cleared. An interval run prefers
    // the scene on air and falls back to the selected one.
    if (wasInterval) {
      const auto& s = scheduleNotifier_.state();
      intervalScene = s.activeIntervalScene ? s.activeIntervalScene : s.selectedIntervalScene;
      if (intervalScene) sceneText = intervalScene->toString();
    } else if (wasScheduled) {
      scheduleScene = scheduleNotifier_.state().selectedScheduleScene;
      if (scheduleScene) sceneText = scheduleScene->toString();
    }

    if (wasInterval) {
      scheduleNotifier_.clearIntervalLiveModeFlags();
      if (ask(ports_.isServer) && ports_.setCurrentIntervalScene) ports_.setCurrentIntervalScene(std::nullopt);
    } else if (wasScheduled) {
      scheduleNotifier_.clearScheduledLiveModeFlags();
    }

    // Playback is reported as ended only after the display control has stopped. A controller run
    // also leaves the schedule's live mode here.
    if (wasController) {
      co_await liveDisplay_.stopControllerLive();
      if (alive.expired()) co_return false;
      tellPlaying(false);
      scheduleNotifier_.exitScheduledLiveMode();
    } else {
      co_await liveDisplay_.stopLive();
      if (alive.expired()) co_return false;
      tellPlaying(false);
    }

    // The schedule type takes precedence: a controller running an interval schedule is logged as
    // "interval", and "controller" is left for one with neither flag set.
    const std::string mode = wasInterval     ? "interval"
                             : wasScheduled  ? "scheduled"
                             : wasController ? "controller"
                                             : "basic";
    qv::Log::info("LIVE", "Exit-live restore starting", restoreStartData(mode, sceneText));
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return false;
  // A failure up to here skips the restore and the MIDI reset below; the text goes to lastError.
  if (failure) {
    const std::string text = errorText(failure);
    log_.error("Stop Live failed: " + text);
    setLastError(text);
    co_return false;
  }

  // Bring the editor back to the scene that was on air.
  std::exception_ptr restoreFailure;
  // A separate try block, because the run is already off air: a failure from here on concerns the
  // editor alone.
  try {
    if (intervalScene) {
      scheduleNotifier_.updateSelectedIntervalScene(*intervalScene);
      // A controller start never hid the editor, so its scene is just loaded; after a fullscreen
      // run the restore callback takes over.
      if (wasController) {
        if (auto load = screen_.loadIntervalSceneContent) co_await load(*intervalScene);
      } else if (auto restore = screen_.onRestoreIntervalScene) {
        co_await restore(*intervalScene);
      }
    } else if (scheduleScene) {
      if (wasController) {
        if (auto load = screen_.loadScheduleSceneContent) co_await load(*scheduleScene);
      } else if (auto restore = screen_.onRestoreScheduleScene) {
        co_await restore(*scheduleScene);
      }
    } else if (auto fadeIn = screen_.onRestoreFadeOnly; !wasController && fadeIn) {
      co_await fadeIn();
    }
  } catch (...) {
    restoreFailure = std::current_exception();
  }
  if (alive.expired()) co_return false;

  std::optional<std::string> restoreError;
  if (restoreFailure) {
    restoreError = errorText(restoreFailure);
    log_.error("Exit-live restore failed, attempting fade-only fallback");
    qv::Log::error("LIVE", "Exit-live restore failed",
                   restoreFailedData(*restoreError, wasController, wasInterval, wasScheduled, sceneText));
    const std::optional<std::string> stack = FileLogService::currentStackTrace();
    qv::Log::console("Quorvel: Exit-live restore failed: " + *restoreError + "\n" + stack.value_or("(no stack)"));
    // The fallback only shows the editor again, without reloading a scene. It is awaited here and
    // not in the handler above, since C++ does not allow co_await inside a catch block.
    if (auto fadeIn = screen_.onRestoreFadeOnly; !wasController && fadeIn) {
      try {
        co_await fadeIn();
      } catch (...) {
        // The editor stays as it is; the run is stopped all the same.
      }
      if (alive.expired()) co_return false;
    }
  }

  // Runs after a failed restore as well, so the MIDI side does not stay in its live state.
  if ((wasInterval || wasController) && midi) {
    midi->setLiveState(-1, false);
    // Not awaited, so slow LEDs do not hold up the stop; the coroutine catches its own failures.
    auto refresh = refreshLedsDetached(midi);
    (void)refresh;
  }

  // False here means that the editor was not fully restored, not that the show is still live.
  if (restoreError) {
    const std::string text = "Exit-live restore degraded: " + *restoreError;
    log_.warning(text);
    setLastError(text);
    co_return false;
  }
  log_.success("Live presentation stopped");
  co_return true;
}

}  // namespace quorvel
