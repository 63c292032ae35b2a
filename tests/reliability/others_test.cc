// Other programs acting on the item file while it is being converted: one
// that changes it between reading and the replace, and a second converter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "../today.h"
#include "fault_env.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::Call;
using testing::FaultEnv;
using testing::FixedDate;
using testing::ListDir;
using testing::Op;
using testing::ReadBytes;
using testing::WriteBytes;

// Three CRLF-ended lines; the same-size change overwrites only the first byte, so the length never
// changes.
const std::string kOriginal = "A;abc;def;ghi;j;k;\r\nD;x;\r\nH;a;b; ;\r\n";
// Appended by kAppend, or the whole contents that kRenameOver puts under the item file's name.
const std::string kChanged = "V;written by another program;\r\n";

// What the other program does to the file.
enum class Change { kAppend, kSameSize, kRenameOver, kDelete, kTruncate };

// Each case is one other program's change to the file, made exactly once at one moment of a
// conversion.
struct ChangeCase {
  const char* name;
  Change change;
  // With a second name the file can't be swapped by rename, and the test expects that name to
  // follow the inode the change left.
  bool in_place;   // the file has a second hard link
  // Chooses the trigger: the first read of the item file, or the exclusive lock on its data range
  // taken just before replacing.
  bool at_reading;  // during the first read rather than just before the replace
};

// Lets GoogleTest print a case by its name instead of raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangedByOthersTest : public testing::ScratchDir,
                            public ::testing::WithParamInterface<ChangeCase> {
 protected:
  // Runs inside the FaultEnv hook, so a failed ASSERT only returns from Act; the test detects that
  // afterwards with HasFatalFailure.
  void Act(const std::filesystem::path& file) {
    switch (GetParam().change) {
      case Change::kAppend: {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kChanged.data(), kChanged.size()),
                  static_cast<ssize_t>(kChanged.size()));
        ::close(fd);
        break;
      }
      case Change::kSameSize: {
        // Same length, other bytes: only the modification time tells.
        std::string bytes = kOriginal;
        // One byte differs and the size stays equal, so a size check alone would miss it.
        bytes[0] = 'V';
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        break;
      }
      case Change::kRenameOver:
        ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "new.tmp", kChanged));
        // Rename gives items.csv a new inode; a hard-linked other.csv keeps the original file and
        // its bytes.
        std::filesystem::rename(dir_ / "new.tmp", file);
        break;
      case Change::kDelete:
        std::filesystem::remove(file);
        break;
      case Change::kTruncate:
        std::filesystem::resize_file(file, 0);
        break;
    }
  }

  // What the other program left in the file.
  std::string TheirBytes() const {
    switch (GetParam().change) {
      case Change::kAppend: return kOriginal + kChanged;
      // Mirrors Act: the first byte replaced, the rest as written.
      case Change::kSameSize: return "V" + kOriginal.substr(1);
      case Change::kRenameOver: return kChanged;
      case Change::kDelete: return {};
      case Change::kTruncate: return {};
    }
    // Reached only for a value outside the enumerators.
    return {};
  }
};

