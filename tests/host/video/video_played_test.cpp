// What a decoder has played, on fake players and virtual time: it goes on growing over every pass
// of a looping clip, where the position comes back to the same values; it stands still when no
// new frame is drawn, whatever the player's position does; a seek adds nothing; a new file
// starts it again.
#include "support/qv_test.h"
#include "support/video/video_fakes.h"

using namespace video;
using namespace vtest;

namespace {

class PlayedTest : public qvtest::UserDirTest {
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
  FakePlayer* start(int64_t lengthMs, bool loop = true) {
    EXPECT_TRUE(decoder->PlayVideo("/media/clip.mp4", VideoDecoder::Fit, loop, {}, 320, 180));
    FakePlayer* p = factory.last();
    p->durationMs = lengthMs;
    p->state = PlayerState::Playing;
    return p;
  }
  // One frame of 30 fps playback: it falls due 33 ms after the last, at `position`, and is drawn.
  void frame(FakePlayer* p, int64_t position) {
    clock.advance(33);
    p->position = position;
    p->frameReady();
    decoder->RenderFrame();
  }
  // Plays `frames` frames of a clip of `lengthMs` at 30 fps from its start: frame i of a pass is
  // at i × 1000 / 30 ms, and a pass has lengthMs × 30 / 1000 frames.
  void playLoop(FakePlayer* p, int64_t lengthMs, int frames, int* index) {
    const int perPass = static_cast<int>(lengthMs * 30 / 1000);
    for (int n = 0; n < frames; ++n, ++*index) frame(p, (*index % perPass) * 1000 / 30);
  }

  LogRecorder log;
  FakePlayerFactory factory;
  InlineReaper reaper;
  FakeDevice device;
  std::unique_ptr<VideoDecoder> decoder;
};

TEST_F(PlayedTest, GrowsOverEveryPassOfALoopWhileThePositionComesBack) {
  for (int64_t lengthMs : {100, 400, 1000, 2500}) {
    SCOPED_TRACE(lengthMs);
    FakePlayer* p = start(lengthMs);
    int index = 0;
    // Twenty seconds in two halves of 300 frames, a whole number of passes of every length here:
    // the position is where it was ten seconds before; what was played is ten seconds further on,
    // with as many more passes as fit in ten seconds.
    playLoop(p, lengthMs, 300, &index);
    const int64_t positionThen = decoder->GetPosition();
    const VideoDecoder::PlayedSoFar then = decoder->Played();
    playLoop(p, lengthMs, 300, &index);
    EXPECT_EQ(decoder->GetPosition(), positionThen);
    const VideoDecoder::PlayedSoFar now = decoder->Played();
    // 600 frames of 1000/30 ms each, counted from the first one drawn: 599 frame steps.
    EXPECT_NEAR(now.playedMs, 599 * 1000 / 30, 2);
    EXPECT_NEAR(now.playedMs - then.playedMs, 10000, 2);
    EXPECT_EQ(now.passes, 600 / (lengthMs * 30 / 1000) - 1);
    EXPECT_EQ(now.passes - then.passes, 10000 / lengthMs);
  }
}

TEST_F(PlayedTest, StandsStillWhenNoNewFrameIsDrawnWhateverThePositionDoes) {
  FakePlayer* p = start(1000);
  int index = 0;
  playLoop(p, 1000, 60, &index);
  const VideoDecoder::PlayedSoFar before = decoder->Played();
  ASSERT_GT(before.playedMs, 1900);

  const int64_t lastDrawn = p->position;
  // No frame comes while the player's clock runs on (a stalled render path).
  for (int k = 1; k <= 60; ++k) {
    clock.advance(33);
    p->position = (lastDrawn + k * 33) % 1000;
    EXPECT_FALSE(decoder->RenderFrame());
  }
  // Frames are announced but the picture drawn is the last one again each time (a decoder that
  // stopped delivering new pictures).
  for (int k = 0; k < 60; ++k) frame(p, lastDrawn);
  const VideoDecoder::PlayedSoFar after = decoder->Played();
  EXPECT_EQ(after.playedMs, before.playedMs);
  EXPECT_EQ(after.passes, before.passes);
}

TEST_F(PlayedTest, ASeekAddsNothingAndANewFileStartsAgain) {
  FakePlayer* p = start(30000);
  for (int64_t pos = 1000; pos <= 2000; pos += 100) frame(p, pos);
  EXPECT_EQ(decoder->Played().playedMs, 1000);
  // Back to 200 by a seek: neither a pass nor played time; counting goes on from the next frame.
  decoder->SeekTo(200);
  frame(p, 200);
  frame(p, 300);
  EXPECT_EQ(decoder->Played().playedMs, 1100);
  EXPECT_EQ(decoder->Played().passes, 0);

  // A file that does not loop going back without a seek is no pass either.
  FakePlayer* once = start(30000, false);
  EXPECT_EQ(decoder->Played().playedMs, 0);
  frame(once, 1000);
  frame(once, 1100);
  frame(once, 400);
  EXPECT_EQ(decoder->Played().playedMs, 100);
  EXPECT_EQ(decoder->Played().passes, 0);
}

// What the output gave a decoder to draw is the render loop's own time while the decoder plays: a
// loop that goes round gives all the time that passed, a loop that stands still between passes
// (a machine short of processor time) gives a frame's time per pass, and a paused decoder is
// given nothing. A decoder that stopped drawing is given the time all the same.
TEST_F(PlayedTest, DrawableIsWhatTheRenderLoopGaveWhileTheDecoderPlayed) {
  FakePlayer* p = start(60000);
  // Passes every 4 ms, a frame every 33 ms, for 2 s.
  auto run = [&](int64_t ms, int64_t passGapMs, bool frames) {
    for (int64_t t = 0; t < ms; t += passGapMs) {
      clock.advance(passGapMs);
      if (frames && (t / 33) != ((t + passGapMs) / 33)) {
        p->position += 33;
        p->frameReady();
      }
      decoder->RenderFrame();
    }
  };
  run(2000, 4, true);
  VideoDecoder::PlayedSoFar then = decoder->Played();
  EXPECT_NEAR(then.drawableMs, 2000, 8);
  EXPECT_NEAR(then.playedMs, then.drawableMs, 70);

  // Starved: a pass every 500 ms for 2 s, each drawing the frame that is due by then.
  for (int k = 0; k < 4; ++k) {
    clock.advance(500);
    p->position += 500;
    p->frameReady();
    decoder->RenderFrame();
  }
  VideoDecoder::PlayedSoFar now = decoder->Played();
  EXPECT_EQ(now.drawableMs - then.drawableMs, 4 * VideoDecoder::kDrawablePassMs);
  EXPECT_EQ(now.playedMs - then.playedMs, 2000);

  // Paused: the loop goes round, the decoder is given nothing.
  then = now;
  decoder->SetPaused(true);
  run(1000, 4, false);
  EXPECT_EQ(decoder->Played().drawableMs, then.drawableMs);

  // Playing again but drawing nothing new (a decoder that stopped): given the time, played none.
  decoder->SetPaused(false);
  then = decoder->Played();
  run(1000, 4, false);
  now = decoder->Played();
  EXPECT_NEAR(now.drawableMs - then.drawableMs, 1000, 8);
  EXPECT_EQ(now.playedMs, then.playedMs);
}

}  // namespace
