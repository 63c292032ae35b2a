// Converting on threads of its own must give the very bytes that
// converting line by line gives, wherever the reads cut the file: the cases
// put lines, line breaks, blanks and 0x1A bytes right at the edges of reads.
#include "block_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "line_io.h"
#include "memory_file.h"

namespace vorkelan {
namespace {

constexpr std::size_t kRead = ItemReader::kBufferSize;
constexpr char kDate[] = "46372";

// A File to read `bytes` from.
class ReadOnlyMemory final : public testing::MemoryFile {
 public:
  explicit ReadOnlyMemory(std::string bytes) : bytes_(std::move(bytes)) {}
  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return Status();
  }

 private:
  const std::string bytes_;
  std::size_t pos_ = 0;
};

struct Pass {
  std::string output;
  long long lines = 0;
  long long bad_line = 0;  // where a line begins with ';', 0 if none
  std::string failure;     // what went wrong outside the lines; empty if nothing
};

// The line loop as the conversion runs it. With `threads` > 0 the lines are
// converted in blocks, and here only checked, as they are read. `only_old`
// keeps the lines already in the new layout.
Pass Convert(const std::string& bytes, int threads, bool only_old = false) {
  ReadOnlyMemory in(bytes);
  testing::MemoryFile out;
  ItemReader reader;
  reader.Attach(&in, "in");
  ItemWriter writer;
  Pass pass;
  if (const Status attached = writer.Attach(&out, "out", ItemWriter::Mode::kBackground);
      !attached.ok()) {
    pass.failure = "attaching the writer: " + attached.Describe();
    return pass;
  }
  {
    std::unique_ptr<BlockConverter> blocks;
    if (threads > 0) {
      blocks = std::make_unique<BlockConverter>(writer, kDate, threads, only_old);
      if (const Status started = blocks->Start(); !started.ok()) {
        pass.failure = "starting the threads: " + started.Describe();
        return pass;
      }
      reader.set_buffers(blocks.get());
    }
    while (!reader.AtEnd()) {
      const std::string_view line = reader.ReadLine();
      if (!ConvertLine(line, kDate, blocks ? nullptr : &writer, only_old, reader.line_end())) {
        pass.bad_line = reader.line_number();
        return pass;  // the conversion fails; the blocks are dropped
      }
      if (blocks) blocks->Add(line, reader.line_end());
      ++pass.lines;
    }
    if (!reader.status().ok()) {
      pass.failure = "reading: " + reader.status().Describe();
      return pass;
    }
    const Status written = blocks ? blocks->Finish() : writer.Flush();
    if (!written.ok()) {
      pass.failure = "writing: " + written.Describe();
      return pass;
    }
    if (blocks && !blocks->failure().ok()) {
      pass.failure = "the threads: " + blocks->failure().Describe();
      return pass;
    }
  }
  pass.output = out.data;
  return pass;
}

// Short lines of every kind, `size` bytes of them, whole lines but for the
// last, which is cut.
std::string Lines(std::size_t size, unsigned seed) {
  static const char* const kLines[] = {
      "A;Rusalka;;;\r\n", "D;Mapy;Jan;1999;CD;\r\n", "H;x;y;z;\n", "V;1;2;3;4;5;6\r\n",
      "no semicolon\r\n", "  \tX;lead;\r\n", "A;lone\rcr;;\r\n", "\r\n\r\n", "a;x;  \r\n",
      "Hudba;\xE8\xE1st;;;\r\n"};
  std::string out;
  unsigned state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += kLines[(state >> 16) % (sizeof kLines / sizeof kLines[0])];
  }
  out.resize(size);
  return out;
}

// `bytes` with `piece` written over it so that it ends at `at`.
std::string EndingAt(std::string bytes, std::size_t at, const std::string& piece) {
  bytes.replace(at - piece.size(), piece.size(), piece);
  return bytes;
}

struct Case {
  const char* name;
  std::string bytes;
};

