// The schedule panel's four context menus (the day type, free space, a time-of-day card, an
// interval card), built when they open: each entry's label, look and whether it is offered,
// and the controller's action it starts.
#include <set>

#include "app/core/models/model_labels.h"
#include "app/core/services/menu_actions.h"
#include "app/core/utils/detached_task.h"
#include "app/features/schedule/schedule_panel_controller.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

// One snapshot of the configured days feeds both the dots and the removal entry, so the two cannot
// disagree within one menu. The live state is read while the menu is built.
std::vector<SceneMenuEntry> SchedulePanelController::dayTypeMenu() {
  const std::set<DayType> configured = configuredDays();
  std::vector<SceneMenuEntry> out;
  for (DayType d : kDayOrder) {
    SceneMenuEntry e;
    e.label = dayTypeLabel(d, l10n());
    e.icon = SceneMenuIcon::calendar;
    e.tint = d == selectedDay_ ? MenuTint::accent : MenuTint::normal;
    e.mark = d == selectedDay_ ? MenuMark::check : MenuMark::none;
    // The everyday entry gets no dot even when the set holds it; the dot marks a weekday that has
    // a schedule of its own.
    e.trailingDot = d != DayType::everyDay && configured.contains(d);
    e.enabled = !isLive();
    // A disabled entry keeps an empty handler, so nothing can start from it. `d` is captured by
    // value because the loop variable is gone by the time the operator chooses.
    if (e.enabled) e.onChoose = [this, d] { selectDay(d); };
    out.push_back(std::move(e));
  }
  // With Monday shown and no Monday schedule, the menu ends after the day types, without a
  // divider.
  if (selectedDay_ != DayType::everyDay && configured.contains(selectedDay_)) {
    out.push_back(SceneMenuEntry::divider());
    SceneMenuEntry e;
    e.label = l10n().schedule_useEveryDaySchedule();
    e.icon = SceneMenuIcon::bin;
    e.tint = MenuTint::warning;
    e.enabled = !isLive();
    if (e.enabled) e.onChoose = [this] { removeCurrentDaySchedule(); };
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SceneMenuEntry> SchedulePanelController::emptySpaceMenu() {
  // The selection goes first, even while live, when every entry below comes out disabled.
  selection_.clear();
  changed();
  const bool on = !isLive();
  const bool timeOfDay = currentMode() == ScheduleMode::timeOfDay;
  std::vector<SceneMenuEntry> out;
  SceneMenuEntry add;
  add.label = l10n().schedule_addScene();
  add.icon = SceneMenuIcon::add;
  add.enabled = on;
  // The mode is captured as it was when the menu was built, so the entry adds to the kind of list
  // the operator pressed on.
  if (on) add.onChoose = [this, timeOfDay] { timeOfDay ? addScene() : addIntervalScene(); };
  out.push_back(std::move(add));
  // Both entries work on the boundaries between scenes of a day. A single scene has no inner
  // boundary and interval mode has no times of day, so neither case offers them.
  if (timeOfDay && currentDaySchedule().scenes.size() > 1) {
    // Without dialogs the entry is left out, not greyed; greying is kept for the live state.
    if (dialogs_) {
      SceneMenuEntry timeline;
      timeline.label = l10n().schedule_editTimelineEllipsis();
      timeline.icon = SceneMenuIcon::timeline;
      timeline.enabled = on;
      // The editor is a coroutine that runs on after the menu has closed, so it is started
      // detached and the handler returns without waiting for the result.
      if (on) timeline.onChoose = [this] { spawnDetached(showTimelineEditor(), "schedule panel: edit timeline"); };
      out.push_back(std::move(timeline));
    }
    SceneMenuEntry e;
    e.label = l10n().schedule_distributeEvenly();
    e.icon = SceneMenuIcon::distribute;
    e.enabled = on;
    if (on) e.onChoose = [this] { distributeEvenly(); };
    out.push_back(std::move(e));
  }
  out.push_back(SceneMenuEntry::divider());
  SceneMenuEntry clear;
  clear.label = l10n().schedule_clearAllScenes();
  clear.icon = SceneMenuIcon::bin;
  clear.tint = MenuTint::destructive;
  clear.enabled = on;
  if (on) clear.onChoose = [this] { clearAllScenes(); };
  out.push_back(std::move(clear));
  SceneMenuEntry reset;
  reset.label = l10n().display_resetAllScenesAndContent();
  reset.icon = SceneMenuIcon::restart;
  reset.tint = MenuTint::destructive;
  reset.enabled = on;
  // This entry goes to the shared menu actions and not to a schedule edit of this class, as do the
  // `reset` handlers of the card menus.
  if (on) reset.onChoose = [this] { menuActions_.triggerClearAllContent(); };
  out.push_back(std::move(reset));
  return out;
}

// The day is held in a local copy because `found` points into it and is used again for the import
// index further down.
std::vector<SceneMenuEntry> SchedulePanelController::sceneMenu(const std::string& id) {
  const DaySchedule day = currentDaySchedule();
  const ScheduleScene* found = day.findScene(id);
  if (!found) return {};
  // The handlers run after this function has returned, so they capture this copy or the id, not
  // the pointer into the local day.
  const ScheduleScene scene = *found;
  auto reset = [this] { menuActions_.triggerClearAllContent(); };
  // With A and B selected, a press on B gets the menu for both, while a press on C falls through
  // and makes C the only selected card.
  if (selection_.size() > 1 && selection_.contains(id)) {
    // Sets drop duplicates, so one element means the selected scenes agree and two or more mean
    // they differ. Modes X, X and Y arrive as {X, Y}.
    std::set<DisplayMode> modes;
    std::set<bool> waits;
    for (const ScheduleScene& s : day.scenes) {
      if (!selection_.contains(s.id)) continue;
      modes.insert(s.displayMode);
      waits.insert(s.waitForVideos);
    }
    MultiSceneMenuActions a;
    a.onDeleteSelected = [this] { deleteSelectedScenes(); };
    a.onWaitForVideosChange = [this](bool v) { setWaitForVideosOnSelectedScenes(v); };
    a.onDisplayModeChange = [this](DisplayMode m) { setDisplayModeOnSelectedScenes(m); };
    a.onDistributeEvenly = [this] { distributeEvenly(); };
    a.onClearAllScenes = [this] { clearAllScenes(); };
    a.onResetAllContent = reset;
    return SceneContextMenu::buildForMultiScheduleScenes(l10n(), isLive(), selection_.size(),
                                                         static_cast<int>(day.scenes.size()), modes, waits, a);
  }
  // Reached only when the card is not part of a multi-selection. Restarting here keeps the
  // highlighted card and the card the menu acts on the same.
  selection_.restartAt(id);
  changed();
  ScheduleSceneMenuActions a;
  if (dialogs_) a.onEdit = [this, scene] { spawnDetached(editScene(scene), "schedule panel: edit scene"); };
  // Entries that copy, remove or add scenes carry just the id; those that change a property carry
  // the scene as it was when the menu opened.
  a.onDuplicate = [this, id] { duplicateScene(id); };
  a.onDelete = [this, id] { deleteScene(id); };
  a.onAddAbove = [this, id] { addSceneBefore(id); };
  a.onAddBelow = [this, id] { addSceneAfter(id); };
  a.onToggleWaitForVideos = [this, scene](bool v) { setSceneWaitForVideos(scene, v); };
  a.onDisplayModeChange = [this, scene](DisplayMode m) { setSceneDisplayMode(scene, m); };
  a.onDistributeEvenly = [this] { distributeEvenly(); };
  if (inputs_.onImportSceneContentFromServer) {
    // The index in the list as it was when the menu opened.
    const int index = static_cast<int>(found - day.scenes.data());
    // The handler itself is copied, so a later setInputs() neither swaps nor empties it under an
    // open menu.
    a.onImportFromServer = [fn = inputs_.onImportSceneContentFromServer, index] { fn(index); };
  }
  a.onClearAllScenes = [this] { clearAllScenes(); };
  a.onResetAllContent = reset;
  // The size test tells the builder whether this card is the only scene of the day.
  return SceneContextMenu::buildForScheduleScene(l10n(), isLive(), day.scenes.size() == 1, scene, a);
}

std::vector<SceneMenuEntry> SchedulePanelController::intervalSceneMenu(const std::string& id) {
  // intervalSchedule() answers a reference. The copy keeps `found` valid through changed() below,
  // whatever the change handler does to the schedule.
  const IntervalSchedule list = intervalSchedule();
  const IntervalScene* found = list.findScene(id);
  if (!found) return {};
  const IntervalScene scene = *found;
  auto reset = [this] { menuActions_.triggerClearAllContent(); };
  if (selection_.size() > 1 && selection_.contains(id)) {
    std::set<DisplayMode> modes;
    // A scene without a duration counts as a value of its own: none, 5 and 5 become {none, 5},
    // which is a mixed selection.
    std::set<std::optional<int>> durations;
    std::set<bool> waits;
    for (const IntervalScene& s : list.scenes) {
      if (!selection_.contains(s.id)) continue;
      modes.insert(s.displayMode);
      durations.insert(s.durationMinutes);
      waits.insert(s.waitForVideos);
    }
    MultiSceneMenuActions a;
    a.onDeleteSelected = [this] { deleteSelectedIntervalScenes(); };
    a.onWaitForVideosChange = [this](bool v) { setWaitForVideosOnSelectedIntervalScenes(v); };
    a.onDisplayModeChange = [this](DisplayMode m) { setDisplayModeOnSelectedIntervalScenes(m); };
    // Interval scenes take a duration handler here where the time-of-day menu has the even
    // distribution.
    a.onDurationChange = [this](std::optional<int> m) { setDurationOnSelectedIntervalScenes(m); };
    a.onClearAllScenes = [this] { clearAllScenes(); };
    a.onResetAllContent = reset;
    return SceneContextMenu::buildForMultiIntervalScenes(
        l10n(), isLive(), selection_.size(), static_cast<int>(list.scenes.size()), modes, durations, waits, a);
  }
  selection_.restartAt(id);
  changed();
  IntervalSceneMenuActions a;
  if (dialogs_) {
    a.onEdit = [this, scene] { spawnDetached(editIntervalScene(scene), "schedule panel: edit interval scene"); };
  }
  a.onDuplicate = [this, id] { duplicateIntervalScene(id); };
  a.onDelete = [this, id] { deleteIntervalScene(id); };
  // One method serves both sides; the flag picks above (true) or below (false) the card.
  a.onAddAbove = [this, id] { addIntervalSceneAt(id, true); };
  a.onAddBelow = [this, id] { addIntervalSceneAt(id, false); };
  a.onToggleWaitForVideos = [this, scene](bool v) { setIntervalSceneWaitForVideos(scene, v); };
  a.onDisplayModeChange = [this, scene](DisplayMode m) { setIntervalSceneDisplayMode(scene, m); };
  a.onDurationChange = [this, scene](std::optional<int> m) { setIntervalSceneDuration(scene, m); };
  if (inputs_.onImportSceneContentFromServer) {
    // Pointer distance from the first element gives the zero-based position: the third scene
    // yields 2.
    const int index = static_cast<int>(found - list.scenes.data());
    a.onImportFromServer = [fn = inputs_.onImportSceneContentFromServer, index] { fn(index); };
  }
  a.onClearAllScenes = [this] { clearAllScenes(); };
  a.onResetAllContent = reset;
  return SceneContextMenu::buildForIntervalScene(l10n(), isLive(), list.scenes.size() == 1, scene, a);
}

}  // namespace quorvel
