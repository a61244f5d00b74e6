// Runs one live presentation at a time: fullscreen live on a live display surface (one output
// window per display), or controller mode on the editor's preview players when this machine is
// the network sync server. While fullscreen live it keeps the position timer, the local sync
// timer (independent display mode), the watchdog and decoder recovery going, tied together by the
// seek-safety latch: while decoders are rebuilt or not yet seen healthy, operator seeks and local
// corrections are held back. Everything runs on the GUI thread; time comes from qv::Clock.
//
// What it needs of network sync, sync stability, the display service and the live show director
// comes as LiveDisplayPorts from the composition root at construction; what only a window has (the
// canvas extension, the menu, the operator's notices, an output window's exit request and heads-up
// toggle) is the one port the main screen lends while it is shown (LiveDisplayScreenPort).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/services/display_info.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/providers/live_show/live_display_control.h"
#include "app/providers/live_show/live_display_ports.h"
#include "app/providers/live_show/live_display_state.h"
#include "app/providers/playback/playback_state.h"
#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/notifier.h"
#include "engine/one_shot.h"

namespace quorvel {

class DisplayService;
class KeepDisplayAwake;
class PlaybackNotifier;
class SyncLogService;

// What the main screen lends while it is shown. Empty members (no screen): a spanned run has no
// canvas extension, and the menu, the demo-mode warning, an exit request from an output window, the
// heads-up toggle and a content failure reach nobody (the failure is logged by the surface, the
// demo-mode refusal here).
struct LiveDisplayScreenPort {
  std::function<GlobalCanvasExtension()> canvasExtension;
  std::function<void()> onUpdateMenuState;
  std::function<void()> onDemoModeGoLiveWarning;
  std::function<void()> onExitRequest;
  std::function<void()> onHudToggle;
  // Content a display of the live output could not show.
  std::function<void(const LiveContentFailure& failure)> onContentFailed;
};

class LiveDisplayNotifier : public qv::Notifier<LiveDisplayState>, public LiveDisplayControl {
 public:
  LiveDisplayNotifier(DisplayService& displays, PlaybackNotifier& playback, LiveDisplayPorts ports,
                      KeepDisplayAwake& keepAwake, qv::Clock& clock = qv::Clock::instance());
  ~LiveDisplayNotifier() override;
  // Cancels the timers and subscriptions, forgets the local sync learning and disposes the
  // surface (without closing it).
  void dispose() override;

  // --- Going live and stopping ---
  QCoro::Task<void> goLive() override;
  QCoro::Task<void> goLiveController() override;
  // Stops either kind of presentation; nothing when not live. The sync log's "Live presentation
  // started" and "Live presentation stopped" are the Go Live orchestration's, written once the
  // whole start (with its schedule) or the whole stop (the editor's restore too) is done.
  QCoro::Task<void> stopLive() override;
  QCoro::Task<void> stopControllerLive() override;
  bool isLive() const override { return state().isLive; }
  bool isControllerMode() const override { return state().isControllerMode; }

