#include "app/core/services/lock_file_service.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/core/services/sync_log_service.h"
#include "engine/clock.h"
#include "engine/log.h"
#include "engine/paths.h"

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
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);  // a failure changes nothing: closing releases it too
  ::close(fd_);
  fd_ = -1;
}

LockAttempt LockFileService::tryAcquireLock() {
  if (fd_ >= 0) return {LockStatus::acquired, {}};
  int fd = -1;
  try {
    const QString path = lockFilePath();
    qv::Log::console("LockFileService: Lock file path: " + path);
    const bool exists = QFileInfo::exists(path);
    qv::Log::console("LockFileService: Lock file exists: " + boolText(exists));
    isFirstRun_ = !exists;
    if (!exists) {
      if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw std::runtime_error("cannot create the folder");
    }
    // Opened without truncating: the running instance's time stamp is only replaced once this
    // process holds the lock.
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    if (!exists) {
      qv::Log::console("LockFileService: First run detected - lock file created");
    } else {
      qv::Log::console("LockFileService: Not first run - lock file already exists");
    }
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    qv::Log::console(QString("LockFileService: Error acquiring lock: ") + e.what());
    return {LockStatus::error, e.what()};
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK || err == EAGAIN) {
      qv::Log::console("LockFileService: Failed to acquire lock - another instance is running");
      return {LockStatus::alreadyRunning, {}};
    }
    qv::Log::console(QString("LockFileService: Error acquiring lock: ") + std::strerror(err));
    return {LockStatus::error, std::strerror(err)};
  }

  const QByteArray stamp = nowIso().toUtf8();
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0 || !writeAllFd(fd, stamp) || ::fdatasync(fd) != 0) {
    const int err = errno;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    qv::Log::console(QString("LockFileService: Error acquiring lock: cannot write the lock file: ") +
                     std::strerror(err));
    return {LockStatus::error, std::string("cannot write the lock file: ") + std::strerror(err)};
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

bool LockFileService::reclaimIfRemoved() {
  if (fd_ < 0 || lockPath_.isEmpty()) return false;
  const QByteArray path = QFile::encodeName(lockPath_);
  struct stat held {
  }, named{};
  if (::fstat(fd_, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino)
    return false;
  if (!QDir().mkpath(QFileInfo(lockPath_).absolutePath())) {
    qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                    " is gone and its folder cannot be made again");
    return false;
  }
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                    " is gone and cannot be made again: " + std::strerror(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another instance started while the file was gone and holds the new one: this run keeps
    // what it has, and says so once.
    if (!reportedTaken_)
      qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                      " was made again by another instance");
    reportedTaken_ = true;
    ::close(fd);
    return false;
  }
  // The lock is what matters; the time stamp is only for a reader, and a failed one changes nothing.
  if (::ftruncate(fd, 0) == 0) (void)writeAllFd(fd, nowIso().toUtf8());
  releaseLock();
  fd_ = fd;
  qv::Log::warning("STARTUP", "LockFileService: the lock file " + lockPath_.toStdString() +
                                  " was missing; it was made again and is held");
  return true;
}

void LockFileService::deleteLock() {
  try {
    qv::Log::console("LockFileService: deleteLock() called - creating clean exit marker");
    const QString marker = cleanExitFilePath();
    const QByteArray path = QFile::encodeName(marker);
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    // On disk before the call returns: the process may be ended right after.
    const bool ok = writeAllFd(fd, nowIso().toUtf8()) && ::fdatasync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(std::strerror(err));
    qv::Log::console("LockFileService: Clean exit marker created at " + marker);
  } catch (const std::exception& e) {
    qv::Log::console(QString("LockFileService: Error during clean exit: ") + e.what());
  }
  if (fd_ >= 0) {
    releaseLock();
    qv::Log::console("LockFileService: Lock file handle closed");
  }
}

}  // namespace quorvel
