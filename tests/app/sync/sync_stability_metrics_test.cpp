/*
 * Checks the drift statistics and the tolerances worked out from them. Drifts are recorded as
 * magnitudes, and their population standard deviation σ decides both the quality grades and, from
 * the fifteenth sample on, the tolerances in milliseconds. Recent corrections widen a tolerance,
 * and clock jitter can raise the network one. Corrections and drift history go by the fixture's
 * clock, which stands still until a test advances it.
 */
#include "app/core/sync/sync_stability_metrics.h"

#include "support/qv_test.h"

using namespace quorvel;

namespace {

class MetricsTest : public qvtest::UserDirTest {};

// Feeds magnitudes whose population standard deviation is exactly `sigma`: n/2 values of 0 and
// n/2 of 2σ (n even) give mean σ and deviation σ.
void feedSigma(SyncStabilityMetrics& m, double sigma, int n) {
  // The cast loses nothing only if 2σ is whole, so sigma must be a multiple of 0.5: 5.5 feeds 0
  // and 11, 40.5 feeds 0 and 81.
  for (int i = 0; i < n; ++i) m.recordDrift(i % 2 == 0 ? 0 : static_cast<int64_t>(2 * sigma));
}

TEST(CircularBufferTest, WrapsOldestFirstAndComputesStatistics) {
  CircularBuffer b(3);
  // The fourth value overwrites the 1 in slot 0, so the next write goes to slot 1 and the list
  // starts from there with the 2.
  for (int v : {1, 2, 3, 4}) b.add(v);
  EXPECT_EQ(b.toList(), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(b.count(), 3);
  EXPECT_EQ(b.writeIndex(), 1);
  EXPECT_DOUBLE_EQ(b.mean(), 3.0);
  EXPECT_NEAR(b.standardDeviation(), std::sqrt(2.0 / 3.0), 1e-12);  // population, divisor 3

  CircularBuffer one(5);
  // An empty buffer has mean 0 instead of dividing by zero.
  EXPECT_EQ(one.mean(), 0);
  one.add(7);
  EXPECT_EQ(one.standardDeviation(), 0);
  one.clear();
  EXPECT_EQ(one.count(), 0);
  EXPECT_TRUE(one.toList().empty());
}

TEST_F(MetricsTest, QualityGradesAtTheirBoundaries) {
  SyncStabilityMetrics m;
  // One sample has no spread, so σ is 0 and the grade is the best one, however large the drift
  // itself is.
  m.recordDrift(7);
  EXPECT_EQ(m.driftStdDev(), 0);
  EXPECT_EQ(m.quality(), SyncQuality::excellent);
  EXPECT_EQ(m.localQuality(), SyncQuality::excellent);

  SyncStabilityMetrics two;
  two.recordDrift(0);
  two.recordDrift(-10);  // magnitudes 0 and 10: σ 5
  EXPECT_DOUBLE_EQ(two.driftStdDev(), 5.0);
  EXPECT_EQ(two.localQuality(), SyncQuality::excellent);
  EXPECT_EQ(two.quality(), SyncQuality::excellent);

  // The upper limits are inclusive: 5, 10 and 20 for the local grades, 15, 25 and 40 for the
  // network ones. A σ of 20 is therefore still fair locally and good on the network, while 20.5 is
  // already poor locally.
  struct Case {
    double sigma;
    SyncQuality network;
    SyncQuality local;
  } cases[] = {
      {5.5, SyncQuality::excellent, SyncQuality::good},  {10, SyncQuality::excellent, SyncQuality::good},
      {10.5, SyncQuality::excellent, SyncQuality::fair}, {15, SyncQuality::excellent, SyncQuality::fair},
      {20, SyncQuality::good, SyncQuality::fair},        {20.5, SyncQuality::good, SyncQuality::poor},
      {25, SyncQuality::good, SyncQuality::poor},        {25.5, SyncQuality::fair, SyncQuality::poor},
      {40, SyncQuality::fair, SyncQuality::poor},        {40.5, SyncQuality::poor, SyncQuality::poor},
  };
  for (const auto& c : cases) {
    SyncStabilityMetrics s;
    feedSigma(s, c.sigma, 20);
    // The grades below mean nothing unless the fed samples give exactly this σ, so a mismatch
    // stops the test.
    ASSERT_DOUBLE_EQ(s.driftStdDev(), c.sigma);
    EXPECT_EQ(s.quality(), c.network) << c.sigma;
    EXPECT_EQ(s.localQuality(), c.local) << c.sigma;
  }
  EXPECT_EQ(syncQualityDisplayName(SyncQuality::fair), "Fair");
  EXPECT_EQ(syncQualityToString(SyncQuality::excellent), "SyncQuality.excellent");
  EXPECT_EQ(syncAggressivenessDisplayName(SyncAggressiveness::relaxed), "Relaxed");
}

TEST_F(MetricsTest, FormulasNeedFifteenSamples) {
  SyncStabilityMetrics m;
  // These drifts run from 0 to 520 and scatter widely, yet with 14 samples the results are still
  // the starting values, 15 local and 50 network.
  for (int i = 0; i < 14; ++i) m.recordDrift(i * 40);
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateLocalTolerance(m, SyncAggressiveness::strict), 15);
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateTolerance(m, SyncAggressiveness::strict), 50);
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateNetworkTolerance(m, SyncAggressiveness::strict), 50);
  EXPECT_FALSE(m.hasEnoughSamplesForFastLearning());
  EXPECT_FALSE(m.isFastLearningComplete());
  m.recordDrift(0);
  EXPECT_TRUE(m.isFastLearningComplete());
  EXPECT_NE(AdaptiveToleranceCalculator::calculateTolerance(m, SyncAggressiveness::strict), 50);
}

