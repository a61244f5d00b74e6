// Secondary top-level windows. Each secondary window is a child process of the same executable,
// started with one JSON argument object; the main process runs a hub on a local socket that
// carries window method calls both ways with the standard codec. The main window has id "0".
#pragma once

#include <QtCore/QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "engine/broadcast.h"
#include "engine/export.h"
#include "engine/method_channel.h"

namespace qv {

// Handle of one window (this process's own, or another one).
class QV_ENGINE_API WindowController {
 public:
  virtual ~WindowController() = default;
  virtual std::string windowId() const = 0;
  // Launch argument text of this window (empty for the main window).
  virtual std::string arguments() const = 0;
  // Calls the method handler of that window.
  virtual QCoro::Task<MethodResponse> invokeMethod(std::string method, Value arguments = {}) = 0;
  // Installs the handler of calls sent to this window (meaningful on the own controller).
  virtual void setMethodHandler(MethodCallHandler handler) = 0;
  virtual QCoro::Task<bool> show() = 0;
  virtual QCoro::Task<bool> hide() = 0;
  virtual QCoro::Task<bool> close() = 0;
  // Places the window (physical pixels) and optionally keeps it above other windows.
  virtual QCoro::Task<bool> setFrame(QRect frame, bool stayOnTop) = 0;
};

class QV_ENGINE_API MultiWindow {
 public:
  virtual ~MultiWindow() = default;
  // This engine's own window.
  virtual std::shared_ptr<WindowController> currentController() = 0;
  // Starts a new secondary window with the argument text; hidden until shown when asked.
  virtual QCoro::Task<std::shared_ptr<WindowController>> createWindow(std::string argumentsJson,
                                                                      bool hiddenAtLaunch) = 0;
  virtual std::vector<std::string> allWindowIds() const = 0;
  // Told whenever a window appears or ends.
  virtual Subscription onWindowsChanged(std::function<void()> listener) = 0;

  // Named window channels: a call on `channel` from a secondary window reaches the main
  // window's handler for that channel.
  virtual void setChannelHandler(const std::string& channel, MethodCallHandler handler) = 0;
  virtual QCoro::Task<MethodResponse> invokeOnMainWindow(std::string channel, std::string method,
                                                         Value arguments = {}) = 0;
};

}  // namespace qv
