// Live scene changes: what the main screen does when the schedule service moves to another scene
// while a schedule runs live. The screen keeps the editor in step with the scene on air and queues
// the changes that arrive while one is still being carried out: the loading flag (time of day)
// and `isTransitioning_` (interval) are set before the first wait, so only one change runs at a
// time. Fullscreen runs hand the scene to the live scene route (LiveSceneLoader), which puts it
// on the output windows; controller runs load it into the editor's preview players.
#include <QtCore/QtDebug>

#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/sync/client_mode.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/providers/live_display/live_display_notifier.h"
#include "app/providers/live_display/live_scene_loader.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

void ComposerScreenState::_resetVideoCompletionTracking() { s_.scheduleNotifier.resetVideoCompletionTracking(); }

void ComposerScreenState::_checkAllVideosCompleted() {
  if (!s_.scheduleNotifier.checkAllVideosCompleted()) return;
  s_.syncLog.info("All videos completed - notifying schedule service");
  s_.schedule.notifyVideosFinished();
}

void ComposerScreenState::restartLoopingForNewScene() {
  _resetVideoCompletionTracking();
  s_.liveScenes.resumeLooping();
}

void ComposerScreenState::onLiveScenesSettled() {
  if (!attached_) return;
  showGlobalCanvasPreview_ = LocalPreferences(s_.prefs).showGlobalCanvasPreview() &&
                             displayMode_ == DisplayMode::spanned && canvasExtensionSet();
  rebuild();
}

// ---- Time of day ----

void ComposerScreenState::_onScheduleSceneTransition(const std::optional<ScheduleScene>& scene) {
  if (!scene || !attached_) return;
  const ScheduleState& st = scheduleState();
  if (st.activeScheduleScene && st.activeScheduleScene->id == scene->id) {
    s_.syncLog.info("Schedule scene transition skipped - same scene: " + scene->name);
    return;
  }
  if (st.isLoadingScheduleScene) {
    s_.scheduleNotifier.queuePendingScheduleScene(*scene);
    return;
  }
  restartLoopingForNewScene();
  s_.scheduleNotifier.setActiveScheduleScene(*scene);
  s_.syncLog.info("Schedule transition to: " + scene->name);
  // Set before anything waits, so a change arriving meanwhile is queued, not run alongside.
  s_.scheduleNotifier.setIsLoadingScheduleScene(true);
  if (_isControllerMode()) {
    spawn(_loadScheduleSceneContentForController(*scene), "controller scene change");
  } else {
    spawn(_loadScheduleSceneContentForLive(*scene), "live scene change");
  }
}

void ComposerScreenState::finishScheduleSceneLoad() {
  if (!attached_) return;
  s_.scheduleNotifier.setIsLoadingScheduleScene(false);
  if (std::optional<ScheduleScene> next = s_.scheduleNotifier.consumePendingScheduleScene())
    _onScheduleSceneTransition(next);
}

QCoro::Task<void> ComposerScreenState::_loadScheduleSceneContentForLive(ScheduleScene scene) {
  std::weak_ptr<bool> alive = alive_;
  s_.scheduleNotifier.setIsLoadingScheduleScene(true);
  std::string failure;
  try {
    if (_liveSurface()) co_await loadTimeOfDaySceneOnOutputs(scene);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!alive.lock()) co_return;
  if (!failure.empty()) qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
  finishScheduleSceneLoad();
}

QCoro::Task<void> ComposerScreenState::loadTimeOfDaySceneOnOutputs(ScheduleScene scene) {
  std::weak_ptr<bool> alive = alive_;
  co_await s_.liveDisplay.awaitDecoderRebuild();
  std::shared_ptr<LiveDisplaySurface> surface = _liveSurface();
  if (!alive.lock() || !surface) co_return;
  s_.syncLog.info("Loading scene content for live: " + scene.name);

  // The editor follows the scene on air (the status bar, network sync and the restore read it).
  for (const LiveDisplayContent& shown :
       liveSceneContent(s_.displays.displays(), scene.displayMode, scene.contentItems, scene.audioEnabled)) {
    s_.playback.setContentItem(shown.displayId, shown.item);
    s_.playback.setMissingContent(shown.displayId, false);
    s_.playback.setAudioEnabledState(shown.displayId, shown.audio);
  }
  rebuild();
  co_await s_.playback.updateDurationsFromContent(playbackState().contentItems, playbackState().missingContent);
  if (!alive.lock()) co_return;
  co_await s_.liveScenes.loadTimeOfDayScene(surface, scene);
}

