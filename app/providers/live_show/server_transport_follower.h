// A client following its sync server: while a fullscreen run is live, the server's seeks, plays and
// pauses move the live outputs; while nothing is live, the editor's previews follow the server's
// scrubbing. Network sync calls it from the composition root, whether or not the main screen is
// shown.
//
// Whether the run plays is the main screen's play button while the screen lends it (the port);
// without the screen the follower keeps it, from what the server said last (a run starts playing).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LiveDisplayNotifier;
class PlaybackNotifier;

// What the main screen lends while it is shown. Empty members: no screen.
struct ServerFollowerPort {
  std::function<bool()> isPlaying;
  std::function<void(bool playing)> setPlaying;
  // The live position moved (the screen redraws its position).
  std::function<void()> positionMoved;
  // Nothing is live: the editor's previews go to the position.
  std::function<void(int64_t positionMs)> seekPreviews;
};

class ServerTransportFollower {
 public:
  ServerTransportFollower(LiveDisplayNotifier& live, PlaybackNotifier& playback);
  ~ServerTransportFollower();
  ServerTransportFollower(const ServerTransportFollower&) = delete;
  ServerTransportFollower& operator=(const ServerTransportFollower&) = delete;

  void setPort(ServerFollowerPort port) { port_ = std::move(port); }
  const ServerFollowerPort& port() const { return port_; }

  // The server's transport. With `dueInMs`, a held seek: the position is on screen that long after
  // the call.
  QCoro::Task<void> seek(int64_t positionMs, std::optional<int64_t> dueInMs);
  QCoro::Task<void> play();
  QCoro::Task<void> pause();

  bool isPlaying() const;

 private:
  bool followsOnOutputs() const;
  void setPlaying(bool playing);

  LiveDisplayNotifier& live_;
  PlaybackNotifier& playback_;
  ServerFollowerPort port_;
  bool playing_ = true;
  // Expires with the follower, so a seek still waiting on the outputs can tell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
