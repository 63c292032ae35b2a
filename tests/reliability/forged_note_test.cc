// A note is data: whoever may write a file may write its note, and name in
// it any folder and any file. What a run does with a forged or stale one:
// never follow it out of the folder it names by identity, never open what
// is not a regular file, never remove a name that leads elsewhere by now,
// and never use a marked file for any file but the one its mark names.
// Every case leaves every file as it was, or the file exactly converted.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "cut_off_format.h"
#include "fault_env.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::Fault;
using testing::FaultEnv;
using testing::FilmLines;
using testing::FixedDate;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

constexpr const char* kNote = "user.vorkelan.pending";

struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

void SetNote(const std::filesystem::path& file, const std::string& bytes) {
  ASSERT_EQ(::setxattr(file.c_str(), kNote, bytes.data(), bytes.size(), 0), 0) << file;
}

// A note naming `entry` in `folder`, which it says has the identity of
// `identity` (a folder that is there, or was).
std::string NoteNaming(const std::filesystem::path& folder, const std::filesystem::path& entry,
                       const struct stat& identity) {
  Note note;
  note.folder = folder;
  note.entry = entry;
  note.folder_device = static_cast<std::uint64_t>(identity.st_dev);
  note.folder_inode = static_cast<std::uint64_t>(identity.st_ino);
  return EncodeNote(note);
}

// A file half rewritten in place, its marked file beside it, and a second
// name: as a conversion killed in its copy leaves it.
class ForgedNoteTest : public testing::ScratchDir {
 public:
  void SetUp() override {
    ScratchDir::SetUp();
    file_ = dir_ / "items.csv";
    old_bytes_ = FilmLines(3 << 19);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", old_bytes_));
    ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate()).outcome, ConvertOutcome::Converted);
    new_bytes_ = ReadBytes(dir_ / "copy.csv");
    std::filesystem::remove(dir_ / "copy.csv");
    ASSERT_NO_FATAL_FAILURE(CutOff(file_, &marked_, &half_));
    marked_bytes_ = ReadBytes(marked_);
  }

  // Leaves `file`, with a second name, as a conversion killed in its copy
  // does; `*marked` its marked file, `*half` what the file holds.
  void CutOff(const std::filesystem::path& file, std::filesystem::path* marked,
              std::string* half) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, old_bytes_));
    std::filesystem::path other = file;
    other += ".other";
    std::filesystem::create_hard_link(file, other);
    FaultEnv env;
    env.FailFrom(Op::kWrite, /*on_temp=*/false, 2, Fault::kIo);
    const ConvertResult result = ConvertFile(file, FixedDate(&env));
    ASSERT_EQ(result.status.kind(), ErrorKind::kCutOffWaits) << result.status.Describe();
    *marked = result.cut_off_pending;
    *half = ReadBytes(file);
    ASSERT_TRUE(*half != old_bytes_ && *half != new_bytes_);
  }

  // Every way of running on `file_` refuses it, saying `told`, and leaves
  // it half rewritten; nothing goes out into a new file.
  void ExpectEveryWayRefuses(const std::string& told) {
    const CheckResult check = CheckFile(file_, FixedDate());
    EXPECT_EQ(check.status.kind(), ErrorKind::kCutOffStuck) << check.status.Describe();
    for (const bool forced : {false, true}) {
      for (const bool completing : {false, true}) {
        SCOPED_TRACE(std::string(forced ? "--only-old --force, " : "") +
                     (completing ? "completing" : "converting"));
        ConvertOptions options = FixedDate();
        options.only_old = forced;
        options.force = forced;
        const ConvertResult next = completing ? CompleteCutOffConversion(file_, options)
                                              : ConvertFile(file_, options);
        EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
        EXPECT_NE(next.status.Describe().find(told), std::string::npos) << next.status.Describe();
        EXPECT_FALSE(next.completed_cut_off);
        EXPECT_TRUE(ReadBytes(file_) == half_) << "the file was written";
      }
    }
    const ConvertResult out = CompleteCutOffToFile(file_, dir_ / "new.csv", FixedDate());
    EXPECT_EQ(out.status.kind(), ErrorKind::kCutOffStuck) << out.status.Describe();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new.csv")) << "something was written out";
  }

  using ScratchDir::dir_;
  std::filesystem::path file_, marked_;
  std::string old_bytes_, new_bytes_, half_, marked_bytes_;
};

