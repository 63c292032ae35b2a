#include "vorkelan/date.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "today.h"

namespace vorkelan {
namespace {

struct DateCase {
  CivilDate date;
  long long number;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.date.year << "-" << c.date.month << "-" << c.date.day;
}

class DateNumberTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateNumberTest, CountsDaysSinceTheEndOf1899) {
  const DateCase& c = GetParam();
  EXPECT_EQ(DateNumber(c.date), c.number)
      << c.date.year << "-" << c.date.month << "-" << c.date.day;
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, DateNumberTest,
    ::testing::Values(DateCase{{1899, 12, 30}, 0}, DateCase{{1899, 12, 31}, 1},
                      DateCase{{1900, 1, 1}, 2},
                      DateCase{{1900, 3, 1}, 61},  // 1900 has no 29 February
                      DateCase{{2000, 3, 1}, 36586},  // 2000 has one
                      DateCase{{2024, 2, 29}, 45351},
                      DateCase{{2026, 12, 15}, 46371},
                      // Past the ends of a signed and an unsigned 32-bit
                      // count of seconds since 1970, and the last day of a
                      // four-digit year.
                      DateCase{{2038, 1, 20}, 50425}, DateCase{{2106, 2, 8}, 75280},
                      DateCase{{9999, 12, 31}, 2958465}));

// Noon UTC, so that the date is the same in every time zone less than
// twelve hours from UTC.
TEST(LocalDateAtTest, TellsTheDateAlsoPastThe32BitClock) {
  struct Case {
    std::int64_t seconds;
    CivilDate date;
  };
  for (const Case& c : {Case{1772366400, {2026, 3, 1}}, Case{2147601600, {2038, 1, 20}},
                        Case{4295073600, {2106, 2, 8}}}) {
    const CivilDate date = LocalDateAt(c.seconds);
    EXPECT_EQ(date.year, c.date.year) << c.seconds;
    EXPECT_EQ(date.month, c.date.month) << c.seconds;
    EXPECT_EQ(date.day, c.date.day) << c.seconds;
  }
}

// The date of the local clock, by the C library's calendar worked out
// apart; and the local one, not UTC's: in zones 26 hours apart the dates
// always differ.
TEST(LocalTodayTest, IsTheLocalDate) {
  EXPECT_EQ(DateNumber(LocalToday()), testing::TodaysNumberByTheClock());
#ifndef _WIN32
  const char* const set = std::getenv("TZ");
  const std::string old = set != nullptr ? set : "";
  long long east = 0, west = 0;
  for (const auto& [zone, number] : {std::pair{"EAST-14", &east}, std::pair{"WEST+12", &west}}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    *number = DateNumber(LocalToday());
    EXPECT_EQ(*number, testing::TodaysNumberByTheClock()) << zone;
  }
  if (set != nullptr) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_GE(east - west, 1);
  EXPECT_LE(east - west, 2);
#endif
}

TEST(LocalTodayTest, IsAPlausibleDate) {
  const CivilDate today = LocalToday();
  EXPECT_GE(today.year, 2024);
  EXPECT_GE(today.month, 1);
  EXPECT_LE(today.month, 12);
  EXPECT_GE(today.day, 1);
  EXPECT_LE(today.day, 31);
}

}  // namespace
}  // namespace vorkelan
