// The canvas background menu (a secondary press on the empty canvas): the display mode, the
// global canvas, the three side panels, import from a connected server, and clearing or
// resetting all content. Its entries and their enabled states are decided once, when it opens.
#pragma once

#include <functional>

#include "app/core/models/model_enums.h"
#include "app/core/models/panel_set.h"
#include "app/core/widgets/menu_model.h"

namespace quorvel {

class AppLocalizations;

struct CanvasBackgroundMenuFacts {
  DisplayMode displayMode = DisplayMode::independent;
  bool extensionSet = false;  // some margin of the canvas extension is not 0
  bool isLive = false;
  PanelSet panels;
  bool connectedClient = false;  // a network sync client connected to a server
};

struct CanvasBackgroundMenuActions {
  std::function<void(DisplayMode)> changeDisplayMode;
  std::function<void()> showCanvasExtensionDialog;
  std::function<void()> clearGlobalCanvas;
  std::function<void(Panel)> togglePanel;
  std::function<void()> importSceneContentFromServer;
  std::function<void()> clearAllContent;
  std::function<void()> resetAllContent;
};

// The three display modes, in the order independent, mirrored, spanned: the current one with a
// blue icon and a check mark; all disabled while live. The toolbar's mode selector shows these
// entries, and the background menu's display-mode submenu holds them.
MenuModel buildDisplayModeEntries(DisplayMode current, bool isLive, std::function<void(DisplayMode)> changeDisplayMode,
                                  const AppLocalizations& l10n);

MenuModel buildCanvasBackgroundMenu(const CanvasBackgroundMenuFacts& facts, const CanvasBackgroundMenuActions& actions,
                                    const AppLocalizations& l10n);

}  // namespace quorvel
