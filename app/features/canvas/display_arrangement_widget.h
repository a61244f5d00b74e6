// The display canvas of the editor: one box per display with its preview, on the canvas that
// spans all displays and its extension margins. This piece of work fixes the inputs the main
// screen hands it on every rebuild; the canvas itself is built with the canvas and panels, and a
// placeholder (naming the displays it would show) stands in its place until then.
#pragma once

#include <QtCore/QPoint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/media_item.h"
#include "app/core/models/model_enums.h"
#include "app/core/services/display_info.h"
#include "app/core/widgets/close_menus_signal.h"
#include "app/core/widgets/placeholder_view.h"
#include "app/providers/playback/playback_notifier.h"

namespace quorvel {

class DisplayService;

struct DisplayArrangementInputs {
  std::vector<DisplayInfo> displays;
  PreviewPlayerMap videoControllers;
  std::map<std::string, MediaItem> contentItems;
  DisplayMode displayMode = DisplayMode::independent;
  std::map<std::string, bool> audioEnabled;
  std::map<std::string, bool> missingContent;
  std::function<void(const std::string& displayId)> onDisplaySelected;
  std::function<void(const std::string& displayId, const MediaItem& item)> onLoadContent;
  std::function<void(const std::string& displayId, const MediaItem& item)> onUpdateContentSettings;
  std::function<void(const std::string& displayId)> onClearContent;
  std::function<void()> onClearAll;
  std::function<void()> onResetAll;
  std::function<void(const std::string& displayId)> onAudioToggle;
  DisplayService* displayService = nullptr;
  GlobalCanvasExtension canvasExtension;
  bool showGlobalCanvasPreview = false;
  std::function<void(const GlobalCanvasExtension&)> onExtensionChanged;
  std::function<void(const GlobalCanvasExtension&)> onExtensionPreview;
  std::function<void(QPoint windowPosition)> onBackgroundSecondaryPress;
  const CloseMenusSignal* closeMenusSignal = nullptr;
  // Only while this machine is a client connected to a server.
  std::function<void(int displayIndex)> onImportFromServer;
  std::optional<int64_t> clockOffsetMs;
};

class DisplayArrangementWidget : public PlaceholderView {
 public:
  explicit DisplayArrangementWidget(QWidget* parent = nullptr);
  void setInputs(const DisplayArrangementInputs& inputs);
  const DisplayArrangementInputs& inputs() const { return inputs_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  DisplayArrangementInputs inputs_;
};

}  // namespace quorvel
