// The one route from content to the live output windows. A fullscreen run starts with the
// editor's content (`loadEditorContent`, which live display control runs between opening the
// windows and starting playback); every scene the schedule moves to while the run goes on comes
// the same way: a time-of-day scene (`loadTimeOfDayScene`) or an interval scene with the blank or
// fade around it (`transitionToIntervalScene`). On the way it switches the outputs' display mode,
// finds each local file where it was last remembered, sets each display's volume, lets the outputs
// settle, starts the videos and, after an interval change, asks the outputs to preload the
// following scene's videos. The new scene's videos are opened and their first pictures drawn
// beside the old picture: an interval change with fades starts its fade at once and opens them
// while the old picture fades; without fades, and at a time-of-day change, they are opened before
// the blank or the first load. Either way the black of a change lasts only its own pauses and
// fades.
//
// The live show director hands it each later scene, after bringing the editor's content to it; the
// director alone queues the changes that arrive while one runs. The main screen, while shown, only
// listens here for the display mode the outputs switched to and for the moment a load has settled
// on them (it then redraws). Built once by the composition root; all of it runs on the GUI thread.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/interval_scene.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/scene_display_content.h"
#include "app/core/models/schedule_scene.h"
#include "app/core/services/display_info.h"
#include "engine/broadcast.h"
#include "engine/clock.h"

namespace quorvel {

class DisplayService;
class FileBookmarkService;
class LiveDisplayNotifier;
class LiveDisplaySurface;
class PlaybackNotifier;
class PreferencesService;
class ScheduleNotifier;
class ScheduleService;
class SyncLogService;
struct SceneBookmarkKeys;
struct PlaybackState;

// What the route needs of network sync, as functions the composition root fills (an empty one
// reads as "not a client" and "nobody to tell").
struct LiveScenePorts {
  std::function<bool()> isClient;
  // Tells the client role that a scene change has reached this machine's outputs, and whether the
  // scene started on the server's timeline (a held start) or at its beginning.
  std::function<void(bool onServerTimeline)> sceneReachedOutputs;
  // A client's: whether the interval scene at this index is the one its server told it of and has
  // yet to reach the outputs here (a cue, the server's Go Live), and where the server will be that
  // many ms from now in that scene once it plays it (none until then).
  std::function<bool(int sceneIndex)> sceneAwaitsServer;
  std::function<std::optional<int64_t>(int64_t aheadMs)> serverScenePosition;
};

// Told as the route goes, at once and in its own order. Either member may be empty.
struct LiveSceneListener {
  // The outputs now use this display mode (the playback notifier already knows it).
  std::function<void(DisplayMode)> displayModeChanged;
  // A scene's content has settled on the outputs, before its videos start.
  std::function<void()> loadSettled;
  // An interval scene's videos play on the outputs: from here the outputs' position is the new
  // scene's, though its fade from black may still run.
  std::function<void()> intervalScenePlays;
};

// The id of the display marked primary, else of the first display; none without displays.
std::optional<std::string> livePrimaryDisplayId(const std::vector<DisplayInfo>& displays);

class LiveSceneLoader {
 public:
  LiveSceneLoader(LiveDisplayNotifier& live, PlaybackNotifier& playback, DisplayService& displays,
                  ScheduleService& schedule, ScheduleNotifier& scheduleNotifier, PreferencesService& prefs,
                  SyncLogService& syncLog, FileBookmarkService& bookmarks, LiveScenePorts ports, qv::Clock& clock);
  ~LiveSceneLoader();
  LiveSceneLoader(const LiveSceneLoader&) = delete;
  LiveSceneLoader& operator=(const LiveSceneLoader&) = delete;

  // The content a fullscreen run starts with: every item of the editor as it stands (the editor
  // has already found its files), then the volumes (independent: every display its own flag;
  // mirrored and spanned: the primary display's alone). Live display control calls it while it
  // opens the outputs, before any instance of the route need exist; it uses nothing else.
  static QCoro::Task<void> loadEditorContent(LiveDisplaySurface& surface, const PlaybackState& editor,
                                             const std::vector<DisplayInfo>& displays, DisplayMode mode,
                                             DisplayService& displayService);

