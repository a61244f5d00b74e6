#include "app/core/services/schedule_service.h"

#include "app/core/preferences/preferences_service.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

ScheduleScene scene(const std::string& name, int start, int end, bool waitForVideos = false) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  s.waitForVideos = waitForVideos;
  return s;
}

CombinedSchedule dayOf(std::vector<ScheduleScene> scenes) {
  CombinedSchedule c = CombinedSchedule::defaultSchedule();
  DaySchedule d = DaySchedule::defaultSchedule(DayType::everyDay);
  d.scenes = std::move(scenes);
  return c.copyWith({.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(d)});
}

int64_t localMs(int h, int m, int s, int ms = 0) {
  return QDateTime(QDate(2026, 3, 10), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

class ScheduleServiceTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  void TearDown() override {
    subs.clear();
    service.reset();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }
  ScheduleService& make() {
    service = std::make_unique<ScheduleService>(clock, prefs());
    subs.push_back(service->eventStream([this](const ScheduleEvent& e) { events.push_back(scheduleEventText(e)); }));
    subs.push_back(service->activeSceneStream([this](const std::optional<ScheduleScene>& s) {
      sceneSwitches.emplace_back(clock.wallNowMs(), s ? s->name : "none");
    }));
    return *service;
  }
  std::unique_ptr<ScheduleService> service;
  std::vector<qv::Subscription> subs;
  std::vector<std::string> events;
  std::vector<std::pair<int64_t, std::string>> sceneSwitches;
};

TEST_F(ScheduleServiceTest, SwitchesAtTheBoundaryPlusAHundredMilliseconds) {
  struct Case {
    const char* what;
    std::optional<int64_t> offset;
    int64_t expectedSwitch;
  };
  // Seen at 10:59:30.500 with a scene ending at 11:00: the handler runs at 11:00:00.600 local;
  // with the network clock 2 s ahead the same boundary comes 2 s earlier in local time.
  for (const Case& c : {Case{"no offset", std::nullopt, localMs(11, 0, 0, 600)},
                        Case{"+2 s offset", 2000, localMs(10, 59, 58, 600)}}) {
    SCOPED_TRACE(c.what);
    sceneSwitches.clear();
    clock.setWallNowMs(localMs(10, 59, 30, 500));
    auto& s = make();
    qvtest::runTask(s.updateCombinedSchedule(dayOf({scene("Morning", 0, 660), scene("Noon", 660, 1440)})));
    s.setClockOffset(c.offset);
    s.startScheduledLive();
    clock.advance(0);
    qvtest::drainEvents();
    ASSERT_EQ(sceneSwitches.size(), 1u);
    EXPECT_EQ(sceneSwitches[0].second, "Morning");
    clock.advance(c.expectedSwitch - clock.wallNowMs() - 1);
    qvtest::drainEvents();
    EXPECT_EQ(sceneSwitches.size(), 1u) << "switched too early";
    clock.advance(1);
    qvtest::drainEvents();
    ASSERT_EQ(sceneSwitches.size(), 2u);
    EXPECT_EQ(sceneSwitches[1], std::make_pair(c.expectedSwitch, std::string("Noon")));
    EXPECT_EQ(std::get<TimeOfDayLive>(s.liveState()).activeScene->name, "Noon");
    s.stopScheduledLive();
  }
}

TEST_F(ScheduleServiceTest, SceneAfterAGapGoesOnAir) {
  clock.setWallNowMs(localMs(9, 58, 0));
  auto& s = make();
  qvtest::runTask(s.updateCombinedSchedule(dayOf({scene("Early", 0, 590), scene("Late", 600, 1440)})));
  s.startScheduledLive();
  clock.advance(0);
  qvtest::drainEvents();
  ASSERT_EQ(sceneSwitches.size(), 1u);
  EXPECT_EQ(sceneSwitches[0].second, "none");
  clock.advance(localMs(10, 0, 1) - clock.wallNowMs());
  qvtest::drainEvents();
  ASSERT_EQ(sceneSwitches.size(), 2u);
  EXPECT_EQ(sceneSwitches[1].second, "Late");
  EXPECT_LE(sceneSwitches[1].first, localMs(10, 0, 1));
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, WaitingSceneHoldsTheSwitchUntilVideosFinishAndKeepsFollowingTheClock) {
  clock.setWallNowMs(localMs(10, 59, 0));
  auto& s = make();
  qvtest::runTask(s.updateCombinedSchedule(
      dayOf({scene("A", 0, 660, true), scene("B", 660, 661), scene("C", 661, 1440)})));
  s.startScheduledLive();
  clock.advance(61'000);
  qvtest::drainEvents();
  ASSERT_TRUE(s.isWaitingForVideos());
  EXPECT_NE(std::find(events.begin(), events.end(), "StopLoopingEvent"), events.end());
  EXPECT_EQ(sceneSwitches.size(), 1u);
  s.notifyVideosFinished();
  qvtest::drainEvents();
  ASSERT_EQ(sceneSwitches.size(), 2u);
  EXPECT_EQ(sceneSwitches[1].second, "B");
  // B ends at 11:01: the engine still has its timer and moves on.
  clock.advance(localMs(11, 1, 1) - clock.wallNowMs());
  qvtest::drainEvents();
  ASSERT_EQ(sceneSwitches.size(), 3u);
  EXPECT_EQ(sceneSwitches[2].second, "C");
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, EventsArriveAfterTheCallInOrder) {
  clock.setWallNowMs(localMs(12, 0, 0));
  auto& s = make();
  s.startScheduledLive();
  EXPECT_TRUE(events.empty()) << "delivered inside the emitting call";
  s.stopScheduledLive();
  qvtest::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"ActiveSceneChangedEvent(scene: All Day)", "TimeUntilNextEvent(43200s)",
                                              "ActiveSceneChangedEvent(scene: null)", "TimeUntilNextEvent(nulls)",
                                              "IntervalTimeRemainingEvent(nulls)"}));
}

