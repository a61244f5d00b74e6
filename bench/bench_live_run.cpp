// The live run of the whole program, measured from what the output window shows:
//   1. Go Live: from the Go Live menu entry to the first presented frame that shows the first
//      scene's video;
//   2. live scene changes between two videos (the operator's cue, Right on the output window,
//      alternating between the two scenes): the gap between the last frame of the outgoing video
//      and the first of the incoming one, the time the display is black, the longest time the
//      picture does not move from the cue until the incoming video moves at its full level, and of
//      that the longest while the outgoing video is still on (the picture on air standing still
//      while the next scene is prepared), the cue to the fade's first visible step (or the blank)
//      and the longest still picture before it, the cue to the blank and to the incoming video at
//      full level; the screen's figures also apart for the first cue of each run and the rest.
// Two views of the window are measured side by side:
//   - "screen": the display itself, read back from the X server 600 times a second by a thread
//     of its own (the pixel in the middle of the output window, over a connection of its own), as
//     a camera on the display would see it;
//   - "frames": each presented frame of the output window, sampled on its render thread (the same
//     pixel, read before the swap).
// Also the longest time the GUI thread did not run its event loop around each cue (it schedules
// the output window's frames).
// The program is the real one (the host's main window with the main program loaded from
// data/app.so beside this executable), driven the way the operator drives it: the Go Live button
// and its menu, a key on the output window, Escape to stop. The load average is printed beside
// every cue and every summary line.
//
// Build and run on an X display (xvfb-run for a headless machine):
//   cmake --build --preset ci --target bench_live_run quorvel app
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/out/bench_live_run
//       [go-lives] [--cues N] [--no-fade] [--size WxH] [--frames] [--keep]
// go-lives (default 4) Go Live runs of --cues (default 5) cues each; --no-fade turns the live fades
// off; --size sets the clips' size (default 1920x1080, 30 fps); --frames lists the screen samples
// around each cue; --keep leaves the per-user folders (with the program's logs) in place.
// The two videos (blue and red, a channel stepping every frame so that every frame differs from
// the last) are made with ffmpeg into a temporary folder; the per-user folders are fresh.
#include <xcb/xcb.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/live_run_support.h"
#include "host/shell/host_entry.h"

