// Follows the schedule while a run is live. The schedule service says when the time-of-day scene
// on air changes or the interval schedule moves to another scene (by its timer, a cue on the
// output window, a MIDI pad or a sync server); the director carries each change out, one at a
// time: a change that arrives while another still runs, or while the editor loads a scene, waits,
// and only the latest waiting one follows. The director alone keeps that queue. A fullscreen run takes the scene
// through the live scene route (LiveSceneLoader) to the output windows and records it as the editor's content; a
// controller-mode run has the editor's preview players play it, through the one port the main screen fills. Then
// network sync (as server) and the MIDI pads hear of the new interval scene. A MIDI pad's cue comes here too.
//
// It also marks the videos that finished while a scene waits for them, and passes the schedule's
// stop-looping signal to the outputs. The main screen only listens (to follow the editor and
// redraw); the show goes on without it. Built once by the composition root; all of it runs on the
// GUI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/interval_scene.h"
#include "app/core/models/schedule_scene.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

class DisplayService;
class LiveDisplayNotifier;
class LiveSceneLoader;
class PlaybackNotifier;
class ScheduleNotifier;
class ScheduleService;
class SyncLogService;

// What the editor does for a live run; the main screen fills it while it is shown. Empty members
// (no screen) leave a controller-mode run without a picture of its own; a fullscreen run needs
// none of it.
struct LiveShowEditorPort {
  // A controller-mode run's scene: loaded into the editor's preview players (with the editor
  // fade around the load) and started. Failures reach the director, which logs them.
  std::function<QCoro::Task<void>(ScheduleScene)> playScheduleScene;
  std::function<QCoro::Task<void>(IntervalScene)> playIntervalScene;
};

// Network sync and the MIDI pads, as functions the composition root fills (an empty one reads as
// "not a server" and "nobody to tell").
struct LiveShowPorts {
  std::function<bool()> isServer;
  std::function<void(int index)> broadcastIntervalSceneChange;
  // The pads' live state: the interval scene on air (-1 when none) and whether an interval run is live.
  std::function<void(int index, bool intervalLive)> setMidiLiveState;
  std::function<void(int index)> midiSceneChanged;
};

// Told at once, in order, as a run follows its schedule. Any member may be empty.
struct LiveShowListener {
  // A fullscreen run's scene is now the editor's content (the playback notifier has it).
  std::function<void(bool interval, const std::string& sceneId)> sceneFollowed;
};

class LiveShowDirector {
 public:
  LiveShowDirector(ScheduleService& schedule, ScheduleNotifier& scheduleNotifier, PlaybackNotifier& playback,
                   DisplayService& displays, LiveDisplayNotifier& live, LiveSceneLoader& scenes,
                   SyncLogService& syncLog, LiveShowPorts ports, qv::Clock& clock);
  ~LiveShowDirector();
  LiveShowDirector(const LiveShowDirector&) = delete;
  LiveShowDirector& operator=(const LiveShowDirector&) = delete;

  void setEditorPort(LiveShowEditorPort port) { editor_ = std::move(port); }
  const LiveShowEditorPort& editorPort() const { return editor_; }
  [[nodiscard]] qv::Subscription listen(LiveShowListener listener);

  // The time-of-day scene on air changed (ignored unless a time-of-day run is live).
  void onScheduleSceneTransition(const std::optional<ScheduleScene>& scene);
  // The interval schedule moved to the scene at `index` (ignored unless an interval run is live).
  void onIntervalSceneChanged(int index);
  // A sync client's server is on the interval scene at `index`; `startsNow` when it starts it now
  // (its cue or its Go Live), so that the scene already on air here starts again with it, on the
  // server's frame, instead of playing on where it was and jumping once the server's positions come.
  void followServerScene(int index, bool startsNow);
  // How many scenes the interval run on air has (a scene index from a server beyond them has
  // nothing here to show); none unless an interval run is live.
  std::optional<int> intervalSceneCount() const;
  // A video on display `displayId` reached its end: counted while a scene waits for its videos.
  void videoLooped(const std::string& displayId);
  // A cue from the output window: "next", "prev" or a scene number.
  void intervalControl(const std::string& command);
  // A MIDI pad picked the interval scene at `index`. Not at once: the trigger arrives inside the
  // MIDI input's delivery, and the change starts loads and fades of its own; the run is looked at
  // when it goes on (a pad does nothing unless an interval run is live).
  void padCue(int index);
  // A fullscreen run's interval scene becomes the editor's content, and live display control hears
  // that a scene change begins on the outputs.
  QCoro::Task<void> followIntervalScene(IntervalScene scene);
  // Tells the MIDI pads which interval scene is on air.
  void syncMidiLiveState();

