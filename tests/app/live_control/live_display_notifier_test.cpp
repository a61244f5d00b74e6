// Going live and stopping: the order and timing of the calls on the live output, the volumes per
// display mode, the start position of a client, refusals, and what stopping leaves behind.
#include "app/providers/live_show/live_output_adapter.h"
#include "support/live/live_control_fixture.h"

using namespace livectl;

namespace {

using Strings = std::vector<std::string>;

class GoLiveTest : public LiveControlTest {};

TEST_F(GoLiveTest, FullscreenGoLiveDrivesTheSurfaceInOrderWithItsPauses) {
  setDisplays({{"A"}, {"B", true}});
  independentVideos({{"A", 30000}, {"B", 30000}});
  playback->setAudioEnabledState("B", true);
  playback->setPosition(milliseconds(1234));
  players[0]->position_ = 777;
  int menuUpdates = 0;
  LiveDisplayScreenPort screen;
  screen.onUpdateMenuState = [&] { ++menuUpdates; };
  live->setScreenPort(std::move(screen));

  goLive();

  // show at 0, content, volumes and a pause (the videos stand on their first frame) 500 ms later,
  // the seek 500 ms after that, play 100 ms later.
  EXPECT_EQ(world.calls,
            (Strings{"0 show A,B independent", "500 loadContent A /media/A.mp4", "500 loadContent B /media/B.mp4",
                     "500 setVolume A 0", "500 setVolume B 10", "500 pause", "1000 seekTo 1234", "1100 play"}));
  const auto& s = live->state();
  EXPECT_TRUE(s.isLive);
  EXPECT_FALSE(s.isControllerMode);
  EXPECT_EQ(s.liveStartPositionMs, 1234);
  EXPECT_EQ(s.liveStartTime, clock.wallNow());
  EXPECT_TRUE(keepAwake.held);
  EXPECT_TRUE(playback->state().isPlaying);
  EXPECT_EQ(seekCompensationResets, 1);
  EXPECT_EQ(playingBroadcasts, 1);
  EXPECT_EQ(menuUpdates, 1);
  // The preview is quieted where it stood.
  EXPECT_EQ(players[0]->volume, 0.0);
  EXPECT_FALSE(players[0]->playing);
  EXPECT_EQ(players[0]->position_, 777);
  EXPECT_EQ(logLines("Display: Screen A (A) - 1920x1080 at (0, 0), isPrimary=false").size(), 1u);
  EXPECT_EQ(logLines("Display: Screen B (B) - 1920x1080 at (1920, 0), isPrimary=true").size(), 1u);
  EXPECT_EQ(logLines("Go Live started (fullscreen mode) {displays: [A, B], displayMode: independent, "
                     "startPosition: 1234, surfaceType: FakeSurface}")
                .size(),
            1u);
  // "Live presentation started" is the Go Live orchestration's, once the whole start is done.
  EXPECT_EQ(syncLog(), (Strings{"Going live..."}));
}

TEST_F(GoLiveTest, MirroredAndSpannedModesSetOnlyThePrimaryVolume) {
  struct Case {
    DisplayMode mode;
    bool primaryAudio;
    Strings volumes;
  };
  const std::vector<Case> cases = {
      {DisplayMode::mirrored, false, {"500 setVolume B 0"}},
      {DisplayMode::spanned, true, {"500 setVolume B 10"}},
  };
  setDisplays({{"A"}, {"B", true}, {"C"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(enumName(c.mode));
    mirroredVideo(20000);
    playback->setDisplayMode(c.mode);
    playback->setAudioEnabledState("A", true);
    playback->setAudioEnabledState("B", c.primaryAudio);
    world.calls.clear();
    goLive();
    EXPECT_EQ(world.callsWith("setVolume"), c.volumes);
    stopLive();
  }
}

TEST_F(GoLiveTest, AClientStartsAtTheServersPositionOnlyWithVideoAndAPositiveEstimate) {
  struct Case {
    const char* name;
    bool client;
    bool video;
    std::optional<int64_t> estimate;
    int64_t start;
  };
  const std::vector<Case> cases = {
      {"client with video", true, true, 8000, 8000 + 1000},
      {"estimate zero", true, true, 0, 500},
      {"no estimate", true, true, std::nullopt, 500},
      {"no video content", true, false, 8000, 500},
      {"not a client", false, true, 8000, 500},
  };
  setDisplays({{"A", true}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playback->setDisplayMode(DisplayMode::mirrored);
    playback->setContentItem("A", c.video ? MediaItem::video("/media/a.mp4") : MediaItem::fromPath("/media/a.png"));
    playback->setPosition(milliseconds(500));
    isClient = c.client;
    serverEstimate = c.estimate;
    world.calls.clear();
    goLive();
    if (c.start == 8000 + 1000) {
      // Held until the server will be there, and started meanwhile: the output leaves its
      // first frame on the server's timeline. The outputs stay dark from before the clip is
      // loaded (at its beginning) until the held seek has landed, so that the first frame shown
      // is the server's.
      EXPECT_EQ(world.callsWith("seekTo"), Strings{"1000 seekTo 9000 due 1000"});
      EXPECT_EQ(world.callsWith("play"), Strings{"1000 play"});
      const auto at = [&](const std::string& call) {
        return std::find(world.calls.begin(), world.calls.end(), call) - world.calls.begin();
      };
      // The picture comes back once it plays, when the start falls due: its frame standing still
      // until then would look like a stall. Network sync then judges the start's first position.
      EXPECT_EQ(world.callsWith("blankAll"), (Strings{"500 blankAll", "2000 unblankAll"}));
      EXPECT_LT(at("500 blankAll"), at("500 loadContent A /media/a.mp4"));
      EXPECT_EQ(world.callsWith("server's timeline"), Strings{"2000 started on the server's timeline"});
    } else {
      EXPECT_EQ(world.callsWith("seekTo"), Strings{"1000 seekTo " + std::to_string(c.start)});
      EXPECT_EQ(world.callsWith("play"), Strings{"1100 play"});
      EXPECT_TRUE(world.callsWith("blankAll").empty());
      EXPECT_TRUE(world.callsWith("server's timeline").empty());
    }
    EXPECT_EQ(live->state().liveStartPositionMs, c.start);
    EXPECT_EQ(logLines("Client starting at server position").size(), c.start == 8000 + 1000 ? 1u : 0u);
    stopLive();
    FileLogService::instance().deleteAllLogs();
  }
}

// A client's Go Live starts held on the server's timeline, dark until the held seek has landed and
// its frame is drawn: the outputs are ready then. A start due sooner resumes as it lands, behind the
// server by the excess (the seek took 410-650 ms at load 6-15 where the start was due at 330 ms,
// 2-9 frames behind). The start is made due as long after it is asked as the Go Lives' held starts
// have taken to land: the slowest recent one half again and 100 ms (a second before any landed: the
// first took up to 950 ms at load 20), kept from one run to the next and shorter again once they
// are quick. The network corrections' held
// seeks, on a decoder that plays, time the scene starts instead.
TEST_F(GoLiveTest, AClientsHeldStartIsDueOnceItsOutputsAreReady) {
  setDisplays({{"A", true}});
  mirroredVideo(60000);
  isClient = true;
  serverEstimate = 8000;
  int64_t landMs = 0;
  std::vector<int64_t> late;  // of each held seek: its landing less its due time
  world.seekAll = [&](int64_t, std::optional<int64_t> dueIn) -> QCoro::Task<void> {
    if (!dueIn) co_return;
    const int64_t takes = landMs;
    co_await qv::delay(clock, takes);
    late.push_back(takes - *dueIn);
  };
  struct Step {
    const char* what;
    int64_t landMs;
    bool goLive;    // a Go Live (after stopping the last run); else a network correction held for 330 ms
    int64_t dueMs;  // a Go Live's start: due this long after it is asked
  };
  const std::vector<Step> steps = {
      {"first Go Live, nothing learned: 950 ms, as at load 20", 950, true, 1000},
      {"a correction on a loaded machine", 2000, false, 0},
      {"the next Go Live", 700, true, 950 * 3 / 2 + 100},
      {"a quicker Go Live", 250, true, (950 * 3 / 4) * 3 / 2 + 100},
      {"another", 250, true, (950 * 3 / 4 * 3 / 4) * 3 / 2 + 100},
      {"and another", 250, true, (950 * 3 / 4 * 3 / 4 * 3 / 4) * 3 / 2 + 100},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    landMs = s.landMs;
    world.calls.clear();
    late.clear();
    if (!s.goLive) {
      auto t = live->seekTo(milliseconds(20000), milliseconds(330));
      ASSERT_TRUE(runFor(t, 3000, 10));
      continue;
    }
    if (live->isLive()) stopLive();
    world.calls.clear();
    world.t0 = clock.steadyNowMs();
    auto t = live->goLive();
    ASSERT_TRUE(runFor(t, 3000, 10));
    EXPECT_EQ(world.callsWith("seekTo"),
              Strings{"1000 seekTo " + std::to_string(8000 + s.dueMs) + " due " + std::to_string(s.dueMs)});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_LE(late[0], 0) << "the outputs were ready only after the start was due";
    EXPECT_EQ(world.callsWith("unblankAll"), Strings{std::to_string(1000 + s.dueMs) + " unblankAll"});
    EXPECT_EQ(live->state().liveStartPositionMs, 8000 + s.dueMs);
  }
  EXPECT_EQ(live->heldStartLeadMs(), 2000 * 3 / 2 + 100) << "a scene's start is timed by the corrections";
  stopLive();
}

// A network correction that moves the live picture without stopping it reaches the outputs while
// they play live; not while nothing is live or decoders are being rebuilt, nor from an output that
// cannot make it.
TEST_F(GoLiveTest, ANudgeReachesTheOutputsOnlyWhileTheyPlayLive) {
  setDisplays({{"A", true}});
  mirroredVideo(60000);
  auto nudge = [&] {
    world.calls.clear();
    auto t = live->nudge(milliseconds(-30), milliseconds(300));
    EXPECT_TRUE(runFor(t, 400, 10));
    return qvtest::runTask(std::move(t));
  };
  EXPECT_FALSE(nudge()) << "nothing live";
  EXPECT_TRUE(world.callsWith("nudge").empty());
  goLive();
  EXPECT_TRUE(nudge());
  ASSERT_EQ(world.callsWith("nudge").size(), 1u);
  EXPECT_NE(world.callsWith("nudge")[0].find(" nudge -30 over 300"), std::string::npos);
  world.nudges = false;
  EXPECT_FALSE(nudge()) << "an output that cannot";
  world.nudges = true;
  world.rebuildDelayMs = 1000;
  auto rebuild = live->recoverStalledDecoders();
  EXPECT_FALSE(nudge()) << "decoders being rebuilt";
  EXPECT_TRUE(world.callsWith("nudge").empty());
  ASSERT_TRUE(runFor(rebuild, 2000, 50));
  stopLive();
}

// A server has no position to tell its clients until its output's position has been read: it is
// read as soon as the output plays, not a position tick later (a client waiting to start the
// server's first scene waits for it), whether the position timer reads it (one group) or the
// local sync timer (independent displays, whose first tick of new groups used to read nothing).
TEST_F(GoLiveTest, TheOutputsPositionIsReadAsSoonAsItPlays) {
  setDisplays({{"A", true}});
  for (const bool independent : {false, true}) {
    SCOPED_TRACE(independent ? "independent" : "mirrored");
    if (independent) {
      independentVideos({{"A", 20000}});
    } else {
      mirroredVideo(20000);
    }
    world.positions["A"] = 1234;
    world.calls.clear();
    world.t0 = clock.steadyNowMs();
    auto t = live->goLive();
    ASSERT_TRUE(runFor(t, 1500, 5));
    ASSERT_EQ(world.callsWith("play"), Strings{"1100 play"});
    EXPECT_EQ(live->state().masterGroupPositionMs, 1234) << "read within 5 ms of the play";
    stopLive();
  }
}

// A new scene waits at its start (paused, its fade under way) before it plays: what was read of it
// then, carried on as if it played, runs ahead of the picture by the wait. Once it plays, that is
// forgotten and the output is read again at once.
TEST_F(GoLiveTest, ANewScenesPositionIsReadAgainWhenItPlaysNotCarriedFromItsWait) {
  setDisplays({{"A", true}});
  independentVideos({{"A", 20000}});
  world.positions["A"] = 0;
  goLive();
  live->notifyFullscreenSceneTransition();
  clock.advance(330);  // a tick or two in, never at one: the ticks fall on the play's 200 ms grid
  const std::optional<int64_t> carried = live->masterGroupPositionNowMs();
  ASSERT_TRUE(carried.has_value());
  EXPECT_GT(*carried, 0) << "read while the scene waited, carried on";
  live->sceneStartedPlaying();
  qvtest::drainEvents();
  EXPECT_EQ(live->masterGroupPositionNowMs(), 0) << "read again as it plays";
  stopLive();
}

TEST_F(GoLiveTest, RefusalsChangeNothing) {
  setDisplays({{"A", true}});
  int warnings = 0;
  LiveDisplayScreenPort screen;
  screen.onDemoModeGoLiveWarning = [&] { ++warnings; };
  live->setScreenPort(std::move(screen));

  // Demo mode: only the warning.
  demoMode = true;
  auto t = live->goLive();
  ASSERT_TRUE(runFor(t));
  EXPECT_EQ(warnings, 1);
  EXPECT_FALSE(live->state().isLive);
  EXPECT_EQ(world.made, 0);
  EXPECT_TRUE(syncLog().empty());
  EXPECT_FALSE(keepAwake.held);

  // Controller mode on a machine that is not the server: refused before the demo check.
  isServer = false;
  auto c = live->goLiveController();
  ASSERT_TRUE(runFor(c));
  EXPECT_EQ(syncLog(), Strings{"Controller mode requires server mode"});
  EXPECT_EQ(warnings, 1);
  EXPECT_FALSE(live->state().isLive);
  EXPECT_FALSE(keepAwake.held);
}

TEST_F(GoLiveTest, ControllerModeUsesThePreviewPlayersAndOnlyThePrimaryIsHeard) {
  setDisplays({{"A"}, {"B", true}});
  independentVideos({{"A", 30000}, {"B", 30000}});
  playback->setAudioEnabledState("A", true);
  playback->setAudioEnabledState("B", true);
  playback->setPosition(milliseconds(2500));
  isServer = true;

  auto t = live->goLiveController();
  ASSERT_TRUE(runFor(t));
  EXPECT_TRUE(live->state().isLive);
  EXPECT_TRUE(live->state().isControllerMode);
  EXPECT_EQ(live->state().liveStartPositionMs, 2500);
  EXPECT_EQ(players[0]->volume, 0.0);  // A has audio on but is not the primary display
  EXPECT_EQ(players[1]->volume, 1.0);
  EXPECT_TRUE(players[0]->playing && players[1]->playing);
  EXPECT_EQ(world.made, 0);
  EXPECT_TRUE(keepAwake.held);

  // The controller position timer reads the primary display's preview player.
  players[1]->position_ = 4200;
  clock.advance(200);
  EXPECT_EQ(live->state().primaryDisplayPosition, 4200);

  // stopLive in controller mode is the controller stop.
  auto s = live->stopLive();
  ASSERT_TRUE(runFor(s));
  EXPECT_FALSE(live->state().isLive);
  EXPECT_FALSE(live->state().isControllerMode);
  EXPECT_FALSE(players[1]->playing);
  EXPECT_EQ(players[1]->volume, 0.0);
  EXPECT_FALSE(keepAwake.held);
  EXPECT_EQ(logLines("Wakelock disabled (controller mode)").size(), 1u);
  EXPECT_EQ(syncLog().back(), "Controller mode stopped");
}

TEST_F(GoLiveTest, StopLiveCountsLocalCorrectionsAndResumesThePreviewAtTheMasterPosition) {
  setDisplays({{"A", true}});
  mirroredVideo(30000);
  goLive();
  auto* surface = world.last;
  for (int i = 0; i < 3; ++i) live->recordNetworkCorrection();
  for (int i = 0; i < 4; ++i) surface->corrections_.add(1);
  qvtest::drainEvents();
  EXPECT_EQ(live->state().totalSyncCorrections, 7);
  ASSERT_TRUE(live->state().lastSyncCorrectionTime.has_value());

  world.positions["A"] = 12000;
  clock.advance(200);  // mirrored: the position timer gives the master position too
  EXPECT_EQ(live->state().masterGroupPositionMs, 12000);

  world.calls.clear();
  auto t = live->stopLive();
  EXPECT_FALSE(live->state().isLive);  // published before the first wait
  ASSERT_TRUE(runFor(t));
  // The windows are closed, then the surface released.
  ASSERT_EQ(world.calls.size(), 2u);
  EXPECT_NE(world.calls[0].find(" close"), std::string::npos);
  EXPECT_NE(world.calls[1].find(" dispose"), std::string::npos);
  EXPECT_EQ(logLines("Go Live stopped {totalSyncCorrections: 7, networkCorrections: 3, localCorrections: 4}").size(),
            1u);
  EXPECT_EQ(players[0]->position_, 12000);
  EXPECT_EQ(playback->state().position, milliseconds(12000));
  EXPECT_FALSE(playback->state().isPlaying);
  EXPECT_FALSE(live->state().liveStartTime.has_value());
  EXPECT_FALSE(keepAwake.held);
  EXPECT_EQ(focusRequests, 1);
  const std::vector<std::string> said = syncLog();
  EXPECT_EQ(std::count(said.begin(), said.end(), "Live presentation stopped"), 0)
      << "the Go Live orchestration says it once the whole stop, the editor's restore too, is done";
  EXPECT_EQ(live->surface(), nullptr);

  // The next run tells no position until its own output has been read: a server would otherwise
  // broadcast where this run stopped as the new run's position.
  world.positions.clear();
  goLive();
  EXPECT_TRUE(playback->state().isPlaying);
  EXPECT_FALSE(live->state().masterGroupPositionMs.has_value());
  EXPECT_FALSE(live->state().primaryDisplayPosition.has_value());
  EXPECT_FALSE(live->masterGroupPositionNowMs().has_value());
}

TEST_F(GoLiveTest, StopLiveWithoutAnyPositionLeavesThePreviewWhereItWas) {
  setDisplays({{"A", true}});
  mirroredVideo(30000);
  playback->setPosition(milliseconds(900));
  players[0]->position_ = 3300;
  goLive();
  const int seeksBefore = players[0]->seeks;
  stopLive();
  EXPECT_EQ(players[0]->seeks, seeksBefore);
  EXPECT_EQ(players[0]->position_, 3300);
  EXPECT_EQ(playback->state().position, milliseconds(900));
}

TEST_F(GoLiveTest, OutputWindowEventsArePassedOnOnlyWhileLive) {
  setDisplays({{"A", true}});
  mirroredVideo(30000);
  std::vector<std::string> got;
  intervalControl = [&](const std::string& c) { got.push_back("interval " + c); };
  videoLooped = [&](const std::string& id) { got.push_back("looped " + id); };
  LiveDisplayScreenPort screen;
  screen.onHudToggle = [&] { got.push_back("hud"); };
  screen.onExitRequest = [&] { got.push_back("exit"); };
  live->setScreenPort(std::move(screen));
  goLive();
  auto* surface = world.last;
  surface->interval_.add("next");
  surface->hud_.add({});
  surface->looped_.add("A");
  surface->exit_.add({});
  qvtest::drainEvents();
  EXPECT_EQ(got, (Strings{"interval next", "hud", "looped A", "exit"}));

  // Queued before the stop, delivered after it: dropped.
  got.clear();
  surface->interval_.add("prev");
  auto t = live->stopLive();
  qvtest::drainEvents();
  ASSERT_TRUE(runFor(t));
  EXPECT_TRUE(got.empty());
}

TEST(LiveDisplayStateTest, CopyWithKeepsSetsAndClears) {
  LiveDisplayState s;
  LiveDisplayState::Changes set;
  set.isLive = true;
  set.primaryDisplayPosition = 10;
  set.masterGroupPositionMs = 20;
  set.liveStartTime = QDateTime::fromMSecsSinceEpoch(1000);
  set.lastSyncCorrectionTime = QDateTime::fromMSecsSinceEpoch(2000);
  set.totalSyncCorrections = 3;
  const LiveDisplayState a = s.copyWith(set);
  EXPECT_TRUE(a.isLive);
  EXPECT_EQ(a.primaryDisplayPosition, 10);
  EXPECT_NE(a, s);
  EXPECT_EQ(a, s.copyWith(set));
  EXPECT_EQ(a.hash(), s.copyWith(set).hash());

  // A clear flag wins over a value given at the same time; other fields are kept.
  LiveDisplayState::Changes clear;
  clear.primaryDisplayPosition = 99;
  clear.clearPrimaryDisplayPosition = true;
  clear.clearMasterGroupPositionMs = true;
  clear.clearLiveStartTime = true;
  clear.clearLastSyncCorrectionTime = true;
  const LiveDisplayState b = a.copyWith(clear);
  EXPECT_FALSE(b.primaryDisplayPosition || b.masterGroupPositionMs || b.liveStartTime || b.lastSyncCorrectionTime);
  EXPECT_TRUE(b.isLive);
  EXPECT_EQ(b.totalSyncCorrections, 3);
}

}  // namespace

namespace {

TEST_F(GoLiveTest, AStopWhileGoingLiveEndsTheStartQuietly) {
  setDisplays({{"A", true}});
  mirroredVideo(30000);
  world.t0 = clock.steadyNowMs();
  auto start = live->goLive();
  clock.advance(300);  // the output windows are open; going live waits before loading content
  auto stop = live->stopLive();
  ASSERT_TRUE(runFor(stop));
  ASSERT_TRUE(runFor(start));
  EXPECT_TRUE(world.callsWith("loadContent").empty());
  EXPECT_TRUE(world.callsWith("play").empty());
  EXPECT_EQ(world.callsWith("close").size(), 1u);
  EXPECT_FALSE(live->state().isLive);
  EXPECT_FALSE(keepAwake.held);
  EXPECT_FALSE(playback->state().isPlaying);
  EXPECT_EQ(clock.pendingTimers(), 0u);  // no position, sync or watchdog timer left behind
}

TEST_F(GoLiveTest, TheLiveOutputViewForNetworkSync) {
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 12000}, {"B", 30000}});
  playback->setPosition(milliseconds(4321));
  LiveOutputAdapter engine(*playback, *live);
  EXPECT_EQ(engine.masterGroupDurationMs(), 30000);
  EXPECT_EQ(engine.playbackPositionMs(), 4321);
  EXPECT_FALSE(engine.isPlaying());
  goLive();
  EXPECT_TRUE(engine.isPlaying());
  engine.recordNetworkCorrection();
  EXPECT_EQ(live->state().totalSyncCorrections, 1);
}

}  // namespace
