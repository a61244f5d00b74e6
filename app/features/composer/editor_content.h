// The editor's content per display, its preview players, its playback and its editing actions:
// the parts of the main screen that put a video, an image or a web page on a display, keep one
// preview player per display in the independent display mode and one shared player otherwise,
// retire old players without tearing a frame (empty the slot, wait 50 ms, dispose), play,
// pause and seek them, follow their positions every 100 ms (and report each wrap of a waiting
// scene's video in controller mode to the live show, which tells the schedule when all have),
// rebuild them on a display-mode change, and clear, reset and adjust content.
//
// The main screen owns one EditorContent and hands it the services it needs; what belongs to
// the screen itself (its playing flag and display mode, its rebuild, status messages, the saving
// of content into scenes, the fade, the confirmation dialog) it reaches through EditorScreenHooks,
// checked once at construction. The live output and network sync it reaches through
// EditorLivePort. Split by area: editor_content.cpp (loading and players),
// editor_content_playback.cpp (play, seek, position, mode transition) and
// editor_content_actions.cpp (clear, reset, settings, audio, display mode, canvas extension).
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/media_item.h"
#include "app/core/sync/sync_message.h"
#include "app/features/canvas/editor_preview_player.h"
#include "app/features/composer/editor_claims.h"
#include "app/providers/live_show/live_display_state.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/clock.h"
#include "engine/one_shot.h"

namespace quorvel {

class AppLocalizations;
class DisplayService;
class FileBookmarkService;
class MediaDurationCache;
class PreferencesService;
class ScheduleNotifier;
class ScheduleService;
class SyncLogService;

// The live output and network sync as the editor's playback sees them.
class EditorLivePort {
 public:
  virtual ~EditorLivePort() = default;
  virtual const LiveDisplayState& liveState() const = 0;
  // A fullscreen presentation has a live surface.
  virtual bool hasLiveSurface() const = 0;
  virtual QCoro::Task<void> surfacePlay() = 0;
  virtual QCoro::Task<void> surfacePause() = 0;
  virtual QCoro::Task<void> surfaceSetVolume(std::string displayId, double volume) = 0;
  virtual QCoro::Task<void> surfaceSetDisplayMode(DisplayMode mode) = 0;
  // LiveDisplayNotifier's transport (held back by it while decoders are rebuilt).
  // With `dueIn`, a held seek (see LiveDisplayNotifier::seekTo).
  virtual QCoro::Task<void> liveSeekTo(std::chrono::milliseconds position,
                                       std::optional<std::chrono::milliseconds> dueIn = std::nullopt) = 0;
  virtual bool isSyncServer() const = 0;
  virtual void broadcastPlaybackState(SyncPlaybackState state, std::optional<int64_t> seekPositionMs) = 0;
  // A preview player of a controller-mode run wrapped on display `displayId`: the live show
  // counts it as that display's video done while the scene waits for its videos.
  virtual void videoLooped(const std::string& displayId) = 0;
};

struct EditorContentServices {
  qv::Clock& clock;
  PlaybackNotifier& playback;
  DisplayService& displays;
  MediaDurationCache& durations;
  SyncLogService& syncLog;
  PreferencesService& prefs;
  ScheduleService& schedule;
  ScheduleNotifier& scheduleNotifier;
  FileBookmarkService& bookmarks;
  EditorLivePort& live;
  PreviewPlayerFactory makePlayer;
  // Which loads and edits may still write into the editor (shared with the scene loads).
  EditorClaims& claims;
};

// What the editor needs of the main screen. Every member is required.
struct EditorScreenHooks {
  // The screen is still shown.
  std::function<bool()> isMounted;
  std::function<bool()> isPlaying;
  // Sets the screen's playing flag (a view update).
  std::function<void(bool)> setPlaying;
  std::function<DisplayMode()> displayMode;
  std::function<void(DisplayMode)> setDisplayMode;
  std::function<GlobalCanvasExtension()> canvasExtension;
  std::function<void(GlobalCanvasExtension)> setCanvasExtension;
  std::function<bool()> showGlobalCanvasPreview;
  std::function<void(bool)> setShowGlobalCanvasPreview;
  // A view update of the screen.
  std::function<void()> rebuild;
  // The position tick's view update: the playback position (and, when given, the playing flag)
  // changed, and only the position display needs to show it.
  std::function<void(std::optional<bool> playing)> showPosition;
  std::function<void()> updateMenuState;
  std::function<void(const QString& text, bool isError)> showStatusMessage;
  std::function<const AppLocalizations&()> catalogue;
  // Saving the editor's content: the displays' content paths, and an operator's edit into the
  // scene it was made in.
  std::function<QCoro::Task<void>()> saveContentPaths;
  std::function<QCoro::Task<void>(SceneEdit)> storeEdit;
  // Started, not awaited: records the file's size and hash for relocating it later.
  std::function<void(const std::string& displayId, const MediaItem& item)> computeAndStoreFileHash;
  // Runs the action behind the editor's 150 ms fade.
  std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)> withFadeTransition;
  // Stores the display mode (and tells the other windows) while nothing is live.
  std::function<QCoro::Task<void>(DisplayMode)> storeDisplayMode;
  // The reset confirmation: true for Reset, false for Cancel or a dismissal.
  std::function<QCoro::Task<bool>()> confirmResetAll;
};

