// Editing operations on a day schedule. Each is a pure function from one day to the next that
// keeps the day tiled: scenes in time order, each ending where the next begins, from minute 0 to
// 1440. An operation that cannot be carried out returns the day unchanged; none reports an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/day_schedule.h"

namespace quorvel {

struct DayScheduleMutations {
  // The adding operations refuse a day that already holds this many scenes (5-minute slots).
  static constexpr int kMaxScenes = 288;
  // A neighbour never gives up its last minutes below this.
  static constexpr int kMinDonorMinutes = 5;
  // A scene shorter than this is widened by borrowing before it is split in two.
  static constexpr int kMinSplitMinutes = 10;

  static DaySchedule updateScene(const DaySchedule& day, const ScheduleScene& scene);
  static DaySchedule updateScenes(const DaySchedule& day, const std::vector<std::string>& ids,
                                  const std::function<ScheduleScene(const ScheduleScene&)>& transform);
  static DaySchedule addScene(const DaySchedule& day, const std::optional<std::string>& afterId,
                              const std::string& allDayName, const std::string& newSceneName);
  static DaySchedule addSceneBefore(const DaySchedule& day, const std::string& beforeId,
                                    const std::string& newSceneName);
  static DaySchedule splitScene(const DaySchedule& day, const std::string& id, int minute,
                                const std::string& newSceneName);
  static DaySchedule deleteScene(const DaySchedule& day, const std::string& id);
  // `ids` is a set: each id counts once, deleted in the order given.
  static DaySchedule deleteScenes(const DaySchedule& day, const std::vector<std::string>& ids);
  static DaySchedule duplicateScene(const DaySchedule& day, const std::string& id);
  static DaySchedule reorderScenes(const DaySchedule& day, int from, int to);
  static DaySchedule distributeEvenly(const DaySchedule& day);
  static bool isEvenlyDistributed(const DaySchedule& day);
};

}  // namespace quorvel
