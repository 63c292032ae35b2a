// Whole conversions on Windows: other programs holding the file, the
// read-only attribute, names beyond any code page, attributes kept.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../today.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"
#include "cut_off_env.h"
#include "windows_test_util.h"

namespace vorkelan {
namespace {

using testing::Attributes;
using testing::CutOffEnv;
using testing::HeldOpen;
using testing::Names;
using testing::ReadAll;
using testing::SetAttributes;
using testing::WriteAll;

// The input most tests convert. Any Converted outcome under FixedDate must turn it into
// kWorkedExampleConverted exactly.
const std::string kWorkedExample = "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n";
// On 29 February 2024, day 45351; "ostatní" in Windows-1250.
const std::string kWorkedExampleConverted =
    "hudba;abc;def;ghi;a;45351;j;k;\r\nostatn\xED;abc;;;n;45351;\r\n";

using testing::FixedDate;

class ConvertOnWindowsTest : public testing::WindowsScratch {
 protected:
  // Writes `bytes` into dir_ under `name` and returns the full path.
  std::filesystem::path Fixture(const std::string& bytes,
                                const std::filesystem::path& name = L"polo\u017Eky.csv") {
    const std::filesystem::path file = dir_ / name;
    WriteAll(file, bytes);
    return file;
  }
};

// While another handle holds the file open for writing, ConvertFile cannot even read it. The
// status keeps both the kind and the OS sharing-violation code.
TEST_F(ConvertOnWindowsTest, FileHeldOpenForWritingByAnotherProgramFailsReading) {
  const auto file = Fixture(kWorkedExample);
  HeldOpen writer(file, /*write=*/true);
  ASSERT_TRUE(writer.ready());
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  EXPECT_EQ(result.status.kind(), ErrorKind::kLocked) << result.status.Describe();
  EXPECT_EQ(result.status.reason(), "Soubor je uzamčen jiným programem.");
  EXPECT_EQ(result.status.os_error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadAll(file), kWorkedExample);
  // A listing that holds only the item file shows that no temporary file was left behind.
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"polo\u017Eky.csv"});
}

// A reader that shares no write access blocks the conversion. Only "not Converted" is required
// here, so either a read failure or a write failure passes, as long as the kind is kLocked.
TEST_F(ConvertOnWindowsTest, FileAViewerKeepsFromWritersIsLeftUnchanged) {
  const auto file = Fixture(kWorkedExample);
  HeldOpen viewer(file, /*write=*/false);
  ASSERT_TRUE(viewer.ready());
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_NE(result.outcome, ConvertOutcome::Converted);
  EXPECT_EQ(result.status.kind(), ErrorKind::kLocked) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExample);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"polo\u017Eky.csv"});
}

TEST_F(ConvertOnWindowsTest, ConvertsOnceTheOtherProgramHasLetGo) {
  const auto file = Fixture(kWorkedExample);
  { HeldOpen writer(file, /*write=*/true); ASSERT_TRUE(writer.ready()); }
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExampleConverted);
}

// Temporary files left beside the item file: the one a killed conversion
// left goes, the one another live program holds stays.
TEST_F(ConvertOnWindowsTest, RemovesOnlyTheTemporaryFilesNoOneHolds) {
  const auto file = Fixture(kWorkedExample);
  // Both names follow the pattern of a temporary file beside the item: a leading dot, the file
  // name, ".vorkelan-" and six characters.
  const std::wstring stale = L".polo\u017Eky.csv.vorkelan-Ab12cd";
  const std::wstring held = L".polo\u017Eky.csv.vorkelan-Cd34ef";
  WriteAll(dir_ / stale, "left behind");
  WriteAll(dir_ / held, "being written");
  HeldOpen writer(dir_ / held, /*write=*/true);
  ASSERT_TRUE(writer.ready());
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExampleConverted);
  // The stale file is gone and the held one is still there. Neither the conversion's own temporary
  // file nor anything else is left.
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{held, L"polo\u017Eky.csv"}));
}

// One read-only case. `name` is both what PrintTo shows and the suffix of the test name.
struct ReadOnlyCase {
  const char* name;
  std::string bytes;
  ConvertOutcome outcome;
  const char* reason;
};
// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }


class ReadOnlyAttributeTest : public ConvertOnWindowsTest,
                              public ::testing::WithParamInterface<ReadOnlyCase> {};

