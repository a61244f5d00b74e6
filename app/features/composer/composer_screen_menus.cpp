// The application menu's commands and the state the menu shows, the panel switches, the
// screen's keys, the bug report entry and the update checks.
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/dialogs/update_available_model.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_show/live_display_notifier.h"

namespace quorvel {

// Import and clear-all test the live state when the command arrives, so a command sent during a
// live run does nothing; export has no such test. The handlers capture `this`, and their
// subscriptions are kept in `subscriptions_`. The closing call gives the menu its first state
// before anything has changed.
void ComposerScreenState::_subscribeToMenuActions() {
  MenuActions& m = s_.menuActions;
  subscriptions_.push_back(m.onImport.subscribe([this](int) {
    if (!liveDisplayState().isLive) spawn(_importConfiguration(), "import configuration");
  }));
  subscriptions_.push_back(
      m.onExport.subscribe([this](int) { spawn(_exportConfiguration(), "export configuration"); }));
  subscriptions_.push_back(m.onTogglePanel.subscribe([this](Panel panel) { _togglePanel(panel); }));
  subscriptions_.push_back(m.onToggleGlobalCanvasPreview.subscribe([this](int) { _toggleGlobalCanvasPreview(); }));
  subscriptions_.push_back(m.onClearAllContent.subscribe([this](int) {
    if (!liveDisplayState().isLive) spawn(_resetAllContent(), "reset all content");
  }));
  subscriptions_.push_back(m.onReportBug.subscribe([this](int) { _showBugReportDialog(); }));
  subscriptions_.push_back(
      m.onCheckForUpdates.subscribe([this](int) { spawn(_checkForUpdates(true, true), "update check (menu)"); }));
  _updateMenuState();
}

// Hands the menu the current values in one call. The methods here that change `panels_` or the
// preview flag call it after the change, as the menu would otherwise keep showing the earlier
// state.
void ComposerScreenState::_updateMenuState() {
  const bool available = displayMode_ == DisplayMode::spanned && canvasExtensionSet();
  s_.menuActions.updateState(liveDisplayState().isLive, panels_, showGlobalCanvasPreview_, available);
}

// Showing a panel can hide another. With A hidden and B shown on the same side, `show` is true,
// `set` hides B and returns it, B is stored as false, then A as true.
void ComposerScreenState::_togglePanel(Panel panel) {
  const bool show = !panels_.shown(panel);
  LocalPreferences local(s_.prefs);
  // The panel that showing this one hid on its side is stored as hidden first.
  if (const std::optional<Panel> hidden = panels_.set(panel, show)) local.setPanelVisible(*hidden, false);
  rebuild();
  local.setPanelVisible(panel, show);
  _updateMenuState();
}

void ComposerScreenState::_closePanel(Panel panel) {
  if (!attached_) return;
  panels_.set(panel, false);
  rebuild();
  LocalPreferences(s_.prefs).setPanelVisible(panel, false);
  // The View menu's check mark follows the panel however it was hidden.
  _updateMenuState();
}

// The write to the preferences is needed within the session too: `onLiveScenesSettled` recomputes
// the flag from the stored value, so an unsaved toggle would be lost when the next scene settles.
void ComposerScreenState::_toggleGlobalCanvasPreview() {
  showGlobalCanvasPreview_ = !showGlobalCanvasPreview_;
  rebuild();
  LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(showGlobalCanvasPreview_);
  _updateMenuState();
}

void ComposerScreenState::_onCloseMenusSignal() {
  // The canvas background menu is built with the canvas; while it is, this closes it.
  backgroundMenuOpen_ = false;
}

void ComposerScreenState::raiseCloseMenusSignal() {
  closeMenusSignal_.raise();
  _onCloseMenusSignal();
}

// Returns true when a command was carried out and false when the key was ignored. The scene
// commands only ask the schedule service to move; no content is loaded from here.
bool ComposerScreenState::_handleKeyEvent(const KeyPress& key) {
  const KeyDecision decision = decideKey(key, liveDisplayState().isLive && _isIntervalLiveMode());
  switch (decision.command) {
    case KeyCommand::ignored: return false;
    case KeyCommand::demoModeToggle: _handleDemoModeToggle(); return true;
    case KeyCommand::toggleHud: spawn(_toggleHudWindow(), "heads-up toggle (keys)"); return true;
    case KeyCommand::previousIntervalScene: s_.schedule.previousIntervalScene(); return true;
    case KeyCommand::nextIntervalScene: s_.schedule.nextIntervalScene(); return true;
    case KeyCommand::goToIntervalScene: s_.schedule.goToIntervalScene(decision.sceneIndex); return true;
  }
  return false;
}

void ComposerScreenState::_showBugReportDialog(bool isImproperShutdown, std::optional<QString> prefilledDescription) {
  spawn(p_.dialogs.showBugReport(isImproperShutdown, std::move(prefilledDescription)), "bug report dialog");
}

// `showResultDialog` separates the two kinds of check: with it the user is told the outcome either
// way, without it the check ends in the automatic prompt, which may stay silent.
QCoro::Task<void> ComposerScreenState::_checkForUpdates(bool force, bool showResultDialog) {
  // Automatic checks never run two at once; the menu's check may run beside one.
  bool ownFlag = false;
  if (!showResultDialog) {
    if (isCheckingForUpdates_) co_return;
    isCheckingForUpdates_ = true;
    // Remembers that this call set the shared flag. A menu check that finishes while an automatic
    // one is still waiting has `ownFlag` false, so it leaves the other's flag set.
    ownFlag = true;
  }
  // Taken before the wait, because the screen may be destroyed during it; members are touched
  // afterwards only if the lock succeeds.
  std::weak_ptr<bool> alive = alive_;
  UpdateCheckResult result;
  try {
    result = co_await s_.updates.checkForUpdates(force);
  } catch (...) {
    // Without this reset a check that threw would leave the flag set, and later automatic checks
    // would return at once.
    if (alive.lock() && ownFlag) isCheckingForUpdates_ = false;
    throw;
  }
  if (!alive.lock()) co_return;
  if (ownFlag) isCheckingForUpdates_ = false;
  // A result that carries an error still counts as a check here; one that threw does not.
  lastUpdateCheck_ = s_.clock.wallNow();
  if (!attached_) co_return;
  // Stored before any dialog opens, since `_showUpdateDialog` reads this member and not the local
  // result.
  updateResult_ = result;
  rebuild();
  if (showResultDialog) {
    const AppLocalizations& l10n = p_.catalogue();
    if (result.updateAvailable && result.updateInfo) {
      _showUpdateDialog();
    } else if (!result.error) {
      _showStatusMessage(l10n.status_upToDate(QString::fromStdString(result.currentVersion)), kStatusMessageDefaultMs,
                         StatusMessageType::success);
    } else {
      _showStatusMessage(l10n.status_updateCheckFailed(updateCheckFailureReason(result, l10n)), kStatusMessageDefaultMs,
                         StatusMessageType::warning);
    }
  } else {
    _maybeAutoPromptUpdate();
  }
}

// The automatic prompt stays away during live, controller and schedule modes, and while another
// page is on top. Whether there is an update to offer is tested in `_showUpdateDialog`.
void ComposerScreenState::_maybeAutoPromptUpdate() {
  if (!attached_) return;
  const LiveDisplayState& live = liveDisplayState();
  if (live.isLive || live.isControllerMode || _isScheduledLiveMode() || _isIntervalLiveMode()) return;
  if (!p_.dialogs.isTopPage()) return;
  if (!s_.updates.shouldAutoPrompt()) return;
  _showUpdateDialog();
}

// The checks come before `markPromptShown`, so a call with nothing to offer is not recorded as a
// prompt. Menu checks pass through here too and are recorded as well.
void ComposerScreenState::_showUpdateDialog() {
  if (!updateResult_ || !updateResult_->updateAvailable || !updateResult_->updateInfo) return;
  s_.updates.markPromptShown();
  p_.dialogs.showUpdateAvailable(*updateResult_);
}

void ComposerScreenState::_scheduleAutoPromptCheck() {
  // The callback runs later and may outlive the screen, so it holds a weak pointer; a shared one
  // would keep the token alive and the test would always succeed.
  afterNextFrame([this, alive = std::weak_ptr<bool>(alive_)]() {
    if (alive.lock()) _maybeAutoPromptUpdate();
  });
}

}  // namespace quorvel