TEST_F(ScheduleServiceTest, EditsAreSavedAndReloaded) {
  auto& s = make();
  qvtest::runTask(s.updateCombinedSchedule(dayOf({scene("Morning", 0, 660), scene("Noon", 660, 1440)})));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));  // already active: nothing
  qvtest::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"ScheduleChangedEvent(mode: ScheduleMode.timeOfDay)",
                                              "ScheduleChangedEvent(mode: ScheduleMode.interval)"}));
  ScheduleService fresh(clock, prefs());
  qvtest::runTask(fresh.initialize());
  EXPECT_EQ(fresh.combinedSchedule().activeMode, ScheduleMode::interval);
  EXPECT_EQ(fresh.combinedSchedule().toJsonText(), s.combinedSchedule().toJsonText());
  EXPECT_FALSE(fresh.takeLoadProblem());
}

TEST_F(ScheduleServiceTest, UnreadableStoredScheduleIsKeptAsideAndReported) {
  for (const char* stored : {"not json {", "[1, 2]", R"({"activeMode": 5})"}) {
    SCOPED_TRACE(stored);
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    ASSERT_TRUE(prefs().resetAll());
    ASSERT_TRUE(prefs().setString(prefkeys::kScheduleData, stored));
    ScheduleService s(clock, prefs());
    qvtest::runTask(s.initialize());
    const auto day = s.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    ASSERT_EQ(day.scenes.size(), 1u);
    EXPECT_EQ(day.scenes[0].name, "All Day");
    const auto problem = s.takeLoadProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(ScheduleService::kUnreadableBackupKey), std::string::npos);
    EXPECT_EQ(prefs().getString(ScheduleService::kUnreadableBackupKey), std::string(stored));
    // The next edit saves the new schedule; the operator's old text stays where it was kept.
    qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
    EXPECT_EQ(prefs().getString(ScheduleService::kUnreadableBackupKey), std::string(stored));
    // A second, different unreadable text does not replace the first backup.
    ASSERT_TRUE(prefs().setString(prefkeys::kScheduleData, "{broken"));
    qvtest::runTask(s.reload());
    EXPECT_EQ(prefs().getString(ScheduleService::kUnreadableBackupKey), std::string(stored));
    EXPECT_EQ(prefs().getString(std::string(ScheduleService::kUnreadableBackupKey) + ".2"), std::string("{broken"));
  }
}

