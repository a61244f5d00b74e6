// The process-wide holder of sync quality: takes drift samples, corrections and clock-jitter
// reports of the network and local sources, adapts the tolerances in automatic mode and publishes
// everything as one SyncStabilityState.
#pragma once

#include <optional>
#include <vector>

#include "app/core/sync/sync_ports.h"
#include "app/core/sync/sync_stability_metrics.h"
#include "app/core/sync/sync_stability_state.h"
#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

class SyncStabilityNotifier : public qv::Notifier<SyncStabilityState> {
 public:
  SyncStabilityNotifier(SyncSettings& settings, SyncLogPort& log, qv::Clock& clock = qv::Clock::instance());
  ~SyncStabilityNotifier() override;

  void recordLocalDrift(int64_t driftMs);
  void recordNetworkDrift(int64_t driftMs);
  void recordClockOffsetJitter(double jitterMs);
  void recordCorrection(bool isLocal);
  void setNetworkRecovering(bool recovering);
  // A client connects to another server: the network figures measured so far (drift samples,
  // corrections, the tolerance learned from them, the grade) are of the one before and start
  // again from nothing.
  void startNetworkAfresh();
  std::vector<int64_t> localDriftHistory() const { return localMetrics_.driftHistory(); }
  std::vector<int64_t> networkDriftHistory() const { return networkMetrics_.driftHistory(); }

  void dispose() override;

 private:
  static SyncStabilityState build(SyncSettings& settings, int& localTolerance, int& networkTolerance);
  bool isInGracePeriod(const std::optional<int64_t>& t) const;
  void recalculate(bool isNetwork);
  int applyAdaptationWithAccumulator(int current, int target, bool isNetwork, double elapsedSeconds);
  void updateStateFromMetrics();
  void cleanup();

  SyncLogPort& log_;
  qv::Clock& clock_;
  SyncStabilityMetrics networkMetrics_;
  SyncStabilityMetrics localMetrics_;
  std::optional<int64_t> lastNetworkRecalculation_;
  std::optional<int64_t> lastLocalRecalculation_;
  int networkToleranceMs_ = 50;
  int localToleranceMs_ = 15;
  bool networkFastLearningApplied_ = false;
  bool localFastLearningApplied_ = false;
  double networkTighteningAccumulator_ = 0;
  double localTighteningAccumulator_ = 0;
  std::optional<int64_t> lastNetworkCorrection_;
  std::optional<int64_t> lastLocalCorrection_;
  bool networkLearningStarted_ = false;
};

}  // namespace quorvel
