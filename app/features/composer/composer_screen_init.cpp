// The main screen's state, its initialisation, the ports it lends network sync, live display
// control and Go Live while it is shown, its reaction to the application lifecycle and its disposal.
#include <QtCore/QFileInfo>
#include <stdexcept>
#include <variant>

#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/schedule_service.h"
#include "app/core/utils/detached_task.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/composer/editor_content.h"
#include "app/features/composer/editor_live_port.h"
#include "app/features/composer/scene_content_controller.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/features/midi/application/midi_trigger_policy.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/display_topology/display_topology.h"
#include "app/providers/go_live/go_live_orchestrator.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {}  // namespace

// Ties the screen to its services for as long as it is shown. The constructor makes the editor and
// scene content, initState subscribes to the notifiers and starts the start-up sequence, and
// dispose stops timers and subscriptions again. Between the two, notifier changes lead to a full
// rebuild or to a lighter status refresh, and the port methods hand out sets of callbacks that act
// on this screen. Deferred work tests a weak handle to alive_ before touching the object, and
// attached_ to learn whether the screen is still in use.
ComposerScreenState::ComposerScreenState(ComposerServices services, ComposerPorts ports, bool wasImproperShutdown)
    : s_(services), p_(std::move(ports)), wasImproperShutdown_(wasImproperShutdown) {
  webViewChannel_ = std::make_shared<qv::MethodChannel>(s_.messenger, "quorvel/native_webview");
  makeEditorContent();
  makeSceneContent();
  // Deferral is a zero-delay one-shot timer on the clock here, not a real frame callback. The
  // timer is detached because no handle to it is kept.
  afterNextFrame_ = [this](std::function<void()> fn) { s_.clock.singleShot(0, std::move(fn)).detach(); };
}

ComposerScreenState::~ComposerScreenState() {
  *alive_ = false;
  // An earlier explicit dispose has already cleared attached_, so the clean-up runs once either
  // way.
  if (attached_) dispose();
}

// ---- Reading the notifiers (anew on every use) ----

const ScheduleState& ComposerScreenState::scheduleState() const { return s_.scheduleNotifier.state(); }
const LiveDisplayState& ComposerScreenState::liveDisplayState() const { return s_.liveDisplay.state(); }
const NetworkSyncState& ComposerScreenState::networkSyncState() const { return s_.networkSync.state(); }
const PlaybackState& ComposerScreenState::playbackState() const { return s_.playback.state(); }

bool ComposerScreenState::_isLive() const { return liveDisplayState().isLive; }
bool ComposerScreenState::_isControllerMode() const { return liveDisplayState().isControllerMode; }
bool ComposerScreenState::_isScheduledLiveMode() const { return scheduleState().isScheduledLiveMode; }
bool ComposerScreenState::_isIntervalLiveMode() const { return scheduleState().isIntervalLiveMode; }
std::shared_ptr<LiveDisplaySurface> ComposerScreenState::_liveSurface() const { return s_.liveDisplay.surface(); }
bool ComposerScreenState::_isServer() const { return networkSyncState().isServer; }
bool ComposerScreenState::_isClient() const { return networkSyncState().isClient; }
// Being a client is not enough: while no server is connected the answer is still false.
bool ComposerScreenState::_isConnectedClient() const {
  return networkSyncState().isClient && networkSyncState().connectedServer.has_value();
}

// startMs must come from the same steady clock; a wall-clock time would give a meaningless
// difference. Started at 12000 and asked at 12350, the answer is 350.
int64_t ComposerScreenState::elapsedSince(int64_t startMs) const { return s_.clock.steadyNowMs() - startMs; }

// Does nothing once detached or while no callback is set, so callers need no check of their own.
void ComposerScreenState::rebuild() {
  if (attached_ && rebuild_) rebuild_();
}

// Falls back to a full rebuild when no position callback is set, so the position still gets drawn,
// only at a higher cost.
void ComposerScreenState::refreshPosition() {
  if (!attached_) return;
  if (positionRefresh_) {
    positionRefresh_();
  } else {
    rebuild();
  }
}

// Unlike refreshPosition this has no fallback: without a callback the status figures wait for the
// next rebuild.
void ComposerScreenState::refreshStatus() {
  if (attached_ && statusRefresh_) statusRefresh_();
}

