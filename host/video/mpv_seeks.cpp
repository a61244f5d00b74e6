/*
 * Numbers each seek sent to the core and matches replies and restarts against that number. Ask, or
 * Loaded for a seek held back, raises sent_; Replied brings taken_ up to it; Restarted completes
 * only when the two agree. Completions are moved out under mutex_ and called after it is released,
 * so one may ask for the next seek without locking twice.
 */
#include "host/video/mpv_seeks.h"

#include <utility>

#include "host/video/media_player.h"

namespace video {

void MpvSeeks::Ask(double seconds, int flags, std::function<void(int64_t)> completion, const Send& send) {
  std::function<void(int64_t)> replaced;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced = TakeLocked();
    waiting_ = std::move(completion);
    if (loaded_) {
      failed = !SendLocked(seconds, flags, send);
    } else {
      pending_ = Pending{seconds, flags};
    }
  }
  if (replaced) replaced(kSeekSkipped);
  if (failed) CompleteWaiting(-1);
}

void MpvSeeks::Loading() {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = false;
  pending_.reset();
}

void MpvSeeks::Loaded(const Send& send) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
    if (pending_) failed = !SendLocked(pending_->seconds, pending_->flags, send);
    pending_.reset();
  }
  if (failed) CompleteWaiting(-1);
}

void MpvSeeks::Replied(uint64_t reply, int error) {
  if ((reply & kReplyTag) == 0) return;
  std::function<void(int64_t)> refused;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reply != (kReplyTag | sent_)) return;  // an earlier seek's
    taken_ = sent_;
    if (error < 0) refused = TakeLocked();
  }
  if (refused) refused(-1);
}

void MpvSeeks::Restarted(const std::function<int64_t()>& position) {
  std::function<void(int64_t)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With sent_ at 3 and taken_ at 2 the restart is not the third seek's, whose reply is still
    // due. Before the first seek is sent both are 0, and only pending_ keeps the file's own start
    // from completing a seek held back.
    if (taken_ != sent_ || pending_) return;
    done = TakeLocked();
  }
  if (done) done(position());
}

void MpvSeeks::CompleteWaiting(int64_t result) {
  std::function<void(int64_t)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done = TakeLocked();
  }
  if (done) done(result);
}

bool MpvSeeks::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(waiting_);
}

std::function<void(int64_t)> MpvSeeks::TakeLocked() { return std::exchange(waiting_, nullptr); }

bool MpvSeeks::SendLocked(double seconds, int flags, const Send& send) {
  ++sent_;
  if (send(seconds, flags, kReplyTag | sent_)) return true;
  taken_ = sent_;  // no reply is coming for it
  return false;
}

}  // namespace video
