// What live playback costs: one and two full-screen outputs of a 1080p30 H.264 clip played by the
// live output (the host's output windows, decoders and compositor, as the program runs them),
// beside the mpv executable playing the same file in the same X server, in the same run:
// processor cores, resident memory and the video frames each output shows per second.
//
// Each figure comes from a process of its own: this program starts itself as the live output
// (`--child`), and one mpv process per output. mpv is measured twice: as it starts by default, and
// with its GPU renderer allowed on a software GL (`--vo=gpu --gpu-sw`, "mpv-gpu"). On a software
// GL its default refuses that renderer and falls back to a plain video output (SDL's here, which
// draws the picture in one simple pass); the GPU renderer is the one the live output runs through
// libmpv, so "mpv-gpu" shows what the live output adds to the same conversion. The configurations
// alternate (mpv, mpv-gpu, ours; one output, then two) within each round, so the machine's
// changing load hits every side alike; the load average is printed with every line.
//
// Build and run (the mpv executable is only needed here: `apt-get install mpv`):
//   cmake --build --preset ci --target bench_playback_cost
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 3840x1080x24"
//       build/ci/out/bench_playback_cost [--seconds 30] [--rounds 2] [--file clip.mp4] [--no-mpv]
//       [--before DIR]
// A screen twice as wide as the outputs puts two outputs side by side (both sides alike);
// without --file a 40 s 1920x1080 30 fps H.264 clip is made with ffmpeg.
//
// --program: the whole program's output covers the screen it goes live on, whatever its size, so
// mpv plays in a window of the screen's size too; each side says the size it drew at, and a figure
// whose sizes differ ends the run.
//
// --before DIR measures a second build of the program in the same run, alternating with the others
// ("quorvel-before"): DIR holds that build's bench_playback_cost with its data/app.so (a copy of
// build/ci/out made before a change), so before and after meet the same load.
//
// "CPU start": the processor time a process took from its start to its first picture shown (for the
// whole program: its start, the main window, Go Live and the output's first frames), summed over
// the processes of a figure.
//
// Frames shown: ours counts the presented frames that carried a new video picture; mpv's are its
// playback advance in frames less the frames it dropped (frame-drop-count and
// decoder-frame-drop-count over its JSON IPC).
#include <fcntl.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtNetwork/QLocalSocket>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "host/shell/engine_host_window.h"
#include "host/shell/host_entry.h"
#include "host/video/video_layer_factory.h"
#include "wait_support.h"

namespace {

using benchsupport::pause;
using benchsupport::waitFor;

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

// ---- the live output child ----

// Shows `outputs` windows of width x height side by side from x = 0 and plays the clip on all of
// them from one decoder, as a live scene does; prints "F <video frames> <presents>" four times a
// second, and ends when its standard input closes.
int runChild(int argc, char** argv, int outputs, const std::string& path, int width, int height) {
  host::PrepareBeforeApplication();
  QApplication app(argc, argv);
  qv::Messenger messenger;
  native_live_window::NativeLiveWindowPlugin plugin(messenger.host(), {}, video::RealVideoLayerFactory());
  qv::MethodChannel channel(messenger.app(), "com.quorvel.native_live_window");
  auto call = [&](const std::string& method, qv::Value args) {
    std::optional<qv::MethodResponse> out;
    channel.invokeMethod(method, std::move(args), [&](qv::MethodResponse r) { out = std::move(r); });
    waitFor([&] { return out.has_value(); }, 20000);
    return out.value_or(qv::MethodResponse::failure("TIMEOUT", "no answer"));
  };
  std::vector<std::string> ids;
  qv::ValueList assignments;
  for (int i = 0; i < outputs; ++i) {
    const std::string id = "D" + std::to_string(i);
    auto r = call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                         {"name", qv::Value(id)},
                                         {"x", qv::Value(i * width)},
                                         {"y", qv::Value(0)},
                                         {"width", qv::Value(width)},
                                         {"height", qv::Value(height)},
                                         {"isPrimary", qv::Value(i == 0)}}));
    if (!r.ok()) {
      std::fprintf(stderr, "showForDisplay failed: %s\n", r.error.message.c_str());
      return 1;
    }
    ids.push_back(id);
    assignments.push_back(qv::Value(qv::ValueMap{{"displayId", qv::Value(id)}, {"decoderKey", qv::Value("v")}}));
  }
  qv::ValueMap decoder{{"key", qv::Value("v")},           {"path", qv::Value(path)},
                       {"canvasWidth", qv::Value(width)}, {"canvasHeight", qv::Value(height)},
                       {"fitMode", qv::Value(1)},         {"loop", qv::Value(true)}};
  auto r =
      call("setVideoTopology",
           Map({{"decoders", qv::Value(qv::ValueList{qv::Value(decoder)})}, {"assignments", qv::Value(assignments)}}));
  if (!r.ok()) {
    std::fprintf(stderr, "setVideoTopology failed: %s\n", r.error.message.c_str());
    return 1;
  }
  call("setVideoOpacity", Map({{"opacity", qv::Value(1.0)}, {"durationMs", qv::Value(0)}}));

  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    uint64_t video = 0, presents = 0;
    for (const auto& id : ids) {
      if (auto* w = plugin.window(id)) {
        video += w->video_frames_presented();
        presents += w->frames_presented();
      }
    }
    std::printf("F %llu %llu\n", static_cast<unsigned long long>(video), static_cast<unsigned long long>(presents));
    std::fflush(stdout);
  });
  report.start(250);
  // Ends when the parent closes our standard input (read without blocking, five times a second).
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    char c;
    if (::read(0, &c, 1) == 0) app.quit();
  });
  watch.start(200);
  app.exec();
  call("closeAll", {});
  return 0;
}

