#include "app/core/sync/drift_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/core/sync/sync_stability_metrics.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {
QVariant v64(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// Grace, settling and the other fixed windows of the drift correction.
constexpr int64_t kGraceMs = 1500;
constexpr int64_t kSettlingMs = 4500;
constexpr int kSettlingToleranceFloor = 200;
// How far a scene started held on the server's timeline may have missed before its first sample
// corrects it at once: a frame and a half at 30 frames a second, a step that shows.
constexpr int kHeldStartMissMs = 50;
constexpr int64_t kLoopHoldMs = 1000;
constexpr int64_t kDurationMatchMs = 100;
constexpr int64_t kLargeGapMs = 2000;
constexpr int kStrikes = 5;
constexpr int kStrikesRecovering = 2;
constexpr int kMaxAttempts = 5;
// The seek delay is the mean of the delays measured from where seeks landed, over the last
// kDelayWindow seeks or fewer; its spread says how closely a seek can land.
constexpr int kDelayWindow = 8;
// A landing is judged against that spread, never tighter than this nor looser than the network
// tolerance. Positions read from the output scatter by a few ms (the frame on screen carried by
// the time since it fell due), and every seek stops the picture for a moment: a landing within
// a third of a frame (at 30 frames a second) is not worth one.
constexpr int kLandingFloorMs = 10;
// A landing inside the network tolerance is refined by at most this many seeks in a row.
constexpr int kLandingRefinements = 3;
// The drift between corrections is a ramp (the two clocks run at slightly different rates). Once
// its rate is trusted (kRateMinSpanMs), a corrective seek aims where the drift will have moved in
// kAimHorizonS, never further than a third of the tolerance: the drift then ramps across zero to
// the far side of the tolerance, and a third is where a linear ramp from there to the tolerance
// has the smallest median error.
constexpr double kAimHorizonS = 120.0;
constexpr int64_t kStallWindowMs = 30'000;
// A decoder is judged stuck only once the output has given it this long to draw.
constexpr int64_t kStallDrawableMinMs = 1000;
constexpr int64_t kRebuildLimitMs = 10'000;
// A corrective seek is answered once it has landed. Until then the local position is the one
// before it (or its target), whatever the decoder does: nothing is judged, and the time it takes
// is not taken for a stalled decoder. One that has not landed after this long is a wedged decoder.
constexpr int64_t kSeekLandingLimitMs = 10'000;

struct RebuildOutcome {
  bool ok = false;      // the rebuild finished without an error (within the limit or not)
  bool result = false;  // its answer
  QString error;
};

QCoro::Task<void> runRebuild(std::function<QCoro::Task<bool>()> fn, qv::OneShot<RebuildOutcome> done) {
  try {
    bool r = co_await fn();
    done.complete({true, r, {}});
  } catch (const std::exception& e) {
    done.complete({false, false, QString::fromUtf8(e.what())});
  }
}
}  // namespace

void LineFit::add(int64_t timeMs, double value) {
  if (count_ == 0) firstMs_ = timeMs;
  lastMs_ = timeMs;
  ++count_;
  const double t = static_cast<double>(timeMs - firstMs_) / 1000.0;
  sumT_ += t;
  sumV_ += value;
  sumTT_ += t * t;
  sumTV_ += t * value;
}

std::optional<double> LineFit::slopePerS() const {
  const double n = count_;
  const double den = n * sumTT_ - sumT_ * sumT_;
  if (count_ < 2 || den <= 0) return std::nullopt;
  return (n * sumTV_ - sumT_ * sumV_) / den;
}

DriftCorrection::DriftCorrection(DriftCorrectionOwner& owner, const ClientCallbacks& cb, SyncSettings& settings,
                                 SyncLogPort& log, qv::Clock& clock)
    : owner_(owner), cb_(cb), settings_(settings), log_(log), clock_(clock) {}

