// Local sync on virtual time: the corrections between the displays of a fullscreen run (held
// seeks, their learned lead, against an output simulated with long key-frame intervals), what
// holds them back, and the errors and mode changes they meet.
#include "support/live/live_control_fixture.h"

using namespace livectl;

namespace {

using Strings = std::vector<std::string>;

class LocalSyncTest : public LiveControlTest {
 protected:
  // Two displays in one group: A (primary) is the group's source, B follows it.
  void SetUp() override {
    LiveControlTest::SetUp();
    setDisplays({{"A", true}, {"B"}});
    independentVideos({{"A", 30000}, {"B", 30000}});
    goLive();
    source = 5000;
    world.positions["A"] = source;
    world.positions["B"] = source;
    clock.advance(200);  // the first tick only takes note of the sync groups
    world.calls.clear();
    drifts.clear();
  }
  // One 200 ms tick with B `drift` ms behind A; both advance 200 ms per tick.
  void tick(int64_t drift) {
    source += 200;
    world.positions["A"] = source;
    world.positions["B"] = source - drift;
    clock.advance(200);
  }
  Strings seeks() const { return world.callsWith("seekDisplay"); }
  // A held seek of B asked now: the position and its due time.
  std::string seekTo(int64_t target, int64_t due) const {
    return std::to_string(clock.steadyNowMs() - world.t0) + " seekDisplay B " + std::to_string(target) + " due " +
           std::to_string(due);
  }
  int64_t source = 0;
};

// Five ticks over the tolerance, then a held seek: B is to show where A will be when it is due.
TEST_F(LocalSyncTest, FiveTicksOverToleranceBeforeTheDisplayIsSeekedToItsSource) {
  for (int i = 0; i < 4; ++i) tick(60);
  EXPECT_TRUE(seeks().empty());
  tick(60);
  constexpr int64_t kLead = 600;  // the correction's lead before any landing was measured
  EXPECT_EQ(seeks(), Strings{seekTo(source + kLead, kLead)});
  EXPECT_EQ(drifts, (std::vector<int64_t>{60, 60, 60, 60, 60}));
  EXPECT_EQ(localCorrections, 1);
  EXPECT_EQ(live->state().totalSyncCorrections, 1);
  EXPECT_EQ(live->state().masterGroupPositionMs, source);

  // A tick within tolerance starts the count again.
  world.calls.clear();
  for (int i = 0; i < 4; ++i) tick(60);
  tick(10);
  for (int i = 0; i < 4; ++i) tick(60);
  EXPECT_TRUE(seeks().empty());
}

TEST_F(LocalSyncTest, TheMasterPositionIsCarriedOnBetweenReadsWhilePlaying) {
  // Read every 200 ms; network sync asks for it at any moment between two reads.
  tick(0);
  EXPECT_EQ(live->masterGroupPositionNowMs(), source);
  clock.advance(150);
  EXPECT_EQ(live->masterGroupPositionNowMs(), source + 150);
  EXPECT_EQ(live->state().masterGroupPositionMs, source);  // the read itself is kept as it was
  // Paused, the position stands.
  playback->setIsPlaying(false);
  EXPECT_EQ(live->masterGroupPositionNowMs(), source);
}

TEST_F(LocalSyncTest, ADriftBeyondSixtySecondsResetsTheCountsAndIsNotRecorded) {
  for (int i = 0; i < 4; ++i) tick(60);
  tick(70000);
  EXPECT_EQ(drifts.size(), 4u);
  for (int i = 0; i < 4; ++i) tick(60);
  EXPECT_TRUE(seeks().empty());
  tick(60);
  EXPECT_EQ(seeks().size(), 1u);
}

TEST_F(LocalSyncTest, ADisplayThatDoesNotAdvanceIsRebuiltNotSeeked) {
  world.positions["B"] = 3000;
  for (int i = 0; i < 5; ++i) {
    source += 200;
    world.positions["A"] = source;
    clock.advance(200);
  }
  EXPECT_TRUE(seeks().empty());
  EXPECT_EQ(world.rebuilds, 1);
  EXPECT_EQ(logLines("Local-sync display not advancing \u2014 rebuilding decoder instead of seeking").size(), 1u);
  EXPECT_EQ(logLines("Seek-safety latch cleared: rebuild succeeded").size(), 1u);
}

TEST_F(LocalSyncTest, NoCorrectionWhileTheLatchIsSetOrOnAClient) {
  live->notifyFullscreenSceneTransition();
  for (int i = 0; i < 6; ++i) tick(60);
  EXPECT_TRUE(seeks().empty());
  live->reevaluateLiveSyncTimers();
  isClient = true;
  for (int i = 0; i < 6; ++i) tick(60);
  EXPECT_TRUE(seeks().empty());
  EXPECT_EQ(live->state().masterGroupPositionMs, source);  // the client still reports its position
}

TEST_F(LocalSyncTest, AnUnavailableMasterIsLoggedAtTheFifthTickAndThenEveryTwentyFifth) {
  world.positions["A"] = std::nullopt;
  for (int i = 0; i < 50; ++i) clock.advance(200);
  const auto lines = logLines("Master source position unavailable");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("consecutiveTicks: 5, sourceDisplayId: A, masterDurationMs: 30000"), std::string::npos);
  EXPECT_NE(lines[1].find("consecutiveTicks: 25,"), std::string::npos);
  EXPECT_NE(lines[2].find("consecutiveTicks: 50,"), std::string::npos);
  EXPECT_FALSE(live->state().masterGroupPositionMs.has_value());
}

