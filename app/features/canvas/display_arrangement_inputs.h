// What the main screen hands the display canvas on each of its builds: the displays and the
// content, players and flags of each, the canvas extension, and the handlers through which the
// canvas and its boxes report. Apart from the widget, so the screen's state names it without
// pulling in any widget.
#pragma once

#include <QtCore/QPoint>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/services/display_info.h"
#include "app/features/canvas/display_box_actions.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/playback/playback_state.h"
#include "engine/notifier.h"

namespace quorvel {

class DisplayService;

struct DisplayArrangementInputs {
  std::vector<DisplayInfo> displays;
  // Independent mode: each display's own player; otherwise the shared one under every id.
  PreviewPlayerMap videoControllers;
  DisplayContentMap contentItems;
  DisplayMode displayMode = DisplayMode::independent;
  std::map<std::string, bool> audioEnabled;
  std::map<std::string, bool> missingContent;
  std::map<std::string, bool> unplayableContent;  // missing ones whose file cannot be played
  // onDisplayTap, onLoadContent, onUpdateSettings, onClearContent, onClearAll, onResetAll,
  // onAudioToggle: handed unchanged to every box.
  DisplayBoxCallbacks callbacks;
  DisplayService* displayService = nullptr;
  GlobalCanvasExtension canvasExtension;
  bool showGlobalCanvas = false;
  std::function<void(const GlobalCanvasExtension&)> onExtensionChanged;
  std::function<void(const GlobalCanvasExtension&)> onExtensionPreview;
  // A secondary-button tap outside the boxes, with its global (screen) position.
  std::function<void(QPoint globalPosition)> onBackgroundSecondaryTap;
  qv::Notifier<int>* closeMenusSignal = nullptr;
  // Only while this machine is a client connected to a server.
  std::function<void(int displayIndex)> onImportFromServer;
  std::optional<int64_t> clockOffsetMs;
};

}  // namespace quorvel
