/*
 * Turns the operator's input on the schedule panel into edits of the schedule service and tells
 * the panel when to redraw. Events from the service, the live state, the scene selection and the
 * preferences end in changed(). An edit usually takes a copy of the current schedule, derives a
 * new one, hands it to the service and reports a scene through the callbacks in inputs_. Simple
 * edits run detached and report at once; edits made in a dialog are coroutines that read the
 * schedule again after the dialog closes and report once the save succeeded. The shown day and the
 * multi-selection are kept here, the schedule itself in the service.
 */
#include "app/features/schedule/schedule_panel_controller.h"

#include <algorithm>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/models/model_labels.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/utils/detached_task.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_show/live_display_state.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Keeps the order of the scenes, because the click handlers pass the result to selection_ as the
// order of the cards.
template <typename Scene>
std::vector<std::string> idsOf(const std::vector<Scene>& scenes) {
  std::vector<std::string> ids;
  ids.reserve(scenes.size());
  for (const Scene& s : scenes) ids.push_back(s.id);
  return ids;
}

// Gives -1 when no scene has the id, so callers test the sign before they cast the result to
// size_t.
template <typename Scene>
int indexOf(const std::vector<Scene>& scenes, const std::string& id) {
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Awaits an edit of the schedule service: true once it is stored. A save that fails was undone
// by the service, which logged it and told the operator: for the edit's starter it is an
// outcome (false), not an error.
QCoro::Task<bool> saved(QCoro::Task<void> edit) {
  bool ok = true;
  try {
    co_await std::move(edit);
  } catch (const ScheduleSaveError&) {
    // Just the save error becomes a false result; an exception of another type passes on to
    // whoever awaits this task.
    ok = false;
  }
  co_return ok;
}

// Drops the result of saved(), so that a starter that does not wait for the outcome has a plain
// void task to detach. A failed save ends here quietly.
QCoro::Task<void> settled(QCoro::Task<void> edit) {
  QCoro::Task<bool> outcome = saved(std::move(edit));
  co_await std::move(outcome);
}

// The scene of `after` whose id `before` does not hold: the one an edit created.
const ScheduleScene* createdScene(const DaySchedule& before, const DaySchedule& after) {
  // With before holding a, b and after holding a, x, b, this yields x. The pointer points into
  // `after`, so that schedule must outlive it; null means the edit added nothing, and callers then
  // leave the selection as it is.
  for (const ScheduleScene& s : after.scenes) {
    if (!before.findScene(s.id)) return &s;
  }
  return nullptr;
}

}  // namespace

SchedulePanelController::SchedulePanelController(ScheduleService& service, SchedulePanelFeeds feeds,
                                                 MenuActions& menuActions,
                                                 std::function<const AppLocalizations&()> catalogue, DayType initialDay,
                                                 DialogPort* dialogs)
    : service_(service),
      feeds_(feeds),
      menuActions_(menuActions),
      catalogue_(std::move(catalogue)),
      dialogs_(dialogs),
      selectedDay_(initialDay),
      previousMode_(service.combinedSchedule().activeMode) {
  // Comes last, once the members are set, since the listeners use them. previousMode_ already
  // holds the service's mode, so a first change event in the same mode does not clear the
  // selection.
  follow();
}

// The callbacks capture a bare this, so the subscriptions are kept in subscriptions_ and must not
// outlive the controller.
void SchedulePanelController::follow() {
  // The schedule and the scene on air. The countdowns (every second while live) change nothing
  // the panel shows.
  subscriptions_.push_back(service_.eventStream([this](const ScheduleEvent& e) {
    if (const auto* c = std::get_if<ScheduleChangedEvent>(&e)) {
      onScheduleChanged(c->schedule);
    } else if (std::holds_alternative<ActiveSceneChangedEvent>(e) ||
               std::holds_alternative<IntervalSceneChangedEvent>(e)) {
      // Nothing is stored here: the scene on air is read from the service again by liveSceneId()
      // and liveIndex() when they are asked.
      changed();
    }
  }));
  // The stored schedule read at start-up comes without a change event.
  subscriptions_.push_back(service_.loadedStream([this] { onScheduleChanged(schedule()); }));
  // Live or not, controller mode or not; positions and sync figures change nothing here.
  subscriptions_.push_back(feeds_.live.addListener([this](const LiveDisplayState& before, const LiveDisplayState& now) {
    if (before.isLive != now.isLive || before.isControllerMode != now.isControllerMode) changed();
  }));
  subscriptions_.push_back(feeds_.selection.addListener(
      [this](const ScheduleState& before, const ScheduleState& now) { onSelectionChanged(before, now); }));
  subscriptions_.push_back(feeds_.prefs.changeStream([this](const std::string& key) {
    if (key.empty() || key == prefkeys::kMidiEnabled) changed();
  }));
}

