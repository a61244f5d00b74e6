// The whole video path on real output windows under the X display: a generated clip decoded by
// libmpv once, sent through the live output channel's `setVideoTopology` to two output windows,
// one of them cropped, and checked by reading back the pixels the windows presented.
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "host/native_live_window/native_live_window_plugin.h"
#include "host/shell/host_entry.h"
#include "host/video/gl_render_device.h"
#include "host/video/player_reaper.h"
#include "host/video/video_layer_factory.h"
#include "support/live_window/presented_pixels.h"
#include "support/media/ffmpeg_run.h"
#include "support/qv_test.h"

using video::GlRenderDevice;

// As the host starts (web views, shared GL contexts, reset notification).
extern "C" void qvTestBeforeApplication(int&, char**) { host::PrepareBeforeApplication(); }

namespace {

using namespace native_live_window;
using namespace video;

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 15000) { return qvtest::waitFor(done, timeoutMs); }

class VideoOutputGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // 64x32: left half red, right half blue; a key frame every frame.
    clip = dir.filePath("halves.mp4").toStdString();
    const QStringList args =
        QString(
            "-v error -y -f lavfi -i color=c=red:s=32x32:r=25:d=6 -f lavfi -i color=c=blue:s=32x32:r=25:d=6 "
            "-filter_complex [0][1]hstack -c:v libx264 -pix_fmt yuv444p -g 1")
            .split(' ')
        << QString::fromStdString(clip);
    qvtest::writeWithFfmpeg(args, QString::fromStdString(clip));
    ASSERT_FALSE(HasFailure());

    plugin = std::make_unique<NativeLiveWindowPlugin>(m.host(), NativeLiveWindowPlugin::SurfaceFactory{},
                                                      [](VideoLayerHost& host) {
                                                        MpvPlayerOptions o;
                                                        o.audioOutput = "null";
                                                        o.softwareOnly = true;
                                                        return CreateVideoLayer(host, o);
                                                      });
    app = std::make_unique<qv::MethodChannel>(m.app(), "com.quorvel.native_live_window");
  }
  void TearDown() override {
    if (app) call("closeAll", {});
    app.reset();
    plugin.reset();
    qvtest::drainEvents();
    // Players are destroyed on the reaper's thread and hold the GL device: let them go while
    // the application still exists.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (BackgroundPlayerReaper::Instance().Pending() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  qv::MethodResponse call(const std::string& method, qv::Value args, int timeoutMs = 15000) {
    std::optional<qv::MethodResponse> out;
    app->invokeMethod(method, std::move(args), [&](qv::MethodResponse r) { out = std::move(r); });
    if (!WaitFor([&] { return out.has_value(); }, timeoutMs)) throw std::runtime_error(method + " not answered");
    return *out;
  }
  void show(const std::string& id, int x, int w, int h) {
    auto r = call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                         {"name", qv::Value(id)},
                                         {"x", qv::Value(x)},
                                         {"y", qv::Value(0)},
                                         {"width", qv::Value(w)},
                                         {"height", qv::Value(h)},
                                         {"isPrimary", qv::Value(x == 0)}}));
    ASSERT_TRUE(r.ok()) << r.error.message;
    ASSERT_TRUE(WaitFor([&] { return plugin->window(id)->frames_presented() > 0; })) << "no frame presented";
  }
  // The topology: one decoder of the clip's size on A (whole) and B (cropped to `cropX`).
  qv::MethodResponse topology(int cropX) {
    qv::ValueMap decoder{{"key", qv::Value("k")},         {"path", qv::Value(clip)}, {"canvasWidth", qv::Value(64)},
                         {"canvasHeight", qv::Value(32)}, {"fitMode", qv::Value(2)}, {"loop", qv::Value(true)}};
    qv::ValueMap a{{"displayId", qv::Value("A")}, {"decoderKey", qv::Value("k")}};
    qv::ValueMap b{{"displayId", qv::Value("B")}, {"decoderKey", qv::Value("k")}, {"cropX", qv::Value(cropX)},
                   {"cropY", qv::Value(0)},       {"cropWidth", qv::Value(32)},   {"cropHeight", qv::Value(32)}};
    return call("setVideoTopology", Map({{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})},
                                         {"assignments", qv::Value(qv::ValueList{qv::Value(a), qv::Value(b)})}}));
  }
  // A run's start: the window cleared to black and presented, `frames` times over.
  ::testing::AssertionResult PresentsBlackFrames(NativeLiveWindow& live, int frames) {
    for (int i = 0; i < frames; ++i) {
      const uint64_t before = live.frames_presented();
      live.ClearToBlack();
      if (!WaitFor([&] { return live.frames_presented() > before; }))
        return ::testing::AssertionFailure() << "no frame presented after black " << i + 1;
    }
    return ::testing::AssertionSuccess();
  }
  // Waits until the presented pixel at (x, y) of a window has the colour.
  ::testing::AssertionResult PixelBecomes(const std::string& id, int x, int y, QColor want, int timeoutMs = 10000) {
    // Decoded colours of a small H.264 clip are close to, not exactly, the source colours.
    return qvtest::presentedPixelBecomes(*plugin, id, x, y, want, 40, timeoutMs);
  }

  QTemporaryDir dir;
  std::string clip;
  qv::Messenger m;
  std::unique_ptr<NativeLiveWindowPlugin> plugin;
  std::unique_ptr<qv::MethodChannel> app;
};

