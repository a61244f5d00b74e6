// Two machines in lockstep, measured from their screens: the server's and the client's output are
// grabbed at the same instant (one after the other, about a millisecond apart) many times a second,
// and the frame each shows is read from a code burnt into the clips. After each event (a cue, a Go
// Live: a shell command run here) it reports how long the client took to show the same frame as
// the server (within one frame, and staying so), whether the client's picture went back to the
// start of its clip, jumped or went black on the way, where its first picture after going dark
// stood against the server's, and how long its picture stood still after that.
//
//   bench_sync_frames --server :71 --client :72 [--window 20] [--hold 3] [--frames 1800]
//                     [--rate 50] [--series FILE] LABEL=COMMAND ...
//   bench_sync_frames --analyse FILE [--hold 3] [--frames 1800]
//
// Each LABEL=COMMAND is an event: COMMAND runs through the shell, and the time it returns is the
// event's moment; both screens are then sampled for --window seconds before the next event.
// --hold: how long the client must stay within a frame of the server to count as following it.
// --frames: the clips' length in frames (positions wrap there). --series writes every sample;
// --analyse FILE reads such a file back and reports on it without sampling (no displays needed).
//
// The clips (tools/e2e/sync_frames_run.sh makes them with ffmpeg) carry a row of 40 px boxes along
// the top at x = 20 + 50 i, y = 20: boxes 0-11 the frame number in binary (drawbox enabled on the
// frame number's bits), 12-13 the clip's number, 14 always white and the strip under them black,
// so a dark picture (black, a fade) reads as no clip; the frame number is also drawn large in the
// middle with drawtext, for the eye. The clips play at their own size on a 1920x1080 screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kBoxes = 15;
constexpr int kBoxStep = 50;
constexpr int kBoxOrigin = 20;
constexpr int kBoxSize = 40;
constexpr int kStripWidth = kBoxOrigin + kBoxes * kBoxStep;
constexpr int kStripHeight = kBoxOrigin + kBoxSize;

// What one screen showed: the clip's number and frame, or nothing readable.
struct Reading {
  int clip = -1;
  int frame = -1;
  bool valid() const { return clip >= 0; }
};

struct Output {
  Display* display = nullptr;
  Window root = 0;

  bool open(const char* name) {
    display = XOpenDisplay(name);
    if (!display) return false;
    root = DefaultRootWindow(display);
    return true;
  }

  Reading read() const {
    XImage* image = XGetImage(display, root, 0, 0, kStripWidth, kStripHeight, AllPlanes, ZPixmap);
    if (!image) return {};
    int level[kBoxes];
    for (int i = 0; i < kBoxes; ++i) {
      const int cx = kBoxOrigin + i * kBoxStep + kBoxSize / 2;
      const int cy = kBoxOrigin + kBoxSize / 2;
      long sum = 0;
      for (int y = cy - 6; y < cy + 6; ++y) {
        for (int x = cx - 6; x < cx + 6; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          sum += static_cast<long>((p >> 16) & 0xff) + static_cast<long>((p >> 8) & 0xff) + static_cast<long>(p & 0xff);
        }
      }
      level[i] = static_cast<int>(sum / (144 * 3));
    }
    // The black strip under the boxes, left of the first one.
    long dark = 0;
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 14; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        dark += static_cast<long>((p >> 16) & 0xff) + static_cast<long>((p >> 8) & 0xff) + static_cast<long>(p & 0xff);
      }
    XDestroyImage(image);
    const int black = static_cast<int>(dark / (144 * 3));
    const int white = level[14];
    // Black, a fade well on its way, or something else on the screen.
    if (white - black < 80) return {};
    const int threshold = (white + black) / 2;
    Reading r;
    r.frame = 0;
    for (int i = 0; i < 12; ++i)
      if (level[i] > threshold) r.frame |= 1 << i;
    r.clip = (level[12] > threshold ? 1 : 0) | (level[13] > threshold ? 2 : 0);
    return r;
  }
};

struct Sample {
  double ms = 0;  // since the event
  Reading server;
  Reading client;
};