std::vector<Case> Cases() {
  const std::string plain = Lines(3 * kRead + 777, 1);
  std::string long_line = "V;" + std::string(kRead + kRead / 2, 'x') + ";\r\n";
  std::string medium_line = "D;" + std::string(9000, 'm') + ";\r\n";  // past the carry room
  return {
      {"short_lines_over_reads", plain},
      {"crlf_split_by_a_read", EndingAt(plain, kRead + 1, "\nD;cut;\r\n")},
      {"lf_last_byte_of_a_read", EndingAt(plain, kRead, "\r\nH;a;b;\r\n")},
      {"line_longer_than_a_read", Lines(kRead / 2, 2) + long_line + Lines(kRead, 3)},
      {"line_longer_than_a_read_at_the_end", Lines(kRead - 10, 4) + "\n" + long_line},
      {"line_past_the_carry_room", EndingAt(plain, kRead + 4000, "\n" + medium_line)},
      {"blanks_at_the_edge", EndingAt(plain, kRead + 3, "\r\n    \t  \r\n  ")},
      {"end_of_data_after_a_read", EndingAt(plain, kRead + 1, "\r\n\x1A")},
      {"end_of_data_in_the_carry", EndingAt(plain, kRead, "\r\n \x1A;after;") + Lines(kRead, 5)},
      {"end_of_data_later", EndingAt(plain, 2 * kRead + 100, "\r\n\x1A\r\nA;gone;\r\n")},
      {"exactly_one_read", EndingAt(Lines(kRead, 6), kRead, "\r\n")},
      {"one_read_without_a_last_break", EndingAt(Lines(kRead, 7), kRead, "\r\nA;end;")},
      {"one_read_and_a_byte", EndingAt(Lines(kRead, 8), kRead, "\r\n") + "B"},
      {"small", "A;x;y;z;\r\nno\r\n"},
      {"empty", ""},
      {"semicolon_line_late", EndingAt(plain, 2 * kRead + 50, "\n;late;\r\n")},
  };
}

class BlockConverterTest : public ::testing::TestWithParam<int> {};

// Lines whose conversion is written out by hand, each put so that a read
// ends `cut` bytes into it, among plain lines whose conversion is known too:
// the converter's bytes checked against more than its own line-by-line path.
enum class After {
  kConverted,  // plain lines, converted
  kIgnored,    // plain lines, past the end of the data
  kNothing,    // the piece ends the file
};

struct HandCase {
  const char* name;
  std::string piece;
  std::size_t cut;       // where in `piece` the first read ends
  std::string expected;  // what `piece` converts to: one line
  After after;           // what follows the piece
  long long bad_line;    // in `piece`, 1-based; 0 if none
};

// Long enough that a read takes few of them: under valgrind a line costs.
const std::string kPlain = "D;" + std::string(1000, 'p') + ";\r\n";
const std::string kPlainConverted = "data;" + std::string(1000, 'p') + ";;;n;46372;\r\n";
constexpr long long kAfter = 100;

