// Quick presses of + on the time-of-day schedule, with the panel joined to the real main screen:
// each press splits the scene the press before made and selected, however far the previous
// press's save has got when the next press comes (its write on disk, the edit's completion, the
// announcement of the stored schedule delivered or still queued).
#include <QtCore/QCoreApplication>

#include "app/features/schedule/schedule_panel_controller.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

constexpr int kPresses = 8;
// A gap that lets everything under way end before the next press.
constexpr int kQuiet = -1;

int indexOf(const DaySchedule& day, const std::string& id) {
  for (size_t i = 0; i < day.scenes.size(); ++i)
    if (day.scenes[i].id == id) return static_cast<int>(i);
  return -1;
}

// Each scene's id and times, in the day's order.
std::vector<std::string> times(const DaySchedule& day) {
  std::vector<std::string> out;
  for (const auto& s : day.scenes)
    out.push_back(s.id + " " + std::to_string(s.startMinutes) + "-" + std::to_string(s.endMinutes));
  return out;
}

class QuickAdds : public ComposerHarness {
 protected:
  void SetUp() override {
    ComposerHarness::SetUp();
    startScreen();
    panel = std::make_unique<SchedulePanelController>(
        *schedule, SchedulePanelFeeds{app->liveDisplay, app->scheduleNotifier, prefs()}, menu,
        [this]() -> const AppLocalizations& { return *en; }, DayType::everyDay);
    panel->setInputs(state->schedulePanelInputs());
  }
  void TearDown() override {
    panel.reset();
    ComposerHarness::TearDown();
  }
  // Every load, fade and save under way ends.
  void quiet() {
    for (int i = 0; i < 300; ++i) settle(10);
    PreferencesService::instance().flush();
    settle(1000);
  }
  // The day back at one "All Day" scene, selected and shown.
  void startOver() {
    runOnVirtualTime(schedule->updateDaySchedule(DaySchedule::defaultSchedule(DayType::everyDay, "All Day")));
    panel->sceneClicked(panel->currentDaySchedule().scenes.front(), ClickModifier::none);
    quiet();
  }
  std::optional<std::string> selectedId() const {
    const auto& selected = app->scheduleNotifier.state().selectedScheduleScene;
    return selected ? std::optional(selected->id) : std::nullopt;
  }
  // Between two presses: the previous save's write reaches the disk, then `rounds` rounds of the
  // event loop deliver what was posted before each (the save's completion, the edit's end, the
  // announcement of the stored schedule); the clock stands, as it barely moves between quick
  // presses.
  void gap(int rounds) {
    if (rounds == kQuiet) {
      quiet();
      return;
    }
    PreferencesService::instance().flush();
    for (int i = 0; i < rounds; ++i) QCoreApplication::sendPostedEvents();
  }

  std::unique_ptr<SchedulePanelController> panel;
};

TEST_F(QuickAdds, EachPressSplitsTheSceneThePressBeforeMadeWhereverItsSaveHasGot) {
  // Rounds between presses, repeated over the eight presses: each count on its own, then mixed.
  const std::vector<std::vector<int>> patterns = {{0}, {1}, {2}, {3}, {4}, {5}, {kQuiet}, {0, 1, 2, 3}, {2, kQuiet, 3}};
  for (const std::vector<int>& pattern : patterns) {
    std::string name;
    for (int r : pattern) name += (r == kQuiet ? std::string("quiet") : std::to_string(r)) + " ";
    SCOPED_TRACE("rounds between presses: " + name);
    startOver();
    std::string newest = panel->currentDaySchedule().scenes.front().id;
    ASSERT_EQ(selectedId(), newest);
    for (int press = 1; press <= kPresses; ++press) {
      const DaySchedule before = panel->currentDaySchedule();
      const int anchor = indexOf(before, newest);
      ASSERT_GE(anchor, 0);
      panel->addScene();
      const DaySchedule after = panel->currentDaySchedule();
      ASSERT_EQ(after.scenes.size(), before.scenes.size() + 1) << "press " << press;
      std::string created;
      for (const auto& s : after.scenes)
        if (!before.findScene(s.id)) created = s.id;
      const int at = indexOf(after, created);
      ASSERT_GE(at, 1) << "press " << press;
      EXPECT_EQ(at, anchor + 1) << "press " << press << " split \"" << after.scenes[static_cast<size_t>(at - 1)].name
                                << "\" at " << at - 1 << ", not the scene the press before made at " << anchor;
      EXPECT_EQ(selectedId(), created) << "press " << press << ": the new scene is selected";
      newest = created;
      gap(pattern[static_cast<size_t>(press - 1) % pattern.size()]);
    }
    quiet();
    EXPECT_EQ(selectedId(), newest) << "the last press's scene stays selected once every save has landed";
    EXPECT_EQ(panel->currentDaySchedule().scenes.size(), static_cast<size_t>(kPresses + 1));
    // What a fresh start reads from the store is the day as it is in memory.
    ScheduleService fresh(clock, prefs());
    qvtest::runTask(fresh.initialize());
    EXPECT_EQ(times(fresh.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay)),
              times(panel->currentDaySchedule()));
  }
}

}  // namespace
