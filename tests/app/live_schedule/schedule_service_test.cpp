/*
 * Runs the schedule service against a settable test clock and the real preferences store, covering
 * time-of-day switching, interval stepping, waiting for videos, saving, failed saves and repair of
 * stored schedules. A typical test sets the wall time, saves a schedule through the service,
 * starts the live run, advances the clock and drains the event loop before comparing what the
 * subscriptions recorded. Draining matters because stream events arrive after the call that caused
 * them, while liveState() can be read at once. The recording lists belong to the fixture and
 * survive a second make(), so tests that loop over time-of-day cases clear them first.
 */
#include "app/core/services/schedule_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdlib>
#include <ctime>

#include "app/core/preferences/preferences_service.h"
#include "support/full_disk.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Start and end are minutes of the day and the end is exclusive: 0 to 660 runs from midnight up to
// 11:00, and a scene starting at 660 takes over from there. 1440 is the midnight that ends the
// day.
ScheduleScene scene(const std::string& name, int start, int end, bool waitForVideos = false) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  s.waitForVideos = waitForVideos;
  return s;
}

// Puts the scenes under everyDay, so they hold for a weekday that has no schedule of its own. The
// schedule types are edited by copy: updateDaySchedule and copyWith return new values, and
// dropping a result would lose the change.
CombinedSchedule dayOf(std::vector<ScheduleScene> scenes) {
  CombinedSchedule c = CombinedSchedule::defaultSchedule();
  DaySchedule d = DaySchedule::defaultSchedule(DayType::everyDay);
  d.scenes = std::move(scenes);
  return c.copyWith({.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(d)});
}

