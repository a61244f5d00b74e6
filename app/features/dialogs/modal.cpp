/*
 * Opens a dialog, suspends the caller until it finishes, then schedules its deletion and returns
 * its code.
 */
#include "app/features/dialogs/modal.h"

#include <qcoro/qcorosignal.h>

namespace quorvel {

QCoro::Task<int> openModal(QDialog* dialog) {
  // Off, so that the pointer is still valid after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  const int result = co_await qCoro(dialog, &QDialog::finished);
  dialog->deleteLater();
  co_return result;
}

}  // namespace quorvel
