/*
 * Turns drift readings in milliseconds into a spread, a quality grade and a tolerance. Each
 * reading goes into several rings at once; the standard deviation of the magnitudes is the one
 * figure that both the grades and the tolerance formulas start from. Corrections counted over the
 * last minute widen a measured tolerance, and below 15 samples fixed starting values are returned
 * instead. Figures are worked out from the rings on every call, so nothing has to be refreshed
 * after a reading.
 */
#include "app/core/sync/sync_stability_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel {

// A capacity below 1 becomes 1, so the modulo in add never divides by zero. slots_ is sized from
// capacity_, which works because capacity_ is declared first.
CircularBuffer::CircularBuffer(int capacity) : capacity_(std::max(1, capacity)), slots_(capacity_) {}

void CircularBuffer::add(int64_t value) {
  slots_[writeIndex_] = value;
  writeIndex_ = (writeIndex_ + 1) % capacity_;
  // Once count_ has reached the capacity, writeIndex_ points at the oldest value, which the next
  // add replaces.
  if (count_ < capacity_) ++count_;
}

void CircularBuffer::clear() {
  std::fill(slots_.begin(), slots_.end(), std::nullopt);
  writeIndex_ = 0;
  count_ = 0;
}

std::vector<int64_t> CircularBuffer::toList() const {
  std::vector<int64_t> out;
  out.reserve(count_);
  if (count_ < capacity_) {
    for (int i = 0; i < count_; ++i) out.push_back(*slots_[i]);
  } else {
    // With capacity 3 and the values 1, 2, 3, 4 added, the slots hold 4, 2, 3 and writeIndex_ is
    // 1, so reading from there gives 2, 3, 4.
    for (int i = 0; i < capacity_; ++i) out.push_back(*slots_[(writeIndex_ + i) % capacity_]);
  }
  return out;
}

double CircularBuffer::mean() const {
  if (count_ == 0) return 0;
  double sum = 0;
  for (auto v : toList()) sum += static_cast<double>(v);
  return sum / count_;
}

double CircularBuffer::standardDeviation() const {
  if (count_ < 2) return 0;
  const double m = mean();
  double acc = 0;
  for (auto v : toList()) acc += (v - m) * (v - m);
  return std::sqrt(acc / count_);
}

QString syncQualityDisplayName(SyncQuality q) {
  switch (q) {
    case SyncQuality::excellent: return "Excellent";
    case SyncQuality::good: return "Good";
    case SyncQuality::fair: return "Fair";
    case SyncQuality::poor: return "Poor";
  }
  return {};
}

QString syncQualityToString(SyncQuality q) {
  switch (q) {
    case SyncQuality::excellent: return "SyncQuality.excellent";
    case SyncQuality::good: return "SyncQuality.good";
    case SyncQuality::fair: return "SyncQuality.fair";
    case SyncQuality::poor: return "SyncQuality.poor";
  }
  return {};
}

QString syncAggressivenessDisplayName(SyncAggressiveness a) {
  switch (a) {
    case SyncAggressiveness::strict: return "Strict";
    case SyncAggressiveness::balanced: return "Balanced";
    case SyncAggressiveness::relaxed: return "Relaxed";
  }
  return {};
}

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

SyncStabilityMetrics::SyncStabilityMetrics(qv::Clock& clock) : clock_(clock) {}

void SyncStabilityMetrics::recordDrift(int64_t d) {
  const int64_t m = std::llabs(d);
  driftSamples_.add(d);
  absoluteSamples_.add(m);
  recentAbsoluteSamples_.add(m);
  currentSecondSamples_.push_back(m);
  const int64_t now = clock_.wallNowMs();
  // The first reading closes an entry at once, so it stands alone in the history. After that,
  // readings gather until a second has passed, and the one that closes the entry is part of its
  // mean: 10 at 0 ms, 20 at 400 ms and 30 at 1000 ms give the entries 10 and 25.
  if (!lastHistoryAt_ || now - *lastHistoryAt_ >= 1000) {
    if (!currentSecondSamples_.empty()) {
      double sum = 0;
      for (auto v : currentSecondSamples_) sum += static_cast<double>(v);
      history_.add(roundHalfAway(sum / static_cast<double>(currentSecondSamples_.size())));
      currentSecondSamples_.clear();
    }
    lastHistoryAt_ = now;
  }
  if (!fastLearningCompleteAt_ && driftSamples_.count() >= 15) fastLearningCompleteAt_ = now;
}

// Just the newest 20 times are kept, which also caps correctionsPerMinute at 20. The loosening
// reaches its own limit at 8, so the cap does not affect tolerances.
void SyncStabilityMetrics::recordCorrection() {
  correctionTimes_.push_back(clock_.wallNowMs());
  while (correctionTimes_.size() > 20) correctionTimes_.erase(correctionTimes_.begin());
}

