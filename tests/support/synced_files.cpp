#include "support/synced_files.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QtCore/QFile>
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

void record(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  std::lock_guard guard(lock());
  if (recording() && n > 0) synced() << QFile::decodeName(QByteArray(target, int(n)));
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

}  // namespace qvtest

// Linked into a binary only with SyncRecorder: these take the place of the C library's calls for
// the whole process, its shared libraries included.
extern "C" int fsync(int fd) {
  static const qvtest::SyncCall real = qvtest::systemCall("fsync");
  qvtest::record(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const qvtest::SyncCall real = qvtest::systemCall("fdatasync");
  qvtest::record(fd);
  return real(fd);
}
