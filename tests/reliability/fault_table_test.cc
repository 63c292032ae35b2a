// Every call of a whole conversion, failed one at a time.
//
// For each file shape and each way of writing (through a temporary file, or
// in place for a file with two hard links) a clean conversion is recorded
// first. Then for k = 1, 2, ... the k-th call is made to fail with each
// error that matters, until k passes the last call and the conversion runs
// untouched. Calls before the k-th are the same as in the clean run, so the
// clean run tells which half the failing call belongs to.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "item_gen.h"
#include "vorkelan/convert.h"
#include "line_io.h"

namespace vorkelan {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultEnv;
using testing::FixedDate;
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

// Lines of every kind the reader meets, at least `size` bytes of them; a
// size beyond the buffers cuts reads and writes in the middle of a line.
std::string LargeFile(std::size_t size = ItemReader::kBufferSize + ItemReader::kBufferSize / 8) {
  bench::ItemGenerator generator(7, bench::LineBreaks::kMixed);
  std::string bytes;
  generator.AppendUntil(&bytes, size);
  return bytes;
}

std::string ManyLinesLateSemicolon() {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += "D;disk " + std::to_string(i) + ";x;y;z;\r\n";
  bytes += ";no category;\r\n";
  bytes += "A;after;\r\n";
  return bytes;
}

struct Shape {
  const char* name;
  std::string bytes;
  bool has_semicolon_line;
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"empty", "", false},
      {"one_line", "A;abc;def;ghi;j;k;\r\n", false},
      {"late_semicolon_line", ManyLinesLateSemicolon(), true},
      {"larger_than_buffer", LargeFile(), false},
  };
  return shapes;
}

enum class Way {
  kTempFile,
  kInPlace,   // the file has a second hard link
  kReadOnly,  // no write bit: read through, then refused writing
};

struct TableCase {
  const Shape* shape;
  Way way;
};

void PrintTo(const TableCase& c, std::ostream* out) {
  static const char* const kWays[] = {" through a temporary file", " in place", " read-only"};
  *out << c.shape->name << kWays[static_cast<int>(c.way)];
}

enum class Phase {
  kOpening,  // opening the item file for update, before its locks
  kReading,
  kWriting,
  kCopying,  // in place: copying the complete new contents over the file
  kCommitted,
};

// Which half each call of the clean run belongs to.
std::vector<Phase> PhasesOf(const std::vector<Call>& calls) {
  std::size_t first_read = calls.size(), last_read = 0;
  std::size_t commit = calls.size();
  std::size_t first_lock = calls.size();
  std::size_t exclusive = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.op == Op::kLock && call.range == LockRange::kData &&
        call.mode == LockMode::kExclusive) {
      exclusive = std::min(exclusive, i);
    }
    // Reads of the file once it is locked to change it take its old
    // contents' checksums for the mark: part of the writing.
    if (call.op == Op::kRead && !call.on_temp && i < exclusive) {
      first_read = std::min(first_read, i);
      last_read = i;
    }
    // The rename over the file itself, not the pending file's to its
    // marked name.
    if (call.op == Op::kReplace && call.path.filename().string().find(".vorkelan-") == std::string::npos) {
      commit = i;
    }
    if (call.op == Op::kLock) first_lock = std::min(first_lock, i);
  }
  std::size_t copy_start = calls.size();
  if (commit == calls.size()) {
    // In place, the copy is the writes of the item file, and its sync
    // after the truncation to the new size makes the new bytes final;
    // the note's removal comes after.
    std::size_t truncated = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].on_temp) continue;
      if (calls[i].op == Op::kWrite) copy_start = std::min(copy_start, i);
      if (calls[i].op == Op::kTruncate) truncated = i;
    }
    for (std::size_t i = truncated; i < calls.size(); ++i) {
      if (calls[i].op == Op::kSync && !calls[i].on_temp) {
        commit = i;
        break;
      }
    }
    // It begins once the note on the file is durable.
    for (std::size_t i = 0; i < truncated && truncated < calls.size(); ++i) {
      if (calls[i].op == Op::kSync && !calls[i].on_temp) copy_start = i + 1;
    }
  }
  std::vector<Phase> phases;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    Phase phase = Phase::kWriting;
    if (commit < calls.size() && i > commit) {
      phase = Phase::kCommitted;
    } else if (i >= copy_start && i <= commit) {
      phase = Phase::kCopying;
    } else if (call.on_temp || call.op == Op::kCreateTemp) {
      phase = Phase::kWriting;
    } else if (i > 0 && i < first_lock) {
      phase = Phase::kOpening;
    } else if (i < first_read || (call.op == Op::kRead && i <= last_read)) {
      phase = Phase::kReading;
    }
    phases.push_back(phase);
  }
  return phases;
}

