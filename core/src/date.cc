#include "vorkelan/date.h"

#include <ctime>

namespace vorkelan {

// A 32-bit time_t runs out on 19 January 2038; from then on the clock's
// date would be wrong. 32-bit Windows keeps a 32-bit time_t beside the
// 64-bit __time64_t, which it uses instead.
#ifndef _WIN32
static_assert(sizeof(std::time_t) >= 8, "the date needs a 64-bit time_t (-D_TIME_BITS=64)");
#endif

namespace {

bool IsLeapYear(long long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

long long DayOfYear(const CivilDate& date) {
  static constexpr int kDaysBefore[12] = {0,   31,  59,  90,  120, 151,
                                          181, 212, 243, 273, 304, 334};
  long long t = kDaysBefore[date.month - 1] + date.day;
  if (date.month > 2 && IsLeapYear(date.year)) ++t;
  return t;
}

}  // namespace

long long DateNumber(const CivilDate& date) {
  const long long c = date.year - 1;
  return 365 * c + c / 4 - c / 100 + c / 400 + DayOfYear(date) - 693594;
}

CivilDate LocalDateAt(std::int64_t seconds) {
  std::tm local{};
#ifdef _WIN32
  const __time64_t at = seconds;
  _localtime64_s(&local, &at);
#else
  const std::time_t at = seconds;
  localtime_r(&at, &local);
#endif
  return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CivilDate LocalToday() {
#ifdef _WIN32
  return LocalDateAt(_time64(nullptr));
#else
  return LocalDateAt(std::time(nullptr));
#endif
}

}  // namespace vorkelan