// Whatever the outcome, the file keeps its bytes and its read-only attribute, and no other file
// appears beside it.
TEST_P(ReadOnlyAttributeTest, LeavesTheFileAsItWas) {
  const auto file = Fixture(GetParam().bytes);
  SetAttributes(file, FILE_ATTRIBUTE_READONLY);
  const ConvertResult result = ConvertFile(file, FixedDate());
  EXPECT_EQ(result.outcome, GetParam().outcome) << result.status.Describe();
  EXPECT_EQ(result.status.reason(), GetParam().reason);
  EXPECT_EQ(ReadAll(file), GetParam().bytes);
  EXPECT_NE(Attributes(file) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"polo\u017Eky.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadOnlyAttributeTest,
    ::testing::Values(
        ReadOnlyCase{"readable", kWorkedExample, ConvertOutcome::WriteFailed,
                     "Soubor je jen pro čtení."},
        // A line that can't be read makes it a read failure all the same.
        ReadOnlyCase{"semicolon_line", "A;x;\r\n;y;\r\n", ConvertOutcome::ReadFailed,
                     "Řádek 2 začíná středníkem."}),
    [](const auto& info) { return std::string(info.param.name); });

// One place to put the worked example. `folder` is joined under dir_ and created, and an empty
// `folder` means dir_ itself.
struct NameCase {
  const char* name;
  std::filesystem::path folder;  // below the scratch folder, may be empty
  std::filesystem::path file;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }


class WideNameTest : public ConvertOnWindowsTest,
                     public ::testing::WithParamInterface<NameCase> {};

TEST_P(WideNameTest, ConvertsToTheExactBytes) {
  const std::filesystem::path folder = dir_ / GetParam().folder;
  std::filesystem::create_directories(folder);
  const auto file = folder / GetParam().file;
  WriteAll(file, kWorkedExample);
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExampleConverted);
  // Comparing against native() checks the exact UTF-16 name. The folder must hold nothing else, so
  // no temporary file was left.
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{GetParam().file.native()});
}

INSTANTIATE_TEST_SUITE_P(
    Names, WideNameTest,
    ::testing::Values(
        NameCase{"czech", L"", L"polo\u017Eky.csv"},
        // Outside Windows-1250: Greek, Japanese, and an emoji that needs a
        // surrogate pair in UTF-16.
        NameCase{"greek_folder", L"\u03C6\u03AC\u03BA\u03B5\u03BB\u03BF\u03C2",
                 L"polo\u017Eky.csv"},
        NameCase{"japanese", L"", L"\u65E5\u672C\u8A9E.csv"},
        NameCase{"emoji", L"p\u0159\u00EDli\u0161", L"\U0001F600 items.csv"},
        NameCase{"spaces_and_dots", L"a b.c", L"x .y. z.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertOnWindowsTest, NameLongerThanMaxPath) {
  std::filesystem::path folder = dir_;
  // Six folders of 40 letters each ("aaa…", then "bbb…" up to "fff…") add 246 characters with
  // their separators. The assertion checks that this passes MAX_PATH, whatever the length of dir_.
  for (int i = 0; i < 6; ++i) folder /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(folder.native().size(), static_cast<std::size_t>(MAX_PATH));
  std::filesystem::path made = dir_;
  for (int i = 0; i < 6; ++i) {
    made /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + made.native()).c_str(), nullptr))
        << GetLastError();
  }
  const std::filesystem::path file = folder / L"polo\u017Eky.csv";
  WriteAll(L"\\\\?\\" + file.native(), kWorkedExample);
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(L"\\\\?\\" + file.native()), kWorkedExampleConverted);
  EXPECT_EQ(Names(folder), std::vector<std::wstring>{L"polo\u017Eky.csv"});
}

TEST_F(ConvertOnWindowsTest, KeepsHiddenAndArchiveAttributes) {
  const auto file = Fixture(kWorkedExample);
  SetAttributes(file, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExampleConverted);
  // Only the hidden and archive bits are compared, so other attribute bits the system sets don't
  // matter.
  EXPECT_EQ(Attributes(file) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"polo\u017Eky.csv"});
}

// Both names show the new bytes, so the one file they share was rewritten rather than a new file
// being put under one of the names.
TEST_F(ConvertOnWindowsTest, HardLinkedFileIsRewrittenInPlaceKeepingTheLinks) {
  const auto file = Fixture(kWorkedExample);
  const auto other = dir_ / L"druh\u00E9 jm\u00E9no.csv";
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr)) << GetLastError();
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), kWorkedExampleConverted);
  EXPECT_EQ(ReadAll(other), kWorkedExampleConverted);
}

