/*
 * Runs ConvertFile, ConvertToFile and CheckFile end to end on real files in a scratch folder. Each
 * test writes bytes, converts them with a fixed date (or with a counted clock, a cancel flag or
 * progress callbacks), then checks the ConvertResult: its outcome, the status kind, reason and
 * forcing text, the bytes left in the file and the folder listing. Parametrised suites cover
 * whole-file conversions, refusals that forcing overrides, refusals found late in the pass, and
 * paths that are not item files. Non-Windows builds add tests with file locks, hard and symbolic
 * links, and, when run as root, child processes running as the user nobody.
 */
#include "vorkelan/convert.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"
#include "today.h"
#include "line_io.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vorkelan {
namespace {

using testing::ListDir;
using testing::ReadBytes;
using testing::WriteBytes;

// The catch-all category that unknown or already-converted lines receive, as the conversion writes
// it, one byte per letter. The length is given explicitly so that the constructor takes exactly
// these seven bytes.
const std::string kOther("ostatn\xED", 7);
// The folder of reference files, set at build time through VORKELAN_TEST_DATA_DIR; it holds the
// worked example's input and its expected results after one and after two conversions.
const std::filesystem::path kData = VORKELAN_TEST_DATA_DIR;

using testing::FixedDate;

// Fixture base for most tests: ScratchDir provides an empty folder dir_, and each test writes its
// item file into it so that the folder listing can show whether anything was left beside it.
class ConvertFileTest : public testing::ScratchDir {
 protected:
  // Writes `bytes` verbatim under `name` in the scratch folder and returns the path. Calling it
  // again with the same name overwrites the file, which several tests use to start over.
  std::filesystem::path Fixture(const std::string& bytes, const char* name = "items.csv") {
    const std::filesystem::path file = dir_ / name;
    WriteBytes(file, bytes);
    return file;
  }
};

// A string of every byte of the literal `bytes`, NULs included.
template <std::size_t N>
std::string B(const char (&bytes)[N]) {
  // N - 1 drops only the literal's terminating NUL. Building the string from a const char* would
  // stop at the first embedded NUL, which the NUL and binary cases depend on.
  return std::string(bytes, N - 1);
}

// Options with the fixed date and force set, so that a refusal that forcing can override converts
// instead by the plain rules.
ConvertOptions Forced() {
  ConvertOptions options = FixedDate();
  options.force = true;
  return options;
}

// Converts the reference file, then repeats the conversion the way a second click would, and
// checks that the already-converted layout is recognised both with CRLF and with LF line ends.
TEST_F(ConvertFileTest, WorkedExampleIsRefusedTheSecondTimeUnlessForced) {
  // The copy lives in the scratch folder, so the reference file in kData is never changed.
  const auto file = Fixture(ReadBytes(kData / "worked_example.csv"));
  ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(result.status.ok());
  EXPECT_TRUE(result.changed);
  const std::string once = ReadBytes(kData / "worked_example.expected");
  // `once` is kept as the expected single conversion; later steps compare against it to show that
  // refusals left the file untouched.
  EXPECT_EQ(ReadBytes(file), once);

  // The second click: the categories would all become "ostatní".
  result = ConvertFile(file, FixedDate());
  // A refusal is reported as a read failure with refused() set. refused() separates it from real
  // read errors and means that forcing can override it.
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_TRUE(result.status.refused());
  EXPECT_FALSE(result.changed);
  EXPECT_EQ(result.status.reason(), "Soubor už je převeden do nového tvaru.");
  EXPECT_EQ(ReadBytes(file), once);
  // Only the item file is listed, so neither a temporary file nor a backup remained after the
  // refused attempt.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});

  // An editor made its line ends LF: still the new layout.
  std::string lf = once;
  // Removes the CR of each CRLF pair, one pair per pass, leaving bare LF line ends. Detection of
  // the new layout must not depend on the line-end style.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, lf));
  result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.status.kind(), ErrorKind::kAlreadyConverted) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), lf);

  // Restores the CRLF version so that the forced run starts from exactly one conversion. The
  // expected result is the reference `.twice` file.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, once));
  result = ConvertFile(file, Forced());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), ReadBytes(kData / "worked_example.twice"));
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

// LibreOffice leaves the same lock file beside a file it has open on every
// platform: refused wherever the file is converted, checked or replaced,
// and nothing is left behind.
TEST_F(ConvertFileTest, OpenInLibreOfficeIsRefusedOnEveryPlatform) {
  const auto file = Fixture("A;x;\r\n");
  Fixture("D;y;\r\n", "source.csv");
  Fixture(",Jana,pc,17.12.2026 08:00,;", ".~lock.items.csv#");
  // Snapshot of the folder, lock file included. The final comparison shows that no attempt added
  // or removed anything.
  const auto before = ListDir(dir_);
  const std::string reason =
      "Soubor má otevřený jiný program (LibreOffice), vedle souboru je jeho zámek "
      "„.~lock.items.csv#“.";
  const ConvertResult in_place = ConvertFile(file, FixedDate());
  EXPECT_EQ(in_place.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(in_place.status.kind(), ErrorKind::kOpenElsewhere);
  EXPECT_EQ(in_place.status.reason(), reason);
  EXPECT_FALSE(in_place.status.refused()) << "no forcing past another program";
  EXPECT_EQ(ConvertFile(file, Forced()).status.reason(), reason);
  // The locked file is now the destination that would be replaced, so the check fails on the write
  // side and returns WriteFailed with the same reason.
  const ConvertResult replaced = ConvertToFile(dir_ / "source.csv", file, FixedDate());
  EXPECT_EQ(replaced.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(replaced.status.reason(), reason);
  EXPECT_EQ(CheckFile(file, FixedDate()).status.reason(), reason);
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), before);
  // Once LibreOffice has closed it, the file converts.
  std::filesystem::remove(dir_ / ".~lock.items.csv#");
  // Only the lock file differed, so its removal alone lets the same file convert.
  EXPECT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
}

// The overload without options returns only the outcome and takes the date from the real clock;
// the expected day number comes from the same clock through the test helper.
TEST_F(ConvertFileTest, PlainOverloadUsesTodaysDate) {
  const auto file = Fixture("D;x;\n");
  // "D;x;\n" has LF only. The output line ends in CRLF and pads to three texts with the flag "n",
  // as in the other cases.
  ASSERT_EQ(ConvertFile(file), ConvertOutcome::Converted);
  const std::string today = std::to_string(testing::TodaysNumberByTheClock());
  EXPECT_EQ(ReadBytes(file), "data;x;;;n;" + today + ";\r\n");
}

// One whole-file conversion: `name` becomes the test name, `before` is written to the file, and
// `after` must be its complete contents once the conversion is done.
struct WholeFileCase {
  const char* name;
  std::string before;
  std::string after;
};

class WholeFileTest : public ConvertFileTest,
                      public ::testing::WithParamInterface<WholeFileCase> {};

// Each case must convert with the fixed date, give exactly `after`, and leave no other file in the
// folder.
TEST_P(WholeFileTest, Converts) {
  const auto file = Fixture(GetParam().before);
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), GetParam().after);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

