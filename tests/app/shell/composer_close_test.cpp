// Closing the main window: the sequence's order, its time limits with parts that hang, the one
// run per close, the lock and the clean-exit marker; the other window events and the host's
// session messages.
#include <poll.h>
#include <QtCore/QFileInfo>

#include "support/recording_log_sink.h"
#include "support/shell/composer_harness.h"
#include "support/sync/raw_http.h"

namespace {

using namespace shelltest;

QString markerPath() { return LockFileService::instance().cleanExitFilePath(); }

// The WINDOW lines of the close sequence, without their elapsed figures.
QStringList closeLines(const QStringList& console) {
  QStringList out;
  for (const QString& line : console) {
    if (!line.startsWith("[WINDOW] ")) continue;
    out << line.mid(9).section(" {", 0, 0);
  }
  return out;
}

TEST_F(ComposerHarness, CloseRunsEveryStepInOrderAndExitsWithZero) {
  ComposerScreenState& s = startScreen();
  qvtest::ConsoleCapture console;
  window.maximized = true;
  const int64_t start = clock.steadyNowMs();
  windowHost->channel().invokeMethod("closeRequested");
  // The close writes the store first (on the writer's thread, in real time): the loop runs until
  // the sequence has begun, the virtual clock standing still.
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return console.contains("[WINDOW] _handleWindowClose started");
  }));
  settle(499);
  EXPECT_TRUE(exits.empty()) << "the drain pause is 500 ms";
  settle(1);
  ASSERT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(exitAtMs - start, 500);
  EXPECT_EQ(closeLines(console.lines()).join(" / ").toStdString(),
            "Native close request received (bypassing the window manager's close event) / "
            "_handleWindowClose started / Video controllers cleared from maps / Video disposal complete / "
            "Post-disposal VT drain delay complete / Native webview disposal started / Got isMaximized=true / "
            "Saved maximized state / MIDI LED clear completed / Extended loop temp files cleaned up / "
            "Lock file deleted / Calling exit(0)");
  EXPECT_TRUE(console.contains("Video controllers cleared from maps {count: 0, hasShared: false, elapsed: 0ms}"));
  EXPECT_TRUE(LocalPreferences(prefs()).windowMaximized());
  EXPECT_FALSE(LockFileService::instance().holdsLock());
  EXPECT_TRUE(QFileInfo::exists(markerPath()));
  EXPECT_EQ(webViewHost->methods(), std::vector<std::string>{"disposeAll"});
  EXPECT_EQ(watchdogs, std::vector<int64_t>{ComposerScreenState::kCloseWatchdogMs});

  // A second request, by either path, changes nothing.
  window.send(MainWindowEvent::close);
  windowHost->channel().invokeMethod("closeRequested");
  settle(5000);
  EXPECT_EQ(exits.size(), 1u);
  EXPECT_TRUE(s.isClosing());
}

// A server role's content server refuses connections from addresses that never took a clock
// sample; after the first line it counts them and writes the count with the next line, 10 s later
// at most, or as it stops. The program ends without its destructors, so both ways of quitting (the
// close sequence; a signal, which ends the loop) stop network sync as a role stop does: the last
// count is written before the process ends. Before, a quit within 10 s left "connections: 1".
class QuitWritesRefusals : public ComposerHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitWritesRefusals, TheContentServersLastCountIsWrittenBeforeTheProcessEnds) {
  const bool bySignal = GetParam();
  prefs().setString("network_sync_mode", "server");
  ComposerScreenState& s = startScreen();
  ASSERT_TRUE(qvtest::waitFor(
      [&] {
        settle(1);
        return app->networkSync.contentServer() && app->networkSync.contentServer()->isRunning();
      },
      10000));
  const int port = app->networkSync.contentServer()->port();
  qvtest::RecordingLogSink lines;
  const char* source = "127.0.0.7";
  auto refusedCount = [&]() {
    int64_t connections = 0;
    for (const auto& line : lines.lines()) {
      const qv::Value* ip = line.data.find("ip");
      if (line.message != "HTTP request rejected from unauthorized IP" || !ip || ip->asString() != source) continue;
      if (const qv::Value* n = line.data.find("connections")) connections += n->toInt64().value_or(0);
    }
    return connections;
  };
  constexpr int kRefused = 40;
  for (int i = 0; i < kRefused; ++i) {
    const int fd = qvtest::connectFrom(source, port);
    ASSERT_GE(fd, 0);
    // Refused at accept: the server closes it.
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10'000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }
  ASSERT_TRUE(qvtest::waitFor([&] { return refusedCount() >= 1; }));
  ASSERT_LT(refusedCount(), kRefused) << "the count waits for the next line (the test ran past 10 s?)";

  if (bySignal) {
    // A signal ends the loop: the application is about to quit.
    s.didChangeAppLifecycleState(AppLifecycleState::detached);
  } else {
    window.send(MainWindowEvent::close);
    for (int i = 0; i < 100 && exits.empty(); ++i) settle(100);
    ASSERT_EQ(exits, std::vector<int>{0});
  }
  EXPECT_EQ(refusedCount(), kRefused);
  EXPECT_FALSE(app->networkSync.contentServer() && app->networkSync.contentServer()->isRunning());
  EXPECT_EQ(prefs().getString("network_sync_mode"), std::optional<std::string>("server"))
      << "the stored role stays for the next start";
}

INSTANTIATE_TEST_SUITE_P(CloseAndSignal, QuitWritesRefusals, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("BySignal") : std::string("ByClose");
                         });

