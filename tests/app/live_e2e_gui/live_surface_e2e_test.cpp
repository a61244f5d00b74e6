// The live display surface end to end on the X display: the surface the factory makes talks
// through the engine's in-process channel to the real live output plug-in, goes live on two
// displays (two rectangles of the one virtual screen), shows one image scene, changes to another
// through a fade, and stops. The windows' presented pixels are read back from the screen.
// A second test runs the same show through the whole live output: the Go Live orchestration over
// live display control over the factory's surface, with the display list answered on the engine.
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/keep_display_awake.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/go_live/go_live_orchestrator.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/engine.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "host/shell/host_entry.h"
#include "host/video/video_layer_factory.h"
#include "support/fake_keep_awake.h"
#include "support/qv_test.h"

// As the host starts (web views, shared GL contexts, reset notification).
extern "C" void qvTestBeforeApplication(int&, char**) { host::PrepareBeforeApplication(); }

namespace {

using native_live_window::NativeLiveWindow;
using native_live_window::NativeLiveWindowPlugin;
using namespace quorvel;

using qvtest::waitFor;

QColor presentedPixel(NativeLiveWindow* w, int x, int y) {
  if (!w) return {};
  QImage img = qvtest::grabFromScreen(w->surface()->nativeWindow());
  if (img.isNull() || x >= img.width() || y >= img.height()) return {};
  return img.pixelColor(x, y);
}

bool near(QColor a, QColor b) { return qvtest::nearColour(a, b); }

DisplayInfo display(const std::string& id, double left, double width, double height, bool primary) {
  DisplayInfo d;
  d.id = id;
  d.name = id;
  d.bounds = {left, 0, left + width, height};
  d.isPrimary = primary;
  return d;
}

// The process's engine with the live output plug-in registered the way the host registers it.
// The channel client lives as long as the process, so the engine does too.
NativeLiveWindowPlugin* livePlugin() {
  static NativeLiveWindowPlugin* plugin = [] {
    auto* engine = new qv::Engine(qv::EngineRole::Main, {});
    qv::PluginRegistrar& registrar = engine->registrarForPlugin("NativeLiveWindowPlugin");
    NativeLiveWindowPlugin::RegisterWithRegistrar(registrar, video::RealVideoLayerFactory());
    return dynamic_cast<NativeLiveWindowPlugin*>(registrar.plugins().front().get());
  }();
  return plugin;
}

class LiveSurfaceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::paths::setOverrideRoot(dir.path());
    plugin = livePlugin();
    ASSERT_NE(plugin, nullptr);
  }
  void TearDown() override { qv::paths::setOverrideRoot({}); }
  QString writeImage(const char* name, QColor colour) {
    QImage img(160, 90, QImage::Format_ARGB32);
    img.fill(colour);
    const QString path = dir.path() + "/" + name;
    EXPECT_TRUE(img.save(path));
    return path;
  }
  ::testing::AssertionResult shows(const std::string& id, QColor want) {
    QColor last;
    const bool ok = waitFor([&] {
      last = presentedPixel(plugin->window(id), 160, 90);
      return near(last, want);
    });
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << " shows rgb(" << last.red() << "," << last.green() << ","
                                         << last.blue() << ")";
  }
  QTemporaryDir dir;
  NativeLiveWindowPlugin* plugin = nullptr;
};

