// A power cut before any call of a conversion, simulated: whatever was not
// made durable is lost, except any prefix of each file's unsynced writes,
// torn part-way too, and folder entries as of the folder's last sync or as
// they are. Once the conversion has said it converted, a cut must leave the
// new bytes, nothing to complete and nothing beside them. After any cut the
// machine starts again and the user runs the same command again: the file
// must then hold exactly the new bytes, still be one file under all its
// names, and nothing may be left beside it or in the state folder; a cut
// that left the file neither old nor new must have been completed by that
// run.
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "line_io.h"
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

enum class Way {
  kRename,       // ConvertFile through a temporary file
  kInPlace,      // ConvertFile of a file with a second hard link
  kStateFolder,  // the same where the folder refuses the pending file
  kToNew,        // ConvertToFile into a new file
  kToExisting,   // ... over an existing one
  kToLinked,     // ... into an existing one with a second hard link
};

struct PowerCutCase {
  const char* name;
  Way way;
  std::size_t size;
  bool concurrent;  // writing and converting on threads, as outside tests
  // Where the file system keeps no extended attributes, the note of a
  // rewrite in place is an entry in the state folder.
  bool keeps_notes = true;
};

void PrintTo(const PowerCutCase& c, std::ostream* os) { *os << c.name; }

bool ToFile(Way way) {
  return way == Way::kToNew || way == Way::kToExisting || way == Way::kToLinked;
}

