// The composition root, with no main screen and with one: what the compiler cannot check. The ports
// the root gives network sync, live display control and Go Live at construction are filled and
// answer from the services they join; the ports the screen lends (to those three, the live show
// director, the server follower and the display topology supervisor) are empty until a screen
// follows, filled while it is shown and empty again once it is disposed; and a run goes live and
// stops with no screen at all.
#include "support/recording_log_sink.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

// Each member of a port by name, and whether it is set.
using Members = std::vector<std::pair<const char*, bool>>;

Members membersOf(const NetworkSyncPorts& p) {
  return {{"onSeek", bool(p.onSeek)},
          {"onPlay", bool(p.onPlay)},
          {"onPause", bool(p.onPause)},
          {"onIntervalSceneChange", bool(p.onIntervalSceneChange)},
          {"onStallRecovery", bool(p.onStallRecovery)},
          {"onClockOffsetChanged", bool(p.onClockOffsetChanged)},
          {"isLive", bool(p.isLive)},
          {"isFullscreenLive", bool(p.isFullscreenLive)},
          {"nativePosition", bool(p.nativePosition)},
          {"config.displayUnion", bool(p.config.displayUnion)},
          {"config.canvasExtension", bool(p.config.canvasExtension)},
          {"config.storeCanvasExtension", bool(p.config.storeCanvasExtension)},
          {"config.currentSchedule", bool(p.config.currentSchedule)},
          {"config.replaceSchedule", bool(p.config.replaceSchedule)}};
}

Members membersOf(const LiveDisplayPorts& p) {
  return {{"isServer", bool(p.isServer)},
          {"isClient", bool(p.isClient)},
          {"resetSeekCompensation", bool(p.resetSeekCompensation)},
          {"broadcastPlaying", bool(p.broadcastPlaying)},
          {"estimatedServerPosition", bool(p.estimatedServerPosition)},
          {"localToleranceMs", bool(p.localToleranceMs)},
          {"recordLocalDrift", bool(p.recordLocalDrift)},
          {"recordCorrection", bool(p.recordCorrection)},
          {"isDemoMode", bool(p.isDemoMode)},
          {"onVideoLooped", bool(p.onVideoLooped)},
          {"onIntervalControl", bool(p.onIntervalControl)},
          {"focusMainWindow", bool(p.focusMainWindow)}};
}

Members membersOf(const GoLivePorts& p) {
  return {{"isDemoMode", bool(p.isDemoMode)},
          {"isServer", bool(p.isServer)},
          {"isClient", bool(p.isClient)},
          {"startAsServer", bool(p.startAsServer)},
          {"serverIntervalSceneIndex", bool(p.serverIntervalSceneIndex)},
          {"setCurrentIntervalScene", bool(p.setCurrentIntervalScene)},
          {"broadcastIntervalSceneChange", bool(p.broadcastIntervalSceneChange)},
          {"generateExtendedLoops", bool(p.generateExtendedLoops)},
          {"logFallbacks", bool(p.logFallbacks)},
          {"collectVideoAudioNeeds", bool(p.collectVideoAudioNeeds)},
          {"midi", bool(p.midi)}};
}

// What the screen lends, every provider's port in one list.
Members screenPortsOf(AppServices& app) {
  const NetworkSyncScreenPort& ns = app.networkSync.screenPort();
  const LiveDisplayScreenPort& live = app.liveDisplay.screenPort();
  const GoLiveScreenPort& go = app.goLive.screenPort();
  const LiveShowEditorPort& editor = app.liveShow.editorPort();
  const ServerFollowerPort& follower = app.serverFollower.port();
  const LiveTopologyScreenPort& topology = app.topologySupervisor.screenPort();
  return {{"sync onControllerModeConflict", bool(ns.onControllerModeConflict)},
          {"sync onDeleteExtraScenes", bool(ns.onDeleteExtraScenes)},
          {"sync onCanvasExtensionImported", bool(ns.onCanvasExtensionImported)},
          {"sync onIncompatibleServer", bool(ns.onIncompatibleServer)},
          {"sync onCrossPlatformCanvasImport", bool(ns.onCrossPlatformCanvasImport)},
          {"live canvasExtension", bool(live.canvasExtension)},
          {"live onUpdateMenuState", bool(live.onUpdateMenuState)},
          {"live onDemoModeGoLiveWarning", bool(live.onDemoModeGoLiveWarning)},
          {"live onExitRequest", bool(live.onExitRequest)},
          {"live onHudToggle", bool(live.onHudToggle)},
          {"live onContentFailed", bool(live.onContentFailed)},
          {"go onRequestFocus", bool(go.onRequestFocus)},
          {"go onPlayingChanged", bool(go.onPlayingChanged)},
          {"go onDemoModeGoLiveWarning", bool(go.onDemoModeGoLiveWarning)},
          {"go loadScheduleSceneContent", bool(go.loadScheduleSceneContent)},
          {"go loadIntervalSceneContent", bool(go.loadIntervalSceneContent)},
          {"go onHideContent", bool(go.onHideContent)},
          {"go onRestoreIntervalScene", bool(go.onRestoreIntervalScene)},
          {"go onRestoreScheduleScene", bool(go.onRestoreScheduleScene)},
          {"go onRestoreFadeOnly", bool(go.onRestoreFadeOnly)},
          {"go showOptimizingDialog", bool(go.showOptimizingDialog)},
          {"director playScheduleScene", bool(editor.playScheduleScene)},
          {"director playIntervalScene", bool(editor.playIntervalScene)},
          {"follower isPlaying", bool(follower.isPlaying)},
          {"follower setPlaying", bool(follower.setPlaying)},
          {"follower positionMoved", bool(follower.positionMoved)},
          {"follower seekPreviews", bool(follower.seekPreviews)},
          {"topology onStructuralStop", bool(topology.onStructuralStop)}};
}