class EditorContent {
 public:
  static constexpr int64_t kRetireDelayMs = 50;
  static constexpr int64_t kPositionTickMs = 100;
  static constexpr int64_t kWrapWindowMs = 500;

  // Throws std::invalid_argument naming a missing hook.
  EditorContent(EditorContentServices services, EditorScreenHooks hooks);
  ~EditorContent();
  EditorContent(const EditorContent&) = delete;
  EditorContent& operator=(const EditorContent&) = delete;

  // ---- Content per display (editor_content.cpp) ----
  // Loads a web page, image or video into a display; in mirrored and spanned mode (with
  // `propagate`) the item goes to every display. A failure is logged, shown and rethrown.
  //
  // Without `claim` the load is an operator's edit: it claims its display (every display in the
  // shared modes) in the scene shown now and is stored into that scene when it completes, also
  // when the editor has moved on to another scene meanwhile (it then opens nothing more, disposes
  // what it opened and leaves the editor alone). With `claim` it is part of a scene's own load (or
  // of a display-mode change) and writes only under that claim: refused at once when something
  // newer covers its display, it opens nothing and stores nothing. See EditorClaims.
  QCoro::Task<void> loadContentForDisplay(std::string displayId, MediaItem item, bool propagate = true,
                                          std::optional<EditorClaim> claim = std::nullopt);

  PreviewPlayerPtr getControllerForDisplay(const std::string& displayId) const;
  PreviewPlayerMap getVideoControllersMap() const;
  std::vector<PreviewPlayerPtr> getActiveControllers() const;
  void updateDurations();
  // The first display marked primary, else the first display; empty without displays.
  std::string getPrimaryDisplayId() const;
  // The bounding size of all displays, every coordinate cut to a whole number first.
  QSize calculateCanvasSize() const;

  // ---- Playback (editor_content_playback.cpp) ----
  void togglePlayPause();
  void handleSeek(int64_t positionMs);
  // Starts (or restarts) the 100 ms position timer.
  void startPositionUpdates();
  void stopPositionUpdates();
  void positionTick();
  // While a fullscreen live run shows the live panel in the canvas's place, nobody sees the
  // previews: every preview player (and one opened meanwhile) is suspended, and resumed when the
  // run ends. Called when the live state changes.
  void followLiveRun();
  // Moves the players between the per-display and the shared arrangement, under `claim` (the
  // display-mode change's).
  QCoro::Task<void> handleControllerModeTransition(DisplayMode oldMode, DisplayMode newMode, EditorClaim claim);

