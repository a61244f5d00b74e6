// Output windows on a desktop scaled by 2: the display channel reports displays in physical
// pixels and the windows are placed in Qt's logical ones, so a display must get a window of
// exactly its own area (a 1920x1080 display at 2x is 960x540 logical), not one twice its size.
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>

#include "host/native_live_window/native_live_window_plugin.h"
#include "host/quorvel_display/quorvel_display_plugin.h"
#include "host/video/video_layer_factory.h"
#include "support/qv_test.h"

extern "C" void qvTestBeforeApplication(int&, char**) {
  qputenv("QT_SCREEN_SCALE_FACTORS", "2");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

namespace {

using native_live_window::NativeLiveWindowPlugin;

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

int64_t Field(const qv::ValueMap& rect, const char* key) { return rect.at(key).toInt64().value_or(-1); }

TEST(ScaledDesktop, OutputWindowsCoverTheirDisplayInLogicalPixels) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->devicePixelRatio(), 2.0) << "the test needs a desktop scaled by 2";
  const QRect logical = screen->geometry();
  // The display as the main program sees it: physical pixels.
  const qv::ValueMap display = quorvel_display::BuildDisplayMap(*screen);
  const qv::ValueMap& bounds = display.at("bounds").asMap();
  const int64_t left = Field(bounds, "left"), top = Field(bounds, "top");
  const int64_t width = Field(bounds, "right") - left, height = Field(bounds, "bottom") - top;
  ASSERT_EQ(width, 2 * logical.width());
  ASSERT_EQ(height, 2 * logical.height());

  qv::Messenger m;
  NativeLiveWindowPlugin plugin(m.host(), {}, video::RealVideoLayerFactory());
  qv::MethodChannel app(m.app(), "com.quorvel.native_live_window");
  auto call = [&](const std::string& method, qv::Value args) {
    return qvtest::callAndWait(app, method, std::move(args));
  };
  auto show = [&](const std::string& id, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto r = call("showForDisplay", Map({{"displayId", qv::Value(id)},
                                         {"x", qv::Value(x)},
                                         {"y", qv::Value(y)},
                                         {"width", qv::Value(w)},
                                         {"height", qv::Value(h)}}));
    EXPECT_TRUE(r.ok()) << r.error.message;
    return plugin.window(id);
  };

  // The whole display: one window of exactly the screen's logical area.
  auto* whole = show("whole", left, top, width, height);
  ASSERT_TRUE(whole && whole->shown());
  QWindow* w = whole->surface()->nativeWindow();
  EXPECT_EQ(w->screen(), screen);
  EXPECT_EQ(w->geometry(), logical);
  EXPECT_EQ(whole->surface()->clientWidth(), logical.width());
  ASSERT_TRUE(qvtest::waitFor([&] { return whole->frames_presented() > 0; }));
  // The frames it presents have the display's physical size.
  const QImage frame = static_cast<QQuickWindow*>(w)->grabWindow();
  EXPECT_EQ(frame.size(), QSize(static_cast<int>(width), static_cast<int>(height)));

  // The right half of the display (physical pixels from the display's own origin).
  auto* half = show("half", left + width / 2, top, width / 2, height);
  ASSERT_TRUE(half && half->shown());
  EXPECT_EQ(half->surface()->nativeWindow()->geometry(),
            QRect(logical.x() + logical.width() / 2, logical.y(), logical.width() / 2, logical.height()));
  call("closeAll", {});
  qvtest::drainEvents();
}

TEST(ScaledDesktop, PhysicalRectanglesConvertWithTheirScreensRatio) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect g = screen->geometry();
  QScreen* found = nullptr;
  EXPECT_EQ(quorvel_display::LogicalFromPhysical(QRect(g.x() + 200, g.y() + 100, 640, 360), &found),
            QRect(g.x() + 100, g.y() + 50, 320, 180));
  EXPECT_EQ(found, screen);
  // Outside every screen: left as it is.
  EXPECT_EQ(quorvel_display::LogicalFromPhysical(QRect(-50000, -50000, 10, 10), &found), QRect(-50000, -50000, 10, 10));
  EXPECT_EQ(found, nullptr);
}

}  // namespace
