#include "vorkelan/date.h"

#include <ctime>

namespace vorkelan {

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

CivilDate LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace vorkelan
