// What the schedule panel does, without widgets: the day type it shows, the multi-selection, the
// menus it offers and every schedule edit it starts. Edits go through ScheduleService, which
// replaces the combined schedule in memory before it stores it, so the scene to report is read
// from the service right after each call. The panel widget draws what this class answers and
// hands it the operator's clicks.
//
// The panel follows the show by itself: every change of the schedule (loaded, edited, rolled
// back), of the scene on air, of the live output (live or not, controller mode), of the editor's
// selection and of the MIDI setting calls the change handler at once, whatever else redraws.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/models/combined_schedule.h"
#include "app/features/schedule/scene_context_menu.h"
#include "app/features/schedule/scene_selection.h"
#include "app/features/schedule/schedule_panel_inputs.h"
#include "engine/broadcast.h"
#include "engine/notifier.h"

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppLocalizations;
class DialogPort;
class MenuActions;
class PreferencesService;
class ScheduleService;
class ScheduleState;
struct LiveDisplayState;

// What the panel reads besides the schedule service, and follows as it changes: the live output
// (LiveDisplayNotifier), the editor's selection and the day type it shows (ScheduleNotifier), and
// the settings store (the MIDI setting shows the interval cards' MIDI rows).
struct SchedulePanelFeeds {
  qv::Notifier<LiveDisplayState>& live;
  qv::Notifier<ScheduleState>& selection;
  PreferencesService& prefs;
};

class SchedulePanelController {
 public:
  // The day types in the order the panel lists them.
  static constexpr DayType kDayOrder[] = {DayType::everyDay, DayType::monday, DayType::tuesday,  DayType::wednesday,
                                          DayType::thursday, DayType::friday, DayType::saturday, DayType::sunday};

  // The editors and the copy questions open through `dialogs`.
  SchedulePanelController(ScheduleService& service, SchedulePanelFeeds feeds, MenuActions& menuActions,
                          std::function<const AppLocalizations&()> catalogue, DayType initialDay,
                          DialogPort* dialogs = nullptr);
  // Without dialogs the edit entries, the timeline and the copy from another day are not offered,
  // and a mode switch asks nothing.
  bool hasDialogs() const { return dialogs_ != nullptr; }
  SchedulePanelController(const SchedulePanelController&) = delete;
  SchedulePanelController& operator=(const SchedulePanelController&) = delete;

  // New inputs from the main screen; the day type shown stays the panel's own.
  void setInputs(SchedulePanelInputs inputs) { inputs_ = std::move(inputs); }
  const SchedulePanelInputs& inputs() const { return inputs_; }
  // Called whenever what the panel shows may have changed: the panel's own selection or day, the
  // schedule, the scene on air, the live output, the editor's selection, the MIDI setting.
  void setOnChanged(std::function<void()> fn) { onChanged_ = std::move(fn); }

  // --- The show, read anew on each call ---
  // While the live output is on (full screen or controller mode).
  bool isLive() const;
  // While live in controller mode (the editor follows the schedule).
  bool isControllerLive() const;
  // The scenes the editor shows.
  std::optional<ScheduleScene> selectedScheduleScene() const;
  std::optional<IntervalScene> selectedIntervalScene() const;
  // The MIDI setting ("midi_enabled", off when unset).
  bool midiEnabled() const;

  // --- What the panel shows ---
  ScheduleMode currentMode() const;
  DayType selectedDay() const { return selectedDay_; }
  DaySchedule currentDaySchedule() const;
  const IntervalSchedule& intervalSchedule() const;
  // Day types with a day schedule of their own.
  std::set<DayType> configuredDays() const;
  const SceneSelection& selection() const { return selection_; }
  // The time-of-day scene on air, while the schedule plays one.
  std::optional<std::string> liveSceneId() const;
  // While live: the interval scene on air (0 in a time-of-day run); none when not live.
  std::optional<int> liveIndex() const;
  // The day types "Copy Schedule From" offers.
  std::vector<DayType> copyFromChoices() const;

  // --- Pointer ---
  void sceneClicked(const ScheduleScene& scene, ClickModifier modifier);
  void intervalSceneClicked(const IntervalScene& scene, ClickModifier modifier);

  // --- Menus (built when they open; schedule_panel_controller_menus.cpp) ---
  std::vector<SceneMenuEntry> dayTypeMenu();
  // Also empties the selection: a secondary press on free space.
  std::vector<SceneMenuEntry> emptySpaceMenu();
  // A secondary press on a card; keeps a selection of two or more holding it, else restarts the
  // selection at the card. Empty when the scene is gone.
  std::vector<SceneMenuEntry> sceneMenu(const std::string& id);
  std::vector<SceneMenuEntry> intervalSceneMenu(const std::string& id);

