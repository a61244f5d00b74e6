// Awaiting a dialog: it opens window-modal (QDialog::open, never a nested event loop) and the
// flow resumes when it closes. Escape and the window's close button reject it.
#pragma once

#include <QtWidgets/QDialog>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The dialog's result code (QDialog::Accepted or Rejected; Rejected when the dialog is deleted
// while open). A dialog that finishes while it opens counts as finished, and leaves nothing on
// screen. The dialog is deleted later (once control is back in the event loop), so the caller may
// still read it right after.
QCoro::Task<int> openModal(QDialog* dialog);

}  // namespace quorvel
