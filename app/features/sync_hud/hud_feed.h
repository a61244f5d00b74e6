// What the main window sends the heads-up window twice a second: one snapshot of the sync figures
// (stability, network role, the window's own layout flag, the live output's need for local sync
// and both drift histories), and the guard that keeps the window from being toggled twice within
// 200 ms. Plain logic: the main screen reads its notifiers and hands the values in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/services/window_event.h"
#include "app/core/sync/network_sync_state.h"
#include "app/core/sync/sync_stability_state.h"

namespace quorvel {

// The heads-up window's state as the main window keeps it. Nothing changes it: the window has one
// layout, and the flag only travels with the data.
struct SyncHudState {
  bool isCompactMode = false;
};

struct HudFeedSources {
  SyncStabilityState stability;
  NetworkSyncState network;
  SyncHudState hud;
  // Whether the live output needs local sync between its displays (true when nothing is live).
  bool requiresLocalSync = true;
  // One point per second, oldest first.
  std::vector<int64_t> networkDriftHistory;
  std::vector<int64_t> localDriftHistory;
};

// One snapshot of the heads-up data.
SyncHudDataEvent buildHudData(const HudFeedSources& sources);

// Accepts a toggle unless the last accepted one is less than 200 ms old (all toggle sources share
// it: the keys, the live output's toggle and the window's own request).
class HudToggleDebounce {
 public:
  static constexpr int64_t kMinimumGapMs = 200;
  // True (and remembered) when the toggle at `nowMs` (steady clock) is to be carried out.
  bool accept(int64_t nowMs);

 private:
  std::optional<int64_t> lastAcceptedMs_;
};

}  // namespace quorvel
