// Loop-boundary benchmark: generates a short clip with ffmpeg (or takes a file), plays it looping
// through VideoDecoder over libmpv for a while, and prints the largest frame interval at the loop
// boundaries against the nominal frame interval (separately at the renewals of the looping
// timeline), the other intervals, the dropped frames, the restarts of playback (the seam of a
// file loop) and the player's rate: how far its position advanced against the wall clock.
//
//   xvfb-run -a bench_video_loop [seconds=30] [mode=timeline|abloop|loopfile|queuenext] [fps=30]
//                                [clip_s=2] [timeline_passes=2000] [file]
//   xvfb-run -a bench_video_loop seeks-keyframe|seeks-exact|seeks-timed|nudges [count=60] [gop_frames=30]
//                                [busy_threads=0] [file]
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "host/video/gl_render_device.h"
#include "host/video/held_seek.h"
#include "host/video/mpv_media_player.h"
#include "host/video/player_reaper.h"
#include "host/video/video_decoder.h"
#include "host/video/video_log.h"
#include "tests/support/video/counting_player_factory.h"

using namespace video;

// ---- seeks mode ----
//
// How the live output's corrective seeks land: plays a 1080p30 H.264 clip through VideoDecoder
// over libmpv (the player options of the live output, the seek path a network correction takes:
// VideoDecoder::SeekTo), and seeks it the way the sync client corrects. A "server" timeline runs
// on the steady clock; before each seek it is moved by a random 5-25 ms either way (the drift a
// correction answers), the seek aims at where that timeline will be after the learned seek delay
// (the client's projection: the mean of the last eight delays measured, 250 ms before any), and
// the landing is read 1.5 s later, after the client's grace. For each seek it records:
//   - the seek delay: how long the seek took, from where it landed (the aim's projection minus
//     the landing error), taken from the median of the positions drawn over a second, so that
//     the read-out noise below does not count;
//   - the landing error against the aim, as the client reads it: one position read at a random
//     moment 1.5-1.7 s after the command;
//   - the time from the command to the player's restart at the new position and to the first
//     frame drawn after it.
// Before the seeks it reads the position at 200 random moments of steady playback: the spread of
// that read-out against the steady clock is noise in every drift sample the client takes (and so
// is the playback's own unsteadiness on a busy machine); how far the position moves between two
// reads against the clock is the read-out's own part. Every read is placed, as the client places
// its own, at the middle of the call: a read can wait while a frame is being drawn.
//
//   xvfb-run -a bench_video_loop seeks-keyframe|seeks-exact|seeks-timed [count=60] [gop_frames=30]
//                                [busy_threads=0] [file]
//
// `seeks-timed` makes the network correction's held seek (VideoDecoder::SeekToHeld with a
// HeldSeek): it aims kHeadroomMs further than `seeks-keyframe` and asks for that position on screen
// at the projection plus kHeadroomMs after the command, as the sync client does. It also reports
// how late the hold's release came against its planned moment and how many seeks overran their
// budget (landed after the planned release, so resumed late).
//
// `nudges` corrects as the sync client does a drift of up to 50 ms: no seek, the decoder plays a
// hundredth faster or slower (VideoDecoder::SetRate) for a hundred times the drift read just
// before, at least 100 ms, then at its own rate again. The landing is read as after a seek, 1.5 s after the nudge.
//
// Every mode reports the longest time the picture stood still around each correction (between two
// frames drawn, from the command to 700 ms after it, or to the nudge's end and 300 ms more).
//
// `seeks-keyframe` seeks through VideoDecoder::SeekTo: the live output's own key-frame seek,
// which lands on the key frame at or before the target. `seeks-exact` asks the player for an
// exact seek instead (decoding on from that key frame to the target), to compare. gop_frames is
// the clip's key-frame interval: 1 makes it all-intra, as the transcode presets for playback do,
// and a key-frame seek then lands on its target; ffmpeg's own default is 250. busy_threads spins
// that many threads through the run to load the machine.
namespace {

// The player's exact seek from the media start: it decodes from the key frame before the position
// to the position and starts playing there.
constexpr int kSeekFromStartExact = 0x402;
// The headroom the sync client adds to a held seek's budget (DriftCorrection::kSeekHeadroomMs).
constexpr double kHeadroomMs = 80;

enum class SeekMode { keyFrame, exact, timed, nudge };

struct SeekRecord {
  double delayMs;       // how long the seek took, from its landing
  double clientMissMs;  // landing error against the aim, one client read (positive: ahead)
  double exactMissMs;   // the same from the median of the positions drawn
  double restartMs;     // command to the player's restart
  double firstFrameMs;  // command to the first frame drawn after the restart
  double jumpMs;        // how far the seek moved the position
  double stillMs;       // the longest the picture stood still around it
};

struct Summary {
  double median, p5, p95, min, max;
};

Summary summarize(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    const double i = q * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(i));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (i - static_cast<double>(lo));
  };
  return {at(0.5), at(0.05), at(0.95), v.front(), v.back()};
}

