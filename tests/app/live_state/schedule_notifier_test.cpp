/*
 * Checks how the schedule notifier picks, stores and restores its selection, how it enters and
 * leaves the two live modes, and when it judges a scene's videos finished. The fixture puts one
 * known schedule into a real schedule service, and the notifiers under test read that service, the
 * display list and the stored preferences. A notifier loads on the event loop and not in its
 * constructor, so its state stays at the default until events are drained. Preferences outlive a
 * notifier, which lets a second one stand in for the next start of the program.
 */
#include "app/providers/schedule/schedule_notifier.h"

#include "app/core/preferences/local_preferences.h"
#include "app/core/services/schedule_service.h"
#include "support/live/live_state_fixture.h"

using namespace quorvel;

namespace {

// Times are minutes from midnight, so the defaults 0 to 1440 cover the whole day. The id is set
// after the factory call because the tests look scenes up by this id.
ScheduleScene scene(const std::string& id, int start = 0, int end = 1440) {
  ScheduleScene s = ScheduleScene::allDay(id);
  s.id = id;
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

IntervalScene intervalScene(const std::string& id) {
  IntervalScene s = IntervalScene::defaultScene(id);
  s.id = id;
  return s;
}

// Every day: e1, e2; Monday: m1, m2; interval: i1, i2, i3.
CombinedSchedule testSchedule() {
  CombinedSchedule c = CombinedSchedule::defaultSchedule();
  DaySchedule every = DaySchedule::defaultSchedule(DayType::everyDay);
  every.scenes = {scene("e1", 0, 720), scene("e2", 720, 1440)};
  DaySchedule monday = DaySchedule::defaultSchedule(DayType::monday);
  monday.scenes = {scene("m1", 0, 600), scene("m2", 600, 1440)};
  IntervalSchedule interval;
  interval.scenes = {intervalScene("i1"), intervalScene("i2"), intervalScene("i3")};
  // The two day updates are chained, so Monday is added to the schedule that already holds the new
  // everyday list. Friday gets none here, and the fallback case for a day without a schedule
  // relies on that.
  return c.copyWith({.timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(every).updateDaySchedule(monday),
                     .intervalSchedule = interval});
}

// Keys are display indexes, and an empty item stands for a display with nothing assigned. Indexes
// are passed on unchecked, so a case can use -1 or one beyond the last display.
ContentItems contentOf(std::vector<std::pair<int, std::optional<MediaItem>>> entries) {
  ContentItems items;
  for (auto& [i, item] : entries) items.set(i, item);
  return items;
}

class ScheduleNotifierTest : public livestate::LiveStateTest {
 protected:
  void SetUp() override {
    livestate::LiveStateTest::SetUp();
    service = std::make_unique<ScheduleService>(clock, prefs());
    qvtest::runTask(service->updateCombinedSchedule(testSchedule()));
    // Delivers the change event of this update now, so that it does not reach a notifier which a
    // test creates later.
    qvtest::drainEvents();
  }
  void TearDown() override {
    // The service was built on the fixture's clock and preferences, so it goes before the base
    // class tears those down.
    service.reset();
    livestate::LiveStateTest::TearDown();
  }
  // With load set to false the notifier is returned before its queued load has run, which lets a
  // test look at, or destroy, it in that state.
  std::unique_ptr<ScheduleNotifier> make(bool load = true) {
    auto n = std::make_unique<ScheduleNotifier>(*service, displays, prefs());
    if (load) qvtest::drainEvents();
    return n;
  }
  static std::string idOf(const std::optional<ScheduleScene>& s) { return s ? s->id : "none"; }
  static std::string idOf(const std::optional<IntervalScene>& s) { return s ? s->id : "none"; }

  std::unique_ptr<ScheduleService> service;
};

}  // namespace

TEST_F(ScheduleNotifierTest, InitialSelectionFallsBackToTheFirstScene) {
  struct Case {
    const char* what;
    std::optional<std::string> dayType, sceneId, intervalId;
    DayType expectedDay;
    std::string expectedScene, expectedInterval;
  };
  // Ids are looked up in the schedule shown for the stored day. Monday with "e2" finds only m1 and
  // m2 and falls back to m1, while Friday shows the everyday list, so "e2" is found there and the
  // selected day still stays Friday.
  const std::vector<Case> cases = {
      {"nothing stored", {}, {}, {}, DayType::everyDay, "e1", "i1"},
      {"stored ids", {}, "e2", "i3", DayType::everyDay, "e2", "i3"},
      {"stale ids", {}, "deleted", "deleted", DayType::everyDay, "e1", "i1"},
      {"a scene of another day type", "monday", "e2", {}, DayType::monday, "m1", "i1"},
      {"own day schedule", "monday", "m2", "i2", DayType::monday, "m2", "i2"},
      {"day type without a schedule shows every day", "friday", "e2", {}, DayType::friday, "e2", "i1"},
      {"unknown day type", "Funday", {}, {}, DayType::everyDay, "e1", "i1"},
      {"empty stored values", "", "", "", DayType::everyDay, "e1", "i1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three values are written for each row, empty ones too, so nothing stored by the previous
    // row carries over.
    LocalPreferences local = prefs().local();
    local.setSelectedScheduleDayType(c.dayType);
    local.setSelectedScheduleSceneId(c.sceneId);
    local.setSelectedIntervalSceneId(c.intervalId);
    auto n = make(false);
    EXPECT_EQ(n->state(), ScheduleState{});  // loaded only after the building step
    qvtest::drainEvents();
    EXPECT_EQ(n->state().selectedDayType, c.expectedDay);
    EXPECT_EQ(idOf(n->state().selectedScheduleScene), c.expectedScene);
    EXPECT_EQ(idOf(n->state().selectedIntervalScene), c.expectedInterval);
  }
}

TEST_F(ScheduleNotifierTest, SelectionIsStoredAndComesBackOnTheNextStart) {
  auto n = make();
  n->selectDayType(DayType::monday);
  // This scene has the default times, not those of the stored m2; the restart below finds the
  // scene by its id.
  n->selectScheduleScene(scene("m2"));
  n->selectIntervalScene(intervalScene("i2"));
  n->updateSelectedIntervalScene(intervalScene("i3"));  // an edit: not stored
  EXPECT_EQ(idOf(n->state().selectedIntervalScene), "i3");
  EXPECT_EQ(prefs().local().selectedScheduleDayType(), "monday");

  // A second notifier on the same preferences plays the next start. It gets i2 and not i3, because
  // the edit above changed the state in memory and left the stored id alone.
  auto again = make();
  EXPECT_EQ(again->state().selectedDayType, DayType::monday);
  EXPECT_EQ(idOf(again->state().selectedScheduleScene), "m2");
  EXPECT_EQ(idOf(again->state().selectedIntervalScene), "i2");

  // Clearing drops both scenes but keeps the day, so Monday is still selected afterwards.
  again->clearSelectedScenes();
  EXPECT_FALSE(again->state().selectedScheduleScene);
  EXPECT_FALSE(again->state().selectedIntervalScene);
  EXPECT_EQ(again->state().selectedDayType, DayType::monday);
}

TEST_F(ScheduleNotifierTest, ANotifierGoneBeforeItsFirstLoadIsLeftAlone) {
  auto n = make(false);
  // The load is still queued when the notifier is destroyed. Draining then runs whatever is left
  // in the queue, and the test passes if that does not touch the dead object.
  n.reset();
  qvtest::drainEvents();
  SUCCEED();
}

TEST_F(ScheduleNotifierTest, LiveModeTransitions) {
  auto n = make();
  n->enterScheduledLiveMode(scene("e1"));
  n->enterIntervalLiveMode(intervalScene("i1"));
  n->markVideoCompleted("a");
  n->setLastVideoPositions({{"a", 1200}});
  n->setIsLoadingScheduleScene(true);

  // Both live modes are on at this point; leaving the interval one must not end the scheduled one.
  n->clearIntervalLiveModeFlags();
  EXPECT_FALSE(n->state().isIntervalLiveMode);
  EXPECT_FALSE(n->state().activeIntervalScene);
  EXPECT_TRUE(n->state().isScheduledLiveMode);
  n->setActiveIntervalScene(intervalScene("i2"));
  EXPECT_EQ(idOf(n->state().activeIntervalScene), "i2");
  n->setActiveIntervalScene(std::nullopt);
  EXPECT_FALSE(n->state().activeIntervalScene);
  n->setActiveScheduleScene(scene("e2"));
  EXPECT_EQ(idOf(n->state().activeScheduleScene), "e2");

  // The whole state is compared with a copy in which just two fields were changed, so an exit that
  // resets anything else fails here.
  const ScheduleState before = n->state();
  n->exitScheduledLiveMode();
  ScheduleState expected = before;
  expected.isScheduledLiveMode = false;
  expected.activeScheduleScene.reset();
  EXPECT_EQ(n->state(), expected);  // selection, busy flag and completion maps kept
  EXPECT_EQ(n->state().videoCompletedMap.size(), 1u);

  n->resetVideoCompletionTracking();
  EXPECT_TRUE(n->state().videoCompletedMap.empty());
  EXPECT_TRUE(n->state().lastVideoPositions.empty());
}

TEST_F(ScheduleNotifierTest, CopyWithClearFlagsWinOverValues) {
  ScheduleState s;
  ScheduleState set = s.copyWith({.activeScheduleScene = scene("e1"), .selectedIntervalScene = intervalScene("i1")});
  EXPECT_NE(set, s);
  ScheduleState cleared = set.copyWith({.activeScheduleScene = scene("e2"),
                                        .selectedIntervalScene = intervalScene("i2"),
                                        .clearActiveScheduleScene = true,
                                        .clearSelectedIntervalScene = true});
  // The two scenes were the only difference from the default state, so clearing both must give
  // back exactly that, although new values were passed in the same call.
  EXPECT_EQ(cleared, s);
  EXPECT_EQ(set.copyWith({}), set);
}

TEST_F(ScheduleNotifierTest, AllVideosCompletedOnlyForAWaitingSceneOnAir) {
  setDisplays({{"d0"}, {"d1"}});
  const auto video = MediaItem::video("/v/a.mp4");
  const auto image = MediaItem::fromPath("/i/a.png");
  struct Case {
    const char* what;
    bool scheduledLive, intervalLive, sceneWaits;
    ContentItems content;
    std::vector<std::string> completed;
    bool expected;
  };
  // Display index 0 is d0 and 1 is d1. With videos at 0 and 3 on two displays, index 3 has no
  // display to wait for, so d0 alone completes the scene. A scene without videos has nothing to
  // wait for and is complete with no marks at all.
  const std::vector<Case> cases = {
      {"not live", false, false, true, contentOf({{0, video}}), {"d0"}, false},
      {"scene does not wait", true, false, false, contentOf({{0, video}}), {"d0"}, false},
      {"only images", true, false, true, contentOf({{0, image}, {1, std::nullopt}}), {}, true},
      {"one of two finished", true, false, true, contentOf({{0, video}, {1, video}}), {"d0"}, false},
      {"both finished", true, false, true, contentOf({{0, video}, {1, video}}), {"d1", "d0"}, true},
      {"display index 3 of two is ignored", true, false, true, contentOf({{0, video}, {3, video}}), {"d0"}, true},
      {"negative display index is ignored", true, false, true, contentOf({{-1, video}, {1, video}}), {"d1"}, true},
      {"interval scene on air", false, true, true, contentOf({{1, video}}), {"d1"}, true},
      {"interval scene not finished", false, true, true, contentOf({{1, video}}), {"d0"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = make();
    ScheduleScene s = scene("e1");
    s.waitForVideos = c.sceneWaits;
    s.contentItems = c.content;
    IntervalScene i = intervalScene("i1");
    i.waitForVideos = c.sceneWaits;
    i.contentItems = c.content;
    if (c.scheduledLive) n->enterScheduledLiveMode(s);
    if (c.intervalLive) n->enterIntervalLiveMode(i);
    for (const auto& id : c.completed) n->markVideoCompleted(id);
    EXPECT_EQ(n->checkAllVideosCompleted(), c.expected);
  }
}

// Both modes are on, and the two scenes give opposite answers: the scheduled image is complete at
// once, the interval video on d0 was never marked. False therefore shows that the interval scene
// was asked, and true after its flags are cleared shows the return to the other.
TEST_F(ScheduleNotifierTest, TheIntervalSceneOnAirWinsOverTheScheduledOne) {
  setDisplays({{"d0"}, {"d1"}});
  auto n = make();
  ScheduleScene s = scene("e1");
  s.waitForVideos = true;  // images only: complete at once
  s.contentItems = contentOf({{0, MediaItem::fromPath("/i/a.png")}});
  IntervalScene i = intervalScene("i1");
  i.waitForVideos = true;
  i.contentItems = contentOf({{0, MediaItem::video("/v/a.mp4")}});
  n->enterScheduledLiveMode(s);
  n->enterIntervalLiveMode(i);
  EXPECT_FALSE(n->checkAllVideosCompleted());
  n->clearIntervalLiveModeFlags();  // back to the scheduled scene
  EXPECT_TRUE(n->checkAllVideosCompleted());
}
