#include "vorkelan/convert.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "line_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vorkelan {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::WriteBytes;

const std::string kOther("ostatn\xED", 7);
const std::filesystem::path kData = VORKELAN_TEST_DATA_DIR;

ConvertOptions FixedDate() {
  ConvertOptions options;
  options.today = [] { return CivilDate{2024, 2, 29}; };  // day 45351
  return options;
}

class ConvertFileTest : public testing::ScratchDir {
 protected:
  std::filesystem::path Fixture(const std::string& bytes, const char* name = "items.csv") {
    const std::filesystem::path file = dir_ / name;
    WriteBytes(file, bytes);
    return file;
  }
};

TEST_F(ConvertFileTest, WorkedExampleAndItsSecondConversion) {
  const auto file = Fixture(ReadBytes(kData / "worked_example.csv"));
  ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(result.status.ok());
  EXPECT_EQ(ReadBytes(file), ReadBytes(kData / "worked_example.expected"));

  result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), ReadBytes(kData / "worked_example.twice"));
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(ConvertFileTest, PlainOverloadUsesTodaysDate) {
  const auto file = Fixture("D;x;\n");
  ASSERT_EQ(ConvertFile(file), ConvertOutcome::Converted);
  const std::string today = std::to_string(DateNumber(LocalToday()));
  EXPECT_EQ(ReadBytes(file), "data;x;;;n;" + today + ";\r\n");
}

struct WholeFileCase {
  const char* name;
  std::string before;
  std::string after;
};

class WholeFileTest : public ConvertFileTest,
                      public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFileTest, Converts) {
  const auto file = Fixture(GetParam().before);
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), GetParam().after);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, WholeFileTest,
    ::testing::Values(
        WholeFileCase{"empty", "", ""},
        WholeFileCase{"only_blanks", "\r\n \t\r\n\x01", ""},
        WholeFileCase{"lf_only", "D;x;\nH;a;b;c;\n", "data;x;;;n;45351;\r\nhry;a;b;c;a;45351;\r\n"},
        WholeFileCase{"blank_lines_vanish_order_kept", "\r\n  V;1;\r\n\r\n\tA;2;\r\n",
                      "video;1;;;n;45351;\r\nhudba;2;;;n;45351;\r\n"},
        WholeFileCase{"no_semicolon", "plain text", kOther + ";;;;n;45351;\r\n"},
        WholeFileCase{"stops_at_eof_byte", "A;x;\r\n\x1A\r\nB;y;\r\n", "hudba;x;;;n;45351;\r\n"},
        WholeFileCase{"cp1250_bytes_untouched", "H;\x9E" "lu\x9Dou\xE8k\xFD;k\xF9\xF2;\r\n",
                      "hry;\x9E" "lu\x9Dou\xE8k\xFD;k\xF9\xF2;;n;45351;\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertFileTest, ReadsTheClockOnce) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "A;" + std::to_string(i) + ";\r\n";
  const auto file = Fixture(many);
  int calls = 0;
  ConvertOptions options;
  options.today = [&calls] {
    ++calls;
    return calls == 1 ? CivilDate{2024, 2, 29} : CivilDate{2024, 3, 1};
  };
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadBytes(file).find("45352"), std::string::npos);
}

TEST_F(ConvertFileTest, LateSemicolonLineFailsReadingAndLeavesEverythingAsItWas) {
  // Far past the first read, so the temporary file already holds output.
  std::string bytes;
  long long bad_line = 1;
  for (; bytes.size() < 3 * ItemReader::kBufferSize; ++bad_line) bytes += "A;some text;more;\r\n";
  bytes += ";late;\r\nD;x;\r\n";
  const auto file = Fixture(bytes);
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.reason(), "Řádek " + std::to_string(bad_line) + " začíná středníkem.");
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

struct ReadFailureCase {
  const char* name;
  ErrorKind kind;
};

class NotAnItemFileTest : public ConvertFileTest,
                          public ::testing::WithParamInterface<ReadFailureCase> {};

// Cancelling, by either way of writing, at three moments: before the
// conversion starts, at its first progress report (between reads), and once
// everything is read (just before the file would be changed).
enum class CancelAt { kBeforeStart, kFirstReport, kAllRead };

