// Calls cut short by a signal, made again in one place: every call of an
// Env and of its Files, whatever Env the conversion is given, and the
// standard streams' Files too. Here on every platform, through the
// platform's own file layer; the fault table injects the same into every
// call of whole conversions on POSIX.
#include "retrying_env.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "today.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using std::filesystem::path;
using testing::FilmLines;
using testing::FixedDate;
using testing::ReadBytes;
using testing::WriteBytes;

// CutShortFile wraps each File that CutShortEnv opens and sends its calls back through that env's
// Cut, so the two classes refer to each other. Opened and CopyMetadata are defined further down,
// once both classes are complete.
class CutShortFile;

// Passes every call on to the platform's Env, but makes the first attempt,
// and every other one after, of each kind of call fail as cut short by a
// signal: before it did anything, or, for a close as on Linux and for the
// calls named in `made_first`, after it.
class CutShortEnv final : public Env {
 public:
  // Attempts so far per call kind, keyed by the name passed to Cut. The Env and all Files it
  // opened share this one map, so reads on two Files add to a single "Read" count. A test clears
  // it after setup so that only the call under test is counted.
  std::map<std::string, int> attempts;
  // Call kinds whose cut-short attempt still runs the real call before reporting the interruption.
  // Close is here by default, so a retried Close calls the base Close twice. Assigning a new set
  // drops Close.
  std::set<std::string> made_first = {"Close"};

  // Attempts of one kind alternate. The 1st, 3rd, 5th... are cut short and the 2nd, 4th... pass
  // through. For a kind called three times, attempts 1 and 3 return kInterrupted with an empty
  // path, and attempt 2 returns the base result. A caller that retries on kInterrupted therefore
  // needs exactly one extra attempt per call.
  template <typename Call>
  Status Cut(const std::string& op, Call&& call) {
    if (++attempts[op] % 2 == 0) return call();
    // For a kind in made_first the base call runs and its effects stay, but its Status is dropped
    // and kInterrupted is returned. The caller then retries something that was already done.
    if (made_first.count(op) != 0) call();
    return Status(ErrorKind::kInterrupted, path());
  }

  // Counted as "Env::Stat" to keep it apart from File::Stat, which uses the same attempts map.
  Status Stat(const path& p, FileInfo* info) override {
    return Cut("Env::Stat", [&] { return base_.Stat(p, info); });
  }
  Status ResolvePath(const path& p, path* resolved) override {
    return Cut("ResolvePath", [&] { return base_.ResolvePath(p, resolved); });
  }
  // Opened counts the open as one attempt and wraps the resulting File, so the File's own calls
  // are cut short as well.
  Status OpenForRead(const path& p, std::unique_ptr<File>* file) override {
    return Opened("OpenForRead", [&](auto* f) { return base_.OpenForRead(p, f); }, file);
  }
  Status OpenForUpdate(const path& p, std::unique_ptr<File>* file) override {
    return Opened("OpenForUpdate", [&](auto* f) { return base_.OpenForUpdate(p, f); }, file);
  }
  Status OpenForWrite(const path& p, std::unique_ptr<File>* file) override {
    return Opened("OpenForWrite", [&](auto* f) { return base_.OpenForWrite(p, f); }, file);
  }
  Status CreateTemp(const path& dir, const path& prefix, std::unique_ptr<File>* file,
                    path* name) override {
    return Opened("CreateTemp", [&](auto* f) { return base_.CreateTemp(dir, prefix, f, name); },
                  file);
  }
  // Unwraps both Files before handing them to the platform Env; it is defined after CutShortFile
  // because it needs that class's base().
  Status CopyMetadata(File& from, File& to) override;
  // Calls that return bool or nothing pass straight through: they have no Status in which to
  // report an interruption.
  bool CanGiveOwnerOf(const FileInfo& info, const path& dir) override {
    return base_.CanGiveOwnerOf(info, dir);
  }
  Status Replace(const path& from, const path& to) override {
    return Cut("Replace", [&] { return base_.Replace(from, to); });
  }
  bool ReplaceNeedsTargetClosed() const override { return base_.ReplaceNeedsTargetClosed(); }
  Status Remove(const path& p) override {
    return Cut("Remove", [&] { return base_.Remove(p); });
  }
  void KeepAfterSignal(const path& name) override { base_.KeepAfterSignal(name); }
  Status StateDir(bool create, path* dir) override {
    return Cut("StateDir", [&] { return base_.StateDir(create, dir); });
  }
  Status OpenLeftover(const path& p, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* file) override {
    return Opened("OpenLeftover",
                  [&](auto* f) { return base_.OpenLeftover(p, hold, owner, f); }, file);
  }
  Status SyncDir(const path& dir) override {
    return Cut("SyncDir", [&] { return base_.SyncDir(dir); });
  }
  Status GetChildren(const path& dir, std::vector<path>* names) override {
    return Cut("GetChildren", [&] { return base_.GetChildren(dir, names); });
  }
  Status RemoveUnheld(const path& p, bool* removed) override {
    return Cut("RemoveUnheld", [&] { return base_.RemoveUnheld(p, removed); });
  }

