// The command-line companion, run as a separate program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "vorkelan/date.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace vorkelan {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class CliTest : public testing::ScratchDir {
 protected:
  // Runs the program with `arguments` (already quoted for the shell) in the
  // scratch folder.
  CliRun Cli(const std::string& arguments) {
    const std::string command = "cd '" + dir_.string() + "' && '" VORKELAN_CLI "' " +
                                arguments + " >stdout.txt 2>stderr.txt";
    CliRun run;
    const int status = std::system(command.c_str());
#ifdef _WIN32
    run.exit_code = status;
#else
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.out = ReadBytes(dir_ / "stdout.txt");
    run.err = ReadBytes(dir_ / "stderr.txt");
    std::filesystem::remove(dir_ / "stdout.txt");
    std::filesystem::remove(dir_ / "stderr.txt");
    return run;
  }
  std::string Today() const { return std::to_string(DateNumber(LocalToday())); }
};

TEST_F(CliTest, ConvertsTheWorkedExampleToTheExactBytes) {
  WriteBytes(dir_ / "items.csv", "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n");
  const CliRun run = Cli("items.csv");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "items.csv: Konverze proběhla úspěšně.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadBytes(dir_ / "items.csv"), "hudba;abc;def;ghi;a;" + Today() + ";j;k;\r\n" +
                                               std::string("ostatn\xED", 7) + ";abc;;;n;" +
                                               Today() + ";\r\n");
}

TEST_F(CliTest, ConvertsEachFileIndependentlyAndReportsFailures) {
  WriteBytes(dir_ / "good.csv", "D;x;\n");
  WriteBytes(dir_ / "bad.csv", "D;x;\n;y;\n");
  const CliRun run = Cli("bad.csv missing.csv good.csv");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "good.csv: Konverze proběhla úspěšně.\n");
  EXPECT_NE(run.err.find("bad.csv: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná středníkem."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("missing.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "good.csv"), "data;x;;;n;" + Today() + ";\r\n");
  EXPECT_EQ(ReadBytes(dir_ / "bad.csv"), "D;x;\n;y;\n");
}

#ifndef _WIN32
TEST_F(CliTest, ReportsWriteFailures) {
  WriteBytes(dir_ / "ro.csv", "D;x;\n");
  std::filesystem::permissions(dir_ / "ro.csv", std::filesystem::perms(0444));
  const CliRun run = Cli("ro.csv");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("ro.csv: Nepodařilo se zapsat do souboru ! Soubor je jen pro čtení."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "ro.csv"), "D;x;\n");
}
#endif

TEST_F(CliTest, DoubleDashEndsOptions) {
  WriteBytes(dir_ / "--help", "V;x;\n");
  const CliRun run = Cli("-- --help");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "--help: Konverze proběhla úspěšně.\n");
  EXPECT_EQ(ReadBytes(dir_ / "--help"), "video;x;;;n;" + Today() + ";\r\n");
}

struct UsageCase {
  const char* name;
  const char* arguments;
  int exit_code;
  bool usage_on_stdout;
};

class CliUsageTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitCodeAndWhereTheTextGoes) {
  const CliRun run = Cli(GetParam().arguments);
  EXPECT_EQ(run.exit_code, GetParam().exit_code);
  const std::string& text = GetParam().usage_on_stdout ? run.out : run.err;
  EXPECT_NE(text.find(GetParam().name == std::string("version") ? "vorkelan-convert 1."
                                                                  : "Použití: vorkelan-convert"),
            std::string::npos)
      << "stdout: " << run.out << "\nstderr: " << run.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, CliUsageTest,
                         ::testing::Values(UsageCase{"none", "", 2, false},
                                           UsageCase{"only_double_dash", "--", 2, false},
                                           UsageCase{"unknown_option", "--bogus x.csv", 2, false},
                                           UsageCase{"help", "--help", 0, true},
                                           UsageCase{"version", "--version", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
