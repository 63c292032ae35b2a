// Temporary files that killed conversions leave beside the item file: the
// next conversion of it removes them, and never one that a live conversion
// holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "platform_policy.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"

namespace vorkelan {
namespace {

using testing::FaultEnv;
using testing::FixedDate;
using testing::ListDir;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

const std::string kLine = "A;abc;def;ghi;j;k;\r\n";

// Names longer than the temporary name can hold all share one prefix, so
// conversions of different files meet each other's temporary files.
struct NameCase {
  const char* name;
  std::string item;   // the file converted
  std::string other;  // another item file in the same folder
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class StaleTempTest : public testing::ScratchDir,
                      public ::testing::WithParamInterface<NameCase> {};

TEST_P(StaleTempTest, RemovesWhatNoOneHoldsAndNothingElse) {
  const NameCase& c = GetParam();
  const auto item = dir_ / c.item;
  ASSERT_NO_FATAL_FAILURE(WriteBytes(item, kLine));
  const std::string prefix = TempNamePrefix(item, "").string();
  const std::string other_prefix = TempNamePrefix(dir_ / c.other, "").string();

  // Left by killed conversions, of the file or of a backup of it: closed,
  // held by no one.
  const std::string backup_prefix = TempNamePrefix(item, kBackupTempTag).string();
  const std::vector<std::string> stale = {prefix + "Ab12cd", prefix + "zzzzzz",
                                          backup_prefix + "Ef34gh"};
  for (const std::string& name : stale) WriteBytes(dir_ / name, "half written");
  // A live conversion of the other file, holding its temporary file.
  std::unique_ptr<File> live;
  std::filesystem::path live_name;
  ASSERT_TRUE(Env::Default()->CreateTemp(dir_, other_prefix, &live, &live_name).ok());
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / c.other, kLine));
  // Named nearly so, but not what a conversion of this file leaves: the old
  // contents a replacement keeps when it can't put them back, a shorter or
  // longer suffix, a folder, a link (to a file that must stay too).
  std::vector<std::string> kept = {prefix + "old-Ab12cd", prefix + "Ab12c", prefix + "Ab12cde",
                                   prefix + "Ab_2cd", "x" + prefix + "Ab12cd", "target",
                                   backup_prefix + "Ef34g"};
  for (const std::string& name : kept) WriteBytes(dir_ / name, "not ours");
  std::filesystem::create_directory(dir_ / (prefix + "Dir123"));
  std::filesystem::create_symlink(dir_ / "target", dir_ / (prefix + "Lnk123"));
  kept.push_back(prefix + "Dir123");
  kept.push_back(prefix + "Lnk123");

  FaultEnv env;
  const ConvertResult result = ConvertFile(item, FixedDate(&env));
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();

  std::vector<std::string> expected = kept;
  expected.push_back(c.item);
  expected.push_back(c.other);
  expected.push_back(live_name.filename().string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDir(dir_), expected);
  EXPECT_EQ(ReadBytes(dir_ / "target"), "not ours");
  int asked = 0;
  for (const testing::Call& call : env.calls()) asked += call.op == Op::kRemoveUnheld;
  // The folder and the link are asked about and refused; where the prefix
  // is shared, so is the live file.
  EXPECT_EQ(asked, static_cast<int>(stale.size()) + 2 + (prefix == other_prefix ? 1 : 0));

