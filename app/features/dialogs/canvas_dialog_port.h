// What the canvas waits on outside itself: the native file picker and the modal dialogs a display
// box opens. Flows await the port (never a nested event loop); tests answer it from a script.
// The production implementation is app/features/dialogs/canvas_dialogs.*.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/media_item.h"
#include "app/features/dialogs/content_settings_model.h"

namespace quorvel {

// The answers of the content type picker.
inline constexpr const char* kPickVideoImage = "video_image";
inline constexpr const char* kPickHtml = "html";
inline constexpr const char* kPickUrl = "url";

class CanvasDialogPort {
 public:
  virtual ~CanvasDialogPort() = default;
  // One existing file with one of the extensions (without dots); none when cancelled.
  virtual QCoro::Task<std::optional<QString>> pickFile(QStringList extensions) = 0;
  // "Add Content": one of the three answers above, or none when dismissed.
  virtual QCoro::Task<std::optional<QString>> showContentTypePicker() = 0;
  virtual QCoro::Task<std::optional<MediaItem>> showUrlInput() = 0;
  virtual QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem item, DisplayMode displayMode,
                                                                                QString displayName) = 0;
};

}  // namespace quorvel