// What a forged note names, and what the refusal then says.
struct Forgery {
  const char* name;
  bool needs_root;
  // Plants what the note names, and returns the note; `t` is the test,
  // whose own marked file has gone to `aside` (a folder of the test's).
  std::function<std::string(ForgedNoteTest& t, const std::filesystem::path& aside)> plant;
  const char* told;
  // What must be as it was afterwards: a path, and its bytes (or "" for
  // a file that is no regular file).
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& aside)> kept;
};

void PrintTo(const Forgery& f, std::ostream* os) { *os << f.name; }

class ForgeryTest : public ForgedNoteTest, public ::testing::WithParamInterface<Forgery> {};

TEST_P(ForgeryTest, LeadsNowhereAndIsToldTruly) {
  if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "a device needs root";
  const std::filesystem::path aside = dir_ / "aside";
  std::filesystem::create_directories(aside);
  ::chmod(aside.c_str(), 0700);
  const std::string note = GetParam().plant(*this, aside);
  ASSERT_NO_FATAL_FAILURE(SetNote(file_, note));
  const std::vector<std::filesystem::path> kept = GetParam().kept(aside);
  // Its bytes, or for one of gigabytes (all hole), its size.
  const auto contents = [](const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(path)) return std::string();
    if (std::filesystem::file_size(path) > (64u << 20)) {
      return std::to_string(std::filesystem::file_size(path));
    }
    return ReadBytes(path);
  };
  std::vector<std::string> before;
  for (const auto& path : kept) before.push_back(contents(path));
  // What is no regular file is not even opened: opening a device may act,
  // and opening a FIFO lets a writer waiting on it go on.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& path : kept) {
    const bool ours = path.native().rfind(dir_.native(), 0) == 0;
    if (ours && !std::filesystem::is_regular_file(path)) {
      ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << path;
    }
  }

  ExpectEveryWayRefuses(GetParam().told);
  char event[4096];
  EXPECT_LT(::read(watch, event, sizeof event), 0) << "something that is no regular file was opened";
  ::close(watch);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept[i])))
        << kept[i] << " was removed";
    EXPECT_TRUE(contents(kept[i]) == before[i]) << kept[i] << " changed";
  }
}

const std::string kMarkedName = ".items.csv.vorkelan-marked-Abc123";

