/*
 * Converts proleptic Gregorian dates to Julian day numbers and back, and checks that year, month
 * and day form a real date between years 1 and 9999. Both conversions count years from March, so
 * February and its leap day end a year, and 719468 shifts a March-based count from year 0 to the
 * 1970 epoch.
 */
#include "calendar.h"

namespace tarvex_values {
namespace {

constexpr int64_t kJulianDayOf1970 = 2440588;

// 1900 is not a leap year, 2000 is.
bool leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool valid_date(int32_t year, int32_t month, int32_t day) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

// Days from civil and back: the era arithmetic of H. Hinnant's algorithms.
int64_t julian_day(int32_t year, int32_t month, int32_t day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01: y 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080; 584388
  // plus 135080 minus 719468 is 0, giving 2440588.
  return era * 146097 + day_of_era - 719468 + kJulianDayOf1970;
}

void date_of_julian_day(int64_t julian, int32_t* year, int32_t* month, int32_t* day) {
  const int64_t z = julian - kJulianDayOf1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  *day = static_cast<int32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int32_t>(year_of_era + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace tarvex_values
