// The main screen's state object: the hub of the main window. It holds the editor's flags and
// timers, reaches every notifier and service it is handed by the composition root, lends those
// notifiers the ports through which they call back into the screen while it is shown, runs the
// main window's start-up sequence and its close sequence, relays the application menu and the
// keys, and describes on every rebuild what the view shows. The widget (composer_screen.*) only reads it
// and forwards input; tests drive it without widgets, with fakes and the virtual clock.
//
// The class is split by area, one banner below per file: each area's operations stand beside the
// fields that only it uses. Putting scenes on the live output windows is not the screen's work:
// LiveSceneLoader (app/providers/live_show) does it for Go Live and for every later scene.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/go_live_config.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/panel_set.h"
#include "app/core/services/display_info.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/update_service.h"
#include "app/core/services/window_event.h"
#include "app/core/widgets/close_menus_signal.h"
#include "app/core/widgets/menu_model.h"
#include "app/features/canvas/display_arrangement_inputs.h"
#include "app/features/canvas/editor_preview_player.h"
#include "app/features/composer/composer_view_model.h"
#include "app/features/composer/editor_claims.h"
#include "app/features/composer/fade_controller.h"
#include "app/features/composer/widgets/playback_controls_model.h"
#include "app/features/composer/widgets/status_bar_model.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/features/dialogs/main_window_port.h"
#include "app/features/schedule/schedule_panel_inputs.h"
#include "app/features/server_import/server_content_import.h"
#include "app/features/server_import/server_import_dialog_port.h"
#include "app/features/server_import/server_import_logic.h"
#include "app/features/sync_hud/hud_feed.h"
#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/method_channel.h"
#include "engine/one_shot.h"

namespace quorvel {

class AppLocalizations;
class DisplayService;
class EditorContent;
class SceneContentController;
class TranscodeService;
class FileBookmarkService;
class MediaDurationCache;
class NotifierEditorLivePort;
class ExtendedLoopService;
class FileLogService;
class FileResolutionService;
class GoLiveOrchestrator;
struct GoLiveScreenPort;
struct LiveDisplayScreenPort;
struct LiveTopologyScreenPort;
struct NetworkSyncScreenPort;
class LiveDisplayNotifier;
class LiveDisplaySurface;
class LiveSceneLoader;
class LiveShowDirector;
class LiveTopologySupervisor;
class LockFileService;
class MenuActions;
class MidiDevicePort;
class MidiInputPort;
class MidiRuntimeController;
class MultiWindowService;
class NativeWindowChannel;
class NetworkSyncNotifier;
class PlaybackNotifier;
class PreferencesService;
class ScheduleNotifier;
class ScheduleService;
class ServerTransportFollower;
class SyncLogService;
class SyncStabilityNotifier;
struct LiveDisplayState;
struct NetworkSyncState;
class ScheduleState;
struct PlaybackState;

// Everything the main screen reaches, handed by the composition root (app/app_services.*).
struct ComposerServices {
  qv::Clock& clock;
  PreferencesService& prefs;
  FileLogService& fileLog;
  SyncLogService& syncLog;
  MultiWindowService& multiWindow;
  DisplayService& displays;
  ScheduleService& schedule;
  ScheduleNotifier& scheduleNotifier;
  PlaybackNotifier& playback;
  LiveDisplayNotifier& liveDisplay;
  // The route of every scene to the live output windows, and what follows the schedule with it.
  LiveSceneLoader& liveScenes;
  LiveShowDirector& liveShow;
  ServerTransportFollower& serverFollower;
  GoLiveOrchestrator& goLive;
  NetworkSyncNotifier& networkSync;
  SyncStabilityNotifier& syncStability;
  LiveTopologySupervisor& topologySupervisor;
  MenuActions& menuActions;
  LockFileService& lockFile;
  ExtendedLoopService& extendedLoops;
  FileResolutionService& fileResolution;
  NativeWindowChannel& nativeWindow;
  MidiDevicePort& midiDevice;
  MidiInputPort& midiInput;
  // The MIDI runtime the composition root built (it also drives Go Live's pad feedback; its
  // triggers go to the live show director).
  MidiRuntimeController& midiRuntime;
  UpdateService& updates;
  // The engine's end for the web view channel (disposeAll, and the canvas's page previews).
  qv::BinaryMessenger& messenger;
  MediaDurationCache& durations;
  FileBookmarkService& bookmarks;
  // Makes the editor's preview players.
  PreviewPlayerFactory previewPlayers;
  // The transcoding queue of the transcode panel.
  TranscodeService& transcode;
};

struct ComposerPorts {
  MainWindowPort& window;
  DialogPort& dialogs;
  // The network sync's server selection and the content import's questions and progress.
  ServerImportDialogPort& importDialogs;
  // The message catalogue of the screen's localisation scope (read anew on every use).
  std::function<const AppLocalizations&()> catalogue;
  // Ends the process with the code; nothing after it runs.
  std::function<void(int code)> exitProcess;
  // Ends the process with 0 after `ms` whatever the event loop is doing (the close sequence arms
  // it, so a step that blocks the loop cannot keep the process alive).
  std::function<void(int64_t ms)> armExitWatchdog;
  // A uniform whole number in [0, bound).
  std::function<int64_t(int64_t bound)> randomBelow;
  std::string appVersion;
};

// Application lifecycle states the screen reacts to.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class ComposerScreenState {
 public:
  static constexpr int64_t kStatusMessageDefaultMs = 4000;
  static constexpr int64_t kStatusMessageUntilReplaced = 0;
  static constexpr int64_t kWeightyStatusMessageMs = 6000;
  static constexpr int64_t kPlayerDisposalLimitMs = 2000;
  static constexpr int64_t kDrainDelayMs = 500;
  static constexpr int64_t kCloseWatchdogMs = 5000;
  static constexpr int64_t kFirstUpdateCheckDelayMs = 2000;
  static constexpr int64_t kUpdateCheckPeriodMs = 21'600'000;  // 6 hours