void DriftCorrection::reset(Reset why) {
  switch (why) {
    case Reset::durationChanged:
      samples_ = {};
      resync_.lastTime = clock_.wallNowMs();
      break;
    case Reset::intervalSceneChanged:
      samples_ = {};
      resync_.seekTarget.reset();
      ++recoveryGeneration_;  // a rebuild started for the old scene can no longer open the gate
      resync_.lastTime = clock_.wallNowMs();
      break;
    case Reset::localSceneStarted:
    case Reset::localSceneStartedHeld:
      samples_ = {};
      resync_.lastTime = clock_.wallNowMs();
      resync_.underWaySince.reset();
      sceneStartPending_ = true;
      sceneStartHeld_ = why == Reset::localSceneStartedHeld;
      recoveryGate_ = false;
      ++recoveryGeneration_;
      break;
    case Reset::decoderRebuilt:
      recoveryGate_ = false;
      resync_.lastTime.reset();
      resync_.seekTarget.reset();
      resync_.underWaySince.reset();
      resync_.progressAtLanding.reset();
      break;
    case Reset::newContext:
    case Reset::disconnected: {
      samples_ = {};
      learned_ = {};
      resync_ = {};
      sceneStartPending_ = false;
      recoveryGate_ = false;
      ++recoveryGeneration_;
      // A new context keeps the server's last duration (its first sample of other media starts the
      // grace window) and the log's last target.
      if (why == Reset::disconnected) {
        lastLoggedTarget_.reset();
        lastServerDurationMs_.reset();
      }
      durationMismatch_.reset();
      // The end of a session is always told; a new context only ends a recovery under way.
      if (std::exchange(isRecovering_, false) || why == Reset::disconnected) tellRecovering(false);
      break;
    }
  }
}

void DriftCorrection::tellRecovering(bool recovering) {
  if (auto f = cb_.onRecoveringChanged) f(recovering);
}

int DriftCorrection::toleranceNow() const {
  std::optional<int> t = cb_.getNetworkTolerance ? cb_.getNetworkTolerance() : std::nullopt;
  return t.value_or(sync_prefs::networkSyncToleranceMs(settings_));
}