TEST_F(ConvertOnWindowsTest, HardLinkedFileShorterAfterConversionIsCut) {
  // Blank lines vanish, so the new contents are shorter than the old.
  std::string bytes = "D;x;\r\n";
  // Worked numbers: 6 bytes plus 200 blank lines of 5 bytes is 1006 bytes, and the result is 19
  // bytes. Exact equality shows the file was cut to its new length and does not keep old bytes
  // past its end.
  for (int i = 0; i < 200; ++i) bytes += "   \r\n";
  const auto file = Fixture(bytes);
  ASSERT_TRUE(CreateHardLinkW((dir_ / L"link.csv").c_str(), file.c_str(), nullptr));
  const ConvertResult result = ConvertFile(file, FixedDate());
  ASSERT_EQ(result.outcome, ConvertOutcome::Converted) << result.status.Describe();
  EXPECT_EQ(ReadAll(file), "data;x;;;n;45351;\r\n");
}

struct NotAFileCase {
  const char* name;
  std::filesystem::path path;  // relative to the scratch folder, or absolute
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }


class NotAFileTest : public ConvertOnWindowsTest,
                     public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFileTest, FailsReading) {
  // The folder is created in every case, even where the path points elsewhere.
  std::filesystem::create_directories(dir_ / L"slo\u017Eka");
  const ConvertResult result = ConvertFile(dir_ / GetParam().path, FixedDate());
  EXPECT_EQ(result.outcome, ConvertOutcome::ReadFailed);
  // Only the missing file counts as not found. The folder and every device name count as not
  // regular.
  EXPECT_EQ(result.status.kind(), GetParam().path == L"chyb\u00ED.csv" ? ErrorKind::kNotFound
                                                                       : ErrorKind::kNotRegular)
      << result.status.Describe();
}

INSTANTIATE_TEST_SUITE_P(Paths, NotAFileTest,
                         ::testing::Values(NotAFileCase{"folder", L"slo\u017Eka"},
                                           NotAFileCase{"missing", L"chyb\u00ED.csv"},
                                           NotAFileCase{"device", L"NUL"},
                                           NotAFileCase{"device_with_extension", L"CON.csv"},
                                           NotAFileCase{"device_namespace", L"\\\\.\\NUL"}),
                         [](const auto& info) { return std::string(info.param.name); });


// ------------------------------------------- a rewrite in place cut off

std::string ManyLines() {
  std::string bytes;
  for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i) {
    bytes += "V;film " + std::to_string(i) + ";x;" + (i % 3 ? "y" : "") + ";m;\r\n";
  }
  return bytes;
}

struct CutOffCase {
  const char* name;
  // When true, CutOffEnv gets dir_, and the pending file is expected in state_dir_. When false, it
  // gets an empty path, and the pending file is expected beside the item in dir_.
  bool folder_refuses;  // the new contents wait in %LOCALAPPDATA%\Vorkelan
};

class CutOffTest : public ConvertOnWindowsTest, public ::testing::WithParamInterface<CutOffCase> {
 protected:
  // Converts `file`, given the second name `other`, with the copy of the
  // new contents over it cut off after its first megabyte.
  ConvertResult CutOff(const std::filesystem::path& file, const std::filesystem::path& other) {
    // The second name makes the file hard-linked, the case that is rewritten in place, so cutting
    // off the copy leaves the file half rewritten.
    EXPECT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr)) << GetLastError();
    // The copy stops after 1024 * 1024 = 1048576 bytes.
    CutOffEnv cut(file, 1024 * 1024, GetParam().folder_refuses ? dir_ : std::filesystem::path());
    ConvertOptions options = FixedDate();
    options.env = &cut;
    return ConvertFile(file, options);
  }

  // What a clean conversion makes of `old_bytes`.
  std::string CleanlyConverted(const std::string& old_bytes) {
    // Converts a copy named kopie.csv under the same fixed date, reads the result, then deletes
    // the copy so that listings of dir_ hold only the test's own names.
    const auto copy = Fixture(old_bytes, L"kopie.csv");
    EXPECT_EQ(ConvertFile(copy, FixedDate()).outcome, ConvertOutcome::Converted);
    const std::string new_bytes = ReadAll(copy);
    std::filesystem::remove(copy);
    return new_bytes;
  }
};