  ComposerScreenState(ComposerServices services, ComposerPorts ports, bool wasImproperShutdown);
  ~ComposerScreenState();
  ComposerScreenState(const ComposerScreenState&) = delete;
  ComposerScreenState& operator=(const ComposerScreenState&) = delete;

  // ======== Life: the state, its screen ports, lifecycle, disposal (composer_screen_init.cpp) ========
  void initState();
  // The backup path of the shut-down; the normal close ends the process without it.
  void dispose();
  bool isAttached() const { return attached_; }
  void didChangeAppLifecycleState(AppLifecycleState state);

  // The view: rebuilt whenever the state it shows changed (also on every change of live).
  void setRebuild(std::function<void()> rebuild) { rebuild_ = std::move(rebuild); }
  // The view's position display (the transport bar): updated alone on every position tick, which
  // runs every 100 ms for the screen's whole life; a whole rebuild there would keep an idle
  // screen repainting. Without one, the tick rebuilds the whole view.
  void setPositionRefresh(std::function<void()> refresh) { positionRefresh_ = std::move(refresh); }
  // The view's status bar: updated alone whenever a figure it shows moves (sync figures, live
  // corrections, the scene countdown). Without one, those changes reach the view with its next
  // rebuild.
  void setStatusRefresh(std::function<void()> refresh) { statusRefresh_ = std::move(refresh); }
  // The view gives the screen the keyboard focus when asked.
  void setFocusRequest(std::function<void()> focus) { focusRequest_ = std::move(focus); }
  // The view's "after the next frame": production posts to the event loop after painting.
  void setAfterNextFrame(std::function<void(std::function<void()>)> after) { afterNextFrame_ = std::move(after); }
  // The channel of the off-screen web views (the canvas's page previews use it too).
  std::shared_ptr<qv::MethodChannel> webViewChannel() const { return webViewChannel_; }
  MidiRuntimeController* midiRuntimeController() const { return midiRuntimeController_; }