 private:
  template <typename Open>
  Status Opened(const std::string& op, Open&& open, std::unique_ptr<File>* file);

  // The platform's Env, held by reference; this class does not own it.
  Env& base_ = *Env::Default();
};

// Holds one base File opened through CutShortEnv. Every call that returns a Status goes through
// the env's Cut, so each kind of call is counted once across the env and all its Files.
class CutShortFile final : public File {
 public:
  CutShortFile(CutShortEnv& env, std::unique_ptr<File> base)
      : env_(env), base_(std::move(base)) {}
  // Gives back the unwrapped File, so CopyMetadata can hand the platform Env its own kind of File.
  File& base() { return *base_; }

  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    return env_.Cut("Read", [&] { return base_->Read(buf, n, got); });
  }
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    return env_.Cut("Write", [&] { return base_->Write(buf, n, written); });
  }
  Status Seek(std::uint64_t offset) override {
    return env_.Cut("Seek", [&] { return base_->Seek(offset); });
  }
  Status Truncate(std::uint64_t size) override {
    return env_.Cut("Truncate", [&] { return base_->Truncate(size); });
  }
  Status Stat(FileInfo* info) override {
    // Kept apart from "Env::Stat" so the two stats have separate counts.
    return env_.Cut("File::Stat", [&] { return base_->Stat(info); });
  }
  Status Lock(LockRange range, LockMode mode) override {
    return env_.Cut("Lock", [&] { return base_->Lock(range, mode); });
  }
  Status Sync() override {
    return env_.Cut("Sync", [&] { return base_->Sync(); });
  }
  Status Close() override {
    // Close is in made_first by default. Its first attempt therefore closes the base file, and the
    // retry calls the base Close again.
    return env_.Cut("Close", [&] { return base_->Close(); });
  }
  Status ReadNote(std::string* note, bool* kept) override {
    return env_.Cut("ReadNote", [&] { return base_->ReadNote(note, kept); });
  }
  Status WriteNote(const std::string& note, bool* kept) override {
    return env_.Cut("WriteNote", [&] { return base_->WriteNote(note, kept); });
  }
  Status RemoveNote() override {
    return env_.Cut("RemoveNote", [&] { return base_->RemoveNote(); });
  }
  Status Reserve(std::uint64_t size) override {
    return env_.Cut("Reserve", [&] { return base_->Reserve(size); });
  }

 private:
  // The env must outlive every File it opened, because each call goes back through env_.Cut.
  CutShortEnv& env_;
  // Owned for the wrapper's whole life and destroyed with it.
  const std::unique_ptr<File> base_;
};

// The whole open, wrapping included, is a single Cut attempt. If the attempt is cut short before
// running, nothing is opened and *file is left as it was. If an open kind were put in made_first,
// the File would be opened and stored in *file, and kInterrupted would still be returned.
template <typename Open>
Status CutShortEnv::Opened(const std::string& op, Open&& open, std::unique_ptr<File>* file) {
  return Cut(op, [&] {
    std::unique_ptr<File> opened;
    const Status status = open(&opened);
    // *file is replaced only on success, so a failed open leaves the caller's pointer unchanged.
    if (status.ok()) *file = std::make_unique<CutShortFile>(*this, std::move(opened));
    return status;
  });
}

Status CutShortEnv::CopyMetadata(File& from, File& to) {
  // The cast and the base call together make one attempt, counted under "CopyMetadata".
  return Cut("CopyMetadata", [&]() -> Status {
    // Only its own Files, as every Env takes them.
    auto* from_own = dynamic_cast<CutShortFile*>(&from);
    auto* to_own = dynamic_cast<CutShortFile*>(&to);
    // A File that did not come from this env gets kOther with no path, instead of being passed
    // down unwrapped.
    if (from_own == nullptr || to_own == nullptr) return Status(ErrorKind::kOther, path());
    return base_.CopyMetadata(from_own->base(), to_own->base());
  });
}

