// The command-line companion, run as a separate program: one table for
// POSIX and for Windows (under Wine), where its arguments arrive as UTF-16
// and its messages leave as UTF-8 in text mode.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "test_util.h"
#include "today.h"
#include "vorkelan/convert.h"
#include "windows_files/cut_off_env.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorkelan {
namespace {

using testing::ProgramRun;
using testing::ReadBytes;
using testing::RunProgram;
using testing::Utf8Path;
using testing::WriteBytes;

using Files = std::vector<std::pair<std::string, std::string>>;  // UTF-8 name, bytes

// "{today}" in expected bytes stands for today's day number.
constexpr char kToday[] = "{today}";
const std::string kOther("ostatn\xED", 7);
constexpr char kConverted[] = "Konverze proběhla úspěšně.";
constexpr char kReadFailed[] = "Nepodařilo se načíst zdrojová data !";
constexpr char kWriteFailed[] = "Nepodařilo se zapsat do souboru !";
constexpr char kOld[] = "A;x;y;z;\nD;w;\n";
constexpr char kNew[] = "hudba;x;y;z;a;46082;\r\ndata;w;;;n;46082;\r\n";  // on 2026-03-01
// Converted already, with what converting drops: a blank line, leading
// blanks, a CR inside a line, no final line break; and forced once more.
constexpr char kDone[] = "hudba;x;y;z;a;46000;\r\n\r\n  data;w;;;n;46000;\n\tvideo;v\r;;;n;46000;";
const std::string kDoneForced = "ostatn\xED;x;y;z;a;46082;a;46000;\r\nostatn\xED;w;;;n;46082;n;46000;"
                                "\r\nostatn\xED;v;;;n;46082;n;46000;\r\n";

struct CliCase {
  const char* name;
  Files before;                    // files in the working folder
  std::vector<std::string> read_only;  // of those, made read-only
  std::vector<std::string> arguments;
  int exit_code;
  std::string out;                 // all of standard output, "\n" for a line break
  std::vector<std::string> err;    // pieces of standard error; none: it stays empty
  Files after;                     // every file in the folder afterwards
  // A file of `before` given as standard input, for the filter: its output
  // is then the converted bytes, not text.
  std::string input = {};
};

void PrintTo(const CliCase& c, std::ostream* out) { *out << c.name; }

class CliTest : public testing::ScratchDir, public ::testing::WithParamInterface<CliCase> {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    work_ = dir_ / Utf8Path("pr\xC3\xA1" "ce");  // a working folder beyond ASCII
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    // Windows deletes no read-only file.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    ScratchDir::TearDown();
  }
  static std::string WithToday(std::string bytes) {
    const std::string today = std::to_string(testing::TodaysNumberByTheClock());
    for (std::size_t at = bytes.find(kToday); at != std::string::npos;
         at = bytes.find(kToday, at)) {
      bytes.replace(at, sizeof kToday - 1, today);
    }
    return bytes;
  }
  // Standard output is in text mode on Windows, as on any console program.
  static std::string TextMode(std::string text) {
#ifdef _WIN32
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
      text.insert(at, 1, '\r');
    }
#endif
    return text;
  }
  std::filesystem::path work_;
};

TEST_P(CliTest, ExitCodeMessagesAndFiles) {
  const CliCase& c = GetParam();
  for (const auto& [name, bytes] : c.before) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(work_ / Utf8Path(name), bytes));
  }
  for (const std::string& name : c.read_only) {
    std::filesystem::permissions(work_ / Utf8Path(name), std::filesystem::perms(0444));
  }
  const ProgramRun run = RunProgram(VORKELAN_CLI, c.arguments, work_, dir_,
                                    c.input.empty() ? std::filesystem::path() : work_ / Utf8Path(c.input));

  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.input.empty() ? TextMode(c.out) : c.out);
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  }
  for (const std::string& piece : c.err) {
    EXPECT_NE(run.err.find(piece), std::string::npos) << piece << "\nstderr: " << run.err;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work_)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected_names;
  for (const auto& [name, bytes] : c.after) {
    expected_names.push_back(name);
    EXPECT_EQ(ReadBytes(work_ / Utf8Path(name)), WithToday(bytes)) << name;
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names, expected_names) << "nothing else may be left in the folder";
}

std::string Converted(const std::string& name) { return name + ": " + kConverted + "\n"; }

std::vector<CliCase> Cases() {
  const std::string worked = "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n";
  const std::string worked_after =
      "hudba;abc;def;ghi;a;{today};j;k;\r\n" + kOther + ";abc;;;n;{today};\r\n";
  const std::string bad = "D;x;\n;y;\n";
  std::vector<CliCase> cases = {
      {"worked_example", {{"items.csv", worked}}, {}, {"items.csv"}, 0,
       Converted("items.csv"), {}, {{"items.csv", worked_after}}},
      {"each_file_on_its_own",
       {{"good.csv", "D;x;\n"}, {"bad.csv", bad}}, {}, {"bad.csv", "missing.csv", "good.csv"}, 1,
       Converted("good.csv"),
       {std::string("bad.csv: ") + kReadFailed + " Řádek 2 začíná středníkem.",
        std::string("missing.csv: ") + kReadFailed + " Soubor neexistuje."},
       {{"good.csv", "data;x;;;n;{today};\r\n"}, {"bad.csv", bad}}},
      // Blank lines, leading blanks, Windows-1250 text and a line that
      // starts with ';' in the second file: only the first is rewritten.
      {"czech_names_blank_lines_and_cp1250",
       {{"položky.csv", worked + "\r\n  D;\x9Elu\x9Dou\xE8k\xFD;\n"}, {"špatný.csv", "A;x;\r\n;y;\r\n"}},
       {}, {"položky.csv", "špatný.csv"}, 1, Converted("položky.csv"),
       {std::string("špatný.csv: ") + kReadFailed + " Řádek 2 začíná středníkem."},
       {{"položky.csv", worked_after + "data;\x9Elu\x9Dou\xE8k\xFD;;;n;{today};\r\n"},
        {"špatný.csv", "A;x;\r\n;y;\r\n"}}},
      {"names_beyond_any_code_page",
       {{"日本 😀.csv", "D;x;\n"}}, {}, {"日本 😀.csv"}, 0, Converted("日本 😀.csv"), {},
       {{"日本 😀.csv", "data;x;;;n;{today};\r\n"}}},
      {"failures_named_in_czech",
       {{"jen-čtení.csv", "D;x;\n"}, {"špatný.csv", bad}}, {"jen-čtení.csv"},
       {"jen-čtení.csv", "chybí.csv", "špatný.csv"}, 1, "",
       {std::string("jen-čtení.csv: ") + kWriteFailed + " Soubor je jen pro čtení.",
        std::string("chybí.csv: ") + kReadFailed + " Soubor neexistuje.",
        std::string("špatný.csv: ") + kReadFailed + " Řádek 2 začíná středníkem."},
       {{"jen-čtení.csv", "D;x;\n"}, {"špatný.csv", bad}}},
      {"empty_path", {}, {}, {""}, 1, "", {std::string(": ") + kReadFailed + " Soubor neexistuje."}, {}},
      {"double_dash_ends_options",
       {{"--help", "V;x;\n"}, {"-x.csv", "D;x;\n"}}, {}, {"--", "--help", "-x.csv"}, 0,
       Converted("--help") + Converted("-x.csv"), {},
       {{"--help", "video;x;;;n;{today};\r\n"}, {"-x.csv", "data;x;;;n;{today};\r\n"}}},
      // The other modes: a new file beside a name beyond ASCII, replacing
      // one that is there; the same file by another name refused; the
      // filter, whose CR LF stay bytes on Windows too; a check.
      {"new_file_replacing_one_there",
       {{"starý.csv", kOld}, {"nový.csv", "before\n"}}, {},
       {"-d", "2026-03-01", "-o", "nový.csv", "starý.csv"}, 0, Converted("nový.csv"), {},
       {{"starý.csv", kOld}, {"nový.csv", kNew}}},
      {"new_file_the_same_as_the_old_by_another_name", {{"starý.csv", kOld}}, {},
       {"-o", "./starý.csv", "starý.csv"}, 1, "", {"Cílový soubor je týž jako zdrojový."},
       {{"starý.csv", kOld}}},
      {"filter", {{"starý.csv", kOld}}, {}, {"--date=2026-03-01", "-"}, 0, kNew, {},
       {{"starý.csv", kOld}}, "starý.csv"},
      {"filter_refusing_a_semicolon_line", {{"bad.csv", bad}}, {}, {"-"}, 1, "",
       {std::string("standardní vstup: ") + kReadFailed + " Řádek 2 začíná středníkem."},
       {{"bad.csv", bad}}, "bad.csv"},
      {"complete_where_nothing_waits", {{"starý.csv", kOld}}, {},
       {"--complete", "starý.csv", "-o", "nový.csv"}, 1, "",
       {"starý.csv: Žádná přerušená konverze tohoto souboru nečeká na dokončení. Soubor zůstal "
        "beze změny."},
       {{"starý.csv", kOld}}},
      // Converted already, a file is done in every mode: written as it is,
      // blank lines, a CR inside a line and no final line break too.
      {"new_file_from_one_converted_already", {{"hotový.csv", kDone}}, {},
       {"-o", "nový.csv", "hotový.csv"}, 0,
       "nový.csv: Soubor hotový.csv už je převeden do nového tvaru a do souboru nový.csv byl "
       "zapsán beze změny.\n",
       {}, {{"hotový.csv", kDone}, {"nový.csv", kDone}}},
      {"new_file_from_one_converted_already_forced", {{"hotový.csv", kDone}}, {},
       {"-f", "-d", "2026-03-01", "-o", "nový.csv", "hotový.csv"}, 0, Converted("nový.csv"), {},
       {{"hotový.csv", kDone}, {"nový.csv", kDoneForced}}},
      {"filter_of_one_converted_already", {{"hotový.csv", kDone}}, {}, {"-"}, 0, kDone,
       {"standardní vstup: Už je převeden do nového tvaru a na standardní výstup byl zapsán beze "
        "změny."},
       {{"hotový.csv", kDone}}, "hotový.csv"},
      {"filter_of_one_converted_already_forced", {{"hotový.csv", kDone}}, {},
       {"--force", "-d", "2026-03-01", "-"}, 0, kDoneForced, {}, {{"hotový.csv", kDone}},
       "hotový.csv"},
      {"check", {{"starý.csv", kOld}, {"bad.csv", bad}}, {}, {"--check", "starý.csv", "bad.csv"},
       1, "starý.csv: v pořádku, 2 řádky.\n", {"bad.csv: Řádek 2 začíná středníkem: ;y;"},
       {{"starý.csv", kOld}, {"bad.csv", bad}}},
  };
#ifndef _WIN32
  // Names are bytes here: one in Windows-1250 is no obstacle.
  cases.push_back({"name_not_in_utf8", {{"seznam-\xE8\x9A.csv", "D;x;\r\n"}}, {},
                   {"seznam-\xE8\x9A.csv"}, 0, Converted("seznam-\xE8\x9A.csv"), {},
                   {{"seznam-\xE8\x9A.csv", "data;x;;;n;{today};\r\n"}}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CliTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same program on its own, for the cases that are not one run.
class CliRunTest : public testing::ScratchDir {
 protected:
  // Runs the program with `arguments` in the scratch folder; `prefix` comes
  // before it on the command line (a program such as env or setpriv, by its
  // full name, and its arguments).
  ProgramRun Cli(std::vector<std::string> arguments, std::vector<std::string> prefix = {}) {
    if (prefix.empty()) return RunProgram(VORKELAN_CLI, arguments, dir_, out_);
    const std::string program = prefix.front();
    prefix.erase(prefix.begin());
    prefix.push_back(std::filesystem::absolute(VORKELAN_CLI).string());
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    return RunProgram(program, prefix, dir_, out_);
  }
  void SetUp() override {
    ScratchDir::SetUp();
    // Output beside the folder, so that a listing of it sees only the files.
    out_ = dir_;
    dir_ = out_ / "work";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    dir_ = out_;
    ScratchDir::TearDown();
  }
#ifndef _WIN32
  // Runs the program through the shell: `arguments` are quoted for it and
  // may redirect the program's standard streams; `prefix` comes first on
  // the command line (a program and its arguments, or a pipe into it).
  ProgramRun Shell(const std::string& arguments, const std::string& prefix = "") {
    return RunProgram("/bin/sh",
                      {"-c", prefix + " '" + std::filesystem::absolute(VORKELAN_CLI).string() +
                                 "' " + arguments},
                      dir_, out_);
  }
#endif
  std::string Today() const { return std::to_string(testing::TodaysNumberByTheClock()); }
  std::filesystem::path out_;
};

#ifndef _WIN32
// The reasons are Czech through and through, whatever the locale: no
// English words of the system, no names of system calls.
TEST_F(CliRunTest, SystemReasonsInCzechWithoutCallNames) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "secret.csv", "D;x;\n"));
  std::filesystem::permissions(dir_ / "secret.csv", std::filesystem::perms(0600));
  std::filesystem::permissions(out_, std::filesystem::perms(0777));
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  struct Case {
    const char* argument;
    const char* err;
  };
  std::vector<Case> cases = {
      // Where there is no such file, nothing is said to have stayed as it was.
      {"missing.csv", "missing.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.\n"},
      {"missing/items.csv",
       "missing/items.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.\n"},
      {"/dev/null", "/dev/null: Nepodařilo se načíst zdrojová data ! Není to obyčejný soubor.\n"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"secret.csv",
                     "secret.csv: Nepodařilo se načíst zdrojová data ! Přístup odepřen. Soubor "
                     "zůstal beze změny.\n"});
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Case& c : cases) {
      std::vector<std::string> prefix = {"/usr/bin/env", std::string("LC_ALL=") + locale};
      if (std::string(c.argument) == "secret.csv") {
        prefix.insert(prefix.end(),
                      {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
      }
      const ProgramRun run = Cli({c.argument}, prefix);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, c.err) << locale;
    }
  }
  EXPECT_EQ(ReadBytes(dir_ / "secret.csv"), "D;x;\n");
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the case of a file one may not read needs root to switch users";
  }
}

