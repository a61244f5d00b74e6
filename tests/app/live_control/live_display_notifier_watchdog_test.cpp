// The watchdog and decoder recovery on virtual time: the watchdog's stuck, reset and oscillation
// checks with the play nudge (by position where the output cannot tell what was played, by what
// was played where it can: looping clips), and decoder recovery with its shared rebuild,
// scene-transition block, time limit and generation guard.
#include "support/live/live_control_fixture.h"

using namespace livectl;

namespace {

using Strings = std::vector<std::string>;

class WatchdogTest : public LiveControlTest {
 protected:
  void start(int64_t groupMs) {
    setDisplays({{"A", true}});
    mirroredVideo(groupMs);
    goLive();
    world.calls.clear();
  }
  // Runs to the next watchdog tick (every 5 s from the start of the watchdog).
  void watchdogTick() { clock.advance(5000); }
};

TEST_F(WatchdogTest, AStuckVideoIsNudgedWithPlayAndRebuiltOnlyWhenTheNudgeDoesNotHelp) {
  for (bool movesAfterNudge : {true, false}) {
    SCOPED_TRACE(movesAfterNudge ? "moves after the nudge" : "still stuck");
    start(30000);
    world.positions["A"] = 4000;
    world.onPlay = [&] {
      if (movesAfterNudge) world.positions["A"] = 4600;
    };
    watchdogTick();  // first reading
    watchdogTick();  // stuck 1
    watchdogTick();  // stuck 2
    EXPECT_TRUE(world.callsWith("play").empty());
    EXPECT_EQ(logLines("Stuck count: 2/3").size(), 1u);
    watchdogTick();  // stuck 3: nudge
    clock.advance(600);
    EXPECT_EQ(world.callsWith("play").size(), 1u);
    EXPECT_EQ(world.rebuilds, movesAfterNudge ? 0 : 1);
    EXPECT_EQ(logLines("Video still stuck after play nudge").size(), movesAfterNudge ? 0u : 1u);
    EXPECT_EQ(logLines("Recovery actions completed").size(), 1u);
    EXPECT_EQ(syncLog().back(), "Watchdog: Recovering stuck videos");
    // The memory starts afresh: the next tick is a first reading again, not a fourth stuck one.
    watchdogTick();
    EXPECT_EQ(world.callsWith("play").size(), 1u);

    world.onPlay = nullptr;
    stopLive();
    world.rebuilds = 0;
    FileLogService::instance().deleteAllLogs();
    SyncLogService::instance().clear();
  }
}

TEST_F(WatchdogTest, OscillationIsReportedExceptInGroupsOfShortVideos) {
  for (int64_t groupMs : {30000, 1500}) {
    SCOPED_TRACE(groupMs);
    start(groupMs);
    for (int64_t p : {1000, 1500, 1200, 1700, 1100}) {
      world.positions["A"] = p;
      watchdogTick();
    }
    const bool expected = groupMs == 30000;
    const auto lines = logLines("Video oscillating in narrow range on Screen A");
    ASSERT_EQ(lines.size(), expected ? 1u : 0u);
    if (expected) {
      EXPECT_NE(lines[0].find("{displayId: A, minPosition: 1000, maxPosition: 1700, rangeMs: 700, "
                              "samples: [1000, 1500, 1200, 1700, 1100]}"),
                std::string::npos);
    }
    EXPECT_EQ(logLines("Stuck count: 1/3").size(), expected ? 1u : 0u);
    stopLive();
    FileLogService::instance().deleteAllLogs();
  }
}

TEST_F(WatchdogTest, AVideoResetToZeroIsStuckAndHealthyTicksClearTheLatch) {
  start(30000);
  world.positions["A"] = 9000;
  watchdogTick();
  world.positions["A"] = 0;
  watchdogTick();
  EXPECT_EQ(logLines("Video may have stopped/reset on Screen A {displayId: A, lastPosition: 9000}").size(), 1u);
  EXPECT_EQ(logLines("Stuck count: 1/3").size(), 1u);

  // A latch left set (here by a scene transition whose 20 s mark has run out) is cleared once
  // every video advances.
  live->notifyFullscreenSceneTransition();
  ASSERT_TRUE(live->isDecoderUnsafe());
  for (int64_t p = 5000; p <= 25000; p += 5000) {
    world.positions["A"] = p;
    watchdogTick();
  }
  EXPECT_FALSE(live->isDecoderUnsafe());
  EXPECT_EQ(logLines("Videos recovered, resetting stuck count").size(), 1u);
  EXPECT_EQ(logLines("Seek-safety latch cleared: all active video decoders advancing").size(), 1u);
}

// Looping clips whose position is the same (or wanders within a pass) at every 5 s tick while
// they play on: the output tells what each played, and that is what shows them playing. Under
// load a clip plays a little slow (rate): a 0.4 s clip at 96 % is back at the same position
// after 5 s and 80 ms further on 500 ms after a nudge; a 2.5 s clip at 98 % is 100 ms earlier at
// each tick, five ticks spanning 400 ms of one pass.
TEST_F(WatchdogTest, ShortLoopsPlayTwoMinutesWithoutARecovery) {
  struct Case {
    int64_t lengthMs;
    double rate;
  } cases[] = {{100, 1.0}, {400, 0.96}, {1000, 1.0}, {2500, 1.0}, {2500, 0.98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lengthMs) + " ms at " + std::to_string(c.rate));
    start(c.lengthMs);
    world.clips["A"] = PlayedClip::from(clock.steadyNowMs(), c.lengthMs, c.rate);
    for (int tick = 0; tick < 24; ++tick) watchdogTick();  // two minutes
    EXPECT_TRUE(logLines("Video appears stuck").empty());
    EXPECT_TRUE(logLines("Video oscillating in narrow range").empty());
    EXPECT_TRUE(logLines("Stuck count").empty());
    EXPECT_TRUE(logLines("Attempting to recover stuck videos").empty());
    EXPECT_TRUE(world.callsWith("play").empty());
    EXPECT_EQ(world.rebuilds, 0);
    const Strings sync = syncLog();
    EXPECT_EQ(std::count(sync.begin(), sync.end(), "Watchdog: Recovering stuck videos"), 0);

    stopLive();
    world.clips.clear();
    FileLogService::instance().deleteAllLogs();
    SyncLogService::instance().clear();
  }
}

