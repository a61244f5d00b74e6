/*
 * Publishes which scenes are selected, which live mode runs with which scene, and which displays
 * have finished their video. The first selection is read from the local preferences in a later
 * turn of the event loop, not in the constructor. The select methods publish a choice and store
 * it, while the update methods only replace the copy held in the state. During live mode,
 * checkAllVideosCompleted compares the active scene's videos with the marks gathered by
 * markVideoCompleted, which stay until resetVideoCompletionTracking.
 */
#include "app/providers/schedule/schedule_notifier.h"

#include <algorithm>
#include <vector>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/schedule_service.h"
#include "engine/messenger.h"

namespace quorvel {

namespace {

const ScheduleState& initialScheduleState() {
  static const ScheduleState initial;
  return initial;
}

// The scene with the stored id, else the first; none for an empty list.
template <typename Scene>
std::optional<Scene> storedOrFirst(const std::vector<Scene>& scenes, const std::optional<std::string>& storedId) {
  if (scenes.empty()) return std::nullopt;
  if (storedId) {
    // An id whose scene no longer exists is not an error: the search falls through to the first
    // scene.
    auto it = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return s.id == *storedId; });
    if (it != scenes.end()) return *it;
  }
  return scenes.front();
}

// Display ids of the scene's video entries whose display index exists.
std::vector<std::string> videoDisplayIds(const ContentItems& items, const std::vector<DisplayInfo>& displays) {
  std::vector<std::string> ids;
  for (const auto& [index, item] : items) {
    if (!item || !item->isVideo()) continue;
    // Scenes name displays by position in the list. With two displays attached, an entry for index
    // 2 is skipped, so nobody waits for a video that has no display to play on.
    if (index < 0 || index >= static_cast<int>(displays.size())) continue;
    ids.push_back(displays[static_cast<size_t>(index)].id);
  }
  return ids;
}

}  // namespace

ScheduleState ScheduleState::copyWith(const Changes& c) const {
  ScheduleState s = *this;
  if (c.isScheduledLiveMode) s.isScheduledLiveMode = *c.isScheduledLiveMode;
  if (c.isIntervalLiveMode) s.isIntervalLiveMode = *c.isIntervalLiveMode;
  // The scene fields are optional in the state as well, and an empty one here means unchanged;
  // removing a scene therefore needs its clear flag.
  if (c.activeScheduleScene) s.activeScheduleScene = c.activeScheduleScene;
  if (c.activeIntervalScene) s.activeIntervalScene = c.activeIntervalScene;
  if (c.selectedScheduleScene) s.selectedScheduleScene = c.selectedScheduleScene;
  if (c.selectedIntervalScene) s.selectedIntervalScene = c.selectedIntervalScene;
  if (c.selectedDayType) s.selectedDayType = *c.selectedDayType;
  if (c.isLoadingScheduleScene) s.isLoadingScheduleScene = *c.isLoadingScheduleScene;
  if (c.isSavingToScene) s.isSavingToScene = *c.isSavingToScene;
  if (c.videoCompletedMap) s.videoCompletedMap = *c.videoCompletedMap;
  if (c.lastVideoPositions) s.lastVideoPositions = *c.lastVideoPositions;
  // The clear flags are applied last, so they win over a scene passed in the same Changes.
  if (c.clearActiveScheduleScene) s.activeScheduleScene.reset();
  if (c.clearActiveIntervalScene) s.activeIntervalScene.reset();
  if (c.clearSelectedScheduleScene) s.selectedScheduleScene.reset();
  if (c.clearSelectedIntervalScene) s.selectedIntervalScene.reset();
  return s;
}

ScheduleNotifier::ScheduleNotifier(ScheduleService& schedule, DisplayService& displays, PreferencesService& prefs)
    : qv::Notifier<ScheduleState>(initialScheduleState()),
      scheduleService_(schedule),
      displayService_(displays),
      prefs_(prefs) {
  // The queued call may run after the notifier is destroyed, so it tests this weak pointer before
  // using `this`. Until it runs, the state holds the initial values.
  std::weak_ptr<int> alive = alive_;
  qv::postToEventLoop([this, alive] {
    if (!alive.expired()) _loadInitialSelection();
  });
}

ScheduleNotifier::~ScheduleNotifier() { alive_.reset(); }

void ScheduleNotifier::_loadInitialSelection() {
  LocalPreferences local = prefs_.local();
  const CombinedSchedule& schedule = scheduleService_.combinedSchedule();

  DayType dayType = DayType::everyDay;
  if (auto stored = local.selectedScheduleDayType()) {
    // A name that matches no day type falls back to everyDay, just as when nothing is stored.
    dayType = enumFromName<DayType>(*stored).value_or(DayType::everyDay);
  }
  const DaySchedule day = schedule.timeOfDaySchedule.getScheduleForDay(dayType);
  // The scene is copied into the state, so later edits to the schedule do not show up in the
  // selection by themselves.
  auto scheduleScene = storedOrFirst(day.scenes, local.selectedScheduleSceneId());
  auto intervalScene = storedOrFirst(schedule.intervalSchedule.scenes, local.selectedIntervalSceneId());

  ScheduleState::Changes c;
  c.selectedDayType = dayType;
  c.selectedScheduleScene = std::move(scheduleScene);
  // Without the flag an empty result would read as unchanged and leave an earlier selection
  // standing.
  c.clearSelectedScheduleScene = !c.selectedScheduleScene.has_value();
  c.selectedIntervalScene = std::move(intervalScene);
  c.clearSelectedIntervalScene = !c.selectedIntervalScene.has_value();
  setState(state().copyWith(c));
}

