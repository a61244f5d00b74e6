// The single entry point for starting and stopping a live run. Starting prepares the schedule's
// first scene, makes the long seamless-loop files for the videos that will play, hands over to
// live display control, starts the schedule service and the MIDI pad feedback and reports the
// outcome in the sync log; stopping runs the reverse and brings the editor back to the scene that
// was on air. Whether the program is live is not kept here (live display control owns that):
// GoLiveState only says whether a start or stop is running and what last failed.
//
// All calls belong on the GUI thread. A stop asked for while a start runs is queued and runs as
// soon as the start has finished; several queued stops collapse into one.
//
// Network sync, demo mode, loop generation, the displays' videos and the pads come as GoLivePorts
// from the composition root at construction; the editor (its scene loads, fade and dialogs) is the
// one port the main screen lends while it is shown (GoLiveScreenPort). A run starts and stops
// without a screen.
#pragma once

#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/go_live_config.h"
#include "app/core/services/extended_loop_service.h"
#include "engine/clock.h"
#include "engine/notifier.h"

namespace quorvel {

class LiveDisplayControl;
class ScheduleService;
class ScheduleNotifier;
class PreferencesService;
class SyncLogService;
class NetworkSyncNotifier;

struct GoLiveState {
  bool isTransitioning = false;
  std::optional<std::string> lastError;

  bool operator==(const GoLiveState&) const = default;
  // `clearLastError` wins over a given `lastError`.
  GoLiveState copyWith(std::optional<bool> isTransitioning = std::nullopt,
                       std::optional<std::string> lastError = std::nullopt, bool clearLastError = false) const;
};

// Video path → whether its loop copy keeps the audio; one entry per path, in first-seen order.
using VideoAudioNeeds = LoopBatch;

// Adds one video use to the needs: a path wanted with audio anywhere keeps its audio.
void addVideoAudioNeed(VideoAudioNeeds& needs, const QString& path, bool audio);

// What the orchestration asks of the MIDI controller's pad feedback.
class GoLiveMidiFeedback {
 public:
  virtual ~GoLiveMidiFeedback() = default;
  virtual void setLiveState(int currentSceneIndex, bool isIntervalLiveMode) = 0;
  virtual void onMappingsChanged(std::vector<IntervalScene> scenes) = 0;
  virtual QCoro::Task<void> updateLeds() = 0;
  virtual QCoro::Task<void> clearLeds() = 0;
};

// Network sync, the display service, the pads and loop generation, as functions the composition
// root fills at construction so tests can stand in for them. An empty one reads as "no" (not demo
// mode, not server, not client), "nothing" (no server scene, no videos on the displays) and "nobody
// to tell".
struct GoLivePorts {
  // Demo mode has no fullscreen output: a scheduled or controller-mode start is refused.
  std::function<bool()> isDemoMode;
  // Network sync's role, and its server role started for a controller-mode run.
  std::function<bool()> isServer;
  std::function<bool()> isClient;
  std::function<QCoro::Task<void>()> startAsServer;
  // The interval scene index last received from the server (client only), or none.
  std::function<std::optional<int>()> serverIntervalSceneIndex;
  // As server: the interval scene index reported to the clients (none clears it).
  std::function<void(std::optional<int>)> setCurrentIntervalScene;
  // As server: tells the clients at once that the show moves to this interval scene (the burst a
  // cue sends), so that they change scenes while this machine's outputs are being prepared.
  std::function<void(int)> broadcastIntervalSceneChange;
  std::function<QCoro::Task<LoopGenerationResult>(LoopBatch)> generateExtendedLoops;
  std::function<void(const QStringList&)> logFallbacks;
  // The videos the displays hold now, each with whether its display is heard (a basic run's needs).
  std::function<VideoAudioNeeds()> collectVideoAudioNeeds;
  // The MIDI pads' feedback (none: no pad feedback).
  std::shared_ptr<GoLiveMidiFeedback> midi;

