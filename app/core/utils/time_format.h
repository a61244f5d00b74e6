// Minute-of-day, time-range and hour-ruler texts in 12- or 24-hour form.
#pragma once

#include <QtCore/QString>

namespace quorvel {

struct TimeFormat {
  // Whether the system's locale writes times with the 24-hour clock.
  static bool is24HourFormat();
  // "09:05" / "9:05 AM"; minute 1440 (hour 24) is "24:00" / "12:00 AM".
  static QString formatMinutes(int minutes, bool use24Hour);
  static QString formatTimeRange(int start, int end, bool use24Hour);
  // "13:00" / "1 PM"; 0 and 24 are "12 AM" in 12-hour form, 24 is "24:00" in 24-hour form.
  static QString formatHourLabel(int hour, bool use24Hour);
};

}  // namespace quorvel
