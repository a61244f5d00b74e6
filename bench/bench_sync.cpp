// Simulation benchmark of network sync (not a test): a server timeline and a client with a
// simulated player exchange datagrams over a simulated link on virtual time. Prints the client's
// clock-offset error and its position error against the server timeline after convergence, and
// the corrective seeks per minute.
//
//   bench_sync [--minutes 30] [--warmup-s 60] [--delay 0.5] [--jitter 2] [--loss 0.01] [--ppm 50]
//              [--offset 1234.4] [--seek-latency 255] [--seek-jitter -1] [--key-frame 0] [--frame 0]
//              [--read-noise 1] [--held 1]
//              [--start-latency 150] [--duration-s 600] [--seed 7] [--read-phase 1] [--manual-tolerance 0]
//              [--trace-seeks 0] [--trace-error 0]
//
// The player's seeks follow what was measured on the live output's player (kMeasuredSeekDelaysMs
// below); --seek-jitter J (0 or more) spreads them uniformly over --seek-latency ± J instead.
// --key-frame K lands every seek on the key frame at or before its target, K ms apart (as a
// key-frame seek does); 0 lands on the target. --frame F reads positions, the server's and the
// client's, as the time of the frame on display, F ms apart (as the player itself reports them;
// 33.3 at 30 frames a second); 0 reads them exactly. --read-noise N adds a uniform error of up to
// N ms to each read (measured: kMeasuredReadNoiseMs); 0 adds none.
//
// --held 1 (the default) models the live output's held seek, which the client asks for on every
// correction: playback stands still from the command and resumes so that the position is on
// screen when it is due, or at once when the seek lands after that (kMeasuredHeldLandingErrorsMs
// below); --held 0 makes every seek a plain one, for comparison.
//
// --manual-tolerance N holds the network tolerance at N ms, as the manual tolerance mode does
// (the preferences offer 10 to 200 ms); 0 keeps the automatic, adaptive tolerance.
//
// --trace-seeks 1 prints every seek with where it landed (the position error right after it); the
// summary gives the landings' |error| median and largest either way.
//
// --trace-error S prints, every S seconds of the measured stretch, the position error and the
// client's clock-offset error (both ms), to see what shapes the figures.
//
// --read-phase 0 reads the client clock the old way: every simulated event falls exactly on a
// whole millisecond of the server clock, so the server's readings are exact while each client
// reading is truncated by the same slowly turning fraction of its offset (a bias of 0.5 ms on
// average that two real, truncating clocks do not have).
#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/core/sync/client_mode.h"
#include "app/core/sync/datagram_socket.h"
#include "app/core/sync/server_mode.h"
#include "app/core/sync/skewed_clock.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/clock.h"
#include "engine/log.h"

using namespace quorvel;

