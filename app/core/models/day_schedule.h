// The scenes of one day type, covering the minutes of the day.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/models/interval_scene.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

class DaySchedule {
 public:
  DayType dayType = DayType::everyDay;
  // In time order and contiguous from 0 to 1440 after any editing operation; parsing does not
  // check this. At least one scene after parsing or creating a default.
  std::vector<ScheduleScene> scenes;

  static DaySchedule defaultSchedule(DayType dayType, const std::string& allDayName = "All Day");
  // The source's scenes with new ids, under another day type.
  static DaySchedule copyFrom(const DaySchedule& source, DayType dayType);
  // One everyDay scene per interval scene, 1440 / count minutes each, the last to 1440.
  static DaySchedule fromIntervalScenes(const std::vector<IntervalScene>& scenes);

  // First scene in list order with start <= minute < end.
  const ScheduleScene* getSceneForMinutes(int minute) const;
  const ScheduleScene* findScene(const std::string& id) const;
  bool hasContent() const;
  bool isEmpty() const;  // exactly one scene and no content

  std::string toString() const;

  Json toJson() const;
  static DaySchedule fromJson(const Json& json);
};

}  // namespace quorvel