  // Live-mode queries (read anew on every call).
  bool _isLive() const;
  bool _isControllerMode() const;
  bool _isControllerLive() const { return _isLive() && _isControllerMode(); }
  bool _isFullscreenLive() const { return _isLive() && !_isControllerMode(); }
  bool _isScheduledLiveMode() const;
  bool _isIntervalLiveMode() const;
  std::shared_ptr<LiveDisplaySurface> _liveSurface() const;
  bool _isServer() const;
  bool _isClient() const;
  bool _isConnectedClient() const;

 private:
  // What the screen lends network sync, live display control, Go Live and the display topology
  // supervisor while it is shown (followLiveShow lends them, dispose takes them back).
  NetworkSyncScreenPort networkSyncScreenPort();
  LiveDisplayScreenPort liveDisplayScreenPort();
  GoLiveScreenPort goLiveScreenPort();
  LiveTopologyScreenPort topologyScreenPort();
  // The screen follows live and the scene route: every start and stop of a run, whatever began
  // it, and every display mode and settled load on the outputs rebuild it.
  void followLiveChanges();
  void rebuild();
  void refreshPosition();
  void refreshStatus();
  // Network sync, sync stability, live corrections and the schedule refresh the status bar; a
  // time-of-day run also refreshes it every second for its countdown.
  void followStatusFigures();
  void afterNextFrame(std::function<void()> fn);
  // Runs a task nobody waits for; an exception escaping it becomes a crash record.
  void spawn(QCoro::Task<void>&& task, const char* what);
  void spawn(QCoro::Task<bool>&& task, const char* what);
  QCoro::Task<void> restoreSceneWithFade(const char* startLine, const char* doneLine, LogData data,
                                         std::function<QCoro::Task<void>()> load);
  QCoro::Task<void> restoreFadeOnly();
  const ScheduleState& scheduleState() const;
  const LiveDisplayState& liveDisplayState() const;
  const NetworkSyncState& networkSyncState() const;
  const PlaybackState& playbackState() const;
  int64_t elapsedSince(int64_t startMs) const;

  ComposerServices s_;
  ComposerPorts p_;
  const bool wasImproperShutdown_;
  bool attached_ = true;
  bool initialised_ = false;
  bool observingLifecycle_ = false;
  std::function<void()> rebuild_;
  std::function<void()> positionRefresh_;
  std::function<void()> statusRefresh_;
  std::function<void()> focusRequest_;
  std::function<void(std::function<void()>)> afterNextFrame_;
  std::shared_ptr<qv::MethodChannel> webViewChannel_;
  // The composition root's MIDI runtime (services().midiRuntime).
  MidiRuntimeController* midiRuntimeController_ = nullptr;
  // Every subscription the screen takes (start-up, menus); cancelled by dispose in this order.
  std::vector<qv::Subscription> subscriptions_;
  qv::Subscription liveChanges_;
  qv::Subscription liveScenesChanges_;
  std::vector<qv::Subscription> statusFigures_;
  qv::Timer statusTicker_;

 public:
  // ======== Start-up (composer_screen_startup.cpp) ========
  QCoro::Task<void> _initializeMainWindow();
  // Completes when the start-up sequence has run its last waiting step.
  qv::OneShot<> startupComplete() const { return startupComplete_; }
  // Completes when the window has drawn itself with the stored show and takes input: the steps
  // before the last selected scene have run. The scene's preview players then open (and the
  // steps after it run) while the window is already in use.
  qv::OneShot<> windowReady() const { return windowReady_; }
  void _onDisplaysChanged();
  QCoro::Task<void> _restoreLastSelectedScene();
  QCoro::Task<void> _restoreIntervalScene();
  QCoro::Task<void> _restoreTimeOfDayScene();
  QCoro::Task<void> _restoreNetworkSyncState();
  QCoro::Task<void> _checkForMissingFilesOnStartup();
  QCoro::Task<std::map<std::string, std::string>> _showMissingFilesDialogForStartup(
      std::vector<UnresolvedFileInfo> missing);
  QCoro::Task<void> _welcomeStep();
  bool updateCheckTimerActive() const { return updateCheckTimer_.isActive(); }
  // Completes once every notice start-up has shown (or decided to show) has been answered.
  QCoro::Task<void> startupNoticesAnswered();

