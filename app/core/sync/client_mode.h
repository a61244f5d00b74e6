// The client side of network sync: discovers servers, connects to one, measures the clock offset,
// follows the server's transport commands and interval scenes, and notices a silent server. Its
// drift correction (drift_correction.h) keeps the local playback on the server's timeline.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/sync/drift_correction.h"
#include "app/core/sync/network_sync_state.h"
#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
#include "app/core/sync/udp_service.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

class ClientMode : private DriftCorrectionOwner {
 public:
  static constexpr int kSeekHeadroomMs = DriftCorrection::kSeekHeadroomMs;
  // A client playing live that has heard nothing at all from its server for this long says so.
  // Whatever the server plays it announces itself every 5 s and answers each clock sample (five
  // positions a second come besides while it plays a scene with a duration, none with a picture
  // alone): two announcement periods and a second, so that one announcement lost or late on the
  // way is not taken for silence.
  static constexpr int64_t kServerSilentMs = 11'000;
  // A server that plays a scene with a duration sends five positions a second; one that is heard
  // (announcing, answering clock samples) but has sent no position for as long while the scene
  // here has a duration has stopped playing it (its announcements say nothing of that). The same
  // interval, so that a server's new scene, which takes a few seconds to start, is not taken for it.
  static constexpr int64_t kNoPositionsMs = kServerSilentMs;

  ClientMode(UdpService& udp, SyncSettings& settings, SyncLogPort& log, qv::Clock& clock = qv::Clock::instance());
  ~ClientMode() override;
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
  // The follow issue each time it changes (none when the client follows, is not live or is not
  // connected); the count of silent seconds changes once a second.
  qv::Broadcast<std::optional<SyncFollowIssue>>& followIssueStream() { return followIssueStream_; }
  // Why the live playback does not follow the connected server now, if it does not.
  std::optional<SyncFollowIssue> followIssue() const;

  int64_t connectedServerDurationMs() const;
  std::optional<int64_t> clockOffsetMs() const override { return clockOffsetMs_; }
  // The same offset before whole-millisecond truncation: the mean of the retained samples' exact
  // offsets. The drift correction and the server position estimate work from this one.
  std::optional<double> exactClockOffsetMs() const { return exactClockOffsetMs_; }
  // How fast the server's clock gains on this one (ms per second), from the exact offsets of the
  // recent clock syncs; none until they span long enough or after a clock was set.
  std::optional<double> clockRateMsPerS() const override { return clockRateMsPerS_; }
  // The exact offset carried forward from its clock sync to local time `localNowMs` at the
  // measured clock rate: between refreshes the offset would otherwise go stale by the rate.
  std::optional<double> timelineOffsetMs(int64_t localNowMs) const;
  std::optional<int> serverIntervalSceneIndex() const { return serverIntervalSceneIndex_; }
  std::function<void(const QString& name)> onIncompatibleServer;
  // Told of every new offset a clock synchronisation produces (the first one and each refresh).
  std::function<void(int64_t offsetMs)> onClockOffsetUpdated;

  std::optional<int64_t> getEstimatedServerPosition() const;
  // Where the server will be `aheadMs` from now in the interval scene last applied here (wrapped in
  // its length), once the server plays that scene: none until a position of that scene has come
  // since it was applied, or when the last one is more than a second old.
  std::optional<int64_t> serverPositionInAppliedScene(int64_t aheadMs) const;
  // True while the interval scene `index`, told by the server (a cue, its Go Live's first scene,
  // or the same scene started again), has yet to reach the outputs here: its start waits for the
  // server's position in it, so that it starts on the server's frame instead of at its beginning,
  // out of step by however long the two machines took to open it. A scene changed here alone
  // starts at once.
  bool appliedSceneAwaitsServer(int index) const {
    return appliedSceneAwaitsServer_ && lastAppliedSceneIndex_ == index;
  }
  void resetSeekCompensation();
  // A local scene transition has ended; `onServerTimeline` when the scene started held on the
  // server's timeline rather than at its beginning.
  void notifyLocalSceneTransitionComplete(bool onServerTimeline = false);

  // Read-outs for the owner, diagnostics and tests.
  ClientSyncState state() const { return state_; }
  bool isClockSynced() const { return isClockSynced_; }
  const std::optional<ServerInfo>& connectedServer() const { return connectedServer_; }
  std::vector<ServerInfo> servers() const { return servers_; }
  // The drift correction's read-outs (see drift_correction.h).
  int seekProjectionMs() const { return drift_.seekProjectionMs(); }
  int landingToleranceMs(int networkTolerance) const { return drift_.landingToleranceMs(networkTolerance); }
  std::optional<double> driftRateMsPerS() const { return drift_.driftRateMsPerS(); }
  int seekAimMs(int networkTolerance) const { return drift_.seekAimMs(networkTolerance); }
  bool isRecoveryGateClosed() const { return drift_.isRecoveryGateClosed(); }
  bool isRecovering() const { return drift_.isRecovering(); }
  int consecutiveDriftCount() const { return drift_.consecutiveDriftCount(); }
  int resyncAttempts() const { return drift_.resyncAttempts(); }

