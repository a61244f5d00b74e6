/*
 * Tests two media helpers that work asynchronously: a cache of clip durations and a rasterizer
 * that turns SVG files into cached PNGs. The cache tests replace the real prober with one that
 * counts its calls and waits on the test clock, while others run ffmpeg to make a clip and probe
 * it for real. The rasterizer tests write small red SVGs and inspect the size and colour of the
 * resulting image. In both halves, files that stop answering show that the waiting happens away
 * from the GUI thread.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/services/file_log_service.h"
#include "app/core/services/live_surface/svg_live_rasterizer.h"
#include "app/core/services/media_duration_cache.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;

namespace {

class DurationCacheTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    FileLogService::resetForTests();
    // Knows the length of one loop source, which lookup must return without a probe or a put.
    cache.setOriginalDurationLookup([this](const std::string& p) -> std::optional<int64_t> {
      if (p == "/loop/source.mp4") return 42000;
      return std::nullopt;
    });
    cache.setProber([this](std::string path) -> QCoro::Task<MediaDurationCache::ProbeResult> {
      // Counted before the first suspension, so the number tells how many probes were started, not
      // how many finished.
      ++probes[path];
      // Keeps the probe pending until the test moves the clock by 10 ms. Without the suspension a
      // first request would finish before a second could join it.
      co_await qv::delay(clock, 10);
      if (path == "/broken.mp4") co_return MediaDurationCache::ProbeResult{std::nullopt, "Invalid data found"};
      // A duration of zero without an error text; the cache has to treat it as a failure, just
      // like the broken file.
      if (path == "/empty.mp4") co_return MediaDurationCache::ProbeResult{0, ""};
      co_return MediaDurationCache::ProbeResult{int64_t{5000}, ""};
    });
  }
  MediaDurationCache cache;
  std::map<std::string, int> probes;
};

}  // namespace

TEST_F(DurationCacheTest, ConcurrentProbesShareOneAndFailuresAreRememberedUntilPut) {
  std::vector<std::optional<int64_t>> results;
  // Named lambdas: each coroutine reads its captures after suspending.
  auto probeA = [&]() -> QCoro::Task<void> { results.push_back(co_await cache.probe("/a.mp4")); };
  // Both requests start before the clock moves, so the second finds the first still pending and
  // shares its result.
  auto a = probeA();
  auto b = probeA();
  clock.advance(10);
  EXPECT_EQ(probes["/a.mp4"], 1);
  EXPECT_EQ(results, (std::vector<std::optional<int64_t>>{5000, 5000}));
  EXPECT_EQ(cache.lookup("/a.mp4"), 5000);

  for (const char* p : {"/broken.mp4", "/empty.mp4"}) {
    auto t = cache.probe(p);
    clock.advance(10);
    // The -1 marks "not answered yet". Since the clock is not moved again, it is replaced by an
    // empty value only if the remembered failure is returned without suspending. That also lets
    // the temporary lambda below end with its statement.
    std::optional<int64_t> again = int64_t{-1};
    auto t2 = [&]() -> QCoro::Task<void> { again = co_await cache.probe(p); }();
    EXPECT_FALSE(again.has_value()) << p;  // answered at once, without a second probe
    EXPECT_EQ(probes[p], 1) << p;
  }
  // Zero and negative durations are ignored, so the remembered failure stays. The 700 further down
  // is accepted and replaces it, and the next probe returns it at once.
  cache.put("/broken.mp4", 0);
  cache.put("/broken.mp4", -5);
  EXPECT_FALSE(cache.lookup("/broken.mp4"));
  cache.put("/broken.mp4", 700);
  std::optional<int64_t> after;
  auto t3 = [&]() -> QCoro::Task<void> { after = co_await cache.probe("/broken.mp4"); }();
  EXPECT_EQ(after, 700);
}

TEST_F(DurationCacheTest, LoopSourcesAndAliases) {
  EXPECT_EQ(cache.lookup("/loop/source.mp4"), 42000);
  // The known path comes first and the new one second. Nothing is known about the first here, so
  // the alias has no duration either.
  cache.addAlias("/nothing.mp4", "/alias.mp4");
  EXPECT_FALSE(cache.lookup("/alias.mp4"));
  cache.put("/found/clip.mp4", 1234);
  cache.addAlias("/found/clip.mp4", "/stored/clip.mp4");
  EXPECT_EQ(cache.lookup("/stored/clip.mp4"), 1234);
}

TEST_F(DurationCacheTest, RealProbeReadsTheDurationOfAGeneratedClip) {
  const QString clip = root() + "/clip.mp4";
  // Makes 50 frames at 25 per second, hence 2000 ms. An ffmpeg that cannot be started gives a
  // negative code, which the assertion below catches.
  int rc = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=64x36:rate=25:duration=2", "-pix_fmt", "yuv420p", clip});
  ASSERT_EQ(rc, 0);
  auto r = qvtest::runTask(MediaDurationCache::probeWithLibav(clip.toStdString()));
  ASSERT_TRUE(r.durationMs.has_value()) << r.error;
  // One frame lasts 40 ms, so the margin of 50 lets the container's duration be off by about one
  // frame.
  EXPECT_NEAR(static_cast<double>(*r.durationMs), 2000.0, 50.0);
  auto bad = qvtest::runTask(MediaDurationCache::probeWithLibav((root() + "/missing.mp4").toStdString()));
  EXPECT_FALSE(bad.error.empty());
}

// A clip on a share that stops answering: its probe waits for the share on a file thread while the
// window goes on, and reads the duration once the share answers.
TEST_F(DurationCacheTest, AProbeOnAStalledShareHoldsItsFileThreadNotTheWindow) {
  const QString share = root() + "/share/";
  QDir().mkpath(share);
  const QString clip = share + "clip.mp4";
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=64x36:rate=25:duration=2", "-pix_fmt", "yuv420p", clip}),
            0);
  // Stalls the share only after the clip is written; ffmpeg itself would otherwise be working on a
  // share that does not answer.
  qvtest::StalledShare stalled(share);
  std::optional<MediaDurationCache::ProbeResult> probed;
  auto run = [&]() -> QCoro::Task<void> {
    const MediaDurationCache::ProbeResult r = co_await MediaDurationCache::probeWithLibav(clip.toStdString());
    probed = r;
  };
  QCoro::Task<void> task = run();
  ASSERT_TRUE(qvtest::heldByTheShare(stalled, [&] { return probed.has_value(); }));
  stalled.release();
  ASSERT_TRUE(qvtest::waitFor([&] { return probed.has_value(); }));
  ASSERT_TRUE(probed->durationMs.has_value()) << probed->error;
  EXPECT_NEAR(static_cast<double>(*probed->durationMs), 2000.0, 50.0);
}

namespace {

class SvgTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    // The rasterizer's cache is static and would outlive the fixture, so a rendering from an
    // earlier test could answer for this one.
    SvgLiveRasterizer::clearCacheForTests();
  }
  // Width and height are text put into both the document and its rectangle, so the red fills the
  // whole image. The file is closed on return, before the caller uses the path.
  std::string writeSvg(const QString& name, const QString& w, const QString& h) {
    QFile f(root() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'><rect width='%1' height='%2' "
                    "fill='red'/></svg>")
                .arg(w, h)
                .toUtf8());
    return f.fileName().toStdString();
  }
  std::string resolve(const std::string& path, int max) {
    MediaItem item(ContentType::image, path);
    return qvtest::runTask(SvgLiveRasterizer::resolveImagePath(item, max));
  }
};

}  // namespace

TEST(SvgSize, ScalesTheLongerSideAndClampsEachToOneThrough8192) {
  // The longer side becomes max and the other follows, rounded to the nearest integer: 10x10000 at
  // 1920 scales by 0.192, so 1.92 becomes 2, and 3x2 at 5 gives 3.33, so 3. For 1x100000 the width
  // of 0.0192 would round to 0 and is raised to 1.
  struct Case {
    double w, h;
    int max;
    std::pair<int, int> out;
  } cases[] = {{100, 50, 3840, {3840, 1920}},
               {10, 10000, 1920, {2, 1920}},
               {1, 100000, 1920, {1, 1920}},
               {100, 100, 10000, {8192, 8192}},
               {3, 2, 5, {5, 3}}};
  for (const auto& c : cases)
    EXPECT_EQ(SvgLiveRasterizer::outputSize(c.w, c.h, c.max), c.out) << c.w << "x" << c.h << "@" << c.max;
}

TEST_F(SvgTest, RendersOncePerPathAndSizeIntoTheUserCache) {
  // The capital extension shows that the check for SVG ignores case.
  const std::string svg = writeSvg("logo.SVG", "100", "50");
  const std::string png = resolve(svg, 3840);
  EXPECT_NE(png, svg);
  EXPECT_TRUE(QString::fromStdString(png).startsWith(qv::paths::cacheDir()));
  QImage img(QString::fromStdString(png));
  EXPECT_EQ(img.size(), QSize(3840, 1920));
  EXPECT_EQ(QColor(img.pixel(10, 10)), QColor(Qt::red));

  const std::string other = resolve(svg, 0);  // 0 means 1920
  EXPECT_NE(other, png);
  EXPECT_EQ(QImage(QString::fromStdString(other)).size(), QSize(1920, 960));

  // With the PNG gone, the same request has to draw it again under the same path instead of
  // returning a path to nothing.
  QFile::remove(QString::fromStdString(png));
  EXPECT_EQ(resolve(svg, 3840), png);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(png)));
}

TEST_F(SvgTest, NonSvgAndUnusableSvgAreSentAsTheirOwnPath) {
  EXPECT_EQ(resolve("/pictures/photo.png", 1920), "/pictures/photo.png");
  // A size of 0x0 leaves nothing to scale from, so the original path comes back, as it does for a
  // missing or unreadable file.
  const std::string zero = writeSvg("zero.svg", "0", "0");
  EXPECT_EQ(resolve(zero, 1920), zero);
  EXPECT_EQ(resolve((root() + "/missing.svg").toStdString(), 1920), (root() + "/missing.svg").toStdString());
  QFile junk(root() + "/junk.svg");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an svg");
  junk.close();
  EXPECT_EQ(resolve(junk.fileName().toStdString(), 1920), junk.fileName().toStdString());
}

// An SVG on a share that stops answering: its rendering waits for the share on a file thread while
// the window goes on, and is made once the share answers.
TEST_F(SvgTest, AnSvgOnAStalledShareHoldsItsRenderingNotTheWindow) {
  // writeSvg does not create directories, so the folder has to exist first.
  QDir().mkpath(root() + "/share");
  const std::string svg = writeSvg("share/logo.svg", "100", "50");
  qvtest::StalledShare stalled(root() + "/share/");
  std::optional<std::string> png;
  auto run = [&]() -> QCoro::Task<void> {
    const MediaItem item(ContentType::image, svg);
    const std::string path = co_await SvgLiveRasterizer::resolveImagePath(item, 200);
    png = path;
  };
  QCoro::Task<void> task = run();
  ASSERT_TRUE(qvtest::heldByTheShare(stalled, [&] { return png.has_value(); }));
  stalled.release();
  ASSERT_TRUE(qvtest::waitFor([&] { return png.has_value(); }));
  ASSERT_NE(*png, svg);
  const QImage img(QString::fromStdString(*png));
  EXPECT_EQ(img.size(), QSize(200, 100));
  EXPECT_EQ(QColor(img.pixel(10, 10)), QColor(Qt::red));
}

// A named pipe called .svg that nobody writes holds a file thread in its opening, never the window;
// the SVG it is given at last is drawn.
TEST_F(SvgTest, AnSvgPipeThatNobodyWritesHoldsAFileThreadNotTheWindow) {
  const QByteArray pipe = QFile::encodeName(root() + "/pipe.svg");
  ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
  // The writer writes once told, or at the latest after 30 s: a GUI thread held in the pipe's
  // opening then goes on, and the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable told;
  bool write = false;
  std::thread writer([&] {
    {
      std::unique_lock lock(mutex);
      // The predicate covers a notification sent before this wait begins, as well as a spurious
      // wake-up.
      told.wait_for(lock, std::chrono::seconds(30), [&] { return write; });
    }
    int fd = -1;  // opened once a reader has the pipe open
    for (int i = 0; i < 3000 && fd < 0; ++i) {
      // A non-blocking open for writing fails while no reader has the pipe open, so it is retried
      // every 10 ms, up to 3000 times or about 30 s. Once open, the flag is cleared so that the
      // write may block.
      fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
        "<rect width='40' height='20' fill='red'/></svg>";
    const bool whole = ::write(fd, svg.constData(), size_t(svg.size())) == svg.size();
    ::close(fd);
    EXPECT_TRUE(whole);
  });
  std::optional<std::string> png;
  auto run = [&]() -> QCoro::Task<void> {
    const MediaItem item(ContentType::image, pipe.toStdString());
    const std::string path = co_await SvgLiveRasterizer::resolveImagePath(item, 40);
    png = path;
  };
  QCoro::Task<void> task = run();
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  // Three ticks prove that the event loop runs while the pipe is being opened. The limit of 20 s
  // ends before the writer's own 30 s. From here to the join the checks are EXPECT, because an
  // ASSERT would return with the thread still joinable and std::thread would then terminate the
  // program.
  EXPECT_TRUE(qvtest::waitFor([&] { return ticks >= 3; }, 20000));
  EXPECT_FALSE(png.has_value()) << "the pipe held the GUI thread until it was written";
  {
    std::lock_guard lock(mutex);
    write = true;
  }
  told.notify_all();
  EXPECT_TRUE(qvtest::waitFor([&] { return png.has_value(); }));
  writer.join();
  ASSERT_TRUE(png.has_value());
  ASSERT_NE(*png, pipe.toStdString());
  const QImage img(QString::fromStdString(*png));
  EXPECT_EQ(img.size(), QSize(40, 20));
  EXPECT_EQ(QColor(img.pixel(5, 5)), QColor(Qt::red));
}