 private:
  QCoro::Task<void> runStartupStep(const char* name, std::function<QCoro::Task<void>()> step);
  void scheduleUpdateChecks();
  // Counts a start-up notice as open from now on, until the answer returned is completed.
  qv::OneShot<> openStartupNotice();
  // Runs a notice the port shows (`shown` completes when the operator closes it) and then
  // completes `answered`.
  void trackStartupNotice(qv::OneShot<> answered, QCoro::Task<void>&& shown, const char* what);

  qv::OneShot<> startupComplete_;
  qv::OneShot<> windowReady_;
  // One entry per start-up notice, completed when the operator has answered it (or the screen
  // went away).
  std::vector<qv::OneShot<>> startupNotices_;
  qv::Subscription windowEvents_;
  qv::Subscription displayModeListener_;
  int displaysListener_ = -1;
  qv::Timer firstUpdateCheck_;
  qv::Timer updateCheckTimer_;

 public:
  // ======== Close, window events and the host channel (composer_screen_close.cpp) ========
  QCoro::Task<void> _handleWindowClose();
  void onWindowEvent(MainWindowEvent event);
  QCoro::Task<void> _saveWindowState();
  // closeRequested, sessionLocked, sessionUnlocked (from the host).
  void handleNativeWindowCall(const std::string& method);
  static qv::OneShot<>* sessionUnlockCompleter();
  static void setSessionUnlockCompleter(std::optional<qv::OneShot<>> completer);
  bool isClosing() const { return isClosing_; }
  // The settings store's save outcome changed (PreferencesService::saveErrorStream): the status
  // bar says whether the show is saved; a store another instance took over is told once.
  void _onSaveErrorChanged(int saveError);

 private:
  // While the show is not saved: a failed write tried once more, then the operator's answer
  // whether to quit all the same (true: quit).
  QCoro::Task<bool> _confirmQuitUnsaved();
  bool isClosing_ = false;
  bool askingToQuit_ = false;  // the question before a close is open
  bool toldWritingStopped_ = false;

 public:
  // ======== Menus, panels, keys, update checks (composer_screen_menus.cpp) ========
  void _subscribeToMenuActions();
  void _updateMenuState();
  // The side panels shown; each side shows one panel at a time (PanelSet).
  const PanelSet& panels() const { return panels_; }
  // Shows the panel when hidden and hides it when shown; showing one hides the panel shown on its
  // side, and both are stored.
  void _togglePanel(Panel panel);
  // A panel's own close button.
  void _closePanel(Panel panel);
  void _toggleGlobalCanvasPreview();
  void _onCloseMenusSignal();
  // A pointer press anywhere in the window: every open menu closes.
  void raiseCloseMenusSignal();
  const CloseMenusSignal& closeMenusSignal() const { return closeMenusSignal_; }
  // True when the key was handled.
  bool _handleKeyEvent(const KeyPress& key);
  void _showBugReportDialog(bool isImproperShutdown = false,
                            std::optional<QString> prefilledDescription = std::nullopt);
  QCoro::Task<void> _checkForUpdates(bool force = false, bool showResultDialog = false);
  void _maybeAutoPromptUpdate();
  void _showUpdateDialog();
  void _onUpdateTap() { _showUpdateDialog(); }
  void _scheduleAutoPromptCheck();
  const std::optional<UpdateCheckResult>& updateResult() const { return updateResult_; }
  bool isCheckingForUpdates() const { return isCheckingForUpdates_; }

 private:
  PanelSet panels_ = PanelSet::defaults();
  bool backgroundMenuOpen_ = false;
  CloseMenusSignal closeMenusSignal_;
  std::optional<UpdateCheckResult> updateResult_;
  std::optional<QDateTime> lastUpdateCheck_;
  bool isCheckingForUpdates_ = false;

