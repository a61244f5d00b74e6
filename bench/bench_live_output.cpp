// Measures the output windows on this machine's X display:
//   1. the time from a showForDisplay call to the window's first presented frame;
//   2. the frame pacing of two windows presenting continuously for 10 s.
// Usage: bench_live_output [seconds] [width] [height]
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "host/video/video_layer_factory.h"

using native_live_window::NativeLiveWindowPlugin;

namespace {

// Read from a steady clock, so a change of the system time can't distort an interval. Just the
// difference between two readings means anything. The main thread and the frameSwapped handlers
// both use it, which makes their times comparable.
double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

// Runs the caller's event loop until done() holds. The condition is tested before the clock, so
// one that already holds returns true at once, without processing events. Each pass handles what
// is pending for about 1 ms at most and does not sleep, so the condition is tested again quickly
// and the times measured through it stay fine-grained.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Nearest rank: p is scaled to the last index and rounded. With five values, p 0.5 gives 0.5 * 4 +
// 0.5 = 2.5, so index 2, the middle one; p 1.0 gives index 4, the largest. Takes a copy because it
// sorts, which leaves the caller's order alone. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  // Qt needs context sharing set before the application object exists, and the graphics API chosen
  // before the first Quick window sets up its scene graph.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int width = argc > 2 ? atoi(argv[2]) : 640;
  const int height = argc > 3 ? atoi(argv[3]) : 360;

