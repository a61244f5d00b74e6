// What network sync reads of the live engine and tells it. The live engine implements this when
// it lands; until then the null engine answers "nothing playing".
#pragma once

#include <cstdint>

namespace quorvel {

class LiveEnginePorts {
 public:
  virtual ~LiveEnginePorts() = default;
  // Duration of the playback state's master sync group (the longest); 0 when there is none.
  virtual int64_t masterGroupDurationMs() const = 0;
  // The playback state's position in whole ms.
  virtual int64_t playbackPositionMs() const = 0;
  virtual bool isPlaying() const = 0;
  // Counts one network correction on the live display state.
  virtual void recordNetworkCorrection() = 0;
};

class NullLiveEngine : public LiveEnginePorts {
 public:
  int64_t masterGroupDurationMs() const override { return 0; }
  int64_t playbackPositionMs() const override { return 0; }
  bool isPlaying() const override { return false; }
  void recordNetworkCorrection() override {}
};

}  // namespace quorvel
