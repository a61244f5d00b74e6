#include "support/synced_files.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <climits>
#include <mutex>

namespace qvtest {

namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}
bool& recording() {
  static bool on = false;
  return on;
}
QStringList& synced() {
  static QStringList paths;
  return paths;
}

struct Failing {
  QString path;  // as the system names an open file: links resolved
  int error = 0;
  int left = 0;  // negative: every sync
};
Failing& failing() {
  static Failing f;
  return f;
}

// Records the sync of `fd`, or answers the error it is to fail with (0: none).
int record(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  const QString path = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
  std::lock_guard guard(lock());
  Failing& f = failing();
  if (f.left != 0 && !path.isEmpty() && path == f.path) {
    if (f.left > 0) --f.left;
    return f.error;
  }
  if (recording() && !path.isEmpty()) synced() << path;
  return 0;
}

using SyncCall = int (*)(int);
SyncCall systemCall(const char* name) { return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

SyncRecorder::SyncRecorder() {
  std::lock_guard guard(lock());
  synced().clear();
  recording() = true;
}

SyncRecorder::~SyncRecorder() {
  std::lock_guard guard(lock());
  recording() = false;
  synced().clear();
}

QStringList SyncRecorder::paths() const {
  std::lock_guard guard(lock());
  return synced();
}

void failSyncsOf(const QString& path, int error, int count) {
  // The folder as the system names it (the file itself may not be there yet).
  const QFileInfo info(path);
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  std::lock_guard guard(lock());
  failing() = Failing{(folder.isEmpty() ? info.absolutePath() : folder) + "/" + info.fileName(), error, count};
}

}  // namespace qvtest

// Linked into a binary only with SyncRecorder or failSyncsOf: these take the place of the C library's calls for
// the whole process, its shared libraries included.
extern "C" int fsync(int fd) {
  static const qvtest::SyncCall real = qvtest::systemCall("fsync");
  if (const int error = qvtest::record(fd)) {
    errno = error;
    return -1;
  }
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const qvtest::SyncCall real = qvtest::systemCall("fdatasync");
  if (const int error = qvtest::record(fd)) {
    errno = error;
    return -1;
  }
  return real(fd);
}