// ------------------------------------------------------ every call

// One call, made through the RetryingEnv `env` over CutShortEnv on
// `dir`/items.csv, or on `file`, `dir`/held.csv opened for update through
// it (a file of its own: Windows lets no one else open one held so).
struct Scene {
  // The RetryingEnv under test; its base Env is the test's CutShortEnv.
  RetryingEnv& env;
  // held.csv, opened for update through env before counting starts.
  File& file;
  const path& dir;
};

// op is the attempts key that the test reads after call has run.
struct CallCase {
  const char* op;  // as CutShortEnv counts it
  std::function<Status(Scene&)> call;
};

// gtest prints the parameter by its op name in failure messages.
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.op; }

// The contents of both items.csv and held.csv. sizeof kItems is 21, so the 20 bytes without the
// terminator are what Stat must report.
constexpr char kItems[] = "A;abc;def;ghi;j;k;\r\n";

// One case per Status-returning call that CutShortEnv cuts short. Where a call has a visible
// effect, the case checks it, so a retry that returned ok without reaching the file fails there.
std::vector<CallCase> EveryCall() {
  return {
      {"Env::Stat", [](Scene& s) {
         FileInfo info;
         const Status status = s.env.Stat(s.dir / "items.csv", &info);
         EXPECT_EQ(info.size, sizeof kItems - 1);
         return status;
       }},
      {"ResolvePath", [](Scene& s) {
         path resolved;
         return s.env.ResolvePath(s.dir / "items.csv", &resolved);
       }},
      {"OpenForRead", [](Scene& s) {
         std::unique_ptr<File> file;
         return s.env.OpenForRead(s.dir / "items.csv", &file);
       }},
      {"OpenForUpdate", [](Scene& s) {
         std::unique_ptr<File> file;
         return s.env.OpenForUpdate(s.dir / "items.csv", &file);
       }},
      {"OpenForWrite", [](Scene& s) {
         std::unique_ptr<File> file;
         // Uses a new name, so no existing file is written over.
         return s.env.OpenForWrite(s.dir / "new.csv", &file);
       }},
      {"CreateTemp", [](Scene& s) {
         std::unique_ptr<File> file;
         path name;
         // The Remove that follows is also cut short and retried, but it is counted under
         // "Remove", so the "CreateTemp" count still shows only the open.
         const Status status = s.env.CreateTemp(s.dir, "items.csv.", &file, &name);
         file.reset();
         if (status.ok()) {
           EXPECT_TRUE(s.env.Remove(name).ok());
         }
         return status;
       }},
      {"CopyMetadata", [](Scene& s) {
         std::unique_ptr<File> to;
         path name;
         // This CreateTemp uses its own attempts key. Only CopyMetadata's count is checked, with
         // held.csv as the source.
         if (!s.env.CreateTemp(s.dir, "items.csv.", &to, &name).ok()) {
           return Status(ErrorKind::kOther, path());
         }
         const Status status = s.env.CopyMetadata(s.file, *to);
         to.reset();
         EXPECT_TRUE(s.env.Remove(name).ok());
         return status;
       }},
      {"Replace", [](Scene& s) {
         WriteBytes(s.dir / "new.csv", "new");
         // other.csv does not exist beforehand, so finding "new" in it shows that the rename
         // really happened.
         const Status status = s.env.Replace(s.dir / "new.csv", s.dir / "other.csv");
         EXPECT_EQ(ReadBytes(s.dir / "other.csv"), "new");
         return status;
       }},
      {"Remove", [](Scene& s) {
         WriteBytes(s.dir / "new.csv", "new");
         const Status status = s.env.Remove(s.dir / "new.csv");
         EXPECT_FALSE(std::filesystem::exists(s.dir / "new.csv"));
         return status;
       }},
      {"StateDir", [](Scene& s) {
         path dir;
         // create=true makes the state folder if it is missing, so the call must succeed on a
         // fresh scratch folder.
         return s.env.StateDir(/*create=*/true, &dir);
       }},
      {"SyncDir", [](Scene& s) { return s.env.SyncDir(s.dir); }},
      {"GetChildren", [](Scene& s) {
         std::vector<path> names;
         const Status status = s.env.GetChildren(s.dir, &names);
         // Sorted because the call does not fix an order. Only the two files written before the
         // case should be listed.
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<path>{"held.csv", "items.csv"}));
         return status;
       }},
      {"RemoveUnheld", [](Scene& s) {
         // Starts at true so the expectation shows that the call itself set it to false for a
         // missing path.
         bool removed = true;
         const Status status = s.env.RemoveUnheld(s.dir / "missing", &removed);
         EXPECT_FALSE(removed);
         return status;
       }},
      {"OpenLeftover", [](Scene& s) {
         std::unique_ptr<File> file;
         return s.env.OpenLeftover(s.dir / "items.csv", /*hold=*/false, 0, &file);
       }},
      {"Read", [](Scene& s) {
         char buf[5] = {};
         std::size_t got = 0;
         const Status status = s.file.Read(buf, 4, &got);
         // The 4 bytes come from the start of held.csv. This shows the cut-short attempt moved
         // nothing and the retry read from offset 0.
         EXPECT_EQ(std::string(buf, got), "A;ab");
         return status;
       }},
      {"Write", [](Scene& s) {
         std::size_t written = 0;
         const Status status = s.file.Write("Z", 1, &written);
         EXPECT_EQ(written, 1u);
         return status;
       }},
      {"Seek", [](Scene& s) { return s.file.Seek(3); }},
      {"Truncate", [](Scene& s) { return s.file.Truncate(3); }},
      {"File::Stat", [](Scene& s) {
         FileInfo info;
         const Status status = s.file.Stat(&info);
         EXPECT_EQ(info.size, sizeof kItems - 1);
         return status;
       }},
      {"Lock", [](Scene& s) { return s.file.Lock(LockRange::kData, LockMode::kExclusive); }},
      {"Sync", [](Scene& s) { return s.file.Sync(); }},
      {"Close", [](Scene& s) { return s.file.Close(); }},
      {"ReadNote", [](Scene& s) {
         std::string note;
         bool kept = false;
         return s.file.ReadNote(&note, &kept);
       }},
      {"WriteNote", [](Scene& s) {
         bool kept = false;
         return s.file.WriteNote("note", &kept);
       }},
      {"RemoveNote", [](Scene& s) { return s.file.RemoveNote(); }},
      {"Reserve", [](Scene& s) { return s.file.Reserve(4096); }},
  };
}

