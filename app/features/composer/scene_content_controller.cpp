#include "app/features/composer/scene_content_controller.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/models/scene_display_content.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/file_threads.h"
#include "app/features/composer/flag_scope.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

MediaItem withPath(const MediaItem& item, const QString& path) {
  MediaItem copy = item;
  copy.path = path.toStdString();
  return copy;
}

}  // namespace

SceneContentController::SceneContentController(SceneServices services, SceneEditorHooks hooks)
    : s_(std::move(services)), h_(std::move(hooks)), store_(s_.schedule, s_.scheduleNotifier, s_.syncLog, s_.files) {
  auto need = [](bool present, const char* name) {
    if (!present) throw std::invalid_argument(std::string("SceneEditorHooks.") + name + " is missing");
  };
  need(bool(h_.isMounted), "isMounted");
  need(bool(h_.isLive), "isLive");
  need(bool(h_.isFullscreenLive), "isFullscreenLive");
  need(bool(h_.displayMode), "displayMode");
  need(bool(h_.setDisplayMode), "setDisplayMode");
  need(bool(h_.applyWindowDisplayMode), "applyWindowDisplayMode");
  need(bool(h_.updateGlobalCanvasPreview), "updateGlobalCanvasPreview");
  need(bool(h_.loadContentForDisplay), "loadContentForDisplay");
  need(bool(h_.hasSharedPlayer), "hasSharedPlayer");
  need(bool(h_.retireSharedPlayer), "retireSharedPlayer");
  need(bool(h_.disposeDisplayPlayer), "disposeDisplayPlayer");
  need(bool(h_.setPlayerVolume), "setPlayerVolume");
  need(bool(h_.updateDurations), "updateDurations");
  need(bool(h_.rebuild), "rebuild");
  need(bool(h_.withFadeTransition), "withFadeTransition");
  need(bool(h_.onScheduleChangedAlways), "onScheduleChangedAlways");
  need(bool(h_.followLiveIntervalScene), "followLiveIntervalScene");
  need(bool(s_.files.resolveBookmark) && bool(s_.files.saveBookmark) && bool(s_.files.removeBookmark) &&
           bool(s_.files.resolveFilePath) && bool(s_.files.fileSize) && bool(s_.files.computeHash) &&
           bool(s_.files.isFile),
       "files");
}

SceneContentController::~SceneContentController() {
  *alive_ = false;
  // Loads still under way find the controller gone when they resume and touch nothing; the flag
  // they set is cleared here, while the notifier is certainly there.
  if (loadingDepth_ > 0) s_.scheduleNotifier.setIsLoadingScheduleScene(false);
}

QString SceneContentController::sceneBookmarkKey(bool interval, const std::string& sceneId, int position) {
  return SceneStore::bookmarkKey(interval, sceneId, position);
}

std::vector<std::string> SceneContentController::displayIds() const {
  std::vector<std::string> ids;
  for (const auto& d : s_.displays.displays()) ids.push_back(d.id);
  return ids;
}

int SceneContentController::primaryPosition() const { return primaryOrFirstPosition(s_.displays.displays()); }

std::optional<MediaItem> SceneContentController::editorItem(const std::string& displayId) const {
  const auto& items = s_.playback.state().contentItems;
  auto it = items.find(displayId);
  return it == items.end() ? std::nullopt : it->second;
}

// ---------------------------------------------------------------- loading

QCoro::Task<void> SceneContentController::loadScheduleSceneContent(ScheduleScene scene) {
  co_await loadScene(false, scene.id, scene.name, scene.displayMode, scene.contentItems, scene.audioEnabled);
}