bool SchedulePanelController::isLive() const { return feeds_.live.state().isLive; }

bool SchedulePanelController::isControllerLive() const {
  const LiveDisplayState& s = feeds_.live.state();
  return s.isLive && s.isControllerMode;
}

// The single scene the rest of the app treats as selected, as opposed to selection_, which holds
// the ids gathered by clicks with a modifier. The controller does not write this one itself; it
// reports a scene through inputs_ and reads the state back here.
std::optional<ScheduleScene> SchedulePanelController::selectedScheduleScene() const {
  return feeds_.selection.state().selectedScheduleScene;
}

std::optional<IntervalScene> SchedulePanelController::selectedIntervalScene() const {
  return feeds_.selection.state().selectedIntervalScene;
}

bool SchedulePanelController::midiEnabled() const { return feeds_.prefs.getBool(prefkeys::kMidiEnabled, false); }

// A reference into the service, not a snapshot. Code that needs the state from before an edit or a
// dialog has to copy it, and code that needs the state after one has to ask again.
const CombinedSchedule& SchedulePanelController::schedule() const { return service_.combinedSchedule(); }

ScheduleMode SchedulePanelController::currentMode() const { return schedule().activeMode; }

// Returned by value, so a caller can hold it as the "before" of an edit while the service moves
// on.
DaySchedule SchedulePanelController::currentDaySchedule() const {
  return schedule().timeOfDaySchedule.getScheduleForDay(selectedDay_);
}

const IntervalSchedule& SchedulePanelController::intervalSchedule() const { return schedule().intervalSchedule; }

// A day counts as configured when it has an entry in the map, even if that entry holds no scenes.
std::set<DayType> SchedulePanelController::configuredDays() const {
  std::set<DayType> days;
  for (const auto& [day, value] : schedule().timeOfDaySchedule.daySchedules) days.insert(day);
  return days;
}

// Answers for the time-of-day states; in an interval state the result is empty, and liveIndex()
// serves those cards. While videos are awaited, the id is that of the state's current scene.
std::optional<std::string> SchedulePanelController::liveSceneId() const {
  const ScheduleLiveState& s = service_.liveState();
  if (const auto* live = std::get_if<TimeOfDayLive>(&s)) {
    if (live->activeScene) return live->activeScene->id;
  } else if (const auto* waiting = std::get_if<TimeOfDayWaitingForVideos>(&s)) {
    if (waiting->currentScene) return waiting->currentScene->id;
  }
  return std::nullopt;
}

std::optional<int> SchedulePanelController::liveIndex() const {
  if (!isLive()) return std::nullopt;
  const ScheduleLiveState& s = service_.liveState();
  if (const auto* live = std::get_if<IntervalLive>(&s)) return live->currentSceneIndex;
  if (const auto* waiting = std::get_if<IntervalWaitingForVideos>(&s)) return waiting->currentSceneIndex;
  // Live, but the service's state is not an interval one: the first index stands in. A value here
  // therefore does not prove that an interval schedule is running.
  return 0;
}

std::vector<DayType> SchedulePanelController::copyFromChoices() const {
  const std::set<DayType> configured = configuredDays();
  // The everyDay entry is put in first and skipped in the loop, so it appears once. The rest
  // follow kDayOrder: with days A and B configured and A selected, the result is everyDay, B.
  std::vector<DayType> out{DayType::everyDay};
  for (DayType d : kDayOrder) {
    if (d != DayType::everyDay && configured.contains(d) && d != selectedDay_) out.push_back(d);
  }
  return out;
}

void SchedulePanelController::onScheduleChanged(const CombinedSchedule& s) {
  // The ids in selection_ belong to the scenes of one mode, so they are dropped when the mode
  // changes. A change within the same mode keeps them.
  if (s.activeMode != previousMode_) {
    selection_.clear();
    previousMode_ = s.activeMode;
  }
  changed();
}

void SchedulePanelController::onSelectionChanged(const ScheduleState& before, const ScheduleState& now) {
  // The day type chosen elsewhere (the stored one restored at start, an import) is the one shown;
  // the panel's own choice comes back here unchanged.
  const bool dayChanged = before.selectedDayType != now.selectedDayType && now.selectedDayType != selectedDay_;
  if (dayChanged) {
    // The day is taken over without calling onDayTypeChanged: the choice came from outside, and
    // reporting it would send it straight back.
    selectedDay_ = now.selectedDayType;
    selection_.clear();
  }
  // Scenes compare by id: a scene whose content changed is drawn from the schedule anyway.
  if (dayChanged || before.selectedScheduleScene != now.selectedScheduleScene ||
      before.selectedIntervalScene != now.selectedIntervalScene ||
      before.isScheduledLiveMode != now.isScheduledLiveMode || before.isIntervalLiveMode != now.isIntervalLiveMode) {
    changed();
  }
}

