// The start-up decisions of the main program: roles, a secondary window's parameters, the main
// window's placement, and the main window's steps in their order.
#include <sys/resource.h>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/startup.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

// The role comes from the arguments and the engine's flag together. Only a JSON true under
// isHudWindow selects the heads-up role: false, the text "yes" and an object without the key all
// give a plain secondary window. An argument that is no object is passed over, so "plain" does not
// use up the first place, but a second object is never consulted.
TEST(StartupRole, OnlyAJsonObjectMakesASecondaryWindowAndOnlyTheFirstCounts) {
  struct Case {
    std::vector<std::string> args;
    bool engineIsSecondary;
    StartupRole role;
  };
  const std::vector<Case> cases = {
      {{}, false, StartupRole::mainWindow},
      {{"--verbose"}, false, StartupRole::mainWindow},  // any other argument is ignored
      {{R"({"isHudWindow":true})"}, true, StartupRole::hudWindow},
      {{R"({"isHudWindow":false})"}, true, StartupRole::secondaryWindow},
      {{R"({"isHudWindow":"yes"})"}, true, StartupRole::secondaryWindow},
      {{R"({"masterId":"0"})"}, true, StartupRole::secondaryWindow},
      {{R"({"isHudWindow":false})", R"({"isHudWindow":true})"}, true, StartupRole::secondaryWindow},
      {{"plain", R"({"isHudWindow":true})"}, true, StartupRole::hudWindow},
  };
  for (const Case& c : cases) {
    // The guard is needed because front() on an empty vector is undefined. The trace names the
    // first argument alone, so the two cases that begin with isHudWindow false print the same
    // trace.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    EXPECT_EQ(startupRole(c.args, c.engineIsSecondary), c.role);
  }
}

TEST(StartupRole, SecondaryWindowParametersFallBackOnAnyUnreadableValue) {
  EXPECT_EQ(secondaryWindowParameters({}), SecondaryWindowParameters{});
  // Each value is read on its own merits: "native" switches the library backend off, and the
  // locale keeps language and country while its third part is dropped, so pt_BR_x becomes pt and
  // BR.
  const auto p =
      secondaryWindowParameters({R"({"videoBackend":"native","videoDecoder":"vaapi","localeOverride":"pt_BR_x"})"});
  EXPECT_FALSE(p.useMediaLibraryBackend);
  EXPECT_EQ(p.decoderKey, "vaapi");
  EXPECT_EQ(p.localeOverride, std::optional<L10nLocale>(L10nLocale("pt", "BR")));
  EXPECT_EQ(secondaryWindowParameters({R"({"localeOverride":"de"})"}).localeOverride,
            std::optional<L10nLocale>(L10nLocale("de")));
  EXPECT_TRUE(secondaryWindowParameters({R"({"videoBackend":"mpv"})"}).useMediaLibraryBackend);
  // A value of the wrong type gives the defaults for all of them.
  EXPECT_EQ(secondaryWindowParameters({R"({"videoDecoder":"vaapi","localeOverride":5})"}), SecondaryWindowParameters{});
  EXPECT_EQ(secondaryWindowParameters({"{not json"}), SecondaryWindowParameters{});
}

class PlacementTest : public qvtest::UserDirTest {
 protected:
  // The preferences service is a singleton that outlives a single test, so it is reset after the
  // base set-up and then initialised anew. A failed assertion here makes the framework skip the
  // test body.
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
  }
  // Mirrors the set-up in reverse: the service is reset while the base class's state is still in
  // place.
  void TearDown() override {
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
};

TEST_F(PlacementTest, SavedSizeIsClampedAndAMissingPartCentresOrDefaults) {
  auto& prefs = PreferencesService::instance();
  struct Case {
    // An empty optional leaves its key out of the store, which is not the same as saving 0: the
    // last case saves 0, 0 and expects that corner, not a centred window.
    std::optional<double> x, y, w, h;
    bool maximized;
    WindowPlacement expected;
  };
  // Size and position are each taken as a pair or not at all. The width is held between 800 and
  // 3840 and the height to at least 600, so 5000 × 300 becomes 3840 × 600 and 100 × 100 becomes
  // 800 × 600.
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, false, {QSize(1280, 720), std::nullopt, false}},
      {100, 50, 5000, 300, false, {QSize(3840, 600), QPoint(100, 50), false}},
      {{}, {}, 1000, {}, false, {QSize(1280, 720), std::nullopt, false}},             // width without height
      {-4000, 9000, 900, 700, false, {QSize(900, 700), QPoint(-4000, 9000), false}},  // as saved: the displays decide
      {10, {}, 900, 700, false, {QSize(900, 700), std::nullopt, false}},              // y missing: centred
      {{}, {}, {}, {}, true, {QSize(1280, 720), std::nullopt, true}},
      {0, 0, 100, 100, false, {QSize(800, 600), QPoint(0, 0), false}},
  };
  for (const Case& c : cases) {
    // All cases share one store, so the keys of the case before must go first. Otherwise the third
    // case, which saves only a width of 1000, would find the height 300 and the position 100, 50
    // of the second. The maximised flag is written on each pass and needs no removal.
    for (const char* key : {"window_x", "window_y", "window_width", "window_height"}) prefs.remove(key);
    if (c.x) prefs.setDouble("window_x", *c.x);
    if (c.y) prefs.setDouble("window_y", *c.y);
    if (c.w) prefs.setDouble("window_width", *c.w);
    if (c.h) prefs.setDouble("window_height", *c.h);
    prefs.setBool("window_maximized", c.maximized);
    const WindowPlacement p = restoredWindowPlacement(LocalPreferences(prefs));
    EXPECT_EQ(p, c.expected) << p.size.width() << "x" << p.size.height();
  }
}

