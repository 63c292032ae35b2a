// The day number written into every converted line.
#ifndef VORKELAN_DATE_H_
#define VORKELAN_DATE_H_

#include <cstdint>

namespace vorkelan {

// A day of the Gregorian calendar.
struct CivilDate {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
};

// Whole days since 30 December 1899: that day is 0, 1 January 1900 is 2.
// REQUIRES: `date` is a valid date of year 1 or later.
long long DateNumber(const CivilDate& date);

// The local calendar date (local time zone) at `seconds` since 1 January
// 1970 UTC, also past 2038 on 32-bit systems.
CivilDate LocalDateAt(std::int64_t seconds);

// Today's date by the local clock (local time zone).
CivilDate LocalToday();

}  // namespace vorkelan

#endif  // VORKELAN_DATE_H_
