// The heads-up window over the real secondary-window hub: it starts as a process of its own,
// places itself from its argument object, takes the main window's data, and ends when closed;
// the next toggle starts a fresh one.
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "engine/multi_window.h"
#include "host/plugins/multi_window_impl.h"
#include "host/shell/engine_host_window.h"
#include "support/qv_test.h"
#include "x11_windows.h"

namespace {

using namespace quorvel;

class HudWindowTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    SyncLogService::resetForTests();
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
};

std::optional<xtest::TopWindow> waitForHud() {
  std::optional<xtest::TopWindow> found;
  qvtest::waitFor(
      [&]() {
        const auto w = xtest::windowsNamed("Quorvel HUD");
        if (!w.empty()) found = w.front();
        return found.has_value();
      },
      20000);
  return found;
}

TEST_F(HudWindowTest, OpensPlacesItselfTakesDataAndEndsWhenClosed) {
  host::SetSecondaryWindowProgram(qvtest::buildOutPath("quorvel"));
  host::EngineProject project;  // the main window without a main program: the test is the main program
  host::EngineHostWindow window(project, std::make_unique<host::FakeSessionMonitor>());
  ASSERT_TRUE(window.Create("quorvel", QPoint(10, 10), QSize(640, 360)));
  qv::MultiWindow* facility = window.engine()->multiWindow();
  ASSERT_NE(facility, nullptr);

  MultiWindowService service(facility, PreferencesService::instance(), SyncLogService::instance());
  qvtest::runTask(service.initialize({}));
  DisplayInfo display;
  display.bounds = {0, 0, 1920, 1080};
  qvtest::runTask(service.createHudWindow(display), 30000);
  ASSERT_TRUE(service.isHudWindowOpen());
  const auto hud = waitForHud();
  ASSERT_TRUE(hud) << "the heads-up window is shown";
  EXPECT_EQ(hud->geometry, QRect(1540, 20, 360, 400)) << "placed from its own argument object";
  EXPECT_EQ(facility->allWindowIds().size(), 2u);

  qvtest::ConsoleCapture console;
  qvtest::runTask(service.sendHudDataToOverlay(SyncHudDataEvent{}.toMap()), 10000);
  EXPECT_FALSE(console.contains("sendHudDataToOverlay error")) << console.lines().join('\n').toStdString();

  // Closing ends the window's process; nothing stays behind hidden.
  qvtest::runTask(service.closeHudWindow(), 10000);
  EXPECT_TRUE(qvtest::waitFor([&]() { return facility->allWindowIds().size() == 1; }, 15000));
  EXPECT_TRUE(qvtest::waitFor([&]() { return xtest::windowsNamed("Quorvel HUD").empty(); }, 15000));

  qvtest::runTask(service.createHudWindow(display), 30000);
  EXPECT_TRUE(waitForHud());
  EXPECT_EQ(facility->allWindowIds().size(), 2u);
  qvtest::runTask(service.closeHudWindow(), 10000);
  EXPECT_TRUE(qvtest::waitFor([&]() { return facility->allWindowIds().size() == 1; }, 15000));
}

}  // namespace
