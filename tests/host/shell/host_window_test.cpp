/*
 * Drives the host window in the test's own process, with the test playing the main program on the
 * engine's app messenger and a fake monitor supplying the session's lock state. Calls into the
 * host go through a method channel and come back as responses, while messages the host sends out
 * are caught by a recording channel, read after the events are drained. The remaining tests need
 * no window: they write the clean-exit marker into the data directory and read it back, and check
 * how command-line arguments choose the engine's role.
 */
#include <sys/stat.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QCloseEvent>
#include <functional>
#include <optional>

#include "engine/paths.h"
#include "host/shell/engine_host_window.h"
#include "host/shell/plugin_registration.h"
#include "support/qv_test.h"
#include "support/test_files.h"

using qv::MethodResponse;
using qv::Value;

namespace {

class HostWindowTest : public qvtest::UserDirTest {
 protected:
  // A host window without a main program: the test stands in for it on the app end.
  std::unique_ptr<host::EngineHostWindow> makeWindow(qv::EngineRole role,
                                                     host::FakeSessionMonitor** monitor = nullptr) {
    host::EngineProject project;
    project.role = role;
    auto fake = std::make_unique<host::FakeSessionMonitor>();
    // The raw pointer has to be taken before the move below. The window owns the monitor from then
    // on, so a test may use the pointer only while its window lives.
    if (monitor) *monitor = fake.get();
    auto w = std::make_unique<host::EngineHostWindow>(project, std::move(fake));
    // An ASSERT cannot be used in a function that returns a value, so a failed Create is recorded
    // and the window is still returned.
    EXPECT_TRUE(w->Create("quorvel", QPoint(10, 10), QSize(1280, 720)));
    return w;
  }

  // The channel is a local, so the call has to run to its answer before this returns.
  MethodResponse call(qv::Engine& engine, const std::string& channel, const std::string& method) {
    qv::MethodChannel ch(engine.appMessenger(), channel);
    return qvtest::runTask(ch.call(method));
  }
};

}  // namespace

TEST_F(HostWindowTest, NativeWindowChannelAnswersItsMethodsAndNothingElse) {
  host::FakeSessionMonitor* monitor = nullptr;
  auto w = makeWindow(qv::EngineRole::Main, &monitor);
  auto& e = *w->engine();
  EXPECT_EQ(call(e, "quorvel/native_window", "isSessionLocked").value, Value(false));
  monitor->setLocked(true);
  EXPECT_EQ(call(e, "quorvel/native_window", "isSessionLocked").value, Value(true));
  // Whether the window is in front depends on the desktop running the test, so only the answer's
  // type is checked.
  EXPECT_TRUE(call(e, "quorvel/native_window", "isInForeground").value.isBool());
  // A window that is never activated (here it is not even shown) answers false once the wait
  // for the activation has passed.
  qv::MethodChannel nw(e.appMessenger(), "quorvel/native_window");
  // Empty means no answer yet, which has to stay distinct from an answer of false.
  std::optional<MethodResponse> brought;
  nw.invokeMethod("bringToForeground", {}, [&](MethodResponse r) { brought = std::move(r); });
  qvtest::drainEvents();
  EXPECT_FALSE(brought.has_value());
  // Moves the test's clock by the whole wait instead of sleeping.
  clock.advance(host::EngineHostWindow::kForegroundWaitMs);
  qvtest::drainEvents();
  ASSERT_TRUE(brought.has_value());
  EXPECT_EQ(brought->value, Value(false));
  // Names match exactly, case included. closeRequested is a message the host sends, so it is not
  // accepted in this direction.
  for (const char* m : {"closeRequested", "minimize", "IsSessionLocked", ""})
    EXPECT_EQ(call(e, "quorvel/native_window", m).kind, MethodResponse::Kind::NotImplemented) << m;

  EXPECT_EQ(call(e, "quorvel/distribution", "isWindowsStore").value, Value(false));
  EXPECT_EQ(call(e, "quorvel/distribution", "isStore").kind, MethodResponse::Kind::NotImplemented);
}

TEST_F(HostWindowTest, CloseRequestIsForwardedOncePerCloseAndTheWindowStaysOpen) {
  host::FakeSessionMonitor* monitor = nullptr;
  auto w = makeWindow(qv::EngineRole::Main, &monitor);
  w->show();
  // Has to exist before the first close, or that request would go unrecorded.
  qvtest::RecordingChannel app(w->engine()->appMessenger(), "quorvel/native_window");
  app.setFallback(MethodResponse::success(Value()));
  EXPECT_FALSE(w->close());
  qvtest::drainEvents();
  EXPECT_EQ(app.methods(), (std::vector<std::string>{"closeRequested"}));
  EXPECT_TRUE(w->isVisible());
  w->close();
  monitor->setLocked(true);
  monitor->setLocked(false);
  qvtest::drainEvents();
  // The record is cumulative: the first entry is from the earlier close, then one for the second
  // close and one for each lock change, in order.
  EXPECT_EQ(app.methods(),
            (std::vector<std::string>{"closeRequested", "closeRequested", "sessionLocked", "sessionUnlocked"}));
  EXPECT_TRUE(app.calls()[0].arguments.isNull());
}

