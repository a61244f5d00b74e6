// The playback controls under the canvas: position slider, play and pause, and the Go Live
// control. This piece of work fixes their inputs; the controls are built with the canvas and
// panels, and a placeholder stands in their place until then.
#pragma once

#include <functional>
#include <optional>

#include "app/core/models/model_enums.h"
#include "app/core/widgets/placeholder_view.h"

namespace quorvel {

struct PlaybackControlsInputs {
  int64_t durationMs = 0;
  int64_t positionMs = 0;
  bool isPlaying = false;
  bool hasContent = false;
  bool hasVideo = false;
  bool isLive = false;
  bool isScheduleLive = false;
  bool isScheduleConfigured = false;
  ScheduleMode scheduleMode = ScheduleMode::timeOfDay;
  std::function<void()> onPlayPause;
  std::function<void(int64_t positionMs)> onSeek;
  std::function<void()> onGoLive;
  std::function<void()> onGoLiveWithSchedule;
  std::function<void()> onGoLiveWithInterval;
  std::function<void()> onGoLiveWithIntervalCurrent;
  std::function<void()> onGoLiveControllerWithSchedule;
  std::function<void()> onStop;
  bool isClient = false;
  bool isControllerMode = false;
};

class UnifiedPlaybackControls : public PlaceholderView {
 public:
  explicit UnifiedPlaybackControls(QWidget* parent = nullptr);
  void setInputs(const PlaybackControlsInputs& inputs) { inputs_ = inputs; }
  const PlaybackControlsInputs& inputs() const { return inputs_; }

 private:
  PlaybackControlsInputs inputs_;
};

}  // namespace quorvel
