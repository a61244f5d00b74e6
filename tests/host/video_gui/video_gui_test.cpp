// Real libmpv and real GL under the X display: a generated clip decoded once and shown on two
// "windows" (readers in their own contexts of the shared group, as output windows are), one of
// them cropped, checked by reading pixels back; pause, seek and position on the real file; what a
// short loop played over its passes.
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/video/player_reaper.h"
#include "host/video/video_layer_factory.h"
#include "support/media/ffmpeg_run.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using namespace native_live_window;
using namespace video;

namespace {

// Output windows share textures with the compositor only inside Qt's shared context group,
// which must be asked for before the application object exists.
const bool kShareContexts = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();

struct Rgb {
  int r, g, b;
};

// Reads what a window would draw: the frame's source rectangle of the shared texture scaled onto
// a w x h target, in this context (not the compositor's).
class ReaderWindow {
 public:
  ReaderWindow(int w, int h) : w_(w), h_(h) {
    surface_.setFormat(QSurfaceFormat::defaultFormat());
    surface_.create();
    ctx_.setShareContext(QOpenGLContext::globalShareContext());
    ok_ = ctx_.create() && ctx_.makeCurrent(&surface_);
    if (!ok_) return;
    auto* f = ctx_.extraFunctions();
    f->glGenTextures(1, &tex_);
    f->glBindTexture(GL_TEXTURE_2D, tex_);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glGenFramebuffers(1, &dst_);
    f->glBindFramebuffer(GL_FRAMEBUFFER, dst_);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
    f->glGenFramebuffers(1, &src_);
    ctx_.doneCurrent();
  }
  bool ok() const { return ok_; }

  // Pulls one frame; false when the source has nothing to show.
  bool draw(VideoFrameSource& source, VideoFrame* frame) {
    ctx_.makeCurrent(&surface_);
    auto* f = ctx_.extraFunctions();
    if (!source.acquireFrame(*frame)) {
      ctx_.doneCurrent();
      return false;
    }
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, src_);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->texture, 0);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_);
    const int x0 = static_cast<int>(frame->sourceX), y0 = static_cast<int>(frame->sourceY);
    f->glBlitFramebuffer(x0, y0, x0 + static_cast<int>(frame->sourceWidth), y0 + static_cast<int>(frame->sourceHeight),
                         0, 0, w_, h_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    f->glFinish();
    source.releaseFrame();
    pixels_.assign(static_cast<size_t>(w_) * h_ * 4, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, dst_);
    f->glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ctx_.doneCurrent();
    return true;
  }
  // Row 0 is texture row 0, the top of the picture.
  Rgb at(int x, int row) const {
    const size_t i = (static_cast<size_t>(row) * w_ + x) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }

 private:
  int w_, h_;
  QOffscreenSurface surface_;
  QOpenGLContext ctx_;
  bool ok_ = false;
  unsigned tex_ = 0, dst_ = 0, src_ = 0;
  std::vector<uint8_t> pixels_;
};

class Host : public VideoLayerHost {
 public:
  std::vector<std::string> windowDisplayIds() const override { return {"A", "B", "C"}; }
  bool prepareWindowForVideo(const std::string& id, VideoDisplayGeometry* g) override {
    *g = id == "A" ? VideoDisplayGeometry{64, 64, true} : VideoDisplayGeometry{32, 32, false};
    return true;
  }
  void releaseWindowFromVideo(const std::string&) override {}
  void attachVideo(const std::string& id, std::shared_ptr<VideoFrameSource> s) override { sources[id] = std::move(s); }
  std::map<std::string, std::shared_ptr<VideoFrameSource>> sources;
};

bool near(Rgb c, Rgb want) {
  return std::abs(c.r - want.r) < 60 && std::abs(c.g - want.g) < 60 && std::abs(c.b - want.b) < 60;
}

