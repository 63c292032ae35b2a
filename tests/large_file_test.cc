// Files whose sizes and offsets go past what 32 bits count, and the longest
// line a build holds. Their bytes are mostly the hole of a sparse file,
// NULs, which the reader skips as blanks before a line: they take no room
// on the disk, and only the reading takes time. On POSIX and on Windows
// alike: there through the Win32 file layer, whose sizes and offsets come
// in two 32-bit halves, in a 32-bit build's 2 GiB of address space.
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// The test's own look at the files, apart from the file layer under test:
// the system's calls, with 64-bit sizes and offsets.
struct Look {
  std::uint64_t size = 0;
  std::uint64_t links = 0;
};

#ifdef _WIN32
// Writes `bytes` at `offset` of `file`, which is made where missing; what
// lies before them and was never written is a hole, where the file system
// keeps holes (NTFS once told the file is sparse).
void WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file << ": " << GetLastError();
  DWORD ignored = 0;
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  const BOOL ok =
      WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  ASSERT_TRUE(ok && written == bytes.size()) << file << ": " << error;
}

// The first `n` bytes of `file` (for the 32-bit builds' test).
[[maybe_unused]] std::string ReadStart(const fs::path& file, std::size_t n) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes(n, '\0');
  DWORD got = 0;
  if (!ReadFile(handle, bytes.data(), static_cast<DWORD>(n), &got, nullptr)) got = 0;
  CloseHandle(handle);
  bytes.resize(got);
  return bytes;
}

Look LookAt(const fs::path& file) {
  Look look;
  HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION data;
  if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &data)) {
    look.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    look.links = data.nNumberOfLinks;
  }
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return look;
}

void HardLink(const fs::path& file, const fs::path& link) {
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) << GetLastError();
}
#else
void WriteAt(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  const int error = errno;
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(bytes.size())) << std::strerror(error);
}

[[maybe_unused]] std::string ReadStart(const fs::path& file, std::size_t n) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  std::string bytes(n, '\0');
  const ssize_t got = ::read(fd, bytes.data(), n);
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

Look LookAt(const fs::path& file) {
  Look look;
  struct stat data;
  if (::stat(file.c_str(), &data) == 0) {
    look.size = static_cast<std::uint64_t>(data.st_size);
    look.links = static_cast<std::uint64_t>(data.st_nlink);
  }
  return look;
}

void HardLink(const fs::path& file, const fs::path& link) {
  ASSERT_EQ(::link(file.c_str(), link.c_str()), 0) << std::strerror(errno);
}
#endif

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
  ASSERT_NO_FATAL_FAILURE(WriteAt(file, 0, "A;first;x;y;\n"));
  ASSERT_NO_FATAL_FAILURE(WriteAt(file, size - last.size(), last));
  ASSERT_EQ(LookAt(file).size, size);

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
// Takes address space, none of it memory, until at most about `left`
// bytes of it are free, and gives it back when it goes: the 2 GiB of a
// 32-bit Windows program, say, in a 32-bit program that has 4. Nothing
// where `left` is 0.
class AddressSpaceLeft final {
 public:
  explicit AddressSpaceLeft(std::size_t left) {
    if (left == 0) return;
    constexpr std::size_t kChunk = std::size_t{64} << 20;
    for (void* taken; (taken = Take(kChunk)) != nullptr;) taken_.push_back(taken);
    for (std::size_t given = 0; given < left && !taken_.empty(); given += kChunk) {
      Give(taken_.back(), kChunk);
      taken_.pop_back();
    }
    chunk_ = kChunk;
  }
  ~AddressSpaceLeft() {
    for (void* taken : taken_) Give(taken, chunk_);
  }
  AddressSpaceLeft(const AddressSpaceLeft&) = delete;
  AddressSpaceLeft& operator=(const AddressSpaceLeft&) = delete;

 private:
#ifdef _WIN32
  static void* Take(std::size_t n) { return VirtualAlloc(nullptr, n, MEM_RESERVE, PAGE_NOACCESS); }
  static void Give(void* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }
#else
  static void* Take(std::size_t n) {
    void* at = ::mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
  }
  static void Give(void* at, std::size_t n) { ::munmap(at, n); }
#endif
  std::vector<void*> taken_;
  std::size_t chunk_ = 0;
};

struct LongLineCase {
  const char* name;
  std::size_t address_space_left;  // 0: all the process has
};

class LongLineTest : public LargeFileTest, public ::testing::WithParamInterface<LongLineCase> {};

// Only a 32-bit system has a limit short of memory: a string there holds
// at most 1 GiB, and a 32-bit Windows program has 2 GiB of address space,
// in which a line's memory runs out sooner. A line longer than either
// holds is refused, never cut off.
TEST_P(LongLineTest, LineLongerThanAStringHoldsIsRefusedNotCutOff) {
  const fs::path file = dir_ / "items.csv";
  const std::string before_end = "A;";
  const std::string end = ";x;\nB;ok;\n";
  const std::uint64_t end_at = (std::uint64_t{1} << 30) + 64;
  // The line: "A;", the hole, ";x;".
  ASSERT_GT(end_at + 3, std::string().max_size()) << "the line would fit";
  ASSERT_NO_FATAL_FAILURE(WriteAt(file, 0, before_end));
  ASSERT_NO_FATAL_FAILURE(WriteAt(file, end_at, end));
  ConvertOptions options = Options();
  options.force = true;  // the NULs of the hole would be refused first

  ConvertResult result;
  {
    const AddressSpaceLeft space(GetParam().address_space_left);
    result = ConvertFile(file, options);
  }
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kLineTooLong) << result.status.Describe();
  EXPECT_EQ(result.status.reason(), "Řádek 1 je delší, než program dokáže načíst.");
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(LookAt(file).size, end_at + end.size());
  EXPECT_EQ(ReadStart(file, before_end.size()), before_end);
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"items.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LongLineTest,
    ::testing::Values(LongLineCase{"a_strings_limit", 0},
                      LongLineCase{"a_GiB_of_address_space_left", std::size_t{1} << 30}),
    [](const ::testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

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
  ASSERT_NO_FATAL_FAILURE(HardLink(destination, dir_ / "twin.csv"));

  const ConvertResult result = ConvertToFile(source, destination, Options());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(testing::ReadBytes(dir_ / "twin.csv"), "hudba;x;;;n;46082;\r\n");
  EXPECT_EQ(LookAt(destination).links, 2u);
  EXPECT_EQ(testing::ListDir(dir_), (std::vector<std::string>{"items.csv", "new.csv", "twin.csv"}));
}

}  // namespace
}  // namespace vorkelan
