// The three schedule editors without widgets: what the scene editor's time inputs accept and
// what they say, the interval editor's chips, minutes and cue, and the timeline's drag, snap and
// even distribution.
#include "app/core/models/day_schedule_mutations.h"
#include "app/features/schedule/interval_scene_editor_model.h"
#include "app/features/schedule/scene_editor_model.h"
#include "app/features/schedule/timeline_editor_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Drives the three editor models directly and checks their working values, error texts, readiness
// to save and resulting copies. The tables of cases build a fresh model for each row, apply the
// row's edit or drag and compare the outcome; the other tests mostly run a sequence on one model,
// where the order of the calls is what counts. A refused time leaves the last accepted one in the
// model, so errors and values are checked separately. The expected words come from one English
// table, built at first use and kept for the rest of the run.
const AppLocalizations& english() {
  static std::unique_ptr<AppLocalizations> l = lookupAppLocalizations(L10nLocale::parse("en"));
  return *l;
}

// Both times are minutes since midnight; an end of 1440 is 24:00.
ScheduleScene timed(const std::string& name, int start, int end) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

// Lays the scenes end to end from midnight, then stretches the last one to 1440 so that the day is
// full: dayOf(7, 10) gives six scenes of 10 minutes and one from 60 to 1440. count must be at
// least 1, because back() needs an element.
DaySchedule dayOf(int count, int length) {
  DaySchedule d = DaySchedule::defaultSchedule(DayType::monday);
  d.scenes.clear();
  for (int i = 0; i < count; ++i) d.scenes.push_back(timed("S" + std::to_string(i), i * length, (i + 1) * length));
  d.scenes.back().endMinutes = 1440;
  return d;
}

// Keeps only start and end, so that one comparison covers a whole layout and also shows a
// neighbour that moved or a gap.
std::vector<std::pair<int, int>> spans(const std::vector<ScheduleScene>& scenes) {
  std::vector<std::pair<int, int>> out;
  for (const auto& s : scenes) out.emplace_back(s.startMinutes, s.endMinutes);
  return out;
}

// The model writes the text because the "Min" and "Max" messages quote its own limits. No error
// gives a null QString, which compares equal to the empty text in the tables.
QString errorOf(const SceneEditorModel& m, const std::optional<SceneTimeError>& e) {
  return e ? m.errorText(*e, english()) : QString();
}

}  // namespace

// --- Scene editor -------------------------------------------------------------------------------

TEST(SceneEditorModel, EachTimeInputIsJudgedByItsRulesInOrder) {
  struct Case {
    const char* what;
    // The scene's own times, then the earliest start and the latest end the model allows.
    int start, end, minStart, maxEnd;
    // Picks the input that hour and minute go to; the other is left alone and must show no error.
    bool editStart;
    const char* hour;
    const char* minute;
    const char* error;  // "" when accepted
    int minutes;        // the working value of that input afterwards
  };
  // The limits sit between neighbouring rows: 485 is 08:05, so 08:04 = 484 is refused and 08:05
  // passes; 775 is 12:55, so 12:56 = 776 is refused. 24:00 is a valid time in itself, which is why
  // a start there fails against the end, 1440 being past 720, and not for its hour.
  const Case cases[] = {
      {"end at 24:00 within the day", 600, 720, 0, 1440, false, "24", "00", "", 1440},
      {"end at 24:01", 600, 720, 0, 1440, false, "24", "01", "Max time is 24:00", 720},
      {"start at 24:00 lies past every end", 600, 720, 0, 1440, true, "24", "00", "Must be before end", 600},
      {"an empty hour counts as 0", 600, 720, 0, 1440, true, "", "30", "", 30},
      {"a field that is no number counts as 0", 600, 720, 0, 1440, true, "x", "45", "", 45},
      {"start equal to the end", 600, 720, 0, 1440, true, "12", "00", "Must be before end", 600},
      {"end equal to the start", 600, 720, 0, 1440, false, "10", "00", "Must be after start", 720},
      {"hour above 24", 600, 720, 0, 1440, true, "25", "00", "Hour must be 0-24", 600},
      {"minute above 59", 600, 720, 0, 1440, false, "12", "60", "Minute must be 0-59", 720},
      {"hour range comes before minute range", 600, 720, 0, 1440, false, "25", "99", "Hour must be 0-24", 720},
      {"one minute before the earliest start", 600, 720, 485, 1440, true, "08", "04", "Min: 08:05", 600},
      {"the earliest start itself", 600, 720, 485, 1440, true, "08", "05", "", 485},
      {"one minute past the latest end", 600, 720, 0, 775, false, "12", "56", "Max: 12:55", 720},
      {"the latest end itself", 600, 720, 0, 775, false, "12", "55", "", 775},
  };
  for (const Case& c : cases) {
    SceneEditorModel m(timed("A", c.start, c.end), c.minStart, c.maxEnd);
    if (c.editStart) {
      m.setStart(c.hour, c.minute);
      EXPECT_EQ(errorOf(m, m.startError()), QString(c.error)) << c.what;
      // A refused time leaves the working value as it was: a start of 25:00 keeps 600.
      EXPECT_EQ(m.startMinutes(), c.minutes) << c.what;
      EXPECT_FALSE(m.endError()) << c.what;
    } else {
      m.setEnd(c.hour, c.minute);
      EXPECT_EQ(errorOf(m, m.endError()), QString(c.error)) << c.what;
      EXPECT_EQ(m.endMinutes(), c.minutes) << c.what;
      EXPECT_FALSE(m.startError()) << c.what;
    }
    // Only one input was edited, so its error alone decides whether Save is offered.
    EXPECT_EQ(m.canSave(), QString(c.error).isEmpty()) << c.what;
  }
}

