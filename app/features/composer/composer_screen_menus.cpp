// The application menu's commands and the state the menu shows, the panel switches, the
// screen's keys, the bug report entry and the update checks.
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/menu_actions.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_display/live_display_notifier.h"

namespace quorvel {

void ComposerScreenState::_subscribeToMenuActions() {
  MenuActions& m = s_.menuActions;
  _subscriptions.push_back(m.onImport.subscribe([this](int) {
    if (!liveDisplayState().isLive) spawn(_importConfiguration(), "import configuration");
  }));
  _subscriptions.push_back(m.onExport.subscribe([this](int) { spawn(_exportConfiguration(), "export configuration"); }));
  _subscriptions.push_back(m.onToggleSchedulePanel.subscribe([this](int) { _toggleSchedulePanel(); }));
  _subscriptions.push_back(m.onToggleLogPanel.subscribe([this](int) { _toggleLogPanel(); }));
  _subscriptions.push_back(m.onToggleTranscodePanel.subscribe([this](int) { _toggleTranscodePanel(); }));
  _subscriptions.push_back(m.onToggleGlobalCanvasPreview.subscribe([this](int) { _toggleGlobalCanvasPreview(); }));
  _subscriptions.push_back(m.onClearAllContent.subscribe([this](int) {
    if (!liveDisplayState().isLive) spawn(_resetAllContent(), "reset all content");
  }));
  _subscriptions.push_back(m.onReportBug.subscribe([this](int) { _showBugReportDialog(); }));
  _subscriptions.push_back(
      m.onCheckForUpdates.subscribe([this](int) { spawn(_checkForUpdates(true, true), "update check (menu)"); }));
  _updateMenuState();
}

void ComposerScreenState::_updateMenuState() {
  const bool available = _displayMode == DisplayMode::spanned && canvasExtensionSet();
  s_.menuActions.updateState(liveDisplayState().isLive, _showSchedulePanel, _showLogPanel, _showTranscodePanel,
                             _showGlobalCanvasPreview, available);
}

void ComposerScreenState::_toggleSchedulePanel() {
  _showSchedulePanel = !_showSchedulePanel;
  rebuild();
  LocalPreferences(s_.prefs).setSchedulePanelVisible(_showSchedulePanel);
  _updateMenuState();
}

void ComposerScreenState::_toggleLogPanel() {
  _showLogPanel = !_showLogPanel;
  LocalPreferences local(s_.prefs);
  if (_showLogPanel && _showTranscodePanel) {
    _showTranscodePanel = false;
    local.setTranscodePanelVisible(false);
  }
  rebuild();
  local.setLogPanelVisible(_showLogPanel);
  _updateMenuState();
}

void ComposerScreenState::_toggleTranscodePanel() {
  _showTranscodePanel = !_showTranscodePanel;
  LocalPreferences local(s_.prefs);
  if (_showTranscodePanel && _showLogPanel) {
    _showLogPanel = false;
    local.setLogPanelVisible(false);
  }
  rebuild();
  local.setTranscodePanelVisible(_showTranscodePanel);
  _updateMenuState();
}

void ComposerScreenState::_toggleGlobalCanvasPreview() {
  _showGlobalCanvasPreview = !_showGlobalCanvasPreview;
  rebuild();
  LocalPreferences(s_.prefs).setShowGlobalCanvasPreview(_showGlobalCanvasPreview);
  _updateMenuState();
}

void ComposerScreenState::_closeSchedulePanel() {
  if (!attached_) return;
  _showSchedulePanel = false;
  rebuild();
  LocalPreferences(s_.prefs).setSchedulePanelVisible(false);
  // The View menu's check mark follows the panel however it was hidden.
  _updateMenuState();
}

void ComposerScreenState::_onCloseMenusSignal() {
  // The canvas background menu is built with the canvas; while it is, this closes it.
  _backgroundMenuOpen = false;
}

void ComposerScreenState::raiseCloseMenusSignal() {
  _closeMenusSignal.raise();
  _onCloseMenusSignal();
}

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
  p_.dialogs.showBugReport(isImproperShutdown, std::move(prefilledDescription));
}

QCoro::Task<void> ComposerScreenState::_checkForUpdates(bool force, bool showResultDialog) {
  // Automatic checks never run two at once; the menu's check may run beside one.
  bool ownFlag = false;
  if (!showResultDialog) {
    if (_isCheckingForUpdates) co_return;
    _isCheckingForUpdates = true;
    ownFlag = true;
  }
  std::weak_ptr<bool> alive = alive_;
  UpdateCheckResult result;
  try {
    result = co_await s_.updates.checkForUpdates(force);
  } catch (...) {
    if (alive.lock() && ownFlag) _isCheckingForUpdates = false;
    throw;
  }
  if (!alive.lock()) co_return;
  if (ownFlag) _isCheckingForUpdates = false;
  _lastUpdateCheck = s_.clock.wallNow();
  if (!attached_) co_return;
  _updateResult = result;
  rebuild();
  if (showResultDialog) {
    const AppLocalizations& l10n = p_.catalogue();
    if (result.updateAvailable && result.updateInfo) {
      _showUpdateDialog();
    } else if (!result.error) {
      _showStatusMessage(l10n.status_upToDate(QString::fromStdString(result.currentVersion)), kStatusMessageDefaultMs,
                         StatusMessageType::success);
    } else {
      _showStatusMessage(l10n.status_updateCheckFailed(QString::fromStdString(*result.error)), kStatusMessageDefaultMs,
                         StatusMessageType::warning);
    }
  } else {
    _maybeAutoPromptUpdate();
  }
}

void ComposerScreenState::_maybeAutoPromptUpdate() {
  if (!attached_) return;
  const LiveDisplayState& live = liveDisplayState();
  if (live.isLive || live.isControllerMode || _isScheduledLiveMode() || _isIntervalLiveMode()) return;
  if (!p_.dialogs.isTopPage()) return;
  if (!s_.updates.shouldAutoPrompt()) return;
  _showUpdateDialog();
}

void ComposerScreenState::_showUpdateDialog() {
  if (!_updateResult || !_updateResult->updateAvailable || !_updateResult->updateInfo) return;
  s_.updates.markPromptShown();
  p_.dialogs.showUpdateAvailable(*_updateResult);
}

void ComposerScreenState::_scheduleAutoPromptCheck() {
  afterNextFrame([this, alive = std::weak_ptr<bool>(alive_)]() {
    if (alive.lock()) _maybeAutoPromptUpdate();
  });
}

}  // namespace quorvel
