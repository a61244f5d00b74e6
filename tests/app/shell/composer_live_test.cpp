// Going live and stopping from the main screen, the automatic Go Live with its session-lock
// waits and the start-up notices it waits for, and live scene changes reaching the outputs, on
// the real composition root with a recording live surface and the virtual clock. (The
// one-at-a-time rule of the changes is the live show director's:
// tests/app/live_control/live_show_director_test.cpp.)
#include <QtCore/QFile>
#include <QtGui/QImage>

#include "app/core/models/interval_schedule.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/features/dialogs/auto_go_live_countdown.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

// A live surface that records the calls of scene changes, in order.
class RecordingSurface : public QuietSurface {
 public:
  std::vector<std::string> calls;
  QCoro::Task<void> loadContent(std::string id, MediaItem item) override {
    calls.push_back("load " + id + " " + item.path);
    co_return;
  }
  QCoro::Task<void> clearContent(std::string id) override {
    calls.push_back("clear " + id);
    co_return;
  }
  QCoro::Task<void> setVolume(std::string id, double v) override {
    calls.push_back("volume " + id + " " + std::to_string(static_cast<int>(v)));
    co_return;
  }
  QCoro::Task<void> fadeToBlackAll(int64_t) override {
    calls.push_back("fade out");
    co_return;
  }
  QCoro::Task<void> fadeFromBlackAll(int64_t) override {
    calls.push_back("fade in");
    co_return;
  }
  QCoro::Task<void> play() override {
    calls.push_back("play");
    co_return;
  }
  QCoro::Task<void> preloadContent() override {
    calls.push_back("preload");
    co_return;
  }
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

IntervalScene intervalScene(const std::string& id, const std::string& video) {
  IntervalScene s = IntervalScene::defaultScene(id);
  s.id = id;
  s.durationMinutes = std::nullopt;
  if (!video.empty()) {
    s.contentItems.set(0, MediaItem::video(video));
    s.audioEnabled.set(0, true);
  }
  return s;
}

class ComposerLive : public ComposerHarness {
 protected:
  void SetUp() override {
    ComposerHarness::SetUp();
    LiveDisplayFactory::setMakerForTesting([this]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
      auto s = std::make_unique<RecordingSurface>();
      recording = s.get();
      surface = s.get();
      co_return std::unique_ptr<LiveDisplaySurface>(std::move(s));
    });
    windowHost->answer("bringToForeground", qv::MethodResponse::success(qv::Value(true)));
    windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(true)));
    // The loop copies of the videos count as made.
    dialogs.optimizingAnswer = true;
  }

  // Four cue scenes on the interval schedule, the interval mode active.
  void storeIntervalSchedule() {
    CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = combined.intervalSchedule;
    interval.scenes = {intervalScene("s0", "/v/zero.mp4"), intervalScene("s1", "/v/one.mp4"),
                       intervalScene("s2", "/v/two.mp4"), intervalScene("s3", "")};
    combined = combined.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval});
    prefs().setString("schedule_data", combined.toJsonText());
  }

  int countOf(const std::string& name) const {
    return static_cast<int>(std::count(dialogs.shown.begin(), dialogs.shown.end(), name));
  }
  void settleFor(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 50) settle(50);
  }

  // Goes on like settleFor until `done`: part of a scene load (a file search, a duration probe)
  // runs on a worker thread that a busy machine may not have scheduled within any stretch of
  // virtual time.
  bool settleUntil(const std::function<bool()>& done) {
    return qvtest::waitFor([&]() {
      if (done()) return true;
      settle(50);
      return done();
    });
  }
  // Until the start or stop asked for has ended with the outputs live (or not).
  bool settleUntilLive(bool live) {
    return settleUntil(
        [this, live]() { return app->liveDisplay.state().isLive == live && !app->goLive.state().isTransitioning; });
  }
  // Until the start-up has run its steps: its check for missing files and the restore of the last
  // scene may wait for file searches on worker threads, and the automatic Go Live only begins
  // after them.
  bool settleUntilStartedUp() {
    return settleUntil([this]() { return state->startupComplete().isCompleted(); });
  }

  RecordingSurface* recording = nullptr;
};

// ---- Entry points and stops ----