class EveryCallTest : public testing::ScratchDir,
                      public ::testing::WithParamInterface<CallCase> {};

// Cases run one per test in a fresh scratch folder, so no case sees files that another case left
// behind.
TEST_P(EveryCallTest, CutShortIsMadeAgainOnce) {
  WriteBytes(dir_ / "items.csv", kItems);
  WriteBytes(dir_ / "held.csv", kItems);
  CutShortEnv cut;
  RetryingEnv env(&cut);
  std::unique_ptr<File> file;
  // Opening held.csv is itself cut short and retried, so the counts are cleared afterwards.
  // Without the clear, OpenForUpdate's case would see 4.
  ASSERT_TRUE(env.OpenForUpdate(dir_ / "held.csv", &file).ok());
  cut.attempts.clear();
  Scene scene{env, *file, dir_};

  const Status status = GetParam().call(scene);
  EXPECT_TRUE(status.ok()) << status.Describe();
  // Cut short once, made again once: neither passed through nor lost to a
  // default that never reaches the file.
  EXPECT_EQ(cut.attempts[GetParam().op], 2);
  // Closed after the check, so this close adds nothing to the count that was compared.
  file.reset();
}

// gtest allows only letters, digits and '_' in parameter names, so "Env::Stat" becomes "Env_Stat"
// and "File::Stat" becomes "File_Stat".
INSTANTIATE_TEST_SUITE_P(Calls, EveryCallTest, ::testing::ValuesIn(EveryCall()),
                         [](const auto& info) {
                           std::string name = info.param.op;
                           const auto colons = name.find("::");
                           if (colons != std::string::npos) name.replace(colons, 2, "_");
                           return name;
                         });

// ------------------------------------------- calls made before cut short

class MadeThenCutShortTest : public testing::ScratchDir {};