namespace {

// The seek model, measured on the live output's player: `bench_video_loop seeks-keyframe 60 1`
// (60 seeks aimed the way the client aims them, through VideoDecoder::SeekTo, the live output's
// key-frame seek, over libmpv with software decoding; an all-intra 1080p30 H.264 clip, a key frame
// every frame as the playback presets make them; under xvfb with software GL; load average 1-2
// on 8 cores, the quietest of four such runs). Each is how long one seek took, from where it
// landed: median 255 ms, p5 238, p95 270, 231 to 281. On all-intra content the key-frame seek
// lands on the frame at or before its target; that frame's offset (under one frame interval) is
// part of these delays. The simulated player draws its seek delays from this table unless
// --seek-jitter asks for a uniform spread around --seek-latency instead.
constexpr double kMeasuredSeekDelaysMs[] = {
    250.3, 246.6, 260.0, 237.9, 250.3, 259.2, 251.5, 264.4, 263.2, 234.6, 256.1, 263.4, 244.5, 255.1, 264.9,
    253.3, 243.8, 248.5, 243.9, 261.8, 244.5, 244.6, 262.4, 242.3, 252.2, 266.3, 254.4, 253.4, 239.3, 274.9,
    242.9, 264.1, 266.9, 263.9, 244.4, 231.1, 242.2, 258.6, 242.8, 235.6, 241.3, 268.4, 272.2, 251.6, 268.4,
    261.5, 268.3, 261.6, 249.4, 261.1, 256.3, 242.2, 269.7, 255.2, 261.2, 280.7, 253.0, 254.4, 266.0, 254.9};
constexpr double kMeasuredSeekLatencyMs = 255;
// A position read (the live output's: carried on from when the frame on display fell due, on
// the mean of the last frames, as of the middle of the read) lies within about 1 ms either side
// of the steady clock (bench_video_loop seeks-keyframe 60 1 0 on the same all-intra clip, three
// runs at load 2-7: p5 -0.4 to -0.8, p95 +0.5, read to read p5 -0.8 to -0.9, p95 +0.8 to +1.0;
// the extremes -6.7 / +1.0): each read, the server's and the client's, gets a uniform error of up
// to this much. Carried from the end of the frame's drawing, as before, it was 6 ms (p5 -3.7,
// p95 +7.4).
constexpr double kMeasuredReadNoiseMs = 1;

// Where the live output's held seek put the position against where it was due, ms (positive:
// ahead): `bench_video_loop seeks-timed 60 1 0` (the network correction's held seek through
// VideoDecoder::SeekToHeld on the same all-intra 1080p30 clip and player as the delays above, each
// the median of the positions drawn 1.5-2.7 s after the command against the timeline, frames
// timed from when they fell due; load average 1.1-2.3 on 8 cores): median -0.3, p5 -8.2, p95
// +0.9, -14.2 to +1.2. None overran its budget (the player restarted 225-266 ms after the
// command). A held seek that finishes within its budget lands here whatever it took; one that
// overruns resumes at once on landing, late by the excess.
constexpr double kMeasuredHeldLandingErrorsMs[] = {
    1.0,  0.6,  -5.3, -0.2, -8.8, -4.3, 0.1,  -0.8, -1.0, 0.4,  -8.1, 0.5,  -0.3, -1.6,  -0.3,
    -0.3, -0.2, -1.9, 0.1,  1.2,  0.1,  0.4,  -8.1, -3.2, 0.0,  -0.2, 0.5,  -0.6, -14.2, -1.5,
    0.9,  0.4,  -0.5, -0.3, -6.3, -0.3, -0.6, 0.2,  -2.0, -3.0, -0.7, 0.2,  1.2,  -0.6,  0.4,
    -3.6, -0.3, -2.8, -2.3, -2.1, -7.0, -0.1, 0.0,  -0.1, -0.6, -9.3, -3.3, -5.1, 0.1,   -0.2};

struct Options {
  double minutes = 30;
  double warmupS = 60;
  double delayMs = 0.5;
  double jitterMs = 2;
  double loss = 0.01;
  double ppm = 50;
  double offsetMs = 1234.4;
  // The measured seek model (above); a seek jitter of 0 or more spreads the delays uniformly
  // around the latency instead.
  double seekLatencyMs = kMeasuredSeekLatencyMs;
  double seekJitterMs = -1;
  double keyFrameMs = 0;
  double frameMs = 0;
  double readNoiseMs = kMeasuredReadNoiseMs;
  double held = 1;
  double startLatencyMs = 150;
  double durationS = 600;
  unsigned seed = 7;
  double readPhase = 1;
  double manualToleranceMs = 0;
  double traceSeeks = 0;
  double traceErrorS = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  std::map<std::string, double*> d = {{"--minutes", &o.minutes},
                                      {"--warmup-s", &o.warmupS},
                                      {"--delay", &o.delayMs},
                                      {"--jitter", &o.jitterMs},
                                      {"--loss", &o.loss},
                                      {"--ppm", &o.ppm},
                                      {"--offset", &o.offsetMs},
                                      {"--seek-latency", &o.seekLatencyMs},
                                      {"--seek-jitter", &o.seekJitterMs},
                                      {"--key-frame", &o.keyFrameMs},
                                      {"--frame", &o.frameMs},
                                      {"--read-noise", &o.readNoiseMs},
                                      {"--held", &o.held},
                                      {"--start-latency", &o.startLatencyMs},
                                      {"--duration-s", &o.durationS},
                                      {"--read-phase", &o.readPhase},
                                      {"--manual-tolerance", &o.manualToleranceMs},
                                      {"--trace-seeks", &o.traceSeeks},
                                      {"--trace-error", &o.traceErrorS}};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--seed") {
      o.seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
    } else if (auto it = d.find(k); it != d.end()) {
      *it->second = std::stod(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      std::exit(2);
    }
  }
  return o;
}

// A media player on the client's clock: it advances at the client clock's rate, needs a while to
// start decoding, and lands a seek some time after it was asked. Like the live output's player it
// lands a seek on the key frame at or before the target (`keyFrameMs` apart; 0 lands exactly on
// the target) and reports the time of the frame on display (`frameMs` apart; 0 reports the exact
// position), in whole ms.
class SimulatedPlayer {
 public:
  SimulatedPlayer(qv::Clock& base, SkewedClock& local, const Options& o, std::mt19937& rng)
      : base_(base), local_(local), o_(o), rng_(rng) {}

