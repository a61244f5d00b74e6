// What live display control publishes: whether a presentation runs (and of which kind), where it
// started, the last positions read from the live output and the corrections made so far.
#pragma once

#include <QtCore/QDateTime>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel {

struct LiveDisplayState {
  bool isLive = false;
  bool isControllerMode = false;
  std::optional<QDateTime> liveStartTime;
  int64_t liveStartPositionMs = 0;
  std::optional<int64_t> primaryDisplayPosition;
  std::optional<int64_t> masterGroupPositionMs;
  int totalSyncCorrections = 0;
  std::optional<QDateTime> lastSyncCorrectionTime;

  // Absent members keep the field; a set clear flag makes that field absent whatever is given.
  struct Changes {
    std::optional<bool> isLive = {};
    std::optional<bool> isControllerMode = {};
    std::optional<QDateTime> liveStartTime = {};
    std::optional<int64_t> liveStartPositionMs = {};
    std::optional<int64_t> primaryDisplayPosition = {};
    std::optional<int64_t> masterGroupPositionMs = {};
    std::optional<int> totalSyncCorrections = {};
    std::optional<QDateTime> lastSyncCorrectionTime = {};
    bool clearLiveStartTime = false;
    bool clearPrimaryDisplayPosition = false;
    bool clearMasterGroupPositionMs = false;
    bool clearLastSyncCorrectionTime = false;
  };
  LiveDisplayState copyWith(const Changes& c) const;

  bool operator==(const LiveDisplayState& o) const;
  size_t hash() const;
};

}  // namespace quorvel
