// Keeps the local playback on the connected server's timeline: judges each of the server's
// position samples against the local position, and corrects the drift: a small one by playing a
// little faster or slower until it is made up (a nudge: the picture never stands still), a larger
// one with held seeks made ahead by a learned seek projection; grace and settling windows after a
// correction, loop wraps, scene starts and decoder-stall recovery. The network sync client
// session owns one.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/sync/live_output_ports.h"
#include "app/core/sync/sync_message.h"
#include "app/core/sync/sync_ports.h"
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
  // Moves the local picture by `gainMs` (back, when negative) over the next `overMs` without
  // stopping it, then plays on at its own rate; true once that is over, false when it was not
  // made (a correction is then a held seek).
  std::function<QCoro::Task<bool>(int64_t gainMs, int64_t overMs)> onNudge;
  // Whether the output's sound is heard (none: taken as heard). A nudge changes the sound's speed
  // with the picture's, so an output that is heard is nudged only as much as the ear does not hear.
  std::function<bool()> isAudible;
  std::function<QCoro::Task<void>()> onPlay;
  std::function<QCoro::Task<void>()> onPause;
  // The server's interval scene; `startsNow` when the server starts it now (its scene-change
  // burst: a cue, or its Go Live), so that a scene shown here already starts again with it.
  std::function<void(int sceneIndex, bool startsNow)> onIntervalSceneChange;
  std::function<QCoro::Task<bool>()> onStallRecovery;
  std::function<std::optional<int64_t>()> getLocalPosition;
  std::function<int64_t()> getLocalDuration;
  // What the local decoder played against what the output gave it to draw (a stalled decoder is
  // told by it); none where the output does not tell.
  std::function<std::optional<OutputProgress>()> getOutputProgress;
  std::function<std::optional<bool>()> isLive;
  // How many interval scenes the live run here has; none when it runs no interval schedule.
  std::function<std::optional<int>()> getIntervalSceneCount;
  std::function<std::optional<int>()> getNetworkTolerance;
  std::function<void(double jitterMs)> onClockOffsetJitter;
  std::function<void()> onCorrection;
  std::function<void(int64_t driftMs)> onNetworkDrift;
  std::function<void(bool recovering)> onRecoveringChanged;
};

// What the drift correction reads of the session that owns it, and tells it.
class DriftCorrectionOwner {
 public:
  virtual ~DriftCorrectionOwner() = default;
  // Server clock time minus `serverTimestamp` at local time `localNowMs`, in whole ms.
  virtual int64_t elapsedSinceServerTime(int64_t localNowMs, int64_t serverTimestamp) const = 0;
  virtual std::optional<int64_t> clockOffsetMs() const = 0;
  virtual std::optional<double> clockRateMsPerS() const = 0;
  // The interval scene the local playback was last told to show, if any.
  virtual std::optional<int> appliedSceneIndex() const = 0;
  virtual void setState(ClientSyncState state) = 0;
  virtual void publishStatus(const QString& status) = 0;
};

class DriftCorrection {
 public:
  // The lengths of the server's media and the local media while they differ by more than the
  // timeline can follow (nothing is corrected then).
  struct DurationMismatch {
    int64_t serverMs = 0;
    int64_t localMs = 0;
    bool operator==(const DurationMismatch&) const = default;
  };

  // A corrective seek is held: it asks for its position on screen at projection + kSeekHeadroomMs
  // after the command, and aims that much further, so that where it lands no longer depends on how
  // long the seek takes as long as it finishes within that budget. The live output's key-frame
  // seeks on all-intra content took 231-300 ms (p95 270-289) in the measured runs; with the default
  // 250 ms projection this covers the longest of them with 30 ms to spare. A seek that overruns
  // lands late, and the learning from where it landed raises the projection, which widens the
  // budget.
  static constexpr int kSeekHeadroomMs = 80;
  // A rate (of the drift between corrections, or of the two clocks) is trusted once measured over
  // this long.
  static constexpr int64_t kRateMinSpanMs = 60'000;
  // The projection a corrective seek is made with before any seek delay was measured.
  static constexpr int kDefaultProjectionMs = 250;
  // A correction of a drift up to kNudgeMaxDriftMs is a nudge where the output can make one: the
  // picture plays kNudgeRate faster or slower until the drift is made up (20 ms take 2 s, the
  // largest 5 s), at least kNudgeMinMs. Its sound plays at that rate too, resampled (the output
  // keeps no pitch: a time stretch cuts and doubles sounds and moves beats unevenly): one per cent
  // is a beat 5 ms sooner in a second and a pitch a sixth of a semitone off for those seconds,
  // which the ear does not hear. A held seek stops the picture and the sound for its whole budget
  // (330 ms by default, longer under load) and then shows it that many frames on.
  static constexpr int64_t kNudgeMaxDriftMs = 50;
  static constexpr double kNudgeRate = 0.01;
  // An output nobody hears keeps its picture moving for larger drifts: a tenth faster or slower,
  // for drifts up to 400 ms (20 ms take 200 ms, the largest 4 s), where a held seek would stop it.
  static constexpr int64_t kSilentNudgeMaxDriftMs = 400;
  static constexpr double kSilentNudgeRate = 0.1;
  static constexpr int64_t kNudgeMinMs = 100;

  // Why the state is reset; each reason clears what no longer holds after it (see reset()).
  enum class Reset {
    durationChanged,        // the server's media changed length: the samples so far are of other media
    intervalSceneChanged,   // the server moved to another interval scene
    localSceneStarted,      // a local scene transition ended, its scene started at its beginning
    localSceneStartedHeld,  // the same, its scene started held on the server's timeline
    decoderRebuilt,         // a stalled decoder was rebuilt: seeks may be made again
    newContext,             // a new playback context: nothing learned so far applies
    disconnected,           // the session ended
  };