// A root-owned file, writable by its group, in a folder where everyone may
// make files, converted by a member of the group: a new file put in its
// place would be his.
TEST_F(CliRunTest, OwnerAndGroupStayForAnotherUserInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the file and switch users";
  std::filesystem::permissions(out_, std::filesystem::perms(0777));
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "shared.csv", "V;clip;\r\n"));
  ASSERT_EQ(::chown((dir_ / "shared.csv").c_str(), 0, 100), 0);
  ASSERT_EQ(::chmod((dir_ / "shared.csv").c_str(), 0664), 0);
  const ProgramRun run =
      Cli({"shared.csv"}, {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--groups=100"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "shared.csv"), "video;clip;;;n;" + Today() + ";\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "shared.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 100u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"shared.csv"});
}
#endif

// What converting would damage, refused with the first line concerned and
// what converting anyway would do; with --force, the plain rules.
struct RefusalCase {
  const char* name;
  std::string before;
  std::string reason;
  std::string forcing_does;
  std::string forced;  // with today's date for D
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class CliRefusalTest : public CliRunTest, public ::testing::WithParamInterface<RefusalCase> {};

std::string WithTodayForD(std::string text, const std::string& today) {
  for (std::size_t at; (at = text.find('D')) != std::string::npos;) text.replace(at, 1, today);
  return text;
}

// Standard output and error are in text mode on Windows.
std::string Lines(std::string text) {
#ifdef _WIN32
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at, 1, '\r');
  }
#endif
  return text;
}

