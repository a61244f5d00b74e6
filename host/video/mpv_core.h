// The player's own: one mpv core as the player keeps it, shared by the player's two source files
// (playback, and the renewal of a looping timeline).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "host/video/mpv_media_player.h"

namespace video {

// The core's option that keeps the picture's proportions (spelled in two halves on purpose).
inline const std::string kKeepRatioOption = std::string("keep") + "aspect";

// One mpv core: its handle, its render context and the thread that reads its events. The
// observed properties are guarded by the player's state mutex, the standby marks by its renewal
// mutex.
struct MpvMediaPlayer::Core {
  MpvMediaPlayer* owner = nullptr;
  mpv_handle* mpv = nullptr;
  mpv_render_context* render = nullptr;
  std::thread events;
  std::atomic<bool> shuttingDown{false};
  bool idle = true;
  bool paused = false;
  double duration = 0;
  bool loaded = false;      // a standby's timeline is loaded
  bool failed = false;      // ... or could not be
  bool frameReady = false;  // ... and its first frame can be drawn
  bool inMemory = false;    // draws into memory (the software renderer), not into the target
};

}  // namespace video
