// The composition root of the main window: every service and notifier of the main program,
// created once, in start-up order, after the main window's start-up steps have run (app/main.cpp).
// Nothing else creates a service; screens get what they use from here (`composerServices()`).
//
// Process-wide services (the settings store, the logs, the lock, the display service, the
// schedule service, ...) are the singletons the program keeps one of per process; they are
// handed in as `AppCore` so tests can give their own. The notifiers of the root state container are owned
// here and live as long as the main window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/services/auto_start_service.h"
#include "app/core/services/bug_report_service.h"
#include "app/core/services/data_folder_watch.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/update_service.h"
#include "app/core/sync/core_sync_adapters.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/features/midi/infrastructure/midi_service_adapter.h"
#include "app/features/midi/infrastructure/profile_led_writer.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/preferences_locale_store.h"
#include "app/providers/display_topology/display_topology.h"
#include "app/providers/go_live/go_live_orchestrator.h"
#include "app/providers/live_show/freed_memory_return.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_output_adapter.h"
#include "app/providers/live_show/live_scene_loader.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/live_show/server_transport_follower.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"

namespace qv {
class MultiWindow;
class WindowManager;
}  // namespace qv

namespace quorvel {

class DistributionChannel;
class ExtendedLoopService;
class FileResolutionService;
class KeepDisplayAwake;
class LockFileService;
class MenuActions;
class MidiService;
class NativeWindowChannel;
class TranscodeService;

// The process-wide services the root is built over.
struct AppCore {
  qv::Clock& clock;
  PreferencesService& prefs;
  FileLogService& fileLog;
  SyncLogService& syncLog;
  LockFileService& lockFile;
  DisplayService& displays;
  ScheduleService& schedule;
  ExtendedLoopService& extendedLoops;
  FileResolutionService& fileResolution;
  MidiService& midi;
  MenuActions& menuActions;
  // The transcoding queue (the transcode panel works through it).
  TranscodeService& transcode;
  // The process's own ones (the singletons over the current engine).
  static AppCore process();
};

// What the process hands the main program besides its services.
struct AppEdges {
  qv::BinaryMessenger& messenger;          // the engine's end of the main program
  qv::MultiWindow* multiWindow = nullptr;  // the secondary-window facility (null: none)
  qv::WindowManager* windowManager = nullptr;
  NativeWindowChannel& nativeWindow;           // opened as soon as the lock was taken
  DistributionChannel& distribution;           // asked by the start-up steps
  KeepDisplayAwake* keepAwake = nullptr;       // null: the session bus
  NetworkSyncNotifier::UdpFactory udpFactory;  // empty: the real UDP service
  std::string appVersion;
  MidiLedWriter* midiLeds = nullptr;  // null: the controller profile's pad LEDs over the MIDI service
};

class AppServices {
 public:
  AppServices(AppCore core, AppEdges edges);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // What the main screen is handed (its own ports come from the view side).
  ComposerServices composerServices();

  AppCore core;
  AppEdges edges;

  // In start-up order.
  // The data folder looked at every 5 s: the lock file and the store made again after a clean-up,
  // the store stopped when another instance holds the folder.
  DataFolderWatch dataFolder;
  std::unique_ptr<KeepDisplayAwake> ownKeepAwake;
  CoreSyncSettings syncSettings;
  CoreSyncLog syncLogPort;
  SyncStabilityNotifier syncStability;
  PlaybackNotifier playback;
  LiveDisplayNotifier liveDisplay;
  LiveOutputAdapter liveOutput;
  NetworkSyncNotifier networkSync;
  ScheduleNotifier scheduleNotifier;
  // The one route of scenes to the live output windows (Go Live's first content and every later
  // scene of the schedule).
  LiveSceneLoader liveScenes;
  GoLiveOrchestrator goLive;
  std::unique_ptr<DisplayTopologyNotifier> displayTopology;
  LiveTopologySupervisor topologySupervisor;
  PreferencesLocaleStore localeStore;
  LocaleNotifier locale;
  MultiWindowService multiWindow;
  AutoStartService autoStart;
  MidiServiceAdapter midiPorts;
  ProfileLedWriter midiLeds;
  // Triggers to scenes (through the live show director) and the pad LEDs; Go Live's pad feedback
  // goes through it.
  MidiRuntimeController midiRuntime;
  // Follows the schedule while a run is live (scene changes one at a time, then network sync and
  // the pads).
  LiveShowDirector liveShow;
  // A client's following of its sync server's seeks, plays and pauses while live.
  ServerTransportFollower serverFollower;
  // Hands what a live run freed back to the system after it, and again while idle.
  FreedMemoryReturn freedMemory;
  // The maker's web service: update checks and bug reports.
  EndpointUpdateService updates;
  BugReportService bugReports;

 private:
  void reconcileTopologySupervision();
  std::vector<qv::Subscription> subscriptions_;
};

}  // namespace quorvel