// As these cases show, blank lines, NULs, spaces, tabs and 0x1A bytes between or after lines
// disappear, line ends become CRLF, and order is kept. A, D, H and V become hudba, data, hry and
// video, and each line gets two padded texts, a flag ("a" where the third text is non-empty, else
// "n") and the day number 45351 that the fixed date gives. A line that only resembles the new
// layout converts as an old line, and its old fields follow the added flag and day.
INSTANTIATE_TEST_SUITE_P(
    Files, WholeFileTest,
    ::testing::Values(
        WholeFileCase{"empty", "", ""},
        WholeFileCase{"only_blanks", "\r\n \t\r\n\x01", ""},
        WholeFileCase{"lf_only", "D;x;\nH;a;b;c;\n", "data;x;;;n;45351;\r\nhry;a;b;c;a;45351;\r\n"},
        WholeFileCase{"blank_lines_vanish_order_kept", "\r\n  V;1;\r\n\r\n\tA;2;\r\n",
                      "video;1;;;n;45351;\r\nhudba;2;;;n;45351;\r\n"},
        // Past the read buffer: blanks all through, or data that ends at once.
        WholeFileCase{"only_nul_bytes", std::string(1 << 20, '\0'), ""},
        WholeFileCase{"only_eof_bytes", std::string(1 << 20, '\x1A'), ""},
        WholeFileCase{"cp1250_bytes_untouched", "H;\x9E" "lu\x9Dou\xE8k\xFD;k\xF9\xF2;\r\n",
                      "hry;\x9E" "lu\x9Dou\xE8k\xFD;k\xF9\xF2;;n;45351;\r\n"},
        // Look-alikes of what is refused, which must convert as ever.
        WholeFileCase{"cp1250_one_pair_that_is_also_utf8", "H;\xC8\x8A;\r\n",  // "ČŠ"
                      "hry;\xC8\x8A;;;n;45351;\r\n"},
        WholeFileCase{"trailing_blanks_after_the_last_semicolon", B("A;x; \t\x1A\0\r\n"),
                      "hudba;x;;;n;45351;\r\n"},
        WholeFileCase{"nuls_and_blanks_between_lines", B("\0\0\r\n\0 \tA;x;\r\n\0\0\n\0D;y;\0\0"),
                      "hudba;x;;;n;45351;\r\ndata;y;;;n;45351;\r\n"},
        WholeFileCase{"final_eof_byte", "A;x;\r\n\x1A", "hudba;x;;;n;45351;\r\n"},
        WholeFileCase{"eof_byte_then_blanks_and_eof_bytes", B("A;x;\r\n\x1A\r\n \x1A\0\r\n"),
                      "hudba;x;;;n;45351;\r\n"},
        WholeFileCase{"lone_cr_among_lf_lines", "A;x\r;y;\nD;z;\n",
                      "hudba;x;y;;n;45351;\r\ndata;z;;;n;45351;\r\n"},
        WholeFileCase{"word_as_old_first_field_without_flag_or_day", "hudba;x;y;z;\r\n",
                      kOther + ";x;y;z;a;45351;\r\n"},
        WholeFileCase{"wrong_flag", "hudba;x;y;z;n;45000;\r\n",
                      kOther + ";x;y;z;a;45351;n;45000;\r\n"},
        WholeFileCase{"day_not_a_number", "data;x;;;n;45a00;\r\n",
                      kOther + ";x;;;n;45351;n;45a00;\r\n"},
        WholeFileCase{"old_lines_written_in_capitals", "HUDBA;x;y;z;a;45000;\r\n",
                      "hry;x;y;z;a;45351;a;45000;\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// New entries in the old layout appended to a converted file: refused as
// it stands, naming the first line of each layout; with only the old lines
// to convert, the new ones stay byte for byte and the file ends wholly in
// the new layout. Each way of changing the file: a temporary file (its
// lines converted on threads where the machine has processors to spare,
// and the file past a few reads so that they get several blocks), in place
// through its handle (a second name), and into another file.
TEST_F(ConvertFileTest, MixedLayoutsRefusedOrOnlyTheOldLinesConverted) {
  std::string before;
  // Expected contents when only old lines convert: lines already in the new layout are copied
  // unchanged, and old lines are converted and given CRLF.
  std::string after;
  long long converted = 0;
  for (int i = 0; before.size() < 3 * ItemReader::kBufferSize; ++i) {
    if (i % 3 == 0) {
      // As a conversion wrote it, text after its last ';' and all.
      const std::string line = "data;kept " + std::to_string(i) + ";;;n;45000;x;";
      before += line + "\r\n";
      after += line + "\r\n";
      // Counts the new-layout lines. The refusal reports this count so that the user knows how
      // many lines forcing would change.
      ++converted;
    } else {
      // The old lines have LF only, while `after` expects CRLF, so the test also shows that line
      // ends are normalised only on the lines that are converted.
      before += "A;new " + std::to_string(i) + ";y;z;\n";
      after += "hudba;new " + std::to_string(i) + ";y;z;a;45351;\r\n";
    }
  }
  const auto file = Fixture(before);
  ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kMixedLayouts);
  EXPECT_EQ(result.status.line_number(), 1);
  EXPECT_EQ(result.status.old_line_number(), 2);
  EXPECT_EQ(result.status.count(), converted);
  // Mixed layouts are a refusal that a window may offer to force, unlike a file that is not an
  // item file.
  EXPECT_TRUE(result.status.ForceOffered());
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});

  // only_old converts just the old lines and copies the already-converted ones byte for byte.
  ConvertOptions only_old = FixedDate();
  only_old.only_old = true;
  result = ConvertFile(file, only_old);
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  // EXPECT_TRUE with == rather than EXPECT_EQ, so that a failure does not print two multi-buffer
  // strings.
  EXPECT_TRUE(ReadBytes(file) == after);
  // Again: every line is in the new layout now.
  EXPECT_EQ(ConvertFile(file, only_old).status.kind(), ErrorKind::kAlreadyConverted);

  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, before));
  // A second hard link makes the conversion rewrite the file through its handle instead of
  // replacing it. The result is read through the other name, which only shows the new bytes if the
  // same inode was written.
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  result = ConvertFile(file, only_old);
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "other.csv") == after);
  // Removes the link so that later steps go back to replacing the file through a temporary file.
  std::filesystem::remove(dir_ / "other.csv");

  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, before));
  // Converts into a separate destination file. The source is not checked here, since later steps
  // rewrite it anyway.
  result = ConvertToFile(file, dir_ / "new.csv", only_old);
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_TRUE(ReadBytes(dir_ / "new.csv") == after);

  // Forced, the plain rules, whether or not the old lines alone convert:
  // the converted lines lose their category.
  for (bool also_only_old : {false, true}) {
    ConvertOptions forced = Forced();
    forced.only_old = also_only_old;
    ASSERT_NO_FATAL_FAILURE(WriteBytes(file, "D;x;\r\nhry;a;;;n;45000;\r\n"));
    ASSERT_EQ(ConvertFile(file, forced).outcome, ConvertOutcome::Converted);
    EXPECT_EQ(ReadBytes(file), also_only_old ? "data;x;;;n;45351;\r\nhry;a;;;n;45000;\r\n"
                                             : "data;x;;;n;45351;\r\n" + kOther +
                                                   ";a;;;n;45351;n;45000;\r\n");
  }
}

// Each would lose data, or convert the file a second time: refused by
// default, the file as it was and nothing left beside it; forced, the
// plain rules of the conversion.
struct RefusalCase {
  const char* name;
  std::string before;
  ErrorKind kind;
  long long line;  // named in the reason; 0 for none
  std::string forced;
  std::string forcing_does;  // what the refusal says forcing does
};

// gtest prints the parameter through this overload. Only the name is printed, so a failing case
// does not dump its binary bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public ConvertFileTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // Shared checks for any refused attempt: a read failure marked refused, nothing changed, the
  // expected kind, line and forcing text, and the file bytes exactly as written.
  void CheckRefused(const std::filesystem::path& file, const ConvertResult& result) {
    EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
    EXPECT_EQ(result.status.kind(), GetParam().kind) << result.status.Describe();
    EXPECT_TRUE(result.status.refused());
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(result.status.line_number(), GetParam().line) << result.status.Describe();
    if (GetParam().line > 0) {
      // "ádek N" matches both capitalised and lowercase forms of the Czech word for line, so the
      // check accepts either of the two quoting styles the reason may use.
      const std::string named = "ádek " + std::to_string(GetParam().line);
      const std::string& reason = result.status.reason();
      EXPECT_TRUE(reason.find(named + ": „") != std::string::npos ||
                  reason.find(named + " už v novém („") != std::string::npos)
          << reason;
    }
    EXPECT_EQ(result.status.ForcingDoes(), GetParam().forcing_does);
    // Forcing a file that is no item file could only destroy it.
    EXPECT_EQ(result.status.ForceOffered(), GetParam().kind != ErrorKind::kNotItemFile);
    EXPECT_EQ(ReadBytes(file), GetParam().before);
  }
};