QCoro::Task<void> DriftCorrection::follow(TimestampedPositionData d) {
  std::weak_ptr<int> alive = alive_;
  int64_t now = clock_.wallNowMs();
  if (lastServerDurationMs_ && *lastServerDurationMs_ != d.durationMs) reset(Reset::durationChanged);
  lastServerDurationMs_ = d.durationMs;

  if (!cb_.onSeek || !cb_.getLocalPosition) co_return;
  if (cb_.isLive && cb_.isLive() == std::optional<bool>(false)) co_return;
  if (d.state != SyncPlaybackState::playing || !d.positionValid) co_return;

  const int64_t localDuration = cb_.getLocalDuration ? cb_.getLocalDuration() : 0;
  if (d.durationMs <= 0 || localDuration <= 0) co_return;
  const int64_t diff = std::llabs(d.durationMs - localDuration);
  if (diff > kDurationMatchMs) {
    // Told once for each pair of lengths, not for every sample skipped while they stay.
    const DurationMismatch mismatch{d.durationMs, localDuration};
    if (durationMismatch_ != mismatch)
      log_.fileInfo("SYNC", "Duration mismatch - skipping timeline sync",
                    {{"serverMs", v64(d.durationMs)}, {"clientMs", v64(localDuration)}, {"diffMs", v64(diff)}});
    durationMismatch_ = mismatch;
    co_return;
  }
  durationMismatch_.reset();

  const double half = static_cast<double>(d.durationMs) * 0.5;
  if (auto p = std::exchange(samples_.lastServerPosition, d.positionMs);
      p && static_cast<double>(*p - d.positionMs) > half) {
    samples_.loopTransitionTime = now;
    samples_.consecutiveDriftCount = 0;
    log_.fileInfo("SYNC", "Loop transition detected (server)",
                  {{"previousPosition", v64(*p)}, {"currentPosition", v64(d.positionMs)}});
  }

  const bool seekUnderWay = resync_.underWaySince && now - *resync_.underWaySince < kSeekLandingLimitMs;
  const bool graceWindow = !sceneStartPending_ && resync_.lastTime && now - *resync_.lastTime < kGraceMs;
  if (seekUnderWay) {
    samples_.lastLocalPosition = cb_.getLocalPosition();
    co_return;
  }
  if (graceWindow) {
    // Nothing is judged yet, but the picture plays on from where the seek landed: a wrap now is
    // as much a loop as a later one, and the stall check must know of it.
    if (const std::optional<int64_t> local = cb_.getLocalPosition()) trackLocalLoop(*local, d.durationMs, now);
    co_return;
  }
  const bool settling = resync_.lastTime && now - *resync_.lastTime < kSettlingMs;

  now = clock_.wallNowMs();
  const std::optional<int64_t> local = cb_.getLocalPosition();
  if (!local) co_return;
  const int64_t P = *local;
  const int64_t elapsed = owner_.elapsedSinceServerTime(now, d.serverTimestamp);
  const int64_t target = d.positionMs + elapsed;
  const int64_t drift = target - P;

  trackLocalLoop(P, d.durationMs, now);

  if (samples_.loopTransitionTime) {
    if (now - *samples_.loopTransitionTime < kLoopHoldMs) co_return;
    samples_.loopTransitionTime.reset();
  }

  if (resync_.underWaySince) {  // past the landing limit
    triggerStallRecovery(drift, P);
    co_return;
  }

  if (!lastLoggedTarget_ || std::llabs(*lastLoggedTarget_ - target) > 1000) {
    log_.syncLog(SyncLogType::sync, "Clock sync position",
                 {{"serverTimestamp", v64(d.serverTimestamp)},
                  {"serverPosition", v64(d.positionMs)},
                  {"elapsed", v64(elapsed)},
                  {"targetPosition", v64(target)},
                  {"localPosition", v64(P)},
                  {"drift", v64(drift)},
                  {"clockOffset", v64(*owner_.clockOffsetMs())},
                  {"seekProjection", learned_.seekProjectionMs}});
    lastLoggedTarget_ = target;
  }

  // The first sample after a local scene start measures where the new scene started against the
  // server's: not noise for strikes to filter, nor a seek's landing for the grace window to wait
  // for (the server's positions are of the new scene: none are sent while it changes scenes).
  const bool sceneStart = std::exchange(sceneStartPending_, false) && d.sceneIndex == owner_.appliedSceneIndex();

  if (std::llabs(drift) > kLargeGapMs) {
    if (isDecoderStall(P)) {
      triggerStallRecovery(drift, P);
      co_return;
    }
    log_.fileInfo("SYNC", "Large-gap correction", {{"drift", v64(drift)}, {"threshold", 2000}});
    isRecovering_ = true;
    tellRecovering(true);
    const int saved = learned_.seekProjectionMs;
    learned_.seekProjectionMs = kDefaultProjectionMs;
    samples_.consecutiveDriftCount = 0;
    co_await performResync(target, false);
    if (alive.expired()) co_return;
    learned_.seekProjectionMs = saved;
    co_return;
  }

  const int t0 = toleranceNow();
  const int T = settling && t0 < kSettlingToleranceFloor ? kSettlingToleranceFloor : t0;

  if (samples_.learnFromNext) {
    samples_.learnFromNext = false;
    // This drift is where the last corrective seek landed. Held, it was due on screen after its
    // projection plus the headroom and aimed that much further: landing within that budget it
    // leaves the aim as drift and the projection stands; one that overran lands late by the
    // excess, which raises the projection (and so the budget) by as much. The projection becomes the mean of the delays
    // measured so, and a landing is judged by how far it missed where it aimed, against how far those delays spread,
    // not against the settling window's wide tolerance: one that missed by more is corrected again at once, and learned
    // from too.
    Learned& l = learned_;
    const int64_t miss = drift + resync_.aim;
    if (resync_.nudged) {
      // A nudge took no seek: its landing says nothing of how long one takes.
      log_.fileInfo("SYNC", "Nudge landed", {{"drift", v64(drift)}, {"aim", resync_.aim}});
    } else {
      const double delay = static_cast<double>(resync_.projection) + static_cast<double>(miss);
      const int n = std::min(l.seekDelayCount + 1, kDelayWindow);
      const double before = l.seekDelayMeanMs;
      l.seekDelayMeanMs = l.seekDelayCount == 0 ? delay : before + (delay - before) / n;
      l.seekDelayVarMs2 =
          l.seekDelayCount == 0
              ? 0.0
              : l.seekDelayVarMs2 + ((delay - before) * (delay - l.seekDelayMeanMs) - l.seekDelayVarMs2) / n;
      ++l.seekDelayCount;
      const int old = l.seekProjectionMs;
      l.seekProjectionMs = static_cast<int>(std::clamp<int64_t>(roundHalfAway(l.seekDelayMeanMs), 80, 500));
      log_.console("Quorvel: Projection learned: drift=" + QString::number(drift) + "ms, projection " +
                   QString::number(old) + "→" + QString::number(l.seekProjectionMs) + "ms");
      log_.fileInfo(
          "SYNC", "Projection learned from post-correction drift",
          {{"postCorrectionDrift", v64(drift)}, {"oldProjection", old}, {"newProjection", l.seekProjectionMs}});
    }
    const int landing = landingToleranceMs(t0);
    const bool beyondTolerance = std::llabs(drift) > T;
    if (!beyondTolerance) resync_.attempts = 0;  // a sample inside the tolerance
    if (beyondTolerance || (std::llabs(miss) > landing && l.landingRefinements < kLandingRefinements)) {
      const int shown = beyondTolerance ? T : landing;
      if (!beyondTolerance) ++l.landingRefinements;
      if (isDecoderStall(P)) {
        triggerStallRecovery(drift, P);
      } else {
        log_.console("Quorvel: Re-correcting with updated projection " + QString::number(l.seekProjectionMs) +
                     "ms (drift " + QString::number(drift) + "ms > tolerance " + QString::number(shown) + "ms)");
        log_.fileInfo("SYNC", "Re-correcting with updated projection",
                      {{"projection", l.seekProjectionMs}, {"drift", v64(drift)}, {"tolerance", shown}});
        co_await performResync(target, true);
      }
      co_return;
    }
    l.landingRefinements = 0;
    log_.console("Quorvel: Projection converged (drift " + QString::number(drift) + "ms within tolerance " +
                 QString::number(landing) + "ms)");
    log_.fileInfo("SYNC", "Projection converged",
                  {{"drift", v64(drift)}, {"tolerance", landing}, {"projection", l.seekProjectionMs}});
  }

  // A scene started held on the server's timeline lands as a held seek does, within a frame or so
  // either way; a seek to take a few ms off that would stop the picture for some 200 ms and skip
  // it on, a far larger step than the miss. Such a start is corrected at once only when it missed
  // by more than kHeldStartMissMs; a smaller miss goes by the usual rules (the settling window,
  // then the strikes). A scene started at its beginning is out by the two machines' openings and
  // is corrected beyond the tolerance.
  const int sceneStartTolerance = sceneStartHeld_ ? std::max<int>(t0, kHeldStartMissMs) : t0;
  if (sceneStart && std::llabs(drift) > sceneStartTolerance) {
    log_.fileInfo("SYNC", "Scene start correction", {{"drift", v64(drift)}, {"tolerance", sceneStartTolerance}});
    co_await performResync(target);
    co_return;
  }

  if (std::llabs(drift) <= t0) samples_.driftFit.add(now, static_cast<double>(drift));

  if (std::llabs(drift) > T) {
    int& strikes = samples_.consecutiveDriftCount;
    ++strikes;
    owner_.publishStatus("Drift: " + QString::number(drift) + "ms (" + QString::number(strikes) + "/" +
                         QString::number(kStrikes) + ")");
    if ((isRecovering_ && strikes >= kStrikesRecovering) || strikes >= kStrikes) {
      log_.console("Quorvel: Correcting - drift=" + QString::number(drift) + "ms, tolerance=" + QString::number(T) +
                   "ms, projection=" + QString::number(learned_.seekProjectionMs) + "ms");
      log_.fileInfo("SYNC", "Sync correction triggered",
                    {{"drift", v64(drift)},
                     {"tolerance", T},
                     {"projection", learned_.seekProjectionMs},
                     {"attempt", resync_.attempts + 1}});
      co_await performResync(target);
      if (alive.expired()) co_return;
      isRecovering_ = false;
    }
    co_return;
  }

  if (!settling) {
    if (auto f = cb_.onNetworkDrift) f(drift);
  } else if (std::llabs(drift) > t0) {
    log_.fileInfo("SYNC", "Post-correction settling absorbed drift",
                  {{"drift", v64(drift)}, {"normalTolerance", t0}, {"settlingTolerance", kSettlingToleranceFloor}});
  }
  if (samples_.consecutiveDriftCount > 0) {
    log_.syncLog(SyncLogType::success, "Back in sync", {{"drift", v64(drift)}});
    log_.fileInfo("SYNC", "Sync stabilized",
                  {{"drift", v64(drift)}, {"tolerance", T}, {"projection", learned_.seekProjectionMs}});
  }
  samples_.consecutiveDriftCount = 0;
  resync_.attempts = 0;
  isRecovering_ = false;
  tellRecovering(false);
  owner_.setState(ClientSyncState::synced);
  owner_.publishStatus("In sync (drift: " + QString::number(drift) + "ms)");
}