  qv::Messenger messenger;
  NativeLiveWindowPlugin plugin(messenger.host(), {}, video::RealVideoLayerFactory());
  qv::MethodChannel channel(messenger.app(), "com.quorvel.native_live_window");
  // Makes the asynchronous channel call synchronous: the reply lands in `out` while WaitFor keeps
  // events running on this thread. No reply within 10 s becomes a TIMEOUT failure, so callers need
  // to check just ok().
  auto call = [&](const std::string& method, qv::Value args) {
    std::optional<qv::MethodResponse> out;
    channel.invokeMethod(method, std::move(args), [&](qv::MethodResponse r) { out = std::move(r); });
    WaitFor([&] { return out.has_value(); }, 10000);
    return out.value_or(qv::MethodResponse::failure("TIMEOUT", "no answer"));
  };
  auto show = [&](const std::string& id, int x) {
    return call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                       {"name", qv::Value(id)},
                                       {"x", qv::Value(x)},
                                       {"y", qv::Value(0)},
                                       {"width", qv::Value(width)},
                                       {"height", qv::Value(height)},
                                       {"isPrimary", qv::Value(x == 0)}}));
  };

  QScreen* screen = QGuiApplication::primaryScreen();
  const double refreshHz = screen ? screen->refreshRate() : 60.0;
  // A missing screen or a reported rate of 0 falls back to 60 Hz, which avoids dividing by zero;
  // 60 Hz gives 16.67 ms.
  const double periodMs = 1000.0 / (refreshHz > 0 ? refreshHz : 60.0);
  std::printf("platform %s, screen %s, refresh %.1f Hz (period %.2f ms), windows %dx%d\n",
              QGuiApplication::platformName().toUtf8().constData(), screen ? screen->name().toUtf8().constData() : "-",
              refreshHz, periodMs, width, height);

  // 1. showForDisplay → first presented frame, several runs (the first includes GL start-up).
  std::vector<double> firstFrame;
  for (int run = 0; run < 6; ++run) {
    // A new id for each run, so that no run asks for a display id used before.
    const std::string id = "S" + std::to_string(run);
    const double t0 = NowMs();
    auto r = show(id, 0);
    const double answered = NowMs();
    if (!r.ok()) {
      std::printf("showForDisplay failed: %s\n", r.error.message.c_str());
      return 1;
    }
    auto* w = plugin.window(id);
    if (!WaitFor([&] { return w->frames_presented() > 0; }, 10000)) {
      std::printf("run %d: no frame presented within 10 s\n", run);
      return 1;
    }
    const double t1 = NowMs();
    firstFrame.push_back(t1 - t0);
    std::printf("run %d: answered after %.1f ms, first frame presented after %.1f ms\n", run, answered - t0, t1 - t0);
    call("closeForDisplay", Map({{"displayId", qv::Value(id)}}));
    QCoreApplication::processEvents();
  }
  // The loop above either returned or stored six times, so skipping the first leaves five.
  std::vector<double> warm(firstFrame.begin() + 1, firstFrame.end());
  std::printf("first frame: first run %.1f ms; later runs median %.1f ms, max %.1f ms\n", firstFrame.front(),
              Percentile(warm, 0.5), Percentile(warm, 1.0));

  // 2. Two windows presenting continuously (a still image with the render loop running).
  QImage img(width, height, QImage::Format_ARGB32);
  // Integer scaling keeps each channel within 0 to 255: at width 640 the last column gives 639 *
  // 255 / 640 = 254.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) img.setPixelColor(x, y, QColor((x * 255) / width, (y * 255) / height, 128));
  const QString path = QDir::tempPath() + "/quorvel_bench_gradient.png";
  img.save(path);
  std::mutex mutex;
  std::vector<double> stamps[2];
  std::vector<QMetaObject::Connection> swaps;
  const char* ids[2] = {"L", "R"};
  for (int i = 0; i < 2; ++i) {
    if (!show(ids[i], i * width).ok()) return 1;
    call("loadImageForDisplay",
         Map({{"displayId", qv::Value(ids[i])}, {"path", qv::Value(path.toStdString())}, {"fitMode", qv::Value(1)}}));
    auto* win = plugin.window(ids[i])->surface()->nativeWindow();
    // A direct connection runs the handler on the thread that emits the signal, so the stamp marks
    // the swap itself and not the moment the main thread gets round to a queued event.
    swaps.push_back(QObject::connect(
        static_cast<QQuickWindow*>(win), &QQuickWindow::frameSwapped, win,
        [&, i] {
          std::lock_guard lock(mutex);
          stamps[i].push_back(NowMs());
        },
        Qt::DirectConnection));
  }
  // A condition that never holds turns WaitFor into a timed pause that still processes events,
  // which a plain sleep would not. The frames of this first second are then dropped.
  WaitFor([] { return false; }, 1000);  // settle
  {
    std::lock_guard lock(mutex);
    stamps[0].clear();
    stamps[1].clear();
  }
  WaitFor([] { return false; }, seconds * 1000);
  // The render threads take the mutex in their frameSwapped handlers, and closing a window waits
  // for its render thread: stop recording and copy the stamps first, then close without the lock.
  for (const auto& c : swaps) QObject::disconnect(c);
  std::vector<double> taken[2];
  {
    std::lock_guard lock(mutex);
    taken[0] = stamps[0];
    taken[1] = stamps[1];
  }
  call("closeAll", {});
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    std::vector<double> d;
    // n stamps give n - 1 intervals; none or one gives an empty list, for which the mean and
    // percentiles print as 0.
    for (size_t k = 1; k < taken[i].size(); ++k) d.push_back(taken[i][k] - taken[i][k - 1]);
    // Late means strictly more than two periods: at 60 Hz the limit is 33.33 ms, so 30 ms passes
    // and 40 ms counts.
    const size_t late =
        static_cast<size_t>(std::count_if(d.begin(), d.end(), [&](double v) { return v > 2 * periodMs; }));
    double mean = 0;
    for (double v : d) mean += v;
    mean = d.empty() ? 0 : mean / static_cast<double>(d.size());
    std::printf(
        "window %s: %zu frames in %d s (%.1f fps); interval mean %.2f, p50 %.2f, p99 %.2f, max %.2f ms; "
        "%zu above 2x period (%.2f ms)\n",
        ids[i], taken[i].size(), seconds, static_cast<double>(taken[i].size()) / seconds, mean, Percentile(d, 0.5),
        Percentile(d, 0.99), Percentile(d, 1.0), late, 2 * periodMs);
    ok = ok && late == 0;
  }
  // Exit status 2 means at least one late interval in either window; 1 is kept for the calls above
  // that failed or timed out.
  return ok ? 0 : 2;
}
