/*
 * Exercises the schedule panel from its plain functions up to the whole widget. The selection,
 * drag, text and menu tests call their functions directly with tables of input and expected
 * output. The fixture tests load a schedule with start(), drive the panel's operations, and then
 * compare three views of the result: the service's schedule, the scenes reported to the editor,
 * and what was stored. Dialog answers are set before the operation that opens the dialog, and
 * wire() is called after the live flag changes. The last tests cover editors and menus that stay
 * open while the schedule changes underneath them.
 */
#include <QtWidgets/QToolButton>
#include <algorithm>

#include "app/core/models/day_schedule_mutations.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/schedule_service.h"
#include "app/core/utils/detached_task.h"
#include "app/features/schedule/scene_card_texts.h"
#include "app/features/schedule/scene_context_menu.h"
#include "app/features/schedule/scene_list_view.h"
#include "app/features/schedule/scene_selection.h"
#include "app/features/schedule/schedule_panel.h"
#include "app/features/schedule/schedule_panel_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/localization_scope.h"
#include "app/schedule_panel/schedule_panel_fixture.h"
#include "support/qv_test.h"
#include "support/shell/fake_ports.h"

using namespace quorvel;
using namespace schedulepanel;

namespace {

// --- Selection and drag maths -------------------------------------------------------------------

TEST(SceneSelection, ClicksFollowControlShiftAndAnchorRules) {
  // The scenes in the order they are shown; shift ranges are cut from this list, so the order
  // decides which scenes lie between two clicks.
  const std::vector<std::string> order{"a", "b", "c", "d"};
  struct Step {
    std::string id;
    ClickModifier mod;
    // The scene open in the editor at the moment of the click, which is input to the click and not
    // a result of it.
    std::optional<std::string> selected;
    // The expected return value: true only for a click that should open the scene in the editor,
    // so control-clicks and real shift ranges give false.
    bool reported;
    // The multi-selection after the click. A plain click leaves it empty, since the one scene it
    // picks is carried by the report instead.
    std::vector<std::string> ids;
    std::optional<std::string> anchor;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Worked example: with "a" in the editor and nothing selected, a control-click on "c" first
  // takes in "a", then adds "c", giving a and c with the anchor on "c". The same rule on "a"
  // itself takes it in and toggles it straight off, so the selection ends empty while the anchor
  // still moves to "a".
  const Case cases[] = {
      {"first ctrl-click joins the editor's scene", {{"c", ClickModifier::control, "a", false, {"a", "c"}, "c"}}},
      {"ctrl-click on the editor's own scene leaves the selection empty",
       {{"a", ClickModifier::control, "a", false, {}, "a"}}},
      {"ctrl-click toggles off",
       {{"c", ClickModifier::control, "a", false, {"a", "c"}, "c"},
        {"a", ClickModifier::control, "a", false, {"c"}, "a"}}},
      {"shift without anchor is a plain click", {{"c", ClickModifier::shift, std::nullopt, true, {}, "c"}}},
      {"shift range downwards after a plain click",
       {{"b", ClickModifier::none, std::nullopt, true, {}, "b"},
        {"d", ClickModifier::shift, "b", false, {"b", "c", "d"}, "b"}}},
      {"shift range upwards",
       {{"c", ClickModifier::none, std::nullopt, true, {}, "c"},
        {"a", ClickModifier::shift, "c", false, {"a", "b", "c"}, "c"}}},
      {"plain click empties a selection",
       {{"a", ClickModifier::control, std::nullopt, false, {"a"}, "a"},
        {"d", ClickModifier::none, "a", true, {}, "d"}}},
  };
  for (const Case& c : cases) {
    // One selection lives through all steps of a case, because the later steps depend on the
    // anchor and ids the earlier ones left. A new one per case keeps the cases independent.
    SceneSelection sel;
    for (const Step& s : c.steps) {
      EXPECT_EQ(sel.click(s.id, s.mod, s.selected, order), s.reported) << c.what;
      EXPECT_EQ(sel.ids(), s.ids) << c.what;
      EXPECT_EQ(sel.anchor(), s.anchor) << c.what;
    }
  }
}

// A missing anchor and a stale anchor are different cases. With no anchor a shift-click acts as a
// plain click and is reported; with an anchor that is no longer in the list there is no range to
// build, so the click returns false and leaves both ids and anchor as they were.
TEST(SceneSelection, ShiftClickWithADeletedAnchorChangesNothing) {
  SceneSelection sel;
  sel.click("b", ClickModifier::none, std::nullopt, {"a", "b", "c"});
  sel.click("c", ClickModifier::control, std::nullopt, {"a", "b", "c"});
  // "c" (the anchor) was deleted: the list no longer holds it.
  EXPECT_FALSE(sel.click("a", ClickModifier::shift, std::nullopt, {"a", "b"}));
  // The deleted scene is still among the ids: a click does not prune the selection against the
  // list it is given.
  EXPECT_EQ(sel.ids(), std::vector<std::string>{"c"});
  EXPECT_EQ(sel.anchor(), "c");
}

// The slot is the number of card centres above the pointer, counted with the dragged card still in
// place. Taking that card out shifts the later slots down by one: at y 200 the slot is 3, and from
// index 0 the target becomes 2. Moving upwards needs no shift, as slot 0 from index 2 stays 0. A
// slot equal to the old index or one past it means no move.
TEST(SceneListDrag, DropSlotsBecomeTargetIndicesAfterRemoval) {
  const std::vector<int> centres{20, 70, 120};
  struct Case {
    int y;
    int oldIndex;
    int slot;
    std::optional<int> target;
  };
  const Case cases[] = {
      {200, 0, 3, 2},            // first below the last
      {0, 2, 0, 0},              // last to the top
      {90, 0, 2, 1},             // first between the second and third
      {40, 0, 1, std::nullopt},  // dropped just below itself
      {10, 0, 0, std::nullopt},  // dropped on its own place
      {95, 2, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropSlotAt(c.y, centres), c.slot) << c.y;
    EXPECT_EQ(reorderTarget(c.oldIndex, c.slot), c.target) << c.y << " from " << c.oldIndex;
  }
}

// --- Card texts ---------------------------------------------------------------------------------

TEST(SceneCardTexts, DurationsSummariesAndLedColours) {
  const AppLocalizations& l = english();
  // No duration means the scene waits for a cue. Whole hours drop the minutes part, so 60 gives
  // "1h" and 90 gives "1h 30m", and a full day stays in hours as "24h".
  const std::pair<std::optional<int>, QString> durations[] = {
      {std::nullopt, "Cue"}, {1, "1m"}, {59, "59m"}, {60, "1h"}, {90, "1h 30m"}, {150, "2h 30m"}, {1440, "24h"}};
  for (const auto& [m, text] : durations) EXPECT_EQ(localizedDuration(interval("x", m), l), text);

  // The summary counts what the displays show: an item without a path is no item.
  const MediaItem noPath(ContentType::image, "");
  const MediaItem image = MediaItem::fromPath("/i.jpg");
  const MediaItem video = MediaItem::fromPath("/a.mp4");
  struct Case {
    std::vector<std::optional<MediaItem>> items;  // by position
    QString text;
    SummaryIcon icon;
  };
  // The icon follows the counted items only: images alone give the image icon, while a mixture or
  // nothing to count gives the folder. In the last case the video has no path, so it changes
  // neither the text nor the icon.
  const Case cases[] = {
      {{video, MediaItem::fromPath("/b.png")}, "1 video, 1 image", SummaryIcon::folder},
      {{image, image, image}, "3 images", SummaryIcon::image},
      {{std::nullopt}, "", SummaryIcon::folder},
      {{noPath}, "", SummaryIcon::folder},
      {{image, noPath, image}, "2 images", SummaryIcon::image},
      {{MediaItem(ContentType::video, ""), image}, "1 image", SummaryIcon::image},
  };
  for (const Case& c : cases) {
    ContentItems items;
    // The vector index becomes the display position, and an empty optional is stored as an entry
    // without an item, which the summary must skip just like an item without a path.
    for (size_t i = 0; i < c.items.size(); ++i) items.set(static_cast<int>(i), c.items[i]);
    const ContentSummary summary = contentSummary(items, l);
    EXPECT_EQ(summary.text, c.text) << c.text.toStdString();
    EXPECT_EQ(summary.icon, c.icon) << c.text.toStdString();
  }
  ContentItems mixed;
  mixed.set(0, video);
  mixed.set(1, MediaItem::fromPath("/b.png"));
  // The languages written in Arabic letters part the list with their own comma.
  for (const char* tag : {"ar", "fa", "ur", "ps"}) {
    const auto c = lookupAppLocalizations(L10nLocale(tag));
    const QString text = contentSummary(mixed, *c).text;
    // The expected text is put together from the language's own count phrases, so this fails only
    // when the separator or the order of the parts is wrong, not when a translation is reworded.
    EXPECT_EQ(text, c->schedule_videoCount(1) + QString::fromUtf8("\u060C ") + c->schedule_imageCount(1)) << tag;
  }

  // Builds a mapping that differs from the default only in its LED value, so each check below
  // depends on that number alone.
  auto led = [](int v) {
    MidiMapping m;
    m.ledColor = v;
    return ledColour(m);
  };
  EXPECT_EQ(led(45)->hue(), QColor(0x21, 0x96, 0xF3).hue());
  // Values beyond either end are held at the end colours: 200 comes out white and -3 black, with
  // no wrap-around and no missing colour.
  EXPECT_EQ(*led(200), QColor(Qt::white));
  EXPECT_EQ(*led(-3), QColor(Qt::black));
  EXPECT_NEAR(led(64)->hueF() * 360.0, 181.4, 1.0);
  // Without a mapping there is no colour at all, which is distinct from the black a very low value
  // gives.
  EXPECT_FALSE(ledColour(std::nullopt).has_value());
}

// --- Menus --------------------------------------------------------------------------------------

TEST(SceneContextMenus, OneSceneLiveAndMultiSelectionStates) {
  const AppLocalizations& l = english();
  int called = 0;
  ScheduleSceneMenuActions a;
  // All the callbacks share one counter, so a single number shows whether choosing an entry
  // reached its action.
  a.onDuplicate = a.onDelete = a.onAddAbove = a.onAddBelow = a.onDistributeEvenly = a.onClearAllScenes =
      a.onResetAllContent = [&] { ++called; };
  a.onToggleWaitForVideos = [&](bool) { ++called; };
  a.onDisplayModeChange = [&](DisplayMode) { ++called; };
  const ScheduleScene s = timed("A", 0, 1440);

  // The first flag is whether the show is live, the second whether this is the only scene. A lone
  // scene keeps its Delete entry but disabled, since a day must hold at least one scene, and
  // spreading a single scene evenly is not offered.
  auto only = SceneContextMenu::buildForScheduleScene(l, false, true, s, a);
  ASSERT_NE(find(only, "Delete"), nullptr);
  EXPECT_FALSE(find(only, "Delete")->enabled);
  EXPECT_EQ(find(only, "Distribute Evenly"), nullptr);
  EXPECT_EQ(find(only, "Import Content from Server"), nullptr);

  auto two = SceneContextMenu::buildForScheduleScene(l, false, false, s, a);
  EXPECT_TRUE(find(two, "Delete")->enabled);
  ASSERT_NE(find(two, "Distribute Evenly"), nullptr);
  find(two, "Delete")->onChoose();
  EXPECT_EQ(called, 1);

  // Live: every entry is there and disabled; the display mode still shows its check.
  auto live = SceneContextMenu::buildForScheduleScene(l, true, false, s, a);
  // A submenu is judged by its children, each of which must be disabled, while a plain entry must
  // also have lost its callback, so that even a direct call could not change a running show.
  for (const auto& e : live) {
    if (e.kind == SceneMenuEntry::Kind::divider) continue;
    if (e.kind == SceneMenuEntry::Kind::submenu) {
      for (const auto& c : e.children) EXPECT_FALSE(c.enabled) << c.label.toStdString();
      EXPECT_EQ(e.children.front().mark, MenuMark::check);
    } else {
      EXPECT_FALSE(e.enabled) << e.label.toStdString();
      EXPECT_FALSE(e.onChoose);
    }
  }

  MultiSceneMenuActions m;
  m.onDeleteSelected = [&] { ++called; };
  // The two numbers are the scenes selected and the scenes in all. Deleting 3 of 3 would empty the
  // day, so it is disabled; 2 of 3 leaves one scene and is allowed.
  auto allThree = SceneContextMenu::buildForMultiScheduleScenes(l, false, 3, 3, {DisplayMode::independent}, {true}, m);
  EXPECT_FALSE(find(allThree, "Delete 3 Scenes")->enabled);
  auto twoOfThree = SceneContextMenu::buildForMultiScheduleScenes(
      l, false, 2, 3, {DisplayMode::independent, DisplayMode::spanned}, {true, false}, m);
  EXPECT_TRUE(find(twoOfThree, "Delete 2 Scenes")->enabled);
  const auto* wait = find(twoOfThree, "Wait for Videos");
  // A dot marks a value that only some of the selected scenes have. One scene waits for videos and
  // the other does not, so both choices carry a dot; for the display modes the two in use get dots
  // and the one between them gets none.
  EXPECT_EQ(wait->children[0].mark, MenuMark::dot);
  EXPECT_EQ(wait->children[1].mark, MenuMark::dot);
  const auto* mode = find(twoOfThree, "Display Mode");
  EXPECT_EQ(mode->children[0].mark, MenuMark::dot);
  EXPECT_EQ(mode->children[1].mark, MenuMark::none);
  EXPECT_EQ(mode->children[2].mark, MenuMark::dot);
}

TEST(SceneContextMenus, DurationSubmenuMarks) {
  const AppLocalizations& l = english();
  // The outer optional tells whether the callback ran, the inner one is the duration it was given.
  // Both are needed because an empty duration is itself a valid choice, namely Cue.
  std::optional<std::optional<int>> chosen;
  MultiSceneMenuActions m;
  m.onDurationChange = [&](std::optional<int> v) { chosen = v; };
  // Turns a submenu's marks into one string, a character per entry: v for a check, a dot for a
  // mixed value and an underscore for none.
  auto marks = [](const SceneMenuEntry* sub) {
    std::string out;
    for (const auto& c : sub->children) out += c.mark == MenuMark::check ? 'v' : c.mark == MenuMark::dot ? '.' : '_';
    return out;
  };
  // Presets 1, 5, 10, 15, 30, 60 and Cue.
  auto mixed = SceneContextMenu::buildForMultiIntervalScenes(l, false, 3, 4, {DisplayMode::independent},
                                                             {5, std::nullopt}, {false}, m);
  // The selection holds 5 minutes and Cue, so the second and the seventh entries get dots. When
  // all the selected scenes agree, as in the next check, the shared value gets a full check
  // instead.
  EXPECT_EQ(marks(find(mixed, "Duration")), "_.____.");
  auto cues = SceneContextMenu::buildForMultiIntervalScenes(l, false, 2, 4, {DisplayMode::independent}, {std::nullopt},
                                                            {false}, m);
  EXPECT_EQ(marks(find(cues, "Duration")), "______v");

  IntervalSceneMenuActions a;
  a.onDurationChange = [&](std::optional<int> v) { chosen = v; };
  // 45 minutes is not a preset, so no entry is marked; the nearest preset must not be shown as if
  // it were the scene's duration.
  auto odd = SceneContextMenu::buildForIntervalScene(l, false, false, interval("x", 45), a);
  const auto* duration = find(odd, "Duration");
  EXPECT_EQ(marks(duration), "_______");
  duration->children.back().onChoose();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());
  EXPECT_EQ(find(odd, "Distribute Evenly"), nullptr);
}

TEST_F(SchedulePanelOps, AddingInsertingAndDuplicatingReportTheNewSceneAndAreStored) {
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  panel->addScene();  // nothing selected: after the last scene
  ASSERT_EQ(day().scenes.size(), 3u);
  EXPECT_EQ(day().scenes.back().name, "New Scene");
  EXPECT_EQ(reports, std::vector<std::string>{"New Scene"});
  // The reported scene must be the very one that was added, compared by id because names repeat:
  // after the next insertion two scenes are called "New Scene".
  EXPECT_EQ(selected->id, day().scenes.back().id);

  panel->addSceneBefore(day().scenes[0].id);
  EXPECT_EQ(day().scenes[0].name, "New Scene");
  EXPECT_EQ(selected->id, day().scenes[0].id);

  // By now the day reads New Scene, A, B, New Scene, so B is at index 2 and its copy must land
  // directly after it at index 3, not at the end of the list.
  const std::string b = day().scenes[2].id;
  panel->duplicateScene(b);
  EXPECT_EQ(day().scenes[3].name, "B (Copy)");
  EXPECT_EQ(reports.back(), "B (Copy)");
  EXPECT_TRUE(storedMatches(namesOf(day().scenes)));
}

TEST_F(SchedulePanelOps, DeletingReportsOnlyWhenTheEditorsSceneGoes) {
  start(withDay({timed("A", 0, 480), timed("B", 480, 960), timed("C", 960, 1440)}));
  panel->sceneClicked(day().scenes[0], ClickModifier::none);
  ASSERT_EQ(reports, std::vector<std::string>{"A"});
  // C is not the scene in the editor, so its removal adds no report. Removing A next does, because
  // the editor would otherwise go on showing a scene that no longer exists; B takes over both the
  // editor and the whole day.
  panel->deleteScene(day().scenes[2].id);
  EXPECT_EQ(day().scenes.size(), 2u);
  EXPECT_EQ(reports.size(), 1u);
  panel->deleteScene(day().scenes[0].id);
  EXPECT_EQ(namesOf(day().scenes), std::vector<std::string>{"B 0-1440"});
  EXPECT_EQ(reports.back(), "B");
  panel->deleteScene(day().scenes[0].id);  // the last scene stays
  EXPECT_EQ(day().scenes.size(), 1u);
  EXPECT_TRUE(storedMatches({"B 0-1440"}));
}

TEST_F(SchedulePanelOps, ReorderKeepsLengthsAndReReportsTheSelectedScene) {
  start(withDay({timed("Short", 0, 60), timed("Long", 60, 1440)}));
  panel->sceneClicked(day().scenes[0], ClickModifier::none);
  // The lengths travel with the scenes: Long keeps its 1380 minutes and now starts at 0, and Short
  // keeps its 60 and starts at 1380. Short must be reported again although the same scene stays
  // selected, as the editor's copy would otherwise still start at 0.
  panel->reorderScenes(0, 1);
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"Long 0-1380", "Short 1380-1440"}));
  EXPECT_EQ(selected->startMinutes, 1380);
  EXPECT_TRUE(storedMatches({"Long 0-1380", "Short 1380-1440"}));
}

