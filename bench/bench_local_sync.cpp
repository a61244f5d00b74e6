// Local sync of a two-video scene, measured from what the two output windows show: Go Live of a
// scene with one 1080p30 H.264 clip on each of two displays in independent mode (a key frame every
// 250 frames), and for each run
//   - the time from Go Live until both displays play, and until they show the same frame (± 1) and
//     stay so for a second;
//   - how far apart the two displays are after the first 10 s: the share of the time they are more
//     than one frame apart, and the largest gap;
//   - the local sync corrections made, and those made after the first 10 s;
//   - whether a display shows a frame it showed before (a step back): how many times, and the
//     frames shown again.
// The frame number is burnt into each clip as a row of black and white blocks and read from each
// presented frame on the output window's render thread. The load average is printed beside each run.
//
// The program's live side runs as it does in the program: the live display control with its local
// sync, the live surface and channel client, the host's output windows with their decoders and
// compositor (libmpv). Only the display list (two 1920x1080 displays side by side) and the editor's
// preview players (which give the clips' lengths) are the bench's own.
//
// Build and run on an X display twice as wide as a display (xvfb-run for a headless machine):
//   cmake --build --preset ci --target bench_local_sync
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 3840x1080x24" build/ci/out/bench_local_sync
//       [go-lives] [--seconds S] [--clips DIR]
// go-lives (default 3) runs of S seconds (default 40) each; the clips (60 s each) are made with
// ffmpeg into a temporary folder, or taken from DIR (a.mp4 and b.mp4) and made there when missing.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/media_item.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/live_surface/windows_live_display_surface.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/native_live_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/playback/preview_video_player.h"
#include "engine/messenger.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "host/quorvel_display/quorvel_display_plugin.h"
#include "host/shell/host_entry.h"
#include "host/video/video_layer_factory.h"
#include "wait_support.h"