 public:
  // ======== Status messages and the view's inputs (composer_screen_view.cpp) ========
  ToolbarModel toolbar() const;
  ComposerLayout layout() const;
  StatusBarInputs statusBarInputs();
  PlaybackControlsInputs playbackControlsInputs();
  DisplayArrangementInputs displayArrangementInputs();
  SchedulePanelInputs schedulePanelInputs();
  // The canvas's extension-changed action: stores the extension, then shows it (and in spanned
  // mode switches the global canvas preview on for a set extension, off for a zero one).
  void onCanvasExtensionChanged(const GlobalCanvasExtension& ext);
  // Shows `text` in the status bar for `durationMs` (kStatusMessageUntilReplaced: until a newer
  // message or `_clearStatusMessage`); a newer message replaces it at once.
  void _showStatusMessage(const QString& text, int64_t durationMs = kStatusMessageDefaultMs,
                          StatusMessageType type = StatusMessageType::info);
  void _clearStatusMessage();
  const std::optional<StatusMessage>& statusMessage() const { return statusMessage_; }

 private:
  std::optional<StatusMessage> statusMessage_;
  qv::Timer statusMessageTimer_;

 public:
  // ======== Editor fade (composer_screen_fade.cpp) ========
  QCoro::Task<void> _withFadeTransition(std::function<QCoro::Task<void>()> action);
  FadeController* fadeController() const { return fadeController_.get(); }
  bool isFading() const { return isFading_; }

 private:
  std::unique_ptr<FadeController> fadeController_;
  bool isFading_ = false;

 public:
  // ======== Network sync role (composer_screen_sync.cpp) ========
  QCoro::Task<void> _startAsServer();
  void _stopSync();
  QCoro::Task<void> _startAsClient(bool autoReconnect = false);
  void _onClientIconPressed();

  // ======== Going live and stopping (composer_screen_live.cpp) ========
  // The entry points start their request and return; the run goes on by itself.
  void _goLive();
  void _goLiveWithSchedule();
  void _goLiveWithInterval();
  void _goLiveWithIntervalCurrent();
  void _goLiveControllerWithSchedule();
  QCoro::Task<void> _goLiveController();
  // Starts a live run with `config` and, for a fullscreen run found live, the heads-up feed.
  QCoro::Task<void> _goLiveWith(GoLiveConfig config);
  // True when a live run was stopped.
  QCoro::Task<bool> _stopLive();
  QCoro::Task<void> _stopLiveWithSchedule();
  void _showDemoModeGoLiveWarning();
  QCoro::Task<std::optional<bool>> _showControllerModeConflictDialog();
  QCoro::Task<void> _checkAutoGoLive();
  QCoro::Task<bool> _ensureForegroundBeforeGoLive();
  QCoro::Task<bool> _bringMainWindowToForeground();
  QCoro::Task<bool> _isMainWindowInForeground();
  // The host's answer to "isSessionLocked"; none when it cannot tell.
  QCoro::Task<std::optional<bool>> _isSessionLocked();

 private:
  QCoro::Task<bool> _stopLiveSteps();
  // Waits for the host's "sessionUnlocked" at most 600 s; false on the time limit.
  QCoro::Task<bool> _waitForSessionUnlock();
  QCoro::Task<void> _refreshDisplaysAfterUnlock();

 public:
  // ======== Following a live run (composer_screen_live_show.cpp) ========
 private:
  // Lends the live show director the editor, a client's server follower the play button and the
  // previews, and network sync, live display control and Go Live their screen ports; listens for
  // the scenes the director puts into the editor. stopFollowingLiveShow takes every port back.
  void followLiveShow();
  void stopFollowingLiveShow();
  // A controller-mode run's scene in the editor: `load` and the players' start inside the fade.
  QCoro::Task<void> playSceneInEditor(std::function<QCoro::Task<void>()> load);
  QCoro::Task<void> controllerSceneSteps(std::function<QCoro::Task<void>()> load);
  // A scene has settled on the outputs: the global canvas preview follows the display mode.
  void onLiveScenesSettled();
  qv::Subscription liveShowChanges_;

