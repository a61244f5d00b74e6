#include "app/providers/live_show/live_scene_loader.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/file_threads.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

constexpr int64_t kAfterModeChangeMs = 50;
constexpr int64_t kSettleMs = 100;
constexpr int64_t kSettleWithFadesMs = 400;
constexpr int64_t kBeforePlayMs = 200;
constexpr int64_t kOutputFadeMs = 400;
// A client's scene start: how long it waits for its server to play the scene, and how often it
// looks. It aims its held start as far ahead of the server as the outputs take to be ready
// (LiveDisplayNotifier::heldStartLeadMs, as for a client's own Go Live).
constexpr int64_t kServerSceneWaitMs = 4000;
constexpr int64_t kServerScenePollMs = 20;

}  // namespace

std::optional<std::string> livePrimaryDisplayId(const std::vector<DisplayInfo>& displays) {
  const DisplayInfo* primary = primaryOrFirstDisplay(displays);
  return primary ? std::optional<std::string>(primary->id) : std::nullopt;
}

LiveSceneLoader::LiveSceneLoader(LiveDisplayNotifier& live, PlaybackNotifier& playback, DisplayService& displays,
                                 ScheduleService& schedule, ScheduleNotifier& scheduleNotifier,
                                 PreferencesService& prefs, SyncLogService& syncLog, FileBookmarkService& bookmarks,
                                 LiveScenePorts ports, qv::Clock& clock)
    : live_(live),
      playback_(playback),
      displays_(displays),
      schedule_(schedule),
      scheduleNotifier_(scheduleNotifier),
      prefs_(prefs),
      syncLog_(syncLog),
      bookmarks_(bookmarks),
      ports_(std::move(ports)),
      clock_(clock) {}

LiveSceneLoader::~LiveSceneLoader() { *alive_ = false; }

qv::Subscription LiveSceneLoader::listen(LiveSceneListener listener) {
  const uint64_t id = nextListener_++;
  listeners_->emplace(id, std::make_shared<LiveSceneListener>(std::move(listener)));
  std::weak_ptr<std::map<uint64_t, std::shared_ptr<LiveSceneListener>>> weak = listeners_;
  return qv::Subscription([weak, id]() {
    if (auto m = weak.lock()) m->erase(id);
  });
}

void LiveSceneLoader::tellDisplayModeChanged(DisplayMode mode) {
  std::vector<std::shared_ptr<LiveSceneListener>> now;
  for (const auto& [id, l] : *listeners_) now.push_back(l);
  for (const auto& l : now)
    if (l->displayModeChanged) l->displayModeChanged(mode);
}

void LiveSceneLoader::tellLoadSettled() {
  std::vector<std::shared_ptr<LiveSceneListener>> now;
  for (const auto& [id, l] : *listeners_) now.push_back(l);
  for (const auto& l : now)
    if (l->loadSettled) l->loadSettled();
}

void LiveSceneLoader::tellIntervalScenePlays() {
  std::vector<std::shared_ptr<LiveSceneListener>> now;
  for (const auto& [id, l] : *listeners_) now.push_back(l);
  for (const auto& l : now)
    if (l->intervalScenePlays) l->intervalScenePlays();
}

// ---- The start of a run ----

QCoro::Task<void> LiveSceneLoader::loadEditorContent(LiveDisplaySurface& surface, const PlaybackState& editor,
                                                     const std::vector<DisplayInfo>& displays, DisplayMode mode,
                                                     DisplayService& displayService) {
  for (const auto& [displayId, item] : editor.contentItems) {
    if (!item) continue;
    co_await surface.loadContent(displayId, *item);
  }
  const auto audioOn = [&editor](const std::string& id) {
    auto it = editor.audioEnabled.find(id);
    return it != editor.audioEnabled.end() && it->second;
  };
  if (mode == DisplayMode::independent) {
    for (const auto& d : displays) co_await surface.setVolume(d.id, audioOn(d.id) ? 1.0 : 0.0);
  } else if (const auto primary = livePrimaryDisplayId(displayService.displays())) {
    co_await surface.setVolume(*primary, audioOn(*primary) ? 1.0 : 0.0);
  }
}

// ---- Scene changes while a run goes on ----

void LiveSceneLoader::resumeLooping() {
  if (!live_.state().isLive || live_.state().isControllerMode) return;
  if (std::shared_ptr<LiveDisplaySurface> surface = live_.surface())
    spawnDetached(surface->setLooping(true), "live looping on");
}