namespace {

using namespace quorvel;

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

using benchsupport::pause;
using benchsupport::waitFor;

template <typename T>
bool finish(QCoro::Task<T>& task, int timeoutMs) {
  return waitFor([&] { return task.isReady(); }, timeoutMs);
}

// The frame code: 12 bit blocks (bit 0 on the left), then a white and a black block, each 128
// pixels wide and the top 180 rows high.
constexpr int kBits = 12;
constexpr int kBlock = 128;
constexpr int kCodeRows = 180;

bool makeClip(const QString& path, const char* look) {
  if (QFileInfo::exists(path)) return true;
  // Drawn at 224x18 (a block is 16 pixels) and scaled up without smoothing.
  const QString bit = "255*mod(floor(N/pow(2\\,floor(X/16)))\\,2)";
  const QString level = "if(eq(floor(X/16)\\,12)\\,255\\,if(eq(floor(X/16)\\,13)\\,0\\," + bit + "))";
  const QString code = QString("nullsrc=s=224x18:r=30:d=60,format=gray,geq=lum='%1',scale=%2:%3:flags=neighbor")
                           .arg(level)
                           .arg(14 * kBlock)
                           .arg(kCodeRows);
  const QString filter =
      QString("testsrc2=s=1920x1080:r=30:d=60,%1[bg];%2[code];[bg][code]overlay=0:0,format=yuv420p").arg(look, code);
  QProcess p;
  p.start("ffmpeg", {"-loglevel", "error", "-y", "-filter_complex", filter, "-c:v", "libx264", "-preset", "veryfast",
                     "-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-r", "30", path});
  return p.waitForFinished(600000) && p.exitCode() == 0;
}

struct Shown {
  double ms = 0;
  int frame = 0;
};

// The frames each output window presented, read on its render thread from the code row.
class FrameReader {
 public:
  void attach(QQuickWindow* w, int display) {
    auto pending = std::make_shared<int>(-1);
    QObject::connect(
        w, &QQuickWindow::afterRendering, w,
        [w, pending] {
          QOpenGLContext* ctx = QOpenGLContext::currentContext();
          if (!ctx) return;
          const QSize size = w->size() * w->devicePixelRatio();
          std::vector<unsigned char> row(static_cast<size_t>(size.width()) * 4);
          ctx->functions()->glReadPixels(0, size.height() - kCodeRows / 2, size.width(), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                         row.data());
          auto level = [&](int block) {
            const size_t x = static_cast<size_t>(std::min(block * kBlock + kBlock / 2, size.width() - 1));
            return (row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3;
          };
          // The marker blocks say the code is there at full level (not black, not faded).
          if (level(12) < 200 || level(13) > 55) {
            *pending = -1;
            return;
          }
          int frame = 0;
          for (int b = 0; b < kBits; ++b)
            if (level(b) > 128) frame |= 1 << b;
          *pending = frame;
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &QQuickWindow::frameSwapped, w,
        [this, pending, display] {
          if (*pending < 0) return;
          std::lock_guard lock(mutex_);
          shown_[display].push_back(Shown{nowMs(), *pending});
        },
        Qt::DirectConnection);
  }
  std::vector<Shown> take(int display) {
    std::lock_guard lock(mutex_);
    std::vector<Shown> out;
    out.swap(shown_[display]);
    return out;
  }
  bool any(int display) {
    std::lock_guard lock(mutex_);
    return !shown_[display].empty();
  }

 private:
  std::mutex mutex_;
  std::map<int, std::vector<Shown>> shown_;
};

class Preview : public PreviewVideoPlayer {
 public:
  explicit Preview(int64_t ms) : ms_(ms) {}
  bool isInitialized() const override { return true; }
  int64_t position() const override { return 0; }
  int64_t duration() const override { return ms_; }
  QCoro::Task<void> setVolume(double) override { co_return; }
  QCoro::Task<void> play() override { co_return; }
  QCoro::Task<void> pause() override { co_return; }
  QCoro::Task<void> seekTo(int64_t) override { co_return; }
  QCoro::Task<void> dispose() override { co_return; }

 private:
  int64_t ms_;
};

class NoKeepAwake : public KeepDisplayAwake {
 public:
  void acquire() override { held_ = true; }
  void release() override { held_ = false; }
  bool isHeld() const override { return held_; }

 private:
  bool held_ = false;
};

qv::ValueList twoDisplays() {
  qv::ValueList list;
  for (int i = 0; i < 2; ++i) {
    auto rect = [&](double bottom) {
      return qv::Value(qv::ValueMap{{"left", qv::Value(int32_t{1920 * i})},
                                    {"top", qv::Value(int32_t{0})},
                                    {"right", qv::Value(int32_t{1920 * (i + 1)})},
                                    {"bottom", qv::Value(static_cast<int32_t>(bottom))}});
    };
    const std::string id = i == 0 ? "L" : "R";
    list.push_back(qv::Value(qv::ValueMap{{"id", qv::Value(id)},
                                          {"name", qv::Value("Display " + id)},
                                          {"isPrimary", qv::Value(i == 0)},
                                          {"bounds", rect(1080)},
                                          {"workArea", rect(1080)},
                                          {"scaleFactor", qv::Value(1.0)},
                                          {"dpi", qv::Value(int32_t{96})}}));
  }
  return list;
}

// The clips' length in frames: the scene loops, and frame 0 follows the last.
constexpr int kClipFrames = 1800;

// Frames between two displays' frames, across a loop wrap.
int frameGap(int a, int b) {
  const int d = std::abs(a - b) % kClipFrames;
  return std::min(d, kClipFrames - d);
}

// The frame a display showed at `t` (the last one presented by then), -1 before its first.
int frameAt(const std::vector<Shown>& s, double t) {
  auto it = std::upper_bound(s.begin(), s.end(), t, [](double v, const Shown& x) { return v < x.ms; });
  return it == s.begin() ? -1 : std::prev(it)->frame;
}

struct RunFigures {
  double firstPicture = -1;  // Go Live to both displays playing
  double inStep = -1;        // Go Live to both within a frame of each other, for a second
  double outOfStepShare = 0;
  int largestGap = 0;
  int corrections = 0;
  int lateCorrections = 0;
  int stepsBack[2] = {0, 0};
  int framesAgain[2] = {0, 0};
};

RunFigures analyse(const std::vector<Shown> (&shown)[2], double goLiveAt, double endAt,
                   const std::vector<double>& correctionsAt) {
  RunFigures f;
  // Both play: each has shown a frame past the first (they stand on it until Go Live starts them).
  double moving[2] = {-1, -1};
  for (int d = 0; d < 2; ++d) {
    auto it = std::find_if(shown[d].begin(), shown[d].end(), [](const Shown& x) { return x.frame > 0; });
    if (it == shown[d].end()) return f;
    moving[d] = it->ms;
  }
  const double first = std::max(moving[0], moving[1]);
  f.firstPicture = first - goLiveAt;
  std::optional<double> since;
  int samples = 0, out = 0;
  for (double t = first; t < endAt; t += 10) {
    const int gap = frameGap(frameAt(shown[0], t), frameAt(shown[1], t));
    if (gap <= 1) {
      if (!since) since = t;
      if (f.inStep < 0 && t - *since >= 1000) f.inStep = *since - goLiveAt;
    } else {
      since.reset();
    }
    if (t - goLiveAt >= 10000) {
      ++samples;
      if (gap > 1) ++out;
      f.largestGap = std::max(f.largestGap, gap);
    }
  }
  f.outOfStepShare = samples ? static_cast<double>(out) / samples : 0;
  for (double at : correctionsAt) {
    ++f.corrections;
    if (at - goLiveAt >= 10000) ++f.lateCorrections;
  }
  for (int d = 0; d < 2; ++d) {
    int highest = -1;
    for (const Shown& s : shown[d]) {
      // The last frames, then the first ones: the loop, not a step back.
      if (highest >= kClipFrames - 30 && s.frame < 30) highest = -1;
      if (s.frame < highest) {
        ++f.stepsBack[d];
        f.framesAgain[d] += highest - s.frame;
      }
      highest = std::max(highest, s.frame);
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int seconds = 40;
  QString clipDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::max(15, std::atoi(argv[++i]));
    } else if (a == "--clips" && i + 1 < argc) {
      clipDir = argv[++i];
    } else if (std::atoi(argv[i]) > 0) {
      runs = std::atoi(argv[i]);
    }
  }

  QTemporaryDir root;
  const QByteArray base = root.path().toUtf8();
  ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  host::PrepareBeforeApplication();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName("Korvanth LLC");
  QCoreApplication::setApplicationName("Quorvel");

  if (clipDir.isEmpty()) clipDir = root.path();
  QDir().mkpath(clipDir);
  const QString clipA = clipDir + "/a.mp4";
  const QString clipB = clipDir + "/b.mp4";
  if (!makeClip(clipA, "null") || !makeClip(clipB, "hue=h=120")) {
    std::fprintf(stderr, "ffmpeg could not make the clips\n");
    return 1;
  }

  PreferencesService::instance().initialize();
  FileLogService::instance().initialize();
  qv::Clock& clock = qv::Clock::instance();
  qv::Messenger messenger;
  quorvel_display::QuorvelDisplayPlugin displayPlugin(messenger.host(), [] { return twoDisplays(); });
  native_live_window::NativeLiveWindowPlugin livePlugin(messenger.host(), {}, video::RealVideoLayerFactory());
  DisplayService displays(messenger.app());
  NativeLiveWindowService service(messenger.app(), clock);
  {
    auto t = displays.refresh();
    if (!finish(t, 5000) || displays.displays().size() != 2) {
      std::fprintf(stderr, "the two displays were not found\n");
      return 1;
    }
  }
  LiveDisplayFactory::setMakerForTesting([&]() -> QCoro::Task<std::unique_ptr<LiveDisplaySurface>> {
    co_return std::make_unique<WindowsLiveDisplaySurface>(service, clock);
  });
  MediaDurationCache cache;
  PlaybackNotifier playback(displays, PreferencesService::instance(), cache);
  playback.setDisplayMode(DisplayMode::independent);
  const std::string ids[2] = {"L", "R"};
  const QString paths[2] = {clipA, clipB};
  for (int d = 0; d < 2; ++d) {
    playback.setContentItem(ids[d], MediaItem::video(paths[d].toStdString()));
    playback.videoControllers.set(ids[d], std::make_shared<Preview>(60000));
  }
  playback.updateDurations();
  NoKeepAwake keepAwake;
  LiveDisplayPorts ports;
  ports.localToleranceMs = [] { return 30; };  // the preference's default
  LiveDisplayNotifier live(displays, playback, std::move(ports), keepAwake, clock);
  live.isDemoModeQuery = std::function<bool()>([] { return false; });
  live.onExitRequest = std::function<void()>([] {});

  std::printf("clips 1920x1080 30 fps, a key frame every 250 frames; %d Go Live runs of %d s; local tolerance 30 ms\n",
              runs, seconds);
  FrameReader reader;
  std::vector<RunFigures> all;
  for (int run = 0; run < runs; ++run) {
    const double loadBefore = loadAverage();
    for (int d = 0; d < 2; ++d) reader.take(d);
    playback.setPosition(std::chrono::milliseconds(0));  // each run from the clips' start
    const double goLiveAt = nowMs();
    auto going = live.goLive();
    std::vector<QQuickWindow*> attached;
    std::vector<double> correctionsAt;
    int counted = 0;
    const double endAt = goLiveAt + seconds * 1000.0;
    waitFor(
        [&] {
          for (QWindow* w : QGuiApplication::topLevelWindows()) {
            auto* q = qobject_cast<QQuickWindow*>(w);
            if (!q || !q->isVisible() || q->title() != "Quorvel Live") continue;
            if (std::find(attached.begin(), attached.end(), q) != attached.end()) continue;
            attached.push_back(q);
            reader.attach(q, q->geometry().x() >= 1920 ? 1 : 0);
          }
          const int total = live.state().totalSyncCorrections;
          for (; counted < total; ++counted) correctionsAt.push_back(nowMs());
          return nowMs() >= endAt;
        },
        seconds * 1000 + 5000);
    if (!going.isReady()) {
      std::fprintf(stderr, "run %d: Go Live did not finish\n", run + 1);
      return 1;
    }
    std::vector<Shown> shown[2] = {reader.take(0), reader.take(1)};
    const double loadAfter = loadAverage();
    auto stopping = live.stopLive();
    finish(stopping, 15000);
    const RunFigures f = analyse(shown, goLiveAt, endAt, correctionsAt);
    all.push_back(f);
    std::printf(
        "run %d (load %.1f to %.1f): both playing %.0f ms, in step (same frame +-1 for 1 s) %.0f ms after Go Live; "
        "after 10 s: out of step %.1f %% of the time, largest gap %d frames; corrections %d (after 10 s: %d); "
        "steps back L %d (%d frames again), R %d (%d frames again); frames read L %zu, R %zu\n",
        run + 1, loadBefore, loadAfter, f.firstPicture, f.inStep, 100.0 * f.outOfStepShare, f.largestGap, f.corrections,
        f.lateCorrections, f.stepsBack[0], f.framesAgain[0], f.stepsBack[1], f.framesAgain[1], shown[0].size(),
        shown[1].size());
    std::fflush(stdout);
    pause(3000);
  }
  std::_Exit(0);
}
