// The client's drift correction, driven through the client session: strikes, the learned seek
// projection and its landings, the aim against the drift's rate, large gaps, loops, stalls and
// rebuilds, the settling window and the run of attempts.
#include "client_mode_fixture.h"

using namespace clientmodetest;

namespace {

TEST_F(ClientModeTest, FiveStrikesSeekToTargetPlusProjection) {
  connect(30);
  playback.position = 4900;
  for (int i = 1; i <= 4; ++i) {
    sample(5000, 20, 0);  // target 5020, drift 120
    EXPECT_EQ(statuses.back(), QString("Drift: 120ms (%1/5)").arg(i));
    clock.advance(200);
    playback.position = 4900;
  }
  EXPECT_TRUE(playback.seeks.empty());
  sample(5000, 20, 0);
  // Held: the target plus the projection and the headroom, due on screen that long after.
  EXPECT_EQ(playback.seeks, (std::vector<int64_t>{5020 + 250 + kHeadroomMs}));
  EXPECT_EQ(playback.dues, (std::vector<std::optional<int64_t>>{250 + kHeadroomMs}));
  EXPECT_EQ(playback.corrections, 1);
  EXPECT_EQ(log.countFile("Sync correction triggered"), 1);
  EXPECT_EQ(statuses.back(), "Resynced (+250ms proj)");
  EXPECT_EQ(log.countSync("Performing resync"), 1);
  EXPECT_EQ(log.lastSync("Performing resync")->data["adjustment"].toLongLong(), 370 + kHeadroomMs);
}

// The first judged sample after a corrective seek is where it landed: the seek took its
// projection plus that drift. With one such delay measured, the projection is that delay (within
// 80 to 500 ms).
TEST_F(ClientModeTest, ProjectionLearnsTheDelayTheSeekTookToLand) {
  struct Case {
    int64_t drift;
    int projection;
  } cases[] = {{100, 350}, {300, 500}, {-300, 80}, {30, 280}, {-170, 80}};
  for (const auto& c : cases) {
    client->resetSeekCompensation();
    if (!client->connectedServer()) connect(30);
    clock.advance(5000);
    correctOnce(5000, 4900);
    ASSERT_EQ(client->seekProjectionMs(), 250);
    clock.advance(1500);  // out of the grace window
    playback.position = 5020 - c.drift;
    sample(5000, 20, 0);
    EXPECT_EQ(client->seekProjectionMs(), c.projection) << c.drift;
    EXPECT_EQ(log.countFile("Projection learned from post-correction drift"), 1) << c.drift;
    log.clear();
  }
  // The last landing is judged a stalled decoder (it has not moved since the seek): the decoder
  // rebuild that started must end before the client goes.
  clock.advance(playback.rebuildMs);
  EXPECT_FALSE(client->isRecoveryGateClosed());
}

// A drift of up to 50 ms is made up without stopping the picture, where the output can: it plays
// a hundredth faster or slower until the drift is gone (20 ms in 2 s, at least 100 ms; the sound
// with it, by so little that no one hears it), and nothing is judged meanwhile. Its landing is
// judged as a seek's but teaches nothing of how long a seek takes. A larger drift, or an output
// that cannot, is corrected by a held seek, which stops the picture for its whole budget (330 ms)
// and shows it that many frames on. (A tenth faster or slower, as before, sped beeps half a
// second apart to 0.454 s and cut some short.)
TEST_F(ClientModeTest, ASmallDriftIsNudgedAwayWithoutStoppingThePicture) {
  using Nudges = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* name;
    int64_t drift;
    bool outputNudges;
    Nudges nudges;
    bool seeks;
    bool audible = true;
  } cases[] = {
      {"20 ms behind", 20, true, {{20, 2000}}, false},
      {"50 ms ahead", -50, true, {{-50, 5000}}, false},
      {"just past the tolerance", 12, true, {{12, 1200}}, false},
      {"60 ms behind", 60, true, {}, true},
      {"400 ms behind", 400, true, {}, true},
      {"an output that cannot", 20, false, {{20, 2000}}, true},
      // Nobody hears the output: the picture keeps moving for larger drifts, a tenth faster.
      {"muted, 20 ms behind", 20, true, {{20, 200}}, false, false},
      {"muted, 400 ms behind", 400, true, {{400, 4000}}, false, false},
      {"muted, 450 ms behind", 450, true, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->disconnect();
    playback = FakePlayback();
    playback.canNudge = true;
    playback.nudgeAnswer = c.outputNudges;
    playback.audible = c.audible;
    playback.tolerance = 10;
    connect(30);
    clock.advance(5000);
    correctOnce(5000, 5020 - c.drift);  // target 5020
    EXPECT_EQ(playback.nudges, c.nudges);
    EXPECT_EQ(playback.seeks.size(), c.seeks ? 1u : 0u);
    if (c.seeks) continue;
    // Nothing is judged while it plays, though the samples still find the drift.
    int64_t server = 5000;
    for (int64_t t = 200; t < c.nudges[0].second; t += 200) {
      server += 200;
      playback.position = server + 20 - c.drift;
      sample(server, 20, 200);
    }
    EXPECT_EQ(playback.nudges.size(), 1u);
    EXPECT_EQ(playback.corrections, 1);
    // Landed on the server's timeline: judged after the grace window, nothing more to do.
    clock.advance(1500);
    server += 1700;
    playback.position = server + 20;
    sample(server, 20, 200);
    EXPECT_EQ(log.countFile("Nudge landed"), 1);
    EXPECT_EQ(client->seekProjectionMs(), 250);
    EXPECT_EQ(playback.nudges.size(), 1u);
    EXPECT_TRUE(playback.seeks.empty());
    log.clear();
  }
}

// Seeks that keep landing 30 ms after they were asked never teach a projection below 80.
// A held seek that finishes within its budget lands where it aimed whatever it took, and the
// projection stands; one that overran lands late by the excess, which the next seek's budget
// takes in.
TEST_F(ClientModeTest, AHeldSeekThatOverranWidensTheNextBudget) {
  connect(30);
  correctOnce(5000, 4900);
  ASSERT_EQ(playback.dues, (std::vector<std::optional<int64_t>>{250 + kHeadroomMs}));
  // On time: the position is the server's (drift 0), nothing learned beyond the projection.
  int64_t serverPos = 5000;
  clock.advance(1500);
  serverPos += 1500;
  playback.position = serverPos + 20;
  sample(serverPos, 20, 0);
  EXPECT_EQ(client->seekProjectionMs(), 250);
  EXPECT_EQ(log.countFile("Projection converged"), 1);

  // The next correction overruns by 45 ms: it lands 45 ms behind, beyond the 30 ms tolerance.
  playback.tolerance = 30;
  clock.advance(5000);
  serverPos += 5000;
  correctOnce(serverPos, serverPos - 100);
  ASSERT_EQ(playback.seeks.size(), 2u);
  serverPos += 5 * 200;
  clock.advance(1500);
  serverPos += 1500;
  playback.position = serverPos + 20 - 45;
  sample(serverPos, 20, 0);
  // The mean of the delays 250 and 295; corrected again at once with the wider budget.
  EXPECT_EQ(client->seekProjectionMs(), 273);
  ASSERT_EQ(playback.seeks.size(), 3u);
  EXPECT_EQ(playback.dues.back(), 273 + kHeadroomMs);
  EXPECT_EQ(playback.seeks.back(), serverPos + 20 + 273 + kHeadroomMs);
}

TEST_F(ClientModeTest, ProjectionNeverLearnsBelowEighty) {
  connect(30);
  correctOnce(5000, 4900);
  for (int64_t landed : {-220, -50, -50}) {  // delays of 30 ms with projections 250, 80, 80
    clock.advance(1500);
    playback.position = 5020 - landed;
    sample(5000, 20, 0);
    EXPECT_EQ(client->seekProjectionMs(), 80) << landed;
  }
}

// Each landing is learned from and judged against how far the measured delays spread (never
// tighter than 10 ms: a closer landing is not worth a seek's pause), not against the settling
// window's 200 ms: a seek that missed is refined at once (learning again), until one lands within
// the spread.
TEST_F(ClientModeTest, LandingsAreRefinedUntilTheyLandWithinTheSeeksSpread) {
  connect(30);
  correctOnce(5000, 4900);  // seeks to 5020 + 250
  ASSERT_EQ(playback.seeks.size(), 1u);
  struct Step {
    int64_t drift;       // where the last seek landed
    int projection;      // the mean of the delays measured so far
    size_t seeks;        // seeks made after this sample
    const char* judged;  // the line it ends with
    int tolerance;
  } steps[] = {
      // 170 ms early: a delay of 80; one delay says nothing of the spread, so the network
      // tolerance (50 ms) judges it, not 200.
      {-170, 80, 2, "Re-correcting with updated projection", 50},
      // 14 ms late: delays 80 and 94, spread 7 ms, judged against the 10 ms floor.
      {14, 87, 3, "Re-correcting with updated projection", 10},
      // 6 ms late: delays 80, 94, 93 (spread 6.4 ms); within the floor, a pause of the picture
      // would buy nothing that can be seen.
      {6, 89, 3, "Projection converged", 10},
  };
  // The server plays on: each sample is 1.5 s after the seek it judges.
  int64_t serverPos = 5000;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.drift);
    log.clear();
    clock.advance(1500);
    serverPos += 1500;
    playback.position = serverPos + 20 - st.drift;
    sample(serverPos, 20, 0);
    EXPECT_EQ(client->seekProjectionMs(), st.projection);
    ASSERT_EQ(playback.seeks.size(), st.seeks);
    if (std::string(st.judged) != "Projection converged") {
      EXPECT_EQ(playback.seeks.back(), serverPos + 20 + st.projection + kHeadroomMs) << "made with the learned delay";
      EXPECT_EQ(playback.dues.back(), st.projection + kHeadroomMs);
    }
    ASSERT_EQ(log.countFile(st.judged), 1);
    EXPECT_EQ(log.lastFile(st.judged)->data.find("tolerance")->toInt64(), st.tolerance);
  }
  EXPECT_EQ(client->resyncAttempts(), 0) << "a landing inside the tolerance ends the run of attempts";
}