TEST_F(LiveSurfaceEndToEnd, GoesLiveOnTwoDisplaysChangesImageSceneAndStops) {
  const QString red = writeImage("scene one.png", QColor(220, 0, 0));
  const QString blue = writeImage("scene two.png", QColor(0, 0, 220));

  std::unique_ptr<LiveDisplaySurface> surface = qvtest::runTask(LiveDisplayFactory::create());
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->surfaceType(), "WindowsLiveDisplaySurface");

  qvtest::runTask(surface->show({display("left", 0, 320, 180, true), display("right", 320, 320, 180, false)},
                                DisplayMode::mirrored, std::nullopt),
                  30000);
  ASSERT_EQ(plugin->window_count(), 2u);
  ASSERT_NE(plugin->window("left"), nullptr);
  ASSERT_NE(plugin->window("right"), nullptr);

  // Scene one: the same image on both displays.
  qvtest::runTask(surface->loadContent("left", MediaItem::fromPath(red.toStdString())), 30000);
  EXPECT_TRUE(shows("left", QColor(220, 0, 0)));
  EXPECT_TRUE(shows("right", QColor(220, 0, 0)));

  // Scene two, as a live scene change does it: fade out, load, fade back in. The fades are
  // answered by the plug-in only once they have run.
  qvtest::runTask(surface->fadeToBlackAll(300), 30000);
  EXPECT_TRUE(shows("left", Qt::black));
  qvtest::runTask(surface->loadContent("left", MediaItem::fromPath(blue.toStdString())), 30000);
  qvtest::runTask(surface->fadeFromBlackAll(300), 30000);
  EXPECT_TRUE(shows("left", QColor(0, 0, 220)));
  EXPECT_TRUE(shows("right", QColor(0, 0, 220)));

  // Stopping: the windows go.
  qvtest::runTask(surface->close(), 30000);
  surface->dispose();
  EXPECT_TRUE(waitFor([&] { return plugin->window_count() == 0; }, 5000));
  EXPECT_EQ(plugin->window("left"), nullptr);
  surface.reset();
  qvtest::drainEvents();
}

// ---- The whole live output: Go Live orchestration over live display control over the surface ----

using qvtest::FakeKeepAwake;

// One display-plug-in entry: a rectangle of the one virtual screen.
qv::Value displayEntry(const std::string& id, double left, double width, double height, bool primary) {
  auto rect = [&](double bottom) {
    qv::ValueMap r;
    r["left"] = qv::Value(left);
    r["top"] = qv::Value(0.0);
    r["right"] = qv::Value(left + width);
    r["bottom"] = qv::Value(bottom);
    return qv::Value(std::move(r));
  };
  qv::ValueMap e;
  e["id"] = qv::Value(id);
  e["name"] = qv::Value(id);
  e["isPrimary"] = qv::Value(primary);
  e["bounds"] = rect(height);
  e["workArea"] = rect(height);
  e["scaleFactor"] = qv::Value(1.0);
  e["dpi"] = qv::Value(int32_t{96});
  return qv::Value(std::move(e));
}

class GoLiveEndToEnd : public LiveSurfaceEndToEnd {
 protected:
  void SetUp() override {
    LiveSurfaceEndToEnd::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
    FileLogService::resetForTests();
    FileLogService::instance().initialize();
    SyncLogService::resetForTests();

    // The display plug-in, answered on the same engine that carries the live output channel.
    displayHost = std::make_unique<qv::MethodChannel>(qv::Engine::current()->hostMessenger(), kDisplayChannel);
    displayHost->setMethodCallHandler([](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> result) {
      if (call.method != "getAllDisplays") {
        result->notImplemented();
        return;
      }
      qv::ValueList entries;
      entries.push_back(displayEntry("left", 0, 320, 180, true));
      entries.push_back(displayEntry("right", 320, 320, 180, false));
      qv::ValueMap reply;
      reply["displays"] = qv::Value(std::move(entries));
      result->success(qv::Value(std::move(reply)));
    });
    displays = std::make_unique<DisplayService>(qv::Engine::current()->appMessenger());
    qvtest::runTask(displays->refresh());
    ASSERT_EQ(displays->displays().size(), 2u);

    auto& prefs = PreferencesService::instance();
    playback = std::make_unique<PlaybackNotifier>(*displays, prefs);
    LiveDisplayPorts ports;
    ports.focusMainWindow = [this] { ++focusRequests; };
    ports.isDemoMode = [this] { return displays->isDemoMode(); };
    live = std::make_unique<LiveDisplayNotifier>(*displays, *playback, std::move(ports), keepAwake);
    schedule = std::make_unique<ScheduleService>(qv::Clock::instance(), prefs);
    scheduleNotifier = std::make_unique<ScheduleNotifier>(*schedule, *displays, prefs);
    qvtest::drainEvents();

    GoLivePorts goPorts;
    goPorts.isDemoMode = [this] { return displays->isDemoMode(); };
    goPorts.isServer = [] { return false; };
    goPorts.isClient = [] { return false; };
    goPorts.collectVideoAudioNeeds = [] { return VideoAudioNeeds{}; };
    go = std::make_unique<GoLiveOrchestrator>(*live, *schedule, *scheduleNotifier, prefs, std::move(goPorts));
    GoLiveScreenPort screen;
    screen.onHideContent = [this] { ++hides; };
    screen.onRestoreFadeOnly = [this]() -> QCoro::Task<void> {
      ++fadeRestores;
      co_return;
    };
    go->setScreenPort(std::move(screen));
  }
  void TearDown() override {
    go.reset();
    scheduleNotifier.reset();
    schedule.reset();
    if (live) live->dispose();
    live.reset();
    playback.reset();
    displays.reset();
    displayHost.reset();
    qvtest::drainEvents();
    SyncLogService::resetForTests();
    FileLogService::resetForTests();
    PreferencesService::resetForTests();
    LiveSurfaceEndToEnd::TearDown();
  }
  // Puts one image on every display of the editor's playback, as selecting a scene does.
  void setScene(const QString& image) {
    for (const auto& d : displays->displays()) playback->setContentItem(d.id, MediaItem::fromPath(image.toStdString()));
  }

