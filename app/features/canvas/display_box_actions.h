// What a tap, a secondary press and a dropped file do on a display box: the content type picker,
// the file pickers, the URL dialog, the content settings and the box's context menu. Every action
// ends in one of the main screen's handlers; the box stores nothing. After each wait the actions
// check that the box still exists before they go on.
#pragma once

#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/core/models/media_item.h"
#include "app/core/services/display_info.h"
#include "app/core/widgets/menu_model.h"

namespace quorvel {

class AppLocalizations;
class CanvasDialogPort;

// The main screen's handlers, handed through the canvas to every box.
struct DisplayBoxCallbacks {
  // Told before a box handles a tap.
  std::function<void(const std::string& displayId)> onDisplayTap;
  // Loads content into a display; a failure has already been reported by the main screen.
  std::function<QCoro::Task<void>(const std::string& displayId, MediaItem item)> onLoadContent;
  std::function<void(const std::string& displayId, const MediaItem& item)> onUpdateSettings;
  std::function<void(const std::string& displayId)> onClearContent;
  std::function<void()> onClearAll;
  std::function<void()> onResetAll;
  std::function<void(const std::string& displayId, bool enabled)> onAudioToggle;
};

class DisplayBoxActions {
 public:
  explicit DisplayBoxActions(CanvasDialogPort& dialogs);
  ~DisplayBoxActions();
  DisplayBoxActions(const DisplayBoxActions&) = delete;
  DisplayBoxActions& operator=(const DisplayBoxActions&) = delete;

  struct Inputs {
    DisplayInfo display;
    std::optional<MediaItem> contentItem;
    DisplayMode displayMode = DisplayMode::independent;
    bool isMissing = false;
    DisplayBoxCallbacks callbacks;
    std::function<void()> onImportFromServer;  // only while connected to a server
  };
  void setInputs(Inputs inputs) { in_ = std::move(inputs); }
  const Inputs& inputs() const { return in_; }

  // An item that is there and whose file is not missing.
  bool hasContent() const { return in_.contentItem.has_value() && !in_.isMissing; }

  // Tap: tell the main screen, then the content settings (with content) or the type picker.
  QCoro::Task<void> handleTap();
  // The entries of the box's context menu, built anew on every opening.
  MenuModel contextMenu(const AppLocalizations& l10n);
  QCoro::Task<void> showContentTypePicker();
  QCoro::Task<void> openFilePicker();
  QCoro::Task<void> openHtmlFilePicker();
  QCoro::Task<void> showUrlInputDialog();
  QCoro::Task<void> showSettingsDialog();
  QCoro::Task<void> loadContent(MediaItem item);
  // The first dropped file, when its extension is supported; other files are ignored.
  QCoro::Task<void> handleDrop(QStringList paths);

  // Runs an action nobody waits for (menu entries, taps, drops).
  void start(QCoro::Task<void>&& task);

 private:
  CanvasDialogPort& dialogs_;
  Inputs in_;
  // Expires with the box; actions suspended in a dialog check it when they resume.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