TEST(SceneEditorModel, AnErrorStaysUntilItsOwnInputIsEditedAgain) {
  SceneEditorModel m(timed("A", 600, 720), 0, 1440);
  m.setEnd("09", "00");
  EXPECT_EQ(m.endError(), SceneTimeError::mustBeAfterStart);
  // The start is judged against the end still held, 720, and not against the refused 09:00. That
  // makes 480 valid, but the end's error is not looked at again.
  m.setStart("08", "00");
  EXPECT_EQ(m.startMinutes(), 480);
  EXPECT_EQ(m.endError(), SceneTimeError::mustBeAfterStart) << "the start does not judge the end";
  EXPECT_FALSE(m.canSave());
  // The same text as before now passes, because 540 lies after the new start of 480; the length is
  // 540 - 480 = 60 minutes.
  m.setEnd("09", "00");
  EXPECT_FALSE(m.endError());
  EXPECT_TRUE(m.canSave());
  EXPECT_EQ(m.durationText(), std::optional<QString>("1h"));
}

// The length shown is the one of the times the fields hold: none while either is refused (the
// times kept then are older ones: 99:99 would show the length of the last valid end).
TEST(SceneEditorModel, NoDurationBesideARefusedTime) {
  SceneEditorModel m(timed("A", 540, 1440), 0, 1440);
  EXPECT_EQ(m.durationText(), std::optional<QString>("15h"));
  // Rows hold a start and an end. The first two have a valid start and a refused end, the last two
  // a refused start beside a valid end, so an error on either side has to hide the length.
  const std::pair<const char*, const char*> refused[][2] = {
      {{"09", "00"}, {"99", "99"}},  // end hour out of range
      {{"09", "00"}, {"08", "00"}},  // end before the start
      {{"25", "00"}, {"24", "00"}},  // start hour out of range
      {{"09", "75"}, {"24", "00"}},  // start minute out of range
  };
  // A new model for each row, so that an error from the row before cannot hide the length in this
  // one.
  for (const auto& [start, end] : refused) {
    SceneEditorModel e(timed("A", 540, 1440), 0, 1440);
    e.setStart(start.first, start.second);
    e.setEnd(end.first, end.second);
    EXPECT_FALSE(e.canSave()) << start.first << ":" << start.second << "-" << end.first << ":" << end.second;
    EXPECT_EQ(e.durationText(), std::nullopt)
        << start.first << ":" << start.second << "-" << end.first << ":" << end.second;
  }
  // The refused end leaves 1440 in the model; 10:30 replaces it with 630, and 630 - 540 = 90
  // minutes.
  m.setEnd("99", "99");
  m.setEnd("10", "30");
  EXPECT_EQ(m.durationText(), std::optional<QString>("1h 30m")) << "back once the time is one the fields hold";
}

