/*
 * Turns scene changes announced by the schedule, a server or remote controls into one change at a
 * time on the editor and the live outputs. A change passes its guards, becomes the active scene in
 * the schedule notifier, then runs as a detached coroutine. In controller mode the editor's
 * players take the scene; otherwise the playback state follows it first and the scene loader then
 * brings it to the outputs. Time-of-day and interval changes have separate flags and a one-place
 * queue each, and both also wait while the editor loads a scene. Whatever ends a change must clear
 * its flag and call `runPending`, or later changes stay queued.
 */
#include "app/providers/live_show/live_show_director.h"

#include <QtCore/QString>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/core/models/scene_display_content.h"
#include "app/core/services/display_service.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"
#include "engine/messenger.h"

namespace quorvel {

// The callbacks capture `this` and are held in `subscriptions_`, so they last only as long as the
// director. What outlives a callback, such as a posted call or a coroutine, checks `alive_`
// instead.
LiveShowDirector::LiveShowDirector(ScheduleService& schedule, ScheduleNotifier& scheduleNotifier,
                                   PlaybackNotifier& playback, DisplayService& displays, LiveDisplayNotifier& live,
                                   LiveSceneLoader& scenes, SyncLogService& syncLog, LiveShowPorts ports,
                                   qv::Clock& clock)
    : schedule_(schedule),
      scheduleNotifier_(scheduleNotifier),
      playback_(playback),
      displays_(displays),
      live_(live),
      scenes_(scenes),
      syncLog_(syncLog),
      ports_(std::move(ports)),
      clock_(clock) {
  subscriptions_.push_back(schedule_.activeSceneStream(
      [this](const std::optional<ScheduleScene>& scene) { onScheduleSceneTransition(scene); }));
  subscriptions_.push_back(schedule_.intervalSceneStream([this](int index) { onIntervalSceneChanged(index); }));
  LiveSceneListener plays;
  plays.intervalScenePlays = [this] { newScenePlays_ = true; };
  subscriptions_.push_back(scenes_.listen(std::move(plays)));
  // A change queued while the editor loaded a scene (Go Live preparing its first scene, say) goes
  // on as soon as that load has ended, successful or not. A run that ends drops what waited.
  subscriptions_.push_back(scheduleNotifier_.addListener([this](const ScheduleState& before, const ScheduleState& now) {
    // These tests compare the state before and after, so they act once on the edge, not at each
    // later notification during or after a run.
    if (before.isScheduledLiveMode && !now.isScheduledLiveMode) pendingScheduleScene_.reset();
    if (before.isIntervalLiveMode && !now.isIntervalLiveMode) pendingIntervalIndex_.reset();
    if (!before.isIntervalLiveMode && now.isIntervalLiveMode)
      spawn(learnIntervalVideoDurations(), "learn the interval scenes' video durations");
    // Only the step from loading to not loading goes on from here.
    if (!before.isLoadingScheduleScene || now.isLoadingScheduleScene) return;
    std::weak_ptr<bool> alive = alive_;
    // Posted, so a waiting change starts after this notification has returned rather than in the
    // middle of it. `runPending` asks the queue conditions again, since another load may have
    // begun by then.
    qv::postToEventLoop([this, alive]() {
      if (alive.lock()) runPending();
    });
  }));
  // The schedule's stop-looping signal (a scene that waits for its videos) goes to the outputs.
  subscriptions_.push_back(schedule_.stopLoopingStream([this]() {
    // In controller mode the signal is not passed to a surface.
    if (!isFullscreenLive()) return;
    std::shared_ptr<LiveDisplaySurface> surface = live_.surface();
    if (!surface) return;
    qv::Log::console("Quorvel: Received stop looping signal - broadcasting via live surface");
    spawn(surface->broadcastLooping(false), "broadcast stop looping");
  }));
}

// Coroutines hold a weak pointer to `alive_` and test whether it has expired, which happens when
// the member is destroyed; they must do so after a wait and before touching a member again.
LiveShowDirector::~LiveShowDirector() { *alive_ = false; }

qv::Subscription LiveShowDirector::listen(LiveShowListener listener) {
  const uint64_t id = nextListener_++;
  listeners_->emplace(id, std::make_shared<LiveShowListener>(std::move(listener)));
  // Weak, so a subscription released after the director is gone finds no map and does nothing.
  std::weak_ptr<std::map<uint64_t, std::shared_ptr<LiveShowListener>>> weak = listeners_;
  return qv::Subscription([weak, id]() {
    if (auto m = weak.lock()) m->erase(id);
  });
}

void LiveShowDirector::tellSceneFollowed(bool interval, const std::string& sceneId) {
  // Works on a copy of the list, so a listener may subscribe or unsubscribe from inside its
  // callback without breaking the loop. One removed during the round is still called in that
  // round.
  std::vector<std::shared_ptr<LiveShowListener>> now;
  for (const auto& [id, l] : *listeners_) now.push_back(l);
  for (const auto& l : now)
    if (l->sceneFollowed) l->sceneFollowed(interval, sceneId);
}

void LiveShowDirector::spawn(QCoro::Task<void>&& task, const char* what) { spawnDetached(std::move(task), what); }

// Two independent reasons to wait: the director's own change, ended by `finishScheduleSceneLoad`,
// and a load by the editor, whose end reaches `runPending` through the schedule listener.
bool LiveShowDirector::mustQueueScheduleScene() const {
  return isChangingScheduleScene_ || scheduleNotifier_.state().isLoadingScheduleScene;
}

bool LiveShowDirector::mustQueueIntervalScene() const {
  return isTransitioning_ || scheduleNotifier_.state().isLoadingScheduleScene;
}

// Starts what waited, as far as its flag and the editor's loading allow. Each queue holds only the
// latest request: if interval scenes 2 and then 5 arrive during a change, only 5 runs.
void LiveShowDirector::runPending() {
  if (pendingIntervalIndex_ && !mustQueueIntervalScene()) {
    // The slot is emptied before the call, because the call may queue again and that new entry
    // must survive.
    const int index = *std::exchange(pendingIntervalIndex_, std::nullopt);
    changeIntervalScene(index, std::exchange(pendingIntervalAgain_, false));
  }
  if (pendingScheduleScene_ && !mustQueueScheduleScene()) {
    const ScheduleScene scene = *std::exchange(pendingScheduleScene_, std::nullopt);
    onScheduleSceneTransition(scene);
  }
}

bool LiveShowDirector::isControllerMode() const { return live_.state().isControllerMode; }
// False both when nothing is live and in controller mode, so its negation does not imply
// controller mode.
bool LiveShowDirector::isFullscreenLive() const { return live_.state().isLive && !live_.state().isControllerMode; }

// Undoes what the previous scene's end left behind: completion marks, which would otherwise count
// for the new scene, and the stopped looping on the outputs.
void LiveShowDirector::restartLoopingForNewScene() {
  scheduleNotifier_.resetVideoCompletionTracking();
  scenes_.resumeLooping();
}

void LiveShowDirector::checkAllVideosCompleted() {
  if (!scheduleNotifier_.checkAllVideosCompleted()) return;
  syncLog_.info("All videos completed - notifying schedule service");
  schedule_.notifyVideosFinished();
}

// Videos loop during normal play too, so a loop counts as a completion only while a schedule runs
// and waits for its videos.
void LiveShowDirector::videoLooped(const std::string& displayId) {
  const ScheduleState& st = scheduleNotifier_.state();
  if (!(st.isScheduledLiveMode || st.isIntervalLiveMode) || !schedule_.isWaitingForVideos()) return;
  qv::Log::console(
      QString("Quorvel: Video completed on display %1 - marking as completed").arg(QString::fromStdString(displayId)));
  scheduleNotifier_.markVideoCompleted(displayId);
  checkAllVideosCompleted();
}

void LiveShowDirector::intervalControl(const std::string& command) {
  if (!live_.state().isLive || !scheduleNotifier_.state().isIntervalLiveMode) return;
  if (command == "prev") {
    schedule_.previousIntervalScene();
  } else if (command == "next") {
    schedule_.nextIntervalScene();
  } else {
    bool ok = false;
    // Anything else must be a whole number: "3" goes to index 3, while "abc" leaves `ok` false and
    // is ignored.
    const int index = QString::fromStdString(command).toInt(&ok);
    if (ok) schedule_.goToIntervalScene(index);
  }
}

void LiveShowDirector::padCue(int index) {
  // A second pad before the first went on replaces it.
  padCue_ = clock_.singleShot(0, [this, index]() {
    // Checked when the timer fires, not when the pad is hit, because the run may have ended in
    // between.
    if (!live_.state().isLive || !scheduleNotifier_.state().isIntervalLiveMode) return;
    schedule_.goToIntervalScene(index);
  });
}

void LiveShowDirector::syncMidiLiveState() {
  if (!ports_.setMidiLiveState) return;
  const bool intervalLive = live_.state().isLive && scheduleNotifier_.state().isIntervalLiveMode;
  // Without a live interval run, -1 is reported with false. During one, the index comes from the
  // playing or the waiting state, and is 0 while the schedule is in neither.
  int index = -1;
  if (intervalLive) {
    const ScheduleLiveState& state = schedule_.liveState();
    if (const auto* on = std::get_if<IntervalLive>(&state)) {
      index = on->currentSceneIndex;
    } else if (const auto* waiting = std::get_if<IntervalWaitingForVideos>(&state)) {
      index = waiting->currentSceneIndex;
    } else {
      index = 0;
    }
  }
  ports_.setMidiLiveState(index, intervalLive);
}

// Takes its arguments by value, since the coroutine goes on after waits during which the caller's
// scene could change.
QCoro::Task<void> LiveShowDirector::followOnAir(bool interval, std::string sceneId, DisplayMode mode,
                                                ContentItems items, AudioEnabledMap audio) {
  std::weak_ptr<bool> alive = alive_;
  // The editor follows the scene on air (the status bar, network sync and the restore read it).
  const std::vector<DisplayInfo> displays = displays_.displays();
  // `share.position` indexes this same `displays` list, so the count passed in and the lookup
  // below must come from one snapshot.
  for (const SceneDisplayShare& share :
       sceneDisplayShares(mode, items, audio, static_cast<int>(displays.size()), primaryOrFirstPosition(displays))) {
    const std::string& id = displays[static_cast<size_t>(share.position)].id;
    playback_.setContentItem(id, share.item);
    playback_.setMissingContent(id, false);
    playback_.setAudioEnabledState(id, share.audio);
  }
  // Told before the durations are waited for, so listeners hear of the scene as soon as the
  // playback state holds it.
  tellSceneFollowed(interval, sceneId);
  const PlaybackState& state = playback_.state();
  co_await playback_.updateDurationsFromContent(state.contentItems, state.missingContent);
  if (!alive.lock()) co_return;
}

QCoro::Task<void> LiveShowDirector::followIntervalScene(IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  co_await followOnAir(true, scene.id, scene.displayMode, scene.contentItems, scene.audioEnabled);
  if (!alive.lock()) co_return;
  // Comes after the playback state has taken the scene, so whoever reacts to it finds the new
  // content there.
  live_.notifyFullscreenSceneTransition();
  syncLog_.info("Loaded interval scene state (fullscreen): " + scene.name);
}

// ---- Time of day ----

void LiveShowDirector::onScheduleSceneTransition(const std::optional<ScheduleScene>& scene) {
  if (!scene || !scheduleNotifier_.state().isScheduledLiveMode) return;
  const ScheduleState& st = scheduleNotifier_.state();
  // The active scene is set when a change starts, not when it ends, so a repeated signal for a
  // scene still being loaded is dropped here too.
  if (st.activeScheduleScene && st.activeScheduleScene->id == scene->id) {
    syncLog_.info("Schedule scene transition skipped - same scene: " + scene->name);
    return;
  }
  if (mustQueueScheduleScene()) {
    // A copy, because the reference is good only during the callback.
    pendingScheduleScene_ = *scene;
    return;
  }
  // Set before anything waits, so a change arriving meanwhile is queued, not run alongside. Only
  // the director clears it, when the change has ended: in controller mode the editor's load ends
  // before its players start, and a change arriving in between still waits.
  isChangingScheduleScene_ = true;
  restartLoopingForNewScene();
  scheduleNotifier_.setActiveScheduleScene(*scene);
  syncLog_.info("Schedule transition to: " + scene->name);
  spawn(runScheduleSceneChange(*scene), isControllerMode() ? "controller scene change" : "live scene change");
}

QCoro::Task<void> LiveShowDirector::runScheduleSceneChange(ScheduleScene scene) {
  std::weak_ptr<bool> alive = alive_;
  std::string failure;
  try {
    if (isControllerMode()) {
      if (editor_.playScheduleScene) co_await editor_.playScheduleScene(scene);
    } else if (live_.surface()) {
      co_await live_.awaitDecoderRebuild();
      // Fetched again after the wait: the outputs may have closed or been replaced while the
      // decoders were rebuilt.
      std::shared_ptr<LiveDisplaySurface> surface = live_.surface();
      if (alive.lock() && surface) {
        syncLog_.info("Loading scene content for live: " + scene.name);
        co_await followOnAir(false, scene.id, scene.displayMode, scene.contentItems, scene.audioEnabled);
        if (alive.lock()) co_await scenes_.loadTimeOfDayScene(surface, scene);
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Success, failure and a missing surface all meet here, so the flag is cleared in each case
  // while the director lives.
  if (!alive.lock()) co_return;
  if (!failure.empty()) qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
  finishScheduleSceneLoad();
}

void LiveShowDirector::finishScheduleSceneLoad() {
  isChangingScheduleScene_ = false;
  runPending();
}

// ---- Interval ----

void LiveShowDirector::onIntervalSceneChanged(int index) { changeIntervalScene(index, false); }

// A server may restart the scene already on air, but only on fullscreen outputs; in controller
// mode a repeat of the active scene is ignored.
void LiveShowDirector::followServerScene(int index, bool startsNow) {
  changeIntervalScene(index, startsNow && isFullscreenLive());
}

// No value means no interval run, which differs from a run with 0 scenes.
std::optional<int> LiveShowDirector::intervalSceneCount() const {
  if (!scheduleNotifier_.state().isIntervalLiveMode) return std::nullopt;
  return static_cast<int>(schedule_.combinedSchedule().intervalSchedule.scenes.size());
}

// With `again` false, a request for the active scene does nothing; with true it runs the whole
// change anew. Indexes outside the list are ignored: with 4 scenes, 0 to 3 pass.
void LiveShowDirector::changeIntervalScene(int index, bool again) {
  if (!scheduleNotifier_.state().isIntervalLiveMode) return;
  const std::vector<IntervalScene>& scenes = schedule_.combinedSchedule().intervalSchedule.scenes;
  if (index < 0 || index >= static_cast<int>(scenes.size())) return;
  // Copied, because the change goes on across waits while the schedule's list may be edited.
  const IntervalScene scene = scenes[static_cast<size_t>(index)];
  const ScheduleState& st = scheduleNotifier_.state();
  const bool onAir = st.activeIntervalScene && st.activeIntervalScene->id == scene.id;
  if (onAir && !again) return;
  if (mustQueueIntervalScene()) {
    qv::Log::info("SCHEDULE",
                  std::string("Scene change QUEUED (loading=") + (st.isLoadingScheduleScene ? "true" : "false") +
                      ", transitioning=" + (isTransitioning_ ? "true" : "false") + ")",
                  {{"sceneIndex", int64_t{index}}});
    // Keeps the index, not the scene, so it is checked against the list again when its turn comes.
    // The `again` flag is stored with it, so a later request replaces both.
    pendingIntervalIndex_ = index;
    pendingIntervalAgain_ = again;
    return;
  }
  if (onAir) qv::Log::info("SCHEDULE", "Interval scene starts again with the server", {{"sceneIndex", int64_t{index}}});
  // Worked out before `setActiveIntervalScene` below replaces the old scene. The index stays empty
  // when no scene was active or it has left the list.
  std::optional<int> fromIndex;
  std::string fromName = "none";
  if (st.activeIntervalScene) {
    fromName = st.activeIntervalScene->name;
    for (size_t i = 0; i < scenes.size(); ++i)
      if (scenes[i].id == st.activeIntervalScene->id) fromIndex = static_cast<int>(i);
  }
  LogData data;
  data.add("fromIndex", fromIndex ? qv::Value(int64_t{*fromIndex}) : qv::Value());
  data.add("toIndex", int64_t{index});
  data.add("sceneName", scene.name);
  qv::Log::info("SCHEDULE", "Interval scene changed", data);
  restartLoopingForNewScene();
  syncLog_.info("Interval scene transition: " + fromName + " -> " + scene.name);
  scheduleNotifier_.setActiveIntervalScene(scene);
  // One interval change at a time: the flag is set before the first wait, so every change that
  // arrives until this one has reached the outputs is queued.
  isTransitioning_ = true;
  // Stays false until the loader reports that the new scene's videos play on the outputs.
  newScenePlays_ = false;
  spawn(runIntervalSceneChange(index, scene), "interval scene change");
}

// Ends in one of two ways. In controller mode, or after a failure, it clears the flag itself at
// the bottom; on the fullscreen path `transitionOutputs` does so later, and this coroutine returns
// early.
QCoro::Task<void> LiveShowDirector::runIntervalSceneChange(int index, IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  std::string failure;
  try {
    if (isControllerMode()) {
      if (editor_.playIntervalScene) co_await editor_.playIntervalScene(scene);
    } else {
      co_await live_.awaitDecoderRebuild();
      if (!alive.lock()) co_return;
      co_await followIntervalScene(scene);
      if (!alive.lock()) co_return;
      // Not awaited, so clients and MIDI hear of the change without waiting for the blank or fade
      // to finish.
      spawn(transitionOutputs(scene), "interval transition on the outputs");
      afterIntervalSceneChange(index);
      co_return;  // the outputs' transition ends the change
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!alive.lock()) co_return;
  if (!failure.empty()) qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
  afterIntervalSceneChange(index);
  finishIntervalTransition();
}

QCoro::Task<void> LiveShowDirector::transitionOutputs(IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = live_.surface();
  isTransitioning_ = true;
  if (surface) {
    // A failed change is logged there and leaves the outputs visible; it does not reach here.
    co_await scenes_.transitionToIntervalScene(surface, scene);
    if (!alive.lock()) co_return;
  }
  // Also reached without a surface, so a change that finds the outputs gone still frees the queue.
  finishIntervalTransition();
}

// Collects each path once, in order of first appearance, so a video used in three scenes is asked
// for once. The list is complete before the wait and does not depend on the schedule afterwards.
QCoro::Task<void> LiveShowDirector::learnIntervalVideoDurations() {
  std::vector<std::string> paths;
  for (const IntervalScene& scene : schedule_.combinedSchedule().intervalSchedule.scenes)
    for (const auto& [position, item] : scene.contentItems)
      if (item && item->isVideo() && std::find(paths.begin(), paths.end(), item->path) == paths.end())
        paths.push_back(item->path);
  co_await playback_.learnDurations(std::move(paths));
}

// Runs after a failed change as well, as the schedule has moved to this index regardless. Unset
// ports are skipped, and only a server broadcasts.
void LiveShowDirector::afterIntervalSceneChange(int index) {
  if (ports_.isServer && ports_.isServer() && ports_.broadcastIntervalSceneChange)
    ports_.broadcastIntervalSceneChange(index);
  syncMidiLiveState();
  if (ports_.midiSceneChanged) ports_.midiSceneChanged(index);
}

void LiveShowDirector::finishIntervalTransition() {
  // Cleared first, since `runPending` would otherwise find the change still running and leave the
  // next one queued.
  isTransitioning_ = false;
  runPending();
}

}  // namespace quorvel
