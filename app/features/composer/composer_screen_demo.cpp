// Demo mode from the main screen's side: a grid of virtual displays with settings of their own
// stands in for the real displays. Each switch empties the editor, swaps the display list and the
// preferences namespace (DisplayService), and reads everything display-specific again from the
// namespace now in force, so nothing set in demo mode reaches the real machine's settings.
#include <algorithm>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/services/display_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/dialogs/dialog_port.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

void ComposerScreenState::_handleDemoModeToggle() {
  if (s_.displays.isDemoMode()) {
    spawn(_exitDemoMode(), "exit demo mode");
  } else {
    spawn(_showDemoModeDialog(), "demo mode dialog");
  }
}

QCoro::Task<void> ComposerScreenState::_showDemoModeDialog() {
  std::weak_ptr<bool> alive = alive_;
  const std::optional<DemoDisplayConfig> grid = co_await p_.dialogs.showDemoModeDialog();
  if (!alive.lock() || !attached_ || !grid) co_return;
  co_await _enterDemoMode(*grid);
}

void ComposerScreenState::clearEditorForDisplaySwitch() {
  s_.playback.disposeControllers();
  s_.playback.clearContentItems();
  s_.playback.clearMissingContent();
  s_.playback.clearAudioEnabled();
  s_.playback.updateDurations();
}

QCoro::Task<void> ComposerScreenState::reloadDisplaySettings() {
  std::weak_ptr<bool> alive = alive_;
  co_await s_.schedule.reload();
  if (!alive.lock()) co_return;

  const auto modeIndex = std::clamp<int64_t>(DevicePreferences(s_.prefs).displayModeIndex(), 0, 2);
  displayMode_ = static_cast<DisplayMode>(modeIndex);
  s_.playback.setDisplayMode(displayMode_);
  // The output windows follow the mode of the namespace now in force too (a mode chosen in demo
  // mode must not stay behind for the real displays).
  if (s_.multiWindow.displayMode() != displayMode_) {
    co_await s_.multiWindow.setDisplayMode(displayMode_);
    if (!alive.lock()) co_return;
  }
  canvasExtension_ = DevicePreferences(s_.prefs).canvasExtension<GlobalCanvasExtension>();
  showGlobalCanvasPreview_ = LocalPreferences(s_.prefs).showGlobalCanvasPreview() &&
                             displayMode_ == DisplayMode::spanned && canvasExtensionSet();

  s_.playback.setPosition(std::chrono::milliseconds(0));
  isPlaying_ = false;
  rebuild();
  _updateMenuState();

  s_.scheduleNotifier.clearSelectedScenes();
  co_await _restoreLastSelectedScene();
}

QCoro::Task<void> ComposerScreenState::_enterDemoMode(DemoDisplayConfig config) {
  std::weak_ptr<bool> alive = alive_;
  clearEditorForDisplaySwitch();
  s_.displays.enterDemoMode(config);
  co_await reloadDisplaySettings();
  if (!alive.lock()) co_return;
  s_.syncLog.info("Demo Mode enabled: " + std::to_string(config.columns) + "×" + std::to_string(config.rows) +
                  " grid (" + std::to_string(config.columns * config.rows) + " displays, isolated settings)");
}

QCoro::Task<void> ComposerScreenState::_exitDemoMode() {
  std::weak_ptr<bool> alive = alive_;
  clearEditorForDisplaySwitch();
  s_.displays.exitDemoMode();
  co_await reloadDisplaySettings();
  if (!alive.lock()) co_return;
  s_.syncLog.info("Demo Mode disabled: using real displays (restored settings)");
}

}  // namespace quorvel
