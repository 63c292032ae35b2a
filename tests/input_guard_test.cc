// The guard on its own, fed as the conversion feeds it.
#include "input_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_io.h"

namespace vorkelan {
namespace {

template <std::size_t N>
std::string B(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// Feeds `start` as the look at the start, then each of `lines` as line 1,
// 2, ..., as the pass does, and returns the verdict.
Status Verdict(const std::string& start, bool whole, const std::vector<std::string>& lines,
               bool only_old = false) {
  InputGuard guard("items.csv", only_old);
  guard.LookAtStart(start, whole);
  long long number = 0;
  for (const std::string& line : lines) {
    if (guard.settled()) break;
    guard.Line(line, ++number);
  }
  return guard.Finish();
}

TEST(LooksConvertedTest, OnlyTheWholeNewLayout) {
  const std::string other("ostatn\xED", 7);
  struct Case {
    std::string line;
    bool converted;
  };
  const Case cases[] = {
      {"hudba;x;y;z;a;45351;", true},
      {"hry;;;;n;0;", true},
      {other + ";;;;n;2958465;more;", true},
      {"video;x;y;;n;45351;", true},
      {"hudba;x;y;z;n;45351;", false},   // the flag disagrees with the fourth field
      {"data;x;;;a;45351;", false},
      {"data;x;;;n;4535x;", false},      // not a day number
      {"data;x;;;n;;", false},
      {"data;x;;;n;12345678;", false},   // beyond any date
      {"hudba;x;y;z;", false},           // no flag, no day
      {"Hudba;x;y;z;a;45351;", false},   // the words are lower-case
      {"A;x;y;z;a;45351;", false},       // an old line whose fields look like it
      {"hudba;x;y;z;a;45351", false},    // the day is not a field
      {"ostatni;x;y;z;a;45351;", false},  // not the Windows-1250 word
  };
  for (const Case& c : cases) EXPECT_EQ(LooksConverted(c.line), c.converted) << c.line;
}

// New lines edited by hand: a category word, then a flag and a day (or a
// date) where a text more or less puts them. Old lines that only look a
// little like that are not.
TEST(LooksNearlyConvertedTest, HandEditedNewLinesOnly) {
  struct Case {
    std::string line;
    bool nearly;
  };
  const Case cases[] = {
      {"video;Pel\xED\x9Aky;H\xF8" "ebejk;;a;46373;DVD;", true},  // the third text emptied
      {"hudba;x;y;z;n;45351;", true},            // the flag disagrees
      {"hry;x;y;z;a;2026-12-01;", true},         // a date for the day
      {"data;x;y;;n;1.12.2026;", true},
      {"data;x;y;;n;1/12/2026;more;", true},
      {"hry;x;y;a;46373;", true},                // a text lost
      {"hry;w;x;y;z;a;46373;", true},            // a text added
      {"ostatn\xED;x;y;;a;46373;", true},
      {"hudba;x;y;z;a;45351;", false},           // wholly new: LooksConverted()
      {"hudba;x;y;z;", false},                   // no flag, no day
      {"hudba;x;y;z;a;;", false},                // no day
      {"hudba;x;y;z;ano;46373;", false},         // no flag
      {"hudba;x;y;z;a;2026-12;", false},         // no whole date
      {"hudba;x;y;z;a;12-01-2026-1;", false},
      {"hudbax;x;y;z;a;46373;", false},          // the first field only begins with the word
      {"Hudba;x;y;z;n;46373;", false},           // an old line: its code is H
      {"A;x;y;z;a;46373;", false},
      {"hudba;a;46373;", false},                 // too few fields for three texts' places
      {"hudba;x;y;z;q;r;a;46373;", false},       // too far along
  };
  for (const Case& c : cases) EXPECT_EQ(LooksNearlyConverted(c.line), c.nearly) << c.line;
}

TEST(ExcerptTest, ReadableAndShortened) {
  EXPECT_EQ(Excerpt("\x8A\xED\xF8ka", false, 10), "Šířka");
  EXPECT_EQ(Excerpt(B("a\0b\tc\x7F"), false, 10), "a<NUL>b<TAB>c<0x7F>");
  EXPECT_EQ(Excerpt("abcdef", false, 3), "abc…");
  EXPECT_EQ(Excerpt("abc", false, 3), "abc");
  EXPECT_EQ(Excerpt("\xC5\x99\xC3\xA1z", true, 2), "řá…");
  EXPECT_EQ(Excerpt("\xC5z", true, 5), "<0xC5>z");  // a broken sequence
}

// One way of quoting a line in every message: Windows-1250 decoded, control
// bytes by name or number so that none reaches a terminal, bytes that are
// no text said to be that.
TEST(ExcerptTest, NoByteATerminalActsOnAndNoRowsOfReplacements) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {";\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2;", ";žluťoučký kůň;"},
      {";\x1B[2Jbad;", ";<ESC>[2Jbad;"},
      {B("a;\0;"), "a;<NUL>;"},
      {"a;\x07\x08\x7F;b\tc;", "a;<0x07><0x08><0x7F>;b<TAB>c;"},
      {"a;\x81\x98;", "a;<0x81><0x98>;"},  // no characters of Windows-1250
      {B("\x89PNG\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0"), "<binární data, 21 bajtů>"},
      {B("A\0;\0x\0;\0"), "<binární data, 8 bajtů>"},  // UTF-16
      {"\x01\x02\x03", "<0x01><0x02><0x03>"},
      {"\x01\x02\x03\x04", "<binární data, 4 bajty>"},
  };
  for (const Case& c : cases) {
    const std::string shown = Excerpt(c.bytes, false, 40);
    EXPECT_EQ(shown, c.shown);
    for (const char byte : shown) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << c.shown;
    }
  }
}

