// Short looping clips on the live output, and the watchdog: does it take a loop for a stuck
// video? The real program (the host's main window with data/app.so beside this executable) plays
// an interval schedule of one scene per clip, each a looping clip of a given length (default
// 0.1, 0.4, 1 and 2.5 s, 30 fps, made with ffmpeg), for a few minutes each on a real output
// window, moving to the next scene with Right on the output window as an operator would. For each
// clip it counts, from the program's logs, what the watchdog did while the clip played:
//   - recoveries: "Attempting to recover stuck videos" (the sync log's "Watchdog: Recovering
//     stuck videos" comes with each);
//   - rebuilds: "Rebuilding live decoders (stall recovery, no seek)";
//   - the watchdog's warnings: "Video appears stuck", "Video may have stopped/reset", "Video
//     oscillating in narrow range";
//   - decoder starts on the output ("Playing video:" in the output's own log; one per scene
//     change, more when decoders are rebuilt).
// The load average is printed beside each clip (sampled every 10 s). Load the machine yourself
// (e.g. 16 busy loops) to see the watchdog under load.
//
// Build and run on an X display (xvfb-run for a headless machine):
//   cmake --build --preset ci --target bench_short_loops quorvel app
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/out/bench_short_loops
//       [--minutes M] [--lengths 0.1,0.4,1,2.5] [--size WxH] [--keep]
// --minutes (default 2) how long each clip plays; --lengths the clips' lengths in seconds;
// --size the clips' size (default 1280x720); --keep leaves the per-user folders (with the
// program's logs) in place.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/shell/engine_host_window.h"
#include "host/shell/host_entry.h"
#include "live_run_support.h"
#include "wait_support.h"

namespace {

using livebench::findObject;
using livebench::intervalScene;
using livebench::loadAverage;
using livebench::outputWindow;

// Checks every 20 ms: the runs last minutes and time nothing they wait for.
bool waitFor(const std::function<bool()>& done, int timeoutMs) { return benchsupport::waitFor(done, timeoutMs, 20); }

void pause(int ms) { benchsupport::pause(ms, 20); }

bool makeClip(const QString& path, const QString& size, double seconds) {
  QProcess p;
  p.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     QString("testsrc2=size=%1:rate=30:duration=%2").arg(size).arg(seconds), "-c:v", "libx264",
                     "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", path});
  return p.waitForFinished(300000) && p.exitCode() == 0;
}

// One interval scene per clip, in order, the first one selected; standard looping (the file
// itself loops, as it would without an extended copy).
bool writeStore(const QString& dataDir, const std::vector<QString>& clips) {
  QJsonArray scenes;
  for (size_t i = 0; i < clips.size(); ++i) scenes.append(intervalScene(QString("loop%1").arg(i), clips[i]));
  return livebench::writeIntervalStore(dataDir, scenes, "loop0", false);
}

// What the logs under `root` said so far.
struct Counts {
  int recoveries = 0, rebuilds = 0, stuck = 0, reset = 0, oscillating = 0, decoderStarts = 0;
  Counts operator-(const Counts& o) const {
    return {recoveries - o.recoveries, rebuilds - o.rebuilds,       stuck - o.stuck,
            reset - o.reset,           oscillating - o.oscillating, decoderStarts - o.decoderStarts};
  }
};

