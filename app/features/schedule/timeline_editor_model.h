// The working copy of the timeline editor: one day's scenes as segments of a 24-hour bar whose
// boundaries the operator drags. A drag moves one boundary only, snapped to a 30- or 15-minute
// grid, and never leaves either scene at that boundary shorter than five minutes. Nothing leaves
// the editor before Save.
#pragma once

#include <QtGui/QColor>
#include <optional>
#include <vector>

#include "app/core/models/day_schedule.h"

namespace quorvel {

class TimelineEditorModel {
 public:
  // Each scene at a boundary keeps at least this many minutes.
  static constexpr int kMinSceneMinutes = 5;

  explicit TimelineEditorModel(const DaySchedule& day);

  const std::vector<ScheduleScene>& scenes() const { return scenes_; }
  // Handles are offered while every scene could still get 30 minutes (up to 48 scenes).
  bool isDraggable() const;
  // 30 minutes for up to 12 scenes, else 15.
  int snapIntervalMinutes() const;
  // The colour of scene i (six, cycling), without the opacity the bar draws it with.
  static QColor sceneColour(int index);

  // A press on the handle of boundary i (between scenes i and i + 1) at pointer x.
  void dragStart(int boundary, double pointerX);
  // The pointer moved to x; `pixelsPerMinute` is the bar's scale. True when the boundary moved.
  bool dragUpdate(int boundary, double pointerX, double pixelsPerMinute);
  void dragEnd();
  std::optional<int> draggingBoundary() const { return draggingIndex_; }

  // Every scene gets 1440 / n minutes, the first 1440 % n one more, end to end from minute 0.
  void distributeEvenly();
  // What Save answers: the working scenes under the day type edited.
  DaySchedule result() const;

 private:
  DayType dayType_;
  std::vector<ScheduleScene> scenes_;
  std::optional<int> draggingIndex_;
  std::optional<double> dragStartX_;
  std::optional<int> dragStartMinutes_;
};

}  // namespace quorvel