TEST_F(SchedulePanelOps, SelectionMenusAndBulkEdits) {
  start(withDay({timed("A", 0, 480), timed("B", 480, 960), timed("C", 960, 1440)}));
  panel->sceneClicked(day().scenes[0], ClickModifier::none);
  panel->sceneClicked(day().scenes[2], ClickModifier::shift);
  EXPECT_EQ(panel->selection().size(), 3);
  EXPECT_EQ(reports.size(), 1u);

  // A secondary press inside the selection keeps it and offers the selection's menu.
  auto menu = panel->sceneMenu(day().scenes[1].id);
  EXPECT_EQ(panel->selection().size(), 3);
  ASSERT_NE(find(menu, "Delete 3 Scenes"), nullptr);
  // Refusing to delete every scene still empties the selection, which the next step relies on: the
  // control-click on B then starts afresh and takes in the editor's scene A.
  panel->deleteSelectedScenes();  // every scene selected: nothing goes
  EXPECT_EQ(day().scenes.size(), 3u);
  EXPECT_EQ(reports.back(), "A");
  EXPECT_EQ(panel->selection().size(), 0);

  panel->sceneClicked(day().scenes[1], ClickModifier::control);
  EXPECT_EQ(panel->selection().ids(), (std::vector<std::string>{day().scenes[0].id, day().scenes[1].id}));
  panel->setWaitForVideosOnSelectedScenes(true);
  EXPECT_TRUE(day().scenes[0].waitForVideos && day().scenes[1].waitForVideos && !day().scenes[2].waitForVideos);
  panel->deleteSelectedScenes();
  EXPECT_EQ(namesOf(day().scenes), std::vector<std::string>{"C 0-1440"});

  // A secondary press on free space empties the selection; outside a selection the card's own menu.
  panel->sceneClicked(day().scenes[0], ClickModifier::control);
  // Asking for this menu is not a pure query: it clears the selection as it builds the entries.
  auto empty = panel->emptySpaceMenu();
  EXPECT_EQ(panel->selection().size(), 0);
  EXPECT_EQ(find(empty, "Distribute Evenly"), nullptr);
  ASSERT_NE(find(empty, "Add Scene"), nullptr);
  find(empty, "Add Scene")->onChoose();
  EXPECT_EQ(day().scenes.size(), 2u);
}