// Where a saved window opens on the displays present. The saved position is the frame's corner,
// the size the window's content.
TEST(WindowPlacementOnDisplays, AFrameNotWhollyOnTheDisplaysOpensOnThePrimaryOne) {
  // One 1920x1080 display with a panel along its bottom edge.
  const std::vector<DisplayArea> one = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), true}};
  // An entry holds the display's whole area, the part its panels leave free, and whether it is the
  // primary one. The displays count together: a frame from x 1500 to 2500 crosses the border at
  // 1920 and still keeps its place.
  const std::vector<DisplayArea> sideBySide = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050), true},
                                               {QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1080), false}};
  // The primary display on the right, the first one in the list on the left.
  const std::vector<DisplayArea> primaryRight = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), false},
                                                 {QRect(1920, 0, 1920, 1080), QRect(1920, 0, 1920, 1050), true}};
  // A tall display beside a shorter one: below the shorter one there is no display.
  const std::vector<DisplayArea> unequal = {{QRect(0, 0, 2560, 1440), QRect(0, 0, 2560, 1440), true},
                                            {QRect(2560, 0, 1920, 1080), QRect(2560, 0, 1920, 1080), false}};
  // Without a display there is nothing to measure against, so even -4000, 9000 comes back
  // unchanged.
  const std::vector<DisplayArea> none;
  const QSize normal(1000, 700);
  // The displays member is a reference to one of the lists above, which must therefore outlive the
  // table.
  struct Case {
    const char* what;
    const std::vector<DisplayArea>& displays;
    std::optional<QPoint> saved;
    QSize size;
    std::optional<QPoint> expected;
  };
  // A frame is tested against the whole areas, so one that covers the panel stays, but centring
  // uses the primary display's free part: (1920 - 1000) / 2 = 460 and (1050 - 700) / 2 = 175. On
  // the right-hand primary, 1920 is added, giving 2380. A frame 3840 wide would centre at x -960
  // and is held at the left edge, 0.
  const Case cases[] = {
      {"on its display", one, QPoint(200, 150), normal, QPoint(200, 150)},
      {"filling the display", one, QPoint(0, 0), QSize(1920, 1080), QPoint(0, 0)},
      {"closed below the display, its title bar still on it", one, QPoint(300, 1006), QSize(1280, 720),
       QPoint(320, 165)},
      {"a little off the left edge", one, QPoint(-10, 100), normal, QPoint(460, 175)},
      {"on a display since removed", one, QPoint(2500, 100), normal, QPoint(460, 175)},
      {"far off every display", one, QPoint(-4000, 9000), normal, QPoint(460, 175)},
      {"larger than every display", one, QPoint(10, 20), QSize(3840, 600), QPoint(0, 225)},
      {"spanning two displays", sideBySide, QPoint(1500, 100), normal, QPoint(1500, 100)},
      {"on the second display", sideBySide, QPoint(2500, 300), normal, QPoint(2500, 300)},
      {"as wide as both displays", sideBySide, QPoint(0, 0), QSize(3840, 1000), QPoint(0, 0)},
      {"off both, the primary on the right", primaryRight, QPoint(-3000, -3000), normal, QPoint(2380, 175)},
      {"spanning an unequal pair within both", unequal, QPoint(1800, 200), QSize(1400, 700), QPoint(1800, 200)},
      {"partly below the shorter display", unequal, QPoint(2000, 600), normal, QPoint(780, 370)},
      {"no saved position: centred as before", one, std::nullopt, normal, std::nullopt},
      {"no display known: as saved", none, QPoint(-4000, 9000), normal, QPoint(-4000, 9000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The maximised flag must pass through without affecting the position, and the size comes back
    // as given even when it exceeds the display.
    for (const bool maximized : {false, true}) {
      const WindowPlacement placed = placementOnDisplays({c.size, c.saved, maximized}, c.displays);
      EXPECT_EQ(placed, (WindowPlacement{c.size, c.expected, maximized}))
          << (placed.position ? placed.position->x() : -1) << "," << (placed.position ? placed.position->y() : -1);
    }
  }
}

// Records the steps in the order they run; any step can be made to fail.
class RecordingSteps : public MainWindowStartupSteps {
 public:
  std::vector<std::string> order;
  LockAttempt lock{LockStatus::acquired, {}};
  std::string failing;
  bool improper = false;
  // The name is recorded before the throw, so a failing step still appears in the order. The loop
  // over failing steps relies on this when "store query" is itself the one that breaks.
  void step(const char* name) {
    order.push_back(name);
    if (failing == name) throw std::runtime_error(std::string(name) + " broke");
  }
  void openSettingsStore() override { step("store"); }
  void openFileLog() override { step("file log"); }
  void logStarting() override { step("starting line"); }
  void startNativeLogger() override { step("native logger"); }
  LockAttempt acquireLock() override {
    step("lock");
    return lock;
  }
  // The co_return makes this a coroutine, so an exception from step() is kept in the task and
  // surfaces when the task is awaited, not at the call.
  QCoro::Task<void> runPreferenceMigrations() override {
    step("migrations");
    co_return;
  }
  bool checkImproperShutdown() override {
    step("improper shut-down");
    return improper;
  }
  void cleanupOrphanedLoopFiles() override { step("orphaned loop files"); }
  QCoro::Task<void> queryDistribution() override {
    step("store query");
    co_return;
  }
};

TEST(MainWindowSteps, RunInOrderAndALaterFailureDoesNotStopTheRest) {
  FileLogService::resetForTests();
  RecordingSteps steps;
  steps.improper = true;
  // The sequence is split at the lock: this half runs plainly and answers the attempt, and the
  // caller starts the awaited half only once the lock is held.
  const LockAttempt lock = runMainWindowStepsUntilLock(steps);
  ASSERT_TRUE(lock.acquired());
  EXPECT_TRUE(qvtest::runTask(runMainWindowStepsAfterLock(steps)));
  EXPECT_EQ(steps.order,
            (std::vector<std::string>{"store", "file log", "starting line", "native logger", "lock", "migrations",
                                      "improper shut-down", "orphaned loop files", "store query"}));

  for (const char* failing : {"migrations", "orphaned loop files", "store query"}) {
    SCOPED_TRACE(failing);
    RecordingSteps broken;
    broken.failing = failing;
    // The capture must exist before the steps run, or the failure line would be missed.
    qvtest::ConsoleCapture console;
    runMainWindowStepsUntilLock(broken);
    qvtest::runTask(runMainWindowStepsAfterLock(broken));
    EXPECT_EQ(broken.order.back(), "store query") << "the steps after the failing one still ran";
    EXPECT_TRUE(console.contains(QString("Start-up step failed"))) << console.lines().join('\n').toStdString();
  }
}

TEST(MainWindowSteps, NoStepAfterTheLockRunsWhenItIsNotTaken) {
  FileLogService::resetForTests();
  for (LockStatus status : {LockStatus::alreadyRunning, LockStatus::error}) {
    RecordingSteps steps;
    // The detail text shows up only in the message for the error status; the message for a running
    // instance does not use it.
    steps.lock = LockAttempt{status, "EIO"};
    qvtest::ConsoleCapture console;
    EXPECT_FALSE(runMainWindowStepsUntilLock(steps).acquired());
    EXPECT_EQ(steps.order.back(), "lock");
    EXPECT_TRUE(console.contains(status == LockStatus::alreadyRunning
                                     ? QString("Another instance of Quorvel is already running")
                                     : QString("Could not take the single-instance lock: EIO")));
  }
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit may not exceed the hard one, so with a hard limit below 1024 the lowering that
  // follows would fail, and at exactly 1024 there would be no gap to close.
  if (saved.rlim_max <= 1024) GTEST_SKIP() << "the hard limit is " << saved.rlim_max << ": nothing to raise";
  // Only the soft limit is changed. A lowered hard limit could not be raised again by an
  // unprivileged process.
  rlimit lowered = saved;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The limit belongs to the whole process, so the result is read and the saved limit put back
  // before anything is checked.
  const OpenFileLimit limit = raiseOpenFileLimit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(limit.before, 1024u);
  EXPECT_EQ(limit.after, static_cast<unsigned long long>(saved.rlim_max));
  EXPECT_EQ(limit.hard, static_cast<unsigned long long>(saved.rlim_max));
  EXPECT_TRUE(limit.error.isEmpty());
}

}  // namespace
