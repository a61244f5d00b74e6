// Scenes in the editor: turns a stored scene into the editor's content per display (finding each
// file again through its bookmark or the file search, marking what cannot be loaded as missing),
// stores every operator's edit into the scene it was made in (through SceneStore, the one road
// into the store), records each local file's size and SHA-256 the first time it is loaded, and
// follows schedule changes without reloading a scene whose content is already on screen.
//
// An edit belongs to the scene the editor showed when it was made, not merely to the selected
// one: between a new selection and the end of its load (the 150 ms fade-out sits in between) the
// editor still shows the previous scene, and its edits belong there.
//
// A plain class: the editor's players and the screen's fields are reached through hooks, files
// through SceneFiles, so tests drive it on virtual time with fakes.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/interval_scene.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/models/schedule_scene.h"
#include "app/features/composer/editor_claims.h"
#include "app/features/composer/scene_store.h"

namespace quorvel {

class DisplayService;
class MediaDurationCache;
class PlaybackNotifier;
class ScheduleNotifier;
class ScheduleService;
class SyncLogService;

struct SceneServices {
  ScheduleService& schedule;
  ScheduleNotifier& scheduleNotifier;
  PlaybackNotifier& playback;
  DisplayService& displays;
  SyncLogService& syncLog;
  MediaDurationCache& durations;
  SceneFiles files;
  // Which loads and edits may still write into the editor (shared with the editor).
  EditorClaims& claims;
};

// What scene loading needs of the main screen and its editor. Every member is required.
struct SceneEditorHooks {
  std::function<bool()> isMounted;
  std::function<bool()> isLive;
  std::function<bool()> isFullscreenLive;
  std::function<DisplayMode()> displayMode;
  // Sets the screen's display mode field (a view update).
  std::function<void(DisplayMode)> setDisplayMode;
  // Tells the other windows and the playback notifier about the new display mode.
  std::function<QCoro::Task<void>(DisplayMode)> applyWindowDisplayMode;
  // Sets the global canvas preview flag from the scene's mode (the screen knows the preference
  // and the canvas extension).
  std::function<void(DisplayMode)> updateGlobalCanvasPreview;
  // The editor's load of one display's item, under the scene load's claim.
  std::function<QCoro::Task<void>(std::string displayId, MediaItem item, bool propagate, EditorClaim claim)>
      loadContentForDisplay;
  std::function<bool()> hasSharedPlayer;
  // Empties the shared slot, waits 50 ms and disposes the shared player.
  std::function<QCoro::Task<void>()> retireSharedPlayer;
  // Empties a display's own slot and disposes its player at once.
  std::function<void(const std::string& displayId)> disposeDisplayPlayer;
  // Sets a display's player volume when it has a player (not awaited).
  std::function<void(const std::string& displayId, double volume)> setPlayerVolume;
  std::function<void()> updateDurations;
  std::function<void()> rebuild;
  // The 150 ms editor fade around an action (not awaited by the selection).
  std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)> withFadeTransition;
  // Run on every schedule change before anything else (MIDI state and mappings).
  std::function<void(const CombinedSchedule&)> onScheduleChangedAlways;
  // A fullscreen run's interval scene becomes the editor's content (the live show director's
  // one way of doing it, also for its own changes).
  std::function<QCoro::Task<void>(IntervalScene)> followLiveIntervalScene;
};

// How a scene's file fared in the editor: loaded, not there, there but not loadable, or not tried
// because something newer took its display.
enum class SceneLoadOutcome { loaded, missing, unplayable, superseded };

class SceneContentController {
 public:
  // Throws std::invalid_argument naming a missing hook.
  SceneContentController(SceneServices services, SceneEditorHooks hooks);
  ~SceneContentController();
  SceneContentController(const SceneContentController&) = delete;
  SceneContentController& operator=(const SceneContentController&) = delete;

  static QString sceneBookmarkKey(bool interval, const std::string& sceneId, int position);