QCoro::Task<void> into(QCoro::Task<bool> task, bool* out) { *out = co_await std::move(task); }

TEST_F(ComposerHarness, TheRootFillsEveryPortItGivesAndEachAnswersFromTheServiceItJoins) {
  for (const auto& [name, set] : membersOf(app->networkSync.ports())) EXPECT_TRUE(set) << "network sync: " << name;
  for (const auto& [name, set] : membersOf(app->liveDisplay.ports())) EXPECT_TRUE(set) << "live display: " << name;
  for (const auto& [name, set] : membersOf(app->goLive.ports())) EXPECT_TRUE(set) << "Go Live: " << name;

  const NetworkSyncPorts& sync = app->networkSync.ports();
  sync.onClockOffsetChanged(std::optional<int64_t>(42));
  EXPECT_EQ(schedule->clockOffsetMs(), std::optional<int64_t>(42));
  EXPECT_FALSE(sync.isLive());
  EXPECT_FALSE(sync.isFullscreenLive());
  EXPECT_EQ(app->goLive.ports().isServer(), app->networkSync.state().isServer);
  EXPECT_EQ(app->goLive.ports().isDemoMode(), app->core.displays.isDemoMode());
  EXPECT_EQ(app->liveDisplay.ports().isDemoMode(), app->core.displays.isDemoMode());

  // An output window's cue goes to the director, which does nothing outside an interval run: the
  // schedule is not asked to move (it would log the request) and stays idle.
  {
    qvtest::RecordingLogSink log;
    for (const char* command : {"3", "next", "prev"}) app->liveDisplay.ports().onIntervalControl(command);
    settle();
    EXPECT_EQ(log.countConsoleStartingWith("Quorvel: goToIntervalScene"), 0);
    EXPECT_EQ(log.countConsoleStartingWith("Quorvel: nextIntervalScene"), 0);
    EXPECT_EQ(log.countConsoleStartingWith("Quorvel: previousIntervalScene"), 0);
    EXPECT_TRUE(schedule->isIdle());
  }
  // A basic run's video needs: each display's video, audio wanted anywhere keeps it.
  qvtest::runTask(app->core.displays.refresh());
  ASSERT_EQ(app->core.displays.displays().size(), 2u);
  const MediaItem clip = MediaItem::video("/media/clip.mp4");
  app->playback.setContentItem("left", clip);
  app->playback.setContentItem("right", clip);
  app->playback.setAudioEnabledState("right", true);
  const VideoAudioNeeds needs = app->goLive.ports().collectVideoAudioNeeds();
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0], std::make_pair(QString("/media/clip.mp4"), true));
}

TEST_F(ComposerHarness, TheScreenLendsItsPortsWhileShownAndTakesThemBackWhenDisposed) {
  for (const auto& [name, set] : screenPortsOf(*app)) EXPECT_FALSE(set) << "before a screen: " << name;
  startScreen();
  for (const auto& [name, set] : screenPortsOf(*app)) EXPECT_TRUE(set) << "while shown: " << name;
  state->dispose();
  for (const auto& [name, set] : screenPortsOf(*app)) EXPECT_FALSE(set) << "after dispose: " << name;
}

// With no screen, Go Live starts and stops a fullscreen run, and a controller-mode run that starts
// network sync's server role itself, on the root's ports alone: nothing waits for an editor.
TEST_F(ComposerHarness, GoLiveRunsAndStopsWithNoScreen) {
  bool done = false;
  runOnVirtualTime(into(app->goLive.startLive(GoLiveConfig::noScheduleFromBeginning()), &done));
  EXPECT_TRUE(done);
  EXPECT_TRUE(app->liveDisplay.state().isLive);
  EXPECT_FALSE(app->liveDisplay.state().isControllerMode);
  runOnVirtualTime(into(app->goLive.stopLive(), &done));
  EXPECT_TRUE(done);
  EXPECT_FALSE(app->liveDisplay.state().isLive);

  ASSERT_FALSE(app->networkSync.state().isServer);
  runOnVirtualTime(into(app->goLive.startLive(GoLiveConfig::controllerResume()), &done));
  EXPECT_TRUE(done);
  EXPECT_TRUE(app->networkSync.state().isServer) << "Go Live started the server role through its port";
  EXPECT_TRUE(app->liveDisplay.state().isControllerMode);
  runOnVirtualTime(into(app->goLive.stopLive(), &done));
  EXPECT_TRUE(done);
  EXPECT_FALSE(app->liveDisplay.state().isLive);
  app->networkSync.stopSync();
}

}  // namespace
