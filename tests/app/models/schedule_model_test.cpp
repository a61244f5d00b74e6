// Lookups, predicates, conversions and text forms of the schedule records.
#include <gtest/gtest.h>

#include "app/core/models/combined_schedule.h"

using namespace quorvel;

namespace {

// Builds schedule records by hand and checks the value functions on them: lookup by minute and
// weekday, replacing and removing days, conversion between day and interval lists, and text forms.
// The scene helper starts from an all-day scene and then moves its bounds, so each call yields a
// new id, and the identity tests rely on that. Records are changed through functions that return a
// new record, which is why results are kept in new constants while the source is checked again.
// Fixed December 2026 dates make the weekday and the minute of the day predictable.
ScheduleScene scene(const std::string& name, int start, int end) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

// The scenes keep the order given here, which matters because overlapping ranges are resolved by
// list position.
DaySchedule day(DayType t, std::vector<ScheduleScene> scenes) { return DaySchedule{t, std::move(scenes)}; }

// 2026-12-14 is a Monday.
QDateTime at(int dayOfMonth, int h, int m, int s = 0) {
  // Only the day of the month varies: 14 gives Monday and 15 gives Tuesday. Local time is used so
  // that the hour passed in is the hour the lookup reads.
  return QDateTime(QDate(2026, 12, dayOfMonth), QTime(h, m, s), Qt::LocalTime);
}

}  // namespace

TEST(ScheduleModelTest, DefaultsAreOneAllDaySceneAndOneCue) {
  const CombinedSchedule c = CombinedSchedule::defaultSchedule();
  EXPECT_EQ(c.activeMode, ScheduleMode::timeOfDay);
  ASSERT_EQ(c.timeOfDaySchedule.daySchedules.size(), 1u);
  const DaySchedule* every = c.timeOfDaySchedule.daySchedules.find(DayType::everyDay);
  ASSERT_NE(every, nullptr);
  ASSERT_EQ(every->scenes.size(), 1u);
  EXPECT_EQ(every->scenes[0].name, "All Day");
  EXPECT_EQ(every->scenes[0].timeRangeString(), "00:00 - 24:00");
  ASSERT_EQ(c.intervalSchedule.scenes.size(), 1u);
  EXPECT_EQ(c.intervalSchedule.scenes[0].name, "Scene 1");
  EXPECT_FALSE(c.intervalSchedule.scenes[0].durationMinutes);
  EXPECT_EQ(c.intervalSchedule.scenes[0].id.size(), 36u);
  // Ids must differ between the two lists, because scenes are compared and looked up by id alone.
  EXPECT_NE(c.intervalSchedule.scenes[0].id, every->scenes[0].id);
  // Not configured in either mode; a second day type or a second scene makes it so.
  EXPECT_FALSE(c.isConfigured());
  // Only the fields named in the braces are replaced. Here the mode changes and both default lists
  // stay, so the record still counts as not configured.
  EXPECT_FALSE(c.copyWith({.activeMode = ScheduleMode::interval}).isConfigured());
  EXPECT_TRUE(c.timeOfDaySchedule.isEmpty());
  EXPECT_TRUE(c.intervalSchedule.isEmpty());
  // The update leaves c alone and returns a schedule holding everyDay and monday, and two day
  // types are enough to count as configured.
  const Schedule withMonday = c.timeOfDaySchedule.updateDaySchedule(DaySchedule::defaultSchedule(DayType::monday));
  EXPECT_TRUE(c.copyWith({.timeOfDaySchedule = withMonday}).isConfigured());
  EXPECT_FALSE(withMonday.isEmpty());
  const IntervalSchedule two = c.intervalSchedule.addScene(std::nullopt, "Scene 2");
  // The mode is switched together with the list, so the question is put to a record whose active
  // mode is the one that was extended.
  EXPECT_TRUE(c.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = two}).isConfigured());
  EXPECT_EQ(c.toString(), "CombinedSchedule(mode: Time of Day, configured: false)");
}