 private:
  void pollForServers();
  void handleMessage(const SyncMessage& m);
  void handleServerAnnounce(const SyncMessage& m);
  QCoro::Task<void> handlePlaybackStateChange(SyncMessage m);
  void handleIntervalSceneChange(const SyncMessage& m);
  // How the server named its scene: by its scene-change burst (sent only as it starts a scene) or
  // in a position (sent all along).
  enum class SceneWord { burst, position };
  void applyIntervalSceneChange(int index, SceneWord word);
  // The server said something after the last burst: a position stamped `serverTimestamp`, or an
  // announcement (none).
  void noteAfterBurst(std::optional<int64_t> serverTimestamp);
  QCoro::Task<void> performClockSync();
  // Starts a refresh of the clock offset unless one is under way.
  void refreshClock();
  // Takes a clock sync's exact offset, referring to local time `atMs`, and measures the rate.
  void recordExactOffset(int64_t atMs, double exact);
  void startServerConnectionMonitor();
  void checkServerConnection();
  // The connected server was heard (any datagram of it, a clock answer included).
  void updateLastServerMessageTime();
  bool fromConnectedServer(const SyncMessage& m) const;
  void publishServers();
  void handleTimestampedPosition(const SyncMessage& m);
  // Publishes the follow issue when it changed.
  void checkFollowIssue();
  // The server's interval scene is one this show has (or either is not known).
  bool serverSceneIsHere() const;

  // What the drift correction reads of the session, and tells it.
  int64_t elapsedSinceServerTime(int64_t localNowMs, int64_t serverTimestamp) const override;
  std::optional<int> appliedSceneIndex() const override { return lastAppliedSceneIndex_; }
  void setState(ClientSyncState state) override { state_ = state; }
  void publishStatus(const QString& s) override { statusStream_.add(s); }

  UdpService& udp_;
  SyncSettings& settings_;
  SyncLogPort& log_;
  qv::Clock& clock_;
  qv::Timer discoveryTimer_;
  qv::Timer clockResyncTimer_;
  qv::Timer connectionMonitorTimer_;
  qv::Timer followWatchTimer_;
  qv::Subscription messageSubscription_;
  ClientSyncState state_ = ClientSyncState::idle;
  std::vector<ServerInfo> servers_;
  std::optional<ServerInfo> connectedServer_;
  // When the connected server was last heard (or the connect), and when its last position came
  // (or the connect).
  std::optional<int64_t> lastServerMessageTime_;
  std::optional<int64_t> lastPositionTime_;
  std::optional<SyncFollowIssue> publishedFollowIssue_;
  std::optional<int64_t> clockOffsetMs_;
  std::optional<double> exactClockOffsetMs_;
  // The local time the exact offset refers to (the mean of its samples' midpoints), the exact
  // offsets of the recent clock syncs with their times, and the clock rate measured from them.
  int64_t exactOffsetAtMs_ = 0;
  std::vector<std::pair<int64_t, double>> offsetHistory_;
  std::optional<double> clockRateMsPerS_;
  bool isClockSynced_ = false;
  // A refresh found no server: the last good offset stands (and the correction goes on with it)
  // until a refresh succeeds, which the next message from the server starts.
  bool refreshPending_ = false;
  bool refreshUnderWay_ = false;
  bool serverLostReported_ = false;
  std::optional<int64_t> refPositionMs_;
  std::optional<int64_t> refServerTimestamp_;
  std::optional<int64_t> refDurationMs_;
  // The scene index of the last position kept as the reference, and when it came; when the
  // interval scene last applied here was applied.
  std::optional<int> refSceneIndex_;
  std::optional<int64_t> refReceivedMs_;
  int64_t sceneAppliedMs_ = 0;
  bool appliedSceneAwaitsServer_ = false;
  // The last scene-change burst. Its datagrams carry nothing but the scene's index, so a copy is
  // told from a new burst of the same scene by what the server said between them: a burst's copies
  // go out within kBurstCopiesMs of its first, so once the server has said something it could only
  // say later than that (a position stamped later than the server's clock read when the first copy
  // was handled here, plus that span; a second announcement, which comes 5 s after the first),
  // the next burst of the scene is a new one. When the client got round to a copy tells nothing: a
  // machine short of processor time handles all three late.
  struct Burst {
    int index = 0;
    // The server's time by which the first copy had been sent at the latest; none without an offset.
    std::optional<int64_t> sentByServerMs;
    int announcementsSince = 0;
    bool over = false;
  };
  std::optional<Burst> lastBurst_;
  ClientCallbacks cb_;
  DriftCorrection drift_{*this, cb_, settings_, log_, clock_};
  std::vector<QString> rejectedPeers_;
  std::optional<int> lastAppliedSceneIndex_;
  std::optional<int> serverIntervalSceneIndex_;
  qv::Broadcast<std::vector<ServerInfo>> serversStream_;
  qv::Broadcast<QString> statusStream_;
  qv::Broadcast<ServerInfo> serverLostStream_;
  qv::Broadcast<std::optional<SyncFollowIssue>> followIssueStream_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
