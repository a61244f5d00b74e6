// The client side of network sync: discovers servers, connects to one, measures the clock offset,
// follows the server's transport commands and interval scenes, notices a silent server, and keeps
// the local playback on the server's timeline (drift correction with a learned seek projection,
// grace and settling windows, loop-wrap handling and decoder-stall recovery).
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

enum class ClientSyncState { idle, discovering, connecting, synced, resyncing };

// A least-squares line through (time, value) samples: how fast the value moves.
class LineFit {
 public:
  void add(int64_t timeMs, double value);
  void reset() { *this = LineFit(); }
  int count() const { return count_; }
  // Time between the first and the last sample (ms).
  int64_t spanMs() const { return count_ == 0 ? 0 : lastMs_ - firstMs_; }
  // The slope in value per second of time; none with fewer than two distinct times.
  std::optional<double> slopePerS() const;

 private:
  int count_ = 0;
  int64_t firstMs_ = 0;
  int64_t lastMs_ = 0;
  double sumT_ = 0, sumV_ = 0, sumTT_ = 0, sumTV_ = 0;  // t in s since the first sample
};

// What the client needs of the local playback; every member may be empty.
struct ClientCallbacks {
  // With `dueInMs`, the position must be on screen that long after the call (a held seek, for
  // corrections); without it a plain seek.
  std::function<QCoro::Task<void>(int64_t positionMs, std::optional<int64_t> dueInMs)> onSeek;
  std::function<QCoro::Task<void>()> onPlay;
  std::function<QCoro::Task<void>()> onPause;
  std::function<void(int sceneIndex)> onIntervalSceneChange;
  std::function<QCoro::Task<bool>()> onStallRecovery;
  std::function<std::optional<int64_t>()> getLocalPosition;
  std::function<int64_t()> getLocalDuration;
  std::function<std::optional<bool>()> isLive;
  std::function<std::optional<int>()> getNetworkTolerance;
  std::function<void(double jitterMs)> onClockOffsetJitter;
  std::function<void()> onCorrection;
  std::function<void(int64_t driftMs)> onNetworkDrift;
  std::function<void(bool recovering)> onRecoveringChanged;
};

class ClientMode {
 public:
  // A corrective seek is held: it asks for its position on screen at projection + kSeekHeadroomMs
  // after the command, and aims that much further, so that where it lands no longer depends on how
  // long the seek takes as long as it finishes within that budget. The live output's key-frame
  // seeks on all-intra content took 231-300 ms (p95 270-289) in the measured runs; with the default
  // 250 ms projection this covers the longest of them with 30 ms to spare. A seek that overruns
  // lands late, and the learning from where it landed raises the projection, which widens the
  // budget.
  static constexpr int kSeekHeadroomMs = 80;

  ClientMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock = qv::Clock::instance());
  ~ClientMode();
  ClientMode(const ClientMode&) = delete;
  ClientMode& operator=(const ClientMode&) = delete;

  QCoro::Task<void> startDiscovery();
  void stopDiscovery();
  // Throws SyncError("Clock sync failed with <name>") when no clock sample succeeds.
  QCoro::Task<void> connectToServer(ServerInfo server, ClientCallbacks callbacks);
  void disconnect();
  void stop();
  // Asks the connected server for parts of its configuration (datagram 330 with `flags`) and
  // gives the reply's JSON text (datagram 331 from the server's address); none without a
  // connected server, on a send failure, on an empty reply, or after 5 s without one.
  QCoro::Task<std::optional<QString>> requestServerConfig(QString flags);

  qv::Broadcast<std::vector<ServerInfo>>& serversStream() { return serversStream_; }
  qv::Broadcast<QString>& syncStatusStream() { return statusStream_; }
  qv::Broadcast<ServerInfo>& serverLostStream() { return serverLostStream_; }

  int64_t connectedServerDurationMs() const;
  std::optional<int64_t> clockOffsetMs() const { return clockOffsetMs_; }
  // The same offset before whole-millisecond truncation: the mean of the retained samples' exact
  // offsets. The drift correction and the server position estimate work from this one.
  std::optional<double> exactClockOffsetMs() const { return exactClockOffsetMs_; }
  // How fast the server's clock gains on this one (ms per second), from the exact offsets of the
  // recent clock syncs; none until they span long enough or after a clock was set.
  std::optional<double> clockRateMsPerS() const { return clockRateMsPerS_; }
  // The exact offset carried forward from its clock sync to local time `localNowMs` at the
  // measured clock rate: between refreshes the offset would otherwise go stale by the rate.
  std::optional<double> timelineOffsetMs(int64_t localNowMs) const;
  std::optional<int> serverIntervalSceneIndex() const { return serverIntervalSceneIndex_; }
  std::function<void(const QString& name)> onIncompatibleServer;
  // Told of every new offset a clock synchronisation produces (the first one and each refresh).
  std::function<void(int64_t offsetMs)> onClockOffsetUpdated;

  std::optional<int64_t> getEstimatedServerPosition() const;
  void resetSeekCompensation();
  void notifyLocalSceneTransitionComplete();

  // Read-outs for the owner, diagnostics and tests.
  ClientSyncState state() const { return state_; }
  bool isClockSynced() const { return isClockSynced_; }
  const std::optional<ServerInfo>& connectedServer() const { return connectedServer_; }
  std::vector<ServerInfo> servers() const { return servers_; }
  int seekProjectionMs() const { return seekProjectionMs_; }
  // How far seeks are expected to miss, as the landing of a seek is judged (ms).
  int landingToleranceMs(int networkTolerance) const;
  // How fast the drift moved over the last stretch long enough to measure it (ms per second;
  // negative: the local playback gains on the server), none before one was measured.
  std::optional<double> driftRateMsPerS() const { return driftRateMsPerS_; }
  // What a corrective seek made now adds to its target so that the drift after landing sits on
  // the side the drift moves away from (ms).
  int seekAimMs(int networkTolerance) const;
  bool isRecoveryGateClosed() const { return recoveryGate_; }
  bool isRecovering() const { return isRecovering_; }
  int consecutiveDriftCount() const { return consecutiveDriftCount_; }
  int resyncAttempts() const { return resyncAttempts_; }

 private:
  void pollForServers();
  void handleMessage(const SyncMessage& m);
  void handleServerAnnounce(const SyncMessage& m);
  QCoro::Task<void> handlePlaybackStateChange(SyncMessage m);
  void handleIntervalSceneChange(const SyncMessage& m);
  void applyIntervalSceneChange(int index, const QString& source);
  QCoro::Task<void> performClockSync();
  // Takes a clock sync's exact offset, referring to local time `atMs`, and measures the rate.
  void recordExactOffset(int64_t atMs, double exact);
  void startServerConnectionMonitor();
  void checkServerConnection();
  void updateLastServerMessageTime();
  bool fromConnectedServer(const SyncMessage& m) const;
  void publishStatus(const QString& s) { statusStream_.add(s); }
  void publishServers();

  // Drift correction.
  QCoro::Task<void> handleTimestampedPosition(SyncMessage m);
  QCoro::Task<void> performResync(int64_t target, bool learnFromResult = true);
  QCoro::Task<bool> safeSeek(int64_t position, std::optional<int64_t> dueInMs = std::nullopt);
  // Back to the default projection, with no seek delay measured.
  void forgetSeekDelays();
  bool isDecoderStall(int64_t localPosition) const;
  void triggerStallRecovery(int64_t drift, int64_t localPosition);
  QCoro::Task<void> runStallRecovery(std::function<QCoro::Task<bool>()> fn, int generation);
  void resetRecoveryGate();
  void resetCorrectionState();
  int toleranceNow() const;
  // Server clock time minus `serverTimestamp` at local time `localNowMs`, in whole ms.
  int64_t elapsedSinceServerTime(int64_t localNowMs, int64_t serverTimestamp) const;

  UdpService& udp_;
  SyncSettings& settings_;
  SyncLogPort& log_;
  qv::Clock& clock_;
  qv::Timer discoveryTimer_;
  qv::Timer clockResyncTimer_;
  qv::Timer connectionMonitorTimer_;
  qv::Subscription messageSubscription_;
  ClientSyncState state_ = ClientSyncState::idle;
  std::vector<ServerInfo> servers_;
  std::optional<ServerInfo> connectedServer_;
  std::optional<int64_t> lastServerMessageTime_;
  std::optional<int64_t> clockOffsetMs_;
  std::optional<double> exactClockOffsetMs_;
  // The local time the exact offset refers to (the mean of its samples' midpoints), the exact
  // offsets of the recent clock syncs with their times, and the clock rate measured from them.
  int64_t exactOffsetAtMs_ = 0;
  std::vector<std::pair<int64_t, double>> offsetHistory_;
  std::optional<double> clockRateMsPerS_;
  bool isClockSynced_ = false;
  int consecutiveDriftCount_ = 0;
  int resyncAttempts_ = 0;
  std::optional<int64_t> lastLoggedTarget_;
  int seekProjectionMs_ = 250;
  // The delays of corrective seeks measured from where they landed: how many (up to the
  // averaging window), their mean and spread; the projection the last seek was made with; the
  // refinement seeks made in a row for landings inside the tolerance.
  int seekDelayCount_ = 0;
  double seekDelayMeanMs_ = 0;
  double seekDelayVarMs2_ = 0;
  int projectionAtResync_ = 250;
  int aimAtResync_ = 0;
  // The judged samples inside the tolerance since the last corrective seek landed, and the rate
  // measured from the last such stretch long enough to trust.
  LineFit driftFit_;
  std::optional<double> driftRateMsPerS_;
  int landingRefinements_ = 0;
  bool learnFromNextSample_ = false;
  bool serverLostReported_ = false;
  std::optional<int64_t> lastServerPosition_;
  std::optional<int64_t> lastLocalPosition_;
  std::optional<int64_t> loopTransitionTime_;
  bool isRecovering_ = false;
  std::optional<int64_t> lastResyncTime_;
  std::optional<int64_t> seekTargetAtResync_;
  // When the corrective seek the live output has not reported landed yet was asked for.
  std::optional<int64_t> seekUnderWaySince_;
  // A local scene transition has ended and no sample has been judged since.
  bool sceneStartPending_ = false;
  bool recoveryGate_ = false;
  int recoveryGeneration_ = 0;
  std::optional<int64_t> lastServerDurationMs_;
  std::optional<int64_t> refPositionMs_;
  std::optional<int64_t> refServerTimestamp_;
  std::optional<int64_t> refDurationMs_;
  ClientCallbacks cb_;
  std::vector<QString> rejectedPeers_;
  std::optional<int> lastAppliedSceneIndex_;
  std::optional<int> serverIntervalSceneIndex_;
  qv::Broadcast<std::vector<ServerInfo>> serversStream_;
  qv::Broadcast<QString> statusStream_;
  qv::Broadcast<ServerInfo> serverLostStream_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
