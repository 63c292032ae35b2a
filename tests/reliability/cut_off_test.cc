// A rewrite in place whose copy over the file could not be completed, and
// what later runs do with it: CheckFile tells, ConvertFile completes it
// where the file is still the one it was rewriting and leaves everything
// else as it is, and nothing that isn't the user's own pending file is ever
// copied.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../memory_file.h"
#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "file_change.h"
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
class CutOffTest : public testing::ScratchDir,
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
    ASSERT_EQ(result.status.kind(), ErrorKind::kCutOffWaits) << result.status.Describe();
    ASSERT_TRUE(result.changed);
    EXPECT_NE(result.status.Describe().find(result.cut_off_pending.string()), std::string::npos)
        << "the user is not told where the new contents wait: " << result.status.Describe();
    pending_ = result.cut_off_pending;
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

TEST_P(CutOffTest, CheckingTellsAndTheNextConversionCompletes) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::vector<std::string> before = Beside();

  const CheckResult check = CheckFile(file_, FixedDate());
  EXPECT_EQ(check.status.kind(), ErrorKind::kCutOffWaits) << check.status.Describe();
  EXPECT_EQ(check.cut_off_pending, pending_);
  EXPECT_TRUE(ReadBytes(file_) == half_);
  EXPECT_EQ(Beside(), before) << "checking changed something";

  const ConvertResult next = ConvertFile(file_, FixedDate());
  ASSERT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
  EXPECT_TRUE(next.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_EQ(std::filesystem::hard_link_count(file_), 2u);
  EXPECT_TRUE(ReadBytes(dir_ / "other.csv") == new_bytes_);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));
  EXPECT_FALSE(std::filesystem::exists(pending_));

  // Converted now: refused as converted, by the guard.
  const ConvertResult again = ConvertFile(file_, FixedDate());
  EXPECT_FALSE(again.completed_cut_off);
  EXPECT_EQ(again.status.kind(), ErrorKind::kAlreadyConverted) << again.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

// A pending file removed by hand (or taken by a copy's completion) leaves a
// half-rewritten file whose rest waits nowhere: refused, and not told that
// it waits.
TEST_P(CutOffTest, APendingFileThatIsGoneIsNotSaidToWait) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  ASSERT_TRUE(std::filesystem::remove(pending_));
  for (const bool checking : {false, true}) {
    SCOPED_TRACE(checking ? "checking" : "converting");
    const Status told = checking ? CheckFile(file_, FixedDate()).status
                                 : ConvertFile(file_, FixedDate()).status;
    EXPECT_EQ(told.kind(), ErrorKind::kCutOffStuck) << told.Describe();
    const std::string text = told.Describe();
    EXPECT_NE(text.find("měl čekat v souboru " + pending_.string() + ", ten však už neexistuje."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("čeká"), std::string::npos) << text;
    EXPECT_TRUE(ReadBytes(file_) == half_);
  }
}

TEST_P(CutOffTest, CompletingAloneDoesNothingElse) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const ConvertResult completed = CompleteCutOffConversion(file_, FixedDate());
  EXPECT_EQ(completed.outcome, ConvertOutcome::Converted) << completed.status.Describe();
  EXPECT_TRUE(completed.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_FALSE(std::filesystem::exists(pending_));

  const ConvertResult nothing = CompleteCutOffConversion(file_, FixedDate());
  EXPECT_FALSE(nothing.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

// Edited after the cut, in any byte, the file is never overwritten: the
// user hears that it changed and where the new contents are, and the
// pending file stays. A copy of the old contents under the file's name is
// another file, with no rewrite of its own to complete: it is converted.
TEST_P(CutOffTest, AFileChangedSinceIsNeverOverwritten) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  struct Edit {
    const char* name;
    std::function<std::string(const std::string&)> edit;
  };
  const std::vector<Edit> edits = {
      {"one byte of the new part", [](std::string b) { b[10] ^= 1; return b; }},
      {"one byte of the old part", [](std::string b) { b[b.size() - 10] ^= 1; return b; }},
      {"a line appended", [](std::string b) { return b + "X;appended;\r\n"; }},
      {"another file of the same size copied over it",
       [](const std::string& b) { return std::string(b.rbegin(), b.rend()); }},
      {"grown past what a copy leaves", [this](const std::string& b) { return b + old_bytes_; }},
      // All old again but one byte: not what a copy cut off before its
      // first write leaves either.
      {"the old contents, one byte changed",
       [this](const std::string&) {
         std::string b = old_bytes_;
         b[b.size() / 2] ^= 1;
         return b;
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // Written in place, as an editor, >> or cp over it would: the same file.
    const std::string edited = edit.edit(half_);
    ASSERT_NE(edited, half_);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, edited));
    for (const bool only_old : {false, true}) {
      ConvertOptions options = FixedDate();
      options.only_old = only_old;
      options.force = only_old;
      const ConvertResult next = ConvertFile(file_, options);
      EXPECT_EQ(next.outcome, ConvertOutcome::WriteFailed);
      EXPECT_NE(OutcomeHeadline(next.outcome), "Nepodařilo se načíst zdrojová data !");
      EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffKept) << next.status.Describe();
      EXPECT_EQ(next.cut_off_pending, pending_);
      const std::string told = next.status.Describe();
      EXPECT_NE(told.find(pending_.string()), std::string::npos) << told;
      // Sentences, each opened by a capital, the last with the command
      // that writes the new contents out.
      EXPECT_EQ(told, "Soubor se od přerušené konverze změnil, proto v něm nic nebylo přepsáno. "
                      "Nový obsah čeká v souboru " +
                          pending_.u8string() +
                          ". Do souboru NOVÝ ho zapíše příkaz „vorkelan-convert --complete " +
                          file_.u8string() + " -o NOVÝ“.");
      EXPECT_TRUE(ReadBytes(file_) == edited) << "the edit was overwritten";
      EXPECT_TRUE(ReadBytes(pending_).substr(0, new_bytes_.size()) == new_bytes_);
    }
    EXPECT_EQ(CheckFile(file_, FixedDate()).status.kind(), ErrorKind::kCutOffKept);
  }

  std::filesystem::remove(file_);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
  const ConvertResult copy = ConvertFile(file_, FixedDate());
  EXPECT_EQ(copy.outcome, ConvertOutcome::Converted) << copy.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_TRUE(std::filesystem::exists(pending_)) << "the other file's pending file was removed";
}

