// The live display surface end to end on the X display: the surface the factory makes talks
// through the engine's in-process channel to the real live output plug-in, goes live on two
// displays (two rectangles of the one virtual screen), shows one image scene, changes to another
// through a fade, and stops. The windows' presented pixels are read back from the screen.
#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtWebEngineQuick/QtWebEngineQuick>

#include "app/core/services/live_display/live_display_surface.h"
#include "engine/engine.h"
#include "host/native_live_window/native_live_window_plugin.h"
#include "support/qv_test.h"

extern "C" void qvTestBeforeApplication(int&, char**) {
  QtWebEngineQuick::initialize();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

namespace {

using native_live_window::NativeLiveWindow;
using native_live_window::NativeLiveWindowPlugin;
using namespace quorvel;

bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QColor presentedPixel(NativeLiveWindow* w, int x, int y) {
  if (!w) return {};
  QWindow* win = w->surface()->nativeWindow();
  if (!win || !win->screen()) return {};
  QImage img = win->screen()->grabWindow(0, win->x(), win->y(), win->width(), win->height()).toImage();
  if (img.isNull() || x >= img.width() || y >= img.height()) return {};
  return img.pixelColor(x, y);
}

bool near(QColor a, QColor b) {
  return a.isValid() && std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
         std::abs(a.blue() - b.blue()) <= 12;
}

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
    NativeLiveWindowPlugin::RegisterWithRegistrar(registrar);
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

}  // namespace