// The times fall on one fixed date in the process's own time zone, so the difference of two of
// them is the clock advance between them: localMs(10, 0, 1) minus localMs(9, 58, 0) is 121000.
int64_t localMs(int h, int m, int s, int ms = 0) {
  return QDateTime(QDate(2026, 3, 10), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

// Gives each test its own preferences and records what the service announces. A test that calls
// make() more than once must stop using the earlier reference, because the new service replaces
// the old one.
class ScheduleServiceTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  // The order is the reverse of construction: the subscriptions end before the service they listen
  // to, and the service goes before the preferences singleton it was built on is reset.
  void TearDown() override {
    subs.clear();
    service.reset();
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }
  // Subscribes before handing the service out, so nothing announced by the test's first call is
  // missed. Subscriptions of an earlier service stay in subs until they are cleared, and the
  // callbacks of old and new services write to the same lists.
  ScheduleService& make() {
    service = std::make_unique<ScheduleService>(clock, prefs());
    subs.push_back(service->eventStream([this](const ScheduleEvent& e) { events.push_back(scheduleEventText(e)); }));
    // The time is taken when the callback runs, not when the service decided to switch. A test
    // that checks an exact time must therefore drain while the clock still stands on that
    // millisecond. No scene on air is recorded as "none".
    subs.push_back(service->activeSceneStream([this](const std::optional<ScheduleScene>& s) {
      sceneSwitches.emplace_back(clock.wallNowMs(), s ? s->name : "none");
    }));
    return *service;
  }
  // Reads the file itself rather than asking the preferences object, which could answer from
  // memory. A store that cannot be opened reads as empty text, so a search for saved content then
  // fails the check instead of stopping the test.
  QByteArray storedFileText() {
    QFile f(prefs().storePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Runs an edit that must fail and answers what it said.
  static std::string failureOf(QCoro::Task<void>&& edit) {
    // An edit that succeeds gives "(saved)", which matches no expected failure text, so a missing
    // failure shows up in the comparison. Only ScheduleSaveError is turned into text. The
    // coroutine reads its captures through the body object, which stays alive here until runTask
    // has finished.
    std::string said;
    auto body = [&]() -> QCoro::Task<void> {
      try {
        co_await std::move(edit);
        said = "(saved)";
      } catch (const ScheduleSaveError& e) {
        said = e.what();
      }
    };
    qvtest::runTask(body());
    return said;
  }
  std::unique_ptr<ScheduleService> service;
  std::vector<qv::Subscription> subs;
  std::vector<std::string> events;
  std::vector<std::pair<int64_t, std::string>> sceneSwitches;
};

TEST_F(ScheduleServiceTest, SwitchesAtTheBoundaryPlusAHundredMilliseconds) {
  struct Case {
    const char* what;
    // Milliseconds by which the schedule's clock is ahead of the local one; nullopt clears the
    // offset, which differs from passing on the previous case's value.
    std::optional<int64_t> offset;
    int64_t expectedSwitch;
  };
  // Seen at 10:59:30.500 with a scene ending at 11:00: the handler runs at 11:00:00.600 local;
  // with the network clock 2 s ahead the same boundary comes 2 s earlier in local time.
  for (const Case& c :
       {Case{"no offset", std::nullopt, localMs(11, 0, 0, 600)}, Case{"+2 s offset", 2000, localMs(10, 59, 58, 600)}}) {
    // The expected times are the start plus whole seconds plus 100 ms. Without an offset 30 s
    // remain at 10:59:30.500, and 30.1 s later it is 11:00:00.600. With 2000 ms the schedule reads
    // 10:59:32.500, so 28.1 s are left and the local time is 10:59:58.600.
    SCOPED_TRACE(c.what);
    sceneSwitches.clear();
    clock.setWallNowMs(localMs(10, 59, 30, 500));
    auto& s = make();
    qvtest::runTask(s.updateCombinedSchedule(dayOf({scene("Morning", 0, 660), scene("Noon", 660, 1440)})));
    s.setClockOffset(c.offset);
    s.startScheduledLive();
    // No time passes here, so the first scene has to come from the start itself and not from a
    // timer that runs later.
    clock.advance(0);
    qvtest::drainEvents();
    ASSERT_EQ(sceneSwitches.size(), 1u);
    EXPECT_EQ(sceneSwitches[0].second, "Morning");
    // Stops one millisecond short, 30099 ms on in the first case and 28099 ms in the second, and
    // then takes the last millisecond alone. Together the two steps pin the switch to a single
    // instant, neither earlier nor later.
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
  // 09:58 is minute 598, between the end of Early at 590 (09:50) and the start of Late at 600
  // (10:00). The run must start with nothing on air and still set a timer for the next start,
  // although no scene is there to end.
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
  // Only an upper bound is checked: Late must be on air by 10:00:01, without fixing the
  // millisecond.
  EXPECT_LE(sceneSwitches[1].first, localMs(10, 0, 1));
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, WaitingSceneHoldsTheSwitchUntilVideosFinishAndKeepsFollowingTheClock) {
  clock.setWallNowMs(localMs(10, 59, 0));
  auto& s = make();
  qvtest::runTask(
      s.updateCombinedSchedule(dayOf({scene("A", 0, 660, true), scene("B", 660, 661), scene("C", 661, 1440)})));
  s.startScheduledLive();
  // 60 s reach 11:00 and one more second passes the 100 ms the service adds to a boundary. A is
  // over by then, but it waits for its videos, so the only recorded switch is still the one that
  // put A on air.
  clock.advance(61'000);
  qvtest::drainEvents();
  ASSERT_TRUE(s.isWaitingForVideos());
  EXPECT_NE(std::find(events.begin(), events.end(), "StopLoopingEvent"), events.end());
  EXPECT_EQ(sceneSwitches.size(), 1u);
  // The wait has no time limit of its own here; this call ends it. It comes at 11:00:01, inside
  // B's single minute, so B follows and its own end at 11:01 still has to be timed.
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

TEST_F(ScheduleServiceTest, AWaitThatOutlastsTheNextSceneEndsOnTheSceneTheClockSays) {
  // The scene that follows a wait is chosen by the time at which the videos end, not by the order
  // in the list. At 11:03 that is B (660 to 665), with C still to come at 11:05. At 11:14 B's slot
  // has passed, so C follows A directly and B is never announced.
  struct Case {
    const char* what;
    int videosEndMinute;  // minute of the day at which the outgoing videos finish
    std::vector<std::string> expectedOnAir;
  };
  // A waits for its videos and ends at 11:00; B runs 11:00-11:05, C from 11:05.
  for (const Case& c : {Case{"videos end inside B", 11 * 60 + 3, {"A", "B", "C"}},
                        Case{"videos end after B", 11 * 60 + 14, {"A", "C"}}}) {
    SCOPED_TRACE(c.what);
    sceneSwitches.clear();
    clock.setWallNowMs(localMs(10, 59, 0));
    auto& s = make();
    qvtest::runTask(
        s.updateCombinedSchedule(dayOf({scene("A", 0, 660, true), scene("B", 660, 665), scene("C", 665, 1440)})));
    s.startScheduledLive();
    // Splits the minute of the day into hour and minute: 663 becomes 11:03 and 674 becomes 11:14.
    // In the second case the clock also passes 11:05 during the wait, and the service must still
    // be waiting afterwards.
    clock.advance(localMs(c.videosEndMinute / 60, c.videosEndMinute % 60, 0) - clock.wallNowMs());
    ASSERT_TRUE(s.isWaitingForVideos());
    s.notifyVideosFinished();
    // In the first case this crosses 11:05 and brings C on air; in the second C is on air already.
    // 11:30 is minute 690, which leaves 750 minutes to midnight, or 45000 seconds for the last
    // check.
    clock.advance(localMs(11, 30, 0) - clock.wallNowMs());
    qvtest::drainEvents();
    std::vector<std::string> onAir;
    for (const auto& sw : sceneSwitches) onAir.push_back(sw.second);
    EXPECT_EQ(onAir, c.expectedOnAir);
    EXPECT_EQ(std::get<TimeOfDayLive>(s.liveState()).activeScene->name, "C");
    // C runs to midnight; the engine still follows the clock from there.
    EXPECT_EQ(s.getTimeUntilNextTransition(), std::chrono::seconds((1440 - 690) * 60));
    s.stopScheduledLive();
  }
}

// Daylight-saving days in a real time zone: switches happen at the first instant whose local
// time reaches the boundary, whatever local-time conversions the process made before.
class ScheduleServiceDstTest : public ScheduleServiceTest {
 protected:
  // The old value is copied before it is overwritten, because the pointer from getenv need not
  // stay valid after the environment changes. tzset makes the C library read the new zone; setting
  // the variable alone may not reach its local-time conversions.
  void SetUp() override {
    ScheduleServiceTest::SetUp();
    const char* tz = std::getenv("TZ");
    savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  // TZ belongs to the whole process, so a later test would run in Berlin time if it stayed. A
  // variable that was not set before is removed rather than set to an empty text, which the C
  // library treats differently.
  void TearDown() override {
    if (savedTz) {
      qputenv("TZ", QByteArray::fromStdString(*savedTz));
    } else {
      qunsetenv("TZ");
    }
    tzset();
    ScheduleServiceTest::TearDown();
  }
  // Builds the instant directly in UTC, so the expected values do not pass through the local-time
  // rules that the test is checking.
  static int64_t utcMs(int y, int mo, int d, int h, int mi, int sec = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, sec, ms), Qt::UTC).toMSecsSinceEpoch();
  }
  std::optional<std::string> savedTz;
};

TEST_F(ScheduleServiceDstTest, BoundariesAreAbsoluteInstantsOnChangeDays) {
  struct Case {
    const char* what;
    // Start and switch are given in UTC because a local time can be ambiguous on these days: on 25
    // October 02:30 occurs twice, at 00:30 and at 01:30 UTC.
    int64_t startUtc;
    std::vector<ScheduleScene> everyDay;
    std::optional<std::vector<ScheduleScene>> monday;
    std::chrono::seconds firstTimeUntilNext;  // shown at the start
    int64_t expectedSwitchUtc;                // when the next scene goes on air
    const char* expectedScene;
  };
  // Minute 150 is 02:30 on the clock face, not 150 minutes after midnight. In the spring case the
  // start is 01:59 CET and one minute later the clock shows 03:00, so the wait is 60 s and not 31
  // minutes. The switch itself comes 100 ms after the boundary, which is why the expected instants
  // end in 100.
  const Case cases[] = {
      // Sunday 29 March 2026: 02:00 CET jumps to 03:00 CEST (01:00 UTC). A boundary at 02:30
      // falls in the gap: the first instant that reaches it is 03:00 CEST.
      {"spring gap",
       utcMs(2026, 3, 29, 0, 59),
       {scene("X", 0, 150), scene("Y", 150, 1440)},
       std::nullopt,
       std::chrono::seconds(60),
       utcMs(2026, 3, 29, 1, 0, 0, 100),
       "Y"},
      // The same day is 23 hours long: midnight is 22 h 30 min after 00:30 CET, and Monday's
      // own schedule takes over then.
      {"23-hour day to Monday",
       utcMs(2026, 3, 28, 23, 30),
       {scene("Sunday", 0, 1440)},
       std::vector<ScheduleScene>{scene("Monday", 0, 1440)},
       std::chrono::seconds(22 * 3600 + 1800),
       utcMs(2026, 3, 29, 22, 0, 0, 100),
       "Monday"},
      // Sunday 25 October 2026: 03:00 CEST goes back to 02:00 CET (01:00 UTC). 02:30 is first
      // reached at 02:30 CEST.
      {"autumn, first pass",
       utcMs(2026, 10, 25, 0, 10),
       {scene("X", 0, 150), scene("Y", 150, 1440)},
       std::nullopt,
       std::chrono::seconds(20 * 60),
       utcMs(2026, 10, 25, 0, 30, 0, 100),
       "Y"},
      // Started in the repeated hour (02:10 CET), the clock face says X again until 02:30 CET.
      {"autumn, second pass",
       utcMs(2026, 10, 25, 1, 10),
       {scene("X", 0, 150), scene("Y", 150, 1440)},
       std::nullopt,
       std::chrono::seconds(20 * 60),
       utcMs(2026, 10, 25, 1, 30, 0, 100),
       "Y"},
      // 25 hours: midnight is 24 h 30 min after 00:30 CEST.
      {"25-hour day to Monday",
       utcMs(2026, 10, 24, 22, 30),
       {scene("Sunday", 0, 1440)},
       std::vector<ScheduleScene>{scene("Monday", 0, 1440)},
       std::chrono::seconds(24 * 3600 + 1800),
       utcMs(2026, 10, 25, 23, 0, 0, 100),
       "Monday"},
  };
  // Local-time conversions made earlier in the process, in and out of summer time, must not
  // change the result.
  const std::vector<std::function<void()>> before = {
      [] {},
      [] { (void)QDateTime(QDate(2026, 10, 25), QTime(2, 30)).toMSecsSinceEpoch(); },
      [] { (void)QDateTime(QDate(2026, 1, 15), QTime(2, 30)).toMSecsSinceEpoch(); },
      [] { (void)QDateTime(QDate(2026, 7, 15), QTime(2, 30)).toMSecsSinceEpoch(); },
  };
  for (const Case& c : cases) {
    // Each case runs once after each earlier conversion, 20 runs in all. The conversion comes
    // before the service is made, so any state it leaves behind is in place when the boundaries
    // are worked out.
    for (size_t b = 0; b < before.size(); ++b) {
      SCOPED_TRACE(::testing::Message() << c.what << ", earlier conversion " << b);
      before[b]();
      sceneSwitches.clear();
      events.clear();
      clock.setWallNowMs(c.startUtc);
      auto& s = make();
      CombinedSchedule schedule = dayOf(c.everyDay);
      // Monday's own schedule is added beside everyDay and takes precedence on that day. Both
      // cases that use it start on a Sunday at 00:30 local time, so everyDay applies first and the
      // change at midnight also proves that the day of the week moved on.
      if (c.monday) {
        DaySchedule monday = DaySchedule::defaultSchedule(DayType::monday);
        monday.scenes = *c.monday;
        schedule = schedule.copyWith({.timeOfDaySchedule = schedule.timeOfDaySchedule.updateDaySchedule(monday)});
      }
      qvtest::runTask(s.updateCombinedSchedule(schedule));
      s.startScheduledLive();
      clock.advance(0);
      qvtest::drainEvents();
      ASSERT_FALSE(events.empty());
      // The announced time runs to the boundary itself and leaves out the extra 100 ms: the spring
      // case says 60s, while the switch is expected 60100 ms after the start.
      EXPECT_EQ(events.back(), "TimeUntilNextEvent(" + std::to_string(c.firstTimeUntilNext.count()) + "s)");
      clock.advance(c.expectedSwitchUtc - 1 - clock.wallNowMs());
      qvtest::drainEvents();
      ASSERT_EQ(sceneSwitches.size(), 1u) << "switched at " << sceneSwitches.back().first;
      clock.advance(1);
      qvtest::drainEvents();
      ASSERT_EQ(sceneSwitches.size(), 2u);
      EXPECT_EQ(sceneSwitches[1], std::make_pair(c.expectedSwitchUtc, std::string(c.expectedScene)));
      s.stopScheduledLive();
    }
  }
}

// At noon the default All Day scene has 43200 s left. Start and stop are called before anything is
// drained, so the single list shows that events queued by both calls keep their order, and that
// stopping clears the scene and both countdowns with null values.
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
  // A second service over the same preferences has none of the first one's memory, so what it
  // holds after initialize() must come from what was saved. Comparing the JSON text covers the
  // whole schedule and not just the mode.
  ScheduleService fresh(clock, prefs());
  qvtest::runTask(fresh.initialize());
  EXPECT_EQ(fresh.combinedSchedule().activeMode, ScheduleMode::interval);
  EXPECT_EQ(fresh.combinedSchedule().toJsonText(), s.combinedSchedule().toJsonText());
  EXPECT_FALSE(fresh.takeLoadProblem());
}

TEST_F(ScheduleServiceTest, AnEditCompletesWhenItIsOnDiskAndFailsWhenItCannotBeWritten) {
  auto& s = make();
  // The schedule is kept as JSON text inside a string of the store file, so its quotes are escaped
  // there and the searched text contains backslashes. No drain or flush comes before the check:
  // the finished task alone must mean that the data is on disk.
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  // Completed edit: the store file already holds it.
  EXPECT_TRUE(storedFileText().contains(R"(\"activeMode\":\"interval\")"));
  // Draining has to come before clearing. The first edit's event may still be queued, and would
  // otherwise land among the events of the failing edit.
  qvtest::drainEvents();
  events.clear();
  // Something that cannot be replaced by a file stands where the store is: the write fails and
  // the edit fails with it, naming the cause; memory goes back to the saved schedule.
  ASSERT_TRUE(QFile::remove(prefs().storePath()));
  // The child directory keeps the one at the store's path from being empty, so a file cannot
  // simply be renamed over it.
  ASSERT_TRUE(QDir().mkpath(prefs().storePath() + "/blocker"));
  EXPECT_EQ(failureOf(s.setScheduleMode(ScheduleMode::timeOfDay)), "The schedule could not be saved: is a directory");
  qvtest::drainEvents();
  // The change event names interval, the mode that was restored, and not the timeOfDay that was
  // attempted. It comes before the failure event, so listeners already see the restored schedule
  // when they learn the reason.
  EXPECT_EQ(events,
            (std::vector<std::string>{"ScheduleChangedEvent(mode: ScheduleMode.interval)",
                                      "ScheduleSaveFailedEvent(The schedule could not be saved: is a directory)"}));
  EXPECT_EQ(s.combinedSchedule().activeMode, ScheduleMode::interval);
  ASSERT_TRUE(QDir(prefs().storePath()).removeRecursively());
}

TEST_F(ScheduleServiceTest, AnEditOnAFullDiskIsUndoneInMemoryAndNeverReachesTheStoreLater) {
  auto& s = make();
  qvtest::runTask(s.updateCombinedSchedule(dayOf({scene("Morning", 0, 660), scene("Noon", 660, 1440)})));
  // Taken as text before the disk fills, this is the reference for both checks below: memory after
  // the failed edit, and a fresh load once there is space again.
  const std::string show = s.combinedSchedule().toJsonText();
  qvtest::drainEvents();
  events.clear();

  qvtest::fillTheDisk(prefs());
  EXPECT_EQ(failureOf(s.updateCombinedSchedule(dayOf({scene("Imported", 0, 1440)}))),
            "The schedule could not be saved: no space left on the device");
  EXPECT_EQ(s.combinedSchedule().toJsonText(), show);
  qvtest::drainEvents();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "ScheduleChangedEvent(mode: ScheduleMode.timeOfDay)",
                        "ScheduleSaveFailedEvent(The schedule could not be saved: no space left on the device)"}))
      << "the screens learn that the schedule went back, and why";

  // Space comes back: whatever the store writes next, the show it holds is the operator's.
  ASSERT_TRUE(prefs().setBool(prefkeys::kLogPanelVisible, true));
  // The setting changed just above has nothing to do with the schedule, but it makes the store
  // write again. If the failed edit were still pending in the preferences, this write would carry
  // "Imported" to disk.
  ASSERT_TRUE(prefs().flush());
  ScheduleService fresh(clock, prefs());
  qvtest::runTask(fresh.initialize());
  EXPECT_EQ(fresh.combinedSchedule().toJsonText(), show);
  EXPECT_FALSE(storedFileText().contains("Imported"));

  // The next edit is saved as usual.
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  EXPECT_TRUE(storedFileText().contains(R"(\"activeMode\":\"interval\")"));
}

TEST_F(ScheduleServiceTest, UnreadableStoredScheduleIsKeptAsideAndReported) {
  // Three ways to be unreadable: text that is not JSON, valid JSON that is not an object, and an
  // object with a field of the wrong type.
  for (const char* stored : {"not json {", "[1, 2]", R"({"activeMode": 5})"}) {
    SCOPED_TRACE(stored);
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    // Removes the backup kept by the previous round. A backup is not overwritten by a different
    // text, so without this the second round's text would be kept under the name ending in ".2"
    // and the checks on the first name would fail.
    ASSERT_TRUE(prefs().resetAll());
    ASSERT_TRUE(prefs().setString(prefkeys::kScheduleData, stored));
    ScheduleService s(clock, prefs());
    qvtest::runTask(s.initialize());
    const auto day = s.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    ASSERT_EQ(day.scenes.size(), 1u);
    EXPECT_EQ(day.scenes[0].name, "All Day");
    const auto problem = s.takeLoadProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, ScheduleLoadProblem::Kind::unreadable);
    EXPECT_EQ(problem->keptUnder, std::optional<std::string>(ScheduleService::kUnreadableBackupKey));
    EXPECT_NE(problem->message.find(ScheduleService::kUnreadableBackupKey), std::string::npos);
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
  // The stored Monday entry has only its map key to say which day it is. The returned copy has to
  // carry that day itself, because the edit below passes nothing but the copy; falling back to
  // everyDay would replace the show of the other days.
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
  // Still two entries: the edit replaced Monday's schedule in place and did not add it a second
  // time under another key.
  EXPECT_EQ(stored.daySchedules.size(), 2u);
}

TEST_F(ScheduleServiceTest, IntervalEditsDuringALiveRunKeepTheSceneOnAirByIdentity) {
  // Four one-minute scenes S0-S3; the scene put on air first waits for its videos in the
  // waiting cases.
  auto fourScenes = [](int waiting) {
    // The default interval schedule holds one scene, and addScene returns a longer copy. A
    // negative argument means that no scene waits. The equal one-minute durations let the loop
    // below advance by the same 60000 ms whichever scene is on air.
    IntervalSchedule iv = IntervalSchedule::defaultSchedule("S0");
    for (int i = 1; i < 4; ++i) iv = iv.addScene(std::nullopt, "S" + std::to_string(i));
    for (auto& sc : iv.scenes) sc.durationMinutes = 1;
    if (waiting >= 0) iv.scenes[static_cast<size_t>(waiting)].waitForVideos = true;
    return iv;
  };
  // Looks the id up when the edit runs, because each case builds new scenes. An unknown name gives
  // an empty id.
  auto idOf = [](ScheduleService& s, const std::string& name) {
    for (const auto& sc : s.combinedSchedule().intervalSchedule.scenes)
      if (sc.name == name) return sc.id;
    return std::string();
  };
  struct Case {
    const char* what;
    int start;   // index put on air first
    bool waits;  // it waits for its videos: the edit comes during the wait
    std::function<void(ScheduleService&)> edit;
    const char* next;  // the scene that follows when its minute is up (or its videos end)
  };
  // The scene on air must be followed by identity, not by index. Moving S1 to the end gives S0 S2
  // S3 S1, so the next step wraps to S0; going on from the old index 1 would give S3. With X at
  // the top S1 sits at index 2 and S2 follows. If the pending S2 is deleted during the wait, S3
  // takes its place, and if the pending S3 was last, the wait ends on S0.
  const Case cases[] = {
      {"on-air scene moved to the end", 1, false,
       [](ScheduleService& s) { qvtest::runTask(s.reorderIntervalScenes(1, 3)); }, "S0"},
      {"scene added at the top", 1, false, [](ScheduleService& s) { qvtest::runTask(s.addIntervalScene("X", 0)); },
       "S2"},
      {"earlier scene deleted", 1, false,
       [&](ScheduleService& s) { qvtest::runTask(s.deleteIntervalScene(idOf(s, "S0"))); }, "S2"},
      {"whole list replaced with the scene kept", 1, false,
       [](ScheduleService& s) {
         IntervalSchedule iv = s.combinedSchedule().intervalSchedule;
         std::reverse(iv.scenes.begin(), iv.scenes.end());
         qvtest::runTask(s.updateIntervalSchedule(iv));
       },
       "S0"},
      {"pending scene deleted during the wait", 1, true,
       [&](ScheduleService& s) { qvtest::runTask(s.deleteIntervalScene(idOf(s, "S2"))); }, "S3"},
      {"last scene, pending, deleted during the wait", 2, true,
       [&](ScheduleService& s) { qvtest::runTask(s.deleteIntervalScene(idOf(s, "S3"))); }, "S0"},
      {"earlier scene deleted during the wait", 1, true,
       [&](ScheduleService& s) { qvtest::runTask(s.deleteIntervalScene(idOf(s, "S0"))); }, "S2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& s = make();
    std::vector<std::string> announced;
    // The index is turned into a name through the list as it stands at delivery, so an event
    // delivered after an edit is named by the new list. The callback refers to a vector local to
    // this round, which is why subs is cleared before the round ends.
    subs.push_back(s.intervalSceneStream([&](int index) {
      const auto& scenes = s.combinedSchedule().intervalSchedule.scenes;
      announced.push_back(index >= 0 && index < static_cast<int>(scenes.size())
                              ? scenes[static_cast<size_t>(index)].name
                              : "index " + std::to_string(index));
    }));
    qvtest::runTask(s.updateIntervalSchedule(fourScenes(c.waits ? c.start : -1)));
    qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
    s.startScheduledLive(c.start);
    const std::string first = "S" + std::to_string(c.start);
    if (c.waits) {
      clock.advance(60'000);  // its minute is up: the switch waits for the videos
      ASSERT_TRUE(s.isWaitingForVideos());
    }
    qvtest::drainEvents();  // the first announcement names the scene by the list before the edit
    c.edit(s);
    ASSERT_TRUE(s.currentIntervalScene());
    EXPECT_EQ(s.currentIntervalScene()->name, first);
    if (c.waits) {
      s.notifyVideosFinished();
    } else {
      clock.advance(60'000);
    }
    qvtest::drainEvents();
    // Two announcements in all, the start and the step, so the edit itself announced nothing: the
    // scene on air only changed its position.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], first);
    EXPECT_EQ(announced[1], c.next);
    // The engine keeps advancing.
    clock.advance(60'000);
    qvtest::drainEvents();
    EXPECT_EQ(announced.size(), 3u);
    s.stopScheduledLive();
    subs.clear();
  }
}

TEST_F(ScheduleServiceTest, AnImportDuringALiveRunPutsAValidSceneOnAir) {
  auto& s = make();
  std::vector<int> announced;
  subs.push_back(s.intervalSceneStream([&](int index) { announced.push_back(index); }));
  IntervalSchedule four = IntervalSchedule::defaultSchedule("S0");
  for (int i = 1; i < 4; ++i) four = four.addScene(std::nullopt, "S" + std::to_string(i));
  for (auto& sc : four.scenes) sc.durationMinutes = 1;
  qvtest::runTask(s.updateIntervalSchedule(four));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  s.startScheduledLive(3);
  // An imported show with two new scenes: the scene on air is gone.
  CombinedSchedule imported = CombinedSchedule::defaultSchedule();
  // The imported schedule stays in interval mode, so the run goes on. Index 3 does not exist in a
  // list of two, and the nearest valid index is 1, New 1. Its one-minute duration shows below that
  // a full new minute starts at the import, after which the step wraps to index 0.
  imported.activeMode = ScheduleMode::interval;
  imported.intervalSchedule = IntervalSchedule::defaultSchedule("New 0").addScene(std::nullopt, "New 1");
  imported.intervalSchedule.scenes[1].durationMinutes = 1;
  qvtest::runTask(s.updateCombinedSchedule(imported));
  qvtest::drainEvents();
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1], 1);
  EXPECT_EQ(s.liveState(), ScheduleLiveState(IntervalLive{1}));
  ASSERT_TRUE(s.currentIntervalScene());
  EXPECT_EQ(s.currentIntervalScene()->name, "New 1");
  EXPECT_EQ(s.getIntervalTimeRemaining(), std::chrono::milliseconds(60'000));
  clock.advance(60'000);
  qvtest::drainEvents();
  ASSERT_EQ(announced.size(), 3u);
  EXPECT_EQ(announced[2], 0);
  s.stopScheduledLive();
}

TEST_F(ScheduleServiceTest, StoredScenesThatCouldNeverAirAreSetAsideAndReported) {
  // Written by hand: an overnight scene 22:00-02:00 and two scenes copied with the same id.
  const std::string stored = R"({"daySchedules": {"everyDay": {"scenes": [)"
                             R"({"id": "d", "name": "Day", "startMinutes": 120, "endMinutes": 600},)"
                             R"({"id": "d", "name": "Evening", "startMinutes": 600, "endMinutes": 1320},)"
                             R"({"id": "n", "name": "Night", "startMinutes": 1320, "endMinutes": 120}]}}})";
  ASSERT_TRUE(prefs().setString(prefkeys::kScheduleData, stored));
  clock.setWallNowMs(localMs(9, 59, 0));
  auto& s = make();
  qvtest::runTask(s.initialize());
  const auto problem = s.takeLoadProblem();
  ASSERT_TRUE(problem);
  // The times in the message come from the stored minutes: 1320 is 22:00 and 120 is 02:00. A scene
  // must end later than it starts within one day, so this one is set aside while the other two
  // stay.
  EXPECT_NE(problem->message.find("\"Night\" (Every Day) ends at 02:00, before it starts at 22:00"), std::string::npos)
      << problem->message;
  EXPECT_EQ(problem->kind, ScheduleLoadProblem::Kind::scenesSetAside);
  EXPECT_EQ(problem->sceneNames, std::vector<std::string>{"Night"});
  EXPECT_EQ(problem->keptUnder, std::optional<std::string>(ScheduleService::kUnreadableBackupKey));
  // The stored text is kept as it was; the show itself is read without the overnight scene.
  EXPECT_EQ(prefs().getString(ScheduleService::kUnreadableBackupKey), stored);
  const auto& scenes = s.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes;
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0].name, "Day");
  EXPECT_EQ(scenes[1].name, "Evening");
  // Both copies of the shared id go on air in turn.
  s.startScheduledLive();
  // 61 s from 09:59:00 passes the boundary at minute 600. Day and Evening were stored with the
  // same id, so a switch judged by comparing ids alone would see no change here.
  clock.advance(localMs(10, 0, 1) - clock.wallNowMs());
  qvtest::drainEvents();
  ASSERT_EQ(sceneSwitches.size(), 2u);
  EXPECT_EQ(sceneSwitches[0].second, "Day");
  EXPECT_EQ(sceneSwitches[1].second, "Evening");
  s.stopScheduledLive();
  // Read again after a save, nothing more is set aside.
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  // The mode change has saved the schedule as it was read, without Night, over the old text.
  // Reading it again must therefore find nothing to set aside.
  qvtest::runTask(s.reload());
  EXPECT_FALSE(s.takeLoadProblem());
}

TEST_F(ScheduleServiceTest, IntervalEngineStepsWrapsAndIgnoresBadCommands) {
  auto& s = make();
  IntervalSchedule iv = IntervalSchedule::defaultSchedule("S0");
  for (int i = 1; i < 5; ++i) iv = iv.addScene(std::nullopt, "S" + std::to_string(i));
  // Only scene 0 gets a duration. The others keep the default, which has no timer, so they stay on
  // air until a command moves them.
  iv.scenes[0].durationMinutes = 1;
  qvtest::runTask(s.updateIntervalSchedule(iv));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  // A start index beyond the end is moved to the last scene, 99 to 4 in a list of five. From there
  // next wraps to 0 and previous wraps back to 4.
  s.startScheduledLive(99);
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  s.startScheduledLive(0);  // already live: nothing
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  s.nextIntervalScene();
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 0);
  s.previousIntervalScene();
  EXPECT_EQ(std::get<IntervalLive>(s.liveState()).currentSceneIndex, 4);
  // 4 is the scene already on air, and -1 and 5 lie just outside the list. Unlike the start index
  // these are not moved into range but ignored.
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
  IntervalSchedule iv =
      IntervalSchedule::defaultSchedule("S0").addScene(std::nullopt, "S1").addScene(std::nullopt, "S2");
  iv.scenes[0].waitForVideos = true;
  qvtest::runTask(s.updateIntervalSchedule(iv));
  qvtest::runTask(s.setScheduleMode(ScheduleMode::interval));
  s.startScheduledLive();
  // A jump by hand also waits for the outgoing scene's videos. The state holds the current index
  // and the target, {0, 2}; the next command must not change the target, so the end of the videos
  // leads to scene 2 and not to scene 1.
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
  // Not live yet: this leaves S1 alone, and deleting that one is then refused, since an interval
  // schedule keeps at least one scene. Adding S2 gives two scenes again for the live part.
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[0].id));
  EXPECT_EQ(s.combinedSchedule().intervalSchedule.scenes.size(), 1u);
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[0].id));  // the only one
  EXPECT_EQ(s.combinedSchedule().intervalSchedule.scenes.size(), 1u);
  qvtest::runTask(s.addIntervalScene("S2"));
  s.startScheduledLive(1);
  events.clear();
  // Index 1 is both on air and last, so no scene moves up into its place. The run goes to the new
  // last index, 0, and announces it, because the scene on air really has changed.
  qvtest::runTask(s.deleteIntervalScene(s.combinedSchedule().intervalSchedule.scenes[1].id));
  EXPECT_EQ(s.liveState(), ScheduleLiveState(IntervalLive{0}));
  qvtest::drainEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "IntervalSceneChangedEvent(index: 0)"), events.end());
  s.stopScheduledLive();
}

}  // namespace
