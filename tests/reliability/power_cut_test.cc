// A power cut after any call of a conversion, simulated: whatever was not
// made durable (file data since its last sync, folder entries since the
// folder's last sync) is lost. The file under the user's name must then be
// exactly the old bytes or exactly the new ones, and once the conversion has
// said it converted, the new ones.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_util.h"
#include "fault_env.h"
#include "line_io.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace {

using testing::FaultEnv;
using testing::ReadBytes;
using testing::WriteBytes;

ConvertOptions Options(Env* env) {
  ConvertOptions options;
  options.env = env;
  options.today = [] { return CivilDate{2024, 2, 29}; };
  return options;
}

std::string Lines(std::size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    bytes += "V;film " + std::to_string(i) + ";x;" + (i % 3 ? "y" : "") + ";m;\r\n";
  }
  return bytes;
}

struct PowerCutCase {
  const char* name;
  bool in_place;  // a second hard link makes the conversion rewrite in place
  std::size_t size;
};

void PrintTo(const PowerCutCase& c, std::ostream* os) { *os << c.name; }

class PowerCutTest : public testing::ScratchDir,
                     public ::testing::WithParamInterface<PowerCutCase> {};

TEST_P(PowerCutTest, EveryCutLeavesTheOldOrTheNewBytes) {
  const PowerCutCase& c = GetParam();
  const std::string old_bytes = Lines(c.size);
  const std::filesystem::path file = dir_ / "items.csv";

  // The new bytes, from a conversion of a copy.
  WriteBytes(dir_ / "copy.csv", old_bytes);
  ASSERT_EQ(ConvertFile(dir_ / "copy.csv", Options(Env::Default())).outcome,
            ConvertOutcome::Converted);
  const std::string new_bytes = ReadBytes(dir_ / "copy.csv");
  std::filesystem::remove(dir_ / "copy.csv");
  ASSERT_NE(new_bytes, old_bytes);

  WriteBytes(file, old_bytes);
  if (c.in_place) std::filesystem::create_hard_link(file, dir_ / "other.csv");
  FaultEnv env;
  env.FollowDurability(dir_, "items.csv");
  const ConvertResult result = ConvertFile(file, Options(&env));
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  ASSERT_EQ(ReadBytes(file), new_bytes);
  if (!c.in_place) {
    ASSERT_FALSE(env.temp_files().empty()) << "the temporary file was not used";
  }

  const std::vector<std::string> states = env.after_power_cut();
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.front() == old_bytes) << "before the first call";
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string& state = states[i];
    EXPECT_TRUE(state == old_bytes || state == new_bytes)
        << "state " << i << " of " << states.size() << ": "
        << (state == FaultEnv::kMissing ? std::string("no file at all")
                                        : std::to_string(state.size()) + " bytes, neither the " +
                                              std::to_string(old_bytes.size()) + " old nor the " +
                                              std::to_string(new_bytes.size()) + " new");
  }
  EXPECT_TRUE(states.back() == new_bytes)
      << "converted, yet a power cut now would bring back "
      << (states.back() == old_bytes ? "the old bytes" : "something else");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PowerCutTest,
    ::testing::Values(PowerCutCase{"temp_file", false, 4096},
                      PowerCutCase{"temp_file_several_buffers", false,
                                   2 * ItemWriter::kBufferSize + 999},
                      PowerCutCase{"in_place", true, 4096},
                      PowerCutCase{"in_place_several_buffers", true,
                                   2 * ItemWriter::kBufferSize + 999}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
