// What network sync reads of the live output and tells it (LiveOutputAdapter implements it over
// the playback state and live display control).
#pragma once

#include <cstdint>

namespace quorvel {

class LiveOutputPorts {
 public:
  virtual ~LiveOutputPorts() = default;
  // Duration of the playback state's master sync group (the longest); 0 when there is none.
  virtual int64_t masterGroupDurationMs() const = 0;
  // The playback state's position in whole ms.
  virtual int64_t playbackPositionMs() const = 0;
  virtual bool isPlaying() const = 0;
  // Counts one network correction on the live display state.
  virtual void recordNetworkCorrection() = 0;
};

}  // namespace quorvel