struct CancelCase {
  const char* name;
  bool in_place;  // a second hard link makes the conversion rewrite in place
  CancelAt at;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public testing::ScratchDir,
                   public ::testing::WithParamInterface<CancelCase> {};

std::string SeveralBuffers() {
  std::string bytes;
  for (int i = 0; bytes.size() < 3 * ItemReader::kBufferSize + 100; ++i) {
    bytes += "A;song " + std::to_string(i) + ";x;y;\r\n";
  }
  return bytes;
}

TEST_P(CancelTest, LeavesTheFileAsItWasAndNoTemporaryFile) {
  const CancelCase& c = GetParam();
  const std::string bytes = SeveralBuffers();
  const std::filesystem::path file = dir_ / "items.csv";
  WriteBytes(file, bytes);
  std::vector<std::string> names = {"items.csv"};
  if (c.in_place) {
    std::error_code error;
    std::filesystem::create_hard_link(file, dir_ / "other.csv", error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    names.push_back("other.csv");
  }

  std::atomic<bool> cancel{c.at == CancelAt::kBeforeStart};
  int reports = 0;
  ConvertOptions options = FixedDate();
  options.cancel = &cancel;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    ++reports;
    if (c.at == CancelAt::kFirstReport) cancel = true;
    if (c.at == CancelAt::kAllRead && done == total) cancel = true;
  };
  const ConvertResult result = ConvertFile(file, options);
  EXPECT_EQ(result.outcome, ConvertOutcome::Cancelled) << result.status.Describe();
  EXPECT_EQ(result.status.kind(), ErrorKind::kCancelled);
  EXPECT_EQ(result.status.reason(), "Soubor zůstal beze změny.");
  EXPECT_TRUE(ReadBytes(file) == bytes) << "the file was changed";
  EXPECT_EQ(ListDir(dir_), names) << "something was left behind";
  if (c.at != CancelAt::kBeforeStart) {
    EXPECT_GT(reports, 0);
  }

  // Without the flag set, the same file converts.
  cancel = false;
  options.progress = nullptr;
  EXPECT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelTest,
    ::testing::Values(CancelCase{"temp_file_before_start", false, CancelAt::kBeforeStart},
                      CancelCase{"temp_file_between_reads", false, CancelAt::kFirstReport},
                      CancelCase{"temp_file_all_read", false, CancelAt::kAllRead},
                      CancelCase{"in_place_before_start", true, CancelAt::kBeforeStart},
                      CancelCase{"in_place_between_reads", true, CancelAt::kFirstReport},
                      CancelCase{"in_place_all_read", true, CancelAt::kAllRead}),
    [](const auto& info) { return std::string(info.param.name); });

// Progress goes forward, ends at the whole file, and comes no more often
// than about 20 times a second (plus the last report).
TEST_F(ConvertFileTest, ReportsProgressUpToTheWholeFile) {
  const std::string bytes = SeveralBuffers();
  const auto file = Fixture(bytes);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ConvertOptions options = FixedDate();
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second, bytes.size());
    EXPECT_LE(reports[i].first, reports[i].second);
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, bytes.size());
  EXPECT_LE(reports.size(), 2 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(50)));
}

#ifndef _WIN32
TEST_P(NotAnItemFileTest, FailsReadingPromptly) {
  const std::string name = GetParam().name;
  const std::filesystem::path target = dir_ / name;
  if (name == "folder") std::filesystem::create_directory(target);
  if (name == "fifo") {
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  }
  if (name == "loop") std::filesystem::create_symlink(target, target);
  const std::filesystem::path path = name == "device" ? "/dev/zero" : target;
  const auto before = ListDir(dir_);

  const ConvertResult result = ConvertFile(path, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), GetParam().kind) << result.status.Describe();
  EXPECT_FALSE(result.status.reason().empty());
  EXPECT_EQ(ListDir(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NotAnItemFileTest,
    ::testing::Values(ReadFailureCase{"missing", ErrorKind::kNotFound},
                      ReadFailureCase{"folder", ErrorKind::kNotRegular},
                      ReadFailureCase{"fifo", ErrorKind::kNotRegular},
                      ReadFailureCase{"device", ErrorKind::kNotRegular},
                      ReadFailureCase{"loop", ErrorKind::kLinkLoop}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertFileTest, FileLockedByAnotherWriterFailsReading) {
  const auto file = Fixture("A;x;\r\n");
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);  // the whole file

  const ConvertResult result = ConvertFile(file, FixedDate());
  ::close(fd);
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.reason(), "Soubor je uzamčen jiným programem.");
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
}

