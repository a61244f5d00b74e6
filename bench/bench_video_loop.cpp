// Loop-boundary benchmark: generates a short clip with ffmpeg (or takes a file), plays it looping
// through VideoDecoder over libmpv for a while, and prints the largest frame interval at the loop
// boundaries against the nominal frame interval (separately at the renewals of the looping
// timeline), the other intervals, the dropped frames, the restarts of playback (the seam of a
// file loop) and the player's rate: how far its position advanced against the wall clock.
//
//   xvfb-run -a bench_video_loop [seconds=30] [mode=timeline|abloop|loopfile|queuenext] [fps=30]
//                                [clip_s=2] [timeline_passes=2000] [file]
//
// A short timeline (timeline_passes of 3, say) shows several renewals in one run. With a file,
// fps is its frame rate and clip_s is ignored.
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "host/video/gl_render_device.h"
#include "host/video/mpv_media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/video_decoder.h"
#include "host/video/video_log.h"
#include "tests/support/video/counting_player_factory.h"

using namespace native_live_window;

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QGuiApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::string modeName = argc > 2 ? argv[2] : "timeline";
  const double fps = argc > 3 ? std::atof(argv[3]) : 30;
  const int clipS = argc > 4 ? std::atoi(argv[4]) : 2;
  const int passes = argc > 5 ? std::atoi(argv[5]) : 2000;
  const QString file = argc > 6 ? QString::fromLocal8Bit(argv[6]) : QString();
  // Only the decoders' warnings and errors, on standard error.
  static struct WarningsOnly : qv::LogSink {
    void write(qv::LogFile, qv::LogLevel l, const std::string& c, const std::string& m, const qv::LogData&) override {
      if (l == qv::LogLevel::warning || l == qv::LogLevel::error)
        std::fprintf(stderr, "[%s] %s\n", c.c_str(), m.c_str());
    }
    void console(const std::string&) override {}
    bool verboseEnabled() const override { return false; }
  } warningsOnly;
  qv::LogSink::setInstance(&warningsOnly);

  QTemporaryDir dir;
  QString clip = file;
  if (clip.isEmpty()) {
    clip = dir.filePath("clip.mp4");
    QProcess ff;
    ff.start("ffmpeg", {"-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        QString("testsrc2=size=320x180:rate=%1:duration=%2").arg(fps).arg(clipS),
                        "-f",
                        "lavfi",
                        "-i",
                        QString("sine=frequency=440:duration=%1").arg(clipS),
                        "-c:v",
                        "libx264",
                        "-pix_fmt",
                        "yuv420p",
                        "-g",
                        QString::number(fps),
                        "-c:a",
                        "aac",
                        "-shortest",
                        clip});
    if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", ff.readAllStandardError().constData());
      return 1;
    }
  }

  MpvPlayerOptions opts;
  opts.audioOutput = "null";
  opts.softwareOnly = true;
  opts.timelinePasses = passes;
  opts.loopMode = modeName == "loopfile"    ? MpvLoopMode::LoopFile
                  : modeName == "queuenext" ? MpvLoopMode::QueueNext
                  : modeName == "timeline"  ? MpvLoopMode::Timeline
                                            : MpvLoopMode::AbLoop;
  auto device = GlRenderDevice::Create();
  if (!device) {
    std::fprintf(stderr, "no GL device\n");
    return 1;
  }
  CountingFactory factory(opts);
  BackgroundPlayerReaper reaper;
  auto decoder = std::make_unique<VideoDecoder>(factory, reaper);
  decoder->Initialize(device.get());
  if (!decoder->PlayVideo(clip.toStdString(), VideoDecoder::Fit, true, {"FFmpeg"}, 320, 180)) return 1;
  decoder->SetVolume(1.0);

  struct Sample {
    int64_t us;
    int64_t posMs;
    int renewals;
  };
  std::vector<Sample> samples;
  std::atomic<bool> running{true};
  std::atomic<bool> finished{false};
  device->Post([&] {
    const auto t0 = std::chrono::steady_clock::now();
    while (running.load()) {
      if (decoder->RenderFrame()) {
        const auto now = std::chrono::steady_clock::now();
        samples.push_back({std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count(),
                           decoder->GetPosition(), factory.last ? factory.last->Renewals() : 0});
      }
      // GL work other threads ask for runs between passes, as in the compositor's loop.
      device->ServeDeviceTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    app.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  running = false;
  while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t dropped = factory.last ? factory.last->DroppedFrames() : -1;
  const int restarts = factory.last ? factory.last->Restarts() : -1;
  const int64_t passMs = factory.last ? factory.last->DurationMs() : 0;

  const double nominalMs = 1000.0 / fps;
  double maxBoundary = 0, maxRenewal = 0, maxOther = 0, sumOther = 0;
  int boundaries = 0, renewals = 0, others = 0, overOther = 0, overBoundary = 0, overRenewal = 0;
  // Skip the first second: start-up is not a loop.
  // A wrap is where the position falls back; the boundary covers the interval into the first
  // frame of the new pass and the two after it (a held frame shows up in either). A renewal is a
  // boundary where a fresh timeline took over.
  std::vector<bool> boundary(samples.size(), false), renewal(samples.size(), false);
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].posMs + 500 < samples[i - 1].posMs || samples[i].renewals != samples[i - 1].renewals) {
      const bool renewed = samples[i].renewals != samples[i - 1].renewals;
      for (size_t k = i; k < std::min(samples.size(), i + 3); ++k) {
        boundary[k] = true;
        if (renewed) renewal[k] = true;
      }
    }
  }
  size_t firstCounted = 0;
  int64_t advancedMs = 0;  // the position's advance, across the wraps
  const bool verbose = std::getenv("QV_BENCH_VERBOSE") != nullptr;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].us < 1'000'000) continue;
    if (!firstCounted) firstCounted = i;
    const double dt = (samples[i].us - samples[i - 1].us) / 1000.0;
    int64_t step = samples[i].posMs - samples[i - 1].posMs;
    if (step < -500 && passMs > 0) step += passMs;
    advancedMs += step;
    if (samples[i].posMs + 500 < samples[i - 1].posMs) ++boundaries;
    if (samples[i].renewals != samples[i - 1].renewals) ++renewals;
    if (boundary[i]) {
      maxBoundary = std::max(maxBoundary, dt);
      if (dt > 1.1 * nominalMs) ++overBoundary;
      if (renewal[i]) {
        maxRenewal = std::max(maxRenewal, dt);
        if (dt > 1.1 * nominalMs) ++overRenewal;
      }
      if (verbose)
        std::printf("  %s interval %.2f ms at %.3f s, position %lld -> %lld ms\n", renewal[i] ? "renewal" : "boundary",
                    dt, samples[i].us / 1e6, static_cast<long long>(samples[i - 1].posMs),
                    static_cast<long long>(samples[i].posMs));
    } else {
      ++others;
      sumOther += dt;
      maxOther = std::max(maxOther, dt);
      if (dt > 1.1 * nominalMs) {
        ++overOther;
        if (verbose)
          std::printf("  long interval %.2f ms at %.3f s, position %lld -> %lld ms\n", dt, samples[i].us / 1e6,
                      static_cast<long long>(samples[i - 1].posMs), static_cast<long long>(samples[i].posMs));
      }
    }
  }
  const double spanMs = firstCounted ? (samples.back().us - samples[firstCounted - 1].us) / 1000.0 : 0.0;
  const double expectedFrames = spanMs / nominalMs;
  std::printf("mode=%s clip=%s fps=%.3f timeline_passes=%d run=%ds\n", modeName.c_str(),
              file.isEmpty() ? QString("%1s").arg(clipS).toUtf8().constData() : file.toUtf8().constData(), fps, passes,
              seconds);
  std::printf("nominal frame interval: %.2f ms\n", nominalMs);
  std::printf("loop boundaries seen: %d, largest boundary interval: %.2f ms (%.2fx nominal)\n", boundaries, maxBoundary,
              maxBoundary / nominalMs);
  std::printf("boundary intervals above 1.1x nominal: %d of %d\n", overBoundary, 3 * (boundaries + renewals));
  std::printf("timeline renewals: %d, largest renewal interval: %.2f ms (%.2fx nominal), above 1.1x: %d of %d\n",
              renewals, maxRenewal, maxRenewal / nominalMs, overRenewal, 3 * renewals);
  std::printf("playback restarts (seeks and file loops, the start included): %d\n", restarts);
  std::printf("dropped frames reported by the player: %lld\n", static_cast<long long>(dropped));
  std::printf("other intervals: %d, mean %.2f ms, largest %.2f ms, above 1.1x nominal: %d\n", others,
              others ? sumOther / others : 0.0, maxOther, overOther);
  const int drawn = static_cast<int>(samples.size() - (firstCounted ? firstCounted : samples.size()));
  std::printf("frames drawn over %.1f s after the first second: %d of %.0f due (not drawn: %.0f)\n", spanMs / 1000.0,
              drawn, expectedFrames, std::max(0.0, expectedFrames - drawn));
  std::printf("player rate: position advanced %lld ms in %.0f ms of wall clock (%.4f)\n",
              static_cast<long long>(advancedMs), spanMs, spanMs > 0 ? double(advancedMs) / spanMs : 0.0);
  decoder.reset();
  return 0;
}
