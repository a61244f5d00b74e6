// Start-up of the program: from exec to the main window shown and idle (its "main window ready"
// line), ten runs, median and worst, beside a bare Qt Widgets window linked to the same libraries;
// once with fresh per-user folders and once with a show: 40 scenes, each with a 1080p H.264 video
// on four displays, the first selected. After the last run with the show, the main window is left
// alone (its preview players paused) and the CPU it takes is measured, in cores.
// Run it on an X display (xvfb-run for a headless machine):
//   cmake --build --preset dev --target bench_startup bench_bare_window quorvel
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/out/bench_startup [runs] [idleSeconds=10]
// The show's four displays count only where the X server reports four screens to Qt: on a
// single-screen Xvfb (also with +xinerama and several -screen options) the program sees one
// display and loads one video of the selected scene.
// Each program run gets the same per-user folders, warmed by one run that is not counted, and
// is ended with SIGTERM so the next start is an ordinary one.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// CPU seconds (user and system) the process has used so far, or -1.
double cpuSecondsOf(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command name (which may hold spaces) start after its closing bracket.
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (f.size() < 13) return -1;
  return double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds from start() to the ready line on the child's standard error, or -1. With
// `idleSeconds`, the program is then left alone that long and `idleCores` gets the CPU it took.
double timeToReady(const QString& program, const QString& readyText, const QProcessEnvironment& env,
                   int idleSeconds = 0, double* idleCores = nullptr) {
  QProcess p;
  p.setProcessEnvironment(env);
  // One channel, so waitForReadyRead wakes on the ready line at once.
  p.setProcessChannelMode(QProcess::MergedChannels);
  QByteArray err;
  QElapsedTimer t;
  t.start();
  p.start(program, {});
  double ready = -1;
  while (t.elapsed() < 30000) {
    if (!p.waitForReadyRead(50) && p.state() == QProcess::NotRunning) break;
    err += p.readAll();
    if (err.contains(readyText.toUtf8())) {
      ready = static_cast<double>(t.nsecsElapsed()) / 1e6;
      break;
    }
  }
  if (ready >= 0 && idleSeconds > 0 && idleCores) {
    // Two seconds for the previews to settle, then the measured stretch.
    QThread::sleep(2);
    const double cpu0 = cpuSecondsOf(p.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const double cpu1 = cpuSecondsOf(p.processId());
    *idleCores = cpu0 < 0 || cpu1 < 0 ? -1 : (cpu1 - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
  }
  if (p.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  return ready;
}

// Four 10 s 1080p30 H.264 clips (one per display) in `dir`; empty when ffmpeg failed.
QStringList makeClips(const QString& dir) {
  QStringList clips;
  for (int i = 0; i < 4; ++i) {
    const QString clip = QString("%1/clip%2.mp4").arg(dir).arg(i);
    QProcess ff;
    ff.start("ffmpeg",
             {"-v", "error", "-y", "-f", "lavfi", "-i", QString("testsrc2=size=1920x1080:rate=30:duration=10"), "-vf",
              QString("hue=h=%1").arg(i * 90), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
    ff.waitForFinished(300000);
    if (ff.exitCode() != 0) return {};
    clips << clip;
  }
  return clips;
}

// The settings store of a show: 40 time-of-day scenes of 36 minutes, every one with a video on
// each of four displays, the first scene selected.
bool writeShowStore(const QString& dataHome, const QStringList& clips) {
  QJsonArray scenes;
  for (int n = 0; n < 40; ++n) {
    QJsonObject items, audio;
    for (int d = 0; d < 4; ++d) {
      items[QString::number(d)] = QJsonObject{{"type", 0}, {"path", clips[d]}, {"fitMode", 0}, {"refreshInterval", 0}};
      audio[QString::number(d)] = false;
    }
    scenes.append(QJsonObject{{"id", QString("scene-%1").arg(n)},
                              {"name", QString("Scene %1").arg(n + 1)},
                              {"displayMode", 0},
                              {"canvasExtension", QJsonObject{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}},
                              {"contentItems", items},
                              {"audioEnabled", audio},
                              {"waitForVideos", false},
                              {"startMinutes", n * 36},
                              {"endMinutes", (n + 1) * 36}});
  }
  const QJsonObject schedule{
      {"activeMode", "timeOfDay"},
      {"timeOfDaySchedule", QJsonObject{{"daySchedules", QJsonObject{{"everyDay", QJsonObject{{"dayType", "everyDay"},
                                                                                              {"scenes", scenes}}}}}}},
      {"intervalSchedule", QJsonObject{{"scenes", QJsonArray{}}}}};
  const QJsonObject values{{"prefs_schema_version", 1},
                           {"has_seen_welcome", true},
                           {"looping_mode", "standard"},
                           {"auto_go_live", "off"},
                           {"schedule_data", QString::fromUtf8(QJsonDocument(schedule).toJson(QJsonDocument::Compact))},
                           {"selected_schedule_day_type", "everyDay"},
                           {"selected_schedule_scene_id", "scene-0"}};
  const QString dir = dataHome + "/Korvanth LLC/Quorvel";
  QDir().mkpath(dir);
  QFile f(dir + "/quorvel_preferences.json");
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      QJsonDocument(QJsonObject{{"format", "quorvel_preferences"}, {"formatVersion", 1}, {"values", values}}).toJson());
  return true;
}

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures measure(const char* label, const QString& program, const QString& readyText, const QProcessEnvironment& env,
                int runs) {
  timeToReady(program, readyText, env);  // warm-up, not counted
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = timeToReady(program, readyText, env);
    if (ms < 0) {
      std::fprintf(stderr, "%s: run %d did not report ready\n", label, i + 1);
      continue;
    }
    times.push_back(ms);
    std::printf("%s run %2d: %7.1f ms\n", label, i + 1, ms);
  }
  Figures f;
  if (times.empty()) return f;
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  f.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  f.worst = times.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
  const QString dir = QCoreApplication::applicationDirPath();
  auto environment = [](const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    return env;
  };
  QTemporaryDir home;
  const QProcessEnvironment env = environment(home);

  QTemporaryDir showHome;
  std::printf("making four 1080p30 H.264 clips...\n");
  std::fflush(stdout);
  const QStringList clips = makeClips(showHome.path());
  if (clips.isEmpty() || !writeShowStore(showHome.path() + "/data", clips)) {
    std::fprintf(stderr, "could not make the show (ffmpeg, or the store)\n");
    return 1;
  }
  const QProcessEnvironment showEnv = environment(showHome);

  const Figures bare = measure("bare window", dir + "/bench_bare_window", "bare window ready", env, runs);
  const Figures fresh = measure("fresh store", dir + "/quorvel", "main window ready", env, runs);
  const Figures show = measure("show store ", dir + "/quorvel", "main window ready", showEnv, runs);
  double idleCores = -1;
  timeToReady(dir + "/quorvel", "main window ready", showEnv, idleSeconds, &idleCores);
  std::printf("\n%-12s median %7.1f ms   worst %7.1f ms\n", "bare window", bare.median, bare.worst);
  std::printf("%-12s median %7.1f ms   worst %7.1f ms\n", "fresh store", fresh.median, fresh.worst);
  std::printf("%-12s median %7.1f ms   worst %7.1f ms  (40 scenes, 4 videos each)\n", "show store", show.median,
              show.worst);
  if (bare.median > 0) std::printf("fresh / bare (median) %.2f\n", fresh.median / bare.median);
  if (fresh.median > 0) std::printf("show / fresh (median) %.2f\n", show.median / fresh.median);
  std::printf("idle main window with the show (previews paused), %d s: %.3f cores\n", idleSeconds, idleCores);
  return 0;
}