struct Expected {
  std::set<ConvertOutcome> outcomes;
  bool new_bytes = false;
};

// `next` is the call after `call` in the clean run, if any.
Expected Expect(const Shape& shape, Way way, const Call& call, const Call* next, Phase phase,
                Fault fault) {
  // A note on the file that can't be read may tell of a rewrite cut off:
  // the file is not converted, nor its lines checked, without it.
  if (call.op == Op::kReadNote && fault != Fault::kShort && fault != Fault::kInterrupted) {
    return {{ConvertOutcome::WriteFailed}, false};
  }
  if (shape.has_semicolon_line) return {{ConvertOutcome::ReadFailed}, false};
  // A look for another program's lock file beside the item file that can't
  // tell is no failure either, nor is looking for what killed conversions
  // left, and clearing it away: a folder that can't be listed holds nothing
  // that could be found. The conversion goes on as in the clean run.
  const bool looking =
      (call.op == Op::kStat && call.path.filename().string().rfind(".~lock.", 0) == 0) ||
      call.op == Op::kGetChildren || call.op == Op::kRemoveUnheld || call.op == Op::kStateDir ||
      (call.op == Op::kOpenFolder && next != nullptr &&
       (next->op == Op::kGetChildren || next->op == Op::kStateDir));
  if (looking) {
    if (way == Way::kReadOnly) return {{ConvertOutcome::WriteFailed}, false};
    return {{ConvertOutcome::Converted}, true};
  }
  if (way == Way::kReadOnly) {
    const bool retried = fault == Fault::kShort || fault == Fault::kInterrupted;
    const bool refused_writing = phase == Phase::kOpening && fault == Fault::kAccess;
    if (!retried && !refused_writing &&
        (phase == Phase::kOpening || phase == Phase::kReading)) {
      return {{ConvertOutcome::ReadFailed}, false};
    }
    return {{ConvertOutcome::WriteFailed}, false};
  }
  if (fault == Fault::kShort || fault == Fault::kInterrupted) {
    return {{ConvertOutcome::Converted}, true};
  }
  // The folder the new contents go to, opened (just before the pending file
  // is made in it, or the temporary file renamed in it) and looked at
  // before the file changes: the change stops there.
  if (call.op == Op::kOpenFolder || call.op == Op::kFolderStat) {
    // A folder that refuses a pending file: it waits in the state folder.
    if (call.op == Op::kOpenFolder && fault == Fault::kAccess && next != nullptr &&
        next->op == Op::kCreateTemp) {
      return {{ConvertOutcome::Converted}, true};
    }
    return {{ConvertOutcome::WriteFailed}, false};
  }
  switch (phase) {
    case Phase::kCopying:
      // Every byte is ready to be copied again: the copy is tried again.
      return {{ConvertOutcome::Converted}, true};
    case Phase::kCommitted:
      return {{ConvertOutcome::Converted, ConvertOutcome::WriteFailed}, true};
    case Phase::kOpening:
      // Refused access while opening for writing is not a reading failure:
      // the file is opened again for reading, read through and reported as
      // not writable.
      if (fault == Fault::kAccess) return {{ConvertOutcome::WriteFailed}, false};
      return {{ConvertOutcome::ReadFailed}, false};
    case Phase::kReading:
      return {{ConvertOutcome::ReadFailed}, false};
    case Phase::kWriting:
      // A folder that refuses a new file: the file is rewritten in place.
      if (call.op == Op::kCreateTemp && fault == Fault::kAccess) {
        return {{ConvertOutcome::Converted}, true};
      }
      return {{ConvertOutcome::WriteFailed}, false};
  }
  return {};
}

const char* OutcomeName(ConvertOutcome outcome) {
  switch (outcome) {
    case ConvertOutcome::Converted: return "Converted";
    case ConvertOutcome::ReadFailed: return "ReadFailed";
    case ConvertOutcome::WriteFailed: return "WriteFailed";
    case ConvertOutcome::Cancelled: return "Cancelled";
  }
  return "?";
}

class FaultTableTest : public testing::ScratchDir,
                       public ::testing::WithParamInterface<TableCase> {
 protected:
  std::filesystem::path Prepare() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::filesystem::remove(entry.path(), ignored);
    }
    // A state folder an earlier round made would be looked into.
    std::filesystem::remove_all(state_home_, ignored);
    const std::filesystem::path file = dir_ / "items.csv";
    WriteBytes(file, GetParam().shape->bytes);
    if (GetParam().way == Way::kInPlace) {
      std::filesystem::create_hard_link(file, dir_ / "other.csv");
    }
    if (GetParam().way == Way::kReadOnly) {
      std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    }
    return file;
  }
  std::vector<std::string> Names() const {
    if (GetParam().way == Way::kInPlace) return {"items.csv", "other.csv"};
    return {"items.csv"};
  }
};