  // The live file still works for its holder, and once let go it is stale.
  std::size_t written = 0;
  EXPECT_TRUE(live->Write("x", 1, &written).ok());
  ASSERT_TRUE(live->Close().ok());
  bool removed = false;
  ASSERT_TRUE(Env::Default()->RemoveUnheld(live_name, &removed).ok());
  EXPECT_TRUE(removed);
  EXPECT_FALSE(std::filesystem::exists(live_name));
  Env::Default()->Remove(live_name);  // out of the signal clean-up's list
}

INSTANTIATE_TEST_SUITE_P(
    Names, StaleTempTest,
    ::testing::Values(NameCase{"short_names", "items.csv", "other.csv"},
                      NameCase{"long_names", std::string(220, 'i') + ".csv",
                               std::string(220, 'o') + ".csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure while tidying up is no failure of the conversion.
TEST_F(StaleTempTest, FailingToListOrRemoveStillConverts) {
  const auto item = dir_ / "items.csv";
  const std::string stale = TempNamePrefix(item, "").string() + "Ab12cd";
  // The folder is listed first to look for a cut-off rewrite, then to
  // tidy: the last listing, and the first removal, are the tidying's.
  std::uint64_t listings = 0;
  {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(item, kLine));
    FaultEnv env;
    ASSERT_EQ(ConvertFile(item, FixedDate(&env)).outcome, ConvertOutcome::Converted);
    for (const auto& call : env.calls()) listings += call.op == Op::kGetChildren;
  }
  for (Op op : {Op::kGetChildren, Op::kRemoveUnheld}) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(item, kLine));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / stale, "half written"));
    FaultEnv env;
    env.FailNth(op, false, op == Op::kGetChildren ? listings : 1, testing::Fault::kIo);
    const ConvertResult result = ConvertFile(item, FixedDate(&env));
    EXPECT_TRUE(env.fault_fired()) << testing::OpName(op);
    EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << testing::OpName(op);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{stale, "items.csv"}));
  }
}

// ------------------------------------------------ real, killed converters

// A converter of `file`, given `option` too where it is not null.
pid_t StartConverter(const std::filesystem::path& file, const char* option = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (option != nullptr) {
      ::execl(VORKELAN_CLI, VORKELAN_CLI, option, "--", file.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(VORKELAN_CLI, VORKELAN_CLI, "--", file.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  return pid;
}

// The names in `dir` that start with `prefix` and are not in `known`.
std::vector<std::string> NewTemps(const std::filesystem::path& dir, const std::string& prefix,
                                  const std::vector<std::string>& known) {
  std::vector<std::string> found;
  for (const std::string& name : ListDir(dir)) {
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        std::find(known.begin(), known.end(), name) == known.end()) {
      found.push_back(name);
    }
  }
  return found;
}

// Whether some open file holds a lock on `file`.
bool Held(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// Starts a converter of `file` and, as soon as its temporary file (one not
// in `known`) appears, kills it with SIGKILL or stops it with SIGSTOP once
// it holds that file, as it does a moment after making it. Returns that
// file's name, or "" when the conversion ended first; `*pid` is the
// converter.
std::string CatchWriting(const std::filesystem::path& file, const std::string& prefix,
                         const std::vector<std::string>& known, int signal_number, pid_t* pid,
                         const char* option = nullptr) {
  *pid = StartConverter(file, option);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> found = NewTemps(file.parent_path(), prefix, known);
    if (!found.empty()) {
      ::kill(*pid, signal_number);
      if (signal_number != SIGSTOP || Held(file.parent_path() / found.front())) {
        return found.front();
      }
      ::kill(*pid, SIGCONT);  // stopped between making it and locking it
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    int status;
    if (::waitpid(*pid, &status, WNOHANG) == *pid) return "";
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return "";
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class KilledConverterTest : public StaleTempTest {};

// One converter killed while writing leaves its temporary file; the next
// converter removes it while it is being stopped itself; a third one, of the
// same file or (with a shared prefix) of another, runs meanwhile and must
// leave the stopped one's file alone. The stopped one then finishes.
TEST_P(KilledConverterTest, NextConversionRemovesTheDeadOnesFileOnly) {
  const NameCase& c = GetParam();
  const auto item = dir_ / c.item;
  const auto other = dir_ / c.other;
  std::string original;
  // Large enough to be caught mid-way, small enough to be quick.
  while (original.size() < (std::size_t{48} << 20)) {
    original += "H;game " + std::to_string(original.size()) + ";studio;2001;x;\r\n";
  }
  ASSERT_NO_FATAL_FAILURE(WriteBytes(other, kLine));
  const std::string prefix = TempNamePrefix(item, "").string();

  std::string dead;
  for (int attempt = 0; attempt < 5 && dead.empty(); ++attempt) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(item, original));
    pid_t pid;
    dead = CatchWriting(item, prefix, {}, SIGKILL, &pid);
    const int status = WaitFor(pid);
    if (!dead.empty()) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
  }
  ASSERT_FALSE(dead.empty()) << "every conversion ended before it was caught";
  ASSERT_EQ(ReadBytes(item), original);
  ASSERT_TRUE(std::filesystem::exists(dir_ / dead));

  std::string live;
  pid_t stopped = 0;
  for (int attempt = 0; attempt < 5 && live.empty(); ++attempt) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(item, original));
    live = CatchWriting(item, prefix, {dead}, SIGSTOP, &stopped);
    if (live.empty()) WaitFor(stopped);
  }
  ASSERT_FALSE(live.empty()) << "every conversion ended before it was caught";
  EXPECT_FALSE(std::filesystem::exists(dir_ / dead)) << "the dead converter's file is still there";

  // The third: refused for the same file (its one converter is live), or
  // converting the other file.
  const auto third = c.item == c.other ? item : other;
  const int third_status = WaitFor(StartConverter(third));
  ASSERT_TRUE(WIFEXITED(third_status));
  EXPECT_EQ(WEXITSTATUS(third_status), third == item ? 1 : 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / live)) << "a live converter's file was removed";

  ::kill(stopped, SIGCONT);
  const int status = WaitFor(stopped);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> names = {item.filename().string(), other.filename().string()};
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(ListDir(dir_), names);
  // What the program makes of it today, undisturbed, to compare.
  const auto expected = dir_.parent_path() / (dir_.filename().string() + "-expected");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(expected, original));
  const int expected_status = WaitFor(StartConverter(expected));
  ASSERT_TRUE(WIFEXITED(expected_status) && WEXITSTATUS(expected_status) == 0);
  EXPECT_TRUE(ReadBytes(item) == ReadBytes(expected)) << "the stopped conversion went wrong";
  std::filesystem::remove(expected);
}

// A converter killed while it keeps the old contents (-b) leaves the
// backup's temporary file. The next conversion of the file removes it,
// whether or not it keeps a backup itself, and also where all it does is
// complete the rewrite in place that the kill cut off.
TEST_F(StaleTempTest, KilledWhileKeepingTheBackupLeavesNothingForGood) {
  struct Case {
    const char* name;
    bool second_link;       // rewritten in place
    const char* next_option;  // of the next conversion; may be null
  };
  const Case cases[] = {{"by_rename_then_plain", false, nullptr},
                        {"by_rename_then_with_a_backup", false, "-b"},
                        {"in_place_then_plain", true, nullptr},
                        {"in_place_then_with_a_backup", true, "-b"}};
  std::string original;
  while (original.size() < (std::size_t{48} << 20)) {
    original += "H;game " + std::to_string(original.size()) + ";studio;2001;x;\r\n";
  }
  const auto item = dir_ / "items.csv";
  const std::string backup_prefix = TempNamePrefix(item, kBackupTempTag).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dead;
    for (int attempt = 0; attempt < 5 && dead.empty(); ++attempt) {
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      ASSERT_NO_FATAL_FAILURE(WriteBytes(item, original));
      if (c.second_link) std::filesystem::create_hard_link(item, dir_ / "link.csv");
      pid_t pid;
      dead = CatchWriting(item, backup_prefix, {}, SIGKILL, &pid, "-b");
      WaitFor(pid);
    }
    ASSERT_FALSE(dead.empty()) << "every conversion ended before its backup was caught";
    ASSERT_TRUE(std::filesystem::exists(dir_ / dead));

    const int status = WaitFor(StartConverter(item, c.next_option));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / dead)) << "the backup's temporary file stayed";
    for (const std::string& name : ListDir(dir_)) {
      EXPECT_NE(name.front(), '.') << name << " is left";
      EXPECT_TRUE(name == "items.csv" || name == "link.csv" || name == "items.csv.bak") << name;
    }
    if (std::filesystem::exists(dir_ / "items.csv.bak")) {
      EXPECT_TRUE(ReadBytes(dir_ / "items.csv.bak") == original)
          << "a backup that is not the original";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, KilledConverterTest,
    ::testing::Values(NameCase{"same_file", "items.csv", "items.csv"},
                      NameCase{"shared_prefix", std::string(220, 'i') + ".csv",
                               std::string(220, 'o') + ".csv"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