void SchedulePanelController::changed() {
  // The panel may not have registered a callback yet; the change is then simply not announced, and
  // a later build reads the current answers anyway.
  if (onChanged_) onChanged_();
}

// A QCoro task starts running when it is called, so the edit has already gone as far as its first
// suspension when it arrives here. Callers go on at once and report their scene without knowing
// whether the save succeeds; `what` names the detached task.
void SchedulePanelController::store(QCoro::Task<void>&& edit, const char* what) {
  spawnDetached(settled(std::move(edit)), what);
}

// The service receives the whole day, so `day` must be derived from the current schedule; one
// built from an older copy would overwrite edits made since.
void SchedulePanelController::storeDay(const DaySchedule& day) {
  store(service_.updateDaySchedule(day), "schedule panel: store day schedule");
}

void SchedulePanelController::storeInterval(const IntervalSchedule& schedule) {
  store(service_.updateIntervalSchedule(schedule), "schedule panel: store interval schedule");
}

void SchedulePanelController::reportScene(const ScheduleScene& scene) {
  if (inputs_.onScheduleSceneSelected) inputs_.onScheduleSceneSelected(scene);
}

void SchedulePanelController::reportIntervalScene(const IntervalScene& scene) {
  if (inputs_.onIntervalSceneSelected) inputs_.onIntervalSceneSelected(scene);
}

// An empty day reports nothing, which leaves the earlier selection in place.
void SchedulePanelController::reportFirstSceneOf(const DaySchedule& day) {
  if (!day.scenes.empty()) reportScene(day.scenes.front());
}

// Counts the scenes before the new one is added: with 3 scenes the number is 4. After a deletion a
// number can come up again, so scenes must be told apart by id and not by name.
std::string SchedulePanelController::nextIntervalSceneName() const {
  return l10n().schedule_sceneDefaultName().toStdString() + " " + std::to_string(intervalSchedule().scenes.size() + 1);
}

// --- Pointer ------------------------------------------------------------------------------------

void SchedulePanelController::sceneClicked(const ScheduleScene& scene, ClickModifier modifier) {
  std::optional<std::string> selectedId;
  if (const auto selected = selectedScheduleScene()) selectedId = selected->id;
  // click() updates the multi-selection and tells whether this was a plain click. It gets the
  // selected scene's id and the ids in card order along with the clicked one.
  const bool plain = selection_.click(scene.id, modifier, selectedId, idsOf(currentDaySchedule().scenes));
  changed();
  // A click with a modifier changes the multi-selection alone; the scene selected in the rest of
  // the app stays.
  if (plain) reportScene(scene);
}

void SchedulePanelController::intervalSceneClicked(const IntervalScene& scene, ClickModifier modifier) {
  std::optional<std::string> selectedId;
  if (const auto selected = selectedIntervalScene()) selectedId = selected->id;
  // Works as in sceneClicked(), but with the interval scenes' ids, as both modes share one
  // selection_.
  const bool plain = selection_.click(scene.id, modifier, selectedId, idsOf(intervalSchedule().scenes));
  changed();
  if (plain) reportIntervalScene(scene);
}

// --- Day types ----------------------------------------------------------------------------------

void SchedulePanelController::selectDay(DayType day) {
  // Set before onDayTypeChanged is called: when the choice comes back through
  // onSelectionChanged(), the day is already the shown one and is not handled as a change from
  // elsewhere.
  selectedDay_ = day;
  selection_.clear();
  changed();
  if (inputs_.onDayTypeChanged) inputs_.onDayTypeChanged(day);
  // Choosing a day without a schedule of its own gives it a default one right away. The everyDay
  // type is left out of this.
  if (day != DayType::everyDay && !configuredDays().contains(day)) {
    storeDay(DaySchedule::defaultSchedule(day, l10n().schedule_allDayName().toStdString()));
  }
  // Reads the schedule again instead of using the default built above, so it counts on the service
  // holding the new day by the time storeDay() returns.
  reportFirstSceneOf(currentDaySchedule());
}

void SchedulePanelController::removeCurrentDaySchedule() {
  // The removal has to come first, since selectedDay_ still names the day to remove; the next line
  // moves the panel to everyDay.
  store(service_.removeDaySchedule(selectedDay_), "schedule panel: use the Every Day schedule");
  selectedDay_ = DayType::everyDay;
  changed();
  if (inputs_.onDayTypeChanged) inputs_.onDayTypeChanged(DayType::everyDay);
  reportFirstSceneOf(currentDaySchedule());
}

// --- Time-of-day edits --------------------------------------------------------------------------

