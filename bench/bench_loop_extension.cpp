// Benchmark (not a test): extends a 10 s 1080p clip to six hours the way the program does
// (ExtendedLoopService: read, rewrite, write, validation included), and compares with
// `ffmpeg -stream_loop -c copy` writing the same length. Also shown: the table rewrite alone, and
// the validation's read across the first seam of the long copy itself (what it used to do)
// against the two-pass sample it reads now.
//
// Usage: bench_loop_extension [compare-seconds]
// The ffmpeg copy of six hours would write thousands of copies of the clip; by default it is run
// for 1800 s and its time and size are scaled to 21 600 s (it grows linearly). Pass 21600 to run
// it in full. The per-user cache folder (where the service writes) is a temporary one.
//
// Usage: bench_loop_extension stages
// Times each stage of the program's path on its own (read, long rewrite, write, lengths check,
// two-pass sample rewrite and write, ffmpeg's read of the sample's seam, ffmpeg's start-up),
// medians of five. In the program ffmpeg is started before the sample is made, so its start-up
// runs beside the rewrites.
//
// Usage: bench_loop_extension sound
// Extends an 8.008 s clip at 29.97 fps with AAC sound (a 440 Hz tone at amplitude 1/8, a little
// longer than the picture), then has ffmpeg decode the copy: the sound decoded over the whole
// file per pass against the video pass, and around seams the largest step between samples and
// the quietest 256-sample stretch (a replayed priming frame is 21 ms of near silence), against
// the same away from seams.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/services/extended_loop_service.h"
#include "app/core/services/ffmpeg_locator.h"
#include "app/core/services/loop/loop_worker.h"
#include "app/core/services/loop/mov_extender.h"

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

// The first channel of the sound from `from` for `length` seconds, decoded by ffmpeg.
std::vector<float> decodeSound(const QString& path, double from, double length) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-ss", QString::number(from, 'f', 6), "-i", path, "-t",
                     QString::number(length, 'f', 6), "-map", "0:a", "-ac", "1", "-f", "f32le", "-"});
  p.waitForFinished(-1);
  const QByteArray raw = p.readAllStandardOutput();
  std::vector<float> x(size_t(raw.size()) / sizeof(float));
  std::memcpy(x.data(), raw.constData(), x.size() * sizeof(float));
  return x;
}

struct SoundFigures {
  double largestStep = 0;
  double quietest = 1;
};

SoundFigures figures(const std::vector<float>& x) {
  SoundFigures f;
  for (size_t i = 1; i < x.size(); ++i) f.largestStep = std::max(f.largestStep, double(std::abs(x[i] - x[i - 1])));
  for (size_t i = 0; i + 256 <= x.size(); i += 8) {
    double e = 0;
    for (size_t j = i; j < i + 256; ++j) e += double(x[j]) * x[j];
    f.quietest = std::min(f.quietest, std::sqrt(e / 256));
  }
  return f;
}

// Extends `clip` to the target length as the service does (read, rewrite, write) into
// `dir`/extended.mp4; its path, or empty when the extension failed.
QString writeExtended(const QString& clip, const QTemporaryDir& dir) {
  QFile in(clip);
  in.open(QIODevice::ReadOnly);
  auto result = quorvel::loop::runGenerate({in.readAll(), quorvel::loop::kTargetSeconds, false});
  if (!result || result->isNotNeeded) {
    std::fprintf(stderr, "extension failed\n");
    return {};
  }
  const QString extended = dir.path() + "/extended.mp4";
  QFile out(extended);
  out.open(QIODevice::WriteOnly);
  out.write(reinterpret_cast<const char*>(result->bytes.data()), qint64(result->bytes.size()));
  return extended;
}

