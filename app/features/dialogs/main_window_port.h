// The main window as the main screen waits on it, behind a small port: placement, close, events.
// Tests answer it from a script. Production implementation: qt_main_window_port.*.
#pragma once

#include <QtCore/QRect>
#include <functional>

#include "engine/broadcast.h"

namespace quorvel {

// The window-management facility's events of the main window that the main screen handles.
enum class MainWindowEvent { close, maximize, unmaximize, moved, resized };

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  // The window's own close then only raises the close event (the host always intercepts it).
  virtual void setPreventClose(bool prevent) = 0;
  virtual bool isMaximized() const = 0;
  // Position and size in the units the start-up restores them in.
  virtual QRect bounds() const = 0;
  // A close request: ends in the main screen's close handling.
  virtual void close() = 0;
  [[nodiscard]] virtual qv::Subscription onEvent(std::function<void(MainWindowEvent)> listener) = 0;
};

}  // namespace quorvel