  // `cb` is the session's, read at each use (the session fills and empties it).
  DriftCorrection(DriftCorrectionOwner& owner, const ClientCallbacks& cb, SyncSettings& settings, SyncLogPort& log,
                  qv::Clock& clock);
  DriftCorrection(const DriftCorrection&) = delete;
  DriftCorrection& operator=(const DriftCorrection&) = delete;

  // Judges one of the connected server's position samples (its clock synced) and corrects.
  QCoro::Task<void> follow(TimestampedPositionData d);
  // A seek the server commanded; none is made while a stalled decoder is rebuilt. True when made.
  QCoro::Task<bool> seek(int64_t position, std::optional<int64_t> dueInMs = std::nullopt);
  void reset(Reset why);

  int seekProjectionMs() const { return learned_.seekProjectionMs; }
  // How far seeks are expected to miss, as the landing of a seek is judged (ms).
  int landingToleranceMs(int networkTolerance) const;
  // How fast the drift moved over the last stretch long enough to measure it (ms per second;
  // negative: the local playback gains on the server), none before one was measured.
  std::optional<double> driftRateMsPerS() const { return learned_.driftRateMsPerS; }
  // What a corrective seek made now adds to its target so that the drift after landing sits on
  // the side the drift moves away from (ms).
  int seekAimMs(int networkTolerance) const;
  // Set while the last sample judged was skipped because the two lengths differ.
  const std::optional<DurationMismatch>& durationMismatch() const { return durationMismatch_; }
  bool isRecoveryGateClosed() const { return recoveryGate_; }
  bool isRecovering() const { return isRecovering_; }
  int consecutiveDriftCount() const { return samples_.consecutiveDriftCount; }
  int resyncAttempts() const { return resync_.attempts; }

 private:
  QCoro::Task<void> performResync(int64_t target, bool learnFromResult = true);
  // The nudge that takes the picture from `from` to `target` plus `aim`: true once made, false when
  // the output did not make it, none when it was given up (a reset while it ran).
  QCoro::Task<std::optional<bool>> performNudge(int64_t target, int64_t from, int aim, double rate);
  // What a correction, made and landed, leaves behind (either kind).
  void correctionLanded(bool learnFromResult);
  // Takes the local position of a sample; a fall of more than half the clip is a loop of the
  // local picture.
  void trackLocalLoop(int64_t localPosition, int64_t durationMs, int64_t now);
  bool isDecoderStall(int64_t localPosition) const;
  // What the decoder played and what the output gave it to draw since the last corrective seek
  // landed (ms), where the output tells both and the same decoder plays.
  std::optional<OutputProgress> progressSinceLanding() const;
  void triggerStallRecovery(int64_t drift, int64_t localPosition);
  QCoro::Task<void> runStallRecovery(std::function<QCoro::Task<bool>()> fn, int generation);
  void tellRecovering(bool recovering);
  int toleranceNow() const;

  DriftCorrectionOwner& owner_;
  const ClientCallbacks& cb_;
  SyncSettings& settings_;
  SyncLogPort& log_;
  qv::Clock& clock_;

  // The state, by what clears it; reset() is the one place that clears it.

  // What the recent samples said of the timeline under them.
  struct Samples {
    int consecutiveDriftCount = 0;
    std::optional<int64_t> lastServerPosition;
    std::optional<int64_t> lastLocalPosition;
    std::optional<int64_t> loopTransitionTime;
    // The next judged sample is where the last corrective seek landed.
    bool learnFromNext = false;
    // The judged samples inside the tolerance since the last corrective seek landed.
    LineFit driftFit;
  };
  // What the corrective seeks taught: the delays measured from where they landed (how many, up to
  // the averaging window, their mean and spread), the projection made from them, the drift's rate
  // from the last stretch long enough to trust, and the refinement seeks made in a row for
  // landings inside the tolerance.
  struct Learned {
    int seekProjectionMs = kDefaultProjectionMs;
    int seekDelayCount = 0;
    double seekDelayMeanMs = 0;
    double seekDelayVarMs2 = 0;
    std::optional<double> driftRateMsPerS;
    int landingRefinements = 0;
  };
  // The last corrective seek: the attempts in a row, when it was made (or when the windows after
  // it start), its target, the projection and aim it was made with, and, until the live output
  // reports it landed, when it was asked for.
  struct Resync {
    int attempts = 0;
    // The last correction was a nudge: no seek, so nothing of the seek delay to learn from it.
    bool nudged = false;
    std::optional<int64_t> lastTime;
    std::optional<int64_t> seekTarget;
    // The clip lengths the local picture has looped through since the seek: its position starts
    // again at 0 at each, while the time since the seek goes on.
    int64_t loopedMs = 0;
    int projection = kDefaultProjectionMs;
    int aim = 0;
    std::optional<int64_t> underWaySince;
    // The output's progress as read when the seek had landed (where the output tells it).
    std::optional<OutputProgress> progressAtLanding;
  };
  Samples samples_;
  Learned learned_;
  Resync resync_;
  // A local scene transition has ended and no sample has been judged since.
  bool sceneStartPending_ = false;
  // That scene started held on the server's timeline: its first sample is where that held seek
  // landed.
  bool sceneStartHeld_ = false;
  bool isRecovering_ = false;
  // Closed while a stalled decoder is rebuilt: no seek is made. A rebuild only opens it for the
  // generation it was started in.
  bool recoveryGate_ = false;
  int recoveryGeneration_ = 0;
  std::optional<int64_t> lastLoggedTarget_;
  std::optional<int64_t> lastServerDurationMs_;
  std::optional<DurationMismatch> durationMismatch_;

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
