// A rewrite in place whose copy over the file could not be completed, and
// what later runs do with it: CheckFile tells, ConvertFile completes it
// where the file is still the one it was rewriting and leaves everything
// else as it is, and nothing that isn't the user's own pending file is ever
// copied.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::Fault;
using testing::FaultEnv;
using testing::FilmLines;
using testing::FixedDate;
using testing::ListDir;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

// Bytes are compared whole, never through EXPECT_EQ: GoogleTest's diff of
// two files of megabytes would take minutes.
class InterruptedTest : public testing::ScratchDir,
                        public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    file_ = dir_ / "items.csv";
    old_bytes_ = FilmLines(3 << 19);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", old_bytes_));
    ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate()).outcome, ConvertOutcome::Converted);
    new_bytes_ = ReadBytes(dir_ / "copy.csv");
    std::filesystem::remove(dir_ / "copy.csv");
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
    std::filesystem::create_hard_link(file_, dir_ / "other.csv");
  }

  // Converts the file with every write to it failing after the first, as if
  // the machine had gone down while the new contents were being copied
  // over it; where the folder refuses new files when GetParam().
  void CutOff() {
    FaultEnv env;
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    if (GetParam()) env.RefuseNewFilesIn(dir_);
    const ConvertResult result = ConvertFile(file_, FixedDate(&env));
    ASSERT_EQ(result.outcome, ConvertOutcome::WriteFailed);
    ASSERT_EQ(result.status.kind(), ErrorKind::kInterruptedWaits) << result.status.Describe();
    ASSERT_TRUE(result.changed);
    EXPECT_NE(result.status.Describe().find(result.interrupted.string()), std::string::npos)
        << "the user is not told where the new contents wait: " << result.status.Describe();
    pending_ = result.interrupted;
    ASSERT_EQ(pending_.parent_path(), GetParam() ? state_dir_ : dir_);
    ASSERT_TRUE(std::filesystem::exists(pending_));
    half_ = ReadBytes(file_);
    ASSERT_TRUE(half_ != old_bytes_);
    ASSERT_TRUE(half_ != new_bytes_);
  }

  std::vector<std::string> Beside() const {
    std::vector<std::string> names = ListDir(dir_);
    if (std::filesystem::exists(state_dir_)) {
      for (const std::string& name : ListDir(state_dir_)) names.push_back("state/" + name);
    }
    return names;
  }

  std::filesystem::path file_;
  std::string old_bytes_, new_bytes_, half_;
  std::filesystem::path pending_;
};

TEST_P(InterruptedTest, CheckingTellsAndTheNextConversionCompletes) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::vector<std::string> before = Beside();

  const CheckResult check = CheckFile(file_, FixedDate());
  EXPECT_EQ(check.status.kind(), ErrorKind::kInterruptedWaits) << check.status.Describe();
  EXPECT_EQ(check.interrupted, pending_);
  EXPECT_TRUE(ReadBytes(file_) == half_);
  EXPECT_EQ(Beside(), before) << "checking changed something";

  const ConvertResult next = ConvertFile(file_, FixedDate());
  ASSERT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
  EXPECT_TRUE(next.completed_interrupted);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_EQ(std::filesystem::hard_link_count(file_), 2u);
  EXPECT_TRUE(ReadBytes(dir_ / "other.csv") == new_bytes_);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));
  EXPECT_FALSE(std::filesystem::exists(pending_));

  // Converted now: refused as converted, by the guard.
  const ConvertResult again = ConvertFile(file_, FixedDate());
  EXPECT_FALSE(again.completed_interrupted);
  EXPECT_EQ(again.status.kind(), ErrorKind::kAlreadyConverted) << again.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

TEST_P(InterruptedTest, CompletingAloneDoesNothingElse) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const ConvertResult completed = CompleteInterruptedConversion(file_, FixedDate());
  EXPECT_EQ(completed.outcome, ConvertOutcome::Converted) << completed.status.Describe();
  EXPECT_TRUE(completed.completed_interrupted);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_FALSE(std::filesystem::exists(pending_));

  const ConvertResult nothing = CompleteInterruptedConversion(file_, FixedDate());
  EXPECT_FALSE(nothing.completed_interrupted);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