  // --- Transport and scene changes on the live output ---
  QCoro::Task<void> play();
  QCoro::Task<void> pause();
  // Held back (and logged) while the seek-safety latch is set.
  // With `dueIn`, a held seek: the position is on screen that long after the call.
  QCoro::Task<void> seekTo(std::chrono::milliseconds position,
                           std::optional<std::chrono::milliseconds> dueIn = std::nullopt);
  // A scene's own start: seeks even while the latch is set. With `dueIn`, a held seek.
  QCoro::Task<void> seekToFreshSceneStart(std::chrono::milliseconds position,
                                          std::optional<std::chrono::milliseconds> dueIn = std::nullopt);
  // How long after it is asked a scene's start held on the server's timeline (a scene its server
  // told a client of) is made due: the time the whole output's held seeks took to land (the scene
  // starts', the network corrections'), the slowest recent one half again and a margin, as local
  // sync times its corrections. Its outputs are ready by then, so the first frame they show is on
  // the server's timeline; one due sooner resumes late by the excess. A client's own Go Live is
  // timed the same way from its own starts: its seek comes right after its files were opened
  // (0.4-1.1 s at load 6-40, against a quarter of a second for a scene prepared beside the picture).
  int64_t heldStartLeadMs() const;
  // A network correction that moves the live picture by `gain` over `over` without stopping it
  // (LiveDisplaySurface::nudge). False when it was not made: nothing live, decoders being rebuilt,
  // or an output that cannot.
  QCoro::Task<bool> nudge(std::chrono::milliseconds gain, std::chrono::milliseconds over);
  // Before a new scene is loaded on the live output: blocks decoder recovery for 20 s, sets the
  // latch and forgets the local sync learning and the last positions.
  void notifyFullscreenSceneTransition();
  void resetLiveStartTracking();
  // Forgets what local sync and the watchdog learned (also before a network seek).
  void resetLocalSyncLearning();
  // After a new scene is on the live output: ends the transition, clears the latch and restarts
  // the position and local sync timers for the display mode now in use.
  void reevaluateLiveSyncTimers();
  // The new scene plays on the live output (its fade from black may still run): the positions read
  // while it waited at its start are forgotten (carried on, they would run ahead of the picture by
  // however long it waited) and the output is read again at once, so that a server tells its
  // clients where it plays the scene without waiting for the next tick.
  void sceneStartedPlaying();

  // --- Decoder recovery and network sync ---
  // Rebuilds every live decoder without seeking; true when a rebuild completed. Concurrent
  // requests share one rebuild; refused (false) while a scene transition is under way.
  QCoro::Task<bool> recoverStalledDecoders();
  // Completes once the rebuild in progress, if any, has completed.
  QCoro::Task<void> awaitDecoderRebuild();
  void recordNetworkCorrection();
  // The master group's position now: the last one read from the live output (every 200 ms),
  // carried on by the time since it was read while playing, so that network sync compares
  // positions of this moment, not of the last read.
  std::optional<int64_t> masterGroupPositionNowMs() const;
  // What the primary display's decoder has played, with the time the output gave it to draw, as
  // last read beside the position (a sync client only); none before a read or where the output
  // cannot tell. Network sync judges a decoder stuck by it.
  std::optional<VideoPlayed> primaryPlayed() const { return primaryPlayed_; }

  // The surface of the running fullscreen presentation (the main screen loads scenes through it).
  std::shared_ptr<LiveDisplaySurface> surface() const { return surface_; }
  // Whether the live output's sound is heard (true when there is no surface to ask).
  bool isAudible() const { return !surface_ || surface_->isAudible(); }
  // True while a scene transition began no more than 20 s ago (network sync reports no position
  // meanwhile).
  bool sceneTransitionActive();
  bool isDecoderUnsafe() const { return decoderUnsafe_; }

  // The main screen lends its port while it is shown and takes it back (empty) when it goes.
  void setScreenPort(LiveDisplayScreenPort port) { screen_ = std::move(port); }
  const LiveDisplayScreenPort& screenPort() const { return screen_; }
  const LiveDisplayPorts& ports() const { return ports_; }

 private:
  void cleanup();
  void update(const LiveDisplayState::Changes& c) { setState(state().copyWith(c)); }
  void updateMenu();
  bool isDemoMode() const;
  // Demo mode refused a start: the screen shows its warning (with no screen, a log line says so).
  void warnDemoMode();
  std::optional<std::string> primaryDisplayId() const;
  void clearLatch(const char* reason);
  void forgetWatchdogMemory();
  void countCorrection();
  // The whole output's held seek; the time it took to land joins `slowest` (the held starts' lead).
  QCoro::Task<void> seekHeld(std::shared_ptr<LiveDisplaySurface> surface, std::chrono::milliseconds position,
                             std::chrono::milliseconds dueIn, std::optional<int64_t>& slowest);