TEST_F(LocalSyncTest, FailingTicksAreLoggedAndTheTimersGoOn) {
  world.positionsFail = true;
  clock.advance(400);
  EXPECT_EQ(logLines("Error in sync broadcast timer {error: position query failed}").size(), 2u);
  clock.advance(4600);  // the watchdog's first tick
  EXPECT_EQ(logLines("Error in checkVideoHealth {error: position query failed}").size(), 1u);
  world.positionsFail = false;
  for (int i = 0; i < 5; ++i) tick(60);
  EXPECT_EQ(seeks().size(), 1u);
}

TEST_F(LocalSyncTest, AfterASceneChangeToMirroredModeLocalSyncStops) {
  live->notifyFullscreenSceneTransition();
  EXPECT_FALSE(live->state().masterGroupPositionMs.has_value());
  auto mode = live->surface()->setDisplayMode(DisplayMode::mirrored);
  ASSERT_TRUE(mode.isReady());
  live->reevaluateLiveSyncTimers();
  EXPECT_FALSE(live->isDecoderUnsafe());
  EXPECT_EQ(logLines("Seek-safety latch cleared: scene transition complete").size(), 1u);
  for (int i = 0; i < 8; ++i) tick(300);
  EXPECT_TRUE(seeks().empty());
  EXPECT_TRUE(drifts.empty());
  // The position timer now gives the master position itself.
  EXPECT_EQ(live->state().masterGroupPositionMs, source);
}

// Two outputs simulated on the virtual clock, as the output's decoders play clips whose key frames
// are 250 frames (8.3 s) apart. A plain seek lands after 100 ms on the key frame at or before its
// position and plays on from there. A held seek pauses at once; a picture at or before the position
// by no more than the time until it is due is held as it is, else the player decodes from the key
// frame for `decodeMs` and lands on the position; either resumes so that the position is on screen
// when due, at once when it landed later. The seek's answer comes when it has landed. Each display
// counts the time of pictures it showed again and the seeks that landed before their position.
class SimulatedOutputs {
 public:
  static constexpr int64_t kKeyFrameMs = 8333;
  struct Display {
    int64_t anchorMs = 0;  // position at anchorAt
    int64_t anchorAt = 0;
    bool playing = true;
    int64_t highest = 0;  // the furthest position shown
    int64_t shownAgainMs = 0;
    int landedBefore = 0;
    int seeks = 0;
    int holds = 0;
  };

  explicit SimulatedOutputs(qv::Clock& clock) : clock_(clock) {}
  void play(const std::string& id, int64_t from) { displays[id] = Display{from, now(), true, from}; }
  int64_t position(const std::string& id) {
    const Display& d = displays.at(id);
    return d.playing ? d.anchorMs + (now() - d.anchorAt) : d.anchorMs;
  }
  QCoro::Task<void> seek(std::string id, int64_t target, std::optional<int64_t> dueIn) {
    const int64_t askedAt = now();
    if (!dueIn) {
      co_await qv::delay(clock_, 100);
      const int64_t keyFrame = target / kKeyFrameMs * kKeyFrameMs;
      jump(id, keyFrame, true);
      ++displays.at(id).seeks;
      if (keyFrame < target) ++displays.at(id).landedBefore;
      co_return;
    }
    const int64_t showing = position(id);
    jump(id, showing, false);
    int64_t landed = showing;
    if (target - showing >= 0 && target - showing <= *dueIn) {
      ++displays.at(id).holds;
    } else {
      co_await qv::delay(clock_, decodeMs);
      jump(id, target, false);
      ++displays.at(id).seeks;
      landed = target;
    }
    const int64_t resumeAt = std::max(now(), askedAt + *dueIn - (target - landed));
    resumes_.push_back(clock_.singleShot(resumeAt - now(), [this, id] { jump(id, position(id), true); }));
  }

