// Single-instance lock and clean-exit marker, both in qv::paths::dataDir().
//
// "quorvel.lock" is held open under an exclusive, non-blocking flock while the main window runs
// (the lock dies with the process). "quorvel.clean_exit" is written by every orderly shut-down
// (deleteLock) and deleted at the next start; its absence at start (after a first run) means the
// previous run did not shut down properly. All messages go to the debug console.
//
// Beside the lock file the running instance holds a second guard that nothing done to the data
// folder can take away: a Unix socket bound to a name in the abstract namespace (no file behind
// it), made from the user and the data folder's path. A removed or replaced folder takes the lock
// file along, and a start in that moment would otherwise find no lock to respect; the bound name
// still refuses it. The kernel frees the name when the process ends, however it ends, as it does
// the flock. Abstract names belong to a network namespace: a start in another one (a sandbox of
// its own) sees only the lock file.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>

namespace quorvel {

// Why a lock attempt failed: another instance holds it, or an I/O error (which is not "another
// instance is running" and should be told apart to the operator).
enum class LockStatus { acquired, alreadyRunning, error };

struct LockAttempt {
  LockStatus status = LockStatus::error;
  std::string errorText;  // for LockStatus::error
  bool acquired() const { return status == LockStatus::acquired; }
  explicit operator bool() const { return acquired(); }
};

class LockFileService {
 public:
  static constexpr const char* kLockFileName = "quorvel.lock";
  static constexpr const char* kCleanExitFileName = "quorvel.clean_exit";

  static LockFileService& instance();
  // Releases a held lock without writing the marker and forgets the paths (per-test folders).
  static void resetForTests();

  QString lockFilePath();
  QString cleanExitFilePath();

  // Both guards: the bound name first (taken: another instance runs, whatever the folder holds),
  // then the lock file. The lock is what matters: a time stamp the file cannot take (a full disk)
  // is logged and the lock is held all the same. A name that cannot be bound for any reason but
  // "in use" (no such sockets in a sandbox) is logged and the lock file guards alone.
  LockAttempt tryAcquireLock();
  bool holdsLock() const { return fd_ >= 0; }
  // The name the second guard binds for the data folder `dataDir` (without the leading zero byte).
  static std::string guardName(const QString& dataDir);
  bool isFirstRun() const { return isFirstRun_; }
  // True when the previous run ended without writing the clean-exit marker.
  bool checkImproperShutdown();
  // Writes the clean-exit marker (synchronously, durable) and releases the lock; the lock file stays.
  void deleteLock();
  // What reclaimIfRemoved found.
  enum class Reclaim {
    inPlace,         // the held file is at its path (or no lock is held)
    reclaimed,       // it was gone; made again and locked
    notReclaimed,    // it was gone and cannot be made again now (the folder cannot be made)
    takenByAnother,  // it was gone and another instance holds the file made in its place
  };
  // While the lock is held: when its file is gone from the path (the data folder removed while
  // the program runs), the folder and the file are made again and locked, so that a second
  // instance that sees only the lock file is still refused. The lock held on the removed file
  // stays until the new one is taken.
  Reclaim reclaimIfRemoved();

 private:
  LockFileService() = default;
  void releaseLock();
  // Binds the second guard: 0, or the errno of the bind (EADDRINUSE: another instance has it).
  int bindGuard();
  QString lockPath_;
  QString markerPath_;
  int fd_ = -1;
  int guardFd_ = -1;
  bool isFirstRun_ = false;
  bool reportedTaken_ = false;
  bool reportedNotReclaimed_ = false;
};

}  // namespace quorvel