  // Timers.
  void startServerPositionTimer();
  void startControllerPositionTimer();
  void startSyncBroadcastTimer();
  void startWatchdog();
  void stopWatchdog();
  QCoro::Task<void> serverPositionTick();
  QCoro::Task<void> syncBroadcastTick();
  QCoro::Task<void> watchdogTick();
  QCoro::Task<void> checkAndCorrectNativeLocalSync(std::shared_ptr<LiveDisplaySurface> surface, int64_t masterMs,
                                                   std::string masterSourceId, PlaybackState playback);
  // One display's held seek to `target`, due `dueInMs` after it is asked; the display is not judged
  // again until then. `learn`: the time it takes to land teaches the display's correction lead.
  QCoro::Task<void> correctDisplay(std::shared_ptr<LiveDisplaySurface> surface, std::string id, int64_t target,
                                   int64_t dueInMs, bool learn);
  // The time a correction of `id` is made due after it is asked.
  int64_t correctionLeadMs(const std::string& id) const;
  QCoro::Task<void> checkVideoHealth();
  QCoro::Task<void> runRebuild(uint64_t generation, qv::OneShot<bool> rebuild);
  QCoro::Task<bool> doRecoverStalledDecoders(uint64_t generation);

  DisplayService& displayService_;
  PlaybackNotifier& playback_;
  LiveDisplayPorts ports_;
  LiveDisplayScreenPort screen_;
  KeepDisplayAwake& keepAwake_;
  qv::Clock& clock_;
  SyncLogService& log_;

  std::shared_ptr<LiveDisplaySurface> surface_;
  std::vector<qv::Subscription> subscriptions_;
  qv::Timer syncBroadcastTimer_;
  qv::Timer positionTimer_;
  qv::Timer watchdogTimer_;
  bool positionTickBusy_ = false;
  bool syncTickBusy_ = false;
  // Moves on whenever the positions read so far stop holding: a read asked for before is dropped.
  uint64_t positionEpoch_ = 0;
  bool watchdogTickBusy_ = false;
  std::optional<qv::OneShot<bool>> decoderRebuild_;  // the rebuild in progress, shared by every caller
  bool decoderUnsafe_ = false;
  uint64_t surfaceGeneration_ = 0;
  std::optional<int64_t> sceneTransitionStartedAt_;  // steady ms
  std::map<std::string, int64_t> localSyncLastPosition_;
  std::map<std::string, int64_t> watchdogLastPosition_;
  // What each display's decoder had played at the last watchdog tick, where the surface could tell.
  std::map<std::string, VideoPlayed> watchdogLastPlayed_;
  // One watchdog reading: the position, and the passes of a looping file where they are known.
  struct WatchdogSample {
    int64_t positionMs = 0;
    std::optional<int64_t> passes;
  };
  std::map<std::string, std::deque<WatchdogSample>> watchdogHistory_;
  int stuckCount_ = 0;
  std::map<std::string, int> localSyncOverCount_;
  // Steady ms until which a display's correction is under way (seeking, or held until due).
  std::map<std::string, int64_t> localSyncBusyUntil_;
  // The slowest recent landing of each display's corrections (ms).
  std::map<std::string, int64_t> localSyncSeekMs_;
  // The slowest recent landing of the whole output's held seeks (ms), and of a client's Go Live
  // starts alone: a property of this machine and its load, kept from one run to the next.
  std::optional<int64_t> heldSeekMs_;
  std::optional<int64_t> goLiveSeekMs_;
  // Changes whenever the local sync learning is forgotten: a correction still under way then
  // leaves what it would have learned.
  uint64_t localSyncEpoch_ = 0;
  std::vector<SyncGroup> lastSyncGroups_;
  int networkCorrections_ = 0;
  int masterUnavailableTicks_ = 0;
  int64_t masterPositionReadAtMs_ = 0;  // steady ms: when the master position was read
  std::optional<VideoPlayed> primaryPlayed_;
  bool cleanedUp_ = false;
  // Expires with the notifier, so detached ticks and rebuilds can tell after an await.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