namespace {

using livebench::findObject;
using livebench::loadAverage;
using livebench::nowMs;
using livebench::outputWindow;
using livebench::pause;
using livebench::percentile;
using livebench::waitFor;

// One sample of the window: when, and the colour in its middle.
struct Frame {
  double ms = 0;
  int r = 0, g = 0, b = 0;
};

// What a sampled colour shows. The first video is blue, the second red, each with a green level
// that steps every frame; the fades dim them.
enum class Shows { blue, red, black };

Shows classify(const Frame& f) {
  if (std::max({f.r, f.g, f.b}) < 24) return Shows::black;
  return f.b > f.r ? Shows::blue : Shows::red;
}

// At least three quarters of the video's own level (200): not dimmed by a fade any more.
bool fullLevel(const Frame& f) { return std::max(f.r, f.b) >= 150; }

// The video's level (its brighter channel) over the samples in [fromMs, toMs): the lowest. The
// clips' colour channel is constant, but its decoded value moves with the stepping channel (about
// 217 down to 202 over the eight steps), so only the dimmest frame before the cue tells a fade
// from the video's own steps.
double videoLevel(const std::vector<Frame>& frames, double fromMs, double toMs) {
  std::vector<double> v;
  for (const Frame& f : frames)
    if (f.ms >= fromMs && f.ms < toMs) v.push_back(std::max(f.r, f.b));
  return percentile(v, 0);
}

// Visibly below the dimmest frame of the video before the cue: a fade has begun (at least 2 % of
// the level below it; on the brightest frames the fade is a little further on by then), or the
// picture is black.
bool dimmed(const Frame& f, double level) { return std::max(f.r, f.b) < level - std::max(4.0, 0.02 * level); }

bool sameFrame(const Frame& a, const Frame& b) {
  return std::abs(a.r - b.r) < 10 && std::abs(a.g - b.g) < 10 && std::abs(a.b - b.b) < 10;
}

// A list of samples another thread appends to.
class Samples {
 public:
  void add(const Frame& f) {
    std::lock_guard lock(mutex_);
    frames_.push_back(f);
  }
  std::vector<Frame> take() {
    std::lock_guard lock(mutex_);
    std::vector<Frame> out;
    out.swap(frames_);
    return out;
  }
  std::vector<Frame> copy() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// Records the presented frames of every output window, on their render threads.
class FrameRecorder {
 public:
  explicit FrameRecorder(Samples& out) : out_(out) {}
  void attach(QQuickWindow* w) {
    if (std::find(attached_.begin(), attached_.end(), w) != attached_.end()) return;
    attached_.push_back(w);
    auto pending = std::make_shared<Frame>();
    QObject::connect(
        w, &QQuickWindow::afterRendering, w,
        [w, pending] {
          QOpenGLContext* ctx = QOpenGLContext::currentContext();
          if (!ctx) return;
          const QSize size = w->size() * w->devicePixelRatio();
          unsigned char px[4] = {0, 0, 0, 0};
          ctx->functions()->glReadPixels(size.width() / 2, size.height() / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
          pending->r = px[0];
          pending->g = px[1];
          pending->b = px[2];
        },
        Qt::DirectConnection);
    QObject::connect(
        w, &QQuickWindow::frameSwapped, w,
        [this, pending] {
          Frame f = *pending;
          f.ms = nowMs();
          out_.add(f);
        },
        Qt::DirectConnection);
    QObject::connect(w, &QObject::destroyed, w, [this, w] { std::erase(attached_, w); });
  }

 private:
  Samples& out_;
  std::vector<QQuickWindow*> attached_;
};

// Reads one pixel of the screen from the X server at a steady rate, on a thread and a
// connection of its own (the program's own connection and threads are not involved).
class ScreenSampler {
 public:
  ScreenSampler(Samples& out, int x, int y, double hz) : out_(out), x_(x), y_(y), periodMs_(1000.0 / hz) {}
  ~ScreenSampler() { stop(); }
  bool start() {
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (!conn_ || xcb_connection_has_error(conn_)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.data || it.data->root_depth < 24) return false;
    root_ = it.data->root;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

 private:
  void run() {
    double next = nowMs();
    while (!quit_.load()) {
      xcb_get_image_cookie_t cookie = xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x_),
                                                    static_cast<int16_t>(y_), 1, 1, ~0u);
      xcb_get_image_reply_t* reply = xcb_get_image_reply(conn_, cookie, nullptr);
      const double at = nowMs();
      if (reply && xcb_get_image_data_length(reply) >= 3) {
        const uint8_t* px = xcb_get_image_data(reply);  // 32 bits per pixel: blue, green, red, pad
        out_.add(Frame{at, px[2], px[1], px[0]});
      }
      std::free(reply);
      next += periodMs_;
      if (next < at) next = at;  // a late read does not make the next ones come in a burst
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(next - nowMs()));
    }
  }

  Samples& out_;
  int x_, y_;
  double periodMs_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::thread thread_;
  std::atomic<bool> quit_{false};
};

void report(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("%-52s no samples\n", what);
    return;
  }
  std::printf("%-52s median %7.1f ms, min %7.1f, max %7.1f (n=%zu)\n", what, percentile(v, 0.5), percentile(v, 0.0),
              percentile(v, 1.0), v.size());
}

struct ChangeFigures {
  double gap = -1;         // the last sample of the outgoing video to the first of the incoming (any level)
  double black = 0;        // samples that are black, as time
  double stillest = 0;     // the longest time the picture did not move, from the cue to the incoming moving
  double oldStill = 0;     // ... of those, the longest while the outgoing video was still on (before it goes)
  double cueToDim = -1;    // the cue to the first dimmed sample (the fade visible, or the blank)
  double stillToDim = 0;   // the longest time the picture did not move from the cue to the fade visible
  double cueToBlack = -1;  // the cue to the first black sample
  double cueToNew = -1;    // the cue to the first sample of the incoming video (any level)
  double cueToFull = -1;   // the cue to the incoming video at its full level (the fade-in done)
};

