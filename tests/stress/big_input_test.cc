// Contents far beyond what the other tests write: one line of 100 MiB, ten
// million ';'. They convert, or fail on their first line, in bounded time
// and memory (ctest's timeout; the stress stage's machine).
#include <string>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::WriteBytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

using testing::FixedDate;

struct BigCase {
  const char* name;
  std::string (*before)();
  ConvertOutcome outcome;
  std::string (*after)();  // the file afterwards; nullptr: as before
  const char* reason;      // on failure
};

void PrintTo(const BigCase& c, std::ostream* out) { *out << c.name; }

class BigInputTest : public testing::ScratchDir, public ::testing::WithParamInterface<BigCase> {};

TEST_P(BigInputTest, ConvertsOrFailsOnItsFirstLine) {
  const BigCase& c = GetParam();
  const auto file = dir_ / "items.csv";
  const std::string before = c.before();
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, before));
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, c.outcome) << result.status.Describe();
  if (c.outcome != ConvertOutcome::Converted) {
    EXPECT_EQ(result.status.reason(), c.reason);
  }
  // Compared by hand: a failure must not print a gigantic string.
  const std::string expected = c.after ? c.after() : before;
  const std::string got = ReadBytes(file);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the file does not hold what it should";
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Contents, BigInputTest,
    ::testing::Values(
        BigCase{"one_line_of_100_mib",
                [] { return "A;" + std::string(100 * kMiB, 'x') + ";"; },
                ConvertOutcome::Converted,
                [] { return "hudba;" + std::string(100 * kMiB, 'x') + ";;;n;45351;\r\n"; },
                ""},
        BigCase{"ten_million_semicolons", [] { return std::string(10000000, ';'); },
                ConvertOutcome::ReadFailed, nullptr, "Řádek 1 začíná středníkem."},
        BigCase{"a_and_ten_million_semicolons",
                [] { return "A" + std::string(10000000, ';'); }, ConvertOutcome::Converted,
                [] { return "hudba;;;;n;45351;" + std::string(10000000 - 4, ';') + "\r\n"; },
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
