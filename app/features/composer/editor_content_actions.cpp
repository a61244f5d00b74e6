// The editing actions behind the display boxes, the canvas, its background menu and the toolbar:
// clear one display or all, reset everything after a confirmation, apply content settings,
// switch audio, change the display mode and set the canvas extension.
#include <QtCore/QtDebug>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/editor_content.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

namespace {

bool isShared(DisplayMode mode) { return mode != DisplayMode::independent; }

void logWithDisplay(SyncLogService& log, const char* message, const std::string& displayId) {
  log.info(message, LogData{{"display", qv::Value(displayId)}});
}

void logSettingsUpdated(SyncLogService& log, const std::string& displayId, ContentFitMode fit) {
  log.info("Content settings updated",
           LogData{{"display", qv::Value(displayId)}, {"fitMode", qv::Value(enumName(fit))}});
}

std::string extensionLine(const GlobalCanvasExtension& e) {
  return "Canvas extension updated: L=" + std::to_string(e.left) + ", T=" + std::to_string(e.top) +
         ", R=" + std::to_string(e.right) + ", B=" + std::to_string(e.bottom);
}

}  // namespace

QCoro::Task<void> EditorContent::clearContentForDisplay(std::string displayId) {
  EditScope underWay(*this);
  std::shared_ptr<bool> alive = alive_;
  const bool shared = isShared(h_.displayMode());
  // A clear supersedes the loads it empties, like a newer load; it belongs to the scene shown now.
  const EditorClaim claim = shared ? s_.claims.claimAll() : s_.claims.claimDisplay(displayId);
  const SceneEditDelta delta = contentDelta(displayId, shared, std::nullopt, false);
  if (!shared) {
    const PreviewPlayerPtr* slot = s_.playback.videoControllers.find(displayId);
    if (PreviewPlayerPtr player = slot ? *slot : nullptr) {
      s_.playback.videoControllers.set(displayId, nullptr);
      detach(player->dispose());
    }
    s_.playback.setContentItem(displayId, std::nullopt);
    s_.playback.setAudioEnabledState(displayId, false);
    h_.rebuild();
  } else {
    if (PreviewPlayerPtr sharedPlayer = s_.playback.sharedVideoController) {
      s_.playback.sharedVideoController = nullptr;
      h_.rebuild();
      co_await qv::delay(s_.clock, kRetireDelayMs);
      co_await sharedPlayer->dispose();
      if (!*alive) co_return;
    }
    if (s_.claims.holds(claim)) {
      // Clearing one display clears them all in the shared modes.
      std::vector<std::string> ids;
      for (const DisplayInfo& d : s_.displays.displays()) ids.push_back(d.id);
      for (const auto& [id, item] : s_.playback.state().contentItems)
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      for (const std::string& id : ids) {
        s_.playback.setContentItem(id, std::nullopt);
        s_.playback.setAudioEnabledState(id, false);
      }
      h_.rebuild();
    }
  }
  if (s_.claims.holds(claim)) {
    co_await h_.saveContentPaths();
    if (!*alive) co_return;
  }
  co_await storeEdit(claim, delta, true);
  if (!*alive || !s_.claims.holds(claim)) co_return;
  updateDurations();
  logWithDisplay(s_.syncLog, "Content cleared", displayId);
}

// Every player disposed (not awaited; the slots are emptied with them), every item and missing
// mark cleared, the position at zero and playing off; the audio flags stay. Answers the claim over
// every display it took (loads under way give way).
EditorClaim EditorContent::emptyEditor() {
  EditorClaim claim = s_.claims.claimAll();
  s_.playback.disposeControllers();
  s_.playback.clearContentItems();
  s_.playback.clearMissingContent();
  s_.playback.setPosition(std::chrono::milliseconds(0));
  h_.setPlaying(false);
  updateDurations();
  return claim;
}

QCoro::Task<void> EditorContent::clearAllContent() {
  EditScope underWay(*this);
  // The scene shown now is the one cleared (the selection may already name the next one): the
  // clear is an edit of that scene like any other, emptying every position it holds.
  const EditorClaim claim = emptyEditor();
  const size_t count = s_.displays.displays().size();
  for (size_t n = 0; n < count; ++n) s_.bookmarks.removeBookmark(QString("video_%1").arg(n));
  SceneEditDelta delta = emptyDelta();
  delta.clearAll = true;
  co_await storeEdit(claim, std::move(delta), true);
}

