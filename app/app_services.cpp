#include "app/app_services.h"

#include "app/core/preferences/device_preferences.h"
#include "app/core/services/dbus_keep_display_awake.h"
#include "app/core/services/display_service.h"
#include "app/core/services/distribution_channel.h"
#include "app/core/services/extended_loop_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/lock_file_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/support_endpoint.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/services/transcode_service.h"
#include "app/core/sync/client_mode.h"
#include "app/core/utils/detached_task.h"
#include "app/core/utils/platform_utils.h"
#include "app/features/canvas/mpv_preview_video_player.h"
#include "app/features/midi/infrastructure/midi_service.h"
#include "engine/window_manager.h"

namespace quorvel {

namespace {

KeepDisplayAwake& keepAwakeOf(AppEdges& edges, std::unique_ptr<KeepDisplayAwake>& own) {
  if (edges.keepAwake) return *edges.keepAwake;
  own = std::make_unique<DBusKeepDisplayAwake>();
  return *own;
}

// Live display control and network sync need each other: the ports reach network sync (and the
// live show director, made later) through the root, which holds them all, only when they are
// called. An output window's video ends and cues go to the director whether or not the main
// screen is shown.
LiveDisplayPorts livePortsOver(AppServices& root) {
  LiveDisplayPorts p;
  p.isServer = [&root] { return root.networkSync.state().isServer; };
  p.isClient = [&root] { return root.networkSync.state().isClient; };
  p.resetSeekCompensation = [&root] { root.networkSync.resetSeekCompensation(); };
  p.broadcastPlaying = [&root] { root.networkSync.broadcastPlaybackState(SyncPlaybackState::playing); };
  p.estimatedServerPosition = [&root] { return root.networkSync.getEstimatedServerPosition(); };
  p.startedOnServerTimeline = [&root] {
    if (ClientMode* client = root.networkSync.clientMode()) client->notifyLocalSceneTransitionComplete(true);
  };
  p.localToleranceMs = [&root] { return root.syncStability.state().localToleranceMs; };
  p.recordLocalDrift = [&root](int64_t drift) { root.syncStability.recordLocalDrift(drift); };
  p.recordCorrection = [&root](bool isLocal) { root.syncStability.recordCorrection(isLocal); };
  p.isDemoMode = [&root] { return root.core.displays.isDemoMode(); };
  p.onVideoLooped = [&root](const std::string& displayId) { root.liveShow.videoLooped(displayId); };
  p.onIntervalControl = [&root](const std::string& command) { root.liveShow.intervalControl(command); };
  p.focusMainWindow = [wm = root.edges.windowManager] {
    if (wm) wm->focus();
  };
  return p;
}

// What the configuration exchange of network sync reads and changes on this machine.
SyncConfigPorts syncConfigPortsOver(AppCore& core) {
  SyncConfigPorts p;
  p.displayUnion = [&core]() -> std::optional<DisplayRect> { return core.displays.totalBounds(); };
  p.canvasExtension = [&core]() { return DevicePreferences(core.prefs).canvasExtension<GlobalCanvasExtension>(); };
  p.storeCanvasExtension = [&core](const GlobalCanvasExtension& e) {
    DevicePreferences(core.prefs).setCanvasExtension(e);
  };
  p.currentSchedule = [&core]() -> std::optional<CombinedSchedule> { return core.schedule.combinedSchedule(); };
  p.replaceSchedule = [&core](CombinedSchedule s) { return core.schedule.updateCombinedSchedule(std::move(s)); };
  return p;
}

// Network sync asks for a decoder rebuild's outcome as an optional (none: nobody to ask).
QCoro::Task<std::optional<bool>> recoveredDecoders(QCoro::Task<bool> rebuild) {
  const bool rebuilt = co_await std::move(rebuild);
  co_return rebuilt;
}

// Network sync hears the live run here, whether or not the main screen is shown: a client's
// server moves the run through the server follower and the live show director, and a stalled
// decoder is rebuilt by live display control.
NetworkSyncPorts syncPortsOver(AppServices& root) {
  NetworkSyncPorts p;
  p.onSeek = [&root](int64_t positionMs, std::optional<int64_t> dueInMs) {
    return root.serverFollower.seek(positionMs, dueInMs);
  };
  p.onNudge = [&root](int64_t gainMs, int64_t overMs) {
    return root.liveDisplay.nudge(std::chrono::milliseconds(gainMs), std::chrono::milliseconds(overMs));
  };
  p.onPlay = [&root]() { return root.serverFollower.play(); };
  p.onPause = [&root]() { return root.serverFollower.pause(); };
  p.onIntervalSceneChange = [&root](int index, bool startsNow) { root.liveShow.followServerScene(index, startsNow); };
  p.intervalSceneCount = [&root]() { return root.liveShow.intervalSceneCount(); };
  p.onStallRecovery = [&root]() { return recoveredDecoders(root.liveDisplay.recoverStalledDecoders()); };
  p.onClockOffsetChanged = [&root](std::optional<int64_t> ms) { root.core.schedule.setClockOffset(ms); };
  p.isLive = [&root]() { return root.liveDisplay.state().isLive; };
  p.isFullscreenLive = [&root]() { return root.liveDisplay.isLive() && !root.liveDisplay.isControllerMode(); };
  p.isAudible = [&root]() { return root.liveDisplay.isAudible(); };
  // No position while an interval change is on its way to the outputs (until its scene plays).
  p.nativePosition = [&root]() -> std::optional<int64_t> {
    if (root.liveShow.isTimelineOnItsWay()) return std::nullopt;
    return root.liveDisplay.masterGroupPositionNowMs();
  };
  p.config = syncConfigPortsOver(root.core);
  return p;
}

// The scene route tells network sync's client role when a scene change has reached the outputs.
LiveScenePorts scenePortsOver(AppServices& root) {
  LiveScenePorts p;
  p.isClient = [&root] { return root.networkSync.state().isClient; };
  p.sceneReachedOutputs = [&root](bool onServerTimeline) {
    if (ClientMode* client = root.networkSync.clientMode())
      client->notifyLocalSceneTransitionComplete(onServerTimeline);
  };
  p.sceneAwaitsServer = [&root](int index) { return root.networkSync.appliedSceneAwaitsServer(index); };
  p.serverScenePosition = [&root](int64_t aheadMs) { return root.networkSync.serverPositionInAppliedScene(aheadMs); };
  return p;
}

// The live show director tells network sync (as server) and the MIDI pads of each interval scene.
LiveShowPorts showPortsOver(AppServices& root) {
  LiveShowPorts p;
  p.isServer = [&root] { return root.networkSync.state().isServer; };
  p.broadcastIntervalSceneChange = [&root](int index) { root.networkSync.broadcastIntervalSceneChange(index); };
  p.setMidiLiveState = [&root](int index, bool intervalLive) { root.midiRuntime.setLiveState(index, intervalLive); };
  p.midiSceneChanged = [&root](int index) { root.midiRuntime.onSceneChanged(index); };
  return p;
}

QCoro::Task<void> stopLiveFromSupervisor(GoLiveOrchestrator& goLive) { co_await goLive.stopLive(); }

// Go Live's pad feedback over the MIDI runtime controller.
class MidiRuntimeFeedback : public GoLiveMidiFeedback {
 public:
  explicit MidiRuntimeFeedback(MidiRuntimeController& c) : c_(c) {}
  void setLiveState(int index, bool intervalLive) override { c_.setLiveState(index, intervalLive); }
  void onMappingsChanged(std::vector<IntervalScene> scenes) override { c_.onMappingsChanged(std::move(scenes)); }
  QCoro::Task<void> updateLeds() override { return c_.updateLeds(); }
  QCoro::Task<void> clearLeds() override { return c_.clearLeds(false); }

