// The schedule panel's dialogs as the program opens them, through the dialog port. The three
// editors: values in, the edited copy out on Save, nothing on Escape or the close button, and the
// timeline's handle dragged with the mouse, left to right and right to left. The two copy
// questions: each button's answer, and nothing on Escape.
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/features/schedule/copy_schedule_dialogs.h"
#include "app/features/schedule/interval_scene_editor_dialog.h"
#include "app/features/schedule/scene_editor_dialog.h"
#include "app/features/schedule/timeline_editor_dialog.h"
#include "app/l10n/localization_scope.h"
#include "app/qt_dialog_port.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Opens the schedule dialogs through a QtDialogPort on a visible root window and plays the user
// with key and mouse events. A test starts the port's task inside keep(), drains the events, finds
// the dialog with shown(), works it, then waits for Answer::done before it looks at the value. The
// order matters: an empty value means "closed without an answer" only once done is set. The task
// is a local declared after the Answer it writes to, so the Answer outlives it.
class EditorDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scope goes onto root before a dialog opens, because the port asks
    // AppLocalizations::of(&root) for its words and the checks compare English text.
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    root.resize(1000, 700);
    root.show();
  }
  template <typename T>
  struct Answer {
    // Empty while the dialog is open and also after it closed without an answer; done tells the
    // two apart.
    std::optional<T> value;
    bool done = false;
  };
  // Keeps an editor's answer once it closes.
  template <typename T>
  QCoro::Task<void> keep(QCoro::Task<std::optional<T>> editor, Answer<T>& answer) {
    // The value is stored before done is set, so a wait on done finds it in place. answer is a
    // reference, so the caller's Answer has to outlive this coroutine.
    answer.value = co_await std::move(editor);
    answer.done = true;
  }

  // The editor open now (closed ones are hidden until they are deleted).
  template <typename Dialog>
  Dialog* shown() {
    // Takes the first visible dialog of the type below root, so a test keeps at most one of a type
    // open at a time.
    for (Dialog* d : root.findChildren<Dialog*>()) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  }

  QWidget root;
  // The strings are passed as a function and looked up when it is called, because this member is
  // built before SetUp installs the scope on root.
  QtDialogPort port{&root, [this]() -> const AppLocalizations& { return AppLocalizations::of(&root); }, "1.0.0"};
};

// Times are minutes since midnight, with 1440 for 24:00. The scene begins as an all-day one and
// only its two times are replaced.
ScheduleScene timed(const std::string& name, int start, int end) {
  ScheduleScene s = ScheduleScene::allDay(name);
  s.startMinutes = start;
  s.endMinutes = end;
  return s;
}

// Four scenes of 360 minutes, where one starts as the one before ends, so the inner boundaries lie
// at 360, 720 and 1080. Friday is set so that a test can see the day type come back with the
// answer.
DaySchedule quarters() {
  DaySchedule d = DaySchedule::defaultSchedule(DayType::friday);
  d.scenes = {timed("Night", 0, 360), timed("Morning", 360, 720), timed("Afternoon", 720, 1080),
              timed("Evening", 1080, 1440)};
  return d;
}

}  // namespace

TEST_F(EditorDialogs, SceneEditorShowsTheErrorsAndSavesTheEditedScene) {
  Answer<ScheduleScene> answer;
  const ScheduleScene scene = timed("Lunch", 600, 720);
  // The earliest start is 485 = 8 x 60 + 5, or 08:05, and the latest end is 24:00.
  auto task = keep(port.editScene(scene, 485, 1440), answer);
  qvtest::drainEvents();
  auto* d = shown<SceneEditorDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  EXPECT_EQ(d->nameField()->text(), "Lunch");
  // Fields 0 and 1 hold the hour and minute of the start, 2 and 3 those of the end.
  EXPECT_EQ(d->timeField(0)->text() + ":" + d->timeField(1)->text(), "10:00");
  EXPECT_EQ(d->timeField(2)->text() + ":" + d->timeField(3)->text(), "12:00");
  EXPECT_EQ(d->durationLabel()->text(), "Duration: 2h");

  // Hour and minute are both out of range; the note names the hour because it is judged first.
  d->timeField(2)->setText("99");
  d->timeField(3)->setText("99");
  EXPECT_EQ(d->endNote()->text(), "Hour must be 0-24");
  EXPECT_FALSE(d->durationLabel()->isVisible()) << "no length beside a time the fields do not hold";
  // With the minute corrected 99:00 is still refused; the hour 09 then makes the end 540, which
  // lies before the start at 600.
  d->timeField(3)->setText("00");
  d->timeField(2)->setText("09");
  EXPECT_EQ(d->endNote()->text(), "Must be after start");
  EXPECT_FALSE(d->durationLabel()->isVisible());
  EXPECT_FALSE(d->saveButton()->isEnabled());
  d->timeField(0)->setText("08");  // 08:00 lies before the earliest start, 08:05
  EXPECT_EQ(d->startNote()->text(), "Min: 08:05");
  // 08:30 is 510 and passes the limit of 485. The end keeps its old error until its own fields
  // change: 13:00 is judged against 510, and 13:15 gives 795 - 510 = 285 minutes, or 4h 45m.
  d->timeField(1)->setText("30");
  d->timeField(2)->setText("13");
  d->timeField(3)->setText("15");
  EXPECT_TRUE(d->saveButton()->isEnabled());
  EXPECT_TRUE(d->durationLabel()->isVisible());
  EXPECT_EQ(d->durationLabel()->text(), "Duration: 4h 45m");
  // A name of only spaces does not block Save here; the default name "Scene" takes its place.
  d->nameField()->setText("   ");
  QTest::mouseClick(d->waitBox(), Qt::LeftButton);
  QTest::mouseClick(d->saveButton(), Qt::LeftButton);
  EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
  ASSERT_TRUE(answer.value);
  EXPECT_EQ(answer.value->id, scene.id);
  EXPECT_EQ(answer.value->name, "Scene");
  EXPECT_EQ(answer.value->startMinutes, 510);
  EXPECT_EQ(answer.value->endMinutes, 795);
  EXPECT_TRUE(answer.value->waitForVideos);
}