// Keeps the status figures current from three notifiers. The handles are collected in
// statusFigures_, which dispose cancels, because the listeners hold a bare pointer to the screen.
void ComposerScreenState::followStatusFigures() {
  // The parameters are generic so that one lambda fits notifiers with different state types; the
  // states themselves are not looked at.
  auto refresh = [this](const auto&, const auto&) { refreshStatus(); };
  statusFigures_.push_back(s_.networkSync.addListener(refresh));
  statusFigures_.push_back(s_.syncStability.addListener(refresh));
  statusFigures_.push_back(
      s_.scheduleNotifier.addListener([this](const ScheduleState& before, const ScheduleState& now) {
        // The ticker changes only when the mode itself switches. From false to true it starts
        // ticking every 1000 ms, from true to false it is cancelled, and a change of some other
        // schedule field from true to true leaves the running ticker and its rhythm alone.
        if (before.isScheduledLiveMode != now.isScheduledLiveMode) {
          statusTicker_.cancel();
          if (now.isScheduledLiveMode) statusTicker_ = s_.clock.periodic(1000, [this]() { refreshStatus(); });
        }
        refreshStatus();
      }));
}

void ComposerScreenState::afterNextFrame(std::function<void()> fn) {
  if (afterNextFrame_) afterNextFrame_(std::move(fn));
}

void ComposerScreenState::spawn(QCoro::Task<void>&& task, const char* what) { spawnDetached(std::move(task), what); }

// ---- initState ----

void ComposerScreenState::initState() {
  // Checked before anything is changed, so a second call throws without subscribing twice.
  if (initialised_) throw std::logic_error("initState runs once");
  initialised_ = true;
  // 1. The application lifecycle reaches the screen from now on.
  observingLifecycle_ = true;

  // 2. The MIDI runtime controller the composition root made (its triggers pick scenes through
  // the live show director).
  if (midiRuntimeController_) throw std::logic_error("midiRuntimeController_ is assigned twice");
  // Points at the controller held by the services. Being non-null also tells the lifecycle and
  // dispose code that there are LEDs to clear.
  midiRuntimeController_ = &s_.midiRuntime;

  // 3. and 4. The close-menus signal is this object's own counter; the playback notifier exists.
  // 5. What the screen follows and lends while it is shown.
  followLiveChanges();
  followLiveShow();
  followStatusFigures();

  // 6. The editor fade.
  if (fadeController_) throw std::logic_error("fadeController_ is assigned twice");
  // Starts at 1.0, the value at which the canvas is visible. It is made before the start-up
  // sequence is spawned, since _withFadeTransition and the Go Live port use it without a null
  // check.
  fadeController_ = std::make_unique<FadeController>(s_.clock, 150, 1.0);

  // 7. The start-up sequence runs on while the first frames are drawn.
  spawn(_initializeMainWindow(), "main window start-up");

  // 8. A canvas extension that the preference migration rescaled is pointed out once.
  afterNextFrame([this, alive = std::weak_ptr<bool>(alive_)]() {
    // Tested before the warnings are consumed, so a screen that is already gone does not use them
    // up unseen.
    if (!alive.lock() || !attached_) return;
    if (!s_.prefs.consumeMigrationWarnings().empty())
      _showStatusMessage(p_.catalogue().status_canvasExtensionMigrated(), kWeightyStatusMessageMs,
                         StatusMessageType::warning);
  });
}