TEST_F(SchedulePanelOps, LiveDisablesEveryMenuEntry) {
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  live = true;
  wire();
  // Only actions and checks are tested for being disabled; other kinds of entry, such as dividers,
  // are passed over.
  for (const auto& menu : {panel->emptySpaceMenu(), panel->sceneMenu(day().scenes[0].id), panel->dayTypeMenu()}) {
    for (const auto& e : menu) {
      if (e.kind == SceneMenuEntry::Kind::action || e.kind == SceneMenuEntry::Kind::check) {
        EXPECT_FALSE(e.enabled) << e.label.toStdString();
      }
    }
  }
}

TEST_F(SchedulePanelOps, DayTypesDistributeAndClear) {
  start(withDay({timed("A", 0, 100), timed("B", 100, 1440)}));
  // Selecting a day without a schedule of its own gives it one, a single "All Day" scene from 0 to
  // 1440. That is why Monday counts as configured at once and its menu offers the way back to the
  // Every Day schedule.
  panel->selectDay(DayType::monday);
  EXPECT_EQ(days, std::vector<DayType>{DayType::monday});
  EXPECT_EQ(namesOf(day().scenes), std::vector<std::string>{"All Day 0-1440"});
  EXPECT_EQ(reports.back(), "All Day");
  EXPECT_TRUE(panel->configuredDays().contains(DayType::monday));
  ASSERT_NE(find(panel->dayTypeMenu(), "Use Every Day schedule"), nullptr);

  panel->addScene();
  panel->addScene();
  // Three scenes share 1440 minutes, 480 each, in their present order.
  panel->distributeEvenly();
  EXPECT_EQ(namesOf(day().scenes),
            (std::vector<std::string>{"All Day 0-480", "New Scene 480-960", "New Scene 960-1440"}));
  panel->clearAllScenes();
  EXPECT_EQ(namesOf(day().scenes), std::vector<std::string>{"All Day 0-1440"});
  // Adding, spreading and clearing on Monday must leave the Every Day schedule as it was, since
  // every edit goes to the selected day only.
  EXPECT_EQ(namesOf(service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes),
            (std::vector<std::string>{"A 0-100", "B 100-1440"}));

  EXPECT_EQ(panel->copyFromChoices(), (std::vector<DayType>{DayType::everyDay}));
  dialogs.copyFromAnswer = DayType::everyDay;
  qvtest::runTask(panel->copyFromAnotherDay());
  EXPECT_EQ(dialogs.copyFromOffered, (std::vector<DayType>{DayType::everyDay}));
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-100", "B 100-1440"}));
  // Copied scenes get ids of their own, so an edit or deletion by id on one day cannot be mistaken
  // for the scene it was copied from.
  EXPECT_NE(day().scenes[0].id,
            service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes[0].id);

  // With Monday's schedule gone the panel falls back to Every Day and reports that change of day
  // as well, so the owner of the selected day stays in step.
  panel->removeCurrentDaySchedule();
  EXPECT_EQ(panel->selectedDay(), DayType::everyDay);
  EXPECT_EQ(days.back(), DayType::everyDay);
  EXPECT_EQ(find(panel->dayTypeMenu(), "Use Every Day schedule"), nullptr);
  EXPECT_TRUE(qvtest::waitFor([&] { return !stored().timeOfDaySchedule.daySchedules.contains(DayType::monday); }));
}

