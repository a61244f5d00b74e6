// What the sync-quality machinery publishes: tolerances, grades and figures of the network and the
// local drift sources.
#pragma once

#include "app/core/sync/sync_stability_metrics.h"

namespace quorvel {

struct SyncStabilityState {
  bool isAutomaticMode = true;
  SyncAggressiveness aggressiveness = SyncAggressiveness::balanced;
  int localToleranceMs = 15;
  int networkToleranceMs = 50;
  SyncQuality networkQuality = SyncQuality::good;
  SyncQuality localQuality = SyncQuality::good;
  double localJitterMs = 0;
  double networkJitterMs = 0;
  double localMeanDriftMs = 0;
  double networkMeanDriftMs = 0;
  double clockOffsetJitterMs = 0;
  double networkCorrectionsPerMinute = 0;
  double localCorrectionsPerMinute = 0;
  bool isNetworkFastLearningComplete = false;
  bool isLocalFastLearningComplete = false;
  int networkSampleCount = 0;
  int localSampleCount = 0;
  bool isNetworkRecovering = false;

  bool operator==(const SyncStabilityState&) const = default;
};

}  // namespace quorvel
