// File system calls that block for as long as a network share stalls (a look at a file, an open,
// a read) run on the file threads, never on the GUI thread: a share that stops answering then
// holds one of those threads while the window goes on answering clicks, keys and repaints. The
// awaiting coroutine resumes on the GUI thread once the call returns, which may be much later:
// whatever it touches then must be checked for being alive, as after any suspension.
#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QString>
#include <QtCore/QThreadPool>

#include <functional>
#include <optional>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace quorvel {

// The pool the file calls run on. It is its own, so calls held by a stalled share never take the
// threads others use, and it is never deleted: an exit does not wait for a share that does not
// answer.
QThreadPool* fileThreads();

// A gate every file call passes on its file thread before it touches the file system. Tests set
// one that blocks to play a share that stalls; production has none. Set and read on the GUI
// thread (each call takes the gate in force when it starts).
using FileCallGate = std::function<void(const QString& path)>;
void setFileCallGate(FileCallGate gate);
const FileCallGate& fileCallGate();

// Runs work(path) on a file thread, after the gate.
template <typename T>
QCoro::Task<T> onFileThread(QString path, std::function<T(const QString&)> work) {
  std::function<T()> call = [gate = fileCallGate(), path, work = std::move(work)]() {
    if (gate) gate(path);
    return work(path);
  };
  QFuture<T> future = QtConcurrent::run(fileThreads(), std::move(call));
  T result = co_await future;
  co_return result;
}

// What a look at a file found: a regular file this process can open for reading, none there
// (or not a regular file), or one that cannot be opened.
enum class FileAccess { readable, missing, unreadable };

// Blocking: only on a file thread.
FileAccess checkFileAccess(const QString& path);

// On a file thread: checkFileAccess, whether a regular file is there, whether anything is there.
QCoro::Task<FileAccess> checkFileAccessOffThread(QString path);
QCoro::Task<bool> isFileOffThread(QString path);
QCoro::Task<bool> existsOffThread(QString path);

}  // namespace quorvel
