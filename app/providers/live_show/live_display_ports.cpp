/*
 * Wires live display control's ports to network sync and sync stability, with small functions that
 * ask the two notifiers anew at each call.
 */
#include "app/providers/live_show/live_display_ports.h"

#include "app/core/sync/sync_message.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"

namespace quorvel {

// The functions capture both notifiers by reference, so these must outlive the ports and their
// copies. Ports not assigned here stay empty for the caller to fill.
LiveDisplayPorts LiveDisplayPorts::over(NetworkSyncNotifier& sync, SyncStabilityNotifier& stability) {
  LiveDisplayPorts p;
  p.isServer = [&sync] { return sync.state().isServer; };
  p.isClient = [&sync] { return sync.state().isClient; };
  p.resetSeekCompensation = [&sync] { sync.resetSeekCompensation(); };
  p.broadcastPlaying = [&sync] { sync.broadcastPlaybackState(SyncPlaybackState::playing); };
  p.estimatedServerPosition = [&sync] { return sync.getEstimatedServerPosition(); };
  p.localToleranceMs = [&stability] { return stability.state().localToleranceMs; };
  p.recordLocalDrift = [&stability](int64_t drift) { stability.recordLocalDrift(drift); };
  p.recordCorrection = [&stability](bool isLocal) { stability.recordCorrection(isLocal); };
  return p;
}

}  // namespace quorvel