TEST_F(EditorDialogs, EscapeClosesEachEditorWithoutAnAnswer) {
  Answer<ScheduleScene> scene;
  auto a = keep(port.editScene(timed("A", 0, 1440), 0, 1440), scene);
  qvtest::drainEvents();
  auto* sceneDialog = shown<SceneEditorDialog>();
  ASSERT_TRUE(sceneDialog);
  // A valid but unsaved edit, 24:00 to 20:00, which Escape has to drop.
  sceneDialog->timeField(2)->setText("20");
  QTest::keyClick(sceneDialog, Qt::Key_Escape);
  // Escape has to finish the task as well, or a caller awaiting the port would wait on for ever.
  EXPECT_TRUE(qvtest::waitFor([&] { return scene.done; }));
  EXPECT_FALSE(scene.value);

  Answer<IntervalScene> interval;
  auto b = keep(port.editIntervalScene(IntervalScene::defaultScene("Scene 1")), interval);
  qvtest::drainEvents();
  auto* intervalDialog = shown<IntervalSceneEditorDialog>();
  ASSERT_TRUE(intervalDialog);
  QTest::keyClick(intervalDialog, Qt::Key_Escape);
  EXPECT_TRUE(qvtest::waitFor([&] { return interval.done; }));
  EXPECT_FALSE(interval.value);

  Answer<DaySchedule> timeline;
  auto c = keep(port.editTimeline(quarters()), timeline);
  qvtest::drainEvents();
  auto* timelineDialog = shown<TimelineEditorDialog>();
  ASSERT_TRUE(timelineDialog);
  // The timeline is worked on before Escape, so that closing a used editor is covered too.
  QTest::mouseClick(timelineDialog->distributeButton(), Qt::LeftButton);
  QTest::keyClick(timelineDialog, Qt::Key_Escape);
  EXPECT_TRUE(qvtest::waitFor([&] { return timeline.done; }));
  EXPECT_FALSE(timeline.value);
}