TEST_P(CliRefusalTest, RefusedUnchangedThenForced) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "items.csv", GetParam().before));
  ProgramRun run = Cli({"items.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Lines("items.csv: " + GetParam().reason +
                           " Soubor zůstal beze změny. Převést přesto lze s přepínačem --force. " +
                           GetParam().forcing_does + "\n"));
  EXPECT_EQ(ReadBytes(dir_ / "items.csv"), GetParam().before);
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"items.csv"});

  run = Cli({"--force", "items.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Lines("items.csv: Konverze proběhla úspěšně.\n"));
  EXPECT_EQ(ReadBytes(dir_ / "items.csv"), WithTodayForD(GetParam().forced, Today()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliRefusalTest,
    ::testing::Values(
        // A picture's signature and header chunk.
        RefusalCase{"picture",
                    std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0"
                                "\x1F\xF3\xFF" "a", 33),
                    "Soubor nevypadá jako soubor položek. Řádek 3: „<binární data, 21 bajtů>“.",
                    "Převod by soubor zničil: z jeho obsahu by zbyly jen útržky.",
                    kOther + ";;;;n;D;\r\n"},
        RefusalCase{"commas", "A,Beatles,Abbey Road,1969\nD,Mapy,Jan,1999\n",
                    "Text za posledním středníkem řádku by se ztratil. Řádek 1: „A,Beatles,Abbey "
                    "Road,1969“.",
                    "Text za posledním středníkem se ztratí na 2 řádcích.",
                    kOther + ";;;;n;D;\r\n" + kOther + ";;;;n;D;\r\n"},
        RefusalCase{"no_final_semicolon", "A;x;\r\nA;Beatles;Abbey Road;1969;vinyl\r\n",
                    "Text za posledním středníkem řádku by se ztratil. Řádek 2: „A;Beatles;Abbey "
                    "Road;1969;vinyl“.",
                    "Text za posledním středníkem se ztratí na 1 řádku.",
                    "hudba;x;;;n;D;\r\nhudba;Beatles;Abbey Road;1969;a;D;\r\n"},
        RefusalCase{"data_after_eof_byte", "A;x;\r\n\x1A\r\nB;y;\r\n",
                    "Za znakem konce dat (0x1A) na začátku řádku následují data, která by se "
                    "ztratila. Řádek 3: „B;y;“.",
                    "Za znakem konce dat (0x1A) se ztratí 1 řádek.", "hudba;x;;;n;D;\r\n"},
        RefusalCase{"cr_only", "A;x;\rH;y;\r",
                    "Řádky končí jen znakem CR, celý soubor by se slil do jediné položky. Řádek 1: "
                    "„A;x; H;y; “.",
                    "Všechny řádky se slijí do jediné položky.", "hudba;x;H;y;a;D;\r\n"},
        RefusalCase{"utf8_bom", "\xEF\xBB\xBF" "A;x;\r\n",
                    "Soubor je v kódování UTF-8, očekává se Windows-1250. Řádek 1: „A;x;“.",
                    "Slovo „ostatní“ se na 1 řádku zapíše ve Windows-1250 a soubor bude ve "
                    "smíšeném kódování.",
                    kOther + ";x;;;n;D;\r\n"},
        RefusalCase{"utf8", "V;Žluťoučký kůň;\n",
                    "Soubor je v kódování UTF-8, očekává se Windows-1250. Řádek 1: „V;Žluťoučký "
                    "kůň;“.",
                    "Texty zůstanou v UTF-8 a vše přidané bude jen v ASCII.",
                    "video;Žluťoučký kůň;;;n;D;\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Already converted is done: a batch run again leaves every file as it is,
// says so on standard output and succeeds; --force converts it once more.
TEST_F(CliRunTest, BatchRunAgainLeavesConvertedFilesAndSucceeds) {
  const std::vector<std::string> files = {"a.csv", "b.csv", "c.csv"};
  for (const std::string& name : files)
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / name, "A;Beatles;Abbey Road;1969;\r\n"));
  std::vector<std::string> arguments = {"-d", "2026-03-01"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  ASSERT_EQ(Cli(arguments).exit_code, 0);
  const std::string once = "hudba;Beatles;Abbey Road;1969;a;46082;\r\n";

  ProgramRun run = Cli(arguments);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string out;
  for (const std::string& name : files) {
    out += name + ": Soubor už je převeden do nového tvaru. Soubor zůstal beze změny.\n";
    EXPECT_EQ(ReadBytes(dir_ / name), once) << name;
  }
  EXPECT_EQ(run.out, Lines(out));
  EXPECT_EQ(run.err, "");
  run = Cli({"-q", "a.csv"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::ListDir(dir_), files);

  run = Cli({"--force", "-d", "2026-03-01", "a.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "a.csv"), kOther + ";Beatles;Abbey Road;1969;a;46082;a;46082;\r\n");
}

// A batch of conversions into new files over a folder partly converted
// succeeds, each converted file copied as it is; so does the filter, past
// the size of its buffers. One with old lines after new ones is still
// refused, and what the filter wrote before them is the input's bytes.
TEST_F(CliRunTest, NewFilesAndTheFilterTakeWhatIsConvertedAlreadyAsItIs) {
  std::string big;
  for (int i = 0; big.size() < (std::size_t{3} << 20); ++i) {
    big += "hry;Hra " + std::to_string(i) + ";;;n;46000;\r\n" + (i % 1000 == 0 ? "\r\n" : "");
  }
  const Files folder = {{"a.csv", kOld}, {"b.csv", kDone}, {"c.csv", big}};
  std::filesystem::create_directory(dir_ / "new");
  for (const auto& [name, bytes] : folder) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / name, bytes));
    const ProgramRun run = Cli({"-q", "-d", "2026-03-01", "-o", "new/" + name, name});
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
  }
  EXPECT_EQ(ReadBytes(dir_ / "new" / "a.csv"), kNew);
  EXPECT_EQ(ReadBytes(dir_ / "new" / "b.csv"), kDone);
  EXPECT_EQ(ReadBytes(dir_ / "new" / "c.csv"), big);
  for (const auto& [name, bytes] : folder) EXPECT_EQ(ReadBytes(dir_ / name), bytes) << name;
  EXPECT_EQ(testing::ListDir(dir_ / "new"), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));

  ProgramRun run = RunProgram(VORKELAN_CLI, {"-q", "-"}, dir_, out_, dir_ / "c.csv");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out == big) << run.out.size() << " bytes, not the input's " << big.size();

  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "mixed.csv", big + "D;x;\r\n"));
  run = RunProgram(VORKELAN_CLI, {"-"}, dir_, out_, dir_ / "mixed.csv");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("Soubor má řádky v obou tvarech"), std::string::npos) << run.err;
  EXPECT_TRUE(big.compare(0, run.out.size(), run.out) == 0)
      << "the filter wrote what is not the input's first bytes";
  run = Cli({"-o", "new/mixed.csv", "mixed.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new" / "mixed.csv"));
}

#ifdef _WIN32
// No shell of Windows expands wildcards: the program does, as Windows
// programs do, in the last part of a name, keeping the folder part as
// given; a pattern that names nothing stays as it is.
TEST_F(CliRunTest, ExpandsWildcardsAsWindowsProgramsDo) {
  std::filesystem::create_directory(dir_ / Utf8Path("složka"));
  for (const char* name : {"účet.csv", "Škola.csv", "ž.csv", "ab.csv", "poznámka.txt",
                           "složka/čtvrtý.csv"}) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / Utf8Path(name), kOld));
  }
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--check", "*.csv"}, 0,
       // In the order of NTFS, which compares the names in capitals.
       "ab.csv: v pořádku, 2 řádky.\núčet.csv: v pořádku, 2 řádky.\n"
       "Škola.csv: v pořádku, 2 řádky.\nž.csv: v pořádku, 2 řádky.\n",
       ""},
      {{"--check", "?.csv", "složka\\*.csv", "složka/č*"}, 0,
       "ž.csv: v pořádku, 2 řádky.\nsložka\\čtvrtý.csv: v pořádku, 2 řádky.\n"
       "složka/čtvrtý.csv: v pořádku, 2 řádky.\n",
       ""},
      {{"--check", "nic*.csv", "??.txt"}, 1, "",
       "nic*.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.\n"
       "??.txt: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Cli(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments[1] << ": " << run.err;
    EXPECT_EQ(run.out, Lines(c.out)) << c.arguments[1];
    EXPECT_EQ(run.err, Lines(c.err)) << c.arguments[1];
  }
  // Converted in place, each file the pattern names.
  const ProgramRun run = Cli({"-q", "-d", "2026-03-01", "?*.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* name : {"účet.csv", "Škola.csv", "ž.csv", "ab.csv"}) {
    EXPECT_EQ(ReadBytes(dir_ / Utf8Path(name)), kNew) << name;
  }
  EXPECT_EQ(ReadBytes(dir_ / Utf8Path("poznámka.txt")), kOld);
}
#endif

// New entries in the old layout added to a converted file: refused, naming
// the first line of each layout, pointing to --only-old, which converts the
// old lines and leaves the converted ones byte for byte.
TEST_F(CliRunTest, MixedFileRefusedOrOnlyItsOldLinesConverted) {
  const std::string mixed = "data;y;;;n;46000;\r\nD;x;\r\nhry;z;;;n;46000;\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "mixed.csv", mixed));
  ProgramRun run = Cli({"mixed.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            Lines("mixed.csv: Soubor má řádky v obou tvarech: řádek 2 je ve starém („D;x;“), "
                  "řádek 1 už v novém („data;y;;;n;46000;“). Soubor zůstal beze změny. Převést "
                  "jen řádky ve starém tvaru lze s přepínačem --only-old. Převést přesto lze "
                  "s přepínačem --force. Druhý příznak a den dostanou 2 už převedené řádky a u 2 "
                  "řádků se kategorie změní na „ostatní“.\n"));
  EXPECT_EQ(ReadBytes(dir_ / "mixed.csv"), mixed);

  run = Cli({"--check", "--only-old", "mixed.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Lines("mixed.csv: v pořádku, 3 řádky.\n"));

  run = Cli({"--only-old", "-d", "2026-03-01", "mixed.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Lines("mixed.csv: Konverze proběhla úspěšně.\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadBytes(dir_ / "mixed.csv"),
            "data;y;;;n;46000;\r\ndata;x;;;n;46082;\r\nhry;z;;;n;46000;\r\n");
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"mixed.csv"});
}

// New lines edited by hand beside old ones: with --only-old neither kept nor
// converted but refused, naming the line; without it, refused as a file in
// both layouts. Either way the file stays as it was.
TEST_F(CliRunTest, NearlyNewLinesAreRefusedUnderOnlyOldAndBesideOldLines) {
  struct Case {
    const char* name;
    std::string line;  // line 2, between a new line and an old one
    std::string shown;
  };
  const Case cases[] = {
      {"third_text_emptied", "video;Pel\xED\x9Aky;H\xF8" "ebejk;;a;46373;DVD;",
       "video;Pelíšky;Hřebejk;;a;46373;DVD;"},
      {"a_date_for_the_day", "hry;Doom;id;1993;a;2026-12-01;", "hry;Doom;id;1993;a;2026-12-01;"},
      {"a_text_lost", "data;Mapy;Jan;a;46373;", "data;Mapy;Jan;a;46373;"},
      {"the_flag_disagrees", "hudba;x;y;z;n;46373;", "hudba;x;y;z;n;46373;"},
  };
  for (const Case& c : cases) {
    const std::string bytes = "hry;Kept;;;n;46000;\n" + c.line + "\r\nA;Old;Line;;\r\n";
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "f.csv", bytes));
    ProgramRun run = Cli({"--only-old", "f.csv"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err.find("f.csv: Řádek je skoro v novém tvaru (slovo kategorie, příznak a den), "
                           "ale ne celý, a tak ho nelze ponechat, jak je, ani převést. Řádek 2: „" +
                           c.shown + "“. Soubor zůstal beze změny."),
              std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_EQ(ReadBytes(dir_ / "f.csv"), bytes) << c.name;

    run = Cli({"f.csv"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.err.find("f.csv: Soubor má řádky v obou tvarech: řádek 3 je ve starém („A;Old;"
                           "Line;;“), řádek 1 už v novém"),
              std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_EQ(ReadBytes(dir_ / "f.csv"), bytes) << c.name;
  }
  // An old line whose first field is a category word, with no flag and day
  // after it, converts as the old layout says, beside a new line kept.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "g.csv", "hry;Kept;;;n;46000;\ndata;x;y;;\n"));
  const ProgramRun run = Cli({"--only-old", "-d", "2026-03-01", "g.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "g.csv"), "hry;Kept;;;n;46000;\n" + kOther + ";x;y;;n;46082;\r\n");
}

// The lines kept by --only-old are kept byte for byte, their line ends too:
// CR LF, an LF alone, none at the end.
TEST_F(CliRunTest, OnlyOldKeepsTheKeptLinesEndsAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(
      dir_ / "f.csv", "hry;a;;;n;46000;\nD;x;\nvideo;b;;;n;46000;\r\nA;y;\ndata;c;;;n;46000;"));
  const ProgramRun run = Cli({"--only-old", "-d", "2026-03-01", "f.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "f.csv"),
            "hry;a;;;n;46000;\ndata;x;;;n;46082;\r\nvideo;b;;;n;46000;\r\nhudba;y;;;n;46082;\r\n"
            "data;c;;;n;46000;");
}

// A line is quoted the same way by --check and by a refusal: Windows-1250
// decoded, control bytes by name, never as themselves.
TEST_F(CliRunTest, QuotesALineTheSameSafeWayInEveryMessage) {
  struct Case {
    const char* name;
    std::string text;   // in the line
    std::string shown;  // in the message
  };
  const Case cases[] = {
      {"windows_1250", "\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2", "žluťoučký kůň"},
      {"escape", "\x1B[2Jbad", "<ESC>[2Jbad"},
      {"nul", std::string("a\0b", 3), "a<NUL>b"},
      {"other_controls", "\x07\x08x\x7F", "<0x07><0x08>x<0x7F>"},
  };
  const auto no_controls = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\n' && b != '\r') || b == 0x7F;  // line breaks are the messages'
    });
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "f.csv", "A;x;\r\n;" + c.text + ";\r\n"));
    ProgramRun run = Cli({"--check", "f.csv"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    // A NUL makes it no item file, which is told first; the line the same.
    EXPECT_NE(run.err.find(std::string(c.name) == "nul" ? "Řádek 2: „;a<NUL>b;“."
                                                         : Lines("Řádek 2 začíná středníkem: ;" +
                                                                 c.shown + ";\n")),
              std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_TRUE(no_controls(run.err)) << c.name;

    // Text after the last ';', where a NUL is no item file's.
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "f.csv", "A;x;\r\nD;" + c.text + "\r\n"));
    run = Cli({"f.csv"});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.err.find("Řádek 2: „D;" + c.shown + "“."), std::string::npos)
        << c.name << ": " << run.err;
    EXPECT_TRUE(no_controls(run.err)) << c.name;
  }
}

