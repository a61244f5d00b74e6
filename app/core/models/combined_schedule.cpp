/*
 * Pairs a time-of-day schedule with an interval schedule, and activeMode selects the one whose
 * state counts. Copies carry both halves along, so switching the mode through copyWith() keeps the
 * settings of the idle half.
 */
#include "app/core/models/combined_schedule.h"

namespace quorvel {

CombinedSchedule CombinedSchedule::defaultSchedule(const std::string& allDayName, const std::string& defaultSceneName) {
  return CombinedSchedule{ScheduleMode::timeOfDay, Schedule::defaultSchedule(allDayName),
                          IntervalSchedule::defaultSchedule(defaultSceneName)};
}

CombinedSchedule CombinedSchedule::copyWith(const Changes& c) const {
  CombinedSchedule s = *this;
  if (c.activeMode) s.activeMode = *c.activeMode;
  if (c.timeOfDaySchedule) s.timeOfDaySchedule = *c.timeOfDaySchedule;
  if (c.intervalSchedule) s.intervalSchedule = *c.intervalSchedule;
  return s;
}

bool CombinedSchedule::isConfigured() const {
  if (activeMode == ScheduleMode::timeOfDay) return timeOfDaySchedule.isConfigured();
  // One interval scene has nothing to alternate with, so it takes at least two to count as
  // configured.
  return intervalSchedule.scenes.size() > 1;
}

std::string CombinedSchedule::toString() const {
  return "CombinedSchedule(mode: " + scheduleModeDisplayName(activeMode) +
         ", configured: " + (isConfigured() ? "true" : "false") + ")";
}

}  // namespace quorvel