TEST_F(SchedulePanelOps, IntervalEditsNameInsertDuplicateAndDelete) {
  IntervalScene withMidi = interval("Scene 3", 30);
  withMidi.midiMapping = MidiMapping{};
  start(withInterval({interval("Scene 1", 5), interval("Scene 2", 10), withMidi}));
  // Reads the list anew on each call, because every edit below changes the order and the indices.
  const auto scenes = [&] { return panel->intervalSchedule().scenes; };
  panel->addIntervalScene();
  // A new interval scene takes the next free number and the duration of the scene it is placed
  // beside: 30 from Scene 3 at the end, and 5 from Scene 1 when inserted before it.
  EXPECT_EQ(namesOf(scenes()).back(), "Scene 4 30");
  EXPECT_EQ(reports.back(), "Scene 4");
  panel->addIntervalSceneAt(scenes()[0].id, true);
  EXPECT_EQ(namesOf(scenes()).front(), "Scene 5 5");
  EXPECT_EQ(selectedInterval->id, scenes()[0].id);

  panel->duplicateIntervalScene(withMidi.id);
  EXPECT_EQ(scenes()[4].name, "Scene 3 (Copy)");
  // The copy leaves the MIDI mapping behind, as otherwise two scenes would carry the same mapping.
  EXPECT_FALSE(scenes()[4].midiMapping.has_value());
  EXPECT_EQ(reports.back(), "Scene 3 (Copy)");

  panel->deleteIntervalScene(scenes()[4].id);  // the selected one: the first is reported
  EXPECT_EQ(reports.back(), "Scene 5");
  // The target index is the place after removal: Scene 5 leaves index 0 and ends at index 3, with
  // Scene 4 still after it.
  panel->reorderIntervalScenes(0, 3);
  EXPECT_EQ(namesOf(scenes()),
            (std::vector<std::string>{"Scene 1 5", "Scene 2 10", "Scene 3 30", "Scene 5 5", "Scene 4 30"}));
  EXPECT_EQ(selectedInterval->id, scenes()[3].id);

  panel->intervalSceneClicked(scenes()[0], ClickModifier::none);
  panel->intervalSceneClicked(scenes()[2], ClickModifier::shift);
  panel->setDurationOnSelectedIntervalScenes(std::nullopt);
  EXPECT_EQ(namesOf(scenes()),
            (std::vector<std::string>{"Scene 1 cue", "Scene 2 cue", "Scene 3 cue", "Scene 5 5", "Scene 4 30"}));
  // A bulk edit keeps the selection, so the same three scenes can be deleted straight after it.
  EXPECT_EQ(panel->selection().size(), 3);
  panel->deleteSelectedIntervalScenes();
  EXPECT_EQ(namesOf(scenes()), (std::vector<std::string>{"Scene 5 5", "Scene 4 30"}));
  EXPECT_EQ(reports.back(), "Scene 5");
  EXPECT_TRUE(qvtest::waitFor([&] { return namesOf(stored().intervalSchedule.scenes) == namesOf(scenes()); }));
}