TEST_P(InterruptedTest, AFileThatNoLongerMatchesIsNeverOverwritten) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  // Restored from a copy: the same name and contents, another inode.
  std::filesystem::remove(file_);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
  const ConvertResult next = ConvertFile(file_, FixedDate());
  EXPECT_EQ(next.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(next.status.kind(), ErrorKind::kInterruptedKept) << next.status.Describe();
  EXPECT_EQ(next.interrupted, pending_);
  EXPECT_NE(next.status.Describe().find(pending_.string()), std::string::npos)
      << next.status.Describe();
  // Sentences, each opened by a capital.
  EXPECT_EQ(next.status.Describe(),
            "Soubor se od přerušené konverze změnil, proto v něm nic nebylo přepsáno. Nový obsah "
            "z ní zůstal v souboru " + pending_.u8string() + ".");
  EXPECT_TRUE(ReadBytes(file_) == old_bytes_);
  EXPECT_TRUE(std::filesystem::exists(pending_));
  EXPECT_EQ(CheckFile(file_, FixedDate()).status.kind(), ErrorKind::kInterruptedKept);

  // Nor one that grew beyond what a cut-off copy leaves.
  std::filesystem::remove(file_);
  std::filesystem::create_hard_link(dir_ / "other.csv", file_);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + old_bytes_));
  EXPECT_EQ(ConvertFile(file_, FixedDate()).status.kind(), ErrorKind::kInterruptedKept);
  EXPECT_TRUE(ReadBytes(file_) == half_ + old_bytes_);
}

// The rewrite can't be completed now: the file was made read-only, or it
// can't be locked to change it. The user hears where the rest waits, and
// the half-rewritten lines are not checked as if they were the file's; once
// it can be, the next run completes it.
TEST_P(InterruptedTest, WhatCannotBeCompletedNowTellsWhereTheRestWaits) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::vector<std::string> before = Beside();
  const auto write_bits = std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write;
  for (const bool read_only : {true, false}) {
    for (const bool only_completing : {false, true}) {
      SCOPED_TRACE(std::string(read_only ? "read-only, " : "not locked, ") +
                   (only_completing ? "completing" : "converting"));
      FaultEnv env;
      if (read_only) {
        std::filesystem::permissions(file_, write_bits, std::filesystem::perm_options::remove);
      } else {
        // The third lock: the exclusive one taken to change the file.
        env.FailNth(Op::kLock, /*on_temp=*/false, 3, Fault::kIo);
      }
      const ConvertResult next = only_completing
                                     ? CompleteInterruptedConversion(file_, FixedDate(&env))
                                     : ConvertFile(file_, FixedDate(&env));
      std::filesystem::permissions(file_, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      if (!read_only) {
        EXPECT_TRUE(env.fault_fired());
      }
      EXPECT_EQ(next.outcome, ConvertOutcome::WriteFailed);
      EXPECT_EQ(next.status.kind(), ErrorKind::kInterruptedWaits) << next.status.Describe();
      const std::string told = next.status.Describe();
      EXPECT_NE(told.find(pending_.string()), std::string::npos) << told;
      EXPECT_NE(told.find(read_only ? "jen pro čtení" : "Chyba při čtení nebo zápisu"),
                std::string::npos)
          << told;
      EXPECT_EQ(next.interrupted, pending_);
      EXPECT_TRUE(next.changed) << "half rewritten: not to be called unchanged";
      EXPECT_FALSE(next.completed_interrupted);
      EXPECT_TRUE(ReadBytes(file_) == half_);
      EXPECT_EQ(Beside(), before);
    }
  }

  const ConvertResult now = ConvertFile(file_, FixedDate());
  EXPECT_TRUE(now.completed_interrupted) << now.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

// Whatever the options, nothing is made of the half-rewritten lines: into
// a new file the file is refused and told of, and in place the rewrite is
// completed before any pass over the lines, with or without the guard.
TEST_P(InterruptedTest, NoOptionConvertsTheHalfRewrittenLines) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::vector<std::string> before = Beside();
  struct Options {
    const char* name;
    bool only_old;
    bool force;
  };
  for (const Options& o : {Options{"plain", false, false}, Options{"only_old", true, false},
                           Options{"force", false, true}, Options{"both", true, true}}) {
    SCOPED_TRACE(o.name);
    ConvertOptions options = FixedDate();
    options.only_old = o.only_old;
    options.force = o.force;
    const ConvertResult into = ConvertToFile(file_, dir_ / "new.csv", options);
    EXPECT_EQ(into.outcome, ConvertOutcome::ReadFailed);
    EXPECT_EQ(into.status.kind(), ErrorKind::kInterruptedWaits) << into.status.Describe();
    EXPECT_NE(into.status.Describe().find(pending_.string()), std::string::npos)
        << into.status.Describe();
    EXPECT_EQ(into.interrupted, pending_);
    EXPECT_FALSE(into.changed);
    EXPECT_TRUE(ReadBytes(file_) == half_);
    EXPECT_EQ(Beside(), before) << "a new file was made, or the pending file went";

    const CheckResult check = CheckFile(file_, options);
    EXPECT_EQ(check.status.kind(), ErrorKind::kInterruptedWaits) << check.status.Describe();
  }
  for (const Options& o : {Options{"only_old", true, false}, Options{"force", false, true}}) {
    SCOPED_TRACE(std::string("in place, ") + o.name);
    if (!std::filesystem::exists(pending_)) {
      ASSERT_NO_FATAL_FAILURE(CutOff());
    }
    ConvertOptions options = FixedDate();
    options.only_old = o.only_old;
    options.force = o.force;
    const ConvertResult next = ConvertFile(file_, options);
    ASSERT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
    EXPECT_TRUE(next.completed_interrupted);
    EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
    EXPECT_FALSE(std::filesystem::exists(pending_));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));  // through both links
  }
}

