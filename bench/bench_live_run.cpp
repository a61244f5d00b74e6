// The live run of the whole program, measured from the output window's presented frames:
//   1. Go Live: from the Go Live menu entry to the first presented frame that shows the first
//      scene's video;
//   2. a live scene change between two videos (the operator's cue, Right on the output window):
//      the gap between the last presented frame of the first video and the first of the second
//      (at any level: the fades dim them), the time the display is black, the longest time the
//      picture does not change, from the cue until the second video moves at its full level, and
//      of that the longest while the first video is still on (the picture on air standing still
//      while the next scene is prepared).
// The program is the real one (the host's main window with the main program loaded from
// data/app.so beside this executable), driven the way the operator drives it: the Go Live button
// and its menu, a key on the output window, Escape to stop. Each presented frame of the output
// window is sampled on the render thread (one pixel in the middle, read before the swap).
//
// Build and run on an X display (xvfb-run for a headless machine):
//   cmake --build --preset dev --target bench_live_run quorvel app
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/out/bench_live_run [runs] [--no-fade] [--frames] [--keep]
// --no-fade turns the live fades off; --frames lists the sampled frames around each change;
// --keep leaves the per-user folders (with the program's logs) in place and names them.
// The two videos are made with ffmpeg into a temporary folder; the per-user folders are fresh.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "host/shell/engine_host_window.h"
#include "host/shell/host_entry.h"

namespace {

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void pause(int ms) {
  waitFor([] { return false; }, ms);
}

// One presented frame: when it was swapped and the colour in the middle of the window.
struct Frame {
  double ms = 0;
  int r = 0, g = 0, b = 0;
};

// What a sampled colour shows. The first video is blue with a red level that changes every
// frame, the second green with the same red cycle; the fades dim them.
enum class Shows { first, second, black };

Shows classify(const Frame& f) {
  if (std::max({f.r, f.g, f.b}) < 24) return Shows::black;
  return f.b > f.g ? Shows::first : Shows::second;
}

// At least three quarters of the video's own level (200): not dimmed by a fade any more.
bool fullLevel(const Frame& f) { return std::max(f.g, f.b) >= 150; }

bool sameFrame(const Frame& a, const Frame& b) {
  return std::abs(a.r - b.r) < 10 && std::abs(a.g - b.g) < 10 && std::abs(a.b - b.b) < 10;
}

// Records the presented frames of every output window.
class FrameRecorder {
 public:
  void attach(QQuickWindow* w) {
    if (std::find(attached_.begin(), attached_.end(), w) != attached_.end()) return;
    attached_.push_back(w);
    auto pending = std::make_shared<Frame>();
    QObject::connect(
        w, &QQuickWindow::afterRendering, w,
        [w, pending] {
          QOpenGLContext* ctx = QOpenGLContext::currentContext();
          if (!ctx) return;
          const QSize size = w->size() * w->devicePixelRatio();
          unsigned char px[4] = {0, 0, 0, 0};
          ctx->functions()->glReadPixels(size.width() / 2, size.height() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
          pending->r = px[0];
          pending->g = px[1];
          pending->b = px[2];
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &QQuickWindow::frameSwapped, w,
        [this, pending] {
          Frame f = *pending;
          f.ms = nowMs();
          std::lock_guard lock(mutex_);
          frames_.push_back(f);
        },
        Qt::DirectConnection);
    QObject::connect(w, &QObject::destroyed, w, [this, w] { std::erase(attached_, w); });
  }
  std::vector<Frame> take() {
    std::lock_guard lock(mutex_);
    std::vector<Frame> out;
    out.swap(frames_);
    return out;
  }
  std::vector<Frame> copy() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<QQuickWindow*> attached_;
};

QQuickWindow* outputWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (auto* q = qobject_cast<QQuickWindow*>(w); q && q->isVisible() && q->title() == "Quorvel Live") return q;
  return nullptr;
}

template <typename T>
T* findObject(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
  return nullptr;
}

bool makeVideo(const QString& path, const char* base) {
  const QString filter =
      QString("color=c=black:s=640x360:r=30:d=30,format=rgb24,geq=r='mod(N\\,8)*32':%1,format=yuv420p").arg(base);
  QProcess p;
  p.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "libx264", "-preset", "veryfast",
                     "-g", "30", path});
  return p.waitForFinished(120000) && p.exitCode() == 0;
}

