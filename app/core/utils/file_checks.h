// File checks that may block: a file on a network share that stops answering holds the calling
// thread in the kernel for as long as the share stalls. They run on a pool of their own, never on
// the GUI thread, so the window answers meanwhile; a stalled check holds one of its threads, not
// the pool other background work runs on.
#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A regular file (not a folder, a FIFO or a device) is at `path`.
QCoro::Task<bool> isRegularFileOffThread(QString path);

}  // namespace quorvel
