#include "app/core/services/lock_file_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/core/services/sync_log_service.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {

namespace {
LockFileService*& instanceSlot() {
  static LockFileService* p = nullptr;
  return p;
}

QString boolText(bool b) { return b ? "true" : "false"; }
QString nowIso() { return isoLocalTimestamp(qv::Clock::instance().wallNow().toLocalTime()); }

bool writeAllFd(int fd, const QByteArray& data) {
  qint64 off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.constData() + off, static_cast<size_t>(data.size() - off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += n;
  }
  return true;
}

// Opens the lock file at `path` for reading and writing, made when missing, and only ever as a
// regular file of that very name: a link planted there is not followed (the time stamp would
// truncate the file it leads to), and a FIFO or a device is never held open waiting. Whatever
// stands there that is no regular file is no instance's lock (every instance makes a regular
// file), so it is removed and a new file made in its place. -1 with errno set when neither works
// (a folder at the name: EISDIR).
int openLockFile(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
  } else if (errno != ELOOP && errno != ENXIO) {
    return -1;  // ELOOP: a link (O_NOFOLLOW); ENXIO: a socket, or a device with nothing behind it
  }
  if (::unlink(path.constData()) != 0 && errno != ENOENT) return -1;
  qv::Log::warning("STARTUP", "LockFileService: " + QFile::decodeName(path).toStdString() +
                                  " was no regular file; it was replaced by a new lock file");
  return ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The folder of the second guard: the user's runtime folder, or without one a folder of the
// user's own in the system's temporary folder.
QString guardFolder() {
  const QString runtime = qv::paths::runtimeDir();
  if (!runtime.isEmpty()) return runtime;
  return QDir::tempPath() + "/quorvel-runtime-" + QString::number(::getuid());
}

// Why `folder` cannot hold the guard, or nothing: it must be a folder (no link) of this user's
// that no other user can make or replace a file in (the guard's own file is this user's, mode
// 0600, so no other user can open it either). Made closed to others when missing.
std::optional<std::string> privateFolderProblem(const QString& folder) {
  if (const auto failed = qv::makeFolders(folder, 0700)) return "cannot be made: " + failed->text;
  struct stat st {};
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
  if (st.st_uid != ::getuid()) return "belongs to another user (" + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("can be written by other users");
  return std::nullopt;
}
}  // namespace

LockFileService& LockFileService::instance() {
  auto& slot = instanceSlot();
  if (!slot) slot = new LockFileService();  // lives until the process ends
  return *slot;
}

void LockFileService::resetForTests() {
  auto& s = instance();
  s.releaseLock();
  s.lockPath_.clear();
  s.markerPath_.clear();
  s.isFirstRun_ = false;
  s.reportedTaken_ = false;
  s.reportedNotReclaimed_ = false;
}

QString LockFileService::lockFilePath() {
  if (lockPath_.isEmpty()) lockPath_ = qv::paths::ensureDir(qv::paths::dataDir()) + "/" + kLockFileName;
  return lockPath_;
}

QString LockFileService::cleanExitFilePath() {
  if (markerPath_.isEmpty()) markerPath_ = qv::paths::ensureDir(qv::paths::dataDir()) + "/" + kCleanExitFileName;
  return markerPath_;
}

void LockFileService::releaseLock() {
  if (guardFd_ >= 0) ::close(guardFd_);
  guardFd_ = -1;
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);  // a failure changes nothing: closing releases it too
  ::close(fd_);
  fd_ = -1;
}

QString LockFileService::guardPath(const QString& dataDir) {
  // Hashed, so that any path makes one short file name.
  const QByteArray path = QFile::encodeName(qv::paths::resolvedPath(dataDir));
  return guardFolder() + "/quorvel-" +
         QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(32)) + ".lock";
}

int LockFileService::takeGuard() {
  if (guardFd_ >= 0) return 0;
  const QString path = guardPath(QFileInfo(lockFilePath()).absolutePath());
  const auto unusable = [&path](const std::string& why) {
    qv::Log::warning("STARTUP", "LockFileService: the instance guard " + path.toStdString() + " cannot be used (" +
                                    why + "); only the lock file refuses a second instance");
    return EPERM;
  };
  if (const auto problem = privateFolderProblem(QFileInfo(path).absolutePath()))
    return unusable(QFileInfo(path).absolutePath().toStdString() + " " + *problem);
  // Close-on-exec: a program this one starts (the heads-up window, ffmpeg) must not keep the
  // guard after this process has ended.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unusable(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return unusable("not a file of this user's");
  }
  // Closed to others whatever mode a file left there had, and the sticky bit keeps a clean-up of
  // old files in the runtime folder away from it (a file removed while held would let the next
  // start make and lock a new one).
  (void)::fchmod(fd, S_ISVTX | S_IRUSR | S_IWUSR);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK || err == EAGAIN) return EWOULDBLOCK;
    return unusable(std::strerror(err));
  }
  guardFd_ = fd;
  return 0;
}