// The figures of one scene change from the samples taken around it.
ChangeFigures analyseChange(const std::vector<Frame>& frames, double cueMs, Shows outgoing, Shows incoming) {
  ChangeFigures c;
  std::optional<size_t> lastOld, firstNew, fullNew, firstBlack, firstDim;
  const double level = videoLevel(frames, cueMs - 500, cueMs);
  for (size_t i = 0; i < frames.size(); ++i) {
    const Shows s = classify(frames[i]);
    if (!firstNew && s == outgoing) lastOld = i;
    if (!firstNew && !firstDim && dimmed(frames[i], level) && frames[i].ms >= cueMs) firstDim = i;
    if (!firstNew && !firstBlack && s == Shows::black && frames[i].ms >= cueMs) firstBlack = i;
    if (!firstNew && s == incoming && frames[i].ms >= cueMs) firstNew = i;
    if (firstNew && !fullNew && s == incoming && fullLevel(frames[i])) fullNew = i;
  }
  if (!lastOld || !firstNew || !fullNew) return c;
  c.gap = frames[*firstNew].ms - frames[*lastOld].ms;
  c.cueToNew = frames[*firstNew].ms - cueMs;
  c.cueToFull = frames[*fullNew].ms - cueMs;
  if (firstBlack) c.cueToBlack = frames[*firstBlack].ms - cueMs;
  if (firstDim) c.cueToDim = frames[*firstDim].ms - cueMs;
  // The outgoing video while the next scene is prepared: from the cue to its last sample, how
  // long its picture stood still at most (a freeze of the picture on air), its last still
  // stretch running to the first sample that no longer shows it.
  double oldChangedAt = cueMs;
  for (size_t i = 1; i <= *lastOld + 1 && i < frames.size(); ++i) {
    if (frames[i].ms < cueMs || (i <= *lastOld && sameFrame(frames[i], frames[i - 1]))) continue;
    c.oldStill = std::max(c.oldStill, frames[i].ms - oldChangedAt);
    oldChangedAt = frames[i].ms;
  }
  // From the cue to the fade visible: how long the picture on air stood still at most (a frame
  // held back while the fade's first frame is drawn), the stretch that the first dimmed sample
  // ends included.
  if (firstDim) {
    double changedAt = cueMs;
    for (size_t i = 1; i <= *firstDim; ++i) {
      if (frames[i].ms < cueMs || (i < *firstDim && sameFrame(frames[i], frames[i - 1]))) continue;
      c.stillToDim = std::max(c.stillToDim, frames[i].ms - changedAt);
      changedAt = frames[i].ms;
    }
  }
  // From the cue until the incoming video has moved at its full level: black time and the
  // longest picture that stayed the same (a frozen frame, or black).
  double changedAt = cueMs;
  bool movedAtFull = false;
  for (size_t i = 1; i < frames.size() && !movedAtFull; ++i) {
    if (frames[i].ms < cueMs) continue;
    if (classify(frames[i]) == Shows::black && frames[i - 1].ms >= cueMs) c.black += frames[i].ms - frames[i - 1].ms;
    if (!sameFrame(frames[i], frames[i - 1])) {
      c.stillest = std::max(c.stillest, frames[i].ms - changedAt);
      changedAt = frames[i].ms;
      movedAtFull = i > *fullNew;
    }
  }
  return c;
}

// The steady interval between picture changes of a video on air (the median).
double steadyChangeInterval(const std::vector<Frame>& frames, double fromMs, double toMs) {
  std::vector<double> d;
  double last = -1;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].ms < fromMs || frames[i].ms > toMs) continue;
    if (!sameFrame(frames[i], frames[i - 1])) {
      if (last >= 0) d.push_back(frames[i].ms - last);
      last = frames[i].ms;
    }
  }
  return percentile(d, 0.5);
}

// The longest time between two runs of the GUI thread's event loop within [from, to].
double longestGuiStall(const std::vector<double>& ticks, double fromMs, double toMs) {
  double longest = 0;
  for (size_t i = 1; i < ticks.size(); ++i)
    if (ticks[i] >= fromMs && ticks[i - 1] <= toMs) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  return longest;
}

