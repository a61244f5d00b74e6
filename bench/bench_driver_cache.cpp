// What the GL driver's disk shader cache is worth at the start of a show, and so what the program
// pays for keeping it off: each run is a fresh process of the whole program (the host's main
// window with data/app.so beside this executable; the driver reads its cache setting once per
// process), timed:
//   1. from exec to the main window ready (its Go Live button there);
//   2. Go Live (from the beginning, an interval schedule, with the live fades as a show has them)
//      to the screen showing the first scene, a picture (near its full level: the fade-in is in
//      every figure alike);
//   3. a cue (Right on the output window) to the screen showing the second scene, an SVG drawing;
//   4. a cue to the screen showing the third scene, a 1080p30 H.264 video;
// and the processor time the process took from exec to the video shown (user and system, every
// thread: the driver compiles shaders on the thread that draws), which a busy machine disturbs
// less than the times.
// The screen is a pixel of the display that the output window covers and the main window does
// not, read back from the X server every 2 ms.
// Three ways, in turns so that the machine's load falls on each alike:
//   off   the program's own choice (no cache variable set: the driver's cache is off);
//   cold  the user turned the cache on (MESA_SHADER_CACHE_DISABLE=false), an empty cache folder;
//   warm  the same with the cache folder of earlier runs (one uncounted run fills it first).
// Qt's own program binary cache goes with the driver's: it needs the driver's binary formats,
// which the driver offers only with its cache on. The load average is printed beside every run.
//
// Build and run on an X display (xvfb-run for a headless machine):
//   cmake --build --preset ci --target bench_driver_cache quorvel app
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/out/bench_driver_cache [runs]
// runs (default 5) counted runs of each way.
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <QtCore/QDirIterator>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench/live_run_support.h"
#include "host/shell/host_entry.h"

