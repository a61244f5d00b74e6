#include "app/core/models/schedule.h"

namespace quorvel {

Schedule Schedule::defaultSchedule(const std::string& allDayName) {
  Schedule s;
  s.daySchedules.set(DayType::everyDay, DaySchedule::defaultSchedule(DayType::everyDay, allDayName));
  return s;
}

DaySchedule Schedule::getScheduleForDay(DayType dayType) const {
  if (const DaySchedule* d = daySchedules.find(dayType)) return *d;
  if (const DaySchedule* d = daySchedules.find(DayType::everyDay)) return *d;
  return DaySchedule::defaultSchedule(DayType::everyDay);
}

DaySchedule Schedule::getEffectiveScheduleForWeekday(int isoWeekday) const {
  const DayType t = dayTypeFromWeekday(isoWeekday);
  if (const DaySchedule* d = daySchedules.find(t)) return *d;
  return getScheduleForDay(DayType::everyDay);
}

std::optional<ScheduleScene> Schedule::getCurrentScene(const QDateTime& localTime) const {
  const DaySchedule day = getEffectiveScheduleForWeekday(localTime.date().dayOfWeek());
  const QTime t = localTime.time();
  if (const ScheduleScene* s = day.getSceneForMinutes(t.hour() * 60 + t.minute())) return *s;
  return std::nullopt;
}

std::optional<std::chrono::seconds> Schedule::getTimeUntilNextTransition(const QDateTime& localTime) const {
  const DaySchedule day = getEffectiveScheduleForWeekday(localTime.date().dayOfWeek());
  const QTime t = localTime.time();
  const int minute = t.hour() * 60 + t.minute();
  const ScheduleScene* s = day.getSceneForMinutes(minute);
  if (!s) return std::nullopt;
  return std::chrono::seconds((s->endMinutes - minute) * 60 - t.second());
}

Schedule Schedule::updateDaySchedule(const DaySchedule& daySchedule) const {
  Schedule s = *this;
  s.daySchedules.set(daySchedule.dayType, daySchedule);
  return s;
}

Schedule Schedule::removeDaySchedule(DayType dayType) const {
  if (dayType == DayType::everyDay) return *this;
  Schedule s = *this;
  s.daySchedules.erase(dayType);
  return s;
}

bool Schedule::isEmpty() const {
  if (daySchedules.size() > 1) return false;
  const DaySchedule* d = daySchedules.find(DayType::everyDay);
  return d == nullptr || d->isEmpty();
}

bool Schedule::isConfigured() const {
  if (daySchedules.size() > 1) return true;
  const DaySchedule* d = daySchedules.find(DayType::everyDay);
  return d != nullptr && d->scenes.size() > 1;
}

std::string Schedule::toString() const {
  return "Schedule(" + std::to_string(daySchedules.size()) +
         " day schedules, configured: " + (isConfigured() ? "true" : "false") + ")";
}

}  // namespace quorvel