TEST_F(SchedulePanelOps, ModeSwitchOffersTheCopyOnlyIntoAnEmptySchedule) {
  ScheduleScene a = timed("Morning", 0, 720);
  a.contentItems.set(0, MediaItem::fromPath("/a.mp4"));
  start(withDay({a, timed("Evening", 720, 1440)}, DayType::monday), DayType::monday);

  // A closed question and a refusal to switch are different things: no answer only means no copy.
  // The interval schedule keeps its single empty scene, so the next switch will ask again.
  dialogs.copyScenesAnswer = std::nullopt;  // closed: no copy, the mode switches all the same
  qvtest::runTask(panel->switchToInterval());
  EXPECT_EQ(dialogs.copyScenesAsked, std::vector<std::string>{"Monday (Time-of-Day) -> Interval"});
  EXPECT_EQ(panel->currentMode(), ScheduleMode::interval);
  EXPECT_EQ(namesOf(panel->intervalSchedule().scenes), std::vector<std::string>{"Scene 1 cue"});

  // Goes back through the service rather than the panel, so no question is asked on the way and
  // the count of questions stays easy to follow.
  qvtest::runTask(service->setScheduleMode(ScheduleMode::timeOfDay));
  dialogs.copyScenesAnswer = true;
  qvtest::runTask(panel->switchToInterval());
  // The copied scenes become cues, because their clock times have no meaning in an interval
  // schedule; the first of them is reported to the editor.
  EXPECT_EQ(namesOf(panel->intervalSchedule().scenes), (std::vector<std::string>{"Morning cue", "Evening cue"}));
  EXPECT_EQ(reports.back(), "Morning");

  // Content on both sides: switching back asks nothing.
  qvtest::runTask(panel->switchToTimeOfDay());
  EXPECT_EQ(dialogs.copyScenesAsked.size(), 2u);
  EXPECT_EQ(panel->currentMode(), ScheduleMode::timeOfDay);
  EXPECT_TRUE(qvtest::waitFor([&] { return stored().activeMode == ScheduleMode::timeOfDay; }));
}

