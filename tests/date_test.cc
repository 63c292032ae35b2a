#include "vorkelan/date.h"

#include <ostream>

#include <gtest/gtest.h>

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
                      DateCase{{2026, 12, 15}, 46371}));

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