namespace {

using livebench::loadAverage;
using livebench::nowMs;
using livebench::pause;
using livebench::percentile;
using livebench::waitFor;

// The colours of the three scenes (the video's green steps every frame).
bool isPicture(int r, int g, int b) { return r > 150 && g < 60 && b < 60; }
bool isDrawing(int r, int g, int b) { return g > 120 && r < 60 && b < 60; }
bool isVideo(int r, int g, int b) { return b > 150 && r < 60; }

// A point of the screen, read from the X server every 2 ms by a thread and a connection of its
// own: what the display shows, not what the program meant to draw.
class Screen {
 public:
  ~Screen() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) xcb_disconnect(conn_);
  }
  bool start() {
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (!conn_ || xcb_connection_has_error(conn_)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.data || it.data->root_depth < 24) return false;
    const xcb_window_t root = it.data->root;
    // Away from the main window (at the top left, 1280 x 720), which shows the selected scene too.
    const int16_t x = int16_t(it.data->width_in_pixels * 7 / 8), y = int16_t(it.data->height_in_pixels * 7 / 8);
    thread_ = std::thread([this, root, x, y] {
      while (!quit_.load()) {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, 1, 1, ~0u), nullptr);
        const double at = nowMs();
        if (reply && xcb_get_image_data_length(reply) >= 3) {
          const uint8_t* px = xcb_get_image_data(reply);  // blue, green, red, pad
          std::lock_guard lock(mutex_);
          samples_.push_back({at, {px[2], px[1], px[0]}});
        }
        std::free(reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    return true;
  }
  // The time of the first sample at or after `fromMs` that `shows` takes, or -1.
  double first(double fromMs, bool (*shows)(int, int, int)) {
    std::lock_guard lock(mutex_);
    for (const auto& [ms, c] : samples_)
      if (ms >= fromMs && shows(c[0], c[1], c[2])) return ms;
    return -1;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::vector<std::pair<double, std::array<int, 3>>> samples_;
};

// One run, in the child process: the figures on one line of standard output.
int child(double spawnedAtMs) {
  host::PrepareBeforeApplication();
  int argc = 1;
  char name[] = "bench_driver_cache";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  livebench::nameTheProgram();
  const auto window = livebench::openMainWindow();
  if (!window) return 1;
  const double ready = nowMs() - spawnedAtMs;
  pause(2000);  // the start-up sequence settles

  Screen screen;
  if (!screen.start()) {
    std::fprintf(stderr, "the screen cannot be read from the X server\n");
    return 1;
  }
  QQuickWindow* output = nullptr;
  auto waitForScene = [&](double fromMs, bool (*shows)(int, int, int)) {
    double at = -1;
    waitFor(
        [&] {
          if (!output) output = livebench::outputWindow();
          return (at = screen.first(fromMs, shows)) >= 0;
        },
        60000);
    return at < 0 ? -1 : at - fromMs;
  };
  double goLiveAt = 0;
  if (!livebench::chooseGoLive("goLiveBeginning", [&] { goLiveAt = nowMs(); })) return 1;
  const double picture = waitForScene(goLiveAt, isPicture);
  auto cue = [&](bool (*shows)(int, int, int)) {
    if (!output && !waitFor([&] { return (output = livebench::outputWindow()) != nullptr; }, 10000)) return -1.0;
    pause(1000);
    const double at = nowMs();
    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
    return waitForScene(at, shows);
  };
  const double drawing = picture < 0 ? -1 : cue(isDrawing);
  const double video = drawing < 0 ? -1 : cue(isVideo);
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const double cpu = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
                     double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
  std::printf("figures %.1f %.1f %.1f %.1f %.1f\n", ready, picture, drawing, video, cpu);
  std::fflush(stdout);
  // The driver writes its cache entries on a thread of its own: give it the time to write them
  // all (a show runs for hours), then end without the program's close sequence.
  pause(5000);
  std::_Exit(0);
}

// An interval scene of one item on the first display (type 0 a video, 1 a picture).
QJsonObject scene(const QString& id, const QString& path, int type) {
  QJsonObject s = livebench::intervalScene(id, path);
  QJsonObject items = s["contentItems"].toObject();
  QJsonObject item = items["0"].toObject();
  item["type"] = type;
  items["0"] = item;
  s["contentItems"] = items;
  return s;
}

bool writeStore(const QString& dataDir, const QString& media) {
  const QJsonArray scenes{scene("picture", media + "/picture.png", 1), scene("drawing", media + "/drawing.svg", 1),
                          scene("video", media + "/video.mp4", 0)};
  return livebench::writeIntervalStore(dataDir, scenes, "picture", true);
}

bool makeMedia(const QString& dir) {
  QImage picture(1920, 1080, QImage::Format_RGB32);
  picture.fill(QColor(220, 0, 0));
  if (!picture.save(dir + "/picture.png")) return false;
  QFile drawing(dir + "/drawing.svg");
  if (!drawing.open(QIODevice::WriteOnly)) return false;
  drawing.write(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080">)svg"
                R"svg(<rect width="1920" height="1080" fill="#00a000"/></svg>)svg");
  drawing.close();
  return livebench::makeVideo(dir + "/video.mp4", "1920x1080", "r=0:b=200");
}

struct Run {
  double load = 0;
  // ready, picture, drawing, video, processor time; empty when the run failed
  std::vector<double> figures;
};

// One run of the whole program in a fresh process, with fresh data and settings folders and the
// cache folder given.
Run runOnce(const QString& media, const QString& cacheHome, bool cacheOn) {
  Run run;
  QTemporaryDir home;
  if (!writeStore(livebench::dataFolder(home.path()), media)) return run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& name : env.keys())
    if (name.startsWith("MESA_SHADER_CACHE_") || name.startsWith("MESA_GLSL_CACHE_") ||
        name.startsWith("MESA_DISK_CACHE_"))
      env.remove(name);
  if (cacheOn) env.insert("MESA_SHADER_CACHE_DISABLE", "false");
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_CACHE_HOME", cacheHome);
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  run.load = loadAverage();
  const double spawnedAt = nowMs();
  p.start(QCoreApplication::applicationFilePath(), {"--child", QString::number(spawnedAt, 'f', 3)});
  QByteArray out;
  while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
    p.waitForReadyRead(1000);
    out += p.readAll();
    if (nowMs() - spawnedAt > 240000) {
      p.kill();
      p.waitForFinished(5000);
      break;
    }
  }
  for (const QByteArray& line : out.split('\n')) {
    if (!line.startsWith("figures ")) continue;
    for (const QByteArray& f : line.mid(8).split(' ')) run.figures.push_back(f.toDouble());
  }
  if (run.figures.size() != 5 || *std::min_element(run.figures.begin(), run.figures.end()) < 0) {
    std::fprintf(stderr, "a run failed:\n%s\n", out.right(3000).constData());
    run.figures.clear();
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--child") return child(std::atof(argv[2]));
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir root;
  const QString media = root.path() + "/media";
  QDir().mkpath(media);
  std::printf("making the picture, the drawing and a 1080p30 clip...\n");
  std::fflush(stdout);
  if (!makeMedia(media)) {
    std::fprintf(stderr, "could not make the media (ffmpeg?)\n");
    return 1;
  }
  const QString warmCache = root.path() + "/warm-cache";
  runOnce(media, warmCache, true);  // fills the warm cache; not counted

  const char* ways[] = {"off", "cold", "warm"};
  std::map<std::string, std::vector<Run>> results;
  std::vector<double> loads;
  for (int i = 0; i < runs; ++i) {
    for (const char* way : ways) {
      const std::string w = way;
      QTemporaryDir freshCache;
      const Run r = runOnce(media, w == "warm" ? warmCache : freshCache.path(), w != "off");
      loads.push_back(r.load);
      if (r.figures.empty()) continue;
      results[w].push_back(r);
      std::printf(
          "run %d %-4s (load %5.1f): ready %7.1f ms, Go Live to the picture %7.1f ms, cue to the drawing %7.1f "
          "ms, cue to the video %7.1f ms; processor time %7.1f ms\n",
          i + 1, way, r.load, r.figures[0], r.figures[1], r.figures[2], r.figures[3], r.figures[4]);
      std::fflush(stdout);
    }
  }
  std::printf("\nload average at the runs' starts: %.1f to %.1f (median %.1f)\n", percentile(loads, 0),
              percentile(loads, 1), percentile(loads, 0.5));
  const char* names[] = {"exec to the main window ready", "Go Live to the picture", "cue to the SVG drawing",
                         "cue to the video", "processor time of the process, exec to the video shown"};
  for (int f = 0; f < 5; ++f) {
    std::printf("%s:\n", names[f]);
    for (const char* way : ways) {
      std::vector<double> v;
      for (const Run& r : results[way]) v.push_back(r.figures[size_t(f)]);
      if (v.empty()) {
        std::printf("  %-4s no runs\n", way);
        continue;
      }
      std::printf("  %-4s median %7.1f ms, min %7.1f, max %7.1f (n=%zu)\n", way, percentile(v, 0.5), percentile(v, 0),
                  percentile(v, 1), v.size());
    }
  }
  // What the warm folder holds after every run: the driver's entries and Qt's program binaries.
  for (const char* sub : {"mesa_shader_cache", "qtshadercache"}) {
    qint64 files = 0, bytes = 0;
    QDirIterator it(warmCache, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      if (!it.filePath().mid(warmCache.size()).contains(sub)) continue;
      ++files;
      bytes += it.fileInfo().size();
    }
    std::printf("warm cache folder, %s: %lld files, %lld KB\n", sub, files, bytes / 1024);
  }
  std::fflush(stdout);
  return 0;
}