 public:
  // ======== Configuration export and import (composer_screen_config.cpp) ========
  QCoro::Task<void> _importConfiguration();
  QCoro::Task<void> _exportConfiguration();
  // True when the operator chose to open a file from a newer program anyway.
  QCoro::Task<bool> _showVersionWarningDialog(VersionWarning warning);
  // Offers to relocate the files an import could not find, searching beside the imported file.
  QCoro::Task<void> _showMissingFilesDialogForImport(std::vector<UnresolvedFileInfo> missing,
                                                     std::optional<std::string> filePath);

 private:
  // Selects the first scene of the active schedule (interval mode: the first cue scene; time of
  // day: the every-day schedule's first scene, every day selected) and loads it into the editor.
  QCoro::Task<void> loadFirstSceneOfActiveSchedule();
  // The status message after missing files were relocated (at start-up or after an import).
  void showRelocationOutcome(const MissingFilesResult& result);

 public:
  // ======== The editor: content per display, playback, editing (composer_screen_editor.cpp) ========
  // The work is EditorContent's; these hand it the screen's state and forward to it.
  EditorContent& editorContent() { return *editor_; }
  // The view opens a menu at a global position (the canvas background menu).
  void setMenuPresenter(std::function<void(MenuModel, QPoint)> present) { menuPresenter_ = std::move(present); }
  bool isPlaying() const { return isPlaying_; }
  DisplayMode displayMode() const { return displayMode_; }
  const GlobalCanvasExtension& canvasExtension() const { return canvasExtension_; }
  bool showGlobalCanvasPreview() const { return showGlobalCanvasPreview_; }
  QCoro::Task<void> _loadContentForDisplay(std::string displayId, MediaItem item, bool propagate = true);
  void _updateContentSettings(const std::string& displayId, const MediaItem& item);
  void _clearContentForDisplay(const std::string& displayId);
  void _clearAllContent();
  QCoro::Task<void> _resetAllContent();
  void _onAudioToggle(const std::string& displayId, bool enabled);
  void _changeDisplayMode(DisplayMode mode);
  void _showCanvasExtensionDialog();
  void _togglePlayPause();
  void _handleSeek(int64_t positionMs);
  void _startPositionUpdates();
  void _showBackgroundContextMenu(QPoint position);

 private:
  void makeEditorContent();
  bool canvasExtensionSet() const { return !canvasExtension_.isZero(); }

  bool isPlaying_ = false;
  DisplayMode displayMode_ = DisplayMode::independent;
  GlobalCanvasExtension canvasExtension_;
  bool showGlobalCanvasPreview_ = false;
  std::function<void(MenuModel, QPoint)> menuPresenter_;
  std::unique_ptr<NotifierEditorLivePort> editorLive_;
  // Which loads and edits may still write into the editor: the editor's and the scene loads' one
  // rule.
  EditorClaims editorClaims_;
  std::unique_ptr<EditorContent> editor_;

 public:
  // ======== Scenes in the editor: loading, selecting, saving (composer_screen_scenes.cpp) ========
  // The work is SceneContentController's; these hand it the screen's state and forward to it.
  QCoro::Task<void> _loadScheduleSceneContent(ScheduleScene scene);
  QCoro::Task<void> _loadIntervalSceneContent(IntervalScene scene);
  void _onScheduleSceneSelected(const ScheduleScene& scene);
  void _onIntervalSceneSelected(const IntervalScene& scene);
  void _onScheduleDayTypeChanged(DayType day);
  void _onScheduleChanged(const CombinedSchedule& schedule);
  int _getCurrentSceneIndex() const;
  QCoro::Task<void> _saveContentPaths();
  QCoro::Task<void> _storeEdit(SceneEdit edit);
  void _computeAndStoreFileHash(const std::string& displayId, const MediaItem& item);

 private:
  void makeSceneContent();

  std::unique_ptr<SceneContentController> scenes_;

 public:
  // ======== MIDI wiring (composer_screen_midi.cpp) ========
  QCoro::Task<void> _initializeMidi();
  void _syncMidiLiveState();
  QCoro::Task<void> _onMidiLearn(IntervalScene scene);
  QCoro::Task<void> _onMidiClear(IntervalScene scene);
  QCoro::Task<void> _onMidiColorChange(IntervalScene scene, int ledColor);

