#include "app/core/preferences/preferences_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <cerrno>
#include <cstring>

#include "engine/log.h"
#include "engine/whole_file.h"

namespace quorvel {

PreferencesWriter::~PreferencesWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lk(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

bool PreferencesWriter::change(const std::function<bool(StoredValues&)>& mutate) {
  bool changed;
  bool wake = false;
  {
    std::lock_guard lk(mutex_);
    changed = mutate(values_);
    if (changed) {
      ++changeSeq_;
      wake = takeWakeLocked();
    }
  }
  if (wake) wake_.notify_one();
  return changed;
}

void PreferencesWriter::load(StoredValues values) {
  std::lock_guard lk(mutex_);
  values_ = std::move(values);
}

bool PreferencesWriter::takeWakeLocked() {
  // Outside a batch the writer may take the change now (a batch wakes it when it ends). A
  // writer that is busy looks for new changes when it finishes, and one wake-up is enough for
  // any number of changes: setters stay free of system calls while the writer works.
  if (batchDepth_ > 0 || !writerIdle_ || changeSeq_ <= takenSeq_) return false;
  writerIdle_ = false;
  return true;
}

void PreferencesWriter::beginBatch() {
  std::lock_guard lk(mutex_);
  ++batchDepth_;
}

void PreferencesWriter::endBatch() {
  bool wake;
  {
    std::lock_guard lk(mutex_);
    --batchDepth_;
    wake = takeWakeLocked();
  }
  if (wake) wake_.notify_one();
}

void PreferencesWriter::start(const QString& path, int dirFd) {
  // Lives on this (the GUI) thread for the life of the process: write completions are posted to it.
  if (!context_) context_ = new QObject();
  {
    std::lock_guard lk(mutex_);
    stopping_ = false;
    path_ = path;
    onDisk_ = QFileInfo::exists(path);
  }
  writer_ = std::thread([this, path, dirFd, generation = generation_] { writerLoop(path, dirFd, generation); });
}

void PreferencesWriter::stopAndForget() {
  if (writer_.joinable()) {
    {
      std::lock_guard lk(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();  // the loop writes what is pending before it ends
  }
  int error;
  uint64_t upTo;
  {
    std::lock_guard lk(mutex_);
    error = lastWriteOk_ ? 0 : lastWriteError_;
    upTo = writtenSeq_;
  }
  resolveWaiters(upTo, error, UINT64_MAX);
  resolveWaiters(UINT64_MAX, kNotBackedByFile, UINT64_MAX);  // changes never written (an unfinished batch)
  ++generation_;                                             // completions still queued for the old store are ignored
  std::lock_guard lk(mutex_);
  discard_ = false;
  batchDepth_ = 0;
  changeSeq_ = takenSeq_ = writtenSeq_ = 0;
  retry_ = false;
  writing_ = false;
  writerIdle_ = false;
  lastWriteOk_ = true;
  lastWriteError_ = 0;
  writes_ = 0;
  path_.clear();
  onDisk_ = false;
}

void PreferencesWriter::abandon() {
  if (writer_.joinable()) {
    {
      std::lock_guard lk(mutex_);
      stopping_ = true;
      discard_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  ++generation_;  // a completion still on its way completes nobody twice
  resolveWaiters(UINT64_MAX, kNotBackedByFile, UINT64_MAX);
}

namespace {
// The temporary's name is this writer's own, and a writer holds the folder's lock while it
// writes and renames: whatever stands there now is left over (a killed write) or planted, never
// a write under way. It is removed and the temporary made anew, exclusively and never through a
// link: a FIFO at the name would hold the open for good (this write, every later one and the quit
// waiting on them), a link would lead the store's bytes into another file. -1 with errno set when
// the name cannot be freed (a folder there: EISDIR, told as any failed write).
int openTemporary(const QByteArray& temp) {
  if (::unlink(temp.constData()) == 0) {
    qv::Log::warning("SETTINGS", "PreferencesService: something stood at the settings' temporary name " +
                                     temp.toStdString() + "; it was removed");
  } else if (errno != ENOENT) {
    return -1;
  }
  return ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Whether what stands at the store's path is a store this writer wrote: a regular file (or a link
// to one). Gone (a clean-up), or replaced by a folder or anything else that is no file, it is not:
// memory is all there is of the show then.
bool storeInPlace(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

bool PreferencesWriter::writeAgainIfNeeded() { return askForWrite(false); }

bool PreferencesWriter::writeAll() { return askForWrite(true); }

bool PreferencesWriter::askForWrite(bool always) {
  if (!writer_.joinable()) return false;
  {
    std::lock_guard lk(mutex_);
    if (batchDepth_ > 0 || writing_ || retry_ || changeSeq_ > takenSeq_) return false;
    const bool removed = onDisk_ && !storeInPlace(path_);
    if (!always && lastWriteOk_ && !removed) return false;
    retry_ = true;
  }
  wake_.notify_one();
  return true;
}

void PreferencesWriter::restart(const QString& path, int dirFd) {
  if (writer_.joinable()) return;
  {
    std::lock_guard lk(mutex_);
    discard_ = false;
    // Everything memory holds, changed since the stop or not.
    retry_ = true;
  }
  start(path, dirFd);
}

void PreferencesWriter::writerLoop(const QString& path, int dirFd, uint64_t generation) {
  // The writer's own handle on the store's folder: it is replaced when the folder is made again.
  int folderFd = dirFd >= 0 ? ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
  int lastLogged = 0;
  std::unique_lock lk(mutex_);
  for (;;) {
    const auto hasWork = [this] { return (changeSeq_ > takenSeq_ || retry_) && batchDepth_ == 0; };
    // Marked idle each time it goes to sleep: a wake-up that finds nothing to do (a new batch
    // began in the meantime) must leave the writer wakeable by the next change.
    while (!stopping_ && !hasWork()) {
      writerIdle_ = true;
      wake_.wait(lk);
    }
    writerIdle_ = false;
    if (discard_ || !hasWork()) break;  // stopping: nothing (complete) left to write, or nothing to be written
    // Everything changed up to now goes into this one write; later changes into the next.
    StoredValues values = values_;
    const uint64_t seq = changeSeq_;
    const uint64_t number = ++startedWrites_;
    takenSeq_ = seq;
    retry_ = false;
    writing_ = true;
    lk.unlock();
    const int error = writeFile(path, folderFd, values, lastLogged);
    const bool ok = error == 0;
    values.clear();
    lk.lock();
    writing_ = false;
    writtenSeq_ = seq;
    lastWriteOk_ = ok;
    lastWriteError_ = error;
    if (ok) onDisk_ = true;
    ++writes_;
    written_.notify_all();
    if (QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          context_,
          [this, seq, error, number, generation] {
            if (generation != generation_) return;
            if (onOutcome_) onOutcome_(error);
            resolveWaiters(seq, error, number);
          },
          Qt::QueuedConnection);
    }
  }
  lk.unlock();
  if (folderFd >= 0) ::close(folderFd);
}

void PreferencesWriter::resolveWaiters(uint64_t upTo, int error, uint64_t write) {
  std::vector<std::function<void(int)>> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->upTo <= upTo && it->fromWrite <= write) {
      ready.push_back(std::move(it->done));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : ready) done(error);
}

void PreferencesWriter::whenWritten(std::function<void(int error)> done) {
  uint64_t target;
  uint64_t fromWrite = 0;
  bool ready;
  int error;
  {
    std::lock_guard lk(mutex_);
    target = changeSeq_;
    ready = writtenSeq_ >= target && !retry_ && !writing_;
    error = lastWriteOk_ ? 0 : lastWriteError_;
    // A write asked for again covers no new change: the completion of the write before it, maybe
    // still on its way here, must not answer for it.
    if (retry_)
      fromWrite = startedWrites_ + 1;
    else if (writing_)
      fromWrite = startedWrites_;
  }
  if (ready) {
    done(error);
    return;
  }
  waiters_.push_back(Waiter{target, fromWrite, std::move(done)});
}

bool PreferencesWriter::flush() {
  if (!writer_.joinable()) return false;
  bool ok;
  int error;
  uint64_t upTo;
  uint64_t write;
  {
    std::unique_lock lk(mutex_);
    if (batchDepth_ > 0) {
      qv::Log::warning("SETTINGS", "PreferencesService: flush() inside a batch; the batch is written when it ends");
      return false;
    }
    // After a failed write memory and disk differ although nothing changed since: write again.
    // So too when a written store was removed with its folder (a clean-up while the program
    // runs): without a change since, the exit would leave nothing on disk and the next start
    // would be a first run.
    const bool removed = onDisk_ && !storeInPlace(path_);
    if (writtenSeq_ == changeSeq_ && !writing_ && (!lastWriteOk_ || removed)) retry_ = true;
    const uint64_t target = changeSeq_;
    wake_.notify_one();
    written_.wait(lk, [&] { return writtenSeq_ >= target && !retry_ && !writing_; });
    ok = lastWriteOk_;
    error = ok ? 0 : lastWriteError_;
    upTo = writtenSeq_;
    write = startedWrites_;
  }
  resolveWaiters(upTo, error, write);
  return ok;
}

bool PreferencesWriter::lastWriteOk() const {
  std::lock_guard lk(mutex_);
  return lastWriteOk_;
}

int PreferencesWriter::lastWriteError() const {
  std::lock_guard lk(mutex_);
  return lastWriteOk_ ? 0 : lastWriteError_;
}

uint64_t PreferencesWriter::completedWrites() const {
  std::lock_guard lk(mutex_);
  return writes_;
}

int PreferencesWriter::writeFile(const QString& path, int& dirFd, const StoredValues& values, int& lastLogged) {
  const std::string text = settingsFileText(values);

  // Written beside the store and renamed over it: a reader (or the next start after a crash or
  // a full disk) sees either the old store or the new one, never a half-written file. The lock
  // on the folder tells another starting instance that the temporary file is in use.
  const QByteArray target = QFile::encodeName(path);
  const QByteArray temp = target + ".tmp";
  bool locked = dirFd >= 0 && ::flock(dirFd, LOCK_EX) == 0;
  bool ok = false;
  int err = 0;
  int fd = openTemporary(temp);
  if (fd < 0 && errno == ENOENT) {
    // The folder is gone (a clean-up removed it while the program runs): everything in memory
    // would be lost with this write and every later one. The folder is made again, and the
    // lock moves to the new one.
    const QString folder = QFileInfo(path).absolutePath();
    if (locked) ::flock(dirFd, LOCK_UN);
    if (dirFd >= 0) ::close(dirFd);
    dirFd = -1;
    locked = false;
    // Each folder made has its name synced in the folder above it: a store renamed into a folder
    // whose own name a power cut loses is lost with it.
    if (const auto failed = qv::makeFolders(folder)) {
      errno = failed->error;
    } else {
      qv::Log::warning("SETTINGS", "PreferencesService: the settings folder " + folder.toStdString() +
                                       " was missing; it was made again and the settings are written there");
      dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      locked = dirFd >= 0 && ::flock(dirFd, LOCK_EX) == 0;
      fd = openTemporary(temp);
    }
  }
  if (fd < 0) {
    err = errno;
  } else {
    ok = qv::writeAllTo(fd, QByteArrayView(text.data(), qsizetype(text.size()))) && ::fdatasync(fd) == 0;
    if (!ok) err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
      ok = false;
      err = errno;
    }
    if (!ok) ::unlink(temp.constData());
  }
  // The new name on the disk too: without it a power cut can bring back the store before this
  // write although the write was reported done.
  if (ok) {
    if (auto failed = qv::syncFolder(QFileInfo(path).absolutePath())) {
      ok = false;
      err = failed->error;
    }
  }
  if (locked) ::flock(dirFd, LOCK_UN);
  if (ok) {
    lastLogged = 0;
    return 0;
  }
  if (err == 0) err = EIO;
  if (err != lastLogged)
    qv::Log::warning("SETTINGS", std::string("PreferencesService: cannot write settings: ") + std::strerror(err));
  lastLogged = err;
  return err;
}

}  // namespace quorvel
