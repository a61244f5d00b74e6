#include "engine/clock.h"
#include "engine/paths.h"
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
  { auto t = clock.singleShot(10, [&] { ++n; }); }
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
  clock.periodic(5, [&] { fired += 100; }).detach();
  clock.advance(12);
  EXPECT_EQ(fired, 201);
}
