// The schedule panel with a large show: 500 time-of-day scenes and 500 interval scenes. For each
// mode, ten runs of: building the panel (its first layout included), selecting every scene
// (click the first, Shift-click the last) and reordering one card: the first card dragged with
// the mouse below the last one, until the list shows it there ("reorder"), and on until the
// panel has rebuilt from the published change, the store's write included ("reorder stored").
// Prints the median and the worst of each.
//   cmake --build --preset ci --target bench_schedule_panel
//   QT_QPA_PLATFORM=offscreen build/ci/out/bench_schedule_panel
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/schedule_service.h"
#include "app/features/schedule/scene_list_view.h"
#include "app/features/schedule/schedule_panel.h"
#include "app/l10n/l10n_locale.h"
#include "app/l10n/localization_scope.h"
#include "engine/clock.h"
#include "engine/paths.h"

using namespace quorvel;

namespace {

// Must not exceed 1440, the minutes in a day, or largeShow() would give some time-of-day scenes
// the same start and end minute.
constexpr int kScenes = 500;
constexpr int kRuns = 10;

// Fills both the time-of-day and the interval list whatever the mode, so the two modes differ only
// in which list is active.
CombinedSchedule largeShow(ScheduleMode mode) {
  CombinedSchedule c = CombinedSchedule::defaultSchedule();
  DaySchedule day = DaySchedule::defaultSchedule(DayType::everyDay);
  day.scenes.clear();
  IntervalSchedule list;
  for (int i = 0; i < kScenes; ++i) {
    ScheduleScene s = ScheduleScene::allDay("Scene " + std::to_string(i + 1));
    // Integer division of the running total leaves neither gaps nor overlaps, since each end
    // equals the next start: scene 0 is 0-2, scene 1 is 2-5, and the last is 1437-1440.
    s.startMinutes = i * 1440 / kScenes;
    s.endMinutes = (i + 1) * 1440 / kScenes;
    s.contentItems.set(0, MediaItem::fromPath("/media/show/clip.mp4"));
    day.scenes.push_back(s);
    IntervalScene n = IntervalScene::defaultScene("Scene " + std::to_string(i + 1));
    // Every third scene keeps its default duration; the others get 5 to 54 minutes, for example 6
    // at i = 1 and 54 at i = 49.
    if (i % 3 != 0) n.durationMinutes = 5 + i % 50;
    n.contentItems.set(0, MediaItem::fromPath("/media/show/image.png"));
    list.scenes.push_back(n);
  }
  return c.copyWith(
      {.activeMode = mode, .timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(day), .intervalSchedule = list});
}

// sendEvent delivers synchronously, so the widget's handler has finished on return and the event
// can live on the stack.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

struct Figures {
  std::vector<double> build, selectAll, reorder, reorderStored;
};

// Takes a copy because it sorts. With ten values the median is v[5], the sixth smallest. The
// vector must not be empty.
void print(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-15s median %7.2f ms   worst %7.2f ms\n", what, v[v.size() / 2], v.back());
}

// Pumps the event loop until done() holds, for at most 10000 rounds. The limit counts rounds, not
// time: a round ends early when no events are pending.
template <typename Done>
void runUntil(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  qv::paths::setOverrideRoot(dir.path());
  PreferencesService& prefs = PreferencesService::instance();
  if (!prefs.initialize()) return 1;
  ScheduleService& service = ScheduleService::instance();
  MenuActions menuActions;

  QWidget root;
  root.resize(272, 1000);
  auto* rootLayout = new QVBoxLayout(&root);
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  root.show();

  for (ScheduleMode mode : {ScheduleMode::timeOfDay, ScheduleMode::interval}) {
    bool stored = false;
    // Kept as a named variable because a coroutine lambda's captures live in the closure, which
    // must still exist when the coroutine resumes after co_await.
    auto store = [&]() -> QCoro::Task<void> {
      co_await service.updateCombinedSchedule(largeShow(mode));
      stored = true;
    };
    auto task = store();
    runUntil([&] { return stored; });
    Figures f;
    // The schedule is not stored afresh between runs, so each run starts from the order the
    // previous reorder left.
    for (int run = 0; run < kRuns; ++run) {
      QElapsedTimer t;
      t.start();
      auto* panel = new SchedulePanel(service, menuActions);
      rootLayout->addWidget(panel);
      SchedulePanelInputs in;
      panel->setInputs(in);
      root.layout()->activate();
      // Qt shows a widget added to a visible parent's layout through a queued call, so the panel
      // appears only once events are processed, and that belongs to the build time.
      QCoreApplication::processEvents();
      f.build.push_back(ms(t));

      SchedulePanelController& c = *panel->controller();
      t.restart();
      if (mode == ScheduleMode::timeOfDay) {
        const DaySchedule day = c.currentDaySchedule();
        c.sceneClicked(day.scenes.front(), ClickModifier::none);
        c.sceneClicked(day.scenes.back(), ClickModifier::shift);
      } else {
        const IntervalSchedule& list = c.intervalSchedule();
        c.intervalSceneClicked(list.scenes.front(), ClickModifier::none);
        c.intervalSceneClicked(list.scenes.back(), ClickModifier::shift);
      }
      QCoreApplication::processEvents();
      f.selectAll.push_back(ms(t));
      // The select-all figure means something only if the Shift-click really covered the whole
      // list.
      if (c.selection().size() != kScenes) {
        std::fprintf(stderr, "selection holds %d scenes\n", c.selection().size());
        return 1;
      }

      // A plain click first: the list drags only while at most one scene is selected.
      if (mode == ScheduleMode::timeOfDay) {
        c.sceneClicked(c.currentDaySchedule().scenes.front(), ClickModifier::none);
      } else {
        c.intervalSceneClicked(c.intervalSchedule().scenes.front(), ClickModifier::none);
      }
      QCoreApplication::processEvents();
      auto* list = panel->findChild<SceneListView*>();
      // Copied before the drag, since card(0) is a different card afterwards.
      const std::string moved = list->card(0).id;
      const QPoint from = list->cardRects(0).name.center();
      const QPoint to(from.x(), list->height() - 2);
      int rebuilds = 0;
      // Set after the selection clicks and before the timer restarts, so only changes from the
      // drag onwards are counted.
      c.setOnChanged([&] {
        panel->rebuild();
        ++rebuilds;
      });
      t.restart();
      mouse(list, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
      // This first move of 20 pixels exceeds Qt's default drag start distance of 10; the second
      // goes to the drop point.
      mouse(list, QEvent::MouseMove, from + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
      mouse(list, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
      mouse(list, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
      QCoreApplication::processEvents();
      f.reorder.push_back(ms(t));
      if (list->card(kScenes - 1).id != moved) {
        std::fprintf(stderr, "the dragged card is not at the end\n");
        return 1;
      }
      runUntil([&] { return rebuilds > 0; });
      QCoreApplication::processEvents();
      // The timer was not restarted after the reorder figure, so this one includes it; the two
      // must not be added.
      f.reorderStored.push_back(ms(t));
      // Deleted at once, which also takes it out of the root layout, so the next run builds its
      // panel in an empty window.
      delete panel;
    }
    std::printf("%s mode, %d scenes, %d runs:\n", mode == ScheduleMode::timeOfDay ? "time-of-day" : "interval", kScenes,
                kRuns);
    print("build", f.build);
    print("select all", f.selectAll);
    print("reorder", f.reorder);
    print("reorder stored", f.reorderStored);
  }
  return 0;
}