// What became of the backup is said: made, replacing an older one, or not
// to be kept under a name that can't take it, the file then as it was; a
// suffix given apart from --backup gets a hint.
TEST_F(CliRunTest, SaysWhatBecameOfTheBackup) {
  const std::string old_bytes = "A;x;\n";
  const std::string new_bytes = "hudba;x;;;n;46082;\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "f.csv", old_bytes));
  ProgramRun run = Cli({"-b", "-d", "2026-03-01", "f.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Lines("f.csv: Konverze proběhla úspěšně. Záloha: f.csv.bak\n"));
  EXPECT_EQ(ReadBytes(dir_ / "f.csv.bak"), old_bytes);

  // With --force, the backup of the true original is replaced: said so.
  run = Cli({"-b", "-f", "-d", "2026-03-01", "f.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, Lines("f.csv: Konverze proběhla úspěšně. Záloha: f.csv.bak (nahradila "
                           "starší zálohu)\n"));
  EXPECT_EQ(ReadBytes(dir_ / "f.csv.bak"), new_bytes);

  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "g.csv", old_bytes));
  std::filesystem::create_directory(dir_ / "g.csv.orig");
  run = Cli({"--backup=.orig", "g.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Lines("g.csv: Nepodařilo se zapsat do souboru ! Zálohu „" +
                           (std::filesystem::canonical(dir_) / "g.csv.orig").string() +
                           "“ nelze uložit: toto jméno má složka. Soubor zůstal beze změny.\n"));
  EXPECT_EQ(ReadBytes(dir_ / "g.csv"), old_bytes);

  run = Cli({"--backup", ".orig", "-d", "2026-03-01", "g.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, Lines(".orig: Nepodařilo se načíst zdrojová data ! Soubor neexistuje. "
                           "Příponu zálohy zadejte jako --backup=.orig.\n"));
  EXPECT_EQ(ReadBytes(dir_ / "g.csv.bak"), old_bytes) << "the bare --backup is .bak";
}

#ifndef _WIN32
// A link's backup is made beside the file it names, with that file's name,
// and said by its whole name; nothing beside the link.
TEST_F(CliRunTest, BackupOfALinkLandsBesideItsFile) {
  std::filesystem::create_directory(dir_ / "real");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "real" / "h.csv", "A;x;\n"));
  std::filesystem::create_symlink("real/h.csv", dir_ / "link.csv");
  const ProgramRun run = Cli({"-b", "-d", "2026-03-01", "link.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::filesystem::path backup =
      std::filesystem::canonical(dir_ / "real") / "h.csv.bak";
  EXPECT_EQ(run.out, "link.csv: Konverze proběhla úspěšně. Záloha: " + backup.string() + "\n");
  EXPECT_EQ(ReadBytes(backup), "A;x;\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "link.csv.bak"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.csv"));
}
#endif

// ------------------------------------------------ options

TEST_F(CliRunTest, WritesTheChosenDayIntoEveryLine) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "a.csv", "A;x;y;z;\nD;w;\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "b.csv", "H;x;\n"));
  const ProgramRun run = Cli({"--date", "2026-03-01", "a.csv", "-d1900-03-01", "b.csv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The last --date counts, for every file.
  EXPECT_EQ(ReadBytes(dir_ / "a.csv"), "hudba;x;y;z;a;61;\r\ndata;w;;;n;61;\r\n");
  EXPECT_EQ(ReadBytes(dir_ / "b.csv"), "hry;x;;;n;61;\r\n");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "c.csv", "V;x;\n"));
  EXPECT_EQ(Cli({"--date=1899-12-30", "c.csv"}).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "c.csv"), "video;x;;;n;0;\r\n");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "d.csv", "V;x;\n"));
  EXPECT_EQ(Cli({"-qd", "2026-03-01", "d.csv"}).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "d.csv"),
            "video;x;;;n;46082;\r\n");
  // Past the end of a 32-bit count of seconds, and the last day there is.
  for (const auto& [day, number] : {std::pair{"2106-02-08", "75280"}, {"9999-12-31", "2958465"}}) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "e.csv", "V;x;\n"));
    EXPECT_EQ(Cli({"-d", day, "e.csv"}).exit_code, 0) << day;
    EXPECT_EQ(ReadBytes(dir_ / "e.csv"), std::string("video;x;;;n;") + number + ";\r\n");
  }
}

TEST_F(CliRunTest, QuietLeavesOutOnlyTheSuccessLines) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "bad.csv", ";y;\n"));
  for (const char* quiet : {"-q", "--quiet"}) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "good.csv", "D;x;\n"));
    const ProgramRun run = Cli({quiet, "good.csv", "bad.csv"});
    EXPECT_EQ(run.exit_code, 1) << quiet;
    EXPECT_EQ(run.out, "") << quiet;
    EXPECT_NE(run.err.find("bad.csv: Nepodařilo se načíst zdrojová data !"), std::string::npos)
        << quiet << ": " << run.err;
    EXPECT_EQ(ReadBytes(dir_ / "good.csv"), "data;x;;;n;" + Today() + ";\r\n");
  }
}

TEST_F(CliRunTest, HelpListsEveryOptionWithAnExample) {
  const ProgramRun run = Cli({"-h"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("Použití: vorkelan-convert", 0), 0u) << run.out;
  for (const char* option : {"-d, --date", "-q, --quiet", "-h, --help", "-V, --version",
                             "--only-old", "vorkelan-convert --only-old polozky.csv",
                             "-b, --backup[=PŘÍPONA]", "vorkelan-convert --backup=.puvodni",
                             "--complete SOUBOR", "vorkelan-convert --complete polozky.csv -o",
                             "vorkelan-convert -d 2026-03-01", "vorkelan-convert -q",
                             "0 vše převedeno (zkontrolováno) nebo už bylo převedeno"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

#ifndef _WIN32
// -b keeps the old contents beside the file, whichever way the file is
// changed, with the file's owner, group and mode, replacing an older
// backup; nothing is kept for a file that is not changed.
TEST_F(CliRunTest, BackupKeepsTheOldContents) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // before the file's name
    const char* backup;                   // the backup's name; "" for none
    bool second_link;                     // rewritten in place
    bool old_backup;                      // a backup from before is there
    std::string before;
  };
  const std::string old_lines = "A;Beatles;Abbey Road;1969;\r\nV;film;;;\r\n";
  const Case cases[] = {
      {"temp_file", {"-b"}, "items.csv.bak", false, false, old_lines},
      {"suffix", {"--backup=~"}, "items.csv~", false, false, old_lines},
      {"in_place", {"--backup"}, "items.csv.bak", true, false, old_lines},
      {"replaces_an_older_backup", {"-qb"}, "items.csv.bak", false, true, old_lines},
      {"in_place_replaces_an_older_backup", {"-b"}, "items.csv.bak", true, true, old_lines},
      {"only_old", {"-b", "--only-old"}, "items.csv.bak", false, false,
       "hry;a;;;n;45000;\r\nD;x;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::filesystem::path file = dir_ / "items.csv";
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, c.before));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), 1, 100), 0);
    }
    if (c.second_link) std::filesystem::create_hard_link(file, dir_ / "link.csv");
    if (c.old_backup) WriteBytes(dir_ / c.backup, "older backup\n");
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("items.csv");
    const ProgramRun run = Cli(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(ReadBytes(file), c.before) << "converted";
    EXPECT_EQ(ReadBytes(dir_ / c.backup), c.before);
    struct stat kept;
    ASSERT_EQ(::stat((dir_ / c.backup).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_EQ(kept.st_uid, before.st_uid);
    EXPECT_EQ(kept.st_gid, before.st_gid);
    EXPECT_NE(kept.st_ino, before.st_ino) << "a copy, not the file under another name";
    if (c.second_link) {
      EXPECT_EQ(ReadBytes(dir_ / "link.csv"), ReadBytes(file));
    }
    std::vector<std::string> names = {"items.csv", c.backup};
    if (c.second_link) names.push_back("link.csv");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testing::ListDir(dir_), names) << "no temporary file left";
  }
}