QCoro::Task<void> DriftCorrection::performResync(int64_t target, bool learnFromResult) {
  if (!cb_.onSeek || recoveryGate_) co_return;
  std::weak_ptr<int> alive = alive_;
  ++resync_.attempts;
  const std::optional<int64_t> local = cb_.getLocalPosition ? cb_.getLocalPosition() : std::nullopt;
  const int64_t from = local.value_or(0);
  if (resync_.attempts < kMaxAttempts) {
    owner_.setState(ClientSyncState::resyncing);
    owner_.publishStatus("Resyncing...");
    // The ramp since the last landing says how fast the drift moves; a stretch too short to
    // tell keeps the rate measured before.
    if (samples_.driftFit.spanMs() >= kRateMinSpanMs) learned_.driftRateMsPerS = samples_.driftFit.slopePerS();
    samples_.driftFit.reset();
    const int aim = learnFromResult ? seekAimMs(toleranceNow()) : 0;
    // A small drift is made up without stopping the picture; the large-gap seek is never a nudge.
    const bool audible = !cb_.isAudible || cb_.isAudible();
    const int64_t nudgeMax = audible ? kNudgeMaxDriftMs : kSilentNudgeMaxDriftMs;
    const double nudgeRate = audible ? kNudgeRate : kSilentNudgeRate;
    if (learnFromResult && local && cb_.onNudge && std::llabs(target + aim - from) <= nudgeMax) {
      const std::optional<bool> made = co_await performNudge(target, from, aim, nudgeRate);
      if (alive.expired() || !made) co_return;  // given up (a reset): nothing more
      if (*made) {
        correctionLanded(learnFromResult);
        co_return;
      }
    }
    resync_.nudged = false;
    const int64_t seekTarget = target + learned_.seekProjectionMs + kSeekHeadroomMs + aim;
    log_.syncLog(SyncLogType::resync, "Performing resync",
                 {{"attempt", resync_.attempts},
                  {"from", v64(from)},
                  {"targetPosition", v64(target)},
                  {"projection", learned_.seekProjectionMs},
                  {"aim", aim},
                  {"seekTarget", v64(seekTarget)},
                  {"adjustment", v64(seekTarget - from)}});
    const int64_t askedAt = clock_.wallNowMs();
    const int64_t dueIn = learned_.seekProjectionMs + kSeekHeadroomMs;
    resync_.lastTime = askedAt;
    resync_.seekTarget = seekTarget;
    resync_.loopedMs = 0;
    resync_.projection = learned_.seekProjectionMs;
    resync_.aim = aim;
    resync_.underWaySince = askedAt;
    resync_.progressAtLanding.reset();
    co_await seek(seekTarget, dueIn);
    if (alive.expired() || resync_.underWaySince != askedAt) co_return;  // given up (a rebuild, a reset)
    resync_.underWaySince.reset();
    resync_.progressAtLanding = cb_.getOutputProgress ? cb_.getOutputProgress() : std::nullopt;
    // The loops since the seek are counted from its target: the positions read while it was under
    // way were the picture's before it, and one aimed past the clip's end lands a clip length back.
    samples_.lastLocalPosition = seekTarget;
    // Landed after it was due (a busy machine): the windows after it start from its landing.
    if (const int64_t late = clock_.wallNowMs() - (askedAt + dueIn); late > 0 && resync_.lastTime == askedAt)
      resync_.lastTime = askedAt + late;
    correctionLanded(learnFromResult);
    log_.syncLog(SyncLogType::resync, "Resync complete",
                 {{"seekTarget", v64(seekTarget)}, {"projection", learned_.seekProjectionMs}});
  } else {
    log_.syncLog(SyncLogType::error, "Sync failing repeatedly", {{"attempts", resync_.attempts}});
    log_.fileWarning("SYNC", "Sync unstable after 5 consecutive attempts",
                     {{"attempts", resync_.attempts}, {"projection", learned_.seekProjectionMs}});
    owner_.publishStatus("WARNING: Sync unstable after 5 attempts");
    samples_.consecutiveDriftCount = 0;
    resync_.attempts = 0;
    owner_.setState(ClientSyncState::synced);
  }
}

