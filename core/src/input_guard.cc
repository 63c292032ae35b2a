#include "input_guard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "layout.h"
#include "line_io.h"
#include "scan.h"

namespace vorkelan {

namespace {

constexpr unsigned char kLastBlank = 0x20;

// High bytes forming this many UTF-8 sequences, and none that doesn't, tell
// a UTF-8 file: in Windows-1250 text a lead byte (an accented capital, or
// any lower-case accented letter) is almost never followed by the right
// number of bytes 0x80-0xBF, so even two such sequences by chance are rare.
constexpr int kUtf8Enough = 2;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= kLastBlank; }

// Unicode of Windows-1250 bytes 0x80-0xFF; U+FFFD where it has none.
constexpr char16_t kWindows1250[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at `p` (a byte >= 0x80),
// 0 where there is none, -1 where `end` cuts it short.
int Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = p[0];
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (p + i >= end) return -1;
    const unsigned char next = p[i];
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return 0;
  }
  return length;
}

// Looks at [p, p + n) for NUL bytes and, when `high` is not null, for bytes
// of 0x80 and above. Lines are short, so it goes 16 bytes at a time where
// it can, to cost no more than the search for the line's end.
bool HasNul(const char* p, std::size_t n, bool* high) {
  unsigned nul = 0, top = 0;
  std::size_t i = 0;
#if defined(VORKELAN_SCAN_SSE2)
  const __m128i zero = _mm_setzero_si128();
  if (n >= 16) {
    // Whole blocks, the last one ending at the end: bytes looked at twice
    // change nothing.
    for (;; i += 16) {
      if (i + 16 > n) i = n - 16;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      nul |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
      top |= static_cast<unsigned>(_mm_movemask_epi8(block));
      if (i + 16 == n) break;
    }
    i = n;
  }
#endif
  for (; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    nul |= byte == 0;
    top |= byte >> 7;
  }
  if (high != nullptr) *high = top != 0;
  return nul != 0;
}

// The text of the line that `at` lies in, within `block`, from its first
// non-blank byte to its LF, CRs left out.
std::string LineAround(std::string_view block, std::size_t at) {
  std::size_t from = at == 0 ? std::string_view::npos : block.rfind('\n', at - 1);
  from = from == std::string_view::npos ? 0 : from + 1;
  while (from < at && IsBlank(block[from])) ++from;
  std::size_t to = block.find('\n', at);
  if (to == std::string_view::npos) to = block.size();
  std::string line;
  for (std::size_t i = from; i < to && line.size() < 256; ++i) {
    if (block[i] != '\r') line += block[i];
  }
  return line;
}

long long LineNumberAt(std::string_view block, std::size_t at) {
  long long number = 1;
  for (std::size_t i = 0; i < at; ++i) number += block[i] == '\n';
  return number;
}

}  // namespace

namespace {

// A byte shown as its name or its number: "<ESC>", "<0x81>".
void AppendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case 0x00:
      out += "<NUL>";
      return;
    case '\t':
      out += "<TAB>";
      return;
    case '\n':
      out += "<LF>";
      return;
    case '\r':
      out += "<CR>";
      return;
    case 0x1B:
      out += "<ESC>";
      return;
    default:
      break;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += "<0x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
  out += '>';
}

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string Excerpt(std::string_view bytes, bool utf8, std::size_t max_chars) {
  // Bytes that are mostly not text (a picture, UTF-16) are said to be that:
  // rows of their escapes would tell the user nothing.
  const std::size_t looked = std::min(bytes.size(), 4 * max_chars + 4);
  std::size_t not_text = 0;
  for (std::size_t i = 0; i < looked; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    not_text += (IsControl(b) && b != '\t') ||
                (!utf8 && b >= 0x80 && kWindows1250[b - 0x80] == 0xFFFD);
  }
  if (not_text > 3 && not_text * 4 > looked) {
    return "<binární data, " + CzechCount(static_cast<long long>(bytes.size()), "bajt", "bajty",
                                          "bajtů") + ">";
  }
  std::string out;
  std::size_t chars = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const unsigned char b = *p;
    if (IsControl(b)) {
      // Never the byte itself: a terminal would act on it.
      AppendEscape(out, b);
      ++p;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++p;
    } else if (utf8) {
      const int length = Utf8Sequence(p, end);
      if (length > 0) {
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
        p += length;
      } else {
        AppendEscape(out, b);
        ++p;
      }
    } else if (kWindows1250[b - 0x80] == 0xFFFD) {
      AppendEscape(out, b);
      ++p;
    } else {
      AppendUtf8(out, kWindows1250[b - 0x80]);
      ++p;
    }
    ++chars;
  }
  return out;
}