QJsonObject intervalScene(const QString& id, const QString& path) {
  QJsonObject item{{"type", 0}, {"path", path}, {"fitMode", 1}, {"refreshInterval", 0}};
  return QJsonObject{{"id", id},
                     {"name", id},
                     {"durationMinutes", QJsonValue::Null},
                     {"displayMode", 0},
                     {"canvasExtension", QJsonObject{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}},
                     {"contentItems", QJsonObject{{"0", item}}},
                     {"audioEnabled", QJsonObject{{"0", false}}},
                     {"waitForVideos", false},
                     {"midiMapping", QJsonValue::Null}};
}

bool writeStore(const QString& dataDir, const QString& first, const QString& second, bool fades) {
  const QJsonObject schedule{
      {"activeMode", "interval"},
      {"intervalSchedule",
       QJsonObject{{"scenes", QJsonArray{intervalScene("first", first), intervalScene("second", second)}}}}};
  const QJsonObject values{{"prefs_schema_version", 1},
                           {"has_seen_welcome", true},
                           {"last_run_version", "0.5.0+1"},
                           {"looping_mode", "standard"},
                           {"live_fade_transitions", fades},
                           {"schedule_data", QString::fromUtf8(QJsonDocument(schedule).toJson(QJsonDocument::Compact))},
                           {"selected_interval_scene_id", "first"}};
  QDir().mkpath(dataDir);
  QFile f(dataDir + "/quorvel_preferences.json");
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      QJsonDocument(QJsonObject{{"format", "quorvel_preferences"}, {"formatVersion", 1}, {"values", values}}).toJson());
  return true;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("%-44s no samples\n", what);
    return;
  }
  std::printf("%-44s median %7.1f ms, min %7.1f, max %7.1f (n=%zu)\n", what, percentile(v, 0.5), percentile(v, 0.0),
              percentile(v, 1.0), v.size());
}

struct ChangeFigures {
  double gap = -1;        // the last frame of the first video to the first of the second (any level)
  double black = 0;       // presented frames that are black, as time
  double stillest = 0;    // the longest time the presented picture did not change
  double oldStill = 0;    // ... of those, the longest while the first video was still on (before it goes)
  double cueToNew = -1;   // the cue to the first frame of the second video (any level)
  double cueToFull = -1;  // the cue to the second video at its full level (the fade-in done)
};

// The figures of one scene change from the frames recorded around it.
ChangeFigures analyseChange(const std::vector<Frame>& frames, double cueMs) {
  ChangeFigures c;
  std::optional<size_t> lastFirst, firstSecond, fullSecond;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Shows s = classify(frames[i]);
    if (!firstSecond && s == Shows::first) lastFirst = i;
    if (!firstSecond && s == Shows::second && frames[i].ms >= cueMs) firstSecond = i;
    if (firstSecond && !fullSecond && s == Shows::second && fullLevel(frames[i])) fullSecond = i;
  }
  if (!lastFirst || !firstSecond || !fullSecond) return c;
  c.gap = frames[*firstSecond].ms - frames[*lastFirst].ms;
  c.cueToNew = frames[*firstSecond].ms - cueMs;
  c.cueToFull = frames[*fullSecond].ms - cueMs;
  // The first video while the next scene is prepared: from the cue to its last frame, how long
  // its picture stood still at most (a freeze of the picture on air).
  double oldChangedAt = cueMs;
  for (size_t i = 1; i <= *lastFirst; ++i) {
    if (frames[i].ms < cueMs || sameFrame(frames[i], frames[i - 1])) continue;
    c.oldStill = std::max(c.oldStill, frames[i].ms - oldChangedAt);
    oldChangedAt = frames[i].ms;
  }
  // From the cue until the second video has moved at its full level: black time and the longest
  // picture that stayed the same (a frozen frame, or black).
  double changedAt = cueMs;
  bool movedAtFull = false;
  for (size_t i = 1; i < frames.size() && !movedAtFull; ++i) {
    if (frames[i].ms < cueMs) continue;
    if (classify(frames[i]) == Shows::black && frames[i - 1].ms >= cueMs) c.black += frames[i].ms - frames[i - 1].ms;
    if (!sameFrame(frames[i], frames[i - 1])) {
      c.stillest = std::max(c.stillest, frames[i].ms - changedAt);
      changedAt = frames[i].ms;
      movedAtFull = i > *fullSecond;
    }
  }
  return c;
}

