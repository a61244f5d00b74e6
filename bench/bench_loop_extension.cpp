// Benchmark (not a test): extends a 10 s 1080p clip to six hours by rewriting its tables, and
// compares with `ffmpeg -stream_loop -c copy` writing the same length.
//
// Usage: bench_loop_extension [compare-seconds]
// The ffmpeg copy of six hours would write thousands of copies of the clip; by default it is run
// for 1800 s and its time and size are scaled to 21 600 s (it grows linearly). Pass 21600 to run
// it in full.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <cstdio>

#include "app/core/services/loop/loop_worker.h"

namespace {

bool run(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", args);
  if (!p.waitForFinished(-1) || p.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
    return false;
  }
  return true;
}

double mb(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double compareSeconds = argc > 1 ? std::atof(argv[1]) : 1800.0;
  QTemporaryDir dir;
  const QString clip = dir.path() + "/clip_1080p.mp4";
  std::printf("Making a 10 s 1920x1080 30 fps H.264 clip with AAC audio...\n");
  if (!run({"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "veryfast", "-g", "30",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", clip}))
    return 1;
  const qint64 inputSize = QFileInfo(clip).size();

  // Table rewrite: read, rewrite, write, as the service does.
  QElapsedTimer t;
  t.start();
  QFile in(clip);
  in.open(QIODevice::ReadOnly);
  quorvel::loop::GenerateRequest req{in.readAll(), quorvel::loop::kTargetSeconds, false};
  auto result = quorvel::loop::runGenerate(req);
  if (!result || result->isNotNeeded) {
    std::fprintf(stderr, "extension failed\n");
    return 1;
  }
  const QString extended = dir.path() + "/extended.mp4";
  QFile out(extended);
  out.open(QIODevice::WriteOnly);
  out.write(reinterpret_cast<const char*>(result->bytes.data()), qint64(result->bytes.size()));
  out.close();
  const double rewriteMs = double(t.nsecsElapsed()) / 1e6;
  const qint64 extendedSize = QFileInfo(extended).size();

  // ffmpeg: loop the input and copy the streams until the target length.
  const QString looped = dir.path() + "/stream_loop.mp4";
  t.restart();
  if (!run({"-v", "error", "-stream_loop", "-1", "-i", clip, "-t", QString::number(compareSeconds), "-c", "copy", "-y",
            looped}))
    return 1;
  const double ffmpegMs = double(t.nsecsElapsed()) / 1e6;
  const qint64 loopedSize = QFileInfo(looped).size();
  const double scale = 21600.0 / compareSeconds;

  std::printf("\ninput clip:                 %10.2f MB (10 s)\n", mb(inputSize));
  std::printf("table rewrite to 6 h:       %10.1f ms, output %10.2f MB (%.3f x input, +%.2f MB of tables)\n",
              rewriteMs, mb(extendedSize), double(extendedSize) / double(inputSize), mb(extendedSize - inputSize));
  std::printf("ffmpeg -stream_loop %6.0f s: %10.1f ms, output %10.2f MB\n", compareSeconds, ffmpegMs, mb(loopedSize));
  if (scale != 1.0) {
    std::printf("ffmpeg scaled to 6 h:       %10.1f ms, output %10.2f MB (%.1f x input)  [linear extrapolation x%.1f]\n",
                ffmpegMs * scale, mb(loopedSize) * scale, double(loopedSize) * scale / double(inputSize), scale);
  }
  return 0;
}
