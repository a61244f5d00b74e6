// What a display's video decoder on the live output has played since it started its file: the
// media time of the frames it drew and the passes a looping file began after its first. Both
// keep growing over every pass of a loop (the position comes back to the same values), and stand
// still when the decoder draws nothing new. `drawableMs`, where the output tells it: the time its
// render loop gave the decoder to draw while it played (a loop starved of processor time gives
// little), the measure a decoder's progress is judged against.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

struct VideoPlayed {
  int64_t playedMs = 0;
  int64_t passes = 0;
  std::optional<int64_t> drawableMs = std::nullopt;
  bool operator==(const VideoPlayed&) const = default;
};

}  // namespace quorvel
