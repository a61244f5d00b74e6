// The heads-up window from the main screen's side: opening and closing it (one accepted toggle per
// 200 ms, whichever source asks), and feeding it a snapshot of the sync figures every 500 ms while
// it is to be shown. The window itself is a process of its own (app/features/sync_hud).
#include "app/core/services/display_service.h"
#include "app/core/services/live_surface/live_display_surface.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/primary_display.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/sync_hud/hud_feed.h"
#include "app/providers/network_sync/network_sync_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

constexpr int64_t kHudFeedPeriodMs = 500;

// The heads-up window shows on the primary display (else the first); none without displays.
std::optional<DisplayInfo> hudDisplay(const std::vector<DisplayInfo>& displays) {
  const DisplayInfo* primary = primaryOrFirstDisplay(displays);
  return primary ? std::optional<DisplayInfo>(*primary) : std::nullopt;
}

}  // namespace

QCoro::Task<void> ComposerScreenState::_toggleHudWindow() {
  if (!hudToggle_.accept(s_.clock.steadyNowMs())) {
    qv::Log::console("Quorvel: HUD toggle ignored (less than 200 ms after the previous one)");
    co_return;
  }
  std::weak_ptr<bool> alive = alive_;
  isHudVisible_ = !isHudVisible_;
  if (!isHudVisible_) {
    _stopHudUpdates();
    co_await s_.multiWindow.closeHudWindow();
    co_return;
  }
  const std::optional<DisplayInfo> display = hudDisplay(s_.displays.displays());
  if (!display) {
    // Nowhere to place the window: it stays closed, and the next toggle tries again.
    qv::Log::console("Quorvel: HUD window not opened: no display");
    isHudVisible_ = false;
    co_return;
  }
  if (!hudOpening_) {
    hudOpening_ = true;
    co_await s_.multiWindow.createHudWindow(*display);
    if (!alive.lock()) co_return;
    hudOpening_ = false;
    // Hidden again while the window was starting: it is closed at once, not left behind.
    if (!isHudVisible_) {
      co_await s_.multiWindow.closeHudWindow();
      co_return;
    }
  }
  _startHudUpdates();
  co_await _broadcastHudData();
}

void ComposerScreenState::_startHudUpdates() {
  std::weak_ptr<bool> alive = alive_;
  hudUpdateTimer_ = s_.clock.periodic(kHudFeedPeriodMs, [this, alive]() {
    if (!alive.lock() || !attached_ || !isHudVisible_) return;
    spawn(_broadcastHudData(), "heads-up data");
  });
}

void ComposerScreenState::_stopHudUpdates() { hudUpdateTimer_.cancel(); }

SyncHudDataEvent ComposerScreenState::hudData() const {
  HudFeedSources sources;
  sources.stability = s_.syncStability.state();
  sources.network = networkSyncState();
  if (const std::shared_ptr<LiveDisplaySurface> surface = _liveSurface())
    sources.requiresLocalSync = surface->requiresLocalSync();
  sources.networkDriftHistory = s_.syncStability.networkDriftHistory();
  sources.localDriftHistory = s_.syncStability.localDriftHistory();
  return buildHudData(sources);
}

QCoro::Task<void> ComposerScreenState::_broadcastHudData() {
  if (!s_.multiWindow.isHudWindowOpen()) co_return;
  co_await s_.multiWindow.sendHudDataToOverlay(hudData().toMap());
}

}  // namespace quorvel
