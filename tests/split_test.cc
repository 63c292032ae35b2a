/*
 * Tests the line splitter and line converter: SplitLine filling a TPolozka record, CategoryWord
 * mapping a code byte to a word, and ConvertLine writing the new layout through an ItemWriter into
 * a MemoryFile. Each conversion case is checked two ways, by ConvertLine directly and by SplitLine
 * followed by ComposeLine. A random test requires the two ways to agree on many generated lines.
 */
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorkelan/convert.h"
#include "line_io.h"
#include "memory_file.h"

namespace vorkelan {
namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
  std::string line;
  std::string category;
  std::string field1, field2, field3;
  Fields more;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SplitLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLineTest, FillsEveryField) {
  const SplitCase& c = GetParam();
  TPolozka item;
  SplitLine(c.line, item);
  EXPECT_EQ(item.Category, c.category);
  EXPECT_EQ(item.Field1, c.field1);
  EXPECT_EQ(item.Field2, c.field2);
  EXPECT_EQ(item.Field3, c.field3);
  EXPECT_EQ(item.MoreFields, c.more);
}

// The expected values show the rules. The category is the first byte, or a space when the line has
// no ';'. Then come three fixed fields, then extra fields, each ending at a ';'. So
// "V;1;2;3;4;5;6" keeps 4 and 5 but drops the unterminated 6.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitLineTest,
    ::testing::Values(
        SplitCase{"A;x;y;z;", "A", "x", "y", "z", {}},
        SplitCase{"A;x;y;z", "A", "x", "y", "", {}},  // text after the last ';' is no field
        SplitCase{"D;x;", "D", "x", "", "", {}},
        SplitCase{"Hudba;x;;;", "H", "x", "", "", {}},  // only the first byte counts
        SplitCase{"V;1;2;3;4;5;6;", "V", "1", "2", "3", {"4", "5", "6"}},
        SplitCase{"V;1;2;3;4;5;6", "V", "1", "2", "3", {"4", "5"}},
        SplitCase{"V;1;2;3;;", "V", "1", "2", "3", {""}},
        SplitCase{"no semicolon at all", " ", "", "", "", {}},
        SplitCase{" A;x;", " ", "x", "", "", {}},  // the caller passed the space
        SplitCase{"\xE8" "e\xB9tina;\"q\"; sp ;", "\xE8", "\"q\"", " sp ", "", {}}));

// A line starting with ';' throws a Failure whose status kind is kSemicolonLine, rather than
// producing an empty category.
TEST(SplitLineTest, LineBeginningWithSemicolonFails) {
  TPolozka item;
  try {
    SplitLine(";x;y;", item);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status().kind(), ErrorKind::kSemicolonLine);
  }
}

// Every field is reset on each split, so a short line leaves no values from a longer one.
TEST(SplitLineTest, ReusedRecordKeepsNothingOfTheEarlierLine) {
  TPolozka item;
  SplitLine("A;1;2;3;4;5;", item);
  SplitLine("B;", item);
  EXPECT_EQ(item.Category, "B");
  EXPECT_EQ(item.Field1, "");
  EXPECT_EQ(item.Field2, "");
  EXPECT_EQ(item.Field3, "");
  EXPECT_TRUE(item.MoreFields.empty());
}

// The copy's MoreFields stays {"4","5"} after the original is split again.
TEST(SplitLineTest, CopyOwnsItsFieldList) {
  TPolozka work;
  SplitLine("A;1;2;3;4;5;", work);
  const TPolozka copy = work;
  SplitLine("B;;;;x;", work);
  EXPECT_EQ(copy.MoreFields, (Fields{"4", "5"}));
}

TEST(CategoryWordTest, MapsTheFourLettersExactlyAndEverythingElseToOther) {
  EXPECT_EQ(CategoryWord('A'), "hudba");
  EXPECT_EQ(CategoryWord('D'), "data");
  EXPECT_EQ(CategoryWord('H'), "hry");
  EXPECT_EQ(CategoryWord('V'), "video");
  const std::string other("\x6F\x73\x74\x61\x74\x6E\xED", 7);  // Windows-1250
  // Only the four capitals are mapped. Lower case, digits, a space and a high byte all give the
  // same other word.
  for (char code : {'a', 'd', 'h', 'v', ' ', 'X', '1', '\xC1'}) {
    EXPECT_EQ(CategoryWord(code), other) << code;
  }
}