void SchedulePanelController::addScene() {
  // Without a selected scene the anchor stays empty, and DayScheduleMutations decides where the
  // new scene goes.
  std::optional<std::string> anchor;
  if (const auto selected = selectedScheduleScene()) anchor = selected->id;
  // A copy from before the edit is needed because createdScene() finds the new scene by comparing
  // ids.
  const DaySchedule before = currentDaySchedule();
  const DaySchedule after = DayScheduleMutations::addScene(before, anchor, l10n().schedule_allDayName().toStdString(),
                                                           l10n().schedule_newSceneName().toStdString());
  storeDay(after);
  if (const ScheduleScene* created = createdScene(before, after)) reportScene(*created);
}

// The same mutation as in addScene(), anchored to the given card instead of the selected scene.
void SchedulePanelController::addSceneAfter(const std::string& id) {
  const DaySchedule before = currentDaySchedule();
  const DaySchedule after = DayScheduleMutations::addScene(before, id, l10n().schedule_allDayName().toStdString(),
                                                           l10n().schedule_newSceneName().toStdString());
  storeDay(after);
  if (const ScheduleScene* created = createdScene(before, after)) reportScene(*created);
}

void SchedulePanelController::addSceneBefore(const std::string& id) {
  const DaySchedule before = currentDaySchedule();
  const DaySchedule after =
      DayScheduleMutations::addSceneBefore(before, id, l10n().schedule_newSceneName().toStdString());
  storeDay(after);
  // The new scene is reported from `after`, so this does not depend on the save having finished.
  if (const ScheduleScene* created = createdScene(before, after)) reportScene(*created);
}

void SchedulePanelController::deleteScene(const std::string& id) {
  const DaySchedule after = DayScheduleMutations::deleteScene(currentDaySchedule(), id);
  storeDay(after);
  // The selection moves just when the deleted scene was the selected one. The first remaining
  // scene takes over; if none remains, nothing is reported.
  if (const auto selected = selectedScheduleScene(); selected && selected->id == id) reportFirstSceneOf(after);
}

void SchedulePanelController::duplicateScene(const std::string& id) {
  const DaySchedule before = currentDaySchedule();
  const DaySchedule after = DayScheduleMutations::duplicateScene(before, id);
  storeDay(after);
  if (const ScheduleScene* created = createdScene(before, after)) reportScene(*created);
}

void SchedulePanelController::reorderScenes(int oldIndex, int newIndex) {
  const DaySchedule after = DayScheduleMutations::reorderScenes(currentDaySchedule(), oldIndex, newIndex);
  storeDay(after);
  // The selected scene is reported again from `after`, so that listeners get it as the reorder
  // left it and not their earlier copy. If its id is gone, the first scene takes its place.
  const auto selected = selectedScheduleScene();
  if (!selected) return;
  if (const ScheduleScene* s = after.findScene(selected->id)) {
    reportScene(*s);
  } else {
    reportFirstSceneOf(after);
  }
}

// Takes the scene by value because the coroutine outlives its caller: editSceneAt() passes an
// element of a local schedule that is gone while the editor is still open.
QCoro::Task<void> SchedulePanelController::editScene(ScheduleScene scene) {
  // Expires together with the controller. It is a local of the coroutine, so it can still be
  // tested after a co_await when `this` may be gone; no member may be touched before that test.
  const std::weak_ptr<int> alive = lifetime_;
  // The neighbours as they are now; the scene as the day holds it (a menu may have kept an
  // older copy).
  const DaySchedule opened = currentDaySchedule();
  const int i = indexOf(opened.scenes, scene.id);
  if (i < 0 || !dialogs_) co_return;
  const auto at = static_cast<size_t>(i);
  const bool last = at + 1 == opened.scenes.size();
  const ScheduleScene original = opened.scenes[at];
  // The previous scene must keep kMinDonorMinutes when its end follows the new start. If it starts
  // at 480, this scene can start at 480 plus that minimum at the earliest; the first scene can go
  // back to 0.
  const int minStart = i == 0 ? 0 : opened.scenes[at - 1].startMinutes + DayScheduleMutations::kMinDonorMinutes;
  // The mirror image for the next scene: if that one ends at 1080, this scene must end at least
  // the minimum before 1080. The last scene can run to 1440, the minutes of a full day.
  const int maxEnd = last ? 1440 : opened.scenes[at + 1].endMinutes - DayScheduleMutations::kMinDonorMinutes;
  const std::optional<ScheduleScene> edited = co_await dialogs_->editScene(original, minStart, maxEnd);
  if (alive.expired() || !edited) co_return;
  // The edit lands on the day as it is once the editor closes, with only what the editor changes
  // (the name, the times, waiting for videos): content that reached the scene meanwhile (an add
  // that was still opening) is kept. The neighbours follow its boundaries so the day stays without
  // gaps. A scene removed meanwhile (an import, say) is not brought back, and its old neighbours
  // keep their times.
  const DaySchedule now = currentDaySchedule();
  const ScheduleScene* current = now.findScene(edited->id);
  if (!current) co_return;
  const ScheduleScene written = current->copyWith({.name = edited->name,
                                                   .startMinutes = edited->startMinutes,
                                                   .endMinutes = edited->endMinutes,
                                                   .waitForVideos = edited->waitForVideos});
  DaySchedule day = DayScheduleMutations::updateScene(now, written);
  // The previous scene is touched just when the start really moved. If it moves from 600 to 570,
  // the previous scene's end becomes 570. The neighbour is looked up by its old id, and the change
  // goes onto `day`, which already holds the edited scene.
  if (i > 0 && edited->startMinutes != original.startMinutes) {
    if (const ScheduleScene* before = now.findScene(opened.scenes[at - 1].id))
      day = DayScheduleMutations::updateScene(day, before->copyWith({.endMinutes = edited->startMinutes}));
  }
  // The same for the next scene: an end moved from 720 to 750 makes it start at 750.
  if (!last && edited->endMinutes != original.endMinutes) {
    if (const ScheduleScene* after = now.findScene(opened.scenes[at + 1].id))
      day = DayScheduleMutations::updateScene(day, after->copyWith({.startMinutes = edited->endMinutes}));
  }
  QCoro::Task<bool> save = saved(service_.updateDaySchedule(day));
  const bool stored = co_await std::move(save);
  // Unlike the detached edits, this one waits for the result: after a failed save the service has
  // undone the edit, and reporting `written` would show times that are not stored.
  if (!stored || alive.expired()) co_return;
  reportScene(written);
}