std::string Repeated(const std::string& text, long long times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (long long i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<HandCase> HandCases() {
  const std::string long_field(kRead + kRead / 2, 'x');
  using A = After;
  return {
      {"cr_and_lf_apart", "A;abc;def;ghi;j;k;\r\n", 19, "hudba;abc;def;ghi;a;46372;j;k;\r\n",
       A::kConverted, 0},
      {"after_the_category_byte", "X;abc;;\r\n", 1, "ostatn\xed;abc;;;n;46372;\r\n",
       A::kConverted, 0},
      {"at_a_semicolon", "V;1;2;3;4;\n", 3, "video;1;2;3;a;46372;4;\r\n", A::kConverted, 0},
      {"among_blanks", "\r\n \t \x01\r\nH;a;b;c;\n", 4, "hry;a;b;c;a;46372;\r\n",
       A::kConverted, 0},
      {"after_a_lone_cr", "A;lone\rcr;;\r\n", 7, "hudba;lonecr;;;n;46372;\r\n", A::kConverted,
       0},
      {"in_a_line_without_semicolons", "no semicolon\r\n", 5, "ostatn\xed;;;;n;46372;\r\n",
       A::kConverted, 0},
      {"among_further_fields", "H;g;;;e1;;e3;tail\r\n", 9, "hry;g;;;n;46372;e1;;e3;\r\n",
       A::kConverted, 0},
      {"in_a_line_longer_than_a_read", "V;" + long_field + ";y;z;w;q;\r\n", 1000,
       "video;" + long_field + ";y;z;a;46372;w;q;\r\n", A::kConverted, 0},
      {"before_the_end_of_data", "A;x;\r\n\x1A\r\nA;gone;\r\n", 6, "hudba;x;;;n;46372;\r\n",
       A::kIgnored, 0},
      {"in_the_last_line_without_a_break", "D;end;", 3, "data;end;;;n;46372;\r\n", A::kNothing,
       0},
      {"before_a_line_that_begins_with_a_semicolon", "A;x;\r\n;late;\r\n", 8, "",
       A::kConverted, 2},
  };
}

// Line by line (0 threads), the path the threaded one is held to above, and
// on 1 to 3 threads.
TEST(BlockConverterHandTest, GivesTheBytesWrittenOutByHand) {
  for (int threads = 0; threads <= 3; ++threads) {
    for (const HandCase& c : HandCases()) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      // Plain lines, then blank bytes to put the end of the first read `cut`
      // bytes into the piece.
      const std::size_t before = kRead - c.cut;
      const long long plain = static_cast<long long>(before / kPlain.size());
      std::string bytes = Repeated(kPlain, plain);
      bytes.append(before - bytes.size(), '\n');
      bytes += c.piece;
      if (c.after != After::kNothing) bytes += Repeated(kPlain, kAfter);
      ASSERT_EQ(bytes.substr(kRead - c.cut, c.piece.size()), c.piece) << c.name;

      const Pass got = Convert(bytes, threads);
      ASSERT_EQ(got.failure, "") << c.name;
      if (c.bad_line != 0) {
        // Counted as the reader counts lines, by LFs: the blank ones too.
        const long long blank_lines = static_cast<long long>(before - plain * kPlain.size());
        EXPECT_EQ(got.bad_line, plain + blank_lines + c.bad_line) << c.name;
        continue;
      }
      EXPECT_EQ(got.bad_line, 0) << c.name;
      const long long after = c.after == After::kConverted ? kAfter : 0;
      EXPECT_EQ(got.lines, plain + 1 + after) << c.name;
      const std::string expected =
          Repeated(kPlainConverted, plain) + c.expected + Repeated(kPlainConverted, after);
      EXPECT_TRUE(got.output == expected)
          << c.name << ": " << got.output.size() << " bytes, expected " << expected.size()
          << "; first difference at "
          << std::mismatch(got.output.begin(), got.output.end(), expected.begin(), expected.end())
                     .first -
                 got.output.begin();
    }
  }
}

// The cases, each with what converting it line by line gives: made once
// for all thread counts where they run in one process.
const std::vector<std::pair<Case, Pass>>& CasesConverted() {
  static const std::vector<std::pair<Case, Pass>> cases = [] {
    std::vector<std::pair<Case, Pass>> all;
    for (Case& c : Cases()) {
      Pass expected = Convert(c.bytes, 0);
      all.emplace_back(std::move(c), std::move(expected));
    }
    return all;
  }();
  return cases;
}

TEST_P(BlockConverterTest, GivesTheBytesOfConvertingLineByLine) {
  for (const auto& [c, expected] : CasesConverted()) {
    ASSERT_EQ(expected.failure, "") << c.name;
    const Pass got = Convert(c.bytes, GetParam());
    ASSERT_EQ(got.failure, "") << c.name;
    EXPECT_EQ(got.lines, expected.lines) << c.name;
    EXPECT_EQ(got.bad_line, expected.bad_line) << c.name;
    EXPECT_TRUE(got.output == expected.output)
        << c.name << ": " << got.output.size() << " bytes, expected " << expected.output.size();
  }
}

// Lines already in the new layout among old ones, kept as they are, their
// line ends too, on either side of every edge between reads and as copies
// (CRs inside, a line over two reads): the same bytes as line by line, and
// as written out here.
TEST_P(BlockConverterTest, KeepsTheNewLinesAsLineByLine) {
  std::string bytes;
  std::string expected;
  for (int i = 0; bytes.size() < 3 * kRead + 5000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 5:  // an LF alone stays an LF alone
        bytes += "video;" + n + ";;;n;45000;\n";
        expected += "video;" + n + ";;;n;45000;\n";
        break;
      case 0:
        bytes += "hry;" + n + ";;;n;45000;\r\n";
        expected += "hry;" + n + ";;;n;45000;\r\n";
        break;
      case 1:
        bytes += "D;" + n + ";\n";
        expected += "data;" + n + ";;;n;" + kDate + ";\r\n";
        break;
      case 2:  // CRs inside: the reader's copy
        bytes += "video;" + n + ";b;\rc;a;1;\r\n";
        expected += "video;" + n + ";b;c;a;1;\r\n";
        break;
      case 3:  // not quite new: the flag disagrees
        bytes += "hudba;" + n + ";;;a;45000;\r\n";
        expected += "ostatn\xED;" + n + ";;;n;" + kDate + ";a;45000;\r\n";
        break;
      default:
        bytes += "data;" + n + ";x;y;a;45000;" + std::string(i % 700, 'm') + ";\r\n";
        expected += "data;" + n + ";x;y;a;45000;" + std::string(i % 700, 'm') + ";\r\n";
    }
  }
  // The last line, with no line break, gets none.
  bytes += "hry;last;;;n;45000;";
  expected += "hry;last;;;n;45000;";
  const Pass by_line = Convert(bytes, 0, true);
  EXPECT_TRUE(by_line.output == expected);
  const Pass got = Convert(bytes, GetParam(), true);
  EXPECT_EQ(got.lines, by_line.lines);
  EXPECT_TRUE(got.output == expected) << got.output.size() << " bytes, expected " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Threads, BlockConverterTest, ::testing::Values(1, 2, 3));

