// Single-instance lock and clean-exit marker, both in qv::paths::dataDir().
//
// "quorvel.lock" is held open under an exclusive, non-blocking flock while the main window runs
// (the lock dies with the process). "quorvel.clean_exit" is written by every orderly shut-down
// (deleteLock) and deleted at the next start; its absence at start (after a first run) means the
// previous run did not shut down properly. All messages go to the debug console.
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

  LockAttempt tryAcquireLock();
  bool holdsLock() const { return fd_ >= 0; }
  bool isFirstRun() const { return isFirstRun_; }
  // True when the previous run ended without writing the clean-exit marker.
  bool checkImproperShutdown();
  // Writes the clean-exit marker (synchronously, durable) and releases the lock; the lock file stays.
  void deleteLock();
  // While the lock is held: when its file is gone from the path (the data folder removed while
  // the program runs), the folder and the file are made again and locked, so that a second
  // instance started afterwards is still refused. The lock held on the removed file stays until
  // the new one is taken. True when it was taken again.
  bool reclaimIfRemoved();

 private:
  LockFileService() = default;
  void releaseLock();
  QString lockPath_;
  QString markerPath_;
  int fd_ = -1;
  bool isFirstRun_ = false;
  bool reportedTaken_ = false;
};

}  // namespace quorvel
