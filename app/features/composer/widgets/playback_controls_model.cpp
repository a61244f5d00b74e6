/*
 * Turns the playback state into the slider, time text, play symbol and live button that the
 * controls show. The position is first folded into the clip and then feeds both the slider and the
 * text. The live button is settled in steps that return early: a live run gets Stop, a client
 * without a schedule a single button, and the rest the drop-down, whose entries carry callbacks
 * copied from the inputs. Nothing is kept between calls.
 */
#include "app/features/composer/widgets/playback_controls_model.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"

namespace quorvel {

// Parts of a second are cut off and negative times count as zero: 3,725,900 ms is 3725 s and gives
// 62:05.
QString formatPlaybackDuration(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(0, ms) / 1000;
  return QString("%1:%2").arg(seconds / 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
}

namespace {

// The position within the clip. A live run counts its position from its start (a client takes
// its server's count), while every clip on air loops: past the clip's length the outputs show a
// later pass over it, so the slider and the text show the position in that pass.
int64_t positionInClip(const PlaybackControlsInputs& in) {
  // The check on the length also keeps the remainder from dividing by zero. At 25,000 ms in a
  // 10,000 ms clip the result is 5,000, and at exactly 10,000 it is 0.
  if (in.isLive && in.durationMs > 0 && in.positionMs > 0) return in.positionMs % in.durationMs;
  return in.positionMs;
}

}  // namespace

PlaybackControlsModel buildPlaybackControls(const PlaybackControlsInputs& in, const AppLocalizations& l10n) {
  PlaybackControlsModel m;
  const int64_t d = in.durationMs;
  const int64_t position = positionInClip(in);
  // std::clamp needs an upper bound that is not below the lower one, so a negative length is
  // raised to 0.
  const int64_t p = std::clamp<int64_t>(position, 0, std::max<int64_t>(0, d));
  if (in.hasVideo && d > 0) {
    m.sliderMax = d;
    m.sliderValue = p;
  }
  m.sliderEnabled = in.hasVideo;
  m.timeText = formatPlaybackDuration(position) + " / " + formatPlaybackDuration(in.durationMs);
  m.showsPause = in.isPlaying;
  m.playPauseEnabled = in.hasVideo;

  // Controller mode outranks a live schedule in the label. The drop-down stays empty on this path.
  if (in.isLive) {
    m.liveButton = PlaybackControlsModel::LiveButton::stop;
    m.liveLabel = in.isControllerMode ? l10n.playback_stopController()
                  : in.isScheduleLive ? l10n.playback_stopSchedule()
                                      : l10n.playback_stopLive();
    m.stopIsOrange = in.isControllerMode;
    return m;
  }
  m.liveLabel = l10n.playback_goLive();
  if (!in.isScheduleConfigured && in.isClient) {
    m.liveButton = PlaybackControlsModel::LiveButton::single;
    m.liveEnabled = in.hasContent;
    return m;
  }
  m.liveButton = PlaybackControlsModel::LiveButton::dropdown;
  const bool interval = in.scheduleMode == ScheduleMode::interval;
  MenuEntry current;
  current.id = "goLiveCurrent";
  current.text = l10n.playback_goLiveCurrent();
  current.icon = Glyph::play;
  current.enabled = in.hasContent;
  current.action = interval ? in.onGoLiveWithIntervalCurrent : in.onGoLive;
  m.dropdown.push_back(current);
  if (in.isScheduleConfigured) {
    MenuEntry schedule;
    schedule.id = interval ? "goLiveBeginning" : "goLiveSchedule";
    schedule.text = interval ? l10n.playback_goLiveBeginning() : l10n.playback_goLiveSchedule();
    schedule.icon = interval ? Glyph::timer : Glyph::calendar;
    schedule.tone = MenuTone::info;
    schedule.action = interval ? in.onGoLiveWithInterval : in.onGoLiveWithSchedule;
    m.dropdown.push_back(schedule);
  }
  if (!in.isClient) {
    m.dropdown.push_back(MenuEntry::divider());
    MenuEntry controller;
    controller.id = "goLiveController";
    controller.text = l10n.playback_goLiveController();
    controller.icon = Glyph::remote;
    controller.tone = MenuTone::warning;
    controller.enabled = in.hasContent;
    controller.action = in.onGoLiveController;
    m.dropdown.push_back(controller);
  }
  return m;
}

}  // namespace quorvel