// A decoder that draws nothing new is stuck whatever its position says (standing still, or the
// player's clock running on without a frame drawn), on a long video and on a short loop: nudged
// with play at the third stuck tick and rebuilt when what it played has not moved 500 ms later.
TEST_F(WatchdogTest, ADecoderThatPlaysNothingIsNudgedAndRebuiltWhateverItsPosition) {
  struct Case {
    const char* name;
    int64_t lengthMs;
    bool positionRunsOn;
    bool resumesOnNudge;
  } cases[] = {{"frozen, position still", 30000, false, false},
               {"frozen, position runs on", 30000, true, false},
               {"frozen short loop, position runs on", 1000, true, false},
               {"frozen, the nudge starts it again", 30000, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.lengthMs);
    PlayedClip& clip = world.clips["A"];
    clip = PlayedClip::from(clock.steadyNowMs(), c.lengthMs);
    clip.positionRunsOn = c.positionRunsOn;
    world.onPlay = [&] {
      if (c.resumesOnNudge) clip.resume(clock.steadyNowMs());
    };
    watchdogTick();  // first reading
    watchdogTick();  // played on
    clip.freeze(clock.steadyNowMs());
    watchdogTick();  // stuck 1
    watchdogTick();  // stuck 2
    EXPECT_TRUE(world.callsWith("play").empty());
    watchdogTick();  // stuck 3: nudge
    clock.advance(600);
    EXPECT_EQ(logLines("Video appears stuck on Screen A").size(), 3u);
    EXPECT_EQ(logLines("Stuck count: 3/3").size(), 1u);
    EXPECT_EQ(world.callsWith("play").size(), 1u);
    EXPECT_EQ(syncLog().back(), "Watchdog: Recovering stuck videos");
    EXPECT_EQ(world.rebuilds, c.resumesOnNudge ? 0 : 1);
    EXPECT_EQ(logLines("Video still stuck after play nudge").size(), c.resumesOnNudge ? 0u : 1u);

    world.onPlay = nullptr;
    stopLive();
    world.clips.clear();
    world.rebuilds = 0;
    FileLogService::instance().deleteAllLogs();
    SyncLogService::instance().clear();
  }
}

// ---------------------------------------------------------------------------------------------

class RecoveryTest : public LiveControlTest {
 protected:
  void SetUp() override {
    LiveControlTest::SetUp();
    setDisplays({{"A", true}});
    mirroredVideo(30000);
    goLive();
    world.calls.clear();
  }
};

TEST_F(RecoveryTest, RefusedWithinTwentySecondsOfASceneTransition) {
  live->notifyFullscreenSceneTransition();
  clock.advance(19000);
  auto refused = live->recoverStalledDecoders();
  ASSERT_TRUE(refused.isReady());
  EXPECT_FALSE(qvtest::runTask(std::move(refused)));
  EXPECT_EQ(world.rebuilds, 0);

  clock.advance(1001);
  auto allowed = live->recoverStalledDecoders();
  ASSERT_TRUE(runFor(allowed));
  EXPECT_TRUE(qvtest::runTask(std::move(allowed)));
  EXPECT_EQ(world.rebuilds, 1);
}