// Written by another program (one that takes no lock) after the look found
// the cut-off copy and before the exclusive lock to complete it: the
// completion stops, and their write stays, as does the pending file.
TEST_P(CutOffTest, AFileWrittenAfterItWasFoundIsNotCompleted) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::vector<std::function<std::string(const std::string&)>> edits = {
      [](const std::string& b) { return b + "X;appended;\r\n"; },
      [](const std::string& b) { return b.substr(0, b.size() - 1); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE("edit " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_));
    Env& env = *Env::Default();
    std::unique_ptr<File> file;
    FileInfo info;
    ASSERT_TRUE(env.OpenForUpdate(file_, &file).ok());
    ASSERT_TRUE(file->Lock(LockRange::kIntent, LockMode::kExclusive).ok());
    ASSERT_TRUE(file->Stat(&info).ok());
    CutOffRewrite found = FindCutOffRewrite(env, file_, *file, info, /*tidy=*/true);
    ASSERT_EQ(found.state(), CutOffRewrite::State::kCompletes);

    const std::string edited = edits[i](half_);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, edited));
    ASSERT_TRUE(file->Lock(LockRange::kData, LockMode::kExclusive).ok());
    const ChangeResult change =
        CompleteCutOffRewrite(env, file_, *file, found, [] { return Status(); }, nullptr);
    EXPECT_EQ(change.stage, ChangeResult::Stage::kBefore);
    EXPECT_EQ(change.status.kind(), ErrorKind::kChanged) << change.status.Describe();
    file.reset();
    EXPECT_TRUE(ReadBytes(file_) == edited) << "the write was overwritten";
    EXPECT_TRUE(std::filesystem::exists(pending_));
  }
}

// The note goes with the file: through its other name, after a move, with
// another state folder, the rewrite is completed, and neither --only-old
// nor --force runs over it.
TEST_P(CutOffTest, IsFoundByAnyName) {
  struct Way {
    const char* name;
    std::function<std::filesystem::path()> reach;
  };
  const std::filesystem::path other_home = dir_ / "other-home";
  const std::vector<Way> ways = {
      {"the other hard link", [this] { return dir_ / "other.csv"; }},
      {"moved",
       [this] {
         std::filesystem::rename(file_, dir_ / "moved.csv");
         return dir_ / "moved.csv";
       }},
      {"another state folder",
       [&] {
         ::setenv("XDG_STATE_HOME", other_home.c_str(), 1);
         return file_;
       }},
  };
  for (const Way& way : ways) {
    for (const bool only_old : {false, true}) {
      SCOPED_TRACE(std::string(way.name) + (only_old ? ", --only-old --force" : ""));
      ::setenv("XDG_STATE_HOME", state_home_.c_str(), 1);
      if (std::filesystem::exists(dir_ / "moved.csv")) {
        std::filesystem::rename(dir_ / "moved.csv", file_);
      }
      ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
      ASSERT_NO_FATAL_FAILURE(CutOff());
      const std::filesystem::path name = way.reach();
      ConvertOptions options = FixedDate();
      options.only_old = only_old;
      options.force = only_old;
      EXPECT_EQ(CheckFile(name, options).status.kind(), ErrorKind::kCutOffWaits);
      const ConvertResult next = ConvertFile(name, options);
      EXPECT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
      EXPECT_TRUE(next.completed_cut_off);
      EXPECT_TRUE(ReadBytes(name) == new_bytes_) << "not the new bytes";
      EXPECT_FALSE(std::filesystem::exists(pending_));
    }
  }
  ::setenv("XDG_STATE_HOME", state_home_.c_str(), 1);
}

// The rewrite can't be completed now: the file was made read-only, or it
// can't be locked to change it. The user hears where the rest waits, and
// the half-rewritten lines are not checked as if they were the file's; once
// it can be, the next run completes it.
TEST_P(CutOffTest, WhatCannotBeCompletedNowTellsWhereTheRestWaits) {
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
                                     ? CompleteCutOffConversion(file_, FixedDate(&env))
                                     : ConvertFile(file_, FixedDate(&env));
      std::filesystem::permissions(file_, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      if (!read_only) {
        EXPECT_TRUE(env.fault_fired());
      }
      EXPECT_EQ(next.outcome, ConvertOutcome::WriteFailed);
      EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffWaits) << next.status.Describe();
      const std::string told = next.status.Describe();
      EXPECT_NE(told.find(pending_.string()), std::string::npos) << told;
      EXPECT_NE(told.find(read_only ? "jen pro čtení" : "Chyba při čtení nebo zápisu"),
                std::string::npos)
          << told;
      EXPECT_EQ(next.cut_off_pending, pending_);
      EXPECT_TRUE(next.changed) << "half rewritten: not to be called unchanged";
      EXPECT_FALSE(next.completed_cut_off);
      EXPECT_TRUE(ReadBytes(file_) == half_);
      EXPECT_EQ(Beside(), before);
    }
  }

  const ConvertResult now = ConvertFile(file_, FixedDate());
  EXPECT_TRUE(now.completed_cut_off) << now.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

// Whatever the options, nothing is made of the half-rewritten lines: into
// a new file the file is refused and told of, and in place the rewrite is
// completed before any pass over the lines, with or without the guard.
TEST_P(CutOffTest, NoOptionConvertsTheHalfRewrittenLines) {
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
    EXPECT_EQ(into.status.kind(), ErrorKind::kCutOffWaits) << into.status.Describe();
    EXPECT_NE(into.status.Describe().find(pending_.string()), std::string::npos)
        << into.status.Describe();
    EXPECT_EQ(into.cut_off_pending, pending_);
    EXPECT_FALSE(into.changed);
    EXPECT_TRUE(ReadBytes(file_) == half_);
    EXPECT_EQ(Beside(), before) << "a new file was made, or the pending file went";

    const CheckResult check = CheckFile(file_, options);
    EXPECT_EQ(check.status.kind(), ErrorKind::kCutOffWaits) << check.status.Describe();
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
    EXPECT_TRUE(next.completed_cut_off);
    EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
    EXPECT_FALSE(std::filesystem::exists(pending_));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));  // through both links
  }
}