QCoro::Task<void> EditorContent::resetAllContent() {
  std::shared_ptr<bool> alive = alive_;
  const bool confirmed = co_await h_.confirmResetAll();
  if (!*alive || !confirmed) co_return;
  emptyEditor();
  s_.scheduleNotifier.clearSelectedScenes();

  const AppLocalizations& l10n = h_.catalogue();
  const std::string allDay = l10n.schedule_allDayName().toStdString();
  const std::string firstScene = (l10n.schedule_sceneDefaultName() + " 1").toStdString();
  co_await s_.schedule.resetToDefaults(allDay, firstScene);
  if (!*alive) co_return;

  DevicePreferences(s_.prefs).setCanvasExtension(GlobalCanvasExtension{});
  h_.setCanvasExtension(GlobalCanvasExtension{});
  h_.setShowGlobalCanvasPreview(false);
  h_.rebuild();
  h_.updateMenuState();

  co_await s_.schedule.reload();
  if (!*alive) co_return;
  const CombinedSchedule& combined = s_.schedule.combinedSchedule();
  if (combined.activeMode == ScheduleMode::interval) {
    if (!combined.intervalSchedule.scenes.empty())
      s_.scheduleNotifier.selectIntervalScene(combined.intervalSchedule.scenes.front());
  } else {
    const DaySchedule everyDay = combined.timeOfDaySchedule.getScheduleForDay(DayType::everyDay);
    if (!everyDay.scenes.empty()) s_.scheduleNotifier.selectScheduleScene(everyDay.scenes.front());
  }
  h_.showStatusMessage(h_.catalogue().status_allContentCleared(), false);
  s_.syncLog.info("Reset all content, schedule, and canvas extension");
}

QCoro::Task<void> EditorContent::updateContentSettings(std::string displayId, MediaItem item) {
  EditScope underWay(*this);
  std::shared_ptr<bool> alive = alive_;
  const auto& items = s_.playback.state().contentItems;
  const auto current = items.find(displayId);
  if (current == items.end() || !current->second) co_return;
  if (item.isWebpage() && item.path != current->second->path) {
    co_await loadContentForDisplay(displayId, item, true);
    co_return;
  }
  const bool shared = isShared(h_.displayMode());
  const EditorClaim claim = s_.claims.claimSetting();
  // No reload: a video keeps its player; only the fit mode or the refresh interval change.
  s_.playback.setContentItem(displayId, item);
  h_.rebuild();
  if (shared && !isLoadingContent_) {
    isLoadingContent_ = true;
    for (const DisplayInfo& d : s_.displays.displays()) {
      if (d.id == displayId) continue;
      s_.playback.setContentItem(d.id, item);
      h_.rebuild();
    }
    isLoadingContent_ = false;
  }
  co_await h_.saveContentPaths();
  if (!*alive) co_return;
  SceneEditDelta delta = contentDelta(displayId, shared, item, std::nullopt);
  co_await storeEdit(claim, std::move(delta), true);
  if (!*alive) co_return;
  logSettingsUpdated(s_.syncLog, displayId, item.fitMode);
}

QCoro::Task<void> EditorContent::onAudioToggle(std::string displayId, bool enabled) {
  const bool shared = isShared(h_.displayMode());
  if (!shared) {
    const PreviewPlayerPtr* slot = s_.playback.videoControllers.find(displayId);
    const PreviewPlayerPtr player = slot ? *slot : nullptr;
    if (!player || !player->isInitialized()) co_return;
    const EditorClaim claim = s_.claims.claimSetting();
    detach(player->setVolume(enabled ? 1.0 : 0.0));
    s_.playback.setAudioEnabledState(displayId, enabled);
    h_.rebuild();
    const std::vector<DisplayInfo> displays = s_.displays.displays();
    for (size_t i = 0; i < displays.size(); ++i) {
      if (displays[i].id != displayId) continue;
      DevicePreferences(s_.prefs).setAudioEnabledForDisplay(static_cast<int>(i), enabled);
      break;
    }
    SceneEditDelta delta = emptyDelta();
    if (const int n = positionOf(displayId); n >= 0) delta.audio[n] = enabled;
    detach(storeEdit(claim, std::move(delta), true));
    co_return;
  }
  std::shared_ptr<bool> alive = alive_;
  const EditorClaim claim = s_.claims.claimSetting();
  SceneEditDelta delta = emptyDelta();
  for (int n = 0; n < delta.displayCount; ++n) delta.audio[n] = enabled;
  const std::string primary = getPrimaryDisplayId();
  for (const DisplayInfo& d : s_.displays.displays()) s_.playback.setAudioEnabledState(d.id, enabled);
  h_.rebuild();
  const PreviewPlayerPtr sharedPlayer = s_.playback.sharedVideoController;
  if (sharedPlayer && sharedPlayer->isInitialized()) detach(sharedPlayer->setVolume(enabled ? 1.0 : 0.0));
  if (s_.live.liveState().isLive && s_.live.hasLiveSurface()) {
    co_await s_.live.surfaceSetVolume(primary, enabled ? 1.0 : 0.0);
    if (!*alive) co_return;
  }
  DevicePreferences(s_.prefs).setAudioEnabledGlobal(enabled);
  detach(storeEdit(claim, std::move(delta), true));
}