void printSummary(const char* name, const std::vector<double>& v) {
  const Summary s = summarize(v);
  std::printf("%-44s median %7.1f  p5 %7.1f  p95 %7.1f  min %7.1f  max %7.1f  (n=%zu)\n", name, s.median, s.p5, s.p95,
              s.min, s.max, v.size());
}

// A test-pattern H.264 clip with AAC sound, a key frame every `gop` frames; false (with ffmpeg's
// errors printed) when it could not be made within `limitMs`.
bool makeClip(const QString& path, const QString& size, double fps, int seconds, const QString& gop,
              const QStringList& extra, int limitMs) {
  QProcess ff;
  ff.start("ffmpeg",
           QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                       QString("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(seconds), "-f", "lavfi",
                       "-i", QString("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "libx264"} +
               extra + QStringList{"-pix_fmt", "yuv420p", "-g", gop, "-c:a", "aac", "-shortest", path});
  if (!ff.waitForFinished(limitMs) || ff.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", ff.readAllStandardError().constData());
    return false;
  }
  return true;
}

// The live output's decoder on a GL device of its own, playing `clip` in a loop at the given
// size through the player `opts` describe (what every mode measures); none when it cannot start.
struct BenchDecoder {
  explicit BenchDecoder(const MpvPlayerOptions& opts) : factory(opts) {}
  std::shared_ptr<GlRenderDevice> device;
  CountingFactory factory;
  BackgroundPlayerReaper reaper;
  std::unique_ptr<VideoDecoder> decoder;
};

std::unique_ptr<BenchDecoder> startDecoder(const MpvPlayerOptions& opts, const QString& clip, int width, int height) {
  auto live = std::make_unique<BenchDecoder>(opts);
  live->device = GlRenderDevice::Create();
  if (!live->device) {
    std::fprintf(stderr, "no GL device\n");
    return nullptr;
  }
  live->decoder = std::make_unique<VideoDecoder>(live->factory, live->reaper);
  live->decoder->Initialize(live->device.get());
  if (!live->decoder->PlayVideo(clip.toStdString(), VideoDecoder::Fit, true, {"FFmpeg"}, width, height)) return nullptr;
  live->decoder->SetVolume(1.0);
  return live;
}

int runSeeks(int argc, char** argv, SeekMode mode) {
  const bool exact = mode == SeekMode::exact;
  const bool timed = mode == SeekMode::timed;
  const bool nudge = mode == SeekMode::nudge;
  const int count = argc > 2 ? std::atoi(argv[2]) : 60;
  const int gop = argc > 3 ? std::atoi(argv[3]) : 30;
  const int busy = argc > 4 ? std::atoi(argv[4]) : 0;
  const QString file = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
  constexpr int kClipS = 60;
  constexpr double kFps = 30;

  QTemporaryDir dir;
  QString clip = file;
  if (clip.isEmpty()) {
    clip = dir.filePath("clip1080.mp4");
    if (!makeClip(clip, "1920x1080", kFps, kClipS, QString::number(gop), {"-preset", "veryfast"}, 600000)) return 1;
  }

  std::atomic<bool> spinning{busy > 0};
  std::vector<std::thread> spinners;
  for (int i = 0; i < busy; ++i)
    spinners.emplace_back([&] {
      volatile double x = 1;
      while (spinning.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
    });

  // The live output's player options; no sound device here, so sound goes nowhere.
  MpvPlayerOptions opts;
  opts.audioOutput = "null";
  auto live = startDecoder(opts, clip, 1920, 1080);
  if (!live) return 1;
  auto& device = live->device;
  auto& factory = live->factory;
  auto& decoder = live->decoder;

  using Steady = std::chrono::steady_clock;
  const auto t0 = Steady::now();
  auto nowMs = [&] { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); };
  struct Drawn {
    double atMs;
    int64_t posMs;
  };
  std::mutex mutex;
  std::vector<Drawn> drawn;
  std::vector<std::pair<double, int>> restarts;  // when the restart count was seen to change
  std::atomic<bool> running{true};
  std::atomic<bool> finished{false};
  device->Post([&] {
    int seen = 0;
    while (running.load()) {
      const bool drew = decoder->RenderFrame();
      const double at = nowMs();
      const int r = factory.last ? factory.last->Restarts() : 0;
      const int64_t pos = drew ? decoder->GetPosition() : 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (r != seen) restarts.emplace_back(at, r);
        if (drew) drawn.push_back({at, pos});
      }
      seen = r;
      device->ServeDeviceTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished = true;
  });
  auto pump = [&](double untilMs) {
    while (nowMs() < untilMs) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  // A position read as the client takes it: the answer belongs to the middle of the request (a
  // read can wait for a frame being drawn).
  struct Read {
    double positionMs, atMs;
  };
  auto readPosition = [&] {
    const double asked = nowMs();
    const double position = static_cast<double>(decoder->GetPosition());
    return Read{position, (asked + nowMs()) / 2};
  };
  std::mt19937 rng(1);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };

  // Steady playback first; the pass length wraps positions.
  pump(nowMs() + 3000);
  const double passMs = factory.last ? static_cast<double>(factory.last->DurationMs()) : kClipS * 1000.0;
  auto wrap = [&](double e) {
    e = std::fmod(e, passMs);
    if (e > passMs / 2) e -= passMs;
    if (e < -passMs / 2) e += passMs;
    return e;
  };
  // The position read at random moments against the steady clock: its median places the
  // timeline, its spread is the read-out's noise.
  std::vector<double> reads;
  for (int i = 0; i < 200; ++i) {
    pump(nowMs() + uniform(5, 25));
    const Read r = readPosition();
    reads.push_back(r.positionMs - r.atMs);
  }
  const double base = summarize(reads).median;
  double shift = 0;
  // The server timeline: where the position should be at a time.
  auto timeline = [&](double atMs) { return base + atMs + shift; };
  for (auto& r : reads) r = wrap(r - base);
  // Between two reads 5-25 ms apart the position should move on as much as the clock: how far it
  // does not is the read-out's own noise, apart from the playback's slower drift under load.
  std::vector<double> steps;
  for (size_t i = 1; i < reads.size(); ++i) steps.push_back(wrap(reads[i] - reads[i - 1]));

  std::vector<SeekRecord> records;
  std::vector<double> releaseLate;  // held seeks: release against its planned moment (ms)
  std::vector<double> leads;        // held seeks: the position less where the seek landed (ms)
  std::vector<double> resumeLate;   // held seeks: frames drawn after the release, against their due time (ms)
  int overruns = 0;
  std::vector<double> delays;  // the client's measured delays, for its projection
  double projection = 250;
  for (int i = 0; i < count; ++i) {
    shift += (rng() % 2 ? 1 : -1) * uniform(5, 25);
    const double cmd = nowMs();
    const int64_t cmdSteady = qv::Clock::instance().steadyNowMs();
    const int64_t before = decoder->GetPosition();
    const double budget = projection + (timed ? kHeadroomMs : 0);
    const double target = timeline(cmd) + budget;
    const int64_t aimed = static_cast<int64_t>(std::llround(std::fmod(target, passMs)));
    std::shared_ptr<HeldSeek> hold;
    size_t restartsBefore;
    {
      std::lock_guard<std::mutex> lock(mutex);
      restartsBefore = restarts.size();
    }
    double correctionEndMs = cmd + 700;
    double nudgeGain = 0;
    if (nudge) {
      // The drift as the client reads it, made up at a hundredth of the speed.
      const Read r = readPosition();
      nudgeGain = wrap(timeline(r.atMs) - r.positionMs);
      const double over = std::max(100.0, std::abs(nudgeGain) / 0.01);
      decoder->SetRate(1.0 + nudgeGain / over);
      pump(cmd + over);
      decoder->SetRate(1.0);
      correctionEndMs = cmd + over + 300;
    } else if (exact && factory.last) {
      factory.last->Seek(aimed, kSeekFromStartExact, [](int64_t) {});
    } else if (timed) {
      qv::Clock& clock = qv::Clock::instance();
      hold = std::make_shared<HeldSeek>(clock, aimed, clock.steadyNowMs() + static_cast<int64_t>(std::llround(budget)));
      decoder->SeekToHeld(hold);
      hold->Arm();
    } else {
      decoder->SeekTo(aimed);
    }
    // The client's read: one position after the grace, at a moment that falls anywhere between
    // two of the server's samples.
    pump(cmd + 1500 + uniform(0, 200));
    const Read read = readPosition();
    const double clientMiss = wrap(read.positionMs - timeline(read.atMs));
    pump(cmd + 2700);
    SeekRecord rec{};
    rec.clientMissMs = clientMiss;
    std::optional<double> lead, resume;
    if (hold && hold->releasedAtMs() && hold->plannedReleaseAtMs()) {
      lead = static_cast<double>(hold->dueAtMs() - *hold->plannedReleaseAtMs() - HeldSeek::kResumeLeadMs);
      // Playback resumed from the landing (the position less the lead) at the release: each
      // frame drawn in the next 300 ms is due at the release plus how far it is past the landing
      // plus the player's resume time the release allows for.
      const double release = cmd + static_cast<double>(*hold->releasedAtMs() - cmdSteady);
      std::vector<double> late;
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& d : drawn)
        if (d.atMs > release && d.atMs < release + 300)
          late.push_back((d.atMs - release - static_cast<double>(HeldSeek::kResumeLeadMs)) -
                         (static_cast<double>(d.posMs) - (static_cast<double>(aimed) - *lead)));
      if (!late.empty()) resume = summarize(late).median;
    }
    if (lead) leads.push_back(*lead);
    if (resume) resumeLate.push_back(*resume);
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::vector<double> after;
      for (const auto& d : drawn)
        if (d.atMs >= cmd + 1500 && d.atMs < cmd + 2700)
          after.push_back(wrap(static_cast<double>(d.posMs) - timeline(d.atMs)));
      rec.exactMissMs = summarize(after).median;
      // The longest stretch without a new frame drawn, from the last frame before the command.
      double last = -1;
      for (const auto& d : drawn) {
        if (d.atMs > correctionEndMs) break;
        if (d.atMs < cmd) {
          last = d.atMs;
          continue;
        }
        if (last >= 0) rec.stillMs = std::max(rec.stillMs, d.atMs - last);
        last = d.atMs;
      }
      rec.restartMs = restarts.size() > restartsBefore ? restarts[restartsBefore].first - cmd : -1;
      rec.firstFrameMs = -1;
      if (rec.restartMs >= 0)
        for (const auto& d : drawn)
          if (d.atMs >= restarts[restartsBefore].first) {
            rec.firstFrameMs = d.atMs - cmd;
            break;
          }
      drawn.clear();
    }
    rec.delayMs = budget - rec.exactMissMs;
    if (hold && hold->releasedAtMs()) {
      if (hold->plannedReleaseAtMs())
        releaseLate.push_back(static_cast<double>(*hold->releasedAtMs() - *hold->plannedReleaseAtMs()));
      if (hold->overran()) ++overruns;
    }
    rec.jumpMs = nudge ? nudgeGain : wrap(static_cast<double>(aimed - before));
    records.push_back(rec);
    // The client learns from its own read: the projection plus how far the seek missed (a held
    // seek within its budget misses by its landing error only).
    delays.push_back(projection - clientMiss);
    if (delays.size() > 8) delays.erase(delays.begin());
    double sum = 0;
    for (double d : delays) sum += d;
    projection = std::clamp(std::round(sum / static_cast<double>(delays.size())), 80.0, 500.0);
    std::printf(
        "  seek %2d: jump %+7.0f ms, delay %6.1f ms, client miss %+7.1f ms (drawn %+7.1f), restart %6.1f ms, "
        "first frame %6.1f ms, next projection %.0f ms, stood still %.0f ms\n",
        i + 1, rec.jumpMs, rec.delayMs, rec.clientMissMs, rec.exactMissMs, rec.restartMs, rec.firstFrameMs, projection,
        rec.stillMs);
    if (timed)
      std::printf("           held: lead %.0f ms, frames after the release %+.1f ms late, %s\n", lead.value_or(-1),
                  resume.value_or(0), hold && hold->overran() ? "overran" : "within budget");
    std::fflush(stdout);
  }
  running = false;
  while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  spinning = false;
  for (auto& t : spinners) t.join();

  std::vector<double> delay, delayVar, clientMiss, exactMiss, restart, first, still;
  for (const auto& r : records) {
    still.push_back(r.stillMs);
    delay.push_back(r.delayMs);
    clientMiss.push_back(r.clientMissMs);
    exactMiss.push_back(r.exactMissMs);
    if (r.restartMs >= 0) restart.push_back(r.restartMs);
    if (r.firstFrameMs >= 0) first.push_back(r.firstFrameMs);
  }
  const double delayMedian = summarize(delay).median;
  for (double d : delay) delayVar.push_back(d - delayMedian);
  std::printf("%s: %d on a 1080p%.0f H.264 clip, key frame every %d frames, busy threads %d\n",
              exact   ? "exact seeks"
              : timed ? "held seeks (the network correction's)"
              : nudge ? "nudges (the network correction's for up to 50 ms)"
                      : "key-frame seeks (the live output's)",
              count, kFps, gop, busy);
  printSummary("seek delay, from the landing (ms)", delay);
  printSummary("  its variation about the median (ms)", delayVar);
  printSummary("landing error vs aim, client read (ms)", clientMiss);
  printSummary("landing error vs aim, drawn positions (ms)", exactMiss);
  printSummary("command to restart (ms)", restart);
  printSummary("command to first frame after it (ms)", first);
  printSummary("picture standing still around it (ms)", still);
  printSummary("position read-out vs steady clock (ms)", reads);
  printSummary("  read to read, against the clock (ms)", steps);
  if (timed) {
    printSummary("held: release vs its planned moment (ms)", releaseLate);
    printSummary("held: lead, position less the landing (ms)", leads);
    printSummary("held: frames after the release vs due (ms)", resumeLate);
    std::printf("held: %d of %d seeks overran their budget (projection + %.0f ms)\n", overruns, count, kHeadroomMs);
  }
  decoder.reset();
  return 0;
}

}  // namespace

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
  if (argc > 1) {
    const std::string m = argv[1];
    if (m == "seeks-keyframe") return runSeeks(argc, argv, SeekMode::keyFrame);
    if (m == "seeks-exact") return runSeeks(argc, argv, SeekMode::exact);
    if (m == "seeks-timed") return runSeeks(argc, argv, SeekMode::timed);
    if (m == "nudges") return runSeeks(argc, argv, SeekMode::nudge);
  }

  QTemporaryDir dir;
  QString clip = file;
  if (clip.isEmpty()) {
    clip = dir.filePath("clip.mp4");
    if (!makeClip(clip, "320x180", fps, clipS, QString::number(fps), {}, 60000)) return 1;
  }

  MpvPlayerOptions opts;
  opts.audioOutput = "null";
  opts.softwareOnly = true;
  opts.timelinePasses = passes;
  opts.loopMode = modeName == "loopfile"    ? MpvLoopMode::LoopFile
                  : modeName == "queuenext" ? MpvLoopMode::QueueNext
                  : modeName == "timeline"  ? MpvLoopMode::Timeline
                                            : MpvLoopMode::AbLoop;
  auto live = startDecoder(opts, clip, 320, 180);
  if (!live) return 1;
  auto& device = live->device;
  auto& factory = live->factory;
  auto& decoder = live->decoder;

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