// Refused first with nothing beside the file, then forced. The forced bytes show what the plain
// rules do to the same input.
TEST_P(RefusalTest, RefusedUnchangedAndForcedConvertsByThePlainRules) {
  const auto file = Fixture(GetParam().before);
  CheckRefused(file, ConvertFile(file, FixedDate()));
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});

  const ConvertResult forced = ConvertFile(file, Forced());
  ASSERT_EQ(forced.outcome, ConvertOutcome::Converted) << forced.status.Describe();
  EXPECT_EQ(ReadBytes(file), GetParam().forced);
}

// The same checks before rewriting in place, which the file's second name
// calls for, and before a write failure of a read-only file.
TEST_P(RefusalTest, RefusedAlsoInPlaceAndWhenReadOnly) {
  const auto file = Fixture(GetParam().before);
  // With a second name, the conversion would rewrite in place. The refusal must come before any
  // rewrite begins.
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  CheckRefused(file, ConvertFile(file, FixedDate()));
  std::filesystem::remove(dir_ / "other.csv");

  // Read-only mode (0444) would make writing fail. Checking the refusal kind here shows that the
  // content checks run, and are reported, before the write is attempted.
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  CheckRefused(file, ConvertFile(file, FixedDate()));
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

// A picture's first bytes: its signature, then the header chunk.
const std::string kPng = B("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1F\xF3\xFF" "a");

// ForcingDoes() text for files that are not item files: forcing would leave only fragments of the
// contents.
const char kDestroyed[] = "Převod by soubor zničil: z jeho obsahu by zbyly jen útržky.";
// ForcingDoes() text when one line would lose its text after the last semicolon. Several refusal
// cases share it, and the number in it follows the count of affected lines.
const char kLostOnOne[] = "Text za posledním středníkem se ztratí na 1 řádku.";

// As the forced results show, a line without a final semicolon loses the text after its last
// semicolon, which can flip the flag to "n". Data after a 0x1A byte is dropped. CR-only line ends
// merge everything into one item. UTF-8 text stays UTF-8. Already-converted lines get a second
// flag and day, and their categories become kOther unless they were kOther already.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        RefusalCase{"png", kPng, ErrorKind::kNotItemFile, 3, kOther + ";;;;n;45351;\r\n",
                    kDestroyed},
        RefusalCase{"utf16", B("\xFF\xFE" "A\0;\0x\0;\0\r\0\n\0"), ErrorKind::kNotItemFile, 1,
                    kOther + B(";\0x\0;;;n;45351;\r\n"), kDestroyed},
        RefusalCase{"nul_inside_a_later_line", B("A;x;\r\nD;y\0z;\r\n"), ErrorKind::kNotItemFile, 2,
                    "hudba;x;;;n;45351;\r\n" + B("data;y\0z;;;n;45351;\r\n"), kDestroyed},
        RefusalCase{"commas", "A,Beatles,Abbey Road,1969\r\nD,x\r\nH;y;\r\n",
                    ErrorKind::kTextAfterLastSemicolon, 1,
                    kOther + ";;;;n;45351;\r\n" + kOther + ";;;;n;45351;\r\nhry;y;;;n;45351;\r\n",
                    "Text za posledním středníkem se ztratí na 2 řádcích."},
        RefusalCase{"no_semicolon", "plain text", ErrorKind::kTextAfterLastSemicolon, 1,
                    kOther + ";;;;n;45351;\r\n", kLostOnOne},
        RefusalCase{"no_final_semicolon", "A;Beatles;Abbey Road;1969;vinyl\r\n",
                    ErrorKind::kTextAfterLastSemicolon, 1,
                    "hudba;Beatles;Abbey Road;1969;a;45351;\r\n", kLostOnOne},
        RefusalCase{"no_final_semicolon_flips_the_flag", "A;x;\r\nD;Zaloha;disk;2001\r\n",
                    ErrorKind::kTextAfterLastSemicolon, 2,
                    "hudba;x;;;n;45351;\r\ndata;Zaloha;disk;;n;45351;\r\n", kLostOnOne},
        RefusalCase{"data_after_eof_byte", "A;x;\r\n\x1A\r\nB;y;\r\nC;z;\r\n\x1A\r\nD;w;\r\n",
                    ErrorKind::kDataAfterEnd, 3, "hudba;x;;;n;45351;\r\n",
                    "Za znakem konce dat (0x1A) se ztratí 3 řádky."},
        RefusalCase{"data_after_eof_byte_on_its_line", "A;x;\n\n\x1A \x1A\nB;y;\n",
                    ErrorKind::kDataAfterEnd, 4, "hudba;x;;;n;45351;\r\n",
                    "Za znakem konce dat (0x1A) se ztratí 1 řádek."},
        RefusalCase{"cr_only_line_ends", "A;x;\rB;y;\r", ErrorKind::kCrLineEnds, 1,
                    "hudba;x;B;y;a;45351;\r\n", "Všechny řádky se slijí do jediné položky."},
        RefusalCase{"utf8_byte_order_mark", "\xEF\xBB\xBF" "A;x;\r\n", ErrorKind::kUtf8, 1,
                    kOther + ";x;;;n;45351;\r\n",
                    "Slovo „ostatní“ se na 1 řádku zapíše ve Windows-1250 a soubor bude ve "
                    "smíšeném kódování."},
        RefusalCase{"utf8_text", "D;x;\r\nA;Dvo\xC5\x99\xC3\xA1k;Rusalka;\r\n", ErrorKind::kUtf8, 2,
                    "data;x;;;n;45351;\r\nhudba;Dvo\xC5\x99\xC3\xA1k;Rusalka;;n;45351;\r\n",
                    "Texty zůstanou v UTF-8 a vše přidané bude jen v ASCII."},
        RefusalCase{"converted_once", "hudba;Beatles;Abbey Road;1969;a;46372;vinyl;\r\n"
                    "data;zaloha;;;n;46372;\r\n", ErrorKind::kAlreadyConverted, 0,
                    kOther + ";Beatles;Abbey Road;1969;a;45351;a;46372;vinyl;\r\n" + kOther +
                        ";zaloha;;;n;45351;n;46372;\r\n",
                    "Druhý příznak a den dostanou 2 už převedené řádky a u 2 řádků se kategorie změní "
                    "na „ostatní“."},
        RefusalCase{"converted_every_word", "hudba;;;;n;1;\ndata;;;;n;1;\nhry;;;;n;1;\n"
                    "video;;;;n;1;\n" + kOther + ";;;x;a;1;\n", ErrorKind::kAlreadyConverted, 0,
                    kOther + ";;;;n;45351;n;1;\r\n" + kOther + ";;;;n;45351;n;1;\r\n" + kOther +
                        ";;;;n;45351;n;1;\r\n" + kOther + ";;;;n;45351;n;1;\r\n" + kOther +
                        ";;;x;a;45351;a;1;\r\n",
                    "Druhý příznak a den dostane 5 už převedených řádků a u 4 řádků se kategorie změní "
                    "na „ostatní“."},
        // Lines that had "ostatní" keep it: only the second flag and day.
        RefusalCase{"converted_every_line_other", kOther + ";a;;;n;1;\r\n" + kOther + ";b;;c;a;2;\r\n",
                    ErrorKind::kAlreadyConverted, 0,
                    kOther + ";a;;;n;45351;n;1;\r\n" + kOther + ";b;;c;a;45351;a;2;\r\n",
                    "Druhý příznak a den dostanou 2 už převedené řádky."},
        // A new line edited by hand, its third text emptied, beside an old
        // one: converting it would do to it what it does to a new line.
        RefusalCase{"nearly_new_beside_old", "video;Pel\xED\x9Aky;H\xF8" "ebejk;;a;46373;DVD;\r\n"
                    "A;Old;Line;;\r\n", ErrorKind::kMixedLayouts, 1,
                    kOther + ";Pel\xED\x9Aky;H\xF8" "ebejk;;n;45351;a;46373;DVD;\r\n"
                    "hudba;Old;Line;;n;45351;\r\n",
                    "Druhý příznak a den dostane 1 už převedený řádek a u 1 řádku se kategorie "
                    "změní na „ostatní“."},
        RefusalCase{"mixed_layouts", "D;x;\r\nhry;a;;;n;45000;\r\n", ErrorKind::kMixedLayouts, 2,
                    "data;x;;;n;45351;\r\n" + kOther + ";a;;;n;45351;n;45000;\r\n",
                    "Druhý příznak a den dostane 1 už převedený řádek a u 1 řádku se kategorie změní na "
                    "„ostatní“."}),
    [](const auto& info) { return std::string(info.param.name); });