// Between corrections the drift ramps at the clocks' rate difference. A corrective seek aims
// where the drift will be two minutes on, at most a third of the tolerance off, so that it lands
// on the side the drift moves away from and the ramp to the next correction crosses zero; the
// landing is judged, and the seek delay learned, against that aim.
TEST_F(ClientModeTest, CorrectiveSeeksAimAgainstTheMeasuredDriftRate) {
  struct Case {
    const char* what;
    double rate;     // the drift's rate (ms per s) over the ramp before the correction
    int64_t rampMs;  // how long the ramp was followed
    int tolerance;
    int aim;  // added to the seek target
  } cases[] = {
      {"playback gaining 0.05 ms/s (+50 ppm)", -0.05, 61'000, 50, -6},
      {"playback losing", 0.05, 61'000, 50, 6},
      {"capped at a third of the tolerance", -0.05, 61'000, 10, -3},
      {"a ramp too short to measure", -0.05, 30'000, 50, 0},
      {"no drift", 0.0, 61'000, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->resetSeekCompensation();
    if (!client->connectedServer()) connect(30);
    playback.tolerance = c.tolerance;
    playback.seeks.clear();
    // The ramp, inside the tolerance, from a drift of 2 ms.
    int64_t serverPos = 5000;
    for (int64_t t = 0; t <= c.rampMs; t += 200, serverPos += 200) {
      playback.position = serverPos + 20 - roundHalfAway(2.0 + c.rate * static_cast<double>(t) / 1000.0);
      sample(serverPos, 20);
    }
    ASSERT_TRUE(playback.seeks.empty());
    // Five samples beyond the tolerance: the seek to target + projection + aim.
    for (int i = 0; i < 5; ++i, serverPos += 200) {
      playback.position = serverPos + 20 - 60;
      sample(serverPos, 20);
    }
    ASSERT_EQ(playback.seeks.size(), 1u);
    EXPECT_EQ(playback.seeks[0], serverPos - 200 + 20 + 250 + kHeadroomMs + c.aim);
    EXPECT_EQ(playback.dues[0], 250 + kHeadroomMs) << "the aim moves the target, not the due time";
    EXPECT_EQ(log.lastSync("Performing resync")->data["aim"].toInt(), c.aim);
    // It lands exactly where it aimed (the drift is the aim's opposite): the seek took its
    // projection, nothing is learned beyond it and nothing is re-corrected.
    clock.advance(1500);
    serverPos += 1500;
    playback.position = serverPos + 20 + c.aim;
    sample(serverPos, 20, 0);
    EXPECT_EQ(client->seekProjectionMs(), 250);
    EXPECT_EQ(playback.seeks.size(), 1u);
    EXPECT_EQ(log.countFile("Projection converged"), 1);
    log.clear();
  }
}

TEST_F(ClientModeTest, DurationsWithinOneHundredMillisecondsAreFollowed) {
  connect(30);
  playback.duration = 60'090;
  correctOnce(5000, 4000);
  EXPECT_EQ(playback.seeks.size(), 1u);
  playback.duration = 60'101;
  clock.advance(5000);
  correctOnce(5000, 4000);
  EXPECT_EQ(playback.seeks.size(), 1u);
  // Told once for the pair of lengths, not for each of the five samples skipped.
  EXPECT_EQ(log.countFile("Duration mismatch - skipping timeline sync"), 1);
  EXPECT_EQ(log.lastFile("Duration mismatch - skipping timeline sync")->data.find("diffMs")->toInt64(), 101);
  // Another pair is told again; lengths that match again and differ again are a change too.
  playback.duration = 59'000;
  correctOnce(5000, 4000);
  playback.duration = 60'000;
  playback.position = 5020;  // in step
  sample(5000);
  playback.duration = 59'000;
  correctOnce(5000, 4000);
  EXPECT_EQ(log.countFile("Duration mismatch - skipping timeline sync"), 3);
  EXPECT_EQ(playback.seeks.size(), 1u);
}

TEST_F(ClientModeTest, LargeGapSeeksOnceWithDefaultProjectionAndArmsTwoStrikes) {
  connect(30);
  // Learn a projection of 290 first (a seek that landed 40 ms late, within the tolerance).
  correctOnce(5000, 4900);
  clock.advance(1500);
  playback.position = 4980;
  sample(5000, 20, 0);
  ASSERT_EQ(client->seekProjectionMs(), 290);

  clock.advance(31'000);     // past the stall window of the last corrective seek
  playback.position = 2520;  // drift 2500
  sample(5000, 20, 0);
  EXPECT_EQ(playback.seeks.back(), 5020 + 250 + kHeadroomMs);
  EXPECT_EQ(playback.dues.back(), 250 + kHeadroomMs);
  EXPECT_EQ(client->seekProjectionMs(), 290);
  EXPECT_TRUE(client->isRecovering());
  EXPECT_EQ(playback.recovering.back(), true);
  EXPECT_EQ(log.countFile("Large-gap correction"), 1);

  // No learning from it; the next run needs only two strikes.
  const size_t seeks = playback.seeks.size();
  clock.advance(5000);
  playback.position = 4900;
  sample(5000, 20, 0);
  EXPECT_EQ(log.countFile("Projection learned from post-correction drift"), 1);  // the earlier one only
  EXPECT_EQ(playback.seeks.size(), seeks);
  playback.position = 4900;
  sample(5000, 20, 0);
  EXPECT_EQ(playback.seeks.size(), seeks + 1);
  EXPECT_FALSE(client->isRecovering());
}

TEST_F(ClientModeTest, LoopWrapHoldsJudgementForOneSecond) {
  connect(30);
  playback.position = 59'000;  // far behind: would be a large gap if judged
  sample(59'800, 0, 200);
  const size_t before = playback.seeks.size();
  playback.position = 0;
  sample(100, 0, 0);
  EXPECT_EQ(log.countFile("Loop transition detected (server)"), 1);
  playback.position = 40'000;
  sample(300, 0, 400);
  sample(500, 0, 400);
  EXPECT_EQ(playback.seeks.size(), before);
  EXPECT_EQ(client->consecutiveDriftCount(), 0);
}

TEST_F(ClientModeTest, StalledDecoderIsRebuiltInsteadOfSeeked) {
  connect(0);
  // A corrective seek to 10,080 (target 9,750 plus the projection and the headroom).
  correctOnce(9730, 9000);
  ASSERT_EQ(playback.seeks, (std::vector<int64_t>{10'000 + kHeadroomMs}));
  // 2 s later the decoder shows 10,500 while the server is far ahead: lag 1,500 > 1,000.
  clock.advance(2000 - 200);
  playback.position = 10'500;
  playback.rebuildMs = 500;
  sample(13'000, 0, 0);
  EXPECT_TRUE(client->isRecoveryGateClosed());
  EXPECT_EQ(playback.rebuilds, 1);
  EXPECT_EQ(log.countFile("Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged decoder "
                          "crashes the player)"),
            1);
  // Seeks from the server are suppressed while the gate is closed.
  server->send(SyncMessage(302, "SEEK:20000"));
  settle();
  EXPECT_EQ(playback.seeks.size(), 1u);
  EXPECT_EQ(log.countFile("Seek suppressed — decoder rebuild in progress"), 1);
  clock.advance(600);
  EXPECT_FALSE(client->isRecoveryGateClosed());
  EXPECT_EQ(log.countFile("Decoder rebuild complete — seeks re-enabled"), 1);
}

// Where the output tells what it let the decoder draw, a decoder is judged against that rather than
// against the time that passed. On a machine short of processor time the render loop stood still
// with the picture (and the server's picture stood still too): the decoder played what it was
// given, and the gap is corrected by a seek. A decoder that drew nothing while the loop ran on is
// rebuilt, from the landing's judgement as from a large gap.
TEST_F(ClientModeTest, AStarvedOutputIsNoStalledDecoderButAFrozenDecoderIs) {
  struct Case {
    const char* what;
    int64_t local;         // the picture 2.5 s after the seek to 10,080 (held back: 10,000)
    int64_t server;        // the server's position then
    OutputProgress since;  // played and drawable since the landing
    bool stall;
  } cases[] = {
      {"starved, landed 9 frames off", 11'200, 11'500, {1100, 1200}, false},
      {"starved, a large gap", 11'200, 13'700, {1100, 1200}, false},
      {"frozen, landed 9 frames off", 10'000, 10'300, {0, 2100}, true},
      {"frozen, a large gap", 10'000, 13'700, {0, 2100}, true},
  };
  connect(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client->resetSeekCompensation();
    clock.advance(1000);
    playback.seeks.clear();
    playback.rebuilds = 0;
    log.clear();
    const OutputProgress atLanding{40'000, 45'000};
    playback.progress = atLanding;
    correctOnce(9730, 9000);
    ASSERT_EQ(playback.seeks, (std::vector<int64_t>{10'000 + kHeadroomMs}));
    clock.advance(2500 - 200);
    playback.position = c.local;
    playback.progress =
        OutputProgress{atLanding.playedMs + c.since.playedMs, atLanding.drawableMs + c.since.drawableMs};
    sample(c.server, 0, 0);
    EXPECT_EQ(playback.rebuilds, c.stall ? 1 : 0);
    EXPECT_EQ(client->isRecoveryGateClosed(), c.stall);
    EXPECT_EQ(log.countFile("Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged "
                            "decoder crashes the player)"),
              c.stall ? 1 : 0);
    // Not stalled: the picture is corrected instead.
    EXPECT_EQ(playback.seeks.size(), c.stall ? 1u : 2u);
    clock.advance(playback.rebuildMs + 100);  // a rebuild started ends
  }
}

// A picture that looped after a corrective seek is a clip's length further on than its position
// says: when the server then starts again from the beginning (a Go Live of its own), the gap is
// corrected by a seek, not taken for a decoder stuck since the seek.
TEST_F(ClientModeTest, APictureThatLoopedSinceTheSeekIsNoStall) {
  connect(0);
  correctOnce(57'000, 56'000);  // 1 s behind near the clip's end: one corrective seek
  ASSERT_EQ(playback.seeks.size(), 1u);
  // Both play on in step through the loop, for 10 s after the seek.
  int64_t pos = 58'000;
  for (int i = 0; i < 50; ++i) {
    pos = (pos + 200) % 60'000;
    playback.position = pos;
    sample(pos, 0, 200);
  }
  ASSERT_EQ(log.countFile("Loop transition detected (local)"), 1);
  ASSERT_EQ(playback.seeks.size(), 1u);
  // The server starts its clip again; the client is 8 s into the clip.
  playback.position = pos;
  sample(100, 0, 0);
  EXPECT_EQ(playback.rebuilds, 0);
  EXPECT_FALSE(client->isRecoveryGateClosed());
  EXPECT_EQ(log.countFile("Large-gap correction"), 1);
  EXPECT_EQ(playback.seeks.size(), 2u);
}

// A picture that loops while a corrective seek lands, or in the grace window after it, has looped
// as much as one that loops later: a correction aimed anywhere in a 20 s clip's last 2 s (or past
// its end, where it lands a clip length back) and its landing judged afterwards are never taken
// for a stalled decoder. A decoder that stops there still is: at its target, or just after the
// wrap.
TEST_F(ClientModeTest, ACorrectionAimedAtTheClipsLastSecondsEndsInNoStallVerdict) {
  constexpr int64_t kClip = 20'000;
  playback.duration = kClip;
  struct Case {
    int64_t aimedAt;  // the first corrective seek's target
    int64_t missMs;   // every seek's picture lands this much behind its target (ahead when negative)
    std::optional<int64_t> frozenAfterMs;  // the picture stops this long after the first seek is due
  };
  std::vector<Case> cases;
  for (int64_t at = kClip - 2000; at < kClip + 300; at += 25)
    for (int64_t miss : {166, -166}) cases.push_back({at, miss, std::nullopt});
  const Case stalls[] = {{19'589, 0, 0}, {19'589, 0, 611}};
  for (const Case& c : stalls) cases.push_back(c);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "aimed at " << c.aimedAt << ", landing " << c.missMs << " ms behind"
                                    << (c.frozenAfterMs ? ", then frozen" : ""));
    client->resetSeekCompensation();
    if (!client->connectedServer()) connect(0);
    log.clear();
    playback.seeks.clear();
    playback.rebuilds = 0;
    // Both play the clip in a loop, the client 300 ms behind: the fifth strike seeks to its target
    // plus the projection and the headroom, which is where the case aims.
    const int64_t start = clock.wallNowMs();
    const int64_t serverFrom = c.aimedAt - 1130;
    int64_t pictureFrom = serverFrom - 300;
    int64_t pictureAt = start;
    std::optional<int64_t> frozenAt;  // a frozen decoder takes no seek until it is rebuilt
    auto picture = [&](int64_t now) {
      int64_t played = std::max<int64_t>(0, now - pictureAt);
      if (frozenAt) played = std::clamp<int64_t>(*frozenAt - pictureAt, 0, played);
      return (pictureFrom + played) % kClip;
    };
    std::optional<int64_t> firstSeekAt;
    while (!firstSeekAt || clock.wallNowMs() - *firstSeekAt < 8000) {
      const int64_t now = clock.wallNowMs();
      if (frozenAt && playback.rebuilds > 0) {  // rebuilt: plays on from where it stood
        pictureFrom = picture(now);
        pictureAt = now;
        frozenAt.reset();
      }
      playback.position = picture(now);
      const size_t seeks = playback.seeks.size();
      server->position((serverFrom + now - start) % kClip, 0, kClip);
      settle();
      if (playback.seeks.size() > seeks && !frozenAt) {  // held: its picture is due that long after
        if (!firstSeekAt) {
          ASSERT_EQ(playback.seeks.back(), c.aimedAt);
          firstSeekAt = now;
          if (c.frozenAfterMs) frozenAt = now + *playback.dues.back() + *c.frozenAfterMs;
        }
        pictureFrom = playback.seeks.back() - c.missMs;
        pictureAt = now + *playback.dues.back();
      }
      clock.advance(200);
    }
    const int verdicts = log.countFile(
        "Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged decoder crashes the player)");
    if (c.frozenAfterMs) {
      EXPECT_EQ(verdicts, 1);
      EXPECT_EQ(playback.rebuilds, 1);
    } else {
      EXPECT_EQ(verdicts, 0);
      EXPECT_EQ(playback.rebuilds, 0);
      // The landing was judged, missing by more than the tolerance: where the stall is checked.
      EXPECT_GE(log.countFile("Re-correcting with updated projection"), 1);
    }
    clock.advance(playback.rebuildMs);  // a rebuild started ends before the next case
  }
}

// On a busy machine a corrective seek can take seconds to land; until the live output says it
// has, the position stands where it was and says nothing of the decoder. It is neither judged
// (no second seek over it) nor taken for a stall; once it has landed the client judges again,
// from the landing. A seek that never lands within 10 s is a wedged decoder.
TEST_F(ClientModeTest, ASeekStillUnderWayIsNoStall) {
  connect(0);
  playback.seekMs = 2000;
  playback.position = 1000;
  int64_t serverPos = 9000;
  sample(serverPos, 0, 200);  // 8 s behind: one large-gap seek, to 9,000 + 250 + headroom
  ASSERT_EQ(playback.seeks.size(), 1u);
  const int64_t landing = playback.seeks[0];
  for (int i = 0; i < 8; ++i) sample(serverPos += 200, 0, 200);  // past the grace window, still under way
  EXPECT_EQ(playback.rebuilds, 0);
  EXPECT_EQ(log.countFile("Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged decoder "
                          "crashes the player)"),
            0);
  EXPECT_EQ(playback.seeks.size(), 1u);
  EXPECT_FALSE(client->isRecoveryGateClosed());

  // Landed 1,670 ms after it was due: it plays on from there, that much behind.
  clock.advance(200);
  serverPos += 200;
  ASSERT_EQ(playback.position, landing);
  const int64_t landedAt = clock.wallNowMs();
  auto localNow = [&] { return landing + (clock.wallNowMs() - landedAt); };
  for (int i = 0; i < 6; ++i) {  // the grace window counts from the landing: nothing judged
    playback.position = localNow();
    sample(serverPos, 0, 200);
    serverPos += 200;
  }
  EXPECT_EQ(client->consecutiveDriftCount(), 0);
  playback.position = localNow();
  sample(serverPos, 0, 0);  // judged: behind by the late landing, a strike, not a stall
  EXPECT_EQ(client->consecutiveDriftCount(), 1);
  EXPECT_EQ(playback.rebuilds, 0);
  EXPECT_EQ(playback.seeks.size(), 1u);

  // A seek that never lands: after 10 s it is a wedged decoder, rebuilt.
  client->resetSeekCompensation();
  playback.seekMs = 60'000;
  playback.position = 1000;
  serverPos += 5000;
  sample(serverPos, 0, 200);
  ASSERT_EQ(playback.seeks.size(), 2u);
  for (int i = 0; i < 48; ++i) sample(serverPos += 200, 0, 200);
  EXPECT_EQ(playback.rebuilds, 0);
  clock.advance(200);
  sample(serverPos += 400, 0, 0);
  EXPECT_EQ(playback.rebuilds, 1);
  EXPECT_TRUE(client->isRecoveryGateClosed());
  clock.advance(60'000);  // the rebuild and the hung seek end before the client goes
  EXPECT_FALSE(client->isRecoveryGateClosed());
  EXPECT_EQ(playback.seeks.size(), 2u);
}

// A local scene transition that starts the new scene at its first frame, whenever the server
// started its own: the first sample after it measures that offset and is corrected at once,
// without the grace window, the strikes or the settling tolerance. A scene started held on the
// server's timeline landed as a held seek does: only a miss of more than 50 ms is corrected at
// once (a seek to take a few ms off would stop the picture and skip it, a larger step than the
// miss). Later samples go by the usual rules.
TEST_F(ClientModeTest, TheFirstSampleAfterALocalSceneStartIsCorrectedAtOnce) {
  struct Case {
    int64_t drift;
    bool held;
    bool seeks;
  } cases[] = {{300, false, true}, {-120, false, true}, {8, false, false},  {-16, false, true},
               {-16, true, false}, {45, true, false},   {-120, true, true}, {300, true, true}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.drift) + (c.held ? " held" : "");
    client->resetSeekCompensation();
    if (!client->connectedServer()) connect(0);
    playback.tolerance = 10;
    clock.advance(5000);
    const size_t before = playback.seeks.size();
    client->notifyLocalSceneTransitionComplete(c.held);
    playback.position = 1200 - c.drift;
    sample(1200, 0, 200);
    EXPECT_EQ(playback.seeks.size(), before + (c.seeks ? 1 : 0)) << name;
    if (c.seeks) {
      EXPECT_EQ(playback.seeks.back(), 1200 + 250 + kHeadroomMs) << name;
    }
    EXPECT_EQ(log.countFile("Scene start correction"), c.seeks ? 1 : 0) << name;
    // Only the first: the next samples wait out the grace window, then need five strikes.
    const size_t after = playback.seeks.size();
    for (int i = 0; i < 5; ++i) {
      playback.position = 1400 + 200 * i - 150;
      sample(1400 + 200 * i, 0, 200);
    }
    EXPECT_EQ(playback.seeks.size(), after) << name;
    log.clear();
  }
}

TEST_F(ClientModeTest, RebuildPastTheLimitKeepsSeeksSuppressedUntilAReset) {
  connect(0);
  correctOnce(9730, 9000);
  clock.advance(1800);
  playback.position = 10'500;
  playback.rebuildMs = 12'000;
  sample(13'000, 0, 0);
  ASSERT_TRUE(client->isRecoveryGateClosed());
  clock.advance(10'100);
  EXPECT_EQ(log.countFile("Decoder rebuild did not complete — keeping seeks suppressed"), 1);
  clock.advance(3000);  // the late answer changes nothing
  EXPECT_TRUE(client->isRecoveryGateClosed());
  client->resetSeekCompensation();
  EXPECT_FALSE(client->isRecoveryGateClosed());
  EXPECT_EQ(log.countSync("Reset sync state for new context"), 1);
}

TEST_F(ClientModeTest, SettlingWindowAbsorbsDriftWithoutReporting) {
  connect(30);
  correctOnce(5000, 4000);
  clock.advance(1500);
  playback.position = 4980;  // landed 40 ms late: within the tolerance of 50, converged
  sample(5000, 20, 0);
  EXPECT_EQ(log.countFile("Projection converged"), 1);
  EXPECT_TRUE(playback.drifts.empty());
  playback.position = 4870;  // drift 150 in the settling window: absorbed (T 200)
  sample(5000, 20, 0);
  EXPECT_EQ(log.countFile("Post-correction settling absorbed drift"), 1);
  EXPECT_TRUE(playback.drifts.empty());
  EXPECT_EQ(playback.seeks.size(), 1u);
  clock.advance(3000);  // past the settling window
  playback.position = 5010;
  sample(5000, 20, 0);
  EXPECT_EQ(playback.drifts, (std::vector<int64_t>{10}));
  EXPECT_EQ(statuses.back(), "In sync (drift: 10ms)");
}

TEST_F(ClientModeTest, PausedAndInvalidSamplesJudgeNothing) {
  connect(30);
  playback.position = 0;
  server->position(59'000, 0, 60'000, SyncPlaybackState::paused);
  settle();
  EXPECT_TRUE(client->getEstimatedServerPosition().has_value());
  server->send(SyncMessage(312, QString("%1\t1000\tPLAY\tfalse\t60000\t-1").arg(clock.wallNowMs() + 30)));
  settle();
  clock.advance(2500);
  // The estimate still comes from the paused sample: 59,000 + 2,500 wraps to 1,500.
  EXPECT_EQ(client->getEstimatedServerPosition(), 1500);
  EXPECT_TRUE(playback.seeks.empty());
  EXPECT_EQ(client->consecutiveDriftCount(), 0);
}

TEST_F(ClientModeTest, FifthAttemptInARowIsRefused) {
  connect(30);
  // The local position never follows: every judged sample stays 300 ms behind, outside even the
  // settling tolerance, so corrections and re-corrections follow each other without a sample in
  // tolerance between them.
  for (int i = 0; i < 200 && log.countFile("Sync unstable after 5 consecutive attempts") == 0; ++i) {
    const int64_t serverPos = 5000 + i * 200;  // both sides play on; the client lags by 300
    playback.position = serverPos + 20 - 300;
    sample(serverPos, 20);
  }
  EXPECT_EQ(playback.seeks.size(), 4u);
  EXPECT_EQ(log.countFile("Sync unstable after 5 consecutive attempts"), 1);
  // Every landing is 300 ms off, beyond the tolerance: each is corrected again at once, the
  // fifth correction in a row is refused.
  EXPECT_EQ(log.countFile("Re-correcting with updated projection"), 4);
  EXPECT_EQ(statuses.back(), "WARNING: Sync unstable after 5 attempts");
  EXPECT_EQ(client->resyncAttempts(), 0);
}

}  // namespace