// A new file converted into one whose rewrite was cut off, with one name
// left now: the rewrite is completed first and the new contents go in in
// place, so that no pending file is left for a file that is gone.
TEST_P(InterruptedTest, ConvertingIntoTheFileCompletesItFirst) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  std::filesystem::remove(dir_ / "other.csv");
  const std::string source_bytes = "H;game;studio;;\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "source.csv", source_bytes));
  const ConvertResult into = ConvertToFile(dir_ / "source.csv", file_, FixedDate());
  ASSERT_EQ(into.outcome, ConvertOutcome::Converted) << into.status.Describe();
  EXPECT_EQ(ReadBytes(file_), "hry;game;studio;;n;45351;\r\n");
  EXPECT_FALSE(std::filesystem::exists(pending_));
  EXPECT_EQ(Beside(), (std::vector<std::string>{"items.csv", "source.csv"}));
  // Nothing is left that would hold up the file's own conversion.
  EXPECT_EQ(ConvertFile(file_, FixedDate()).status.kind(), ErrorKind::kAlreadyConverted);
}

INSTANTIATE_TEST_SUITE_P(Where, InterruptedTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "in_the_state_folder"
                                                          : "beside_the_file");
                         });

// What lies beside the file under a pending file's name, but isn't the
// user's own regular file, is never copied nor removed.
struct ForeignCase {
  const char* name;
  bool link;  // a symbolic link to a whole pending file; else another user's
};

class ForeignPendingTest : public testing::ScratchDir,
                           public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPendingTest, IsNeverCopied) {
  if (!GetParam().link && ::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const std::filesystem::path file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, FilmLines(3 << 19)));
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  std::filesystem::path pending;
  {
    FaultEnv env;
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    const ConvertResult result = ConvertFile(file, FixedDate(&env));
    ASSERT_EQ(result.status.kind(), ErrorKind::kInterruptedWaits) << result.status.Describe();
    pending = result.interrupted;
  }
  const std::string waiting = ReadBytes(pending);
  if (GetParam().link) {
    const std::filesystem::path elsewhere = state_home_ / "elsewhere";
    std::filesystem::create_directories(state_home_);
    std::filesystem::rename(pending, elsewhere);
    std::filesystem::create_symlink(elsewhere, pending);
  } else {
    ASSERT_EQ(::chown(pending.c_str(), 65534, 65534), 0);
  }
  const CheckResult check = CheckFile(file, FixedDate());
  EXPECT_TRUE(check.interrupted.empty()) << check.status.Describe();
  const ConvertResult next = ConvertFile(file, FixedDate());
  EXPECT_FALSE(next.completed_interrupted);
  // Copied, the file would be the pending file's first bytes.
  const std::string now = ReadBytes(file);
  EXPECT_TRUE(now != waiting.substr(0, now.size())) << "the foreign file's contents were copied";
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(pending)));
  EXPECT_TRUE(ReadBytes(pending) == waiting);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignPendingTest,
                         ::testing::Values(ForeignCase{"symbolic_link", true},
                                           ForeignCase{"another_users", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
