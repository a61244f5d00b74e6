/*
 * Decides what the status bar shows and words it, as plain functions of the inputs and the text
 * catalogue. A status message wins outright and leaves both groups empty; otherwise a left and a
 * right group are assembled in display order, with optional entries only when their data is
 * present. Small helpers turn durations, offsets and ages into text before it goes into an item.
 * Items without a colour are the ones the widget lets react to the pointer, so leaving the colour
 * out is a choice of behaviour too.
 */
#include "app/features/composer/widgets/status_bar_model.h"

#include <QtCore/QStringList>
#include <cmath>

#include "app/core/theme/app_colors.h"
#include "app/features/composer/widgets/playback_controls_model.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// One frame at 60 frames per second, in milliseconds.
constexpr double kFrameMs60 = 16.67;

QColor blue() { return AppColors::info(); }
QColor grey() { return tones::muted; }

StatusItemModel item(StatusItemId id, Glyph icon, QString text, QString tooltip,
                     std::optional<QColor> colour = std::nullopt) {
  StatusItemModel m;
  m.id = id;
  m.icon = icon;
  m.text = std::move(text);
  m.tooltip = std::move(tooltip);
  m.colour = std::move(colour);
  return m;
}

QString sizeText(int w, int h) { return QString::number(w) + "x" + QString::number(h); }

std::vector<StatusItemModel> leftGroup(const StatusBarInputs& in, const AppLocalizations& l10n) {
  std::vector<StatusItemModel> out;
  out.push_back(item(StatusItemId::localCanvas, Glyph::aspectRatio, sizeText(in.localCanvasWidth, in.localCanvasHeight),
                     l10n.status_localCanvasSize()));
  // Shown only when both sides are known and differ from the local canvas: beside a local
  // 1920x1080, a global 3840x1080 appears and an equal one does not.
  if (in.globalCanvasWidth && in.globalCanvasHeight &&
      (*in.globalCanvasWidth != in.localCanvasWidth || *in.globalCanvasHeight != in.localCanvasHeight)) {
    out.push_back(item(StatusItemId::globalCanvas, Glyph::none, sizeText(*in.globalCanvasWidth, *in.globalCanvasHeight),
                       l10n.status_globalCanvasSize(), blue()));
  }
  out.push_back(item(StatusItemId::displays, Glyph::monitor, l10n.status_displayCount(in.displayCount),
                     l10n.status_connectedDisplays()));
  if (!in.warnings.empty()) {
    const StatusWarning& first = in.warnings.front();
    QString text = first.text;
    // The count leaves out the warning already named, so three warnings give the first one's text
    // and (+2). The icon and colour follow the first warning even if a later one is an error.
    if (in.warnings.size() > 1) text += " (+" + QString::number(in.warnings.size() - 1) + ")";
    QStringList all;
    for (const StatusWarning& w : in.warnings) all << w.text;
    out.push_back(item(StatusItemId::warnings, first.isError ? Glyph::error : Glyph::warning, text, all.join('\n'),
                       first.isError ? AppColors::error() : AppColors::warning()));
  }
  if (in.showDragHint) {
    out.push_back(item(StatusItemId::dragHint, Glyph::move, l10n.status_dragToReposition(),
                       l10n.status_dragToRepositionTooltip(), grey()));
  }
  // The first item has none, so a line stands only between neighbours.
  for (size_t i = 1; i < out.size(); ++i) out[i].dividerBefore = true;
  return out;
}

// The scene name must be set; rightGroup checks this before calling.
StatusItemModel scheduleSceneItem(const StatusBarInputs& in, const AppLocalizations& l10n) {
  QString text = *in.activeSceneName;
  QString tooltip = l10n.status_activeScheduleScene();
  if (in.timeUntilNextTransition) {
    const QString time = formatTimeToTransition(*in.timeUntilNextTransition, l10n);
    text += " (" + time + ")";
    tooltip = l10n.status_activeScheduleSceneNextTransition(time);
  }
  return item(StatusItemId::scheduleScene, Glyph::calendar, text, tooltip, blue());
}

StatusItemModel correctionsItem(const StatusBarInputs& in, const AppLocalizations& l10n) {
  const int count = in.totalSyncCorrections;
  // No corrections is success, 1 to 4 a warning, and 5 or more an error.
  const QColor colour = count == 0 ? AppColors::success() : count < 5 ? AppColors::warning() : AppColors::error();
  return item(StatusItemId::corrections, Glyph::syncProblem, l10n.status_correctionsCount(count),
              l10n.status_syncCorrectionsTooltip(count, formatLastCorrection(in.lastSyncCorrectionTime, in.now, l10n)),
              colour);
}