TEST_F(EditorDialogs, IntervalEditorChipsCueAndSave) {
  Answer<IntervalScene> answer;
  IntervalScene scene = IntervalScene::defaultScene("Scene 1").copyWith({.durationMinutes = 20});
  // The steps below do not touch the mapping; it has to come back with the saved copy.
  scene.midiMapping = MidiMapping{0, 36};
  auto task = keep(port.editIntervalScene(scene), answer);
  qvtest::drainEvents();
  auto* d = shown<IntervalSceneEditorDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->minutesField()->text(), "20");
  EXPECT_TRUE(d->minutesField()->isVisible());
  EXPECT_FALSE(d->manualInfo()->isVisible());

  // The chip without a number chooses the cue: the info text takes the place of the minutes field.
  // A preset chip swaps them back and writes its number into the field.
  QTest::mouseClick(d->chip(std::nullopt), Qt::LeftButton);
  EXPECT_TRUE(d->manualInfo()->isVisible());
  EXPECT_FALSE(d->minutesField()->isVisible());
  QTest::mouseClick(d->chip(15), Qt::LeftButton);
  EXPECT_FALSE(d->manualInfo()->isVisible());
  EXPECT_EQ(d->minutesField()->text(), "15");

  // Minutes that cannot be saved say why under the field.
  EXPECT_FALSE(d->minutesError()->isVisible());
  d->minutesField()->clear();
  // This exceeds 2147483647, the largest number of minutes accepted. The limit is shown in whole
  // days: 2147483647 / 1440 gives 1491308, with 127 minutes left over.
  QTest::keyClicks(d->minutesField(), "99999999999");
  EXPECT_FALSE(d->saveButton()->isEnabled());
  EXPECT_TRUE(d->minutesError()->isVisible());
  EXPECT_EQ(d->minutesError()->text(), "Max: 1491308 days");
  d->minutesField()->clear();
  QTest::keyClicks(d->minutesField(), "0");
  EXPECT_FALSE(d->saveButton()->isEnabled());
  EXPECT_EQ(d->minutesError()->text(), "Min: 1m");
  EXPECT_TRUE(d->minutesError()->isVisible());
  // Typed behind the 0 that is still in the field; the leading zero does not count, so 7 minutes
  // are valid.
  QTest::keyClicks(d->minutesField(), "7");  // "07"
  EXPECT_TRUE(d->saveButton()->isEnabled());
  EXPECT_FALSE(d->minutesError()->isVisible());
  // Here a name of only spaces blocks Save, unlike in the scene editor.
  d->nameField()->setText("  ");
  EXPECT_FALSE(d->saveButton()->isEnabled());
  d->nameField()->setText("Intro");
  QTest::mouseClick(d->saveButton(), Qt::LeftButton);
  EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
  ASSERT_TRUE(answer.value);
  EXPECT_EQ(answer.value->name, "Intro");
  EXPECT_EQ(answer.value->durationMinutes, 7);
  ASSERT_TRUE(answer.value->midiMapping);
  EXPECT_EQ(answer.value->midiMapping->note, 36);
}

TEST_F(EditorDialogs, TimelineHandleDragsWithTheMouseInBothDirections) {
  for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    Answer<DaySchedule> answer;
    auto task = keep(port.editTimeline(quarters()), answer);
    qvtest::drainEvents();
    auto* d = shown<TimelineEditorDialog>();
    ASSERT_TRUE(d);
    d->setLayoutDirection(direction);
    // Lets the new direction reach the layout before positions are read from the bar.
    qvtest::drainEvents();
    TimelineBar* bar = d->bar();
    // Positions are rounded to pixels. At 400 pixels one pixel is about 1440 / 400 = 3.6 minutes,
    // so a target of 610 that is off by one still snaps to 600, whose grid cell ends at 615.
    ASSERT_GT(bar->width(), 400);
    EXPECT_EQ(d->hint()->text(), "Drag the boundaries between scenes to adjust times");
    const int y = bar->height() / 2;
    const QPoint handle(qRound(bar->xOfMinute(360)), y);
    ASSERT_EQ(bar->handleAt(handle.x()), 0);
    // Towards the start of the day, past the scene's own start: it keeps five minutes.
    const int startEdge = direction == Qt::LeftToRight ? 0 : bar->width() - 1;
    QTest::mousePress(bar, Qt::LeftButton, {}, handle);
    // Mirrored, the day begins at the right, so the edge used there is the last pixel, width - 1.
    QTest::mouseMove(bar, QPoint(startEdge, y));
    EXPECT_EQ(d->model().scenes()[0].endMinutes, 5);
    // Then to about 10:10 on the bar: onto the 30-minute grid.
    const QPoint later(qRound(bar->xOfMinute(610)), y);
    // Still the same press. The travel counts from where the button went down, not from the stop
    // at 5, and 610 / 30 = 20.3 rounds to 20, which is 600.
    QTest::mouseMove(bar, later);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, later);
    EXPECT_EQ(d->model().scenes()[0].endMinutes, 600);
    EXPECT_EQ(d->model().scenes()[1].startMinutes, 600);
    EXPECT_EQ(d->model().scenes()[1].endMinutes, 720) << "the other boundaries stay";
    EXPECT_EQ(d->model().draggingBoundary(), std::nullopt);
    QTest::mouseClick(d->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
    ASSERT_TRUE(answer.value);
    EXPECT_EQ(answer.value->dayType, DayType::friday);
    ASSERT_EQ(answer.value->scenes.size(), 4u);
    EXPECT_EQ(answer.value->scenes[0].endMinutes, 600);
    EXPECT_EQ(answer.value->scenes[1].name, "Morning");
  }
}