// Each entry point starts its own kind of run; its start and its stop are each told once in the
// sync log.
TEST_F(ComposerLive, EachEntryPointStartsItsOwnKindOfRunAndOnlyFullscreenRunsAskForTheHeadsUpFeed) {
  storeIntervalSchedule();
  startScreen();
  struct Case {
    const char* name;
    std::function<void()> enter;
    bool interval, controller;
  };
  const std::vector<Case> cases{
      {"interval from the start", [this]() { state->_goLiveWithInterval(); }, true, false},
      {"interval at the current scene", [this]() { state->_goLiveWithIntervalCurrent(); }, true, false},
      {"content now loaded", [this]() { state->_goLive(); }, false, false},
  };
  // How many lines of this run's sync log start with `text`.
  const auto said = [](const std::string& text) {
    const auto logs = SyncLogService::instance().logs();
    return std::count_if(logs.begin(), logs.end(),
                         [&](const SyncLogEntry& e) { return e.message.rfind(text, 0) == 0; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncLogService::instance().clear();
    c.enter();
    ASSERT_TRUE(settleUntilLive(true));
    EXPECT_EQ(state->_isIntervalLiveMode(), c.interval);
    EXPECT_FALSE(state->_isControllerMode());
    EXPECT_TRUE(state->hudUpdatesRunning());
    bool stopped = false;
    runOnVirtualTime([&]() -> QCoro::Task<void> { stopped = co_await state->_stopLive(); }());
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(app->liveDisplay.state().isLive);
    EXPECT_FALSE(state->_isIntervalLiveMode());
    EXPECT_EQ(said("Live presentation started"), 1) << "the sync log says it once";
    EXPECT_EQ(said("Live presentation stopped"), 1) << "the sync log says it once";
  }
}

// What the operator sees is whatever the screen drew at its last rebuild: every start and every
// stop must end with one, whichever entry point or stop led there.
TEST_F(ComposerLive, EveryEntryPointShowsTheRunAndEveryStopShowsTheEditorAgain) {
  storeIntervalSchedule();
  startScreen();
  // Start-up and its first update check, which redraw the screen on their own.
  ASSERT_TRUE(settleUntil([this]() { return state->startupComplete().isCompleted(); }));
  settleFor(5000);
  struct Shown {
    bool liveBadge = false, livePanel = false, stopControl = false;
    bool operator==(const Shown&) const = default;
  };
  Shown shown;
  state->setRebuild([&]() {
    ++rebuilds;
    shown = Shown{state->toolbar().showLiveBadge, state->layout().livePanel, state->playbackControlsInputs().isLive};
  });
  struct Case {
    const char* name;
    std::function<void()> enter;
    bool fullscreen;
  };
  const std::vector<Case> cases{
      {"content now loaded", [this]() { state->_goLive(); }, true},
      {"time of day", [this]() { state->_goLiveWithSchedule(); }, true},
      {"interval from the start", [this]() { state->_goLiveWithInterval(); }, true},
      {"interval at the current scene", [this]() { state->_goLiveWithIntervalCurrent(); }, true},
      {"controller", [this]() { state->_goLiveControllerWithSchedule(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter();
    ASSERT_TRUE(settleUntilLive(true));
    EXPECT_EQ(shown, (Shown{true, c.fullscreen, true}));
    runOnVirtualTime(state->_stopLiveWithSchedule());
    settleFor(1000);
    ASSERT_FALSE(app->liveDisplay.state().isLive);
    EXPECT_EQ(shown, Shown{});
  }
}

// A fullscreen run shows the live panel in the canvas's place: nobody sees the previews, so their
// players let go of their decoders for the run and take them up again when it stops. A controller
// run plays the scene in the previews, which stay.
TEST_F(ComposerLive, PreviewPlayersAreSuspendedExactlyWhileAFullscreenRunHidesThem) {
  const QString clip = storeOneClipShow();
  ASSERT_TRUE(QFileInfo::exists(clip));
  qv::OneShot<> opened;
  opened.complete();
  std::vector<std::shared_ptr<HeldPreviewPlayer>> made;
  previewPlayers = [&](const std::string& path) {
    auto p = std::make_shared<HeldPreviewPlayer>(path, opened);
    made.push_back(p);
    return p;
  };
  startScreen();
  ASSERT_TRUE(settleUntil([&] { return !made.empty() && made.back()->isInitialized(); }));
  auto suspendedPlayers = [&] {
    return static_cast<int>(std::count_if(made.begin(), made.end(), [](const auto& p) { return p->suspended; }));
  };
  struct Case {
    const char* name;
    std::function<void()> enter;
    bool fullscreen;
  };
  const std::vector<Case> cases{
      {"content now loaded", [this]() { state->_goLive(); }, true},
      {"controller", [this]() { state->_goLiveControllerWithSchedule(); }, false},
      {"time of day", [this]() { state->_goLiveWithSchedule(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter();
    ASSERT_TRUE(settleUntilLive(true));
    EXPECT_EQ(state->layout().livePanel, c.fullscreen);
    const std::shared_ptr<HeldPreviewPlayer> shown = made.back();
    EXPECT_EQ(shown->suspended, c.fullscreen);
    EXPECT_EQ(suspendedPlayers(), c.fullscreen ? 1 : 0);
    runOnVirtualTime(state->_stopLiveWithSchedule());
    settleFor(1000);
    ASSERT_FALSE(app->liveDisplay.state().isLive);
    EXPECT_EQ(suspendedPlayers(), 0) << "every player is resumed when the run stops";
  }
}

TEST_F(ComposerLive, InterruptedStartIsStoppedOnceItEndsAndAStopWhileNotLiveAnswersFalse) {
  startScreen();
  bool stopped = true;
  runOnVirtualTime([&]() -> QCoro::Task<void> { stopped = co_await state->_stopLive(); }());
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(state->isHudVisible());
  EXPECT_FALSE(state->hudUpdatesRunning());

  // A stop asked for while the start still runs is carried out once the start has ended.
  state->_goLive();
  ASSERT_TRUE(app->goLive.state().isTransitioning);
  runOnVirtualTime(state->_stopLiveWithSchedule());
  EXPECT_TRUE(settleUntilLive(false));
}

TEST_F(ComposerLive, DemoModeRefusesAScheduleRunWithTheWarningAndNoHeadsUpFeed) {
  startScreen();
  displays->enterDemoMode(DemoDisplayConfig{});
  state->_goLiveWithSchedule();
  // The refusal ends the start, which loads the scene first.
  ASSERT_TRUE(
      settleUntil([this]() { return countOf("demo mode warning") > 0 && !app->goLive.state().isTransitioning; }));
  settleFor(1000);
  EXPECT_FALSE(app->liveDisplay.state().isLive);
  EXPECT_EQ(countOf("demo mode warning"), 1);
  EXPECT_FALSE(state->hudUpdatesRunning());
}

TEST_F(ComposerLive, ConflictDialogStoresTheChosenModeAndADismissalChangesNothing) {
  startScreen();
  struct Case {
    std::optional<std::string> answer;
    bool result;
    AutoGoLiveMode stored;
  };
  const std::vector<Case> cases{{std::nullopt, false, AutoGoLiveMode::controller},
                                {"cancel", false, AutoGoLiveMode::controller},
                                {"off", true, AutoGoLiveMode::off},
                                {"fullscreen", true, AutoGoLiveMode::fullscreen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("dismissed"));
    LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::controller);
    dialogs.conflictAnswer = c.answer;
    std::optional<bool> result;
    runOnVirtualTime([&]() -> QCoro::Task<void> { result = co_await state->_showControllerModeConflictDialog(); }());
    EXPECT_EQ(result, std::optional<bool>(c.result));
    EXPECT_EQ(LocalPreferences(prefs()).autoGoLiveMode(), c.stored);
  }
}

// ---- Automatic Go Live ----

// The automatic Go Live at start-up: off asks nothing of the host; a countdown that completes goes
// live on the active schedule mode; a cancelled one stays in the editor with no second countdown.
struct StartUpCountdownCase {
  const char* name;
  AutoGoLiveMode mode;
  std::vector<AutoGoLiveResult> answers;
  int64_t settleMs;
  int countdowns;
  bool live;
};

class StartUpCountdown : public ComposerLive, public ::testing::WithParamInterface<StartUpCountdownCase> {};

TEST_P(StartUpCountdown, FollowsTheSettingAndTheOperatorsAnswer) {
  const StartUpCountdownCase& c = GetParam();
  storeIntervalSchedule();
  LocalPreferences(prefs()).setAutoGoLiveMode(c.mode);
  dialogs.countdownAnswers = c.answers;
  startScreen();
  ASSERT_TRUE(settleUntilStartedUp());
  settleFor(c.settleMs);
  EXPECT_EQ(dialogs.countdowns, c.countdowns);
  EXPECT_TRUE(settleUntilLive(c.live));
  EXPECT_EQ(state->_isIntervalLiveMode(), c.live) << "a run goes live on the active (interval) schedule";
  const auto methods = windowHost->methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "bringToForeground") > 0, c.mode != AutoGoLiveMode::off);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpCountdown,
    ::testing::Values(
        StartUpCountdownCase{"Off", AutoGoLiveMode::off, {}, 5000, 0, false},
        StartUpCountdownCase{"Completed", AutoGoLiveMode::fullscreen, {AutoGoLiveResult::completed}, 5000, 1, true},
        StartUpCountdownCase{
            "Cancelled", AutoGoLiveMode::fullscreen, {AutoGoLiveResult::userCancelled}, 20'000, 1, false}),
    [](const ::testing::TestParamInfo<StartUpCountdownCase>& info) { return std::string(info.param.name); });

// A notice start-up shows is read before the automatic Go Live counts down: the countdown would
// cover it, and the show would go on air over it. Each kind of start-up notice holds the countdown
// (and the run) until the operator closes it; the countdown then runs as before. With no notice it
// comes at once.
enum class StartUpNotice { none, unreadableSchedule, settingsNotSaved, improperShutdown, missingFiles };

struct NoticeBeforeCountdownCase {
  const char* name;
  StartUpNotice notice;
  std::string shown;  // what the dialog port records for it
  friend void PrintTo(const NoticeBeforeCountdownCase& c, std::ostream* os) { *os << c.name; }
};

class NoticeBeforeCountdown : public ComposerLive, public ::testing::WithParamInterface<NoticeBeforeCountdownCase> {};

TEST_P(NoticeBeforeCountdown, TheCountdownWaitsUntilTheNoticeIsClosed) {
  const NoticeBeforeCountdownCase& c = GetParam();
  if (c.notice == StartUpNotice::settingsNotSaved) {
    // A file where the settings folder would be: the run keeps its settings in memory.
    const QString folder = QFileInfo(prefs().storePath()).absolutePath();
    PreferencesService::resetForTests();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    ASSERT_FALSE(prefs().initialize());
  }
  if (c.notice == StartUpNotice::unreadableSchedule) prefs().setString("schedule_data", "{ this is not a schedule");
  // Clips that are not there: the missing-files dialog opens at start.
  if (c.notice == StartUpNotice::missingFiles) storeIntervalSchedule();
  LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  ASSERT_EQ(LocalPreferences(prefs()).autoGoLiveMode(), AutoGoLiveMode::fullscreen);
  dialogs.countdownAnswers = {AutoGoLiveResult::completed};
  qv::OneShot<> closed;
  dialogs.holdNotices = closed;
  dialogs.holdMissingFilesAnswer = closed;

  startScreen(c.notice == StartUpNotice::improperShutdown);
  if (c.notice == StartUpNotice::improperShutdown) {
    // The crash report says nothing about the show: an unattended restart after a power cut goes
    // back on air while it waits (behind the outputs) to be answered.
    EXPECT_TRUE(settleUntil([this]() { return app->liveDisplay.state().isLive; }));
    EXPECT_EQ(countOf(c.shown), 1);
    EXPECT_EQ(dialogs.countdowns, 1);
    closed.complete();
    return;
  }
  if (c.notice != StartUpNotice::none) {
    // The notice is up (the missing files one after a file search on worker threads); twice the
    // countdown's length later the operator has not closed it yet.
    ASSERT_TRUE(settleUntil([&]() { return countOf(c.shown) == 1; }));
    settleFor(30'000);
    EXPECT_EQ(countOf(c.shown), 1);
    EXPECT_EQ(dialogs.countdowns, 0) << "the countdown covered the notice";
    EXPECT_FALSE(app->liveDisplay.state().isLive) << "the show went on air over the notice";
    closed.complete();
  }
  // The countdown follows at once: its 500 ms pause and the foreground check.
  ASSERT_TRUE(settleUntilStartedUp());
  settleFor(1000);
  EXPECT_EQ(dialogs.countdowns, 1);
  EXPECT_TRUE(settleUntil([this]() { return app->liveDisplay.state().isLive; })) << "the completed countdown went live";
  if (c.notice != StartUpNotice::none) {
    const auto notice = std::find(dialogs.shown.begin(), dialogs.shown.end(), c.shown);
    const auto countdown = std::find(dialogs.shown.begin(), dialogs.shown.end(), "auto go live countdown");
    EXPECT_LT(notice, countdown) << "the notice was shown first";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStartUpNotice, NoticeBeforeCountdown,
    ::testing::Values(NoticeBeforeCountdownCase{"None", StartUpNotice::none, ""},
                      NoticeBeforeCountdownCase{"UnreadableSchedule", StartUpNotice::unreadableSchedule, "notice"},
                      NoticeBeforeCountdownCase{"SettingsNotSaved", StartUpNotice::settingsNotSaved, "notice"},
                      NoticeBeforeCountdownCase{"ImproperShutdown", StartUpNotice::improperShutdown,
                                                "bug report (improper shut-down): Quorvel did not shut down properly."},
                      NoticeBeforeCountdownCase{"MissingFiles", StartUpNotice::missingFiles, "missing files"}),
    [](const ::testing::TestParamInfo<NoticeBeforeCountdownCase>& info) { return std::string(info.param.name); });

TEST_F(ComposerLive, WindowOutOfTheForegroundInAnUnlockedSessionOnlyWarns) {
  LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(false)));
  startScreen();
  ASSERT_TRUE(settleUntilStartedUp());
  settleFor(2000);
  EXPECT_EQ(dialogs.countdowns, 1);
  EXPECT_EQ(ComposerScreenState::sessionUnlockCompleter(), nullptr);
}

TEST_F(ComposerLive, LockedSessionWaitsForTheUnlockThenTwoSecondsBeforeTheCountdown) {
  LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(false)));
  windowHost->answer("isSessionLocked", qv::MethodResponse::success(qv::Value(true)));
  startScreen();
  settleFor(180'000);
  EXPECT_EQ(dialogs.countdowns, 0);
  ASSERT_NE(ComposerScreenState::sessionUnlockCompleter(), nullptr);
  state->handleNativeWindowCall("sessionUnlocked");
  settleFor(1900);
  EXPECT_EQ(dialogs.countdowns, 0);
  settleFor(300);
  EXPECT_EQ(dialogs.countdowns, 1);
  EXPECT_EQ(ComposerScreenState::sessionUnlockCompleter(), nullptr);
}

TEST_F(ComposerLive, SessionLockedBeyondTenMinutesAbandonsAutoGoLiveEvenIfItUnlocksLater) {
  LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(false)));
  windowHost->answer("isSessionLocked", qv::MethodResponse::success(qv::Value(true)));
  dialogs.countdownAnswers = {AutoGoLiveResult::completed};
  startScreen();
  settleFor(1000);  // the 500 ms pause and the pre-flight: the wait has begun
  ASSERT_NE(ComposerScreenState::sessionUnlockCompleter(), nullptr);
  settle(598'000);
  ASSERT_NE(ComposerScreenState::sessionUnlockCompleter(), nullptr);
  settleFor(3000);
  EXPECT_EQ(ComposerScreenState::sessionUnlockCompleter(), nullptr);
  state->handleNativeWindowCall("sessionUnlocked");
  settleFor(5000);
  EXPECT_EQ(dialogs.countdowns, 0);
  EXPECT_FALSE(app->liveDisplay.state().isLive);
}

TEST_F(ComposerLive, LockDuringTheCountdownRestartsItAfterTheUnlock) {
  storeIntervalSchedule();
  LocalPreferences(prefs()).setAutoGoLiveMode(AutoGoLiveMode::fullscreen);
  dialogs.countdownAnswers = {AutoGoLiveResult::sessionLocked, AutoGoLiveResult::completed};
  startScreen();
  ASSERT_TRUE(settleUntilStartedUp());
  settleFor(2000);
  EXPECT_EQ(dialogs.countdowns, 1);
  EXPECT_FALSE(app->liveDisplay.state().isLive);
  settleFor(60'000);
  state->handleNativeWindowCall("sessionUnlocked");
  settleFor(5000);
  EXPECT_EQ(dialogs.countdowns, 2);
  EXPECT_TRUE(settleUntilLive(true));
}

// ---- The countdown itself ----

TEST_F(ComposerLive, CountdownCompletesOnTheFifteenthTickAndEndsOnCancelOrAnArmedLock) {
  {
    AutoGoLiveCountdown countdown(clock);
    countdown.start();
    settle(14'000);
    EXPECT_EQ(countdown.remainingSeconds(), 1);
    EXPECT_FALSE(countdown.result());
    settle(1000);
    EXPECT_EQ(countdown.result(), AutoGoLiveResult::completed);
  }
  {
    AutoGoLiveCountdown countdown(clock);
    countdown.start();
    settle(3000);
    countdown.cancel();
    settle(20'000);
    EXPECT_EQ(countdown.result(), AutoGoLiveResult::userCancelled);
  }
  {
    // Not armed: a lock does nothing to the countdown.
    AutoGoLiveCountdown countdown(clock);
    countdown.start();
    AutoGoLiveCountdown::onSessionLocked();
    settle(1000);
    EXPECT_FALSE(countdown.result());
  }
  {
    // Armed, and the lock comes before the countdown listens.
    AutoGoLiveCountdown::armSessionLockSignal();
    state = nullptr;
    AutoGoLiveCountdown countdown(clock);
    AutoGoLiveCountdown::onSessionLocked();
    countdown.start();
    settle(10);
    EXPECT_EQ(countdown.result(), AutoGoLiveResult::sessionLocked);
    AutoGoLiveCountdown::disarmSessionLockSignal();
  }
  EXPECT_EQ(en->goLive_countdownSubtitle(15), "Starting in 15 seconds");
  EXPECT_EQ(en->goLive_countdownSubtitle(1), "Starting in 1 second");
}

// ---- Live scene changes ----

TEST_F(ComposerLive, IntervalVolumesFollowTheSceneFlagsAndTheNextScenesVideosArePreloaded) {
  storeIntervalSchedule();
  startScreen();
  state->_goLiveWithInterval();
  ASSERT_TRUE(settleUntilLive(true));
  ASSERT_NE(recording, nullptr);
  recording->calls.clear();
  schedule->goToIntervalScene(1);
  // The change probes the scene's durations on a worker thread before it reaches the outputs; the
  // next scene's preload is its last step.
  ASSERT_TRUE(settleUntil([this]() { return !recording->matching("preload").empty(); }));
  settleFor(1000);
  EXPECT_EQ(recording->matching("volume"), (std::vector<std::string>{"volume left 1", "volume right 0"}));
  // The schedule engine is at scene 1; scene 2 has one video.
  EXPECT_EQ(recording->matching("preload").size(), 1u);
}

TEST_F(ComposerLive, AnImportedSceneGoesOnAirWithTheFileItNamesNotTheOneRememberedBefore) {
  // Two pictures; the cue scene shows the first, and its remembered path was made for it.
  auto picture = [this](const QString& name) {
    const QString path = root() + "/show/" + name;
    QDir().mkpath(root() + "/show");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(path));
    return path.toStdString();
  };
  const std::string clip = picture("clip.png");
  const std::string loop = picture("loop.png");
  auto show = [](const std::string& file) {
    CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    IntervalSchedule interval = combined.intervalSchedule;
    IntervalScene cue = IntervalScene::defaultScene("cue");
    cue.id = "cue";
    cue.contentItems.set(0, MediaItem::fromPath(file));
    interval.scenes = {cue};
    return combined.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval});
  };
  prefs().setString("schedule_data", show(clip).toJsonText());
  const QString key = FileBookmarkService::sceneKey(true, "cue", 0);
  ASSERT_TRUE(FileBookmarkService::instance().saveBookmark(key, QString::fromStdString(clip)));
  startScreen();

  // A configuration whose cue scene (the same scene) names the other picture.
  nlohmann::ordered_json doc = {
      {"formatVersion", 2}, {"appVersion", "1.2.3"}, {"exportDate", "2024-03-07T21:15:00.000"}};
  doc["configuration"]["combinedSchedule"] = show(loop).toJson();
  const QString file = root() + "/show/show.qvl";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("QUORVEL", 8) + QByteArray::fromStdString(doc.dump(2)));
  }
  dialogs.fileAnswer = file;
  runOnVirtualTime(state->_importConfiguration());
  ASSERT_EQ((*schedule->combinedSchedule().intervalSchedule.scenes[0].contentItems.find(0))->path, loop);
  EXPECT_NE(prefs().getString("path_" + key.toStdString()), std::optional<std::string>(clip))
      << "the bookmark made for the old file is gone (or made anew for the new one)";
  // Even a bookmark left behind for the old file does not stand for the new one.
  ASSERT_TRUE(FileBookmarkService::instance().saveBookmark(key, QString::fromStdString(clip)));

  state->_goLiveWithInterval();
  ASSERT_TRUE(settleUntilLive(true));
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(recording->matching("load left"), std::vector<std::string>{"load left " + loop});
}

}  // namespace
