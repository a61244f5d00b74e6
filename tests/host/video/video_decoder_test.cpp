#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/video/mpv_media_player.h"
#include "support/qv_test.h"
#include "support/video/video_fakes.h"

using namespace video;
using namespace vtest;

namespace {

class DecoderTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    decoder = std::make_unique<VideoDecoder>(factory, reaper, clock);
    ASSERT_TRUE(decoder->Initialize(&device));
  }
  void TearDown() override {
    decoder.reset();
    UserDirTest::TearDown();
  }
  FakePlayer* start(bool loop = true, std::vector<std::string> decoders = {}) {
    EXPECT_TRUE(decoder->PlayVideo("/media/clip.mp4", VideoDecoder::Fit, loop, decoders, 320, 180));
    return factory.last();
  }
  // The first frame arrives and is drawn.
  void firstFrame(FakePlayer* p) {
    p->frameReady();
    EXPECT_TRUE(decoder->RenderFrame());
  }

  LogRecorder log;
  FakePlayerFactory factory;
  InlineReaper reaper;
  FakeDevice device;
  std::unique_ptr<VideoDecoder> decoder;
};

TEST_F(DecoderTest, StartsWithTheGivenOrDefaultDecoderListAndRenderTargetReuse) {
  FakePlayer* p = start(true, {"vaapi", "FFmpeg"});
  EXPECT_TRUE(factory.journal->has("decoders vaapi FFmpeg"));
  EXPECT_TRUE(factory.journal->has("media /media/clip.mp4"));
  EXPECT_TRUE(factory.journal->has("state 1"));
  EXPECT_EQ(p->target, decoder->renderTarget());
  factory.journal->calls.clear();

  start(true, {});  // same size: the texture is reused
  std::string defaults = "decoders";
  for (auto& n : VideoDecoder::DefaultDecoders()) defaults += " " + n;
  EXPECT_TRUE(factory.journal->has(defaults));
  EXPECT_EQ(log.count("I VIDEO_DECODER Created render target 320x180"), 1);
  EXPECT_EQ(device.journal->targetsCreated.load(), 1);

  ASSERT_TRUE(decoder->PlayVideo("/media/clip.mp4", 0, true, {}, 640, 360));
  EXPECT_EQ(log.count("I VIDEO_DECODER Created render target 640x360"), 1);
  EXPECT_EQ(decoder->width(), 640);
  // The earlier players were stopped and handed over for destruction.
  EXPECT_EQ(factory.journal->destroyed, 2);
}

TEST_F(DecoderTest, LoopingQueuesTheSameFileAtEveryMediaChangeAndOneShotSetsNoRepeat) {
  FakePlayer* p = start(true);
  ASSERT_TRUE(p->currentCb);
  p->currentCb();
  p->currentCb();
  EXPECT_EQ(factory.journal->count("next /media/clip.mp4 0 2"), 2);
  EXPECT_EQ(factory.journal->count("loop "), 0);

  FakePlayer* q = start(false);
  EXPECT_FALSE(q->currentCb);
  EXPECT_TRUE(factory.journal->has("loop 0"));
}

TEST_F(DecoderTest, FitModesMapToDisplayRatioValues) {
  const float eps = std::numeric_limits<float>::epsilon();
  struct Case {
    int fit;
    std::optional<float> ratio;
  } cases[] = {{0, -eps}, {1, eps}, {2, 0.f}, {3, std::nullopt}};
  for (const auto& c : cases) {
    ASSERT_TRUE(decoder->PlayVideo("/m.mp4", c.fit, true, {}, 32, 32));
    EXPECT_EQ(factory.last()->ratio, c.ratio) << "fit " << c.fit;
  }
}

TEST_F(DecoderTest, AudioGateHoldsSoundUntilFirstFrameThenRampsToTarget) {
  FakePlayer* p = start();
  EXPECT_EQ(p->volume, 0.f);
  EXPECT_TRUE(decoder->gateClosed());
  decoder->SetVolume(0.8);
  EXPECT_EQ(p->volume, 0.f);  // held while the gate is closed

  // No frame yet: the gate stays closed even past the start deadline.
  clock.advance(6000);
  EXPECT_FALSE(decoder->RenderFrame());
  EXPECT_TRUE(decoder->gateClosed());

  firstFrame(p);
  // The gate opens at the next step after the first drawn frame, then a 60 ms linear ramp.
  EXPECT_FALSE(decoder->RenderFrame());
  EXPECT_FALSE(decoder->gateClosed());
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 0.f);
  clock.advance(30);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 0.4f);
  clock.advance(30);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 0.8f);
  EXPECT_FLOAT_EQ(p->volume, 0.8f);
  clock.advance(100);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 0.8f);
}

