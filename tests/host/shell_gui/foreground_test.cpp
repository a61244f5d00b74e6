// bringToForeground on the X display: the window system activates the window shortly after the
// request, so the answer is that activation (it used to be read at once and was false although
// the window got the focus a moment later).
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <optional>

#include "host/shell/engine_host_window.h"
#include "support/qv_test.h"

namespace {

TEST(ForegroundGui, BringToForegroundAnswersTheActivationThatFollows) {
  host::EngineProject project;  // no main program: the test stands in for it
  host::EngineHostWindow window(project, std::make_unique<host::FakeSessionMonitor>());
  ASSERT_TRUE(window.Create("quorvel", QPoint(10, 10), QSize(400, 300)));
  window.show();
  QWidget other;
  other.setGeometry(500, 10, 300, 200);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(qvtest::waitFor([&] { return other.isActiveWindow(); }, 5000)) << "the X server gives no focus";
  ASSERT_FALSE(window.isActiveWindow());

  qv::MethodChannel ch(window.engine()->appMessenger(), "quorvel/native_window");
  std::optional<qv::MethodResponse> answer;
  ch.invokeMethod("bringToForeground", {}, [&](qv::MethodResponse r) { answer = std::move(r); });
  ASSERT_TRUE(qvtest::waitFor([&] { return answer.has_value(); }, 5000));
  EXPECT_EQ(answer->value, qv::Value(true));
  EXPECT_TRUE(window.isActiveWindow());
  // Already in front: answered at once.
  answer.reset();
  ch.invokeMethod("bringToForeground", {}, [&](qv::MethodResponse r) { answer = std::move(r); });
  ASSERT_TRUE(qvtest::waitFor([&] { return answer.has_value(); }, 5000));
  EXPECT_EQ(answer->value, qv::Value(true));
}

}  // namespace
