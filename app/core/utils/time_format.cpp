/*
 * Turns minutes of the day and whole hours into text; the caller chooses the clock, and
 * is24HourFormat tells what the system's locale prefers.
 */
#include "app/core/utils/time_format.h"

#include <QtCore/QLocale>

namespace quorvel {

bool TimeFormat::is24HourFormat() {
  const QString f = QLocale::system().timeFormat(QLocale::ShortFormat);
  // Qt writes the AM/PM marker of a time format with the letter a: "h:mm AP" is a 12-hour format,
  // "HH:mm" is not.
  return !f.contains('a', Qt::CaseInsensitive);
}

QString TimeFormat::formatMinutes(int minutes, bool use24Hour) {
  const int hour = minutes / 60;
  const int minute = minutes % 60;
  // Without this case the end of the day, 1440, would read "12:00 PM" on the 12-hour clock, since
  // 24 - 12 is 12 and 24 is not below 12.
  if (hour == 24) return use24Hour ? QStringLiteral("24:00") : QStringLiteral("12:00 AM");
  const QString mm = QString("%1").arg(minute, 2, 10, QChar('0'));
  if (use24Hour) return QString("%1:%2").arg(hour, 2, 10, QChar('0')).arg(mm);
  // Minute 785 is hour 13, minute 5, and gives "1:05 PM"; hour 0 shows as 12.
  const int h12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
  return QString("%1:%2 %3").arg(h12).arg(mm, hour < 12 ? "AM" : "PM");
}

QString TimeFormat::formatTimeRange(int start, int end, bool use24Hour) {
  return formatMinutes(start, use24Hour) + " - " + formatMinutes(end, use24Hour);
}

QString TimeFormat::formatHourLabel(int hour, bool use24Hour) {
  if (use24Hour) return QString("%1:00").arg(hour, 2, 10, QChar('0'));
  if (hour == 0 || hour == 24) return QStringLiteral("12 AM");
  if (hour == 12) return QStringLiteral("12 PM");
  if (hour < 12) return QString("%1 AM").arg(hour);
  return QString("%1 PM").arg(hour - 12);
}

}  // namespace quorvel
