// The backup a conversion keeps on request: durable, under its own name,
// before the item file first changes, whichever way the file is changed;
// and a failure to keep it leaves the item file as it was.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "platform_policy.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultEnv;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

const std::string kOld = "A;Beatles;Abbey Road;1969;\r\nV;film;;;\r\n";

ConvertOptions Options(Env* env) {
  ConvertOptions options = testing::FixedDate(env);
  options.backup_suffix = ".bak";
  return options;
}

// Whether `call` changes the item file `item` (by name, or through its own
// handle, which is no temporary file).
bool ChangesItem(const Call& call, const std::filesystem::path& item) {
  if (call.path != item || call.on_temp) return false;
  return call.op == Op::kReplace || call.op == Op::kWrite || call.op == Op::kTruncate;
}

// Which call of kind (`op`, `on_temp`) among `calls`, counted from 1, is the
// backup's first: on its temporary file, by its name, or (a folder's sync)
// the first after its rename; 0 where it makes none.
std::uint64_t NthOfBackup(const std::vector<Call>& calls, Op op, bool on_temp,
                          const std::filesystem::path& backup) {
  const std::string name = backup.filename().string();
  bool started = false;  // its temporary file made
  bool renamed = false;
  std::uint64_t n = 0;
  for (const Call& call : calls) {
    const std::string called = call.path.filename().string();
    // Its temporary file is named for the item file, tagged as the backup's.
    const std::string tagged = std::string(".vorkelan-") + kBackupTempTag;
    const bool on_backup = called.rfind(name, 0) == 0 || called.find(tagged) != std::string::npos;
    if (call.op == Op::kCreateTemp && on_backup) started = true;
    if (call.op == Op::kReplace && call.path == backup) renamed = true;
    if (call.op != op || call.on_temp != on_temp) continue;
    ++n;
    if (op == Op::kSyncDir ? renamed : op == Op::kCopyMetadata ? started : on_backup) return n;
  }
  return 0;
}

class BackupTest : public testing::ScratchDir, public ::testing::WithParamInterface<bool> {};

// A power cut at any moment leaves no backup, or the whole old contents
// under its name; and by the first call that changes the item file, the
// backup's data and its name are both durable.
TEST_P(BackupTest, DurableBeforeTheFileChanges) {
  const bool in_place = GetParam();
  const std::filesystem::path file = dir_ / "items.csv";
  const std::filesystem::path backup = dir_ / "items.csv.bak";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, kOld));
  if (in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");
  FaultEnv env;
  env.FollowDurability({dir_});
  const ConvertResult result = ConvertFile(file, Options(&env));
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_NE(ReadBytes(file), kOld);
  EXPECT_EQ(ReadBytes(backup), kOld);

  // What a cut leaves under the backup's name, torn writes included.
  std::vector<std::string> states;
  for (const FaultEnv::Cut& cut : env.cuts()) {
    std::string state = FaultEnv::kMissing;
    for (const FaultEnv::CutEntry& entry : cut.entries) {
      if (entry.name == backup) state = cut.contents.at(entry.file);
    }
    EXPECT_TRUE(state == FaultEnv::kMissing || state == kOld)
        << state.size() << " bytes, cut before call " << cut.before_call;
    states.push_back(std::move(state));
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), kOld);

  const std::vector<Call>& calls = env.calls();
  const auto first_change = std::find_if(
      calls.begin(), calls.end(), [&](const Call& c) { return ChangesItem(c, file); });
  ASSERT_NE(first_change, calls.end());
  const auto named = std::find_if(calls.begin(), first_change, [&](const Call& c) {
    return c.op == Op::kReplace && c.path == backup;
  });
  ASSERT_NE(named, first_change) << "the backup got its name only after the file changed";
  EXPECT_TRUE(std::any_of(calls.begin(), named, [](const Call& c) {
    return c.op == Op::kSync && c.on_temp;
  })) << "its data was not made durable before its name";
  EXPECT_TRUE(std::any_of(named, first_change, [&](const Call& c) {
    return c.op == Op::kSyncDir && c.path == dir_;
  })) << "its name was not made durable before the file changed";
}

// Any call that keeps the backup failing: the item file as it was, no
// temporary file, and an older backup untouched or wholly replaced.
TEST_P(BackupTest, AFailureToKeepItLeavesTheFileAsItWas) {
  const bool in_place = GetParam();
  const std::filesystem::path file = dir_ / "items.csv";
  const std::filesystem::path backup = dir_ / "items.csv.bak";
  for (const Op op : {Op::kCreateTemp, Op::kWrite, Op::kCopyMetadata, Op::kSync, Op::kReplace,
                      Op::kSyncDir}) {
    SCOPED_TRACE(testing::OpName(op));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, kOld));
    ASSERT_NO_FATAL_FAILURE(WriteBytes(backup, "older backup\n"));
    if (in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");
    const bool on_temp = op == Op::kWrite || op == Op::kSync;
    std::uint64_t n = 0;
    {
      // A run without faults tells which such call is the backup's first:
      // the conversion's own new file may make the same calls before it.
      FaultEnv dry;
      ASSERT_EQ(ConvertFile(file, Options(&dry)).outcome, ConvertOutcome::Converted);
      n = NthOfBackup(dry.calls(), op, on_temp, backup);
      ASSERT_NE(n, 0u) << "the backup made no such call";
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      ASSERT_NO_FATAL_FAILURE(WriteBytes(file, kOld));
      ASSERT_NO_FATAL_FAILURE(WriteBytes(backup, "older backup\n"));
      if (in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");
    }
    FaultEnv env;
    env.FailNth(op, on_temp, n, Fault::kIo);
    const ConvertResult result = ConvertFile(file, Options(&env));
    ASSERT_TRUE(env.fault_fired());
    if (op == Op::kSyncDir) {
      // Renamed already: the backup is whole, only its name may not last.
      EXPECT_EQ(ReadBytes(backup), kOld);
    } else {
      EXPECT_EQ(ReadBytes(backup), "older backup\n");
    }
    EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(ReadBytes(file), kOld);
    std::vector<std::string> names = {"items.csv", "items.csv.bak"};
    if (in_place) names.push_back("other.csv");
    EXPECT_EQ(testing::ListDir(dir_), names);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, BackupTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "in_place" : "temp_file");
                         });

}  // namespace
}  // namespace vorkelan