QCoro::Task<MediaItem> LiveSceneLoader::withRememberedPath(MediaItem item, QString key) {
  if (MediaItem::hasWebScheme(item.path)) co_return item;
  // A bookmark counts only while the scene still names the path it was made for; a remembered
  // file that has gone since is ignored: the scene's own path is used. The file is looked at off
  // the GUI thread: on a share that stops answering the look lasts as long as the stall.
  const std::optional<QString> remembered = bookmarks_.storedBookmark(key, QString::fromStdString(item.path));
  if (!remembered) co_return item;
  const bool there = co_await isFileOffThread(*remembered);
  FileBookmarkService::logResolution(key, *remembered, there);
  if (there) item.path = remembered->toStdString();
  co_return item;
}

QCoro::Task<void> LiveSceneLoader::switchDisplayMode(LiveDisplaySurface& surface, DisplayMode mode) {
  std::weak_ptr<bool> alive = alive_;
  co_await surface.setDisplayMode(mode);
  if (!alive.lock()) co_return;
  playback_.setDisplayMode(mode);
  tellDisplayModeChanged(mode);
  co_await qv::delay(clock_, kAfterModeChangeMs);
}

QCoro::Task<std::vector<std::optional<MediaItem>>> LiveSceneLoader::sceneItems(std::vector<DisplayInfo> displays,
                                                                               DisplayMode mode, ContentItems items,
                                                                               SceneBookmarkKeys keys) {
  std::weak_ptr<bool> alive = alive_;
  const std::vector<SceneDisplayShare> shares =
      sceneDisplayShares(mode, items, {}, static_cast<int>(displays.size()), primaryOrFirstPosition(displays));
  std::vector<std::optional<MediaItem>> out;
  for (const SceneDisplayShare& share : shares) {
    if (!share.item) {
      out.push_back(std::nullopt);
      continue;
    }
    MediaItem item = co_await withRememberedPath(*share.item, keys.at(share.keyPosition));
    if (!alive.lock()) co_return out;
    out.push_back(std::move(item));
  }
  co_return out;
}

QCoro::Task<std::vector<std::pair<std::string, MediaItem>>> LiveSceneLoader::sceneVideos(DisplayMode mode,
                                                                                         ContentItems items,
                                                                                         SceneBookmarkKeys keys) {
  const std::vector<DisplayInfo> displays = displays_.displays();
  const std::vector<std::optional<MediaItem>> shown = co_await sceneItems(displays, mode, items, keys);
  std::vector<std::pair<std::string, MediaItem>> videos;
  for (size_t i = 0; i < displays.size() && i < shown.size(); ++i)
    if (shown[i] && shown[i]->isVideo()) videos.emplace_back(displays[i].id, *shown[i]);
  co_return videos;
}

QCoro::Task<void> LiveSceneLoader::prepareScene(LiveDisplaySurface& surface, DisplayMode mode,
                                                const ContentItems& items, const SceneBookmarkKeys& keys,
                                                std::optional<GlobalCanvasExtension> canvasExtension) {
  std::weak_ptr<bool> alive = alive_;
  std::vector<std::pair<std::string, MediaItem>> videos = co_await sceneVideos(mode, items, keys);
  if (!alive.lock() || videos.empty()) co_return;
  co_await surface.prepareContent(mode, std::move(videos), canvasExtension);
}

namespace {

// Opens a scene's videos on `surface` and tells `done` how it went (null when it went well); the
// surface is held until it has answered.
QCoro::Task<void> prepareBeside(std::shared_ptr<LiveDisplaySurface> surface, DisplayMode mode,
                                std::vector<std::pair<std::string, MediaItem>> videos,
                                std::optional<GlobalCanvasExtension> canvasExtension,
                                qv::OneShot<std::exception_ptr> done) {
  std::exception_ptr failure;
  try {
    co_await surface->prepareContent(mode, std::move(videos), canvasExtension);
  } catch (...) {
    failure = std::current_exception();
  }
  done.complete(failure);
}

}  // namespace

QCoro::Task<bool> LiveSceneLoader::loadSceneIntoOutputs(LiveDisplaySurface& surface,
                                                        const std::vector<DisplayInfo>& displays, DisplayMode mode,
                                                        const ContentItems& items, const AudioEnabledMap& audio,
                                                        const SceneBookmarkKeys& keys, bool clientOverride) {
  std::weak_ptr<bool> alive = alive_;
  const bool shared = mode != DisplayMode::independent;
  const std::vector<std::optional<MediaItem>> shown = co_await sceneItems(displays, mode, items, keys);
  bool anyVideo = false;
  if (!alive.lock() || shown.size() < displays.size()) co_return anyVideo;
  for (size_t i = 0; i < displays.size(); ++i) {
    const int index = static_cast<int>(i);
    if (shown[i]) {
      co_await surface.loadContent(displays[i].id, *shown[i]);
      anyVideo = anyVideo || shown[i]->isVideo();
    } else if (!shared) {
      co_await surface.clearContent(displays[i].id);
    }
    if (!alive.lock()) co_return anyVideo;
    co_await applyTransitionVolume(index, mode, displays, audio, clientOverride);
    if (!alive.lock()) co_return anyVideo;
  }
  co_return anyVideo;
}