TEST(ScheduleModelTest, SceneLookupUsesHalfOpenRanges) {
  const DaySchedule d = day(DayType::everyDay, {scene("a", 0, 600), scene("b", 600, 1440)});
  // The start minute belongs to a scene and the end minute does not: 599 is the last minute of "a"
  // and 600 is already "b".
  EXPECT_EQ(d.getSceneForMinutes(599)->name, "a");
  EXPECT_EQ(d.getSceneForMinutes(600)->name, "b");
  EXPECT_EQ(d.getSceneForMinutes(1439)->name, "b");
  // 1440 is the exclusive end of the day. A time of day only reaches 1439, so no scene answers and
  // the pointer is null.
  EXPECT_EQ(d.getSceneForMinutes(1440), nullptr);
  // Gaps answer none; overlaps resolve to the earlier scene in the list.
  const DaySchedule gap = day(DayType::everyDay, {scene("a", 0, 100), scene("b", 200, 1440), scene("c", 150, 300)});
  EXPECT_EQ(gap.getSceneForMinutes(120), nullptr);
  // Minute 250 lies in both b (200 to 1440) and c (150 to 300). b wins by its place in the list,
  // although c starts earlier.
  EXPECT_EQ(gap.getSceneForMinutes(250)->name, "b");
}

TEST(ScheduleModelTest, WeekdayFallsBackToEveryDay) {
  Schedule s;
  s.daySchedules.set(DayType::everyDay, day(DayType::everyDay, {scene("every", 0, 1440)}));
  s.daySchedules.set(DayType::monday, day(DayType::monday, {scene("mon-am", 0, 660), scene("mon-pm", 660, 1440)}));
  // 10:15 is minute 615, which is before 660 and so still in the morning scene.
  EXPECT_EQ(s.getCurrentScene(at(14, 10, 15))->name, "mon-am");  // Monday
  EXPECT_EQ(s.getCurrentScene(at(15, 10, 15))->name, "every");   // Tuesday
  // The fallback returns the everyDay record as it is. Its day type is not rewritten to the day
  // that was asked for.
  EXPECT_EQ(s.getScheduleForDay(DayType::friday).dayType, DayType::everyDay);
  EXPECT_EQ(s.getEffectiveScheduleForWeekday(1).dayType, DayType::monday);
  // The day that holds a scene is found by the scene's id, whichever day type it is.
  EXPECT_EQ(s.dayHoldingScene(s.daySchedules.find(DayType::monday)->scenes[1].id)->dayType, DayType::monday);
  EXPECT_EQ(s.dayHoldingScene("no such scene"), nullptr);

  // 10:15:30 inside a scene that ends at 11:00: 44 minutes 30 seconds.
  EXPECT_EQ(s.getTimeUntilNextTransition(at(14, 10, 15, 30)), std::chrono::seconds(44 * 60 + 30));

  // A schedule built by hand without everyDay answers with a fresh all-day scene.
  Schedule bare;
  bare.daySchedules.set(DayType::sunday, day(DayType::sunday, {scene("sun", 0, 1440)}));
  const DaySchedule fallback = bare.getScheduleForDay(DayType::monday);
  ASSERT_EQ(fallback.scenes.size(), 1u);
  EXPECT_EQ(fallback.scenes[0].name, "All Day");
  // The all-day fallback also feeds the transition time: at 10:00 the substitute scene is running,
  // so there is an end to count towards.
  EXPECT_FALSE(bare.getTimeUntilNextTransition(at(14, 10, 0)) == std::nullopt);

  Schedule gap;
  // Because everyDay exists, the all-day fallback does not step in. 10:00 is minute 600, past the
  // end at 60, so there is no current scene and no end to measure to.
  gap.daySchedules.set(DayType::everyDay, day(DayType::everyDay, {scene("a", 0, 60)}));
  EXPECT_FALSE(gap.getCurrentScene(at(14, 10, 0)));
  EXPECT_FALSE(gap.getTimeUntilNextTransition(at(14, 10, 0)));
}