 private:
  // Stores the edited scene and selects it; then tells the runtime controller the live state and
  // the new mappings (clearing the LEDs first when asked).
  QCoro::Task<void> storeMidiEdit(IntervalScene edited);
  void afterMidiEdit(bool clearLeds);

 public:
  // ======== Server selection and imports from the server (composer_screen_server.cpp) ========
  // Opens the server selection and returns at once; its answer connects or ends the client role.
  void _showServerSelectionDialog(bool isSearchingForKnownServer = false);
  QCoro::Task<void> _connectToServer(ServerInfo server, bool importAudio, bool importCanvas, bool importContentFiles,
                                     bool importScenes);
  // The menu of the client button while connected (Disconnect and the imports).
  MenuModel _buildClientMenu();
  QCoro::Task<void> _importCanvasFromServer();
  QCoro::Task<void> _importScenesFromServer();
  QCoro::Task<void> _importAudioFromServer();
  QCoro::Task<void> _importAllFromServer();
  QCoro::Task<void> _importContentFromServer();
  QCoro::Task<void> _importSceneContentFromServerTask(int sceneIndex);
  QCoro::Task<void> _importDisplayContentFromServerTask(int displayIndex);
  void _importDisplayContentFromServer(int displayIndex);
  void _importSceneContentFromServer(int sceneIndex);
  void _showImportResult(const ServerConfigImportResult& result, const QString& serverName);
  QCoro::Task<std::optional<bool>> _showDeleteExtraScenesDialog(int serverCount, int localCount);

 private:
  QCoro::Task<void> runServerSelection(bool isSearchingForKnownServer);
  ServerContentImport makeServerContentImport();
  // An import's closing message; a failure stays until the next import begins (`beginImport`).
  void showImportNote(const ImportNote& note);
  void beginImport();
  std::optional<StatusMessage> importFailureShown_;
  // True while a content import from the server runs: one at a time.
  std::shared_ptr<bool> contentImportRunning_ = std::make_shared<bool>(false);

 public:
  // ======== The heads-up window and its feed (composer_screen_hud.cpp) ========
  // Opens or closes the heads-up window (Control+Shift+H, the live output's toggle while
  // fullscreen live, the window's own request); a toggle within 200 ms of the last accepted one
  // is ignored.
  QCoro::Task<void> _toggleHudWindow();
  // (Re)starts the 500 ms feed; each tick sends one snapshot while the window is to be shown.
  void _startHudUpdates();
  void _stopHudUpdates();
  // Builds and sends one snapshot when a heads-up window is open.
  QCoro::Task<void> _broadcastHudData();
  // The snapshot of the sync figures as it would be sent now.
  SyncHudDataEvent hudData() const;
  bool isHudVisible() const { return isHudVisible_; }
  bool hudUpdatesRunning() const { return hudUpdateTimer_.isActive(); }

 private:
  qv::Timer hudUpdateTimer_;
  bool isHudVisible_ = false;
  HudToggleDebounce hudToggle_;
  // A window is being opened: a toggle back on meanwhile does not open a second one.
  bool hudOpening_ = false;

 public:
  // ======== Demo mode (composer_screen_demo.cpp) ========
  // Control+Shift+D: leaves demo mode when it is on, else asks for the grid and enters it.
  void _handleDemoModeToggle();
  // Asks for the grid; entering follows an answer, a cancel changes nothing.
  QCoro::Task<void> _showDemoModeDialog();
  // Each empties the editor, switches the displays and the settings namespace, and reloads the
  // schedule, display mode, canvas extension and last selected scene from the namespace in force.
  QCoro::Task<void> _enterDemoMode(DemoDisplayConfig config);
  QCoro::Task<void> _exitDemoMode();

 private:
  void clearEditorForDisplaySwitch();
  QCoro::Task<void> reloadDisplaySettings();

 private:
  // Expires with the state object, so tasks and timers that outlive it can tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