  // Network sync's role, its server start, its interval scene and the process-wide extended-loop
  // service, over the real network sync notifier (the rest left empty).
  static GoLivePorts real(NetworkSyncNotifier& networkSync);
};

// What the main screen lends while it is shown: the editor's scene loads, its fade and its
// dialogs. Empty members (no screen): nothing is loaded into the editor or faded, no dialog is
// shown (the loops are made without one), and the focus, the play button and the demo-mode warning
// reach nobody.
struct GoLiveScreenPort {
  std::function<void()> onRequestFocus;
  std::function<void(bool playing)> onPlayingChanged;
  std::function<void()> onDemoModeGoLiveWarning;
  // Resumes once the operator's edits under way in the editor (an add whose video still opens, a
  // display-mode change) are stored in their scenes: a run reads the scenes as stored, and goes
  // out with what the operator made before it.
  std::function<QCoro::Task<void>()> editsStored;
  // The schedule's first scene loaded into the editor before going live (and, after a
  // controller-mode run, the scene that was on air).
  std::function<QCoro::Task<void>(ScheduleScene)> loadScheduleSceneContent;
  std::function<QCoro::Task<void>(IntervalScene)> loadIntervalSceneContent;
  // The editor fades out before a fullscreen run covers it.
  std::function<void()> onHideContent;
  // After a fullscreen run: the scene that was on air back in the editor, faded in (or the fade only).
  std::function<QCoro::Task<void>(IntervalScene)> onRestoreIntervalScene;
  std::function<QCoro::Task<void>(ScheduleScene)> onRestoreScheduleScene;
  std::function<QCoro::Task<void>()> onRestoreFadeOnly;
  // Shows the optimizing-video dialog (it generates the loops itself); true to go on.
  std::function<QCoro::Task<bool>(VideoAudioNeeds)> showOptimizingDialog;
};

class GoLiveOrchestrator : public qv::Notifier<GoLiveState> {
 public:
  GoLiveOrchestrator(LiveDisplayControl& liveDisplay, ScheduleService& schedule, ScheduleNotifier& scheduleNotifier,
                     PreferencesService& prefs, GoLivePorts ports, qv::Clock& clock = qv::Clock::instance());
  ~GoLiveOrchestrator() override;

  // True when the live run was established.
  QCoro::Task<bool> startLive(GoLiveConfig config);
  // True when a live run was stopped and the editor restored without fault.
  QCoro::Task<bool> stopLive();

  // The main screen lends its port while it is shown and takes it back (empty) when it goes.
  void setScreenPort(GoLiveScreenPort port) { screen_ = std::move(port); }
  const GoLiveScreenPort& screenPort() const { return screen_; }
  const GoLivePorts& ports() const { return ports_; }

  // The video needs of a run of this schedule type (none: the displays' current content).
  VideoAudioNeeds videoNeeds(std::optional<GoLiveScheduleType> type) const;

 private:
  struct StartScene {
    std::optional<IntervalScene> scene;
    int index = 0;
  };
  QCoro::Task<bool> runStart(GoLiveConfig config);
  // The screen's edits under way stored, or kEditsWaitMs passed (the run then goes out with the
  // scenes as stored, and says so).
  QCoro::Task<void> waitForEdits();
  QCoro::Task<bool> prepareScheduleContent(GoLiveScheduleType type, bool fromBeginning);
  StartScene intervalStartScene(bool fromBeginning) const;
  QCoro::Task<bool> generateExtendedLoopFiles(std::optional<GoLiveScheduleType> type);
  void startScheduleMonitoring(GoLiveScheduleType type, bool fromBeginning);
  QCoro::Task<void> postGoLiveSetup(GoLiveConfig config, std::optional<GoLiveScheduleType> type);
  QCoro::Task<bool> runStop();
  void setTransitioning(bool on, bool clearError);
  void setLastError(const std::string& error);
  static bool ask(const std::function<bool()>& query) { return query && query(); }
  void tellPlaying(bool playing) const;

  LiveDisplayControl& liveDisplay_;
  ScheduleService& schedule_;
  ScheduleNotifier& scheduleNotifier_;
  PreferencesService& prefs_;
  GoLivePorts ports_;
  GoLiveScreenPort screen_;
  qv::Clock& clock_;
  SyncLogService& log_;
  bool pendingStop_ = false;
  // Expires with the orchestrator: a start or stop whose awaited step (a scene load waiting for a
  // file search on a worker, a dialog, the outputs) answers after it is gone ends there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
