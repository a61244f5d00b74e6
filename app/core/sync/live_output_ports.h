// What network sync reads of the live output and tells it (LiveOutputAdapter implements it over
// the playback state and live display control).
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// What the live output's decoder (the one network sync reads the position of) has played since
// its file started, and the time the output's render loop gave it to draw while it played; both
// in ms, both only grow while the same decoder plays.
struct OutputProgress {
  int64_t playedMs = 0;
  int64_t drawableMs = 0;
  bool operator==(const OutputProgress&) const = default;
};

class LiveOutputPorts {
 public:
  virtual ~LiveOutputPorts() = default;
  // Duration of the playback state's master sync group (the longest); 0 when there is none.
  virtual int64_t masterGroupDurationMs() const = 0;
  // The playback state's position in whole ms.
  virtual int64_t playbackPositionMs() const = 0;
  virtual bool isPlaying() const = 0;
  // The last reading of that progress; none where the output does not tell it.
  virtual std::optional<OutputProgress> outputProgress() const { return std::nullopt; }
  // Counts one network correction on the live display state.
  virtual void recordNetworkCorrection() = 0;
};

}  // namespace quorvel