int soundBenchmark() {
  QTemporaryDir dir;
  const QString clip = dir.path() + "/ntsc.mp4";
  std::printf("Making an 8.008 s 29.97 fps clip with a 440 Hz AAC tone of 8.1 s...\n");
  if (!run({"-v",       "error",
            "-f",       "lavfi",
            "-i",       "testsrc=size=160x120:rate=30000/1001:duration=8.008",
            "-f",       "lavfi",
            "-i",       "sine=frequency=440:sample_rate=48000:duration=8.1",
            "-c:v",     "libx264",
            "-g",       "30",
            "-pix_fmt", "yuv420p",
            "-c:a",     "aac",
            "-y",       clip}))
    return 1;
  const QString extended = writeExtended(clip, dir);
  if (extended.isEmpty()) return 1;
  const double pass = 8.008;
  const double n = std::ceil(quorvel::loop::kTargetSeconds / pass);

  // Every sample the decoder gives over the whole file (less the priming the edit skips).
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", extended, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
  qint64 bytes = 0;
  while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
    p.waitForReadyRead(1000);
    bytes += p.readAllStandardOutput().size();
  }
  const double perPass = double(bytes / 2) / n;
  std::printf("\ndecoded sound over the whole file: %lld samples in %.0f passes (%.1f s to decode)\n",
              static_cast<long long>(bytes / 2), n, double(t.elapsed()) / 1000.0);
  std::printf("per pass: %.3f samples, the video pass %.3f samples (%+.3f)\n", perPass, pass * 48000,
              perPass - pass * 48000);
  std::printf("rate of the sound against the picture: %.6f\n", perPass / (pass * 48000));

  const SoundFigures away = figures(decodeSound(extended, 1000 * pass + 4.0, 0.2));
  std::printf("\naway from seams: largest step %.4f, quietest 256-sample RMS %.4f (tone RMS %.4f)\n", away.largestStep,
              away.quietest, 0.125 / std::sqrt(2.0));
  for (int k : {1, 2, 3, 4, 5, 1000, int(n) - 1}) {
    const SoundFigures f = figures(decodeSound(extended, k * pass - 0.1, 0.2));
    std::printf("seam %4d: largest step %.4f (%.2fx away), quietest 256-sample RMS %.4f (%.2fx away)\n", k,
                f.largestStep, f.largestStep / away.largestStep, f.quietest, f.quietest / away.quietest);
  }
  return 0;
}

// The stages of the program's path, each timed on its own (medians of five), to see where the
// time of an extension goes.
int stagesBenchmark(const QString& clip, const QTemporaryDir& dir) {
  using namespace quorvel;
  auto ms = [](const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; };
  std::map<std::string, std::vector<double>> times;
  const QString ffmpeg = FfmpegLocator::instance().findFfmpeg().value_or("ffmpeg");
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer t;
    t.start();
    QFile in(clip);
    in.open(QIODevice::ReadOnly);
    const QByteArray source = in.readAll();
    times["1 read the source"].push_back(ms(t));
    t.restart();
    auto longCopy = loop::runRewrite({source, loop::kTargetSeconds, false});
    times["2 long rewrite"].push_back(ms(t));
    t.restart();
    const QString copy = dir.path() + "/stage_copy";
    ExtendedLoopService::writeLoopedFile(copy, *longCopy, nullptr);
    times["3 write the long copy as it is made"].push_back(ms(t));
    t.restart();
    const std::string problem = loop::MovExtender::checkLoopedMovie(longCopy->moov, 10.0);
    times["4 lengths checked on the rewritten movie"].push_back(ms(t));
    longCopy.reset();
    t.restart();
    auto sample = loop::runRewriteSeamSample({source, loop::kTargetSeconds, false});
    times["5 two-pass sample rewrite"].push_back(ms(t));
    t.restart();
    const QString samplePath = dir.path() + "/stage_sample";
    ExtendedLoopService::writeLoopedFile(samplePath, *sample, nullptr);
    times["6 write the sample"].push_back(ms(t));
    t.restart();
    const auto read = QCoro::waitFor(
        ExtendedLoopService::readAcrossFirstSeam(ffmpeg, samplePath, samplePath + ".validate.mov", 10000));
    times["7 ffmpeg reads the sample's seam"].push_back(ms(t));
    t.restart();
    QProcess p;
    p.start(ffmpeg, {"-version"});
    p.waitForFinished(-1);
    times["8 ffmpeg -version (start-up alone)"].push_back(ms(t));
    if (!problem.empty() || !read.ok)
      std::fprintf(stderr, "unexpected: %s %s\n", problem.c_str(), qPrintable(read.errors));
  }
  for (auto& [name, v] : times) {
    std::sort(v.begin(), v.end());
    std::printf("%-40s %8.1f ms (min %.1f, max %.1f)\n", name.c_str(), v[v.size() / 2], v.front(), v.back());
  }
  return 0;
}

}  // namespace

double loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