TEST_F(HostWindowTest, MainAndSecondaryEnginesGetTheirPluginSets) {
  auto main = makeWindow(qv::EngineRole::Main);
  // The comparison covers order as well as names, so a plugin added, dropped or registered
  // elsewhere in the sequence fails here.
  EXPECT_EQ(main->engine()->registeredPluginNames(),
            (std::vector<std::string>{host::kDropPlugin, host::kMultiWindowPlugin, host::kVideoPlayerPlugin,
                                      host::kScreenPlugin, host::kBluetoothPlugin, host::kUrlLauncherPlugin,
                                      host::kWebViewPlugin, host::kWindowManagerPlugin, "NativeWebViewPlugin",
                                      "NativeLiveWindowPlugin", "QuorvelDisplayPlugin"}));
  EXPECT_NE(main->engine()->windowManager(), nullptr);
  EXPECT_NE(main->engine()->multiWindow(), nullptr);

  auto secondary = makeWindow(qv::EngineRole::Secondary);
  // The main set without Bluetooth, the window manager, live windows and displays.
  EXPECT_EQ(secondary->engine()->registeredPluginNames(),
            (std::vector<std::string>{host::kDropPlugin, host::kMultiWindowPlugin, host::kVideoPlayerPlugin,
                                      host::kScreenPlugin, host::kUrlLauncherPlugin, host::kWebViewPlugin,
                                      "NativeWebViewPlugin"}));
  EXPECT_EQ(secondary->engine()->windowManager(), nullptr);
  // A secondary window has none of the main window's host channels.
  EXPECT_EQ(call(*secondary->engine(), "quorvel/native_window", "isSessionLocked").kind,
            MethodResponse::Kind::NotImplemented);
}

TEST_F(HostWindowTest, CleanExitMarkerHoldsTheUnixTimeInSeconds) {
  // Read before the write so that the two clock readings bracket the marker's time; both bounds
  // are inclusive because everything may fall within one second.
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  host::EngineHostWindow::WriteCleanExitMarker();
  QFile f(qv::paths::dataDir() + "/quorvel.clean_exit");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray content = f.readAll();
  ASSERT_TRUE(content.startsWith("clean_exit:")) << content.toStdString();
  bool ok = false;
  // 11 is the length of "clean_exit:", so "clean_exit:1700000000" leaves 1700000000.
  qint64 secs = content.mid(11).toLongLong(&ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, QDateTime::currentSecsSinceEpoch());
  EXPECT_FALSE(content.endsWith('\n'));
}

// What stands at the marker's name, planted there: the marker takes its place. A link leads no
// byte into the file it names, and a FIFO is never opened (the end of the session would wait for
// a reader for good).
TEST_F(HostWindowTest, TheCleanExitMarkerReplacesWhatStandsAtItsName) {
  const QString marker = qv::paths::dataDir() + "/quorvel.clean_exit";
  const QString other = root() + "/another file";
  // Neither a link nor a FIFO can be planted in a directory that does not exist.
  ASSERT_TRUE(QDir().mkpath(qv::paths::dataDir()));
  struct Case {
    const char* what;
    std::function<bool()> plant;
  };
  const Case cases[] = {
      {"a link to another file",
       [&] {
         // The FIFO case reads this file too, so the link case has to stay first.
         qvtest::writeFile(other, "another file's bytes");
         return QFile::link(other, marker);
       }},
      {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(marker).constData(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Planting fails if the name is taken, and the previous case leaves its marker there.
    QFile::remove(marker);
    ASSERT_TRUE(c.plant());
    host::EngineHostWindow::WriteCleanExitMarker();
    struct stat st {};
    // lstat looks at the name itself; stat would follow a surviving link and report the regular
    // file behind it.
    ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(qvtest::readFile(marker).startsWith("clean_exit:"));
    EXPECT_EQ(qvtest::readFile(other), QByteArray("another file's bytes"));
  }
}

TEST(HostArguments, ProgramPathIsDroppedAndOnlyAJsonObjectMakesASecondaryWindow) {
  const char* argv[] = {"/opt/quorvel/quorvel", "two words", "Grüße"};
  auto args = host::CommandLineArguments(3, const_cast<char**>(argv));
  EXPECT_EQ(args, (std::vector<std::string>{"two words", "Grüße"}));
  EXPECT_TRUE(host::CommandLineArguments(1, const_cast<char**>(argv)).empty());

  // Valid JSON is not enough: an array or a string still gives the main role. The object may be
  // empty and need not be the first argument.
  struct Case {
    std::vector<std::string> args;
    qv::EngineRole role;
  } cases[] = {
      {{}, qv::EngineRole::Main},
      {{"--verbose"}, qv::EngineRole::Main},
      {{"[1,2]"}, qv::EngineRole::Main},
      {{"\"text\""}, qv::EngineRole::Main},
      {{"{\"isHudWindow\":true}"}, qv::EngineRole::Secondary},
      {{"x", "{}"}, qv::EngineRole::Secondary},
  };
  for (const auto& c : cases) EXPECT_EQ(host::RoleForArguments(c.args), c.role) << (c.args.empty() ? "" : c.args[0]);

  auto project = host::projectBesideExecutable("/opt/quorvel", {});
  EXPECT_EQ(project.appLibrary, "/opt/quorvel/data/app.so");
}
