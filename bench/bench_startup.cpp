// Start-up of the program: from exec to the main window shown and idle (its "main window ready"
// line), ten runs, median and worst, beside a bare Qt Widgets window linked to the same libraries.
// Run it on an X display (xvfb-run for a headless machine):
//   cmake --build --preset dev --target bench_startup bench_bare_window quorvel
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/dev/out/bench_startup [runs]
// Each program run gets the same per-user folders, warmed by one run that is not counted, and
// is ended with SIGTERM so the next start is an ordinary one.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds from start() to the ready line on the child's standard error, or -1.
double timeToReady(const QString& program, const QString& readyText, const QProcessEnvironment& env) {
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
  if (p.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
  return ready;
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
  const QString dir = QCoreApplication::applicationDirPath();
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  env.insert("XDG_CACHE_HOME", home.path() + "/cache");
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");

  const Figures bare = measure("bare window", dir + "/bench_bare_window", "bare window ready", env, runs);
  const Figures quorvel = measure("quorvel    ", dir + "/quorvel", "main window ready", env, runs);
  std::printf("\n%-12s median %7.1f ms   worst %7.1f ms\n", "bare window", bare.median, bare.worst);
  std::printf("%-12s median %7.1f ms   worst %7.1f ms\n", "quorvel", quorvel.median, quorvel.worst);
  if (bare.median > 0) std::printf("ratio (median) %.2f\n", quorvel.median / bare.median);
  return 0;
}