TEST_F(DecoderTest, VolumeRampIsLinearOver60msAndNoRampWhenAlreadyThere) {
  FakePlayer* p = start();
  firstFrame(p);
  decoder->RenderFrame();  // gate opens towards target 0: nothing to ramp
  decoder->SetVolume(1.0);
  clock.advance(30);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 0.5f);
  clock.advance(30);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 1.0f);
  const size_t volumeCalls = factory.journal->count("volume ");
  decoder->SetVolume(1.0);  // equal to the applied volume: no ramp, no further volume writes
  clock.advance(10);
  decoder->RenderFrame();
  EXPECT_EQ(static_cast<size_t>(factory.journal->count("volume ")), volumeCalls);
}

TEST_F(DecoderTest, SeekClosesGateUntilItsCompletionArrives) {
  FakePlayer* p = start();
  decoder->SetVolume(1.0);
  firstFrame(p);
  decoder->RenderFrame();
  clock.advance(60);
  decoder->RenderFrame();
  ASSERT_FLOAT_EQ(decoder->appliedVolume(), 1.0f);

  decoder->SeekTo(1500);
  EXPECT_TRUE(factory.journal->has("seek 1500 1282"));  // 0x502
  EXPECT_TRUE(decoder->gateClosed());
  EXPECT_EQ(p->volume, 0.f);
  clock.advance(100);
  decoder->RenderFrame();
  EXPECT_TRUE(decoder->gateClosed());
  p->seeks.back()(1480);
  decoder->RenderFrame();
  EXPECT_FALSE(decoder->gateClosed());
  clock.advance(60);
  decoder->RenderFrame();
  EXPECT_FLOAT_EQ(decoder->appliedVolume(), 1.0f);
  EXPECT_EQ(log.countContaining("Audio gate released by deadline"), 0);
}

TEST_F(DecoderTest, PositionMovesOnBetweenFramesFromTheLastOneDrawn) {
  // The player reports the time of the frame on display; between two frames the position is
  // carried on from when that frame was drawn, and only then.
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  p->position = 1000;
  firstFrame(p);
  clock.advance(20);
  EXPECT_EQ(decoder->GetPosition(), 1020);

  // The same frame drawn again keeps its first time: the position never steps back.
  p->frameReady();
  decoder->RenderFrame();
  EXPECT_EQ(decoder->GetPosition(), 1020);

  // A newer frame the player moved on to but nobody drew yet: its own time.
  p->position = 1033;
  EXPECT_EQ(decoder->GetPosition(), 1033);
  p->frameReady();
  decoder->RenderFrame();
  clock.advance(30);
  EXPECT_EQ(decoder->GetPosition(), 1063);

  // A player that stopped handing out frames is not carried past the limit, nor taken back to
  // its frame's own time (a follower would see a jump back): it holds where it was last answered,
  // also when the stalled frame is drawn again, until a newer frame moves it on.
  clock.advance(VideoDecoder::kCarryLimitMs);
  EXPECT_EQ(decoder->GetPosition(), 1063);
  p->frameReady();
  decoder->RenderFrame();
  clock.advance(VideoDecoder::kCarryLimitMs);
  EXPECT_EQ(decoder->GetPosition(), 1063);
  p->position = 1066;
  p->frameReady();
  decoder->RenderFrame();
  EXPECT_EQ(decoder->GetPosition(), 1066);

  // Paused: the frame's own time.
  p->frameReady();
  decoder->RenderFrame();
  p->state = PlayerState::Paused;
  clock.advance(10);
  EXPECT_EQ(decoder->GetPosition(), 1066);

  // After a seek, nothing is carried until a frame of the new position is drawn, and a seek back
  // is answered as such.
  p->state = PlayerState::Playing;
  decoder->SeekTo(1033);
  p->position = 1033;
  clock.advance(10);
  EXPECT_EQ(decoder->GetPosition(), 1033);
  p->position = 1040;
  p->frameReady();
  decoder->RenderFrame();
  clock.advance(5);
  EXPECT_EQ(decoder->GetPosition(), 1045);
}