// A file left as it is gets no backup, nor does an older one change.
TEST_F(CliRunTest, BackupOnlyWhereTheFileChanges) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "done.csv", "hudba;x;;;n;45000;\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "bad.csv", "A;x;tail\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "bad.csv.bak", "older backup\n"));
  const ProgramRun run = Cli({"-b", "done.csv", "bad.csv"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "bad.csv.bak"), "older backup\n");
  EXPECT_EQ(testing::ListDir(dir_),
            (std::vector<std::string>{"bad.csv", "bad.csv.bak", "done.csv"}));
}
#endif

// ------------------------------------------------ a new file, a filter, a check
// Where POSIX alone has the means: permissions, links, other users, closed
// and full standard streams, pipes.

#ifndef _WIN32

TEST_F(CliRunTest, ConvertsIntoANewFileAndLeavesTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", kOld));
  std::filesystem::permissions(dir_ / "old.csv", std::filesystem::perms(0640));
  const ProgramRun run = Shell("-d 2026-03-01 -o new.csv old.csv");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "new.csv: Konverze proběhla úspěšně.\n");
  EXPECT_EQ(ReadBytes(dir_ / "new.csv"), kNew);
  EXPECT_EQ(ReadBytes(dir_ / "old.csv"), kOld);
  // A new file gets the old one's permissions.
  EXPECT_EQ(std::filesystem::status(dir_ / "new.csv").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(testing::ListDir(dir_), (std::vector<std::string>{"new.csv", "old.csv"}));
}

TEST_F(CliRunTest, ReplacesAnExistingNewFileAsCpDoes) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", kOld));
  // A file of its own permissions, reached through a link, and one with a
  // second name: each keeps what it is and gets the new contents.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "target.csv", "before\n"));
  fs::permissions(dir_ / "target.csv", fs::perms(0604));
  fs::create_symlink("target.csv", dir_ / "link.csv");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "twin1.csv", "before\n"));
  fs::create_hard_link(dir_ / "twin1.csv", dir_ / "twin2.csv");

  EXPECT_EQ(Shell("-d 2026-03-01 -o link.csv old.csv").exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(ReadBytes(dir_ / "target.csv"), kNew);
  EXPECT_EQ(fs::status(dir_ / "target.csv").permissions(), fs::perms(0604));

  EXPECT_EQ(Shell("--date=2026-03-01 --output=twin1.csv old.csv").exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "twin2.csv"), kNew);
  EXPECT_EQ(fs::hard_link_count(dir_ / "twin1.csv"), 2u);

  // A folder that takes no new files: the file there is written into.
  fs::create_directory(dir_ / "ro");
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "ro" / "new.csv", "before\n"));
  fs::permissions(dir_ / "ro" / "new.csv", fs::perms(0666));
  fs::permissions(dir_ / "ro", fs::perms(0555));
  const ProgramRun as_nobody = Shell("-d 2026-03-01 -o ro/new.csv old.csv",
                               "setpriv --reuid=nobody --regid=nogroup --clear-groups");
  fs::permissions(dir_ / "ro", fs::perms(0755));
  EXPECT_EQ(as_nobody.exit_code, 0) << as_nobody.err;
  EXPECT_EQ(ReadBytes(dir_ / "ro" / "new.csv"), kNew);
  EXPECT_EQ(testing::ListDir(dir_ / "ro"), std::vector<std::string>{"new.csv"});
  fs::remove_all(dir_ / "ro");
  EXPECT_EQ(ReadBytes(dir_ / "old.csv"), kOld);
  EXPECT_EQ(testing::ListDir(dir_), (std::vector<std::string>{"link.csv", "old.csv", "target.csv",
                                                              "twin1.csv", "twin2.csv"}));
}

TEST_F(CliRunTest, FilterConvertsStandardInputOntoStandardOutput) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", kOld));
  const ProgramRun run = Shell("-d 2026-03-01 - <old.csv");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kNew);
  EXPECT_EQ(run.err, "");
  // Through a pipe, which can't be measured or read twice.
  const ProgramRun piped = Shell("-d 2026-03-01 - | od -An -c | tr -d ' \\n'", "printf 'V;a;\\n' |");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "video;a;;;n;46082;\\r\\n");
}

TEST_F(CliRunTest, FilterRunsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "by design: AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "by design: AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
  // Where an emulator runs the program (qemu-user for a CPU without 32-bit
  // code), the limit binds the emulator too, whose code cache alone is
  // larger; it says so on starting.
  const ProgramRun started = Shell("--version", "ulimit -v 49152 &&");
  if (started.exit_code != 0 && started.err.find("jit buffer") != std::string::npos) {
    GTEST_SKIP() << "by design: the emulator running the program can't start under the limit: "
                 << started.err;
  }
  // 64 MiB of input under a 48 MiB address-space limit: only streaming fits.
  const long long lines = 67108864 / 9;
  const ProgramRun run = Shell("-d 2026-03-01 - | wc -c", "ulimit -v 49152 && yes 'A;x;y;z;' | head -n " +
                                                      std::to_string(lines) + " |");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Each line becomes the 22 bytes "hudba;x;y;z;a;46082;" CR LF.
  EXPECT_EQ(run.out, std::to_string(lines * 22) + "\n") << run.err;
}

TEST_F(CliRunTest, FilterEndsWithAFailureWhenItsReaderStops) {
  // The reader takes a few bytes and goes; a SIGPIPE would end the program
  // with 141.
  const std::string command = "cd '" + dir_.string() +
                              "' && yes 'A;x;y;z;' | head -n 3000000 | { '" VORKELAN_CLI
                              "' -; echo $? >status.txt; } 2>err.txt | head -c 10 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir_ / "status.txt"), "1\n");
  EXPECT_EQ(ReadBytes(dir_ / "err.txt")
                .rfind("standardní výstup: Nepodařilo se zapsat do souboru ! Příjemce výstupu "
                       "už skončil.", 0),
            0u)
      << ReadBytes(dir_ / "err.txt");
}

TEST_F(CliRunTest, ChecksWithoutWriting) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "good.csv", kOld));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "empty.csv", ""));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "bad.csv", "A;x;\r\n\r\n;y;z;\r\nB;\r\n;q;\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "done.csv", "hudba;x;y;z;a;46082;\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "cut.csv", "A;x;y\r\n"));
  fs::permissions(dir_, fs::perms(0555));  // nothing can be made here
  const auto before = fs::last_write_time(dir_ / "good.csv");
  const ProgramRun run = Shell("--check good.csv bad.csv missing.csv empty.csv done.csv cut.csv",
                         "setpriv --reuid=nobody --regid=nogroup --clear-groups");
  fs::permissions(dir_, fs::perms(0755));
  EXPECT_EQ(run.exit_code, 1);
  // Converted already is as good as done.
  EXPECT_EQ(run.out,
            "good.csv: v pořádku, 2 řádky.\nempty.csv: v pořádku, 0 řádků.\n"
            "done.csv: Soubor už je převeden do nového tvaru.\n");
  // The first line that begins with ';', with its number and its bytes.
  EXPECT_NE(run.err.find("bad.csv: Řádek 3 začíná středníkem: ;y;z;\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(";q;"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("missing.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadBytes(dir_ / "good.csv"), kOld);
  EXPECT_EQ(fs::last_write_time(dir_ / "good.csv"), before);
  // The refusals of a conversion, too, unless forced.
  EXPECT_NE(run.err.find("cut.csv: Text za posledním středníkem řádku by se ztratil. Řádek 1: "
                         "„A;x;y“. Převést přesto lze s přepínačem --force. Text za posledním "
                         "středníkem se ztratí na 1 řádku.\n"),
            std::string::npos)
      << run.err;
  const ProgramRun forced = Shell("-c --force done.csv");
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "done.csv: v pořádku, 1 řádek.\n");
  EXPECT_EQ(Shell("-qc good.csv").out, "");
  EXPECT_EQ(Shell("-c good.csv").exit_code, 0);
}

