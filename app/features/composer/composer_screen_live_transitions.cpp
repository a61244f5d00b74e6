// Live scene changes: what the main screen does when the schedule service moves to another scene
// while a schedule runs live. Fullscreen runs load the scene into the live outputs, controller
// runs into the editor's preview players. Changes that arrive while one is still being carried
// out wait in the schedule's single-slot queues: the loading flag (time of day) and
// `isTransitioning_` (interval) are set before the first wait, so only one change runs at a time.
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <algorithm>

#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/sync/client_mode.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/providers/live_display/live_display_notifier.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

std::optional<MediaItem> itemAt(const ContentItems& items, int index) {
  const std::optional<MediaItem>* found = items.find(index);
  if (!found || !*found || (*found)->path.empty()) return std::nullopt;
  return **found;
}

bool audioAt(const AudioEnabledMap& flags, int index) {
  const bool* found = flags.find(index);
  return found && *found;
}

bool isWebAddress(const std::string& path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

// A local file as remembered under the scene's key: a bookmark counts only while the scene still
// names the path it was made for; a file that has gone is ignored.
MediaItem withRememberedPath(MediaItem item, const std::string& key) {
  if (isWebAddress(item.path)) return item;
  const QString named = QString::fromStdString(item.path);
  if (std::optional<QString> remembered =
          FileBookmarkService::instance().resolveBookmark(QString::fromStdString(key), named);
      remembered && QFileInfo::exists(*remembered))
    item.path = remembered->toStdString();
  return item;
}

}  // namespace

int liveContentPrimaryIndex(const std::vector<DisplayInfo>& displays) {
  for (size_t i = 0; i < displays.size(); ++i)
    if (displays[i].isPrimary) return static_cast<int>(i);
  return 0;
}

std::optional<MediaItem> liveSharedContent(const ContentItems& items, int primaryIndex) {
  if (auto primary = itemAt(items, primaryIndex)) return primary;
  std::vector<int> keys = items.keys();
  std::sort(keys.begin(), keys.end());
  for (int k : keys)
    if (auto item = itemAt(items, k)) return item;
  return std::nullopt;
}

void ComposerScreenState::_resetVideoCompletionTracking() { s_.scheduleNotifier.resetVideoCompletionTracking(); }

void ComposerScreenState::_checkAllVideosCompleted() {
  if (!s_.scheduleNotifier.checkAllVideosCompleted()) return;
  s_.syncLog.info("All videos completed - notifying schedule service");
  s_.schedule.notifyVideosFinished();
}

void ComposerScreenState::restartLoopingForNewScene() {
  _resetVideoCompletionTracking();
  if (!_isFullscreenLive()) return;
  if (std::shared_ptr<LiveDisplaySurface> surface = _liveSurface()) spawn(surface->setLooping(true), "live looping on");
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

  const std::vector<DisplayInfo> displays = s_.displays.displays();
  const int primary = liveContentPrimaryIndex(displays);
  const bool shared = scene.displayMode != DisplayMode::independent;
  const std::optional<MediaItem> sharedItem = shared ? liveSharedContent(scene.contentItems, primary) : std::nullopt;
  for (size_t i = 0; i < displays.size(); ++i) {
    const int index = static_cast<int>(i);
    s_.playback.setContentItem(displays[i].id, shared ? sharedItem : itemAt(scene.contentItems, index));
    s_.playback.setMissingContent(displays[i].id, false);
    s_.playback.setAudioEnabledState(displays[i].id, audioAt(scene.audioEnabled, shared ? primary : index));
  }
  rebuild();
  co_await s_.playback.updateDurationsFromContent(playbackState().contentItems, playbackState().missingContent);
  if (!alive.lock()) co_return;
  s_.liveDisplay.notifyFullscreenSceneTransition();

  if (scene.displayMode != displayMode_) {
    s_.syncLog.info("Display mode changing from " + displayModeDisplayName(displayMode_) + " to " +
                    displayModeDisplayName(scene.displayMode) + " (sending before content)");
    co_await switchLiveDisplayMode(*surface, scene.displayMode);
    if (!alive.lock()) co_return;
  }
  if (shared) {
    s_.syncLog.info("Mirrored/Spanned mode - using primary content: " + (sharedItem ? sharedItem->path : "none"));
    if (!sharedItem) co_await surface->clearAllContent();
  }
  const bool anyVideo = co_await loadSceneIntoOutputs(*surface, displays, scene.displayMode, scene.contentItems,
                                                      scene.audioEnabled, "scene_" + scene.id + "_", false);
  if (!alive.lock()) co_return;
  co_await afterLiveLoad(*surface);
  if (!alive.lock()) co_return;
  if (anyVideo) {
    co_await qv::delay(s_.clock, 200);
    if (!alive.lock()) co_return;
    co_await s_.liveDisplay.seekToFreshSceneStart(std::chrono::milliseconds(0));
    co_await surface->play();
    if (!alive.lock()) co_return;
  }
  s_.liveDisplay.reevaluateLiveSyncTimers();
  notifyClientOfSceneTransition();
}