// Past the look at the first bytes, and past the first read, where the
// temporary file already holds output: found during the one pass, the
// temporary file dropped.
struct LateCase {
  // A single bad line placed after more than three read buffers of good lines, and the kind that
  // line must be refused with.
  const char* name;
  std::string line;
  ErrorKind kind;
};

class LateRefusalTest : public ConvertFileTest, public ::testing::WithParamInterface<LateCase> {};

// The bad line is found only during the conversion pass, after the temporary file already holds
// output. The result must name the line, and the temporary file must be gone.
TEST_P(LateRefusalTest, FoundInThePassAndNamed) {
  std::string bytes;
  long long line = 1;
  // `line` ends as the number of the appended bad line. For example, if three good lines fill the
  // buffers, the loop leaves `line` at 4, which is the bad line's number.
  for (; bytes.size() < 3 * ItemReader::kBufferSize; ++line) bytes += "A;some text;more;\r\n";
  // A good line follows the bad one, so the refusal cannot depend on the bad line being last.
  bytes += GetParam().line + "\r\nD;x;\r\n";
  const auto file = Fixture(bytes);
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), GetParam().kind) << result.status.Describe();
  EXPECT_EQ(result.status.line_number(), line);
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LateRefusalTest,
    ::testing::Values(LateCase{"nul", B("V;\0\0;"), ErrorKind::kNotItemFile},
                      LateCase{"text_after_last_semicolon", "V;x;y", ErrorKind::kTextAfterLastSemicolon},
                      LateCase{"utf8", "V;\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD;",
                               ErrorKind::kUtf8},
                      LateCase{"eof_byte_then_data", "\x1A" "B;y;", ErrorKind::kDataAfterEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected reason shows only the tail of the long line, cut at its start with "…". The
// single-byte letters appear as readable text and the control byte as <0x01>.
TEST_F(ConvertFileTest, RefusalReasonsShowTheLineShortenedAndReadable) {
  // Windows-1250: "žluťoučký kůň úpěl ďábelské ódy;a to je", a control
  // byte, " všechno".
  const auto file = Fixture("V;\x9E" "lu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1" "belsk\xE9 \xF3"
                            "dy;a to je\x01 v\x9A" "echno");
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.status.reason(),
            "Text za posledním středníkem řádku by se ztratil. Řádek 1: "
            "„…ý kůň úpěl ďábelské ódy;a to je<0x01> všechno“.");
}

// Converts 1000 lines with a clock that gives a later date on any call after the first. If the
// clock were read per line or per block, the later date's day number would appear in the output.
TEST_F(ConvertFileTest, ReadsTheClockOnce) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "A;" + std::to_string(i) + ";\r\n";
  const auto file = Fixture(many);
  int calls = 0;
  ConvertOptions options;
  options.today = [&calls] {
    ++calls;
    // calls == 1 returns the first date; every later call returns the next day.
    return calls == 1 ? CivilDate{2024, 2, 29} : CivilDate{2024, 3, 1};
  };
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  EXPECT_EQ(calls, 1);
  // The day number the later date would give must not appear, so every line carries the date read
  // on the single call.
  EXPECT_EQ(ReadBytes(file).find("45352"), std::string::npos);
}

TEST_F(ConvertFileTest, LateSemicolonLineFailsReadingAndLeavesEverythingAsItWas) {
  // Far past the first read, so the temporary file already holds output.
  std::string bytes;
  long long bad_line = 1;
  // Same construction as in LateRefusalTest: bad_line ends as the number of the line that begins
  // with a semicolon, appended after more than three buffers.
  for (; bytes.size() < 3 * ItemReader::kBufferSize; ++bad_line) bytes += "A;some text;more;\r\n";
  bytes += ";late;\r\nD;x;\r\n";
  const auto file = Fixture(bytes);
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  // A line beginning with a semicolon is a read error, not a refusal, and its reason names the
  // line number.
  EXPECT_EQ(result.status.reason(), "Řádek " + std::to_string(bad_line) + " začíná středníkem.");
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(ConvertFileTest, SemicolonLineAsTheVeryLastLineFailsReading) {
  const std::string bytes = "A;x;\r\nD;y;\r\n\r\n;last line;";  // no line break after it
  const auto file = Fixture(bytes);
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.reason(), "Řádek 4 začíná středníkem.");
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

// A path that cannot be read as an item file, and the error kind expected for it.
struct ReadFailureCase {
  const char* name;
  ErrorKind kind;
};

class NotAnItemFileTest : public ConvertFileTest,
                          public ::testing::WithParamInterface<ReadFailureCase> {};

// Cancelling, by either way of writing, at three moments: before the
// conversion starts, at its first progress report (between reads), and once
// everything is read (just before the file would be changed).
enum class CancelAt { kBeforeStart, kFirstReport, kAllRead };

// One cancellation: whether a second hard link forces a rewrite in place, and at which moment the
// flag is set.
struct CancelCase {
  const char* name;
  bool in_place;  // a second hard link makes the conversion rewrite in place
  CancelAt at;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public testing::ScratchDir,
                   public ::testing::WithParamInterface<CancelCase> {};

// Song lines until the text passes three read buffers by 100 bytes, so that reading takes several
// blocks and progress reports come between reads.
std::string SeveralBuffers() {
  std::string bytes;
  for (int i = 0; bytes.size() < 3 * ItemReader::kBufferSize + 100; ++i) {
    bytes += "A;song " + std::to_string(i) + ";x;y;\r\n";
  }
  return bytes;
}

TEST_P(CancelTest, LeavesTheFileAsItWasAndNoTemporaryFile) {
  const CancelCase& c = GetParam();
  const std::string bytes = SeveralBuffers();
  const std::filesystem::path file = dir_ / "items.csv";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(file, bytes));
  std::vector<std::string> names = {"items.csv"};
  if (c.in_place) {
    std::error_code error;
    // Uses the error_code overload, so that a file system without hard links skips the test
    // instead of throwing.
    std::filesystem::create_hard_link(file, dir_ / "other.csv", error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    names.push_back("other.csv");
  }

  // For kBeforeStart the flag is already set when ConvertFile is called; the other moments set it
  // from the progress callback.
  std::atomic<bool> cancel{c.at == CancelAt::kBeforeStart};
  int reports = 0;
  ConvertOptions options = FixedDate();
  options.cancel = &cancel;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    ++reports;
    if (c.at == CancelAt::kFirstReport) cancel = true;
    // done == total is the report after the last read, just before the file would be changed.
    if (c.at == CancelAt::kAllRead && done == total) cancel = true;
  };
  const ConvertResult result = ConvertFile(file, options);
  EXPECT_EQ(result.outcome, ConvertOutcome::Cancelled) << result.status.Describe();
  EXPECT_EQ(result.status.kind(), ErrorKind::kCancelled);
  EXPECT_EQ(result.status.reason(), "Soubor zůstal beze změny.");
  // == with EXPECT_TRUE, so that a failure does not print the multi-buffer file.
  EXPECT_TRUE(ReadBytes(file) == bytes) << "the file was changed";
  EXPECT_EQ(ListDir(dir_), names) << "something was left behind";
  if (c.at != CancelAt::kBeforeStart) {
    // Only a cancel set before the start may come before any progress report.
    EXPECT_GT(reports, 0);
  }

  // Without the flag set, the same file converts.
  cancel = false;
  // Cleared so that the callback cannot set the flag again during the second run, which must
  // convert.
  options.progress = nullptr;
  EXPECT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelTest,
    ::testing::Values(CancelCase{"temp_file_before_start", false, CancelAt::kBeforeStart},
                      CancelCase{"temp_file_between_reads", false, CancelAt::kFirstReport},
                      CancelCase{"temp_file_all_read", false, CancelAt::kAllRead},
                      CancelCase{"in_place_before_start", true, CancelAt::kBeforeStart},
                      CancelCase{"in_place_between_reads", true, CancelAt::kFirstReport},
                      CancelCase{"in_place_all_read", true, CancelAt::kAllRead}),
    [](const auto& info) { return std::string(info.param.name); });

// Progress goes forward, ends at the whole file, and comes no more often
// than about 20 times a second (plus the last report).
TEST_F(ConvertFileTest, ReportsProgressUpToTheWholeFile) {
  const std::string bytes = SeveralBuffers();
  const auto file = Fixture(bytes);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ConvertOptions options = FixedDate();
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    reports.emplace_back(done, total);
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ConvertFile(file, options).outcome, ConvertOutcome::Converted);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // total is always the file size, and done never passes it or goes backwards.
    EXPECT_EQ(reports[i].second, bytes.size());
    EXPECT_LE(reports[i].first, reports[i].second);
    if (i > 0) {
      EXPECT_GE(reports[i].first, reports[i - 1].first);
    }
  }
  EXPECT_EQ(reports.back().first, bytes.size());
  // Allows one report per 50 ms of elapsed time plus two. For example, a 120 ms run may give at
  // most 2 + 2 = 4 reports.
  EXPECT_LE(reports.size(), 2 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(50)));
}

