// Demo mode from the main screen: Control+Shift+D asks for a grid and switches to virtual
// displays with settings of their own; the same key switches back and brings the real machine's
// display mode, canvas extension and selected scene back untouched.
#include "app/core/models/schedule.h"
#include "app/core/services/display_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/features/composer/editor_content.h"
#include "support/shell/composer_harness.h"

namespace shelltest {
namespace {

using namespace quorvel;

// A time-of-day schedule whose every-day list holds `ids`, each scene named after its id and in
// `mode`; the scene `withPage` shows a web page on the first display.
std::string scheduleText(const std::vector<std::string>& ids, const std::string& withPage, DisplayMode mode) {
  CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
  DaySchedule day = combined.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
  // A copy, not a reference: the clear on the next line destroys the element it is read from.
  const ScheduleScene first = day.scenes.front();
  day.scenes.clear();
  for (const std::string& id : ids) {
    // Each scene starts from the same default scene, so the id has to be set separately: the
    // stored selection and the tests tell scenes apart by it.
    ScheduleScene scene = first.copyWith({.name = id, .displayMode = mode});
    scene.id = id;
    if (id == withPage) {
      ContentItems items;
      items.set(0, MediaItem::fromUrl("https://example.com/page", WebRefreshInterval::never));
      scene = scene.copyWith({.contentItems = items});
    }
    day.scenes.push_back(scene);
  }
  // day is a copy, so the new scene list reaches the result only through updateDaySchedule and
  // copyWith.
  return combined.copyWith({.timeOfDaySchedule = combined.timeOfDaySchedule.updateDaySchedule(day)}).toJsonText();
}

// Drives the screen by polling, moving the loop and clock a little on each try, and reads the
// outcome from the sync log, the schedule notifier and the playback state. Preferences a test
// depends on are written before start(), because startup reads them.
class ComposerDemo : public ComposerHarness {
 protected:
  void start() {
    ComposerScreenState& s = startScreen();
    qvtest::waitFor(
        [&] {
          settle(1);
          return s.startupComplete().isCompleted();
        },
        10000);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(s.startupComplete().isCompleted());
  }
  bool logged(const std::string& line) const {
    // Matches the whole message anywhere in the log, so an earlier identical line counts too.
    // Entering and leaving log different lines, which lets one test wait for both in turn.
    for (const auto& e : SyncLogService::instance().logs())
      if (e.message == line) return true;
    return false;
  }
  // Presses the toggle and lets the switch run until `line` is in the sync log.
  void toggleUntilLogged(const std::string& line) {
    state->_handleDemoModeToggle();
    qvtest::waitFor([&] {
      settle(10);
      return logged(line);
    });
    ASSERT_TRUE(logged(line));
  }
  std::optional<std::string> selectedScene() const {
    const auto& selected = app->scheduleNotifier.state().selectedScheduleScene;
    // With nothing selected the result is nullopt, so comparing it with an id fails cleanly
    // instead of reading an empty optional.
    if (!selected) return std::nullopt;
    return selected->id;
  }
  bool editorShowsAnything() const {
    // A display can have an entry with no item in it, so the values are checked rather than the
    // size of the map.
    for (const auto& [id, item] : app->playback.state().contentItems)
      if (item) return true;
    return false;
  }
};

TEST_F(ComposerDemo, EnteringShowsTheVirtualGridWithItsOwnSettingsAndLeavingRestoresTheRealOnes) {
  // The real settings use the plain keys and the demo ones the "fake_" keys. Modes and scene ids
  // differ between the two, so a value read from the wrong set shows up. The second scene is
  // selected in both, so falling back to the first would fail as well.
  prefs().setString("schedule_data", scheduleText({"real-a", "real-b"}, "real-b", DisplayMode::spanned));
  prefs().setString("selected_schedule_scene_id", "real-b");
  runOnVirtualTime(app->multiWindow.setDisplayMode(DisplayMode::spanned));
  prefs().setInt("canvas_extension_left", 100);
  prefs().setString("fake_schedule_data", scheduleText({"demo-a", "demo-b"}, "", DisplayMode::independent));
  prefs().setString("fake_selected_schedule_scene_id", "demo-b");
  start();
  ASSERT_EQ(state->displayMode(), DisplayMode::spanned);
  ASSERT_EQ(selectedScene(), "real-b");
  ASSERT_TRUE(editorShowsAnything());
  const std::vector<DisplayInfo> real = app->core.displays.displays();

  // 3 × 2 gives six displays, hence the ids demo_0 to demo_5 below.
  dialogs.demoGridAnswer = DemoDisplayConfig{3, 2};
  toggleUntilLogged("Demo Mode enabled: 3×2 grid (6 displays, isolated settings)");
  std::vector<std::string> ids;
  for (const DisplayInfo& d : app->core.displays.displays()) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"demo_0", "demo_1", "demo_2", "demo_3", "demo_4", "demo_5"}));
  EXPECT_FALSE(editorShowsAnything()) << "the real scene's page is gone from the editor";
  EXPECT_EQ(selectedScene(), "demo-b") << "the demo namespace's schedule and selection";
  EXPECT_EQ(state->displayMode(), DisplayMode::independent);
  // No demo margin was stored, so zero here shows that the real left margin of 100 did not carry
  // over.
  EXPECT_TRUE(state->canvasExtension().isZero());
  EXPECT_FALSE(state->showGlobalCanvasPreview());
  EXPECT_FALSE(state->isPlaying());

  // Settings changed in demo mode stay in its namespace.
  runOnVirtualTime(state->editorContent().changeDisplayMode(DisplayMode::mirrored));
  ASSERT_EQ(state->displayMode(), DisplayMode::mirrored);

  toggleUntilLogged("Demo Mode disabled: using real displays (restored settings)");
  // The list is not cleared between the toggles, so a count of 1 is the dialog from entering.
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "demo mode dialog"), 1) << "leaving asks nothing";
  EXPECT_FALSE(app->core.displays.isDemoMode());
  EXPECT_EQ(app->core.displays.displays(), real);
  EXPECT_EQ(state->displayMode(), DisplayMode::spanned);
  EXPECT_EQ(app->multiWindow.displayMode(), DisplayMode::spanned) << "the outputs follow the real mode again";
  // Modes are stored as numbers: the real key still holds 2 (spanned), while the change to
  // mirrored made in demo mode went to the fake key as 1.
  EXPECT_EQ(prefs().getInt("display_mode"), 2);
  EXPECT_EQ(prefs().getInt("fake_display_mode"), 1);
  EXPECT_EQ(state->canvasExtension().left, 100);
  EXPECT_EQ(selectedScene(), "real-b");
  // The log line can come before the scene's content is loaded, so the content is waited for
  // separately.
  qvtest::waitFor([&] {
    settle(10);
    return editorShowsAnything();
  });
  EXPECT_TRUE(editorShowsAnything()) << "the real scene is loaded again";
}

TEST_F(ComposerDemo, CancellingTheDialogChangesNothing) {
  start();
  const std::vector<DisplayInfo> real = app->core.displays.displays();
  // Called directly, as cancelling should leave no log line to wait for.
  state->_handleDemoModeToggle();
  settle(10);
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "demo mode dialog"), 1);
  EXPECT_FALSE(app->core.displays.isDemoMode());
  EXPECT_EQ(app->core.displays.displays(), real);
  // rfind from position 0 matches only at the start of the message, so this rules out both the
  // enabled and the disabled line.
  for (const auto& e : SyncLogService::instance().logs()) EXPECT_EQ(e.message.rfind("Demo Mode", 0), std::string::npos);
}

}  // namespace
}  // namespace shelltest