QCoro::Task<void> ComposerScreenState::controllerSceneSteps(std::function<QCoro::Task<void>()> load) {
  std::weak_ptr<bool> alive = alive_;
  co_await load();
  if (!alive.lock()) co_return;
  co_await qv::delay(s_.clock, 100);
  if (!alive.lock()) co_return;
  const PlaybackState& playback = playbackState();
  auto audioOf = [&playback](const std::string& id) {
    auto it = playback.audioEnabled.find(id);
    return it != playback.audioEnabled.end() && it->second;
  };
  std::vector<std::pair<PreviewPlayerPtr, bool>> players;
  if (displayMode_ == DisplayMode::independent) {
    for (const auto& [id, player] : s_.playback.getVideoControllersMap()) players.emplace_back(player, audioOf(id));
  } else if (PreviewPlayerPtr sharedPlayer = s_.playback.sharedVideoController) {
    const std::vector<DisplayInfo> displays = s_.displays.displays();
    const int primary = liveContentPrimaryIndex(displays);
    players.emplace_back(sharedPlayer, !displays.empty() && audioOf(displays[static_cast<size_t>(primary)].id));
  }
  for (auto& [player, audio] : players) {
    if (!player || !player->isInitialized()) continue;
    co_await player->setVolume(audio ? 1.0 : 0.0);
    if (!alive.lock()) co_return;
    if (isPlaying_) co_await player->play();
    if (!alive.lock()) co_return;
  }
  s_.liveDisplay.resetLiveStartTracking();
  s_.playback.setPosition(std::chrono::milliseconds(0));
  rebuild();
}

QCoro::Task<void> ComposerScreenState::_loadScheduleSceneContentForController(ScheduleScene scene) {
  std::weak_ptr<bool> alive = alive_;
  s_.scheduleNotifier.setIsLoadingScheduleScene(true);
  std::string failure;
  try {
    // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
    const std::function<QCoro::Task<void>()> steps = [this, scene]() {
      return controllerSceneSteps([this, scene]() { return _loadScheduleSceneContent(scene); });
    };
    co_await _withFadeTransition(steps);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!alive.lock()) co_return;
  if (!failure.empty()) qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
  finishScheduleSceneLoad();
}

// ---- Interval ----

void ComposerScreenState::_onIntervalSceneChanged(int index) {
  if (!attached_ || !_isIntervalLiveMode()) return;
  const std::vector<IntervalScene>& scenes = s_.schedule.combinedSchedule().intervalSchedule.scenes;
  if (index < 0 || index >= static_cast<int>(scenes.size())) return;
  const IntervalScene scene = scenes[static_cast<size_t>(index)];
  const ScheduleState& st = scheduleState();
  if (st.activeIntervalScene && st.activeIntervalScene->id == scene.id) return;
  if (st.isLoadingScheduleScene || isTransitioning_) {
    qv::Log::info("SCHEDULE",
                  std::string("Scene change QUEUED (loading=") + (st.isLoadingScheduleScene ? "true" : "false") +
                      ", transitioning=" + (isTransitioning_ ? "true" : "false") + ")",
                  {{"sceneIndex", int64_t{index}}});
    s_.scheduleNotifier.queuePendingIntervalScene(index);
    return;
  }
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
  s_.syncLog.info("Interval scene transition: " + fromName + " -> " + scene.name);
  s_.scheduleNotifier.setActiveIntervalScene(scene);
  // One interval change at a time: the flag is set before the first wait, so every change that
  // arrives until this one has reached the outputs is queued.
  isTransitioning_ = true;
  spawn(runIntervalSceneChange(index, scene), "interval scene change");
}

QCoro::Task<void> ComposerScreenState::runIntervalSceneChange(int index, IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  std::string failure;
  try {
    if (_isControllerMode()) {
      const std::function<QCoro::Task<void>()> steps = [this, scene]() {
        return controllerSceneSteps([this, scene]() { return _loadIntervalSceneContent(scene); });
      };
      co_await _withFadeTransition(steps);
    } else {
      co_await s_.liveDisplay.awaitDecoderRebuild();
      if (!alive.lock()) co_return;
      co_await _loadIntervalSceneContent(scene);
      if (!alive.lock()) co_return;
      spawn(_transitionSubWindowsToScene(scene), "interval transition on the outputs");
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

void ComposerScreenState::afterIntervalSceneChange(int index) {
  if (_isServer()) s_.networkSync.broadcastIntervalSceneChange(index);
  _syncMidiLiveState();
  if (midiRuntimeController_) midiRuntimeController_->onSceneChanged(index);
}

void ComposerScreenState::finishIntervalTransition() {
  isTransitioning_ = false;
  if (std::optional<int> next = s_.scheduleNotifier.consumePendingIntervalSceneIndex()) _onIntervalSceneChanged(*next);
}

QCoro::Task<void> ComposerScreenState::_transitionSubWindowsToScene(IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<LiveDisplaySurface> surface = _liveSurface();
  isTransitioning_ = true;
  if (surface) {
    // A failed change is logged there and leaves the outputs visible; it does not reach here.
    co_await s_.liveScenes.transitionToIntervalScene(surface, scene);
    if (!alive.lock()) co_return;
  }
  finishIntervalTransition();
}

}  // namespace quorvel