QCoro::Task<std::optional<bool>> DriftCorrection::performNudge(int64_t target, int64_t from, int aim, double rate) {
  std::weak_ptr<int> alive = alive_;
  const int64_t gain = target + aim - from;
  const int64_t over = std::max<int64_t>(kNudgeMinMs, std::llround(static_cast<double>(std::llabs(gain)) / rate));
  log_.syncLog(SyncLogType::resync, "Performing resync",
               {{"attempt", resync_.attempts},
                {"from", v64(from)},
                {"targetPosition", v64(target)},
                {"aim", aim},
                {"nudge", v64(gain)},
                {"overMs", v64(over)}});
  const int64_t askedAt = clock_.wallNowMs();
  resync_.lastTime = askedAt;
  // No seek: nothing lands a clip length back, and no seek's target to judge a stall from.
  resync_.seekTarget.reset();
  resync_.loopedMs = 0;
  resync_.aim = aim;
  resync_.nudged = true;
  resync_.underWaySince = askedAt;
  resync_.progressAtLanding.reset();
  const bool made = co_await cb_.onNudge(gain, over);
  if (alive.expired() || resync_.underWaySince != askedAt) co_return std::nullopt;
  resync_.underWaySince.reset();
  if (!made) co_return false;
  // The windows after it start at its end; the picture moved on from where it was all along.
  resync_.lastTime = clock_.wallNowMs();
  samples_.lastLocalPosition = cb_.getLocalPosition ? cb_.getLocalPosition() : std::nullopt;
  log_.syncLog(SyncLogType::resync, "Resync complete", {{"nudge", v64(gain)}, {"overMs", v64(over)}});
  co_return true;
}

