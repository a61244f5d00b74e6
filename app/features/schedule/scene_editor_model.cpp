/*
 * Turns the texts of the time fields into minutes of the day and decides whether they may replace
 * the times held. readTime() yields either a time or the first rule broken; setStart() and
 * setEnd() then test the time against the caller's limit and the other held time. A refused input
 * changes just its error, so a start that was before the end stays before it. canSave() depends on
 * both errors, and result() copies the held values into the scene.
 */
#include "app/features/schedule/scene_editor_model.h"

#include "app/core/utils/time_format.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// An empty field, or one that is not a number, counts as 0.
int fieldValue(const QString& text) {
  bool ok = false;
  // toInt() also fails on a number too large for int, which then counts as 0 like other unreadable
  // text.
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

}  // namespace

// The later members read scene_, not the parameter, which has been moved from; this relies on
// scene_ being declared first. The given times are not checked against the limits here.
SceneEditorModel::SceneEditorModel(ScheduleScene scene, int minStartMinutes, int maxEndMinutes)
    : scene_(std::move(scene)),
      minStartMinutes_(minStartMinutes),
      maxEndMinutes_(maxEndMinutes),
      startMinutes_(scene_.startMinutes),
      endMinutes_(scene_.endMinutes),
      waitForVideos_(scene_.waitForVideos) {}

// Pads to at least two characters: 7 becomes 07, 24 stays 24.
QString SceneEditorModel::twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The order of the tests decides which error is shown: 25 and 70 give hourRange, not minuteRange.
// 24 and 00 pass as 1440, the end of the day, while 24 and 01 give maxTime.
std::variant<int, SceneTimeError> SceneEditorModel::readTime(const QString& hour, const QString& minute) {
  const int h = fieldValue(hour);
  const int m = fieldValue(minute);
  if (h < 0 || h > 24) return SceneTimeError::hourRange;
  if (m < 0 || m > 59) return SceneTimeError::minuteRange;
  if (h == 24 && m > 0) return SceneTimeError::maxTime;
  return h * 60 + m;
}

// With an earliest start of 480 and a held end of 600, 7:59 (479) gives minTime, 10:00 (600) gives
// mustBeBeforeEnd, and 8:00 to 9:59 are accepted. The comparison uses the held end, even while the
// end fields show a refused text.
void SceneEditorModel::setStart(const QString& hour, const QString& minute) {
  const auto read = readTime(hour, minute);
  if (const auto* e = std::get_if<SceneTimeError>(&read)) {
    startError_ = *e;
    return;
  }
  const int t = std::get<int>(read);
  if (t < minStartMinutes_) {
    startError_ = SceneTimeError::minTime;
  } else if (t < endMinutes_) {
    startMinutes_ = t;
    startError_.reset();
  } else {
    startError_ = SceneTimeError::mustBeBeforeEnd;
  }
}

// Mirrors setStart(): a time equal to maxEndMinutes_ is accepted, one equal to the held start is
// refused.
void SceneEditorModel::setEnd(const QString& hour, const QString& minute) {
  const auto read = readTime(hour, minute);
  if (const auto* e = std::get_if<SceneTimeError>(&read)) {
    endError_ = *e;
    return;
  }
  const int t = std::get<int>(read);
  if (t > maxEndMinutes_) {
    endError_ = SceneTimeError::maxTimeValue;
  } else if (t > startMinutes_) {
    endMinutes_ = t;
    endError_.reset();
  } else {
    endError_ = SceneTimeError::mustBeAfterStart;
  }
}

// Just the two limit errors need the model's own values, which is why this is not static. The
// return after the switch covers a value outside the enum.
QString SceneEditorModel::errorText(SceneTimeError error, const AppLocalizations& l10n) const {
  switch (error) {
    case SceneTimeError::hourRange: return l10n.schedule_errorHourRange();
    case SceneTimeError::minuteRange: return l10n.schedule_errorMinuteRange();
    case SceneTimeError::maxTime: return l10n.schedule_errorMaxTime();
    case SceneTimeError::minTime: return l10n.schedule_errorMinTime(TimeFormat::formatMinutes(minStartMinutes_, true));
    case SceneTimeError::maxTimeValue:
      return l10n.schedule_errorMaxTimeValue(TimeFormat::formatMinutes(maxEndMinutes_, true));
    case SceneTimeError::mustBeBeforeEnd: return l10n.schedule_errorMustBeBeforeEnd();
    case SceneTimeError::mustBeAfterStart: return l10n.schedule_errorMustBeAfterStart();
  }
  return {};
}

QString SceneEditorModel::formatDuration(int minutes) {
  // Zero and negative lengths both end here, so the division below works on positive numbers: 125
  // gives 2 and 5, shown as "2h 5m" without padding.
  if (minutes < 1) return QStringLiteral("0m");
  const int h = minutes / 60;
  const int m = minutes % 60;
  if (h == 0) return QStringLiteral("%1m").arg(m);
  if (m == 0) return QStringLiteral("%1h").arg(h);
  return QStringLiteral("%1h %2m").arg(h).arg(m);
}

std::optional<QString> SceneEditorModel::durationText() const {
  if (!canSave()) return std::nullopt;
  return formatDuration(endMinutes_ - startMinutes_);
}

QString SceneEditorModel::savedName(const QString& nameText, const QString& defaultName) {
  const QString trimmed = nameText.trimmed();
  return trimmed.isEmpty() ? defaultName : trimmed;
}

// Does not look at the errors: with a refused input it would return the last accepted times, so
// SceneEditorDialog::save() checks canSave() first.
ScheduleScene SceneEditorModel::result(const QString& nameText, const QString& defaultName) const {
  return scene_.copyWith({.name = savedName(nameText, defaultName).toStdString(),
                          .startMinutes = startMinutes_,
                          .endMinutes = endMinutes_,
                          .waitForVideos = waitForVideos_});
}

}  // namespace quorvel