// Most of these callbacks capture the screen directly, with no weak handle, so the port must not
// be called after the screen has been destroyed. Those that only show a message or a dialog leave
// the check for an attached screen to the method they call.
NetworkSyncScreenPort ComposerScreenState::networkSyncScreenPort() {
  NetworkSyncScreenPort ns;
  ns.onControllerModeConflict = [this]() { return _showControllerModeConflictDialog(); };
  ns.onDeleteExtraScenes = [this](int serverCount, int localCount) {
    return _showDeleteExtraScenesDialog(serverCount, localCount);
  };
  ns.onCanvasExtensionImported = [this](int left, int top, int right, int bottom) {
    if (!attached_) return;
    canvasExtension_ = GlobalCanvasExtension{left, top, right, bottom};
    // An import can switch the preview on but not off. With the spanned mode and the values 0, 0,
    // 100, 0 the preview appears; with four zeros, or in another mode, only the extension changes
    // and the preview flag stays as it was.
    if (!canvasExtension_.isZero() && displayMode_ == DisplayMode::spanned) {
      showGlobalCanvasPreview_ = true;
      // Stored as well, because reloadDisplaySettings reads the flag back from the preferences.
      LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(true);
    }
    rebuild();
  };
  ns.onIncompatibleServer = [this](const QString& name) {
    _showStatusMessage(p_.catalogue().status_serverIncompatibleVersion(name), kWeightyStatusMessageMs,
                       StatusMessageType::warning);
  };
  ns.onCrossPlatformCanvasImport = [this]() {
    _showStatusMessage(p_.catalogue().status_canvasImportCrossPlatform(), kWeightyStatusMessageMs,
                       StatusMessageType::warning);
  };
  return ns;
}

// Two subscriptions are taken here: one to the live state and one to the live scene loader. Both
// handles are members, so that dispose can cancel them.
void ComposerScreenState::followLiveChanges() {
  liveChanges_ = s_.liveDisplay.addListener([this](const LiveDisplayState& before, const LiveDisplayState& now) {
    // Going live, stopping and switching controller mode change what the screen offers and need a
    // rebuild. Other live state changes, which may come often, touch just the status figures.
    if (before.isLive != now.isLive || before.isControllerMode != now.isControllerMode) {
      // The editor follows first, so that the rebuild already draws its new state.
      if (editor_) editor_->followLiveRun();
      rebuild();
    } else {
      refreshStatus();
    }
  });
  LiveSceneListener scenes;
  // Only mirrors the loader's mode in the screen's field; nothing is stored from here.
  scenes.displayModeChanged = [this](DisplayMode mode) {
    displayMode_ = mode;
    rebuild();
  };
  scenes.loadSettled = [this]() { onLiveScenesSettled(); };
  liveScenesChanges_ = s_.liveScenes.listen(std::move(scenes));
}

// The reason for the change is not used: the same message is shown whatever it was.
LiveTopologyScreenPort ComposerScreenState::topologyScreenPort() {
  LiveTopologyScreenPort topology;
  topology.onStructuralStop = [this](TopologyChangeReason) {
    _showStatusMessage(p_.catalogue().status_liveStoppedDisplaysChanged(), kWeightyStatusMessageMs,
                       StatusMessageType::warning);
  };
  return topology;
}

LiveDisplayScreenPort ComposerScreenState::liveDisplayScreenPort() {
  LiveDisplayScreenPort live;
  // Returns the field at the time of the call, so an extension edited after the port was lent
  // still counts.
  live.canvasExtension = [this]() { return canvasExtension_; };
  live.onUpdateMenuState = [this]() { _updateMenuState(); };
  live.onDemoModeGoLiveWarning = [this]() { _showDemoModeGoLiveWarning(); };
  live.onContentFailed = [this](const LiveContentFailure& failure) {
    if (!attached_) return;
    // Only the file name is shown: "/media/show/intro.png" becomes "intro.png".
    _showStatusMessage(p_.catalogue().error_loadingImage(QFileInfo(QString::fromStdString(failure.path)).fileName()),
                       kWeightyStatusMessageMs, StatusMessageType::error);
  };
  live.onExitRequest = [this]() {
    // A request can arrive after the show has already stopped, and is then ignored instead of
    // starting a second stop.
    if (!liveDisplayState().isLive || !attached_) return;
    if (_isScheduledLiveMode() || _isIntervalLiveMode()) {
      spawn(_stopLiveWithSchedule(), "stop live (exit request)");
    } else {
      spawn(_stopLive(), "stop live (exit request)");
    }
  };
  live.onHudToggle = [this]() {
    // The heads-up window can be toggled from here only during a fullscreen live run. Further
    // limits, such as the pause between two toggles, are kept by _toggleHudWindow.
    if (attached_ && _isFullscreenLive()) spawn(_toggleHudWindow(), "heads-up toggle");
  };
  return live;
}

