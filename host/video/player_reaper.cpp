#include "host/video/player_reaper.h"

#include <chrono>

namespace native_live_window {

BackgroundPlayerReaper::BackgroundPlayerReaper(int pollMs) : pollMs_(pollMs) {
  thread_ = std::thread([this] { Run(); });
}

BackgroundPlayerReaper::~BackgroundPlayerReaper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Whatever is left still runs: destroying it could free memory its threads use.
  for (auto& p : players_) (void)p.release();
}

void BackgroundPlayerReaper::Adopt(std::unique_ptr<MediaPlayer> player) {
  if (!player) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    players_.push_back(std::move(player));
  }
  wake_.notify_all();
}

size_t BackgroundPlayerReaper::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return players_.size() + busy_;
}

BackgroundPlayerReaper& BackgroundPlayerReaper::Instance() {
  static auto* reaper = new BackgroundPlayerReaper();
  return *reaper;
}

void BackgroundPlayerReaper::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    std::vector<std::unique_ptr<MediaPlayer>> batch;
    batch.swap(players_);
    busy_ = batch.size();
    lock.unlock();
    std::vector<std::unique_ptr<MediaPlayer>> keep;
    for (auto& p : batch) {
      if (p->State() == PlayerState::Stopped) {
        p.reset();
      } else {
        keep.push_back(std::move(p));
      }
    }
    lock.lock();
    busy_ = 0;
    for (auto& p : keep) players_.push_back(std::move(p));
    if (players_.empty()) {
      wake_.wait(lock, [this] { return quit_ || !players_.empty(); });
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(pollMs_));
    }
  }
}

}  // namespace native_live_window