TEST_F(VideoOutputGui, OneDecoderOnTwoRealWindowsOneCroppedThenRecroppedAndFaded) {
  show("A", 0, 320, 160);
  show("B", 320, 160, 160);
  auto r = topology(32);
  ASSERT_TRUE(r.ok()) << r.error.message;
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}})).ok());
  ASSERT_EQ(plugin->video_layer().topologyActive(), true);

  // A shows the whole canvas stretched: red on the left, blue on the right.
  EXPECT_TRUE(PixelBecomes("A", 60, 80, Qt::red));
  EXPECT_TRUE(PixelBecomes("A", 260, 80, Qt::blue));
  // B shows only the right half, over its whole area.
  for (auto [x, y] : {std::pair{10, 10}, {150, 10}, {10, 150}, {150, 150}})
    EXPECT_TRUE(PixelBecomes("B", x, y, Qt::blue));
  const int64_t before =
      call("getPositionForDisplay", Map({{"displayId", qv::Value("B")}})).value.toInt64().value_or(-1);

  // The same decoder with B cropped to the left half: the decoder keeps playing, B turns red.
  // Displays come back transparent from every topology until the opacity is set again.
  r = topology(0);
  ASSERT_TRUE(r.ok()) << r.error.message;
  EXPECT_TRUE(PixelBecomes("A", 60, 80, Qt::black, 3000));
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}})).ok());
  EXPECT_TRUE(PixelBecomes("B", 80, 80, Qt::red));
  EXPECT_TRUE(PixelBecomes("A", 260, 80, Qt::blue));
  EXPECT_TRUE(WaitFor(
      [&] {
        return call("getPositionForDisplay", Map({{"displayId", qv::Value("A")}})).value.toInt64().value_or(-1) >
               before;
      },
      5000))
      << "the kept decoder did not play on";

  // A fade of the video opacity to 0 takes both windows to black and answers at its end.
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(0.0)}, {"durationMs", qv::Value(300)}})).ok());
  EXPECT_GE(t.elapsed(), 250);
  EXPECT_TRUE(PixelBecomes("A", 60, 80, Qt::black, 3000));
  EXPECT_TRUE(PixelBecomes("B", 80, 80, Qt::black, 3000));

  // An empty topology ends the video; the windows stay open.
  ASSERT_TRUE(call("setVideoTopology",
                   Map({{"decoders", qv::Value(qv::ValueList{})}, {"assignments", qv::Value(qv::ValueList{})}}))
                  .ok());
  EXPECT_FALSE(plugin->video_layer().topologyActive());
  EXPECT_TRUE(plugin->window("A")->shown());
}

