// The main screen's scene operations: loading scenes into the editor, following schedule changes
// and saving the editor's content. The work is SceneContentController's; this file hands it the
// screen's own state, the editor and the services, and forwards the screen's operations to it.
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/composer/editor_content.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

namespace {

// Free coroutines rather than capturing lambdas: the hooks' closures die with the controller,
// while these frames keep what they use after a suspension as their own parameters.
QCoro::Task<void> applyModeToWindows(std::weak_ptr<bool> alive, MultiWindowService& windows, PlaybackNotifier& playback,
                                     DisplayMode mode) {
  co_await windows.setDisplayMode(mode);
  // The screen may have gone while the windows were switching, so the token is checked before
  // playback is touched. It is held weakly, so a switch still under way does not keep the token
  // alive.
  if (!alive.lock()) co_return;
  playback.setDisplayMode(mode);
}

// Takes the player by value, so this frame holds a reference to it throughout the delay even
// though the playback notifier has already let go. A null player still waits out the delay and
// then nothing is disposed.
QCoro::Task<void> disposeAfterRetireDelay(qv::Clock& clock, PreviewPlayerPtr old) {
  co_await qv::delay(clock, EditorContent::kRetireDelayMs);
  if (old) co_await old->dispose();
}

}  // namespace

// Must run before any of the forwarding methods below, which use scenes_ without a null check. The
// hooks capture a bare this, so the controller must not outlive the screen.
void ComposerScreenState::makeSceneContent() {
  SceneEditorHooks h;
  h.isMounted = [this] { return attached_; };
  h.isLive = [this] { return _isLive(); };
  h.isFullscreenLive = [this] { return _isFullscreenLive(); };
  h.displayMode = [this] { return displayMode_; };
  // Changes only the screen's own copy of the mode and redraws; the windows and the playback
  // notifier are switched by applyWindowDisplayMode.
  h.setDisplayMode = [this](DisplayMode mode) {
    displayMode_ = mode;
    rebuild();
  };
  h.applyWindowDisplayMode = [this](DisplayMode mode) {
    return applyModeToWindows(alive_, s_.multiWindow, s_.playback, mode);
  };
  h.updateGlobalCanvasPreview = [this](DisplayMode mode) {
    // All three conditions must hold: with the preference on and the mode spanned but no canvas
    // extension set, the result is false. The stored preference is only read, so leaving spanned
    // mode hides the preview without losing the operator's choice.
    showGlobalCanvasPreview_ =
        s_.prefs.local().showGlobalCanvasPreview() && mode == DisplayMode::spanned && canvasExtensionSet();
    rebuild();
  };
  h.loadContentForDisplay = [this](std::string displayId, MediaItem item, bool propagate, EditorClaim claim) {
    return editor_->loadContentForDisplay(std::move(displayId), std::move(item), propagate, std::move(claim));
  };
  h.hasSharedPlayer = [this] { return s_.playback.sharedVideoController != nullptr; };
  h.retireSharedPlayer = [this] {
    // The shared pointer is emptied before the rebuild, so the redraw no longer finds the player
    // there; disposal follows only after the retire delay.
    PreviewPlayerPtr old = std::exchange(s_.playback.sharedVideoController, nullptr);
    rebuild();
    return disposeAfterRetireDelay(s_.clock, std::move(old));
  };
  h.disposeDisplayPlayer = [this](const std::string& displayId) {
    const PreviewPlayerPtr* found = s_.playback.videoControllers.find(displayId);
    if (found == nullptr || !*found) return;
    // The handle is copied before the erase because found points into the map and must not be used
    // afterwards. Erasing before disposal keeps later lookups in the map from returning a player
    // that is being torn down.
    PreviewPlayerPtr old = *found;
    s_.playback.videoControllers.erase(displayId);
    spawn(old->dispose(), "dispose preview player");
  };
  h.setPlayerVolume = [this](const std::string& displayId, double volume) {
    // A display without a player is skipped, and the volume change is not waited for.
    if (PreviewPlayerPtr player = s_.playback.getControllerForDisplay(displayId)) {
      spawn(player->setVolume(volume), "preview player volume");
    }
  };
  h.updateDurations = [this] { editor_->updateDurations(); };
  h.rebuild = [this] { rebuild(); };
  h.withFadeTransition = [this](std::function<QCoro::Task<void>()> action) {
    return _withFadeTransition(std::move(action));
  };
  h.onScheduleChangedAlways = [this](const CombinedSchedule& schedule) {
    // The MIDI live state is brought up to date before the mappings. Only the interval scenes are
    // passed on as mappings, and the step is skipped while there is no MIDI controller.
    _syncMidiLiveState();
    if (midiRuntimeController_) midiRuntimeController_->onMappingsChanged(schedule.intervalSchedule.scenes);
  };
  h.followLiveIntervalScene = [this](IntervalScene scene) { return s_.liveShow.followIntervalScene(std::move(scene)); };
  scenes_ = std::make_unique<SceneContentController>(
      SceneServices{s_.schedule, s_.scheduleNotifier, s_.playback, s_.displays, s_.syncLog, s_.durations,
                    SceneFiles::system(), editorClaims_},
      std::move(h));
}

// The scene is taken by value because a coroutine's reference parameter could dangle once the
// caller has moved on; the frame owns its copy until the load ends.
QCoro::Task<void> ComposerScreenState::_loadScheduleSceneContent(ScheduleScene scene) {
  co_await scenes_->loadScheduleSceneContent(std::move(scene));
}
QCoro::Task<void> ComposerScreenState::_loadIntervalSceneContent(IntervalScene scene) {
  co_await scenes_->loadIntervalSceneContent(std::move(scene));
}
void ComposerScreenState::_onScheduleSceneSelected(const ScheduleScene& scene) {
  scenes_->onScheduleSceneSelected(scene);
}
void ComposerScreenState::_onIntervalSceneSelected(const IntervalScene& scene) {
  scenes_->onIntervalSceneSelected(scene);
}
// Goes straight to the schedule notifier, unlike the neighbouring operations, which pass through
// the controller.
void ComposerScreenState::_onScheduleDayTypeChanged(DayType day) { s_.scheduleNotifier.selectDayType(day); }
void ComposerScreenState::_onScheduleChanged(const CombinedSchedule& schedule) { scenes_->onScheduleChanged(schedule); }
int ComposerScreenState::_getCurrentSceneIndex() const { return scenes_->currentSceneIndex(); }
QCoro::Task<void> ComposerScreenState::_saveContentPaths() { co_await scenes_->saveContentPaths(); }
QCoro::Task<void> ComposerScreenState::_storeEdit(SceneEdit edit) { co_await scenes_->storeEdit(std::move(edit)); }
void ComposerScreenState::_computeAndStoreFileHash(const std::string& displayId, const MediaItem& item) {
  // Started as a separate task, so the caller neither waits for the hash nor learns its outcome.
  spawn(scenes_->computeAndStoreFileHash(displayId, item), "file hash");
}

}  // namespace quorvel
