// The time-of-day schedule: one day schedule per day type; everyDay covers the other weekdays.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QDateTime>

#include "app/core/models/day_schedule.h"

namespace quorvel {

class Schedule {
 public:
  // Stored order; holds an everyDay entry after parsing or creating a default. The key of each
  // entry equals the dayType of its value.
  InsertionMap<DayType, DaySchedule> daySchedules;

  static Schedule defaultSchedule(const std::string& allDayName = "All Day");

  // The day type's own schedule, else everyDay, else a fresh default everyDay schedule.
  DaySchedule getScheduleForDay(DayType dayType) const;
  DaySchedule getEffectiveScheduleForWeekday(int isoWeekday) const;
  // The first day schedule, in stored order, that holds the scene with this id; none when no day
  // holds it.
  const DaySchedule* dayHoldingScene(const std::string& sceneId) const;
  // The scene on air at a local time, or none in a gap.
  std::optional<ScheduleScene> getCurrentScene(const QDateTime& localTime) const;
  // Minutes to the covering scene's end less the seconds already past in this minute; none in
  // a gap. Wall-clock arithmetic: the schedule service turns it into an absolute instant.
  std::optional<std::chrono::seconds> getTimeUntilNextTransition(const QDateTime& localTime) const;

  Schedule updateDaySchedule(const DaySchedule& daySchedule) const;
  Schedule removeDaySchedule(DayType dayType) const;

  bool isEmpty() const;
  bool isConfigured() const;

  // Scenes whose end minute comes before their start minute (an overnight 22:00-02:00 written
  // by hand): no minute of a day falls inside them, so they could never be on air. One line per
  // scene for the operator: "\"Night\" (Every Day) ends at 02:00, before it starts at 22:00".
  std::vector<std::string> scenesEndingBeforeStart() const;
  // A copy without those scenes; a day left without scenes gets one all-day scene.
  Schedule withoutScenesEndingBeforeStart() const;

  std::string toString() const;

  Json toJson() const;
  static Schedule fromJson(const Json& json);
};

}  // namespace quorvel
