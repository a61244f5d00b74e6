/*
 * Forwards size, position and state requests to one QWidget held in a QPointer, which becomes null
 * when the widget is destroyed. The methods test it before use, so once the window is gone the
 * getters answer an empty value or false and the rest do nothing.
 */
#include "engine/window_manager.h"

#include <QtGui/QScreen>
#include <QtGui/QWindow>

namespace qv {

QRect WindowManager::frameGeometry() const { return window_ ? window_->frameGeometry() : QRect(); }
QSize WindowManager::size() const { return window_ ? window_->size() : QSize(); }
void WindowManager::setSize(QSize s) {
  if (window_) window_->resize(s);
}
void WindowManager::setPosition(QPoint p) {
  if (window_) window_->move(p);
}
void WindowManager::setMinimumSize(QSize s) {
  if (window_) window_->setMinimumSize(s);
}
void WindowManager::center() {
  if (!window_) return;
  QScreen* screen = window_->screen();
  if (!screen) return;
  QRect avail = screen->availableGeometry();
  QRect g = window_->frameGeometry();
  // Works on the frame, title bar included, because move() places the frame's corner rather than
  // the client area's.
  g.moveCenter(avail.center());
  window_->move(g.topLeft());
}
bool WindowManager::isMaximized() const { return window_ && window_->isMaximized(); }
void WindowManager::maximize() {
  if (window_) window_->showMaximized();
}
void WindowManager::show() {
  if (window_) window_->show();
}
void WindowManager::focus() {
  if (!window_) return;
  window_->raise();
  window_->activateWindow();
}
void WindowManager::close() {
  if (window_) window_->close();
}

}  // namespace qv