// A new file converted into one whose rewrite was cut off, with one name
// left now: the rewrite is completed first and the new contents go in in
// place, so that no pending file is left for a file that is gone.
TEST_P(CutOffTest, ConvertingIntoTheFileCompletesItFirst) {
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

// Runs `run` in a child process as the user nobody where `as_nobody`;
// returns the text it writes back, or "killed" where it ends by a signal.
std::string InChild(bool as_nobody, const std::function<std::string()>& run) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string told = run();
    if (::write(fds[1], told.data(), told.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string told;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? "killed" : told;
}

bool HasNote(const std::filesystem::path& file) {
  return ::getxattr(file.c_str(), "user.vorkelan.pending", nullptr, 0) >= 0;
}

// Killed while the backup is made, the file is untouched and nothing
// marks its new contents complete: the next run with the backup makes it,
// and converts.
TEST_P(CutOffTest, AKillDuringTheBackupLosesNothing) {
  const std::string told = InChild(false, [&] {
    FaultEnv env;
    env.set_before_call([](std::uint64_t, const testing::Call& call) {
      if (call.op == Op::kWrite && call.path.string().find("vorkelan-backup-") != std::string::npos) {
        ::raise(SIGKILL);
      }
    });
    ConvertOptions options = FixedDate(&env);
    options.backup_suffix = ".bak";
    return ConvertFile(file_, options).status.Describe();
  });
  ASSERT_EQ(told, "killed");
  EXPECT_TRUE(ReadBytes(file_) == old_bytes_);
  EXPECT_FALSE(HasNote(file_));
  ConvertOptions options = FixedDate();
  options.backup_suffix = ".bak";
  const ConvertResult next = ConvertFile(file_, options);
  ASSERT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
  EXPECT_FALSE(next.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_TRUE(ReadBytes(dir_ / "items.csv.bak") == old_bytes_) << "the old contents are lost";
  for (const std::string& name : Beside()) {
    EXPECT_EQ(name.find("vorkelan-pending"), std::string::npos) << name;
    EXPECT_EQ(name.find("vorkelan-marked"), std::string::npos) << name;
  }
}

// No room for new contents larger than the old: refused up front, the file
// as it was, nothing left.
TEST_P(CutOffTest, AFullDiskRefusesBeforeTheFileChanges) {
  ASSERT_GT(new_bytes_.size(), old_bytes_.size());
  FaultEnv env;
  env.FailNth(Op::kReserve, /*on_temp=*/false, 1, Fault::kNoSpace);
  if (GetParam()) env.RefuseNewFilesIn(dir_);
  const ConvertResult result = ConvertFile(file_, FixedDate(&env));
  EXPECT_TRUE(env.fault_fired());
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kNoSpace) << result.status.Describe();
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(ReadBytes(file_) == old_bytes_);
  EXPECT_FALSE(HasNote(file_));
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));
  if (std::filesystem::exists(state_dir_)) {
    EXPECT_EQ(ListDir(state_dir_), std::vector<std::string>{});
  }
}

// Another user reaching the file can't use the converting user's pending
// file: refused, with where the rest waits. The file's owner's pending file
// is used by root, as by the owner.
TEST_P(CutOffTest, AnotherUserIsToldAndTheOwnersRewriteIsCompletedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  using std::filesystem::perms;
  std::filesystem::permissions(dir_, perms::all);
  std::filesystem::permissions(file_, perms::all);
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::string told = InChild(true, [&] {
    ::setenv("XDG_STATE_HOME", (dir_ / "nobody-state").c_str(), 1);
    const ConvertResult next = ConvertFile(file_, FixedDate());
    return std::to_string(static_cast<int>(next.status.kind())) + " " + next.status.Describe();
  });
  EXPECT_EQ(told.rfind(std::to_string(static_cast<int>(ErrorKind::kCutOffStuck)) + " ", 0), 0u)
      << told;
  EXPECT_NE(told.find(pending_.string()), std::string::npos) << told;
  EXPECT_TRUE(ReadBytes(file_) == half_);
  EXPECT_TRUE(std::filesystem::exists(pending_));

  // The other way round: nobody's own file, cut off by nobody.
  ASSERT_EQ(ConvertFile(file_, FixedDate()).outcome, ConvertOutcome::Converted);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
  ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
  const std::filesystem::path nobody_state = dir_ / "nobody-state";
  const std::string cut = InChild(true, [&] {
    ::setenv("XDG_STATE_HOME", nobody_state.c_str(), 1);
    FaultEnv env;
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    return ConvertFile(file_, FixedDate(&env)).cut_off_pending.string();
  });
  ASSERT_FALSE(cut.empty());
  const ConvertResult by_root = ConvertFile(file_, FixedDate());
  EXPECT_TRUE(by_root.completed_cut_off) << by_root.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_FALSE(std::filesystem::exists(cut));
}

// Edits made to a file after its rewrite was cut off.
struct Edit {
  const char* name;
  std::string (*edit)(std::string bytes);
};
const Edit kEdits[] = {
    {"one byte changed", [](std::string b) { b[10] ^= 1; return b; }},
    {"a line appended", [](std::string b) { return b + "X;appended;\r\n"; }},
    {"another file of the same size copied over it",
     [](std::string b) { return std::string(b.rbegin(), b.rend()); }},
};

// Flips the byte at `offset` of `file` in place, the file otherwise as it is.
void FlipByte(const std::filesystem::path& file, std::uint64_t offset) {
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekg(static_cast<std::streamoff>(offset));
  const char old = static_cast<char>(bytes.get());
  bytes.seekp(static_cast<std::streamoff>(offset));
  bytes.put(static_cast<char>(old ^ 1));
  ASSERT_TRUE(bytes.good()) << file;
}

// Changed since the cut, the file will never have the kept new contents
// completed into it: --complete writes them out, byte for byte a clean
// conversion of the old contents, found by the file's other name too, and
// lets the file go, which then converts as any file of its bytes would.
TEST_P(CutOffTest, WhatAChangedFileKeepsIsWrittenOutAndTheFileLetGo) {
  const std::filesystem::path out = dir_ / "new.csv";
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));  // through both links
    std::filesystem::remove(out);
    ASSERT_NO_FATAL_FAILURE(CutOff());
    const std::string edited = edit.edit(half_);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, edited));

    const ConvertResult result = CompleteCutOffToFile(dir_ / "other.csv", out, FixedDate());
    ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
    EXPECT_TRUE(result.cut_off_released);
    EXPECT_TRUE(result.release_failure.ok()) << result.release_failure.Describe();
    EXPECT_TRUE(result.cut_off_pending.empty());
    EXPECT_TRUE(ReadBytes(out) == new_bytes_) << "not the clean conversion of the old contents";
    EXPECT_TRUE(ReadBytes(file_) == edited) << "the edit was overwritten";
    EXPECT_FALSE(HasNote(out));
    EXPECT_FALSE(std::filesystem::exists(pending_));

    // Torn for good: the new bytes up to the cut, the old ones after it and
    // the edit. Refused in every mode, with where the new contents went.
    std::string told;
    for (const bool forced : {false, true}) {
      ConvertOptions options = FixedDate();
      options.only_old = forced;
      options.force = forced;
      const ConvertResult next = ConvertFile(file_, options);
      EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
      told = next.status.Describe();
      EXPECT_NE(told.find("Soubor je napůl přepsaný"), std::string::npos) << told;
      EXPECT_NE(told.find(out.u8string()), std::string::npos) << told;
      EXPECT_TRUE(ReadBytes(file_) == edited);
    }
    EXPECT_EQ(CheckFile(file_, FixedDate()).status.kind(), ErrorKind::kCutOffStuck);

    // The command that keeps the file as it is runs as printed; then it
    // converts as any file with those bytes.
    const std::size_t at = told.find("„", told.find("má-li zůstat"));
    ASSERT_NE(at, std::string::npos) << told;
    const std::size_t from = at + std::string("„").size();
    const std::string forget = told.substr(from, told.find("“", from) - from);
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + forget).c_str()), 0) << forget;
    EXPECT_EQ(Beside(), (std::vector<std::string>{"items.csv", "new.csv", "other.csv"}));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "fresh.csv", edited));
    const ConvertResult fresh = ConvertFile(dir_ / "fresh.csv", FixedDate());
    const ConvertResult next = ConvertFile(file_, FixedDate());
    EXPECT_EQ(next.outcome, fresh.outcome) << next.status.Describe();
    EXPECT_EQ(next.status.kind(), fresh.status.kind()) << next.status.Describe();
    EXPECT_TRUE(ReadBytes(file_) == ReadBytes(dir_ / "fresh.csv"));
    std::filesystem::remove(dir_ / "fresh.csv");
  }
}