GoLiveScreenPort ComposerScreenState::goLiveScreenPort() {
  GoLiveScreenPort go;
  go.onRequestFocus = [this]() {
    // Focus is asked for after the frame, and the handle is tested again then, because the
    // deferred function can outlive the screen.
    afterNextFrame([this, alive = std::weak_ptr<bool>(alive_)]() {
      if (alive.lock() && attached_ && focusRequest_) focusRequest_();
    });
  };
  go.onPlayingChanged = [this](bool playing) {
    if (!attached_) return;
    isPlaying_ = playing;
    rebuild();
  };
  go.onDemoModeGoLiveWarning = [this]() { _showDemoModeGoLiveWarning(); };
  go.editsStored = [this]() { return editor_->editsStored(); };
  go.loadScheduleSceneContent = [this](ScheduleScene scene) { return _loadScheduleSceneContent(std::move(scene)); };
  go.loadIntervalSceneContent = [this](IntervalScene scene) { return _loadIntervalSceneContent(std::move(scene)); };
  // Hides the canvas at once, without animation. It stays hidden until a restore callback below,
  // or another fade, brings the value back to 1.0.
  go.onHideContent = [this]() { fadeController_->setValue(0.0); };
  go.onRestoreIntervalScene = [this](IntervalScene scene) {
    // Gathered before the fade begins, so fadeValueBefore is the value the canvas had on entry,
    // for instance 0.0 after onHideContent.
    LogData data{{"sceneId", scene.id},
                 {"sceneName", scene.name},
                 {"displayMode", enumName(displayMode_)},
                 {"fadeValueBefore", fadeController_->value()}};
    // The scene is captured by value: the load runs after the fade-out, when this callback's own
    // parameter is already gone.
    auto load = [this, scene]() { return _loadIntervalSceneContent(scene); };
    return restoreSceneWithFade("Restoring interval scene with fade", "Interval scene restore complete",
                                std::move(data), load);
  };
  go.onRestoreScheduleScene = [this](ScheduleScene scene) {
    // Same path as for an interval scene, but the log entry carries no scene id.
    LogData data{{"sceneName", scene.name},
                 {"displayMode", enumName(displayMode_)},
                 {"fadeValueBefore", fadeController_->value()}};
    auto load = [this, scene]() { return _loadScheduleSceneContent(scene); };
    return restoreSceneWithFade("Restoring schedule scene with fade", "Schedule scene restore complete",
                                std::move(data), load);
  };
  go.onRestoreFadeOnly = [this]() { return restoreFadeOnly(); };
  go.showOptimizingDialog = [this](VideoAudioNeeds needs) -> QCoro::Task<bool> {
    // This callback is a plain function that returns a task, so the refusal needs a task too: a
    // small coroutine that captures nothing and answers false at once.
    if (!attached_) return []() -> QCoro::Task<bool> { co_return false; }();
    return p_.dialogs.showOptimizingVideo(std::move(needs));
  };
  return go;
}

// Shared by both scene restores, which differ only in their log texts, log data and load function.
QCoro::Task<void> ComposerScreenState::restoreSceneWithFade(const char* startLine, const char* doneLine, LogData data,
                                                            std::function<QCoro::Task<void>()> load) {
  qv::Log::info("LIVE", startLine, data);
  // A failed load is rethrown from here, after the fade has made the canvas visible again, so the
  // completion line below is logged only after success.
  co_await _withFadeTransition(std::move(load));
  const double after = fadeController_->value();
  qv::Log::info("LIVE", doneLine, {{"fadeValueAfter", after}});
}

// Brings the canvas back without loading content, for the case where the editor's content is still
// the right one. It animates from the current value, so a canvas that is already at 1.0 stays
// visible.
QCoro::Task<void> ComposerScreenState::restoreFadeOnly() {
  if (!attached_) co_return;
  const double before = fadeController_->value();
  qv::Log::info("LIVE", "Restoring fade only (basic fullscreen)", {{"fadeValueBefore", before}});
  std::string failure;
  try {
    co_await fadeController_->forward();
  } catch (const std::exception& e) {
    // Only the text is kept; the failure is dealt with after the handler.
    failure = e.what();
  }
  if (!failure.empty()) {
    qv::Log::warning("LIVE", "Fade-only forward() failed, forcing visible", {{"error", failure}});
    qv::Log::console(QString("Quorvel: onRestoreFadeOnly forward() failed: %1").arg(QString::fromStdString(failure)));
    // Sets the end value directly, so that a failed animation does not leave the canvas hidden.
    if (attached_) fadeController_->setValue(1.0);
    // The caller gets a runtime_error with the original text, not the original exception type.
    throw std::runtime_error(failure);
  }
  const double after = fadeController_->value();
  qv::Log::info("LIVE", "Fade-only restore complete", {{"fadeValueAfter", after}});
}