QCoro::Task<void> ComposerScreenState::switchLiveDisplayMode(LiveDisplaySurface& surface, DisplayMode mode) {
  std::weak_ptr<bool> alive = alive_;
  co_await surface.setDisplayMode(mode);
  if (!alive.lock()) co_return;
  s_.playback.setDisplayMode(mode);
  displayMode_ = mode;
  rebuild();
  co_await qv::delay(s_.clock, 50);
}

QCoro::Task<bool> ComposerScreenState::loadSceneIntoOutputs(LiveDisplaySurface& surface,
                                                            const std::vector<DisplayInfo>& displays, DisplayMode mode,
                                                            const ContentItems& items, const AudioEnabledMap& audio,
                                                            const std::string& bookmarkPrefix, bool clientOverride) {
  std::weak_ptr<bool> alive = alive_;
  const int primary = liveContentPrimaryIndex(displays);
  const bool shared = mode != DisplayMode::independent;
  const std::optional<MediaItem> sharedItem = shared ? liveSharedContent(items, primary) : std::nullopt;
  bool anyVideo = false;
  for (size_t i = 0; i < displays.size(); ++i) {
    const int index = static_cast<int>(i);
    const std::optional<MediaItem> item = shared ? sharedItem : itemAt(items, index);
    if (item) {
      const MediaItem loaded = withRememberedPath(*item, bookmarkPrefix + std::to_string(shared ? primary : index));
      co_await surface.loadContent(displays[i].id, loaded);
      anyVideo = anyVideo || loaded.type == ContentType::video;
    } else if (!shared) {
      co_await surface.clearContent(displays[i].id);
    }
    if (!alive.lock()) co_return anyVideo;
    co_await _applyLiveTransitionVolume(index, mode, displays, audio, clientOverride);
    if (!alive.lock()) co_return anyVideo;
  }
  co_return anyVideo;
}

QCoro::Task<void> ComposerScreenState::afterLiveLoad(LiveDisplaySurface& surface) {
  std::weak_ptr<bool> alive = alive_;
  // The outputs settle after loading: longer when they fade.
  co_await qv::delay(s_.clock, CloudPreferences(s_.prefs).liveFadeTransitions() ? 400 : 100);
  if (!alive.lock()) co_return;
  if (displayMode_ == DisplayMode::spanned) co_await surface.updateCropRects();
  if (!attached_) co_return;
  showGlobalCanvasPreview_ = LocalPreferences(s_.prefs).showGlobalCanvasPreview() &&
                             displayMode_ == DisplayMode::spanned && canvasExtensionSet();
  rebuild();
}

void ComposerScreenState::notifyClientOfSceneTransition() {
  if (!_isClient()) return;
  if (ClientMode* client = s_.networkSync.clientMode()) client->notifyLocalSceneTransitionComplete();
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
    co_await _withFadeTransition(
        [this, scene]() { return controllerSceneSteps([this, scene]() { return _loadScheduleSceneContent(scene); }); });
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
      co_await _withFadeTransition([this, scene]() {
        return controllerSceneSteps([this, scene]() { return _loadIntervalSceneContent(scene); });
      });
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
    std::string failure;
    try {
      co_await transitionOutputs(surface, scene);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!alive.lock()) co_return;
    if (!failure.empty()) {
      qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
      // The outputs must not stay dark after a failed change.
      try {
        co_await surface->unblankAll();
      } catch (const std::exception&) {
      }
      try {
        co_await surface->fadeFromBlackAll(0);
      } catch (const std::exception&) {
      }
      if (!alive.lock()) co_return;
    }
  }
  finishIntervalTransition();
}