TEST(SceneEditorModel, FieldsDurationAndSave) {
  // The end of the day is written as 24:00 and does not wrap to 00:00.
  EXPECT_EQ(SceneEditorModel::twoDigits(1440 / 60), "24");
  EXPECT_EQ(SceneEditorModel::twoDigits(1440 % 60), "00");
  EXPECT_EQ(SceneEditorModel::twoDigits(7), "07");
  // A part that is zero is left out, except that no time at all reads "0m"; a negative length is
  // shown as "0m" too.
  const std::pair<int, const char*> durations[] = {{0, "0m"},  {-5, "0m"},     {45, "45m"},
                                                   {60, "1h"}, {90, "1h 30m"}, {1440, "24h"}};
  for (const auto& [minutes, text] : durations) EXPECT_EQ(SceneEditorModel::formatDuration(minutes), text);

  ScheduleScene scene = timed("Morning", 0, 1440);
  // Display mode and content are not changed through the model below, so they show that the result
  // is a copy of the whole scene.
  scene.displayMode = DisplayMode::spanned;
  scene.contentItems.set(0, MediaItem::fromPath("/media/a.mp4"));
  SceneEditorModel m(scene, 0, 1440);
  m.setEnd("13", "30");
  m.setWaitForVideos(true);
  // result() takes the typed name and the name to fall back on. Spaces around a name are cut off
  // first, so a blank one counts as empty.
  const ScheduleScene saved = m.result("   ", "Scene");
  EXPECT_EQ(saved.id, scene.id);
  EXPECT_EQ(saved.name, "Scene") << "a name of only spaces becomes the default name";
  EXPECT_EQ(saved.endMinutes, 810);
  EXPECT_TRUE(saved.waitForVideos);
  EXPECT_EQ(saved.displayMode, DisplayMode::spanned);
  EXPECT_TRUE(saved.hasContent());
  EXPECT_EQ(m.result("  Evening ", "Scene").name, "Evening");
}

// --- Interval scene editor ----------------------------------------------------------------------

TEST(IntervalSceneEditorModel, ChipsMinutesAndCue) {
  // A default scene has no duration and so opens on the cue; the minutes field still holds 5,
  // ready for when a duration is chosen.
  IntervalScene cue = IntervalScene::defaultScene("Cue scene");
  IntervalSceneEditorModel manual(cue);
  EXPECT_TRUE(manual.isManual());
  EXPECT_EQ(manual.chosenPreset(), std::nullopt) << "no preset chip while the cue is chosen";
  EXPECT_EQ(manual.minutesText(), "5");
  manual.selectPreset(5);
  EXPECT_FALSE(manual.isManual());
  EXPECT_EQ(manual.chosenPreset(), 5);
  EXPECT_EQ(manual.result()->durationMinutes, 5);

  IntervalScene twenty = cue.copyWith({.durationMinutes = 20});
  IntervalSceneEditorModel m(twenty);
  // No chip is marked here either, but for another reason than with the cue: 20 is a duration
  // without a preset. isManual() is what tells the two apart.
  EXPECT_EQ(m.chosenPreset(), std::nullopt);
  EXPECT_EQ(m.minutesText(), "20");
  // The marked chip follows from the number in the field, so typing 30 marks it just as a press
  // would, and typing 20 clears it.
  m.setMinutesText("30");
  EXPECT_EQ(m.chosenPreset(), 30);
  m.setMinutesText("20");
  EXPECT_EQ(m.chosenPreset(), std::nullopt);
  EXPECT_EQ(m.result()->durationMinutes, 20) << "a number that is no preset stays valid";

  // The cue wins over a number hidden in the minutes field.
  m.setManual();
  EXPECT_EQ(m.minutesText(), "20");
  EXPECT_EQ(m.result()->durationMinutes, std::nullopt);
}