TEST(InputGuardTest, NulsOnlyCountInsideTheText) {
  EXPECT_EQ(Verdict(B("\0\0A;x\0y;\n"), true, {B("A;x\0y;")}).kind(), ErrorKind::kNotItemFile);
  EXPECT_TRUE(Verdict(B("\0 \0A;x;\0 \0\n\0"), true, {B("A;x;\0 \0")}).ok());
  // Lines of NULs alone before it: blank, and the line with one inside its
  // text is named by its number.
  const Status late = Verdict(B("\0\0\0\n\0 \0\r\nA;x\0y;\n"), true, {B("A;x\0y;")});
  EXPECT_EQ(late.kind(), ErrorKind::kNotItemFile);
  EXPECT_EQ(late.line_number(), 3);
  // Past the look at the start, the line itself tells.
  EXPECT_EQ(Verdict("", false, {"A;x;", B("B;\0;")}).line_number(), 2);
}

// Lines are looked at 16 bytes at a time: a NUL or a high byte is found in
// any place of a line of any length.
TEST(InputGuardTest, FoundAnywhereInALine) {
  for (std::size_t length = 3; length <= 50; ++length) {
    for (std::size_t at = 1; at + 1 < length; ++at) {
      std::string line(length, 'x');
      line.back() = ';';
      line[at] = '\0';
      EXPECT_EQ(Verdict("", false, {line}).kind(), ErrorKind::kNotItemFile) << length << " " << at;
      if (at + 2 < length) {
        line[at] = '\xC5';
        line[at + 1] = '\x99';
        EXPECT_EQ(Verdict("", false, {line, line}).kind(), ErrorKind::kUtf8) << length << " " << at;
      }
    }
  }
}

TEST(InputGuardTest, Utf8NeedsEnoughSequencesAndNoOtherHighByte) {
  const std::string dvorak = "A;Dvo\xC5\x99\xC3\xA1k;";  // two sequences
  EXPECT_EQ(Verdict(dvorak + "\n", true, {dvorak}).kind(), ErrorKind::kUtf8);
  EXPECT_EQ(Verdict("", false, {dvorak}).kind(), ErrorKind::kUtf8);
  EXPECT_TRUE(Verdict("A;\xC5\x99;\n", true, {"A;\xC5\x99;"}).ok());  // one tells nothing
  // Windows-1250 soon breaks the rules of UTF-8, and that decides it.
  const std::string mixed = dvorak + "\xE8;";
  EXPECT_TRUE(Verdict(mixed + "\n" + dvorak + "\n", true, {mixed, dvorak}).ok());
  EXPECT_TRUE(Verdict("", false, {mixed, dvorak}).ok());
  // Overlong forms and surrogates are not UTF-8.
  EXPECT_TRUE(Verdict("", false, {"A;\xC0\xAF\xC0\xAF;"}).ok());
  EXPECT_TRUE(Verdict("", false, {"A;\xED\xA0\x80\xED\xA0\x80;"}).ok());
  // A sequence cut by the end of the look is not a broken one.
  const std::string cut = "A;\xC5\x99\xC3\xA1\xC5";
  EXPECT_EQ(Verdict(cut, false, {dvorak}).kind(), ErrorKind::kUtf8);
  EXPECT_EQ(Verdict("\xEF\xBB\xBF" "A;x;\n", true, {"\xEF\xBB\xBF" "A;x;"}).excerpt(), "A;x;");
  // A mark and then a line break: nothing of the line to show.
  EXPECT_EQ(Verdict("\xEF\xBB\xBF\nA;x;\n", true, {"\xEF\xBB\xBF", "A;x;"}).excerpt(), "");
}