struct Options {
  std::string server = ":71";
  std::string client = ":72";
  double windowS = 20;
  double holdS = 3;
  int frames = 1800;
  int rate = 50;
  std::string series;
  std::string analyse;
  std::vector<std::pair<std::string, std::string>> events;
};

// A frame difference on the clip's circle (positions wrap at the clip's end).
int wrapFrames(int d, int frames) {
  d %= frames;
  if (d > frames / 2) d -= frames;
  if (d < -frames / 2) d += frames;
  return d;
}
// Client frame minus server frame.
int frameDiff(const Sample& s, int frames) { return wrapFrames(s.client.frame - s.server.frame, frames); }

// Both show the same clip, the client within `frames` frames of the server.
bool within(const Sample& s, int frames, int clipFrames) {
  return s.server.valid() && s.client.valid() && s.server.clip == s.client.clip &&
         std::abs(frameDiff(s, clipFrames)) <= frames;
}

struct Result {
  // From the event until the client shows the server's frame (within one frame) and keeps doing
  // so for the hold: every sample of it within one frame (strict), or within three, the frame
  // pacing of a busy machine, with no correction between (loose).
  std::optional<double> sameFrameMs;
  std::optional<double> looseMs;
  int restartsFromStart = 0;
  int jumps = 0;
  double clientDarkMs = 0;
  std::optional<int> lastDiff;
  // The client's first picture after a dark spell (a start): its frame less the server's.
  std::optional<int> firstDiff;
  // From that picture on: the longest the client's frame stood still while the server's moved on
  // by two frames or more (a picture stopped by a correction, or starved), the same of the
  // server's against the client's (the machines' own frame pacing), and the client's largest
  // step off its own pace between two samples (frames; a jump).
  double stillMs = 0;
  double serverStillMs = 0;
  int largestStep = 0;
};

// The longest one screen's frame (the client's, or the server's) stood still while the other's
// moved on by two frames or more, over the samples from `from` on.
double longestStill(const std::vector<Sample>& samples, size_t from, const Options& o, bool client) {
  const auto mine = [client](const Sample& s) -> const Reading& { return client ? s.client : s.server; };
  const auto other = [client](const Sample& s) -> const Reading& { return client ? s.server : s.client; };
  double longest = 0;
  std::optional<size_t> since;  // the first sample of the frame now on screen
  for (size_t i = from; i < samples.size(); ++i) {
    const Reading& m = mine(samples[i]);
    if (!m.valid()) {
      since.reset();
      continue;
    }
    if (!since || mine(samples[*since]).clip != m.clip || mine(samples[*since]).frame != m.frame) {
      since = i;
      continue;
    }
    const Reading& a = other(samples[*since]);
    const Reading& b = other(samples[i]);
    if (a.valid() && b.valid() && a.clip == b.clip && std::abs(wrapFrames(b.frame - a.frame, o.frames)) >= 2)
      longest = std::max(longest, samples[i].ms - samples[*since].ms);
  }
  return longest;
}

// The first sample within one frame from which every sample of the next `holdMs` is within
// `frames` frames.
std::optional<double> following(const std::vector<Sample>& samples, const Options& o, int frames) {
  const double holdMs = o.holdS * 1000.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!within(samples[i], 1, o.frames)) continue;
    // A match too close to the end of the window to be held says nothing.
    if (samples.back().ms - samples[i].ms < std::min(holdMs, 1000.0)) break;
    bool holds = true;
    for (size_t j = i; j < samples.size() && samples[j].ms - samples[i].ms <= holdMs && holds; ++j)
      holds = within(samples[j], frames, o.frames);
    if (holds) return samples[i].ms;
  }
  return std::nullopt;
}

