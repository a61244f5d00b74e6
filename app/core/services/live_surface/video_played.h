// What a display's video decoder on the live output has played since it started its file: the
// media time of the frames it drew and the passes a looping file began after its first. Both
// keep growing over every pass of a loop (the position comes back to the same values), and stand
// still when the decoder draws nothing new.
#pragma once

#include <cstdint>

namespace quorvel {

struct VideoPlayed {
  int64_t playedMs = 0;
  int64_t passes = 0;
  bool operator==(const VideoPlayed&) const = default;
};

}  // namespace quorvel