TEST_F(ScheduleServiceTest, EditingADayStoredWithoutItsDayTypeLeavesEveryDayAlone) {
  // Written by hand or by an older program: the Monday schedule carries no dayType of its own.
  ASSERT_TRUE(prefs().setString(prefkeys::kScheduleData,
                                R"({"daySchedules": {"everyDay": {"scenes": [{"name": "Every day show"}]},)"
                                R"( "Monday": {"scenes": [{"name": "Monday show", "endMinutes": 600},)"
                                R"( {"name": "Monday evening", "startMinutes": 600}]}}})"));
  auto& s = make();
  qvtest::runTask(s.initialize());
  DaySchedule monday = s.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::monday);
  ASSERT_EQ(monday.scenes.at(0).name, "Monday show");
  monday.scenes.at(1).name = "Monday late";
  qvtest::runTask(s.updateDaySchedule(monday));

  const Schedule& stored = s.combinedSchedule().timeOfDaySchedule;
  EXPECT_EQ(stored.getScheduleForDay(DayType::everyDay).scenes.at(0).name, "Every day show");
  const DaySchedule edited = stored.getScheduleForDay(DayType::monday);
  EXPECT_EQ(edited.dayType, DayType::monday);
  ASSERT_EQ(edited.scenes.size(), 2u);
  EXPECT_EQ(edited.scenes[1].name, "Monday late");
  EXPECT_EQ(stored.daySchedules.size(), 2u);
}

TEST_F(ScheduleServiceTest, IntervalEngineStepsWrapsAndIgnoresBadCommands) {
  auto& s = make();
  IntervalSchedule iv = IntervalSchedule::defaultSchedule("S0");
  for (int i = 1; i < 5; ++i) iv = iv.addScene(std::nullopt, "S" + std::to_string(i));
  iv.scenes[0].durationMinutes = 1;
  qvtest::runTask(s.updateIntervalSchedule(iv));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  s.startScheduledLive(99);
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  s.startScheduledLive(0);  // already live: nothing
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  s.nextIntervalScene();
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 0);
  s.previousIntervalScene();
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  for (int bad : {4, -1, 5}) s.goToIntervalScene(bad);
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  s.goToIntervalScene(0);
  // Scene 0 lasts one minute, then the timer moves on to scene 1.
  EXPECT_EQ(s.getIntervalTimeRemaining(), std::chrono::milliseconds(60'000));
  clock.advance(60'000);
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 1);
  EXPECT_FALSE(s.getIntervalTimeRemaining()) << "scene 1 is manual";
  clock.advance(600'000);
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 1);
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, IntervalWaitIgnoresManualCommandsUntilVideosFinish) {
  auto& s = make();
  IntervalSchedule iv = IntervalSchedule::defaultSchedule("S0").addScene(std::nullopt, "S1").addScene(std::nullopt, "S2");
  iv.scenes[0].waitForVideos = true;
  qvtest::runTask(s.updateIntervalSchedule(iv));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  s.startScheduledLive();
  s.goToIntervalScene(2);
  ASSERT_EQ(s.liveState(), ScheduleLiveState(IntervalWaitingForVideos{0, 2}));
  s.nextIntervalScene();
  EXPECT_EQ(s.liveState(), ScheduleLiveState(IntervalWaitingForVideos{0, 2}));
  s.notifyVideosFinished();
  EXPECT_EQ(s.liveState(), ScheduleLiveState(IntervalLive{2}));
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, DeletingTheCurrentLastSceneMovesToTheNewLast) {
  auto& s = make();
  IntervalSchedule iv = IntervalSchedule::defaultSchedule("S0").addScene(std::nullopt, "S1");
  qvtest::runTask(s.updateIntervalSchedule(iv));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[0].id));
  EXPECT_EQ(s.combinedSchedule().intervalSchedule.scenes.size(), 1u);
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[0].id));  // the only one
  EXPECT_EQ(s.combinedSchedule().intervalSchedule.scenes.size(), 1u);
  qvtest::runTask(s.addIntervalScene("S2"));
  s.startScheduledLive(1);
  events.clear();
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[1].id));
  EXPECT_EQ(s.liveState(), ScheduleLiveState(IntervalLive{0}));
  qvtest::drainEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "IntervalSceneChangedEvent(index: 0)"), events.end());
  s.stopScheduledLive();
}

}  // namespace
