// The canvas's dialogs for code that never opens one (every answer: nothing). Shared by the
// canvas tests and the preview benchmark.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/features/dialogs/canvas_dialog_port.h"

namespace quorvel {

class NoDialogs : public CanvasDialogPort {
 public:
  QCoro::Task<std::optional<QString>> pickFile(QStringList) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> showContentTypePicker() override { co_return std::nullopt; }
  QCoro::Task<std::optional<MediaItem>> showUrlInput() override { co_return std::nullopt; }
  QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem, DisplayMode, QString) override {
    co_return std::nullopt;
  }
};

}  // namespace quorvel