// Lines of every length up to and past what is cut in one look, with ';'s
// anywhere: a block of them converts as each line does alone.
TEST(ConvertBlockTest, EveryLineAsConvertLineHasIt) {
  std::string block;
  std::string expected;
  testing::MemoryFile out;
  ItemWriter writer;
  ASSERT_TRUE(writer.Attach(&out, "out").ok());
  unsigned state = 99;
  for (int i = 0; i < 20000; ++i) {
    std::string line(1 + i % 90, 'x');
    for (char& c : line) {
      state = state * 1103515245u + 12345u;
      const unsigned pick = (state >> 16) % 8;
      c = pick < 3 ? ';' : pick == 3 ? '\xE8' : 'x';
    }
    line[0] = "ADHVXa"[i % 6];
    block += line + (i % 3 == 0 ? "\n" : "\r\n");
    ASSERT_TRUE(ConvertLine(line, kDate, &writer));
  }
  ASSERT_TRUE(writer.Flush().ok());
  const std::size_t size = block.size();
  block.append(BlockOutput::kSlack, '\0');
  BlockOutput converted;
  bool ended = true, bad_line = true;
  ConvertBlock(std::string_view(block.data(), size), kDate, &converted, &ended, &bad_line);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(bad_line);
  EXPECT_TRUE(converted.bytes() == out.data);
}

// The pass may stop anywhere, a refusal or a failed read; the converter is
// then dropped with blocks queued, converting and converted.
TEST(BlockConverterStopTest, DroppedPartWayWritesNothingMore) {
  const std::string bytes = Lines(6 * kRead, 9);
  for (int stop_after : {0, 1, 1000, 100000}) {
    ReadOnlyMemory in(bytes);
    testing::MemoryFile out;
    ItemReader reader;
    reader.Attach(&in, "in");
    ItemWriter writer;
    ASSERT_TRUE(writer.Attach(&out, "out").ok());
    {
      BlockConverter blocks(writer, kDate, 2);
      ASSERT_TRUE(blocks.Start().ok());
      reader.set_buffers(&blocks);
      for (int i = 0; i < stop_after && !reader.AtEnd(); ++i) blocks.Add(reader.ReadLine());
    }
    // Only whole buffers of the writer's reach the file, in order.
    EXPECT_EQ(out.data.size() % ItemWriter::kBufferSize, 0u) << stop_after;
    const Pass whole = Convert(bytes, 0);
    ASSERT_EQ(whole.failure, "");
    const std::string& all = whole.output;
    EXPECT_TRUE(all.compare(0, out.data.size(), out.data) == 0) << stop_after;
  }
}

}  // namespace
}  // namespace vorkelan
