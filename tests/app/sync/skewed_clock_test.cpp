#include "app/core/sync/skewed_clock.h"

#include <gtest/gtest.h>

#include "engine/clock.h"

using namespace quorvel;

// The simulated peers' clocks: without a read phase every reading truncates the fractional
// offset the same way; with one, the truncation averages out and readings still never go back.
TEST(SkewedClockTest, ReadPhaseTurnsTruncationIntoUnbiasedNoise) {
  qv::VirtualClock base;
  SkewedClock plain(base, 1234.4);
  SkewedClock phased(base, 1234.4);
  phased.setReadPhase(7);
  double plainSum = 0, phasedSum = 0;
  int64_t previous = phased.wallNowMs();
  const int n = 20'000;
  for (int i = 0; i < n; ++i) {
    base.advance(1);
    const double exact = static_cast<double>(base.wallNowMs()) + 1234.4;
    plainSum += static_cast<double>(plain.wallNowMs()) - exact;
    const int64_t now = phased.wallNowMs();
    EXPECT_EQ(now, phased.wallNowMs());  // one instant per base millisecond
    EXPECT_GE(now, previous);
    previous = now;
    phasedSum += static_cast<double>(now) - exact;
  }
  EXPECT_NEAR(plainSum / n, -0.4, 1e-3);
  EXPECT_NEAR(phasedSum / n, 0.0, 0.02);
}

TEST(SkewedClockTest, RateErrorAccumulates) {
  qv::VirtualClock base;
  SkewedClock fast(base, 0, 50);
  base.advance(30'000);
  EXPECT_NEAR(fast.trueOffsetMs(), 1.5, 1e-9);
  EXPECT_EQ(fast.wallNowMs() - base.wallNowMs(), 1);
}