TEST_F(SchedulePanelOps, APublishedModeChangeEmptiesTheSelection) {
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  panel->sceneClicked(day().scenes[1], ClickModifier::control);
  ASSERT_EQ(panel->selection().size(), 1);
  qvtest::runTask(service->setScheduleMode(ScheduleMode::interval));  // from outside the panel
  // The selected ids belong to the list of the old mode. If they or the anchor outlived the
  // switch, a later bulk edit or shift-click would work from scenes that are no longer shown.
  EXPECT_TRUE(qvtest::waitFor([&] { return panel->selection().size() == 0; }));
  EXPECT_FALSE(panel->selection().anchor().has_value());
}

}  // namespace

// --- The editors' results, applied by the panel --------------------------------------------------

TEST_F(SchedulePanelOps, EditingASceneMovesItsNeighboursBoundariesWithinTheirFiveMinutes) {
  start(withDay({timed("A", 0, 480), timed("B", 480, 720), timed("C", 720, 1440)}));
  dialogs.sceneEditAnswer = [](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    return e.scene.copyWith({.name = "Lunch", .startMinutes = 420, .endMinutes = 780});
  };
  qvtest::runTask(panel->editScene(day().scenes[1]));
  ASSERT_EQ(dialogs.sceneEdits.size(), 1u);
  // The limits come from the neighbours' far ends: A starts at 0, so B may start no earlier than
  // 5, and C ends at 1440, so B may end no later than 1435. The result 420 to 780 then pulls A's
  // end and C's start along.
  EXPECT_EQ(dialogs.sceneEdits[0].minStartMinutes, 5) << "the previous scene keeps five minutes";
  EXPECT_EQ(dialogs.sceneEdits[0].maxEndMinutes, 1435) << "the next scene keeps five minutes";
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-420", "Lunch 420-780", "C 780-1440"}));
  EXPECT_EQ(reports, std::vector<std::string>{"Lunch"});
  EXPECT_EQ(selected->endMinutes, 780);
  EXPECT_EQ(namesOf(stored().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes), namesOf(day().scenes))
      << "stored before the edit completes";

  // First and last scenes: the day's own ends are the limits.
  dialogs.sceneEditAnswer = nullptr;  // Cancel
  qvtest::runTask(panel->editScene(day().scenes[0]));
  qvtest::runTask(panel->editScene(day().scenes[2]));
  EXPECT_EQ(dialogs.sceneEdits[1].minStartMinutes, 0);
  // The limits use the times after the first edit: Lunch ends at 780, which leaves 775 for A, and
  // starts at 420, which gives 425 for C.
  EXPECT_EQ(dialogs.sceneEdits[1].maxEndMinutes, 775);
  EXPECT_EQ(dialogs.sceneEdits[2].minStartMinutes, 425);
  EXPECT_EQ(dialogs.sceneEdits[2].maxEndMinutes, 1440);
  EXPECT_EQ(reports.size(), 1u) << "a cancelled editor reports nothing";
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-420", "Lunch 420-780", "C 780-1440"}));
}