// Refused or failed: the right status and message, and the files as they were.
struct FailureCase {
  const char* name;
  const char* setup;      // shell commands run in the folder first, may be empty
  const char* arguments;  // the folder holds old.csv (kOld) and new.csv ("before")
  const char* prefix;     // before the program, such as a pipe into it
  int exit_code;
  const char* err;        // a piece of standard error
  const char* out;        // all of standard output; nullptr: not looked at
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class CliFailureTest : public CliRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, StatusMessageAndFilesUnchanged) {
  const FailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "old.csv", kOld));
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "new.csv", "before\n"));
  if (*c.setup != '\0') {
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + c.setup).c_str()), 0) << c.setup;
  }
  const std::vector<std::string> names = testing::ListDir(dir_);
  const ProgramRun run = Shell(c.arguments, c.prefix);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << "stderr: " << run.err;
  if (c.out != nullptr) {
    EXPECT_EQ(run.out, c.out);
  }
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  EXPECT_EQ(ReadBytes(dir_ / "old.csv"), kOld);
  EXPECT_EQ(ReadBytes(dir_ / "new.csv"), "before\n");
  EXPECT_EQ(testing::ListDir(dir_), names) << "no file made, none removed";
}

constexpr char kNobody[] = "setpriv --reuid=nobody --regid=nogroup --clear-groups";

INSTANTIATE_TEST_SUITE_P(
    Modes, CliFailureTest,
    ::testing::Values(
        FailureCase{"new_same_as_old_by_name", "", "-o old.csv old.csv", "", 1,
                    "old.csv: Nepodařilo se zapsat do souboru ! Cílový soubor je týž jako "
                    "zdrojový. Oba soubory zůstaly beze změny.", ""},
        FailureCase{"new_same_as_old_by_another_path", "mkdir sub", "-o sub/../old.csv ./old.csv",
                    "", 1, "Cílový soubor je týž jako zdrojový.", ""},
        FailureCase{"new_same_as_old_by_link", "ln -s old.csv link.csv", "-o link.csv old.csv",
                    "", 1, "link.csv: Nepodařilo se zapsat do souboru ! Cílový soubor je týž", ""},
        FailureCase{"new_same_as_old_by_hard_link", "ln old.csv twin.csv", "-o twin.csv old.csv",
                    "", 1, "twin.csv: Nepodařilo se zapsat do souboru ! Cílový soubor je týž", ""},
        FailureCase{"new_is_a_folder", "mkdir folder", "-o folder old.csv", "", 1,
                    "folder: Nepodařilo se zapsat do souboru ! Není to obyčejný soubor.", ""},
        FailureCase{"new_in_a_missing_folder", "", "-o missing/new.csv old.csv", "", 1,
                    "missing/new.csv: Nepodařilo se zapsat do souboru ! Soubor neexistuje.", ""},
        FailureCase{"new_in_a_read_only_folder", "mkdir ro && chmod 555 ro",
                    "-o ro/new.csv old.csv", kNobody, 1,
                    "ro/new.csv: Nepodařilo se zapsat do souboru ! Přístup odepřen.", ""},
        FailureCase{"new_read_only", "chmod 444 new.csv", "-o new.csv old.csv", "", 1,
                    "new.csv: Nepodařilo se zapsat do souboru ! Soubor je jen pro čtení.", ""},
        FailureCase{"old_with_a_semicolon_line", "printf 'A;x;\\n;y;\\n' >bad.csv",
                    "-o new.csv bad.csv", "", 1,
                    "bad.csv: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná středníkem.",
                    ""},
        FailureCase{"old_refused_by_the_guard", "printf 'A;x;y\\n' >cut.csv",
                    "-o new.csv cut.csv", "", 1,
                    "cut.csv: Text za posledním středníkem řádku by se ztratil. Řádek 1", ""},
        FailureCase{"old_missing", "", "-o new.csv missing.csv", "", 1,
                    "missing.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.", ""},
        FailureCase{"output_without_value", "", "old.csv -o", "", 2,
                    "přepínači -o chybí hodnota", ""},
        FailureCase{"output_empty", "", "--output= old.csv", "", 2,
                    "přepínači --output chybí hodnota", ""},
        FailureCase{"output_twice", "", "-o a.csv -o b.csv old.csv", "", 2,
                    "přepínač --output smí být jen jednou", ""},
        FailureCase{"output_with_two_files", "", "-o new.csv old.csv old.csv", "", 2,
                    "s přepínačem --output lze převést jen jeden SOUBOR", ""},
        FailureCase{"output_and_check", "", "-c -o new.csv old.csv", "", 2,
                    "přepínače --check a --output nelze spojit", ""},
        FailureCase{"standard_input_among_files", "", "old.csv -", "", 2,
                    "„-“ (standardní vstup) musí být jediný SOUBOR", ""},
        FailureCase{"standard_input_into_a_new_file", "", "-o new.csv -", "", 2,
                    "nelze spojit s přepínačem --output", ""},
        FailureCase{"standard_input_a_folder", "", "- <.", "", 1,
                    "standardní vstup: Nepodařilo se načíst zdrojová data ! Není to obyčejný "
                    "soubor.", ""},
        FailureCase{"standard_input_closed", "", "- <&-", "", 1,
                    "standardní vstup: Nepodařilo se načíst zdrojová data ! Není otevřený.", ""},
        FailureCase{"standard_output_closed", "", "- <old.csv >&-", "", 1,
                    "standardní výstup: Nepodařilo se zapsat do souboru ! Není otevřený.", ""},
        FailureCase{"standard_output_full", "", "- <old.csv >/dev/full", "", 1,
                    "standardní výstup: Nepodařilo se zapsat do souboru ! Na disku není dost "
                    "místa.", ""},
        FailureCase{"semicolon_line_part_way_through_the_filter", "",
                    "-d 2026-03-01 -", "printf 'V;a;\\n;b;\\nV;c;\\n' |", 1,
                    "standardní vstup: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná "
                    "středníkem. Co už bylo zapsáno na standardní výstup, zůstává tam.",
                    nullptr},
        FailureCase{"report_onto_closed_output", "cp old.csv in.csv", "in.csv >&-", "", 1,
                    "vorkelan-convert: standardní výstup: Není otevřený, hlášení o výsledku "
                    "nelze vypsat.", ""},
        FailureCase{"report_onto_a_full_disk", "cp old.csv in.csv", "in.csv >/dev/full", "", 1,
                    "vorkelan-convert: standardní výstup: Hlášení o výsledku se nepodařilo "
                    "vypsat.", ""}),
    [](const auto& info) { return std::string(info.param.name); });
// Every outcome's line, whole: where it goes, what it says, the status.
// "Soubor zůstal beze změny." only where there is such a file, unchanged.
struct OutcomeLineCase {
  const char* name;
  const char* setup;      // shell commands run in the folder first, may be empty
  const char* arguments;
  const char* prefix;     // before the program, such as flock holding the file
  int exit_code;
  const char* out;
  const char* err;
};

void PrintTo(const OutcomeLineCase& c, std::ostream* out) { *out << c.name; }

class CliOutcomeLineTest : public CliRunTest,
                           public ::testing::WithParamInterface<OutcomeLineCase> {};

TEST_P(CliOutcomeLineTest, SaysOnlyWhatIsTrue) {
  const OutcomeLineCase& c = GetParam();
  if (*c.setup != '\0') {
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + c.setup).c_str()), 0) << c.setup;
  }
  const ProgramRun run = Shell(c.arguments, c.prefix);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.out);
  // "{dir}" stands for the folder the program runs in.
  std::string err = c.err;
  for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;) {
    err.replace(at, 5, dir_.string());
  }
  EXPECT_EQ(run.err, err);
}

// An item file in a folder that takes no new files, converted as nobody:
// its new contents would wait in the state folder.
#define VORKELAN_IN_A_CLOSED_FOLDER \
  "mkdir ro && printf 'A;x;\\n' >ro/items.csv && chmod 666 ro/items.csv && chmod 555 ro"
