/*
 * Answers network sync's questions about the live output by reading playback state and live
 * display control at each call, without keeping copies.
 */
#include "app/providers/live_show/live_output_adapter.h"

#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/playback/playback_notifier.h"

namespace quorvel {

int64_t LiveOutputAdapter::masterGroupDurationMs() const {
  // Without a master group the length reads as 0.
  const auto master = playback_.state().masterGroup();
  return master ? master->durationMs : 0;
}

int64_t LiveOutputAdapter::playbackPositionMs() const { return playback_.state().position.count(); }

bool LiveOutputAdapter::isPlaying() const { return playback_.state().isPlaying; }

std::optional<OutputProgress> LiveOutputAdapter::outputProgress() const {
  const std::optional<VideoPlayed> played = live_.primaryPlayed();
  // Progress needs both figures; if the surface cannot tell what is drawable, nothing is reported
  // rather than half an answer.
  if (!played || !played->drawableMs) return std::nullopt;
  return OutputProgress{played->playedMs, *played->drawableMs};
}

void LiveOutputAdapter::recordNetworkCorrection() { live_.recordNetworkCorrection(); }

}  // namespace quorvel