// A correction that moves the picture without stopping it: the player plays at another rate, and
// the position read moves on at that rate between frames, with no step where the rate changes.
// A seek (plain or held) plays at the file's own rate again.
TEST_F(DecoderTest, AtAnotherRateThePositionMovesOnAtThatRateUntilASeek) {
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  p->position = 1000;
  firstFrame(p);
  clock.advance(20);
  ASSERT_EQ(decoder->GetPosition(), 1020);
  decoder->SetRate(1.1);
  EXPECT_EQ(p->speed, 1.1);
  EXPECT_EQ(decoder->GetPosition(), 1020) << "no step where the rate changes";
  clock.advance(20);
  EXPECT_EQ(decoder->GetPosition(), 1042);
  // The next frame, drawn as it falls due, carries on at the rate.
  p->position = 1044;
  p->frameReady();
  decoder->RenderFrame();
  clock.advance(10);
  EXPECT_EQ(decoder->GetPosition(), 1055);

  struct Case {
    const char* name;
    std::function<void()> seek;
  } seeks[] = {
      {"plain seek", [&] { decoder->SeekTo(3000); }},
      {"held seek", [&] { decoder->SeekToHeld(std::make_shared<HeldSeek>(clock, 3000, clock.steadyNowMs() + 330)); }},
  };
  for (const auto& c : seeks) {
    decoder->SetRate(0.9);
    ASSERT_EQ(p->speed, 0.9) << c.name;
    c.seek();
    EXPECT_EQ(p->speed, 1.0) << c.name;
    EXPECT_EQ(decoder->rate(), 1.0) << c.name;
  }
}