INSTANTIATE_TEST_SUITE_P(
    Notes, ForgeryTest,
    ::testing::Values(
        // The folder the note names by its path is not the one it names by
        // identity: a copy of the marked file put where the real one was,
        // after that folder was renamed away, is not taken for it.
        Forgery{"a_path_to_another_folder", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  const auto real = aside / "real";
                  std::filesystem::create_directories(real);
                  std::filesystem::rename(t.marked_, real / kMarkedName);
                  const std::string note = NoteNaming(aside / "real", kMarkedName, StatOf(real));
                  std::filesystem::rename(real, aside / "moved");
                  std::filesystem::create_directories(real);
                  WriteBytes(real / kMarkedName, t.marked_bytes_);
                  ::chmod((real / kMarkedName).c_str(), 0600);
                  return note;
                },
                "ten však už neexistuje",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / "real" / kMarkedName,
                                                            aside / "moved" / kMarkedName};
                }},
        Forgery{"dev_null", false,
                [](ForgedNoteTest& t, const std::filesystem::path&) {
                  std::filesystem::remove(t.marked_);
                  return NoteNaming("/dev", "null", StatOf("/dev"));
                },
                "áznam o ní je poškozený",
                [](const std::filesystem::path&) {
                  return std::vector<std::filesystem::path>{"/dev/null"};
                }},
        Forgery{"a_file_not_named_as_a_marked_one", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  // The user's own document, with the marked contents even.
                  std::filesystem::rename(t.marked_, aside / "doc.txt");
                  return NoteNaming(aside, "doc.txt", StatOf(aside));
                },
                "áznam o ní je poškozený",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / "doc.txt"};
                }},
        Forgery{"a_path_that_climbs", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  std::filesystem::rename(t.marked_, aside / kMarkedName);
                  return NoteNaming(aside / ".." / "aside", kMarkedName, StatOf(aside));
                },
                "áznam o ní je poškozený",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / kMarkedName};
                }},
        Forgery{"a_fifo", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  std::filesystem::remove(t.marked_);
                  ::mkfifo((aside / kMarkedName).c_str(), 0600);
                  return NoteNaming(aside, kMarkedName, StatOf(aside));
                },
                "Není to obyčejný soubor",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / kMarkedName};
                }},
        Forgery{"a_device", true,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  std::filesystem::remove(t.marked_);
                  ::mknod((aside / kMarkedName).c_str(), S_IFCHR | 0600, makedev(1, 3));
                  return NoteNaming(aside, kMarkedName, StatOf(aside));
                },
                "Není to obyčejný soubor",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / kMarkedName};
                }},
        // Another file's rewrite cut off: its marked file is the user's own
        // (or root's), trusted by its owner, but serves that file alone.
        Forgery{"the_marked_file_of_another_file", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  std::filesystem::remove(t.marked_);
                  std::filesystem::path marked;
                  std::string half;
                  const auto secret = aside / "secret.csv";
                  t.CutOff(secret, &marked, &half);
                  return NoteNaming(marked.parent_path(), marked.filename(),
                                    StatOf(marked.parent_path()));
                },
                "jiného souboru",
                [](const std::filesystem::path& aside) {
                  std::vector<std::filesystem::path> names;
                  for (const auto& entry : std::filesystem::directory_iterator(aside)) {
                    names.push_back(entry.path());
                  }
                  return names;
                }},
        // Sizes near those of a disk: the mark is whole and names the very
        // file, but the marked file is a hole. Checking it reads nothing.
        Forgery{"a_sparse_marked_file", false,
                [](ForgedNoteTest& t, const std::filesystem::path& aside) {
                  std::filesystem::remove(t.marked_);
                  const struct stat item = StatOf(t.file_);
                  Mark mark;
                  mark.device = static_cast<std::uint64_t>(item.st_dev);
                  mark.inode = static_cast<std::uint64_t>(item.st_ino);
                  mark.old_size = static_cast<std::uint64_t>(item.st_size);
                  const std::string footer = [&] {
                    const std::uint64_t total = std::uint64_t{8} << 30;
                    mark.new_size = total - 4 * Granules(mark.old_size) - kFooterSize;
                    return EncodeFooter(mark);
                  }();
                  const auto sparse = aside / kMarkedName;
                  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                  const off_t at = static_cast<off_t>((std::uint64_t{8} << 30) - footer.size());
                  EXPECT_EQ(::pwrite(fd, footer.data(), footer.size(), at),
                            static_cast<ssize_t>(footer.size()));
                  ::close(fd);
                  return NoteNaming(aside, kMarkedName, StatOf(aside));
                },
                "záznam na jeho konci je poškozený",
                [](const std::filesystem::path& aside) {
                  return std::vector<std::filesystem::path>{aside / kMarkedName};
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The marked file moved into a folder of its own and named there by the
// note, as its owner may: before each call of the run that completes it,
// in turn, that folder is swapped for a link to a private folder holding a
// file of the same name. Whatever the moment, the private file stays, and
// the item file ends converted or as it was.
TEST_F(ForgedNoteTest, AFolderSwappedForALinkAtAnyStepReachesNothingBeyond) {
  const std::filesystem::path own = dir_ / "own";
  const std::filesystem::path held = dir_ / "own.held";
  const std::filesystem::path secret = dir_ / "private";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(secret);
  ::chmod(secret.c_str(), 0700);
  const std::filesystem::path name = marked_.filename();
  WriteBytes(secret / name, "the private file\n");
  std::filesystem::rename(marked_, own / name);
  const std::string note = NoteNaming(own, name, StatOf(own));
  ASSERT_NO_FATAL_FAILURE(SetNote(file_, note));

  const auto restore = [&] {
    std::error_code ignored;
    if (std::filesystem::is_symlink(own)) std::filesystem::remove(own);
    if (std::filesystem::exists(held)) std::filesystem::rename(held, own);
    if (!std::filesystem::exists(own / name)) {
      WriteBytes(own / name, marked_bytes_);
      ::chmod((own / name).c_str(), 0600);
    }
    WriteBytes(file_, half_);
    SetNote(file_, note);
  };
  std::uint64_t calls = 0;
  {
    FaultEnv env;
    const ConvertResult clean = ConvertFile(file_, FixedDate(&env));
    ASSERT_EQ(clean.outcome, ConvertOutcome::Converted) << clean.status.Describe();
    ASSERT_TRUE(clean.completed_cut_off);
    ASSERT_FALSE(std::filesystem::exists(own / name)) << "the marked file was left";
    calls = env.calls().size();
  }
  int completed = 0;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("swapped before call " + std::to_string(k));
    restore();
    FaultEnv env;
    env.set_before_call([&](std::uint64_t n, const testing::Call&) {
      if (n != k) return;
      std::filesystem::rename(own, held);
      std::filesystem::create_directory_symlink(secret, own);
    });
    const ConvertResult result = ConvertFile(file_, FixedDate(&env));
    ASSERT_TRUE(std::filesystem::exists(secret / name)) << "the private file was removed";
    EXPECT_EQ(ReadBytes(secret / name), "the private file\n");
    const std::string now = ReadBytes(file_);
    EXPECT_TRUE(now == new_bytes_ || now == half_) << result.status.Describe();
    if (now == new_bytes_) {
      ++completed;
      EXPECT_TRUE(result.completed_cut_off);
    } else {
      EXPECT_TRUE(std::filesystem::exists(held / name) || std::filesystem::exists(own / name))
          << "refused, yet the marked file is gone";
    }
  }
  // Swapped once the folder is held, the run goes on in the folder held.
  EXPECT_GT(completed, 0);
}

// Just before the marked file is removed, its name is made to lead to
// another file of the folder: that one stays.
TEST_F(ForgedNoteTest, ANameThatLeadsElsewhereByNowIsNotRemoved) {
  const std::filesystem::path moved = dir_ / "moved-away";
  FaultEnv env;
  bool swapped = false;
  env.set_before_call([&](std::uint64_t, const testing::Call& call) {
    if (swapped || call.op != Op::kRemove || call.path != marked_) return;
    swapped = true;
    std::filesystem::rename(marked_, moved);
    WriteBytes(marked_, "another file\n");
  });
  const ConvertResult result = ConvertFile(file_, FixedDate(&env));
  ASSERT_TRUE(swapped) << "the marked file was never removed";
  EXPECT_TRUE(ReadBytes(file_) == new_bytes_) << result.status.Describe();
  EXPECT_EQ(ReadBytes(marked_), "another file\n") << "the file now under that name was removed";
}

}  // namespace
}  // namespace vorkelan