bool SchedulePanelController::canEditTimeline() const {
  // Two scenes are the minimum because a single one has no boundary with a neighbour.
  return dialogs_ && !isLive() && currentMode() == ScheduleMode::timeOfDay && currentDaySchedule().scenes.size() >= 2;
}

QCoro::Task<void> SchedulePanelController::showTimelineEditor() {
  // Tested here as well, so a call at a moment when the editor is not allowed, such as while live,
  // does nothing.
  if (!canEditTimeline()) co_return;
  const std::weak_ptr<int> alive = lifetime_;
  const DaySchedule opened = currentDaySchedule();
  const std::optional<DaySchedule> timed = co_await dialogs_->editTimeline(opened);
  if (alive.expired() || !timed) co_return;
  // The timeline changes the scenes' times only: they land on the day as it is once the editor
  // closes, and content that reached a scene meanwhile (an add that was still opening) is kept.
  // A day whose scenes changed meanwhile (an import) takes no times meant for other scenes.
  const DaySchedule now = currentDaySchedule();
  std::vector<std::string> openedIds, nowIds;
  for (const ScheduleScene& scene : opened.scenes) openedIds.push_back(scene.id);
  for (const ScheduleScene& scene : now.scenes) nowIds.push_back(scene.id);
  // The lists are compared with their order: a, b, c against a, c, b counts as changed too,
  // because the times belong to positions in the day as well as to scenes.
  if (openedIds != nowIds) {
    qv::Log::warning("SCHEDULE", "Timeline not saved: the day's scenes changed while it was open");
    co_return;
  }
  // Collects the new times scene by scene. The steps in between may overlap or leave gaps, so just
  // the finished day is handed to the service.
  std::optional<DaySchedule> edited = now;
  for (const ScheduleScene& scene : timed->scenes) {
    if (const ScheduleScene* current = now.findScene(scene.id)) {
      edited = DayScheduleMutations::updateScene(
          *edited, current->copyWith({.startMinutes = scene.startMinutes, .endMinutes = scene.endMinutes}));
    }
  }
  QCoro::Task<bool> save = saved(service_.updateDaySchedule(*edited));
  const bool stored = co_await std::move(save);
  if (!stored || alive.expired()) co_return;
  const auto selected = selectedScheduleScene();
  if (!selected) co_return;
  // The selected scene may have new times, so it is reported again from the stored day.
  if (const ScheduleScene* s = edited->findScene(selected->id)) {
    reportScene(*s);
  } else {
    reportFirstSceneOf(*edited);
  }
}

// A card's menu keeps the copy of the scene it was opened with: its choice is written onto the
// scene as stored when it is made, so content that reached the scene while the menu was open is
// kept.
void SchedulePanelController::setSceneDisplayMode(const ScheduleScene& scene, DisplayMode mode) {
  const DaySchedule day = currentDaySchedule();
  const ScheduleScene* current = day.findScene(scene.id);
  // The scene was removed while the menu was open; writing it back would revive it.
  if (!current) return;
  const ScheduleScene edited = current->copyWith({.displayMode = mode});
  storeDay(DayScheduleMutations::updateScene(day, edited));
  // Reports the edited scene even if another one was selected, so a choice in a card's menu also
  // selects that card.
  reportScene(edited);
}

