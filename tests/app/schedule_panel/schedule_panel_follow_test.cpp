// The schedule panel follows the show by itself: the drawn cards change with the schedule, the
// scene on air, the editor's day type and the MIDI setting, with no other redraw (the panel gets
// its inputs once). A save that fails is a handled outcome, never a crash record.
#include <QtCore/QDateTime>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "app/core/preferences/local_preferences.h"
#include "app/core/services/file_log_service.h"
#include "app/features/schedule/scene_list_view.h"
#include "app/features/schedule/schedule_panel.h"
#include "app/l10n/localization_scope.h"
#include "app/schedule_panel/schedule_panel_fixture.h"
#include "support/recording_log_sink.h"

using namespace quorvel;
using namespace schedulepanel;

namespace {

int64_t localMs(int h, int m) { return QDateTime(QDate(2026, 3, 10), QTime(h, m)).toMSecsSinceEpoch(); }

class SchedulePanelFollows : public SchedulePanelOps {
 protected:
  void TearDown() override {
    delete root;  // the panel and its controller go before the services
    SchedulePanelOps::TearDown();
  }
  // The panel as the main window holds it, given its inputs once.
  void showPanel() {
    root = new QWidget;
    LocalizationScope::install(root, L10nLocale::parse("en"));
    auto* shown = new SchedulePanel(*service, feeds(), menuActions, root);
    shown->setInputs(SchedulePanelInputs{});
    list = shown->findChild<SceneListView*>();
    ASSERT_NE(list, nullptr);
  }
  std::vector<std::string> cardNames() const {
    std::vector<std::string> out;
    for (int i = 0; i < list->cardCount(); ++i) out.push_back(list->card(i).name.toStdString());
    return out;
  }
  // The card with the live mark, or -1.
  int activeCard() const {
    for (int i = 0; i < list->cardCount(); ++i) {
      if (list->card(i).isActive) return i;
    }
    return -1;
  }
  int midiRows() const {
    int n = 0;
    for (int i = 0; i < list->cardCount(); ++i) n += list->card(i).showMidiRow ? 1 : 0;
    return n;
  }
  void setLive(bool on) { liveState.set(liveState.state().copyWith({.isLive = on})); }