int main(int argc, char** argv) {
  QTemporaryDir dir;
  // The service writes its copies into the per-user cache folder: a temporary one here.
  qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "sound") == 0) return soundBenchmark();
  const double compareSeconds = argc > 1 ? std::atof(argv[1]) : 1800.0;
  const QString clip = dir.path() + "/clip_1080p.mp4";
  std::printf("Making a 10 s 1920x1080 30 fps H.264 clip with AAC audio...\n");
  if (!run({"-v",       "error",
            "-f",       "lavfi",
            "-i",       "testsrc2=size=1920x1080:rate=30:duration=10",
            "-f",       "lavfi",
            "-i",       "sine=frequency=440:sample_rate=48000:duration=10",
            "-c:v",     "libx264",
            "-preset",  "veryfast",
            "-g",       "30",
            "-pix_fmt", "yuv420p",
            "-c:a",     "aac",
            "-y",       clip}))
    return 1;
  const qint64 inputSize = QFileInfo(clip).size();
  const double load0 = loadAverage();
  if (argc > 1 && std::strcmp(argv[1], "stages") == 0) {
    const int r = stagesBenchmark(clip, dir);
    std::printf("load %.1f .. %.1f\n", load0, loadAverage());
    return r;
  }

  // The program's path: read, rewrite and write, the seam checked in a two-pass sample made and
  // decoded beside the long rewrite, the copy's lengths checked.
  quorvel::ExtendedLoopService& service = quorvel::ExtendedLoopService::instance();
  QElapsedTimer t;
  t.start();
  const std::optional<QString> made = QCoro::waitFor(service.generateExtendedLoop(clip, true));
  const double serviceMs = double(t.nsecsElapsed()) / 1e6;
  if (!made) {
    std::fprintf(stderr, "the service did not extend the clip\n");
    return 1;
  }

  // Table rewrite alone: read, rewrite, write.
  t.restart();
  const QString extended = writeExtended(clip, dir);
  if (extended.isEmpty()) return 1;
  const double rewriteMs = double(t.nsecsElapsed()) / 1e6;
  const qint64 extendedSize = QFileInfo(extended).size();

  // The seam read on its own: in the long copy (ffmpeg opens six hours of tables) and in the
  // two-pass sample of the same rewrite.
  const QString ffmpegPath = quorvel::FfmpegLocator::instance().findFfmpeg().value_or("ffmpeg");
  t.restart();
  const auto longRead = QCoro::waitFor(
      quorvel::ExtendedLoopService::readAcrossFirstSeam(ffmpegPath, extended, extended + ".validate.mov", 10000));
  const double longReadMs = double(t.nsecsElapsed()) / 1e6;
  t.restart();
  const auto sampleRead =
      QCoro::waitFor(quorvel::ExtendedLoopService::checkSeamOfRewrite({[&] {
                                                                         QFile in(clip);
                                                                         in.open(QIODevice::ReadOnly);
                                                                         return in.readAll();
                                                                       }(),
                                                                       quorvel::loop::kTargetSeconds, false},
                                                                      dir.path() + "/seam"));
  const double sampleReadMs = double(t.nsecsElapsed()) / 1e6;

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
  std::printf("extension as the program does it (validation included): %.1f ms\n", serviceMs);
  std::printf("table rewrite to 6 h:       %10.1f ms, output %10.2f MB (%.3f x input, +%.2f MB of tables)\n", rewriteMs,
              mb(extendedSize), double(extendedSize) / double(inputSize), mb(extendedSize - inputSize));
  std::printf("seam read in the long copy: %10.1f ms (%s)\n", longReadMs, longRead.ok ? "clean" : "errors");
  std::printf("seam check of a 2-pass sample (rewrite, write, read): %.1f ms (%s)\n", sampleReadMs,
              sampleRead.ok ? "clean" : "errors");
  std::printf("ffmpeg -stream_loop %6.0f s: %10.1f ms, output %10.2f MB\n", compareSeconds, ffmpegMs, mb(loopedSize));
  if (scale != 1.0) {
    std::printf(
        "ffmpeg scaled to 6 h:       %10.1f ms, output %10.2f MB (%.1f x input)  [linear extrapolation x%.1f]\n",
        ffmpegMs * scale, mb(loopedSize) * scale, double(loopedSize) * scale / double(inputSize), scale);
  }
  std::printf("extension with validation against the ffmpeg copy: %.0fx faster (load %.1f .. %.1f)\n",
              ffmpegMs * scale / serviceMs, load0, loadAverage());
  service.cleanupAll();
  return 0;
}