TEST_P(ChangedByOthersTest, FailsWritingAndKeepsTheirChange) {
  const ChangeCase& c = GetParam();
  const auto file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, kOriginal));
  // The catalogue was last written long ago, as it would be in use.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  if (c.in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");

  FaultEnv env;
  bool acted = false;
  // Called before every call the conversion makes; `acted` limits the change to one, and calls on
  // the temporary file never trigger it.
  env.set_before_call([&](std::uint64_t, const Call& call) {
    if (acted || call.on_temp) return;
    const bool moment = c.at_reading ? call.op == Op::kRead
                                     : call.op == Op::kLock && call.mode == LockMode::kExclusive &&
                                           call.range == LockRange::kData;
    if (!moment) return;
    acted = true;
    Act(file);
  });
  // The conversion goes on after Act returns, so it must notice the change itself.
  const ConvertResult result = ConvertFile(file, FixedDate(&env));
  ASSERT_TRUE(acted);
  // Any ASSERT that failed inside Act is caught here, so a broken setup is not reported as a
  // conversion fault.
  ASSERT_FALSE(HasFatalFailure()) << "the other program's change could not be made";

  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed) << result.status.Describe();
  // The exact reason text is checked, not only the outcome.
  EXPECT_EQ(result.status.reason(), "Soubor byl mezitím změněn jiným programem.");
  if (c.change == Change::kDelete) {
    EXPECT_FALSE(std::filesystem::exists(file));
  } else {
    EXPECT_EQ(ReadBytes(file), TheirBytes());
  }
  if (c.in_place) {
    // The second name still sees the one file, as the other program left it.
    const bool same_file = c.change != Change::kRenameOver && c.change != Change::kDelete;
    EXPECT_EQ(ReadBytes(dir_ / "other.csv"), same_file ? TheirBytes() : kOriginal);
  }
  std::vector<std::string> expected;
  if (c.in_place) expected.push_back("other.csv");
  // Inserted in front so the list stays sorted: items.csv before other.csv.
  if (c.change != Change::kDelete) expected.insert(expected.begin(), "items.csv");
  EXPECT_EQ(ListDir(dir_), expected);
  // Even on failure every file the conversion opened must be closed.
  EXPECT_EQ(env.open_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedByOthersTest,
    ::testing::Values(ChangeCase{"append", Change::kAppend, false, false},
                      ChangeCase{"same_size", Change::kSameSize, false, false},
                      ChangeCase{"rename_over", Change::kRenameOver, false, false},
                      ChangeCase{"delete", Change::kDelete, false, false},
                      ChangeCase{"truncate", Change::kTruncate, false, false},
                      ChangeCase{"append_while_reading", Change::kAppend, false, true},
                      ChangeCase{"in_place_append", Change::kAppend, true, false},
                      ChangeCase{"in_place_same_size", Change::kSameSize, true, false},
                      ChangeCase{"in_place_rename_over", Change::kRenameOver, true, false},
                      ChangeCase{"in_place_delete", Change::kDelete, true, false},
                      ChangeCase{"in_place_truncate", Change::kTruncate, true, false},
                      ChangeCase{"in_place_append_while_reading", Change::kAppend, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two converters of one file started together: the file ends converted
// exactly once with one clear failure, or, where the second began only after
// the first had finished, converted twice in turn. Never a mix of the two.
class TwoConvertersTest : public testing::ScratchDir,
                          public ::testing::WithParamInterface<bool> {};

TEST_P(TwoConvertersTest, OneWinsOrTheyTakeTurns) {
  const bool in_place = GetParam();
  std::string original;
  // 4000 lines, even i with an empty year field, odd ones with 2001, so conversion has fields to
  // fill.
  for (int i = 0; i < 4000; ++i) {
    original += "H;game " + std::to_string(i) + ";studio;" + (i % 2 ? "2001" : "") + ";x;\r\n";
  }
  const auto file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, original));
  // Forced: the one that comes second converts the converted file again,
  // rather than refusing it, so that taking turns can be told from losing.
  ConvertOptions options = FixedDate();
  options.force = true;
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  const std::string once = ReadBytes(file);
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  const std::string twice = ReadBytes(file);
  std::filesystem::remove(file);

  constexpr int kRounds = 40;
  int one_lost = 0, took_turns = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, original));
    if (in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");
    // Spin barrier: each thread waits until both have arrived, so the two ConvertFile calls start
    // as close together as possible.
    std::atomic<int> ready{0};
    ConvertResult results[2];
    auto run = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      results[i] = ConvertFile(file, options);
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();

    const std::string now = ReadBytes(file);
    // Each bool adds 0 or 1, giving 0, 1 or 2 converters that succeeded.
    const int converted = (results[0].outcome == ConvertOutcome::Converted) +
                          (results[1].outcome == ConvertOutcome::Converted);
    if (converted == 2) {
      ++took_turns;
      // Two successes are only valid when one ran wholly after the other, which yields exactly
      // `twice`.
      EXPECT_TRUE(now == twice) << "round " << round << ": both converted, not in turn";
    } else {
      ++one_lost;
      // Neither converting is a failure here; the message shows both statuses.
      ASSERT_EQ(converted, 1) << "round " << round << ": " << results[0].status.Describe()
                              << " / " << results[1].status.Describe();
      const Status& lost =
          results[0].outcome == ConvertOutcome::Converted ? results[1].status : results[0].status;
      // The refused one may only report the lock or a change by another program.
      EXPECT_TRUE(lost.kind() == ErrorKind::kLocked || lost.kind() == ErrorKind::kChanged)
          << "round " << round << ": " << lost.Describe();
      EXPECT_TRUE(now == once) << "round " << round << ": the file is not converted once";
    }
    std::vector<std::string> expected = {"items.csv"};
    if (in_place) expected.push_back("other.csv");
    EXPECT_EQ(ListDir(dir_), expected) << "round " << round;
    // One failed round stops the loop rather than repeating the same failure up to 40 times.
    if (::testing::Test::HasFailure()) return;
    std::filesystem::remove(file);
    // Removed even without a link; a missing file is not an error for std::filesystem::remove.
    std::filesystem::remove(dir_ / "other.csv");
  }
  std::printf("%d rounds: %d with one converter refused, %d taking turns\n", kRounds, one_lost,
              took_turns);
}

// Runs once with a single name and once with a second hard link.
INSTANTIATE_TEST_SUITE_P(Ways, TwoConvertersTest, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "in_place" : "temp_file");
                         });

}  // namespace
}  // namespace vorkelan