// A held seek: the decoder pauses while the player seeks and resumes so that the position is on
// screen when it is due. Landed on the frame at or before it, playback resumes that much earlier;
// landed after that moment, at once; with no landing reported, at the bound after the due time.
TEST_F(DecoderTest, AHeldSeekResumesSoThatItsPositionIsOnScreenWhenDue) {
  constexpr int64_t kDue = 330;
  constexpr int64_t kNever = -1;
  constexpr int64_t kResume = HeldSeek::kResumeLeadMs;  // the player's own time to resume
  struct Case {
    const char* what;
    int64_t landsAfterMs;  // when the completion comes (kNever: it never does)
    int64_t landedMs;      // what it reports
    int64_t resumesAfterMs;
  } cases[] = {
      {"on the position, early", 200, 5000, kDue - kResume},
      {"on the frame 20 ms before it", 200, 4980, kDue - 20 - kResume},
      {"past the planned moment, before the due time", 320, 4980, 320},
      {"after the due time, within the bound", 350, 5000, 350},
      {"a failed seek", 100, -1, kDue - kResume},
      {"never reported", kNever, 0, kDue + HeldSeek::kReleaseBoundMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer* p = start();
    ASSERT_EQ(p->state.load(), PlayerState::Playing);
    const int64_t cmd = clock.steadyNowMs();
    auto hold = std::make_shared<HeldSeek>(clock, 5000, cmd + kDue);
    decoder->SeekToHeld(hold);
    hold->Arm();
    EXPECT_TRUE(factory.journal->has("seek 5000 1026"));  // exact: 0x402
    EXPECT_EQ(p->state.load(), PlayerState::Paused);
    EXPECT_TRUE(decoder->held());
    if (c.landsAfterMs != kNever) {
      clock.advance(c.landsAfterMs);
      p->seeks.back()(c.landedMs);
      clock.runDue();
    }
    const int64_t waited = clock.steadyNowMs() - cmd;
    if (c.resumesAfterMs > waited) {
      clock.advance(c.resumesAfterMs - waited - 1);
      EXPECT_EQ(p->state.load(), PlayerState::Paused) << "held until its moment";
      clock.advance(1);
    }
    EXPECT_EQ(p->state.load(), PlayerState::Playing);
    EXPECT_FALSE(decoder->held());
    ASSERT_TRUE(hold->releasedAtMs());
    EXPECT_EQ(*hold->releasedAtMs() - cmd, c.resumesAfterMs);
    clock.advance(1000);
  }
}

// Playback moves on from the frame shown during the hold from the moment it resumes, not from
// when that frame was drawn.
TEST_F(DecoderTest, ThePositionMovesOnFromTheReleaseOfAHold) {
  FakePlayer* p = start();
  auto hold = std::make_shared<HeldSeek>(clock, 5000, clock.steadyNowMs() + 300);
  decoder->SeekToHeld(hold);
  hold->Arm();
  clock.advance(250 - HeldSeek::kResumeLeadMs);
  p->seeks.back()(5000);
  p->position = 5000;
  p->frameReady();
  decoder->RenderFrame();  // drawn 50 ms before the release
  clock.advance(50);
  ASSERT_EQ(p->state.load(), PlayerState::Playing);
  clock.advance(10);
  EXPECT_EQ(decoder->GetPosition(), 5010);
}

// Play and pause asked for during a hold are what it resumes to: play does not end it early,
// pause keeps playback paused at the release; a plain seek ends the hold at once.
TEST_F(DecoderTest, PlayAndPauseDuringAHoldAreKeptForItsRelease) {
  struct Case {
    const char* what;
    bool startPaused;
    std::vector<bool> asked;  // SetPaused calls during the hold
    PlayerState after;
  } cases[] = {
      {"playing, nothing asked", false, {}, PlayerState::Playing},
      {"paused during the hold", false, {true}, PlayerState::Paused},
      {"paused, then played", false, {true, false}, PlayerState::Playing},
      {"paused before, nothing asked", true, {}, PlayerState::Paused},
      {"paused before, played during the hold", true, {false}, PlayerState::Playing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer* p = start();
    if (c.startPaused) decoder->SetPaused(true);
    auto hold = std::make_shared<HeldSeek>(clock, 5000, clock.steadyNowMs() + 300);
    decoder->SeekToHeld(hold);
    hold->Arm();
    clock.advance(100);
    p->seeks.back()(5000);
    for (bool paused : c.asked) {
      decoder->SetPaused(paused);
      EXPECT_EQ(p->state.load(), PlayerState::Paused) << "still held";
    }
    clock.advance(199 - HeldSeek::kResumeLeadMs);
    EXPECT_EQ(p->state.load(), PlayerState::Paused);
    clock.advance(1);
    EXPECT_EQ(p->state.load(), c.after);
    EXPECT_FALSE(decoder->held());
  }

  FakePlayer* p = start();
  auto hold = std::make_shared<HeldSeek>(clock, 5000, clock.steadyNowMs() + 300);
  decoder->SeekToHeld(hold);
  hold->Arm();
  decoder->SeekTo(7000);
  EXPECT_EQ(p->state.load(), PlayerState::Playing) << "a plain seek ends the hold";
  EXPECT_FALSE(decoder->held());
}

// A held seek corrects a picture: it must land on its position and show nothing before it, so the
// player seeks exactly (a key-frame seek lands up to a key-frame interval early and plays what lies
// between). A picture that plays at or before the position by no more than the time until it is
// due is not sought at all: it is held where it is and resumes when that puts the position on
// screen in time (a display ahead of where it should be waits; nothing is shown twice).
TEST_F(DecoderTest, AHeldSeekIsExactOrHoldsAPictureThatCanWaitForItsPosition) {
  constexpr int64_t kNone = -1;
  constexpr int64_t kResume = HeldSeek::kResumeLeadMs;
  struct Case {
    const char* what;
    int64_t showing;  // the position of the picture drawn and playing (kNone: none drawn yet)
    bool seeks;
    int64_t resumesAfterMs;
  } cases[] = {
      {"nothing drawn yet: sought exactly", kNone, true, 300 - kResume},
      {"100 ms before the position: held there", 4900, false, 300 - 100 - kResume},
      {"on the position: held there", 5000, false, 300 - kResume},
      {"300 ms before it, the time until due: held there", 4700, false, 0},
      {"further before it than the time until due: sought exactly", 4500, true, 300 - kResume},
      {"past the position: sought exactly", 5100, true, 300 - kResume},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlayer* p = start();
    if (c.showing != kNone) {
      p->position = c.showing;
      firstFrame(p);
    }
    factory.journal->calls.clear();
    const int64_t cmd = clock.steadyNowMs();
    auto hold = std::make_shared<HeldSeek>(clock, 5000, cmd + 300);
    decoder->SeekToHeld(hold);
    hold->Arm();
    EXPECT_EQ(p->state.load(), PlayerState::Paused);
    if (c.seeks) {
      EXPECT_EQ(factory.journal->count("seek "), 1);
      EXPECT_TRUE(factory.journal->has("seek 5000 1026"));  // exact
      clock.advance(100);
      p->seeks.back()(5000);
      clock.runDue();
    } else {
      EXPECT_EQ(factory.journal->count("seek "), 0);
    }
    const int64_t waited = clock.steadyNowMs() - cmd;
    if (c.resumesAfterMs > waited) {
      clock.advance(c.resumesAfterMs - waited - 1);
      EXPECT_EQ(p->state.load(), PlayerState::Paused) << "held until its moment";
      clock.advance(1);
    } else {
      clock.runDue();
    }
    EXPECT_EQ(p->state.load(), PlayerState::Playing);
    ASSERT_TRUE(hold->releasedAtMs());
    EXPECT_EQ(*hold->releasedAtMs() - cmd, c.resumesAfterMs);
    clock.advance(1000);
  }
}

// Decoders moved by one held seek each resume so that the position is on screen when due, from
// where each landed (a picture held where it was, a seek's landing); one that never reports holds
// none past the bound.
TEST_F(DecoderTest, DecodersOfOneHeldSeekEachPutThePositionOnScreenWhenDue) {
  VideoDecoder second(factory, reaper, clock);
  ASSERT_TRUE(second.Initialize(&device));
  FakePlayer* a = start();
  ASSERT_TRUE(second.PlayVideo("/media/other.mp4", VideoDecoder::Fit, true, {}, 320, 180));
  FakePlayer* b = factory.last();
  for (bool aReports : {true, false}) {
    SCOPED_TRACE(aReports ? "both land" : "the seek never reports");
    b->position = 4900;  // b plays 100 ms before the position: held where it is
    b->state = PlayerState::Playing;
    b->frameReady();
    second.RenderFrame();
    const int64_t cmd = clock.steadyNowMs();
    auto hold = std::make_shared<HeldSeek>(clock, 5000, cmd + 300);
    decoder->SeekToHeld(hold);
    second.SeekToHeld(hold);
    hold->Arm();
    clock.advance(100);
    if (aReports) a->seeks.back()(4970);
    clock.runDue();
    struct Expect {
      FakePlayer* p;
      int64_t at;
    } expected[] = {{b, 300 - 100 - HeldSeek::kResumeLeadMs},
                    {a, aReports ? 300 - 30 - HeldSeek::kResumeLeadMs : 300 + HeldSeek::kReleaseBoundMs}};
    for (const Expect& e : expected) {
      clock.advance(e.at - (clock.steadyNowMs() - cmd) - 1);
      EXPECT_EQ(e.p->state.load(), PlayerState::Paused) << e.at;
      clock.advance(1);
      EXPECT_EQ(e.p->state.load(), PlayerState::Playing) << e.at;
    }
    EXPECT_EQ(hold->overran(), !aReports);
    clock.advance(1000);
    a->state = PlayerState::Playing;
  }
}

TEST_F(DecoderTest, PositionIsCarriedFromWhenTheFrameFellDueNotFromWhenItWasDrawn) {
  // The player announces a frame when it falls due; drawing it may start late (the render loop
  // busy with another output) and takes a varying while. The position follows the player's
  // timeline, so it is carried from the announcement.
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  p->position = 1000;
  p->frameReady();
  clock.advance(25);
  decoder->RenderFrame();
  clock.advance(5);
  EXPECT_EQ(decoder->GetPosition(), 1030);

  // Announced again before it was taken: the first announcement is when the frame fell due.
  p->position = 1033;
  p->frameReady();
  clock.advance(3);
  p->frameReady();
  clock.advance(10);
  decoder->RenderFrame();
  EXPECT_EQ(decoder->GetPosition(), 1046);

  // A frame held undrawn long past its announcement is not carried from that old moment.
  decoder->HoldDrawing(true);
  p->position = 1066;
  p->frameReady();
  clock.advance(VideoDecoder::kCarryLimitMs + 50);
  EXPECT_FALSE(decoder->RenderFrame());
  decoder->HoldDrawing(false);
  decoder->RenderFrame();
  EXPECT_EQ(decoder->GetPosition(), 1066);
}

// Frames 33 ms apart whose announcements come early or late by a few ms (a busy player thread).
// `jitter` repeats every eight frames and sums to zero.
constexpr int64_t kJitterMs[] = {8, -6, 4, -8, 6, -2, 2, -4};

TEST_F(DecoderTest, PositionFollowsTheMeanTimelineOfTheLastFramesNotOneLateAnnouncement) {
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  const int64_t t0 = clock.steadyNowMs() + 100;
  // Where the position should be: the frame times on the player's own timeline.
  auto truth = [&] { return 1000 + (clock.steadyNowMs() - t0); };
  int64_t worst = 0;
  for (int k = 0; k < 40; ++k) {
    clock.advance(t0 + 33 * k + kJitterMs[k % 8] - clock.steadyNowMs());
    p->position = 1000 + 33 * k;
    p->frameReady();
    decoder->RenderFrame();
    clock.advance(10);
    const int64_t error = decoder->GetPosition() - truth();
    // One frame's announcement places the first frames; from the fourth on the mean does.
    if (k >= static_cast<int>(VideoDecoder::kOffsetMinFrames) - 1) worst = std::max(worst, std::abs(error));
  }
  EXPECT_LE(worst, 1);
}

// A starved machine announces frames late, which pulls the mean back, and a frame announced far
// off the mean makes the read fall back to that frame's own carry: reads taken as playback runs
// on one timeline still never go back (a follower would take the step for a jump and correct it).
TEST_F(DecoderTest, ReadsNeverGoBackOnOneTimelineWhenFramesFallDueLate) {
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  const int64_t t0 = clock.steadyNowMs() + 100;
  // On time for 10 frames, then each 8 ms later than the last, then one 45 ms late.
  const auto lateness = [](int k) -> int64_t { return k < 10 ? 0 : k < 16 ? 8 * (k - 9) : 48 + 45; };
  int64_t previous = -1;
  for (int k = 0; k < 17; ++k) {
    clock.advance(t0 + 33 * k + lateness(k) - clock.steadyNowMs());
    p->position = 1000 + 33 * k;
    p->frameReady();
    decoder->RenderFrame();
    for (int r = 0; r < 3; ++r) {
      const int64_t read = decoder->GetPosition();
      EXPECT_GE(read, previous) << "frame " << k << ", read " << r;
      previous = read;
      clock.advance(5);
    }
  }
}

TEST_F(DecoderTest, TheMeanTimelineStartsAgainWhenTheFramesLeaveIt) {
  // After any of these the next frame alone places the position, not the mean of the frames
  // before: it never lags a real change.
  struct Case {
    const char* name;
    std::function<void(FakePlayer*)> change;
    int64_t nextPosition;
    int64_t nextDueAfterMs;  // after the last frame's
  } cases[] = {
      {"seek", [&](FakePlayer*) { decoder->SeekTo(4000); }, 4000, 33},
      {"pause and resume",
       [&](FakePlayer* p) {
         p->state = PlayerState::Paused;
         clock.advance(400);
         p->state = PlayerState::Playing;
       },
       1000 + 33 * 12, 433},
      {"loop wrap", [](FakePlayer*) {}, 0, 33},
      // A correction played faster for a while: the frames' offset moved meanwhile.
      {"a rate changed and back",
       [&](FakePlayer*) {
         decoder->SetRate(1.1);
         decoder->SetRate(1.0);
       },
       1000 + 33 * 12, 33},
      {"a stretch without frames", [](FakePlayer*) {}, 1000 + 33 * 16, 33 * 5},
  };
  for (const auto& c : cases) {
    FakePlayer* p = start();
    p->state = PlayerState::Playing;
    int64_t due = clock.steadyNowMs() + 100;
    for (int k = 0; k < 12; ++k) {
      clock.advance(due + 33 * k - clock.steadyNowMs());
      p->position = 1000 + 33 * k;
      p->frameReady();
      decoder->RenderFrame();
    }
    const int64_t last = clock.steadyNowMs();
    c.change(p);
    // The new frame falls due 7 ms off the old timeline's pace, within the average's reach.
    clock.advance(last + c.nextDueAfterMs + 7 - clock.steadyNowMs());
    p->position = c.nextPosition;
    p->frameReady();
    decoder->RenderFrame();
    clock.advance(10);
    EXPECT_EQ(decoder->GetPosition(), c.nextPosition + 10) << c.name;
  }
}

// A virtual clock that tells when a thread other than the one that made it has read it.
class WatchedClock : public qv::VirtualClock {
 public:
  int64_t steadyNowMs() const override {
    const int64_t now = VirtualClock::steadyNowMs();
    if (std::this_thread::get_id() != owner_) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++foreignReads_;
      read_.notify_all();
    }
    return now;
  }
  // Waits for such a read; a generous bound keeps a read that never comes from hanging the test.
  void waitForForeignRead() const {
    std::unique_lock<std::mutex> lock(mutex_);
    read_.wait_for(lock, std::chrono::seconds(5), [this] { return foreignReads_ > 0; });
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable int foreignReads_ = 0;
};

TEST(DecoderPositionRead, AReadThatWaitsForADrawAnswersAsOfTheMiddleOfItsWait) {
  // The caller takes an answer as of the middle of its request; a read asked while a frame is
  // being drawn waits for the draw, so it answers as of the middle of that wait.
  LogRecorder log;
  WatchedClock clock;
  FakePlayerFactory factory;
  InlineReaper reaper;
  FakeDevice device;
  VideoDecoder decoder(factory, reaper, clock);
  ASSERT_TRUE(decoder.Initialize(&device));
  ASSERT_TRUE(decoder.PlayVideo("/media/clip.mp4", VideoDecoder::Fit, true, {}, 320, 180));
  FakePlayer* p = factory.last();
  p->state = PlayerState::Playing;
  p->position = 1000;
  p->frameReady();
  decoder.RenderFrame();

  // The next frame falls due 33 ms later and takes 20 ms to draw; the read is asked as the
  // drawing starts.
  clock.advance(33, false);
  p->position = 1033;
  p->frameReady();
  int64_t read = -1;
  std::thread reader;
  p->onRender = [&] {
    reader = std::thread([&] { read = decoder.GetPosition(); });
    clock.waitForForeignRead();
    clock.advance(20, false);
  };
  decoder.RenderFrame();
  reader.join();
  p->onRender = nullptr;
  // Asked when the frame fell due, answered 20 ms later: 10 ms past that frame.
  EXPECT_EQ(read, 1043);
}

TEST_F(DecoderTest, SeekWithoutCompletionOpensGateAtDeadlineWithWarning) {
  FakePlayer* p = start();
  firstFrame(p);
  decoder->SeekTo(2000);
  const int gen = decoder->generation();
  clock.advance(699);
  decoder->RenderFrame();
  EXPECT_TRUE(decoder->gateClosed());
  clock.advance(1);
  decoder->RenderFrame();
  EXPECT_FALSE(decoder->gateClosed());
  EXPECT_EQ(log.count("W VIDEO_DECODER Audio gate released by deadline (gen " + std::to_string(gen) +
                      ") \xE2\x80\x94 seek completion callback never fired"),
            1);
}

TEST_F(DecoderTest, SupersededAndLateSeekCompletionsDoNotOpenTheGate) {
  FakePlayer* p = start();
  firstFrame(p);
  decoder->SeekTo(1000);
  decoder->SeekTo(3000);
  ASSERT_EQ(p->seeks.size(), 2u);
  p->seeks[0](kSeekSkipped);  // the first was skipped for the second
  decoder->RenderFrame();
  EXPECT_TRUE(decoder->gateClosed());
  p->seeks[0](990);  // even a stray late result of the older seek cannot settle the newer one
  decoder->RenderFrame();
  EXPECT_TRUE(decoder->gateClosed());
  p->seeks[1](2990);
  p->seeks[0](990);  // and cannot lower what the newer one settled
  decoder->RenderFrame();
  EXPECT_FALSE(decoder->gateClosed());
}

TEST_F(DecoderTest, CompletionArrivingAfterDecoderIsGoneIsHarmless) {
  FakePlayer* p = start();
  decoder->SeekTo(1000);
  auto completion = p->seeks.back();
  decoder.reset();
  completion(1000);  // touches only the shared seek state
  SUCCEED();
}

TEST_F(DecoderTest, CallsWithoutPlayerDoNothing) {
  decoder->SeekTo(100);
  decoder->SetPaused(true);
  EXPECT_EQ(decoder->GetPosition(), 0);
  EXPECT_FALSE(decoder->RenderFrame());
  EXPECT_EQ(factory.journal->created, 0);
}

TEST_F(DecoderTest, StopDetachesCallbacksAndClearsQueuedMedia) {
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  decoder->Stop();
  EXPECT_TRUE(factory.journal->has("next  -1 2"));
  EXPECT_TRUE(factory.journal->has("surface -1x-1"));
  EXPECT_EQ(log.count("I VIDEO_DECODER Video stopped"), 1);
  EXPECT_EQ(factory.journal->destroyed, 1);
  EXPECT_TRUE(decoder->path().empty());
}

TEST_F(DecoderTest, WedgedPlayerIsQuarantinedAndDestroyedOnlyOnceStopped) {
  factory.stopsOnRequest = false;
  FakePlayer* p = start();
  p->state = PlayerState::Playing;
  decoder->Stop();
  EXPECT_EQ(decoder->quarantinedCount(), 1u);
  EXPECT_EQ(factory.journal->destroyed, 0);
  EXPECT_EQ(log.countContaining("quarantining the wedged player"), 1);

  decoder->Stop();  // still running: kept
  EXPECT_EQ(decoder->quarantinedCount(), 1u);
  p->state = PlayerState::Stopped;  // it finally stops
  decoder->Stop();
  EXPECT_EQ(decoder->quarantinedCount(), 0u);
  EXPECT_EQ(factory.journal->destroyed, 1);
}

TEST(DecoderReaperTest, DestroyedDecoderHandsWedgedPlayerToBackgroundReaperNeverDestroyingItWhileRunning) {
  LogRecorder log;
  FakePlayerFactory factory;
  factory.stopsOnRequest = false;
  FakeDevice device;
  BackgroundPlayerReaper reaper(5);
  FakePlayer* p = nullptr;
  {
    VideoDecoder decoder(factory, reaper);
    ASSERT_TRUE(decoder.Initialize(&device));
    ASSERT_TRUE(decoder.PlayVideo("/m.mp4", 0, true, {}, 16, 16));
    p = factory.last();
    p->state = PlayerState::Playing;
  }  // the destructor stops (quarantine) and gives the player away
  ASSERT_TRUE(waitForAWholeLook(*factory.journal, 1)) << "the reaper never looked at the player";
  EXPECT_EQ(factory.journal->destroyed, 0);
  EXPECT_EQ(reaper.Pending(), 1u);
  p->state = PlayerState::Stopped;
  ASSERT_TRUE(waitUntil([&] { return reaper.Pending() == 0; }));
  std::lock_guard<std::mutex> l(factory.journal->mutex);
  ASSERT_EQ(factory.journal->destroyed, 1);
  EXPECT_NE(factory.journal->destroyedOn[0], std::this_thread::get_id());
}

TEST_F(DecoderTest, PlayFailsCleanlyWithoutDeviceOrTarget) {
  VideoDecoder bare(factory, reaper, clock);
  EXPECT_FALSE(bare.PlayVideo("/m.mp4", 0, true, {}, 16, 16));
  EXPECT_EQ(log.count("E VIDEO_DECODER PlayVideo called before Initialize"), 1);
  EXPECT_FALSE(bare.Initialize(nullptr));

  device.failTargets = true;
  EXPECT_FALSE(decoder->PlayVideo("/m.mp4", 0, true, {}, 16, 16));
  EXPECT_EQ(log.count("E VIDEO_DECODER Failed to create render texture 16x16, hr=0x00000506"), 1);
  EXPECT_EQ(log.count("E VIDEO_DECODER Failed to create render target for video"), 1);
  EXPECT_EQ(factory.journal->created, 0);
}

}  // namespace

namespace {

TEST(MpvDecoderNames, PriorityListMapsToOneHwdecChoice) {
  struct Case {
    std::vector<std::string> names;
    bool software;
    std::string hwdec;
  } cases[] = {
      {{"D3D11", "MFT:d3d=11", "FFmpeg"}, false, "no"},  // other platforms' names skipped
      {{"D3D11", "VAAPI", "FFmpeg"}, false, "vaapi"},
      {{"QSV", "FFmpeg"}, false, "vaapi"},
      {{"NVDEC", "CUDA"}, false, "nvdec"},
      {{"VT"}, false, "auto-safe"},  // nothing means anything here: the core picks
      {{"auto"}, false, "auto-safe"},
      {{"VAAPI"}, true, "no"},  // tests and benchmarks decode in software
  };
  for (const auto& c : cases) EXPECT_EQ(MpvMediaPlayer::HwdecFor(c.names, c.software), c.hwdec);
}

TEST(MpvTimelineRenewal, TheStandbyIsPreparedSecondsAheadEvenForAShortClip) {
  // Preparing a standby (a new core, its timeline loaded, its first frame decoded) takes seconds
  // on a busy machine; one pass of a short clip is not enough time for it.
  struct Case {
    double position, pass;
    int passes;
    bool due;
  } cases[] = {
      // Passes of 3 s: the final pass starts at 5997 s.
      {0.0, 3.0, 2000, false},
      {5997.0 - 10.5, 3.0, 2000, false},
      {5997.0 - 9.9, 3.0, 2000, true},  // more than three passes ahead
      {5997.0 - 0.5, 3.0, 2000, true},
      // Passes of 0.2 s: the final pass starts at 399.8 s; the lead spans some fifty passes.
      {399.8 - 10.1, 0.2, 2000, false},
      {399.8 - 9.9, 0.2, 2000, true},
      // Passes of a minute: from the start of the pass before the final one (at 119880 s).
      {119880.0 - 1.0, 60.0, 2000, false},
      {119880.0, 60.0, 2000, true},
      {0.0, 3.0, 2, true},      // a timeline of two passes renews from its start
      {0.0, 0.0, 2000, false},  // no duration known yet
  };
  for (const auto& c : cases)
    EXPECT_EQ(MpvMediaPlayer::RenewalDue(c.position, c.pass, c.passes), c.due) << c.position << " of " << c.pass;
}

}  // namespace
