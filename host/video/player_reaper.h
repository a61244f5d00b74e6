// Destroys media players away from the GUI thread. A player that has not reached the stopped
// state is never destroyed: the reaper keeps looking at it and destroys it only once it reads
// stopped (a player that never stops is left alone until the process ends).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/video/media_player.h"

namespace video {

class PlayerReaper {
 public:
  virtual ~PlayerReaper() = default;
  // Takes the player; it is destroyed on the reaper's own thread once it reads stopped.
  virtual void Adopt(std::unique_ptr<MediaPlayer> player) = 0;
  // Takes a player that has just been asked to stop and was not waited for; a reaper that keeps
  // time reports one that has not stopped within the usual second.
  virtual void AdoptStopping(std::unique_ptr<MediaPlayer> player) { Adopt(std::move(player)); }
};

class BackgroundPlayerReaper : public PlayerReaper {
 public:
  explicit BackgroundPlayerReaper(int pollMs = 100, int stopWarnMs = 1000);
  // Joins the thread; players still running are released without destruction.
  ~BackgroundPlayerReaper() override;
  void Adopt(std::unique_ptr<MediaPlayer> player) override;
  void AdoptStopping(std::unique_ptr<MediaPlayer> player) override;
  // Players adopted and not yet destroyed.
  size_t Pending() const;
  // The process-wide reaper (never destroyed: wedged players may outlive every owner).
  static BackgroundPlayerReaper& Instance();

 private:
  struct Entry {
    std::unique_ptr<MediaPlayer> player;
    // When a stop that nobody waited for is overdue; max() when nothing is to be reported.
    std::chrono::steady_clock::time_point warnAt = std::chrono::steady_clock::time_point::max();
  };
  void Add(Entry entry);
  void Run();
  const int pollMs_;
  const int stopWarnMs_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> players_;
  size_t busy_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace video