Result analyse(const std::vector<Sample>& samples, const Options& o) {
  Result r;
  r.sameFrameMs = following(samples, o, 1);
  r.looseMs = following(samples, o, 3);
  const Reading* previous = nullptr;
  double previousMs = 0;
  bool seenClient = false;
  bool dark = false;
  std::optional<size_t> start;  // the client's first picture after a dark spell
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    if (!s.client.valid()) {
      if (seenClient) r.clientDarkMs += s.ms - previousMs;
      previousMs = s.ms;
      dark = true;
      continue;
    }
    if (dark && !start) {
      start = i;
      if (s.server.valid() && s.server.clip == s.client.clip) r.firstDiff = frameDiff(s, o.frames);
    }
    seenClient = true;
    if (previous && previous->clip == s.client.clip) {
      const int step = s.client.frame - previous->frame;
      const int expected = static_cast<int>((s.ms - previousMs) / (1000.0 / 30.0) + 0.5);
      const bool wrapped = previous->frame > o.frames - 60 && s.client.frame < 60;
      const int offPace = wrapped ? 0 : std::abs(step - expected);
      // Off its pace between two samples close together, after the start.
      if (start && s.ms - previousMs < 100) r.largestStep = std::max(r.largestStep, offPace);
      // A jump: the picture moved more than 10 frames (a third of a second) off its own pace.
      if (offPace > 10) {
        ++r.jumps;
        // Back to the start of the clip while the server is well into it.
        if (s.client.frame < 30 && previous->frame > 60 && s.server.valid() && s.server.clip == s.client.clip &&
            s.server.frame > 60)
          ++r.restartsFromStart;
      }
    }
    previous = &s.client;
    previousMs = s.ms;
  }
  if (start) {
    r.stillMs = longestStill(samples, *start, o, true);
    r.serverStillMs = longestStill(samples, *start, o, false);
  }
  for (auto it = samples.rbegin(); it != samples.rend(); ++it)
    if (it->server.valid() && it->client.valid() && it->server.clip == it->client.clip) {
      r.lastDiff = frameDiff(*it, o.frames);
      break;
    }
  return r;
}

// The machine's load average over the last minute.
double loadAverage() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--server" && (v = next())) {
      o.server = v;
    } else if (a == "--client" && (v = next())) {
      o.client = v;
    } else if (a == "--window" && (v = next())) {
      o.windowS = std::atof(v);
    } else if (a == "--hold" && (v = next())) {
      o.holdS = std::atof(v);
    } else if (a == "--frames" && (v = next())) {
      o.frames = std::atoi(v);
    } else if (a == "--rate" && (v = next())) {
      o.rate = std::atoi(v);
    } else if (a == "--series" && (v = next())) {
      o.series = v;
    } else if (a == "--analyse" && (v = next())) {
      o.analyse = v;
    } else if (a.find('=') != std::string::npos && a.rfind("--", 0) != 0) {
      const size_t eq = a.find('=');
      o.events.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      return false;
    }
  }
  return (!o.events.empty() || !o.analyse.empty()) && o.frames > 0 && o.rate > 0 && o.windowS > 0;
}

}  // namespace

// The per-event lines and the summary.
class Report {
 public:
  explicit Report(const Options& o) : o_(o) {
    std::printf("%-14s %10s %9s %9s %6s %11s %9s %6s %6s %8s %9s %5s\n", "event", "same_ms", "loose_ms", "restarts",
                "jumps", "client_dark", "last_diff", "load", "first", "still_ms", "srv_still", "step");
  }
  void event(const std::string& label, const std::vector<Sample>& samples, double load) {
    const Result r = analyse(samples, o_);
    ++events_;
    char diff[16] = "-";
    if (r.lastDiff) std::snprintf(diff, sizeof diff, "%+d", *r.lastDiff);
    restarts_ += r.restartsFromStart;
    jumps_ += r.jumps;
    const std::string same = shown(r.sameFrameMs, strict_);
    const std::string loose = shown(r.looseMs, loose_);
    char loadText[16] = "-";
    if (load >= 0) std::snprintf(loadText, sizeof loadText, "%.1f", load);
    char first[16] = "-";
    if (r.firstDiff) std::snprintf(first, sizeof first, "%+d", *r.firstDiff);
    std::printf("%-14s %10s %9s %9d %6d %9.0fms %9s %6s %6s %8.0f %9.0f %5d\n", label.c_str(), same.c_str(),
                loose.c_str(), r.restartsFromStart, r.jumps, r.clientDarkMs, diff, loadText, first, r.stillMs,
                r.serverStillMs, r.largestStep);
    std::fflush(stdout);
  }
  void summary() const {
    std::printf("\n");
    line("same frame (within 1)", strict_);
    line("within 3 frames      ", loose_);
    std::printf("restarts from the start: %d; jumps: %d\n", restarts_, jumps_);
  }

