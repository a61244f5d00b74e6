#include "app/providers/live_show/server_transport_follower.h"

#include <chrono>

#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"

namespace quorvel {

ServerTransportFollower::ServerTransportFollower(LiveDisplayNotifier& live, PlaybackNotifier& playback)
    : live_(live), playback_(playback) {}

ServerTransportFollower::~ServerTransportFollower() { *alive_ = false; }

bool ServerTransportFollower::isPlaying() const { return port_.isPlaying ? port_.isPlaying() : playing_; }

void ServerTransportFollower::setPlaying(bool playing) {
  playing_ = playing;
  if (port_.setPlaying) port_.setPlaying(playing);
}

bool ServerTransportFollower::followsOnOutputs() const {
  const LiveDisplayState& state = live_.state();
  return state.isLive && !state.isControllerMode && live_.surface() != nullptr;
}

QCoro::Task<void> ServerTransportFollower::play() {
  if (!followsOnOutputs()) co_return;
  setPlaying(true);
  co_await live_.play();
}

QCoro::Task<void> ServerTransportFollower::pause() {
  if (!followsOnOutputs()) co_return;
  setPlaying(false);
  co_await live_.pause();
}

QCoro::Task<void> ServerTransportFollower::seek(int64_t positionMs, std::optional<int64_t> dueInMs) {
  std::weak_ptr<bool> alive = alive_;
  if (followsOnOutputs()) {
    playback_.setPosition(std::chrono::milliseconds(positionMs));
    if (port_.positionMoved) port_.positionMoved();
    live_.resetLocalSyncLearning();
    co_await live_.seekTo(std::chrono::milliseconds(positionMs),
                          dueInMs ? std::optional(std::chrono::milliseconds(*dueInMs)) : std::nullopt);
    if (!alive.lock()) co_return;
    if (isPlaying()) co_await live_.play();
    co_return;
  }
  // The previews follow the server's scrubbing only while nothing is live.
  if (!live_.state().isLive && port_.seekPreviews) port_.seekPreviews(positionMs);
}

}  // namespace quorvel