void SchedulePanelController::setSceneWaitForVideos(const ScheduleScene& scene, bool value) {
  const DaySchedule day = currentDaySchedule();
  const ScheduleScene* current = day.findScene(scene.id);
  if (!current) return;
  const ScheduleScene edited = current->copyWith({.waitForVideos = value});
  storeDay(DayScheduleMutations::updateScene(day, edited));
  reportScene(edited);
}

void SchedulePanelController::setDisplayModeOnSelectedScenes(DisplayMode mode) {
  // All selected scenes change in one store, so there is one save for the group. No scene is
  // reported, and selection_ is kept so that another setting can be applied to the same cards.
  storeDay(DayScheduleMutations::updateScenes(currentDaySchedule(), selectedIds(), [mode](const ScheduleScene& s) {
    return s.copyWith({.displayMode = mode});
  }));
}

void SchedulePanelController::setWaitForVideosOnSelectedScenes(bool value) {
  storeDay(DayScheduleMutations::updateScenes(currentDaySchedule(), selectedIds(), [value](const ScheduleScene& s) {
    return s.copyWith({.waitForVideos = value});
  }));
}

void SchedulePanelController::deleteSelectedScenes() {
  // With nothing selected, no unchanged day is saved and the selected scene does not jump to the
  // first one.
  if (selection_.size() == 0) return;
  const DaySchedule after = DayScheduleMutations::deleteScenes(currentDaySchedule(), selectedIds());
  storeDay(after);
  // Comes after the deletion, which still needs the ids; afterwards they would name scenes that no
  // longer exist.
  selection_.clearIds();
  changed();
  reportFirstSceneOf(after);
}

void SchedulePanelController::distributeEvenly() {
  const DaySchedule after = DayScheduleMutations::distributeEvenly(currentDaySchedule());
  storeDay(after);
  const auto selected = selectedScheduleScene();
  if (!selected) return;
  // Distributing changes the times, so the selected scene is reported again with its new ones.
  if (const ScheduleScene* s = after.findScene(selected->id)) reportScene(*s);
}

void SchedulePanelController::clearAllScenes() {
  selection_.clear();
  changed();
  // Clears the active mode alone, and in time-of-day mode just the shown day. What remains is a
  // default schedule, not an empty one.
  if (currentMode() == ScheduleMode::timeOfDay) {
    const DaySchedule day = DaySchedule::defaultSchedule(selectedDay_, l10n().schedule_allDayName().toStdString());
    storeDay(day);
    reportFirstSceneOf(day);
  } else {
    const IntervalSchedule list =
        IntervalSchedule::defaultSchedule(l10n().schedule_sceneDefaultName().toStdString() + " 1");
    storeInterval(list);
    // Relies on IntervalSchedule::defaultSchedule() returning at least one scene; front() on an
    // empty list is undefined.
    reportIntervalScene(list.scenes.front());
  }
}

// --- Interval edits -----------------------------------------------------------------------------

void SchedulePanelController::addIntervalScene() {
  store(service_.addIntervalScene(nextIntervalSceneName()), "schedule panel: add interval scene");
  // The service builds the new list itself, so the result is read back from it. This counts on the
  // change being visible in intervalSchedule() before the edit first suspends, ahead of the
  // finished save.
  if (!intervalSchedule().scenes.empty()) reportIntervalScene(intervalSchedule().scenes.back());
}

void SchedulePanelController::addIntervalSceneAt(const std::string& id, bool above) {
  const int i = indexOf(intervalSchedule().scenes, id);
  if (i < 0) return;
  // The place the new scene will have: for the card at index 2 it is 2 when inserting above and 3
  // when inserting below. The same index finds the new scene after the insertion.
  const int t = above ? i : i + 1;
  store(service_.addIntervalScene(nextIntervalSceneName(), t), "schedule panel: insert interval scene");
  const auto& scenes = intervalSchedule().scenes;
  if (t < static_cast<int>(scenes.size())) reportIntervalScene(scenes[static_cast<size_t>(t)]);
}

void SchedulePanelController::deleteIntervalScene(const std::string& id) {
  store(service_.deleteIntervalScene(id), "schedule panel: delete interval scene");
  const auto selected = selectedIntervalScene();
  // Read after the deletion, so front() is the first remaining scene. Deleting a scene that is not
  // selected leaves the selection alone.
  if (selected && selected->id == id && !intervalSchedule().scenes.empty()) {
    reportIntervalScene(intervalSchedule().scenes.front());
  }
}

void SchedulePanelController::duplicateIntervalScene(const std::string& id) {
  // Taken before the edit, because intervalSchedule() refers to the service's own list, which
  // grows with it.
  const size_t before = intervalSchedule().scenes.size();
  store(service_.duplicateIntervalScene(id), "schedule panel: duplicate interval scene");
  const auto& scenes = intervalSchedule().scenes;
  const int i = indexOf(scenes, id);
  // The copy is expected right behind its original: duplicating a in a, b gives a, copy, b, and
  // index 1 is reported. Without the size test, an edit that added nothing would select the
  // neighbour b.
  if (scenes.size() > before && i >= 0 && i + 1 < static_cast<int>(scenes.size())) {
    reportIntervalScene(scenes[static_cast<size_t>(i + 1)]);
  }
}

