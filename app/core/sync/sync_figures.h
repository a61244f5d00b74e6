// The figures the drift measurements yield for the network and the local source: jitter, mean
// drift, corrections, learning and samples. The sync-quality state holds them and the heads-up
// window's data carries them over unchanged, so both take them from here.
#pragma once

#include <cstdint>

namespace quorvel {

struct SyncFigures {
  double localJitterMs = 0;
  double networkJitterMs = 0;
  double localMeanDriftMs = 0;
  double networkMeanDriftMs = 0;
  double clockOffsetJitterMs = 0;
  double networkCorrectionsPerMinute = 0;
  double localCorrectionsPerMinute = 0;
  bool isNetworkFastLearningComplete = false;
  bool isLocalFastLearningComplete = false;
  int64_t networkSampleCount = 0;
  int64_t localSampleCount = 0;
  bool isNetworkRecovering = false;

  bool operator==(const SyncFigures&) const = default;
};

}  // namespace quorvel
