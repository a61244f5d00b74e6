// An X display without OpenGL: an output window's graphics cannot start, so showing it must
// answer the show failure (it used to answer true and draw nothing, leaving only a log line).
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickWindow>

#include "host/native_live_window/native_live_window_plugin.h"
#include "host/video/video_layer_factory.h"
#include "support/qv_test.h"

extern "C" void qvTestBeforeApplication(int&, char**) {
  // Qt's X11 platform without any GL integration: no OpenGL context can be made.
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

namespace {

qv::Value Map(std::initializer_list<std::pair<const std::string, qv::Value>> kv) { return qv::Value(qv::ValueMap(kv)); }

TEST(NoOpenGl, ShowAnswersTheShowFailure) {
  qv::Messenger m;
  native_live_window::NativeLiveWindowPlugin plugin(m.host(), {}, video::RealVideoLayerFactory());
  qv::MethodChannel app(m.app(), "com.quorvel.native_live_window");
  auto call = [&](const std::string& method, qv::Value args) {
    return qvtest::callAndWait(app, method, std::move(args));
  };
  auto r = call("showForDisplay", Map({{"displayId", qv::Value("A")},
                                       {"x", qv::Value(0)},
                                       {"y", qv::Value(0)},
                                       {"width", qv::Value(320)},
                                       {"height", qv::Value(180)}}));
  EXPECT_EQ(r.kind, qv::MethodResponse::Kind::Error);
  EXPECT_EQ(r.error.code, "SHOW_FAILED");
  EXPECT_EQ(r.error.message, "Failed to initialize D3D11");
  ASSERT_NE(plugin.window("A"), nullptr);
  EXPECT_FALSE(plugin.window("A")->shown());
  // Content for it is refused as for any window that is not showing.
  auto img = call("loadImageForDisplay", Map({{"displayId", qv::Value("A")}, {"path", qv::Value("/nope.png")}}));
  EXPECT_EQ(img.error.code, "NOT_SHOWING");
  EXPECT_TRUE(call("closeAll", {}).ok());
}

}  // namespace