// ---- the whole program as the live output ----

QJsonObject intervalScene(const QString& path) {
  const QJsonObject item{{"type", 0}, {"path", path}, {"fitMode", 1}, {"refreshInterval", 0}};
  return QJsonObject{{"id", "clip"},
                     {"name", "clip"},
                     {"durationMinutes", QJsonValue::Null},
                     {"displayMode", 0},
                     {"canvasExtension", QJsonObject{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}},
                     {"contentItems", QJsonObject{{"0", item}}},
                     {"audioEnabled", QJsonObject{{"0", false}}},
                     {"waitForVideos", false},
                     {"midiMapping", QJsonValue::Null}};
}

template <typename T>
T* findObject(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible()) return t;
  return nullptr;
}

// The real program (the host's main window with data/app.so beside this executable) with fresh
// per-user folders and an interval scene of the clip in its editor, gone live as the operator
// does it: its output window covers the screen, its main window stays open behind it.
// Prints the output window's size once ("S <width> <height>", in pixels), then "F <presents>
// <presents>" four times a second (the output window draws on change, so its presents are the
// frames it shows), and ends when its standard input closes.
int runProgramChild(int argc, char** argv, const QString& path) {
  QTemporaryDir root;
  const QByteArray base = root.path().toUtf8();
  ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
  ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
  host::PrepareBeforeApplication();
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Korvanth LLC");
  QCoreApplication::setApplicationName("Quorvel");
  QCoreApplication::setApplicationVersion("0.5.0+1");
  const QJsonObject schedule{{"activeMode", "interval"},
                             {"intervalSchedule", QJsonObject{{"scenes", QJsonArray{intervalScene(path)}}}}};
  const QJsonObject values{{"prefs_schema_version", 1},
                           {"has_seen_welcome", true},
                           {"last_run_version", "0.5.0+1"},
                           {"looping_mode", "standard"},
                           {"schedule_data", QString::fromUtf8(QJsonDocument(schedule).toJson(QJsonDocument::Compact))},
                           {"selected_interval_scene_id", "clip"}};
  const QString dataDir = root.path() + "/data/Korvanth LLC/Quorvel";
  QDir().mkpath(dataDir);
  QFile store(dataDir + "/quorvel_preferences.json");
  if (!store.open(QIODevice::WriteOnly)) return 1;
  store.write(
      QJsonDocument(QJsonObject{{"format", "quorvel_preferences"}, {"formatVersion", 1}, {"values", values}}).toJson());
  store.close();
  auto window = std::make_unique<host::EngineHostWindow>(
      host::projectBesideExecutable(QCoreApplication::applicationDirPath(), {}));
  if (!window->Create("quorvel", QPoint(10, 10), QSize(1280, 720))) {
    std::fprintf(stderr, "the program did not start: %s\n", qPrintable(window->lastError()));
    std::_Exit(1);
  }
  window->show();
  QPushButton* live = nullptr;
  auto fail = [](const char* why) {
    std::fprintf(stderr, "the program did not go live: %s\n", why);
    std::_Exit(1);
  };
  if (!waitFor([&] { return (live = findObject<QPushButton>("liveButton")) != nullptr; }, 30000))
    fail("no Go Live button");
  // The editor shows the scene (once loaded): Go Live (Current) puts it on air.
  bool triggered = false;
  for (int attempt = 0; attempt < 20 && !triggered; ++attempt) {
    pause(1000);
    live->click();
    QMenu* menu = nullptr;
    if (!waitFor([&] { return (menu = findObject<QMenu>("goLiveMenu")) != nullptr; }, 5000)) fail("no Go Live menu");
    QAction* entry = menu->findChild<QAction*>("goLiveCurrent");
    triggered = entry && entry->isEnabled();
    if (triggered) entry->trigger();
    menu->close();
  }
  if (!triggered) fail("Go Live (Current) stayed disabled");
  std::atomic<uint64_t> presents{0};
  QQuickWindow* output = nullptr;
  waitFor(
      [&] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
          if (auto* q = qobject_cast<QQuickWindow*>(w); q && q->isVisible() && q->title() == "Quorvel Live") output = q;
        return output != nullptr;
      },
      120000);
  if (!output) fail("no output window");
  const QSize drawn = output->size() * output->devicePixelRatio();
  std::printf("S %d %d\n", drawn.width(), drawn.height());
  std::fflush(stdout);
  QObject::connect(
      output, &QQuickWindow::frameSwapped, output, [&] { ++presents; }, Qt::DirectConnection);
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    std::printf("F %llu %llu\n", static_cast<unsigned long long>(presents.load()),
                static_cast<unsigned long long>(presents.load()));
    std::fflush(stdout);
  });
  report.start(250);
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    char c;
    if (::read(0, &c, 1) == 0) std::_Exit(0);  // the program's own close sequence is not measured
  });
  watch.start(200);
  return app.exec();
}