// ---- Lifecycle and disposal ----

void ComposerScreenState::didChangeAppLifecycleState(AppLifecycleState state) {
  // The flag is set by initState and cleared by dispose, so lifecycle changes outside that span
  // have no effect.
  if (!observingLifecycle_) return;
  if (state == AppLifecycleState::detached) {
    qv::Log::console("Quorvel: App lifecycle detached - cleaning up");
    s_.lockFile.deleteLock();
    // As at the close: the content server's last count of refused connections is written.
    s_.networkSync.dispose();
    if (midiRuntimeController_) spawn(midiRuntimeController_->clearLeds(true), "clear MIDI LEDs (detached)");
  } else if (state == AppLifecycleState::resumed) {
    // With no check made so far the condition is false and the check runs. Otherwise coming back
    // to the application repeats it only after a full period, however often the user switches
    // away.
    if (lastUpdateCheck_ && lastUpdateCheck_->msecsTo(s_.clock.wallNow()) < kUpdateCheckPeriodMs) return;
    spawn(_checkForUpdates(true), "update check (resumed)");
  }
}

void ComposerScreenState::dispose() {
  // Makes a second call harmless, since the destructor calls this too if nobody did before.
  if (!attached_) return;
  // 1. The LEDs are cleared here as a backup of the close sequence.
  qv::Log::console("Quorvel: dispose() called - clearing MIDI LEDs as backup");
  // Clearing is started before the controller's own disposal, which could otherwise take away what
  // the clearing needs. Neither task is waited for.
  if (midiRuntimeController_) {
    spawn(midiRuntimeController_->clearLeds(true), "clear MIDI LEDs (dispose)");
    spawn(midiRuntimeController_->dispose(), "MIDI runtime controller dispose");
  }
  // 2.–4. Lifecycle, close-menus signal and main-window events.
  observingLifecycle_ = false;
  windowEvents_.cancel();
  // 5. The fade controller.
  if (fadeController_) fadeController_->stop();
  // Nothing of the screen waits for a start-up notice any more.
  for (qv::OneShot<>& notice : startupNotices_) notice.complete();
  // 6. Timers, in this order.
  if (editor_) editor_->stopPositionUpdates();
  // The callbacks of these timers work on the screen's members, so they are stopped before the
  // object can go away.
  statusMessageTimer_.cancel();
  hudUpdateTimer_.cancel();
  updateCheckTimer_.cancel();
  firstUpdateCheck_.cancel();
  // 7. Subscriptions, in the order they were taken.
  for (auto& sub : subscriptions_) sub.cancel();
  subscriptions_.clear();
  liveChanges_.cancel();
  liveScenesChanges_.cancel();
  stopFollowingLiveShow();
  // Each handle is cancelled before the list is emptied, as with subscriptions_ above.
  for (auto& sub : statusFigures_) sub.cancel();
  statusFigures_.clear();
  statusTicker_.cancel();
  displayModeListener_.cancel();
  // 9. The off-screen web views go, not waited for.
  webViewChannel_->invokeMethod("disposeAll", {}, [](qv::MethodResponse r) {
    // The callback captures nothing, so the answer may arrive after the screen is gone.
    if (r.kind == qv::MethodResponse::Kind::Error)
      qv::Log::console(
          QString("Quorvel: Error disposing native webviews: %1").arg(QString::fromStdString(r.error.message)));
  });
  // 10. The display listener.
  if (displaysListener_ >= 0) s_.displays.removeListener(displaysListener_);
  // Zero is a valid listener id, so -1 stands for none.
  displaysListener_ = -1;
  // Removes the handler from the channel, which is a shared service and goes on existing without
  // the screen.
  s_.nativeWindow.setScreenHandler(nullptr);
  // Cleared last: the steps above still run as an attached screen, and from here on rebuilds and
  // refreshes do nothing.
  attached_ = false;
}

}  // namespace quorvel