TEST_P(CutOffTest, TheNextRunCompletesTheRewrite) {
  const std::string old_bytes = ManyLines();
  const std::string new_bytes = CleanlyConverted(old_bytes);

  const auto file = Fixture(old_bytes);
  const auto other = dir_ / L"druh\u00E9 jm\u00E9no.csv";
  const ConvertResult cut_off = CutOff(file, other);
  // The cut-off run fails writing, but it has changed the file. The file now matches neither the
  // old nor the new bytes, and the pending file holding the new contents exists in the folder this
  // case expects.
  ASSERT_EQ(cut_off.outcome, ConvertOutcome::WriteFailed);
  EXPECT_EQ(cut_off.status.kind(), ErrorKind::kCutOffWaits) << cut_off.status.Describe();
  EXPECT_TRUE(cut_off.changed);
  const std::string half = ReadAll(file);
  ASSERT_NE(half, old_bytes);
  ASSERT_NE(half, new_bytes);
  ASSERT_TRUE(std::filesystem::exists(cut_off.cut_off_pending));
  std::error_code error;
  // The error_code overload of equivalent reports a failure through `error` rather than by
  // throwing, so a missing path makes the check false instead of aborting the test.
  EXPECT_TRUE(std::filesystem::equivalent(cut_off.cut_off_pending.parent_path(),
                                          GetParam().folder_refuses ? state_dir_ : dir_, error))
      << cut_off.cut_off_pending;

  // Checking tells of it and how to finish it, and changes nothing.
  const CheckResult check = CheckFile(file, FixedDate());
  EXPECT_EQ(check.status.kind(), ErrorKind::kCutOffWaits) << check.status.Describe();
  EXPECT_TRUE(std::filesystem::equivalent(check.cut_off_pending, cut_off.cut_off_pending, error));
  EXPECT_EQ(ReadAll(file), half);

  // The next ordinary conversion finishes the rewrite from the pending file. Both names then hold
  // the clean result, the pending file is gone, and only the two names are left in dir_.
  const ConvertResult next = ConvertFile(file, FixedDate());
  ASSERT_EQ(next.outcome, ConvertOutcome::Converted) << next.status.Describe();
  EXPECT_TRUE(next.completed_cut_off);
  EXPECT_EQ(ReadAll(file), new_bytes);
  EXPECT_EQ(ReadAll(other), new_bytes);
  EXPECT_EQ(Names(dir_), (std::vector<std::wstring>{L"druh\u00E9 jm\u00E9no.csv", L"polo\u017Eky.csv"}));
  EXPECT_FALSE(std::filesystem::exists(cut_off.cut_off_pending));
  // Converted now, it is not converted again.
  const ConvertResult again = ConvertFile(file, FixedDate());
  EXPECT_FALSE(again.completed_cut_off);
  // The finished file is recognized as converted and left as it is.
  EXPECT_EQ(again.status.kind(), ErrorKind::kAlreadyConverted) << again.status.Describe();
  EXPECT_EQ(ReadAll(file), new_bytes);
}

// The note of the rewrite is kept in the state folder under the file's ID:
// the file edited since is never overwritten, by whichever name it comes;
// another file put in its place is another file, and is converted.
TEST_P(CutOffTest, AFileThatNoLongerMatchesIsNotOverwritten) {
  const auto file = Fixture(ManyLines());
  const auto link = dir_ / L"link.csv";
  const ConvertResult cut_off = CutOff(file, link);
  ASSERT_EQ(cut_off.status.kind(), ErrorKind::kCutOffWaits) << cut_off.status.Describe();

  std::string edited = ReadAll(file);
  // Flips the low bit of byte 10, which keeps the length the same.
  edited[10] ^= 1;
  {
    // Opening in "r+b" mode overwrites the bytes inside the existing file without truncating or
    // replacing it, so it stays the same file that the note was kept for.
    std::FILE* out = _wfopen(file.c_str(), L"r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(edited.data(), 1, edited.size(), out), edited.size());
    std::fclose(out);
  }
  // The refusal holds under either name, and each attempt leaves the edited bytes and the pending
  // file in place.
  for (const auto& name : {file, link}) {
    const ConvertResult next = ConvertFile(name, FixedDate());
    EXPECT_EQ(next.outcome, ConvertOutcome::WriteFailed);
    EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffKept) << next.status.Describe();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(next.cut_off_pending, cut_off.cut_off_pending, error));
    EXPECT_EQ(ReadAll(file), edited);
    EXPECT_TRUE(std::filesystem::exists(cut_off.cut_off_pending));
  }

  // The user puts another file in its place: another file ID.
  std::filesystem::remove(file);
  WriteAll(file, kWorkedExample);
  const ConvertResult other = ConvertFile(file, FixedDate());
  EXPECT_EQ(other.outcome, ConvertOutcome::Converted) << other.status.Describe();
  EXPECT_TRUE(std::filesystem::exists(cut_off.cut_off_pending));
}