LockAttempt LockFileService::tryAcquireLock() {
  if (fd_ >= 0) return {LockStatus::acquired, {}};
  const auto refused = []() -> LockAttempt {
    qv::Log::console("LockFileService: Failed to acquire lock - another instance is running");
    return {LockStatus::alreadyRunning, {}};
  };
  int fd = -1;
  try {
    const QString path = lockFilePath();
    qv::Log::console("LockFileService: Lock file path: " + path);
    const bool exists = QFileInfo::exists(path);
    qv::Log::console("LockFileService: Lock file exists: " + boolText(exists));
    // The guard first: a running instance whose folder was removed has no lock file to find.
    if (takeGuard() == EWOULDBLOCK) return refused();
    isFirstRun_ = !exists;
    if (!exists) {
      if (const auto failed = qv::makeFolders(QFileInfo(path).absolutePath()))
        throw std::runtime_error("cannot create the folder: " + failed->text);
    }
    // Opened without truncating: the running instance's time stamp is only replaced once this
    // process holds the lock.
    fd = openLockFile(QFile::encodeName(path));
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    if (!exists) {
      qv::Log::console("LockFileService: First run detected - lock file created");
    } else {
      qv::Log::console("LockFileService: Not first run - lock file already exists");
    }
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    releaseLock();
    qv::Log::console(QString("LockFileService: Error acquiring lock: ") + e.what());
    return {LockStatus::error, e.what()};
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    releaseLock();
    if (err == EWOULDBLOCK || err == EAGAIN) return refused();
    qv::Log::console(QString("LockFileService: Error acquiring lock: ") + std::strerror(err));
    return {LockStatus::error, std::strerror(err)};
  }

  // The lock is held: the time stamp is only for a reader. A full disk that refuses it must not
  // refuse the start, nor leave an empty file that refuses every later one.
  const QByteArray stamp = nowIso().toUtf8();
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0 || !writeAllFd(fd, stamp) || ::fdatasync(fd) != 0) {
    const int err = errno;
    qv::Log::warning("STARTUP", "LockFileService: cannot write the time stamp of the lock file " +
                                    lockPath_.toStdString() + " (" + std::strerror(err) + "); the lock is held");
  }
  fd_ = fd;
  qv::Log::console("LockFileService: Exclusive lock acquired at " + lockPath_);
  return {LockStatus::acquired, {}};
}

bool LockFileService::checkImproperShutdown() {
  try {
    const QString marker = cleanExitFilePath();
    qv::Log::console("LockFileService: Checking for improper shutdown");
    qv::Log::console("LockFileService: _isFirstRun = " + boolText(isFirstRun_));
    qv::Log::console("LockFileService: Clean exit marker path: " + marker);
    if (isFirstRun_) {
      qv::Log::console("LockFileService: First run - no improper shutdown check needed");
      return false;
    }
    const bool exists = QFileInfo::exists(marker);
    qv::Log::console("LockFileService: Clean exit marker exists: " + boolText(exists));
    if (!exists) {
      qv::Log::console("LockFileService: Improper shutdown detected (clean exit marker missing)");
      return true;
    }
    QFile f(marker);
    if (f.remove()) {
      qv::Log::console("LockFileService: Clean exit marker found and deleted");
    } else {
      qv::Log::console("LockFileService: Error deleting clean exit marker: " + f.errorString());
    }
    return false;
  } catch (const std::exception& e) {
    qv::Log::console(QString("LockFileService: Error checking for improper shutdown: ") + e.what());
    return false;
  }
}

LockFileService::Reclaim LockFileService::reclaimIfRemoved() {
  if (fd_ < 0 || lockPath_.isEmpty()) return Reclaim::inPlace;
  const QByteArray path = QFile::encodeName(lockPath_);
  struct stat held {
  }, named{};
  if (::fstat(fd_, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    reportedNotReclaimed_ = false;
    return Reclaim::inPlace;
  }
  // Tried again at every look while it fails (a file stands where the folder was): said once.
  const auto notReclaimed = [this](const std::string& why) {
    if (!reportedNotReclaimed_)
      qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() + why);
    reportedNotReclaimed_ = true;
    return Reclaim::notReclaimed;
  };
  // Made as every folder of the program is, each synced: the store written into it next finds
  // the folder there and makes nothing, so this is where the chain is made to last.
  if (qv::makeFolders(QFileInfo(lockPath_).absolutePath()))
    return notReclaimed(" is gone and its folder cannot be made again");
  const int fd = openLockFile(path);
  if (fd < 0) return notReclaimed(std::string(" is gone and cannot be made again: ") + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another instance started while the file was gone and holds the new one (one the guard
    // could not refuse: a start that sees another runtime folder, or an older build): this run
    // keeps what it has, says so once, and takes the file once that instance has let it go.
    if (!reportedTaken_)
      qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                      " was made again by another instance");
    reportedTaken_ = true;
    ::close(fd);
    return Reclaim::takenByAnother;
  }
  // The lock is what matters; the time stamp is only for a reader, and a failed one changes nothing.
  if (::ftruncate(fd, 0) == 0) (void)writeAllFd(fd, nowIso().toUtf8());
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = fd;
  reportedNotReclaimed_ = false;
  if (std::exchange(reportedTaken_, false)) {
    qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                    " is no longer held by another instance; it is held again");
  } else {
    qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                    " was missing; it was made again and is held");
  }
  return Reclaim::reclaimed;
}

void LockFileService::deleteLock() {
  try {
    qv::Log::console("LockFileService: deleteLock() called - creating clean exit marker");
    const QString marker = cleanExitFilePath();
    // Whole and on disk before the call returns (the process may be ended right after), and
    // never through what stands at the name: a FIFO there would hold the quit for good, a link
    // would lead the time stamp into another file. Both are replaced.
    if (const auto failed = qv::replaceWholeFile(marker, nowIso().toUtf8())) throw std::runtime_error(failed->text);
    qv::Log::console("LockFileService: Clean exit marker created at " + marker);
  } catch (const std::exception& e) {
    qv::Log::console(QString("LockFileService: Error during clean exit: ") + e.what());
  }
  const bool held = fd_ >= 0;
  releaseLock();
  if (held) qv::Log::console("LockFileService: Lock file handle closed");
}

}  // namespace quorvel
