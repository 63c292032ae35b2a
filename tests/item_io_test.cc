/*
 * Tests ItemReader and ItemWriter against memory and scratch files. The reader is checked on how
 * it splits bytes into lines (blank lines and leading blanks skipped, lone CRs dropped, an EOF
 * byte before a line ending the data), how it numbers physical lines, and how it reads across
 * buffer boundaries. The writer is checked for ending each line with CR LF, emptying an existing
 * file on open, and passing lines larger than its buffer. Open on a missing file reports by
 * throwing Failure.
 */
#include "vorkelan/item_io.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace vorkelan {
namespace {

using Lines = std::vector<std::string>;

// Each ReadLine yields one non-blank line, so the vector holds only lines with content.
Lines ReadAll(ItemReader& reader) {
  Lines lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  return lines;
}

struct CutCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class LineCuttingTest : public ::testing::TestWithParam<CutCase> {};

// AttachMemory feeds the case's bytes straight in, with no file on disk.
TEST_P(LineCuttingTest, FromMemory) {
  ItemReader reader;
  reader.AttachMemory(GetParam().bytes);
  EXPECT_EQ(ReadAll(reader), GetParam().lines);
}

// Ten thousand bytes with no break must come back as one whole line.
const std::string kTenThousand(10000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, LineCuttingTest,
    ::testing::Values(
        CutCase{"crlf", "A;x;\r\nB;y;\r\n", {"A;x;", "B;y;"}},
        CutCase{"lf", "A;x;\nB;y;\n", {"A;x;", "B;y;"}},
        CutCase{"no_final_break", "A;x;", {"A;x;"}},
        CutCase{"blank_lines_and_leading_blanks", "\r\n\r\n   \tA;x;\r\n\r\n", {"A;x;"}},
        CutCase{"lone_cr_dropped", "A;x\r;y;\n", {"A;x;y;"}},
        CutCase{"trailing_blanks_kept", "  A;x;  \r\n", {"A;x;  "}},
        CutCase{"eof_byte_ends_data", "A;x;\r\n\x1A\r\nB;y;\r\n", {"A;x;"}},
        CutCase{"eof_byte_among_blanks", "A;x;\r\n  \x1A" "B;y;\r\n", {"A;x;"}},
        CutCase{"eof_byte_inside_line_is_text", "A;x\x1Ay;\nB;", {"A;x\x1Ay;", "B;"}},
        CutCase{"control_bytes_are_blank", std::string("\0\x01\x1F A;\x01;\n", 9), {"A;\x01;"}},
        CutCase{"high_bytes_are_not_blank", "\xA0;x;\n", {"\xA0;x;"}},
        CutCase{"empty", "", {}},
        CutCase{"only_blanks", " \t\r\n\n ", {}},
        CutCase{"long_line", kTenThousand + "\r\n", {kTenThousand}}),
    [](const auto& info) { return std::string(info.param.name); });

class ItemFileTest : public testing::ScratchDir {};

// A file several reads long, with a line that straddles read boundaries and
// CRs right at them.
TEST_F(ItemFileTest, ReadsAcrossBufferBoundaries) {
  const std::size_t chunk = ItemReader::kBufferSize;
  // At 2 * chunk + 123 bytes, this line cannot fit in fewer than three reads.
  const std::string long_line(2 * chunk + 123, 'y');
  std::string bytes = "A;first;\r\n" + long_line + "\r\n";
  Lines expected = {"A;first;", long_line};
  // D lines are appended until the bytes fill more than three buffers, so later reads end at
  // arbitrary places inside short lines.
  for (int i = 0; bytes.size() < 3 * chunk; ++i) {
    const std::string line = "D;" + std::to_string(i) + ";";
    bytes += line + "\r\n";
    expected.push_back(line);
  }
  // A lone CR as the very last byte of the first read, inside the long line.
  bytes.insert(chunk - 1, "\r");

  testing::WriteBytes(dir_ / "big.csv", bytes);
  ItemReader reader;
  reader.Open(dir_ / "big.csv");
  EXPECT_EQ(ReadAll(reader), expected);
  reader.Close();
}

TEST_F(ItemFileTest, CountsPhysicalLines) {
  ItemReader reader;
  reader.AttachMemory("A;\r\n\r\n\n  B;\nC;");
  std::vector<long long> numbers;
  while (!reader.AtEnd()) {
    reader.ReadLine();
    numbers.push_back(reader.line_number());
  }
  EXPECT_EQ(numbers, (std::vector<long long>{1, 4, 5}));
}

TEST_F(ItemFileTest, OpenFailsForAMissingFile) {
  ItemReader reader;
  try {
    reader.Open(dir_ / "missing.csv");
    // Reached only if Open returns instead of throwing.
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status().kind(), ErrorKind::kNotFound);
    EXPECT_EQ(failure.status().reason(), "Soubor neexistuje.");
  }
}

TEST_F(ItemFileTest, WriteLineAddsCrLfAndNothingElse) {
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.WriteLine("hry;;;;n;");
  writer.WriteLine(std::string("ostatn\xED;", 8));
  writer.Close();
  // The 0xED byte is written as it came; only the CR LF is added.
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), std::string("hry;;;;n;\r\nostatn\xED;\r\n"));
}

TEST_F(ItemFileTest, WriterOpenEmptiesAnExistingFile) {
  testing::WriteBytes(dir_ / "out.csv", "old contents");
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.Close();
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), "");
}

TEST_F(ItemFileTest, WriterHandlesLinesLargerThanItsBuffer) {
  // Ten bytes more than the buffer holds, placed between two short lines so that neither neighbour
  // is lost or reordered.
  const std::string huge(ItemWriter::kBufferSize + 10, 'z');
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.WriteLine("a");
  writer.WriteLine(huge);
  writer.WriteLine("b");
  writer.Close();
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), "a\r\n" + huge + "\r\nb\r\n");
}

}  // namespace
}  // namespace vorkelan
