// Loading content into the editor's displays and keeping their preview players.
#include "app/features/composer/editor_content.h"

#include <QtCore/QtDebug>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/core/models/content_kind.h"
#include "app/core/models/model_labels.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/primary_display.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/canvas/display_box_model.h"
#include "app/l10n/app_localizations.h"
#include "engine/log.h"

namespace quorvel {

namespace {

bool isShared(DisplayMode mode) { return mode != DisplayMode::independent; }

std::string fileNameOf(const MediaItem& item) {
  return lastPathSegment(QString::fromStdString(item.path)).toStdString();
}

// Disposes a player; a failure only writes `failureLine` and the error to the console.
QCoro::Task<void> disposeQuietly(PreviewPlayerPtr player, const char* failureLine) {
  QString failure;
  try {
    co_await player->dispose();
    co_return;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  qv::Log::console(QString::fromUtf8(failureLine) + failure);
}

void logLoading(SyncLogService& log, const char* message, const std::string& displayId, const char* key,
                const std::string& value) {
  log.info(message, LogData{{"display", qv::Value(displayId)}, {key, qv::Value(value)}});
}

void logLoaded(SyncLogService& log, const char* message, const std::string& displayId, const char* key,
               const std::string& value) {
  log.success(message, LogData{{"display", qv::Value(displayId)}, {key, qv::Value(value)}});
}

void logVideoLoaded(SyncLogService& log, const std::string& displayId, const std::string& file, int64_t durationMs,
                    bool shared) {
  log.success("Video loaded", LogData{{"display", qv::Value(displayId)},
                                      {"file", qv::Value(file)},
                                      {"duration", qv::Value(durationMs)},
                                      {"shared", qv::Value(shared)}});
}

// The text of an image's or web page's source in the sync log: a web address itself, else the
// file name.
std::string sourceOf(const MediaItem& item) { return item.isUrl() ? item.path : fileNameOf(item); }

}  // namespace

EditorContent::EditorContent(EditorContentServices services, EditorScreenHooks hooks)
    : s_(std::move(services)), h_(std::move(hooks)) {
  // Loads call these hooks without testing them, so a missing one is refused here by name instead
  // of failing in the middle of a load. The members are tested rather than the parameters, because
  // those have been moved from by now.
  const std::pair<const char*, bool> required[] = {
      {"isMounted", bool(h_.isMounted)},
      {"isPlaying", bool(h_.isPlaying)},
      {"setPlaying", bool(h_.setPlaying)},
      {"displayMode", bool(h_.displayMode)},
      {"setDisplayMode", bool(h_.setDisplayMode)},
      {"canvasExtension", bool(h_.canvasExtension)},
      {"setCanvasExtension", bool(h_.setCanvasExtension)},
      {"showGlobalCanvasPreview", bool(h_.showGlobalCanvasPreview)},
      {"setShowGlobalCanvasPreview", bool(h_.setShowGlobalCanvasPreview)},
      {"rebuild", bool(h_.rebuild)},
      {"showPosition", bool(h_.showPosition)},
      {"updateMenuState", bool(h_.updateMenuState)},
      {"showStatusMessage", bool(h_.showStatusMessage)},
      {"catalogue", bool(h_.catalogue)},
      {"saveContentPaths", bool(h_.saveContentPaths)},
      {"storeEdit", bool(h_.storeEdit)},
      {"computeAndStoreFileHash", bool(h_.computeAndStoreFileHash)},
      {"withFadeTransition", bool(h_.withFadeTransition)},
      {"storeDisplayMode", bool(h_.storeDisplayMode)},
      {"confirmResetAll", bool(h_.confirmResetAll)},
      {"makePlayer", bool(s_.makePlayer)},
  };
  for (const auto& [name, present] : required)
    if (!present) throw std::invalid_argument(std::string("EditorContent needs the hook ") + name);
}

// Loads that are waiting keep their own copy of alive_, so after they resume they can learn from
// it that this object is gone before they touch a member.
EditorContent::~EditorContent() {
  *alive_ = false;
  // Nobody is left to end the edits under way: whoever waits for them goes on.
  editsDone_.complete();
}

QCoro::Task<void> EditorContent::editsStored() {
  if (editsUnderWay_ == 0) co_return;
  // The local copy is what is awaited, since the destructor completes the member and the member
  // then ends with the object.
  qv::OneShot<> done = editsDone_;
  co_await done;
}

// The lambda captures nothing and takes the task as a parameter, so the task lives in the
// coroutine's own frame and outlasts this call.
void EditorContent::detach(QCoro::Task<void>&& task) {
  // A task nobody awaits runs on to its end; a failure stays inside it.
  auto running = [](QCoro::Task<void> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qv::Log::console(QString("Quorvel: %1").arg(QString::fromUtf8(e.what())));
    }
  }(std::move(task));
}

void EditorContent::dispose() {
  positionTimer_.cancel();
  s_.playback.disposeControllers();
}

// ---- Lookups ----

PreviewPlayerPtr EditorContent::getControllerForDisplay(const std::string& displayId) const {
  return s_.playback.getControllerForDisplay(displayId);
}
PreviewPlayerMap EditorContent::getVideoControllersMap() const { return s_.playback.getVideoControllersMap(); }
std::vector<PreviewPlayerPtr> EditorContent::getActiveControllers() const { return s_.playback.getActiveControllers(); }
void EditorContent::updateDurations() { s_.playback.updateDurations(); }

std::string EditorContent::getPrimaryDisplayId() const {
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  const DisplayInfo* primary = primaryOrFirstDisplay(displays);
  return primary ? primary->id : std::string();
}

// The size of the smallest rectangle around all displays, whose origins may be negative. A
// 1920x1080 display at 0,0 with a 1280x1024 one at -1280,0 gives minLeft -1280, maxRight 1920 and
// maxBottom 1080, so 3200x1080.
QSize EditorContent::calculateCanvasSize() const {
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  // Without a display the extremes below would keep their starting values, and subtracting those
  // would overflow.
  if (displays.empty()) return {0, 0};
  long long minLeft = std::numeric_limits<long long>::max(), minTop = std::numeric_limits<long long>::max();
  long long maxRight = std::numeric_limits<long long>::min(), maxBottom = std::numeric_limits<long long>::min();
  for (const auto& d : displays) {
    const long long left = static_cast<long long>(std::trunc(d.bounds.left));
    const long long top = static_cast<long long>(std::trunc(d.bounds.top));
    minLeft = std::min(minLeft, left);
    minTop = std::min(minTop, top);
    maxRight = std::max(maxRight, left + d.width());
    maxBottom = std::max(maxBottom, top + d.height());
  }
  return QSize(static_cast<int>(maxRight - minLeft), static_cast<int>(maxBottom - minTop));
}

bool EditorContent::audioFlag(const std::string& displayId) const {
  const auto& audio = s_.playback.state().audioEnabled;
  auto it = audio.find(displayId);
  return it != audio.end() && it->second;
}

void EditorContent::setContent(const std::string& displayId, const MediaItem& item) {
  s_.playback.setContentItem(displayId, item);
  s_.playback.setMissingContent(displayId, false);
  h_.rebuild();
}

void EditorContent::reportLoadFailure(const MediaItem& item, const QString& error) {
  // The log gets the failure even when the screen has gone; only the message to the operator needs
  // a mounted screen.
  s_.syncLog.error(contentKind(item.type).loadFailedLog, LogData{{"error", qv::Value(error.toStdString())}});
  if (!h_.isMounted()) return;
  h_.showStatusMessage(contentLoadFailedText(item.type, QString::fromStdString(sourceOf(item)), h_.catalogue()), true);
}

// A new player for the path, opened, paused at its start and looping; its duration goes to the
// cache. A screen that has gone (a load that resumed after its wait) opens none; when it goes
// while the player opens, the player is disposed; either way none is answered.
QCoro::Task<std::shared_ptr<EditorPreviewPlayer>> EditorContent::openPlayer(const std::string& path) {
  // Copied before the first wait: once the object may be gone, only a local can be read.
  std::shared_ptr<bool> alive = alive_;
  if (!h_.isMounted()) co_return std::shared_ptr<EditorPreviewPlayer>();
  std::shared_ptr<EditorPreviewPlayer> player = s_.makePlayer(path);
  co_await player->initialize();
  co_await player->pause();
  co_await player->setLooping(true);
  co_await player->seekTo(0);
  if (!*alive) co_return std::shared_ptr<EditorPreviewPlayer>();
  if (player->duration() > 0) s_.durations.put(path, player->duration());
  if (!h_.isMounted()) {
    co_await disposeQuietly(player, "Quorvel: Error disposing controller (not mounted): ");
    co_return std::shared_ptr<EditorPreviewPlayer>();
  }
  // Suspension may have begun before this player existed, so it is passed on to it here.
  if (previewsSuspended_) player->setSuspended(true);
  co_return player;
}

// ---- Claims and edits ----

std::optional<EditorClaim> EditorContent::claimFor(const std::string& displayId, bool everyDisplay,
                                                   const std::optional<EditorClaim>& given) {
  // Without a given claim a fresh one is taken, which supersedes older work on the same displays.
  // A given claim that already fits is only checked, and one that covers more, such as a scene
  // load's claim with its empty displayId, is narrowed to this display. An empty answer means the
  // load must not start.
  if (!given) return everyDisplay ? s_.claims.claimAll() : s_.claims.claimDisplay(displayId);
  if (everyDisplay || given->displayId == displayId) {
    if (!s_.claims.holds(*given)) return std::nullopt;
    return given;
  }
  return s_.claims.narrow(*given, displayId);
}

int EditorContent::positionOf(const std::string& displayId) const {
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  for (size_t n = 0; n < displays.size(); ++n)
    if (displays[n].id == displayId) return static_cast<int>(n);
  return -1;
}

// A delta names displays by position, so it records the display count and the primary's position
// that those positions belong to.
SceneEditDelta EditorContent::emptyDelta() const {
  const std::vector<DisplayInfo> displays = s_.displays.displays();
  SceneEditDelta delta;
  delta.displayCount = static_cast<int>(displays.size());
  delta.primaryPosition = primaryOrFirstPosition(displays);
  return delta;
}

SceneEditDelta EditorContent::contentDelta(const std::string& displayId, bool everyDisplay,
                                           const std::optional<MediaItem>& item, std::optional<bool> audio) const {
  SceneEditDelta delta = emptyDelta();
  std::vector<int> positions;
  if (everyDisplay) {
    for (int n = 0; n < delta.displayCount; ++n) positions.push_back(n);
  } else if (const int n = positionOf(displayId); n >= 0) {
    positions.push_back(n);
  }
  for (int n : positions) {
    // An empty item is still entered, which tells an emptied position from one the edit did not
    // touch; an empty audio enters nothing. With three displays and everyDisplay set, positions 0,
    // 1 and 2 all receive the same item.
    delta.items[n] = item;
    if (audio) delta.audio[n] = *audio;
  }
  return delta;
}

QCoro::Task<void> EditorContent::storeEdit(EditorClaim claim, SceneEditDelta delta, bool shown) {
  EditScope underWay(*this);
  SceneEdit edit{std::move(claim), std::move(delta), shown};
  QCoro::Task<void> storing = h_.storeEdit(std::move(edit));
  co_await std::move(storing);
}

// ---- Loading ----

QCoro::Task<void> EditorContent::loadContentForDisplay(std::string displayId, MediaItem item, bool propagate,
                                                       std::optional<EditorClaim> claim) {
  if (item.type == ContentType::video) {
    co_await loadVideoForDisplay(std::move(displayId), std::move(item), propagate, std::move(claim));
  } else {
    co_await loadStillForDisplay(std::move(displayId), std::move(item), propagate, std::move(claim));
  }
}

// Runs a video load from claim to log line: the claim is taken, one of the two loaders below puts
// the player in place, the paths are saved and, for an operator's edit, the result is handed to
// the store. The arguments are taken by value because the coroutine goes on after the caller's own
// may be gone.
QCoro::Task<void> EditorContent::loadVideoForDisplay(std::string displayId, MediaItem item, bool propagate,
                                                     std::optional<EditorClaim> given) {
  std::shared_ptr<bool> alive = alive_;
  const std::string file = fileNameOf(item);
  // Read once, before any wait, so the claim's reach, the choice of loader and the stored delta
  // all agree on one mode.
  const bool shared = isShared(h_.displayMode());
  const std::optional<EditorClaim> taken = claimFor(displayId, shared, given);
  // Handed a claim something newer has taken: the scene this load was for is no longer wanted.
  if (!taken) co_return;
  const EditorClaim claim = *taken;
  // Only work that brings no claim and may spread counts as an operator's edit. A scene's own load
  // comes with a claim, so what it shows is not stored back as an edit.
  const bool edit = !given && propagate;
  std::optional<EditScope> underWay;
  // Opened before the first wait and kept to the end of the coroutine, so the scope spans loading
  // as well as storing.
  if (edit) underWay.emplace(*this);
  Landing landing = Landing::gone;
  try {
    logLoading(s_.syncLog, "Loading video for display", displayId, "file", file);
    landing = shared ? co_await loadVideoForDisplayShared(claim, displayId, item, propagate)
                     : co_await loadVideoForDisplayIndependent(claim, displayId, item);
  } catch (const std::exception& e) {
    // A scene load that something newer superseded fails quietly: the operator has moved on. The
    // operator's own choice that fails is told, unless a newer choice for its display replaced it.
    if (*alive && (s_.claims.holds(claim) || (edit && !s_.claims.replaced(claim))))
      reportLoadFailure(item, QString::fromUtf8(e.what()));
    // The failure goes on to the caller whether or not it was told, so nothing below runs: a
    // failed load is not stored.
    throw;
  }
  if (!*alive || landing == Landing::gone) co_return;
  if (landing == Landing::landed) {
    co_await h_.saveContentPaths();
    if (!*alive) co_return;
    if (s_.claims.holds(claim)) updateDurations();
  }
  // An edit is stored even when it was superseded, with shown set to false. If a video dropped on
  // a display finishes opening after another scene was clicked, the editor drops the player, but
  // the edit still goes to the scene named by its claim.
  if (edit) {
    // Shared, the displays keep the primary's flag; on its own, a new video starts muted.
    const std::optional<bool> audio = shared ? std::nullopt : std::optional<bool>(false);
    SceneEditDelta delta = contentDelta(displayId, shared, item, audio);
    co_await storeEdit(claim, std::move(delta), landing == Landing::landed);
    if (!*alive) co_return;
  }
  if (landing != Landing::landed || !s_.claims.holds(claim)) co_return;
  const PreviewPlayerPtr player = getControllerForDisplay(displayId);
  logVideoLoaded(s_.syncLog, displayId, file, player ? player->duration() : 0, shared);
}

QCoro::Task<EditorContent::Landing> EditorContent::loadVideoForDisplayIndependent(EditorClaim claim,
                                                                                  std::string displayId,
                                                                                  MediaItem item) {
  std::shared_ptr<bool> alive = alive_;
  const PreviewPlayerPtr* slot = s_.playback.videoControllers.find(displayId);
  if (PreviewPlayerPtr old = slot ? *slot : nullptr) {
    // The player leaves the map and the screen is rebuilt before the wait, so nothing finds it
    // there any more when it is disposed.
    s_.playback.videoControllers.set(displayId, nullptr);
    h_.rebuild();
    co_await qv::delay(s_.clock, kRetireDelayMs);
    co_await disposeQuietly(old, "Quorvel: Error disposing old controller in _loadVideoForDisplayIndependent: ");
    if (!*alive) co_return Landing::gone;
    if (!s_.claims.holds(claim)) co_return Landing::superseded;
  }
  std::shared_ptr<EditorPreviewPlayer> player = co_await openPlayer(item.path);
  if (!*alive || !player) co_return Landing::gone;
  co_await player->setVolume(0.0);
  if (!*alive) co_return Landing::gone;
  // Opening took a while: what the display shows now may belong to something newer.
  if (!s_.claims.holds(claim)) {
    co_await disposeQuietly(player, "Quorvel: Error disposing a superseded controller: ");
    co_return Landing::superseded;
  }
  // From the claim check to the return nothing is awaited, so no newer work can come between the
  // check and these writes. Playing is detached for that reason: awaiting it here would open such
  // a gap.
  if (h_.isPlaying()) detach(player->play());
  s_.playback.setAudioEnabledState(displayId, false);
  s_.playback.videoControllers.set(displayId, player);
  setContent(displayId, item);
  h_.computeAndStoreFileHash(displayId, item);
  co_return Landing::landed;
}

QCoro::Task<EditorContent::Landing> EditorContent::loadVideoForDisplayShared(EditorClaim claim, std::string displayId,
                                                                             MediaItem item, bool propagate) {
  std::shared_ptr<bool> alive = alive_;
  const PreviewPlayerPtr current = s_.playback.sharedVideoController;
  const auto currentEditor = std::dynamic_pointer_cast<EditorPreviewPlayer>(current);
  // The same file keeps its player: dropping clip.mp4 while the shared player already has clip.mp4
  // open skips retiring and opening, and so keeps the position and volume. A shared player of
  // another type fails the cast and is replaced.
  const bool keep =
      currentEditor && currentEditor->isInitialized() && currentEditor->filePath() == QString::fromStdString(item.path);
  if (!keep) {
    if (current) {
      s_.playback.sharedVideoController = nullptr;
      h_.rebuild();
      co_await qv::delay(s_.clock, kRetireDelayMs);
      co_await disposeQuietly(current, "Quorvel: Error disposing old shared controller: ");
      if (!*alive) co_return Landing::gone;
      if (!s_.claims.holds(claim)) co_return Landing::superseded;
    }
    // The players are gathered and the map emptied before the first disposal. Each disposal waits,
    // and the map could change under a loop that ran over it directly.
    std::vector<PreviewPlayerPtr> perDisplay;
    for (const auto& [id, p] : s_.playback.videoControllers)
      if (p) perDisplay.push_back(p);
    s_.playback.videoControllers = PreviewPlayerMap{};
    for (const PreviewPlayerPtr& p : perDisplay)
      co_await disposeQuietly(p, "Quorvel: Error disposing per-display controller in mode switch: ");
    if (!*alive) co_return Landing::gone;
    if (!s_.claims.holds(claim)) co_return Landing::superseded;

    std::shared_ptr<EditorPreviewPlayer> player = co_await openPlayer(item.path);
    if (!*alive || !player) co_return Landing::gone;
    // The common player sounds for all displays, and the primary's flag alone decides its volume,
    // 1.0 or 0.0.
    co_await player->setVolume(audioFlag(getPrimaryDisplayId()) ? 1.0 : 0.0);
    if (!*alive) co_return Landing::gone;
    if (!s_.claims.holds(claim)) {
      co_await disposeQuietly(player, "Quorvel: Error disposing a superseded shared controller: ");
      co_return Landing::superseded;
    }
    if (h_.isPlaying()) detach(player->play());
    s_.playback.sharedVideoController = player;
  }
  setContent(displayId, item);
  h_.computeAndStoreFileHash(displayId, item);
  const bool primaryAudio = audioFlag(getPrimaryDisplayId());
  s_.playback.setAudioEnabledState(displayId, primaryAudio);
  // The flag keeps a load that starts during the copying, for instance from a hook, from copying
  // in its turn.
  if (propagate && !isLoadingContent_) {
    isLoadingContent_ = true;
    try {
      for (const DisplayInfo& d : s_.displays.displays()) {
        if (d.id == displayId) continue;
        // The other displays get the item and flags only; no player is opened for them, as they
        // share the one above.
        s_.playback.setContentItem(d.id, item);
        s_.playback.setMissingContent(d.id, false);
        s_.playback.setAudioEnabledState(d.id, primaryAudio);
        h_.rebuild();
      }
    } catch (...) {
      isLoadingContent_ = false;
      throw;
    }
    isLoadingContent_ = false;
  }
  co_return Landing::landed;
}

// The counterpart of loadVideoForDisplay for images and web pages. Saving the paths and the final
// log line happen inside loadStill, so that copies go through them as well.
QCoro::Task<void> EditorContent::loadStillForDisplay(std::string displayId, MediaItem item, bool propagate,
                                                     std::optional<EditorClaim> given) {
  std::shared_ptr<bool> alive = alive_;
  const bool everyDisplay = propagate && isShared(h_.displayMode());
  const std::optional<EditorClaim> taken = claimFor(displayId, everyDisplay, given);
  if (!taken) co_return;
  const EditorClaim claim = *taken;
  const bool edit = !given && propagate;
  std::optional<EditScope> underWay;
  if (edit) underWay.emplace(*this);
  Landing landing = Landing::gone;
  try {
    landing = co_await loadStill(claim, displayId, item, propagate);
  } catch (const std::exception& e) {
    if (*alive && (s_.claims.holds(claim) || (edit && !s_.claims.replaced(claim))))
      reportLoadFailure(item, QString::fromUtf8(e.what()));
    throw;
  }
  // A superseded edit passes this test and is stored with shown false; a scene's own load ends
  // here.
  if (!*alive || landing == Landing::gone || !edit) co_return;
  SceneEditDelta delta = contentDelta(displayId, everyDisplay, item, false);
  co_await storeEdit(claim, std::move(delta), landing == Landing::landed);
}

// Images and web pages load the same way; they differ in their log lines and in how a player that
// fails to close counts (a failure of the image load; only a console line for a web page).
QCoro::Task<EditorContent::Landing> EditorContent::loadStill(EditorClaim claim, std::string displayId, MediaItem item,
                                                             bool propagate) {
  std::shared_ptr<bool> alive = alive_;
  const bool image = item.isImage();
  const char* key = image ? "file" : "source";
  const std::string value = image ? fileNameOf(item) : sourceOf(item);
  logLoading(s_.syncLog, image ? "Loading image for display" : "Loading webpage for display", displayId, key, value);
  const PreviewPlayerPtr* slot = s_.playback.videoControllers.find(displayId);
  if (PreviewPlayerPtr old = slot ? *slot : nullptr) {
    s_.playback.videoControllers.set(displayId, nullptr);
    h_.rebuild();
    co_await qv::delay(s_.clock, kRetireDelayMs);
    if (image) {
      // A failure here leaves the coroutine, so the image is not shown on this display; for the
      // first display loadStillForDisplay deals with it, for a copy the loop below does.
      co_await old->dispose();
    } else {
      co_await disposeQuietly(old, "Quorvel: Error disposing video controller: ");
    }
    if (!*alive) co_return Landing::gone;
    if (!s_.claims.holds(claim)) co_return Landing::superseded;
  }
  // Copies skip this, since the load that started them has already retired the shared player.
  if (propagate && isShared(h_.displayMode()) && s_.playback.sharedVideoController) {
    PreviewPlayerPtr shared = s_.playback.sharedVideoController;
    s_.playback.sharedVideoController = nullptr;
    h_.rebuild();
    co_await qv::delay(s_.clock, kRetireDelayMs);
    if (image) {
      co_await shared->dispose();
    } else {
      co_await disposeQuietly(shared, "Quorvel: Error disposing shared video controller: ");
    }
    if (!*alive) co_return Landing::gone;
    if (!s_.claims.holds(claim)) co_return Landing::superseded;
  }
  // The claim held at the last check and nothing has been awaited since, so these writes cannot
  // land over newer work.
  s_.playback.setAudioEnabledState(displayId, false);
  setContent(displayId, item);
  h_.computeAndStoreFileHash(displayId, item);
  co_await h_.saveContentPaths();
  if (!*alive) co_return Landing::gone;
  if (!s_.claims.holds(claim)) co_return Landing::superseded;
  updateDurations();
  if (propagate && !isLoadingContent_) {
    isLoadingContent_ = true;
    if (isShared(h_.displayMode())) {
      for (const DisplayInfo& d : s_.displays.displays()) {
        if (d.id == displayId) continue;
        // Each copy works under this claim cut down to its display, with the same serial. Say an
        // image dropped on A took serial 7 and B is edited at 8: narrowing to B is refused, and
        // since the claim over all displays no longer holds either, the whole load ends as
        // superseded.
        const std::optional<EditorClaim> copy = s_.claims.narrow(claim, d.id);
        if (!copy) {
          // The flag has to be lowered on each way out while the object lives, or later loads
          // would stop copying.
          isLoadingContent_ = false;
          co_return Landing::superseded;
        }
        try {
          co_await loadStill(*copy, d.id, item, false);
        } catch (const std::exception&) {
          // A copy that fails leaves that display as it was; the load goes on.
        }
        // The object is gone, and its flag with it, so nothing is reset here.
        if (!*alive) co_return Landing::gone;
        if (!s_.claims.holds(claim)) {
          isLoadingContent_ = false;
          co_return Landing::superseded;
        }
      }
    }
    isLoadingContent_ = false;
  }
  logLoaded(s_.syncLog, image ? "Image loaded" : "Webpage loaded", displayId, key, value);
  co_return Landing::landed;
}

}  // namespace quorvel
