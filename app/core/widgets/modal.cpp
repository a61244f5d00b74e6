#include "app/core/widgets/modal.h"

#include <QtCore/QPointer>
#include <QtGui/QWindow>

#include "engine/one_shot.h"

namespace quorvel {

QCoro::Task<int> openModal(QDialog* dialog) {
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  QPointer<QDialog> guard(dialog);
  // Listened to before it opens: a dialog may finish while it opens (its show event ends at once
  // what it shows, such as loop copies with no source), and that answer must not be missed.
  qv::OneShot<int> closed;
  QObject::connect(dialog, &QDialog::finished, dialog, [closed](int result) mutable { closed.complete(result); });
  QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(QDialog::Rejected); });
  dialog->open();
  if (closed.isCompleted()) {
    // Qt puts a window on screen after its show event: one that finished during that event is
    // left there, hidden to the toolkit but shown, blank and modal, and every window under it
    // refuses input. Its platform window is taken down.
    if (QWindow* window = dialog->windowHandle(); window && window->isVisible()) window->destroy();
  }
  const int result = co_await closed;
  if (guard) guard->deleteLater();
  co_return result;
}

}  // namespace quorvel