QCoro::Task<void> LiveSceneLoader::settleOutputs(LiveDisplaySurface& surface) {
  std::weak_ptr<bool> alive = alive_;
  // The outputs settle after loading: longer when they fade.
  co_await qv::delay(clock_, CloudPreferences(prefs_).liveFadeTransitions() ? kSettleWithFadesMs : kSettleMs);
  if (!alive.lock()) co_return;
  if (playback_.displayMode() == DisplayMode::spanned) co_await surface.updateCropRects();
  if (!alive.lock()) co_return;
  tellLoadSettled();
}

QCoro::Task<bool> LiveSceneLoader::putSceneOnOutputs(LiveDisplaySurface& surface, DisplayMode mode,
                                                     const ContentItems& items, const AudioEnabledMap& audio,
                                                     SceneBookmarkKeys keys, bool interval) {
  std::weak_ptr<bool> alive = alive_;
  bool anyVideo = false;
  std::exception_ptr failure;
  try {
    if (mode != playback_.displayMode()) {
      const std::string change = "Display mode changing from " + displayModeDisplayName(playback_.displayMode()) +
                                 " to " + displayModeDisplayName(mode);
      if (interval) qv::Log::info("LIVE", change);
      syncLog_.info(change + " (sending before content)");
      co_await switchDisplayMode(surface, mode);
      if (!alive.lock()) co_return false;
    }
    const std::vector<DisplayInfo> displays = displays_.displays();
    if (mode != DisplayMode::independent) {
      const std::optional<MediaItem> sharedItem = sharedSceneItem(items, primaryOrFirstPosition(displays));
      syncLog_.info("Mirrored/Spanned mode - using primary content: " + (sharedItem ? sharedItem->path : "none"));
      if (!sharedItem) co_await surface.clearAllContent();
    }
    anyVideo = co_await loadSceneIntoOutputs(surface, displays, mode, items, audio, keys, interval);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return anyVideo;
  // Videos opened for the scene that no load took over are closed before the outputs settle.
  co_await surface.releasePreparedContent();
  if (failure) std::rethrow_exception(failure);
  if (!alive.lock()) co_return anyVideo;
  co_await settleOutputs(surface);
  co_return anyVideo;
}

QCoro::Task<void> LiveSceneLoader::loadTimeOfDayScene(std::shared_ptr<LiveDisplaySurface> surface,
                                                      ScheduleScene scene) {
  std::weak_ptr<bool> alive = alive_;
  live_.notifyFullscreenSceneTransition();
  const SceneBookmarkKeys keys{false, scene.id};
  co_await prepareScene(*surface, scene.displayMode, scene.contentItems, keys);
  if (!alive.lock()) co_return;
  const bool anyVideo =
      co_await putSceneOnOutputs(*surface, scene.displayMode, scene.contentItems, scene.audioEnabled, keys, false);
  if (!alive.lock()) co_return;
  if (anyVideo) {
    co_await qv::delay(clock_, kBeforePlayMs);
    if (!alive.lock()) co_return;
    co_await live_.seekToFreshSceneStart(std::chrono::milliseconds(0));
    co_await surface->play();
    if (!alive.lock()) co_return;
  }
  live_.reevaluateLiveSyncTimers();
  if (isClient() && ports_.sceneReachedOutputs) ports_.sceneReachedOutputs(false);
}

QCoro::Task<void> LiveSceneLoader::transitionToIntervalScene(std::shared_ptr<LiveDisplaySurface> surface,
                                                             IntervalScene scene) {
  if (!surface) co_return;
  std::weak_ptr<bool> alive = alive_;
  std::string failure;
  try {
    co_await intervalSteps(surface, scene);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty() || !alive.lock()) co_return;
  qv::Log::error("LIVE", "Scene transition failed: " + scene.name, {{"error", failure}});
  // The outputs must not stay dark after a failed change, nor keep videos opened for it.
  try {
    co_await surface->releasePreparedContent();
  } catch (const std::exception&) {
  }
  try {
    co_await surface->unblankAll();
  } catch (const std::exception&) {
  }
  try {
    co_await surface->fadeFromBlackAll(0);
  } catch (const std::exception&) {
  }
}

QCoro::Task<void> LiveSceneLoader::intervalSteps(std::shared_ptr<LiveDisplaySurface> surface, IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  syncLog_.info("Loading interval scene content for live: " + scene.name);
  qv::Log::info("LIVE", "Transitioning sub-windows to scene: " + scene.name);
  const bool fades = CloudPreferences(prefs_).liveFadeTransitions();
  const SceneBookmarkKeys keys{true, scene.id};
  // The spanned canvas is this machine's own, not the one stored with the scene.
  std::optional<GlobalCanvasExtension> canvas;
  if (scene.displayMode == DisplayMode::spanned)
    canvas = DevicePreferences(prefs_).canvasExtension<GlobalCanvasExtension>();
  // The new scene's videos are opened beside the old picture, from the cue on. With fades the old
  // picture starts to fade at the cue too, and the loads wait for both. Without them the cut waits
  // for the opening, and the picture on air goes on moving meanwhile: a cut at the cue would add
  // the opening to the black, which is to last only the change's own pauses.
  std::vector<std::pair<std::string, MediaItem>> videos =
      co_await sceneVideos(scene.displayMode, scene.contentItems, keys);
  if (!alive.lock()) co_return;
  if (fades) {
    qv::OneShot<std::exception_ptr> prepared;
    if (videos.empty()) {
      prepared.complete(nullptr);
    } else {
      spawnDetached(prepareBeside(surface, scene.displayMode, std::move(videos), canvas, prepared),
                    "prepare the next interval scene");
    }
    std::exception_ptr fadeFailure;
    try {
      co_await surface->fadeToBlackAll(kOutputFadeMs);
    } catch (...) {
      fadeFailure = std::current_exception();
    }
    // Nothing more (not even the failure handling) while the opening is under way.
    const std::exception_ptr prepareFailure = co_await prepared;
    if (fadeFailure) std::rethrow_exception(fadeFailure);
    if (prepareFailure) std::rethrow_exception(prepareFailure);
  } else {
    // Awaited directly: the blank follows the opening's answer without a turn of the event loop
    // in between.
    if (!videos.empty()) co_await surface->prepareContent(scene.displayMode, std::move(videos), canvas);
    if (!alive.lock()) co_return;
    co_await surface->blankAll();
  }
  if (!alive.lock()) co_return;
  if (scene.displayMode == DisplayMode::spanned) co_await surface->setCanvasExtension(canvas);
  if (!alive.lock()) co_return;
  const bool anyVideo =
      co_await putSceneOnOutputs(*surface, scene.displayMode, scene.contentItems, scene.audioEnabled, keys, true);
  if (!alive.lock()) co_return;
  bool held = false;
  if (anyVideo) {
    // A client's scene that its server told it of (a cue, the server's Go Live, or the scene on air
    // started again) starts on the server's timeline: the outputs stay dark until the server plays
    // the scene and its frame stands on them here, instead of starting the scene at its beginning,
    // out of step by however long the two machines took to open it (well ahead of a server still
    // bringing its outputs up, a few frames behind one that opened it faster) and jumping to the
    // server's frame once its positions come. A scene changed here alone starts at once.
    if (isClient() && ports_.sceneAwaitsServer && ports_.serverScenePosition) {
      const std::vector<IntervalScene>& scenes = schedule_.combinedSchedule().intervalSchedule.scenes;
      const auto told =
          std::find_if(scenes.begin(), scenes.end(), [&](const IntervalScene& s) { return s.id == scene.id; });
      if (told != scenes.end() && ports_.sceneAwaitsServer(static_cast<int>(told - scenes.begin())))
        held = co_await startOnServerTimeline(*surface);
    }
    if (!alive.lock()) co_return;
    if (!held) {
      co_await qv::delay(clock_, kBeforePlayMs);
      if (!alive.lock()) co_return;
      co_await surface->play();
      if (!alive.lock()) co_return;
    }
    live_.sceneStartedPlaying();
    tellIntervalScenePlays();
  }
  if (fades) {
    co_await surface->fadeFromBlackAll(kOutputFadeMs);
  } else {
    co_await surface->unblankAll();
  }
  if (!alive.lock()) co_return;
  qv::Log::info("LIVE", "Transition complete for scene: " + scene.name);
  live_.reevaluateLiveSyncTimers();
  if (isClient() && ports_.sceneReachedOutputs) ports_.sceneReachedOutputs(held);
  spawnDetached(preloadNextIntervalScene(), "preload next interval scene");
}

QCoro::Task<bool> LiveSceneLoader::startOnServerTimeline(LiveDisplaySurface& surface) {
  std::weak_ptr<bool> alive = alive_;
  const int64_t lead = live_.heldStartLeadMs();
  std::optional<int64_t> at = ports_.serverScenePosition(lead);
  for (int64_t waited = 0; !at && waited < kServerSceneWaitMs; waited += kServerScenePollMs) {
    co_await qv::delay(clock_, kServerScenePollMs);
    if (!alive.lock()) co_return false;
    at = ports_.serverScenePosition(lead);
  }
  if (!at) {
    qv::Log::info("LIVE", "Server did not play the scene in time - starting it at its beginning");
    co_return false;
  }
  qv::Log::info("LIVE", "Scene starting at server position",
                {{"position", qv::Value(*at)}, {"leadMs", qv::Value(lead)}});
  // Held: the scene's frame at the server's position stands until it is due, and the play asked
  // meanwhile starts it then. The scene is shown (and its position read) once it plays: its frame
  // standing still until then would look like a stall, and a read of it is no position of the
  // picture.
  const int64_t dueAt = clock_.steadyNowMs() + lead;
  QCoro::Task<void> landed =
      live_.seekToFreshSceneStart(std::chrono::milliseconds(*at), std::chrono::milliseconds(lead));
  co_await surface.play();
  co_await landed;
  if (!alive.lock()) co_return false;
  if (const int64_t left = dueAt - clock_.steadyNowMs(); left > 0) co_await qv::delay(clock_, left);
  co_return alive.lock() != nullptr;
}

// Live volume of one display; the primary display is the one marked primary, else index 0. The
// client override applies when asked for and this machine is a sync client:
//
//   scene mode             | override | primary display                | other displays
//   independent            | no       | the scene's flag at its index  | the same rule
//   independent            | yes      | its current flag in playback   | off
//   mirrored or spanned    | no       | the scene's flag at the primary | no volume call
//   mirrored or spanned    | yes      | its current flag in playback   | no volume call
QCoro::Task<void> LiveSceneLoader::applyTransitionVolume(int index, DisplayMode mode, std::vector<DisplayInfo> displays,
                                                         AudioEnabledMap audioFlags, bool applyClientOverride) {
  std::shared_ptr<LiveDisplaySurface> surface = live_.surface();
  if (!surface || index < 0 || index >= static_cast<int>(displays.size())) co_return;
  const DisplayInfo& display = displays[static_cast<size_t>(index)];
  const int primary = primaryOrFirstPosition(displays);
  const bool isPrimary = index == primary;
  const bool clientOverride = applyClientOverride && isClient();
  auto currentAudio = [this](const std::string& id) {
    const DisplayFlagMap& flags = playback_.state().audioEnabled;
    auto it = flags.find(id);
    return it != flags.end() && it->second;
  };
  std::optional<bool> on;
  if (mode == DisplayMode::independent) {
    if (!clientOverride) {
      on = sceneAudioAt(audioFlags, index);
    } else {
      on = isPrimary && currentAudio(display.id);
    }
  } else if (isPrimary) {
    on = clientOverride ? currentAudio(display.id) : sceneAudioAt(audioFlags, primary);
  }
  if (on) co_await surface->setVolume(display.id, *on ? 1.0 : 0.0);
}

QCoro::Task<void> LiveSceneLoader::preloadNextIntervalScene() {
  std::shared_ptr<LiveDisplaySurface> surface = live_.surface();
  if (!surface || !scheduleNotifier_.state().isIntervalLiveMode) co_return;
  const IntervalSchedule& schedule = schedule_.combinedSchedule().intervalSchedule;
  int current = 0;
  if (const auto* live = std::get_if<IntervalLive>(&schedule_.liveState())) {
    current = live->currentSceneIndex;
  } else if (const auto* waiting = std::get_if<IntervalWaitingForVideos>(&schedule_.liveState())) {
    current = waiting->currentSceneIndex;
  }
  const int next = schedule.getNextIndex(current);
  if (next < 0 || next >= static_cast<int>(schedule.scenes.size())) co_return;
  const IntervalScene scene = schedule.scenes[static_cast<size_t>(next)];
  const std::vector<DisplayInfo> displays = displays_.displays();
  // The request names neither display nor item: one per display that will play a video.
  int requests = 0;
  for (const SceneDisplayShare& share :
       sceneDisplayShares(scene.displayMode, scene.contentItems, {}, static_cast<int>(displays.size()),
                          primaryOrFirstPosition(displays)))
    if (share.item && share.item->isVideo()) ++requests;
  for (int i = 0; i < requests; ++i) co_await surface->preloadContent();
}

}  // namespace quorvel
