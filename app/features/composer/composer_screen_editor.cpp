// The main screen's editor: content per display, playback, seeking and the position timer, and the
// editing actions behind the canvas, its boxes and
// its background menu. The work is EditorContent's; this file hands it the screen's own state
// and services and forwards the screen's operations to it.
#include "app/core/services/display_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/canvas_background_menu.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/composer/editor_content.h"
#include "app/features/composer/editor_live_port.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/network_sync/network_sync_notifier.h"

namespace quorvel {

// Builds one EditorContent from hooks into the screen's own fields plus the shared services, then
// passes the screen's editing, playback and menu operations on to it. The screen stays the owner
// of the display mode, canvas extension and playing flag: the hooks read and write those fields at
// each call, so both sides work on one value. makeEditorContent must run before any forwarding
// method, since these use editor_ without a check; the constructor sees to that. Loading and
// resetting can be awaited, while the other asynchronous edits run as detached tasks under a
// label.
void ComposerScreenState::makeEditorContent() {
  // Must exist before the services are put together below, where *editorLive_ is dereferenced.
  editorLive_ = std::make_unique<NotifierEditorLivePort>(s_.liveDisplay, s_.networkSync, s_.liveShow);
  // The claims ask for the live state whenever they need it, so no copy of it can fall behind the
  // notifier.
  editorClaims_.setLiveProbe([this] { return _isLive(); });
  EditorScreenHooks h;
  h.isMounted = [this] { return attached_; };
  h.isPlaying = [this] { return isPlaying_; };
  h.setPlaying = [this](bool playing) {
    isPlaying_ = playing;
    rebuild();
  };
  h.displayMode = [this] { return displayMode_; };
  // Only the field changes here: nothing is redrawn or stored. The redraw comes through the
  // rebuild hook and the stored mode through storeDisplayMode, so a mode change needs all three.
  h.setDisplayMode = [this](DisplayMode mode) { displayMode_ = mode; };
  h.canvasExtension = [this] { return canvasExtension_; };
  h.setCanvasExtension = [this](GlobalCanvasExtension e) { canvasExtension_ = e; };
  h.showGlobalCanvasPreview = [this] { return showGlobalCanvasPreview_; };
  h.setShowGlobalCanvasPreview = [this](bool on) { showGlobalCanvasPreview_ = on; };
  h.rebuild = [this] { rebuild(); };
  // An empty value means the playing state is unchanged: showPosition(false) clears the flag and
  // refreshes the position, showPosition(nullopt) only refreshes. The light refresh is used here,
  // where setPlaying rebuilds the whole screen.
  h.showPosition = [this](std::optional<bool> playing) {
    if (playing) isPlaying_ = *playing;
    refreshPosition();
  };
  h.updateMenuState = [this] { _updateMenuState(); };
  h.showStatusMessage = [this](const QString& text, bool isError) {
    _showStatusMessage(text, kStatusMessageDefaultMs, isError ? StatusMessageType::error : StatusMessageType::info);
  };
  h.catalogue = [this]() -> const AppLocalizations& { return p_.catalogue(); };
  h.saveContentPaths = [this] { return _saveContentPaths(); };
  h.storeEdit = [this](SceneEdit edit) { return _storeEdit(std::move(edit)); };
  h.computeAndStoreFileHash = [this](const std::string& id, const MediaItem& item) {
    _computeAndStoreFileHash(id, item);
  };
  h.withFadeTransition = [this](std::function<QCoro::Task<void>()> action) {
    return _withFadeTransition(std::move(action));
  };
  h.storeDisplayMode = [this](DisplayMode mode) { return s_.multiWindow.setDisplayMode(mode); };
  h.confirmResetAll = [this] { return p_.dialogs.confirmResetAll(); };
  // The values are matched by position, so their order must follow EditorContentServices' own.
  EditorContentServices services{s_.clock,     s_.playback,  s_.displays,       s_.durations,
                                 s_.syncLog,   s_.prefs,     s_.schedule,       s_.scheduleNotifier,
                                 s_.bookmarks, *editorLive_, s_.previewPlayers, editorClaims_};
  editor_ = std::make_unique<EditorContent>(std::move(services), std::move(h));
}

// ---- Content per display ----

QCoro::Task<void> ComposerScreenState::_loadContentForDisplay(std::string displayId, MediaItem item, bool propagate) {
  // Both values are owned by this coroutine's frame and moved on, so the caller's may go away
  // while the load is suspended.
  co_await editor_->loadContentForDisplay(std::move(displayId), std::move(item), propagate);
}

void ComposerScreenState::_updateContentSettings(const std::string& displayId, const MediaItem& item) {
  spawn(editor_->updateContentSettings(displayId, item), "update content settings");
}

void ComposerScreenState::_clearContentForDisplay(const std::string& displayId) {
  spawn(editor_->clearContentForDisplay(displayId), "clear content");
}

void ComposerScreenState::_clearAllContent() { spawn(editor_->clearAllContent(), "clear all content"); }

QCoro::Task<void> ComposerScreenState::_resetAllContent() { co_await editor_->resetAllContent(); }

void ComposerScreenState::_onAudioToggle(const std::string& displayId, bool enabled) {
  spawn(editor_->onAudioToggle(displayId, enabled), "audio switch");
}

void ComposerScreenState::_changeDisplayMode(DisplayMode mode) {
  spawn(editor_->changeDisplayMode(mode), "change display mode");
}

void ComposerScreenState::_showCanvasExtensionDialog() {
  std::weak_ptr<bool> alive = alive_;
  // The dialog may answer long after this method has returned. The weak handle is tested first,
  // because attached_ can only be read while the screen still exists.
  p_.dialogs.showCanvasExtension(canvasExtension_, [this, alive](const GlobalCanvasExtension& extension) {
    if (!alive.lock() || !attached_) return;
    spawn(editor_->applyCanvasExtension(extension), "apply canvas extension");
    _updateMenuState();
  });
}

// ---- Playback ----

void ComposerScreenState::_togglePlayPause() { editor_->togglePlayPause(); }
void ComposerScreenState::_handleSeek(int64_t positionMs) { editor_->handleSeek(positionMs); }
void ComposerScreenState::_startPositionUpdates() { editor_->startPositionUpdates(); }

// ---- The canvas background menu ----

void ComposerScreenState::_showBackgroundContextMenu(QPoint position) {
  // Without a presenter there is nothing to show the menu with, so the request is dropped before
  // any facts are gathered.
  if (!attached_ || !menuPresenter_) return;
  // Decided once, when the menu opens: it does not change while it is open.
  CanvasBackgroundMenuFacts facts;
  facts.displayMode = displayMode_;
  facts.extensionSet = canvasExtensionSet();
  facts.isLive = _isLive();
  facts.panels = panels_;
  facts.connectedClient = _isConnectedClient();
  CanvasBackgroundMenuActions actions;
  actions.changeDisplayMode = [this](DisplayMode mode) { _changeDisplayMode(mode); };
  actions.showCanvasExtensionDialog = [this] { _showCanvasExtensionDialog(); };
  actions.clearGlobalCanvas = [this] {
    spawn(editor_->clearGlobalCanvas(), "clear global canvas");
    _updateMenuState();
  };
  actions.togglePanel = [this](Panel panel) { _togglePanel(panel); };
  // The scene index is read when the entry is chosen, unlike the facts above, so the import goes
  // to the scene that is current at that moment.
  actions.importSceneContentFromServer = [this] { _importSceneContentFromServer(_getCurrentSceneIndex()); };
  actions.clearAllContent = [this] { _clearAllContent(); };
  actions.resetAllContent = [this] { spawn(_resetAllContent(), "reset all content"); };
  MenuModel menu = buildCanvasBackgroundMenu(facts, actions, p_.catalogue());
  // The menu is moved into the deferred function, which outlives this call. The same conditions
  // are tested again there, as the screen can be disposed of or lose its presenter in between.
  afterNextFrame([this, alive = std::weak_ptr<bool>(alive_), menu = std::move(menu), position]() {
    if (!alive.lock() || !attached_ || !menuPresenter_) return;
    menuPresenter_(menu, position);
  });
}

}  // namespace quorvel