::testing::AssertionResult colourIs(Rgb c, Rgb want) {
  if (near(c, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << c.r << "," << c.g << "," << c.b << ") want (" << want.r << ","
                                       << want.g << "," << want.b << ")";
}

class VideoGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kShareContexts);
    ASSERT_TRUE(dir.isValid());
    // Four quadrants: red, green / blue, white; every frame a key frame (as the transcode presets
    // for playback make them), so a key-frame seek lands on the frame it asks for.
    clip = dir.filePath("quadrants.mp4").toStdString();
    const QStringList args =
        QString(
            "-v error -y -f lavfi -i color=c=red:s=32x32:r=25:d=4 -f lavfi -i color=c=lime:s=32x32:r=25:d=4 -f lavfi "
            "-i color=c=blue:s=32x32:r=25:d=4 -f lavfi -i color=c=white:s=32x32:r=25:d=4 -filter_complex "
            "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack -c:v libx264 -pix_fmt yuv444p -g 1")
            .split(' ')
        << QString::fromStdString(clip);
    qvtest::writeWithFfmpeg(args, QString::fromStdString(clip));
    ASSERT_FALSE(HasFailure());
    MpvPlayerOptions o;
    o.audioOutput = "null";
    o.softwareOnly = true;
    layer = CreateVideoLayer(host, o);
  }
  void TearDown() override {
    if (layer) layer->shutdown();
    layer.reset();
    // Players are destroyed on the reaper's thread and hold the GL device; let them go while the
    // application (and its X connection) still exists.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (BackgroundPlayerReaper::Instance().Pending() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Decoder "k" on A and, cropped, on B; with `control`, a second decoder of the same clip on C.
  void applyTopology(bool control = false) {
    const auto decoder = [&](const char* key) {
      return qv::ValueMap{{"key", key},        {"path", clip},
                          {"canvasWidth", 64}, {"canvasHeight", 64},
                          {"fitMode", 2},      {"decoderPriority", qv::ValueList{qv::Value("FFmpeg")}}};
    };
    qv::ValueMap a{{"displayId", "A"}, {"decoderKey", "k"}};
    qv::ValueMap b{{"displayId", "B"}, {"decoderKey", "k"}, {"cropX", 32},
                   {"cropY", 0},       {"cropWidth", 32},   {"cropHeight", 32}};
    qv::ValueList decoders{decoder("k")}, assignments{a, b};
    if (control) {
      decoders.push_back(decoder("c"));
      assignments.push_back(qv::ValueMap{{"displayId", "C"}, {"decoderKey", "c"}});
    }
    bool ok = false;
    layer->setVideoTopology(qv::ValueMap{{"decoders", decoders}, {"assignments", assignments}},
                            [&](qv::MethodResponse r) { ok = r.ok(); });
    ASSERT_TRUE(ok);
    bool done = false;
    layer->setVideoOpacity(1.f, 0, [&] { done = true; });
    ASSERT_TRUE(done);
  }
  // Polls a window until it has a frame (or 5 s pass).
  bool drawWhenReady(ReaderWindow& w, const std::string& id, VideoFrame* f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (host.sources.count(id) && host.sources[id] && w.draw(*host.sources[id], f)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int64_t position(const std::string& display = "A") { return layer->getPositionForDisplay(display); }

  QTemporaryDir dir;
  std::string clip;
  Host host;
  std::unique_ptr<VideoLayer> layer;
};

TEST_F(VideoGuiTest, OneDecoderOnTwoWindowsOneCroppedCheckedByPixels) {
  applyTopology();
  ReaderWindow whole(64, 64), cropped(32, 32);
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(cropped.ok());
  VideoFrame fa, fb;
  ASSERT_TRUE(drawWhenReady(whole, "A", &fa));
  ASSERT_TRUE(drawWhenReady(cropped, "B", &fb));
  // Both windows sample the same decoded texture.
  EXPECT_EQ(fa.texture != 0, true);
  EXPECT_EQ(fa.textureWidth, 64);
  EXPECT_FLOAT_EQ(fa.opacity, 1.f);
  EXPECT_TRUE(colourIs(whole.at(8, 8), {255, 0, 0}));
  EXPECT_TRUE(colourIs(whole.at(56, 8), {0, 255, 0}));
  EXPECT_TRUE(colourIs(whole.at(8, 56), {0, 0, 255}));
  EXPECT_TRUE(colourIs(whole.at(56, 56), {255, 255, 255}));
  // The cropped window shows only the top-right quadrant, over its whole area.
  EXPECT_EQ(fb.sourceX, 32);
  EXPECT_EQ(fb.sourceWidth, 32);
  for (auto [x, y] : {std::pair{2, 2}, {29, 2}, {2, 29}, {29, 29}})
    EXPECT_TRUE(colourIs(cropped.at(x, y), {0, 255, 0}));

  // An empty topology takes the picture away.
  bool ok = false;
  layer->setVideoTopology(qv::ValueMap{{"decoders", qv::ValueList{}}, {"assignments", qv::ValueList{}}},
                          [&](qv::MethodResponse r) { ok = r.ok(); });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(layer->topologyActive());
  EXPECT_EQ(position(), 0);
}

TEST_F(VideoGuiTest, PauseSeekAndPositionOnARealFile) {
  applyTopology(true);
  const auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((position() < 300 || position("C") < 300) && std::chrono::steady_clock::now() < end) wait(20);
  ASSERT_GE(position(), 300) << "playback did not advance";
  ASSERT_GE(position("C"), 300) << "the control decoder did not start";

  // Paused once the player says so; meanwhile the control decoder on C plays 400 ms on.
  qvtest::RecordingLogSink log;
  layer->setVideoPausedForDisplay("A", true);
  const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.count("MDK state: Paused") == 0 && std::chrono::steady_clock::now() < pauseEnd) wait(5);
  ASSERT_EQ(log.count("MDK state: Paused"), 1) << "the player never paused";
  const int64_t paused = position();
  const int64_t control = position("C");
  const auto controlEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (position("C") < control + 400 && std::chrono::steady_clock::now() < controlEnd) wait(20);
  ASSERT_GE(position("C"), control + 400) << "the control decoder stopped";
  EXPECT_EQ(position(), paused);

  // On all-intra content the key-frame seek lands within a frame (40 ms) of its position.
  // B shows the same decoder.
  layer->seekToForDisplay("B", 2610);
  const auto seekEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::abs(position() - 2610) >= 40 && std::chrono::steady_clock::now() < seekEnd) wait(20);
  EXPECT_LT(std::abs(position() - 2610), 40);

  layer->setVideoPausedAll(false);
  const auto playEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (position() <= 2800 && std::chrono::steady_clock::now() < playEnd) wait(20);
  EXPECT_GT(position(), 2800);
  EXPECT_EQ(layer->getPositionForDisplay("nobody"), 0);
}