// Where the file is still what the cut left, the new contents are written
// out into a file of their own, which nothing of the rewrite goes with,
// and the rewrite stays for the next conversion of the file to complete.
TEST_P(CutOffTest, WhatStillFitsIsWrittenOutAndStillCompleted) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::filesystem::path out = dir_ / "new.csv";
  const ConvertResult result = CompleteCutOffToFile(file_, out, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_FALSE(result.cut_off_released);
  EXPECT_TRUE(result.release_failure.ok()) << result.release_failure.Describe();
  EXPECT_EQ(result.cut_off_pending, pending_);
  EXPECT_TRUE(ReadBytes(out) == new_bytes_);
  EXPECT_TRUE(ReadBytes(file_) == half_);
  EXPECT_TRUE(HasNote(file_));
  EXPECT_FALSE(HasNote(out));

  const ConvertResult of_out = ConvertFile(out, FixedDate());
  EXPECT_FALSE(of_out.completed_cut_off);
  EXPECT_EQ(of_out.status.kind(), ErrorKind::kAlreadyConverted) << of_out.status.Describe();
  EXPECT_TRUE(std::filesystem::exists(pending_));

  const ConvertResult next = ConvertFile(file_, FixedDate());
  EXPECT_TRUE(next.completed_cut_off) << next.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
  EXPECT_EQ(Beside(), (std::vector<std::string>{"items.csv", "new.csv", "other.csv"}));
}

// New contents that are not the ones the mark vouches for, a byte flipped
// before the look or while they are written out, are never written out: no
// new file is left, and the file, its note and its pending file stay.
TEST_P(CutOffTest, DamagedNewContentsAreNeverWrittenOut) {
  const std::filesystem::path out = dir_ / "new.csv";
  for (const bool changed : {false, true}) {
    for (const bool while_written : {false, true}) {
      SCOPED_TRACE(std::string(changed ? "changed since, " : "") +
                   (while_written ? "flipped while written out" : "flipped before"));
      ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
      ASSERT_NO_FATAL_FAILURE(CutOff());
      if (changed) {
        ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + "X;appended;\r\n"));
      }
      const std::string file_before = ReadBytes(file_);
      // Past the first buffer the copy reads, so that it is flipped after
      // the copy began.
      const std::uint64_t at = new_bytes_.size() - 10;
      ASSERT_GT(at, std::uint64_t{1} << 20);
      FaultEnv env;
      bool flipped = false;
      if (while_written) {
        env.set_before_call([&](std::uint64_t, const testing::Call& call) {
          if (call.op == Op::kWrite && call.on_temp && !flipped) {
            flipped = true;
            FlipByte(pending_, at);
          }
        });
      } else {
        ASSERT_NO_FATAL_FAILURE(FlipByte(pending_, at));
      }
      const std::string pending_before = while_written ? "" : ReadBytes(pending_);
      const std::vector<std::string> before = Beside();

      const ConvertResult result = CompleteCutOffToFile(file_, out, FixedDate(&env));
      EXPECT_EQ(flipped, while_written);
      EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed) << result.status.Describe();
      EXPECT_EQ(result.status.kind(), while_written ? ErrorKind::kChanged : ErrorKind::kCutOffStuck)
          << result.status.Describe();
      if (!while_written) {
        EXPECT_NE(result.status.Describe().find("obsah je poškozený"), std::string::npos)
            << result.status.Describe();
      }
      EXPECT_EQ(result.cut_off_pending, pending_);
      EXPECT_FALSE(std::filesystem::exists(out)) << "damaged contents were written out";
      EXPECT_EQ(Beside(), before);
      EXPECT_TRUE(HasNote(file_));
      EXPECT_TRUE(ReadBytes(file_) == file_before);
      if (!while_written) {
        EXPECT_TRUE(ReadBytes(pending_) == pending_before);
      }
      std::filesystem::remove(pending_);  // damaged: a new cut-off comes next
      std::filesystem::remove(file_);
      std::filesystem::remove(dir_ / "other.csv");
      ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
      std::filesystem::create_hard_link(file_, dir_ / "other.csv");
    }
  }
}

// Killed at each step of letting the file go, the next run finds what it
// can handle: before the torn note is written, the refusal with its
// command, which then lets the file go; once it is written, the file is
// refused as torn, naming where its new contents are, and the marked file,
// whose contents are all there, stays for the user to remove.
TEST_P(CutOffTest, AKillWhileLettingTheFileGoLeavesWhatTheNextRunHandles) {
  const std::filesystem::path out = dir_ / "new.csv";
  for (const Op at : {Op::kWriteNote, Op::kRemove}) {
    SCOPED_TRACE(at == Op::kWriteNote ? "before the torn note" : "before the marked file goes");
    ::removexattr(file_.c_str(), "user.vorkelan.pending");
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));
    std::filesystem::remove(out);
    ASSERT_NO_FATAL_FAILURE(CutOff());
    const std::string edited = half_ + "X;appended;\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, edited));
    const std::string told = InChild(false, [&] {
      FaultEnv env;
      env.set_before_call([&](std::uint64_t, const testing::Call& call) {
        if (call.op == at && (at != Op::kRemove || call.path == pending_)) {
          ::raise(SIGKILL);
        }
      });
      return CompleteCutOffToFile(file_, out, FixedDate(&env)).status.Describe();
    });
    ASSERT_EQ(told, "killed");
    EXPECT_TRUE(ReadBytes(out) == new_bytes_) << "the new file was not complete before";
    EXPECT_TRUE(ReadBytes(file_) == edited);
    EXPECT_TRUE(std::filesystem::exists(pending_));
    if (at == Op::kWriteNote) {
      EXPECT_EQ(ConvertFile(file_, FixedDate()).status.kind(), ErrorKind::kCutOffKept);
      const ConvertResult again = CompleteCutOffToFile(file_, out, FixedDate());
      EXPECT_TRUE(again.cut_off_released) << again.status.Describe() << again.release_failure.Describe();
      EXPECT_TRUE(ReadBytes(out) == new_bytes_);
      EXPECT_FALSE(std::filesystem::exists(pending_));
    } else {
      const ConvertResult next = ConvertFile(file_, FixedDate());
      EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
      EXPECT_NE(next.status.Describe().find("Soubor je napůl přepsaný"), std::string::npos)
          << next.status.Describe();
      EXPECT_TRUE(std::filesystem::exists(pending_));
      std::filesystem::remove(pending_);
    }
    EXPECT_TRUE(ReadBytes(file_) == edited);
  }
}