// Figures of every cue, per view.
struct Series {
  std::vector<double> gap, black, stillest, oldStill, cueToDim, stillToDim, cueToBlack, cueToNew, cueToFull, steady;
  void add(const ChangeFigures& c, double steadyMs) {
    gap.push_back(c.gap);
    black.push_back(c.black);
    stillest.push_back(c.stillest);
    oldStill.push_back(c.oldStill);
    if (c.cueToDim >= 0) cueToDim.push_back(c.cueToDim);
    if (c.cueToDim >= 0) stillToDim.push_back(c.stillToDim);
    if (c.cueToBlack >= 0) cueToBlack.push_back(c.cueToBlack);
    cueToNew.push_back(c.cueToNew);
    cueToFull.push_back(c.cueToFull);
    steady.push_back(steadyMs);
  }
  void print(const char* view) const {
    std::printf("%s:\n", view);
    report("  longest still picture, cue to the incoming moving", stillest);
    report("  longest still outgoing video before it goes", oldStill);
    report("  black at the change", black);
    report("  cue to the fade visible (or the blank)", cueToDim);
    report("  longest still picture, cue to the fade visible", stillToDim);
    report("  cue to the first black", cueToBlack);
    report("  gap between the two videos", gap);
    report("  cue to the incoming video's first sample", cueToNew);
    report("  cue to the incoming video at full level", cueToFull);
    report("  steady change interval before the cue", steady);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 4, cues = 5;
  bool fades = true;
  bool listFrames = false;
  bool keep = false;
  QString size = "1920x1080";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
    } else if (a == "--no-fade") {
      fades = false;
    } else if (a == "--frames") {
      listFrames = true;
    } else if (a == "--cues" && i + 1 < argc) {
      cues = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--size" && i + 1 < argc) {
      size = argv[++i];
    } else if (std::atoi(argv[i]) > 0) {
      runs = std::atoi(argv[i]);
    }
  }

  QTemporaryDir root;
  livebench::useUserFoldersUnder(root.path());

  host::PrepareBeforeApplication();
  QApplication app(argc, argv);
  livebench::nameTheProgram();

  const QString first = root.path() + "/blue.mp4";
  const QString second = root.path() + "/red.mp4";
  if (!livebench::makeVideo(first, size, "r=0:b=200") || !livebench::makeVideo(second, size, "r=200:b=0")) {
    std::fprintf(stderr, "ffmpeg could not make the videos\n");
    return 1;
  }
  if (!livebench::writeStore(livebench::dataFolder(root.path()), {{"first", first}, {"second", second}}, fades))
    return 1;

  const auto window = livebench::openMainWindow();
  if (!window) return 1;
  pause(3000);  // the start-up sequence settles

  // The GUI thread's event loop, as the times it ran a 1 ms timer.
  std::vector<double> guiTicks;
  QTimer guiProbe;
  QObject::connect(&guiProbe, &QTimer::timeout, [&] { guiTicks.push_back(nowMs()); });
  guiProbe.setTimerType(Qt::PreciseTimer);
  guiProbe.start(1);

  std::printf("platform %s; clips %s 30 fps; %d Go Live runs of %d cues; fades %s; screen sampled at 600 Hz\n",
              qPrintable(QGuiApplication::platformName()), qPrintable(size), runs, cues, fades ? "on" : "off");
  Samples presented, screen;
  FrameRecorder recorder(presented);
  // The screen's figures of each run's first cue apart from the rest: what a run does once (its
  // first fade, its first opening beside the picture on air) shows there.
  Series onScreen, onFrames, firstCues, laterCues;
  std::vector<double> toFirstFrame, toFirstPicture, guiStalls, loads;
  for (int run = 0; run < runs; ++run) {
    double goLiveAt = 0;
    if (!livebench::chooseGoLive("goLiveBeginning", [&] {
          presented.take();
          goLiveAt = nowMs();
        })) {
      std::fprintf(stderr, "run %d: Go Live could not be chosen\n", run + 1);
      return 1;
    }
    QQuickWindow* output = nullptr;
    if (!waitFor(
            [&] {
              if (!output && (output = outputWindow())) recorder.attach(output);
              const auto frames = presented.copy();
              return std::any_of(frames.begin(), frames.end(),
                                 [](const Frame& f) { return classify(f) == Shows::blue && fullLevel(f); });
            },
            30000)) {
      std::fprintf(stderr, "run %d: the first scene never showed\n", run + 1);
      return 1;
    }
    {
      const auto frames = presented.copy();
      toFirstFrame.push_back(frames.front().ms - goLiveAt);
      for (const Frame& f : frames)
        if (classify(f) == Shows::blue && fullLevel(f)) {
          toFirstPicture.push_back(f.ms - goLiveAt);
          break;
        }
    }
    const QRect g = output->geometry();
    ScreenSampler sampler(screen, g.x() + g.width() / 2, g.y() + g.height() / 2, 600);
    if (!sampler.start()) {
      std::fprintf(stderr, "the screen cannot be read from the X server\n");
      return 1;
    }
    Shows onAir = Shows::blue;
    for (int cue = 0; cue < cues; ++cue) {
      pause(3000);
      presented.take();
      screen.take();
      guiTicks.clear();
      const double before = nowMs();
      pause(2500);
      const double cueAt = nowMs();
      const double load = loadAverage();
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
      const Shows next = onAir == Shows::blue ? Shows::red : Shows::blue;
      // Until the incoming video has been on the screen at its full level for half a second.
      waitFor(
          [&] {
            const auto seen = screen.copy();
            const auto full = std::find_if(seen.begin(), seen.end(), [&](const Frame& x) {
              return x.ms > cueAt && classify(x) == next && fullLevel(x);
            });
            return full != seen.end() && seen.back().ms - full->ms > 500;
          },
          15000);
      const std::vector<Frame> seen = screen.take();
      const std::vector<Frame> frames = presented.take();
      const ChangeFigures s = analyseChange(seen, cueAt, onAir, next);
      const ChangeFigures f = analyseChange(frames, cueAt, onAir, next);
      if (listFrames) {
        for (const Frame& x : seen)
          if (x.ms >= cueAt - 100 && x.ms <= cueAt + s.cueToFull + 100)
            std::printf("  screen at cue %+8.1f ms: rgb(%d, %d, %d)\n", x.ms - cueAt, x.r, x.g, x.b);
      }
      if (s.gap < 0 || f.gap < 0) {
        std::fprintf(stderr, "run %d, cue %d: the incoming scene never showed\n", run + 1, cue + 1);
        std::_Exit(1);
      }
      onScreen.add(s, steadyChangeInterval(seen, before, cueAt));
      onFrames.add(f, steadyChangeInterval(frames, before, cueAt));
      (cue == 0 ? firstCues : laterCues).add(s, steadyChangeInterval(seen, before, cueAt));
      guiStalls.push_back(longestGuiStall(guiTicks, cueAt, cueAt + s.cueToFull));
      loads.push_back(load);
      std::printf(
          "run %d cue %d (load %.1f): screen: longest still %.1f ms (outgoing before it goes %.1f), dimmed from %.1f "
          "ms (longest still before %.1f), black %.1f ms from %.1f ms, incoming at full level %.1f ms; frames: longest "
          "still %.1f ms (outgoing %.1f), gap %.1f ms; GUI thread longest stall %.1f ms\n",
          run + 1, cue + 1, load, s.stillest, s.oldStill, s.cueToDim, s.stillToDim, s.black, s.cueToBlack, s.cueToFull,
          f.stillest, f.oldStill, f.gap, guiStalls.back());
      std::fflush(stdout);
      onAir = next;
    }
    sampler.stop();

    QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    if (!waitFor([] { return outputWindow() == nullptr; }, 15000)) {
      std::fprintf(stderr, "run %d: Escape did not end the live run\n", run + 1);
      return 1;
    }
    pause(3000);
  }
  std::printf("\nload average at the cues: %.1f to %.1f (median %.1f)\n", percentile(loads, 0), percentile(loads, 1),
              percentile(loads, 0.5));
  report("Go Live to the first presented frame", toFirstFrame);
  report("Go Live to the first scene's video", toFirstPicture);
  onScreen.print("screen (X server, 600 Hz)");
  onFrames.print("presented frames (render thread)");
  firstCues.print("screen, the first cue of each run");
  if (cues > 1) laterCues.print("screen, the later cues");
  report("GUI thread longest stall, cue to incoming at full level", guiStalls);
  // What the change itself prescribes without a new picture: the settling pause after the loads
  // (100 ms, 400 ms with fades) and the 200 ms before the videos start, plus the two 400 ms fades
  // with fades on. The goal for the longest still picture is that plus two frame periods.
  const double pauses = (fades ? 400.0 : 100.0) + 200.0;
  const double fadeTime = fades ? 800.0 : 0.0;
  const double period = percentile(onScreen.steady, 0.5);
  std::printf("prescribed: pauses %.0f ms, fades %.0f ms; two frame periods %.1f ms\n", pauses, fadeTime, 2 * period);
  std::fflush(stdout);
  // The program's own close sequence would end the process; the figures are out, so end here,
  // without the teardown (the per-user folders and videos go first).
  if (keep) {
    std::printf("per-user folders and logs kept in %s\n", qPrintable(root.path()));
    std::fflush(stdout);
  } else {
    root.remove();
  }
  std::_Exit(0);
}
