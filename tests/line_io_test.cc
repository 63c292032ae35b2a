#include "line_io.h"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory_file.h"
#include "test_util.h"

namespace vorkelan {
namespace {

using Lines = std::vector<std::string>;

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

TEST_P(LineCuttingTest, FromMemory) {
  ItemReader reader;
  reader.AttachMemory(GetParam().bytes);
  EXPECT_EQ(ReadAll(reader), GetParam().lines);
}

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
  const std::string long_line(2 * chunk + 123, 'y');
  std::string bytes = "A;first;\r\n" + long_line + "\r\n";
  Lines expected = {"A;first;", long_line};
  for (int i = 0; bytes.size() < 3 * chunk; ++i) {
    const std::string line = "D;" + std::to_string(i) + ";";
    bytes += line + "\r\n";
    expected.push_back(line);
  }
  // A lone CR as the very last byte of the first read, inside the long line.
  bytes.insert(chunk - 1, "\r");

  ASSERT_NO_FATAL_FAILURE(testing::WriteBytes(dir_ / "big.csv", bytes));
  ItemReader reader;
  ASSERT_TRUE(reader.Open(dir_ / "big.csv").ok());
  EXPECT_EQ(ReadAll(reader), expected);
  EXPECT_TRUE(reader.status().ok());
  EXPECT_TRUE(reader.Close().ok());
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

// Without SSE2 the reader promises nothing.
bool ItemReaderLooksInBlocks() {
#if !defined(VORKELAN_SCAN_NO_SSE2) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
  return true;
#else
  return false;
#endif
}

// The reader notes NUL and high bytes on its way to a line's end; where it
// says there are none, there must be none, in any place of any line.
TEST(ReaderMarksTest, NulAndHighBytesAreNotedWherePresent) {
  const bool blocks = ItemReaderLooksInBlocks();
  for (std::size_t length = 2; length <= 50; ++length) {
    for (std::size_t at = 1; at < length; ++at) {
      for (const char odd : {'\0', '\xE8'}) {
        std::string line(length, 'x');
        line[at] = odd;
        const std::string clean(length, 'y');
        // The odd line before and after a clean one: each line's marks are
        // its own bytes', not those of its neighbours.
        const std::string data = clean + "\r\n" + line + "\r\n" + clean + "\n";
        ItemReader reader;
        reader.AttachMemory(data);
        for (int i = 0; i < 3; ++i) {
          ASSERT_FALSE(reader.AtEnd());
          ASSERT_EQ(reader.ReadLine(), i == 1 ? line : clean);
          const bool marked = odd == '\0' ? reader.may_hold_nul() : reader.may_hold_high();
          if (i == 1) {
            EXPECT_TRUE(marked) << length << " " << at;
          } else if (blocks) {
            EXPECT_FALSE(marked) << length << " " << at << " line " << i + 1;
          }
        }
      }
    }
  }
}

// The reading rules, byte by byte, as plainly as they can be written.
struct PlainLine {
  std::string text;
  long long number;
  bool nul, high;
};
std::vector<PlainLine> ReadPlainly(const std::string& data) {
  std::vector<PlainLine> lines;
  long long number = 1;
  std::size_t i = 0;
  for (;;) {
    while (i < data.size() && static_cast<unsigned char>(data[i]) <= 0x20 && data[i] != '\x1A') {
      number += data[i] == '\n';
      ++i;
    }
    if (i == data.size() || data[i] == '\x1A') return lines;
    PlainLine line{"", number, false, false};
    for (; i < data.size() && data[i] != '\n'; ++i) {
      if (data[i] != '\r') line.text += data[i];
      line.nul |= data[i] == '\0';
      line.high |= static_cast<unsigned char>(data[i]) >= 0x80;
    }
    if (i < data.size()) {
      ++i;
      ++number;
    }
    lines.push_back(line);
  }
}

// Lines of every length, with CRs, NULs and high bytes anywhere, the CR
// of a line's end and its LF on either side of wherever the reader looks
// ahead: each line, its number and its marks as the plain rules have them.
TEST(ReaderMarksTest, AgreesWithThePlainRulesOnOddBytesEverywhere) {
  std::string data;
  unsigned state = 12345;
  auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  static const char kOdd[] = {'\r', '\0', '\xE8', ' ', '\t', ';'};
  while (data.size() < 300000) {
    std::string line = "A" + std::string(next(150), 'x');
    for (unsigned odd = next(4); odd > 0; --odd) line[next(static_cast<unsigned>(line.size()))] = kOdd[next(6)];
    line[0] = 'A';
    data += line;
    data += next(3) == 0 ? "\n" : "\r\n";
  }
  const std::vector<PlainLine> expected = ReadPlainly(data);
  ItemReader reader;
  reader.AttachMemory(data);
  const bool exact = ItemReaderLooksInBlocks();
  for (const PlainLine& line : expected) {
    ASSERT_FALSE(reader.AtEnd());
    ASSERT_EQ(reader.ReadLine(), line.text) << "line " << line.number;
    ASSERT_EQ(reader.line_number(), line.number);
    if (exact) {
      ASSERT_EQ(reader.may_hold_nul(), line.nul) << "line " << line.number;
      ASSERT_EQ(reader.may_hold_high(), line.high) << "line " << line.number;
    } else {
      ASSERT_TRUE(reader.may_hold_nul() || !line.nul) << "line " << line.number;
      ASSERT_TRUE(reader.may_hold_high() || !line.high) << "line " << line.number;
    }
  }
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(ItemFileTest, OpenFailsForAMissingFile) {
  ItemReader reader;
  const Status status = reader.Open(dir_ / "missing.csv");
  EXPECT_EQ(status.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(status.reason(), "Soubor neexistuje.");
}

TEST_F(ItemFileTest, WriteLineAddsCrLfAndNothingElse) {
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.WriteLine("hry;;;;n;");
  writer.WriteLine(std::string("ostatn\xED;", 8));
  writer.Close();
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), std::string("hry;;;;n;\r\nostatn\xED;\r\n"));
}

TEST_F(ItemFileTest, WriterOpenEmptiesAnExistingFile) {
  ASSERT_NO_FATAL_FAILURE(testing::WriteBytes(dir_ / "out.csv", "old contents"));
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.Close();
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), "");
}

