/*
 * Holds the process-wide menu relay and the last state reported to it, announcing a report only
 * when it differs.
 */
#include "app/core/services/menu_actions.h"

namespace quorvel {

MenuActions& MenuActions::instance() {
  static MenuActions* actions = new MenuActions();  // lives until the process ends
  return *actions;
}

void MenuActions::updateState(bool isLive, PanelSet panels, bool globalCanvasPreviewVisible,
                              bool globalCanvasPreviewAvailable) {
  const MenuState next{isLive, panels, globalCanvasPreviewVisible, globalCanvasPreviewAvailable};
  if (next == state_) return;
  // Stored before the announcement, so listeners read the new state.
  state_ = next;
  onStateChanged.add(0);
}

}  // namespace quorvel