// The copy over the file of a rewrite in place is reported apart from the
// reading, after it, from nothing to the new contents' size; a cancel asked
// for once it has begun no longer applies. A file replaced by a rename has
// no such copy.
TEST_F(ConvertFileTest, ReportsTheCopyOfARewriteInPlace) {
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "by rename");
    const std::string bytes = SeveralBuffers();
    const auto file = Fixture(bytes);
    if (in_place) {
      std::error_code error;
      std::filesystem::create_hard_link(file, dir_ / "other.csv", error);
      // GTEST_SKIP here ends the whole test, including the rename pass.
      if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    }
    std::atomic<bool> cancel{false};
    bool all_read = false;
    bool read_while_copying = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copies;
    ConvertOptions options = FixedDate();
    options.cancel = &cancel;
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
      // all_read holds whether the latest reading report was the last one. copy_progress then
      // asserts that copying began only after all reading ended.
      all_read = done == total;
      // Becomes true if any reading report arrives after a copy report, which would mean that
      // reading and copying overlapped.
      read_while_copying = read_while_copying || !copies.empty();
    };
    options.copy_progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_TRUE(all_read) << "copying before the whole file was read";
      copies.emplace_back(done, total);
      // Sets cancel once copying has started. The expected Converted outcome shows that a cancel
      // requested during the copy is ignored.
      cancel = true;
    };
    const ConvertResult result = ConvertFile(file, options);
    ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
    EXPECT_FALSE(read_while_copying);
    if (!in_place) {
      EXPECT_TRUE(copies.empty());
      // Removes the file, so the next pass starts from a file the fixture writes anew.
      std::filesystem::remove(file);
      continue;
    }
    // The copy reports count up to the new contents' size, read back from the converted file, not
    // to the source's size.
    const std::uint64_t size = ReadBytes(file).size();
    ASSERT_GE(copies.size(), 2u);
    // The copy reports start at zero and end at the full size; at least two reports are required
    // so that both ends are seen.
    EXPECT_EQ(copies.front(), std::make_pair(std::uint64_t{0}, size));
    EXPECT_EQ(copies.back(), std::make_pair(size, size));
    for (std::size_t i = 1; i < copies.size(); ++i) {
      EXPECT_GE(copies[i].first, copies[i - 1].first);
      EXPECT_EQ(copies[i].second, size);
    }
    std::filesystem::remove(dir_ / "other.csv");
    std::filesystem::remove(file);
  }
}