TEST_F(ComposerHarness, HangingPlayersAndLedsAreCutOffAtTheirLimits) {
  auto hanging = std::make_shared<FakePlayer>(true);
  auto quick = std::make_shared<FakePlayer>(false);
  auto shared = std::make_shared<FakePlayer>(true);
  HangingLeds hangingLeds;
  leds = &hangingLeds;
  startScreen();
  app->playback.videoControllers.set("left", hanging);
  app->playback.videoControllers.set("right", quick);
  app->playback.sharedVideoController = shared;
  qvtest::ConsoleCapture console;
  const int64_t start = clock.steadyNowMs();
  window.send(MainWindowEvent::close);
  // The close writes the store first (on the writer's thread, in real time): the loop runs until
  // the sequence has begun, the virtual clock standing still.
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle();
    return console.contains("[WINDOW] _handleWindowClose started");
  }));
  settle();
  EXPECT_EQ(hanging->disposals + quick->disposals + shared->disposals, 3) << "all disposals start side by side";
  EXPECT_TRUE(app->playback.videoControllers.empty());
  EXPECT_EQ(app->playback.sharedVideoController, nullptr);
  settle(2000);
  EXPECT_TRUE(console.contains("Video disposal timed out after 2s \u2014 proceeding with shutdown"));
  settle(500);
  settle(400);
  ASSERT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(exitAtMs - start, 2900) << "2 s for the players, 500 ms pause, 400 ms for the LEDs";
  EXPECT_TRUE(console.contains("Video controllers cleared from maps {count: 2, hasShared: true, elapsed: 0ms}"));
  EXPECT_TRUE(console.contains("MIDI LED clear timed out {elapsed: 2900ms}"));
  EXPECT_FALSE(LockFileService::instance().holdsLock());
  EXPECT_TRUE(QFileInfo::exists(markerPath()));
}

TEST_F(ComposerHarness, WindowPlacementIsStoredExceptWhileMaximised) {
  startScreen();
  LocalPreferences local(prefs());
  window.frame = QRect(120, 80, 1300, 760);
  window.send(MainWindowEvent::moved);
  settle();
  EXPECT_EQ(local.windowX(), std::optional<double>(120));
  EXPECT_EQ(local.windowWidth(), std::optional<double>(1300));

  window.maximized = true;
  window.send(MainWindowEvent::maximize);
  window.frame = QRect(0, 0, 1920, 1080);
  window.send(MainWindowEvent::resized);
  window.send(MainWindowEvent::moved);
  settle();
  EXPECT_TRUE(local.windowMaximized());
  EXPECT_EQ(local.windowWidth(), std::optional<double>(1300)) << "a maximised window's bounds are not stored";

  window.maximized = false;
  window.frame = QRect(130, 90, 1310, 770);
  window.send(MainWindowEvent::unmaximize);
  settle();
  EXPECT_FALSE(local.windowMaximized());
  EXPECT_EQ(local.windowX(), std::optional<double>(130));
  EXPECT_EQ(local.windowHeight(), std::optional<double>(770));
}

TEST_F(ComposerHarness, SessionUnlockReleasesAWaitingStepAndTheHostLearnsWhoMayLeaveTheMarker) {
  startScreen();
  qvtest::ConsoleCapture console;
  qv::OneShot<> unlocked;
  ComposerScreenState::setSessionUnlockCompleter(unlocked);
  windowHost->channel().invokeMethod("sessionLocked");
  settle();
  EXPECT_FALSE(unlocked.isCompleted());
  windowHost->channel().invokeMethod("sessionUnlocked");
  settle();
  EXPECT_TRUE(unlocked.isCompleted());
  EXPECT_TRUE(console.contains("[SESSION] Session locked"));
  EXPECT_TRUE(console.contains("[SESSION] Session unlocked"));

  // The host asks before it writes the marker on a signal: only the lock holder says yes.
  auto ask = [this]() {
    std::optional<qv::MethodResponse> answer;
    windowHost->channel().invokeMethod("sessionEnding", {}, [&](qv::MethodResponse r) { answer = r; });
    settle();
    return answer;
  };
  auto holder = ask();
  ASSERT_TRUE(holder && holder->ok());
  EXPECT_EQ(holder->value, qv::Value(true));
  LockFileService::instance().deleteLock();
  auto other = ask();
  ASSERT_TRUE(other && other->ok());
  EXPECT_EQ(other->value, qv::Value(false));
  ComposerScreenState::setSessionUnlockCompleter(std::nullopt);
}

}  // namespace
