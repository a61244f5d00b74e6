// Scenes in the editor: turns a stored scene into the editor's content per display (finding each
// file again through its bookmark or the file search, marking what cannot be loaded as missing),
// writes every change of the editor straight back into the scene the editor shows, records each
// local file's size and SHA-256 the first time it is loaded, and follows schedule changes without
// reloading a scene whose content is already on screen.
//
// A save always goes to the scene whose content the editor shows, not merely to the selected one:
// between a new selection and the end of its load (the 150 ms fade-out sits in between) the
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

namespace quorvel {

class DisplayService;
class MediaDurationCache;
class PlaybackNotifier;
class ScheduleNotifier;
class ScheduleService;
class SyncLogService;

// Where files are remembered, searched and identified.
struct SceneFiles {
  // The remembered path under `key`, only while it is the one the item names (`namedPath`).
  std::function<std::optional<QString>(const QString& key, const QString& namedPath)> resolveBookmark;
  std::function<void(const QString& key, const QString& path)> saveBookmark;
  std::function<void(const QString& key)> removeBookmark;
  std::function<QCoro::Task<std::optional<QString>>(QString path)> resolveFilePath;
  std::function<QCoro::Task<std::optional<int64_t>>(QString path)> fileSize;
  std::function<QCoro::Task<std::optional<QString>>(QString path)> computeHash;
  // Whether a regular file is at the path; asked off the GUI thread (a stalled network share must
  // not freeze the window).
  std::function<QCoro::Task<bool>(QString path)> isFile;
  // Over the process-wide bookmark, resolution and hash services.
  static SceneFiles system();
};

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

  // ---- Saving ----
  // Writes the editor's content into the scene it shows.
  QCoro::Task<void> saveToSelectedScene();
  // Stores an operator's edit into the scene it was made in. While that scene is shown whole and
  // the edit is in the editor, the editor's content is written (as `saveToSelectedScene`);
  // otherwise the edit itself is applied to the scene as stored (fields a newer edit stored are
  // left alone), and a scene on screen that no longer shows what is stored is shown again. An
  // edit a newer edit of its displays replaced is dropped. A scene gone meanwhile is not brought
  // back; the sync log says the edit was not stored.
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
  // The display's audio flag from the scene as stored now (an audio switch may have changed it
  // while the scene loaded), else `fallback`.
  bool storedAudio(bool interval, const std::string& sceneId, int position, bool fallback) const;
  bool sceneExists(const ShownScene& scene) const;
  // The selected scene of the active schedule as stored (the first scene when the selection names
  // none that is stored), made the selection again and loaded into the editor.
  void loadSelection();
  // Runs a selection's load behind the editor fade, counted as pending until it begins.
  void loadAfterFade(std::function<QCoro::Task<void>()> load, const char* what);
  // Shows the scene of the editor again as stored.
  void reloadShown();
  QCoro::Task<void> storeDelta(ShownScene target, SceneEdit edit);
  // A scene as stored now (with the day schedule that holds a time-of-day scene).
  struct StoredScene {
    std::optional<IntervalScene> interval;
    std::optional<ScheduleScene> day;
    std::optional<DaySchedule> holder;
    DisplayMode mode() const { return interval ? interval->displayMode : day->displayMode; }
    const ContentItems& items() const { return interval ? interval->contentItems : day->contentItems; }
    const AudioEnabledMap& audio() const { return interval ? interval->audioEnabled : day->audioEnabled; }
  };
  std::optional<StoredScene> findStored(const ShownScene& target) const;
  // Writes the scene's mode, items and flags into the schedule.
  QCoro::Task<void> writeScene(StoredScene stored, DisplayMode mode, ContentItems items, AudioEnabledMap audio);
  // The displays keep the scene's item, marked missing or unplayable, and the sync log says so.
  void markMissing(bool interval, const std::vector<std::string>& displayIds, const MediaItem& item,
                   SceneLoadOutcome outcome);
  QCoro::Task<void> saveInto(ShownScene target);
  std::optional<ShownScene> saveTarget() const;
  void recordStored(const ShownScene& target, const SceneEdit& edit);
  // Records a file's size and hash on the items of the stored scene that name it; nothing else.
  QCoro::Task<void> storeFileIdentity(ShownScene target, std::string path, int64_t size, std::string hash);
  // Replaces the selected scene records with their versions in `schedule`, loading nothing.
  void refreshSelectedRecords(const CombinedSchedule& schedule);
  std::vector<std::string> displayIds() const;
  int primaryPosition() const;
  std::optional<MediaItem> editorItem(const std::string& displayId) const;

  SceneServices s_;
  SceneEditorHooks h_;
  // Loads and saves under way (their notifier flags are set).
  int loadingDepth_ = 0;
  int savingDepth_ = 0;
  // Selections whose load waits behind the editor fade.
  int selectionsPending_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
