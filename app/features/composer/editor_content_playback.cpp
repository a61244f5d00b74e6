// Playing, pausing and seeking the editor's previews (or the live output), the 100 ms position
// update with the wrap detection of waiting scenes, and the players' rearrangement when the
// display mode switches between per-display and shared.
#include <algorithm>
#include <set>

#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/editor_content.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Every mode but independent counts as shared: one player serves all displays.
bool isShared(DisplayMode mode) { return mode != DisplayMode::independent; }

// The volume task is kept in `started` so that the caller can detach the whole batch once its loop
// over the players is done.
void setVolumeFor(const PreviewPlayerPtr& player, bool audio, std::vector<QCoro::Task<void>>& started) {
  started.push_back(player->setVolume(audio ? 1.0 : 0.0));
}

}  // namespace

// A controller-mode run is live too but counts as not fullscreen here, so play, pause and seek
// then still act on the previews.
bool EditorContent::isFullscreenLive() const {
  const LiveDisplayState& live = s_.live.liveState();
  return live.isLive && !live.isControllerMode;
}

// The flag is stored as well as applied, so it outlasts this pass over the present players. An
// empty slot or another kind of player fails the cast and is skipped.
void EditorContent::followLiveRun() {
  previewsSuspended_ = isFullscreenLive();
  std::vector<PreviewPlayerPtr> players{s_.playback.sharedVideoController};
  for (const auto& [id, p] : s_.playback.videoControllers) players.push_back(p);
  for (const PreviewPlayerPtr& p : players)
    if (auto editor = std::dynamic_pointer_cast<EditorPreviewPlayer>(p)) editor->setSuspended(previewsSuspended_);
}

void EditorContent::togglePlayPause() {
  std::vector<PreviewPlayerPtr> players;
  for (const PreviewPlayerPtr& p : getActiveControllers())
    if (p && p->isInitialized()) players.push_back(p);
  // Both are needed: a fullscreen run without a surface falls back to driving the preview players.
  const bool liveSurface = isFullscreenLive() && s_.live.hasLiveSurface();

  if (h_.isPlaying()) {
    // The screen's flag alone decides the direction, not what the players report, so it flips even
    // when no player is initialized.
    h_.setPlaying(false);
    s_.syncLog.info("Playback paused");
    if (liveSurface) {
      detach(s_.live.surfacePause());
    } else {
      for (const PreviewPlayerPtr& p : players) detach(p->pause());
    }
    if (s_.live.isSyncServer()) s_.live.broadcastPlaybackState(SyncPlaybackState::paused, std::nullopt);
    return;
  }

  h_.setPlaying(true);
  s_.syncLog.info("Playback started");
  if (liveSurface) {
    detach(s_.live.surfacePlay());
  } else {
    // Players may be shorter than the shared position: at 12000 ms an 8000 ms clip is sought to
    // 8000. The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    const int64_t position = s_.playback.state().position.count();
    for (const PreviewPlayerPtr& p : players)
      detach(p->seekTo(std::clamp<int64_t>(position, 0, std::max<int64_t>(0, p->duration()))));
    std::vector<QCoro::Task<void>> volumes;
    // Independent players follow their own display's audio flag; the shared player follows the
    // primary display's.
    if (h_.displayMode() == DisplayMode::independent) {
      for (const auto& [id, p] : s_.playback.videoControllers)
        if (p && p->isInitialized()) setVolumeFor(p, audioFlag(id), volumes);
    } else if (const PreviewPlayerPtr& shared = s_.playback.sharedVideoController; shared && shared->isInitialized()) {
      setVolumeFor(shared, audioFlag(getPrimaryDisplayId()), volumes);
    }
    for (auto& t : volumes) detach(std::move(t));
    // Playing is requested last, after every seek and volume call has been issued. Nothing is
    // awaited, so this orders the requests, not their completion.
    for (const PreviewPlayerPtr& p : players) detach(p->play());
  }
  if (s_.live.isSyncServer()) s_.live.broadcastPlaybackState(SyncPlaybackState::playing, std::nullopt);
}

