/*
 * Checks the notifier that turns recorded drifts, corrections and clock jitter into a published
 * state with a local and a network side. Mode, aggressiveness and manual tolerances come from the
 * settings and already show in the state right after construction, so a test must set them before
 * it calls make(). Afterwards it feeds events, moves the clock between them and reads state() or
 * the log. Time matters for the grace period after a correction and for the pace at which a
 * tolerance tightens.
 */
#include "app/providers/sync_stability/sync_stability_notifier.h"

#include "support/qv_test.h"
#include "support/sync/recording_sync_log.h"

using namespace quorvel;

namespace {

class StabilityNotifierTest : public qvtest::UserDirTest {
 protected:
  // The notifier works with the fixture's own settings, log and clock, so a test can move time and
  // count log lines from outside.
  std::unique_ptr<SyncStabilityNotifier> make() {
    return std::make_unique<SyncStabilityNotifier>(settings, log, clock);
  }
  MemorySyncSettings settings;
  RecordingSyncLog log;
};

TEST_F(StabilityNotifierTest, FirstLocalSampleAndFastLearning) {
  settings.setString("sync_aggressiveness", "strict");
  auto n = make();
  EXPECT_TRUE(n->state().isAutomaticMode);
  EXPECT_EQ(n->state().localToleranceMs, 15);
  EXPECT_EQ(n->state().networkToleranceMs, 50);
  // Without samples the quality starts at good; the first sample has σ 0 and lifts it to
  // excellent, while the tolerance waits for the fifteenth.
  EXPECT_EQ(n->state().localQuality, SyncQuality::good);
  n->recordLocalDrift(4);
  EXPECT_EQ(n->state().localSampleCount, 1);
  EXPECT_EQ(n->state().localQuality, SyncQuality::excellent);
  EXPECT_EQ(n->state().localToleranceMs, 15);
  // Magnitudes 4, then 7 and 1 alternating: σ ≈ 2.9 on the 15th sample; strict: round(4.35)+2 = 6.
  for (int i = 1; i < 15; ++i) {
    clock.advance(200);
    n->recordLocalDrift(i % 2 ? -7 : 1);
  }
  EXPECT_EQ(log.countFile("Local fast learning complete"), 1);
  EXPECT_EQ(log.countFile("Local fast learning applied"), 1);
  EXPECT_TRUE(n->state().isLocalFastLearningComplete);
  // Recomputed from the published jitter: the mean is 4, σ is √8.4 ≈ 2.9, and 4.35 rounds to 4,
  // plus 2 gives 6.
  const int expected = static_cast<int>(roundHalfAway(n->state().localJitterMs * 1.5) + 2);
  EXPECT_EQ(n->state().localToleranceMs, std::clamp(expected, 3, 50));
  EXPECT_EQ(n->state().localToleranceMs, 6);
  // A sixteenth sample must not announce the end of fast learning a second time.
  n->recordLocalDrift(1);
  EXPECT_EQ(log.countFile("Local fast learning complete"), 1);
  EXPECT_EQ(log.countFile("Local fast learning applied"), 1);
}

TEST_F(StabilityNotifierTest, ToleranceLoosensAtOnceAndTightensOneMillisecondPerSecond) {
  settings.setString("sync_aggressiveness", "relaxed");
  auto n = make();
  // σ 11: relaxed local round(27.5)+2 = 30.
  for (int i = 0; i < 16; ++i) {
    n->recordLocalDrift(i % 2 ? 0 : 22);
    clock.advance(200);
  }
  ASSERT_EQ(n->state().localToleranceMs, 30);
  // Calm samples pull the target down to the floor; the tolerance follows at 1 ms per second.
  std::vector<int> seen;
  // Going from 30 to 3 at 1 ms per second takes about 27 s, or 135 samples. The limit of 200 ends
  // the loop even if the floor is not reached.
  for (int i = 0; i < 200 && n->state().localToleranceMs > 3; ++i) {
    n->recordLocalDrift(0);
    seen.push_back(n->state().localToleranceMs);
    clock.advance(200);
  }
  ASSERT_GE(seen.size(), 10u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1] - seen[i], 1);
  // Five samples, one second, one millisecond.
  EXPECT_EQ(seen[0] - seen[5], 1);
  // A noisy burst raises it at once.
  for (int i = 0; i < 150; ++i) n->recordLocalDrift(i % 2 ? 0 : 40);
  EXPECT_EQ(n->state().localToleranceMs, 50);
}