  std::map<std::string, Display> displays;
  int64_t decodeMs = 400;

 private:
  int64_t now() const { return clock_.steadyNowMs(); }
  // The display shows `at` from now on (playing or held there).
  void jump(const std::string& id, int64_t at, bool playing) {
    Display& d = displays.at(id);
    d.highest = std::max(d.highest, position(id));
    if (at < d.highest) d.shownAgainMs += d.highest - at;
    d.anchorMs = at;
    d.anchorAt = now();
    d.playing = playing;
  }

  qv::Clock& clock_;
  std::vector<qv::Timer> resumes_;
};

class LocalSyncOutputTest : public LocalSyncTest {
 protected:
  void SetUp() override {
    LocalSyncTest::SetUp();
    world.positionOf = [this](const std::string& id) -> std::optional<int64_t> { return sim.position(id); };
    world.seekDisplay = [this](std::string id, int64_t target, std::optional<int64_t> dueIn) {
      return sim.seek(std::move(id), target, dueIn);
    };
  }
  int64_t gap() { return sim.position("A") - sim.position("B"); }
  SimulatedOutputs sim{clock};
};

// A display that lags its source is brought level by one held seek that lands exactly on where the
// source is when it is due, shows nothing before it and nothing twice, and is not corrected again
// (a key-frame seek sent it back up to 8 s, to be sent back there again and again). Also when the
// first seek takes longer than it was given (a long decode on a loaded machine): it lands late, on
// its position, and the next is given the time the first took, half again and a margin.
TEST_F(LocalSyncOutputTest, ALaggingDisplayLandsOnItsTargetAndIsNotCorrectedAgain) {
  struct Case {
    const char* what;
    int64_t decodeMs;
    int corrections;
    int64_t lastDue;
  } cases[] = {
      {"decoded within the default lead", 400, 1, 600},
      {"decoded in 1.5 s: late once, then given 2.35 s", 1500, 2, 1500 * 3 / 2 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    localCorrections = 0;
    world.calls.clear();
    live->resetLocalSyncLearning();
    sim.decodeMs = c.decodeMs;
    sim.play("A", 6000);
    sim.play("B", 5940);  // 60 ms behind, started late
    clock.advance(10'000);
    EXPECT_EQ(localCorrections, c.corrections);
    ASSERT_FALSE(seeks().empty());
    EXPECT_NE(seeks().back().find(" due " + std::to_string(c.lastDue)), std::string::npos) << seeks().back();
    const int before = localCorrections;
    clock.advance(20'000);
    EXPECT_EQ(localCorrections, before) << "not corrected again";
    EXPECT_EQ(gap(), 0);
    EXPECT_EQ(sim.displays["B"].seeks, c.corrections);
    EXPECT_EQ(sim.displays["B"].landedBefore, 0);
    EXPECT_EQ(sim.displays["B"].shownAgainMs, 0);
  }
}

// A display ahead of its source is held on its picture until the source reaches it, not sent back:
// no seek, nothing shown twice, level afterwards.
TEST_F(LocalSyncOutputTest, ADisplayAheadIsHeldUntilItsSourceReachesItNotSentBack) {
  for (int64_t ahead : {80, 1500}) {
    SCOPED_TRACE(ahead);
    localCorrections = 0;
    sim.play("A", 6000);
    sim.play("B", 6000 + ahead);
    clock.advance(10'000);
    EXPECT_EQ(localCorrections, 1);
    EXPECT_EQ(gap(), 0);
    EXPECT_EQ(sim.displays["B"].seeks, 0);
    EXPECT_EQ(sim.displays["B"].holds, 1);
    EXPECT_EQ(sim.displays["B"].shownAgainMs, 0);
  }
}

}  // namespace