namespace vorkelan {
namespace {

// The folder of a file converted by a rename, swapped for a link to a
// private folder holding a file of the same name, before each call of the
// conversion in turn (a folder another user may write, and root converting
// a file in it): the private file stays as it was, whatever the moment,
// and the file ends converted or as it was.
class SwappedFolderTest : public testing::ScratchDir {};

TEST_F(SwappedFolderTest, ARenameReachesNothingBeyondTheFolderItWasMadeIn) {
  const std::filesystem::path own = dir_ / "own";
  const std::filesystem::path held = dir_ / "own.held";
  const std::filesystem::path secret = dir_ / "private";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(secret);
  const std::string old_bytes = FilmLines(1 << 12);
  const std::string private_bytes = "the private file\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(secret / "items.csv", private_bytes));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(own / "items.csv", old_bytes));
  std::uint64_t calls = 0;
  std::string new_bytes;
  {
    FaultEnv env;
    ASSERT_EQ(ConvertFile(own / "items.csv", FixedDate(&env)).outcome, ConvertOutcome::Converted);
    calls = env.calls().size();
    new_bytes = ReadBytes(own / "items.csv");
  }
  int converted = 0;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("swapped before call " + std::to_string(k));
    if (std::filesystem::is_symlink(own)) std::filesystem::remove(own);
    if (std::filesystem::exists(held)) std::filesystem::rename(held, own);
    for (const auto& entry : std::filesystem::directory_iterator(own)) {
      std::filesystem::remove(entry.path());
    }
    ASSERT_NO_FATAL_FAILURE(WriteBytes(own / "items.csv", old_bytes));
    FaultEnv env;
    env.set_before_call([&](std::uint64_t n, const testing::Call&) {
      if (n != k) return;
      std::filesystem::rename(own, held);
      std::filesystem::create_directory_symlink(secret, own);
    });
    const ConvertResult result = ConvertFile(own / "items.csv", FixedDate(&env));
    EXPECT_EQ(testing::ListDir(secret), std::vector<std::string>{"items.csv"})
        << "something was made in the private folder";
    EXPECT_EQ(ReadBytes(secret / "items.csv"), private_bytes) << result.status.Describe();
    const std::string now = ReadBytes(held / "items.csv");
    EXPECT_TRUE(now == old_bytes || now == new_bytes);
    if (now == new_bytes) ++converted;
  }
  EXPECT_GT(converted, 0);