TEST_F(ItemFileTest, WriterHandlesLinesLargerThanItsBuffer) {
  const std::string huge(ItemWriter::kBufferSize + 10, 'z');
  ItemWriter writer;
  writer.Open(dir_ / "out.csv");
  writer.WriteLine("a");
  writer.WriteLine(huge);
  writer.WriteLine("b");
  writer.Close();
  EXPECT_EQ(testing::ReadBytes(dir_ / "out.csv"), "a\r\n" + huge + "\r\nb\r\n");
}

// A file in memory that also records the size and thread of every write,
// and counts syncs; the n-th write can fail with `error`, after
// `before_failing` has run on the writing thread.
class RecordingFile final : public testing::MemoryFile {
 public:
  std::vector<std::size_t> writes;
  std::vector<std::thread::id> writers;
  int syncs = 0;
  int fail_write = 0;  // 0: none fails
  int error = EIO;
  std::function<void()> before_failing;

  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    writes.push_back(n);
    writers.push_back(std::this_thread::get_id());
    if (static_cast<int>(writes.size()) == fail_write) {
      *written = 0;
      if (before_failing) before_failing();
      return Status::FromOsError(error, "write", "out.csv");
    }
    return MemoryFile::Write(buf, n, written);
  }
  Status Sync() override {
    ++syncs;
    return Status();
  }
};

// Lines of many lengths, some straddling a buffer's end and one longer
// than a whole buffer, with the bytes the writer must produce from them.
struct Stream {
  std::vector<std::string> lines;
  std::string bytes;
};
Stream MixedLines() {
  Stream stream;
  for (int i = 0; stream.bytes.size() < 3 * ItemWriter::kBufferSize; ++i) {
    std::string line = "V;" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    if (i == 20000) line = std::string(ItemWriter::kBufferSize + 3, 'h');
    if (i == 20001) line = std::string(100000, 'k');
    stream.bytes += line + "\r\n";
    stream.lines.push_back(std::move(line));
  }
  return stream;
}

class WriterModeTest : public ::testing::TestWithParam<ItemWriter::Mode> {};