// Made again exactly what the cut left while the new contents are written
// out, the file would be completed by its next conversion: it is not let
// go, and that conversion completes it.
TEST_P(CutOffTest, AFileMadeWhatTheCutLeftMeanwhileIsNotLetGo) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + "X;appended;\r\n"));
  FaultEnv env;
  bool restored = false;
  env.set_before_call([&](std::uint64_t, const testing::Call& call) {
    if (call.op == Op::kWrite && call.on_temp && !restored) {
      restored = true;
      WriteBytes(file_, half_);
    }
  });
  const ConvertResult result = CompleteCutOffToFile(file_, dir_ / "new.csv", FixedDate(&env));
  ASSERT_TRUE(restored);
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "new.csv") == new_bytes_);
  EXPECT_FALSE(result.cut_off_released);
  EXPECT_EQ(result.release_failure.kind(), ErrorKind::kChanged) << result.release_failure.Describe();
  EXPECT_EQ(result.cut_off_pending, pending_);
  EXPECT_TRUE(HasNote(file_));
  const ConvertResult next = ConvertFile(file_, FixedDate());
  EXPECT_TRUE(next.completed_cut_off) << next.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
}

// A file that may not be written has no converter to let it go: the new
// contents are written out, and the file keeps its note and pending file,
// which the command, run again once it may be written, lets go.
TEST_P(CutOffTest, AReadOnlyFileIsWrittenOutButNotLetGo) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + "X;appended;\r\n"));
  const auto write_bits = std::filesystem::perms::owner_write |
                          std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write;
  std::filesystem::permissions(file_, write_bits, std::filesystem::perm_options::remove);
  const ConvertResult result = CompleteCutOffToFile(file_, dir_ / "new.csv", FixedDate());
  std::filesystem::permissions(file_, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "new.csv") == new_bytes_);
  EXPECT_FALSE(result.cut_off_released);
  EXPECT_EQ(result.release_failure.kind(), ErrorKind::kReadOnly)
      << result.release_failure.Describe();
  EXPECT_EQ(result.cut_off_pending, pending_);
  EXPECT_TRUE(HasNote(file_));
  EXPECT_TRUE(std::filesystem::exists(pending_));

  // Not into new.csv again, which got the file's read-only permissions.
  const ConvertResult again = CompleteCutOffToFile(file_, dir_ / "again.csv", FixedDate());
  EXPECT_TRUE(again.cut_off_released) << again.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "again.csv") == new_bytes_);
  EXPECT_FALSE(std::filesystem::exists(pending_));
}

// The new contents go into another file only: not the file itself, by
// either of its names, nor the pending file they come from.
TEST_P(CutOffTest, TheFileAndItsPendingFileAreNoDestination) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + "X;appended;\r\n"));
  const std::string file_before = ReadBytes(file_), pending_before = ReadBytes(pending_);
  const std::vector<std::string> before = Beside();
  for (const std::filesystem::path& to : {file_, dir_ / "other.csv", pending_}) {
    SCOPED_TRACE(to.string());
    const ConvertResult result = CompleteCutOffToFile(file_, to, FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
    EXPECT_EQ(result.status.kind(), ErrorKind::kSameFile) << result.status.Describe();
    EXPECT_TRUE(ReadBytes(file_) == file_before);
    EXPECT_TRUE(ReadBytes(pending_) == pending_before);
    EXPECT_EQ(Beside(), before);
    EXPECT_TRUE(HasNote(file_));
  }
}

// Given as a filter's input, a half-rewritten file is refused before
// anything is written, whether its rewrite still fits it or it changed
// since; the command then names it by the usage's word, its name unknown.
TEST_P(CutOffTest, AFilterRefusesAHalfRewrittenInput) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed since" : "as the cut left it");
    if (changed) {
      ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, half_ + "X;appended;\r\n"));
    }
    std::unique_ptr<File> in;
    ASSERT_TRUE(Env::Default()->OpenForRead(file_, &in).ok());
    testing::MemoryFile out;
    const ConvertResult result =
        ConvertStream(*in, "standardní vstup", out, "standardní výstup", FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
    EXPECT_EQ(result.status.kind(), changed ? ErrorKind::kCutOffKept : ErrorKind::kCutOffWaits)
        << result.status.Describe();
    EXPECT_EQ(result.cut_off_pending, pending_);
    EXPECT_EQ(out.data, "");
    if (changed) {
      EXPECT_NE(result.status.Describe().find("„vorkelan-convert --complete SOUBOR -o NOVÝ“"),
                std::string::npos)
          << result.status.Describe();
    }
  }
}

// Copies `from` to a new file `to` with its note, as cp -a or a move to
// another file system copies it.
void CopyWithNote(const std::filesystem::path& from, const std::filesystem::path& to) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(to, ReadBytes(from)));
  std::string note(1 << 16, '\0');
  const ssize_t n = ::getxattr(from.c_str(), "user.vorkelan.pending", note.data(), note.size());
  ASSERT_GT(n, 0) << "no note on " << from;
  ASSERT_EQ(::setxattr(to.c_str(), "user.vorkelan.pending", note.data(),
                       static_cast<std::size_t>(n), 0),
            0);
}