void SchedulePanelController::reorderIntervalScenes(int oldIndex, int newIndex) {
  store(service_.reorderIntervalScenes(oldIndex, newIndex), "schedule panel: reorder interval scenes");
  // Reported again after the move with the content the service now holds; if the selected scene is
  // gone, the first one takes over.
  const auto selected = selectedIntervalScene();
  if (!selected) return;
  const IntervalSchedule& list = intervalSchedule();
  if (const IntervalScene* s = list.findScene(selected->id)) {
    reportIntervalScene(*s);
  } else if (!list.scenes.empty()) {
    reportIntervalScene(list.scenes.front());
  }
}

QCoro::Task<void> SchedulePanelController::editIntervalScene(IntervalScene scene) {
  if (!dialogs_) co_return;
  const std::weak_ptr<int> alive = lifetime_;
  const std::optional<IntervalScene> result = co_await dialogs_->editIntervalScene(std::move(scene));
  if (alive.expired() || !result) co_return;
  // Only what the editor changes (the name, the duration, waiting for videos), onto the scene as
  // stored once it closes: content that reached the scene meanwhile is kept; a scene removed
  // meanwhile is not brought back.
  const IntervalScene* current = intervalSchedule().findScene(result->id);
  if (!current) co_return;
  // Fields not named here, such as the display mode, keep their stored value in copyWith().
  IntervalScene::Changes changes{.name = result->name, .waitForVideos = result->waitForVideos};
  if (result->durationMinutes) {
    changes.durationMinutes = *result->durationMinutes;
  } else {
    // An empty duration in the changes would read as "leave it as it is", so removing one needs
    // its own flag.
    changes.clearDuration = true;
  }
  const IntervalScene edited = current->copyWith(changes);
  QCoro::Task<bool> save = saved(service_.updateIntervalScene(edited));
  const bool stored = co_await std::move(save);
  if (!stored || alive.expired()) co_return;
  reportIntervalScene(edited);
}

void SchedulePanelController::setIntervalSceneDuration(const IntervalScene& scene, std::optional<int> minutes) {
  const IntervalScene* current = intervalSchedule().findScene(scene.id);
  if (!current) return;
  // No minutes means the scene loses its duration, 5 means it gets 5. The copy is made before the
  // store because `current` points into the service's own schedule.
  const IntervalScene edited =
      minutes ? current->copyWith({.durationMinutes = *minutes}) : current->copyWith({.clearDuration = true});
  store(service_.updateIntervalScene(edited), "schedule panel: interval scene duration");
  reportIntervalScene(edited);
}

void SchedulePanelController::setIntervalSceneDisplayMode(const IntervalScene& scene, DisplayMode mode) {
  const IntervalScene* current = intervalSchedule().findScene(scene.id);
  if (!current) return;
  const IntervalScene edited = current->copyWith({.displayMode = mode});
  store(service_.updateIntervalScene(edited), "schedule panel: interval scene display mode");
  reportIntervalScene(edited);
}

void SchedulePanelController::setIntervalSceneWaitForVideos(const IntervalScene& scene, bool value) {
  const IntervalScene* current = intervalSchedule().findScene(scene.id);
  // As with the other menu choices, a scene removed since the menu opened is left out and not
  // added again.
  if (!current) return;
  const IntervalScene edited = current->copyWith({.waitForVideos = value});
  store(service_.updateIntervalScene(edited), "schedule panel: interval scene wait for videos");
  reportIntervalScene(edited);
}

void SchedulePanelController::setDurationOnSelectedIntervalScenes(std::optional<int> minutes) {
  // One store for the whole selection, with the same rule as for a single scene: no value clears
  // the duration. No scene is reported.
  storeInterval(intervalSchedule().updateScenes(selectedIds(), [minutes](const IntervalScene& s) {
    return minutes ? s.copyWith({.durationMinutes = *minutes}) : s.copyWith({.clearDuration = true});
  }));
}

void SchedulePanelController::setDisplayModeOnSelectedIntervalScenes(DisplayMode mode) {
  storeInterval(intervalSchedule().updateScenes(
      selectedIds(), [mode](const IntervalScene& s) { return s.copyWith({.displayMode = mode}); }));
}

void SchedulePanelController::setWaitForVideosOnSelectedIntervalScenes(bool value) {
  storeInterval(intervalSchedule().updateScenes(
      selectedIds(), [value](const IntervalScene& s) { return s.copyWith({.waitForVideos = value}); }));
}

