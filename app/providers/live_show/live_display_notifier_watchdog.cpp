/*
 * Checks on a timer whether the live videos still play, and rebuilds their decoders when they do
 * not. Each tick compares fresh readings from the surface with those remembered from earlier
 * ticks; enough stuck ticks in a row lead first to a play nudge, then to a rebuild shared by
 * whoever asks for one meanwhile. The steps are coroutines, so the notifier can be destroyed or
 * its surface replaced while they wait. They therefore check alive_ before touching members again,
 * and compare surfaceGeneration_ to drop results that belong to an earlier surface.
 */
#include "app/providers/live_show/live_display_notifier.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/providers/live_show/live_display_notifier_detail.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/log.h"

namespace quorvel {

using std::chrono::milliseconds;
using namespace live_display_detail;

// ---------------------------------------------------------------------------------------------
// Watchdog

void LiveDisplayNotifier::startWatchdog() {
  // Calling this while the watchdog runs starts it afresh: the old timer is cancelled, and the
  // remembered readings go too, so the first tick has nothing outdated to compare with.
  watchdogTimer_.cancel();
  watchdogTickBusy_ = false;
  forgetWatchdogMemory();
  stuckCount_ = 0;
  qv::Log::info("WATCHDOG", "Watchdog started");
  watchdogTimer_ = clock_.periodic(kWatchdogTickMs, [this] {
    // The coroutine starts at once and runs on after its task handle is dropped, so the timer does
    // not wait for it. A slow check can thus still be under way at the next tick.
    auto tick = watchdogTick();
    Q_UNUSED(tick);
  });
}

void LiveDisplayNotifier::stopWatchdog() {
  watchdogTimer_.cancel();
  watchdogTickBusy_ = false;
  forgetWatchdogMemory();
  stuckCount_ = 0;
  qv::Log::info("WATCHDOG", "Watchdog stopped");
}

QCoro::Task<void> LiveDisplayNotifier::watchdogTick() {
  // A tick that finds the previous check still waiting on the surface is skipped, not queued. Two
  // checks at once would overwrite each other's remembered readings and count the same stall
  // twice.
  if (watchdogTickBusy_) co_return;
  // In controller mode, or while paused, standing still is no sign of a stall. These ticks leave
  // the stuck count and the remembered readings as they are.
  if (!state().isLive || state().isControllerMode || !playback_.state().isPlaying) co_return;
  watchdogTickBusy_ = true;
  std::weak_ptr<int> alive = alive_;
  co_await checkVideoHealth();
  if (alive.expired()) co_return;
  watchdogTickBusy_ = false;
}

namespace {
LogData nameData(const DisplayInfo& d) { return LogData{{"display", qv::Value(d.name)}}; }
LogData stuckData(const std::string& id, int64_t p, std::optional<int64_t> q) {
  LogData data{{"displayId", qv::Value(id)}, {"position", qv::Value(p)}};
  if (q) data.add("lastPosition", qv::Value(*q));
  return data;
}
// A video judged by what it played: the position is told, and the played time that did not grow.
LogData stuckPlayedData(const std::string& id, int64_t p, std::optional<int64_t> q, const VideoPlayed& now,
                        const VideoPlayed& last) {
  LogData data = stuckData(id, p, q);
  data.add("playedMs", qv::Value(now.playedMs));
  data.add("lastPlayedMs", qv::Value(last.playedMs));
  return data;
}
LogData resetData(const std::string& id, int64_t q) {
  return LogData{{"displayId", qv::Value(id)}, {"lastPosition", qv::Value(q)}};
}
LogData oscillationData(const std::string& id, int64_t lo, int64_t hi, const std::deque<int64_t>& samples) {
  return LogData{{"displayId", qv::Value(id)},
                 {"minPosition", qv::Value(lo)},
                 {"maxPosition", qv::Value(hi)},
                 {"rangeMs", qv::Value(hi - lo)},
                 {"samples", intList(samples)}};
}

// Where the surface tells what a display's decoder played, that is what shows it playing: a
// looping clip comes back to the same positions, and one whose length divides the watchdog's
// period is at the same position at every tick while it plays on. The position judges only what
// the surface cannot tell.
enum class Progress { advanced, stuck, uncertain };
// Compares played time, not position. From 5000 to 5000 ms nothing has grown, so the video is
// stuck; from 5000 to 200 ms the difference is negative, which says nothing about health and is
// left uncertain.
Progress playedProgress(const VideoPlayed& now, const VideoPlayed& last) {
  const int64_t grown = now.playedMs - last.playedMs;
  if (grown < 0) return Progress::uncertain;  // a decoder started anew since the last reading
  return grown < kAdvanceMs ? Progress::stuck : Progress::advanced;
}
}  // namespace

QCoro::Task<void> LiveDisplayNotifier::checkVideoHealth() {
  if (!surface_) co_return;
  std::weak_ptr<int> alive = alive_;
  // The local pointer keeps this surface alive across the waits below, even if surface_ is
  // replaced meanwhile.
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  const uint64_t generation = surfaceGeneration_;
  try {
    // Displays and playback state are copied for the whole check: the loop keeps iterators and
    // pointers into them across waits, during which the originals may change.
    const std::vector<DisplayInfo> displays = displayService_.displays();
    const PlaybackState ps = playback_.state();
    std::vector<std::string> videoDisplays;
    bool anyStuck = false;
    bool anyAdvanced = false;
    bool anyUncertain = false;
    for (const DisplayInfo& d : displays) {
      auto item = ps.contentItems.find(d.id);
      if (item == ps.contentItems.end() || !isVideo(item->second)) continue;
      videoDisplays.push_back(d.id);
      std::optional<milliseconds> pos = co_await surface->getPositionFromDisplay(d.id);
      // alive is tested first because reading surfaceGeneration_ already touches the notifier. A
      // reading from a replaced surface must not enter the memory kept for the new one.
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      if (!pos) {
        qv::Log::info("WATCHDOG", "Could not query position for display " + d.id, nameData(d));
        // The display is not counted as stuck, but the uncertainty keeps this tick from clearing
        // the decoder latch below.
        anyUncertain = true;
        continue;
      }
      const std::optional<VideoPlayed> played = co_await surface->getPlayedFromDisplay(d.id);
      if (alive.expired() || generation != surfaceGeneration_) co_return;
      const int64_t p = pos->count();
      std::optional<int64_t> q;
      // The earlier position is taken out before the new one replaces it; q stays empty on a
      // display's first reading.
      if (auto it = watchdogLastPosition_.find(d.id); it != watchdogLastPosition_.end()) q = it->second;
      watchdogLastPosition_[d.id] = p;
      std::optional<VideoPlayed> lastPlayed;
      if (auto it = watchdogLastPlayed_.find(d.id); it != watchdogLastPlayed_.end()) lastPlayed = it->second;
      if (played) {
        watchdogLastPlayed_[d.id] = *played;
      } else {
        // An old played time must not be compared with one read several ticks later. Its absence
        // also makes the recovery below judge this display by position.
        watchdogLastPlayed_.erase(d.id);
      }

      // Two played readings settle the matter alone. A single one proves nothing yet, and without
      // any the position decides.
      if (played && lastPlayed) {
        switch (playedProgress(*played, *lastPlayed)) {
          case Progress::stuck:
            anyStuck = true;
            qv::Log::warning("WATCHDOG", "Video appears stuck on " + d.name,
                             stuckPlayedData(d.id, p, q, *played, *lastPlayed));
            break;
          case Progress::advanced: anyAdvanced = true; break;
          case Progress::uncertain: anyUncertain = true; break;
        }
      } else if (played) {
        anyUncertain = true;  // a first reading of what was played
      } else {
        if (!q) {
          anyUncertain = true;
        } else {
          const int64_t delta = p - *q;
          if (std::llabs(delta) < kAdvanceMs) {
            anyStuck = true;
            qv::Log::warning("WATCHDOG", "Video appears stuck on " + d.name, stuckData(d.id, p, q));
          } else if (delta >= kAdvanceMs) {
            anyAdvanced = true;
          } else {
            anyUncertain = true;  // jumped back: a loop or a seek, not proof of health
          }
        }
        // A drop to exactly 0 from beyond 500 ms counts as a stop. With 800 before and 0 now, the
        // test above may have said uncertain, but stuck wins, since anyStuck is looked at first.
        if (p == 0 && q && *q > 500) {
          anyStuck = true;
          qv::Log::warning("WATCHDOG", "Video may have stopped/reset on " + d.name, resetData(d.id, *q));
        }
      }

      auto& history = watchdogHistory_[d.id];
      history.push_back(WatchdogSample{p, played ? std::optional<int64_t>(played->passes) : std::nullopt});
      while (history.size() > kHistorySize) history.pop_front();
      // The range is judged once the history is full; a few samples taken close together would
      // look narrow on a healthy video too.
      if (history.size() == kHistorySize) {
        const SyncGroup* group = nullptr;
        for (const auto& g : ps.syncGroups) {
          if (std::find(g.displays.begin(), g.displays.end(), d.id) != g.displays.end()) {
            group = &g;
            break;
          }
        }
        // Videos this short legitimately stay within a narrow range while looping, and so does
        // any looping video whose passes went on meanwhile: its positions are taken wherever each
        // pass had got to at the ticks. Only a video sent back within one pass is oscillating.
        const bool shortVideo = group && group->durationMs >= 1 && group->durationMs <= 2000;
        // Comparing the oldest and newest samples is enough: passes going from 3 to 5 mean the
        // video looped in between. If either sample lacks a pass count, looping is not assumed.
        const bool looped =
            history.front().passes && history.back().passes && *history.back().passes > *history.front().passes;
        if (!shortVideo && !looped) {
          std::deque<int64_t> positions;
          for (const WatchdogSample& s : history) positions.push_back(s.positionMs);
          const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
          const int64_t range = *hi - *lo;
          // Positions 4000, 4400 and 4100 span 400 ms and count as oscillating. A span of 100 ms
          // or less is left to the progress test above, and one of 2000 ms or more is taken as
          // real movement.
          if (range > 100 && range < 2000) {
            anyStuck = true;
            qv::Log::warning("WATCHDOG", "Video oscillating in narrow range on " + d.name,
                             oscillationData(d.id, *lo, *hi, positions));
          }
        }
      }
    }

    if (anyStuck) {
      // One step per tick, however many displays are stuck. A tick without a stuck display sets
      // the count back to 0, so the limit is reached by consecutive checks alone.
      ++stuckCount_;
      qv::Log::info("WATCHDOG", "Stuck count: " + std::to_string(stuckCount_) + "/" + std::to_string(kStuckLimit));
      if (stuckCount_ >= kStuckLimit) {
        qv::Log::warning("WATCHDOG", "Attempting to recover stuck videos");
        log_.warning("Watchdog: Recovering stuck videos");
        // The mildest remedy comes first: asking for play again leaves the decoders and their
        // positions alone. The half second gives the videos time to show movement before they are
        // read again.
        co_await surface->play();
        co_await qv::delay(clock_, 500);
        if (alive.expired() || generation != surfaceGeneration_) co_return;
        bool recovered = true;
        for (const std::string& id : videoDisplays) {
          // Still stuck: what it played (or, where the surface cannot tell, its position) moved
          // less than 100 ms since before the nudge.
          std::optional<bool> still;
          if (auto last = watchdogLastPlayed_.find(id); last != watchdogLastPlayed_.end()) {
            const VideoPlayed before = last->second;
            std::optional<VideoPlayed> fresh = co_await surface->getPlayedFromDisplay(id);
            if (alive.expired() || generation != surfaceGeneration_) co_return;
            // An uncertain result, such as a decoder that started anew, counts as not stuck. The
            // position is consulted only if no played time could be compared.
            if (fresh) still = playedProgress(*fresh, before) == Progress::stuck;
          }
          if (!still) {
            std::optional<milliseconds> fresh = co_await surface->getPositionFromDisplay(id);
            if (alive.expired() || generation != surfaceGeneration_) co_return;
            auto last = watchdogLastPosition_.find(id);
            // Without both a fresh and a remembered position there is nothing to judge, so this
            // display cannot call for a rebuild.
            if (!fresh || last == watchdogLastPosition_.end()) continue;
            still = std::llabs(fresh->count() - last->second) < kAdvanceMs;
          }
          if (*still) {
            qv::Log::info("WATCHDOG", "Video still stuck after play nudge \u2014 rebuilding decoders (no seek)");
            const bool rebuilt = co_await recoverStalledDecoders();
            if (alive.expired()) co_return;
            // A rebuild covers the whole surface, so the first display still stuck ends the loop.
            // It is false too when a scene transition made recoverStalledDecoders refuse.
            recovered = rebuilt;
            break;
          }
        }
        // Reset whether or not the recovery worked, so the next attempt needs a full run of stuck
        // ticks again.
        stuckCount_ = 0;
        forgetWatchdogMemory();
        if (recovered) qv::Log::info("WATCHDOG", "Recovery actions completed");
      }
    } else {
      if (stuckCount_ > 0) qv::Log::info("WATCHDOG", "Videos recovered, resetting stuck count");
      stuckCount_ = 0;
      // Lifting the latch needs positive proof: at least one video advanced and none was
      // uncertain. With no videos showing, anyAdvanced stays false and the latch remains. A
      // running rebuild or scene transition also leaves it in place.
      if (anyAdvanced && !anyUncertain && decoderUnsafe_ && !decoderRebuild_ && !sceneTransitionActive()) {
        clearLatch("all active video decoders advancing");
      }
    }
  } catch (...) {
    // Errors end here so that watchdogTick goes on to clear watchdogTickBusy_; if they escaped,
    // the later ticks would be skipped as busy.
    if (!alive.expired()) {
      const std::string error = errorText(std::current_exception());
      qv::Log::console("Quorvel: Error in watchdog checkVideoHealth: " + error);
      qv::Log::error("WATCHDOG", "Error in checkVideoHealth", errorData(error));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Decoder recovery

QCoro::Task<bool> LiveDisplayNotifier::recoverStalledDecoders() {
  // A scene transition loads content into the same outputs, so a rebuild is refused rather than
  // queued, and the caller gets false.
  if (sceneTransitionActive()) co_return false;
  // Callers arriving during a rebuild wait for the one under way and share its result.
  std::optional<qv::OneShot<bool>> running = decoderRebuild_;
  if (!running) {
    running.emplace();
    // Stored before runRebuild starts, because that coroutine runs at once and may finish without
    // waiting, for example with no surface. Stored afterwards, a finished rebuild would stay
    // behind as if still running.
    decoderRebuild_ = running;
    auto run = runRebuild(surfaceGeneration_, *running);
    Q_UNUSED(run);
  }
  qv::OneShot<bool> rebuild = *running;
  const bool result = co_await rebuild;
  co_return result;
}

// Forgets the stored rebuild only if it is still this one and the surface has not changed, so a
// newer rebuild is not erased. The waiters are answered even when the notifier has gone.
QCoro::Task<void> LiveDisplayNotifier::runRebuild(uint64_t generation, qv::OneShot<bool> rebuild) {
  std::weak_ptr<int> alive = alive_;
  const bool result = co_await doRecoverStalledDecoders(generation);
  // Forgotten before the waiters resume, so they see no rebuild in progress.
  if (!alive.expired() && decoderRebuild_ == rebuild && surfaceGeneration_ == generation) decoderRebuild_.reset();
  rebuild.complete(result);
}

namespace {
// The position of each display in `ids` that answers, read before a rebuild.
QCoro::Task<std::map<std::string, int64_t>> readPositions(std::shared_ptr<LiveDisplaySurface> surface,
                                                          std::vector<std::string> ids) {
  // The surface and the ids are taken by value, so the coroutine owns them while it waits for one
  // display after another.
  std::map<std::string, int64_t> out;
  for (const std::string& id : ids) {
    std::optional<milliseconds> p;
    try {
      p = co_await surface->getPositionFromDisplay(id);
    } catch (...) {
      continue;  // a display that does not answer resumes with its group, or where it starts
    }
    if (p) out[id] = p->count();
  }
  co_return out;
}

// Where each display resumes after a rebuild: where its sync group is now (its source display's
// position before the rebuild, or a member's, carried on by the rebuild's time while playing and
// wrapped in the group's length), and on a client the server's position (network sync follows
// one timeline). A rebuilt decoder otherwise starts its file from the beginning.
std::map<std::string, int64_t> resumePositions(const PlaybackState& ps, const std::map<std::string, int64_t>& before,
                                               int64_t elapsedMs, std::optional<int64_t> server) {
  std::map<std::string, int64_t> out;
  for (const SyncGroup& g : ps.syncGroups) {
    std::optional<int64_t> at;
    // A valid server position overrides the local readings for all groups. A negative one is
    // ignored.
    if (server && *server >= 0) {
      at = server;
    } else if (auto it = before.find(g.source); it != before.end()) {
      at = it->second + (ps.isPlaying ? elapsedMs : 0);
    } else {
      // The first member that answered, in the group's display order, stands in for a silent
      // source.
      for (const std::string& id : g.displays)
        if (auto m = before.find(id); !at && m != before.end()) at = m->second + (ps.isPlaying ? elapsedMs : 0);
    }
    if (!at) continue;
    // For example, 9500 before the rebuild plus 1200 elapsed gives 10700, which in a 10000 ms
    // group resumes at 700. A length of 0 leaves the position unwrapped.
    if (g.durationMs > 0) at = *at % g.durationMs;
    for (const std::string& id : g.displays) out[id] = *at;
  }
  return out;
}

LogData resumeData(const std::map<std::string, int64_t>& at) {
  qv::ValueMap m;
  for (const auto& [id, p] : at) m[id] = qv::Value(p);
  return LogData{{"positions", qv::Value(std::move(m))}};
}

// Completes `outcome` with the rebuild's error, or none when it succeeded.
QCoro::Task<void> rebuildInto(std::shared_ptr<LiveDisplaySurface> surface,
                              qv::OneShot<std::optional<std::string>> outcome) {
  // This can outlast the time limit its caller sets, so it holds its own surface and outcome
  // instead of borrowing them.
  std::optional<std::string> error;
  try {
    co_await surface->rebuildVideoDecoders();
  } catch (...) {
    error = errorText(std::current_exception());
  }
  outcome.complete(error);
}
}  // namespace

QCoro::Task<bool> LiveDisplayNotifier::doRecoverStalledDecoders(uint64_t generation) {
  std::shared_ptr<LiveDisplaySurface> surface = surface_;
  if (!surface) co_return false;
  std::weak_ptr<int> alive = alive_;
  // Set before the first wait, so the decoders count as unsafe throughout the rebuild. After a
  // failure or a timeout it stays set, until a later rebuild or a healthy watchdog check lifts it.
  decoderUnsafe_ = true;
  qv::Log::warning("LIVE", "Rebuilding live decoders (stall recovery, no seek)");
  std::vector<std::string> videoDisplays;
  {
    const PlaybackState ps = playback_.state();
    for (const DisplayInfo& d : displayService_.displays())
      if (auto item = ps.contentItems.find(d.id); item != ps.contentItems.end() && isVideo(item->second))
        videoDisplays.push_back(d.id);
  }
  // Taken before the positions are read, so the elapsed time used for resuming spans the whole
  // rebuild. The steady clock keeps wall clock changes out of it.
  const int64_t startedAt = clock_.steadyNowMs();
  const std::map<std::string, int64_t> before = co_await readPositions(surface, videoDisplays);
  if (alive.expired()) co_return false;

  // Whichever comes first of the rebuild's end and its time limit.
  qv::OneShot<std::optional<std::string>> outcome;
  qv::Timer limit = clock_.singleShot(kRebuildTimeoutMs,
                                      [outcome]() mutable { outcome.complete(std::string("timed out after 10 s")); });
  auto rebuild = rebuildInto(surface, outcome);
  Q_UNUSED(rebuild);
  const std::optional<std::string> error = co_await outcome;
  limit.cancel();
  if (alive.expired()) co_return false;

  if (!error) {
    if (generation == surfaceGeneration_) {
      const bool client = ports_.isClient && ports_.isClient();
      // Asked after the rebuild, so the server's position is current and needs no elapsed time
      // added.
      const std::optional<int64_t> server =
          client && ports_.estimatedServerPosition ? ports_.estimatedServerPosition() : std::nullopt;
      const std::map<std::string, int64_t> at =
          resumePositions(playback_.state(), before, clock_.steadyNowMs() - startedAt, server);
      if (!at.empty()) {
        qv::Log::info("LIVE", "Rebuilt decoders resume where their group is", resumeData(at));
        const int64_t first = at.begin()->second;
        // When all displays resume at the same position, one seek for the whole surface replaces
        // separate ones, which would reach the displays one after another.
        const bool together = std::all_of(at.begin(), at.end(), [first](const auto& e) { return e.second == first; });
        try {
          if (together) {
            co_await surface->seekTo(milliseconds(first));
          } else {
            for (const auto& [id, p] : at) co_await surface->seekDisplay(id, milliseconds(p));
          }
        } catch (...) {
          // A failed seek is logged but does not fail the rebuild: the decoders are new, merely
          // not at their group's position.
          qv::Log::error("LIVE", "Resuming the rebuilt decoders failed",
                         errorData(errorText(std::current_exception())));
        }
        if (alive.expired()) co_return false;
      }
    }
    // Checked again because the surface may have been replaced during the seeks. Readings from
    // before the rebuild are dropped, as comparing them with new decoders would mislead both the
    // watchdog and local sync.
    if (generation == surfaceGeneration_) {
      clearLatch("rebuild succeeded");
      forgetWatchdogMemory();
      localSyncLastPosition_.clear();
      stuckCount_ = 0;
    } else {
      qv::Log::warning("LIVE", "Stale decoder rebuild completed \u2014 ignoring (surface superseded)");
    }
    // True also for a replaced surface: the rebuild itself ended without error.
    co_return true;
  }
  qv::Log::error("LIVE", "Decoder rebuild did not complete", errorData(*error));
  co_return false;
}

QCoro::Task<void> LiveDisplayNotifier::awaitDecoderRebuild() {
  if (!decoderRebuild_) co_return;
  // Copied because runRebuild clears the member before it wakes the waiters. They learn that the
  // rebuild ended, not whether it worked.
  qv::OneShot<bool> rebuild = *decoderRebuild_;
  const bool done = co_await rebuild;
  Q_UNUSED(done);
}

}  // namespace quorvel
