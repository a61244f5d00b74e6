/*
 * Checks the contract of a result that is completed once and awaited by any number of coroutines.
 * The waiters start running as soon as they are called, stop at their co_await, and go on only
 * when the event loop turns or a virtual clock advances, so the tests look at the results both
 * before and after that turn. The waiters report through vectors and counters owned by the test
 * body, which therefore have to outlive the resumption.
 */
#include "engine/one_shot.h"

#include "support/leaks_ignored.h"
#include "support/qv_test.h"

namespace {

// A coroutine that records what it read from the one-shot. Its own copy keeps the state alive.
QCoro::Task<void> readInto(qv::OneShot<std::string> slot, std::vector<std::string>* seen, std::string tag) {
  std::string v = co_await slot;
  seen->push_back(tag + "=" + v);
}

QCoro::Task<void> waitVoid(qv::OneShot<> slot, int* resumed) {
  co_await slot;
  ++*resumed;
}

}  // namespace

TEST(OneShot, WaitersBeforeCompletionResumeOnALaterTurnInOrderWithTheFirstResult) {
  qv::OneShot<std::string> slot;
  std::vector<std::string> seen;
  auto a = readInto(slot, &seen, "a");
  auto b = readInto(slot, &seen, "b");
  qvtest::drainEvents();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(slot.isCompleted());

  EXPECT_TRUE(slot.complete("first"));
  EXPECT_FALSE(slot.complete("second"));
  // Posted, never inside complete(): the completing code finishes its step first.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(slot.isCompleted());
  qvtest::drainEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"a=first", "b=first"}));
}

TEST(OneShot, AWaiterAfterCompletionContinuesAtOnceWithTheSameResult) {
  qv::OneShot<std::string> slot;
  slot.complete("done");
  std::vector<std::string> seen;
  auto late = readInto(slot, &seen, "late");
  // No drainEvents comes before this check: a completed slot lets the coroutine run straight
  // through, so the value is there when readInto returns.
  EXPECT_EQ(seen, (std::vector<std::string>{"late=done"}));
}

TEST(OneShot, CopiesCompleteAndAwaitOneState) {
  qv::OneShot<> slot;
  int resumed = 0;
  auto w = waitVoid(slot, &resumed);
  // A callback holding a copy completes it, as timers and reply callbacks do.
  std::function<void()> finish = [copy = slot]() mutable { copy.complete(); };
  finish();
  EXPECT_TRUE(slot.isCompleted());
  qvtest::drainEvents();
  EXPECT_EQ(resumed, 1);
}

TEST(OneShot, CompletedThenDroppedStillResumesItsWaiters) {
  std::vector<std::string> seen;
  // Awaits through a pointer: only the completer and the posted resumption own the state.
  auto body = [&seen](qv::OneShot<std::string>* s) -> QCoro::Task<void> {
    std::string v = co_await *s;
    seen.push_back(v);
  };
  // Declared outside the block so that the task outlives the slot; when the block ends, no named
  // handle to the state is left.
  QCoro::Task<void> waiter;
  {
    qv::OneShot<std::string> slot;
    waiter = body(&slot);
    slot.complete("kept");
  }
  EXPECT_TRUE(seen.empty());
  qvtest::drainEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"kept"}));
}

TEST(OneShot, DroppedBeforeCompletionNeverResumesItsWaiters) {
  int resumed = 0;
  auto body = [&resumed](qv::OneShot<>* s) -> QCoro::Task<void> {
    co_await *s;
    ++resumed;
  };
  QCoro::Task<void> waiter;
  {
    qv::OneShot<> slot;
    // In scope before the coroutine starts, because that coroutine's frame stays suspended for
    // good and never runs to its end.
    qvtest::LeaksIgnored waiterStaysSuspended;
    waiter = body(&slot);
  }
  qvtest::drainEvents();
  EXPECT_EQ(resumed, 0);
}

TEST(OneShot, AWaiterThatCompletesAnotherDoesNotRunTheOtherInline) {
  qv::OneShot<int> first;
  qv::OneShot<int> second;
  std::vector<std::string> order;
  auto chain = [&]() -> QCoro::Task<void> {
    int v = co_await first;
    order.push_back("first " + std::to_string(v));
    // Called from inside a resumption: follow is already waiting on second, yet its line must come
    // after the one pushed next.
    second.complete(v + 1);
    order.push_back("after completing second");
  };
  auto follow = [&]() -> QCoro::Task<void> {
    int v = co_await second;
    order.push_back("second " + std::to_string(v));
  };
  auto c = chain();
  auto f = follow();
  first.complete(1);
  // One call covers both steps, including the resumption that is posted while the first one runs.
  qvtest::drainEvents();
  EXPECT_EQ(order, (std::vector<std::string>{"first 1", "after completing second", "second 2"}));
}

TEST(OneShot, VirtualTimeRunsAPostedResumptionBeforeItMovesOn) {
  qv::VirtualClock clock(0, 0);
  qv::OneShot<> slot;
  std::vector<int64_t> at;
  auto body = [&]() -> QCoro::Task<void> {
    co_await slot;
    at.push_back(clock.steadyNowMs());
    co_await qv::delay(clock, 10);
    at.push_back(clock.steadyNowMs());
  };
  auto task = body();
  auto timer = clock.singleShot(5, [&] { slot.complete(); });
  // A single jump over several due times. The timer fires at 5 and the coroutine must read 5
  // before the clock moves; its delay of 10 then falls due at 5 + 10 = 15, still within the 20.
  clock.advance(20);
  EXPECT_EQ(at, (std::vector<int64_t>{5, 15}));
}