// Replace really happens on its first attempt but reports kInterrupted. The retry then runs with
// new.csv already moved, and the result must still be ok with items.csv holding the new bytes.
TEST_F(MadeThenCutShortTest, ARenameMadeIsNotReportedFailed) {
  WriteBytes(dir_ / "new.csv", "new");
  WriteBytes(dir_ / "items.csv", "old");
  CutShortEnv cut;
  // This replaces the default set, so Close is no longer run before being cut short in this test.
  cut.made_first = {"Replace"};
  RetryingEnv env(&cut);
  const Status status = env.Replace(dir_ / "new.csv", dir_ / "items.csv");
  EXPECT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(ReadBytes(dir_ / "items.csv"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.csv"));
}

// With the default made_first, the first attempt does nothing. The retry fails because "gone" does
// not exist, and that kNotFound must come through, with new.csv left in place.
TEST_F(MadeThenCutShortTest, ARenameIntoAFolderNotThereStillFails) {
  WriteBytes(dir_ / "new.csv", "new");
  CutShortEnv cut;
  RetryingEnv env(&cut);
  const Status status = env.Replace(dir_ / "new.csv", dir_ / "gone" / "items.csv");
  EXPECT_EQ(status.kind(), ErrorKind::kNotFound) << status.Describe();
  EXPECT_EQ(ReadBytes(dir_ / "new.csv"), "new");
}

// ------------------------------------------------- whole conversions

class CutShortConversionTest : public testing::ScratchDir {};

// Every call of the conversion, Env's and Files', cut short once.
TEST_F(CutShortConversionTest, AConversionThroughAnEnvThatCutsEveryCallShortConverts) {
  // plain.csv is converted through the default Env to give the expected output. items.csv gets the
  // same bytes and is converted through the cut-short Env.
  const std::string old_bytes = FilmLines(3 << 20);
  WriteBytes(dir_ / "plain.csv", old_bytes);
  ASSERT_EQ(ConvertFile(dir_ / "plain.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  WriteBytes(dir_ / "items.csv", old_bytes);

  CutShortEnv cut;
  const ConvertResult result = ConvertFile(dir_ / "items.csv", FixedDate(&cut));
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "items.csv") == ReadBytes(dir_ / "plain.csv"));
  // More than one attempt shows that writes and the final replace were cut short and made again,
  // not skipped.
  EXPECT_GT(cut.attempts["Write"], 1);
  EXPECT_GT(cut.attempts["Replace"], 1);
  // Only the two converted files may remain: no temporary file may be left behind by a cut-short
  // step.
  EXPECT_EQ(testing::ListDir(dir_), (std::vector<std::string>{"items.csv", "plain.csv"}));
}

// A stream the caller opened: each call is cut short once, and each read or
// write that goes through moves only a few bytes.
class CutShortStream final : public File {
 public:
  // An output stream is built with no input, so reading it reaches the end at once.
  explicit CutShortStream(std::string in = std::string()) : in_(std::move(in)) {}
  // Collects every byte that a successful Write accepted.
  std::string out;

  // Odd-numbered calls move nothing. Even-numbered ones copy at most 7 bytes: with 20 bytes left
  // and n = 4096, one call returns 7. When nothing is left, got is 0, which marks the end of
  // input.
  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (CutShort()) return Status(ErrorKind::kInterrupted, path());
    *got = std::min({n, std::size_t{7}, in_.size() - read_});
    in_.copy(buf, *got, read_);
    read_ += *got;
    return Status();
  }
  // Accepts at most 5 bytes per successful call. A 12-byte write stores 5, and the caller must
  // write the remaining 7 itself.
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
    if (CutShort()) return Status(ErrorKind::kInterrupted, path());
    *written = std::min(n, std::size_t{5});
    out.append(buf, *written);
    return Status();
  }
  // A stream cannot be repositioned or cut, so a conversion that tried either on it would fail
  // with kOther.
  Status Seek(std::uint64_t) override { return Status(ErrorKind::kOther, path()); }
  Status Truncate(std::uint64_t) override { return Status(ErrorKind::kOther, path()); }
  Status Stat(FileInfo* info) override {
    *info = FileInfo();
    return Status();
  }
  Status Lock(LockRange, LockMode) override { return Status(); }
  Status Sync() override { return Status(); }
  Status Close() override { return Status(); }

 private:
  // Reads and writes share one counter per stream. Input and output are separate objects, so each
  // stream alternates on its own.
  bool CutShort() { return ++calls_ % 2 == 1; }

  const std::string in_;
  std::size_t read_ = 0;
  int calls_ = 0;
};

TEST_F(CutShortConversionTest, AStreamCutShortAndShortConvertsWhole) {
  // 200 << 10 is 204800. plain.csv converted by file gives the bytes the stream output must match.
  const std::string old_bytes = FilmLines(200 << 10);
  WriteBytes(dir_ / "plain.csv", old_bytes);
  ASSERT_EQ(ConvertFile(dir_ / "plain.csv", FixedDate()).outcome, ConvertOutcome::Converted);

  CutShortStream input(old_bytes), output;
  const ConvertResult result = ConvertStream(input, "in", output, "out", FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(output.out == ReadBytes(dir_ / "plain.csv"));
}

}  // namespace
}  // namespace vorkelan
