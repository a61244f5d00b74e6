// The schedule panel's controller over a real schedule service and settings store: the main
// screen's part is played by the fixture (it keeps each reported scene as the editor's selection)
// and by settable stand-ins for the live output and selection notifiers.
#pragma once

#include <algorithm>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/schedule_service.h"
#include "app/features/schedule/schedule_panel_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "app/providers/live_show/live_display_state.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/full_disk.h"
#include "support/qv_test.h"
#include "support/shell/fake_ports.h"

namespace schedulepanel {

using namespace quorvel;

// Builds a SchedulePanelController on a working service and records what it reports. SetUp
// prepares the store and the service; a test then calls start(), which saves its schedule, creates
// the panel and calls wire(). wire() pushes the fixture's selection and live flag into the
// notifiers and hands the panel its callbacks, and a reported scene is kept and leads back into
// wire(), so the panel sees its own selection return. Results are read from the panel, from the
// recorded lists or, through a second service, from the store.
inline const AppLocalizations& english() {
  static std::unique_ptr<AppLocalizations> l = lookupAppLocalizations(L10nLocale::parse("en"));
  return *l;
}

inline ScheduleScene timed(const std::string& name, int start, int end) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

// Without minutes the scene waits for a cue.
inline IntervalScene interval(const std::string& name, std::optional<int> minutes) {
  IntervalScene s = IntervalScene::defaultScene(name);
  s.durationMinutes = minutes;
  return s;
}

// Gives texts such as "Night 0-360", so that order, names and times are compared together.
inline std::vector<std::string> namesOf(const std::vector<ScheduleScene>& scenes) {
  std::vector<std::string> out;
  for (const auto& s : scenes)
    out.push_back(s.name + " " + std::to_string(s.startMinutes) + "-" + std::to_string(s.endMinutes));
  return out;
}

// Gives "Loop 15" for a duration and "Loop cue" for none.
inline std::vector<std::string> namesOf(const std::vector<IntervalScene>& scenes) {
  std::vector<std::string> out;
  for (const auto& s : scenes)
    out.push_back(s.name + " " + (s.durationMinutes ? std::to_string(*s.durationMinutes) : "cue"));
  return out;
}

// The first entry with exactly this label, or null. The pointer leads into the caller's list,
// which has to stay alive and unchanged while it is used.
inline const SceneMenuEntry* find(const std::vector<SceneMenuEntry>& entries, const QString& label) {
  for (const auto& e : entries) {
    if (e.label == label) return &e;
  }
  return nullptr;
}

// A notifier whose state the test sets, standing for the main window's notifier of that state.
template <typename State>
class SettableNotifier : public qv::Notifier<State> {
 public:
  // this-> is required because the base class depends on State; without it the compiler would not
  // look for setState there.
  void set(State next) { this->setState(std::move(next)); }
};

class SchedulePanelOps : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    // The store is one instance for the whole process, so it is reset first to drop what an
    // earlier test left in it, and it must be initialized before the service is.
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    service = std::make_unique<ScheduleService>(clock, PreferencesService::instance());
    qvtest::runTask(service->initialize());
  }
  void TearDown() override {
    // Taken down in reverse: the panel refers to the service, and the service to the store.
    panel.reset();
    service.reset();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  void start(CombinedSchedule schedule, DayType day = DayType::everyDay) {
    // Saved before the panel is created, so that the panel opens on this schedule.
    qvtest::runTask(service->updateCombinedSchedule(std::move(schedule)));
    panel = std::make_unique<SchedulePanelController>(*service, feeds(), menuActions, english, day, &dialogs);
    panel->setOnChanged([this] { ++rebuilds; });
    wire();
  }
  SchedulePanelFeeds feeds() { return {liveState, selectionState, PreferencesService::instance()}; }
  // The main screen's part: it keeps the reported scene as the selected one, and shows whether
  // the output is live.
  void wire() {
    // Either a scene is given or its clear flag is set, so a selection that became empty reaches
    // the state too.
    ScheduleState::Changes c;
    c.selectedScheduleScene = selected;
    c.clearSelectedScheduleScene = !selected;
    c.selectedIntervalScene = selectedInterval;
    c.clearSelectedIntervalScene = !selectedInterval;
    selectionState.set(selectionState.state().copyWith(c));
    // The flag gets to the panel only here, so a test that changes live or selected has to call
    // wire() again.
    liveState.set(liveState.state().copyWith({.isLive = live}));
    SchedulePanelInputs in;
    in.onScheduleSceneSelected = [this](const ScheduleScene& s) {
      reports.push_back(s.name);
      // Stored before wire() runs, because wire() copies it into the selection state.
      selected = s;
      wire();
    };
    in.onIntervalSceneSelected = [this](const IntervalScene& s) {
      reports.push_back(s.name);
      selectedInterval = s;
      wire();
    };
    in.onDayTypeChanged = [this](DayType d) { days.push_back(d); };
    panel->setInputs(in);
  }
  // Replaces one day in the default schedule and leaves the rest, including the active mode, as it
  // was.
  static CombinedSchedule withDay(std::vector<ScheduleScene> scenes, DayType type = DayType::everyDay) {
    CombinedSchedule c = CombinedSchedule::defaultSchedule();
    DaySchedule d = DaySchedule::defaultSchedule(type);
    d.scenes = std::move(scenes);
    return c.copyWith({.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(d)});
  }
  // Also switches the active mode, so that the interval scenes are the ones in use.
  static CombinedSchedule withInterval(std::vector<IntervalScene> scenes) {
    CombinedSchedule c = CombinedSchedule::defaultSchedule();
    IntervalSchedule i;
    i.scenes = std::move(scenes);
    return c.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = i});
  }
  DaySchedule day() const { return panel->currentDaySchedule(); }
  // What a freshly started program reads from the store.
  CombinedSchedule stored() {
    // A second service on the same store sees only what was saved, not what the first one holds in
    // memory.
    ScheduleService fresh(clock, PreferencesService::instance());
    qvtest::runTask(fresh.initialize());
    return fresh.combinedSchedule();
  }
  bool storedMatches(const std::vector<std::string>& names) {
    // Reads the store again until the scenes of the panel's day match, since a save may finish
    // later; false when the wait runs out.
    return qvtest::waitFor(
        [&] { return namesOf(stored().timeOfDaySchedule.getScheduleForDay(panel->selectedDay()).scenes) == names; });
  }

  std::unique_ptr<ScheduleService> service;
  SettableNotifier<LiveDisplayState> liveState;
  SettableNotifier<ScheduleState> selectionState;
  MenuActions menuActions;
  shelltest::FakeDialogs dialogs;
  std::unique_ptr<SchedulePanelController> panel;
  std::optional<ScheduleScene> selected;
  std::optional<IntervalScene> selectedInterval;
  bool live = false;
  // Names from both kinds of scene in the order they were reported.
  std::vector<std::string> reports;
  std::vector<DayType> days;
  int rebuilds = 0;
};

}  // namespace schedulepanel