// A copy of a half-rewritten file takes its note along, naming the marked
// file of the file it was copied from. That marked file serves its own file
// alone: whatever is run on the copy, nothing of it goes into the copy or
// out of it, the copy is refused with the truth, and the file it was
// written for still completes from it, and only then does it go. A copy
// converted into from another file is simply that file's conversion.
TEST_P(CutOffTest, ACopyTakesNothingFromTheFileItWasCopiedFrom) {
  const std::filesystem::path copy = dir_ / "copy.csv";
  const std::filesystem::path out = dir_ / "new.csv";
  const std::string source_bytes = "H;game;studio;;\r\n";
  struct Run {
    const char* name;
    std::string edit;  // appended to the copy first
    std::function<ConvertResult()> run;
    bool refused;
    std::function<std::string()> expected;  // the copy's bytes then
  };
  const std::string appended = "X;appended;\r\n";
  const std::vector<Run> runs = {
      {"converted", "", [&] { return ConvertFile(copy, FixedDate()); }, true,
       [&] { return half_; }},
      {"converted, only the old lines", "",
       [&] {
         ConvertOptions options = FixedDate();
         options.only_old = true;
         return ConvertFile(copy, options);
       },
       true, [&] { return half_; }},
      {"completed alone", "", [&] { return CompleteCutOffConversion(copy, FixedDate()); }, true,
       [&] { return half_; }},
      {"edited, then written out", appended,
       [&] { return CompleteCutOffToFile(copy, out, FixedDate()); }, true,
       [&] { return half_ + appended; }},
      {"converted into", "",
       [&] {
         WriteBytes(dir_ / "source.csv", source_bytes);
         const ConvertResult into = ConvertToFile(dir_ / "source.csv", copy, FixedDate());
         std::filesystem::remove(dir_ / "source.csv");
         return into;
       },
       false, [] { return std::string("hry;game;studio;;n;45351;\r\n"); }},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes_));  // through both links
    ASSERT_NO_FATAL_FAILURE(CutOff());
    const std::string waiting = ReadBytes(pending_);
    ASSERT_NO_FATAL_FAILURE(CopyWithNote(file_, copy));
    if (!run.edit.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteBytes(copy, half_ + run.edit));
    }

    const ConvertResult result = run.run();
    if (run.refused) {
      EXPECT_EQ(result.status.kind(), ErrorKind::kCutOffStuck) << result.status.Describe();
      EXPECT_FALSE(result.completed_cut_off);
      EXPECT_NE(result.status.Describe().find("nejspíš je jeho kopií"), std::string::npos)
          << result.status.Describe();
      EXPECT_NE(result.status.Describe().find(pending_.u8string()), std::string::npos)
          << result.status.Describe();
      EXPECT_TRUE(HasNote(copy)) << "the copy no longer tells what it holds";
      EXPECT_FALSE(std::filesystem::exists(out)) << "the other file's contents went out";
    } else {
      EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
      EXPECT_FALSE(HasNote(copy));
    }
    EXPECT_TRUE(ReadBytes(copy) == run.expected()) << "not what the copy should hold";
    EXPECT_TRUE(ReadBytes(file_) == half_);
    EXPECT_TRUE(HasNote(file_));
    ASSERT_TRUE(std::filesystem::exists(pending_)) << "the marked file went with the copy";
    EXPECT_TRUE(ReadBytes(pending_) == waiting);

    const ConvertResult original = ConvertFile(dir_ / "other.csv", FixedDate());
    EXPECT_TRUE(original.completed_cut_off) << original.status.Describe();
    EXPECT_TRUE(ReadBytes(file_) == new_bytes_);
    EXPECT_FALSE(std::filesystem::exists(pending_));
    std::filesystem::remove(copy);
    EXPECT_EQ(Beside(), (std::vector<std::string>{"items.csv", "other.csv"}));
  }
}

// A plain copy of a half-rewritten file takes no note along, and an edit
// by a program that writes a new file (sed -i) leaves none: such a file is
// known by its bytes, which begin with the new contents that a marked file
// beside it (or in the state folder) holds. Whatever the options, it is
// refused, naming the file it was copied from and where the rest waits; a
// whole converted copy is no torn one.
TEST_P(CutOffTest, ACopyOfAHalfRewrittenFileIsKnownByItsBytes) {
  ASSERT_NO_FATAL_FAILURE(CutOff());
  const std::filesystem::path copy = dir_ / "kopie.csv";
  const std::filesystem::path out = dir_ / "new.csv";
  std::string changed = half_;
  changed[changed.size() - 5] = 'Q';  // in the old part, after the cut
  struct Copy {
    const char* name;
    std::string bytes;
    bool torn;
  };
  const std::vector<Copy> copies = {
      {"cp", half_, true},
      {"a line added", half_ + "X;appended;\r\n", true},
      {"a byte changed", changed, true},
      {"all the new contents", new_bytes_, false},
  };
  const std::string of = (GetParam() ? std::filesystem::path("items.csv") : file_).u8string();
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(copy, c.bytes));
    for (const bool only_old : {false, true}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(only_old ? "--only-old " : "") + (force ? "--force" : ""));
        ConvertOptions options = FixedDate();
        options.only_old = only_old;
        options.force = force;
        const ConvertResult result = ConvertFile(copy, options);
        if (!c.torn) {
          if (!force) {
            EXPECT_EQ(result.status.kind(), ErrorKind::kAlreadyConverted);
          }
          ASSERT_NO_FATAL_FAILURE(WriteBytes(copy, c.bytes));
          continue;
        }
        EXPECT_EQ(result.status.kind(), ErrorKind::kCutOffStuck) << result.status.Describe();
        const std::string told = result.status.Describe();
        EXPECT_NE(told.find("nejspíš kopií napůl přepsaného souboru"), std::string::npos) << told;
        EXPECT_NE(told.find("souboru " + of + ","), std::string::npos) << told;
        EXPECT_NE(told.find(pending_.u8string()), std::string::npos) << told;
        EXPECT_TRUE(ReadBytes(copy) == c.bytes) << "the copy was written";
      }
    }
    if (!c.torn) continue;
    EXPECT_EQ(CheckFile(copy, FixedDate()).status.kind(), ErrorKind::kCutOffStuck);
    ConvertOptions only_old = FixedDate();
    only_old.only_old = true;
    EXPECT_EQ(ConvertToFile(copy, out, only_old).status.kind(), ErrorKind::kCutOffStuck);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The original completes; its marked file gone, the copy is only a file
  // in both layouts again, refused as one.
  EXPECT_TRUE(ConvertFile(file_, FixedDate()).completed_cut_off);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(copy, half_));
  EXPECT_EQ(ConvertFile(copy, FixedDate()).status.kind(), ErrorKind::kMixedLayouts);
}

INSTANTIATE_TEST_SUITE_P(Where, CutOffTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "in_the_state_folder"
                                                          : "beside_the_file");
                         });

// What the note names, but that whoever could write it could not write the
// file with (another user's, one with more names, one others may read or
// write, a link), or that is not the pending file it was (a forged mark, a
// damaged one): never copied, never removed, and the file is refused with
// where the rest waits, whichever way it is converted.
struct PlantedCase {
  const char* name;
  bool needs_root;
  // Makes `pending` (whole, marked) into the planted file; `dir` is free.
  std::function<void(const std::filesystem::path& pending, const std::filesystem::path& dir)> plant;
  const char* told;  // part of what the refusal says
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedPendingTest : public testing::ScratchDir,
                           public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedPendingTest, IsNeverCopiedNorRemoved) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const std::filesystem::path file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, FilmLines(3 << 19)));
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  std::filesystem::path pending;
  {
    FaultEnv env;
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    const ConvertResult result = ConvertFile(file, FixedDate(&env));
    ASSERT_EQ(result.status.kind(), ErrorKind::kCutOffWaits) << result.status.Describe();
    pending = result.cut_off_pending;
  }
  const std::string half = ReadBytes(file);
  const std::filesystem::path aside = dir_ / "aside";
  std::filesystem::create_directories(aside);
  GetParam().plant(pending, aside);
  const auto planted = [&] {
    return std::filesystem::is_symlink(pending) ? "link to " + ReadBytes(pending)
                                                : ReadBytes(pending);
  };
  const std::string before = planted();

  const CheckResult check = CheckFile(file, FixedDate());
  EXPECT_EQ(check.status.kind(), ErrorKind::kCutOffStuck) << check.status.Describe();
  for (const bool only_old : {false, true}) {
    for (const bool completing : {false, true}) {
      SCOPED_TRACE(std::string(only_old ? "--only-old --force, " : "") +
                   (completing ? "completing" : "converting"));
      ConvertOptions options = FixedDate();
      options.only_old = only_old;
      options.force = only_old;
      const ConvertResult next = completing ? CompleteCutOffConversion(file, options)
                                            : ConvertFile(file, options);
      EXPECT_EQ(next.outcome, ConvertOutcome::WriteFailed);
      EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
      const std::string told = next.status.Describe();
      EXPECT_NE(told.find(pending.string()), std::string::npos) << told;
      EXPECT_NE(told.find(GetParam().told), std::string::npos) << told;
      EXPECT_TRUE(next.changed) << "half rewritten: not to be called unchanged";
      EXPECT_FALSE(next.completed_cut_off);
      EXPECT_TRUE(ReadBytes(file) == half) << "the planted file's contents were copied";
      ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(pending)))
          << "the planted file was removed";
      EXPECT_TRUE(planted() == before);
    }
  }
  // Nor are its contents written out into a new file.
  const ConvertResult out = CompleteCutOffToFile(file, dir_ / "new.csv", FixedDate());
  EXPECT_EQ(out.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(out.status.kind(), ErrorKind::kCutOffStuck) << out.status.Describe();
  EXPECT_NE(out.status.Describe().find(GetParam().told), std::string::npos)
      << out.status.Describe();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.csv"));
  EXPECT_TRUE(planted() == before);
}

