// What the composition root and the main screen wire together: the screen ports of network sync and
// live display control do what the screen promises, topology supervision arms when live and stops
// live when a display goes, the demo-mode sink moves the display settings, and the editor fade.
#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/device_preferences.h"
#include "support/recording_log_sink.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

TEST_F(ComposerHarness, TheScreenPortsBehaveAsTheScreenPromises) {
  ComposerScreenState& s = startScreen();
  EXPECT_TRUE(app->topologySupervisor.screenPort().onStructuralStop);
  const NetworkSyncScreenPort& sync = app->networkSync.screenPort();
  // An imported extension of zeros changes the extension but not the preview; a set one in
  // spanned mode turns the preview on and stores it.
  sync.onCanvasExtensionImported(0, 0, 0, 0);
  EXPECT_FALSE(s.showGlobalCanvasPreview());
  qvtest::runTask(app->multiWindow.setDisplayMode(DisplayMode::spanned));
  EXPECT_EQ(s.displayMode(), DisplayMode::spanned) << "the display-mode listener";
  EXPECT_EQ(app->playback.displayMode(), DisplayMode::spanned);
  sync.onCanvasExtensionImported(100, 0, 0, 0);
  EXPECT_EQ(s.canvasExtension(), (GlobalCanvasExtension{100, 0, 0, 0}));
  EXPECT_TRUE(s.showGlobalCanvasPreview());
  EXPECT_TRUE(LocalPreferences(prefs()).showGlobalCanvasPreview());
  EXPECT_EQ(app->liveDisplay.screenPort().canvasExtension(), (GlobalCanvasExtension{100, 0, 0, 0}))
      << "live display control reads the extension the screen holds";
  // A status message from the incompatible-server notice, weighty.
  sync.onIncompatibleServer("stage");
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::warning);
  EXPECT_TRUE(s.statusMessage()->text.contains("stage"));
}

TEST_F(ComposerHarness, UnpluggingADisplayWhileLiveStopsLiveAndTellsTheOperator) {
  ComposerScreenState& s = startScreen();
  settle(300);  // the display topology has settled since the displays were first read
  EXPECT_FALSE(app->topologySupervisor.state().armed);
  goFullscreenLive();
  EXPECT_TRUE(app->topologySupervisor.state().armed) << "armed when the fullscreen run is established";
  EXPECT_TRUE(s.layout().livePanel);
  EXPECT_TRUE(s.toolbar().showLiveBadge);

  // The right-hand display is unplugged: the plug-in reports the change.
  hostDisplays.pop_back();
  ASSERT_TRUE(displaySink);
  displaySink->success(qv::Value(qv::ValueMap{}));
  settle();
  settle(300);  // the topology settles
  settle(200);  // the stop and the fade back in
  EXPECT_FALSE(app->liveDisplay.state().isLive);
  EXPECT_FALSE(app->topologySupervisor.state().armed);
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, en->status_liveStoppedDisplaysChanged());
  EXPECT_EQ(menu.state().isLive, false) << "the menu state followed live";
}

// An image the live output could not show (the surface has logged it) is told to the operator
// in the status bar, by its file name.
TEST_F(ComposerHarness, AnImageTheLiveOutputCannotShowIsToldToTheOperator) {
  ComposerScreenState& s = startScreen();
  goFullscreenLive();
  LiveContentFailure failure;
  failure.displayId = "left";
  failure.path = "/media/shows/broken slide.png";
  failure.reason = "DECODE_FAILED: Failed to decode image";
  surface->contentFailed.add(failure);
  settle();
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, en->error_loadingImage("broken slide.png"));
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::error);
}