TEST(IntervalSceneEditorModel, SaveIsOfferedOnlyForANameAndADurationOrACue) {
  using E = IntervalDurationError;
  struct Case {
    const char* what;
    const char* name;
    const char* minutes;
    bool cue;
    bool valid;
    // Empty minutes keep Save off without an error, and so does a blank name; only a number that
    // is too small or too large has a message.
    std::optional<E> error;  // why the minutes keep Save off
  };
  const Case cases[] = {
      {"name and minutes", "A", "15", false, true, std::nullopt},
      {"empty minutes", "A", "", false, false, std::nullopt},
      {"zero minutes", "A", "0", false, false, E::tooShort},
      {"empty minutes but a cue", "A", "", true, true, std::nullopt},
      {"too many minutes but a cue", "A", "99999999999", true, true, std::nullopt},
      {"only spaces as name", "   ", "15", false, false, std::nullopt},
      {"only spaces as name with a cue", "  ", "", true, false, std::nullopt},
      {"the longest duration", "A", "2147483647", false, true, std::nullopt},
      {"more minutes than a duration can hold", "A", "99999999999", false, false, E::tooLong},
      {"more digits than a number holds", "A", "99999999999999999999999", false, false, E::tooLong},
  };
  for (const Case& c : cases) {
    // The scene starts with a valid name and 10 minutes, so a refusal comes from what the row puts
    // in.
    IntervalSceneEditorModel m(IntervalScene::defaultScene("Scene 1").copyWith({.durationMinutes = 10}));
    m.setName(c.name);
    m.setMinutesText(c.minutes);
    // Set after the minutes, so that the unusable number stays in the field while the cue is the
    // choice that counts.
    if (c.cue) m.setManual();
    EXPECT_EQ(m.isValid(), c.valid) << c.what;
    // result() is empty exactly when isValid() is false, so a scene that cannot be saved is not
    // handed out.
    EXPECT_EQ(m.result().has_value(), c.valid) << c.what;
    EXPECT_EQ(m.durationError(), c.error) << c.what;
  }
  const auto en = lookupAppLocalizations(L10nLocale("en"));
  EXPECT_EQ(IntervalSceneEditorModel::durationErrorText(E::tooShort, *en), "Min: 1m");
  // The longest duration in days, the unit an operator can picture, in every language: never as
  // the count of minutes, and never in the words of the latest time of day.
  EXPECT_EQ(IntervalSceneEditorModel::durationErrorText(E::tooLong, *en), "Max: 1491308 days");
  // The number must appear as plain digits in each language, and the whole text must be that
  // language's message for a longest duration in days.
  for (int i = 0; i < l10ndata::kLocaleCount; ++i) {
    const auto c = l10ndata::kLocales[i].make();
    const QString text = IntervalSceneEditorModel::durationErrorText(E::tooLong, *c);
    EXPECT_TRUE(text.contains("1491308")) << l10ndata::kLocales[i].tag << ": " << text.toStdString();
    EXPECT_FALSE(text.contains("2147483647")) << l10ndata::kLocales[i].tag;
    EXPECT_EQ(text, c->schedule_errorMaxDuration(1491308)) << l10ndata::kLocales[i].tag;
  }
}

TEST(IntervalSceneEditorModel, EditsKeepEverythingElseOfTheScene) {
  // 90 minutes has no preset chip, and the mode and the mapping are not edited below, so all three
  // have to survive the change of name and check box.
  IntervalScene s = IntervalScene::defaultScene("Loop").copyWith(
      {.durationMinutes = 90, .displayMode = DisplayMode::mirrored, .midiMapping = MidiMapping{2, 60}});
  IntervalSceneEditorModel m(s);
  EXPECT_EQ(m.chosenPreset(), std::nullopt);
  m.setName(" Loop 2 ");
  m.setWaitForVideos(true);
  // The result may be taken without a check because a name that is not blank and 90 minutes are
  // valid.
  const IntervalScene saved = *m.result();
  EXPECT_EQ(saved.id, s.id);
  EXPECT_EQ(saved.name, "Loop 2");
  EXPECT_EQ(saved.durationMinutes, 90);
  EXPECT_TRUE(saved.waitForVideos);
  EXPECT_EQ(saved.displayMode, DisplayMode::mirrored);
  ASSERT_TRUE(saved.midiMapping);
  EXPECT_EQ(saved.midiMapping->note, 60);
  EXPECT_EQ(saved.midiMapping->channel, 2);
}

// --- Timeline editor ----------------------------------------------------------------------------

TEST(TimelineEditorModel, SnapAndHandlesFollowTheNumberOfScenes) {
  struct Case {
    int scenes;
    int snap;
    bool draggable;
  };
  // The counts sit on both sides of the two changes: from 12 to 13 scenes the grid goes from 30 to
  // 15 minutes, and from 48 to 49 dragging ends.
  for (const Case& c :
       {Case{2, 30, true}, Case{12, 30, true}, Case{13, 15, true}, Case{48, 15, true}, Case{49, 15, false}}) {
    // The whole-number division leaves a rest that dayOf gives to the last scene: 1440 / 13 = 110,
    // so the thirteenth runs from 1320 to 1440.
    const TimelineEditorModel m(dayOf(c.scenes, 1440 / c.scenes));
    EXPECT_EQ(m.snapIntervalMinutes(), c.snap) << c.scenes;
    EXPECT_EQ(m.isDraggable(), c.draggable) << c.scenes;
  }
}