void InputGuard::Refuse(ErrorKind kind, long long number, std::string_view text) {
  if (refused()) return;
  constexpr std::size_t kShown = 40;
  std::string shown;
  if (kind == ErrorKind::kTextAfterLastSemicolon && text.size() > kShown) {
    // What would be lost is at the end.
    shown = "…" + Excerpt(text.substr(text.size() - kShown), false, kShown);
  } else {
    shown = Excerpt(text, kind == ErrorKind::kUtf8, kShown);
  }
  refusal_ = Status::Refused(kind, file_, number, std::move(shown));
}

void InputGuard::LookAtStart(std::string_view start, bool whole) {
  if (start.size() > kLookSize) {
    start = start.substr(0, kLookSize);
    whole = false;
  }
  if (start.substr(0, 3) == "\xEF\xBB\xBF") {
    Refuse(ErrorKind::kUtf8, 1, LineAround(start, 0).substr(3));  // the mark is not blank
    return;
  }

  // A NUL between a line's first and last non-blank bytes. NULs before or
  // after the text are blanks like any other. One pass per line that holds
  // a NUL: a block of nothing but NULs must not cost a scan per byte.
  for (std::size_t from = 0; from < start.size();) {
    std::size_t to = start.find('\n', from);
    if (to == std::string_view::npos) to = start.size();
    const std::string_view line = start.substr(from, to - from);
    if (line.find('\0') != std::string_view::npos) {
      std::size_t first = 0;
      while (first < line.size() && IsBlank(line[first])) ++first;
      std::size_t last = line.size();
      while (last > first && IsBlank(line[last - 1])) --last;
      // Text from `first` to `last`; a NUL strictly inside it is refused.
      const std::size_t nul = first < last ? line.find('\0', first) : std::string_view::npos;
      if (nul != std::string_view::npos && nul < last) {
        Refuse(ErrorKind::kNotItemFile, LineNumberAt(start, from + nul),
               LineAround(start, from + nul));
        return;
      }
    }
    from = to + 1;
  }

  // High bytes: UTF-8 or not, where they tell.
  const auto* const first = reinterpret_cast<const unsigned char*>(start.data());
  const auto* const end = first + start.size();
  int sequences = 0;
  const unsigned char* first_high = nullptr;
  for (const unsigned char* p = first; p < end;) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int length = Utf8Sequence(p, end);
    if (length < 0) break;  // cut short by the end of what was read
    if (length == 0) {
      utf8_ = Utf8::kNo;
      break;
    }
    if (first_high == nullptr) first_high = p;
    ++sequences;
    p += length;
  }
  if (utf8_ == Utf8::kUndecided && sequences >= kUtf8Enough) {
    const auto at = static_cast<std::size_t>(first_high - first);
    Refuse(ErrorKind::kUtf8, LineNumberAt(start, at), LineAround(start, at));
    return;
  }

  // CRs and no LF: the old Macintosh line end. The reader leaves CRs out
  // and would make one line of the whole file. A CR before the first text
  // or after the last is harmless.
  if (start.find('\n') == std::string_view::npos) {
    std::size_t from = 0;
    while (from < start.size() && IsBlank(start[from])) ++from;
    std::size_t last = start.size();
    while (last > from && IsBlank(start[last - 1])) --last;
    const std::size_t cr = start.find('\r', from);
    if (cr != std::string_view::npos && cr < last) {
      cr_only_ = true;
      cr_text_.assign(start.substr(from, 256));
      for (char& c : cr_text_) {
        if (c == '\r') c = ' ';
      }
      // Where the start is the whole file, there is nothing more to wait for.
      if (whole) Refuse(ErrorKind::kCrLineEnds, 1, cr_text_);
    }
  }
}

