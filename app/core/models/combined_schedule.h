// The whole schedule: the time-of-day and the interval schedule and which of them runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/models/interval_schedule.h"
#include "app/core/models/schedule.h"

namespace quorvel {

class CombinedSchedule {
 public:
  ScheduleMode activeMode = ScheduleMode::timeOfDay;
  Schedule timeOfDaySchedule;
  IntervalSchedule intervalSchedule;

  static CombinedSchedule defaultSchedule(const std::string& allDayName = "All Day",
                                          const std::string& defaultSceneName = "Scene 1");

  struct Changes {
    std::optional<ScheduleMode> activeMode = {};
    std::optional<Schedule> timeOfDaySchedule = {};
    std::optional<IntervalSchedule> intervalSchedule = {};
  };
  CombinedSchedule copyWith(const Changes& c) const;

  bool isConfigured() const;
  std::string toString() const;

  Json toJson() const;
  // Throws ScheduleFormatError (or nlohmann::json::exception from a caller's own parse).
  static CombinedSchedule fromJson(const Json& json);

  // The stored text form (JSON without indentation).
  std::string toJsonText() const;
};

// Reads the stored text form. Never throws: on failure `schedule` is empty and `error` says why,
// so the caller can keep the text aside and tell the operator.
struct CombinedScheduleParseResult {
  std::optional<CombinedSchedule> schedule;
  std::string error;
};
CombinedScheduleParseResult parseCombinedSchedule(std::string_view text);

}  // namespace quorvel
