#include "app/core/utils/file_checks.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>

#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

QThreadPool& fileCheckPool() {
  // Several checks may hang on one stalled share at once; the threads go when idle.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(16);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<bool> isRegularFileOffThread(QString path) {
  QFuture<bool> check = QtConcurrent::run(&fileCheckPool(), [path]() { return QFileInfo(path).isFile(); });
  const bool isFile = co_await check;
  co_return isFile;
}

}  // namespace quorvel