// A 0.4 s clip looping on the real player: what was played goes on growing with every pass, by
// about the clip's length each, and never faster than time passes.
TEST_F(VideoGuiTest, WhatALoopPlayedGrowsOverItsPasses) {
  clip = dir.filePath("short.mp4").toStdString();
  qvtest::writeWithFfmpeg(QString("-v error -y -f lavfi -i testsrc2=size=32x32:rate=25:duration=0.4 -c:v libx264 "
                                  "-pix_fmt yuv444p -g 1")
                                  .split(' ')
                              << QString::fromStdString(clip),
                          QString::fromStdString(clip));
  ASSERT_FALSE(HasFailure());
  const auto started = std::chrono::steady_clock::now();
  applyTopology();
  const auto played = [&] { return layer->getPlayedForDisplay("A").value_or(VideoPlayed{-1, -1}); };
  const auto end = started + std::chrono::seconds(30);
  while (played().passes < 6 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const VideoPlayed p = played();
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  ASSERT_GE(p.passes, 6) << "the clip did not loop";
  // Six passes begun after the first: more than five whole passes played (a frame's step at each
  // wrap is estimated from the clip's length).
  EXPECT_GE(p.playedMs, 5 * 400);
  EXPECT_LE(p.playedMs, elapsed);
  EXPECT_FALSE(layer->getPlayedForDisplay("nobody").has_value());
}

// A decoder made anew (a rebuild, a scene change) is sought at once, while its file still loads:
// it starts there, not at the file's beginning. A held seek is reported landed once it has.
TEST_F(VideoGuiTest, ASeekAskedWhileTheFileLoadsIsWhereItStarts) {
  const auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  applyTopology();
  layer->seekToAll(2600);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (position() == 0 && std::chrono::steady_clock::now() < end) wait(5);
  const int64_t first = position();
  EXPECT_GE(first, 2600 - 40) << "the seek was lost and the file started from its beginning";
  EXPECT_LT(first, 3600);

  // A held seek's landing is told on the event loop, once its frame is drawn: events run while
  // it is waited for, as they do in the program.
  std::atomic<bool> landed{false};
  layer->seekToAllHeld(1000, 300, [&] { landed = true; });
  ASSERT_TRUE(qvtest::waitFor([&] { return landed.load(); }, 5000));
  EXPECT_LT(std::abs(position() - 1000), 300) << "reported landed before it had";
}

}  // namespace

// Live decoders of a clip with sound that open at the same time, on the system's own sound
// output: each plays (where no sound output answers, without sound), and none is held or broken
// by another's search for one. Round after round, as the outputs of a run open their decoders.
TEST_F(VideoGuiTest, DecodersOfAClipWithSoundOpeningTogetherEachPlay) {
  clip = dir.filePath("sound.mp4").toStdString();
  qvtest::writeWithFfmpeg(QString("-v error -y -f lavfi -i testsrc2=size=32x32:rate=25:duration=3 -f lavfi "
                                  "-i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv444p -g 1 -c:a aac")
                                  .split(' ')
                              << QString::fromStdString(clip),
                          QString::fromStdString(clip));
  ASSERT_FALSE(HasFailure());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    layer->shutdown();
    layer.reset();
    MpvPlayerOptions o;
    o.softwareOnly = true;  // the sound output left to the player
    layer = CreateVideoLayer(host, o);
    const auto decoder = [&](const char* key) {
      return qv::ValueMap{{"key", key},        {"path", clip},
                          {"canvasWidth", 64}, {"canvasHeight", 64},
                          {"fitMode", 2},      {"decoderPriority", qv::ValueList{qv::Value("FFmpeg")}}};
    };
    qv::ValueList decoders{decoder("a"), decoder("b"), decoder("c")};
    qv::ValueList assignments{qv::ValueMap{{"displayId", "A"}, {"decoderKey", "a"}},
                              qv::ValueMap{{"displayId", "B"}, {"decoderKey", "b"}},
                              qv::ValueMap{{"displayId", "C"}, {"decoderKey", "c"}}};
    bool ok = false;
    layer->setVideoTopology(qv::ValueMap{{"decoders", decoders}, {"assignments", assignments}},
                            [&](qv::MethodResponse r) { ok = r.ok(); });
    ASSERT_TRUE(ok);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((position("A") < 300 || position("B") < 300 || position("C") < 300) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(position("A"), 300) << "a decoder stood still";
    EXPECT_GE(position("B"), 300) << "a decoder stood still";
    EXPECT_GE(position("C"), 300) << "a decoder stood still";
  }
}
