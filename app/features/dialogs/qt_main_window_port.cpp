/*
 * Watches the top-level widget through an event filter and passes its state, move and resize
 * events to subscribed listeners. Close requests and the public maximized query go to the window
 * manager, while bounds come straight from the widget. Without a window manager the port stays
 * inert: queries answer false or an empty rectangle.
 */
#include "app/features/dialogs/qt_main_window_port.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "engine/window_manager.h"

namespace quorvel {

QtMainWindowPort::QtMainWindowPort(qv::WindowManager* windowManager)
    : wm_(windowManager), window_(windowManager ? windowManager->window() : nullptr) {
  if (window_) {
    wasMaximized_ = window_->isMaximized();
    window_->installEventFilter(this);
  }
}

QtMainWindowPort::~QtMainWindowPort() {
  *alive_ = false;
  if (window_) window_->removeEventFilter(this);
}

bool QtMainWindowPort::isMaximized() const { return wm_ && wm_->isMaximized(); }

QRect QtMainWindowPort::bounds() const {
  // The position of the frame and the size of the content: what the start-up hands back to
  // move() and resize().
  if (!window_) return {};
  return QRect(window_->pos(), window_->size());
}

void QtMainWindowPort::close() {
  if (wm_) wm_->close();
}

qv::Subscription QtMainWindowPort::onEvent(std::function<void(MainWindowEvent)> listener) {
  const uint64_t id = nextListener_++;
  listeners_[id] = std::move(listener);
  // alive_ is declared after listeners_ and so is destroyed first; a subscription that outlives
  // this object fails to lock it and leaves the map alone.
  std::weak_ptr<bool> alive = alive_;
  return qv::Subscription([this, alive, id]() {
    if (alive.lock()) listeners_.erase(id);
  });
}

void QtMainWindowPort::emitEvent(MainWindowEvent e) {
  // Iterates a copy, so a listener may subscribe or cancel during delivery without invalidating
  // the loop.
  auto listeners = listeners_;
  for (auto& [id, l] : listeners)
    if (l) l(e);
}

bool QtMainWindowPort::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && window_->isVisible()) {
    switch (event->type()) {
      case QEvent::WindowStateChange: {
        const bool maximized = window_->isMaximized();
        // This event also arrives for minimizing or full screen, so only a flip of the maximized
        // flag is reported.
        if (maximized != wasMaximized_) {
          wasMaximized_ = maximized;
          emitEvent(maximized ? MainWindowEvent::maximize : MainWindowEvent::unmaximize);
        }
        break;
      }
      case QEvent::Move: emitEvent(MainWindowEvent::moved); break;
      case QEvent::Resize: emitEvent(MainWindowEvent::resized); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvel
