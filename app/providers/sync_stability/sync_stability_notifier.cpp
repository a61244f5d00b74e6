/*
 * Turns a stream of drift samples and corrections into two tolerances, one for the local and one
 * for the network source, and publishes them with the quality figures as one state. A sample
 * passes the grace period check, goes into its source's metrics, may move that source's tolerance
 * in automatic mode, and is then published by updateStateFromMetrics(). Network samples count only
 * after a first network correction. The tolerance members are the working values and the state
 * holds copies, so a change to a member shows up only once it is published.
 */
#include "app/providers/sync_stability/sync_stability_notifier.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {
constexpr int64_t kGracePeriodMs = 600;
// The tolerances before anything was measured (automatic mode).
constexpr int kInitialLocalToleranceMs = 15;
constexpr int kInitialNetworkToleranceMs = 50;

// An unknown word falls back to balanced, the same as a missing setting.
SyncAggressiveness aggressivenessFromString(const QString& s) {
  if (s == "strict") return SyncAggressiveness::strict;
  if (s == "relaxed") return SyncAggressiveness::relaxed;
  return SyncAggressiveness::balanced;
}
}  // namespace

SyncStabilityState SyncStabilityNotifier::build(SyncSettings& settings, int& localTolerance, int& networkTolerance) {
  SyncStabilityState s;
  const auto mode = settings.getString("sync_tolerance_mode");
  // A missing mode counts as automatic. With any other word than "automatic" the stored tolerances
  // replace the ones passed in, and later samples leave them alone.
  s.isAutomaticMode = !mode || *mode == "automatic";
  s.aggressiveness = aggressivenessFromString(settings.getString("sync_aggressiveness").value_or("balanced"));
  if (!s.isAutomaticMode) {
    localTolerance = sync_prefs::localSyncToleranceMs(settings);
    networkTolerance = sync_prefs::networkSyncToleranceMs(settings);
  }
  s.localToleranceMs = localTolerance;
  s.networkToleranceMs = networkTolerance;
  return s;
}

SyncStabilityNotifier::SyncStabilityNotifier(SyncSettings& settings, SyncLogPort& log, qv::Clock& clock)
    : log_(log), clock_(clock), networkMetrics_(clock), localMetrics_(clock) {
  // build() is static and answers through these two locals. They go in as the starting values and
  // come back unchanged in automatic mode.
  int local = kInitialLocalToleranceMs, network = kInitialNetworkToleranceMs;
  SyncStabilityState initial = build(settings, local, network);
  localToleranceMs_ = local;
  networkToleranceMs_ = network;
  setState(initial);
}

SyncStabilityNotifier::~SyncStabilityNotifier() = default;

void SyncStabilityNotifier::dispose() {
  cleanup();
  qv::Notifier<SyncStabilityState>::dispose();
}

// The tolerances and the published state keep their last values; only the measurements and the
// learning progress are emptied.
void SyncStabilityNotifier::cleanup() {
  networkMetrics_.reset();
  localMetrics_.reset();
  networkTighteningAccumulator_ = 0;
  localTighteningAccumulator_ = 0;
  networkFastLearningApplied_ = false;
  localFastLearningApplied_ = false;
}

bool SyncStabilityNotifier::isInGracePeriod(const std::optional<int64_t>& t) const {
  // Drift right after a correction is not taken as a sample. With a correction at 10000 ms, a
  // sample at 10599 is dropped and one at 10600 counts. Without a correction so far there is no
  // grace period.
  return t && clock_.wallNowMs() - *t < kGracePeriodMs;
}

void SyncStabilityNotifier::recordLocalDrift(int64_t d) {
  if (isInGracePeriod(lastLocalCorrection_)) return;
  localMetrics_.recordDrift(d);
  // state() still holds the flag from before this sample, as it is published last, so the line is
  // logged only at the change from incomplete to complete.
  if (!state().isLocalFastLearningComplete && localMetrics_.isFastLearningComplete()) {
    log_.fileInfo(
        "SYNC", "Local fast learning complete",
        {{"samples", localMetrics_.sampleCount()}, {"jitter", QString::number(localMetrics_.driftStdDev(), 'f', 1)}});
  }
  // Runs before the publishing below, so a new tolerance goes out together with the sample that
  // caused it.
  if (state().isAutomaticMode) recalculate(false);
  updateStateFromMetrics();
}

void SyncStabilityNotifier::recordNetworkDrift(int64_t d) {
  if (!networkLearningStarted_) return;
  if (isInGracePeriod(lastNetworkCorrection_)) return;
  networkMetrics_.recordDrift(d);
  if (!state().isNetworkFastLearningComplete && networkMetrics_.isFastLearningComplete()) {
    log_.fileInfo("SYNC", "Network fast learning complete",
                  {{"samples", networkMetrics_.sampleCount()},
                   {"jitter", QString::number(networkMetrics_.driftStdDev(), 'f', 1)}});
  }
  if (state().isAutomaticMode) recalculate(true);
  updateStateFromMetrics();
}