TEST_F(RecoveryTest, ConcurrentRequestsShareOneRebuildAndSeeksWaitForIt) {
  world.rebuildDelayMs = 1000;
  auto first = live->recoverStalledDecoders();
  auto second = live->recoverStalledDecoders();
  EXPECT_TRUE(live->isDecoderUnsafe());
  auto waiting = live->awaitDecoderRebuild();
  EXPECT_FALSE(waiting.isReady());

  // While the decoders are rebuilt an operator seek is held back; a scene's own start is not.
  auto seek = live->seekTo(milliseconds(7000));
  ASSERT_TRUE(seek.isReady());
  auto fresh = live->seekToFreshSceneStart(milliseconds(0));
  ASSERT_TRUE(fresh.isReady());
  EXPECT_EQ(world.callsWith("seekTo"), Strings{std::to_string(clock.steadyNowMs() - world.t0) + " seekTo 0"});
  EXPECT_EQ(logLines("Seek suppressed \u2014 decoder rebuild in progress").size(), 1u);

  clock.advance(1000);
  ASSERT_TRUE(first.isReady() && second.isReady() && waiting.isReady());
  EXPECT_TRUE(qvtest::runTask(std::move(first)));
  EXPECT_TRUE(qvtest::runTask(std::move(second)));
  EXPECT_EQ(world.rebuilds, 1);
  EXPECT_FALSE(live->isDecoderUnsafe());

  // The next request after completion starts a new rebuild.
  auto again = live->recoverStalledDecoders();
  ASSERT_TRUE(runFor(again));
  EXPECT_EQ(world.rebuilds, 2);
}

TEST_F(RecoveryTest, ARebuildThatHangsIsGivenUpAfterTenSecondsAndKeepsTheLatch) {
  world.rebuildHangs = true;
  auto r = live->recoverStalledDecoders();
  clock.advance(9999);
  EXPECT_FALSE(r.isReady());
  clock.advance(1);
  ASSERT_TRUE(r.isReady());
  EXPECT_FALSE(qvtest::runTask(std::move(r)));
  EXPECT_TRUE(live->isDecoderUnsafe());
  EXPECT_EQ(logLines("Decoder rebuild did not complete {error: timed out after 10 s}").size(), 1u);
  auto waiting = live->awaitDecoderRebuild();
  EXPECT_TRUE(waiting.isReady());  // nothing in progress any more
  // The hung rebuild answering at last changes nothing.
  world.releaseHungRebuild.complete();
  qvtest::drainEvents();
  EXPECT_TRUE(live->isDecoderUnsafe());
}

// Rebuilt decoders start their files from the beginning: the group resumes where it is, the
// position before the rebuild carried on by the rebuild's time, and on a client where the server
// is now.
TEST_F(RecoveryTest, RebuiltDecodersResumeWhereTheGroupIs) {
  struct Case {
    const char* name;
    bool client;
    std::optional<int64_t> estimate;
    int64_t resume;
  } cases[] = {{"standalone", false, std::nullopt, 9000 + 700},
               {"client", true, 14'250, 14'250},
               {"client without an estimate", true, std::nullopt, 9000 + 700},
               {"past the end wraps", false, std::nullopt, (29'800 + 700) % 30'000}};
  for (const auto& c : cases) {
    isClient = c.client;
    serverEstimate = c.estimate;
    world.positions["A"] = std::string(c.name) == "past the end wraps" ? 29'800 : 9000;
    world.rebuildDelayMs = 700;
    world.calls.clear();
    auto r = live->recoverStalledDecoders();
    ASSERT_TRUE(runFor(r, 5000, 100)) << c.name;
    EXPECT_TRUE(qvtest::runTask(std::move(r))) << c.name;
    // The calls without their times: the rebuild, then the seek.
    Strings calls;
    for (const std::string& call : world.calls) calls.push_back(call.substr(call.find(' ') + 1));
    EXPECT_EQ(calls, (Strings{"rebuild", "seekTo " + std::to_string(c.resume)})) << c.name;
  }
}

// Groups of different lengths (independent displays) each resume at their own position.
TEST_F(LiveControlTest, RebuiltDecodersOfSeveralGroupsResumeEachWhereItsGroupIs) {
  setDisplays({{"A", true}, {"B"}});
  independentVideos({{"A", 30'000}, {"B", 20'000}});
  goLive();
  world.positions["A"] = 9000;
  world.positions["B"] = 4000;
  world.rebuildDelayMs = 500;
  world.calls.clear();
  auto r = live->recoverStalledDecoders();
  ASSERT_TRUE(runFor(r, 5000, 100));
  EXPECT_TRUE(qvtest::runTask(std::move(r)));
  Strings seeks;
  for (const std::string& call : world.callsWith("seek")) seeks.push_back(call.substr(call.find(' ') + 1));
  EXPECT_EQ(seeks, (Strings{"seekDisplay A 9500", "seekDisplay B 4500"}));
}

TEST_F(RecoveryTest, ARebuildFinishingAfterStopAndANewGoLiveLeavesTheNewPresentationAlone) {
  world.rebuildDelayMs = 3000;
  auto r = live->recoverStalledDecoders();
  stopLive();
  EXPECT_FALSE(live->isDecoderUnsafe());
  goLive();
  live->notifyFullscreenSceneTransition();  // the new presentation's own latch
  ASSERT_TRUE(runFor(r));
  EXPECT_TRUE(qvtest::runTask(std::move(r)));
  EXPECT_EQ(logLines("Stale decoder rebuild completed \u2014 ignoring (surface superseded)").size(), 1u);
  EXPECT_TRUE(live->isDecoderUnsafe());
  EXPECT_EQ(logLines("Seek-safety latch cleared: rebuild succeeded").size(), 0u);
}

}  // namespace