 private:
  static std::string shown(std::optional<double> v, std::vector<double>& all) {
    if (!v) return "never";
    all.push_back(*v);
    return std::to_string(static_cast<int>(*v + 0.5));
  }
  void line(const char* what, std::vector<double> v) const {
    std::sort(v.begin(), v.end());
    std::printf("%s: ", what);
    if (v.empty()) {
      std::printf("never (0 of %d)\n", events_);
      return;
    }
    const long inTime = std::count_if(v.begin(), v.end(), [](double x) { return x <= 3000; });
    std::printf("median %.0f ms, max %.0f ms of the %zu that got there; within 3 s: %ld of %d\n", v[(v.size() - 1) / 2],
                v.back(), v.size(), inTime, events_);
  }
  const Options& o_;
  std::vector<double> strict_, loose_;
  int events_ = 0, restarts_ = 0, jumps_ = 0;
};

// Reads a series written by --series back, event by event.
int analyseFile(const Options& o) {
  FILE* f = std::fopen(o.analyse.c_str(), "r");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", o.analyse.c_str());
    return 2;
  }
  Report report(o);
  std::string label;
  std::vector<Sample> samples;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char name[256];
    Sample s;
    if (std::sscanf(line, "%255[^\t]\t%lf\t%d\t%d\t%d\t%d", name, &s.ms, &s.server.clip, &s.server.frame,
                    &s.client.clip, &s.client.frame) != 6)
      continue;  // the header
    if (name != label && !samples.empty()) {
      report.event(label, samples, -1);
      samples.clear();
    }
    label = name;
    samples.push_back(s);
  }
  if (!samples.empty()) report.event(label, samples, -1);
  std::fclose(f);
  report.summary();
  return 0;
}

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: bench_sync_frames --server :71 --client :72 [--window 20] [--hold 3] [--frames 1800] "
                 "[--rate 50] [--series FILE] LABEL=COMMAND ...\n"
                 "       bench_sync_frames --analyse FILE [--hold 3] [--frames 1800]\n");
    return 2;
  }
  if (!o.analyse.empty()) return analyseFile(o);
  Output server, client;
  if (!server.open(o.server.c_str()) || !client.open(o.client.c_str())) {
    std::fprintf(stderr, "cannot open the displays %s and %s\n", o.server.c_str(), o.client.c_str());
    return 2;
  }
  FILE* series = o.series.empty() ? nullptr : std::fopen(o.series.c_str(), "w");
  if (series) std::fprintf(series, "event\tms\tserver_clip\tserver_frame\tclient_clip\tclient_frame\n");
  Report report(o);
  for (const auto& [label, command] : o.events) {
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "%s: the command ended with %d\n", label.c_str(), status);
    const double t0 = nowMs();
    std::vector<Sample> samples;
    const double period = 1000.0 / o.rate;
    // Paced by the clock: on a busy machine a grab can take longer than the period, and the window
    // still ends on time.
    for (double at = t0; nowMs() - t0 < o.windowS * 1000.0; at += period) {
      const double wait = at - nowMs();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(wait * 1000)));
      if (wait < -period) at = nowMs();  // fell behind: no burst of samples to catch up
      Sample s;
      const double before = nowMs();
      s.server = server.read();
      s.client = client.read();
      s.ms = (before + nowMs()) / 2 - t0;
      samples.push_back(s);
      if (series)
        std::fprintf(series, "%s\t%.1f\t%d\t%d\t%d\t%d\n", label.c_str(), s.ms, s.server.clip, s.server.frame,
                     s.client.clip, s.client.frame);
    }
    report.event(label, samples, loadAverage());
  }
  if (series) std::fclose(series);
  report.summary();
  XCloseDisplay(server.display);
  XCloseDisplay(client.display);
  return 0;
}