// Every write but the last is one whole buffer, which writes that bypass
// the page cache need, and the bytes are those of the lines in order.
TEST_P(WriterModeTest, WritesWholeBuffersInOrder) {
  const Stream stream = MixedLines();
  RecordingFile file;
  {
    ItemWriter writer;
    writer.Attach(&file, "out.csv", GetParam());
    for (const std::string& line : stream.lines) writer.WriteLine(line);
    writer.Flush();
  }
  EXPECT_TRUE(file.data == stream.bytes) << file.data.size() << " bytes written";
  ASSERT_GE(file.writes.size(), 3u);
  for (std::size_t i = 0; i + 1 < file.writes.size(); ++i) {
    EXPECT_EQ(file.writes[i], ItemWriter::kBufferSize) << "write " << i;
  }
  EXPECT_EQ(file.syncs, 0) << "syncing is the caller's to decide";
  const bool background = GetParam() == ItemWriter::Mode::kBackground;
  for (const std::thread::id& writer : file.writers) {
    EXPECT_EQ(writer == std::this_thread::get_id(), !background)
        << (background ? "written by the caller's thread" : "written by another thread");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterModeTest,
                         ::testing::Values(ItemWriter::Mode::kInline,
                                           ItemWriter::Mode::kBackground),
                         [](const auto& info) {
                           return info.param == ItemWriter::Mode::kInline ? "inline"
                                                                          : "background";
                         });

struct BackgroundFaultCase {
  const char* name;
  int fail_write;
  int error;
  ErrorKind kind;
  std::size_t kept;  // whole buffers in the file afterwards
};

class BackgroundFaultTest : public ::testing::TestWithParam<BackgroundFaultCase> {};

// A failure on the writing thread reaches the caller, and nothing after it
// is written, so the file holds only whole buffers from the start.
TEST_P(BackgroundFaultTest, StopsAtTheFirstFailureAndReportsIt) {
  const BackgroundFaultCase& c = GetParam();
  const Stream stream = MixedLines();
  RecordingFile file;
  file.fail_write = c.fail_write;
  file.error = c.error;
  Status caught;
  {
    ItemWriter writer;
    writer.Attach(&file, "out.csv", ItemWriter::Mode::kBackground);
    for (const std::string& line : stream.lines) writer.WriteLine(line);
    caught = writer.Flush();
  }
  EXPECT_EQ(caught.kind(), c.kind) << caught.Describe();
  EXPECT_EQ(caught.os_error(), c.error);
  EXPECT_EQ(file.data.size(), c.kept * ItemWriter::kBufferSize);
  EXPECT_TRUE(file.data == stream.bytes.substr(0, file.data.size()));
  EXPECT_EQ(file.writes.size(), c.kept + 1) << "written after the failure";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackgroundFaultTest,
    ::testing::Values(
        BackgroundFaultCase{"first_write_no_space", 1, ENOSPC, ErrorKind::kNoSpace, 0},
        BackgroundFaultCase{"second_write_io", 2, EIO, ErrorKind::kIo, 1},
        BackgroundFaultCase{"last_write_access", 4, EACCES, ErrorKind::kAccessDenied, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Buffers already queued when a write fails are dropped: written after it,
// their bytes would not follow on from what the file holds.
TEST(BackgroundQueuedFaultTest, NothingQueuedBehindAFailedWriteIsWritten) {
  // The first write is held until the caller has queued more buffers
  // behind it, and then fails.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  RecordingFile file;
  file.fail_write = 1;
  file.before_failing = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait(lock, [&] { return open; });
  };
  Status caught;
  {
    ItemWriter writer;
    writer.Attach(&file, "out.csv", ItemWriter::Mode::kBackground);
    const std::string line(1022, 'x');  // 1024 bytes with CR LF
    // Three whole buffers: the first is held in its write, two queue behind.
    for (std::size_t i = 0; i < 3 * ItemWriter::kBufferSize / 1024; ++i) writer.WriteLine(line);
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
    caught = writer.Flush();
  }
  EXPECT_EQ(caught.os_error(), EIO) << caught.Describe();
  EXPECT_EQ(file.writes.size(), 1u) << "buffers written after the failure";
}

}  // namespace
}  // namespace vorkelan
