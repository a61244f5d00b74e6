// The multi-window service over a scripted secondary-window facility: roles, the heads-up
// window's life (it places itself, and closing ends it), the messages, and the display mode.
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "engine/multi_window.h"
#include "support/fake_multi_window.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

using FakeFacility = qvtest::FakeMultiWindow;

// Exercises a MultiWindowService from both ends: a test calls it and reads the effect off the fake
// facility's record of created windows, or hands it messages through deliver() and reads its state
// and the events it publishes. The service is built inside the test over the shared preferences
// and log instances, which the fixture resets first so that no test works on an instance another
// has used. Each service is initialized before use, and pending events are drained before the
// events a subscriber received are checked.
class MultiWindowServiceTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    SyncLogService::resetForTests();
    // The id a service reports from windowId() and writes as masterId into a heads-up window's
    // arguments.
    facility.self->id = "0";
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  // Delivers a call to the service's handler as the facility would.
  qv::MethodResponse deliver(MultiWindowService& s, const std::string& method, qv::ValueMap args = {}) {
    // The reply must come within the handleMessage call: the callback writes into this local,
    // which is returned straight afterwards.
    qv::MethodResponse out;
    s.handleMessage(qv::MethodCall{method, qv::Value(std::move(args))},
                    std::make_unique<qv::MethodResult>([&](qv::MethodResponse r) { out = std::move(r); }));
    return out;
  }
  std::vector<WindowEvent> collect(MultiWindowService& s) {
    std::vector<WindowEvent> out;
    auto sub = s.subscribe([&](const WindowEvent& e) { out.push_back(e); });
    qvtest::drainEvents();
    return out;
  }
  FakeFacility facility;
};

DisplayInfo display(double left, double top, double width, double height) {
  DisplayInfo d;
  d.id = "d";
  // The bounds hold edges, not sizes: display(1920, 0, 2560, 1440) becomes left 1920, top 0, right
  // 4480, bottom 1440.
  d.bounds = {left, top, left + width, top + height};
  return d;
}

TEST_F(MultiWindowServiceTest, HeadsUpWindowOpensOnceClosesForGoodAndOpensAfresh) {
  MultiWindowService s(&facility, PreferencesService::instance(), SyncLogService::instance());
  qvtest::runTask(s.initialize({}));
  EXPECT_TRUE(s.isMainWindow());
  EXPECT_EQ(s.windowId(), "0");

  qvtest::runTask(s.createHudWindow(display(1920, 0, 2560, 1440)));
  qvtest::runTask(s.createHudWindow(display(1920, 0, 2560, 1440)));  // already open: nothing
  ASSERT_EQ(facility.created.size(), 1u);
  EXPECT_TRUE(facility.created[0]->shown);
  // The window sits 20 in from the display's top right corner: 1920 + 2560 - 360 - 20 = 4100. The
  // text is compared whole, so the order of the keys counts too, and with no locale stored the
  // override is null.
  EXPECT_EQ(facility.created[0]->args,
            R"({"isHudWindow":true,"masterId":"0","windowX":4100,"windowY":20,"windowWidth":360,"windowHeight":400,)"
            R"("localeOverride":null})");
  qvtest::drainEvents();
  EXPECT_EQ(SyncLogService::instance().logs().back().message, "HUD overlay window created");

  qvtest::runTask(s.sendHudDataToOverlay(SyncHudDataEvent{}.toMap()));
  ASSERT_EQ(facility.created[0]->calls.size(), 1u);
  EXPECT_EQ(facility.created[0]->calls[0].first, "syncHudData");

  // Closing ends the window (no hidden window is left behind), and the next toggle opens a new one.
  qvtest::runTask(s.closeHudWindow());
  EXPECT_TRUE(facility.created[0]->closed);
  EXPECT_FALSE(s.isHudWindowOpen());
  qvtest::ConsoleCapture console;
  qvtest::runTask(s.sendHudDataToOverlay({}));
  EXPECT_TRUE(console.contains("Quorvel: sendHudDataToOverlay - no controller"));
  // Stored after the service was built, so finding it in the second window's arguments shows that
  // the locale is read when a window is created.
  LocalPreferences(PreferencesService::instance()).setLocale(std::string("sr_Latn"));
  qvtest::runTask(s.createHudWindow(display(0, 0, 1920, 1080)));
  // The fake keeps the closed window at index 0, so the new one is at index 1; its x is 1920 - 360
  // - 20 = 1540.
  ASSERT_EQ(facility.created.size(), 2u);
  const QJsonObject args = QJsonDocument::fromJson(QByteArray::fromStdString(facility.created[1]->args)).object();
  EXPECT_EQ(args.value("windowX").toInt(), 1540);
  EXPECT_EQ(args.value("localeOverride").toString(), "sr_Latn");
}