StatusItemModel qualityItem(const StatusBarInputs& in, const AppLocalizations& l10n) {
  const SyncQuality q = *in.networkQuality;
  const QString text = localizedSyncQuality(q, l10n);
  // The tolerance goes into the tooltip alone and carries its own leading space, so an unknown one
  // leaves no gap.
  const QString tolerance = in.networkToleranceMs ? " (" + QString::number(*in.networkToleranceMs) + "ms)" : QString();
  QColor colour = AppColors::success();
  // These starting values are the excellent grade; good lowers only the bars and keeps the success
  // colour.
  int bars = 4;
  switch (q) {
    case SyncQuality::excellent: break;
    case SyncQuality::good: bars = 3; break;
    case SyncQuality::fair:
      bars = 2;
      colour = AppColors::warning();
      break;
    case SyncQuality::poor:
      bars = 1;
      colour = AppColors::error();
      break;
  }
  StatusItemModel m =
      item(StatusItemId::syncQuality, Glyph::signalBars, text, l10n.status_syncQualityTooltip(text, tolerance), colour);
  m.signalBars = bars;
  return m;
}

// Said in the quality's place: a grade of the drift measured earlier would claim a sync that
// is not there.
StatusItemModel followIssueItem(const SyncFollowIssue& issue, const AppLocalizations& l10n) {
  QString text;
  switch (issue.kind) {
    case SyncFollowIssue::Kind::durationsDiffer: text = l10n.status_syncDurationsDiffer(); break;
    case SyncFollowIssue::Kind::serverSilent: text = l10n.status_syncNoWordFromServer(issue.silentSeconds); break;
    case SyncFollowIssue::Kind::noPositions: text = l10n.status_syncNoPositionsFromServer(issue.silentSeconds); break;
    case SyncFollowIssue::Kind::serverSceneMissing:
      // The index counts from 0 and the text from 1: index 0 reads as scene 1. It is widened to 64
      // bits before the addition.
      text = l10n.status_syncServerSceneMissing(int64_t{issue.serverSceneIndex} + 1);
      break;
  }
  // Uses the quality item's id, so the widget can keep the same item when an issue replaces a
  // grade and change only its look.
  return item(StatusItemId::syncQuality, Glyph::syncProblem, text, text, AppColors::error());
}

// The caller makes sure at least one figure is present. With both, the text reads like +12ms /
// 1.5ms and the tooltip holds a part for each, split by a line break.
StatusItemModel clientMetricsItem(const StatusBarInputs& in, const AppLocalizations& l10n) {
  QStringList parts;
  QString tooltip;
  if (in.clockOffsetMs) {
    const QString offset = formatClockOffset(*in.clockOffsetMs);
    parts << offset;
    tooltip = l10n.status_clockOffsetTooltip(offset);
  }
  if (in.networkJitterMs) {
    const QString jitter = formatJitter(*in.networkJitterMs);
    parts << jitter;
    if (!tooltip.isEmpty()) tooltip += '\n';
    tooltip += l10n.status_networkJitterTooltip(jitter, formatFrameEquivalent(*in.networkJitterMs, l10n));
  }
  return item(StatusItemId::clientMetrics, Glyph::timer, parts.join(" / "), tooltip, grey());
}

// The result may be empty. That is why the divider loop compares i + 1 with the size: subtracting
// 1 from an unsigned 0 would wrap to a huge number.
std::vector<StatusItemModel> rightGroup(const StatusBarInputs& in, const AppLocalizations& l10n) {
  std::vector<StatusItemModel> out;
  if (in.isControllerMode) {
    StatusItemModel m = item(StatusItemId::controllerMode, Glyph::remote, l10n.status_liveController(),
                             l10n.status_controllerModeTooltip(), AppColors::controllerMode());
    m.medium = true;
    out.push_back(m);
  }
  if (in.activeSceneName) out.push_back(scheduleSceneItem(in, l10n));
  // A controller run shows no corrections, even when live with video.
  if (in.isLive && !in.isControllerMode && in.hasVideo) out.push_back(correctionsItem(in, l10n));
  if (in.followIssue) {
    out.push_back(followIssueItem(*in.followIssue, l10n));
  } else if (in.networkQuality) {
    out.push_back(qualityItem(in, l10n));
  }
  if (in.clockOffsetMs || in.networkJitterMs) out.push_back(clientMetricsItem(in, l10n));
  // An empty status counts as none, so no item without words appears.
  if (in.networkSyncStatus && !in.networkSyncStatus->isEmpty()) {
    out.push_back(item(StatusItemId::networkStatus, Glyph::restart, *in.networkSyncStatus,
                       l10n.status_networkSyncStatus(), blue()));
  }
  if (in.updateResult && in.updateResult->updateAvailable && in.updateResult->updateInfo) {
    const QString version = QString::fromStdString(in.updateResult->updateInfo->current);
    StatusItemModel m = item(StatusItemId::update, Glyph::download, l10n.status_updateAvailable(version),
                             l10n.status_clickToDownloadUpdate(version), blue());
    m.medium = true;
    // The widget sends a click on any clickable item to the update callback, so marking another
    // item clickable would call that callback too.
    m.clickable = true;
    out.push_back(m);
  }
  if (in.hasVideo) {
    out.push_back(item(StatusItemId::duration, Glyph::film, formatStatusDuration(in.longestDurationMs),
                       l10n.status_longestVideoDuration()));
  }
  // Dividers stand between items only: the row never ends in a bare one.
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i].dividerAfter = true;
  return out;
}

}  // namespace