TEST_P(FaultTableTest, EveryFailingCallKeepsTheFileWhole) {
  const Shape& shape = *GetParam().shape;

  // The clean run: its calls, and the bytes a conversion leaves.
  std::filesystem::path file = Prepare();
  std::vector<Call> clean;
  std::string converted;
  {
    FaultEnv env;
    const ConvertResult result = ConvertFile(file, FixedDate(&env));
    const ConvertOutcome clean_outcome =
        shape.has_semicolon_line        ? ConvertOutcome::ReadFailed
        : GetParam().way == Way::kReadOnly ? ConvertOutcome::WriteFailed
                                           : ConvertOutcome::Converted;
    ASSERT_EQ(result.outcome, clean_outcome) << result.status.Describe();
    clean = env.calls();
    converted = ReadBytes(file);
  }
  const std::vector<Phase> phases = PhasesOf(clean);

  int fault_points = 0;
  int failed_rows = 0;
  for (Fault fault : {Fault::kIo, Fault::kNoSpace, Fault::kAccess, Fault::kShort,
                      Fault::kInterrupted}) {
    for (std::uint64_t k = 1;; ++k) {
      file = Prepare();
      const int descriptors = OpenDescriptors();
      FaultEnv env;
      env.FailCall(k, fault);
      const ConvertResult result = ConvertFile(file, FixedDate(&env));
      if (k > clean.size()) {
        // Past the last call: the conversion must have run untouched.
        ASSERT_FALSE(env.fault_fired());
        ASSERT_EQ(env.calls().size(), clean.size());
        break;
      }
      if (!env.fault_fired()) continue;  // a short fault on a call without bytes
      ++fault_points;

      const Call& call = clean[k - 1];
      const std::string where = std::string(testing::FaultName(fault)) + " at call " +
                                std::to_string(k) + " (" + testing::OpName(call.op) +
                                (call.on_temp ? " on the temporary file" : "") + ")";
      ASSERT_GE(env.calls().size(), k) << where;
      ASSERT_EQ(env.calls()[k - 1].op, call.op) << where << ": the run went another way";

      const Expected expected = Expect(shape, GetParam().way, call,
                                       k < clean.size() ? &clean[k] : nullptr, phases[k - 1],
                                       fault);
      EXPECT_TRUE(expected.outcomes.count(result.outcome))
          << where << ": got " << OutcomeName(result.outcome) << ", "
          << result.status.Describe();
      if (result.outcome == ConvertOutcome::Converted) {
        EXPECT_TRUE(result.status.ok()) << where;
      } else {
        EXPECT_FALSE(result.status.reason().empty()) << where;
      }
      const std::string now = ReadBytes(file);
      EXPECT_TRUE(now == (expected.new_bytes ? converted : shape.bytes))
          << where << ": the file holds " << now.size() << " bytes, expected the "
          << (expected.new_bytes ? "new " : "old ")
          << (expected.new_bytes ? converted.size() : shape.bytes.size());

      // A temporary file whose removal itself failed can't be helped; nor
      // can a pending file whose note could not be removed after the copy:
      // the next run completes it again.
      const bool removal_failed = call.op == Op::kRemove && fault != Fault::kInterrupted;
      const bool note_stays = phases[k - 1] == Phase::kCommitted &&
                              (call.op == Op::kRemoveNote || call.op == Op::kSync) &&
                              fault != Fault::kInterrupted;
      std::vector<std::string> names = ListDir(dir_);
      if (removal_failed && names.size() > Names().size()) {
        std::filesystem::remove(env.calls()[k - 1].path);
        names = ListDir(dir_);
      }
      if (note_stays && names.size() > Names().size()) {
        const ConvertResult next = ConvertFile(file, FixedDate());
        EXPECT_TRUE(ReadBytes(file) == converted) << where << ": " << next.status.Describe();
        names = ListDir(dir_);
      }
      EXPECT_EQ(names, Names()) << where << ": something was left behind";
      EXPECT_EQ(env.open_files(), 0) << where << ": a handle was not closed";
      EXPECT_EQ(OpenDescriptors(), descriptors) << where << ": a descriptor leaked";
      if (::testing::Test::HasFailure() && ++failed_rows >= 20) return;
    }
  }
  std::printf("%s: %zu calls in a clean run, %d fault points run\n",
              ::testing::UnitTest::GetInstance()->current_test_info()->name(), clean.size(),
              fault_points);
  RecordProperty("fault_points", fault_points);
  EXPECT_GT(fault_points, 0);
}

