/*
 * Converts enumeration members to display names, weekdays to day types and refresh settings to
 * durations. Most names come from tables indexed by the member's position, so a table and its
 * enumeration must change together and keep the same order.
 */
#include "app/core/models/model_enums.h"

#include "app/core/models/content_kind.h"

namespace quorvel {

DayType dayTypeFromWeekday(int isoWeekday) {
  // everyDay holds index 0, so Monday to Sunday fall on 1 to 7 and the ISO number can be cast
  // directly.
  if (isoWeekday >= 1 && isoWeekday <= 7) return static_cast<DayType>(isoWeekday);
  return DayType::everyDay;
}

std::string dayTypeDisplayName(DayType d) {
  static constexpr std::array<const char*, 8> n = {"Every Day", "Monday", "Tuesday",  "Wednesday",
                                                   "Thursday",  "Friday", "Saturday", "Sunday"};
  // at() throws std::out_of_range for a value beyond the table instead of reading past its end;
  // the other tables here rely on this as well.
  return n.at(static_cast<size_t>(d));
}

std::string scheduleModeDisplayName(ScheduleMode m) {
  return m == ScheduleMode::timeOfDay ? "Time of Day" : "Interval";
}

std::string webRefreshDisplayName(WebRefreshInterval r) {
  static constexpr std::array<const char*, 4> n = {"Never", "Every 15 minutes", "Every 30 minutes", "Every hour"};
  return n.at(static_cast<size_t>(r));
}

std::string displayModeDisplayName(DisplayMode m) {
  static constexpr std::array<const char*, 3> n = {"Independent", "Mirrored", "Spanned"};
  return n.at(static_cast<size_t>(m));
}

// This name comes from the content kind entry, not from a table here.
std::string contentTypeDisplayName(ContentType t) { return std::string(contentKind(t).displayName); }

std::string contentFitModeDisplayName(ContentFitMode f) {
  static constexpr std::array<const char*, 3> n = {"Fit", "Fill", "Stretch"};
  return n.at(static_cast<size_t>(f));
}

std::optional<std::chrono::minutes> webRefreshDuration(WebRefreshInterval r) {
  switch (r) {
    case WebRefreshInterval::never: return std::nullopt;
    case WebRefreshInterval::fifteenMinutes: return std::chrono::minutes(15);
    case WebRefreshInterval::thirtyMinutes: return std::chrono::minutes(30);
    case WebRefreshInterval::oneHour: return std::chrono::minutes(60);
  }
  // Covers a value outside the enumeration, which is treated like never: no reload period.
  return std::nullopt;
}

}  // namespace quorvel