void SyncStabilityNotifier::recalculate(bool isNetwork) {
  SyncStabilityMetrics& m = isNetwork ? networkMetrics_ : localMetrics_;
  if (!m.hasEnoughSamplesForFastLearning()) return;
  const int target = isNetwork ? AdaptiveToleranceCalculator::calculateNetworkTolerance(m, state().aggressiveness)
                               : AdaptiveToleranceCalculator::calculateLocalTolerance(m, state().aggressiveness);
  bool& applied = isNetwork ? networkFastLearningApplied_ : localFastLearningApplied_;
  int& tolerance = isNetwork ? networkToleranceMs_ : localToleranceMs_;
  std::optional<int64_t>& last = isNetwork ? lastNetworkRecalculation_ : lastLocalRecalculation_;
  const int64_t now = clock_.wallNowMs();
  // The first target is taken over in one jump, up or down. Later ones go through the accumulator,
  // which needs the time since the previous calculation in seconds.
  if (!applied) {
    tolerance = target;
    applied = true;
    log_.fileInfo("SYNC", isNetwork ? "Network fast learning applied" : "Local fast learning applied",
                  {{"tolerance", target}, {"jitter", QString::number(m.driftStdDev(), 'f', 1)}});
  } else {
    const double elapsed = last ? static_cast<double>(now - *last) / 1000.0 : 1.0;
    tolerance = applyAdaptationWithAccumulator(tolerance, target, isNetwork, elapsed);
  }
  last = now;
}

int SyncStabilityNotifier::applyAdaptationWithAccumulator(int current, int target, bool isNetwork,
                                                          double elapsedSeconds) {
  double& acc = isNetwork ? networkTighteningAccumulator_ : localTighteningAccumulator_;
  // Loosening takes effect at once and drops any saved-up tightening time, while tightening goes
  // by 1 ms per second.
  if (target >= current) {
    acc = 0;
    return target;
  }
  acc += 1.0 * elapsedSeconds;
  // From 40 towards 30 with a sample each 0.4 s, the sum goes 0.4, 0.8, 1.2: the first two leave
  // 40, the third gives 39 and carries 0.2 over.
  if (acc < 1) return current;
  const double steps = std::floor(acc);
  acc -= steps;
  // Limited while still a double, so a long pause cannot overflow the int. After 25 s from 40
  // towards 30, the 25 steps become 10 and the result is 30.
  const int s = static_cast<int>(std::clamp<double>(steps, 0, current - target));
  return std::clamp(current - s, target, current);
}

void SyncStabilityNotifier::recordCorrection(bool isLocal) {
  const int64_t now = clock_.wallNowMs();
  if (isLocal) {
    localMetrics_.recordCorrection();
    lastLocalCorrection_ = now;
  } else {
    if (!networkLearningStarted_) {
      networkLearningStarted_ = true;
      // Must come before the correction is recorded below, or that first correction would be wiped
      // as well.
      networkMetrics_.reset();
      log_.fileInfo("SYNC", "First network correction - starting clean fast learning");
    }
    networkMetrics_.recordCorrection();
    lastNetworkCorrection_ = now;
  }
  updateStateFromMetrics();
}

void SyncStabilityNotifier::recordClockOffsetJitter(double j) {
  networkMetrics_.clockOffsetJitterMs = j;
  log_.fileVerbose("SYNC", "Clock offset jitter recorded", {{"jitterMs", QString::number(j, 'f', 1)}});
  SyncStabilityState s = state();
  s.clockOffsetJitterMs = j;
  // Up to 14 samples the jitter estimate sets the tolerance; from 15 on the measured drift decides
  // alone. The member is set along with the state, or the next publishing would bring the old
  // value back.
  if (s.isAutomaticMode && networkMetrics_.sampleCount() < 15) {
    networkToleranceMs_ = AdaptiveToleranceCalculator::estimateFromClockJitter(s.aggressiveness, j);
    s.networkToleranceMs = networkToleranceMs_;
  }
  setState(s);
}

void SyncStabilityNotifier::setNetworkRecovering(bool recovering) {
  if (state().isNetworkRecovering == recovering) return;
  SyncStabilityState s = state();
  s.isNetworkRecovering = recovering;
  setState(s);
}

void SyncStabilityNotifier::startNetworkAfresh() {
  networkMetrics_.reset();
  networkFastLearningApplied_ = false;
  networkTighteningAccumulator_ = 0;
  lastNetworkRecalculation_.reset();
  lastNetworkCorrection_.reset();
  // Samples are ignored again until the next network correction opens a new learning phase.
  networkLearningStarted_ = false;
  // A tolerance set by hand does not come from measurements, so it stays.
  if (state().isAutomaticMode) networkToleranceMs_ = kInitialNetworkToleranceMs;
  SyncStabilityState s = state();
  s.clockOffsetJitterMs = 0;
  s.isNetworkRecovering = false;
  setState(s);
  updateStateFromMetrics();
}

void SyncStabilityNotifier::updateStateFromMetrics() {
  // Starts from the current state so that the fields the metrics do not supply, such as the mode,
  // the aggressiveness and the recovering flag, survive.
  SyncStabilityState s = state();
  s.localToleranceMs = localToleranceMs_;
  s.networkToleranceMs = networkToleranceMs_;
  s.networkQuality = networkMetrics_.quality();
  s.localQuality = localMetrics_.localQuality();
  s.localJitterMs = localMetrics_.driftStdDev();
  s.networkJitterMs = networkMetrics_.driftStdDev();
  s.localMeanDriftMs = localMetrics_.recentMeanAbsoluteDrift();
  s.networkMeanDriftMs = networkMetrics_.recentMeanAbsoluteDrift();
  s.networkCorrectionsPerMinute = networkMetrics_.correctionsPerMinute();
  s.localCorrectionsPerMinute = localMetrics_.correctionsPerMinute();
  s.isNetworkFastLearningComplete = networkMetrics_.isFastLearningComplete();
  s.isLocalFastLearningComplete = localMetrics_.isFastLearningComplete();
  s.networkSampleCount = networkMetrics_.sampleCount();
  s.localSampleCount = localMetrics_.sampleCount();
  setState(s);
}

}  // namespace quorvel