// The playback state and the broadcast take the position as given; only the target of each preview
// player is fitted to its clip or loop.
void EditorContent::handleSeek(int64_t positionMs) {
  s_.playback.setPosition(std::chrono::milliseconds(positionMs));
  h_.rebuild();
  if (!isFullscreenLive() || !s_.live.hasLiveSurface()) {
    const std::vector<SyncGroup> groups = s_.playback.state().syncGroups;
    // One player can stand under several displays. It is sought once, with the loop of the first
    // display it is met under.
    std::set<const PreviewVideoPlayer*> sought;
    for (const auto& [id, p] : getVideoControllersMap()) {
      if (!p || !p->isInitialized() || !sought.insert(p.get()).second) continue;
      // Stays 0 when no sync group holds the display; otherwise the first group that lists it
      // decides.
      int64_t loop = 0;
      for (const SyncGroup& g : groups) {
        if (std::find(g.displays.begin(), g.displays.end(), id) != g.displays.end()) {
          loop = g.durationMs;
          break;
        }
      }
      int64_t target = 0;
      if (loop < 1) {
        target = std::clamp<int64_t>(positionMs, 0, std::max<int64_t>(0, p->duration()));
      } else {
        // The second modulo brings negative positions into range: with a loop of 10000, 25000
        // becomes 5000 and -500 becomes 9500.
        target = ((positionMs % loop) + loop) % loop;
      }
      // A player that cannot seek leaves the others and the broadcast unaffected.
      try {
        detach(p->seekTo(target));
      } catch (const std::exception&) {
      }
    }
  } else {
    detach(s_.live.liveSeekTo(std::chrono::milliseconds(positionMs)));
  }
  if (s_.live.isSyncServer())
    s_.live.broadcastPlaybackState(h_.isPlaying() ? SyncPlaybackState::playing : SyncPlaybackState::paused, positionMs);
}

void EditorContent::startPositionUpdates() {
  positionTimer_.cancel();
  // The callback holds a bare `this`, so the timer must be stopped before the editor goes away.
  positionTimer_ = s_.clock.periodic(kPositionTickMs, [this] { positionTick(); });
}

void EditorContent::stopPositionUpdates() { positionTimer_.cancel(); }

// The position comes from the furthest preview player, except in a fullscreen run, where it is
// worked out from the wall clock.
void EditorContent::positionTick() {
  if (!h_.isMounted()) return;
  int64_t latest = 0;
  bool anyPlaying = false;
  const LiveDisplayState& live = s_.live.liveState();
  const ScheduleState& schedule = s_.scheduleNotifier.state();
  // Decided once per tick, so a report that ends the wait does not keep the remaining players of
  // this tick from being checked.
  const bool watchWraps = live.isControllerMode && (schedule.isScheduledLiveMode || schedule.isIntervalLiveMode) &&
                          s_.schedule.isWaitingForVideos();
  for (const auto& [id, p] : getVideoControllersMap()) {
    if (!p || !p->isInitialized()) continue;
    const int64_t position = p->position();
    latest = std::max(latest, position);
    if (auto editor = std::dynamic_pointer_cast<EditorPreviewPlayer>(p); editor && editor->isPlaying())
      anyPlaying = true;
    if (!watchWraps) continue;
    try {
      std::map<std::string, int64_t> last = s_.scheduleNotifier.state().lastVideoPositions;
      const auto it = last.find(id);
      const int64_t previous = it == last.end() ? 0 : it->second;
      // For a 10000 ms clip, 9900 followed by 80 is a wrap, while a seek back from 5000 is not. A
      // display without an entry counts as 0, which is not above 9500, so its first tick reports
      // nothing.
      const int64_t duration = p->duration();
      // A position that jumps from the last half second to the first one is a wrap.
      if (duration > 0 && duration - kWrapWindowMs < previous && position < kWrapWindowMs) s_.live.videoLooped(id);
      // Read again because reporting a wrap can change the stored positions; writing back the
      // earlier copy would undo that.
      last = s_.scheduleNotifier.state().lastVideoPositions;
      last[id] = position;
      s_.scheduleNotifier.setLastVideoPositions(std::move(last));
    } catch (const std::exception&) {
      // One player's failure does not stop the tick.
    }
  }
  // Each tick updates the position display alone: nothing else of the screen depends on the
  // position or on the playing flag.
  if (!live.isLive) {
    s_.playback.setPosition(std::chrono::milliseconds(latest));
    h_.showPosition(anyPlaying);
    return;
  }
  if (live.isControllerMode) {
    s_.playback.setPosition(std::chrono::milliseconds(latest));
    // No playing flag is passed during a live run, so the screen's own flag stays as it is.
    h_.showPosition(std::nullopt);
    return;
  }
  if (!h_.isPlaying() || !live.liveStartTime) return;
  // A run started at 60000 ms and 2500 ms old shows 62500. While paused or without a start time,
  // the last position stays.
  const int64_t elapsed = live.liveStartTime->msecsTo(s_.clock.wallNow());
  s_.playback.setPosition(std::chrono::milliseconds(elapsed + live.liveStartPositionMs));
  h_.showPosition(std::nullopt);
}

QCoro::Task<void> EditorContent::handleControllerModeTransition(DisplayMode oldMode, DisplayMode newMode,
                                                                EditorClaim claim) {
  // Switching between two shared modes keeps the one player, so there is nothing to rearrange.
  if (isShared(oldMode) == isShared(newMode)) co_return;
  std::shared_ptr<bool> alive = alive_;
  // The players change arrangement for every display, under the mode change's claim (which has
  // superseded the loads under way).
  const DisplayContentMap items = s_.playback.state().contentItems;
  // The first display's item that has one, in display order: the shared modes show the primary's
  // item, else that one, as the scene stores it.
  std::optional<MediaItem> first;
  for (const DisplayInfo& d : s_.displays.displays()) {
    if (auto it = items.find(d.id); it != items.end() && it->second) {
      first = it->second;
      break;
    }
  }

  if (!isShared(newMode)) {
    if (!first || !first->isVideo()) co_return;
    if (PreviewPlayerPtr shared = s_.playback.sharedVideoController) {
      // The local pointer keeps the player alive while the screen redraws without it.
      s_.playback.sharedVideoController = nullptr;
      h_.rebuild();
      co_await qv::delay(s_.clock, kRetireDelayMs);
      // A failed disposal is only logged, so the displays still get their own players.
      try {
        co_await shared->dispose();
      } catch (const std::exception& e) {
        qv::Log::console(std::string("Quorvel: Error disposing shared video controller: ") + e.what());
      }
      // `alive` is tested first because the members may be gone after the wait.
      if (!*alive || !s_.claims.holds(claim)) co_return;
    }
    for (const DisplayInfo& d : s_.displays.displays()) {
      auto it = items.find(d.id);
      if (it == items.end() || !it->second || !it->second->isVideo()) continue;
      // Players open one after another, each under the claim narrowed to its display; a superseded
      // claim ends the whole transition.
      const std::optional<EditorClaim> own = s_.claims.narrow(claim, d.id);
      if (!own) co_return;
      co_await loadVideoForDisplayIndependent(*own, d.id, *it->second);
      if (!*alive || !s_.claims.holds(claim)) co_return;
    }
    updateDurations();
    co_return;
  }

  const std::string primary = getPrimaryDisplayId();
  std::optional<MediaItem> content;
  if (auto it = items.find(primary); it != items.end() && it->second) content = it->second;
  if (!content) content = first;
  if (!content) co_return;
  // With the primary empty and an image on the second display, that image goes to every display.
  // Passing the claim keeps this load from being stored as an edit of its own.
  co_await loadContentForDisplay(primary, *content, true, claim);
}

}  // namespace quorvel
