/*
 * Polls adopted players on one thread and destroys those that read stopped. Adopt and
 * AdoptStopping append to players_ and wake Run, which takes the whole list, looks at each player
 * without the lock and puts the running ones back for the next poll.
 */
#include "host/video/player_reaper.h"

#include <chrono>

#include "host/video/video_log.h"

namespace video {

BackgroundPlayerReaper::BackgroundPlayerReaper(int pollMs, int stopWarnMs) : pollMs_(pollMs), stopWarnMs_(stopWarnMs) {
  thread_ = std::thread([this] { Run(); });
}

BackgroundPlayerReaper::~BackgroundPlayerReaper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  // Run puts the players it keeps back into players_ before it ends, so after the join the list
  // holds all that were not destroyed and needs no lock.
  if (thread_.joinable()) thread_.join();
  // Whatever is left still runs: destroying it could free memory its threads use.
  for (auto& e : players_) (void)e.player.release();
}

void BackgroundPlayerReaper::Adopt(std::unique_ptr<MediaPlayer> player) {
  if (player) Add(Entry{std::move(player)});
}

void BackgroundPlayerReaper::AdoptStopping(std::unique_ptr<MediaPlayer> player) {
  if (player) Add(Entry{std::move(player), std::chrono::steady_clock::now() + std::chrono::milliseconds(stopWarnMs_)});
}

void BackgroundPlayerReaper::Add(Entry entry) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    players_.push_back(std::move(entry));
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
    std::vector<Entry> batch;
    batch.swap(players_);
    // Keeps Pending right while the batch is out of players_: the players being looked at still
    // count.
    busy_ = batch.size();
    lock.unlock();
    std::vector<Entry> keep;
    const auto now = std::chrono::steady_clock::now();
    for (auto& e : batch) {
      if (e.player->State() == PlayerState::Stopped) {
        e.player.reset();
        continue;
      }
      if (now >= e.warnAt) {
        VideoLog(VideoLogLevel::Warning, "VIDEO_DECODER",
                 "Decoder did not reach Stopped within 1s \xE2\x80\x94 quarantining the wedged player instead of "
                 "destroying it (avoids the teardown heap-corruption race)");
        // Moves the deadline out of reach, so a player that stays stuck is reported once and not
        // at each poll.
        e.warnAt = std::chrono::steady_clock::time_point::max();
      }
      keep.push_back(std::move(e));
    }
    lock.lock();
    busy_ = 0;
    for (auto& e : keep) players_.push_back(std::move(e));
    if (players_.empty()) {
      wake_.wait(lock, [this] { return quit_ || !players_.empty(); });
    } else {
      wake_.wait_for(lock, std::chrono::milliseconds(pollMs_));
    }
  }
}

}  // namespace video
