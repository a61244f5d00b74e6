// The heads-up window's screen (sync quality and the drift graph). The overlay itself is built
// with network sync's heads-up piece; until then this placeholder takes the window's part in the
// message exchange (it answers the main window's "syncHudData") and names the quality it got.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/widgets/placeholder_view.h"
#include "engine/broadcast.h"

namespace quorvel {

class MultiWindowService;

class HudOverlayScreen : public PlaceholderView {
 public:
  // `service` is this window's multi-window service (initialised as the heads-up window).
  HudOverlayScreen(MultiWindowService& service, std::vector<std::string> arguments, QWidget* parent = nullptr);

 private:
  std::vector<std::string> arguments_;
  qv::Subscription events_;
};

}  // namespace quorvel
