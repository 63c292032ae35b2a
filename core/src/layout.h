// The line layout, written once: how an old line is cut into its parts and
// which pieces make the new line. The record (SplitLine, ComposeLine) and
// the streaming conversion (ConvertLine) are both built from these, inline,
// so that the conversion's inner loop composes a line without a call.
//
// Old line:  C;text1;text2;text3;more1;more2;...
// New line:  word;text1;text2;text3;flag;date;more1;more2;...
// The fields are the bytes between ';'s; those after the last ';' are not a
// field. C is the first byte of field 1 (" " for a line without fields), a
// line beginning with ';' has no category and is refused. word is C's
// category word, flag is "a" when text3 is not empty, else "n".
#ifndef VORKELAN_SRC_LAYOUT_H_
#define VORKELAN_SRC_LAYOUT_H_

#include <cstddef>
#include <string_view>

#include "scan.h"

namespace vorkelan {
namespace layout {

// The category words, each padded to 16 bytes so that it can be copied in
// one 16-byte move; Windows-1250: "ostatní" ends in 0xED, the í.
struct Word {
  char bytes[16];
  std::size_t size;
};
inline constexpr Word kWords[5] = {
    {"ostatn\xED", 7}, {"hudba", 5}, {"data", 4}, {"hry", 3}, {"video", 5}};

// Which of kWords a category byte gets. A table, not a switch: the codes of
// a file's lines follow no pattern a branch could predict.
struct WordIndex {
  unsigned char of[256];
  constexpr WordIndex() : of() {
    of[static_cast<unsigned char>('A')] = 1;
    of[static_cast<unsigned char>('D')] = 2;
    of[static_cast<unsigned char>('H')] = 3;
    of[static_cast<unsigned char>('V')] = 4;
  }
};
inline constexpr WordIndex kWordIndex{};

inline const Word& WordFor(char code) {
  return kWords[kWordIndex.of[static_cast<unsigned char>(code)]];
}

inline std::string_view WordOf(char code) {
  const Word& word = WordFor(code);
  return std::string_view(word.bytes, word.size);
}

// An old line cut into what the new line is made of, as views of the line.
struct OldLine {
  char category = ' ';
  // ";" text1 ";" text2 ";" text3, as far as the line has them; each ';'
  // a line lacks is added by the new line's pieces.
  std::string_view texts;
  int texts_missing = 3;      // 0..3
  bool has_text3 = false;     // text3 is present and not empty
  std::string_view more;      // "more1;more2;...;", or empty
  const char* semicolons[4];  // the first `found` ';'s of the line
  int found = 0;
};

// Whether Cut() takes `line`: whether it has a category, which a line
// beginning with ';' lacks.
inline bool HasCategory(std::string_view line) { return line.empty() || line[0] != ';'; }

// Cuts `line`. False when it begins with ';'.
// Fills `out` from `line` and the places of its first `found` (0..4) ';'s
// in out->semicolons; `last` is its last ';' where it has 4 or more.
inline void CutAt(std::string_view line, int found, const char* last, OldLine* out) {
  const char* const begin = line.data();
  out->found = found;
  out->category = found > 0 ? *begin : ' ';
  out->texts = std::string_view();
  if (found > 1) {
    out->texts = std::string_view(
        out->semicolons[0], static_cast<std::size_t>(out->semicolons[found - 1] - out->semicolons[0]));
  }
  out->texts_missing = found > 1 ? 4 - found : 3;
  out->has_text3 = found == 4 && out->semicolons[3] - out->semicolons[2] > 1;
  out->more = std::string_view();
  if (found == 4 && last > out->semicolons[3]) {
    out->more = std::string_view(out->semicolons[3] + 1,
                                 static_cast<std::size_t>(last - out->semicolons[3]));
  }
}

// Cuts `line`. False when it begins with ';'.
inline bool Cut(std::string_view line, OldLine* out) {
  if (!HasCategory(line)) return false;
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const int found = scan::FindFirst(begin, end, ';', out->semicolons, 4);
  const char* last = nullptr;
  if (found == 4) {
    const std::string_view tail(out->semicolons[3], static_cast<std::size_t>(end - out->semicolons[3]));
    last = out->semicolons[3] + tail.rfind(';');
  }
  CutAt(line, found, last, out);
  return true;
}

#if defined(VORKELAN_SCAN_SSE2)
// The longest line CutShort() takes.
constexpr std::size_t kShortLine = 64;

// As Cut(), for most lines: the places of all their ';'s come from one look
// at 64 bytes, with no branch on how many there are or where. REQUIRES:
// line.size() <= kShortLine, and kShortLine bytes readable from its start.
inline bool CutShort(std::string_view line, OldLine* out) {
  if (!HasCategory(line)) return false;
  const char* const begin = line.data();
  const std::uint64_t in_line =
      line.size() == kShortLine ? ~std::uint64_t{0} : (std::uint64_t{1} << line.size()) - 1;
  std::uint64_t mask = scan::Matches64(begin, ';') & in_line;
  const char* const last = mask != 0 ? begin + scan::HighestBit64(mask) : nullptr;
  int found = 0;
  for (; found < 4 && mask != 0; ++found) {
    out->semicolons[found] = begin + scan::LowestBit64(mask);
    mask &= mask - 1;
  }
  CutAt(line, found, last, out);
  return true;
}
#endif

// The new line's pieces, in order, without its line break. `date` is the
// day number as digits. The views point into `line` and `date`.
constexpr std::size_t kPieces = 7;
struct NewLine {
  std::string_view pieces[kPieces];
};
inline NewLine Compose(const OldLine& line, std::string_view date) {
  return NewLine{{WordOf(line.category), line.texts,
                  // (masked, so the compiler too sees it is at most 3)
                  std::string_view(";;;", static_cast<std::size_t>(line.texts_missing) & 3),
                  line.has_text3 ? ";a;" : ";n;", date, ";", line.more}};
}

}  // namespace layout
}  // namespace vorkelan

#endif  // VORKELAN_SRC_LAYOUT_H_
