// The seeks of one libmpv player: the completion that waits, when it may run, and a seek asked
// before the file was loaded.
//
// The core ignores a seek until its file is loaded (the file then starts from its beginning, as
// a decoder made anew by a topology did whatever position it was sent to): such a seek waits here
// and is sent the moment the file is loaded. A playback restart completes the latest seek only
// once the core has taken it (the reply to its command came): a restart that comes before
// belongs to what came before it (the file's own start, an earlier seek). A seek the core
// refuses completes at once, with -1. A new seek completes the one waiting with kSeekSkipped.
//
// Thread-safe: seeks are asked on the GUI thread, the core's events arrive on its event thread.
// Completions run outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace video {

class MpvSeeks {
 public:
  // Sends a seek command whose reply carries `reply`; false when it could not be sent. It runs
  // under the lock and must not wait for the core.
  using Send = std::function<bool(double seconds, int flags, uint64_t reply)>;
  // Replies to seek commands carry this bit; the low bits number the seek.
  static constexpr uint64_t kReplyTag = uint64_t{1} << 62;

  // A seek to `seconds` with the player's seek flags; `completion` runs once with the landing
  // (or a negative code).
  void Ask(double seconds, int flags, std::function<void(int64_t)> completion, const Send& send);
  // A new file is being loaded: seeks wait for it.
  void Loading();
  // The file is loaded: the latest seek asked meanwhile is sent.
  void Loaded(const Send& send);
  // The core's reply to a command made with `reply` as its reply value.
  void Replied(uint64_t reply, int error);
  // Playback restarted; `position` reads where (only when a seek completes here).
  void Restarted(const std::function<int64_t()>& position);
  // Completes the seek waiting, if any, with `result` (the player goes).
  void CompleteWaiting(int64_t result);
  // True while a seek's completion has not run.
  bool Waiting();

 private:
  // Takes the waiting completion (to run outside the lock).
  std::function<void(int64_t)> TakeLocked();
  bool SendLocked(double seconds, int flags, const Send& send);

  struct Pending {
    double seconds = 0;
    int flags = 0;
  };
  std::mutex mutex_;
  std::function<void(int64_t)> waiting_;
  bool loaded_ = false;
  std::optional<Pending> pending_;
  uint64_t sent_ = 0;   // the number of the last seek sent
  uint64_t taken_ = 0;  // ... and of the last one the core took
};

}  // namespace video