TEST_F(StabilityNotifierTest, GracePeriodAfterALocalCorrection) {
  auto n = make();
  n->recordCorrection(true);
  // Drifts within 600 ms after a correction are ignored: at 599 ms the sample is dropped, at
  // exactly 600 it counts. The correction itself is counted regardless.
  clock.advance(599);
  n->recordLocalDrift(5);
  EXPECT_EQ(n->state().localSampleCount, 0);
  clock.advance(1);
  n->recordLocalDrift(5);
  EXPECT_EQ(n->state().localSampleCount, 1);
  EXPECT_EQ(n->state().localCorrectionsPerMinute, 1);
}

TEST_F(StabilityNotifierTest, NetworkSamplesCountOnlyAfterTheFirstNetworkCorrection) {
  auto n = make();
  n->recordNetworkDrift(20);
  EXPECT_EQ(n->state().networkSampleCount, 0);
  // The argument false marks a network correction, true a local one. Only the first network
  // correction opens sampling and writes the log line; the later one below does not start over.
  n->recordCorrection(false);
  EXPECT_EQ(log.countFile("First network correction - starting clean fast learning"), 1);
  EXPECT_EQ(n->state().networkSampleCount, 0);
  EXPECT_EQ(n->state().networkCorrectionsPerMinute, 1);
  n->recordNetworkDrift(20);  // inside the grace period
  EXPECT_EQ(n->state().networkSampleCount, 0);
  clock.advance(600);
  n->recordNetworkDrift(20);
  EXPECT_EQ(n->state().networkSampleCount, 1);
  n->recordCorrection(false);
  EXPECT_EQ(log.countFile("First network correction - starting clean fast learning"), 1);
}

TEST_F(StabilityNotifierTest, ClockJitterEstimatesTheNetworkToleranceWhileLearning) {
  auto n = make();
  n->recordClockOffsetJitter(10);
  // No aggressiveness is set, so balanced applies, and its estimate for a jitter of 10 is 49.
  EXPECT_EQ(n->state().networkToleranceMs, 49);
  EXPECT_EQ(n->state().clockOffsetJitterMs, 10);

  settings.setString("sync_tolerance_mode", "manual");
  auto manual = make();
  manual->recordClockOffsetJitter(10);
  // Manual mode still publishes the jitter but leaves the tolerance at 50.
  EXPECT_EQ(manual->state().networkToleranceMs, 50);
  EXPECT_EQ(manual->state().clockOffsetJitterMs, 10);
}

TEST_F(StabilityNotifierTest, ManualModeKeepsThePreferenceTolerances) {
  settings.setString("sync_tolerance_mode", "manual");
  settings.setInt("local_sync_tolerance_ms", 12);
  settings.setInt("network_sync_tolerance_ms", 80);
  settings.setString("sync_aggressiveness", "bogus");
  auto n = make();
  EXPECT_FALSE(n->state().isAutomaticMode);
  EXPECT_EQ(n->state().aggressiveness, SyncAggressiveness::balanced);
  EXPECT_EQ(n->state().localToleranceMs, 12);
  EXPECT_EQ(n->state().networkToleranceMs, 80);
  // Samples of 0 and 60 give σ 30, so the quality turns poor and all 40 are counted, but in manual
  // mode the tolerance stays at the 12 from the settings.
  for (int i = 0; i < 40; ++i) n->recordLocalDrift(i % 2 ? 0 : 60);
  EXPECT_EQ(n->state().localToleranceMs, 12);
  EXPECT_EQ(n->state().localSampleCount, 40);
  EXPECT_EQ(n->state().localQuality, SyncQuality::poor);
}

TEST_F(StabilityNotifierTest, RecoveringFlagPublishesOnlyChanges) {
  auto n = make();
  int published = 0;
  auto sub = n->addListener([&](const SyncStabilityState&, const SyncStabilityState&) { ++published; });
  // The flag starts out false, so setting it to false changes nothing and no listener is called.
  n->setNetworkRecovering(false);
  EXPECT_EQ(published, 0);
  n->setNetworkRecovering(true);
  EXPECT_EQ(published, 1);
  EXPECT_TRUE(n->state().isNetworkRecovering);
  n->setNetworkRecovering(true);
  EXPECT_EQ(published, 1);
}

}  // namespace