// ---- the parent: processes, their cost, their frames ----

double loadAverage() {
  QFile f("/proc/loadavg");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

// User plus system time of a process (all its threads), in clock ticks.
long long cpuTicks(qint64 pid) {
  QFile f(QString("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray s = f.readAll();
  const int close = s.lastIndexOf(')');
  const QList<QByteArray> fields = s.mid(close + 2).split(' ');
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

double residentMb(qint64 pid) {
  QFile f(QString("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

// Resident memory of a process by what holds it, in MB, from /proc/<pid>/smaps: anonymous memory
// (the heap, the 64 MB arenas of other threads' allocations, other large blocks such as GL
// textures and decoded frames, small blocks and thread stacks), shared memory (X shared-memory
// images, memfd) and mapped files (libraries by family, other files).
std::map<std::string, double> residentByKind(qint64 pid) {
  std::map<std::string, double> out;
  QFile f(QString("/proc/%1/smaps").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return out;
  QString kind;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    const int colon = line.indexOf(':');
    const bool field = colon > 0 && !line.left(colon).contains(' ') && !line.left(colon).contains('-');
    if (!field) {
      // A mapping: "start-end perms offset dev inode [path]".
      const QList<QByteArray> parts = line.simplified().split(' ');
      const QList<QByteArray> range = parts.value(0).split('-');
      const double sizeMb =
          static_cast<double>(range.value(1).toULongLong(nullptr, 16) - range.value(0).toULongLong(nullptr, 16)) /
          1048576.0;
      const QString path = parts.size() > 5 ? QString::fromUtf8(parts.mid(5).join(' ')) : QString();
      if (path.isEmpty()) {
        kind = sizeMb >= 63.9 ? "anon arenas" : sizeMb >= 1.0 ? "anon large" : "anon small";
      } else if (path == "[heap]") {
        kind = "anon heap";
      } else if (path.startsWith("[stack")) {
        kind = "anon small";
      } else if (path.startsWith("[")) {
        kind = "other";
      } else if (path.startsWith("/SYSV") || path.startsWith("/dev/shm") || path.startsWith("/memfd")) {
        kind = "shared memory";
      } else if (path.contains("libLLVM")) {
        kind = "lib LLVM";
      } else if (path.contains("WebEngine")) {
        kind = "lib Qt WebEngine";
      } else if (path.contains("libQt6")) {
        kind = "lib Qt other";
      } else if (path.contains("libav") || path.contains("libsw") || path.contains("libmpv") ||
                 path.contains("libx26") || path.contains("libdav1d") || path.contains("libvpx")) {
        kind = "lib codecs";
      } else if (path.contains(".so")) {
        kind = "lib other";
      } else {
        kind = "files";
      }
      continue;
    }
    if (line.startsWith("Rss:"))
      out[kind.toStdString()] += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return out;
}

// A process whose frame count the parent can read at any time.
class Player {
 public:
  virtual ~Player() = default;
  virtual bool start() = 0;
  virtual qint64 pid() const = 0;
  // Frames shown so far (summed over its outputs); polled several times a second.
  virtual double frames() = 0;
  // Frames presented so far, whether or not they showed a new picture (-1: not known).
  virtual double presents() { return -1; }
  // The size one of its outputs draws at, in pixels, once started.
  virtual QSize drawnSize() = 0;
  virtual void stop() = 0;
};

class OurOutput final : public Player {
 public:
  OurOutput(QString self, int outputs, QString file, int w, int h, bool program)
      : self_(std::move(self)), outputs_(outputs), file_(std::move(file)), w_(w), h_(h), program_(program) {}
  bool start() override {
    QObject::connect(&p_, &QProcess::readyReadStandardOutput, [this] {
      while (p_.canReadLine()) {
        const QList<QByteArray> f = p_.readLine().trimmed().split(' ');
        if (f.size() == 3 && f[0] == "F") {
          video_ = f[1].toDouble();
          presents_ = f[2].toDouble();
        } else if (f.size() == 3 && f[0] == "S") {
          size_ = QSize(f[1].toInt(), f[2].toInt());
        }
      }
    });
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (program_) {
      p_.start(self_, {"--child-program", file_});
    } else {
      p_.start(self_, {"--child", QString::number(outputs_), file_, QString::number(w_), QString::number(h_)});
    }
    if (!p_.waitForStarted(10000)) return false;
    // A loaded machine takes a while to start the whole program and a 4K picture.
    return waitFor([&] { return video_ > 0 || p_.state() == QProcess::NotRunning; }, 120000) &&
           p_.state() == QProcess::Running;
  }
  qint64 pid() const override { return p_.processId(); }
  double frames() override {
    QCoreApplication::processEvents();
    return video_;
  }
  double presents() override { return presents_; }
  // The plug-in's windows are given their size; the whole program's output says what it covers.
  QSize drawnSize() override { return program_ ? size_ : QSize(w_, h_); }
  void stop() override {
    p_.closeWriteChannel();
    if (!p_.waitForFinished(15000)) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }

 private:
  QString self_;
  int outputs_;
  QString file_;
  int w_, h_;
  bool program_;
  QProcess p_;
  double video_ = 0, presents_ = 0;
  QSize size_;
};

class MpvOutput final : public Player {
 public:
  MpvOutput(QString file, int x, int w, int h, QString socket, double fps, QStringList extra)
      : file_(std::move(file)), x_(x), w_(w), h_(h), socket_(std::move(socket)), fps_(fps), extra_(std::move(extra)) {}
  bool start() override {
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start("mpv",
             QStringList{"--no-config", "--no-terminal", "--ao=null", "--loop-file=inf", "--no-border", "--ontop",
                         QString("--geometry=%1x%2+%3+0").arg(w_).arg(h_).arg(x_), "--input-ipc-server=" + socket_} +
                 extra_ + QStringList{file_});
    if (!p_.waitForStarted(10000)) return false;
    if (!waitFor(
            [&] {
              if (s_.state() != QLocalSocket::ConnectedState) {
                s_.connectToServer(socket_);
                s_.waitForConnected(100);
              }
              return s_.state() == QLocalSocket::ConnectedState && get("time-pos").value_or(0) > 0.5;
            },
            120000))
      return false;
    duration_ = get("duration").value_or(0);
    lastPos_ = get("time-pos").value_or(0);
    videoOutput_ = answer("current-vo").toString();
    return true;
  }
  // The video output mpv chose.
  QString videoOutput() const { return videoOutput_; }
  // The window mpv draws into, as it reports it.
  QSize drawnSize() override {
    return QSize(static_cast<int>(get("osd-width").value_or(0)), static_cast<int>(get("osd-height").value_or(0)));
  }
  qint64 pid() const override { return p_.processId(); }
  double frames() override {
    const std::optional<double> pos = get("time-pos");
    if (pos) {
      double step = *pos - lastPos_;
      if (step < 0 && duration_ > 0) step += duration_;  // the loop started over
      advanced_ += std::max(0.0, step);
      lastPos_ = *pos;
    }
    const double dropped = get("frame-drop-count").value_or(0) + get("decoder-frame-drop-count").value_or(0);
    return advanced_ * fps_ - dropped;
  }
  void stop() override {
    s_.write("{\"command\":[\"quit\"]}\n");
    s_.flush();
    if (!p_.waitForFinished(10000)) {
      p_.kill();
      p_.waitForFinished(5000);
    }
  }

 private:
  std::optional<double> get(const char* property) {
    const QJsonValue v = answer(property);
    if (v.isUndefined()) return std::nullopt;
    return v.toDouble();
  }
  // The property's value; undefined when mpv did not give it.
  QJsonValue answer(const char* property) {
    if (s_.state() != QLocalSocket::ConnectedState) return QJsonValue(QJsonValue::Undefined);
    const int id = ++request_;
    s_.write(QString("{\"command\":[\"get_property\",\"%1\"],\"request_id\":%2}\n").arg(property).arg(id).toUtf8());
    s_.flush();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
      while (s_.canReadLine()) {
        const QJsonObject o = QJsonDocument::fromJson(s_.readLine()).object();
        if (o.value("request_id").toInt() != id) continue;  // events and older answers
        if (o.value("error").toString() != "success") return QJsonValue(QJsonValue::Undefined);
        return o.value("data");
      }
      s_.waitForReadyRead(50);
    }
    return QJsonValue(QJsonValue::Undefined);
  }

  QString file_;
  int x_, w_, h_;
  QString socket_;
  double fps_;
  QStringList extra_;
  QString videoOutput_;
  QProcess p_;
  QLocalSocket s_;
  int request_ = 0;
  double duration_ = 0;
  double lastPos_ = 0;
  double advanced_ = 0;
};

struct Figures {
  double startCpuS = 0;  // processor time from the start to the first picture shown (Go Live), s
  double cores = 0;
  double rssMeanMb = 0;
  double rssMaxMb = 0;
  double fpsPerOutput = 0;
  double presentsPerOutput = -1;  // per second
  double load = 0;
  std::map<std::string, double> rssByKind;  // at the end, summed over the processes
};

// Starts the players, checks that each output draws at `expectedSize`, lets them settle, and
// measures them for `seconds`.
std::optional<Figures> measure(std::vector<std::unique_ptr<Player>>& players, int outputs, int seconds,
                               QSize expectedSize) {
  for (auto& p : players) {
    if (!p->start()) {
      std::fprintf(stderr, "a player did not start\n");
      for (auto& q : players) q->stop();
      return std::nullopt;
    }
  }
  for (auto& p : players) {
    const QSize drawn = p->drawnSize();
    if (drawn != expectedSize) {
      if (drawn.isEmpty()) {
        std::fprintf(stderr, "an output did not say its size (a --before build without this benchmark file?)\n");
      } else {
        std::fprintf(stderr, "an output drew at %dx%d, not %dx%d: the sides would not compare alike\n", drawn.width(),
                     drawn.height(), expectedSize.width(), expectedSize.height());
      }
      for (auto& q : players) q->stop();
      return std::nullopt;
    }
  }
  const long long hz = sysconf(_SC_CLK_TCK);
  auto ticks = [&] {
    long long t = 0;
    for (auto& p : players) t += cpuTicks(p->pid());
    return t;
  };
  // A player has started once it shows its first picture: what it took until then is what going
  // live costs (the program's start, its windows, the decoder's opening, the output windows' first
  // drawing).
  const long long startTicks = ticks();
  pause(3000);
  auto frames = [&] {
    double f = 0;
    for (auto& p : players) f += p->frames();
    return f;
  };
  Figures out;
  out.startCpuS = static_cast<double>(startTicks) / static_cast<double>(hz);
  const double load0 = loadAverage();
  QElapsedTimer wall;
  wall.start();
  const long long t0 = ticks();
  const double f0 = frames();
  const double p0 = players.front()->presents();
  int samples = 0;
  while (wall.elapsed() < seconds * 1000) {
    pause(500);
    double rss = 0;
    for (auto& p : players) rss += residentMb(p->pid());
    out.rssMeanMb += rss;
    out.rssMaxMb = std::max(out.rssMaxMb, rss);
    ++samples;
  }
  const double f1 = frames();
  const double p1 = players.front()->presents();
  const long long t1 = ticks();
  const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
  out.cores = static_cast<double>(t1 - t0) / static_cast<double>(hz) / elapsed;
  out.rssMeanMb /= std::max(1, samples);
  out.fpsPerOutput = (f1 - f0) / elapsed / outputs;
  if (p0 >= 0) out.presentsPerOutput = (p1 - p0) / elapsed / outputs;
  out.load = (load0 + loadAverage()) / 2;
  for (auto& p : players)
    for (const auto& [kind, mb] : residentByKind(p->pid())) out.rssByKind[kind] += mb;
  for (auto& p : players) p->stop();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::strcmp(argv[1], "--child") == 0)
    return runChild(argc, argv, std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc >= 3 && std::strcmp(argv[1], "--child-program") == 0) return runProgramChild(argc, argv, argv[2]);

  QGuiApplication app(argc, argv);
  int seconds = 30, rounds = 2;
  bool withMpv = true;
  bool program = false;
  int width = 1920, height = 1080;
  QString file;
  QString before;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::max(5, std::atoi(argv[++i]));
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (a == "--file" && i + 1 < argc) file = argv[++i];
    if (a == "--no-mpv") withMpv = false;
    if (a == "--program") program = true;
    if (a == "--before" && i + 1 < argc) before = QDir(argv[++i]).absoluteFilePath("bench_playback_cost");
    if (a == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 1;
  }
  const double fps = 30;
  QTemporaryDir dir;
  if (file.isEmpty()) {
    file = dir.filePath("clip.mp4");
    std::printf("Making a 40 s %dx%d 30 fps H.264 clip...\n", width, height);
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                        QString("testsrc2=size=%1x%2:rate=30:duration=40").arg(width).arg(height), "-c:v", "libx264",
                        "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-y", file});
    if (!ff.waitForFinished(-1) || ff.exitCode() != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", ff.readAllStandardError().constData());
      return 1;
    }
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect geometry = screen ? screen->geometry() : QRect();
  const bool sideBySide = geometry.width() >= 2 * width;
  // The whole program's output covers its screen: mpv's window does too.
  const QSize output = program ? geometry.size() : QSize(width, height);
  std::printf("screen %dx%d (%s), clip %dx%d, outputs %dx%d%s, %d s per figure, %d rounds, %ld cores\n",
              geometry.width(), geometry.height(), QGuiApplication::platformName().toUtf8().constData(), width, height,
              output.width(), output.height(),
              program      ? " (the screen, on both sides)"
              : sideBySide ? " side by side"
                           : " (two outputs overlap: the screen is narrower than two)",
              seconds, rounds, sysconf(_SC_NPROCESSORS_ONLN));
  // CPU per frame shown holds up better than cores on a machine too busy to give either side
  // all it asks for; presents per output against frames shown tells that windows draw on change.
  std::printf("%-6s %-17s %6s %9s %9s %8s %9s %10s %9s %6s\n", "round", "player", "cores", "RSS mean", "RSS max",
              "fps/out", "pres/out", "CPU ms/fr", "CPU start", "load");
  const QString self = QCoreApplication::applicationFilePath();
  struct Row {
    int round;
    std::string who;
    int outputs;
    Figures f;
  };
  std::vector<Row> rows;
  for (int round = 1; round <= rounds; ++round) {
    for (int outputs : {1, 2}) {
      // The whole program shows one output per display, and the X server has one.
      if (program && outputs > 1) continue;
      for (const std::string kind : {"mpv", "mpv-gpu", "quorvel-before", "quorvel"}) {
        const bool ours = kind.rfind("quorvel", 0) == 0;
        if (!ours && !withMpv) continue;
        if (kind == "quorvel-before" && before.isEmpty()) continue;
        std::vector<std::unique_ptr<Player>> players;
        if (ours) {
          players.push_back(
              std::make_unique<OurOutput>(kind == "quorvel" ? self : before, outputs, file, width, height, program));
        } else {
          const QStringList extra = kind == "mpv-gpu" ? QStringList{"--vo=gpu", "--gpu-sw"} : QStringList{};
          for (int i = 0; i < outputs; ++i)
            players.push_back(std::make_unique<MpvOutput>(file, sideBySide ? i * output.width() : 0, output.width(),
                                                          output.height(), dir.filePath(QString("mpv%1.sock").arg(i)),
                                                          fps, extra));
        }
        auto f = measure(players, outputs, seconds, output);
        if (!f) return 1;
        if (!ours && round == 1 && outputs == 1)
          std::printf("(%s: mpv's video output \"%s\")\n", kind.c_str(),
                      static_cast<MpvOutput*>(players.front().get())->videoOutput().toUtf8().constData());
        const std::string who = kind + " x" + std::to_string(outputs);
        const double shown = f->fpsPerOutput * outputs;
        std::printf("%-6d %-17s %6.2f %8.0fM %8.0fM %8.1f %9s %10.1f %8.2fs %6.1f\n", round, who.c_str(), f->cores,
                    f->rssMeanMb, f->rssMaxMb, f->fpsPerOutput,
                    f->presentsPerOutput < 0 ? "-" : QByteArray::number(f->presentsPerOutput, 'f', 1).constData(),
                    shown > 0 ? 1000.0 * f->cores / shown : 0.0, f->startCpuS, f->load);
        std::fflush(stdout);
        rows.push_back({round, who, outputs, *f});
      }
    }
  }
  std::printf("\nresident memory by kind at the end of each figure (MB):\n");
  std::vector<std::string> kinds;
  for (const auto& r : rows)
    for (const auto& [kind, mb] : r.f.rssByKind)
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  std::sort(kinds.begin(), kinds.end());
  std::printf("%-6s %-17s", "round", "player");
  for (const auto& k : kinds) std::printf(" %*s", static_cast<int>(std::max<size_t>(7, k.size())), k.c_str());
  std::printf("\n");
  for (const auto& r : rows) {
    std::printf("%-6d %-17s", r.round, r.who.c_str());
    for (const auto& k : kinds) {
      const auto it = r.f.rssByKind.find(k);
      std::printf(" %*.0f", static_cast<int>(std::max<size_t>(7, k.size())),
                  it == r.f.rssByKind.end() ? 0.0 : it->second);
    }
    std::printf("\n");
  }
  if (withMpv) {
    std::printf("\nratios to mpv in the same round:\n");
    for (const auto& r : rows) {
      if (r.who.rfind("quorvel", 0) != 0) continue;
      for (const auto& m : rows) {
        if (m.round == r.round && m.outputs == r.outputs && m.who.rfind("mpv", 0) == 0) {
          const double perFrame = (r.f.cores / r.f.fpsPerOutput) / (m.f.cores / m.f.fpsPerOutput);
          const std::string against = m.who.substr(0, m.who.find(' '));
          std::printf(
              "round %d, %s, %d output%s, against %s: %.2fx cores, %.2fx CPU per frame shown, %.2fx memory (fps %.1f "
              "against %.1f)\n",
              r.round, r.who.substr(0, r.who.find(' ')).c_str(), r.outputs, r.outputs > 1 ? "s" : "", against.c_str(),
              r.f.cores / m.f.cores, perFrame, r.f.rssMeanMb / m.f.rssMeanMb, r.f.fpsPerOutput, m.f.fpsPerOutput);
        }
      }
    }
  }
  return 0;
}