void InputGuard::Line(std::string_view line, long long number, bool may_hold_nul,
                      bool may_hold_high) {
  ++lines_;
  if (number > 1) cr_only_ = false;  // an LF came before it
  if (settled()) return;

  const bool converted = LooksConverted(line);
  // A new line edited by hand: as one in the new layout beside a line in
  // the old one, and as one in the old layout beside new lines only.
  const bool nearly = !converted && LooksNearlyConverted(line);
  if (converted || nearly) {
    ++converted_lines_;
    // Converted as an old line, its category byte is no code: "ostatní",
    // which only a line that had that word does not lose by it.
    recategorized_lines_ += line.substr(0, 8) != std::string_view("ostatn\xED;", 8);
  }
  long long& first = converted ? first_new_ : nearly ? first_nearly_ : first_old_;
  if (first == 0) {
    first = number;
    (converted ? first_new_text_ : nearly ? first_nearly_text_ : first_old_text_)
        .assign(line.substr(0, 256));
  }
  // A line kept as it is loses nothing.
  const bool kept = only_old_ && converted;
  nearly_lines_ += only_old_ && nearly;

  // Trailing blanks stay in a line; the last byte that isn't one must be
  // the ';' that ends the last field.
  std::size_t last = line.size();
  while (last > 0 && IsBlank(line[last - 1])) --last;
  const bool cut = !kept && (last == 0 || line[last - 1] != ';');
  cut_lines_ += cut;
  if (!kept && utf8_ != Utf8::kNo) {
    // No field at all: the category is the blank of no line, "ostatní".
    const bool has_field = !cut || line.find(';') != std::string_view::npos;
    other_lines_ += !has_field || layout::kWordIndex.of[static_cast<unsigned char>(line[0])] == 0;
  }

  // Refused for a nearly new line taken as old, the refusal names a line
  // wholly old once one comes.
  if (nearly_as_old_ && !converted && !nearly && refusal_.kind() == ErrorKind::kMixedLayouts) {
    RefuseBothLayouts();
  }
  if (refused()) return;
  bool high = false;
  const bool want_high = may_hold_high && utf8_ == Utf8::kUndecided;
  if ((may_hold_nul || want_high) && HasNul(line.data(), last, want_high ? &high : nullptr)) {
    Refuse(ErrorKind::kNotItemFile, number, line);
  } else if (cut) {
    Refuse(ErrorKind::kTextAfterLastSemicolon, number, line);
  } else if (high) {
    FeedUtf8(line.substr(0, last), number, line);
  }
  // Kept, it would not be a whole new line; converted, it would be
  // converted a second time: neither is what the user asked for.
  if (nearly_lines_ == 1 && nearly) Refuse(ErrorKind::kNearlyConverted, number, line);
  if (!refused() && !only_old_) RefuseBothLayouts();
}

void InputGuard::RefuseBothLayouts() {
  // The first line of each layout, a nearly new one on the side that tells
  // them apart.
  const bool old_too = first_old_ != 0;
  const bool new_first = first_new_ != 0 && (first_nearly_ == 0 || first_new_ < first_nearly_);
  const long long new_line = old_too ? (new_first ? first_new_ : first_nearly_) : first_new_;
  const std::string& new_text = old_too && !new_first ? first_nearly_text_ : first_new_text_;
  const long long old_line = old_too ? first_old_ : first_nearly_;
  const std::string& old_text = old_too ? first_old_text_ : first_nearly_text_;
  if (new_line == 0 || old_line == 0) return;
  nearly_as_old_ = !old_too;
  refusal_ = Status::MixedLayouts(file_, new_line, Excerpt(new_text, false, 40), old_line,
                                  Excerpt(old_text, false, 40), 0);
}

void InputGuard::FeedUtf8(std::string_view bytes, long long number, std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int length = Utf8Sequence(p, end);
    if (length <= 0) {
      utf8_ = Utf8::kNo;
      return;
    }
    if (utf8_line_ == 0) {
      utf8_line_ = number;
      utf8_text_.assign(line.substr(0, 256));
    }
    ++utf8_sequences_;
    p += length;
  }
  if (utf8_sequences_ >= kUtf8Enough) {
    utf8_ = Utf8::kYes;
    Refuse(ErrorKind::kUtf8, utf8_line_, utf8_text_);
  }
}

void InputGuard::DataAfterEnd(long long number, std::string_view text) {
  Refuse(ErrorKind::kDataAfterEnd, number, text);
  ++lost_lines_;
}

Status InputGuard::Finish() {
  if (cr_only_) Refuse(ErrorKind::kCrLineEnds, 1, cr_text_);
  if (!refused() && lines_ > 0 && first_old_ == 0 && first_nearly_ == 0) {
    refusal_ = Status::Refused(ErrorKind::kAlreadyConverted, file_);
  }
  switch (refusal_.kind()) {
    case ErrorKind::kUtf8:
      return refusal_.WithCount(other_lines_);
    case ErrorKind::kTextAfterLastSemicolon:
      return refusal_.WithCount(cut_lines_);
    case ErrorKind::kDataAfterEnd:
      return refusal_.WithCount(lost_lines_);
    case ErrorKind::kNearlyConverted:
      return refusal_.WithCount(nearly_lines_);
    case ErrorKind::kMixedLayouts:
    case ErrorKind::kAlreadyConverted:
      return refusal_.WithCount(converted_lines_).WithRecategorized(recategorized_lines_);
    default:
      return refusal_;
  }
}

}  // namespace vorkelan