QCoro::Task<void> ComposerScreenState::transitionOutputs(std::shared_ptr<LiveDisplaySurface> surface,
                                                         IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  s_.syncLog.info("Loading interval scene content for live: " + scene.name);
  qv::Log::info("LIVE", "Transitioning sub-windows to scene: " + scene.name);
  const bool fades = CloudPreferences(s_.prefs).liveFadeTransitions();
  if (fades) {
    co_await surface->fadeToBlackAll(400);
  } else {
    co_await surface->blankAll();
  }
  if (!alive.lock()) co_return;
  if (scene.displayMode == DisplayMode::spanned)
    co_await surface->setCanvasExtension(DevicePreferences(s_.prefs).canvasExtension<GlobalCanvasExtension>());
  if (!alive.lock()) co_return;
  if (scene.displayMode != displayMode_) {
    const std::string change = "Display mode changing from " + displayModeDisplayName(displayMode_) + " to " +
                               displayModeDisplayName(scene.displayMode);
    qv::Log::info("LIVE", change);
    s_.syncLog.info(change + " (sending before content)");
    co_await switchLiveDisplayMode(*surface, scene.displayMode);
    if (!alive.lock()) co_return;
  }
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  if (scene.displayMode != DisplayMode::independent) {
    const std::optional<MediaItem> sharedItem =
        liveSharedContent(scene.contentItems, liveContentPrimaryIndex(displays));
    s_.syncLog.info("Mirrored/Spanned mode - using primary content: " + (sharedItem ? sharedItem->path : "none"));
    if (!sharedItem) co_await surface->clearAllContent();
  }
  const bool anyVideo = co_await loadSceneIntoOutputs(*surface, displays, scene.displayMode, scene.contentItems,
                                                      scene.audioEnabled, "interval_scene_" + scene.id + "_", true);
  if (!alive.lock()) co_return;
  co_await afterLiveLoad(*surface);
  if (!alive.lock()) co_return;
  if (anyVideo) {
    co_await qv::delay(s_.clock, 200);
    if (!alive.lock()) co_return;
    co_await surface->play();
  }
  if (fades) {
    co_await surface->fadeFromBlackAll(400);
  } else {
    co_await surface->unblankAll();
  }
  if (!alive.lock()) co_return;
  qv::Log::info("LIVE", "Transition complete for scene: " + scene.name);
  s_.liveDisplay.reevaluateLiveSyncTimers();
  notifyClientOfSceneTransition();
  spawn(_preloadNextIntervalScene(), "preload next interval scene");
}

QCoro::Task<void> ComposerScreenState::_applyLiveTransitionVolume(int index, DisplayMode mode,
                                                                  std::vector<DisplayInfo> displays,
                                                                  AudioEnabledMap audioFlags,
                                                                  bool applyClientOverride) {
  std::shared_ptr<LiveDisplaySurface> surface = _liveSurface();
  if (!surface || index < 0 || index >= static_cast<int>(displays.size())) co_return;
  const DisplayInfo& display = displays[static_cast<size_t>(index)];
  const int primary = liveContentPrimaryIndex(displays);
  const bool isPrimary = index == primary;
  const bool clientOverride = applyClientOverride && _isClient();
  auto currentAudio = [this](const std::string& id) {
    const DisplayFlagMap& flags = playbackState().audioEnabled;
    auto it = flags.find(id);
    return it != flags.end() && it->second;
  };
  std::optional<bool> on;
  if (mode == DisplayMode::independent) {
    if (!clientOverride) {
      on = audioAt(audioFlags, index);
    } else {
      on = isPrimary && currentAudio(display.id);
    }
  } else if (isPrimary) {
    on = clientOverride ? currentAudio(display.id) : audioAt(audioFlags, primary);
  }
  if (on) co_await surface->setVolume(display.id, *on ? 1.0 : 0.0);
}

QCoro::Task<void> ComposerScreenState::_preloadNextIntervalScene() {
  std::shared_ptr<LiveDisplaySurface> surface = _liveSurface();
  if (!surface || !_isIntervalLiveMode()) co_return;
  const IntervalSchedule& schedule = s_.schedule.combinedSchedule().intervalSchedule;
  int current = 0;
  if (const auto* live = std::get_if<IntervalLive>(&s_.schedule.liveState())) {
    current = live->currentSceneIndex;
  } else if (const auto* waiting = std::get_if<IntervalWaitingForVideos>(&s_.schedule.liveState())) {
    current = waiting->currentSceneIndex;
  }
  const int next = schedule.getNextIndex(current);
  if (next < 0 || next >= static_cast<int>(schedule.scenes.size())) co_return;
  const IntervalScene scene = schedule.scenes[static_cast<size_t>(next)];
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  int requests = 0;
  if (scene.displayMode != DisplayMode::independent) {
    const std::optional<MediaItem> item = liveSharedContent(scene.contentItems, liveContentPrimaryIndex(displays));
    if (item && item->type == ContentType::video) requests = static_cast<int>(displays.size());
  } else {
    for (size_t i = 0; i < displays.size(); ++i) {
      const std::optional<MediaItem> item = itemAt(scene.contentItems, static_cast<int>(i));
      if (item && item->type == ContentType::video) ++requests;
    }
  }
  for (int i = 0; i < requests; ++i) co_await surface->preloadContent();
}

}  // namespace quorvel
