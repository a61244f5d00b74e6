#include "engine/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

WriteFailure failure(int error) {
  char buffer[256];
  // The GNU strerror_r: answers the text, in `buffer` or a static string.
  return WriteFailure{error, ::strerror_r(error, buffer, sizeof buffer)};
}

// "<target>.<six letters or digits>": beside the target (a rename never crosses file systems),
// and named after it, so whoever cleans up the target's kind of file finds a left-over one too.
QByteArray temporaryName(const QByteArray& target) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QByteArray name = target + '.';
  for (int i = 0; i < 6; ++i) name += kChars[QRandomGenerator::global()->bounded(int(sizeof kChars) - 1)];
  return name;
}

}  // namespace

bool writeAllTo(int fd, QByteArrayView bytes) {
  const char* data = bytes.data();
  qsizetype size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

std::optional<WriteFailure> syncFolder(const QString& folder) {
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure(errno);
  int error = 0;
  if (::fsync(dir) != 0 && errno != EINVAL) error = errno;
  ::close(dir);
  if (error != 0) return failure(error);
  return std::nullopt;
}

std::optional<WriteFailure> makeFolders(const QString& folder, unsigned mode) {
  // The missing ones, from the top down.
  std::vector<QByteArray> missing;
  QString at = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  struct stat st {};
  while (::lstat(QFile::encodeName(at).constData(), &st) != 0) {
    if (errno != ENOENT) return failure(errno);
    missing.insert(missing.begin(), QFile::encodeName(at));
    const QString above = QFileInfo(at).absolutePath();
    if (above == at) break;
    at = above;
  }
  if (missing.empty()) {
    if (!S_ISDIR(st.st_mode) && !(S_ISLNK(st.st_mode) && QFileInfo(at).isDir())) return failure(ENOTDIR);
    return std::nullopt;
  }
  for (const QByteArray& name : missing) {
    if (::mkdir(name.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return failure(errno);
  }
  // Each made folder's name lives in the folder above it.
  for (const QByteArray& name : missing) {
    if (auto failed = syncFolder(QFileInfo(QFile::decodeName(name)).absolutePath())) return failed;
  }
  return std::nullopt;
}

namespace {

// `followLink`: a link at `path` to an existing file writes that file (and the link stays);
// otherwise whatever stands at `path` is replaced, the link itself included.
std::optional<WriteFailure> writeWhole(const QString& path, QByteArrayView bytes, bool followLink) {
  QFileInfo info(path);
  if (followLink && info.isSymLink() && info.exists()) info = QFileInfo(info.canonicalFilePath());
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());

  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temporaryName(target);
    fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (fd < 0) return failure(EEXIST);

  // Looked at, never opened: what stands there may be a FIFO.
  struct stat existing {};
  if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);

  int error = 0;
  if (!writeAllTo(fd, bytes) || ::fsync(fd) != 0) error = errno;
  // The data is already synced, so an interrupted close lost nothing (Linux releases the
  // descriptor either way).
  if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0 && ::rename(temp.constData(), target.constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.constData());
    return failure(error);
  }

  // The new name itself on the disk.
  return syncFolder(info.absolutePath());
}

}  // namespace

std::optional<WriteFailure> writeWholeFile(const QString& path, QByteArrayView bytes) {
  return writeWhole(path, bytes, true);
}

std::optional<WriteFailure> replaceWholeFile(const QString& path, QByteArrayView bytes) {
  return writeWhole(path, bytes, false);
}

int openForAppend(const QString& path, unsigned mode) {
  const QByteArray name = QFile::encodeName(path);
  // Non-blocking only for the open: a FIFO at the name answers at once instead of waiting for a
  // reader; a link fails (ELOOP) instead of being followed.
  int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
  } else if (errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) {
    return -1;
  }
  // Not a regular file: what stands at the name is replaced by a new, empty file.
  if (::unlink(name.constData()) != 0 && errno != ENOENT) return -1;
  return ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace qv