  // ---- Loading ----
  QCoro::Task<void> loadScheduleSceneContent(ScheduleScene scene);
  QCoro::Task<void> loadIntervalSceneContent(IntervalScene scene);
  void onScheduleSceneSelected(const ScheduleScene& scene);
  void onIntervalSceneSelected(const IntervalScene& scene);
  void onScheduleChanged(const CombinedSchedule& schedule);
  // Whether the editor shows what the scene gives each display.
  bool contentMatchesScene(DisplayMode mode, const ContentItems& items) const;
  int currentSceneIndex() const;
  // The scene whose content the editor shows (none before the first load).
  const std::optional<ShownScene>& shownScene() const { return s_.claims.shown(); }
  // A live run put `scene` into the editor without a load of this controller's.
  void followScene(ShownScene scene) { s_.claims.follow(std::move(scene)); }
  const SceneStore& store() const { return store_; }

  // ---- Saving ----
  // Stores an operator's edit into the scene it was made in, whatever the editor shows by then:
  // its delta applied to the scene as stored (SceneStore::apply; fields a newer edit stored are
  // left alone). A scene on screen that does not show the edit (it arrived again meanwhile, the
  // edit gave way in the editor, a display-mode change was chosen while it still loaded) is shown
  // again as stored. An edit made while a run was live is not stored (the editor then shows what
  // the run puts on air). A scene gone meanwhile is not brought back; the sync log says so.
  QCoro::Task<void> storeEdit(SceneEdit edit);
  QCoro::Task<void> saveContentPaths();
  QCoro::Task<void> computeAndStoreFileHash(std::string displayId, MediaItem item);

 private:
  QCoro::Task<void> loadScene(bool interval, std::string sceneId, std::string name, DisplayMode mode,
                              ContentItems items, AudioEnabledMap audio);
  QCoro::Task<void> loadShared(EditorClaim claim, bool interval, std::string sceneId, ContentItems items, int primary);
  // Takes its arguments by value: the displays' loads run side by side, past their callers'
  // temporaries.
  QCoro::Task<void> loadPosition(EditorClaim claim, bool interval, std::string sceneId, int n, std::string displayId,
                                 std::optional<MediaItem> item);
  // Loads the item from the path it is found at again, else from the path the scene names; what
  // did not load is answered, not thrown (the caller marks the displays). A scene load that
  // something newer superseded while its file was searched for loads nothing.
  QCoro::Task<SceneLoadOutcome> loadResolved(EditorClaim claim, bool interval, std::string sceneId, int n,
                                             std::string displayId, MediaItem item, bool propagate);
  // The selected scene of the active schedule as stored (the first scene when the selection names
  // none that is stored), made the selection again and loaded into the editor.
  void loadSelection();
  // Runs a selection's load behind the editor fade, counted as pending until it begins.
  void loadAfterFade(std::function<QCoro::Task<void>()> load, const char* what);
  // Shows the scene of the editor again as stored.
  void reloadShown();
  // The displays keep the scene's item, marked missing or unplayable, and the sync log says so.
  void markMissing(bool interval, const std::vector<std::string>& displayIds, const MediaItem& item,
                   SceneLoadOutcome outcome);
  // The scene the editor shows, else the selected interval scene on the interval schedule, else the
  // selected time-of-day scene.
  std::optional<ShownScene> saveTarget() const;
  // Replaces the selected scene records with their versions in `schedule`, loading nothing.
  void refreshSelectedRecords(const CombinedSchedule& schedule);
  std::vector<std::string> displayIds() const;
  int primaryPosition() const;
  std::optional<MediaItem> editorItem(const std::string& displayId) const;

  SceneServices s_;
  SceneEditorHooks h_;
  SceneStore store_;
  // Loads under way (the notifier's loading flag is set).
  int loadingDepth_ = 0;
  // Selections whose load waits behind the editor fade.
  int selectionsPending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
