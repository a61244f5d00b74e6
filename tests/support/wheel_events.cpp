/*
 * Feeds a wheel event in at Qt's platform layer, aimed by window and global coordinates.
 */
#include "support/wheel_events.h"

#include <qpa/qwindowsysteminterface.h>
#include <QtWidgets/QWidget>

namespace qvtest {

void wheelNotch(QWidget* widget, int angle) {
  QWidget* window = widget->window();
  const QPoint at = widget->rect().center();
  QWindowSystemInterface::handleWheelEvent(window->windowHandle(), QPointF(widget->mapTo(window, at)),
                                           QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, angle));
  // The event may still be queued; without this flush, callers could check results too early.
  QWindowSystemInterface::flushWindowSystemEvents();
}

}  // namespace qvtest