#define VORKELAN_AS_NOBODY "setpriv --reuid=nobody --regid=nogroup --clear-groups"

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliOutcomeLineTest,
    ::testing::Values(
        OutcomeLineCase{"converted", "printf 'A;x;\\n' >items.csv", "items.csv", "", 0,
                        "items.csv: Konverze proběhla úspěšně.\n", ""},
        OutcomeLineCase{"already_converted", "printf 'data;x;;;n;46000;\\r\\n' >items.csv",
                        "items.csv", "", 0,
                        "items.csv: Soubor už je převeden do nového tvaru. Soubor zůstal beze "
                        "změny.\n",
                        ""},
        OutcomeLineCase{"semicolon_line", "printf 'A;x;\\n;y;\\n' >items.csv", "items.csv", "", 1, "",
                        "items.csv: Nepodařilo se načíst zdrojová data ! Řádek 2 začíná "
                        "středníkem. Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"missing", "", "missing.csv", "", 1, "",
                        "missing.csv: Nepodařilo se načíst zdrojová data ! Soubor neexistuje.\n"},
        OutcomeLineCase{"folder", "mkdir folder", "folder", "", 1, "",
                        "folder: Nepodařilo se načíst zdrojová data ! Není to obyčejný soubor.\n"},
        OutcomeLineCase{"folder_as_the_new_file", "printf 'A;x;\\n' >items.csv && mkdir folder",
                        "-o folder items.csv", "", 1, "",
                        "folder: Nepodařilo se zapsat do souboru ! Není to obyčejný soubor.\n"},
        OutcomeLineCase{"read_only", "printf 'A;x;\\n' >items.csv && chmod 444 items.csv",
                        "items.csv", "", 1, "",
                        "items.csv: Nepodařilo se zapsat do souboru ! Soubor je jen pro čtení. "
                        "Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"held_by_flock", "printf 'A;x;\\n' >items.csv", "items.csv",
                        "flock items.csv", 1, "",
                        "items.csv: Nepodařilo se načíst zdrojová data ! Soubor je uzamčen jiným "
                        "programem. Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"open_in_libreoffice",
                        "printf 'A;x;\\n' >items.csv && printf ',Jana,pc,;' >'.~lock.items.csv#'",
                        "items.csv", "", 1, "",
                        "items.csv: Nepodařilo se načíst zdrojová data ! Soubor má otevřený jiný "
                        "program (LibreOffice), vedle souboru je jeho zámek „.~lock.items.csv#“. "
                        "Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"refused", "printf 'A;x\\nD;y;\\nH;z\\n' >items.csv", "items.csv", "", 1, "",
                        "items.csv: Text za posledním středníkem řádku by se ztratil. Řádek 1: "
                        "„A;x“. Soubor zůstal beze změny. Převést přesto lze s přepínačem "
                        "--force. Text za posledním středníkem se ztratí na 2 řádcích.\n"},
        // What is wrong is not the file: the state folder, the backup's name.
        OutcomeLineCase{"state_folder_unknown", VORKELAN_IN_A_CLOSED_FOLDER, "ro/items.csv",
                        "env -u HOME -u XDG_STATE_HOME " VORKELAN_AS_NOBODY, 1, "",
                        "ro/items.csv: Nepodařilo se zapsat do souboru ! Složku pro čekající "
                        "soubory nelze určit: ani proměnná prostředí XDG_STATE_HOME, ani HOME "
                        "neudává absolutní cestu. Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"state_home_a_file", VORKELAN_IN_A_CLOSED_FOLDER " && touch state",
                        "ro/items.csv", "env XDG_STATE_HOME=\"$PWD/state\" " VORKELAN_AS_NOBODY, 1,
                        "",
                        "ro/items.csv: Nepodařilo se zapsat do souboru ! Složku pro čekající "
                        "soubory „{dir}/state/vorkelan“ nelze vytvořit. Soubor zůstal beze "
                        "změny.\n"},
        OutcomeLineCase{"state_home_read_only", VORKELAN_IN_A_CLOSED_FOLDER " && mkdir -m 555 state",
                        "ro/items.csv", "env XDG_STATE_HOME=\"$PWD/state\" " VORKELAN_AS_NOBODY, 1,
                        "",
                        "ro/items.csv: Nepodařilo se zapsat do souboru ! Složku pro čekající "
                        "soubory „{dir}/state/vorkelan“ nelze použít: přístup odepřen. Soubor "
                        "zůstal beze změny.\n"},
        OutcomeLineCase{"home_a_file", VORKELAN_IN_A_CLOSED_FOLDER " && touch home", "ro/items.csv",
                        "env -u XDG_STATE_HOME HOME=\"$PWD/home\" " VORKELAN_AS_NOBODY, 1, "",
                        "ro/items.csv: Nepodařilo se zapsat do souboru ! Složku pro čekající "
                        "soubory „{dir}/home/.local/state/vorkelan“ nelze vytvořit. Soubor "
                        "zůstal beze změny.\n"},
        OutcomeLineCase{"state_folder_a_link",
                        VORKELAN_IN_A_CLOSED_FOLDER " && mkdir -p state/real && ln -s real "
                                                    "state/vorkelan",
                        "ro/items.csv", "env XDG_STATE_HOME=\"$PWD/state\" " VORKELAN_AS_NOBODY, 1,
                        "",
                        "ro/items.csv: Nepodařilo se zapsat do souboru ! Složku pro čekající "
                        "soubory „{dir}/state/vorkelan“ nelze použít: je to symbolický odkaz "
                        "nebo něco jiného než složka. Soubor zůstal beze změny.\n"},
        OutcomeLineCase{"backup_name_a_folder",
                        "printf 'A;x;\\n' >items.csv && mkdir items.csv.bak", "-b items.csv", "",
                        1, "",
                        "items.csv: Nepodařilo se zapsat do souboru ! Zálohu "
                        "„{dir}/items.csv.bak“ nelze uložit: toto jméno má složka. Soubor "
                        "zůstal beze změny.\n"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef VORKELAN_IN_A_CLOSED_FOLDER
#undef VORKELAN_AS_NOBODY
#endif  // _WIN32

// `text` with the line ends of POSIX, as standard output in text mode
// (Windows) writes them with a CR.
std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// A rewrite in place cut off part-way through `name` in the working
// folder, which has a second name so as to be rewritten in place: returns
// what a clean conversion of its old contents, `old_bytes`, gives.
class CliCutOffTest : public CliRunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string CutOff(const std::filesystem::path& file, const std::string& old_bytes) {
    WriteBytes(dir_ / "copy.csv", old_bytes);
    EXPECT_EQ(ConvertFile(dir_ / "copy.csv", testing::FixedDate()).outcome,
              ConvertOutcome::Converted);
    const std::string new_bytes = ReadBytes(dir_ / "copy.csv");
    std::filesystem::remove(dir_ / "copy.csv");
    WriteBytes(file, old_bytes);
    std::filesystem::create_hard_link(file, dir_ / "other.csv");
    testing::CutOffEnv cut(file, 1 << 20, std::filesystem::path());
    const ConvertResult result = ConvertFile(file, testing::FixedDate(&cut));
    EXPECT_EQ(result.status.kind(), ErrorKind::kCutOffWaits) << result.status.Describe();
    pending_ = result.cut_off_pending;
    return new_bytes;
  }
  std::filesystem::path pending_;  // where the new contents wait

  // Runs the command a message gives, `command` after the program's name,
  // as the user would type it into the shell.
  ProgramRun Typed(const std::string& command) {
#ifdef _WIN32
    // Words apart by spaces, a quoted one whole, as the C runtime reads them.
    std::vector<std::string> words;
    bool quoted = false, in_word = false;
    for (const char c : command) {
      if (c == '"') {
        quoted = !quoted;
        if (!in_word) words.emplace_back();
        in_word = true;
      } else if (c == ' ' && !quoted) {
        in_word = false;
      } else {
        if (!in_word) words.emplace_back();
        in_word = true;
        words.back() += c;
      }
    }
    return Cli(words);
#else
    const std::string folder = std::filesystem::absolute(VORKELAN_CLI).parent_path().string();
    return RunProgram("/bin/sh", {"-c", "PATH='" + folder + "':$PATH; vorkelan-convert " + command},
                      dir_, out_);
#endif
  }
};

// Edited since the cut, the file is refused with the one command that
// writes its kept new contents out; as the message gives it, the command
// does so, byte for byte a clean conversion, and lets the file go, which
// then converts as a copy of its bytes would. Before, the filter refuses
// it as its input, having written nothing.
TEST_P(CliCutOffTest, TheRefusalsCommandWritesOutWhatAChangedFileKept) {
  const std::filesystem::path file = dir_ / testing::Utf8Path(GetParam());
  const std::string new_bytes = CutOff(file, testing::FilmLines(3 << 19));
  const std::string edited = ReadBytes(file) + "X;appended;\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, edited));

  const ProgramRun refused = Cli({GetParam()});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string opening = "„vorkelan-convert ", closing = "“";
  const std::size_t from = refused.err.find(opening);
  ASSERT_NE(from, std::string::npos) << refused.err;
  const std::size_t to = refused.err.find(closing, from);
  ASSERT_NE(to, std::string::npos) << refused.err;
  std::string command = refused.err.substr(from + opening.size(), to - from - opening.size());
  const std::string placeholder = "NOVÝ";
  ASSERT_GT(command.size(), placeholder.size());
  ASSERT_EQ(command.substr(command.size() - placeholder.size()), placeholder) << command;

  const ProgramRun filtered = RunProgram(VORKELAN_CLI, {"-"}, dir_, out_, file);
  EXPECT_EQ(filtered.exit_code, 1);
  EXPECT_EQ(filtered.out, "");
  EXPECT_NE(filtered.err.find("standardní vstup: Nepodařilo se načíst zdrojová data ! Soubor se "
                              "od přerušené konverze změnil"),
            std::string::npos)
      << filtered.err;
  EXPECT_NE(filtered.err.find("„vorkelan-convert --complete SOUBOR -o NOVÝ“."), std::string::npos)
      << filtered.err;
  EXPECT_EQ(filtered.err.find("zůstává tam"), std::string::npos) << filtered.err;

  command.replace(command.size() - placeholder.size(), placeholder.size(), "new.csv");
  const ProgramRun written = Typed(command);
  EXPECT_EQ(written.exit_code, 0) << written.err << "\ncommand: " << command;
  EXPECT_EQ(written.err, "");
  EXPECT_NE(written.out.find("new.csv: Nový obsah z přerušené konverze souboru "), std::string::npos)
      << written.out;
  EXPECT_NE(written.out.find(" se od ní změnil a zůstává napůl přepsaný; jeho převod bude "
                             "odmítán, dokud ho soubor new.csv nenahradí."),
            std::string::npos)
      << written.out;
  EXPECT_TRUE(ReadBytes(dir_ / "new.csv") == new_bytes) << "not the clean conversion";
  EXPECT_TRUE(ReadBytes(file) == edited) << "the edit was overwritten";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"new.csv", "other.csv", GetParam()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << "the marked file was left";

  // Torn for good: refused, forced or not, until the command it names
  // replaces it by the new contents; that command runs as printed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{GetParam()}, std::vector<std::string>{"--only-old", "--force", GetParam()}}) {
    const ProgramRun next = Cli(args);
    EXPECT_EQ(next.exit_code, 1) << next.err;
    EXPECT_NE(next.err.find("Soubor je napůl přepsaný"), std::string::npos) << next.err;
    EXPECT_TRUE(ReadBytes(file) == edited);
  }
  const ProgramRun torn = Cli({GetParam()});
#ifdef _WIN32
  const std::string shell_replace = "„move /y ";
#else
  const std::string shell_replace = "„mv ";
#endif
  const std::size_t mv = torn.err.find(shell_replace);
  ASSERT_NE(mv, std::string::npos) << torn.err;
  const std::size_t mv_end = torn.err.find("“", mv);
  const std::string replace = torn.err.substr(mv + std::string("„").size(),
                                              mv_end - mv - std::string("„").size());
#ifdef _WIN32
  EXPECT_EQ(_wsystem((L"cmd /c " + std::filesystem::u8path(replace).wstring()).c_str()), 0)
      << replace;
#else
  const ProgramRun replaced = RunProgram("/bin/sh", {"-c", replace}, dir_, out_);
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err << "\ncommand: " << replace;
#endif
  EXPECT_TRUE(ReadBytes(file) == new_bytes);
  const ProgramRun after = Cli({GetParam()});
  EXPECT_NE((after.out + after.err).find("už je převeden"), std::string::npos) << after.out << after.err;
}