TEST_F(ConvertFileTest, SymbolicLinkIsFollowedAndKept) {
  std::filesystem::create_directory(dir_ / "real");
  const auto target = Fixture("V;clip;\r\n", "real/items.csv");
  std::filesystem::create_symlink("real/items.csv", dir_ / "link.csv");

  ASSERT_EQ(ConvertFile(dir_ / "link.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "link.csv"), "real/items.csv");
  EXPECT_EQ(ReadBytes(target), "video;clip;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_ / "real"), std::vector<std::string>{"items.csv"});
}

TEST_F(ConvertFileTest, HardLinksStayOneFile) {
  const auto file = Fixture("D;x;\r\n");
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  struct stat after;
  ASSERT_EQ(::stat((dir_ / "other.csv").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadBytes(dir_ / "other.csv"), "data;x;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));
}

TEST_F(ConvertFileTest, ShorterResultInPlaceLeavesNoOldTail) {
  // Blank lines vanish, so this result is shorter than the original.
  const auto file = Fixture("A;x;\r\n" + std::string(200, '\n'));
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  EXPECT_EQ(ReadBytes(file), "hudba;x;;;n;45351;\r\n");
}

// --- as another user: root may write any file, so these drop privileges.

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs the conversion of `file` in a child process as the user nobody.
// Returns the outcome's number, or -1 if the child failed otherwise.
int ConvertAsNobody(const std::filesystem::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(100);
    }
    ::_exit(static_cast<int>(ConvertFile(file, FixedDate()).outcome));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

class AsAnotherUserTest : public ConvertFileTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
    ConvertFileTest::SetUp();
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  }
};

TEST_F(AsAnotherUserTest, FileThatMayNotBeWrittenFailsWritingUnchanged) {
  const auto file = Fixture("A;x;\r\n");  // root's, 0644
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::WriteFailed));
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(AsAnotherUserTest, UnreadableLineWinsOverUnwritableFile) {
  const auto file = Fixture("A;x;\r\n;y;\r\n");
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::ReadFailed));
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n;y;\r\n");
}

TEST_F(AsAnotherUserTest, FolderRefusingNewFilesIsRewrittenInPlace) {
  const auto file = Fixture("H;game;\r\n");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);  // the folder stays root's
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::Converted));
  EXPECT_EQ(ReadBytes(file), "hry;game;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(AsAnotherUserTest, ReadOnlyModeIsRespectedEvenByRoot) {
  const auto file = Fixture("A;x;\r\n");
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(result.status.reason(), "Soubor je jen pro čtení.");
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(AsAnotherUserTest, ReadOnlyFileSystemFailsWritingUnchanged) {
  std::filesystem::create_directory(dir_ / "src");
  std::filesystem::create_directory(dir_ / "ro");
  const auto file = Fixture("A;x;\r\n", "src/items.csv");
  const std::string src = (dir_ / "src").string(), ro = (dir_ / "ro").string();
  if (std::system(("mount --bind '" + src + "' '" + ro + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mounting is not permitted here";
  }
  const bool read_only =
      std::system(("mount -o remount,ro,bind '" + ro + "' 2>/dev/null").c_str()) == 0;
  const ConvertResult result = ConvertFile(dir_ / "ro/items.csv", FixedDate());
  std::system(("umount '" + ro + "'").c_str());
  ASSERT_TRUE(read_only) << "could not make the mount read-only";
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kReadOnly) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
}

TEST_F(AsAnotherUserTest, ModeOwnerAndAclAreKept) {
  const auto file = Fixture("A;x;\r\n");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const bool have_acl =
      std::system(("setfacl -m u:daemon:r " + file.string() + " 2>/dev/null").c_str()) == 0;

  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  if (!have_acl) GTEST_SKIP() << "setfacl not available; mode and owner checked";
  const std::string acl_file = (dir_ / "acl.txt").string();
  ASSERT_EQ(std::system(("getfacl -c " + file.string() + " > " + acl_file).c_str()), 0);
  EXPECT_NE(ReadBytes(acl_file).find("user:daemon:r--"), std::string::npos) << ReadBytes(acl_file);
}
#endif  // _WIN32

}  // namespace
}  // namespace vorkelan