  // A time-of-day scene on the outputs `surface` of the running presentation: the scene-transition
  // latch, the display mode, each display's content and volume, the settling pause, the crop
  // rectangles in spanned mode, then (with a video) the scene's start and play. Failures reach the
  // caller.
  QCoro::Task<void> loadTimeOfDayScene(std::shared_ptr<LiveDisplaySurface> surface, ScheduleScene scene);
  // An interval scene on the outputs: blank or fade to black (the fade while the scene's videos
  // are opened beside the old picture, the blank once they are), the same steps as a time-of-day
  // scene without the seek, then unblank or fade in and preload the next scene. A failure is
  // logged and the outputs are made visible again; it never reaches the caller.
  QCoro::Task<void> transitionToIntervalScene(std::shared_ptr<LiveDisplaySurface> surface, IntervalScene scene);
  // The volume of the display at `index` after a scene change (see the table in the .cpp).
  QCoro::Task<void> applyTransitionVolume(int index, DisplayMode mode, std::vector<DisplayInfo> displays,
                                          AudioEnabledMap audioFlags, bool applyClientOverride = false);
  // Asks the outputs to preload the videos of the interval scene after the current one.
  QCoro::Task<void> preloadNextIntervalScene();
  // A new scene loops again on the outputs of a fullscreen run (not waited for).
  void resumeLooping();

  [[nodiscard]] qv::Subscription listen(LiveSceneListener listener);

 private:
  QCoro::Task<void> switchDisplayMode(LiveDisplaySurface& surface, DisplayMode mode);
  // What each display of `displays` shows of a scene, in display order, remembered paths applied
  // (cut short when the loader goes meanwhile).
  QCoro::Task<std::vector<std::optional<MediaItem>>> sceneItems(std::vector<DisplayInfo> displays, DisplayMode mode,
                                                                ContentItems items, SceneBookmarkKeys keys);
  // The videos a scene shows, by display id, remembered paths applied.
  QCoro::Task<std::vector<std::pair<std::string, MediaItem>>> sceneVideos(DisplayMode mode, ContentItems items,
                                                                          SceneBookmarkKeys keys);
  // Opens the scene's videos on the outputs beside the picture on air (see the class comment).
  QCoro::Task<void> prepareScene(LiveDisplaySurface& surface, DisplayMode mode, const ContentItems& items,
                                 const SceneBookmarkKeys& keys,
                                 std::optional<GlobalCanvasExtension> canvasExtension = std::nullopt);
  // The steps every scene takes on the outputs: the display mode, each display's content and
  // volume, the settling pause. An interval scene also logs the mode change to the file log and
  // applies a client's own audio. True when any display got a video.
  QCoro::Task<bool> putSceneOnOutputs(LiveDisplaySurface& surface, DisplayMode mode, const ContentItems& items,
                                      const AudioEnabledMap& audio, SceneBookmarkKeys keys, bool interval);
  // Loads each display's item (remembered paths first) and sets its volume; true when any is a video.
  QCoro::Task<bool> loadSceneIntoOutputs(LiveDisplaySurface& surface, const std::vector<DisplayInfo>& displays,
                                         DisplayMode mode, const ContentItems& items, const AudioEnabledMap& audio,
                                         const SceneBookmarkKeys& keys, bool clientOverride);
  QCoro::Task<void> settleOutputs(LiveDisplaySurface& surface);
  QCoro::Task<void> intervalSteps(std::shared_ptr<LiveDisplaySurface> surface, IntervalScene scene);
  // A client's new scene that its server has yet to play (the server's Go Live) starts where the
  // server plays it: it waits, dark, for the server to play the scene (at most a few seconds),
  // then stands held on the server's frame until it is due. False when the server did not play it
  // in time: the scene then starts as any other.
  QCoro::Task<bool> startOnServerTimeline(LiveDisplaySurface& surface);
  // The item with the path the editor remembered for it, while that file is there (looked at off
  // the GUI thread).
  QCoro::Task<MediaItem> withRememberedPath(MediaItem item, QString key);
  bool isClient() const { return ports_.isClient && ports_.isClient(); }
  void tellDisplayModeChanged(DisplayMode mode);
  void tellLoadSettled();
  void tellIntervalScenePlays();

  LiveDisplayNotifier& live_;
  PlaybackNotifier& playback_;
  DisplayService& displays_;
  ScheduleService& schedule_;
  ScheduleNotifier& scheduleNotifier_;
  PreferencesService& prefs_;
  SyncLogService& syncLog_;
  FileBookmarkService& bookmarks_;
  LiveScenePorts ports_;
  qv::Clock& clock_;
  std::shared_ptr<std::map<uint64_t, std::shared_ptr<LiveSceneListener>>> listeners_ =
      std::make_shared<std::map<uint64_t, std::shared_ptr<LiveSceneListener>>>();
  uint64_t nextListener_ = 0;
  // Expires with the route, so loads still waiting on the outputs can tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