  // --- Day types ---
  void selectDay(DayType day);
  void removeCurrentDaySchedule();

  // --- Time-of-day edits ---
  void addScene();
  void addSceneAfter(const std::string& id);
  void addSceneBefore(const std::string& id);
  void deleteScene(const std::string& id);
  void duplicateScene(const std::string& id);
  void reorderScenes(int oldIndex, int newIndex);
  // Opens the scene editor within the limits that leave each neighbour five minutes, and stores
  // the result, moving the neighbours' boundaries with the edited scene; completes once stored.
  // A save that fails ends it without a report (the service undid the edit and told the operator);
  // the same holds for the other editors and for every edit the panel starts.
  QCoro::Task<void> editScene(ScheduleScene scene);
  // Whether the timeline editor may open: editors present, not live, time-of-day mode and at
  // least two scenes in the day shown.
  bool canEditTimeline() const;
  // Opens the timeline editor over the day shown and stores what it answers.
  QCoro::Task<void> showTimelineEditor();
  void setSceneDisplayMode(const ScheduleScene& scene, DisplayMode mode);
  void setSceneWaitForVideos(const ScheduleScene& scene, bool value);
  void setDisplayModeOnSelectedScenes(DisplayMode mode);
  void setWaitForVideosOnSelectedScenes(bool value);
  void deleteSelectedScenes();
  void distributeEvenly();
  // Both modes: the active mode's scenes start again from one scene.
  void clearAllScenes();

  // --- Interval edits ---
  void addIntervalScene();
  void addIntervalSceneAt(const std::string& id, bool above);
  void deleteIntervalScene(const std::string& id);
  void duplicateIntervalScene(const std::string& id);
  void reorderIntervalScenes(int oldIndex, int newIndex);
  // Opens the interval scene editor and stores the result; completes once stored.
  QCoro::Task<void> editIntervalScene(IntervalScene scene);
  void setIntervalSceneDuration(const IntervalScene& scene, std::optional<int> minutes);
  void setIntervalSceneDisplayMode(const IntervalScene& scene, DisplayMode mode);
  void setIntervalSceneWaitForVideos(const IntervalScene& scene, bool value);
  void setDurationOnSelectedIntervalScenes(std::optional<int> minutes);
  void setDisplayModeOnSelectedIntervalScenes(DisplayMode mode);
  void setWaitForVideosOnSelectedIntervalScenes(bool value);
  void deleteSelectedIntervalScenes();

  // The edit affordance of the card at `index` in the list shown (either mode); the editor runs
  // on its own.
  void editSceneAt(int index);

  // --- Modes and copying ---
  // Each switch into an empty schedule first asks whether to copy the other mode's scenes; the
  // mode switches whatever the answer. Complete once the switch is under way.
  QCoro::Task<void> switchToInterval();
  QCoro::Task<void> switchToTimeOfDay();
  // Asks for a day type and copies its day into the day shown.
  QCoro::Task<void> copyFromAnotherDay();

 private:
  const AppLocalizations& l10n() const { return catalogue_(); }
  const CombinedSchedule& schedule() const;
  void follow();
  void onScheduleChanged(const CombinedSchedule& schedule);
  void onSelectionChanged(const ScheduleState& before, const ScheduleState& now);
  void changed();
  // Starts an edit nobody awaits; a failed save ends it quietly (see editScene).
  static void store(QCoro::Task<void>&& edit, const char* what);
  void storeDay(const DaySchedule& day);
  void storeInterval(const IntervalSchedule& schedule);
  void reportScene(const ScheduleScene& scene);
  void reportIntervalScene(const IntervalScene& scene);
  void reportFirstSceneOf(const DaySchedule& day);
  std::string nextIntervalSceneName() const;
  std::vector<std::string> selectedIds() const { return selection_.ids(); }

  ScheduleService& service_;
  SchedulePanelFeeds feeds_;
  MenuActions& menuActions_;
  std::function<const AppLocalizations&()> catalogue_;
  DialogPort* dialogs_;
  SchedulePanelInputs inputs_;
  DayType selectedDay_;
  SceneSelection selection_;
  ScheduleMode previousMode_;
  std::function<void()> onChanged_;
  std::vector<qv::Subscription> subscriptions_;
  // Expires with the controller: an editor that closes after the panel is gone changes nothing.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quorvel