void Chmod(const std::filesystem::path& file, std::filesystem::perms perms) {
  std::filesystem::permissions(file, perms);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedPendingTest,
    ::testing::Values(
        PlantedCase{"another_users", true,
                    [](const auto& pending, const auto&) {
                      ASSERT_EQ(::chown(pending.c_str(), 65534, 65534), 0);
                    },
                    "Přístup odepřen."},
        PlantedCase{"a_hard_link_to_a_file_of_the_users", false,
                    [](const auto& pending, const auto& dir) {
                      // The user's own document, linked under the name
                      // with the whole marked contents.
                      std::filesystem::create_hard_link(pending, dir / "doc.txt");
                    },
                    "víc než jedno jméno"},
        PlantedCase{"group_may_read_and_write", false,
                    [](const auto& pending, const auto&) {
                      using std::filesystem::perms;
                      Chmod(pending, perms::owner_read | perms::owner_write | perms::group_read |
                                         perms::group_write);
                    },
                    "i jiní uživatelé"},
        PlantedCase{"others_may_write", false,
                    [](const auto& pending, const auto&) {
                      using std::filesystem::perms;
                      Chmod(pending, perms::owner_read | perms::owner_write | perms::others_write);
                    },
                    "i jiní uživatelé"},
        PlantedCase{"a_symbolic_link", false,
                    [](const auto& pending, const auto& dir) {
                      std::filesystem::rename(pending, dir / "elsewhere");
                      std::filesystem::create_symlink(dir / "elsewhere", pending);
                    },
                    "Není to obyčejný soubor."},
        PlantedCase{"a_forged_mark", false,
                    [](const auto& pending, const auto&) {
                      // Every field of the mark right, other contents.
                      std::string bytes = ReadBytes(pending);
                      for (std::size_t i = 0; i < 100; ++i) bytes[i] = 'X';
                      WriteBytes(pending, bytes);
                    },
                    "obsah je poškozený"},
        PlantedCase{"a_damaged_mark", false,
                    [](const auto& pending, const auto&) {
                      std::filesystem::resize_file(pending,
                                                   std::filesystem::file_size(pending) - 10);
                    },
                    "záznam na jeho konci je poškozený"}),
    [](const auto& info) { return std::string(info.param.name); });


// A name alone says nothing of whose a file is: the clean-up of what killed
// runs left removes nothing under a leftover's name that fails the checks a
// pending file must pass, whether or not a note names it.
class PlantedLeftoverTest : public testing::ScratchDir {};

TEST_F(PlantedLeftoverTest, OneThatFailsTheChecksIsNotTidiedAway) {
  using std::filesystem::perms;
  const std::filesystem::path file = dir_ / "items.csv";
  const std::filesystem::path leftover = dir_ / ".items.csv.vorkelan-pending-Zzzzzz";
  const std::filesystem::path doc = dir_ / "doc.txt";
  struct Kind {
    const char* name;
    void (*plant)(const std::filesystem::path& leftover, const std::filesystem::path& doc);
  };
  const Kind kinds[] = {
      {"a hard link to a file of the user's",
       [](const auto& leftover, const auto& doc) {
         WriteBytes(doc, "the user's own document\n");
         Chmod(doc, perms::owner_read | perms::owner_write);
         std::filesystem::create_hard_link(doc, leftover);
       }},
      {"group may write",
       [](const auto& leftover, const auto&) {
         WriteBytes(leftover, "written by the group\n");
         Chmod(leftover, perms::owner_read | perms::owner_write | perms::group_write);
       }},
      {"others may write",
       [](const auto& leftover, const auto&) {
         WriteBytes(leftover, "written by anyone\n");
         Chmod(leftover, perms::owner_read | perms::owner_write | perms::others_write);
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, FilmLines(1000)));
    kind.plant(leftover, doc);
    const std::string before = ReadBytes(leftover);
    const ConvertResult result = ConvertFile(file, FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
    ASSERT_TRUE(std::filesystem::exists(leftover)) << "tidied away";
    EXPECT_TRUE(ReadBytes(leftover) == before);
    std::filesystem::remove(leftover);
    std::filesystem::remove(doc);
  }
}

// Where the file system keeps no notes, the note is an entry in the state
// folder named by the file's device and inode. With the file deleted, a new
// file may get its inode, even under its name: that one is no half of the
// rewrite, and is neither refused nor overwritten for it, and the deleted
// file's pending file, the only copy of its new contents, stays.
class NoteInTheStateFolderTest : public testing::ScratchDir {
 protected:
  // `old_bytes` as items.csv, with a second name, rewritten in place with
  // every write to it failing after the first, where the file system keeps
  // no notes.
  void CutOff(const std::string& old_bytes) {
    file_ = dir_ / "items.csv";
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file_, old_bytes));
    std::filesystem::create_hard_link(file_, dir_ / "other.csv");
    FaultEnv env;
    env.set_keeps_notes(false);
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    const ConvertResult result = ConvertFile(file_, FixedDate(&env));
    ASSERT_EQ(result.status.kind(), ErrorKind::kCutOffWaits) << result.status.Describe();
    pending_ = result.cut_off_pending;
  }

  std::filesystem::path file_, pending_;
};