QCoro::Task<void> EditorContent::changeDisplayMode(DisplayMode mode) {
  EditScope underWay(*this);
  std::function<QCoro::Task<void>()> change = [this, mode] { return changeDisplayModeNow(mode); };
  co_await h_.withFadeTransition(std::move(change));
}

QCoro::Task<void> EditorContent::changeDisplayModeNow(DisplayMode mode) {
  std::shared_ptr<bool> alive = alive_;
  const DisplayMode oldMode = h_.displayMode();
  // The change is for the scene shown now and supersedes every load under way in it.
  const EditorClaim claim = s_.claims.claimMode();
  SceneEditDelta delta = emptyDelta();
  delta.mode = mode;
  // The scene is still arriving (its own load goes on): what the editor holds is partly the scene
  // before. The mode applies to this scene with its own items: stored from what the scene holds,
  // and the scene is then shown again in its new mode.
  if (!s_.claims.settled() && !s_.live.hasLiveSurface()) {
    co_await storeEdit(claim, std::move(delta), false);
    co_return;
  }
  if (s_.live.hasLiveSurface()) {
    co_await s_.live.surfaceSetDisplayMode(mode);
  } else {
    co_await h_.storeDisplayMode(mode);
  }
  if (!*alive) co_return;
  // Another scene arrived meanwhile: it brings its own display mode, which this one is not set
  // over; the change is stored into the scene it was chosen for.
  if (!s_.claims.holds(claim)) {
    co_await storeEdit(claim, std::move(delta), false);
    co_return;
  }
  s_.playback.setDisplayMode(mode);
  h_.setDisplayMode(mode);
  // The global canvas preview shows only in spanned mode with a margin set (and switched on).
  const bool previewOn = LocalPreferences(s_.prefs).showGlobalCanvasPreview();
  h_.setShowGlobalCanvasPreview(mode == DisplayMode::spanned && !h_.canvasExtension().isZero() && previewOn);
  h_.rebuild();
  h_.updateMenuState();
  co_await handleControllerModeTransition(oldMode, mode, claim);
  if (!*alive) co_return;
  co_await storeEdit(claim, std::move(delta), true);
}

QCoro::Task<void> EditorContent::applyCanvasExtension(GlobalCanvasExtension extension) {
  DevicePreferences(s_.prefs).setCanvasExtension(extension);
  h_.setCanvasExtension(extension);
  if (h_.displayMode() == DisplayMode::spanned) {
    const bool preview = h_.showGlobalCanvasPreview();
    if (!extension.isZero() && !preview) {
      h_.setShowGlobalCanvasPreview(true);
      LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(true);
    } else if (extension.isZero() && preview) {
      h_.setShowGlobalCanvasPreview(false);
      LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(false);
    }
  }
  h_.rebuild();
  s_.syncLog.info(extensionLine(extension));
  co_return;
}

QCoro::Task<void> EditorContent::clearGlobalCanvas() {
  DevicePreferences(s_.prefs).setCanvasExtension(GlobalCanvasExtension{});
  h_.setCanvasExtension(GlobalCanvasExtension{});
  h_.setShowGlobalCanvasPreview(false);
  h_.rebuild();
  LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(false);
  co_return;
}

}  // namespace quorvel
