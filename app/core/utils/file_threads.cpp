/*
 * Each coroutine here puts a blocking file query into a std::function and awaits it through
 * onFileThread, which passes the gate and then runs it on the shared pool.
 */
#include "app/core/utils/file_threads.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace quorvel {

namespace {

// Enough for several stalled shares at once; a call beyond it waits for a thread, which keeps
// the window answering all the same.
constexpr int kMaxFileThreads = 16;

FileCallGate& gateSlot() {
  static FileCallGate gate;
  return gate;
}

}  // namespace

QThreadPool* fileThreads() {
  // Held by pointer because the destructor of a QThreadPool waits for its running calls.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(kMaxFileThreads);
    p->setObjectName(QStringLiteral("file threads"));
    return p;
  }();
  return pool;
}

void setFileCallGate(FileCallGate gate) { gateSlot() = std::move(gate); }

const FileCallGate& fileCallGate() { return gateSlot(); }

FileAccess checkFileAccess(const QString& path) {
  // The type test comes first, so a folder or a FIFO counts as missing and is not opened: opening
  // a FIFO for reading can wait for a writer.
  if (!QFileInfo(path).isFile()) return FileAccess::missing;
  QFile probe(path);
  return probe.open(QIODevice::ReadOnly) ? FileAccess::readable : FileAccess::unreadable;
}

QCoro::Task<FileAccess> checkFileAccessOffThread(QString path) {
  // Named as a std::function so that onFileThread can deduce T; a plain function pointer or a
  // lambda would not match its parameter.
  std::function<FileAccess(const QString&)> work = checkFileAccess;
  const FileAccess access = co_await onFileThread(std::move(path), std::move(work));
  co_return access;
}

QCoro::Task<bool> isFileOffThread(QString path) {
  std::function<bool(const QString&)> work = [](const QString& p) { return QFileInfo(p).isFile(); };
  const bool found = co_await onFileThread(std::move(path), std::move(work));
  co_return found;
}

QCoro::Task<bool> existsOffThread(QString path) {
  // Symbolic links are followed, so a link whose target is gone counts as absent.
  std::function<bool(const QString&)> work = [](const QString& p) { return QFileInfo::exists(p); };
  const bool found = co_await onFileThread(std::move(path), std::move(work));
  co_return found;
}

}  // namespace quorvel
