// Benchmark (not a test): four preview players of a 1080p30 H.264 clip in the independent display
// mode, each drawn into its box of a canvas as its frames arrive, for a fixed time. Prints the
// frames shown per second in each box, the process's CPU time in cores and its peak resident
// memory.
//
//   bench_preview_players [seconds=30] [boxWidth=480]
#include <sys/resource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <qcoro/qcorotask.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/features/canvas/mpv_preview_video_player.h"

using quorvel::MpvPreviewVideoPlayer;

namespace {

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakRssMb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int boxWidth = argc > 2 ? std::atoi(argv[2]) : 480;
  const QSize box(boxWidth, boxWidth * 9 / 16);

  QTemporaryDir dir;
  const QString clip = dir.path() + "/clip_1080p30.mp4";
  std::printf("making a 1080p30 H.264 clip...\n");
  std::fflush(stdout);
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20",
                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
  ff.waitForFinished(300000);
  if (ff.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }

  // The canvas: four boxes side by side, repainted whenever a box's player has a new frame.
  QImage canvas(box.width() * 4 + 50, box.height() + 20, QImage::Format_RGB32);
  std::vector<std::unique_ptr<MpvPreviewVideoPlayer>> players;
  std::vector<int64_t> shown(4, 0);
  quorvel::PreviewPlayerOptions options;
  options.audioOutput = "null";
  for (int i = 0; i < 4; ++i) players.push_back(std::make_unique<MpvPreviewVideoPlayer>(clip, options));

  int failures = 0;
  auto start = [&]() -> QCoro::Task<void> {
    for (int i = 0; i < 4; ++i) {
      auto* p = players[size_t(i)].get();
      try {
        co_await p->initialize();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "player %d: %s\n", i, e.what());
        ++failures;
        continue;
      }
      co_await p->setLooping(true);
      co_await p->setVolume(0.0);
      p->setViewSize(&shown[size_t(i)], box);
      QObject::connect(p, &MpvPreviewVideoPlayer::frameChanged, [&, i, p] {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(10 + i * (box.width() + 10), 10, box.width(), box.height()), p->currentFrame());
        ++shown[size_t(i)];
      });
      co_await p->play();
    }
  };
  auto starting = start();

  // Warm up for two seconds, then measure.
  double cpu0 = 0;
  std::vector<int64_t> shown0;
  QElapsedTimer wall;
  QTimer::singleShot(2000, [&] {
    cpu0 = cpuSeconds();
    shown0 = shown;
    wall.start();
    QTimer::singleShot(seconds * 1000, [&] { app.quit(); });
  });
  app.exec();
  const double elapsed = double(wall.elapsed()) / 1000.0;
  const double cores = (cpuSeconds() - cpu0) / elapsed;
  std::printf("preview players: 4 x 1080p30 H.264, boxes %dx%d, %.1f s measured\n", box.width(), box.height(), elapsed);
  for (int i = 0; i < 4; ++i)
    std::printf("  box %d: %.1f frames/s\n", i + 1, double(shown[size_t(i)] - (shown0.empty() ? 0 : shown0[size_t(i)])) / elapsed);
  std::printf("  CPU: %.2f cores\n  peak resident memory: %ld MB\n", cores, peakRssMb());
  for (auto& p : players) p.reset();
  MpvPreviewVideoPlayer::waitForReleases(10000);
  return failures == 0 ? 0 : 1;
}
