// The enumerations of the schedule and media model. The position of a member in its list is
// its index: the JSON format stores content type, fit mode, refresh interval and display mode by
// index, and schedule mode, day type and MIDI message type by member name.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class ContentType { video, image, webpage };
// The live output channel carries fit modes in another order (fit 1, fill 0, stretch 2); the
// live output converts.
enum class ContentFitMode { fit, fill, stretch };
enum class WebRefreshInterval { never, fifteenMinutes, thirtyMinutes, oneHour };
enum class DisplayMode { independent, mirrored, spanned };
enum class MidiMessageType { noteOn, controlChange, programChange };
enum class GoLiveScheduleType { timeOfDay, interval };
enum class ScheduleMode { timeOfDay, interval };
enum class DayType { everyDay, monday, tuesday, wednesday, thursday, friday, saturday, sunday };

// Member names (as written in JSON and in diagnostic texts) and the enumeration's own name.
template <typename E>
struct EnumInfo;

#define QV_ENUM_INFO(E, N, ...)                                             \
  template <>                                                               \
  struct EnumInfo<E> {                                                      \
    static constexpr std::string_view typeName = #E;                        \
    static constexpr std::array<std::string_view, N> names = {__VA_ARGS__}; \
  };

QV_ENUM_INFO(ContentType, 3, "video", "image", "webpage")
QV_ENUM_INFO(ContentFitMode, 3, "fit", "fill", "stretch")
QV_ENUM_INFO(WebRefreshInterval, 4, "never", "fifteenMinutes", "thirtyMinutes", "oneHour")
QV_ENUM_INFO(DisplayMode, 3, "independent", "mirrored", "spanned")
QV_ENUM_INFO(MidiMessageType, 3, "noteOn", "controlChange", "programChange")
QV_ENUM_INFO(GoLiveScheduleType, 2, "timeOfDay", "interval")
QV_ENUM_INFO(ScheduleMode, 2, "timeOfDay", "interval")
QV_ENUM_INFO(DayType, 8, "everyDay", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday")
#undef QV_ENUM_INFO

template <typename E>
constexpr int enumIndex(E e) {
  return static_cast<int>(e);
}
template <typename E>
constexpr int enumCount() {
  return static_cast<int>(EnumInfo<E>::names.size());
}
template <typename E>
std::optional<E> enumFromIndex(long long i) {
  if (i < 0 || i >= enumCount<E>()) return std::nullopt;
  return static_cast<E>(i);
}
template <typename E>
std::string enumName(E e) {
  return std::string(EnumInfo<E>::names.at(static_cast<size_t>(enumIndex(e))));
}
// Exact, case-sensitive match of a member name.
template <typename E>
std::optional<E> enumFromName(std::string_view name) {
  for (size_t i = 0; i < EnumInfo<E>::names.size(); ++i) {
    if (EnumInfo<E>::names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}
// Diagnostic form: the enumeration's name, a dot and the member ("ContentFitMode.fill").
template <typename E>
std::string enumToString(E e) {
  const std::string_view member = EnumInfo<E>::names.at(static_cast<size_t>(enumIndex(e)));
  std::string out;
  out.reserve(EnumInfo<E>::typeName.size() + 1 + member.size());
  out.append(EnumInfo<E>::typeName).append(".").append(member);
  return out;
}

// ISO weekday (1 Monday … 7 Sunday) to day type; any other number gives everyDay.
DayType dayTypeFromWeekday(int isoWeekday);

// Names for people in diagnostic texts (the catalogue's texts are for the interface).
std::string dayTypeDisplayName(DayType d);
std::string scheduleModeDisplayName(ScheduleMode m);
std::string webRefreshDisplayName(WebRefreshInterval r);
std::string displayModeDisplayName(DisplayMode m);
std::string contentTypeDisplayName(ContentType t);
std::string contentFitModeDisplayName(ContentFitMode f);

// Reload period of a web page; none for `never`.
std::optional<std::chrono::minutes> webRefreshDuration(WebRefreshInterval r);

}  // namespace quorvel
