// Statistics of one drift source (network or local) and the tolerance formulas derived from them.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/clock.h"

namespace quorvel {

// Fixed-capacity ring of integers; the oldest value is overwritten once full.
class CircularBuffer {
 public:
  explicit CircularBuffer(int capacity);
  void add(int64_t value);
  void clear();
  std::vector<int64_t> toList() const;  // oldest first
  double mean() const;
  double standardDeviation() const;  // population; 0 below two values
  int count() const { return count_; }
  int capacity() const { return capacity_; }
  int writeIndex() const { return writeIndex_; }

 private:
  int capacity_;
  // Slots not yet written are empty. toList dereferences only those that count_ vouches for, so
  // count_ and writeIndex_ must change together with the slots.
  std::vector<std::optional<int64_t>> slots_;
  int writeIndex_ = 0;
  int count_ = 0;
};

enum class SyncQuality { excellent, good, fair, poor };
enum class SyncAggressiveness { strict, balanced, relaxed };

QString syncQualityDisplayName(SyncQuality q);                // "Excellent" …
QString syncQualityToString(SyncQuality q);                   // "SyncQuality.excellent" …
QString syncAggressivenessDisplayName(SyncAggressiveness a);  // "Strict" …

// Rounds halves away from zero.
int64_t roundHalfAway(double v);

class SyncStabilityMetrics {
 public:
  explicit SyncStabilityMetrics(qv::Clock& clock = qv::Clock::instance());

  void recordDrift(int64_t driftMs);
  void recordCorrection();
  void reset();

  // Stops rising at 150, the ring's capacity, so it is no total of all readings.
  int sampleCount() const { return driftSamples_.count(); }
  std::vector<int64_t> driftHistory() const { return history_.toList(); }
  double correctionsPerMinute() const;
  double recentMeanAbsoluteDrift() const { return recentAbsoluteSamples_.mean(); }
  // Taken over magnitudes, so readings of +20 and -20 count as equal and add no spread.
  double driftStdDev() const { return absoluteSamples_.standardDeviation(); }
  SyncQuality quality() const;
  SyncQuality localQuality() const;
  bool hasEnoughSamplesForFastLearning() const { return sampleCount() >= 15; }
  bool isFastLearningComplete() const { return fastLearningCompleteAt_.has_value(); }
  QString toString() const;

  // Written from outside and not by recordDrift; calculateNetworkTolerance adds half of it when it
  // exceeds 5.
  double clockOffsetJitterMs = 0;

 private:
  // Held by reference, so the clock must outlive this object.
  qv::Clock& clock_;
  CircularBuffer driftSamples_{150};
  CircularBuffer absoluteSamples_{150};
  CircularBuffer recentAbsoluteSamples_{25};
  // Entries are at least a second apart, so a full ring spans about 30 minutes or more.
  CircularBuffer history_{1800};
  // Magnitudes gathered since the last history entry; emptied when the next one is written.
  std::vector<int64_t> currentSecondSamples_;
  std::optional<int64_t> lastHistoryAt_;
  std::vector<int64_t> correctionTimes_;
  // Set once, by the reading that brings the count to 15, and kept until reset.
  std::optional<int64_t> fastLearningCompleteAt_;
};

// Keeps no state: the same metrics, clock time and aggressiveness give the same tolerance, in
// whole milliseconds.
struct AdaptiveToleranceCalculator {
  static int calculateLocalTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a);
  static int calculateTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a);
  static int calculateNetworkTolerance(const SyncStabilityMetrics& m, SyncAggressiveness a);
  static int estimateFromClockJitter(SyncAggressiveness a, double jitterMs);
  static double _correctionLooseningFor(double correctionsPerMinute);
};

}  // namespace quorvel