TEST(InputGuardTest, CrLineEndsOnlyWithoutAnyLf) {
  EXPECT_EQ(Verdict("A;x;\rB;y;\r", true, {"A;x;B;y;"}).kind(), ErrorKind::kCrLineEnds);
  // Not the whole file: decided at the end, unless a second line came.
  EXPECT_EQ(Verdict("A;x;\rB;y;", false, {"A;x;B;y;"}).kind(), ErrorKind::kCrLineEnds);
  EXPECT_TRUE(Verdict("A;x;\rB;y;", false, {"A;x;B;y;", "C;z;"}).ok());
  EXPECT_TRUE(Verdict("\r\rA;x;\r\r", true, {"A;x;"}).ok());  // around the one line
}

TEST(InputGuardTest, AllConvertedIsRefusedBlankIsNot) {
  const Status all = Verdict("", false, {"data;x;;;n;1;", "hry;;;;n;1;"});
  EXPECT_EQ(all.kind(), ErrorKind::kAlreadyConverted);
  EXPECT_EQ(all.count(), 2);
  EXPECT_EQ(Verdict("", false, {"data;x;;;n;1;"}, true).kind(), ErrorKind::kAlreadyConverted);
  EXPECT_TRUE(Verdict("", true, {}).ok());
}

// Both layouts: refused where the second kind first shows, naming the first
// of each and counting every new line, the later ones too; only the old
// lines to convert, nothing to refuse, and a kept line's text after its
// last ';' is no loss.
TEST(InputGuardTest, MixedLayoutsRefusedUnlessOnlyOldLinesConvert) {
  const std::vector<std::string> lines = {"data;x;;;n;1;", "hry;;;;n;1;", "D;x;", "A;y;",
                                          "video;;;;n;2;tail"};
  InputGuard guard("items.csv");
  guard.LookAtStart("", false);
  for (std::size_t i = 0; i < 3; ++i) guard.Line(lines[i], static_cast<long long>(i) + 1);
  EXPECT_TRUE(guard.refused()) << "known at the first old line";
  EXPECT_FALSE(guard.settled()) << "the later lines still count";
  for (std::size_t i = 3; i < lines.size(); ++i) guard.Line(lines[i], static_cast<long long>(i) + 1);
  const Status mixed = guard.Finish();
  EXPECT_EQ(mixed.kind(), ErrorKind::kMixedLayouts);
  EXPECT_EQ(mixed.line_number(), 1);
  EXPECT_EQ(mixed.old_line_number(), 3);
  EXPECT_EQ(mixed.count(), 3);
  EXPECT_EQ(mixed.reason(),
            "Soubor má řádky v obou tvarech: řádek 3 je ve starém („D;x;“), řádek 1 už v novém "
            "(„data;x;;;n;1;“).");

  EXPECT_TRUE(Verdict("", false, lines, /*only_old=*/true).ok());
  // An old line's text after its last ';' is lost all the same.
  const Status cut = Verdict("", false, {"hry;;;;n;1;tail", "D;x"}, true);
  EXPECT_EQ(cut.kind(), ErrorKind::kTextAfterLastSemicolon);
  EXPECT_EQ(cut.line_number(), 2);
  EXPECT_EQ(cut.count(), 1);
}