TEST_F(MetricsTest, NetworkToleranceWithLooseningAndClockJitter) {
  // σ 8 (magnitudes 3 and 19 in equal numbers), balanced, 3 corrections in the last minute.
  SyncStabilityMetrics exact;
  // The mean is 11 and each sample lies 8 away from it, so σ is exactly 8.
  for (int i = 0; i < 20; ++i) exact.recordDrift(i % 2 == 0 ? 3 : 19);  // σ 8
  for (int i = 0; i < 3; ++i) exact.recordCorrection();
  EXPECT_DOUBLE_EQ(exact.driftStdDev(), 8.0);
  EXPECT_EQ(exact.correctionsPerMinute(), 3);
  // round(8×2.5)+5 = 25, ×1.25 = 31.25 → 31.
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateTolerance(exact, SyncAggressiveness::balanced), 31);
  // calculateNetworkTolerance takes the clock jitter into account: at 12 ms it gives 37, which is
  // 6 more than the 31 from drift alone.
  exact.clockOffsetJitterMs = 12;
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateNetworkTolerance(exact, SyncAggressiveness::balanced), 37);
  exact.clockOffsetJitterMs = 5;  // not above 5: no allowance
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateNetworkTolerance(exact, SyncAggressiveness::balanced), 31);
}

TEST_F(MetricsTest, FormulaArithmeticMatchesWorkedExamples) {
  // The worked examples use σ values no integer sample set gives exactly; the arithmetic is the
  // same pieces, checked here on their own.
  EXPECT_EQ(roundHalfAway(20.5), 21);
  EXPECT_EQ(roundHalfAway(-20.5), -21);
  EXPECT_EQ(roundHalfAway(26 * 1.25), 33);     // 32.5 → 33
  EXPECT_EQ(roundHalfAway(3.1 * 1.5) + 2, 7);  // local strict σ 3.1
  struct L {
    double c, f;
  } loosening[] = {{0, 1.0}, {2, 1.0}, {3, 1.25}, {4, 1.5}, {6, 2.0}, {8, 2.5}, {20, 2.5}};
  // Up to two corrections a minute change nothing. From there each further one adds 0.25, so 4
  // give 1.5, and the factor stops growing at 2.5, reached with 8.
  for (auto l : loosening) EXPECT_DOUBLE_EQ(AdaptiveToleranceCalculator::_correctionLooseningFor(l.c), l.f) << l.c;
}