TEST_F(SchedulePanelOps, TheEditEntriesOpenTheirEditorsAndTheIntervalResultIsStored) {
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  // The menu is kept in a variable because find() returns a pointer into it; searching a temporary
  // would leave that pointer dangling.
  const auto menu = panel->sceneMenu(day().scenes[1].id);
  const SceneMenuEntry* edit = find(menu, "Edit...");
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->onChoose);
  dialogs.sceneEditAnswer = [](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    return e.scene.copyWith({.startMinutes = 600, .waitForVideos = true});
  };
  edit->onChoose();
  EXPECT_TRUE(qvtest::waitFor([&] { return !reports.empty(); }));
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-600", "B 600-1440"}));
  EXPECT_TRUE(day().scenes[1].waitForVideos);

  IntervalScene mapped = interval("Scene 2", 5);
  mapped.midiMapping = MidiMapping{1, 61};
  start(withInterval({interval("Scene 1", 5), mapped}));
  reports.clear();
  dialogs.intervalEditAnswer = [](const IntervalScene& s) -> std::optional<IntervalScene> {
    // Clearing needs its own flag, since an absent duration in copyWith reads as no change. The
    // scene turns into a cue while its MIDI note 61 survives the edit.
    return s.copyWith({.name = "Finale", .clearDuration = true});
  };
  const auto intervalMenu = panel->intervalSceneMenu(mapped.id);
  const SceneMenuEntry* editInterval = find(intervalMenu, "Edit...");
  ASSERT_NE(editInterval, nullptr);
  editInterval->onChoose();
  EXPECT_TRUE(qvtest::waitFor([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<std::string>{"Finale"});
  EXPECT_EQ(namesOf(panel->intervalSchedule().scenes), (std::vector<std::string>{"Scene 1 5", "Finale cue"}));
  EXPECT_TRUE(qvtest::waitFor([&] {
    const auto scenes = stored().intervalSchedule.scenes;
    return scenes.size() == 2 && scenes[1].name == "Finale" && scenes[1].midiMapping &&
           scenes[1].midiMapping->note == 61;
  }));

  // A card's edit affordance, by index in the list shown; none for interval cards while live.
  panel->editSceneAt(0);
  EXPECT_EQ(dialogs.intervalEdits.back().name, "Scene 1");
  live = true;
  wire();
  panel->editSceneAt(1);
  EXPECT_EQ(dialogs.intervalEdits.size(), 2u);
}

TEST_F(SchedulePanelOps, TheTimelineOpensOnlyForTwoScenesWhenNotLiveAndItsDayIsStored) {
  start(withDay({timed("Only", 0, 1440)}));
  EXPECT_FALSE(panel->canEditTimeline());
  EXPECT_EQ(find(panel->emptySpaceMenu(), "Edit Timeline..."), nullptr);
  // The rule is enforced in the operation itself and not only by hiding the entry, so a direct
  // call with one scene opens nothing either.
  qvtest::runTask(panel->showTimelineEditor());
  EXPECT_TRUE(dialogs.timelineEdits.empty());

  start(withDay({timed("A", 0, 100), timed("B", 100, 1000), timed("C", 1000, 1440)}));
  panel->sceneClicked(day().scenes[2], ClickModifier::none);
  // The click on C has already been reported; clearing makes the wait below end only on the report
  // that follows the timeline edit.
  reports.clear();
  dialogs.timelineAnswer = [](const DaySchedule& d) -> std::optional<DaySchedule> {
    return DayScheduleMutations::distributeEvenly(d);
  };
  const auto empty = panel->emptySpaceMenu();
  const SceneMenuEntry* entry = find(empty, "Edit Timeline...");
  ASSERT_NE(entry, nullptr);
  entry->onChoose();
  EXPECT_TRUE(qvtest::waitFor([&] { return !reports.empty(); }));
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-480", "B 480-960", "C 960-1440"}));
  EXPECT_EQ(reports, std::vector<std::string>{"C"}) << "the selected scene with its new times";
  EXPECT_EQ(selected->startMinutes, 960);
  EXPECT_TRUE(storedMatches({"A 0-480", "B 480-960", "C 960-1440"}));

  live = true;
  wire();
  EXPECT_FALSE(panel->canEditTimeline());
  qvtest::runTask(panel->showTimelineEditor());
  EXPECT_EQ(dialogs.timelineEdits.size(), 1u);
}

TEST_F(SchedulePanelOps, AnEditorClosingAfterThePanelIsGoneChangesNothing) {
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  // Holds the editor's answer back until complete() is called, which lets the test act while the
  // editor is still open.
  qv::OneShot<> close;
  dialogs.holdEditorAnswer = close;
  dialogs.sceneEditAnswer = [](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    return e.scene.copyWith({.name = "Late", .endMinutes = 60});
  };
  bool done = false;
  // The lambda must stay alive in a variable until the task ends: a coroutine reaches its captures
  // through the closure object, so calling a temporary would leave them dangling after the first
  // suspension.
  auto edit = [&]() -> QCoro::Task<void> {
    co_await panel->editScene(day().scenes[0]);
    done = true;
  };
  auto task = edit();
  ASSERT_EQ(dialogs.sceneEdits.size(), 1u);
  panel.reset();  // the main screen went away while the editor was open
  close.complete();
  // The coroutine must still run to its end after its panel is destroyed; otherwise whoever awaits
  // the edit would hang.
  EXPECT_TRUE(qvtest::waitFor([&] { return done; }));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(namesOf(service->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes),
            (std::vector<std::string>{"A 0-720", "B 720-1440"}));
}

TEST_F(SchedulePanelOps, AnEditForASceneDeletedWhileTheEditorWasOpenIsDropped) {
  start(withDay({timed("A", 0, 480), timed("B", 480, 960), timed("C", 960, 1440)}));
  qv::OneShot<> close;
  dialogs.holdEditorAnswer = close;
  dialogs.sceneEditAnswer = [](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    return e.scene.copyWith({.startMinutes = 300, .endMinutes = 1200});
  };
  bool done = false;
  auto edit = [&]() -> QCoro::Task<void> {
    co_await panel->editScene(day().scenes[1]);
    done = true;
  };
  auto task = edit();
  // A takes over B's time and now runs to 960. Applying the late answer of 300 to 1200 would
  // overlap both remaining scenes, so it has to be dropped whole.
  panel->deleteScene(day().scenes[1].id);  // meanwhile, from elsewhere
  ASSERT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-960", "C 960-1440"}));
  close.complete();
  EXPECT_TRUE(qvtest::waitFor([&] { return done; }));
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-960", "C 960-1440"}))
      << "the day keeps no gap or overlap";
  EXPECT_TRUE(reports.empty());
}

TEST_F(SchedulePanelOps, TheCardsEditButtonAndTheToolbarOpenTheEditorsInThePanel) {
  qvtest::runTask(service->updateCombinedSchedule(withDay({timed("A", 0, 600), timed("B", 600, 1440)})));
  // The panel is a child of this local widget and goes with it at the end of the test, before the
  // fixture takes down the service and dialogs it refers to.
  QWidget root;
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  auto* shown = new SchedulePanel(*service, feeds(), menuActions, &root);
  shown->setDialogs(&dialogs);
  shown->setInputs(SchedulePanelInputs{});
  auto* list = shown->findChild<SceneListView*>();
  ASSERT_NE(list, nullptr);
  emit list->editRequested(1);  // the second card's edit button or a double click on it
  ASSERT_EQ(dialogs.sceneEdits.size(), 1u);
  EXPECT_EQ(dialogs.sceneEdits[0].scene.name, "B");
  EXPECT_EQ(dialogs.sceneEdits[0].minStartMinutes, 5);

  auto* timeline = shown->findChild<QToolButton*>("editTimelineButton");
  ASSERT_NE(timeline, nullptr);
  EXPECT_TRUE(timeline->isEnabled());
  timeline->click();
  EXPECT_EQ(dialogs.timelineEdits.size(), 1u);
  qvtest::runTask(service->setScheduleMode(ScheduleMode::interval));
  // The mode change comes from the service, and the button must follow without new inputs being
  // set.
  EXPECT_TRUE(qvtest::waitFor([&] { return !timeline->isEnabled(); })) << "dimmed in interval mode";
  EXPECT_EQ(timeline->toolTip(), "Edit Timeline (Time-of-Day mode only)");
}

// An add still opening lands in its scene while the operator has an editor or a card's menu open
// (the menu keeps the copy of the scene it was opened with): what the editor or the menu then
// writes is only what it changes, onto the scene as stored, so the clip is kept, in the scene and
// its neighbours.
TEST_F(SchedulePanelOps, ContentThatLandsWhileAnEditorOrAMenuIsOpenIsKept) {
  const MediaItem clip = MediaItem::video("/media/added.mp4");
  // Puts the clip at position 0 of the scene with this id, looking among the interval scenes first
  // and then in the current day. It starts from the scene as it is now, so it disturbs nothing
  // else.
  const auto lands = [&](const std::string& id) {
    if (const IntervalScene* s = service->combinedSchedule().intervalSchedule.findScene(id)) {
      IntervalScene withClip = *s;
      withClip.contentItems.set(0, clip);
      // Memory takes it at once; the store writes it on.
      spawnDetached(service->updateIntervalScene(withClip), "a clip lands");
      return;
    }
    const DaySchedule now = day();
    ScheduleScene withClip = *now.findScene(id);
    withClip.contentItems.set(0, clip);
    spawnDetached(service->updateDaySchedule(DayScheduleMutations::updateScene(now, withClip)), "a clip lands");
  };
  const auto holdsClip = [&](const std::string& id) {
    const IntervalScene* i = service->combinedSchedule().intervalSchedule.findScene(id);
    // The day is held in a local because findScene() returns a pointer into it.
    const DaySchedule now = day();
    const ScheduleScene* t = now.findScene(id);
    const ContentItems& items = i ? i->contentItems : t->contentItems;
    const auto* at = items.find(0);
    return at && *at && (*at)->path == clip.path;
  };

  // The scene editor: the scene and both neighbours get the clip meanwhile.
  start(withDay({timed("A", 0, 480), timed("B", 480, 960), timed("C", 960, 1440)}));
  const std::string a = day().scenes[0].id, b = day().scenes[1].id, c = day().scenes[2].id;
  dialogs.sceneEditAnswer = [&](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    // The clips land after the editor received its copy and before it answers, so the answer
    // carries no clip. Writing it back whole would lose the clip; so would rebuilding A and C from
    // old copies when their boundaries move to 420 and 1020.
    for (const std::string& id : {a, b, c}) lands(id);
    return e.scene.copyWith({.name = "Middle", .startMinutes = 420, .endMinutes = 1020});
  };
  qvtest::runTask(panel->editScene(day().scenes[1]));
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-420", "Middle 420-1020", "C 1020-1440"}));
  for (const std::string& id : {a, b, c}) EXPECT_TRUE(holdsClip(id)) << "scene editor, scene " << id;

  // The timeline.
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  dialogs.timelineAnswer = [&](const DaySchedule& opened) -> std::optional<DaySchedule> {
    for (const ScheduleScene& s : opened.scenes) lands(s.id);
    // Built on the day as it was opened, so every scene in the answer lacks the clip. Only the
    // moved boundary, from 720 to 600, may be taken from it.
    DaySchedule timed = opened;
    timed = DayScheduleMutations::updateScene(timed, opened.scenes[0].copyWith({.endMinutes = 600}));
    timed = DayScheduleMutations::updateScene(timed, opened.scenes[1].copyWith({.startMinutes = 600}));
    return timed;
  };
  qvtest::runTask(panel->showTimelineEditor());
  EXPECT_EQ(namesOf(day().scenes), (std::vector<std::string>{"A 0-600", "B 600-1440"}));
  for (const ScheduleScene& s : day().scenes) EXPECT_TRUE(holdsClip(s.id)) << "timeline, scene " << s.name;

  // A card's menu opened before the clip landed: display mode, then waiting for videos.
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  // A copy taken before the clip lands, standing for what the open menu holds. It is used for both
  // changes below, so it is stale each time.
  const ScheduleScene opened = day().scenes[0];
  lands(opened.id);
  panel->setSceneDisplayMode(opened, DisplayMode::mirrored);
  EXPECT_EQ(day().scenes[0].displayMode, DisplayMode::mirrored);
  EXPECT_TRUE(holdsClip(opened.id)) << "display mode from a card's menu";
  panel->setSceneWaitForVideos(opened, true);
  EXPECT_TRUE(holdsClip(opened.id)) << "waiting for videos from a card's menu";

  // The interval editor and an interval card's menu.
  start(withInterval({interval("Cue 1", 5), interval("Cue 2", 10)}));
  const IntervalScene cue = service->combinedSchedule().intervalSchedule.scenes[0];
  dialogs.intervalEditAnswer = [&](const IntervalScene& s) -> std::optional<IntervalScene> {
    lands(s.id);
    return s.copyWith({.name = "Opening", .durationMinutes = 15});
  };
  qvtest::runTask(panel->editIntervalScene(cue));
  EXPECT_EQ(namesOf(service->combinedSchedule().intervalSchedule.scenes),
            (std::vector<std::string>{"Opening 15", "Cue 2 10"}));
  EXPECT_TRUE(holdsClip(cue.id)) << "interval editor";
  const IntervalScene second = service->combinedSchedule().intervalSchedule.scenes[1];
  lands(second.id);
  // All three calls pass the same old copy. The 30 minutes and the spanned mode both hold at the
  // end, which shows that a later call does not put back the old values of the fields it leaves
  // alone.
  panel->setIntervalSceneDuration(second, 30);
  panel->setIntervalSceneDisplayMode(second, DisplayMode::spanned);
  panel->setIntervalSceneWaitForVideos(second, true);
  EXPECT_TRUE(holdsClip(second.id)) << "an interval card's menu";
  EXPECT_EQ(service->combinedSchedule().intervalSchedule.scenes[1].durationMinutes, std::optional<int>(30));
  EXPECT_EQ(service->combinedSchedule().intervalSchedule.scenes[1].displayMode, DisplayMode::spanned);
}
