/*
 * Moves the process into its own mount namespace, then mounts a tmpfs on a fresh directory under
 * /tmp. The first step that fails records its reason and ends the attempt, so one call fills
 * either the path or the reason. Namespace, private propagation, directory and mount must come in
 * that order.
 */
#include "support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvtest {
namespace {

QString& mountPoint() {
  static QString path;
  return path;
}
std::string& whyNot() {
  static std::string why;
  return why;
}

// The kernel takes an ID map in a single write, so a short count is a failure and is not resumed.
bool writeProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

// MNT_DETACH takes the mount off the tree even while files on it are open, so rmdir finds the bare
// directory.
void unmountAtExit() {
  const QByteArray dir = QFile::encodeName(mountPoint());
  ::umount2(dir.constData(), MNT_DETACH);
  ::rmdir(dir.constData());
}

std::string systemText(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

void mountSmallFileSystem() {
  // Read before unshare: in a new user namespace both IDs read as the overflow ID until mapped.
  // Uid 1000 gives the map "1000 1000 1".
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      whyNot() = systemText("unshare(CLONE_NEWNS)");
      return;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      whyNot() = systemText("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
      return;
    }
    // The same user and group inside as outside, so every file keeps its owner.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      whyNot() = systemText("the user namespace's maps");
      return;
    }
  }
  // Nothing mounted here may reach the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    whyNot() = systemText("making / private");
    return;
  }
  // A writable array, since mkdtemp replaces the X's in place.
  char dir[] = "/tmp/qv_full_disk_XXXXXX";
  if (!::mkdtemp(dir)) {
    whyNot() = systemText("mkdtemp");
    return;
  }
  if (::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
    // Taken before rmdir, which could overwrite errno.
    whyNot() = systemText("mounting a tmpfs");
    ::rmdir(dir);
    return;
  }
  mountPoint() = QString::fromLocal8Bit(dir);
  // Registered after the path's static is constructed, so the handler runs before that string is
  // destroyed.
  std::atexit(unmountAtExit);
}

const QString& smallFileSystem() { return mountPoint(); }
const std::string& noSmallFileSystem() { return whyNot(); }

}  // namespace qvtest
