#include "app/features/sync_hud/hud_overlay_screen.h"

#include <variant>

#include "app/core/services/multi_window_service.h"

namespace quorvel {

HudOverlayScreen::HudOverlayScreen(MultiWindowService& service, std::vector<std::string> arguments, QWidget* parent)
    : PlaceholderView("Sync HUD", parent), arguments_(std::move(arguments)) {
  events_ = service.subscribe([this](const WindowEvent& e) {
    if (const auto* data = std::get_if<SyncHudDataEvent>(&e))
      setDetail(QString::fromStdString(data->networkQualityName + " / " + data->localQualityName));
  });
}

}  // namespace quorvel
