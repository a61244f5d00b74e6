// What the main screen hands its views on every rebuild, and its transient status message.
#include <algorithm>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"

namespace quorvel {

void ComposerScreenState::_showStatusMessage(const QString& text, int64_t durationMs, StatusMessageType type) {
  // A message asked for after the screen is gone is dropped.
  if (!attached_) return;
  // Cancelling has to come before the new text is stored, or a timer left from an older message
  // could cut the new one short.
  statusMessageTimer_.cancel();
  statusMessage_ = StatusMessage{text, type};
  rebuild();
  // Durations at or below this constant start no timer: the message then stays until another
  // replaces it or _clearStatusMessage() runs.
  if (durationMs <= kStatusMessageUntilReplaced) return;
  // Every newer message cancels this timer, so it only ever clears the message that started it.
  statusMessageTimer_ = s_.clock.singleShot(durationMs, [this, alive = std::weak_ptr<bool>(alive_)]() {
    // The lock is tested before attached_ because attached_ is itself a member: once the screen is
    // destroyed, the short circuit keeps the callback from reading it.
    if (!alive.lock() || !attached_) return;
    statusMessage_.reset();
    rebuild();
  });
}

void ComposerScreenState::_clearStatusMessage() {
  statusMessageTimer_.cancel();
  // Callers may clear at any time: with no message showing, this returns before a needless
  // rebuild. A detached screen still drops its message but does not redraw.
  if (!statusMessage_) return;
  statusMessage_.reset();
  if (attached_) rebuild();
}

// Copies the current state into a plain ToolbarFacts and leaves every choice of colour, action and
// tooltip to buildToolbar(), so a new toolbar rule belongs there and a new input here.
ToolbarModel ComposerScreenState::toolbar() const {
  ToolbarFacts f;
  f.panels = panels_;
  f.timeOfDayScheduleConfigured = s_.schedule.combinedSchedule().timeOfDaySchedule.isConfigured();
  f.displayMode = displayMode_;
  f.canvasExtension = canvasExtension_;
  f.isLive = liveDisplayState().isLive;
  f.globalCanvasPreviewShown = showGlobalCanvasPreview_;
  const NetworkSyncState& sync = networkSyncState();
  f.isServer = sync.isServer;
  f.isClient = sync.isClient;
  f.isSearchingForServer = sync.isSearchingForServer;
  // The name stays empty without a connected server, and buildToolbar() relies on that to tell a
  // connected client from one that is still looking.
  if (sync.connectedServer) f.connectedServerName = sync.connectedServer->name();
  return buildToolbar(f, p_.catalogue());
}

ComposerLayout ComposerScreenState::layout() const { return arrangeLayout(panels_, _isFullscreenLive()); }

namespace {
// Entries may be null, so the pointer is tested before the player is asked. An empty list gives
// false.
bool anyInitialisedPlayer(const std::vector<PreviewPlayerPtr>& players) {
  return std::any_of(players.begin(), players.end(), [](const PreviewPlayerPtr& p) { return p && p->isInitialized(); });
}
}  // namespace

// Builds a fresh snapshot on each call. Fields whose condition does not hold are left as
// StatusBarInputs initialises them, which is how the status bar learns that a value does not
// apply.
StatusBarInputs ComposerScreenState::statusBarInputs() {
  const AppLocalizations& l10n = p_.catalogue();
  const PlaybackState& playback = playbackState();
  const LiveDisplayState& live = liveDisplayState();
  const NetworkSyncState& sync = networkSyncState();
  const SyncStabilityState& stability = s_.syncStability.state();
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  StatusBarInputs in;

  const DisplayRect local = s_.displays.totalBounds();
  // The cast cuts off any fraction, so a width of 1919.6 would be shown as 1919.
  in.localCanvasWidth = static_cast<int>(local.width());
  in.localCanvasHeight = static_cast<int>(local.height());
  in.displayCount = static_cast<int>(displays.size());

  WarningFacts w;
  // Counts the entries whose flag is true rather than the size of the map, since a display can be
  // present with a false flag.
  auto marked = [](const DisplayFlagMap& m) {
    return static_cast<int>(std::count_if(m.begin(), m.end(), [](const auto& e) { return e.second; }));
  };
  w.unplayableDisplays = marked(playback.unplayableContent);
  // An unplayable display is expected to be marked in missingContent too, so it is taken out here
  // to avoid reporting it twice: 3 marked missing with 1 of them unplayable gives 2 missing and 1
  // unplayable.
  w.missingDisplays = marked(playback.missingContent) - w.unplayableDisplays;
  // One sync group, or none, means there is nothing to disagree; a second group is what raises the
  // mismatch.
  w.durationMismatch = playback.syncGroups.size() > 1;
  // Either source counts as loading, and buildStatusWarnings() holds back the duration mismatch
  // while this is true.
  w.loadingScheduleScene = scheduleState().isLoadingScheduleScene || s_.liveShow.isChangingScheduleScene();
  // A display can have an entry with no item in it, so the optional is checked instead of whether
  // the map is empty.
  w.anyContent = std::any_of(playback.contentItems.begin(), playback.contentItems.end(),
                             [](const auto& e) { return e.second.has_value(); });
  w.displayCount = in.displayCount;
  w.saveError = s_.prefs.saveError();
  in.warnings = buildStatusWarnings(w, l10n);

  // The client role alone is not enough, because a client that is still searching has no server.
  // The name, clock offset, jitter and network quality below all depend on this.
  const bool connected = sync.isClient && sync.connectedServer.has_value();
  // The order decides which text wins: the server role first, then a real connection, then
  // searching, then a bare client role. The error text comes last, so it appears just when none of
  // the role or search flags is set.
  if (sync.isServer) {
    in.networkSyncStatus = l10n.status_server();
  } else if (connected) {
    in.networkSyncStatus = l10n.tooltip_connectedToServer(sync.connectedServer->name());
  } else if (sync.isSearchingForServer) {
    const std::optional<std::string> last = DevicePreferences(s_.prefs).lastServerName();
    in.networkSyncStatus =
        last ? l10n.status_searchingForServer(QString::fromStdString(*last)) : l10n.status_searching();
  } else if (sync.isClient) {
    in.networkSyncStatus = l10n.status_searching();
  } else if (sync.syncStatus.startsWith("Error: ")) {
    // A role that failed to start (a port held by another program, say) says why until the
    // next start or stop.
    in.networkSyncStatus = sync.syncStatus;
  }

  in.longestDurationMs = playback.longestDuration().count();
  in.isLive = live.isLive;
  in.isControllerMode = live.isControllerMode;
  in.totalSyncCorrections = live.totalSyncCorrections;
  in.lastSyncCorrectionTime = live.lastSyncCorrectionTime;
  // The measured quality and tolerance are passed on once automatic mode has finished its fast
  // learning; before that, or without a connection, both fields keep their initial values.
  if (connected && stability.isAutomaticMode && stability.isNetworkFastLearningComplete) {
    in.networkQuality = stability.networkQuality;
    in.networkToleranceMs = stability.networkToleranceMs;
  }
  // This asks for the client role but not for a connection, so an issue can still be shown while
  // no server is connected.
  if (sync.isClient) in.followIssue = sync.followIssue;
  if (connected) {
    in.clockOffsetMs = sync.clockOffsetMs;
    in.networkJitterMs = stability.networkJitterMs;
  }
  if (canvasExtensionSet()) {
    const DisplayRect global = s_.displays.getGlobalBounds(canvasExtension_);
    in.globalCanvasWidth = static_cast<int>(global.width());
    in.globalCanvasHeight = static_cast<int>(global.height());
  }
  in.showDragHint = showGlobalCanvasPreview_ && canvasExtensionSet();
  const ScheduleState& schedule = scheduleState();
  // A scene name is shown in scheduled live mode, or when a live controller has an active interval
  // scene. If both kinds of scene are active, the schedule scene's name wins; if neither is, the
  // name is left unset.
  if (schedule.isScheduledLiveMode || (live.isLive && live.isControllerMode && schedule.activeIntervalScene)) {
    if (schedule.activeScheduleScene) {
      in.activeSceneName = QString::fromStdString(schedule.activeScheduleScene->name);
    } else if (schedule.activeIntervalScene) {
      in.activeSceneName = QString::fromStdString(schedule.activeIntervalScene->name);
    }
  }
  if (schedule.isScheduledLiveMode) in.timeUntilNextTransition = s_.schedule.getTimeUntilNextTransition();
  in.hasVideo = anyInitialisedPlayer(s_.playback.getActiveControllers());
  in.statusMessage = statusMessage_;
  in.updateResult = updateResult_;
  // The handler holds a plain pointer to this screen, so the status bar must not call it after the
  // screen is destroyed.
  in.onUpdateTap = [this]() { _onUpdateTap(); };
  in.now = s_.clock.wallNow();
  return in;
}

PlaybackControlsInputs ComposerScreenState::playbackControlsInputs() {
  const PlaybackState& playback = playbackState();
  const LiveDisplayState& live = liveDisplayState();
  const ScheduleState& schedule = scheduleState();
  const CombinedSchedule& combined = s_.schedule.combinedSchedule();
  PlaybackControlsInputs in;
  in.durationMs = playback.longestDuration().count();
  in.positionMs = playback.position.count();
  in.isPlaying = isPlaying_;
  in.hasContent = std::any_of(playback.contentItems.begin(), playback.contentItems.end(),
                              [](const auto& e) { return e.second.has_value(); });
  in.hasVideo = anyInitialisedPlayer(s_.playback.getActiveControllers());
  in.isLive = live.isLive;
  // Time-of-day and interval shows both count here, and the choice of stop handler below depends
  // on it.
  in.isScheduleLive = schedule.isScheduledLiveMode || schedule.isIntervalLiveMode;
  in.isScheduleConfigured = combined.isConfigured();
  in.scheduleMode = combined.activeMode;
  auto* self = this;
  in.onPlayPause = [self]() { self->_togglePlayPause(); };
  in.onSeek = [self](int64_t ms) { self->_handleSeek(ms); };
  in.onGoLive = [self]() { self->_goLive(); };
  in.onGoLiveWithSchedule = [self]() { self->_goLiveWithSchedule(); };
  in.onGoLiveWithInterval = [self]() { self->_goLiveWithInterval(); };
  in.onGoLiveWithIntervalCurrent = [self]() { self->_goLiveWithIntervalCurrent(); };
  in.onGoLiveController = [self]() { self->_goLiveControllerWithSchedule(); };
  // The stop path is picked when the inputs are built, not when the button is pressed, so a change
  // of live mode needs a rebuild before the button stops the right thing. Controller mode takes
  // the schedule path even when no schedule is live.
  if (in.isScheduleLive || live.isControllerMode) {
    in.onStop = [self]() { self->spawn(self->_stopLiveWithSchedule(), "stop live"); };
  } else {
    in.onStop = [self]() { self->spawn(self->_stopLive(), "stop live"); };
  }
  in.isClient = networkSyncState().isClient;
  in.isControllerMode = live.isControllerMode;
  return in;
}

// Hands the arrangement view its data along with handlers that call back into this screen. The
// display service and the close-menus signal are passed as pointers and stay owned elsewhere, so
// the view must not outlive them.
DisplayArrangementInputs ComposerScreenState::displayArrangementInputs() {
  const PlaybackState& playback = playbackState();
  auto* self = this;
  DisplayArrangementInputs in;
  in.displays = s_.displays.displays();
  in.videoControllers = s_.playback.getVideoControllersMap();
  in.contentItems = playback.contentItems;
  in.displayMode = displayMode_;
  in.audioEnabled = playback.audioEnabled;
  in.missingContent = playback.missingContent;
  in.unplayableContent = playback.unplayableContent;
  // A handler that does nothing is set instead of leaving the field alone, so the view has
  // something to call on a tap.
  in.callbacks.onDisplayTap = [](const std::string&) {};
  in.callbacks.onLoadContent = [self](const std::string& id, MediaItem item) {
    return self->_loadContentForDisplay(id, std::move(item));
  };
  in.callbacks.onUpdateSettings = [self](const std::string& id, const MediaItem& item) {
    self->_updateContentSettings(id, item);
  };
  in.callbacks.onClearContent = [self](const std::string& id) { self->_clearContentForDisplay(id); };
  in.callbacks.onClearAll = [self]() { self->_clearAllContent(); };
  in.callbacks.onResetAll = [self]() { self->spawn(self->_resetAllContent(), "reset all content"); };
  in.callbacks.onAudioToggle = [self](const std::string& id, bool enabled) { self->_onAudioToggle(id, enabled); };
  in.displayService = &s_.displays;
  in.canvasExtension = canvasExtension_;
  in.showGlobalCanvas = showGlobalCanvasPreview_;
  in.onExtensionChanged = [self](const GlobalCanvasExtension& ext) { self->onCanvasExtensionChanged(ext); };
  // A preview changes the value in memory and redraws, with no write to the preferences, so it
  // suits repeated calls during a drag. Storing the value is left to onExtensionChanged.
  in.onExtensionPreview = [self](const GlobalCanvasExtension& ext) {
    self->canvasExtension_ = ext;
    self->rebuild();
  };
  in.onBackgroundSecondaryTap = [self](QPoint position) { self->_showBackgroundContextMenu(position); };
  in.closeMenusSignal = &closeMenusSignal_;
  // Without a connection to a server the import handler is not assigned.
  if (_isConnectedClient()) {
    in.onImportFromServer = [self](int displayIndex) {
      // The mode is read when the handler runs. Independent mode imports content for the one
      // display; any other mode imports the whole current scene and ignores displayIndex.
      if (self->displayMode_ == DisplayMode::independent) {
        self->_importDisplayContentFromServer(displayIndex);
      } else {
        self->_importSceneContentFromServer(self->_getCurrentSceneIndex());
      }
    };
  }
  in.clockOffsetMs = networkSyncState().clockOffsetMs;
  return in;
}

void ComposerScreenState::onCanvasExtensionChanged(const GlobalCanvasExtension& ext) {
  // Saving comes before the attached check, so a value that arrives after the screen has detached
  // is still stored, though nothing is redrawn.
  DevicePreferences(s_.prefs).setCanvasExtension(ext);
  if (!attached_) return;
  canvasExtension_ = ext;
  // In spanned mode the preview follows the extension. Going from all zeros to a left edge of 100
  // turns it on, and going back to zero turns it off. The preference is written just when the flag
  // flips; in other modes the flag is left alone.
  if (displayMode_ == DisplayMode::spanned) {
    if (!ext.isZero() && !showGlobalCanvasPreview_) {
      showGlobalCanvasPreview_ = true;
      LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(true);
    } else if (ext.isZero() && showGlobalCanvasPreview_) {
      showGlobalCanvasPreview_ = false;
      LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(false);
    }
  }
  rebuild();
  _updateMenuState();
}

SchedulePanelInputs ComposerScreenState::schedulePanelInputs() {
  const ScheduleState& schedule = scheduleState();
  auto* self = this;
  SchedulePanelInputs in;
  in.onScheduleSceneSelected = [self](const ScheduleScene& scene) { self->_onScheduleSceneSelected(scene); };
  in.onIntervalSceneSelected = [self](const IntervalScene& scene) { self->_onIntervalSceneSelected(scene); };
  in.onClose = [self]() { self->_closePanel(Panel::schedule); };
  // The panel follows the live output by itself and may show its play buttons before this
  // screen's next build: the jump is always there and checks the mode when used.
  in.onGoToIntervalScene = [self](int index) {
    if (self->_isControllerLive()) self->s_.schedule.goToIntervalScene(index);
  };
  in.selectedDayType = schedule.selectedDayType;
  in.onDayTypeChanged = [self](DayType day) { self->_onScheduleDayTypeChanged(day); };
  // The three MIDI handlers start tasks through spawn() and return without awaiting them; the text
  // names the task.
  in.onMidiLearn = [self](const IntervalScene& scene) { self->spawn(self->_onMidiLearn(scene), "MIDI learn"); };
  in.onMidiClear = [self](const IntervalScene& scene) { self->spawn(self->_onMidiClear(scene), "MIDI clear"); };
  in.onMidiColorChange = [self](const IntervalScene& scene, int colour) {
    self->spawn(self->_onMidiColorChange(scene, colour), "MIDI LED colour");
  };
  in.closeMenusSignal = &closeMenusSignal_;
  if (_isConnectedClient())
    in.onImportSceneContentFromServer = [self](int index) { self->_importSceneContentFromServer(index); };
  return in;
}

}  // namespace quorvel