Counts countLogs(const QString& root) {
  Counts c;
  QDirIterator it(root, {"*.log", "*.txt"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.contains("Attempting to recover stuck videos")) ++c.recoveries;
      if (line.contains("Rebuilding live decoders (stall recovery")) ++c.rebuilds;
      if (line.contains("Video appears stuck on")) ++c.stuck;
      if (line.contains("Video may have stopped/reset on")) ++c.reset;
      if (line.contains("Video oscillating in narrow range on")) ++c.oscillating;
      if (line.contains("Playing video:")) ++c.decoderStarts;
    }
  }
  return c;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 2;
  std::vector<double> lengths = {0.1, 0.4, 1, 2.5};
  QString size = "1280x720";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
    } else if (a == "--minutes" && i + 1 < argc) {
      minutes = std::max(0.1, std::atof(argv[++i]));
    } else if (a == "--size" && i + 1 < argc) {
      size = argv[++i];
    } else if (a == "--lengths" && i + 1 < argc) {
      lengths.clear();
      for (const QString& s : QString(argv[++i]).split(',', Qt::SkipEmptyParts))
        if (s.toDouble() > 0) lengths.push_back(s.toDouble());
    }
  }
  if (lengths.empty()) return 2;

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

  std::vector<QString> clips;
  for (double l : lengths) {
    clips.push_back(root.path() + QString("/loop_%1s.mp4").arg(l));
    if (!makeClip(clips.back(), size, l)) {
      std::fprintf(stderr, "ffmpeg could not make the %.2f s clip\n", l);
      return 1;
    }
  }
  if (!writeStore(root.path() + "/data/Korvanth LLC/Quorvel", clips)) return 1;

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

  QPushButton* live = findObject<QPushButton>("liveButton");
  live->click();
  QMenu* menu = nullptr;
  if (!waitFor([&] { return (menu = findObject<QMenu>("goLiveMenu")) != nullptr; }, 5000)) {
    std::fprintf(stderr, "the Go Live menu did not open\n");
    return 1;
  }
  QAction* entry = menu->findChild<QAction*>("goLiveBeginning");
  if (!entry) {
    std::fprintf(stderr, "no Go Live from the beginning entry\n");
    return 1;
  }
  entry->trigger();
  menu->close();
  QQuickWindow* output = nullptr;
  if (!waitFor([&] { return (output = outputWindow()) != nullptr; }, 30000)) {
    std::fprintf(stderr, "no output window\n");
    return 1;
  }
  std::printf("platform %s; clips %s 30 fps, looping; %.1f min each\n", qPrintable(QGuiApplication::platformName()),
              qPrintable(size), minutes);
  std::printf("%-8s %-17s %10s %9s %6s %6s %12s %15s\n", "clip", "load (min-max)", "recoveries", "rebuilds", "stuck",
              "reset", "oscillating", "decoder starts");
  std::fflush(stdout);

  Counts total;
  std::vector<double> allLoads;
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (i > 0) {
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
    }
    const Counts before = countLogs(root.path());
    std::vector<double> loads;
    const int slices = std::max(1, static_cast<int>(minutes * 6));
    for (int s = 0; s < slices; ++s) {
      pause(static_cast<int>(minutes * 60000 / slices));
      loads.push_back(loadAverage());
    }
    const Counts c = countLogs(root.path()) - before;
    total = Counts{
        total.recoveries + c.recoveries, total.rebuilds + c.rebuilds,       total.stuck + c.stuck,
        total.reset + c.reset,           total.oscillating + c.oscillating, total.decoderStarts + c.decoderStarts};
    allLoads.insert(allLoads.end(), loads.begin(), loads.end());
    const auto [lo, hi] = std::minmax_element(loads.begin(), loads.end());
    std::printf("%-8s %5.1f (%4.1f-%4.1f) %10d %9d %6d %6d %12d %15d\n", qPrintable(QString("%1 s").arg(lengths[i])),
                median(loads), *lo, *hi, c.recoveries, c.rebuilds, c.stuck, c.reset, c.oscillating, c.decoderStarts);
    std::fflush(stdout);
  }
  std::printf("all clips: load median %.1f; recoveries %d, rebuilds %d, stuck %d, reset %d, oscillating %d\n",
              median(allLoads), total.recoveries, total.rebuilds, total.stuck, total.reset, total.oscillating);
  std::fflush(stdout);

  QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  waitFor([] { return outputWindow() == nullptr; }, 15000);
  if (keep) {
    std::printf("per-user folders and logs kept in %s\n", qPrintable(root.path()));
    std::fflush(stdout);
  } else {
    root.remove();
  }
  // The program's own close sequence would end the process; the figures are out, so end here.
  std::_Exit(0);
}