// Old line -> new line, with 45351 as the day number.
struct ConvertCase {
  std::string old_line;
  std::string new_line;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << '"' << c.old_line << '"'; }

class ConvertLineTest : public ::testing::TestWithParam<ConvertCase> {};

using testing::MemoryFile;

// The writer and its file are reused across calls. The data is cleared, the writer attached again
// and flushed each time, so the result holds only this line.
std::string ViaConvertLine(const std::string& line) {
  static MemoryFile file;  // one writer for all: its buffer is large
  static ItemWriter writer;
  file.data.clear();
  writer.Attach(&file, "memory");
  EXPECT_TRUE(ConvertLine(line, "45351", &writer));
  writer.Flush();
  return file.data;
}

// ComposeLine gives no line ending, so "\r\n" is added to match the writer's output.
std::string ViaRecord(const std::string& line) {
  TPolozka item;
  SplitLine(line, item);
  return ComposeLine(item, 45351) + "\r\n";
}

TEST_P(ConvertLineTest, ComposesTheNewLayout) {
  const ConvertCase& c = GetParam();
  EXPECT_EQ(ViaConvertLine(c.old_line), c.new_line + "\r\n");
  EXPECT_EQ(ViaRecord(c.old_line), c.new_line + "\r\n");
}

const std::string kOther("ostatn\xED", 7);

// In these cases the letter after Field3 is 'a' exactly when Field3 is not empty, and 45351
// follows it before any extra fields. A line already in the new layout is converted again with 'h'
// as an unknown code.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConvertLineTest,
    ::testing::Values(
        ConvertCase{"A;abc;def;ghi;j;k;", "hudba;abc;def;ghi;a;45351;j;k;"},
        ConvertCase{"X;abc;;", kOther + ";abc;;;n;45351;"},
        ConvertCase{"no semicolon", kOther + ";;;;n;45351;"},
        ConvertCase{"D;x;", "data;x;;;n;45351;"},
        ConvertCase{"H;a;b; ;", "hry;a;b; ;a;45351;"},  // a space is not empty
        ConvertCase{"a;x;", kOther + ";x;;;n;45351;"},
        ConvertCase{"V;1;2;3;4;5;6", "video;1;2;3;a;45351;4;5;"},
        ConvertCase{"V;1;2;3;;", "video;1;2;3;a;45351;;"},
        ConvertCase{"V;1;2;;tail", "video;1;2;;n;45351;"},
        ConvertCase{"hudba;abc;def;ghi;a;45000;j;k;",
                    kOther + ";abc;def;ghi;a;45351;a;45000;j;k;"}));

// The line is refused with nothing written; the conversion names its line
// number (see ConvertFileTest.LateSemicolonLine...).
TEST(ConvertLineTest, SemicolonLineIsRefusedWithNothingWritten) {
  // Nothing reaches the file even after a flush, so the refused line leaves no partial output.
  MemoryFile file;
  ItemWriter writer;
  writer.Attach(&file, "memory");
  EXPECT_FALSE(ConvertLine(";x;", "1", &writer));
  EXPECT_TRUE(writer.Flush().ok());
  EXPECT_EQ(file.data, "");
}

// The streaming composer and the record path must agree on any line.
TEST(ConvertLineTest, AgreesWithSplitLineAndComposeLineOnRandomLines) {
  // A fixed seed, so a failing line recurs on every run.
  std::mt19937 random(20261215);
  // ';' fills 3 of the 13 entries, so lines split into many fields; tabs, high bytes and NUL test
  // byte handling.
  const char alphabet[] = {';', ';', ';', 'A', 'D', 'H', 'V', 'x', ' ', '\t', '\xED', '\x1A', '\0'};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 23.
    std::string line(random() % 24, ' ');
    for (char& c : line) c = alphabet[random() % sizeof alphabet];
    // A leading ';' would be refused by ConvertLine and throw in SplitLine, so it is replaced.
    if (!line.empty() && line[0] == ';') line[0] = 'A';
    ASSERT_EQ(ViaConvertLine(line), ViaRecord(line)) << "line: " << line;
  }
}

}  // namespace
}  // namespace vorkelan
