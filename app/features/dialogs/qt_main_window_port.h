// The main window as the window-management facility offers it: placement queries, the close
// request (which the host turns into "closeRequested"), and the window's own events
// (maximize, unmaximize, moved, resized) read from the top-level widget.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <map>

#include "app/features/dialogs/main_window_port.h"

namespace qv {
class WindowManager;
}

namespace quorvel {

class QtMainWindowPort : public QObject, public MainWindowPort {
 public:
  explicit QtMainWindowPort(qv::WindowManager* windowManager);
  ~QtMainWindowPort() override;

  // The host intercepts every close of the main window and asks the main program; there is
  // nothing further to switch on.
  void setPreventClose(bool) override {}
  bool isMaximized() const override;
  QRect bounds() const override;
  void close() override;
  qv::Subscription onEvent(std::function<void(MainWindowEvent)> listener) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void emitEvent(MainWindowEvent e);

  qv::WindowManager* wm_;
  QPointer<QWidget> window_;
  bool wasMaximized_ = false;
  std::map<uint64_t, std::function<void(MainWindowEvent)>> listeners_;
  uint64_t nextListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