std::uint64_t Inode(const std::filesystem::path& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

class PowerCutTest : public testing::ScratchDir,
                     public ::testing::WithParamInterface<PowerCutCase> {
 protected:
  // The file changed, and the names it has with its links.
  std::filesystem::path Target() const {
    return dir_ / (ToFile(GetParam().way) ? "new.csv" : "items.csv");
  }
  std::vector<std::string> Names() const {
    switch (GetParam().way) {
      case Way::kRename: return {"items.csv"};
      case Way::kInPlace:
      case Way::kStateFolder: return {"items.csv", "other.csv"};
      case Way::kToNew:
      case Way::kToExisting: return {"new.csv", "old.csv"};
      case Way::kToLinked: return {"new.csv", "old.csv", "twin.csv"};
    }
    return {};
  }
  std::string LinkedName() const {
    if (GetParam().way == Way::kToLinked) return "twin.csv";
    if (GetParam().way == Way::kInPlace || GetParam().way == Way::kStateFolder) return "other.csv";
    return {};
  }
  ConvertResult Run(Env* env) {
    if (ToFile(GetParam().way)) return ConvertToFile(dir_ / "old.csv", Target(), FixedDate(env));
    return ConvertFile(Target(), FixedDate(env));
  }
};

TEST_P(PowerCutTest, TheNextRunAfterEveryCutLeavesTheNewBytes) {
  const PowerCutCase& c = GetParam();
  const std::string old_bytes = FilmLines(c.size);
  const std::string earlier = "D;what the destination held;\r\n";

  // The new bytes, from a conversion of a copy.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "copy.csv", old_bytes));
  ASSERT_EQ(ConvertFile(dir_ / "copy.csv", FixedDate(Env::Default())).outcome,
            ConvertOutcome::Converted);
  const std::string new_bytes = ReadBytes(dir_ / "copy.csv");
  std::filesystem::remove(dir_ / "copy.csv");
  ASSERT_NE(new_bytes, old_bytes);

  if (ToFile(c.way)) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", old_bytes));
    if (c.way != Way::kToNew) WriteBytes(Target(), earlier);
  } else {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(Target(), old_bytes));
  }
  if (!LinkedName().empty()) std::filesystem::create_hard_link(Target(), dir_ / LinkedName());
  const std::string before = c.way == Way::kToNew    ? FaultEnv::kMissing
                             : ToFile(c.way)         ? earlier
                                                     : old_bytes;
  const std::vector<std::filesystem::path> followed = {dir_, state_dir_};

  // Bytes are compared whole, never through EXPECT_EQ: GoogleTest's diff
  // of two files of megabytes would take minutes.
  std::vector<FaultEnv::Cut> cuts;
  {
    FaultEnv env;
    env.set_concurrent(c.concurrent);
    env.set_keeps_notes(c.keeps_notes);
    // The folder refuses the first new file, the pending one beside it.
    if (c.way == Way::kStateFolder) env.FailNth(Op::kCreateTemp, false, 1, Fault::kAccess);
    env.FollowDurability(followed);
    const ConvertResult result = Run(&env);
    ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
    ASSERT_TRUE(ReadBytes(Target()) == new_bytes);
    if (c.way == Way::kStateFolder) {
      ASSERT_TRUE(env.fault_fired());
      bool in_state_folder = false;
      for (const auto& name : env.temp_files()) {
        in_state_folder = in_state_folder || name.parent_path() == state_dir_;
      }
      ASSERT_TRUE(in_state_folder) << "the new contents did not wait in the state folder";
    }
    cuts = env.cuts();
  }
  ASSERT_GE(cuts.size(), 2u);

  int completed = 0, torn = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const FaultEnv::Cut& cut = cuts[i];
    const std::string where = "cut " + std::to_string(i) + " of " + std::to_string(cuts.size()) +
                              (cut.before_call == 0
                                   ? std::string(", after the last call")
                                   : ", before call " + std::to_string(cut.before_call));
    FaultEnv::Restore(cut, followed);
    const std::string after_cut =
        std::filesystem::exists(Target()) ? ReadBytes(Target()) : FaultEnv::kMissing;
    const bool neither = after_cut != before && after_cut != new_bytes;
    if (neither) ++torn;
    if (cut.before_call == 0) {
      EXPECT_TRUE(after_cut == new_bytes)
          << where << ": converted, yet a cut now brings back "
          << (after_cut == before ? "what was there before" : "something else");
      // Nor does it bring back a pending file, a note or a temporary file,
      // which only another run would remove.
      EXPECT_EQ(ListDir(dir_), Names()) << where << ": converted, yet a cut brings something back";
      if (std::filesystem::exists(state_dir_)) {
        EXPECT_EQ(ListDir(state_dir_), std::vector<std::string>{}) << where;
      }
    }

    // The same file system after the restart: one without notes still has
    // none.
    FaultEnv restarted;
    restarted.set_keeps_notes(c.keeps_notes);
    const ConvertResult next = Run(&restarted);
    // Old bytes are converted, half rewritten ones completed, new ones
    // refused as converted; a refusal for anything else (a note whose
    // pending file is gone, a file taken for changed since) leaves the user
    // with a file they can't convert.
    EXPECT_TRUE(next.outcome == ConvertOutcome::Converted ||
                next.status.kind() == ErrorKind::kAlreadyConverted)
        << where << ": the next run refused the file: " << next.status.Describe();
    EXPECT_TRUE(ReadBytes(Target()) == new_bytes)
        << where << ": after the next run the file holds " << ReadBytes(Target()).size()
        << " bytes, not the " << new_bytes.size() << " new ones (" << next.status.Describe()
        << ")";
    if (!ToFile(c.way)) {
      if (neither) {
        EXPECT_TRUE(next.completed_cut_off)
            << where << ": the file was half rewritten, and the next run did not complete it";
      }
      if (cut.before_call == 0) {
        EXPECT_FALSE(next.completed_cut_off)
            << where << ": converted, yet a cut now leaves a rewrite to complete";
      }
    } else {
      EXPECT_TRUE(ReadBytes(dir_ / "old.csv") == old_bytes) << where << ": the source changed";
    }
    if (next.completed_cut_off) ++completed;
    EXPECT_EQ(ListDir(dir_), Names()) << where << ": something left or lost";
    if (!LinkedName().empty()) {
      EXPECT_EQ(Inode(Target()), Inode(dir_ / LinkedName())) << where << ": the names came apart";
    }
    if (std::filesystem::exists(state_dir_)) {
      EXPECT_EQ(ListDir(state_dir_), std::vector<std::string>{}) << where;
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%s: %zu cuts, %d left the file neither old nor new, %d completed by the next run\n",
              c.name, cuts.size(), torn, completed);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PowerCutTest,
    ::testing::Values(
        PowerCutCase{"rename", Way::kRename, 4096, false},
        PowerCutCase{"rename_several_buffers", Way::kRename, 2 * ItemWriter::kBufferSize + 999, false},
        PowerCutCase{"in_place", Way::kInPlace, 4096, false},
        PowerCutCase{"in_place_several_buffers", Way::kInPlace, 2 * ItemWriter::kBufferSize + 999,
                     false},
        PowerCutCase{"in_place_state_folder", Way::kStateFolder, 4096, false},
        PowerCutCase{"in_place_no_notes", Way::kInPlace, 4096, false, false},
        PowerCutCase{"in_place_several_buffers_no_notes", Way::kInPlace,
                     2 * ItemWriter::kBufferSize + 999, false, false},
        PowerCutCase{"in_place_state_folder_no_notes", Way::kStateFolder, 4096, false, false},
        PowerCutCase{"to_new", Way::kToNew, 4096, false},
        PowerCutCase{"to_existing", Way::kToExisting, 4096, false},
        PowerCutCase{"to_linked", Way::kToLinked, 4096, false},
        PowerCutCase{"to_linked_no_notes", Way::kToLinked, 4096, false, false},
        PowerCutCase{"rename_no_notes", Way::kRename, 4096, false, false},
        PowerCutCase{"to_linked_several_buffers", Way::kToLinked,
                     2 * ItemWriter::kBufferSize + 999, false},
        // Production mode: the background writer and the block converter.
        PowerCutCase{"rename_threads", Way::kRename, 3 * ItemWriter::kBufferSize + 999, true},
        PowerCutCase{"in_place_threads", Way::kInPlace, 3 * ItemWriter::kBufferSize + 999, true},
        PowerCutCase{"to_existing_threads", Way::kToExisting, 3 * ItemWriter::kBufferSize + 999,
                     true},
        PowerCutCase{"to_linked_threads", Way::kToLinked, 3 * ItemWriter::kBufferSize + 999,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
