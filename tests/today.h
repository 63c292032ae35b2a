// Today's day number as the converter should write it, worked out apart
// from the library's own LocalToday and DateNumber, so that a test comparing
// the two has something to compare against; and a day fixed for the tests
// that need to know the bytes a conversion writes.
#ifndef VORKELAN_TESTS_TODAY_H_
#define VORKELAN_TESTS_TODAY_H_

#include <chrono>
#include <ctime>

#include "vorkelan/convert.h"

namespace vorkelan::testing {

// Whole days from 30 December 1899 to the local date of now: the C
// library's calendar gives the local date, and its count of seconds for that
// date at noon UTC gives the days since 1970 (day 25569).
inline long long TodaysNumberByTheClock() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::tm noon{};
  noon.tm_year = local.tm_year;
  noon.tm_mon = local.tm_mon;
  noon.tm_mday = local.tm_mday;
  noon.tm_hour = 12;
#ifdef _WIN32
  const std::time_t seconds = _mkgmtime(&noon);
#else
  const std::time_t seconds = timegm(&noon);
#endif
  return static_cast<long long>(seconds) / 86400 + 25569;
}

// Options that convert as on 29 February 2024, day 45351, whatever the
// clock says; through `env` (null: the system's file layer).
inline ConvertOptions FixedDate(Env* env = nullptr) {
  ConvertOptions options;
  options.env = env;
  options.today = [] { return CivilDate{2024, 2, 29}; };
  return options;
}

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_TODAY_H_