void DriftCorrection::correctionLanded(bool learnFromResult) {
  samples_.learnFromNext = learnFromResult;
  if (auto f = cb_.onCorrection) f();
  samples_.consecutiveDriftCount = 0;
  owner_.setState(ClientSyncState::synced);
  owner_.publishStatus("Resynced (+" + QString::number(learned_.seekProjectionMs) + "ms proj)");
}

QCoro::Task<bool> DriftCorrection::seek(int64_t position, std::optional<int64_t> dueInMs) {
  auto f = cb_.onSeek;
  if (!f) co_return false;
  if (recoveryGate_) {
    log_.fileInfo("SYNC", "Seek suppressed — decoder rebuild in progress", {{"position", v64(position)}});
    co_return false;
  }
  co_await f(position, dueInMs);
  co_return true;
}

void DriftCorrection::trackLocalLoop(int64_t P, int64_t durationMs, int64_t now) {
  const std::optional<int64_t> q = std::exchange(samples_.lastLocalPosition, P);
  if (!q || static_cast<double>(*q - P) <= static_cast<double>(durationMs) * 0.5) return;
  samples_.loopTransitionTime = now;
  samples_.consecutiveDriftCount = 0;
  if (resync_.seekTarget) resync_.loopedMs += durationMs;
  log_.fileInfo("SYNC", "Loop transition detected (local)",
                {{"previousPosition", v64(*q)}, {"currentPosition", v64(P)}});
}

std::optional<OutputProgress> DriftCorrection::progressSinceLanding() const {
  if (!resync_.progressAtLanding || !cb_.getOutputProgress) return std::nullopt;
  const std::optional<OutputProgress> now = cb_.getOutputProgress();
  if (!now) return std::nullopt;
  const OutputProgress since{now->playedMs - resync_.progressAtLanding->playedMs,
                             now->drawableMs - resync_.progressAtLanding->drawableMs};
  // Counts that went back belong to another decoder (a rebuild, another file).
  if (since.playedMs < 0 || since.drawableMs < 0) return std::nullopt;
  return since;
}

