/*
 * Holds the editable state of one interval scene and judges whether it can be saved. The minutes
 * are kept as text, from which the number and any matching preset are derived, so unfinished input
 * is held as typed. Manual mode overrides them: while it is set, no duration, preset or error is
 * reported. isValid() combines the name, the mode and the duration checks, and result() relies on
 * it before building a scene.
 */
#include "app/features/schedule/interval_scene_editor_model.h"

#include <algorithm>
#include <limits>

#include "app/features/schedule/scene_context_menu.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// A cue chosen on a scene without a duration shows this preset once the operator goes back.
constexpr int kCueFallbackPreset = 5;

std::optional<int> presetOf(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  const auto& presets = SceneContextMenu::kDurationPresets;
  if (std::find(std::begin(presets), std::end(presets), v) == std::end(presets)) return std::nullopt;
  return v;
}

}  // namespace

IntervalSceneEditorModel::IntervalSceneEditorModel(IntervalScene scene)
    : scene_(std::move(scene)),
      name_(QString::fromStdString(scene_.name)),
      isManual_(!scene_.durationMinutes),
      waitForVideos_(scene_.waitForVideos) {
  if (scene_.durationMinutes) {
    minutesText_ = QString::number(*scene_.durationMinutes);
    selectedPreset_ = presetOf(minutesText_);
  } else {
    minutesText_ = QString::number(kCueFallbackPreset);
    selectedPreset_ = kCueFallbackPreset;
  }
}

std::optional<int> IntervalSceneEditorModel::chosenPreset() const {
  if (isManual_) return std::nullopt;
  return selectedPreset_;
}

void IntervalSceneEditorModel::selectPreset(int minutes) {
  selectedPreset_ = minutes;
  minutesText_ = QString::number(minutes);
  isManual_ = false;
}

void IntervalSceneEditorModel::setManual() {
  isManual_ = true;
  selectedPreset_.reset();
}

// Typing a preset's number selects that preset too. Manual mode is left untouched; selectPreset()
// is what ends it.
void IntervalSceneEditorModel::setMinutesText(const QString& text) {
  minutesText_ = text;
  selectedPreset_ = presetOf(text);
}

std::optional<qint64> IntervalSceneEditorModel::currentDuration() const {
  if (isManual_) return std::nullopt;
  const QString t = minutesText_.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  // Read as 64 bits so that a number too big for an int, such as 3000000000, can still be compared
  // with the limits.
  const qint64 v = t.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<IntervalDurationError> IntervalSceneEditorModel::durationError() const {
  if (isManual_) return std::nullopt;
  const QString t = minutesText_.trimmed();
  if (t.isEmpty()) return std::nullopt;
  if (const std::optional<qint64> d = currentDuration()) {
    if (*d < kMinMinutes) return IntervalDurationError::tooShort;
    if (*d > kMaxMinutes) return IntervalDurationError::tooLong;
    return std::nullopt;
  }
  // Digits that failed to parse have overflowed 64 bits, as 99999999999999999999 does, and count
  // as too long. Other unreadable text gets no message, though isValid() still refuses it.
  const bool digitsOnly = std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  return digitsOnly ? std::optional(IntervalDurationError::tooLong) : std::nullopt;
}

QString IntervalSceneEditorModel::durationErrorText(IntervalDurationError error, const AppLocalizations& l10n) {
  switch (error) {
    case IntervalDurationError::tooShort: return l10n.schedule_errorMinTime(l10n.schedule_durationMinutes(kMinMinutes));
    case IntervalDurationError::tooLong: return l10n.schedule_errorMaxDuration(kMaxWholeDays);
  }
  return {};
}

bool IntervalSceneEditorModel::isValid() const {
  if (name_.trimmed().isEmpty()) return false;
  if (isManual_) return true;
  // Empty minutes raise no error, so the presence of a duration is tested separately.
  return currentDuration() && !durationError();
}

std::optional<IntervalScene> IntervalSceneEditorModel::result() const {
  if (!isValid()) return std::nullopt;
  IntervalScene::Changes c{.name = name_.trimmed().toStdString(), .waitForVideos = waitForVideos_};
  if (isManual_) {
    c.clearDuration = true;
  } else {
    // isValid() has already held the value to kMaxMinutes before this narrowing.
    c.durationMinutes = static_cast<int>(*currentDuration());
  }
  return scene_.copyWith(c);
}

}  // namespace quorvel