  // ---- Editing actions (editor_content_actions.cpp) ----
  QCoro::Task<void> clearContentForDisplay(std::string displayId);
  QCoro::Task<void> clearAllContent();
  QCoro::Task<void> resetAllContent();
  QCoro::Task<void> updateContentSettings(std::string displayId, MediaItem item);
  QCoro::Task<void> onAudioToggle(std::string displayId, bool enabled);
  QCoro::Task<void> changeDisplayMode(DisplayMode mode);
  // The canvas extension dialog's apply handler.
  QCoro::Task<void> applyCanvasExtension(GlobalCanvasExtension extension);
  // The canvas background menu's "Clear Global Canvas".
  QCoro::Task<void> clearGlobalCanvas();

  // Disposes every preview player and stops the position timer (the screen is going away).
  void dispose();

  // Resumes once every operator's edit begun before (a video still opening included) has been
  // handed to the store and stored, or has failed; at once when none is under way. A run that
  // starts goes out with what the operator made before it.
  QCoro::Task<void> editsStored();
  bool editsUnderWay() const { return editsUnderWay_ > 0; }

 private:
  // How an editor load ended: in the editor, given way to something newer, or the screen gone.
  enum class Landing { landed, superseded, gone };
  // The claim a load writes under: the one handed to it (narrowed to its display unless it loads
  // every display), else a fresh edit claim. None: the handed claim was superseded (refused).
  std::optional<EditorClaim> claimFor(const std::string& displayId, bool everyDisplay,
                                      const std::optional<EditorClaim>& given);
  // What a content edit of `displayId` (every connected display with `everyDisplay`) changes in
  // its scene.
  SceneEditDelta contentDelta(const std::string& displayId, bool everyDisplay, const std::optional<MediaItem>& item,
                              std::optional<bool> audio) const;
  SceneEditDelta emptyDelta() const;
  int positionOf(const std::string& displayId) const;
  // Hands an operator's edit over to be stored into its scene; `shown`: the editor shows it.
  QCoro::Task<void> storeEdit(EditorClaim claim, SceneEditDelta delta, bool shown);
  // Counts an operator's edit as under way for its lifetime (see editsStored).
  class EditScope {
   public:
    explicit EditScope(EditorContent& editor) : alive_(editor.alive_), editor_(editor) {
      if (editor_.editsUnderWay_++ == 0) editor_.editsDone_ = qv::OneShot<>();
    }
    ~EditScope() {
      if (*alive_ && --editor_.editsUnderWay_ == 0) editor_.editsDone_.complete();
    }
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

   private:
    std::shared_ptr<bool> alive_;
    EditorContent& editor_;
  };

  QCoro::Task<std::shared_ptr<EditorPreviewPlayer>> openPlayer(const std::string& path);
  QCoro::Task<void> loadVideoForDisplay(std::string displayId, MediaItem item, bool propagate,
                                        std::optional<EditorClaim> given);
  QCoro::Task<void> loadStillForDisplay(std::string displayId, MediaItem item, bool propagate,
                                        std::optional<EditorClaim> given);
  QCoro::Task<Landing> loadVideoForDisplayShared(EditorClaim claim, std::string displayId, MediaItem item,
                                                 bool propagate);
  QCoro::Task<Landing> loadVideoForDisplayIndependent(EditorClaim claim, std::string displayId, MediaItem item);
  QCoro::Task<Landing> loadStill(EditorClaim claim, std::string displayId, MediaItem item, bool propagate);
  // The sync log gets the player's own words; the status bar names what failed, in the operator's
  // language.
  void reportLoadFailure(const MediaItem& item, const QString& error);
  void setContent(const std::string& displayId, const MediaItem& item);
  bool audioFlag(const std::string& displayId) const;
  QCoro::Task<void> changeDisplayModeNow(DisplayMode mode);
  // Empties the editor under a fresh claim over every display (loads under way give way); answers
  // that claim.
  EditorClaim emptyEditor();
  bool isFullscreenLive() const;
  // Starts a task nobody waits for.
  static void detach(QCoro::Task<void>&& task);

  EditorContentServices s_;
  EditorScreenHooks h_;
  bool isLoadingContent_ = false;
  bool previewsSuspended_ = false;
  qv::Timer positionTimer_;
  // Operator's edits under way, and their completion when the last one ends.
  int editsUnderWay_ = 0;
  qv::OneShot<> editsDone_;
  // Expires with the editor; tasks suspended in a load check it when they resume.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