TEST_F(MultiWindowServiceTest, ControlMessagesAndTheClosingFlag) {
  MultiWindowService s(&facility, PreferencesService::instance(), SyncLogService::instance());
  // The facility's own id is still "0", as in the main window's test, so the id alone does not
  // make a window the main one.
  facility.self->args = R"({"isHudWindow":false,"displayId":"d2"})";
  qvtest::runTask(s.initialize({"{}"}));
  EXPECT_FALSE(s.isMainWindow());
  ASSERT_TRUE(facility.self->handler);

  // Neither 5 nor -1 stands for a mode, and after both the mode reads independent; 2 selects
  // spanned.
  deliver(s, "setMode", {{"mode", qv::Value(int32_t{5})}});
  deliver(s, "setMode", {{"mode", qv::Value(int32_t{-1})}});
  EXPECT_EQ(s.displayMode(), DisplayMode::independent);
  deliver(s, "setMode", {{"mode", qv::Value(int32_t{2})}});
  EXPECT_EQ(s.displayMode(), DisplayMode::spanned);
  deliver(s, "setMaster", {{"masterId", qv::Value("7")}});
  EXPECT_EQ(s.masterId(), std::optional<std::string>("7"));

  std::vector<WindowEvent> events;
  auto sub = s.subscribe([&](const WindowEvent& e) { events.push_back(e); });
  // The first close makes the service ignore the new master, so masterId() stays "7", yet the
  // second close still publishes a ClearContentEvent, which makes two.
  deliver(s, "close");
  deliver(s, "setMaster", {{"masterId", qv::Value("8")}});  // ignored once closing
  deliver(s, "close");
  qvtest::drainEvents();
  EXPECT_EQ(s.masterId(), std::optional<std::string>("7"));
  EXPECT_EQ(std::count(events.begin(), events.end(), WindowEvent(ClearContentEvent{})), 2);

  // A wrongly typed message is not handled and publishes nothing.
  events.clear();
  // The first service is already closing, so a new one takes the remaining messages. Both
  // subscriptions fill the same vector, but only this service is sent anything from here on.
  MultiWindowService fresh(&facility, PreferencesService::instance(), SyncLogService::instance());
  qvtest::runTask(fresh.initialize({}));
  auto sub2 = fresh.subscribe([&](const WindowEvent& e) { events.push_back(e); });
  EXPECT_EQ(deliver(fresh, "seek", {{"position", qv::Value("soon")}}).kind, qv::MethodResponse::Kind::Error);
  // A valid message after the bad one: had "seek" published something, there would be two events
  // instead of this one.
  deliver(fresh, "toggleHud");
  qvtest::drainEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ToggleHudEvent>(events[0]));
}

TEST_F(MultiWindowServiceTest, DisplayModeIsStoredThenListenersRunInOrder) {
  auto& prefs = PreferencesService::instance();
  // Stored before the service exists, so that initialize() has index 1 to restore, which is
  // mirrored.
  DevicePreferences(prefs).setDisplayModeIndex(1);
  MultiWindowService s(&facility, prefs, SyncLogService::instance());
  qvtest::runTask(s.initialize({}));
  EXPECT_EQ(s.displayMode(), DisplayMode::mirrored) << "restored from display_mode";
  std::vector<std::string> order;
  auto a = s.addDisplayModeListener([&](DisplayMode m) {
    // Reading the preference inside the callback proves the order: it already holds 2, the index
    // of spanned, when the first listener runs.
    order.push_back("first " + enumName(m) + " stored " + std::to_string(DevicePreferences(prefs).displayModeIndex()));
  });
  auto b = s.addDisplayModeListener([&](DisplayMode m) { order.push_back("second " + enumName(m)); });
  qvtest::runTask(s.setDisplayMode(DisplayMode::spanned));
  EXPECT_EQ(order, (std::vector<std::string>{"first spanned stored 2", "second spanned"}));
  // With the second listener cancelled, the next change adds one entry to the two there, giving 3;
  // it would be 4 if both still ran.
  b.cancel();
  qvtest::runTask(s.setDisplayMode(DisplayMode::independent));
  EXPECT_EQ(order.size(), 3u);
}

TEST_F(MultiWindowServiceTest, WithoutTheFacilityTheServiceIsTheMainWindowCalledMain) {
  // With a null facility the id falls back to "main", which is also the master id. Opening a
  // heads-up window then ends in a console line, and no window counts as open.
  MultiWindowService s(nullptr, PreferencesService::instance(), SyncLogService::instance());
  qvtest::runTask(s.initialize({}));
  EXPECT_TRUE(s.isMainWindow());
  EXPECT_EQ(s.windowId(), "main");
  EXPECT_EQ(s.masterId(), std::optional<std::string>("main"));
  qvtest::ConsoleCapture console;
  qvtest::runTask(s.createHudWindow(display(0, 0, 100, 100)));
  EXPECT_TRUE(console.contains("Quorvel: Failed to create HUD window: "));
  EXPECT_FALSE(s.isHudWindowOpen());
  // A toggle request only travels from a secondary window.
  qvtest::runTask(s.requestToggleHud());
  EXPECT_TRUE(facility.mainWindowCalls.empty());
}

}  // namespace
