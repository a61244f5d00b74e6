// What network sync reads of the live output, over the playback state and live display control.
#pragma once

#include "app/core/sync/live_output_ports.h"

namespace quorvel {

class LiveDisplayNotifier;
class PlaybackNotifier;

class LiveOutputAdapter : public LiveOutputPorts {
 public:
  LiveOutputAdapter(PlaybackNotifier& playback, LiveDisplayNotifier& live) : playback_(playback), live_(live) {}
  int64_t masterGroupDurationMs() const override;
  int64_t playbackPositionMs() const override;
  bool isPlaying() const override;
  std::optional<OutputProgress> outputProgress() const override;
  void recordNetworkCorrection() override;

 private:
  PlaybackNotifier& playback_;
  LiveDisplayNotifier& live_;
};

}  // namespace quorvel