  double localNow() const { return static_cast<double>(base_.wallNowMs()) + local_.trueOffsetMs(); }
  double positionExact() const {
    if (!playing_) return anchorPos_;
    const double t = localNow();
    if (t < anchorLocal_) return anchorPos_;  // still decoding the first frame
    return anchorPos_ + (t - anchorLocal_);
  }
  std::optional<int64_t> position() const {
    const double d = o_.durationS * 1000;
    double p = std::fmod(positionExact(), d);
    if (p < 0) p += d;
    if (o_.frameMs > 0) p = std::floor(p / o_.frameMs + 1e-9) * o_.frameMs;
    if (o_.readNoiseMs > 0) p += std::uniform_real_distribution<double>(-o_.readNoiseMs, o_.readNoiseMs)(rng_);
    const int64_t ms = std::llround(p);
    return ms >= static_cast<int64_t>(d) ? ms - static_cast<int64_t>(d) : ms;
  }
  void start(int64_t at) {
    playing_ = true;
    anchorPos_ = static_cast<double>(at);
    anchorLocal_ = localNow() + o_.startLatencyMs;
  }
  void seek(int64_t target, std::optional<int64_t> dueInMs) {
    double latency = 0;
    if (o_.seekJitterMs < 0) {
      const size_t n = std::size(kMeasuredSeekDelaysMs);
      latency = kMeasuredSeekDelaysMs[std::uniform_int_distribution<size_t>(0, n - 1)(rng_)];
    } else {
      latency = std::max(
          1.0, o_.seekLatencyMs + std::uniform_real_distribution<double>(-o_.seekJitterMs, o_.seekJitterMs)(rng_));
    }
    if (dueInMs && o_.held != 0) {
      // Held: the picture stands still from the command; playback resumes with the position
      // due on screen at the due time, or at once from where the seek landed when it took longer.
      anchorPos_ = positionExact();
      anchorLocal_ = std::numeric_limits<double>::infinity();
      const double due = static_cast<double>(*dueInMs);
      const bool overran = latency > due;
      const size_t n = std::size(kMeasuredHeldLandingErrorsMs);
      const double error = kMeasuredHeldLandingErrorsMs[std::uniform_int_distribution<size_t>(0, n - 1)(rng_)];
      pending_ = base_.singleShot(
          static_cast<int64_t>(std::llround(std::max(latency, due))), [this, target, overran, error]() {
            const double t = static_cast<double>(target);
            anchorPos_ = (overran && o_.keyFrameMs > 0 ? std::floor(t / o_.keyFrameMs) * o_.keyFrameMs : t) + error;
            anchorLocal_ = localNow();
            if (onLanded) onLanded();
          });
      ++seeks;
      return;
    }
    pending_ = base_.singleShot(static_cast<int64_t>(std::llround(latency)), [this, target]() {
      const double t = static_cast<double>(target);
      anchorPos_ = o_.keyFrameMs > 0 ? std::floor(t / o_.keyFrameMs) * o_.keyFrameMs : t;
      anchorLocal_ = localNow();
      if (onLanded) onLanded();
    });
    ++seeks;
  }
  int seeks = 0;
  // Called when a seek has landed (the bench records where).
  std::function<void()> onLanded;

 private:
  qv::Clock& base_;
  SkewedClock& local_;
  const Options& o_;
  std::mt19937& rng_;
  bool playing_ = false;
  double anchorPos_ = 0;
  double anchorLocal_ = 0;
  qv::Timer pending_;
};

