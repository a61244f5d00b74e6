/*
 * Edits a copy of one day's scenes by moving the minute where two neighbours meet. dragStart
 * stores the pointer and that boundary's minute; dragUpdate reckons from these stored values, not
 * from its own last step, so rounding does not add up over a drag; dragEnd clears them. A move
 * writes the end of one scene and the start of the next together.
 */
#include "app/features/schedule/timeline_editor_model.h"

#include <algorithm>
#include <cmath>

#include "app/core/models/day_schedule_mutations.h"

namespace quorvel {

namespace {

constexpr int kDayMinutes = 1440;

}  // namespace

TimelineEditorModel::TimelineEditorModel(const DaySchedule& day) : dayType_(day.dayType), scenes_(day.scenes) {}

// Whole division sets the limit: 48 scenes give 30 and can be dragged, 49 give 29 and cannot. The
// empty test comes first because the count is a divisor.
bool TimelineEditorModel::isDraggable() const {
  return !scenes_.empty() && kDayMinutes / static_cast<int>(scenes_.size()) >= 30;
}

int TimelineEditorModel::snapIntervalMinutes() const {
  return !scenes_.empty() && kDayMinutes / static_cast<int>(scenes_.size()) >= 120 ? 30 : 15;
}

QColor TimelineEditorModel::sceneColour(int index) {
  static const QColor kPalette[] = {QColor(0x21, 0x96, 0xF3), QColor(0x7B, 0x1F, 0xA2), QColor(0x00, 0x79, 0x6B),
                                    QColor(0xF5, 0x7C, 0x00), QColor(0xC2, 0x18, 0x5B), QColor(0x30, 0x3F, 0x9F)};
  return kPalette[index % 6];
}

void TimelineEditorModel::dragStart(int boundary, double pointerX) {
  if (boundary < 0 || boundary + 1 >= static_cast<int>(scenes_.size())) return;
  draggingIndex_ = boundary;
  dragStartX_ = pointerX;
  dragStartMinutes_ = scenes_[static_cast<size_t>(boundary)].endMinutes;
}

bool TimelineEditorModel::dragUpdate(int boundary, double pointerX, double pixelsPerMinute) {
  if (draggingIndex_ != boundary || !dragStartMinutes_ || pixelsPerMinute <= 0) return false;
  const auto i = static_cast<size_t>(boundary);
  // The whole travel since the press, in minutes (halves away from zero).
  const long delta = std::lround((pointerX - dragStartX_.value_or(0.0)) / pixelsPerMinute);
  int m = *dragStartMinutes_ + static_cast<int>(delta);
  // The minute itself is snapped, so a boundary off the grid jumps onto it at once.
  const int s = snapIntervalMinutes();
  // On a 30-minute grid, a boundary pressed at 480 and pulled by 50 minutes makes 530, which
  // rounds to 18 steps, or 540.
  m = static_cast<int>(std::lround(static_cast<double>(m) / s)) * s;
  // The limits are not snapped: a boundary pushed against one may rest off the grid.
  const int lower = scenes_[i].startMinutes + kMinSceneMinutes;
  const int upper = scenes_[i + 1].endMinutes - kMinSceneMinutes;
  // Two scenes that share fewer than ten minutes leave no room, and std::clamp must not be called
  // with crossed limits.
  if (upper < lower) return false;
  m = std::clamp(m, lower, upper);
  if (m == scenes_[i].endMinutes) return false;
  scenes_[i] = scenes_[i].copyWith({.endMinutes = m});
  scenes_[i + 1] = scenes_[i + 1].copyWith({.startMinutes = m});
  return true;
}

void TimelineEditorModel::dragEnd() {
  draggingIndex_.reset();
  dragStartX_.reset();
  dragStartMinutes_.reset();
}

void TimelineEditorModel::distributeEvenly() {
  DaySchedule day;
  day.dayType = dayType_;
  day.scenes = scenes_;
  scenes_ = DayScheduleMutations::distributeEvenly(day).scenes;
}

DaySchedule TimelineEditorModel::result() const {
  DaySchedule day;
  day.dayType = dayType_;
  day.scenes = scenes_;
  return day;
}

}  // namespace quorvel