std::uint64_t InodeOf(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

TEST_F(NoteInTheStateFolderTest, ANewFileWithTheInodeOfADeletedOneIsNotTakenForIt) {
  ASSERT_NO_FATAL_FAILURE(CutOff(FilmLines(3 << 19)));
  const std::filesystem::path& file = file_;
  const std::filesystem::path& pending = pending_;
  ASSERT_EQ(ListDir(state_dir_).size(), 1u) << "the note is not in the state folder";
  const std::string waiting = ReadBytes(pending);
  const std::uint64_t inode = InodeOf(file);
  std::filesystem::remove(file);
  std::filesystem::remove(dir_ / "other.csv");

  // Another item file under the same name, made until the file system
  // gives one that inode; those that got another are kept aside, so that
  // their inodes are not handed out again. Where it gives none (another
  // program took it, or the file system waits before it hands out an
  // inode again), the note is moved to the new file's inode, which is all
  // that a look for the note sees of the inode handed out again.
  const std::string fresh_bytes = FilmLines(5000).substr(7);
  const std::filesystem::path aside = dir_ / "aside";
  std::filesystem::create_directories(aside);
  bool reused = false;
  for (int i = 0; i < 20 && !reused; ++i) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, fresh_bytes));
    reused = InodeOf(file) == inode;
    if (!reused) std::filesystem::rename(file, aside / std::to_string(i));
  }
  if (!reused) {
    std::filesystem::rename(aside / "0", file);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::vector<std::string> notes = ListDir(state_dir_);
    ASSERT_EQ(notes.size(), 1u);
    std::filesystem::rename(state_dir_ / notes[0],
                            state_dir_ / ("note-" + std::to_string(st.st_dev) + "-" +
                                          std::to_string(st.st_ino)));
  }
  std::printf("the new file %s the deleted one's inode\n", reused ? "got" : "did not get");
  std::filesystem::remove_all(aside);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", fresh_bytes));
  ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  const std::string fresh_converted = ReadBytes(dir_ / "copy.csv");
  std::filesystem::remove(dir_ / "copy.csv");

  FaultEnv look;
  look.set_keeps_notes(false);
  const CheckResult check = CheckFile(file, FixedDate(&look));
  EXPECT_TRUE(check.status.ok()) << check.status.Describe();
  FaultEnv env;
  env.set_keeps_notes(false);
  const ConvertResult next = ConvertFile(file, FixedDate(&env));
  EXPECT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
  EXPECT_FALSE(next.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file) == fresh_converted);
  EXPECT_TRUE(std::filesystem::exists(pending) && ReadBytes(pending) == waiting)
      << "the deleted file's new contents are lost";

  // Nor is it refused as the destination of -o.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "source.csv", fresh_bytes));
  FaultEnv into;
  into.set_keeps_notes(false);
  const ConvertResult to_file = ConvertToFile(dir_ / "source.csv", file, FixedDate(&into));
  EXPECT_EQ(to_file.outcome, ConvertOutcome::Converted) << to_file.status.Describe();
  EXPECT_TRUE(ReadBytes(file) == fresh_converted);
  EXPECT_TRUE(std::filesystem::exists(pending) && ReadBytes(pending) == waiting)
      << "the deleted file's new contents are lost";
}


// Where the notes are in the state folder, a copy of a half-rewritten file
// takes none along: it is known by its bytes and refused as a torn copy,
// and the file it was copied from still completes from its marked file.
TEST_F(NoteInTheStateFolderTest, ACopyTakesNoNoteAlong) {
  const std::string old_bytes = FilmLines(3 << 19);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", old_bytes));
  ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  const std::string new_bytes = ReadBytes(dir_ / "copy.csv");
  ASSERT_NO_FATAL_FAILURE(CutOff(old_bytes));
  const std::string half = ReadBytes(file_);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", half));
  {
    FaultEnv env;
    env.set_keeps_notes(false);
    const ConvertResult copy = ConvertFile(dir_ / "copy.csv", FixedDate(&env));
    EXPECT_EQ(copy.status.kind(), ErrorKind::kCutOffStuck) << copy.status.Describe();
    EXPECT_NE(copy.status.Describe().find("nejspíš kopií"), std::string::npos)
        << copy.status.Describe();
    EXPECT_FALSE(copy.completed_cut_off);
  }
  EXPECT_TRUE(ReadBytes(dir_ / "copy.csv") == half);
  ASSERT_TRUE(std::filesystem::exists(pending_)) << "the pending file went with the copy";

  FaultEnv env;
  env.set_keeps_notes(false);
  const ConvertResult next = ConvertFile(file_, FixedDate(&env));
  EXPECT_TRUE(next.completed_cut_off) << next.status.Describe();
  EXPECT_TRUE(ReadBytes(file_) == new_bytes);
  EXPECT_FALSE(std::filesystem::exists(pending_));
}

// Run with another state folder, which has no note of it (sudo, another
// HOME), a half rewritten file is still known: its marked file beside it
// names it, and that run completes it. The first state folder's note then
// names a marked file that is gone: the file is refused with the truth and
// the command that removes that note, which runs as printed.
TEST_F(NoteInTheStateFolderTest, AnotherStateFolderFindsTheMarkedFileBeside) {
  const std::string old_bytes = FilmLines(3 << 19);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", old_bytes));
  ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  const std::string new_bytes = ReadBytes(dir_ / "copy.csv");
  std::filesystem::remove(dir_ / "copy.csv");
  ASSERT_NO_FATAL_FAILURE(CutOff(old_bytes));
  const std::filesystem::path& file = file_;

  const std::filesystem::path other_home = dir_.string() + "-other-home";
  ::setenv("XDG_STATE_HOME", other_home.c_str(), 1);
  {
    // Even with --only-old: the rewrite is completed, never run over.
    FaultEnv env;
    env.set_keeps_notes(false);
    ConvertOptions options = FixedDate(&env);
    options.only_old = true;
    const ConvertResult elsewhere = ConvertFile(file, options);
    EXPECT_TRUE(elsewhere.completed_cut_off) << elsewhere.status.Describe();
    EXPECT_TRUE(ReadBytes(file) == new_bytes);
  }
  ::setenv("XDG_STATE_HOME", state_home_.c_str(), 1);
  std::filesystem::remove_all(other_home);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));

  FaultEnv env;
  env.set_keeps_notes(false);
  const ConvertResult next = ConvertFile(file, FixedDate(&env));
  EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
  const std::string told = next.status.Describe();
  EXPECT_NE(told.find("ten však už neexistuje"), std::string::npos) << told;
  const std::size_t at = told.find("„rm ");
  ASSERT_NE(at, std::string::npos) << told;
  const std::size_t from = at + std::string("„").size();
  const std::string forget = told.substr(from, told.find("“", from) - from);
  ASSERT_EQ(std::system(forget.c_str()), 0) << forget;
  FaultEnv after;
  after.set_keeps_notes(false);
  EXPECT_EQ(ConvertFile(file, FixedDate(&after)).status.kind(), ErrorKind::kAlreadyConverted);
  EXPECT_TRUE(ReadBytes(file) == new_bytes);
}

}  // namespace
}  // namespace vorkelan