// Where the file is still what the cut left, the new contents are written
// out, the output says that the rewrite still waits and how to complete
// it, and the plain run completes it.
TEST_P(CliCutOffTest, WhatStillFitsIsWrittenOutAndThePlainRunCompletesIt) {
  const std::filesystem::path file = dir_ / testing::Utf8Path(GetParam());
  const std::string new_bytes = CutOff(file, testing::FilmLines(3 << 19));
  const ProgramRun written = Cli({"--complete", GetParam(), "-o", "new.csv"});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(WithoutCr(written.out), std::string("new.csv: Nový obsah z přerušené konverze souboru ") +
                             GetParam() + " byl zapsán. Soubor " + GetParam() +
                             " je stále takový, jak ho přerušená konverze zanechala. Dokončit ji "
                             "lze příkazem: vorkelan-convert " +
                             GetParam() + "\n");
  EXPECT_TRUE(ReadBytes(dir_ / "new.csv") == new_bytes);
  const ProgramRun completed = Cli({GetParam()});
  EXPECT_EQ(completed.exit_code, 0) << completed.err;
  EXPECT_EQ(WithoutCr(completed.out),
            std::string(GetParam()) + ": Předchozí přerušená konverze byla dokončena.\n");
  EXPECT_TRUE(ReadBytes(file) == new_bytes);
}

// A byte of the new contents flipped: refused with what is wrong, no new
// file made, the pending file as it was.
TEST_P(CliCutOffTest, DamagedNewContentsAreRefusedAndNothingMade) {
  const std::filesystem::path file = dir_ / testing::Utf8Path(GetParam());
  CutOff(file, testing::FilmLines(3 << 19));
  std::string damaged = ReadBytes(pending_);
  damaged[100] ^= 1;
  ASSERT_NO_FATAL_FAILURE(WriteBytes(pending_, damaged));
  const ProgramRun run = Cli({"--complete", GetParam(), "-o", "new.csv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(std::string(GetParam()) + ": Nepodařilo se načíst zdrojová data ! "
                          "Přerušenou konverzi souboru odsud nelze dokončit",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("jeho obsah je poškozený. Soubor zůstal beze změny."), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "new.csv"));
  EXPECT_TRUE(ReadBytes(pending_) == damaged);
}

INSTANTIATE_TEST_SUITE_P(Names, CliCutOffTest,
                         ::testing::Values("items.csv", "my items.csv", "it's položky.csv"),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : std::string(info.param)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

struct UsageCase {
  const char* name;
  const char* arguments;  // separated by spaces; the file x.csv exists
  int exit_code;
  const char* out;  // a piece of standard output, or nullptr for none at all
  const char* err;  // a piece of standard error, or nullptr for none at all
};

class CliUsageTest : public CliRunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsageTest, ExitCodeMessageAndTheFileUntouched) {
  const UsageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "x.csv", "D;x;\n"));
  std::vector<std::string> arguments;
  std::istringstream words(c.arguments);
  for (std::string word; words >> word;) arguments.push_back(word);
  const ProgramRun run = Cli(arguments);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  if (c.out == nullptr) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  }
  if (c.err == nullptr) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Every usage error says how to get the help.
    EXPECT_NE(run.err.find("Nápovědu vypíše vorkelan-convert --help."), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(dir_ / "x.csv"), "D;x;\n");
}

constexpr char kBadDate[] = "chybné datum";

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsageTest,
    ::testing::Values(
        UsageCase{"none", "", 2, nullptr, "vorkelan-convert: chybí SOUBOR"},
        UsageCase{"only_double_dash", "--", 2, nullptr, "chybí SOUBOR"},
        UsageCase{"options_only", "-q -d 2026-01-01", 2, nullptr, "chybí SOUBOR"},
        UsageCase{"unknown_option", "--bogus x.csv", 2, nullptr,
                  "vorkelan-convert: neznámý přepínač --bogus"},
        UsageCase{"unknown_short_option", "x.csv -qx", 2, nullptr, "neznámý přepínač -x"},
        UsageCase{"unknown_letter_beyond_ascii", "-č x.csv", 2, nullptr,
                  "neznámý přepínač -č"},
        UsageCase{"value_for_a_flag", "--quiet=yes x.csv", 2, nullptr,
                  "přepínač --quiet nemá hodnotu"},
        UsageCase{"date_without_value", "x.csv --date", 2, nullptr,
                  "přepínači --date chybí hodnota"},
        UsageCase{"short_date_without_value", "x.csv -d", 2, nullptr,
                  "přepínači -d chybí hodnota"},
        UsageCase{"date_not_a_day", "-d 2026-02-30 x.csv", 2, nullptr,
                  "chybné datum „2026-02-30“"},
        UsageCase{"date_29_february_of_a_common_year", "-d 1900-02-29 x.csv", 2, nullptr,
                  kBadDate},
        UsageCase{"date_month_13", "-d 2026-13-01 x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_text", "--date zitra x.csv", 2, nullptr, "chybné datum „zitra“"},
        UsageCase{"date_empty", "--date= x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_without_leading_zeros", "-d 2026-3-1 x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_with_a_sign", "-d +026-03-01 x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_with_time", "-d 2026-03-01T00:00 x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_before_day_zero", "-d 1899-12-29 x.csv", 2, nullptr, kBadDate},
        UsageCase{"date_year_zero", "-d 0000-01-01 x.csv", 2, nullptr, kBadDate},
        UsageCase{"backup_with_check", "-b --check x.csv", 2, nullptr,
                  "přepínač --backup platí jen pro převod souborů na místě"},
        UsageCase{"backup_with_output", "--backup -o y.csv x.csv", 2, nullptr,
                  "přepínač --backup platí jen pro převod souborů na místě"},
        UsageCase{"backup_of_a_filter", "-b -", 2, nullptr,
                  "přepínač --backup platí jen pro převod souborů na místě"},
        // The file itself would be its backup.
        UsageCase{"backup_empty_suffix", "--backup= x.csv", 2, nullptr,
                  "přepínač --backup= má prázdnou hodnotu"},
        // A suffix joined to the short form by '=' is not read as options.
        UsageCase{"backup_short_with_equals", "-b=.orig x.csv", 2, nullptr,
                  "vorkelan-convert: přepínač -b nemá hodnotu; příponu zálohy zadejte jako "
                  "--backup=.orig"},
        UsageCase{"backup_bundled_with_equals", "-qb=.orig x.csv", 2, nullptr,
                  "přepínač -b nemá hodnotu; příponu zálohy zadejte jako --backup=.orig"},
        UsageCase{"backup_suffix_with_a_folder", "--backup=/old x.csv", 2, nullptr,
                  "nesmí obsahovat oddělovač cesty"},
        // Over the file itself, its plain conversion completes what fits.
        UsageCase{"complete_without_output", "--complete x.csv", 2, nullptr,
                  "přepínač --complete potřebuje --output NOVÝ"},
        UsageCase{"complete_with_a_file", "--complete x.csv -o y.csv x.csv", 2, nullptr,
                  "s přepínačem --complete lze spojit jen --output a --quiet"},
        UsageCase{"complete_with_force", "-f --complete x.csv -o y.csv", 2, nullptr,
                  "s přepínačem --complete lze spojit jen --output a --quiet"},
        UsageCase{"complete_with_check", "--complete=x.csv --check -o y.csv", 2, nullptr,
                  "s přepínačem --complete lze spojit jen --output a --quiet"},
        UsageCase{"help", "--help x.csv", 0, "Použití: vorkelan-convert", nullptr},
        UsageCase{"short_help", "-h", 0, "-q, --quiet", nullptr},
        UsageCase{"version", "--version", 0, "vorkelan-convert 1.", nullptr},
        UsageCase{"short_version", "-V", 0, "vorkelan-convert 1.", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