TEST(ScheduleModelTest, ReplaceAndRemoveDaySchedules) {
  const Schedule s = Schedule::defaultSchedule();
  // Removing everyDay from a schedule that holds nothing else still leaves one entry, so the
  // result is not empty.
  EXPECT_EQ(s.removeDaySchedule(DayType::everyDay).daySchedules.size(), 1u);
  const Schedule two = s.updateDaySchedule(DaySchedule::defaultSchedule(DayType::friday, "Fri"));
  EXPECT_EQ(two.daySchedules.keys(), (std::vector<DayType>{DayType::everyDay, DayType::friday}));
  EXPECT_EQ(s.daySchedules.size(), 1u);  // the original is untouched
  const Schedule replaced = two.updateDaySchedule(DaySchedule::defaultSchedule(DayType::everyDay, "New"));
  // Replacing a day keeps its position: everyDay stays ahead of friday instead of moving to the
  // end.
  EXPECT_EQ(replaced.daySchedules.keys(), two.daySchedules.keys());
  EXPECT_EQ(replaced.daySchedules.find(DayType::everyDay)->scenes[0].name, "New");
  EXPECT_EQ(two.removeDaySchedule(DayType::friday).daySchedules.size(), 1u);
  EXPECT_EQ(two.toString(), "Schedule(2 day schedules, configured: true)");
}

TEST(ScheduleModelTest, IdentityCopyWithAndContent) {
  const ScheduleScene a = scene("a", 0, 90);
  EXPECT_EQ(a.timeRangeString(), "00:00 - 01:30");
  // Equality looks at the id, and copyWith keeps the id, so a renamed copy is still equal.
  EXPECT_EQ(a, a.copyWith({.name = "renamed"}));
  // Equal scenes must hash alike or hashed containers would lose them, so the name must not enter
  // the hash.
  EXPECT_EQ(std::hash<ScheduleScene>()(a), std::hash<ScheduleScene>()(a.copyWith({.name = "x"})));
  EXPECT_NE(a, scene("a", 0, 90));

  const ScheduleScene ext = a.copyWith({.canvasExtension = GlobalCanvasExtension{1, 2, 3, 4}});
  EXPECT_TRUE(ext.canvasExtension);
  // The clear flag wins over a value passed in the same call, so the extension is gone and not 5,
  // 5, 5, 5.
  EXPECT_FALSE(ext.copyWith({.canvasExtension = GlobalCanvasExtension{5, 5, 5, 5}, .clearCanvasExtension = true})
                   .canvasExtension);

  ContentItems items;
  // Key 1 goes in before key 0 so that the check on the keys below can tell insertion order from
  // sorted order.
  items.set(1, MediaItem::video("/v.mp4"));
  items.set(0, std::nullopt);
  const ScheduleScene withContent = a.copyWith({.contentItems = items});
  EXPECT_TRUE(withContent.hasContent());
  // A key that is present with no item does not count as content.
  EXPECT_FALSE(a.copyWith({.contentItems = ContentItems{{0, std::nullopt}}}).hasContent());
  const VideoPaths vp = withContent.videoPaths();
  EXPECT_EQ(vp.keys(), (std::vector<int>{1, 0}));
  EXPECT_EQ(*vp.find(1), std::optional<std::string>("/v.mp4"));
  // find gives a pointer to an optional: key 0 is present but has no path, which differs from a
  // missing key.
  EXPECT_EQ(*vp.find(0), std::nullopt);
  EXPECT_EQ(withContent.toString(), "ScheduleScene(id: " + a.id + ", name: a, 00:00 - 01:30, mode: Independent)");

  IntervalScene cue = IntervalScene::defaultScene();
  // The mapping is set first so that the clear flag has something to remove.
  cue.midiMapping = MidiMapping{};
  EXPECT_FALSE(cue.copyWith({.midiMapping = MidiMapping{}, .clearMidiMapping = true}).midiMapping);
  EXPECT_FALSE(cue.copyWith({.durationMinutes = 5, .clearDuration = true}).durationMinutes);
  EXPECT_EQ(cue.copyWith({.durationMinutes = 5}).duration(), std::chrono::minutes(5));
}

TEST(ScheduleModelTest, DurationStrings) {
  // The hour part is left out below 60 minutes and the minute part when it is zero: 90 gives 1
  // hour and 30 minutes, 120 gives just "2h".
  const std::pair<std::optional<int>, const char*> cases[] = {
      {std::nullopt, "Cue"}, {59, "59m"}, {60, "1h"}, {61, "1h 1m"}, {45, "45m"}, {120, "2h"}, {90, "1h 30m"}};
  for (const auto& [minutes, text] : cases) {
    IntervalScene s = IntervalScene::defaultScene();
    s.durationMinutes = minutes;
    EXPECT_EQ(s.durationString(), text);
  }
}

