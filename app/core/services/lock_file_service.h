// Single-instance lock and clean-exit marker, both in qv::paths::dataDir().
//
// "quorvel.lock" is held open under an exclusive, non-blocking flock while the main window runs
// (the lock dies with the process). "quorvel.clean_exit" is written by every orderly shut-down
// (deleteLock) and deleted at the next start; its absence at start (after a first run) means the
// previous run did not shut down properly. All messages go to the debug console.
//
// Beside the lock file the running instance holds a second guard that nothing done to the data
// folder can take away: an exclusive flock on a file in the user's own runtime folder
// ($XDG_RUNTIME_DIR, closed to every other user), named after the data folder as resolved (links
// followed, however the path is spelled). A removed or replaced folder takes the lock file along,
// and a start in that moment would otherwise find no lock to respect; the guard still refuses it.
// Only this user can make or open a file there, so no other user can hold it and make the program
// refuse to start. The kernel frees it when the process ends, however it ends, as it does the
// lock file's.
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

  // Both guards: the runtime folder's first (held: another instance runs, whatever the folder
  // holds), then the lock file. The lock is what matters: a time stamp the file cannot take (a full
  // disk) is logged and the lock is held all the same. A guard that cannot be used for any reason
  // but "held" (no runtime folder, or one other users can write in) is logged and the lock file
  // guards alone.
  LockAttempt tryAcquireLock();
  bool holdsLock() const { return fd_ >= 0; }
  // Whether the second guard is held (false when it could not be used this run).
  bool holdsGuard() const { return guardFd_ >= 0; }
  // The file the second guard locks for the data folder `dataDir`: in the runtime folder, named
  // after the folder as resolved (qv::paths::resolvedPath), so every spelling of one folder, a
  // link to it included, has the one guard. Empty without a runtime folder.
  static QString guardPath(const QString& dataDir);
  bool isFirstRun() const { return isFirstRun_; }
  // True when the previous run ended without writing the clean-exit marker.
  bool checkImproperShutdown();
  // Writes the clean-exit marker (synchronously, durable) and releases the lock; the lock file stays.
  void deleteLock();
  // What reclaimIfRemoved found.
  enum class Reclaim {
    inPlace,         // the held file is at its path (or no lock is held)
    reclaimed,       // it was gone (or held by another instance until now); made again or taken, and locked
    notReclaimed,    // it was gone and cannot be made again now (the folder cannot be made)
    takenByAnother,  // it was gone and another instance holds the file made in its place
  };
  // While the lock is held: when its file is gone from the path (the data folder removed while
  // the program runs), the folder (each one made synced) and the file are made again and locked,
  // so that a second instance that sees only the lock file is still refused. The lock held on the
  // removed file stays until the new one is taken. A file another instance holds is taken as soon
  // as that instance lets it go (it quit).
  Reclaim reclaimIfRemoved();

 private:
  LockFileService() = default;
  void releaseLock();
  // Takes the second guard: 0, EWOULDBLOCK when another instance holds it, or why it cannot be
  // used (logged here).
  int takeGuard();
  QString lockPath_;
  QString markerPath_;
  int fd_ = -1;
  int guardFd_ = -1;
  bool isFirstRun_ = false;
  bool reportedTaken_ = false;
  bool reportedNotReclaimed_ = false;
};

}  // namespace quorvel