TEST_F(MetricsTest, LocalToleranceClampsAndLoosens) {
  SyncStabilityMetrics calm;
  for (int i = 0; i < 15; ++i) calm.recordDrift(2);  // σ 0 → 0+2 = 2 → clamp 3
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateLocalTolerance(calm, SyncAggressiveness::strict), 3);
  SyncStabilityMetrics wild;
  feedSigma(wild, 30, 20);  // 30×2.5+2 = 77 → 50
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateLocalTolerance(wild, SyncAggressiveness::relaxed), 50);
  SyncStabilityMetrics m;
  feedSigma(m, 4, 20);  // strict: round(6)+2 = 8; 4 corrections → ×1.5 = 12
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateLocalTolerance(m, SyncAggressiveness::strict), 8);
  for (int i = 0; i < 4; ++i) m.recordCorrection();
  // The loosening applies to the finished tolerance of 8, not to σ: 8 × 1.5 = 12.
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateLocalTolerance(m, SyncAggressiveness::strict), 12);
  SyncStabilityMetrics big;
  feedSigma(big, 100, 20);
  // The ceiling of this formula is 200, against 50 for the local one.
  EXPECT_EQ(AdaptiveToleranceCalculator::calculateTolerance(big, SyncAggressiveness::relaxed), 200);
}

// The estimate needs no drift samples. It stays within 10 and 200: a jitter of 0 or 1 ends at the
// floor for every aggressiveness, and relaxed with 50 ends at the ceiling.
TEST(ToleranceEstimate, FromClockJitter) {
  using A = SyncAggressiveness;
  for (A a : {A::strict, A::balanced, A::relaxed}) {
    EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(a, 0), 10);
    EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(a, 1), 10);
  }
  EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(A::strict, 10), 40);
  EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(A::balanced, 10), 49);
  EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(A::relaxed, 10), 58);
  EXPECT_EQ(AdaptiveToleranceCalculator::estimateFromClockJitter(A::relaxed, 50), 200);
}

TEST_F(MetricsTest, CorrectionsAreCappedAndAgeOut) {
  SyncStabilityMetrics m;
  // All 21 fall on the same instant, so the count of 20 comes from the cap and not from age.
  for (int i = 0; i < 21; ++i) m.recordCorrection();
  EXPECT_EQ(m.correctionsPerMinute(), 20);
  clock.advance(59'999);
  EXPECT_EQ(m.correctionsPerMinute(), 20);
  clock.advance(1);  // exactly 60 s old: no longer strictly later than now − 60 s
  EXPECT_EQ(m.correctionsPerMinute(), 0);
}

TEST_F(MetricsTest, HistoryMakesOnePointPerSamplingSecond) {
  SyncStabilityMetrics m;
  // Samples every 200 ms from 0 to 3000 ms, magnitude = index.
  for (int i = 0; i <= 15; ++i) {
    // Odd samples go in negative. The history holds averages of magnitudes, so samples 1 to 5 give
    // 3; signed values would largely cancel out.
    m.recordDrift(i % 2 ? -i : i);
    clock.advance(200);
  }
  // Points at 0 ms (sample 0), 1000 ms (samples 1..5), 2000 ms (6..10), 3000 ms (11..15).
  EXPECT_EQ(m.driftHistory(), (std::vector<int64_t>{0, 3, 8, 13}));
}

TEST_F(MetricsTest, ResetClearsEverything) {
  SyncStabilityMetrics m;
  for (int i = 0; i < 20; ++i) m.recordDrift(i);
  m.recordCorrection();
  // The jitter is a plain field set from outside, not derived from samples, so reset has to clear
  // it as well.
  m.clockOffsetJitterMs = 4;
  m.reset();
  EXPECT_EQ(m.sampleCount(), 0);
  EXPECT_TRUE(m.driftHistory().empty());
  EXPECT_EQ(m.correctionsPerMinute(), 0);
  EXPECT_EQ(m.clockOffsetJitterMs, 0);
  EXPECT_FALSE(m.isFastLearningComplete());
  EXPECT_EQ(m.toString(), "SyncStabilityMetrics(samples: 0, jitter: 0.0ms, quality: Excellent)");
}

}  // namespace