// The steady frame interval of a video playing on air (its median change interval).
double steadyChangeInterval(const std::vector<Frame>& frames, double fromMs, double toMs) {
  std::vector<double> d;
  double last = -1;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].ms < fromMs || frames[i].ms > toMs) continue;
    if (!sameFrame(frames[i], frames[i - 1])) {
      if (last >= 0) d.push_back(frames[i].ms - last);
      last = frames[i].ms;
    }
  }
  return percentile(d, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool fades = true;
  bool listFrames = false;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
    } else if (a == "--no-fade") {
      fades = false;
    } else if (a == "--frames") {
      listFrames = true;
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
  QCoreApplication::setApplicationVersion("0.5.0+1");

  const QString first = root.path() + "/first.mp4";
  const QString second = root.path() + "/second.mp4";
  if (!makeVideo(first, "g=0:b=200") || !makeVideo(second, "g=200:b=0")) {
    std::fprintf(stderr, "ffmpeg could not make the videos\n");
    return 1;
  }
  if (!writeStore(root.path() + "/data/Korvanth LLC/Quorvel", first, second, fades)) return 1;

  auto window = std::make_unique<host::EngineHostWindow>(
      host::projectBesideExecutable(QCoreApplication::applicationDirPath(), {}));
  if (!window->Create("quorvel", QPoint(10, 10), QSize(1280, 720))) {
    std::fprintf(stderr, "the program did not start: %s\n", qPrintable(window->lastError()));
    return 1;
  }
  window->show();
  if (!waitFor([] { return findObject<QPushButton>("liveButton") != nullptr; }, 30000)) {
    std::fprintf(stderr, "no Go Live button\n");
    return 1;
  }
  pause(3000);  // the start-up sequence settles

  std::printf("platform %s; %d runs; fades %s\n", qPrintable(QGuiApplication::platformName()), runs,
              fades ? "on" : "off");
  FrameRecorder recorder;
  std::vector<double> toFirstFrame, toFirstPicture, gaps, blacks, stillest, oldStill, cueToNew, cueToFull, steady;
  for (int run = 0; run < runs; ++run) {
    QPushButton* live = findObject<QPushButton>("liveButton");
    if (!live) return 1;
    live->click();
    QMenu* menu = nullptr;
    if (!waitFor([&] { return (menu = findObject<QMenu>("goLiveMenu")) != nullptr; }, 5000)) {
      std::fprintf(stderr, "run %d: the Go Live menu did not open\n", run + 1);
      return 1;
    }
    QAction* entry = menu->findChild<QAction*>("goLiveBeginning");
    if (!entry) {
      std::fprintf(stderr, "run %d: no Go Live from the beginning entry\n", run + 1);
      return 1;
    }
    recorder.take();
    const double goLiveAt = nowMs();
    entry->trigger();
    menu->close();
    QQuickWindow* output = nullptr;
    if (!waitFor(
            [&] {
              if (!output && (output = outputWindow())) recorder.attach(output);
              const auto frames = recorder.copy();
              return std::any_of(frames.begin(), frames.end(),
                                 [](const Frame& f) { return classify(f) == Shows::first && fullLevel(f); });
            },
            30000)) {
      std::fprintf(stderr, "run %d: the first scene never showed\n", run + 1);
      return 1;
    }
    {
      const auto frames = recorder.copy();
      toFirstFrame.push_back(frames.front().ms - goLiveAt);
      for (const Frame& f : frames)
        if (classify(f) == Shows::first && fullLevel(f)) {
          toFirstPicture.push_back(f.ms - goLiveAt);
          break;
        }
    }
    pause(3000);
    const double cueAt = nowMs();
    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
    pause(5000);
    const std::vector<Frame> frames = recorder.take();
    steady.push_back(steadyChangeInterval(frames, cueAt - 2500, cueAt - 100));
    const ChangeFigures c = analyseChange(frames, cueAt);
    if (listFrames) {
      for (const Frame& f : frames)
        if (f.ms >= cueAt - 200 && f.ms <= cueAt + 2500)
          std::printf("  frame at cue %+8.1f ms: rgb(%d, %d, %d)\n", f.ms - cueAt, f.r, f.g, f.b);
    }
    if (c.gap < 0) {
      std::fprintf(stderr, "run %d: the second scene never showed\n", run + 1);
      return 1;
    }
    gaps.push_back(c.gap);
    blacks.push_back(c.black);
    stillest.push_back(c.stillest);
    oldStill.push_back(c.oldStill);
    cueToNew.push_back(c.cueToNew);
    cueToFull.push_back(c.cueToFull);
    std::printf(
        "run %d: Go Live to first frame %.1f ms, to the first scene's video %.1f ms; cue to the second video %.1f "
        "ms (full level %.1f ms), gap %.1f ms, black %.1f ms, longest unchanged %.1f ms (first video before it goes "
        "%.1f ms)\n",
        run + 1, toFirstFrame.back(), toFirstPicture.back(), c.cueToNew, c.cueToFull, c.gap, c.black, c.stillest,
        c.oldStill);
    std::fflush(stdout);

    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    if (!waitFor([] { return outputWindow() == nullptr; }, 15000)) {
      std::fprintf(stderr, "run %d: Escape did not end the live run\n", run + 1);
      return 1;
    }
    pause(3000);
  }
  std::printf("\n");
  report("Go Live to the first presented frame", toFirstFrame);
  report("Go Live to the first scene's video", toFirstPicture);
  report("cue to the second video's first frame", cueToNew);
  report("cue to the second video at full level", cueToFull);
  report("gap between the two videos' frames", gaps);
  report("black at the change", blacks);
  report("longest unchanged picture from the cue", stillest);
  report("longest unchanged first video before it goes", oldStill);
  report("steady change interval before the cue", steady);
  // What the change itself prescribes without a new picture: the settling pause after the loads
  // (100 ms, 400 ms with fades) and the 200 ms before the videos start, plus the two 400 ms fades
  // with fades on. The goal for the gap is that plus two frame periods.
  const double pauses = (fades ? 400.0 : 100.0) + 200.0;
  const double fadeTime = fades ? 800.0 : 0.0;
  const double period = percentile(steady, 0.5);
  std::printf("prescribed: pauses %.0f ms, fades %.0f ms; goal for the gap <= %.0f ms (+ 2 frame periods of %.1f ms)\n",
              pauses, fadeTime, pauses + fadeTime + 2 * period, period);
  std::fflush(stdout);
  // The program's own close sequence would end the process; the figures are out, so end here,
  // without the teardown (the per-user folders and videos go first).
  if (keep) {
    std::printf("per-user folders and logs kept in %s\n", qPrintable(root.path()));
    std::fflush(stdout);
  } else {
    root.remove();
  }
  std::_Exit(0);
}
