// Handing freed memory back to the system around a live run, over real live display control with
// a recording surface on virtual time; the hand-back itself is a recording function.
#include "app/providers/live_show/freed_memory_return.h"

#include <mutex>
#include <thread>

#include "support/live/live_control_fixture.h"

using namespace livectl;

namespace {

class FreedMemoryReturnTest : public LiveControlTest {
 protected:
  // The threads the hand-backs ran on, in order.
  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  FreedMemoryReturn::HandBack recorder() {
    return [seen = seen_] {
      std::lock_guard lock(seen->mutex);
      seen->threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(seen_->mutex);
    return seen_->threads;
  }
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// Nothing goes back while a run is live, however long it runs. Once it has ended, freed memory is
// handed back after its windows and decoders have gone, again once the worker threads of the run
// have ended, then every so often while no run starts; each time on a thread other than the GUI
// thread. A new run stops the hand-backs.
TEST_F(FreedMemoryReturnTest, ARunsEndHandsFreedMemoryBackOffTheGuiThreadAndNothingGoesBackWhileLive) {
  FreedMemoryReturn memory(*live, clock, recorder());
  setDisplays({{"A", true}});
  independentVideos({{"A", 30000}});
  goLive();
  clock.advance(3 * FreedMemoryReturn::kIdleEveryMs);
  EXPECT_EQ(memory.started(), 0);

  stopLive();
  const int64_t stoppedAt = clock.steadyNowMs();
  auto advanceTo = [&](int64_t sinceStopMs) { clock.advance(stoppedAt + sinceStopMs - clock.steadyNowMs()); };
  struct Step {
    int64_t sinceStopMs;
    int started;
  };
  const std::vector<Step> steps{{FreedMemoryReturn::kAfterRunMs - 1000, 0},
                                {FreedMemoryReturn::kAfterRunMs, 1},
                                {FreedMemoryReturn::kSettledMs, 2},
                                {FreedMemoryReturn::kIdleEveryMs, 3},
                                {2 * FreedMemoryReturn::kIdleEveryMs, 4}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sinceStopMs);
    advanceTo(step.sinceStopMs);
    EXPECT_EQ(memory.started(), step.started);
    ASSERT_TRUE(qvtest::waitFor([&] { return memory.finished() == memory.started(); }, 10000));
  }
  const std::vector<std::thread::id> ran = threads();
  ASSERT_EQ(ran.size(), 4u);
  for (const std::thread::id& id : ran) EXPECT_NE(id, std::this_thread::get_id());

  goLive();
  clock.advance(3 * FreedMemoryReturn::kIdleEveryMs);
  EXPECT_EQ(memory.started(), 4) << "a new run stops them";
  stopLive();
}

}  // namespace
