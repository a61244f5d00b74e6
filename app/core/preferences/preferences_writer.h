// The settings store's writer: a thread of its own writes the whole store to a temporary file,
// fdatasyncs it, renames it over the store and syncs the folder (made again, with every folder
// above it that went too, when something removed it while the program runs); every change made
// while it writes goes into its next write. It tells the GUI thread's waiters when the changes
// they made are on disk, with the outcome of that write (0 or an errno).
//
// The store (PreferencesService) owns one and keeps its values in memory for reads; every change
// of them goes through change() (or load()), under the lock the writer copies them with. Only the
// GUI thread calls this class; only the writer thread writes the file.
#pragma once

#include <QtCore/QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/core/preferences/preferences_file_format.h"

class QObject;

namespace quorvel {

class PreferencesWriter {
 public:
  // The error a change that can never reach the file is completed with.
  static constexpr int kNotBackedByFile = -1;

  // Writes `values`, which the caller owns and changes only through this writer.
  explicit PreferencesWriter(StoredValues& values) : values_(values) {}
  ~PreferencesWriter();
  PreferencesWriter(const PreferencesWriter&) = delete;
  PreferencesWriter& operator=(const PreferencesWriter&) = delete;

  // Runs `mutate` on the values under the lock; when it answers true that was one change, and the
  // writer is woken when it may take it (at once outside a batch). Answers what `mutate` answered.
  bool change(const std::function<bool(StoredValues&)>& mutate);
  // Puts `values` in place as they are on disk (just read, or nothing): no change to write.
  void load(StoredValues values);

  // Changes made inside a batch are written together, once the last open batch has ended.
  void beginBatch();
  void endBatch();

  // Starts the thread that writes to `path` (the store's folder open as `dirFd`, locked while a
  // write is under way, or -1).
  void start(const QString& path, int dirFd);
  bool isRunning() const { return writer_.joinable(); }
  // Stops the thread once it has written what is pending, completes every waiter (with the
  // outcome of the last write, or kNotBackedByFile for changes never written) and forgets the
  // counts; write completions still on their way are ignored.
  void stopAndForget();
  // Stops the thread without writing what is pending (a write under way ends first); every waiter
  // completes with kNotBackedByFile. Nothing is written again until restart() (or stopAndForget()
  // and start()).
  void abandon();

  // Called on this thread with the outcome of each write (0 or an errno), in order, before the
  // waiters that write completes.
  void setOutcomeListener(std::function<void(int error)> listener) { onOutcome_ = std::move(listener); }
  // Asks for a write of what memory holds although nothing changed, when the last write failed or
  // the store's file is gone since it was written (removed from outside, or replaced by a folder
  // or anything else that is no file). Does not wait. False when none is needed, or one is coming
  // anyway (a change or a write under way, an open batch).
  bool writeAgainIfNeeded();
  // The same whatever the last write did: what memory holds is written once more (a write under
  // way or coming anyway takes it all). False when no write was asked for.
  bool writeAll();
  // Starts the thread again after abandon(), and writes everything memory holds.
  void restart(const QString& path, int dirFd);

  // Calls `done` on this thread with 0 once every change made before the call is on disk, or
  // with the errno of the write that failed; at once when nothing is waiting to be written.
  void whenWritten(std::function<void(int error)> done);
  // Blocks until every change made so far is on disk (writing again after a failed write, or
  // when the store's file was removed from outside since its last write); answers whether it is.
  // False inside a batch.
  bool flush();
  bool lastWriteOk() const;
  // The errno of the last write when it failed, else 0.
  int lastWriteError() const;
  uint64_t completedWrites() const;

 private:
  // Under mutex_, after a change: whether the writer must be woken (then it is marked awake).
  bool takeWakeLocked();
  bool askForWrite(bool always);
  void writerLoop(const QString& path, int dirFd, uint64_t generation);
  // Completes the waiters for changes up to `upTo` that wait for no later write than `write`
  // (the number of the write that ended) with the outcome of that write (0 or errno).
  void resolveWaiters(uint64_t upTo, int error, uint64_t write);
  // 0, or the errno of the step that failed. `dirFd` is the writer's handle on the store's folder
  // (or -1); it is replaced when the folder has to be made again.
  // `lastLogged` is the error of the failed write before (0 after a success): the same failure
  // again is not logged again (the store is tried again every few seconds while it fails).
  static int writeFile(const QString& path, int& dirFd, const StoredValues& values, int& lastLogged);

  // GUI thread only.
  struct Waiter {
    uint64_t upTo = 0;       // the last change it waits for
    uint64_t fromWrite = 0;  // the first write that may answer it (a write asked for again)
    std::function<void(int)> done;
  };
  std::vector<Waiter> waiters_;
  QObject* context_ = nullptr;  // write completions are posted to it
  std::function<void(int)> onOutcome_;
  uint64_t generation_ = 0;  // counts stopAndForget(), so old completions are ignored

  // Written by the GUI thread under mutex_; the writer thread reads them under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the writer waits here for work
  std::condition_variable written_;  // flush() waits here for writes
  StoredValues& values_;
  int batchDepth_ = 0;
  uint64_t changeSeq_ = 0;      // counts changes
  uint64_t takenSeq_ = 0;       // the last change a write has taken
  uint64_t writtenSeq_ = 0;     // the last change a finished write covered
  uint64_t startedWrites_ = 0;  // counts the writes begun (each one's number)
  bool retry_ = false;          // write once more although nothing changed (after a failed write)
  bool writing_ = false;
  bool writerIdle_ = false;  // the writer waits for work and nobody has woken it yet
  bool stopping_ = false;
  bool discard_ = false;  // stopping without writing what is pending
  bool lastWriteOk_ = true;
  int lastWriteError_ = 0;  // errno of the last failed write
  QString path_;            // the store's file while a writer runs
  bool onDisk_ = false;     // the store's file was there at the start or has been written since
  uint64_t writes_ = 0;
  std::thread writer_;
};

}  // namespace quorvel