struct Stats {
  double median, p95, max;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  for (auto& x : v) x = std::fabs(x);
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.5), at(0.95), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options o = parse(argc, argv);
  std::mt19937 rng(o.seed);

  qv::VirtualClock base;
  qv::Clock::setInstance(&base);
  InMemoryDatagramBus bus(base, o.seed);
  bus.setLink({o.delayMs, o.jitterMs, o.loss});
  ConsoleSyncLog log(true);
  // The roles' file and console lines would drown the figures.
  static struct QuietLog : qv::LogSink {
    void write(qv::LogFile, qv::LogLevel, const std::string&, const std::string&, const qv::LogData&) override {}
    void console(const std::string&) override {}
    bool verboseEnabled() const override { return false; }
  } quiet;
  qv::LogSink::setInstance(&quiet);

  // Server: its clock is the reference; its timeline plays from 0 in a loop of `durationS`.
  SkewedClock serverClock(base, 0, 0);
  MemorySyncSettings serverSettings;
  serverSettings.setString("computer_name", "BenchServer");
  serverSettings.setString("instance_uuid", "u-bench");
  UdpService serverUdp(
      log, UdpServiceConfig{}, [&]() { return bus.createSocket("10.0.0.1"); }, serverClock);
  ServerMode server(serverUdp, serverSettings, log, serverClock);
  const int64_t durationMs = static_cast<int64_t>(o.durationS * 1000);
  const int64_t origin = serverClock.wallNowMs();
  auto serverTimeline = [&]() { return std::fmod(static_cast<double>(base.wallNowMs() - origin), durationMs); };
  ServerCallbacks scb;
  scb.getDuration = [&]() { return durationMs; };
  scb.getPlayState = []() -> std::optional<SyncPlaybackState> { return SyncPlaybackState::playing; };
  // The server reads its own player's position the same way.
  std::mt19937 serverRng(o.seed + 1000);
  scb.getPosition = [&]() -> std::optional<int64_t> {
    double p = static_cast<double>((serverClock.wallNowMs() - origin) % durationMs);
    if (o.frameMs > 0) p = std::floor(p / o.frameMs + 1e-9) * o.frameMs;
    if (o.readNoiseMs > 0) p += std::uniform_real_distribution<double>(-o.readNoiseMs, o.readNoiseMs)(serverRng);
    return std::llround(p);
  };
  server.start(scb);

  // Client: a clock off by `offset` and running `ppm` fast, the stability notifier in the loop
  // as in the program, and the simulated player.
  SkewedClock clientClock(base, o.offsetMs, o.ppm);
  if (o.readPhase != 0) clientClock.setReadPhase(o.seed);
  MemorySyncSettings clientSettings;
  SyncStabilityNotifier stability(clientSettings, log, clientClock);
  UdpService clientUdp(
      log, UdpServiceConfig{}, [&]() { return bus.createSocket("10.0.0.2"); }, clientClock);
  ClientMode client(clientUdp, clientSettings, log, clientClock);
  SimulatedPlayer player(base, clientClock, o, rng);
  bool live = false;
  int corrections = 0;
  int correctionsMeasured = 0;
  bool measuring = false;
  ClientCallbacks cb;
  cb.onSeek = [&](int64_t p, std::optional<int64_t> dueInMs) -> QCoro::Task<void> {
    player.seek(p, dueInMs);
    co_return;
  };
  cb.getLocalPosition = [&]() { return player.position(); };
  cb.getLocalDuration = [&]() { return durationMs; };
  cb.isLive = [&]() -> std::optional<bool> { return live; };
  cb.getNetworkTolerance = [&]() -> std::optional<int> {
    if (o.manualToleranceMs > 0) return static_cast<int>(o.manualToleranceMs);
    return stability.state().networkToleranceMs;
  };
  cb.onClockOffsetJitter = [&](double j) { stability.recordClockOffsetJitter(j); };
  cb.onNetworkDrift = [&](int64_t d) { stability.recordNetworkDrift(d); };
  cb.onRecoveringChanged = [&](bool r) { stability.setNetworkRecovering(r); };
  cb.onCorrection = [&]() {
    stability.recordCorrection(false);
    ++corrections;
    if (measuring) ++correctionsMeasured;
  };

  client.startDiscovery();
  for (int i = 0; i < 100 && client.servers().empty(); ++i) base.advance(100);
  if (client.servers().empty()) {
    std::fprintf(stderr, "no server discovered\n");
    return 1;
  }
  bool connected = false;
  auto connect = [](ClientMode& c, ServerInfo s, ClientCallbacks cb, bool& ok) -> QCoro::Task<void> {
    try {
      co_await c.connectToServer(s, cb);
      ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connect failed: %s\n", e.what());
    }
  }(client, client.servers()[0], cb, connected);
  for (int i = 0; i < 300 && !connected; ++i) base.advance(100);
  if (!connected) return 1;
  base.advance(1000);

  // Go live the way a client does: start at the estimated server position.
  player.start(client.getEstimatedServerPosition().value_or(0));
  live = true;

  // The client's position against the server timeline now (positive: ahead).
  auto positionError = [&] {
    double e = player.positionExact() - serverTimeline();
    const double d = static_cast<double>(durationMs);
    e = std::fmod(e, d);
    if (e > d / 2) e -= d;
    if (e < -d / 2) e += d;
    return e;
  };
  // Where each seek landed: the position error right after it.
  std::vector<double> landings;
  player.onLanded = [&] {
    landings.push_back(positionError());
    if (o.traceSeeks != 0)
      std::printf(
          "  seek %d at %.1f s landed %+.2f ms off, projection %d ms, clock rate %+.1f ppm, drift rate %+.1f ppm\n",
          player.seeks, static_cast<double>(base.steadyNowMs()) / 1000.0, landings.back(), client.seekProjectionMs(),
          client.clockRateMsPerS().value_or(0) * 1000, client.driftRateMsPerS().value_or(0) * 1000);
  };
  std::vector<double> offsetErr, wholeOffsetErr, posErr;
  const int64_t total = static_cast<int64_t>(o.minutes * 60'000);
  const int64_t warm = static_cast<int64_t>(o.warmupS * 1000);
  const int64_t t0 = base.steadyNowMs();
  int64_t measuredMs = 0;
  while (base.steadyNowMs() - t0 < total) {
    base.advance(100);
    const int64_t since = base.steadyNowMs() - t0;
    if (since < warm) continue;
    measuring = true;
    measuredMs += 100;
    // True offset: server clock minus client clock. The timeline works from the exact offset
    // carried forward at the measured clock rate; the whole-ms one is what is reported and logged.
    if (auto off = client.timelineOffsetMs(clientClock.wallNowMs()))
      offsetErr.push_back(*off + clientClock.trueOffsetMs());
    if (auto off = client.clockOffsetMs())
      wholeOffsetErr.push_back(static_cast<double>(*off) + clientClock.trueOffsetMs());
    posErr.push_back(positionError());
    if (o.traceErrorS > 0 && measuredMs % static_cast<int64_t>(o.traceErrorS * 1000) == 0)
      std::printf("  at %.1f s position %+.2f ms, clock offset %+.2f ms\n", static_cast<double>(since) / 1000.0,
                  posErr.back(), offsetErr.empty() ? 0.0 : offsetErr.back());
  }

  const Stats so = stats(offsetErr), sw = stats(wholeOffsetErr), sp = stats(posErr);
  const double minutesMeasured = static_cast<double>(measuredMs) / 60'000.0;
  std::printf("network sync simulation: %.0f min (first %.0f s not measured), link %.2f ms ± %.2f ms, loss %.1f%%\n",
              o.minutes, o.warmupS, o.delayMs, o.jitterMs, o.loss * 100);
  if (o.seekJitterMs < 0) {
    std::printf(
        "client clock %+.1f ms, %+.0f ppm; seek delays as measured (median %.0f ms); decode start %.0f ms; "
        "content %.0f s\n",
        o.offsetMs, o.ppm, kMeasuredSeekLatencyMs, o.startLatencyMs, o.durationS);
  } else {
    std::printf("client clock %+.1f ms, %+.0f ppm; seek latency %.0f ± %.0f ms; decode start %.0f ms; content %.0f s\n",
                o.offsetMs, o.ppm, o.seekLatencyMs, o.seekJitterMs, o.startLatencyMs, o.durationS);
  }
  std::printf(
      "seeks land on %s; the position read is %s\n",
      o.keyFrameMs > 0
          ? ("the key frame before the target, " + std::to_string(std::lround(o.keyFrameMs)) + " ms apart").c_str()
          : "the target",
      o.frameMs > 0 ? "the frame on display" : "exact");
  std::printf("each position read is off by up to %.1f ms (uniform); corrective seeks %s\n", o.readNoiseMs,
              o.held != 0 ? "held to their due time" : "plain");
  std::printf("clock-offset error  |e| ms: median %.2f  p95 %.2f  max %.2f  (%zu samples)\n", so.median, so.p95, so.max,
              offsetErr.size());
  std::printf("  whole-ms offset   |e| ms: median %.2f  p95 %.2f  max %.2f  (as reported)\n", sw.median, sw.p95,
              sw.max);
  std::printf("position error      |e| ms: median %.2f  p95 %.2f  max %.2f  (%zu samples)\n", sp.median, sp.p95, sp.max,
              posErr.size());
  const Stats sl = stats(landings);
  std::printf("seek landings       |e| ms: median %.2f  max %.2f  (%zu seeks)\n", sl.median, sl.max, landings.size());
  std::printf(
      "corrections: %d in total, %.2f per minute after convergence; learned seek projection %d ms; "
      "network tolerance %d ms\n",
      corrections, correctionsMeasured / minutesMeasured, client.seekProjectionMs(),
      cb.getNetworkTolerance().value_or(0));
  client.stop();
  server.stop();
  qv::Clock::setInstance(nullptr);
  return 0;
}