StatusBarModel buildStatusBar(const StatusBarInputs& in, const AppLocalizations& l10n) {
  StatusBarModel m;
  if (in.statusMessage) {
    m.message = in.statusMessage;
    return m;
  }
  m.left = leftGroup(in, l10n);
  m.right = rightGroup(in, l10n);
  return m;
}

QColor statusMessageColour(StatusMessageType type) {
  switch (type) {
    case StatusMessageType::info: return AppColors::info();
    case StatusMessageType::success: return AppColors::success();
    case StatusMessageType::warning: return AppColors::warning();
    case StatusMessageType::error: return AppColors::error();
  }
  // Reached only by a value outside the enum, which is shown as info.
  return AppColors::info();
}

Glyph statusMessageGlyph(StatusMessageType type) {
  switch (type) {
    case StatusMessageType::info: return Glyph::info;
    case StatusMessageType::success: return Glyph::check;
    case StatusMessageType::warning: return Glyph::warning;
    case StatusMessageType::error: return Glyph::error;
  }
  return Glyph::info;
}

// Zero alone gives the dashes; 500 ms reads 00:00.
QString formatStatusDuration(int64_t ms) { return ms == 0 ? QStringLiteral("--:--") : formatPlaybackDuration(ms); }

QString formatFrameEquivalent(double jitterMs, const AppLocalizations& l10n) {
  const double frames = jitterMs / kFrameMs60;
  if (frames < 0.5) return l10n.status_frameEquivLessThanHalf();
  if (frames < 1.0) return l10n.status_frameEquivSubFrame();
  if (frames < 1.5) return l10n.status_frameEquivAbout1();
  if (frames < 2.5) return l10n.status_frameEquivAbout2();
  return l10n.status_frameEquivAboutN(static_cast<qint64>(std::round(frames)));
}

// A minus sign comes with the number itself, so only zero and above get a plus: 0 reads +0ms.
QString formatClockOffset(int64_t ms) { return (ms >= 0 ? "+" : "") + QString::number(ms) + "ms"; }

QString formatJitter(double ms) { return QString::number(ms, 'f', 1) + "ms"; }

// Seconds are dropped and an overdue time counts as zero. 5430 s gives 1 hour and 30 minutes, 119
// s gives 1 minute, and 59 s less than one minute.
QString formatTimeToTransition(std::chrono::seconds remaining, const AppLocalizations& l10n) {
  const int64_t secs = std::max<int64_t>(0, remaining.count());
  const int64_t hours = secs / 3600;
  const int64_t minutes = (secs / 60) % 60;
  if (hours >= 1) return l10n.status_timeHoursMinutes(hours, minutes);
  if (minutes >= 1) return l10n.status_timeMinutes(minutes);
  return l10n.status_timeLessThanOneMinute();
}

QString formatLastCorrection(const std::optional<QDateTime>& last, const QDateTime& now, const AppLocalizations& l10n) {
  if (!last) return l10n.status_timeNever();
  // A correction stamped after `now` (the wall clock stepped back) counts as just made.
  const int64_t secs = std::max<int64_t>(0, last->msecsTo(now) / 1000);
  // Each unit is cut, not rounded: 90 s is 1 minute ago and 7300 s is 2 hours ago. Hours are the
  // largest unit, so 50 hours stay 50.
  if (secs < 60) return l10n.status_timeSecondsAgo(secs);
  if (secs / 60 < 60) return l10n.status_timeMinutesAgo(secs / 60);
  return l10n.status_timeHoursAgo(secs / 3600);
}

QString localizedSyncQuality(SyncQuality quality, const AppLocalizations& l10n) {
  switch (quality) {
    case SyncQuality::excellent: return l10n.status_syncQualityExcellent();
    case SyncQuality::good: return l10n.status_syncQualityGood();
    case SyncQuality::fair: return l10n.status_syncQualityFair();
    case SyncQuality::poor: return l10n.status_syncQualityPoor();
  }
  // A value outside the enum gives an empty text.
  return {};
}

}  // namespace quorvel
