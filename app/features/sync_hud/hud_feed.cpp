/*
 * Flattens the main window's sync states into one event for the heads-up window, and limits how
 * often that window is toggled. buildHudData is a pure copy with names turned into standard
 * strings; HudToggleDebounce remembers a single time between calls.
 */
#include "app/features/sync_hud/hud_feed.h"

#include "app/core/sync/sync_stability_metrics.h"

namespace quorvel {

SyncHudDataEvent buildHudData(const HudFeedSources& in) {
  const SyncStabilityState& s = in.stability;
  SyncHudDataEvent d;
  static_cast<SyncFigures&>(d) = s;  // the drift figures, as the sync-quality state has them
  d.isAutomaticMode = s.isAutomaticMode;
  d.aggressivenessName = syncAggressivenessDisplayName(s.aggressiveness).toStdString();
  d.localToleranceMs = s.localToleranceMs;
  d.networkToleranceMs = s.networkToleranceMs;
  d.networkQualityName = syncQualityDisplayName(s.networkQuality).toStdString();
  d.localQualityName = syncQualityDisplayName(s.localQuality).toStdString();
  d.isServer = in.network.isServer;
  d.isClient = in.network.isClient;
  if (in.network.connectedServer) d.connectedServerName = in.network.connectedServer->name().toStdString();
  d.clockOffsetMs = in.network.clockOffsetMs;
  d.isCompactMode = in.hud.isCompactMode;
  d.requiresLocalSync = in.requiresLocalSync;
  d.networkDriftHistory = in.networkDriftHistory;
  d.localDriftHistory = in.localDriftHistory;
  // An issue is passed on only for a client, so one left in the state after the client role ended
  // is not reported. The seconds and the scene number are filled only for the kinds that use them.
  if (const std::optional<SyncFollowIssue>& issue = in.network.followIssue; issue && in.network.isClient) {
    switch (issue->kind) {
      case SyncFollowIssue::Kind::durationsDiffer: d.networkFollowIssue = "durationsDiffer"; break;
      case SyncFollowIssue::Kind::serverSilent:
        d.networkFollowIssue = "serverSilent";
        d.serverSilentSeconds = issue->silentSeconds;
        break;
      case SyncFollowIssue::Kind::noPositions:
        d.networkFollowIssue = "noPositions";
        d.serverSilentSeconds = issue->silentSeconds;
        break;
      case SyncFollowIssue::Kind::serverSceneMissing:
        d.networkFollowIssue = "serverSceneMissing";
        // The index counts from 0 and the shown number from 1. Widening before the addition keeps
        // the largest index from overflowing.
        d.serverSceneNumber = int64_t{issue->serverSceneIndex} + 1;
        break;
    }
  }
  return d;
}

bool HudToggleDebounce::accept(int64_t nowMs) {
  // A refused toggle does not move the remembered time. After one accepted at 1000 ms, 1150 is
  // refused and 1200 accepted, so steady rapid requests cannot block the toggle for good. The
  // first toggle passes, as no time is stored yet.
  if (lastAcceptedMs_ && nowMs - *lastAcceptedMs_ < kMinimumGapMs) return false;
  lastAcceptedMs_ = nowMs;
  return true;
}

}  // namespace quorvel