// A new line edited by hand: a new one beside old lines, an old one beside
// new lines only, and neither to keep nor to convert where only the old
// lines are to be converted. A file of nothing but such lines converts.
TEST(InputGuardTest, NearlyNewLinesTellBothLayoutsApart) {
  const std::string nearly = "video;x;y;;a;46373;DVD;";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool only_old;
    ErrorKind kind;
    long long line;      // named first: the new one for both layouts
    long long old_line;  // for both layouts
    long long count;
    long long recategorized;
  };
  const Case cases[] = {
      {"beside_old", {nearly, "A;Old;Line;;"}, false, ErrorKind::kMixedLayouts, 1, 2, 1, 1},
      {"old_first", {"A;Old;Line;;", "D;x;", nearly}, false, ErrorKind::kMixedLayouts, 3, 1, 1, 1},
      {"beside_new", {"hry;;;;n;1;", nearly}, false, ErrorKind::kMixedLayouts, 1, 2, 2, 2},
      {"new_after_it", {nearly, "A;x;", "hry;;;;n;1;"}, false, ErrorKind::kMixedLayouts, 1, 2, 2,
       2},
      // Taken as old beside a new line until a line wholly old comes.
      {"then_old", {"hry;;;;n;1;", nearly, "A;x;"}, false, ErrorKind::kMixedLayouts, 1, 3, 2, 2},
      {"only_old", {"A;Old;Line;;", "hry;;;;n;1;", nearly, nearly}, true,
       ErrorKind::kNearlyConverted, 3, 0, 2, 0},
      {"only_old_alone", {nearly}, true, ErrorKind::kNearlyConverted, 1, 0, 1, 0},
      {"alone", {nearly, nearly}, false, ErrorKind::kNone, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Status verdict = Verdict("", false, c.lines, c.only_old);
    EXPECT_EQ(verdict.kind(), c.kind) << c.name << ": " << verdict.reason();
    EXPECT_EQ(verdict.line_number(), c.line) << c.name;
    EXPECT_EQ(verdict.old_line_number(), c.old_line) << c.name;
    EXPECT_EQ(verdict.count(), c.count) << c.name;
    EXPECT_EQ(verdict.recategorized(), c.recategorized) << c.name;
  }
}

// What converting anyway would damage, counted over the whole pass: the
// first refusal stays, its count covers every line of its kind.
TEST(InputGuardTest, CountsTheLinesForcingWouldDamage) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    ErrorKind kind;
    long long count;
  };
  const std::string dvorak = "A;Dvo\xC5\x99\xC3\xA1k;";
  const Case cases[] = {
      {"text_after_the_last_semicolon", {"A;x", "D;y;", "H;z;w", "no semicolon"},
       ErrorKind::kTextAfterLastSemicolon, 3},
      // Only lines whose category is none of A, D, H, V get the Windows-1250
      // word; a line without any field is one of them.
      {"utf8", {dvorak, "X;\xC5\xBE;", "D;\xC3\xA1;", "a;b;", "V;c;"}, ErrorKind::kUtf8, 2},
      {"utf8_every_word_ascii", {dvorak, dvorak}, ErrorKind::kUtf8, 0},
      // A later refusal of another kind changes neither the kind nor its count.
      {"first_kind_stays", {"A;x", B("D;\0;"), "H;y"}, ErrorKind::kTextAfterLastSemicolon, 2},
  };
  for (const Case& c : cases) {
    const Status verdict = Verdict("", false, c.lines);
    EXPECT_EQ(verdict.kind(), c.kind) << c.name;
    EXPECT_EQ(verdict.count(), c.count) << c.name;
  }

  InputGuard guard("items.csv");
  guard.LookAtStart("", false);
  guard.Line("A;x;", 1);
  guard.DataAfterEnd(3, "B;y;");
  guard.DataAfterEnd(4, "C;z;");
  EXPECT_EQ(guard.Finish().count(), 2);

  // Nothing to count for a file that is no item file: the pass may stop.
  InputGuard binary("items.csv");
  binary.LookAtStart(B("A;\0x;\n"), true);
  EXPECT_TRUE(binary.settled());
}

TEST(InputGuardTest, TheFirstRefusalStays) {
  InputGuard guard("items.csv");
  guard.LookAtStart("", false);
  guard.Line("A;x", 4);
  guard.DataAfterEnd(9, "B;y;");
  EXPECT_TRUE(guard.refused());
  const Status verdict = guard.Finish();
  EXPECT_EQ(verdict.kind(), ErrorKind::kTextAfterLastSemicolon);
  EXPECT_EQ(verdict.line_number(), 4);
  EXPECT_EQ(verdict.file(), "items.csv");
}

}  // namespace
}  // namespace vorkelan