  QWidget* root = nullptr;
  SceneListView* list = nullptr;
};

TEST_F(SchedulePanelFollows, TheLiveMarkMovesWithTheSceneOnAir) {
  struct Case {
    const char* what;
    CombinedSchedule schedule;
    int startIndex;
    int firstOnAir;
    std::function<void(ScheduleService&)> next;
    int thenOnAir;
  };
  clock.setWallNowMs(localMs(13, 0));
  const Case cases[] = {
      {"time of day: the scene the clock says", withDay({timed("Morning", 0, 720), timed("Afternoon", 720, 1440)}), 0,
       1, nullptr, 1},
      {"interval: the chosen scene, then the next",
       withInterval({interval("One", 5), interval("Two", 5), interval("Three", 5)}), 1, 1,
       [](ScheduleService& s) { s.nextIntervalScene(); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::runTask(service->updateCombinedSchedule(c.schedule));
    showPanel();
    ASSERT_EQ(activeCard(), -1);
    // Go Live (Schedule): the output goes live, then the schedule starts.
    setLive(true);
    service->startScheduledLive(c.startIndex);
    EXPECT_TRUE(qvtest::waitFor([&] { return activeCard() == c.firstOnAir; })) << "shown: " << activeCard();
    if (c.next) {
      c.next(*service);
      EXPECT_TRUE(qvtest::waitFor([&] { return activeCard() == c.thenOnAir; })) << "shown: " << activeCard();
    }
    setLive(false);
    service->stopScheduledLive();
    EXPECT_TRUE(qvtest::waitFor([&] { return activeCard() == -1; }));
    delete root;
    root = nullptr;
  }
}

TEST_F(SchedulePanelFollows, TheStoredScheduleShowsAsSoonAsItIsReadAndTheRestoredDayTypeWithIt) {
  CombinedSchedule saved = withDay({timed("Doors", 0, 600), timed("Show", 600, 1440)});
  DaySchedule monday = DaySchedule::defaultSchedule(DayType::monday, "Monday Matinee");
  saved = saved.copyWith({.timeOfDaySchedule = saved.timeOfDaySchedule.updateDaySchedule(monday)});
  qvtest::runTask(service->updateCombinedSchedule(saved));
  // The program at start: the main window and its panel exist before the schedule is read, and
  // the start-up goes on to ask about missing files before anything else redraws the window.
  service = std::make_unique<ScheduleService>(clock, PreferencesService::instance());
  showPanel();
  ASSERT_EQ(cardNames(), std::vector<std::string>{"All Day"}) << "the default before the store is read";
  qvtest::runTask(service->initialize());
  EXPECT_TRUE(qvtest::waitFor([&] { return cardNames() == std::vector<std::string>{"Doors", "Show"}; }));

  // The editor's stored day type, restored by the start-up.
  selectionState.set(selectionState.state().copyWith({.selectedDayType = DayType::monday}));
  EXPECT_EQ(cardNames(), std::vector<std::string>{"Monday Matinee"});
}

TEST_F(SchedulePanelFollows, TheMidiRowsComeAndGoWithTheSetting) {
  IntervalScene mapped = interval("Mapped", 5);
  mapped.midiMapping = MidiMapping{1, 60};
  qvtest::runTask(service->updateCombinedSchedule(withInterval({mapped, interval("Unmapped", 5)})));
  showPanel();
  ASSERT_EQ(midiRows(), 0);
  LocalPreferences local = PreferencesService::instance().local();
  local.setMidiEnabled(true);  // what Save in the preferences does
  EXPECT_TRUE(qvtest::waitFor([&] { return midiRows() == 2; }));
  local.setMidiEnabled(false);
  EXPECT_TRUE(qvtest::waitFor([&] { return midiRows() == 0; }));
}

TEST_F(SchedulePanelOps, AnEditThatCannotBeSavedIsUndoneAndIsNoCrash) {
  // With the file log closed its lines (a crash record among them) reach the console of the sink.
  ASSERT_FALSE(FileLogService::instance().isInitialized());
  qvtest::RecordingLogSink sink;
  int failures = 0;
  const qv::Subscription failed = service->saveFailureStream([&](const std::string&) { ++failures; });
  start(withDay({timed("A", 0, 720), timed("B", 720, 1440)}));
  const std::vector<std::string> before = namesOf(day().scenes);
  dialogs.sceneEditAnswer = [](const shelltest::FakeDialogs::SceneEdit& e) -> std::optional<ScheduleScene> {
    return e.scene.copyWith({.name = "Renamed"});
  };
  dialogs.timelineAnswer = [](const DaySchedule& d) -> std::optional<DaySchedule> {
    return DayScheduleMutations::distributeEvenly(d);
  };
  auto choose = [](const std::vector<SceneMenuEntry>& menu, const QString& label) {
    const SceneMenuEntry* entry = find(menu, label);
    ASSERT_NE(entry, nullptr) << label.toStdString();
    entry->onChoose();
  };
  struct Case {
    const char* what;
    std::function<void()> edit;
    bool editorReports;  // whether the editor's scene is reported before the save ends
  };
  const Case cases[] = {
      {"add a scene", [&] { panel->addScene(); }, true},
      {"the card's Edit...", [&] { choose(panel->sceneMenu(day().scenes[1].id), "Edit..."); }, false},
      {"Edit Timeline...", [&] { choose(panel->emptySpaceMenu(), "Edit Timeline..."); }, false},
      {"switch to the interval schedule", [&] { qvtest::runTask(panel->switchToInterval()); }, true},
  };
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    qvtest::fillTheDisk();
    c.edit();
    ++expected;
    ASSERT_TRUE(qvtest::waitFor([&] { return failures == expected; }));
    EXPECT_EQ(namesOf(day().scenes), before) << "undone";
    EXPECT_EQ(panel->currentMode(), ScheduleMode::timeOfDay);
    if (!c.editorReports) {
      EXPECT_TRUE(reports.empty()) << "an edit that was undone is not reported";
    }
    EXPECT_EQ(sink.countConsoleStartingWith("[CRASH]"), 0);
  }
}

}  // namespace

// A + on the interval schedule adds the scene at the end of the list and selects it: a list longer
// than the panel scrolls to it. A card selected while in view, and the operator's own scrolling
// afterwards, move nothing.
TEST_F(SchedulePanelFollows, APlusAtTheEndOfALongListScrollsToTheNewScene) {
  std::vector<IntervalScene> scenes;
  for (int n = 1; n <= 14; ++n) scenes.push_back(interval("Scene " + std::to_string(n), 5));
  qvtest::runTask(service->updateCombinedSchedule(withInterval(scenes)));
  showPanel();
  auto* panelWidget = root->findChild<SchedulePanel*>();
  SchedulePanelInputs in;
  in.onIntervalSceneSelected = [this](const IntervalScene& s) {
    selectionState.set(selectionState.state().copyWith({.selectedIntervalScene = s}));
  };
  panelWidget->setInputs(in);
  panelWidget->resize(272, 480);
  root->show();
  auto* scroll = root->findChild<QScrollArea*>("sceneScroll");
  ASSERT_NE(scroll, nullptr);
  const auto inView = [&](int index) {
    const QRect card = list->cardRects(index).card;
    const QRect shown(list->mapTo(scroll->viewport(), card.topLeft()), card.size());
    return scroll->viewport()->rect().contains(shown);
  };
  const bool laidOut =
      qvtest::waitFor([&] { return list->cardCount() == 14 && list->height() > scroll->viewport()->height(); }, 5000);
  ASSERT_TRUE(laidOut) << list->cardCount() << " cards, list " << list->height() << " px, view "
                       << scroll->viewport()->height() << " px";
  in.onIntervalSceneSelected(service->combinedSchedule().intervalSchedule.scenes[1]);
  qvtest::drainEvents();
  ASSERT_EQ(scroll->verticalScrollBar()->value(), 0) << "a card in view is not scrolled to";

  root->findChild<QToolButton*>("addSceneButton")->click();
  EXPECT_TRUE(qvtest::waitFor([&] { return list->cardCount() == 15 && inView(14); }, 10000))
      << "the new scene's card is in view";

  scroll->verticalScrollBar()->setValue(0);
  liveState.set(liveState.state().copyWith({.isLive = false, .isControllerMode = true}));
  qvtest::drainEvents();
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "a redraw of the same selection leaves the scrolling alone";
}