// The video opacity is what a live fade over video moves: every level between 0 and 1 must reach
// the presented picture (over the window's black), not only the ends. Each level is set at once
// and held; a picture that stays at full red until the level reaches 0 is a cut, not a fade.
TEST_F(VideoOutputGui, TheVideoOpacityDimsThePresentedPictureAtEveryLevel) {
  show("A", 0, 320, 160);
  ASSERT_TRUE(
      call("setVideoTopology",
           Map({{"decoders", qv::Value(qv::ValueList{qv::Value(qv::ValueMap{{"key", qv::Value("k")},
                                                                            {"path", qv::Value(clip)},
                                                                            {"canvasWidth", qv::Value(64)},
                                                                            {"canvasHeight", qv::Value(32)},
                                                                            {"fitMode", qv::Value(2)},
                                                                            {"loop", qv::Value(true)}})})},
                {"assignments", qv::Value(qv::ValueList{qv::Value(
                                    qv::ValueMap{{"displayId", qv::Value("A")}, {"decoderKey", qv::Value("k")}})})}}))
          .ok());
  const struct {
    double opacity;
    QColor left;  // the clip's red half, over black
  } levels[] = {{1.0, QColor(255, 0, 0)}, {0.5, QColor(128, 0, 0)}, {0.25, QColor(64, 0, 0)}, {0.0, Qt::black}};
  for (const auto& level : levels) {
    SCOPED_TRACE("opacity " + std::to_string(level.opacity));
    ASSERT_TRUE(
        call("setVideoOpacity", Map({{"opacity", qv::Value(level.opacity)}, {"durationMs", qv::Value(0)}})).ok());
    EXPECT_TRUE(PixelBecomes("A", 60, 80, level.left, 5000));
  }
}

// At full opacity the picture is copied into the window under the scene graph; during a fade it is
// a quad blended over black. Both must show the picture the right way up and the crop from the
// right corner: a clip of four coloured quadrants, one window whole and one cropped to the
// bottom-right quadrant, read at full and at half opacity.
TEST_F(VideoOutputGui, FullAndPartOpacityShowThePictureTheRightWayUpAndCropped) {
  // 64x32: red, lime on top; blue, white below.
  const QString quadrants = dir.filePath("quadrants.mp4");
  const QStringList args =
      QString(
          "-v error -y -f lavfi -i color=c=red:s=32x16:r=25:d=6 -f lavfi -i color=c=lime:s=32x16:r=25:d=6 -f lavfi "
          "-i color=c=blue:s=32x16:r=25:d=6 -f lavfi -i color=c=white:s=32x16:r=25:d=6 -filter_complex "
          "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack -c:v libx264 -pix_fmt yuv444p -g 1")
          .split(' ')
      << quadrants;
  qvtest::writeWithFfmpeg(args, quadrants);
  ASSERT_FALSE(HasFailure());
  show("A", 0, 320, 160);
  show("B", 320, 160, 160);
  qv::ValueMap decoder{{"key", qv::Value("q")},        {"path", qv::Value(quadrants.toStdString())},
                       {"canvasWidth", qv::Value(64)}, {"canvasHeight", qv::Value(32)},
                       {"fitMode", qv::Value(2)},      {"loop", qv::Value(true)}};
  qv::ValueMap a{{"displayId", qv::Value("A")}, {"decoderKey", qv::Value("q")}};
  qv::ValueMap b{{"displayId", qv::Value("B")}, {"decoderKey", qv::Value("q")}, {"cropX", qv::Value(32)},
                 {"cropY", qv::Value(16)},      {"cropWidth", qv::Value(32)},   {"cropHeight", qv::Value(16)}};
  ASSERT_TRUE(call("setVideoTopology", Map({{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})},
                                            {"assignments", qv::Value(qv::ValueList{qv::Value(a), qv::Value(b)})}}))
                  .ok());
  const struct {
    double opacity;
    int level;  // of a full channel, over black
  } levels[] = {{1.0, 255}, {0.5, 128}};
  for (const auto& l : levels) {
    SCOPED_TRACE("opacity " + std::to_string(l.opacity));
    ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(l.opacity)}, {"durationMs", qv::Value(0)}})).ok());
    const int v = l.level;
    EXPECT_TRUE(PixelBecomes("A", 60, 30, QColor(v, 0, 0)));
    EXPECT_TRUE(PixelBecomes("A", 260, 30, QColor(0, v, 0)));
    EXPECT_TRUE(PixelBecomes("A", 60, 130, QColor(0, 0, v)));
    EXPECT_TRUE(PixelBecomes("A", 260, 130, QColor(v, v, v)));
    for (auto [x, y] : {std::pair{10, 10}, {150, 10}, {10, 150}, {150, 150}})
      EXPECT_TRUE(PixelBecomes("B", x, y, QColor(v, v, v)));
  }
}

