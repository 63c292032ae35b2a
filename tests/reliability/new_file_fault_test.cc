// Converting into a new file, every call failed in turn: the old file never
// changes, the new one holds its earlier contents or exactly the new ones,
// and nothing is left behind.
#include <dirent.h>

#include <ostream>
#include <sstream>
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
using testing::ListDir;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

constexpr char kOld[] = "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n";
constexpr char kBefore[] = "the earlier contents\n";

enum class Destination {
  kNew,         // not there yet
  kExisting,    // replaced through a temporary file
  kHardLinked,  // a second name: written through its own handle
};

void PrintTo(Destination d, std::ostream* out) {
  static const char* const kNames[] = {"new", "existing", "hard_linked"};
  *out << kNames[static_cast<int>(d)];
}

class NewFileFaultTest : public testing::ScratchDir,
                         public ::testing::WithParamInterface<Destination> {
 protected:
  void Prepare() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::filesystem::remove(entry.path(), ignored);
    }
    // A state folder an earlier round made would be looked into.
    std::filesystem::remove_all(state_home_, ignored);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", kOld));
    if (GetParam() != Destination::kNew) WriteBytes(dir_ / "new.csv", kBefore);
    if (GetParam() == Destination::kHardLinked) {
      std::filesystem::create_hard_link(dir_ / "new.csv", dir_ / "twin.csv");
    }
  }
  std::vector<std::string> NamesAfter(bool written) const {
    switch (GetParam()) {
      case Destination::kNew:
        return written ? std::vector<std::string>{"new.csv", "old.csv"}
                       : std::vector<std::string>{"old.csv"};
      case Destination::kExisting:
        return {"new.csv", "old.csv"};
      case Destination::kHardLinked:
        return {"new.csv", "old.csv", "twin.csv"};
    }
    return {};
  }
  ConvertResult Convert(Env* env) {
    return ConvertToFile(dir_ / "old.csv", dir_ / "new.csv", testing::FixedDate(env));
  }
};

TEST_P(NewFileFaultTest, EveryFailingCallKeepsBothFilesWhole) {
  Prepare();
  std::vector<testing::Call> clean;
  std::string converted;
  {
    FaultEnv env;
    const ConvertResult result = Convert(&env);
    ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
    clean = env.calls();
    converted = ReadBytes(dir_ / "new.csv");
  }
  ASSERT_EQ(converted, "hudba;abc;def;ghi;a;45351;j;k;\r\nostatn\xED;abc;;;n;45351;\r\n");
  // The rename, or in place the sync after the copy's truncation of the
  // file to the new size (its note's removal comes after).
  std::size_t commit = clean.size();
  std::size_t truncated = clean.size();
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (clean[i].op == Op::kReplace && clean[i].path.filename() == "new.csv") commit = i;
    if (clean[i].op == Op::kTruncate && clean[i].path.filename() == "new.csv") truncated = i;
  }
  for (std::size_t i = truncated; commit == clean.size() && i < clean.size(); ++i) {
    if (clean[i].op == Op::kSync && clean[i].path.filename() == "new.csv") commit = i;
  }
  ASSERT_LT(commit, clean.size());

  int fault_points = 0;
  for (Fault fault : {Fault::kIo, Fault::kNoSpace, Fault::kAccess, Fault::kShort,
                      Fault::kInterrupted}) {
    for (std::uint64_t k = 1; k <= clean.size(); ++k) {
      Prepare();
      const int descriptors = OpenDescriptors();
      FaultEnv env;
      env.FailCall(k, fault);
      const ConvertResult result = Convert(&env);
      if (!env.fault_fired()) continue;
      ++fault_points;
      const testing::Call& call = clean[k - 1];
      const std::string where = std::string(testing::FaultName(fault)) + " at call " +
                                std::to_string(k) + " (" + testing::OpName(call.op) +
                                (call.on_temp ? " on the temporary file" : "") + ")";

      EXPECT_EQ(ReadBytes(dir_ / "old.csv"), kOld) << where;
      if (fault == Fault::kShort || fault == Fault::kInterrupted) {
        EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << where << ": "
                                                              << result.status.Describe();
      }
      // Only what comes after the rename, or after the sync of the file
      // written in place, comes after the new contents are complete.
      const bool after_rename = k - 1 > commit;
      const bool written = result.outcome == ConvertOutcome::Converted || after_rename;
      if (result.outcome == ConvertOutcome::Converted) {
        EXPECT_TRUE(result.status.ok()) << where;
        EXPECT_EQ(ReadBytes(dir_ / "new.csv"), converted) << where;
      } else {
        EXPECT_FALSE(result.status.reason().empty()) << where;
        if (after_rename) {
          EXPECT_EQ(ReadBytes(dir_ / "new.csv"), converted) << where;
        } else if (GetParam() != Destination::kNew) {
          EXPECT_EQ(ReadBytes(dir_ / "new.csv"), kBefore) << where;
        }
      }
      std::vector<std::string> names = ListDir(dir_);
      // A temporary file whose removal itself failed can't be helped.
      if (call.op == Op::kRemove && fault != Fault::kInterrupted) {
        std::filesystem::remove(env.calls()[k - 1].path);
        names = ListDir(dir_);
      }
      // Nor a pending file whose note on the file could not be removed
      // after the copy: the same command again clears it away.
      if (after_rename && (call.op == Op::kRemoveNote || call.op == Op::kSync) &&
          fault != Fault::kInterrupted && names.size() > NamesAfter(written).size()) {
        const ConvertResult next = Convert(Env::Default());
        EXPECT_EQ(ReadBytes(dir_ / "new.csv"), converted) << where << ": " << next.status.Describe();
        names = ListDir(dir_);
      }
      EXPECT_EQ(names, NamesAfter(written)) << where << ": something left or lost";
      EXPECT_EQ(env.open_files(), 0) << where << ": a handle was not closed";
      EXPECT_EQ(OpenDescriptors(), descriptors) << where << ": a descriptor leaked";
    }
  }
  std::printf("%zu calls in a clean run, %d fault points run\n", clean.size(), fault_points);
  EXPECT_GT(fault_points, 0);
}

std::string NameOf(const ::testing::TestParamInfo<Destination>& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(Destinations, NewFileFaultTest,
                         ::testing::Values(Destination::kNew, Destination::kExisting,
                                           Destination::kHardLinked),
                         NameOf);

}  // namespace
}  // namespace vorkelan