  std::unique_ptr<qv::MethodChannel> displayHost;
  std::unique_ptr<DisplayService> displays;
  std::unique_ptr<PlaybackNotifier> playback;
  std::unique_ptr<LiveDisplayNotifier> live;
  std::unique_ptr<ScheduleService> schedule;
  std::unique_ptr<ScheduleNotifier> scheduleNotifier;
  std::unique_ptr<GoLiveOrchestrator> go;
  FakeKeepAwake keepAwake;
  int hides = 0;
  int fadeRestores = 0;
  int focusRequests = 0;
};

TEST_F(GoLiveEndToEnd, StartsChangesSceneAndStopsThroughTheWholeLiveOutput) {
  const QString green = writeImage("first scene.png", QColor(0, 200, 0));
  const QString yellow = writeImage("second scene.png", QColor(230, 230, 0));
  playback->setDisplayMode(DisplayMode::mirrored);
  setScene(green);

  // Going live: both displays get an output window showing the editor's scene.
  const bool started = qvtest::runTask(go->startLive(GoLiveConfig::noScheduleFromBeginning()), 30000);
  ASSERT_TRUE(started) << go->state().lastError.value_or("(no error)");
  EXPECT_TRUE(live->isLive());
  EXPECT_FALSE(live->isControllerMode());
  EXPECT_TRUE(keepAwake.held);
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(go->state().isTransitioning);
  ASSERT_NE(live->surface(), nullptr);
  EXPECT_EQ(live->surface()->surfaceType(), "WindowsLiveDisplaySurface");
  ASSERT_EQ(plugin->window_count(), 2u);
  EXPECT_TRUE(shows("left", QColor(0, 200, 0)));
  EXPECT_TRUE(shows("right", QColor(0, 200, 0)));

  // A scene change on the live output, in the order the main screen runs it.
  live->notifyFullscreenSceneTransition();
  EXPECT_TRUE(live->sceneTransitionActive());
  EXPECT_TRUE(live->isDecoderUnsafe());
  std::shared_ptr<LiveDisplaySurface> surface = live->surface();
  ASSERT_NE(surface, nullptr);
  qvtest::runTask(surface->fadeToBlackAll(300), 30000);
  EXPECT_TRUE(shows("left", Qt::black));
  EXPECT_TRUE(shows("right", Qt::black));
  setScene(yellow);
  for (const auto& d : displays->displays())
    qvtest::runTask(surface->loadContent(d.id, MediaItem::fromPath(yellow.toStdString())), 30000);
  qvtest::runTask(surface->fadeFromBlackAll(300), 30000);
  live->reevaluateLiveSyncTimers();
  EXPECT_FALSE(live->sceneTransitionActive());
  EXPECT_FALSE(live->isDecoderUnsafe());
  EXPECT_TRUE(shows("left", QColor(230, 230, 0)));
  EXPECT_TRUE(shows("right", QColor(230, 230, 0)));
  EXPECT_TRUE(live->isLive());
  EXPECT_EQ(plugin->window_count(), 2u);
  surface.reset();

  // Stopping: the windows go, live display control is no longer live, the display may sleep
  // again and the editor is faded back in.
  const bool stopped = qvtest::runTask(go->stopLive(), 30000);
  EXPECT_TRUE(stopped) << go->state().lastError.value_or("(no error)");
  EXPECT_TRUE(waitFor([&] { return plugin->window_count() == 0; }, 5000));
  EXPECT_EQ(plugin->window("left"), nullptr);
  EXPECT_EQ(plugin->window("right"), nullptr);
  EXPECT_FALSE(live->isLive());
  EXPECT_FALSE(live->state().isLive);
  EXPECT_EQ(live->surface(), nullptr);
  EXPECT_FALSE(keepAwake.held);
  EXPECT_EQ(fadeRestores, 1);
  EXPECT_FALSE(go->state().isTransitioning);
  EXPECT_FALSE(go->state().lastError.has_value());
  qvtest::drainEvents();
}

