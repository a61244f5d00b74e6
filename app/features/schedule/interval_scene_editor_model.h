// The working state of the interval scene editor: the name, the duration (a preset, a number of
// minutes typed, or none for a manual cue) and the wait flag. Save is offered only while the
// state makes a sound scene: a name, and a duration of at least one minute unless it is a cue.
#pragma once

#include <QtCore/QString>
#include <limits>
#include <optional>

#include "app/core/models/interval_scene.h"

namespace quorvel {

class AppLocalizations;

// Why the minutes typed cannot be saved.
enum class IntervalDurationError {
  tooShort,  // below one minute
  tooLong    // more minutes than a duration holds
};

class IntervalSceneEditorModel {
 public:
  static constexpr qint64 kMinMinutes = 1;
  // A duration is stored as a whole number of minutes of the int the schedule keeps.
  static constexpr qint64 kMaxMinutes = std::numeric_limits<int>::max();
  // The same limit as the operator reads it: the whole days it holds (1491308, a little over 4000
  // years; a count of minutes that long means nothing to anyone).
  static constexpr qint64 kMaxWholeDays = kMaxMinutes / (24 * 60);

  explicit IntervalSceneEditorModel(IntervalScene scene);

  const IntervalScene& scene() const { return scene_; }
  const QString& name() const { return name_; }
  // The minutes field's text (kept, hidden, while a cue is chosen).
  const QString& minutesText() const { return minutesText_; }
  bool isManual() const { return isManual_; }
  // The preset chip shown as chosen; none while a cue is chosen or the minutes are no preset.
  std::optional<int> chosenPreset() const;
  bool waitForVideos() const { return waitForVideos_; }

  void setName(const QString& name) { name_ = name; }
  void selectPreset(int minutes);
  void setManual();
  // Typing in the minutes field: a number equal to a preset marks that preset.
  void setMinutesText(const QString& text);
  void setWaitForVideos(bool value) { waitForVideos_ = value; }

  // None for a cue, an empty field or one that is not a whole number.
  std::optional<qint64> currentDuration() const;
  // Why the minutes typed keep Save off; none while a cue is chosen, the field is empty or the
  // minutes are fine. Digits beyond what a number holds are too long.
  std::optional<IntervalDurationError> durationError() const;
  // The message under the minutes field: the shortest or the longest duration allowed.
  static QString durationErrorText(IntervalDurationError error, const AppLocalizations& l10n);
  bool isValid() const;
  // The edited copy, or none while the state is not valid. Id, display mode, canvas extension,
  // content, audio and MIDI mapping stay as they were.
  std::optional<IntervalScene> result() const;

 private:
  IntervalScene scene_;
  QString name_;
  QString minutesText_;
  bool isManual_;
  std::optional<int> selectedPreset_;
  bool waitForVideos_;
};

}  // namespace quorvel
