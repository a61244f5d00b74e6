/*
 * Exercises Hook, a named slot for a function that may be left unconnected. Calling an empty slot
 * is harmless: it gives a default result, or a completed task through awaitCall, and logs one
 * warning however often it is called. The tests read those warnings from a recording sink, and the
 * last one also replaces a connected function while its task is suspended.
 */
#include "app/core/utils/hook.h"

#include <stdexcept>
#include <vector>

#include "engine/one_shot.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using quorvel::Hook;

TEST(Hook, AConnectedSlotIsCalledAndAnEmptyOneAnswersTheDefaultAndSaysSoOnce) {
  qvtest::RecordingLogSink log;
  Hook<int(int)> twice{"LIVE", "twice"};
  EXPECT_FALSE(twice);
  EXPECT_EQ(twice(4), 0);
  EXPECT_EQ(twice(5), 0);
  EXPECT_EQ(log.count("twice called with nothing connected"), 1) << "once per slot, not per call";
  ASSERT_TRUE(log.last("twice called with nothing connected").has_value());
  EXPECT_EQ(log.last("twice called with nothing connected")->category, "LIVE");
  EXPECT_EQ(log.last("twice called with nothing connected")->level, qv::LogLevel::warning);

  twice = [](int v) { return v * 2; };
  EXPECT_TRUE(twice);
  EXPECT_EQ(twice(4), 8);
  twice = nullptr;
  EXPECT_FALSE(twice);
}

TEST(Hook, UnconnectedHooksNamesTheEmptyOnesInOrder) {
  qvtest::RecordingLogSink log;
  Hook<void()> a{"SYNC", "a"};
  Hook<bool()> b{"SYNC", "b"};
  Hook<void(int)> c{"SYNC", "c"};
  b = [] { return true; };
  // Only b is connected, so a and c come back, in argument order.
  EXPECT_EQ(quorvel::unconnectedHooks(a, b, c), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(log.lines().size(), 0u) << "listing calls nothing";
}

TEST(Hook, AwaitCallRunsTheConnectedTaskAndAnEmptySlotCompletesAndSaysSoOnce) {
  qvtest::RecordingLogSink log;
  Hook<QCoro::Task<void>(int)> load{"LIVE", "load"};
  qvtest::runTask(load.awaitCall(1));
  qvtest::runTask(load.awaitCall(2));
  EXPECT_EQ(log.count("load called with nothing connected"), 1) << "once per slot, not per call";
  ASSERT_TRUE(log.last("load called with nothing connected").has_value());
  EXPECT_EQ(log.last("load called with nothing connected")->level, qv::LogLevel::warning);

  // Connected: the task runs to its end before the awaiting call completes, with the argument.
  std::vector<int> loaded;
  // Holds the connected task at its co_await, so the test can look at the caller and reconnect the
  // slot while a call is in progress.
  qv::OneShot<> release;
  load = [&](int scene) -> QCoro::Task<void> {
    qv::OneShot<> wait = release;
    co_await wait;
    loaded.push_back(scene);
  };
  bool done = false;
  // Kept in a named variable because the coroutine reaches done and load through the closure,
  // which has to outlive the suspended task.
  auto caller = [&]() -> QCoro::Task<void> {
    co_await load.awaitCall(7);
    done = true;
  };
  auto task = caller();
  qvtest::drainEvents();
  EXPECT_FALSE(done) << "the awaiting call waits for the connected task";
  // Connecting another function meanwhile leaves the running call alone.
  load = [](int) -> QCoro::Task<void> { throw std::runtime_error("the new function ran"); };
  // The resumed task pushes 7 through captures that live in the first lambda's closure, not in the
  // coroutine frame, so the running call has to keep that closure alive after the reassignment.
  release.complete();
  qvtest::runTask(std::move(task));
  EXPECT_TRUE(done);
  EXPECT_EQ(loaded, std::vector<int>{7});

  // What the connected task throws reaches the caller.
  EXPECT_THROW(qvtest::runTask(load.awaitCall(8)), std::runtime_error);
}
