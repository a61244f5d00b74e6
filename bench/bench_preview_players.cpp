// Benchmark (not a test): four preview players of a 1080p30 H.264 clip in the independent display
// mode, shown by the editor's display canvas (four demo displays side by side, each box drawing
// its player's frames), for a fixed time. Prints the frames shown per second in each box (the
// box's paints), the process's CPU time in cores and its peak resident memory. Run it on an X
// display (xvfb-run is enough).
//
//   bench_preview_players [seconds=30] [canvasWidth=1920]
#include <sys/resource.h>

#include <qcoro/qcorotask.h>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <clocale>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/core/services/display_service.h"
#include "app/features/canvas/display_arrangement_widget.h"
#include "app/features/canvas/mpv_preview_video_player.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/localization_scope.h"
#include "engine/messenger.h"
#include "tests/support/canvas/no_canvas_dialogs.h"

using namespace quorvel;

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

// Counts the paints of one box.
class PaintCounter : public QObject {
 public:
  int64_t paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int canvasWidth = argc > 2 ? std::atoi(argv[2]) : 1920;

  QTemporaryDir dir;
  const QString clip = dir.path() + "/clip_1080p30.mp4";
  std::printf("making a 1080p30 H.264 clip...\n");
  std::fflush(stdout);
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-c:v",
                      "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip});
  ff.waitForFinished(300000);
  if (ff.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }

  // Four demo displays side by side, one player each, the canvas as the main screen builds it.
  qv::Messenger messenger;
  DisplayService displays(messenger.app());
  displays.enterDemoMode({4, 1});
  QWidget root;
  root.resize(canvasWidth, canvasWidth * 9 / 64 + 120);
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  qv::QtClock clock;
  NoDialogs dialogs;
  auto* canvas = new DisplayArrangementWidget(CanvasEnvironment{nullptr, &clock, &dialogs}, &root);
  canvas->setGeometry(root.rect());
  root.show();

  std::vector<std::shared_ptr<MpvPreviewVideoPlayer>> players;
  PreviewPlayerOptions options;
  options.audioOutput = "null";
  PreviewPlayerMap map;
  DisplayContentMap items;
  for (const DisplayInfo& d : displays.displays()) {
    auto p = std::make_shared<MpvPreviewVideoPlayer>(clip, options);
    players.push_back(p);
    map.set(d.id, p);
    items[d.id] = MediaItem::fromPath(clip.toStdString());
  }
  auto showCanvas = [&] {
    DisplayArrangementInputs in;
    in.displays = displays.displays();
    in.videoControllers = map;
    in.contentItems = items;
    in.displayService = &displays;
    canvas->setInputs(std::move(in));
  };

  int failures = 0;
  auto start = [&]() -> QCoro::Task<void> {
    for (auto& p : players) {
      try {
        co_await p->initialize();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "player: %s\n", e.what());
        ++failures;
        continue;
      }
      co_await p->setLooping(true);
      co_await p->setVolume(0.0);
      co_await p->play();
    }
    showCanvas();
  };
  auto starting = start();

  std::vector<std::unique_ptr<PaintCounter>> counters;
  std::vector<int64_t> paints0;
  double cpu0 = 0;
  QElapsedTimer wall;
  // Warm up for two seconds, then measure.
  QTimer::singleShot(2000, [&] {
    for (DisplayBoxWidget* b : canvas->boxes()) {
      counters.push_back(std::make_unique<PaintCounter>());
      b->installEventFilter(counters.back().get());
    }
    paints0.assign(counters.size(), 0);
    cpu0 = cpuSeconds();
    wall.start();
    QTimer::singleShot(seconds * 1000, [&] { app.quit(); });
  });
  app.exec();
  const double elapsed = double(wall.elapsed()) / 1000.0;
  const double cores = (cpuSeconds() - cpu0) / elapsed;
  const auto boxes = canvas->boxes();
  std::printf("preview players: 4 x 1080p30 H.264 in the display canvas (%d px wide, boxes %dx%d), %.1f s measured\n",
              canvasWidth, boxes.empty() ? 0 : boxes[0]->width(), boxes.empty() ? 0 : boxes[0]->height(), elapsed);
  for (size_t i = 0; i < counters.size(); ++i)
    std::printf("  box %zu: %.1f frames/s shown (player delivered %.1f/s overall)\n", i + 1,
                double(counters[i]->paints - paints0[i]) / elapsed,
                double(players[i]->framesDelivered()) / (elapsed + 2.0));
  std::printf("  CPU: %.2f cores\n  peak resident memory: %ld MB\n", cores, peakRssMb());
  for (DisplayBoxWidget* b : boxes)
    for (auto& c : counters) b->removeEventFilter(c.get());
  delete canvas;
  map = PreviewPlayerMap{};
  players.clear();
  MpvPreviewVideoPlayer::waitForReleases(10000);
  return failures == 0 ? 0 : 1;
}
