// vorkelan-convert as a Windows program: wide arguments, UTF-8 messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorkelan/date.h"
#include "windows_test_util.h"

namespace vorkelan {
namespace {

using testing::ProgramRun;
using testing::ReadAll;
using testing::RunProgram;
using testing::SetAttributes;
using testing::WriteAll;

// Built once for the whole file, so every Cli call and the two filter runs start the same program.
const std::filesystem::path kCli = testing::BuildPath(VORKELAN_CLI);

// Each test gets its own working folder, work_, named with a character outside ASCII, so that the
// relative names passed as arguments resolve through a non-ASCII folder.
class CliOnWindowsTest : public testing::WindowsScratch {
 protected:
  void SetUp() override {
    WindowsScratch::SetUp();
    work_ = dir_ / L"pr\u00E1ce";
    std::filesystem::create_directories(work_);
  }
  // Starts the program with work_ as its working folder, so the bare file names in each test are
  // found there. The exit code, standard output and standard error come back in the ProgramRun.
  ProgramRun Cli(const std::vector<std::wstring>& arguments) {
    return RunProgram(kCli, arguments, work_, dir_);
  }
  // Runs without -d stamp converted rows with today's date number, so expectations build that same
  // number from LocalToday instead of fixing it.
  std::string Today() const { return std::to_string(DateNumber(LocalToday())); }
  std::filesystem::path work_;  // the program's working folder
};

TEST_F(CliOnWindowsTest, ConvertsFilesWithNamesBeyondTheCodePage) {
  // The first file has CR LF line ends and the second has bare LF. Both come out with CR LF, as
  // the expected bytes show.
  WriteAll(work_ / L"polo\u017Eky.csv", "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n");
  WriteAll(work_ / L"\u65E5\u672C \U0001F600.csv", "D;x;\n");
  // Both files go in one run, and each gets its own success line in argument order.
  const ProgramRun run = Cli({L"polo\u017Eky.csv", L"\u65E5\u672C \U0001F600.csv"});
  // On failure, the standard error text is printed with the assertion.
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  // Messages are UTF-8; standard output is in text mode, as on any Windows
  // console program.
  EXPECT_EQ(run.out,
            "položky.csv: Konverze proběhla úspěšně.\r\n"
            "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.csv: Konverze proběhla úspěšně.\r\n");
  EXPECT_EQ(run.err, "");
  // Traced: "A;abc;def;ghi;j;k;" becomes "hudba;abc;def;ghi;a;DATE;j;k;". "X;abc;;" is padded to
  // four fields and becomes "ostatní;abc;;;n;DATE;". The flag and the date go in after the fourth
  // field, and the fields after it follow.
  EXPECT_EQ(ReadAll(work_ / L"polo\u017Eky.csv"),
            "hudba;abc;def;ghi;a;" + Today() + ";j;k;\r\nostatn\xED;abc;;;n;" + Today() + ";\r\n");
  EXPECT_EQ(ReadAll(work_ / L"\u65E5\u672C \U0001F600.csv"), "data;x;;;n;" + Today() + ";\r\n");
}

// Three kinds of failure in one run: a read-only file, a missing file, and a file whose second
// line starts with a semicolon.
TEST_F(CliOnWindowsTest, ReportsFailuresInCzechAndLeavesTheFiles) {
  WriteAll(work_ / L"jen-\u010Dten\u00ED.csv", "D;x;\n");
  SetAttributes(work_ / L"jen-\u010Dten\u00ED.csv", FILE_ATTRIBUTE_READONLY);
  WriteAll(work_ / L"\u0161patn\u00FD.csv", "D;x;\n;y;\n");
  const ProgramRun run =
      Cli({L"jen-\u010Dten\u00ED.csv", L"chyb\u00ED.csv", L"\u0161patn\u00FD.csv"});
  // All three fail, so the exit code is 1 and nothing is printed to standard output.
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.out, "");
  // Each message is searched for, not compared whole, so the order of the lines and any other text
  // on standard error don't matter.
  for (const char* expected :
       {"jen-čtení.csv: Nepodařilo se zapsat do souboru ! Soubor je jen pro čtení.",
        "chybí.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.",
        "špatný.csv: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná středníkem."}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
  }
  // Both existing files keep their exact bytes, including the bare LF endings that a conversion
  // would have replaced.
  EXPECT_EQ(ReadAll(work_ / L"jen-\u010Dten\u00ED.csv"), "D;x;\n");
  EXPECT_EQ(ReadAll(work_ / L"\u0161patn\u00FD.csv"), "D;x;\n;y;\n");
}

// The other modes, each once: a new file beside a name beyond the code
// page, replacing one that is there; a refusal of the same file by another
// name; the filter, whose output keeps its CR LF in binary; a check.
TEST_F(CliOnWindowsTest, NewFileFilterAndCheck) {
  // The source has LF endings. The expected output uses CR LF and the date number that -d gives,
  // so it can be written out in full.
  const std::string old_bytes = "A;x;y;z;\nD;w;\n";
  const std::string new_bytes = "hudba;x;y;z;a;46082;\r\ndata;w;;;n;46082;\r\n";
  WriteAll(work_ / L"star\u00FD.csv", old_bytes);
  WriteAll(work_ / L"nov\u00FD.csv", "before\n");
  // -o sends the result to nový.csv. That file already exists with other contents and is replaced
  // whole, while the source starý.csv stays byte for byte as it was.
  ProgramRun run = Cli({L"-d", L"2026-03-01", L"-o", L"nov\u00FD.csv", L"star\u00FD.csv"});
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  // The success line names the output file, not the source.
  EXPECT_EQ(run.out, "nový.csv: Konverze proběhla úspěšně.\r\n");
  EXPECT_EQ(ReadAll(work_ / L"nov\u00FD.csv"), new_bytes);
  EXPECT_EQ(ReadAll(work_ / L"star\u00FD.csv"), old_bytes);

  // ".\\starý.csv" is the source file under another spelling. The program must see that both name
  // one file and refuse with exit code 1, leaving the source untouched.
  run = Cli({L"-o", L".\\star\u00FD.csv", L"star\u00FD.csv"});
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.err.find("Cílový soubor je týž jako zdrojový."), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(work_ / L"star\u00FD.csv"), old_bytes);