  // Swapped while the temporary file is made, back right after, and swapped
  // again for the rename: the rename is made in the folder held, where no
  // temporary file is, and fails.
  if (std::filesystem::is_symlink(own)) std::filesystem::remove(own);
  if (std::filesystem::exists(held)) std::filesystem::rename(held, own);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(own / "items.csv", old_bytes));
  FaultEnv env;
  bool made = false, back = false, renamed = false;
  const auto swap = [&](bool to_link) {
    if (to_link) {
      std::filesystem::rename(own, held);
      std::filesystem::create_directory_symlink(secret, own);
    } else {
      std::filesystem::remove(own);
      std::filesystem::rename(held, own);
    }
  };
  env.set_before_call([&](std::uint64_t, const testing::Call& call) {
    if (call.op == Op::kCreateTemp && !made) {
      made = true;
      swap(true);
    } else if (made && !back) {
      back = true;
      swap(false);
    } else if (call.op == Op::kReplace && back && !renamed) {
      renamed = true;
      swap(true);
    }
  });
  const ConvertResult result = ConvertFile(own / "items.csv", FixedDate(&env));
  ASSERT_TRUE(made && back && renamed) << result.status.Describe();
  EXPECT_NE(result.outcome, ConvertOutcome::Converted);
  EXPECT_EQ(ReadBytes(secret / "items.csv"), private_bytes) << "the private file was replaced";
  EXPECT_TRUE(ReadBytes(held / "items.csv") == old_bytes);
}

// Where the file system keeps no notes, a marked file beside the file is
// taken for its own only where its mark names the file's birth as well:
// one left by a deleted file whose inode a later one got (forged here with
// the later one's device and inode) is not, and the file converts as any.
TEST_F(SwappedFolderTest, AMarkedFileOfAFileBornAtAnotherTimeIsNotTheFilesOwn) {
  const std::filesystem::path file = dir_ / "items.csv";
  const std::string old_bytes = FilmLines(1 << 12);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, old_bytes));
  struct statx born {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &born) != 0 ||
      (born.stx_mask & STATX_BTIME) == 0) {
    GTEST_SKIP() << "by design: this file system tells no birth time";
  }
  const struct stat item = StatOf(file);
  Mark mark;
  mark.device = static_cast<std::uint64_t>(item.st_dev);
  mark.inode = static_cast<std::uint64_t>(item.st_ino);
  mark.birth_ns = std::int64_t{born.stx_btime.tv_sec} * 1000000000 + born.stx_btime.tv_nsec - 1;
  mark.old_size = static_cast<std::uint64_t>(item.st_size);
  const std::string new_contents = "what a deleted file was to become\n";
  mark.new_size = new_contents.size();
  std::string marked = new_contents + std::string(4 * Granules(mark.old_size), '\0');
  marked += EncodeFooter(mark);
  const std::filesystem::path stale = dir_ / ".items.csv.vorkelan-marked-Old123";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(stale, marked));
  ::chmod(stale.c_str(), 0600);

  FaultEnv env;
  env.set_keeps_notes(false);
  const ConvertResult result = ConvertFile(file, FixedDate(&env));
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_FALSE(result.completed_cut_off);
  EXPECT_TRUE(ReadBytes(file) != old_bytes);
  EXPECT_TRUE(ReadBytes(stale) == marked) << "another file's marked file was touched";
}

// A stale temporary file of the file, and its folder swapped for a link to
// a private folder holding a file of the same name just before it is
// removed: the one removed is the stale one, in the folder listed.
TEST_F(SwappedFolderTest, AStaleTemporaryFileIsRemovedFromTheFolderListed) {
  const std::filesystem::path own = dir_ / "own";
  const std::filesystem::path held = dir_ / "own.held";
  const std::filesystem::path secret = dir_ / "private";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(secret);
  const std::string stale = ".items.csv.vorkelan-Abc123";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(own / "items.csv", FilmLines(1 << 12)));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(own / stale, "left by a killed run\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(secret / stale, "the private file\n"));
  FaultEnv env;
  bool swapped = false;
  env.set_before_call([&](std::uint64_t, const testing::Call& call) {
    if (swapped || call.op != Op::kRemoveUnheld) return;
    swapped = true;
    std::filesystem::rename(own, held);
    std::filesystem::create_directory_symlink(secret, own);
  });
  ConvertFile(own / "items.csv", FixedDate(&env));
  ASSERT_TRUE(swapped) << "the stale file was never removed";
  EXPECT_EQ(ReadBytes(secret / stale), "the private file\n");
  EXPECT_FALSE(std::filesystem::exists(held / stale)) << "the stale file was left";
}

}  // namespace
}  // namespace vorkelan
