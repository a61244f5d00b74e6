// What the playback controls show, decided from their inputs alone: the seek slider's range,
// value and state, the time text, the play/pause symbol, and which live button stands on the
// right (Stop, the Go Live drop-down with its entries, or a single Go Live button).
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>

#include "app/core/models/model_enums.h"
#include "app/core/widgets/menu_model.h"

namespace quorvel {

class AppLocalizations;

struct PlaybackControlsInputs {
  int64_t durationMs = 0;
  // The players' position; during a live run, the run's position counted from its start (on a
  // client, its server's), which runs past the length of a clip that loops.
  int64_t positionMs = 0;
  bool isPlaying = false;
  bool hasContent = false;
  bool hasVideo = false;
  bool isLive = false;
  bool isScheduleLive = false;
  bool isScheduleConfigured = false;
  ScheduleMode scheduleMode = ScheduleMode::timeOfDay;
  bool isClient = false;
  bool isControllerMode = false;
  std::function<void()> onPlayPause;
  std::function<void(int64_t positionMs)> onSeek;
  std::function<void()> onGoLive;
  std::function<void()> onGoLiveWithSchedule;
  std::function<void()> onGoLiveWithInterval;
  std::function<void()> onGoLiveWithIntervalCurrent;
  std::function<void()> onGoLiveController;
  std::function<void()> onStop;
};

// Whole minutes (at least two digits, never capped at 60), ":" and whole seconds of the minute.
QString formatPlaybackDuration(int64_t ms);

struct PlaybackControlsModel {
  enum class LiveButton { stop, dropdown, single };

  int64_t sliderMax = 1;
  int64_t sliderValue = 0;
  bool sliderEnabled = false;
  QString timeText;
  bool showsPause = false;
  bool playPauseEnabled = false;
  LiveButton liveButton = LiveButton::dropdown;
  QString liveLabel;
  bool liveEnabled = true;
  bool stopIsOrange = false;
  MenuModel dropdown;  // the Go Live drop-down's entries
};

PlaybackControlsModel buildPlaybackControls(const PlaybackControlsInputs& in, const AppLocalizations& l10n);

}  // namespace quorvel
