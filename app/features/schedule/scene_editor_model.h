// The working state of the scene editor: a time-of-day scene's name, start, end and wait flag as
// the operator types them. Each time input is judged on its own as it changes; the start and end
// held are always the last valid ones, so Save stores a scene that still fits between the limits
// the caller gave (so that each neighbour keeps its minimum length).
#pragma once

#include <QtCore/QString>
#include <optional>
#include <variant>

#include "app/core/models/schedule_scene.h"

namespace quorvel {

class AppLocalizations;

// Why a time input is refused, in the order the rules are tried.
enum class SceneTimeError {
  hourRange,        // hour outside 0..24
  minuteRange,      // minute outside 0..59
  maxTime,          // 24 with minutes
  minTime,          // start before the earliest start allowed
  maxTimeValue,     // end after the latest end allowed
  mustBeBeforeEnd,  // start not before the end
  mustBeAfterStart  // end not after the start
};

class SceneEditorModel {
 public:
  SceneEditorModel(ScheduleScene scene, int minStartMinutes, int maxEndMinutes);

  const ScheduleScene& scene() const { return scene_; }
  int minStartMinutes() const { return minStartMinutes_; }
  int maxEndMinutes() const { return maxEndMinutes_; }

  // The texts the fields start with: the name, and hours and minutes as two digits (an end at
  // minute 1440 reads 24 and 00).
  QString initialName() const { return QString::fromStdString(scene_.name); }
  static QString twoDigits(int value);

  // A change in either field of one input: both fields are read again.
  void setStart(const QString& hour, const QString& minute);
  void setEnd(const QString& hour, const QString& minute);
  void setWaitForVideos(bool value) { waitForVideos_ = value; }

  int startMinutes() const { return startMinutes_; }
  int endMinutes() const { return endMinutes_; }
  bool waitForVideos() const { return waitForVideos_; }
  const std::optional<SceneTimeError>& startError() const { return startError_; }
  const std::optional<SceneTimeError>& endError() const { return endError_; }
  bool canSave() const { return !startError_ && !endError_; }

  // The message under an input (limits always in 24-hour form).
  QString errorText(SceneTimeError error, const AppLocalizations& l10n) const;
  // "0m", "45m", "2h", "1h 30m" (not translated).
  static QString formatDuration(int minutes);
  // The length of the scene the inputs give; none while either input is refused (the times held
  // then are not the ones the fields show).
  std::optional<QString> durationText() const;

  // The edited copy: the name without surrounding spaces, or `defaultName` when that leaves
  // nothing; every field but name, times and wait flag as it was.
  ScheduleScene result(const QString& nameText, const QString& defaultName) const;
  // The name Save uses for that field text.
  static QString savedName(const QString& nameText, const QString& defaultName);

 private:
  // Rules shared by both inputs; the time in minutes when they pass.
  static std::variant<int, SceneTimeError> readTime(const QString& hour, const QString& minute);

  ScheduleScene scene_;
  int minStartMinutes_;
  int maxEndMinutes_;
  int startMinutes_;
  int endMinutes_;
  bool waitForVideos_;
  std::optional<SceneTimeError> startError_;
  std::optional<SceneTimeError> endError_;
};

}  // namespace quorvel