TEST(ScheduleModelTest, IntervalIndexesWrap) {
  IntervalSchedule one = IntervalSchedule::defaultSchedule();
  EXPECT_EQ(one.getNextIndex(0), 0);
  const IntervalSchedule three = one.addScene(std::nullopt, "2").addScene(std::nullopt, "3");
  EXPECT_EQ(three.getPreviousIndex(0), 2);
  EXPECT_EQ(three.getNextIndex(2), 0);
  EXPECT_EQ(three.getNextIndex(0), 1);
  // An empty list has no length to wrap around, so the answer is 0. That is not a valid position
  // in it, and a caller still has to check for emptiness.
  EXPECT_EQ(IntervalSchedule{}.getNextIndex(4), 0);
  EXPECT_EQ(IntervalSchedule{}.getPreviousIndex(4), 0);
}

TEST(ScheduleModelTest, ConversionsBetweenScheduleKinds) {
  std::vector<IntervalScene> three;
  for (int i = 0; i < 3; ++i) {
    IntervalScene s = IntervalScene::defaultScene("s" + std::to_string(i));
    s.durationMinutes = 5;
    // Duration and mapping are set so that the way back can show they are not carried through a
    // day schedule.
    s.midiMapping = MidiMapping{0, i, MidiMessageType::noteOn, 1};
    s.displayMode = DisplayMode::spanned;
    s.contentItems.set(0, MediaItem::video("/v" + std::to_string(i)));
    three.push_back(s);
  }
  // The day is shared out evenly and the five-minute durations are ignored: 1440 / 3 = 480, giving
  // starts at 0, 480 and 960.
  const DaySchedule d = DaySchedule::fromIntervalScenes(three);
  ASSERT_EQ(d.scenes.size(), 3u);
  EXPECT_EQ(d.dayType, DayType::everyDay);
  EXPECT_EQ(d.scenes[1].startMinutes, 480);
  EXPECT_EQ(d.scenes[2].startMinutes, 960);
  EXPECT_EQ(d.scenes[2].endMinutes, 1440);
  EXPECT_EQ(d.scenes[1].name, "s1");
  EXPECT_EQ(d.scenes[1].displayMode, DisplayMode::spanned);
  EXPECT_EQ(d.scenes[1].contentItems, three[1].contentItems);
  EXPECT_NE(d.scenes[1].id, three[1].id);

  std::vector<IntervalScene> seven(7, IntervalScene::defaultScene());
  const DaySchedule d7 = DaySchedule::fromIntervalScenes(seven);
  // 1440 / 7 is 205 with 5 left over, and the last scene takes the rest: six scenes of 205 end at
  // 1230, and the seventh runs 210 minutes to 1440.
  EXPECT_EQ(d7.scenes[5].endMinutes - d7.scenes[5].startMinutes, 205);
  EXPECT_EQ(d7.scenes[6].endMinutes - d7.scenes[6].startMinutes, 210);
  // An empty list still yields one scene, so a day is not left without any.
  EXPECT_EQ(DaySchedule::fromIntervalScenes({}).scenes.size(), 1u);

  const IntervalSchedule back = IntervalSchedule::fromScheduleScenes(d.scenes);
  ASSERT_EQ(back.scenes.size(), 3u);
  // The time ranges are not turned into durations: a 480-minute scene comes back with no duration
  // set.
  EXPECT_FALSE(back.scenes[0].durationMinutes);
  EXPECT_FALSE(back.scenes[0].midiMapping);
  EXPECT_EQ(back.scenes[0].name, "s0");
  EXPECT_EQ(back.scenes[0].contentItems, d.scenes[0].contentItems);
  EXPECT_EQ(IntervalSchedule::fromScheduleScenes({}).scenes[0].name, "Scene 1");

  const DaySchedule copied = DaySchedule::copyFrom(d, DayType::saturday);
  EXPECT_EQ(copied.dayType, DayType::saturday);
  EXPECT_NE(copied.scenes[0].id, d.scenes[0].id);
  // Scenes with different ids are unequal whatever they hold, so the copied name is compared
  // through the JSON form.
  EXPECT_EQ(copied.scenes[0].toJson().at("name"), d.scenes[0].toJson().at("name"));
  EXPECT_EQ(d.toString(), "DaySchedule(Every Day, 3 scenes)");
}