 private:
  MidiRuntimeController& c_;
};

// Go Live asks network sync, the display service and the pads through the root; a basic run's
// video needs are the videos the displays hold now, each with whether its display is heard.
GoLivePorts goLivePortsOver(AppServices& root) {
  GoLivePorts p = GoLivePorts::real(root.networkSync);
  p.isDemoMode = [&root]() { return root.core.displays.isDemoMode(); };
  p.collectVideoAudioNeeds = [&root]() {
    VideoAudioNeeds needs;
    const PlaybackState& shown = root.playback.state();
    for (const DisplayInfo& d : root.core.displays.displays()) {
      auto item = shown.contentItems.find(d.id);
      if (item == shown.contentItems.end() || !item->second || !item->second->isVideo()) continue;
      auto audio = shown.audioEnabled.find(d.id);
      addVideoAudioNeed(needs, QString::fromStdString(item->second->path),
                        audio != shown.audioEnabled.end() && audio->second);
    }
    return needs;
  };
  p.midi = std::make_shared<MidiRuntimeFeedback>(root.midiRuntime);
  return p;
}

QCoro::Task<std::vector<DisplayDescriptor>> askDisplays(qv::BinaryMessenger& messenger) {
  QuorvelDisplayService displays(messenger);
  std::vector<DisplayDescriptor> list = co_await displays.getAllDisplays();
  co_return list;
}

// The update check's facts about this installation: its id, version, system and displays.
UpdateCheckEnvironment updateCheckEnvironment(PreferencesService& prefs, AppEdges& edges) {
  UpdateCheckEnvironment env;
  env.appVersion = edges.appVersion;
  env.instanceId = [&prefs]() { return PlatformUtils(prefs).getInstanceUuid(); };
  env.displays = [&messenger = edges.messenger]() { return askDisplays(messenger); };
  env.osVersion = platformOsVersion;
  env.localeName = platformLocaleName;
  return env;
}

}  // namespace

AppCore AppCore::process() {
  return AppCore{qv::Clock::instance(),       PreferencesService::instance(),  FileLogService::instance(),
                 SyncLogService::instance(),  LockFileService::instance(),     DisplayService::instance(),
                 ScheduleService::instance(), ExtendedLoopService::instance(), FileResolutionService::instance(),
                 MidiService::instance(),     MenuActions::instance(),         TranscodeService::instance()};
}

AppServices::AppServices(AppCore c, AppEdges e)
    : core(c),
      edges(std::move(e)),
      dataFolder(core.clock, core.lockFile, core.prefs),
      syncStability(syncSettings, syncLogPort, core.clock),
      playback(core.displays, core.prefs),
      liveDisplay(core.displays, playback, livePortsOver(*this), keepAwakeOf(edges, ownKeepAwake), core.clock),
      liveOutput(playback, liveDisplay),
      networkSync(syncSettings, syncLogPort, syncStability, liveOutput, syncPortsOver(*this), edges.udpFactory,
                  core.clock),
      scheduleNotifier(core.schedule, core.displays, core.prefs),
      liveScenes(liveDisplay, playback, core.displays, core.schedule, scheduleNotifier, core.prefs, core.syncLog,
                 FileBookmarkService::instance(), scenePortsOver(*this), core.clock),
      goLive(liveDisplay, core.schedule, scheduleNotifier, core.prefs, goLivePortsOver(*this), core.clock),
      displayTopology(DisplayTopologyNotifier::forDisplayService(core.displays, core.clock)),
      topologySupervisor(*displayTopology,
                         [this]() { spawnDetached(stopLiveFromSupervisor(goLive), "stop live (display change)"); }),
      localeStore(core.prefs),
      locale(localeStore),
      multiWindow(edges.multiWindow, core.prefs, core.syncLog, &core.displays),
      autoStart(),
      midiPorts(core.midi),
      midiLeds(core.midi),
      midiRuntime(
          midiPorts, midiPorts, edges.midiLeds ? *edges.midiLeds : midiLeds,
          [this](int index) { liveShow.padCue(index); }, MidiTriggerPolicy(50), MappedSceneResolver()),
      liveShow(core.schedule, scheduleNotifier, playback, core.displays, liveDisplay, liveScenes, core.syncLog,
               showPortsOver(*this), core.clock),
      serverFollower(liveDisplay, playback),
      freedMemory(liveDisplay, core.clock),
      updates(core.prefs, core.clock, updateCheckEnvironment(core.prefs, edges)),
      bugReports(core.prefs, core.clock,
                 BugReportEnvironment::process(core.prefs, core.fileLog, core.displays, edges.appVersion)) {
  // Network sync's port and broadcast address may be given at start, so that several instances
  // run on one machine (loopback); the defaults stay otherwise.
  QStringList syncWarnings;
  networkSync.setUdpConfig(udpServiceConfigFrom(qEnvironmentVariable("QUORVEL_SYNC_PORT"),
                                                qEnvironmentVariable("QUORVEL_SYNC_BROADCAST"), &syncWarnings));
  for (const QString& w : syncWarnings) qv::Log::warning("SYNC", w);
  // The content server's TCP port likewise (the server listens there and its clients fetch from
  // there), so that a run on one machine need not take the usual port.
  if (const QString text = qEnvironmentVariable("QUORVEL_CONTENT_PORT"); !text.isEmpty()) {
    bool ok = false;
    const int port = text.toInt(&ok);
    if (ok && port > 0 && port < 65536)
      networkSync.setContentServerFactory(
          [port]() {
            return std::make_unique<ContentHttpServer>(ContentServerConfig{"0.0.0.0", port});
          },
          port);
    else
      qv::Log::warning("SYNC", QString("QUORVEL_CONTENT_PORT is not a port (%1); the usual port is kept").arg(text));
  }

  // Demo mode keeps the display-specific settings in their own namespace of the store.
  core.displays.setDemoModeSink([this](bool demo) { core.prefs.setDemoMode(demo); });

  // Topology supervision follows live display control and the Go Live orchestration: it arms
  // when a fullscreen run is established, so unplugging a display while live stops live.
  subscriptions_.push_back(
      liveDisplay.addListener([this](const auto&, const auto&) { reconcileTopologySupervision(); }));
  subscriptions_.push_back(goLive.addListener([this](const auto&, const auto&) { reconcileTopologySupervision(); }));
  reconcileTopologySupervision();

  // A "close" message from another window closes the main window the usual way.
  qv::WindowManager* wm = edges.windowManager;
  multiWindow.setCloseMainWindow([wm]() {
    if (wm) wm->close();
  });
}

AppServices::~AppServices() {
  subscriptions_.clear();
  core.displays.setDemoModeSink(nullptr);
}

void AppServices::reconcileTopologySupervision() {
  const LiveDisplayState& live = liveDisplay.state();
  topologySupervisor.reconcileLifecycle(live.isLive, live.isControllerMode, goLive.state().isTransitioning);
}

ComposerServices AppServices::composerServices() {
  return ComposerServices{core.clock,
                          core.prefs,
                          core.fileLog,
                          core.syncLog,
                          multiWindow,
                          core.displays,
                          core.schedule,
                          scheduleNotifier,
                          playback,
                          liveDisplay,
                          liveScenes,
                          liveShow,
                          serverFollower,
                          goLive,
                          networkSync,
                          syncStability,
                          topologySupervisor,
                          core.menuActions,
                          core.lockFile,
                          core.extendedLoops,
                          core.fileResolution,
                          edges.nativeWindow,
                          midiPorts,
                          midiPorts,
                          midiRuntime,
                          updates,
                          edges.messenger,
                          MediaDurationCache::instance(),
                          FileBookmarkService::instance(),
                          [](const std::string& path) -> std::shared_ptr<EditorPreviewPlayer> {
                            return std::make_shared<MpvPreviewVideoPlayer>(QString::fromStdString(path));
                          },
                          core.transcode};
}

}  // namespace quorvel