#ifndef _WIN32
// Each path fails as a read error with a non-empty reason and changes nothing in the scratch
// folder. A device path outside it stands in for other special files.
TEST_P(NotAnItemFileTest, FailsReadingPromptly) {
  const std::string name = GetParam().name;
  const std::filesystem::path target = dir_ / name;
  if (name == "folder") std::filesystem::create_directory(target);
  if (name == "fifo") {
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
  }
  // A symbolic link that points to itself, so following it loops.
  if (name == "loop") std::filesystem::create_symlink(target, target);
  std::filesystem::path path = name == "device" ? "/dev/zero" : target;
  // A single 300-character name, which is too long as one component of a path.
  if (name == "long_name") path = dir_ / (std::string(300, 'x') + ".csv");
  if (name == "long_path") {
    // A file that exists, deeper than a path may reach: made a folder at a
    // time, since no call takes its whole name.
    const std::string part(250, 'd');
    // Builds 17 nested folders of 250-character names through openat and mkdirat, each relative to
    // the previous handle, so no call is given the whole path. The resulting path is longer than
    // 4,250 bytes.
    int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    path = dir_;
    for (int i = 0; i < 17; ++i) {
      ASSERT_EQ(::mkdirat(folder, part.c_str(), 0755), 0);
      const int inner = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(folder);
      folder = inner;
      path /= part;
    }
    // The file at the bottom is real and readable, so the failure can only come from the length of
    // its full path.
    const int fd = ::openat(folder, "items.csv", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "D;x;\r\n", 6), 6);
    ::close(fd);
    ::close(folder);
    path /= "items.csv";
  }
  const auto before = ListDir(dir_);

  const ConvertResult result = ConvertFile(path, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), GetParam().kind) << result.status.Describe();
  EXPECT_FALSE(result.status.reason().empty());
  EXPECT_EQ(ListDir(dir_), before);
  if (name == "long_path") {
    // Made shallow again a level at a time, so that the scratch folder can go.
    const std::string part(250, 'd');
    const int top = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    // A recursive removal would meet the over-long path. Each round opens the first level, renames
    // its inner folder to "up" directly under dir_, removes the now-empty first level, and renames
    // "up" back to the 250-character name. Sixteen rounds take the depth from 17 to 1.
    for (int i = 1; i < 17; ++i) {
      const int first = ::openat(top, part.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::renameat(first, part.c_str(), top, "up"), 0);
      ::close(first);
      ASSERT_EQ(::unlinkat(top, part.c_str(), AT_REMOVEDIR), 0);
      ASSERT_EQ(::renameat(top, "up", top, part.c_str()), 0);
    }
    ::close(top);
    // The file survived the shrinking, and it now sits one level below dir_, where the scratch
    // folder's own cleanup can reach it.
    EXPECT_EQ(ReadBytes(dir_ / part / "items.csv"), "D;x;\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NotAnItemFileTest,
    ::testing::Values(ReadFailureCase{"missing", ErrorKind::kNotFound},
                      ReadFailureCase{"folder", ErrorKind::kNotRegular},
                      ReadFailureCase{"fifo", ErrorKind::kNotRegular},
                      ReadFailureCase{"device", ErrorKind::kNotRegular},
                      ReadFailureCase{"loop", ErrorKind::kLinkLoop},
                      ReadFailureCase{"long_name", ErrorKind::kNameTooLong},
                      ReadFailureCase{"long_path", ErrorKind::kNameTooLong}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertFileTest, FileLockedByAnotherWriterFailsReading) {
  const auto file = Fixture("A;x;\r\n");
  // A second open descriptor stands in for another program holding the file.
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open-file-description lock conflicts even with opens made by the same process, unlike a
  // classic POSIX record lock. The test can therefore act as the other program. l_start and l_len
  // are zero, so the lock covers the whole file.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);  // the whole file

  const ConvertResult result = ConvertFile(file, FixedDate());
  ::close(fd);
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.reason(), "Soubor je uzamčen jiným programem.");
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
}

// Another program's hold on the file, however it shows it: an OFD or
// flock(2) lock on the file (as the flock command takes), or LibreOffice's
// lock file beside it. Refused as it stands, in place, into another file
// and in a check, with the file as it was and nothing left beside it.
TEST_F(ConvertFileTest, HeldByAnotherProgramIsRefusedLeavingNothingBehind) {
  // Three ways another program can hold the file, each with the reason it must produce.
  enum class Hold { kOfdWrite, kFlockExclusive, kLibreOffice };
  struct Case {
    const char* name;
    Hold hold;
    const char* reason;
  };
  const char* const locked = "Soubor je uzamčen jiným programem.";
  const Case cases[] = {
      {"ofd_write_lock", Hold::kOfdWrite, locked},
      {"flock_exclusive", Hold::kFlockExclusive, locked},
      {"libreoffice_lock_file", Hold::kLibreOffice,
       "Soubor má otevřený jiný program (LibreOffice), vedle souboru je jeho zámek "
       "„.~lock.items.csv#“."},
  };
  for (const Case& c : cases) {
    const auto file = Fixture("A;x;\r\n");
    Fixture("D;y;\r\n", "source.csv");
    int fd = -1;
    if (c.hold == Hold::kLibreOffice) {
      ASSERT_NO_FATAL_FAILURE(
          WriteBytes(dir_ / ".~lock.items.csv#", ",Jana,pc,17.12.2026 08:00,file:///home/jana/.config;"));
    } else {
      fd = ::open(file.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      if (c.hold == Hold::kOfdWrite) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);  // the whole file
      } else {
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      }
    }
    const auto before = ListDir(dir_);

    ConvertResult result = ConvertFile(file, FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed) << c.name;
    EXPECT_EQ(result.status.reason(), c.reason) << c.name;
    // A held file is reported as left unchanged, which the front ends show after the reason.
    EXPECT_TRUE(SaysUnchanged(result)) << c.name;
    // As a second name, which is rewritten in place.
    std::filesystem::create_hard_link(file, dir_ / "twin.csv");
    EXPECT_EQ(ConvertFile(file, FixedDate()).status.reason(), c.reason) << c.name;
    std::filesystem::remove(dir_ / "twin.csv");
    // Open there, it would be saved over the new contents.
    result = ConvertToFile(dir_ / "source.csv", file, FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed) << c.name;
    EXPECT_EQ(result.status.reason(), c.reason) << c.name << ": as the file replaced";
    // Nor is it read while another program may be changing it.
    result = ConvertToFile(file, dir_ / "new.csv", FixedDate());
    EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed) << c.name;
    EXPECT_EQ(result.status.reason(), c.reason) << c.name << ": as the file converted";
    EXPECT_EQ(CheckFile(file, FixedDate()).status.reason(), c.reason) << c.name;

    if (fd >= 0) ::close(fd);
    EXPECT_EQ(ReadBytes(file), "A;x;\r\n") << c.name;
    EXPECT_EQ(ListDir(dir_), before) << c.name;
    std::filesystem::remove(dir_ / ".~lock.items.csv#");
  }
}

// Every outcome in the words the front ends show: the headline, the reason,
// whether "Soubor zůstal beze změny." may follow it, and for a refusal what
// converting anyway does and whether a window should offer it.
TEST_F(ConvertFileTest, EveryOutcomeSaysOnlyWhatIsTrue) {
  // One outcome and every piece of text a front end shows for it. `setup` chooses how the attempt
  // is made to fail, and "" needs no setup.
  struct Case {
    const char* name;
    std::string bytes;           // of items.csv; "" with a setup that makes none
    const char* setup;           // "", "folder", "read_only", "flock", "office", "cancel", "into_folder"
    ConvertOutcome outcome;
    const char* headline;
    std::string reason;          // Describe()
    bool says_unchanged;
    const char* forcing_does;    // "" where nothing is refused
    bool force_offered;
  };
  const char* const read_failed = "Nepodařilo se načíst zdrojová data !";
  const char* const write_failed = "Nepodařilo se zapsat do souboru !";
  const Case cases[] = {
      {"converted", "A;x;\r\n", "", ConvertOutcome::Converted, "Konverze proběhla úspěšně.", "",
       false, "", false},
      {"semicolon_line", "A;x;\r\n;y;\r\n", "", ConvertOutcome::ReadFailed, read_failed,
       "Řádek 2 začíná středníkem.", true, "", false},
      {"missing", "", "", ConvertOutcome::ReadFailed, read_failed, "Soubor neexistuje.", false, "",
       false},
      {"folder", "", "folder", ConvertOutcome::ReadFailed, read_failed, "Není to obyčejný soubor.",
       false, "", false},
      {"folder_as_the_file_replaced", "A;x;\r\n", "into_folder", ConvertOutcome::WriteFailed,
       write_failed, "Není to obyčejný soubor.", false, "", false},
      {"read_only", "A;x;\r\n", "read_only", ConvertOutcome::WriteFailed, write_failed,
       "Soubor je jen pro čtení.", true, "", false},
      {"flock", "A;x;\r\n", "flock", ConvertOutcome::ReadFailed, read_failed,
       "Soubor je uzamčen jiným programem.", true, "", false},
      {"open_in_libreoffice", "A;x;\r\n", "office", ConvertOutcome::ReadFailed, read_failed,
       "Soubor má otevřený jiný program (LibreOffice), vedle souboru je jeho zámek "
       "„.~lock.items.csv#“.",
       true, "", false},
      {"cancelled", "A;x;\r\n", "cancel", ConvertOutcome::Cancelled, "Konverze byla zrušena.",
       "Soubor zůstal beze změny.", false, "", false},
      {"refused_text_after_the_last_semicolon", "A;x\r\nD;y\r\n", "", ConvertOutcome::ReadFailed,
       read_failed, "Text za posledním středníkem řádku by se ztratil. Řádek 1: „A;x“.", true,
       "Text za posledním středníkem se ztratí na 2 řádcích.", true},
      {"refused_no_item_file", B("A;\0\0;\r\n"), "", ConvertOutcome::ReadFailed, read_failed,
       "Soubor nevypadá jako soubor položek. Řádek 1: „A;<NUL><NUL>;“.", true,
       "Převod by soubor zničil: z jeho obsahu by zbyly jen útržky.", false},
      {"refused_already_converted", "data;x;;;n;45000;\r\n", "", ConvertOutcome::ReadFailed,
       read_failed, "Soubor už je převeden do nového tvaru.", true,
       "Druhý příznak a den dostane 1 už převedený řádek a u 1 řádku se kategorie změní na "
       "„ostatní“.", true},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so that the previous case's folder, lock file or
    // read-only file cannot affect it.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::path file = dir_ / "items.csv";
    // An empty `bytes` creates no file, which the "missing" and "folder" cases need.
    if (!c.bytes.empty()) WriteBytes(file, c.bytes);
    const std::string setup = c.setup;
    ConvertOptions options = FixedDate();
    // Set from the start, but only passed to the conversion for the "cancel" case, which must then
    // stop before changing anything.
    std::atomic<bool> cancel{true};
    int fd = -1;
    if (setup == "folder") std::filesystem::create_directory(file);
    if (setup == "read_only") std::filesystem::permissions(file, std::filesystem::perms(0444));
    if (setup == "office") WriteBytes(dir_ / ".~lock.items.csv#", ",Jana,pc,;");
    if (setup == "cancel") options.cancel = &cancel;
    if (setup == "flock") {
      fd = ::open(file.c_str(), O_RDWR);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ConvertResult result;
    if (setup == "into_folder") {
      std::filesystem::create_directory(dir_ / "folder");
      // Converts into a path that is a folder, so the source reads well and the failure comes when
      // writing the destination.
      result = ConvertToFile(file, dir_ / "folder", options);
    } else {
      result = ConvertFile(file, options);
    }
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(OutcomeHeadline(result.outcome), c.headline) << c.name;
    EXPECT_EQ(result.status.Describe(), c.reason) << c.name;
    EXPECT_EQ(SaysUnchanged(result), c.says_unchanged) << c.name;
    EXPECT_EQ(result.status.ForcingDoes(), c.forcing_does) << c.name;
    EXPECT_EQ(result.status.ForceOffered(), c.force_offered) << c.name;
    // Only cases that wrote a file and did not convert check that its bytes survived. Permissions
    // are first put back to 0644, undoing the read-only case.
    if (!c.bytes.empty() && result.outcome != ConvertOutcome::Converted) {
      std::filesystem::permissions(file, std::filesystem::perms(0644));
      EXPECT_EQ(ReadBytes(file), c.bytes) << c.name;
    }
  }
}

// A reader holding a shared flock(2) lock is waited for a moment, then the
// file is left to it.
TEST_F(ConvertFileTest, SharedFlockKeepsTheFileFromBeingReplaced) {
  const auto file = Fixture("A;x;\r\n");
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  // The conversion waits for a while and then gives up. The failure is on the write side, with
  // kind kLocked, and the file stays as the reader sees it.
  const ConvertResult result = ConvertFile(file, FixedDate());
  ::close(fd);
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kLocked);
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
  // Once it is gone, the file converts.
  EXPECT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
}

