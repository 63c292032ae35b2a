// Files whose sizes and offsets go past what 32 bits count, and the longest
// line a build holds. Their bytes are mostly the hole of a sparse file,
// NULs, which the reader skips as blanks before a line: they take no room
// on the disk, and only the reading takes time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "vorkelan/convert.h"
#include "vorkelan/status.h"

namespace vorkelan {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

// Writes `bytes` at `offset` of `file`, which is made where missing; what
// lies before them and was never written is a hole.
void WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size())) << std::strerror(error);
}

class LargeFileTest : public testing::ScratchDir {
 protected:
  ConvertOptions Options() {
    ConvertOptions options;
    options.today = [] { return CivilDate{2026, 3, 1}; };
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      progress_.emplace_back(done, total);
    };
    return options;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(LargeFileTest, FilePast4GiBConvertsWithItsWholeSizeInTheProgress) {
  const fs::path file = dir_ / "items.csv";
  // The last line runs across the 4 GiB mark, where one read ends and the
  // next begins; a 32-bit size would make the file 6 bytes long.
  const std::string last = "D;last;;;\n";
  const std::uint64_t size = k4GiB + 6;
  WriteAt(file, 0, "A;first;x;y;\n");
  WriteAt(file, size - last.size(), last);
  ASSERT_EQ(fs::file_size(file), size);

  const ConvertResult result = ConvertFile(file, Options());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(testing::ReadBytes(file), "hudba;first;x;y;a;46082;\r\ndata;last;;;n;46082;\r\n");
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"items.csv"});

  ASSERT_FALSE(progress_.empty());
  std::uint64_t before = 0;
  for (const auto& [done, total] : progress_) {
    EXPECT_EQ(total, size);
    EXPECT_GE(done, before) << "the count went back: it wrapped";
    before = done;
  }
  EXPECT_EQ(progress_.back().first, size);
}

#if SIZE_MAX <= UINT32_MAX
// Only a 32-bit system has a limit short of memory: a string there holds
// at most 1 GiB. A line longer than that is refused, never cut off.
TEST_F(LargeFileTest, LineLongerThanAStringHoldsIsRefusedNotCutOff) {
  const fs::path file = dir_ / "items.csv";
  const std::string before_end = "A;";
  const std::string end = ";x;\nB;ok;\n";
  const std::uint64_t end_at = (std::uint64_t{1} << 30) + 64;
  // The line: "A;", the hole, ";x;".
  ASSERT_GT(end_at + 3, std::string().max_size()) << "the line would fit";
  WriteAt(file, 0, before_end);
  WriteAt(file, end_at, end);
  ConvertOptions options = Options();
  options.force = true;  // the NULs of the hole would be refused first

  const ConvertResult result = ConvertFile(file, options);
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kLineTooLong) << result.status.Describe();
  EXPECT_EQ(result.status.reason(), "Řádek 1 je delší, než program dokáže načíst.");
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(fs::file_size(file), end_at + end.size());
  std::string start(before_end.size(), '\0');
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ::close(fd);
  EXPECT_EQ(start, before_end);
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"items.csv"});
}

#endif

// A destination past 4 GiB with a second hard link is written through its
// own handle, from a pending file of the new contents: in bounded memory
// whatever its size, and with sizes that don't fit 32 bits, never cut to
// their low 32 bits.
TEST_F(LargeFileTest, DestinationPast4GiBWithLinksIsRewrittenWhole) {
  const fs::path source = dir_ / "items.csv";
  const fs::path destination = dir_ / "new.csv";
  ASSERT_NO_FATAL_FAILURE(testing::WriteBytes(source, "A;x;\n"));
  ASSERT_NO_FATAL_FAILURE(WriteAt(destination, k4GiB, "tail\n"));
  fs::create_hard_link(destination, dir_ / "twin.csv");

  const ConvertResult result = ConvertToFile(source, destination, Options());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(testing::ReadBytes(dir_ / "twin.csv"), "hudba;x;;;n;46082;\r\n");
  EXPECT_EQ(fs::hard_link_count(destination), 2u);
  EXPECT_EQ(testing::ListDir(dir_), (std::vector<std::string>{"items.csv", "new.csv", "twin.csv"}));
}

}  // namespace
}  // namespace vorkelan