  // From the start of an interval change until its outputs have changed; later changes queue.
  bool isTransitioning() const { return isTransitioning_; }
  // From the start of an interval change until its new scene plays on the outputs (its fade from
  // black may still run): meanwhile the outputs' position is no position of the show's timeline.
  bool isTimelineOnItsWay() const { return isTransitioning_ && !newScenePlays_; }
  // From the start of a time-of-day change until the editor (controller mode) or the outputs have
  // the scene; later changes queue.
  bool isChangingScheduleScene() const { return isChangingScheduleScene_; }

 private:
  bool isControllerMode() const;
  bool isFullscreenLive() const;
  void restartLoopingForNewScene();
  void checkAllVideosCompleted();
  QCoro::Task<void> runScheduleSceneChange(ScheduleScene scene);
  void finishScheduleSceneLoad();
  // `again`: the scene on air starts again (a server's Go Live on it).
  void changeIntervalScene(int index, bool again);
  QCoro::Task<void> runIntervalSceneChange(int index, IntervalScene scene);
  QCoro::Task<void> transitionOutputs(IntervalScene scene);
  // As an interval run starts: the durations of every scene's videos, learnt in the background.
  // A change awaits its new scene's (the editor follows the scene on air first), and a file's
  // probe at the cue held the change's fade at the first cue to each scene.
  QCoro::Task<void> learnIntervalVideoDurations();
  void afterIntervalSceneChange(int index);
  void finishIntervalTransition();
  // The editor's content becomes the scene on air (items, missing flags, audio, durations).
  QCoro::Task<void> followOnAir(bool interval, std::string sceneId, DisplayMode mode, ContentItems items,
                                AudioEnabledMap audio);
  void tellSceneFollowed(bool interval, const std::string& sceneId);
  void spawn(QCoro::Task<void>&& task, const char* what);
  // Whether a change must wait: one of its kind runs, or the editor is loading a scene.
  bool mustQueueScheduleScene() const;
  bool mustQueueIntervalScene() const;
  // Starts what waited, where nothing holds it any longer.
  void runPending();

  ScheduleService& schedule_;
  ScheduleNotifier& scheduleNotifier_;
  PlaybackNotifier& playback_;
  DisplayService& displays_;
  LiveDisplayNotifier& live_;
  LiveSceneLoader& scenes_;
  SyncLogService& syncLog_;
  LiveShowPorts ports_;
  qv::Clock& clock_;
  LiveShowEditorPort editor_;
  // One change of each kind at a time (see isTransitioning and isChangingScheduleScene).
  bool isTransitioning_ = false;
  bool newScenePlays_ = false;  // the changing interval scene plays on the outputs
  bool isChangingScheduleScene_ = false;
  qv::Timer padCue_;
  // The changes that arrived while another ran or the editor loaded a scene: only the latest of
  // each kind follows, once nothing runs. Dropped when the run ends.
  std::optional<ScheduleScene> pendingScheduleScene_;
  std::optional<int> pendingIntervalIndex_;
  bool pendingIntervalAgain_ = false;
  std::vector<qv::Subscription> subscriptions_;
  std::shared_ptr<std::map<uint64_t, std::shared_ptr<LiveShowListener>>> listeners_ =
      std::make_shared<std::map<uint64_t, std::shared_ptr<LiveShowListener>>>();
  uint64_t nextListener_ = 0;
  // Expires with the director, so changes still waiting on the outputs can tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
