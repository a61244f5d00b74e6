/*
 * Creates day schedules and answers lookups in them. Scenes are half-open minute ranges within a
 * day of 1440 minutes, and the lookups return pointers into the scenes vector, which stay usable
 * just as long as that vector is neither changed nor destroyed.
 */
#include "app/core/models/day_schedule.h"

namespace quorvel {

DaySchedule DaySchedule::defaultSchedule(DayType dayType, const std::string& allDayName) {
  return DaySchedule{dayType, {ScheduleScene::allDay(allDayName)}};
}

DaySchedule DaySchedule::copyFrom(const DaySchedule& source, DayType dayType) {
  DaySchedule d{dayType, {}};
  d.scenes.reserve(source.scenes.size());
  // Fresh ids keep the copied scenes distinguishable from their sources, since lookups and edits
  // go by id.
  for (const auto& s : source.scenes) d.scenes.push_back(s.copyWith({.id = newUuid()}));
  return d;
}

DaySchedule DaySchedule::fromIntervalScenes(const std::vector<IntervalScene>& scenes) {
  if (scenes.empty()) return defaultSchedule(DayType::everyDay);
  const int n = static_cast<int>(scenes.size());
  const int each = 1440 / n;
  DaySchedule d{DayType::everyDay, {}};
  for (int i = 0; i < n; ++i) {
    const IntervalScene& src = scenes[static_cast<size_t>(i)];
    ScheduleScene s;
    s.id = newUuid();
    s.name = src.name;
    s.startMinutes = i * each;
    // The last scene absorbs the remainder of the division: 7 scenes get 205 minutes each, except
    // the last, which runs from 1230 to 1440, 210 minutes.
    s.endMinutes = i == n - 1 ? 1440 : (i + 1) * each;
    s.displayMode = src.displayMode;
    s.canvasExtension = src.canvasExtension;
    s.contentItems = src.contentItems;
    s.audioEnabled = src.audioEnabled;
    s.waitForVideos = src.waitForVideos;
    d.scenes.push_back(std::move(s));
  }
  return d;
}

const ScheduleScene* DaySchedule::getSceneForMinutes(int minute) const {
  for (const auto& s : scenes) {
    // The end is exclusive, so a minute on a boundary belongs to the later scene, and minute 1440
    // finds none in a day that ends there.
    if (s.startMinutes <= minute && minute < s.endMinutes) return &s;
  }
  return nullptr;
}

const ScheduleScene* DaySchedule::findScene(const std::string& id) const {
  for (const auto& s : scenes) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool DaySchedule::hasContent() const {
  for (const auto& s : scenes) {
    if (s.hasContent()) return true;
  }
  return false;
}

// A day with no scenes at all answers false here.
bool DaySchedule::isEmpty() const { return scenes.size() == 1 && !hasContent(); }

std::string DaySchedule::toString() const {
  return "DaySchedule(" + dayTypeDisplayName(dayType) + ", " + std::to_string(scenes.size()) + " scenes)";
}

}  // namespace quorvel