TEST_F(ConvertFileTest, SymbolicLinkIsFollowedAndKept) {
  std::filesystem::create_directory(dir_ / "real");
  // The real file is in a subfolder, so the link is relative and its stored target can be checked
  // verbatim.
  const auto target = Fixture("V;clip;\r\n", "real/items.csv");
  std::filesystem::create_symlink("real/items.csv", dir_ / "link.csv");

  ASSERT_EQ(ConvertFile(dir_ / "link.csv", FixedDate()).outcome, ConvertOutcome::Converted);
  // The link is still a link with the same target. The new contents went to the file it points to,
  // and no temporary file remained in that file's folder.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "link.csv"), "real/items.csv");
  EXPECT_EQ(ReadBytes(target), "video;clip;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_ / "real"), std::vector<std::string>{"items.csv"});
}

TEST_F(ConvertFileTest, HardLinksStayOneFile) {
  const auto file = Fixture("D;x;\r\n");
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  // The inode and link count are taken before the conversion. Afterwards, the second name must
  // still point to the same inode with two links, so the file was rewritten in place and not
  // replaced.
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  struct stat after;
  ASSERT_EQ(::stat((dir_ / "other.csv").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(ReadBytes(dir_ / "other.csv"), "data;x;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"items.csv", "other.csv"}));
}

TEST_F(ConvertFileTest, ShorterResultInPlaceLeavesNoOldTail) {
  // Blank lines vanish, so this result is shorter than the original.
  const auto file = Fixture("A;x;\r\n" + std::string(200, '\n'));
  std::filesystem::create_hard_link(file, dir_ / "other.csv");
  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  EXPECT_EQ(ReadBytes(file), "hudba;x;;;n;45351;\r\n");
}

// --- as another user: root may write any file, so these drop privileges.

constexpr uid_t kNobody = 65534;
// The group used with kNobody; when AsNobody is given it, the child gets no further groups.
constexpr gid_t kNogroup = 65534;

// Runs `convert` in a child process as the user nobody, a member of
// `group` too where it is not kNogroup. Returns the outcome's number, or -1
// if the child failed otherwise.
template <typename Convert>
int AsNobody(Convert&& convert, gid_t group) {
  // Forks, so that the parent test process keeps its privileges. The child drops them for good
  // before converting.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // kNogroup means an empty supplementary list; any other group becomes the only supplementary
    // group.
    const int groups = group == kNogroup ? 0 : 1;
    // Groups are changed before the group id, and the group id before the user id, because once
    // the user id is no longer root the process may not change the others. Exit code 100 marks a
    // failed switch.
    if (::setgroups(groups, &group) != 0 || ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(100);
    }
    ::_exit(static_cast<int>(convert()));
  }
  int status = 0;
  // -1 when the fork or the wait failed, or when the child did not exit normally; 100 is also
  // mapped to -1 as a failed privilege drop.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// The conversion of `file` as the user nobody (see AsNobody()).
int ConvertAsNobody(const std::filesystem::path& file, gid_t group = kNogroup) {
  // The lambda captures `file` by reference. This works because the forked child has its own copy
  // of the parent's memory.
  return AsNobody([&] { return ConvertFile(file, FixedDate()).outcome; }, group);
}

class AsAnotherUserTest : public ConvertFileTest {
 protected:
  void SetUp() override {
    // Only root can switch users, so without root every test in this fixture is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
    ConvertFileTest::SetUp();
    // 0755 lets nobody enter and read the scratch folder but not create files in it.
    std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  }
};

TEST_F(AsAnotherUserTest, FileThatMayNotBeWrittenFailsWritingUnchanged) {
  const auto file = Fixture("A;x;\r\n");  // root's, 0644
  // The file is root's with mode 0644, so nobody can read it but not write it. The result is a
  // write failure, with no temporary file left, since the folder refuses one too.
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::WriteFailed));
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(AsAnotherUserTest, UnreadableLineWinsOverUnwritableFile) {
  // The second line begins with a semicolon. The read error is reported, not the write failure the
  // permissions would also cause, so content is checked before writing.
  const auto file = Fixture("A;x;\r\n;y;\r\n");
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::ReadFailed));
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n;y;\r\n");
}

TEST_F(AsAnotherUserTest, FolderRefusingNewFilesIsRewrittenInPlace) {
  const auto file = Fixture("H;game;\r\n");
  // The file becomes nobody's while the folder stays root's 0755. Nobody cannot create a temporary
  // file beside it, but may write the file itself, so it is rewritten in place.
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);  // the folder stays root's
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::Converted));
  EXPECT_EQ(ReadBytes(file), "hry;game;;;n;45351;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

// A shared folder where everyone may make files: a new file would be the
// converting user's, and he may not give it the old owner or group.
struct OwnerCase {
  const char* name;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  gid_t member_of;  // the converting user's further group
};

class OwnerKeptTest : public AsAnotherUserTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerKeptTest, RewrittenInPlaceSoThatOwnerAndGroupStay) {
  // A folder where everyone may make files, so a temporary file would be possible. Only rewriting
  // in place keeps an owner or group the converting user could not give a new file.
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  const auto file = Fixture("D;x;\r\n");
  ASSERT_EQ(::chown(file.c_str(), GetParam().uid, GetParam().gid), 0);
  ASSERT_EQ(::chmod(file.c_str(), GetParam().mode), 0);
  EXPECT_EQ(ConvertAsNobody(file, GetParam().member_of),
            static_cast<int>(ConvertOutcome::Converted));
  EXPECT_EQ(ReadBytes(file), "data;x;;;n;45351;\r\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, GetParam().uid);
  EXPECT_EQ(st.st_gid, GetParam().gid);
  EXPECT_EQ(st.st_mode & 07777, GetParam().mode);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, OwnerKeptTest,
    ::testing::Values(OwnerCase{"roots_file_writable_by_its_group", 0, 100, 0664, 100},
                      OwnerCase{"own_file_of_a_group_one_is_not_in", kNobody, 0, 0666, kNogroup}),
    [](const auto& info) { return std::string(info.param.name); });

// Into an existing file, in a folder where everyone may make files: the
// file keeps its owner, group and mode, as cp keeps them, by a new file
// where that can be given them, else written into; and one the converting
// user may not write stays as it was, as cp leaves it.
struct IntoCase {
  // A conversion into an existing destination file: whether nobody or root converts, the
  // destination's owner, group and mode, the converting user's further group, the expected
  // outcome, and whether the destination keeps its inode.
  const char* name;
  bool as_nobody;   // else as root
  uid_t uid;        // the existing file's owner, group and mode
  gid_t gid;
  mode_t mode;
  gid_t member_of;  // the converting user's further group
  int outcome;      // a ConvertOutcome
  bool same_inode;  // written into, not replaced
};

void PrintTo(const IntoCase& c, std::ostream* out) { *out << c.name; }

class IntoAnothersFileTest : public AsAnotherUserTest,
                             public ::testing::WithParamInterface<IntoCase> {};

TEST_P(IntoAnothersFileTest, OwnerGroupAndModeStayAsCpKeepsThem) {
  const IntoCase& c = GetParam();
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  const auto source = Fixture("D;x;\r\n", "old.csv");
  const auto into = Fixture("before\n", "new.csv");
  ASSERT_EQ(::chown(into.c_str(), c.uid, c.gid), 0);
  ASSERT_EQ(::chmod(into.c_str(), c.mode), 0);
  struct stat before;
  ASSERT_EQ(::stat(into.c_str(), &before), 0);
  // The source is converted into `into`, under root or in a nobody child depending on the case.
  const auto convert = [&] { return ConvertToFile(source, into, FixedDate()).outcome; };
  const int outcome = c.as_nobody ? AsNobody(convert, c.member_of) : static_cast<int>(convert());
  EXPECT_EQ(outcome, c.outcome);
  const bool converted = c.outcome == static_cast<int>(ConvertOutcome::Converted);
  EXPECT_EQ(ReadBytes(into), converted ? "data;x;;;n;45351;\r\n" : "before\n");
  struct stat after;
  ASSERT_EQ(::stat(into.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, c.uid);
  EXPECT_EQ(after.st_gid, c.gid);
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  // same_inode separates a destination written into from one replaced by a new file. Replacement
  // is only expected where the new file can be given the same owner and group.
  EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
  EXPECT_EQ(ReadBytes(source), "D;x;\r\n");
  // Both names remain and nothing else appears, whether the destination was replaced, written into
  // or refused.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"new.csv", "old.csv"}));
}

constexpr int kConverted = static_cast<int>(ConvertOutcome::Converted);

// A destination nobody may not write stays "before\n" with its inode. A file nobody owns in
// nobody's own group, or any file when root converts, is replaced by a new file with the same
// owner, group and mode.
INSTANTIATE_TEST_SUITE_P(
    Files, IntoAnothersFileTest,
    ::testing::Values(
        IntoCase{"roots_file_writable_by_its_group", true, 0, 100, 0664, 100, kConverted, true},
        IntoCase{"roots_file_writable_by_all", true, 0, 0, 0666, kNogroup, kConverted, true},
        IntoCase{"own_file_of_a_group_one_is_not_in", true, kNobody, 0, 0666, kNogroup,
                 kConverted, true},
        IntoCase{"roots_file_one_may_not_write", true, 0, 0, 0644, kNogroup,
                 static_cast<int>(ConvertOutcome::WriteFailed), true},
        IntoCase{"own_file_of_own_group", true, kNobody, kNogroup, 0640, kNogroup, kConverted,
                 false},
        IntoCase{"nobodys_file_converted_by_root", false, kNobody, kNogroup, 0604, kNogroup,
                 kConverted, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsAnotherUserTest, OwnFileOfOwnGroupStillGoesThroughATemporaryFile) {
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  const auto file = Fixture("D;x;\r\n");
  // The file is nobody's, in nobody's group, inside a folder anyone may write to. A new file made
  // by nobody can match both owner and group, so replacement is possible.
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
  struct stat before;
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(ConvertAsNobody(file), static_cast<int>(ConvertOutcome::Converted));
  struct stat after;
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The inode changed, so the file was replaced through a temporary file rather than rewritten in
  // place, and its owner and group still match.
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNogroup);
}

TEST_F(AsAnotherUserTest, ReadOnlyModeIsRespectedEvenByRoot) {
  const auto file = Fixture("A;x;\r\n");
  // Run as root, which the file system would let write anyway. The conversion still honours the
  // 0444 mode and reports the file as read-only.
  std::filesystem::permissions(file, std::filesystem::perms(0444));
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(result.status.reason(), "Soubor je jen pro čtení.");
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"items.csv"});
}

TEST_F(AsAnotherUserTest, ReadOnlyFileSystemFailsWritingUnchanged) {
  std::filesystem::create_directory(dir_ / "src");
  std::filesystem::create_directory(dir_ / "ro");
  const auto file = Fixture("A;x;\r\n", "src/items.csv");
  const std::string src = (dir_ / "src").string(), ro = (dir_ / "ro").string();
  // Bind-mounts src onto ro. Where mounting is not permitted, the test is skipped.
  if (std::system(("mount --bind '" + src + "' '" + ro + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "mounting is not permitted here";
  }
  // Remounts the bind read-only. Success is recorded now but asserted only after the unmount, so
  // that a failed assertion cannot leave the mount in place.
  const bool read_only =
      std::system(("mount -o remount,ro,bind '" + ro + "' 2>/dev/null").c_str()) == 0;
  const ConvertResult result = ConvertFile(dir_ / "ro/items.csv", FixedDate());
  // Unmounted before any assertion, so the scratch folder can still be removed even if the checks
  // below fail.
  std::system(("umount '" + ro + "'").c_str());
  ASSERT_TRUE(read_only) << "could not make the mount read-only";
  EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
  // Rejected by the read-only mount rather than by permissions, so the kind must be kReadOnly. The
  // file is read back through src, which is not read-only.
  EXPECT_EQ(result.status.kind(), ErrorKind::kReadOnly) << result.status.Describe();
  EXPECT_EQ(ReadBytes(file), "A;x;\r\n");
}

TEST_F(AsAnotherUserTest, ModeOwnerAndAclAreKept) {
  const auto file = Fixture("A;x;\r\n");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
  // Owner nobody with mode 0640, so a replacement file made by root would need the owner, group
  // and mode copied.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const bool have_acl =
      std::system(("setfacl -m u:daemon:r " + file.string() + " 2>/dev/null").c_str()) == 0;

  ASSERT_EQ(ConvertFile(file, FixedDate()).outcome, ConvertOutcome::Converted);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  if (!have_acl) GTEST_SKIP() << "setfacl not available; mode and owner checked";
  const std::string acl_file = (dir_ / "acl.txt").string();
  // getfacl -c drops the comment header; the output file is searched for the daemon entry, showing
  // that the conversion carried the ACL over.
  ASSERT_EQ(std::system(("getfacl -c " + file.string() + " > " + acl_file).c_str()), 0);
  EXPECT_NE(ReadBytes(acl_file).find("user:daemon:r--"), std::string::npos) << ReadBytes(acl_file);
}
#endif  // _WIN32

}  // namespace
}  // namespace vorkelan