void SchedulePanelController::deleteSelectedIntervalScenes() {
  if (selection_.size() == 0) return;
  const IntervalSchedule after = intervalSchedule().deleteScenes(selectedIds());
  // Stored and reported from the same local `after`; the first remaining scene is selected whether
  // or not the selected one was deleted.
  storeInterval(after);
  selection_.clearIds();
  changed();
  if (!after.scenes.empty()) reportIntervalScene(after.scenes.front());
}

void SchedulePanelController::editSceneAt(int index) {
  // An index outside the list, below zero or past the end, is ignored in both modes.
  if (index < 0) return;
  const auto at = static_cast<size_t>(index);
  if (currentMode() == ScheduleMode::timeOfDay) {
    const DaySchedule day = currentDaySchedule();
    // editScene() looks the scene up again by id, so this copy mainly serves to name it. In
    // time-of-day mode there is no live check here.
    if (at < day.scenes.size()) spawnDetached(editScene(day.scenes[at]), "schedule panel: edit scene");
  } else if (!isLive()) {
    // Interval cards offer no edit while live.
    const auto& scenes = intervalSchedule().scenes;
    if (at < scenes.size()) spawnDetached(editIntervalScene(scenes[at]), "schedule panel: edit interval scene");
  }
}

// --- Modes and copying --------------------------------------------------------------------------

QCoro::Task<void> SchedulePanelController::switchToInterval() {
  const std::weak_ptr<int> alive = lifetime_;
  // Copied before the question, so what is taken over is the day as it was when the operator was
  // asked.
  const DaySchedule day = currentDaySchedule();
  // Asks just when there is something to copy and no interval content that the copy would replace.
  if (dialogs_ && day.hasContent() && intervalSchedule().isEmpty()) {
    const QString from = selectedDay_ == DayType::everyDay
                             ? l10n().schedule_modeTimeOfDay()
                             : l10n().schedule_modeDayTimeOfDay(dayTypeLabel(selectedDay_, l10n()));
    const std::optional<bool> copy = co_await dialogs_->askCopyScenes(from, l10n().schedule_modeInterval());
    if (alive.expired()) co_return;
    // A question closed without an answer counts as no. In both cases the mode is still switched
    // below.
    if (copy.value_or(false)) {
      const IntervalSchedule copied = IntervalSchedule::fromScheduleScenes(day.scenes);
      // Stored before the mode changes, so that the interval list already has its scenes when the
      // panel is drawn in the new mode.
      storeInterval(copied);
      if (!copied.scenes.empty()) reportIntervalScene(copied.scenes.front());
    }
  }
  // The mode change comes back through onScheduleChanged(), which then clears the multi-selection.
  store(service_.setScheduleMode(ScheduleMode::interval), "schedule panel: switch to interval");
  if (!intervalSchedule().scenes.empty()) reportIntervalScene(intervalSchedule().scenes.front());
}

QCoro::Task<void> SchedulePanelController::switchToTimeOfDay() {
  const std::weak_ptr<int> alive = lifetime_;
  const bool intervalHasContent = intervalSchedule().hasContent();
  // The target is judged over the whole time-of-day schedule, not just the shown day: content
  // elsewhere in it is enough to skip the question.
  if (dialogs_ && intervalHasContent && schedule().timeOfDaySchedule.isEmpty()) {
    const std::optional<bool> copy =
        co_await dialogs_->askCopyScenes(l10n().schedule_modeInterval(), l10n().schedule_modeTimeOfDay());
    if (alive.expired()) co_return;
    if (copy.value_or(false)) {
      // The interval scenes are read after the answer, so edits made while the question was open
      // are included.
      const DaySchedule copied = DaySchedule::fromIntervalScenes(intervalSchedule().scenes);
      storeDay(copied);
      reportFirstSceneOf(copied);
    }
  }
  store(service_.setScheduleMode(ScheduleMode::timeOfDay), "schedule panel: switch to time of day");
  // Reports from the shown day, which is read again after the copy and the mode change.
  reportFirstSceneOf(currentDaySchedule());
}

QCoro::Task<void> SchedulePanelController::copyFromAnotherDay() {
  if (!dialogs_) co_return;
  const std::weak_ptr<int> alive = lifetime_;
  const std::optional<DayType> chosen = co_await dialogs_->chooseCopyFromDay(copyFromChoices());
  if (alive.expired() || !chosen) co_return;
  // Source and target day are both read once the chooser has closed. The copy is made for
  // selectedDay_ and stored as that day's schedule, in place of the scenes it had.
  const DaySchedule source = schedule().timeOfDaySchedule.getScheduleForDay(*chosen);
  const DaySchedule copied = DaySchedule::copyFrom(source, selectedDay_);
  storeDay(copied);
  reportFirstSceneOf(copied);
}

}  // namespace quorvel
