/*
 * Finds the day schedule and scene that apply at a local time, and makes edited or filtered copies
 * of a schedule. Both time queries first resolve the weekday to a day schedule, falling back to
 * everyDay, and then look for the scene covering the minute. The methods that change something
 * return a new Schedule and leave the object they are called on as it was.
 */
#include "app/core/models/schedule.h"

#include <cstdio>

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

// The result points into daySchedules, so it must not be kept across a change to that map or
// beyond the life of this schedule.
const DaySchedule* Schedule::dayHoldingScene(const std::string& sceneId) const {
  for (const auto& [type, day] : daySchedules)
    if (day.findScene(sceneId)) return &day;
  return nullptr;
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
  // With a scene ending at 10:00 (600) and a local time of 09:58:20, this gives (600 - 598) * 60 -
  // 20 = 100 seconds. Milliseconds are not subtracted.
  return std::chrono::seconds((s->endMinutes - minute) * 60 - t.second());
}

Schedule Schedule::updateDaySchedule(const DaySchedule& daySchedule) const {
  Schedule s = *this;
  // Filed under the value's own dayType, which keeps key and value in agreement.
  s.daySchedules.set(daySchedule.dayType, daySchedule);
  return s;
}

Schedule Schedule::removeDaySchedule(DayType dayType) const {
  // The everyDay entry is what other weekdays fall back to, so a request to remove it returns an
  // unchanged copy.
  if (dayType == DayType::everyDay) return *this;
  Schedule s = *this;
  s.daySchedules.erase(dayType);
  return s;
}

bool Schedule::isEmpty() const {
  // A second day entry counts as content by its presence, even when it holds no scenes.
  if (daySchedules.size() > 1) return false;
  const DaySchedule* d = daySchedules.find(DayType::everyDay);
  return d == nullptr || d->isEmpty();
}

bool Schedule::isConfigured() const {
  if (daySchedules.size() > 1) return true;
  const DaySchedule* d = daySchedules.find(DayType::everyDay);
  // A single everyDay scene does not count as configured, whatever it shows; a second scene or a
  // second day entry does.
  return d != nullptr && d->scenes.size() > 1;
}

namespace {
// The comparison is strict, so a scene that starts and ends on the same minute is neither reported
// nor dropped.
bool endsBeforeStart(const ScheduleScene& s) { return s.endMinutes < s.startMinutes; }

std::string clockText(int minuteOfDay) {
  // Wraps any value into 0-1439, negative ones included: 1500 becomes 60 and prints 01:00, -30
  // becomes 1410 and prints 23:30. An end of 1440 prints 00:00 here, where formatMinutesOfDay
  // prints 24:00.
  const int m = ((minuteOfDay % 1440) + 1440) % 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
  return buf;
}
}  // namespace

std::vector<std::string> Schedule::scenesEndingBeforeStart() const {
  std::vector<std::string> out;
  for (const auto& [type, day] : daySchedules) {
    for (const auto& s : day.scenes) {
      if (!endsBeforeStart(s)) continue;
      out.push_back("\"" + s.name + "\" (" + dayTypeDisplayName(type) + ") ends at " + clockText(s.endMinutes) +
                    ", before it starts at " + clockText(s.startMinutes));
    }
  }
  return out;
}

Schedule Schedule::withoutScenesEndingBeforeStart() const {
  Schedule out;
  for (const auto& [type, day] : daySchedules) {
    DaySchedule kept{day.dayType, {}};
    for (const auto& s : day.scenes)
      if (!endsBeforeStart(s)) kept.scenes.push_back(s);
    // Also fills a day that held no scenes to begin with.
    if (kept.scenes.empty()) kept.scenes.push_back(ScheduleScene::allDay("All Day"));
    out.daySchedules.set(type, std::move(kept));
  }
  return out;
}

std::string Schedule::toString() const {
  return "Schedule(" + std::to_string(daySchedules.size()) +
         " day schedules, configured: " + (isConfigured() ? "true" : "false") + ")";
}

}  // namespace quorvel
