#include "app/core/utils/hook.h"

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
  EXPECT_EQ(quorvel::unconnectedHooks(a, b, c), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(log.lines().size(), 0u) << "listing calls nothing";
}