void SyncStabilityMetrics::reset() {
  driftSamples_.clear();
  absoluteSamples_.clear();
  recentAbsoluteSamples_.clear();
  history_.clear();
  currentSecondSamples_.clear();
  correctionTimes_.clear();
  lastHistoryAt_.reset();
  fastLearningCompleteAt_.reset();
  clockOffsetJitterMs = 0;
}

double SyncStabilityMetrics::correctionsPerMinute() const {
  if (correctionTimes_.empty()) return 0;
  const int64_t cutoff = clock_.wallNowMs() - 60'000;
  int n = 0;
  // A correction exactly 60 seconds old no longer counts.
  for (auto t : correctionTimes_) n += t > cutoff;
  return n;
}

SyncQuality SyncStabilityMetrics::quality() const {
  const double s = driftStdDev();
  if (s <= 15) return SyncQuality::excellent;
  if (s <= 25) return SyncQuality::good;
  if (s <= 40) return SyncQuality::fair;
  return SyncQuality::poor;
}

// Limits are tighter than in quality: a spread of 12 ms is excellent there but only fair here.
SyncQuality SyncStabilityMetrics::localQuality() const {
  const double s = driftStdDev();
  if (s <= 5) return SyncQuality::excellent;
  if (s <= 10) return SyncQuality::good;
  if (s <= 20) return SyncQuality::fair;
  return SyncQuality::poor;
}

QString SyncStabilityMetrics::toString() const {
  return "SyncStabilityMetrics(samples: " + QString::number(sampleCount()) +
         ", jitter: " + QString::number(driftStdDev(), 'f', 1) + "ms, quality: " + syncQualityDisplayName(quality()) +
         ")";
}

namespace {
double kLocal(SyncAggressiveness a) {
  switch (a) {
    case SyncAggressiveness::strict: return 1.5;
    case SyncAggressiveness::balanced: return 2.0;
    case SyncAggressiveness::relaxed: return 2.5;
  }
  return 2.0;
}
double kNetwork(SyncAggressiveness a) {
  switch (a) {
    case SyncAggressiveness::strict: return 2.0;
    case SyncAggressiveness::balanced: return 2.5;
    case SyncAggressiveness::relaxed: return 3.0;
  }
  return 2.5;
}
int64_t clampI(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Applied before the callers clamp, so a loosened value still ends within their range.
int64_t loosen(int64_t v, const SyncStabilityMetrics& m) {
  const double l = AdaptiveToleranceCalculator::_correctionLooseningFor(m.correctionsPerMinute());
  if (l > 1) v = roundHalfAway(static_cast<double>(v) * l);
  return v;
}
}  // namespace

// Up to 2 corrections a minute change nothing; 4 give a factor of 1.5, and from 8 on it stays at
// 2.5.
double AdaptiveToleranceCalculator::_correctionLooseningFor(double c) {
  if (c <= 2) return 1.0;
  return std::clamp(1 + 0.5 * (c / 2 - 1), 1.0, 2.5);
}

int AdaptiveToleranceCalculator::calculateLocalTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a) {
  if (m.sampleCount() < 15) return 15;
  // A spread of 4 ms, balanced, gives 8 + 2 = 10; with 4 corrections in the last minute that
  // becomes 15.
  int64_t v = roundHalfAway(m.driftStdDev() * kLocal(a)) + 2;
  v = loosen(v, m);
  return static_cast<int>(clampI(v, 3, 50));
}

int AdaptiveToleranceCalculator::calculateTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a) {
  if (m.sampleCount() < 15) return 50;
  int64_t v = roundHalfAway(m.driftStdDev() * kNetwork(a)) + 5;
  v = loosen(v, m);
  return static_cast<int>(clampI(v, 10, 200));
}

int AdaptiveToleranceCalculator::calculateNetworkTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a) {
  // The sample check above is needed although calculateTolerance repeats it: without it, jitter
  // would be added to the starting value of 50.
  if (m.sampleCount() < 15) return 50;
  int64_t v = calculateTolerance(m, a);
  // Half the jitter is added to an already clamped value, hence the second clamp. A jitter of 12
  // ms turns 30 into 36.
  if (m.clockOffsetJitterMs > 5) v += roundHalfAway(m.clockOffsetJitterMs * 0.5);
  return static_cast<int>(clampI(v, 10, 200));
}

int AdaptiveToleranceCalculator::estimateFromClockJitter(SyncAggressiveness a, double j) {
  // Needs no drift samples. A jitter of 4 ms, balanced, gives 17.5, rounded to 18, plus 5 makes
  // 23; no jitter gives the lower limit of 10.
  return static_cast<int>(clampI(roundHalfAway(j * 1.75 * kNetwork(a)) + 5, 10, 200));
}

}  // namespace quorvel
