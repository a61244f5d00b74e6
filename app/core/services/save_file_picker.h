// The save dialog as core services ask for it. They never open one themselves: the main screen's
// dialog port answers (window-modal over the main window; tests answer from a script).
#pragma once

#include <QtCore/QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class SaveFilePicker {
 public:
  virtual ~SaveFilePicker() = default;
  // The native save dialog for files with the extension (without its dot), starting from
  // `suggestedName` (the extension is added when it lacks it); the chosen path, or none when
  // cancelled.
  virtual QCoro::Task<std::optional<QString>> pickSaveFile(QString title, QString suggestedName, QString extension) = 0;
};

}  // namespace quorvel