TEST(TimelineEditorModel, DragMovesOneBoundaryOnTheGridWithinFiveMinuteLimits) {
  // One pixel per minute; the pointer starts at the boundary.
  struct Case {
    const char* what;
    int boundaryAt;  // end of scene 1 (of three: 0..b, b..1000, 1000..1440)
    double travel;   // pointer travel in minutes
    int expected;
  };
  // Position and travel are added first and then rounded to 30 minutes: 431 gives 420, 442 gives
  // 450 and 435, exactly between, goes up to 450. Rounding the travel alone would turn 12 into 0
  // and leave 430. The limits apply after the grid: 0 + 5 = 5 and 1000 - 5 = 995 are kept though
  // neither is a multiple of 30.
  const Case cases[] = {
      {"an off-grid boundary snaps at the first movement", 430, 1, 420},
      {"the snapped minute, not the travel", 430, 12, 450},
      {"halves round away from zero", 420, 15, 450},
      {"far left stops five minutes after the scene's start, off the grid", 360, -5000, 5},
      {"far right stops five minutes before the next scene's end", 360, 5000, 995},
  };
  for (const Case& c : cases) {
    // Only the day around the scenes is used; the scenes themselves are replaced in the next step.
    DaySchedule d = dayOf(3, 0);
    d.scenes = {timed("A", 0, c.boundaryAt), timed("B", c.boundaryAt, 1000), timed("C", 1000, 1440)};
    TimelineEditorModel m(d);
    m.dragStart(0, c.boundaryAt);
    m.dragUpdate(0, c.boundaryAt + c.travel, 1.0);
    // The end of the first scene and the start of the second move together, so no gap or overlap
    // opens, and the third scene stays.
    EXPECT_EQ(spans(m.scenes()), (std::vector<std::pair<int, int>>{{0, c.expected}, {c.expected, 1000}, {1000, 1440}}))
        << c.what;
    m.dragEnd();
    EXPECT_EQ(m.draggingBoundary(), std::nullopt);
  }
}

TEST(TimelineEditorModel, FourQuartersDraggedAtTheDialogsScaleAndOnlyWhileDragging) {
  TimelineEditorModel m(dayOf(4, 360));
  // Pixels per minute for a bar 850 pixels wide, about 0.59, so the boundary at 360 is pressed at
  // 212.5.
  const double ppm = 850.0 / 1440;
  EXPECT_FALSE(m.dragUpdate(0, 0, ppm)) << "no drag started";
  m.dragStart(0, 360 * ppm);
  EXPECT_FALSE(m.dragUpdate(1, 0, ppm)) << "another boundary than the one pressed";
  // -400 lies 612.5 pixels left of the press, over 1000 minutes, so the boundary stops at 5.
  EXPECT_TRUE(m.dragUpdate(0, -400, ppm));
  EXPECT_EQ(spans(m.scenes()), (std::vector<std::pair<int, int>>{{0, 5}, {5, 720}, {720, 1080}, {1080, 1440}}));
  // Back over the start: the minute follows the whole travel since the press.
  EXPECT_TRUE(m.dragUpdate(0, 360 * ppm + 100 * ppm, ppm));
  // 360 + 100 = 460 snaps to 450. Counted from the stop at 5 instead, the same pointer move would
  // have carried it far beyond that.
  EXPECT_EQ(m.scenes()[0].endMinutes, 450);
  EXPECT_EQ(m.scenes()[2].startMinutes, 720) << "other boundaries stay";
  m.dragEnd();
  // Once the drag has ended, a late pointer move is refused and changes nothing.
  EXPECT_FALSE(m.dragUpdate(0, 0, ppm));
  EXPECT_EQ(m.result().scenes.size(), 4u);
  EXPECT_EQ(m.result().dayType, DayType::monday);
}

TEST(TimelineEditorModel, DistributeEvenlyGivesTheFirstScenesTheSpareMinutes) {
  // Uneven on purpose: six scenes of 10 minutes and one of 1380.
  DaySchedule d = dayOf(7, 10);
  d.scenes[2].name = "Third";
  TimelineEditorModel m(d);
  m.distributeEvenly();
  std::vector<std::pair<int, int>> expected;
  int at = 0;
  for (int i = 0; i < 7; ++i) {
    // 1440 = 7 x 205 + 5, so the first five scenes get one minute more: 5 x 206 + 2 x 205 = 1440.
    const int len = i < 5 ? 206 : 205;
    expected.emplace_back(at, at + len);
    at += len;
  }
  EXPECT_EQ(spans(m.scenes()), expected);
  EXPECT_EQ(m.scenes()[2].name, "Third");
  // Only the times change; name and id stay with the scene at its place.
  EXPECT_EQ(m.scenes()[2].id, d.scenes[2].id);
  EXPECT_EQ(at, 1440);
}