// The GL programs of a window's context group, counted after each frame the window renders (on
// its render thread, with its context current). A material the scene graph draws for the first
// time links a program.
class ProgramsAfterEachFrame {
 public:
  explicit ProgramsAfterEachFrame(QQuickWindow* w) {
    std::shared_ptr<Counts> counts = counts_;
    connection_ = QObject::connect(
        w, &QQuickWindow::afterRendering, w,
        [counts] {
          QOpenGLContext* ctx = QOpenGLContext::currentContext();
          if (!ctx) return;
          int n = 0;
          for (GLuint name = 1; name <= kNames; ++name) n += ctx->functions()->glIsProgram(name) ? 1 : 0;
          counts->programs = n;
          ++counts->frames;
        },
        Qt::DirectConnection);
  }
  ~ProgramsAfterEachFrame() { QObject::disconnect(connection_); }
  int programs() const { return counts_->programs.load(); }
  int frames() const { return counts_->frames.load(); }

 private:
  static constexpr GLuint kNames = 4096;
  struct Counts {
    std::atomic<int> programs{-1};
    std::atomic<int> frames{0};
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  QMetaObject::Connection connection_;
};

// The first fades of a window (a live run's first cue) must not build what they draw: building a
// pipeline, and the drawing code a software rasteriser compiles for it at its first draw, held the
// window's render thread for 150-500 ms at the first fade of every run, and the picture on air
// stood still while the fade went on unseen. What the fades draw — the picture at part opacity,
// the overlay's black at part and at full opacity — is drawn by the window while a run starts
// (its first frames are black, before its first picture): from the picture on air on, the video's
// fade and the overlay's link no new GL program.
TEST_F(VideoOutputGui, TheFirstFadesOfAWindowBuildNothingNew) {
  show("A", 0, 320, 160);
  auto* window = qobject_cast<QQuickWindow*>(plugin->window("A")->surface()->nativeWindow());
  ASSERT_NE(window, nullptr);
  ProgramsAfterEachFrame count(window);
  // The run's start: the window black for a few frames.
  NativeLiveWindow* live = plugin->window("A");
  ASSERT_TRUE(PresentsBlackFrames(*live, 3));
  // The picture on air: the clip at one texel per pixel, copied under the scene graph.
  const QString wide = dir.filePath("wide.mp4");
  qvtest::writeWithFfmpeg(QString("-v error -y -f lavfi -i color=c=red:s=320x160:r=25:d=6 -c:v libx264 -pix_fmt "
                                  "yuv444p -g 1")
                                  .split(' ')
                              << wide,
                          wide);
  ASSERT_FALSE(HasFailure());
  qv::ValueMap decoder{{"key", qv::Value("w")},         {"path", qv::Value(wide.toStdString())},
                       {"canvasWidth", qv::Value(320)}, {"canvasHeight", qv::Value(160)},
                       {"fitMode", qv::Value(2)},       {"loop", qv::Value(true)}};
  qv::ValueMap a{{"displayId", qv::Value("A")}, {"decoderKey", qv::Value("w")}};
  ASSERT_TRUE(call("setVideoTopology", Map({{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})},
                                            {"assignments", qv::Value(qv::ValueList{qv::Value(a)})}}))
                  .ok());
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}})).ok());
  ASSERT_TRUE(PixelBecomes("A", 160, 80, QColor(255, 0, 0)));
  const int settled = count.frames();
  ASSERT_TRUE(WaitFor([&] { return count.frames() >= settled + 2; })) << "the window stopped drawing";
  const int onAir = count.programs();

  // The video's fade (the picture at part opacity), then the overlay's.
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(0.5)}, {"durationMs", qv::Value(0)}})).ok());
  EXPECT_TRUE(PixelBecomes("A", 160, 80, QColor(128, 0, 0)));
  EXPECT_EQ(count.programs(), onAir) << "the picture at part opacity";
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}})).ok());
  ASSERT_TRUE(PixelBecomes("A", 160, 80, QColor(255, 0, 0)));
  ASSERT_TRUE(call("fadeToBlackAll", Map({{"durationMs", qv::Value(300)}})).ok());
  EXPECT_TRUE(PixelBecomes("A", 160, 80, Qt::black));
  EXPECT_EQ(count.programs(), onAir) << "the overlay's black";
}

