// Minute-of-day and hour-ruler texts.
#include "app/core/utils/time_format.h"
#include "support/qv_test.h"

namespace {

using quorvel::TimeFormat;

// Hours 0 and 12 both read as 12 on the 12-hour clock: 750 is 12 × 60 + 30, hence 12:30 PM. The
// end of the day, 1440, wraps to 12:00 AM there but stays 24:00 on the other clock.
TEST(TimeFormat, MinutesAndHourLabelsInBothClocks) {
  struct Case {
    int minutes;
    bool h24;
    const char* text;
  };
  for (const Case& c : {Case{0, false, "12:00 AM"}, Case{750, false, "12:30 PM"}, Case{1440, false, "12:00 AM"},
                        Case{1439, true, "23:59"}, Case{65, true, "01:05"}, Case{1440, true, "24:00"},
                        Case{779, false, "12:59 PM"}, Case{780, false, "1:00 PM"}, Case{59, false, "12:59 AM"}}) {
    EXPECT_EQ(TimeFormat::formatMinutes(c.minutes, c.h24), QString(c.text)) << c.minutes << (c.h24 ? " 24h" : " 12h");
  }
  // The 12-hour label drops the minutes; the 24-hour one keeps them and pads the hour.
  struct Hour {
    int hour;
    bool h24;
    const char* text;
  };
  for (const Hour& c :
       {Hour{13, false, "1 PM"}, Hour{0, false, "12 AM"}, Hour{24, false, "12 AM"}, Hour{12, false, "12 PM"},
        Hour{11, false, "11 AM"}, Hour{24, true, "24:00"}, Hour{7, true, "07:00"}}) {
    EXPECT_EQ(TimeFormat::formatHourLabel(c.hour, c.h24), QString(c.text)) << c.hour;
  }
  // 540 / 60 = 9 and 1020 / 60 = 17.
  EXPECT_EQ(TimeFormat::formatTimeRange(540, 1020, true), "09:00 - 17:00");
}

}  // namespace