void ScheduleNotifier::selectScheduleScene(const ScheduleScene& scene) {
  setState(state().copyWith({.selectedScheduleScene = scene}));
  // Only the id is stored; _loadInitialSelection looks the scene up again in the schedule of the
  // stored day type.
  prefs_.local().setSelectedScheduleSceneId(scene.id);
}

void ScheduleNotifier::selectIntervalScene(const IntervalScene& scene) {
  setState(state().copyWith({.selectedIntervalScene = scene}));
  prefs_.local().setSelectedIntervalSceneId(scene.id);
}

// Leaves the selected scene as it is, even if it belongs to another day, so a caller wanting a
// scene of the new day must select one.
void ScheduleNotifier::selectDayType(DayType dayType) {
  setState(state().copyWith({.selectedDayType = dayType}));
  prefs_.local().setSelectedScheduleDayType(enumName(dayType));
}

// Meant for a scene whose id stays the same, as the stored id is not touched; a scene with a
// different id would not be the one restored at the next load.
void ScheduleNotifier::updateSelectedScheduleScene(const ScheduleScene& scene) {
  setState(state().copyWith({.selectedScheduleScene = scene}));
}

void ScheduleNotifier::updateSelectedIntervalScene(const IntervalScene& scene) {
  setState(state().copyWith({.selectedIntervalScene = scene}));
}

// Empties the state only. The stored ids remain, so the next initial load brings the selection
// back.
void ScheduleNotifier::clearSelectedScenes() {
  setState(state().copyWith({.clearSelectedScheduleScene = true, .clearSelectedIntervalScene = true}));
}

void ScheduleNotifier::setIsLoadingScheduleScene(bool loading) {
  setState(state().copyWith({.isLoadingScheduleScene = loading}));
}

void ScheduleNotifier::setIsSavingToScene(bool saving) { setState(state().copyWith({.isSavingToScene = saving})); }

void ScheduleNotifier::enterScheduledLiveMode(const ScheduleScene& scene) {
  // Flag and scene go out in one state, so no listener sees the mode switched on without its
  // scene.
  setState(state().copyWith({.isScheduledLiveMode = true, .activeScheduleScene = scene}));
}

// Leaves scheduled mode and its scene untouched, so both modes can be on at once;
// clearIntervalLiveModeFlags then uncovers the scheduled scene again.
void ScheduleNotifier::enterIntervalLiveMode(const IntervalScene& scene) {
  setState(state().copyWith({.isIntervalLiveMode = true, .activeIntervalScene = scene}));
}

// Ends both modes, unlike the two methods below, which each end one and keep the other running.
void ScheduleNotifier::exitScheduledLiveMode() {
  setState(state().copyWith({.isScheduledLiveMode = false,
                             .isIntervalLiveMode = false,
                             .clearActiveScheduleScene = true,
                             .clearActiveIntervalScene = true}));
}

void ScheduleNotifier::clearScheduledLiveModeFlags() {
  setState(state().copyWith({.isScheduledLiveMode = false, .clearActiveScheduleScene = true}));
}

void ScheduleNotifier::clearIntervalLiveModeFlags() {
  setState(state().copyWith({.isIntervalLiveMode = false, .clearActiveIntervalScene = true}));
}

void ScheduleNotifier::setActiveScheduleScene(const ScheduleScene& scene) {
  setState(state().copyWith({.activeScheduleScene = scene}));
}

void ScheduleNotifier::setActiveIntervalScene(const std::optional<IntervalScene>& scene) {
  // Passing no scene leaves isIntervalLiveMode as it was; checkAllVideosCompleted then turns to
  // the scheduled scene, because it asks for both flag and scene.
  setState(state().copyWith({.activeIntervalScene = scene, .clearActiveIntervalScene = !scene.has_value()}));
}

// Marks are kept by display, not by scene: unless they are reset between scenes, a display that
// finished in the last one counts as finished in the next.
void ScheduleNotifier::markVideoCompleted(const std::string& displayId) {
  auto completed = state().videoCompletedMap;
  completed[displayId] = true;
  setState(state().copyWith({.videoCompletedMap = std::move(completed)}));
}

void ScheduleNotifier::resetVideoCompletionTracking() {
  setState(state().copyWith(
      {.videoCompletedMap = std::map<std::string, bool>{}, .lastVideoPositions = std::map<std::string, int64_t>{}}));
}

void ScheduleNotifier::setLastVideoPositions(std::map<std::string, int64_t> positions) {
  setState(state().copyWith({.lastVideoPositions = std::move(positions)}));
}

bool ScheduleNotifier::checkAllVideosCompleted() const {
  const ScheduleState& s = state();
  const ContentItems* items = nullptr;
  bool waits = false;
  // The interval scene comes first, so it decides while both modes are on.
  if (s.isIntervalLiveMode && s.activeIntervalScene) {
    items = &s.activeIntervalScene->contentItems;
    waits = s.activeIntervalScene->waitForVideos;
  } else if (s.isScheduledLiveMode && s.activeScheduleScene) {
    items = &s.activeScheduleScene->contentItems;
    waits = s.activeScheduleScene->waitForVideos;
  } else {
    return false;
  }
  // A scene that does not wait for videos gives false, so false can mean either still playing or
  // nothing to wait for.
  if (!waits) return false;
  const auto ids = videoDisplayIds(*items, displayService_.displays());
  // Each video display needs its own mark: with videos on two displays and one marked, the answer
  // is false. An empty list gives true, so a waiting scene without videos on the present displays
  // counts as completed at once.
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    auto it = s.videoCompletedMap.find(id);
    return it != s.videoCompletedMap.end() && it->second;
  });
}

}  // namespace quorvel