QCoro::Task<void> SceneContentController::loadIntervalSceneContent(IntervalScene scene) {
  auto alive = std::weak_ptr<bool>(alive_);
  std::exception_ptr failure;
  if (h_.isFullscreenLive()) {
    FlagScope loading(alive_, loadingDepth_, [this](bool on) { s_.scheduleNotifier.setIsLoadingScheduleScene(on); });
    const EditorClaim claim = s_.claims.arrive(ShownScene{true, scene.id});
    try {
      co_await h_.followLiveIntervalScene(scene);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive.lock()) co_return;
    s_.claims.settle(claim);
  } else {
    try {
      co_await loadScene(true, scene.id, scene.name, scene.displayMode, scene.contentItems, scene.audioEnabled);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!alive.lock()) co_return;
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Settles a scene load's stay however the load ends, while the controller lives.
class SettleScope {
 public:
  SettleScope(std::weak_ptr<bool> alive, EditorClaims& claims, EditorClaim claim)
      : alive_(std::move(alive)), claims_(claims), claim_(std::move(claim)) {}
  ~SettleScope() {
    if (alive_.lock()) claims_.settle(claim_);
  }
  SettleScope(const SettleScope&) = delete;
  SettleScope& operator=(const SettleScope&) = delete;

 private:
  std::weak_ptr<bool> alive_;
  EditorClaims& claims_;
  EditorClaim claim_;
};

}  // namespace

QCoro::Task<void> SceneContentController::loadScene(bool interval, std::string sceneId, std::string name,
                                                    DisplayMode mode, ContentItems items, AudioEnabledMap audio) {
  auto alive = std::weak_ptr<bool>(alive_);
  // A scene no longer stored (a + the store refused was undone, a scene deleted meanwhile) is not
  // shown: the editor would be bound to a scene that edits cannot reach. The selection is shown.
  if (!store_.exists(ShownScene{interval, sceneId})) {
    loadSelection();
    co_return;
  }
  FlagScope loading(alive_, loadingDepth_, [this](bool on) { s_.scheduleNotifier.setIsLoadingScheduleScene(on); });
  // Loads of scenes overlap when the operator clicks from card to card faster than a video opens;
  // the scene arriving now supersedes every load under way, and only this scene's claim lets its
  // loads write into the editor. The editor's content belongs to this scene from here on, even
  // when a display fails below.
  const EditorClaim claim = s_.claims.arrive(ShownScene{interval, sceneId});
  SettleScope settle(alive_, s_.claims, claim);
  if (mode != h_.displayMode() && (interval || !h_.isFullscreenLive())) {
    if (h_.displayMode() != DisplayMode::independent && mode == DisplayMode::independent && h_.hasSharedPlayer()) {
      try {
        co_await h_.retireSharedPlayer();
      } catch (const std::exception& e) {
        qv::Log::console(std::string(interval
                                         ? "Quorvel: Error disposing shared controller in mode change: "
                                         : "Quorvel: Error disposing shared controller in schedule mode change: ") +
                         e.what());
      }
      if (!alive.lock() || !s_.claims.isCurrentStay(claim)) co_return;
    }
    co_await h_.applyWindowDisplayMode(mode);
    if (!alive.lock() || !s_.claims.isCurrentStay(claim)) co_return;
    h_.setDisplayMode(mode);
  }
  h_.updateGlobalCanvasPreview(mode);

  const int primary = primaryPosition();
  std::exception_ptr failure;
  if (mode != DisplayMode::independent) {
    try {
      co_await loadShared(claim, interval, sceneId, items, primary);
    } catch (...) {
      failure = std::current_exception();
    }
  } else {
    // Every display has a player of its own: they open side by side (a video's player takes a
    // few hundred milliseconds to open, one after another they added up to seconds). Each
    // display's own steps keep their order; all are awaited, and the first failure is passed on
    // once every display has had its turn.
    const auto ids = displayIds();
    std::vector<QCoro::Task<void>> loads;
    loads.reserve(ids.size());
    for (const SceneDisplayShare& share :
         sceneDisplayShares(mode, items, audio, static_cast<int>(ids.size()), primary)) {
      loads.push_back(
          loadPosition(claim, interval, sceneId, share.position, ids[static_cast<size_t>(share.position)], share.item));
    }
    for (QCoro::Task<void>& load : loads) {
      try {
        co_await std::move(load);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (!alive.lock() || !s_.claims.isCurrentStay(claim)) co_return;
  // The audio flags as the scene holds them now: an audio switch made while it loaded is kept.
  const auto ids = displayIds();
  for (const SceneDisplayShare& share : sceneDisplayShares(mode, items, audio, static_cast<int>(ids.size()), primary)) {
    const std::string& id = ids[static_cast<size_t>(share.position)];
    if (!s_.claims.narrow(claim, id)) continue;
    // An audio switch stored since this load began is what the display is heard by.
    const ShownScene scene{interval, sceneId};
    const bool switched = store_.storedNewer(scene, SceneStore::audioField(share.keyPosition), claim.serial);
    const bool on = switched ? store_.audioAt(scene, share.keyPosition, share.audio) : share.audio;
    s_.playback.setAudioEnabledState(id, on);
    h_.setPlayerVolume(id, on ? 1.0 : 0.0);
  }
  if (failure) std::rethrow_exception(failure);
  h_.updateDurations();
  s_.syncLog.info(std::string(interval ? "Loaded interval scene: " : "Loaded schedule scene: ") + name);
}

void SceneContentController::loadSelection() {
  // A selection about to load shows what is selected anyway.
  if (!h_.isMounted() || h_.isLive() || selectionsPending_ > 0) return;
  const CombinedSchedule& schedule = s_.schedule.combinedSchedule();
  const auto& st = s_.scheduleNotifier.state();
  if (schedule.activeMode == ScheduleMode::interval) {
    const auto& scenes = schedule.intervalSchedule.scenes;
    if (scenes.empty()) return;
    const IntervalScene* selected =
        st.selectedIntervalScene ? schedule.intervalSchedule.findScene(st.selectedIntervalScene->id) : nullptr;
    const IntervalScene scene = selected ? *selected : scenes.front();
    s_.scheduleNotifier.updateSelectedIntervalScene(scene);
    if (shownScene() == ShownScene{true, scene.id} && contentMatchesScene(scene.displayMode, scene.contentItems))
      return;
    spawnDetached(loadIntervalSceneContent(scene), "interval scene: show the selection");
    return;
  }
  const auto day = schedule.timeOfDaySchedule.getScheduleForDay(st.selectedDayType);
  if (day.scenes.empty()) return;
  const ScheduleScene* selected = st.selectedScheduleScene ? day.findScene(st.selectedScheduleScene->id) : nullptr;
  const ScheduleScene scene = selected ? *selected : day.scenes.front();
  s_.scheduleNotifier.updateSelectedScheduleScene(scene);
  if (shownScene() == ShownScene{false, scene.id} && contentMatchesScene(scene.displayMode, scene.contentItems)) return;
  spawnDetached(loadScheduleSceneContent(scene), "schedule scene: show the selection");
}

void SceneContentController::reloadShown() {
  const std::optional<ShownScene> shown = shownScene();
  if (!shown || !h_.isMounted() || h_.isLive()) return;
  const CombinedSchedule& schedule = s_.schedule.combinedSchedule();
  if (shown->interval) {
    if (const IntervalScene* s = schedule.intervalSchedule.findScene(shown->id))
      spawnDetached(loadIntervalSceneContent(*s), "interval scene: show it as stored");
    return;
  }
  if (const DaySchedule* day = schedule.timeOfDaySchedule.dayHoldingScene(shown->id))
    spawnDetached(loadScheduleSceneContent(*day->findScene(shown->id)), "schedule scene: show it as stored");
}

QCoro::Task<SceneLoadOutcome> SceneContentController::loadResolved(EditorClaim claim, bool interval,
                                                                   std::string sceneId, int n, std::string displayId,
                                                                   MediaItem item, bool propagate) {
  auto alive = std::weak_ptr<bool>(alive_);
  std::optional<QString> found =
      s_.files.resolveBookmark(sceneBookmarkKey(interval, sceneId, n), QString::fromStdString(item.path));
  // Interval scenes have no file search: their files are found through the bookmark only.
  if (!found && !interval) found = co_await s_.files.resolveFilePath(QString::fromStdString(item.path));
  // The search runs on a worker and may end after the screen is gone, or after the operator has
  // moved on: a superseded load is refused at its claim and opens nothing.
  if (!alive.lock()) co_return SceneLoadOutcome::superseded;
  const std::optional<EditorClaim> own =
      propagate ? std::optional<EditorClaim>(claim) : s_.claims.narrow(claim, displayId);
  if (!own || !s_.claims.holds(*own)) co_return SceneLoadOutcome::superseded;
  // A file found again loads from where it was found; one not found is tried where the scene
  // names it. A file that is not there is marked missing without a load: a picture deleted while
  // the program ran would otherwise still show from what was decoded before. Either way a load
  // that fails leaves the display marked, never a failure of the scene: the editor has reported
  // it already.
  const MediaItem tried = found ? withPath(item, *found) : item;
  const QString triedPath = QString::fromStdString(tried.path);
  const bool there = co_await s_.files.isFile(triedPath);
  if (!alive.lock() || !s_.claims.holds(*own)) co_return SceneLoadOutcome::superseded;
  if (!there) co_return SceneLoadOutcome::missing;
  bool failed = false;
  try {
    co_await h_.loadContentForDisplay(displayId, tried, propagate, *own);
  } catch (const std::exception&) {
    failed = true;
  }
  if (!alive.lock()) co_return SceneLoadOutcome::superseded;
  if (failed) {
    // A file that is there but would not load cannot be played; only one that is not there is
    // missing.
    const bool present = co_await s_.files.isFile(triedPath);
    if (!alive.lock()) co_return SceneLoadOutcome::superseded;
    co_return present ? SceneLoadOutcome::unplayable : SceneLoadOutcome::missing;
  }
  if (found && found->toStdString() != item.path) s_.durations.addAlias(found->toStdString(), item.path);
  co_return SceneLoadOutcome::loaded;
}

QCoro::Task<void> SceneContentController::loadShared(EditorClaim claim, bool interval, std::string sceneId,
                                                     ContentItems items, int primary) {
  auto alive = std::weak_ptr<bool>(alive_);
  const auto ids = displayIds();
  const auto item = sharedSceneItem(items, primary);
  if (ids.empty()) co_return;
  const std::string primaryId = ids[std::min<size_t>(static_cast<size_t>(primary), ids.size() - 1)];
  if (!item) {
    if (h_.hasSharedPlayer()) {
      try {
        co_await h_.retireSharedPlayer();
      } catch (const std::exception& e) {
        qv::Log::console(std::string(interval ? "Quorvel: Error disposing shared controller: "
                                              : "Quorvel: Error disposing shared controller (no scene content): ") +
                         e.what());
      }
      if (!alive.lock()) co_return;
    }
    if (!s_.claims.holds(claim)) co_return;
    for (const auto& id : ids) {
      s_.playback.setContentItem(id, std::nullopt);
      s_.playback.setMissingContent(id, false);
    }
    h_.rebuild();
  } else if (item->isUrl()) {
    co_await h_.loadContentForDisplay(primaryId, *item, true, claim);
  } else if (const SceneLoadOutcome outcome =
                 co_await loadResolved(claim, interval, sceneId, primary, primaryId, *item, true);
             outcome == SceneLoadOutcome::missing || outcome == SceneLoadOutcome::unplayable) {
    if (alive.lock() && s_.claims.holds(claim)) markMissing(interval, ids, *item, outcome);
  }
}

QCoro::Task<void> SceneContentController::loadPosition(EditorClaim claim, bool interval, std::string sceneId, int n,
                                                       std::string displayId, std::optional<MediaItem> item) {
  auto alive = std::weak_ptr<bool>(alive_);
  if (!item) {
    if (!s_.claims.narrow(claim, displayId)) co_return;
    try {
      h_.disposeDisplayPlayer(displayId);
    } catch (const std::exception& e) {
      qv::Log::console(std::string("Quorvel: Error disposing controller in clear content: ") + e.what());
    }
    s_.playback.setContentItem(displayId, std::nullopt);
    s_.playback.setMissingContent(displayId, false);
    h_.rebuild();
  } else if (item->isUrl()) {
    const std::optional<EditorClaim> own = s_.claims.narrow(claim, displayId);
    if (own) co_await h_.loadContentForDisplay(displayId, *item, false, *own);
  } else if (const SceneLoadOutcome outcome =
                 co_await loadResolved(claim, interval, sceneId, n, displayId, *item, false);
             outcome == SceneLoadOutcome::missing || outcome == SceneLoadOutcome::unplayable) {
    if (alive.lock() && s_.claims.narrow(claim, displayId)) markMissing(interval, {displayId}, *item, outcome);
  }
}

void SceneContentController::markMissing(bool interval, const std::vector<std::string>& displayIds,
                                         const MediaItem& item, SceneLoadOutcome outcome) {
  // Both marks leave the display unused.
  for (const auto& id : displayIds) {
    s_.playback.setContentItem(id, item);
    if (outcome == SceneLoadOutcome::unplayable) {
      s_.playback.setUnplayableContent(id);
    } else {
      s_.playback.setMissingContent(id, true);
    }
  }
  h_.rebuild();
  s_.syncLog.warning(
      std::string(interval ? "Could not load content for interval scene: " : "Could not load content for scene: ") +
      item.path);
}

void SceneContentController::loadAfterFade(std::function<QCoro::Task<void>()> load, const char* what) {
  // Pending from the click until the load begins (or the fade ends without running it).
  ++selectionsPending_;
  auto started = std::make_shared<bool>(false);
  auto alive = std::weak_ptr<bool>(alive_);
  std::function<QCoro::Task<void>()> action = [this, alive, started, load]() -> QCoro::Task<void> {
    if (alive.lock() && !*started) {
      *started = true;
      --selectionsPending_;
    }
    return load();
  };
  auto run = [](SceneContentController* self, std::weak_ptr<bool> alive, std::shared_ptr<bool> started,
                QCoro::Task<void> fade) -> QCoro::Task<void> {
    std::exception_ptr failure;
    try {
      co_await std::move(fade);
    } catch (...) {
      failure = std::current_exception();
    }
    if (alive.lock() && !*started) {
      *started = true;
      --self->selectionsPending_;
    }
    if (failure) std::rethrow_exception(failure);
  };
  spawnDetached(run(this, alive, started, h_.withFadeTransition(std::move(action))), what);
}

void SceneContentController::onScheduleSceneSelected(const ScheduleScene& scene) {
  s_.scheduleNotifier.selectScheduleScene(scene);
  loadAfterFade([this, scene]() { return loadScheduleSceneContent(scene); }, "scene selection");
}

void SceneContentController::onIntervalSceneSelected(const IntervalScene& scene) {
  s_.scheduleNotifier.selectIntervalScene(scene);
  loadAfterFade([this, scene]() { return loadIntervalSceneContent(scene); }, "interval scene selection");
}

bool SceneContentController::contentMatchesScene(DisplayMode mode, const ContentItems& items) const {
  const auto ids = displayIds();
  for (const SceneDisplayShare& share :
       sceneDisplayShares(mode, items, {}, static_cast<int>(ids.size()), primaryPosition())) {
    const auto mine = editorItem(ids[static_cast<size_t>(share.position)]);
    if (bool(mine) != bool(share.item)) return false;
    if (mine && mine->path != share.item->path) return false;
  }
  return true;
}

void SceneContentController::onScheduleChanged(const CombinedSchedule& announced) {
  h_.onScheduleChangedAlways(announced);
  // An announcement is delivered after the edit that made it, and may come after a newer edit
  // (a second + pressed before the first one's announcement arrived): it would not hold the
  // scene that edit made and selected, which would give way to the day's first scene. What stays
  // selected is decided on the schedule as it is now.
  const CombinedSchedule schedule = s_.schedule.combinedSchedule();
  const auto& st = s_.scheduleNotifier.state();
  // The scene on screen is no longer stored (a + the store refused was undone while it loaded):
  // the editor shows the selection again, whatever else is under way, or every later edit would
  // go to a scene that does not exist.
  const bool shownGone = shownScene() && !store_.exists(*shownScene());
  if (shownGone && !h_.isLive() && !st.isScheduledLiveMode && !st.isIntervalLiveMode) {
    loadSelection();
    return;
  }
  if (st.isSavingToScene || st.isLoadingScheduleScene) return;
  // While a run is live, or a Go Live is preparing its first scene, the editor shows the scene
  // the run chose, not the selection: a change (a hash recorded meanwhile, say) only refreshes the
  // selected records and never loads the selection over what goes on air.
  if (h_.isLive() || st.isScheduledLiveMode || st.isIntervalLiveMode) {
    refreshSelectedRecords(schedule);
    return;
  }
  if (schedule.activeMode == ScheduleMode::interval) {
    const auto& scenes = schedule.intervalSchedule.scenes;
    if (scenes.empty()) return;
    if (!st.selectedIntervalScene) {
      onIntervalSceneSelected(scenes.front());
      return;
    }
    const IntervalScene* same = schedule.intervalSchedule.findScene(st.selectedIntervalScene->id);
    const IntervalScene scene = same ? *same : scenes.front();
    const bool matches = contentMatchesScene(scene.displayMode, scene.contentItems) &&
                         (selectionsPending_ > 0 || shownScene() == ShownScene{true, scene.id});
    s_.scheduleNotifier.updateSelectedIntervalScene(scene);
    if (!matches) spawnDetached(loadIntervalSceneContent(scene), "interval scene reload");
    return;
  }
  const auto day = schedule.timeOfDaySchedule.getScheduleForDay(st.selectedDayType);
  if (day.scenes.empty()) return;
  if (!st.selectedScheduleScene) {
    onScheduleSceneSelected(day.scenes.front());
    return;
  }
  ScheduleScene scene = day.scenes.front();
  for (const auto& s : day.scenes) {
    if (s.id == st.selectedScheduleScene->id) scene = s;
  }
  const bool matches = contentMatchesScene(scene.displayMode, scene.contentItems) &&
                       (selectionsPending_ > 0 || shownScene() == ShownScene{false, scene.id});
  s_.scheduleNotifier.updateSelectedScheduleScene(scene);
  if (!matches) spawnDetached(loadScheduleSceneContent(scene), "schedule scene reload");
}

void SceneContentController::refreshSelectedRecords(const CombinedSchedule& schedule) {
  // Kept whole: the first update replaces the notifier's state, which the second still reads.
  const std::shared_ptr<const ScheduleState> st = s_.scheduleNotifier.snapshot();
  if (st->selectedIntervalScene) {
    if (const IntervalScene* same = schedule.intervalSchedule.findScene(st->selectedIntervalScene->id)) {
      s_.scheduleNotifier.updateSelectedIntervalScene(*same);
    }
  }
  if (st->selectedScheduleScene) {
    for (const auto& s : schedule.timeOfDaySchedule.getScheduleForDay(st->selectedDayType).scenes) {
      if (s.id == st->selectedScheduleScene->id) {
        s_.scheduleNotifier.updateSelectedScheduleScene(s);
        break;
      }
    }
  }
}

int SceneContentController::currentSceneIndex() const {
  const auto& st = s_.scheduleNotifier.state();
  const auto& schedule = s_.schedule.combinedSchedule();
  if (schedule.activeMode == ScheduleMode::interval) {
    if (!st.selectedIntervalScene) return 0;
    const auto& scenes = schedule.intervalSchedule.scenes;
    for (size_t i = 0; i < scenes.size(); ++i) {
      if (scenes[i].id == st.selectedIntervalScene->id) return static_cast<int>(i);
    }
    return 0;
  }
  if (!st.selectedScheduleScene) return 0;
  const auto day = schedule.timeOfDaySchedule.getScheduleForDay(st.selectedDayType);
  for (size_t i = 0; i < day.scenes.size(); ++i) {
    if (day.scenes[i].id == st.selectedScheduleScene->id) return static_cast<int>(i);
  }
  return 0;
}

// ---------------------------------------------------------------- saving

std::optional<ShownScene> SceneContentController::saveTarget() const {
  if (shownScene()) return shownScene();
  // The selected interval scene on the interval schedule, else the selected time-of-day scene.
  const auto& st = s_.scheduleNotifier.state();
  if (s_.schedule.combinedSchedule().activeMode == ScheduleMode::interval && st.selectedIntervalScene)
    return ShownScene{true, st.selectedIntervalScene->id};
  if (st.selectedScheduleScene) return ShownScene{false, st.selectedScheduleScene->id};
  return std::nullopt;
}

QCoro::Task<void> SceneContentController::storeEdit(SceneEdit edit) {
  // A run decides what the editor shows while it is live; an edit made then is not stored. One
  // made before the run began is: the run goes out with it (Go Live waits for it).
  if (edit.claim.live) co_return;
  std::optional<ShownScene> target = edit.claim.scene();
  // Before any scene was shown: the selection's.
  if (!target && !edit.claim.stay->number) target = saveTarget();
  if (!target) {
    if (edit.delta.clearAll) s_.syncLog.info("All content cleared");
    co_return;
  }
  auto alive = std::weak_ptr<bool>(alive_);
  QCoro::Task<StoreOutcome> applying = store_.apply(*target, edit.delta, edit.claim.serial);
  const StoreOutcome outcome = co_await std::move(applying);
  if (!alive.lock() || outcome != StoreOutcome::stored) co_return;
  // The scene on screen is this one but does not show the edit (it arrived again meanwhile, the
  // edit gave way in the editor to a newer one, a display-mode change was chosen while it still
  // loaded): it is shown again as stored.
  const bool inEditor = edit.shown && s_.claims.holds(edit.claim);
  if (shownScene() == target && !inEditor) reloadShown();
}

QCoro::Task<void> SceneContentController::saveContentPaths() {
  const auto ids = displayIds();
  if (ids.empty()) co_return;
  const auto& pb = s_.playback.state();
  auto usable = [&](const std::string& id) -> std::optional<MediaItem> {
    auto item = editorItem(id);
    auto m = pb.missingContent.find(id);
    if (!item || (m != pb.missingContent.end() && m->second)) return std::nullopt;
    return item;
  };
  auto key = [](size_t n) { return QString("video_%1").arg(n); };
  if (h_.displayMode() != DisplayMode::independent) {
    std::optional<MediaItem> first;
    for (size_t n = 0; !first && n < ids.size(); ++n) first = usable(ids[n]);
    if (!first || first->isUrl()) {
      s_.files.removeBookmark(key(0));
    } else {
      s_.files.saveBookmark(key(0), QString::fromStdString(first->path));
    }
    for (size_t n = 1; n < ids.size(); ++n) s_.files.removeBookmark(key(n));
    co_return;
  }
  for (size_t n = 0; n < ids.size(); ++n) {
    const auto item = usable(ids[n]);
    if (item && !item->isUrl()) {
      s_.files.saveBookmark(key(n), QString::fromStdString(item->path));
    } else {
      s_.files.removeBookmark(key(n));
    }
  }
}

QCoro::Task<void> SceneContentController::computeAndStoreFileHash(std::string displayId, MediaItem item) {
  if (item.isUrl() || (item.fileSize && item.fileHash)) co_return;
  auto alive = std::weak_ptr<bool>(alive_);
  const QString path = QString::fromStdString(item.path);
  const auto size = co_await s_.files.fileSize(path);
  if (!alive.lock() || !size) co_return;
  const auto hash = co_await s_.files.computeHash(path);
  if (!alive.lock() || !hash) co_return;
  MediaItem copy = item;
  copy.fileSize = *size;
  copy.fileHash = hash->toStdString();
  if (!h_.isMounted()) co_return;
  const auto current = editorItem(displayId);
  if (!current || current->path != item.path) co_return;
  s_.playback.setContentItem(displayId, copy);
  h_.rebuild();
  // A load writes nothing into the scene but the file's size and hash: the editor's other content
  // (read from the connected displays only, or a scene replaced meanwhile by an import that named
  // another file) is never written back by it. Not while live, like a save; while a scene loads it
  // may (it changes nothing the load reads, and the loads start these steps, so they often end
  // before the load does).
  if (h_.isLive()) co_return;
  const auto target = saveTarget();
  if (!target) co_return;
  QCoro::Task<void> storing = store_.storeFileIdentity(*target, item.path, *size, hash->toStdString());
  co_await std::move(storing);
}

}  // namespace quorvel