TEST_F(ComposerHarness, IntervalKeysAndOutputWindowControlsWorkWhileLiveInIntervalMode) {
  CombinedSchedule combined = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
  IntervalSchedule interval =
      combined.intervalSchedule.addScene(std::nullopt, "Scene 2").addScene(std::nullopt, "Scene 3");
  combined = combined.copyWith({.activeMode = ScheduleMode::interval, .intervalSchedule = interval});
  prefs().setString("schedule_data", combined.toJsonText());
  ComposerScreenState& s = startScreen();
  goFullscreenLive();
  schedule->startScheduledLive(0);
  app->scheduleNotifier.enterIntervalLiveMode(schedule->combinedSchedule().intervalSchedule.scenes[0]);
  settle();
  auto index = [this]() { return std::get<IntervalLive>(schedule->liveState()).currentSceneIndex; };
  EXPECT_TRUE(s._handleKeyEvent(KeyPress{KeyPress::Kind::down, Qt::Key_Right}));
  settle();
  EXPECT_EQ(index(), 1);
  EXPECT_TRUE(s._handleKeyEvent(KeyPress{KeyPress::Kind::down, Qt::Key_3}));
  settle();
  EXPECT_EQ(index(), 2);
  app->liveDisplay.ports().onIntervalControl("prev");
  settle();
  EXPECT_EQ(index(), 1);
  app->liveDisplay.ports().onIntervalControl("0");
  settle();
  EXPECT_EQ(index(), 0);
  app->liveDisplay.ports().onIntervalControl("later");  // neither a number nor prev/next: nothing
  settle();
  EXPECT_EQ(index(), 0);
  schedule->stopScheduledLive();
  runOnVirtualTime(app->liveDisplay.stopLive());
}

TEST_F(ComposerHarness, EditorFadeRunsOutAndInAroundItsAction) {
  ComposerScreenState& s = startScreen();
  FadeController& fade = *s.fadeController();
  std::vector<double> atAction;
  auto action = [&]() -> QCoro::Task<void> {
    atAction.push_back(fade.value());
    co_return;
  };
  const int focusBefore = focusRequests;
  auto run = s._withFadeTransition(action);
  settle(75);
  EXPECT_NEAR(fade.value(), 0.5, 0.12);
  EXPECT_TRUE(s.isFading());
  settle(75);
  EXPECT_EQ(atAction, std::vector<double>{0.0}) << "the change is made with the canvas hidden";
  settle(150);
  settle();
  EXPECT_DOUBLE_EQ(fade.value(), 1.0);
  EXPECT_FALSE(s.isFading());
  EXPECT_EQ(focusRequests, focusBefore + 1) << "the keyboard focus returns to the screen";

  // A failing action leaves the canvas shown, logs, and passes the failure on.
  qvtest::ConsoleCapture console;
  auto failing = []() -> QCoro::Task<void> {
    throw std::runtime_error("scene would not load");
    co_return;
  };
  bool threw = false;
  auto guarded = [&]() -> QCoro::Task<void> {
    try {
      co_await s._withFadeTransition(failing);
    } catch (const std::runtime_error&) {
      threw = true;
    }
  };
  auto g = guarded();
  settle(150);
  settle();
  EXPECT_TRUE(threw);
  EXPECT_DOUBLE_EQ(fade.value(), 1.0);
  EXPECT_TRUE(console.contains("[LIVE] Fade transition action failed, forcing preview visible"));

  // Two fades one after the other: both actions run and the canvas ends shown.
  int actions = 0;
  auto count = [&]() -> QCoro::Task<void> {
    ++actions;
    co_return;
  };
  auto a = s._withFadeTransition(count);
  settle(60);
  auto b = s._withFadeTransition(count);
  settle(1000);
  EXPECT_EQ(actions, 2);
  EXPECT_DOUBLE_EQ(fade.value(), 1.0);
}

TEST_F(ComposerHarness, WhileLiveWithoutFadeTransitionsTheChangeIsImmediate) {
  ComposerScreenState& s = startScreen();
  goFullscreenLive();
  CloudPreferences(prefs()).setLiveFadeTransitions(false);
  std::vector<double> seen;
  auto action = [&]() -> QCoro::Task<void> {
    seen.push_back(s.fadeController()->value());
    co_return;
  };
  auto run = s._withFadeTransition(action);
  settle();
  EXPECT_EQ(seen, std::vector<double>{0.0});
  EXPECT_DOUBLE_EQ(s.fadeController()->value(), 1.0);
  runOnVirtualTime(app->liveDisplay.stopLive());
}

TEST_F(ComposerHarness, DemoModeKeepsDisplaySettingsInTheirOwnNamespace) {
  startScreen();
  DevicePreferences(prefs()).setDisplayModeIndex(2);
  app->core.displays.enterDemoMode(DemoDisplayConfig{2, 1});
  EXPECT_TRUE(prefs().demoMode());
  DevicePreferences(prefs()).setDisplayModeIndex(1);
  EXPECT_EQ(prefs().getInt("fake_display_mode"), std::optional<int64_t>(1));
  app->core.displays.exitDemoMode();
  EXPECT_FALSE(prefs().demoMode());
  EXPECT_EQ(DevicePreferences(prefs()).displayModeIndex(), 2);
}

}  // namespace