// Images the output cannot decode (a PNG whose header says 30000 x 30000, a damaged PNG, GIF and
// SVG, an empty file) used to go on air as black with nothing in the file log and nothing for the
// operator. Each is now a warning line in the file log and reaches the port the main screen lends
// live display control, which turns it into a status message.
TEST_F(GoLiveEndToEnd, ImagesThatCannotBeDecodedAreLoggedAndReported) {
  const QString green = writeImage("good.png", QColor(0, 200, 0));
  playback->setDisplayMode(DisplayMode::mirrored);
  setScene(green);
  std::vector<LiveContentFailure> failures;
  LiveDisplayScreenPort screen;
  screen.onContentFailed = [&](const LiveContentFailure& f) { failures.push_back(f); };
  live->setScreenPort(std::move(screen));
  ASSERT_TRUE(qvtest::runTask(go->startLive(GoLiveConfig::noScheduleFromBeginning()), 30000));
  EXPECT_TRUE(shows("left", QColor(0, 200, 0)));

  auto write = [&](const char* name, const QByteArray& bytes) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  };
  // A PNG signature and a header chunk for 30000 x 30000 pixels (8-bit RGBA), with its checksum.
  QByteArray ihdr("IHDR");
  for (quint32 v : {30000u, 30000u}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.append(char((v >> shift) & 0xff));
  }
  ihdr.append(QByteArray("\x08\x06\x00\x00\x00", 5));
  quint32 crc = 0xffffffffu;
  for (char ch : ihdr) {
    crc ^= quint8(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  QByteArray huge("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
  huge += ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) huge.append(char((crc >> shift) & 0xff));
  QFile goodFile(green);
  ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
  const QByteArray goodPng = goodFile.readAll();
  const QString bad[] = {
      write("huge.png", huge),
      write("damaged.png", goodPng.left(goodPng.size() / 2)),
      write("damaged.gif", QByteArray("GIF89a\x10\x00\x10\x00\xff\x00\x00garbage", 20)),
      write("damaged.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width="),
      write("empty.png", QByteArray()),
  };
  std::shared_ptr<LiveDisplaySurface> surface = live->surface();
  ASSERT_NE(surface, nullptr);
  for (const QString& path : bad) {
    const size_t before = failures.size();
    qvtest::runTask(surface->loadContent("left", MediaItem::fromPath(path.toStdString())), 30000);
    ASSERT_TRUE(waitFor([&] { return failures.size() > before; }, 5000)) << path.toStdString() << ": not reported";
    EXPECT_EQ(failures.size(), before + 1) << "once per load, not once per display";
    EXPECT_EQ(failures.back().path, path.toStdString());
    EXPECT_FALSE(failures.back().reason.empty());
  }
  ASSERT_TRUE(FileLogService::instance().flush());
  QFile logFile(FileLogService::instance().currentFilePath());
  ASSERT_TRUE(logFile.open(QIODevice::ReadOnly)) << FileLogService::instance().currentFilePath().toStdString();
  const QString log = QString::fromUtf8(logFile.readAll());
  for (const QString& path : bad) {
    const QString line = log.split('\n').filter(path).join('\n');
    EXPECT_TRUE(line.contains("WARNING") && line.contains("Image could not be shown")) << path.toStdString() << "\n"
                                                                                       << log.toStdString();
  }
  surface.reset();
  EXPECT_TRUE(qvtest::runTask(go->stopLive(), 30000));
}

}  // namespace