  WriteAll(work_ / L"bad.csv", "A;x;\n;y;\n");
  // With "-" as the source, the file given after dir_ reaches the program as standard input. The
  // --date= form fixes the date just as -d does.
  run = RunProgram(kCli, {L"--date=2026-03-01", L"-"}, work_, dir_, work_ / L"star\u00FD.csv");
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  // Standard output holds exactly the converted bytes, CR LF included, and no success line.
  EXPECT_EQ(run.out, new_bytes);
  run = RunProgram(kCli, {L"-"}, work_, dir_, work_ / L"bad.csv");
  EXPECT_EQ(run.exit_code, 1u);
  // Input read from "-" is named "standardní vstup" in the message.
  EXPECT_NE(run.err.find("standardní vstup: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná "
                         "středníkem."),
            std::string::npos)
      << run.err;

  // --check reads and judges without writing. The good file is reported with its line count, and
  // the bad file with the line number and that line's text. One failure makes the exit code 1.
  run = Cli({L"--check", L"star\u00FD.csv", L"bad.csv"});
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.out, "starý.csv: v pořádku, 2 řádky.\r\n");
  EXPECT_NE(run.err.find("bad.csv: Řádek 2 začíná středníkem: ;y;"), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(work_ / L"bad.csv"), "A;x;\n;y;\n");
  EXPECT_EQ(ReadAll(work_ / L"star\u00FD.csv"), old_bytes);
}

TEST_F(CliOnWindowsTest, UsageErrorsAndHelp) {
  // Usage errors exit with 2, which keeps them apart from the 1 given for files that fail.
  EXPECT_EQ(Cli({}).exit_code, 2u);
  EXPECT_EQ(Cli({L"--bogus"}).exit_code, 2u);
  const ProgramRun help = Cli({L"--help"});
  EXPECT_EQ(help.exit_code, 0u);
  // rfind with start position 0 matches only at the beginning, so this checks that the help text
  // opens with the usage line.
  EXPECT_EQ(help.out.rfind("Použití: vorkelan-convert", 0), 0u) << help.out;
}

}  // namespace
}  // namespace vorkelan
