#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include "engine/clock.h"
#include "engine/paths.h"
#include "support/leaks_ignored.h"
#include "support/qv_test.h"

TEST(VirtualClock, FiresTimersInDueOrderWithTimeSetToEachDueTime) {
  qv::VirtualClock clock(0, 0);
  std::vector<std::pair<std::string, int64_t>> fired;
  auto t1 = clock.singleShot(300, [&] { fired.push_back({"300", clock.steadyNowMs()}); });
  auto t2 = clock.singleShot(100, [&] { fired.push_back({"100", clock.steadyNowMs()}); });
  auto t3 = clock.singleShot(100, [&] { fired.push_back({"100b", clock.steadyNowMs()}); });
  auto p = clock.periodic(150, [&] { fired.push_back({"tick", clock.steadyNowMs()}); });
  auto cancelled = clock.singleShot(50, [&] { fired.push_back({"cancelled", 0}); });
  cancelled.cancel();
  clock.advance(320);
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(fired, (V{{"100", 100}, {"100b", 100}, {"tick", 150}, {"300", 300}, {"tick", 300}}));
  EXPECT_EQ(clock.steadyNowMs(), 320);
  p.cancel();
  clock.advance(1000);
  EXPECT_EQ(fired.size(), 5u);
}

TEST(VirtualClock, DroppingTheHandleStopsTheTimerAndTimersCanStartTimers) {
  qv::VirtualClock clock(0, 0);
  int n = 0;
  {
    auto t = clock.singleShot(10, [&] { ++n; });
  }
  clock.advance(20);
  EXPECT_EQ(n, 0);

  qv::Timer inner;
  auto outer = clock.singleShot(10, [&] { inner = clock.singleShot(5, [&] { n = 15; }); });
  clock.advance(100);
  EXPECT_EQ(n, 15);
}

TEST(VirtualClock, WallClockFollowsAndCanBeSet) {
  qv::VirtualClock clock(1'000'000, 0);
  clock.advance(500);
  EXPECT_EQ(clock.wallNowMs(), 1'000'500);
  clock.setWallNowMs(5'000);
  clock.advance(1);
  EXPECT_EQ(clock.wallNowMs(), 5'001);
}

TEST(Delay, CoroutineResumesWhenVirtualTimeReachesIt) {
  qv::VirtualClock clock(0, 0);
  std::vector<int64_t> resumed;
  // A named lambda: the coroutine reads its captures after the first suspension.
  auto body = [&]() -> QCoro::Task<void> {
    co_await qv::delay(clock, 200);
    resumed.push_back(clock.steadyNowMs());
    co_await qv::delay(clock, 50);
    resumed.push_back(clock.steadyNowMs());
  };
  auto task = body();
  clock.advance(199);
  EXPECT_TRUE(resumed.empty());
  clock.advance(1000);
  EXPECT_EQ(resumed, (std::vector<int64_t>{200, 250}));
}

TEST(QtClock, SingleShotAndCancelOnTheRealLoop) {
  qv::QtClock clock;
  bool fired = false, cancelledFired = false;
  auto t = clock.singleShot(5, [&] { fired = true; });
  auto c = clock.singleShot(5, [&] { cancelledFired = true; });
  c.cancel();
  QElapsedTimer el;
  el.start();
  while (!fired && el.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents();
  EXPECT_TRUE(fired);
  EXPECT_FALSE(cancelledFired);
}

namespace {
// Runs the real event loop for `ms` milliseconds (or until `until` holds).
void spin(int64_t ms, const std::function<bool()>& until = {}) {
  QElapsedTimer el;
  el.start();
  while (el.elapsed() < ms && !(until && until())) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
// Bounds a wait for something that is bound to come, so that only a hang ends it.
constexpr int64_t kHangLimitMs = 30000;
// Runs the real event loop until a Qt timer of `ms` has fired; false if it never did.
bool spinPast(int ms) {
  QTimer control;
  control.setSingleShot(true);
  control.start(ms);
  spin(kHangLimitMs, [&] { return !control.isActive(); });
  return !control.isActive();
}
}  // namespace

TEST(QtClock, TimersLongerThanOneArmOfTheLoopRearmInSteps) {
  // A clock whose loop timer takes at most 20 ms per arm: a 90 ms timer needs five arms and
  // must fire once, after the whole 90 ms; a periodic 60 ms timer keeps its period.
  qv::QtClock clock(20);
  int64_t firedAt = -1;
  int fires = 0;
  const int64_t start = clock.steadyNowMs();
  auto once = clock.singleShot(90, [&] {
    firedAt = clock.steadyNowMs();
    ++fires;
  });
  std::vector<int64_t> ticks;
  auto every = clock.periodic(60, [&] { ticks.push_back(clock.steadyNowMs()); });
  // Six periods: the one-shot has had three times its own time to fire again.
  spin(kHangLimitMs, [&] { return ticks.size() >= 6; });
  EXPECT_EQ(fires, 1);
  EXPECT_GE(firedAt - start, 90);
  EXPECT_FALSE(once.isActive());
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_GE(ticks[0] - start, 60);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 59) << i;
  every.cancel();
  const size_t seen = ticks.size();
  // A loop timer of Qt's own, due after two more periods, fires after any tick due before it.
  ASSERT_TRUE(spinPast(150));
  EXPECT_EQ(ticks.size(), seen) << "cancelled between steps";
}

TEST(QtClock, DurationsBeyondTheLoopTimersRangeAreNeitherRefusedNorShortened) {
  // 35,792 minutes is just past what an int of milliseconds holds; 2^32 + 50 ms would wrap to
  // 50 ms if cut to an int.
  static std::vector<std::string> warnings;
  warnings.clear();
  auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg) warnings.push_back(msg.toStdString());
  });
  qv::QtClock clock;
  int fired = 0;
  auto minutes = clock.singleShot(int64_t{35'792} * 60'000, [&] { ++fired; });
  auto wrapped = clock.singleShot((int64_t{1} << 32) + 50, [&] { ++fired; });
  auto periodic = clock.periodic((int64_t{1} << 32) + 50, [&] { ++fired; });
  // A timer cut short (to 50 ms, say) would have fired before this one.
  const bool past = spinPast(300);
  qInstallMessageHandler(previous);
  ASSERT_TRUE(past);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(minutes.isActive());
  EXPECT_TRUE(wrapped.isActive());
  EXPECT_TRUE(periodic.isActive());
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

class PathsTest : public qvtest::UserDirTest {};

TEST_F(PathsTest, EveryPerUserFolderIsBelowTheOverride) {
  for (const QString& p : {qv::paths::dataDir(), qv::paths::cacheDir(), qv::paths::tempDir(), qv::paths::logDir()})
    EXPECT_TRUE(p.startsWith(root())) << p.toStdString();
  EXPECT_TRUE(qv::paths::dataDir().endsWith("/Korvanth LLC/Quorvel"));
  EXPECT_EQ(qv::paths::logDir(), qv::paths::dataDir() + "/logs");
}

TEST(VirtualClock, ADetachedTimerStillFires) {
  qv::VirtualClock clock(0, 0);
  int fired = 0;
  clock.singleShot(10, [&] { ++fired; }).detach();
  {
    // A detached periodic timer runs for as long as the program: it is never freed, by design.
    qvtest::LeaksIgnored runsForever;
    clock.periodic(5, [&] { fired += 100; }).detach();
  }
  clock.advance(12);
  EXPECT_EQ(fired, 201);
}
