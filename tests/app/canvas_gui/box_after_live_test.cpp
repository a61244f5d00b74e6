// The canvas in the real main window, on an X display, around a fullscreen live run: once the run
// is stopped, a click on an empty box opens the Add Content box, whichever way the run stopped and
// however soon after the stop the click comes. The clicks go to the window, as the pointer's do,
// so a grab, a modal window or a widget left over the canvas would take them.
#include <QtCore/QDateTime>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/app.h"
#include "app/core/preferences/local_preferences.h"
#include "app/features/canvas/display_box_widget.h"
#include "app/features/composer/composer_screen.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "support/shell/main_window_harness.h"

namespace {

using namespace shelltest;

class BoxAfterLive : public MainWindowHarness {
 protected:
  void SetUp() override {
    MainWindowHarness::SetUp();
    clock.setWallNowMs(QDateTime::currentMSecsSinceEpoch());
    LocalPreferences(prefs()).setLastRunVersion(std::string("1.2.3"));
    LocalPreferences(prefs()).setHasSeenWelcome();
  }
  void TearDown() override {
    for (QDialog* d : openDialogs()) d->reject();
    MainWindowHarness::TearDown();
  }
  void openMainWindow() {
    MainWindowHarness::openMainWindow();
    screen = quorvelApp ? quorvelApp->composerScreen() : nullptr;
  }
  // Lets the loop and the virtual clock run until `done` holds, or a bound of real time passes.
  bool until(const std::function<bool()>& done) {
    return qvtest::waitFor([&] {
      settle(10);
      return done();
    });
  }
  QStackedWidget* canvasArea() const { return screen->findChild<QStackedWidget*>("canvasArea"); }
  QWidget* canvas() const { return screen->findChild<QWidget*>("displayCanvas"); }
  DisplayBoxWidget* box(const char* id) const { return screen->findChild<DisplayBoxWidget*>(QString("box_") + id); }
  static std::vector<QDialog*> openDialogs() {
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) out.push_back(d);
    return out;
  }
  // A primary click at the middle of `target`, delivered to the main window as the pointer's is.
  void clickThroughWindow(QWidget* target) {
    QWindow* handle = window.windowHandle();
    const QPoint at = target->mapTo(&window, target->rect().center());
    QTest::mouseMove(handle, at);
    QTest::mouseClick(handle, Qt::LeftButton, {}, at);
  }

  ComposerScreen* screen = nullptr;
};

TEST_F(BoxAfterLive, AClickOnTheEmptyBoxOpensAddContentAfterTheRunStops) {
  enum class Stop { livePanelButton, escapeInOutput };
  const std::pair<Stop, const char*> stops[] = {{Stop::livePanelButton, "the live panel's Stop button"},
                                                {Stop::escapeInOutput, "Escape in the output window"}};
  openMainWindow();
  ASSERT_TRUE(until([&] { return box("right") && box("right")->isVisible(); }));
  for (const auto& [stop, what] : stops) {
    // The click comes `rounds` rounds of the loop (10 ms of the clock each) after the first one
    // that shows the canvas again, while the stop's last steps (the editor's fade back, its scene
    // shown again) may still run; the press and the release a round apart, as a hand's are.
    for (int rounds = 0; rounds <= 20; ++rounds) {
      SCOPED_TRACE(std::string(what) + ", rounds after the canvas is back: " + std::to_string(rounds));
      goFullscreenLive();
      ASSERT_TRUE(until([&] { return canvasArea()->currentWidget() != canvas(); })) << "the live panel shows";
      if (stop == Stop::livePanelButton) {
        auto* panel = screen->findChild<QWidget*>("livePanel");
        QToolButton* button = panel ? panel->findChild<QToolButton*>() : nullptr;
        ASSERT_NE(button, nullptr);
        clickThroughWindow(button);
      } else {
        surface->exitRequestStream().add(LiveSurfaceSignal{});
      }
      auto round = [&] {
        QCoreApplication::sendPostedEvents();
        clock.advance(10);
      };
      ASSERT_TRUE(qvtest::waitFor([&] {
        round();
        return canvasArea()->currentWidget() == canvas() && box("right") && box("right")->isVisible();
      }));
      for (int i = 0; i < rounds; ++i) round();
      DisplayBoxWidget* empty = box("right");
      ASSERT_NE(empty, nullptr);
      QWindow* handle = window.windowHandle();
      const QPoint at = empty->mapTo(&window, empty->rect().center());
      QTest::mouseMove(handle, at);
      QTest::mousePress(handle, Qt::LeftButton, {}, at);
      round();
      QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
      EXPECT_TRUE(until([&] { return !openDialogs().empty(); })) << "no dialog opened";
      const std::vector<QDialog*> dialogs = openDialogs();
      if (dialogs.size() != 1u) {
        ADD_FAILURE() << dialogs.size() << " dialogs open";
        break;
      }
      EXPECT_EQ(dialogs.front()->windowTitle().toStdString(), "Add Content");
      dialogs.front()->reject();
      ASSERT_TRUE(until([&] { return openDialogs().empty() && !app->liveDisplay.state().isLive; }));
    }
  }
}

}  // namespace