bool DriftCorrection::isDecoderStall(int64_t P) const {
  if (!resync_.lastTime || !resync_.seekTarget || samples_.loopTransitionTime) return false;
  const int64_t e = clock_.wallNowMs() - *resync_.lastTime;
  if (e <= 0 || e > kStallWindowMs) return false;
  // Where the output tells what it let the decoder draw, the decoder is judged against that, not
  // against the time that passed: on a machine short of processor time the render loop stands
  // still with the decoder (the picture stood still on the server too), and a decoder that
  // played what it was given is not stuck. One that played less than half of it is.
  if (cb_.getOutputProgress && resync_.progressAtLanding) {
    const std::optional<OutputProgress> since = progressSinceLanding();
    if (!since) return false;  // another decoder since, or no reading: no evidence of a stall
    return since->drawableMs >= kStallDrawableMinMs &&
           static_cast<double>(since->playedMs) < static_cast<double>(since->drawableMs) * 0.5;
  }
  // The held seek resumes its headroom later than its target alone says: the lag is judged as it
  // was for a seek due after its projection.
  const int64_t heldBack = *resync_.seekTarget - kSeekHeadroomMs;
  // A picture that looped since the seek is that much further on than its position says.
  const int64_t played = P + resync_.loopedMs;
  return static_cast<double>(heldBack + e - played) > static_cast<double>(e) * 0.5;
}

void DriftCorrection::triggerStallRecovery(int64_t drift, int64_t P) {
  if (recoveryGate_) return;
  recoveryGate_ = true;
  samples_.driftFit.reset();
  const int g = ++recoveryGeneration_;
  const std::optional<OutputProgress> since = progressSinceLanding();
  log_.fileWarning("SYNC",
                   "Decoder stall detected — suppressing seeks, rebuilding decoder (seeking a wedged decoder crashes "
                   "the player)",
                   {{"drift", v64(drift)},
                    {"sinceResyncMs", resync_.lastTime ? v64(clock_.wallNowMs() - *resync_.lastTime) : QVariant()},
                    {"localPosition", v64(P)},
                    {"seekTargetAtResync", resync_.seekTarget ? v64(*resync_.seekTarget) : QVariant()},
                    {"playedSinceMs", since ? v64(since->playedMs) : QVariant()},
                    {"drawableSinceMs", since ? v64(since->drawableMs) : QVariant()}});
  owner_.setState(ClientSyncState::resyncing);
  tellRecovering(true);
  if (auto f = cb_.onStallRecovery) runStallRecovery(f, g);
}

QCoro::Task<void> DriftCorrection::runStallRecovery(std::function<QCoro::Task<bool>()> fn, int g) {
  std::weak_ptr<int> alive = alive_;
  qv::OneShot<RebuildOutcome> done;
  qv::Timer limit = clock_.singleShot(kRebuildLimitMs, [done]() mutable { done.complete({true, false, {}}); });
  runRebuild(std::move(fn), done);
  const RebuildOutcome r = co_await done;
  if (alive.expired()) co_return;
  limit.cancel();
  if (recoveryGeneration_ != g) co_return;
  if (!r.ok) {
    log_.fileError("SYNC", "Decoder rebuild errored — keeping seeks suppressed", {{"error", r.error}});
  } else if (r.result) {
    reset(Reset::decoderRebuilt);
    log_.fileInfo("SYNC", "Decoder rebuild complete — seeks re-enabled");
  } else {
    log_.fileError("SYNC", "Decoder rebuild did not complete — keeping seeks suppressed");
  }
}

int DriftCorrection::landingToleranceMs(int networkTolerance) const {
  const int loosest = std::max(kLandingFloorMs, networkTolerance);
  // One delay says nothing of the spread.
  if (learned_.seekDelayCount < 2) return loosest;
  return static_cast<int>(
      std::clamp<int64_t>(roundHalfAway(std::sqrt(learned_.seekDelayVarMs2)), kLandingFloorMs, loosest));
}

int DriftCorrection::seekAimMs(int networkTolerance) const {
  // Until the drift's own rate is measured, the clocks' rate stands for it (the player runs on
  // this machine's clock).
  const std::optional<double> rate = learned_.driftRateMsPerS ? learned_.driftRateMsPerS : owner_.clockRateMsPerS();
  if (!rate) return 0;
  const double most = static_cast<double>(networkTolerance) / 3.0;
  return static_cast<int>(roundHalfAway(std::clamp(*rate * kAimHorizonS, -most, most)));
}

}  // namespace quorvel