// The same faults while the temporary file is written on a thread of its
// own, as it is outside tests: there the order of reads and writes varies
// from run to run, so the n-th write (or sync) of the temporary file is the
// one failed, for every n until the conversion runs untouched.
class ConcurrentWritingFaultTest : public testing::ScratchDir,
                                   public ::testing::WithParamInterface<const Shape*> {};

TEST_P(ConcurrentWritingFaultTest, EveryFailingWriteKeepsTheFileWhole) {
  const Shape& shape = *GetParam();
  const std::filesystem::path file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, shape.bytes));
  std::string converted;
  {
    FaultEnv env;
    env.set_concurrent(true);
    const ConvertResult result = ConvertFile(file, FixedDate(&env));
    ASSERT_EQ(result.outcome, shape.has_semicolon_line ? ConvertOutcome::ReadFailed
                                                       : ConvertOutcome::Converted);
    converted = ReadBytes(file);
  }

  int fault_points = 0;
  for (Op op : {Op::kWrite, Op::kSync}) {
    for (Fault fault : {Fault::kIo, Fault::kNoSpace, Fault::kAccess, Fault::kShort,
                        Fault::kInterrupted}) {
      for (std::uint64_t n = 1;; ++n) {
        ASSERT_NO_FATAL_FAILURE(WriteBytes(file, shape.bytes));
        const int descriptors = OpenDescriptors();
        FaultEnv env;
        env.set_concurrent(true);
        env.FailNth(op, /*on_temp=*/true, n, fault);
        const ConvertResult result = ConvertFile(file, FixedDate(&env));
        if (!env.fault_fired()) break;  // past the last such call
        ++fault_points;
        const std::string where = std::string(testing::FaultName(fault)) + " at " +
                                  testing::OpName(op) + " " + std::to_string(n) +
                                  " of the temporary file";
        const bool retried = fault == Fault::kShort || fault == Fault::kInterrupted;
        const ConvertOutcome expected = shape.has_semicolon_line ? ConvertOutcome::ReadFailed
                                        : retried                ? ConvertOutcome::Converted
                                                                 : ConvertOutcome::WriteFailed;
        EXPECT_EQ(result.outcome, expected) << where << ": " << result.status.Describe();
        if (expected == ConvertOutcome::WriteFailed) {
          EXPECT_EQ(result.status.os_error(), fault == Fault::kIo        ? EIO
                                              : fault == Fault::kNoSpace ? ENOSPC
                                                                         : EACCES)
              << where;
        }
        EXPECT_TRUE(ReadBytes(file) == (expected == ConvertOutcome::Converted ? converted
                                                                               : shape.bytes))
            << where << ": the file holds other bytes";
        EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"})
            << where << ": something was left behind";
        EXPECT_EQ(env.open_files(), 0) << where << ": a handle was not closed";
        EXPECT_EQ(OpenDescriptors(), descriptors) << where << ": a descriptor leaked";
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::printf("%s: %d fault points run\n",
              ::testing::UnitTest::GetInstance()->current_test_info()->name(), fault_points);
  EXPECT_GT(fault_points, 0);
}

// Several buffers' worth, so that a failed write reaches the converting
// thread while it is still converting, not only when it flushes at the end.
const Shape& SeveralBuffers() {
  static const Shape shape = {"several_buffers", LargeFile(3 * ItemWriter::kBufferSize + 4096),
                              false};
  return shape;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConcurrentWritingFaultTest,
                         ::testing::Values(&Shapes()[1], &Shapes()[3], &SeveralBuffers()),
                         [](const auto& info) { return std::string(info.param->name); });

const char* WaySuffix(Way way) {
  switch (way) {
    case Way::kTempFile: return "_temp_file";
    case Way::kInPlace: return "_in_place";
    case Way::kReadOnly: return "_read_only";
  }
  return "";
}

std::vector<TableCase> AllCases() {
  std::vector<TableCase> cases;
  for (const Shape& shape : Shapes()) {
    cases.push_back({&shape, Way::kTempFile});
    cases.push_back({&shape, Way::kInPlace});
    cases.push_back({&shape, Way::kReadOnly});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FaultTableTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(info.param.shape->name) +
                                  WaySuffix(info.param.way);
                         });

}  // namespace
}  // namespace vorkelan
