// Dates as the tables store them: proleptic Gregorian, and Julian day
// numbers for date-times (day 2440588 is 1970-01-01).
#pragma once

#include <cstdint>

namespace tarvex_values {

bool valid_date(int32_t year, int32_t month, int32_t day);
int64_t julian_day(int32_t year, int32_t month, int32_t day);
void date_of_julian_day(int64_t julian, int32_t* year, int32_t* month, int32_t* day);

}  // namespace tarvex_values