TEST_F(EditorDialogs, TimelineWithTooManyScenesOffersNoHandlesButDistributesAndSaves) {
  DaySchedule day = DaySchedule::defaultSchedule(DayType::everyDay);
  day.scenes.clear();
  // The first 48 scenes last 29 minutes and reach 48 x 29 = 1392; the last one fills the day up to
  // 1440.
  for (int i = 0; i < 49; ++i)
    day.scenes.push_back(timed("S" + std::to_string(i), i * 29, i == 48 ? 1440 : (i + 1) * 29));
  Answer<DaySchedule> answer;
  auto task = keep(port.editTimeline(day), answer);
  qvtest::drainEvents();
  auto* d = shown<TimelineEditorDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hint()->text(), "Too many scenes to drag \u2014 use Distribute Evenly or edit individual scenes");
  // The first two scenes meet at minute 29, so a handle would be found here if the bar offered
  // any.
  EXPECT_EQ(d->bar()->handleAt(d->bar()->xOfMinute(29)), std::nullopt);
  // Distributing needs no handles: 19 scenes get 30 minutes and 30 get 29, and 570 + 870 = 1440.
  QTest::mouseClick(d->distributeButton(), Qt::LeftButton);
  QTest::mouseClick(d->saveButton(), Qt::LeftButton);
  EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
  ASSERT_TRUE(answer.value);
  EXPECT_EQ(answer.value->scenes.front().endMinutes, 30) << "1440 = 49 x 29 + 19: the first scenes get 30";
  EXPECT_EQ(answer.value->scenes.back().endMinutes, 1440);
}

TEST_F(EditorDialogs, TimelineCloseButtonAnswersNothing) {
  Answer<DaySchedule> answer;
  auto task = keep(port.editTimeline(quarters()), answer);
  qvtest::drainEvents();
  auto* d = shown<TimelineEditorDialog>();
  ASSERT_TRUE(d);
  QTest::mouseClick(d->closeButton(), Qt::LeftButton);
  EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
  EXPECT_FALSE(answer.value);
}

TEST_F(EditorDialogs, CopyScenesQuestionAnswersEachButtonAndNothingOnEscape) {
  struct Case {
    const char* what;
    // Closes the dialog in the way under test. It runs after the checks on the dialog, whose
    // pointer is not used again, since closed dialogs get deleted.
    std::function<void(CopyScenesDialog*)> close;
    // Three outcomes: true, false for No and empty for Escape, so that declining differs from
    // giving no answer.
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"Copy Scenes", [](CopyScenesDialog* d) { QTest::mouseClick(d->copyButton(), Qt::LeftButton); }, true},
      {"No", [](CopyScenesDialog* d) { QTest::mouseClick(d->noButton(), Qt::LeftButton); }, false},
      {"Escape", [](CopyScenesDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer<bool> answer;
    auto task = keep(port.askCopyScenes("Monday (Time-of-Day)", "Interval"), answer);
    qvtest::drainEvents();
    auto* d = shown<CopyScenesDialog>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->windowTitle(), "Copy Scenes?");
    // The message may sit in any of the labels, so they are searched for one that holds both
    // names.
    bool named = false;
    for (QLabel* l : d->findChildren<QLabel*>())
      named = named || (l->text().contains("Monday (Time-of-Day)") && l->text().contains("Interval"));
    EXPECT_TRUE(named) << "the message names both schedules";
    EXPECT_TRUE(d->copyButton()->isDefault());
    c.close(d);
    EXPECT_TRUE(qvtest::waitFor([&] { return answer.done; }));
    EXPECT_EQ(answer.value, c.answer);
  }
}

TEST_F(EditorDialogs, CopyFromDayOffersTheDaysInOrderAndAnswersThePressedOne) {
  Answer<DayType> chosen;
  auto a = keep(port.chooseCopyFromDay({DayType::everyDay, DayType::friday}), chosen);
  qvtest::drainEvents();
  auto* d = shown<CopyFromDayDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  ASSERT_EQ(d->dayButtons().size(), 2u);
  EXPECT_EQ(d->dayButtons()[0]->text(), "Every Day");
  EXPECT_EQ(d->dayButtons()[1]->text(), "Friday");
  // The second button is pressed, so that an answer which just took the first day would fail.
  QTest::mouseClick(d->dayButtons()[1], Qt::LeftButton);
  EXPECT_TRUE(qvtest::waitFor([&] { return chosen.done; }));
  EXPECT_EQ(chosen.value, DayType::friday);

  for (const char* close : {"Cancel", "Escape"}) {
    SCOPED_TRACE(close);
    Answer<DayType> none;
    auto b = keep(port.chooseCopyFromDay({DayType::monday}), none);
    qvtest::drainEvents();
    auto* again = shown<CopyFromDayDialog>();
    ASSERT_TRUE(again);
    // Built as a string so that the text is compared; == on two char pointers would compare
    // addresses.
    if (std::string(close) == "Cancel") {
      QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
    } else {
      QTest::keyClick(again, Qt::Key_Escape);
    }
    EXPECT_TRUE(qvtest::waitFor([&] { return none.done; }));
    EXPECT_FALSE(none.value);
  }
}
