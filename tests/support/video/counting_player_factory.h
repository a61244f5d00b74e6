// A player factory over the real decoder that keeps the last player it made, so a test or a
// benchmark can read that player's counters. Shared by the video tests and the loop benchmark.
#pragma once

#include <memory>
#include <utility>

#include "host/video/mpv_media_player.h"

namespace video {

struct CountingFactory : MediaPlayerFactory {
  explicit CountingFactory(MpvPlayerOptions o) : inner(std::move(o)) {}
  std::unique_ptr<MediaPlayer> CreatePlayer() override {
    auto p = inner.CreatePlayer();
    last = static_cast<MpvMediaPlayer*>(p.get());
    return p;
  }
  MpvMediaPlayerFactory inner;
  MpvMediaPlayer* last = nullptr;
};

}  // namespace video