// Edited since, the file's kept new contents are written out into a new
// file, byte for byte a clean conversion, and the file is let go: its
// pending file is gone, and its note in the state folder says it is torn,
// so that it stays refused, naming the new file and the commands that end
// that; the one that removes the note runs as printed.
TEST_P(CutOffTest, AChangedFilesKeptContentsAreWrittenOutAndTheFileLetGo) {
  const std::string old_bytes = ManyLines();
  const std::string new_bytes = CleanlyConverted(old_bytes);
  const auto file = Fixture(old_bytes);
  const auto link = dir_ / L"link.csv";
  const ConvertResult cut_off = CutOff(file, link);
  ASSERT_EQ(cut_off.status.kind(), ErrorKind::kCutOffWaits) << cut_off.status.Describe();
  // Appending one more old-style row changes both the length and the contents.
  const std::string edited = ReadAll(file) + "X;appended;\r\n";
  WriteAll(file, edited);

  const auto out = dir_ / L"nov\u00FD.csv";
  // Called through the link's name. The kept contents go into nový.csv and must equal a clean
  // conversion of the original bytes, while the edited file is left as the user left it.
  const ConvertResult written = CompleteCutOffToFile(link, out, FixedDate());
  ASSERT_EQ(written.outcome, ConvertOutcome::Converted) << written.status.Describe();
  EXPECT_TRUE(written.cut_off_released) << written.release_failure.Describe();
  EXPECT_EQ(ReadAll(out), new_bytes);
  EXPECT_EQ(ReadAll(file), edited);
  EXPECT_FALSE(std::filesystem::exists(cut_off.cut_off_pending));
  // After the release, one entry stays in the state folder, the note that keeps the file refused.
  EXPECT_EQ(Names(state_dir_).size(), 1u);
  EXPECT_EQ(Names(dir_),
            (std::vector<std::wstring>{L"link.csv", L"nov\u00FD.csv", L"polo\u017Eky.csv"}));
  ConvertOptions forced = FixedDate();
  // Even with only_old and force set, the file stays refused, and the message names the state and
  // a "move /y" command.
  forced.only_old = forced.force = true;
  for (const ConvertOptions& options : {FixedDate(), forced}) {
    const ConvertResult next = ConvertFile(file, options);
    EXPECT_EQ(next.status.kind(), ErrorKind::kCutOffStuck) << next.status.Describe();
    EXPECT_NE(next.status.Describe().find("Soubor je napůl přepsaný"), std::string::npos);
    EXPECT_NE(next.status.Describe().find("move /y "), std::string::npos);
    EXPECT_EQ(ReadAll(file), edited);
  }
  const std::string told = ConvertFile(file, FixedDate()).status.Describe();
  // The command that removes the note is quoted between „ and “ in the message.
  const std::size_t at = told.find("\u201Edel ");
  ASSERT_NE(at, std::string::npos) << told;
  // „ takes several bytes in UTF-8, so the start of the command is found by adding the encoded
  // length, not 1.
  const std::size_t from = at + std::string("\u201E").size();
  const std::string forget = told.substr(from, told.find("\u201C", from) - from);
  // u8path turns the UTF-8 command into a wide string so that any non-ASCII names in it survive.
  // _wsystem passes on cmd's exit code, which must be 0.
  ASSERT_EQ(_wsystem((L"cmd /c " + std::filesystem::u8path(forget).wstring()).c_str()), 0)
      << forget;
  EXPECT_EQ(Names(state_dir_), std::vector<std::wstring>{});
  const ConvertResult next = ConvertFile(file, FixedDate());
  // With the note removed the refusal ends, and the half-rewritten contents are now reported as
  // kMixedLayouts.
  EXPECT_EQ(next.status.kind(), ErrorKind::kMixedLayouts) << next.status.Describe();
}

INSTANTIATE_TEST_SUITE_P(Where, CutOffTest,
                         ::testing::Values(CutOffCase{"beside_the_file", false},
                                           CutOffCase{"in_the_state_folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorkelan
