// The main screen beside a live run. The live show director follows the schedule and carries each
// change out; the screen only follows: it lends the director its editor for controller-mode runs
// (the scene loads into the preview players inside the editor fade, and they start), records which
// scene a fullscreen run put into the editor, and redraws when a scene has settled on the outputs.
// It lends a client's server follower its play button and its previews, and network sync, live
// display control, Go Live and the display topology supervisor what only a window has (questions,
// status messages, the editor's scene loads and fade); it takes all of them back when it goes.
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/primary_display.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/composer/editor_content.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/providers/display_topology/display_topology.h"
#include "app/providers/go_live/go_live_orchestrator.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/live_show/server_transport_follower.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"

namespace quorvel {

void ComposerScreenState::onLiveScenesSettled() {
  if (!attached_) return;
  showGlobalCanvasPreview_ = LocalPreferences(s_.prefs).showGlobalCanvasPreview() &&
                             displayMode_ == DisplayMode::spanned && canvasExtensionSet();
  rebuild();
}

void ComposerScreenState::followLiveShow() {
  LiveShowEditorPort port;
  port.playScheduleScene = [this](ScheduleScene scene) {
    return playSceneInEditor([this, scene]() { return _loadScheduleSceneContent(scene); });
  };
  port.playIntervalScene = [this](IntervalScene scene) {
    return playSceneInEditor([this, scene]() { return _loadIntervalSceneContent(scene); });
  };
  s_.liveShow.setEditorPort(std::move(port));
  LiveShowListener listener;
  listener.sceneFollowed = [this](bool interval, const std::string& sceneId) {
    if (!attached_) return;
    scenes_->followScene(ShownScene{interval, sceneId});
    rebuild();
  };
  liveShowChanges_ = s_.liveShow.listen(std::move(listener));

  ServerFollowerPort follower;
  follower.isPlaying = [this] { return isPlaying_; };
  follower.setPlaying = [this](bool playing) {
    isPlaying_ = playing;
    rebuild();
  };
  follower.positionMoved = [this] { rebuild(); };
  follower.seekPreviews = [this](int64_t positionMs) {
    if (editor_) editor_->handleSeek(positionMs);
  };
  s_.serverFollower.setPort(std::move(follower));

  s_.networkSync.setScreenPort(networkSyncScreenPort());
  s_.liveDisplay.setScreenPort(liveDisplayScreenPort());
  s_.goLive.setScreenPort(goLiveScreenPort());
  s_.topologySupervisor.setScreenPort(topologyScreenPort());
}

void ComposerScreenState::stopFollowingLiveShow() {
  liveShowChanges_.cancel();
  s_.liveShow.setEditorPort({});
  s_.serverFollower.setPort({});
  s_.networkSync.setScreenPort({});
  s_.liveDisplay.setScreenPort({});
  s_.goLive.setScreenPort({});
  s_.topologySupervisor.setScreenPort({});
}

QCoro::Task<void> ComposerScreenState::playSceneInEditor(std::function<QCoro::Task<void>()> load) {
  // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
  const std::function<QCoro::Task<void>()> steps = [this, load]() { return controllerSceneSteps(load); };
  co_await _withFadeTransition(steps);
}

QCoro::Task<void> ComposerScreenState::controllerSceneSteps(std::function<QCoro::Task<void>()> load) {
  std::weak_ptr<bool> alive = alive_;
  co_await load();
  if (!alive.lock()) co_return;
  co_await qv::delay(s_.clock, 100);
  if (!alive.lock()) co_return;
  const PlaybackState& playback = playbackState();
  auto audioOf = [&playback](const std::string& id) {
    auto it = playback.audioEnabled.find(id);
    return it != playback.audioEnabled.end() && it->second;
  };
  std::vector<std::pair<PreviewPlayerPtr, bool>> players;
  if (displayMode_ == DisplayMode::independent) {
    for (const auto& [id, player] : s_.playback.getVideoControllersMap()) players.emplace_back(player, audioOf(id));
  } else if (PreviewPlayerPtr sharedPlayer = s_.playback.sharedVideoController) {
    const std::vector<DisplayInfo> displays = s_.displays.displays();
    const int primary = primaryOrFirstPosition(displays);
    players.emplace_back(sharedPlayer, !displays.empty() && audioOf(displays[static_cast<size_t>(primary)].id));
  }
  for (auto& [player, audio] : players) {
    if (!player || !player->isInitialized()) continue;
    co_await player->setVolume(audio ? 1.0 : 0.0);
    if (!alive.lock()) co_return;
    if (isPlaying_) co_await player->play();
    if (!alive.lock()) co_return;
  }
  s_.liveDisplay.resetLiveStartTracking();
  s_.playback.setPosition(std::chrono::milliseconds(0));
  rebuild();
}

}  // namespace quorvel