// The KB of the shader compiler's code (the LLVM library's executable mappings) resident in this
// process, or -1 when no such library is loaded (a GL driver that compiles without it).
int CompilerCodeResidentKb() {
  QFile smaps("/proc/self/smaps");
  if (!smaps.open(QIODevice::ReadOnly)) return -1;
  int kb = -1;
  bool code = false;
  for (const QByteArray& line : smaps.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.value(0).contains('-') && f.size() >= 5) {
      code = f.size() >= 6 && f[1] == "r-xp" && f[5].contains("/libLLVM");
      if (code && kb < 0) kb = 0;
    } else if (code && f.value(0) == "Rss:") {
      kb += f.value(1).toInt();
    }
  }
  return kb;
}

// Building the fades' drawing ran much of the compiler's code, which then stayed resident for
// the whole run (40-50 MB with llvmpipe) though nothing runs it until something new is drawn. Once
// a window has drawn its primer that code is given back, and what the primer built is kept: the
// picture's fade that follows still builds nothing new.
TEST_F(VideoOutputGui, AfterItsPrimerAWindowKeepsNoCompilerCodeResident) {
  if (CompilerCodeResidentKb() < 0) GTEST_SKIP() << "the GL driver compiles without LLVM";
  show("A", 0, 320, 160);
  auto* window = qobject_cast<QQuickWindow*>(plugin->window("A")->surface()->nativeWindow());
  ASSERT_NE(window, nullptr);
  ProgramsAfterEachFrame count(window);
  NativeLiveWindow* live = plugin->window("A");
  ASSERT_TRUE(PresentsBlackFrames(*live, 3));
  EXPECT_TRUE(WaitFor([] { return CompilerCodeResidentKb() < 1024; }))
      << CompilerCodeResidentKb() << " KB of the compiler's code still resident";

  qv::ValueMap decoder{{"key", qv::Value("k")},         {"path", qv::Value(clip)}, {"canvasWidth", qv::Value(64)},
                       {"canvasHeight", qv::Value(32)}, {"fitMode", qv::Value(2)}, {"loop", qv::Value(true)}};
  qv::ValueMap a{{"displayId", qv::Value("A")}, {"decoderKey", qv::Value("k")}};
  ASSERT_TRUE(call("setVideoTopology", Map({{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})},
                                            {"assignments", qv::Value(qv::ValueList{qv::Value(a)})}}))
                  .ok());
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}})).ok());
  ASSERT_TRUE(PixelBecomes("A", 40, 80, QColor(255, 0, 0)));
  const int onAir = count.programs();
  ASSERT_TRUE(call("setVideoOpacity", Map({{"opacity", qv::Value(0.5)}, {"durationMs", qv::Value(0)}})).ok());
  EXPECT_TRUE(PixelBecomes("A", 40, 80, QColor(128, 0, 0)));
  EXPECT_EQ(count.programs(), onAir) << "the picture at part opacity";
}

}  // namespace
