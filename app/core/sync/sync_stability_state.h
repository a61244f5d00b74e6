// What the sync-quality machinery publishes: tolerances, grades and figures of the network and the
// local drift sources.
#pragma once

#include "app/core/sync/sync_figures.h"
#include "app/core/sync/sync_stability_metrics.h"

namespace quorvel {

// The drift figures come with the mode and the grades they lead to.
struct SyncStabilityState : SyncFigures {
  bool isAutomaticMode = true;
  SyncAggressiveness aggressiveness = SyncAggressiveness::balanced;
  int localToleranceMs = 15;
  int networkToleranceMs = 50;
  SyncQuality networkQuality = SyncQuality::good;
  SyncQuality localQuality = SyncQuality::good;

  bool operator==(const SyncStabilityState&) const = default;
};

}  // namespace quorvel
