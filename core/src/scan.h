// Finding bytes 16 at a time. The lines of an item file are short, so most
// searches end within a few bytes, where the call and set-up of memchr cost
// more than the search; these compare 16 bytes in one step, inline.
#ifndef VORKELAN_SRC_SCAN_H_
#define VORKELAN_SRC_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// VORKELAN_SCAN_NO_SSE2 forces the portable code, to test it on x86.
#if !defined(VORKELAN_SCAN_NO_SSE2) && \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define VORKELAN_SCAN_SSE2 1
#endif
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace vorkelan {
namespace scan {

// Bytes of a line that its text should not hold, noted on the way to its
// end so that nobody needs to look at its bytes again.
struct Marks {
  bool nul = false;   // a 0x00
  bool high = false;  // a byte of 0x80 or above
};

#if defined(VORKELAN_SCAN_SSE2)

constexpr std::ptrdiff_t kBlock = 16;

// Bit i is set where p[i] == c, for i in 0..15. Reads exactly 16 bytes.
inline unsigned Matches(const char* p, char c) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
}

// Index of the lowest set bit. REQUIRES: mask != 0.
inline int LowestBit(unsigned mask) {
#if defined(_MSC_VER)
  unsigned long index;
  _BitScanForward(&index, mask);
  return static_cast<int>(index);
#else
  return __builtin_ctz(mask);
#endif
}

// The first LF in [from, to), or nullptr if there is none. Sets `*first_cr`
// to the first CR before that LF (or before `to`), nullptr if there is none,
// and `*marks` to what the bytes before it hold.
inline const char* FindLineFeed(const char* from, const char* to, const char** first_cr,
                                Marks* marks) {
  *first_cr = nullptr;
  unsigned nul = 0, high = 0;
  const __m128i last_control = _mm_set1_epi8('\r');
  const char* p = from;
  for (; to - p >= kBlock; p += kBlock) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned top = static_cast<unsigned>(_mm_movemask_epi8(block));
    // LF, CR and NUL are all at most 0x0D: most blocks have none of those
    // bytes, and one test tells.
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block)));
    if (low == 0) {
      high |= top;
      continue;
    }
    const unsigned lf = Matches(p, '\n');
    unsigned cr = Matches(p, '\r');
    unsigned zero = Matches(p, '\0');
    if (lf != 0) {  // only the bytes before it
      const unsigned before = (1u << LowestBit(lf)) - 1;
      cr &= before;
      zero &= before;
      top &= before;
    }
    nul |= zero;
    high |= top;
    if (cr != 0 && *first_cr == nullptr) *first_cr = p + LowestBit(cr);
    if (lf != 0) {
      marks->nul = nul != 0;
      marks->high = high != 0;
      return p + LowestBit(lf);
    }
  }
  for (; p < to; ++p) {
    if (*p == '\n') break;
    if (*p == '\r' && *first_cr == nullptr) *first_cr = p;
    nul |= *p == '\0';
    high |= static_cast<unsigned char>(*p) >> 7;
  }
  marks->nul = nul != 0;
  marks->high = high != 0;
  return p < to ? p : nullptr;
}

// 64 bytes of a buffer, looked at once: bit i of each mask tells about
// base[i]. Lines are short, so one window holds one or two whole lines,
// and finding each one's end takes a few bit operations, with no branch on
// where it ends.
struct Window {
  const char* base = nullptr;
  std::uint64_t lf = 0, cr = 0, nul = 0, high = 0;

  static constexpr std::ptrdiff_t kSize = 64;

  // Whether `p` lies in the window.
  bool Holds(const char* p) const {
    return static_cast<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(p) -
                                       reinterpret_cast<std::uintptr_t>(base)) < kSize;
  }

  // Looks at the 64 bytes from `p`. REQUIRES: they are readable.
  void Load(const char* p) {
    base = p;
    lf = cr = nul = high = 0;
    const __m128i lf_byte = _mm_set1_epi8('\n');
    const __m128i cr_byte = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const int shift = 16 * i;
      lf |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(block, lf_byte))))
            << shift;
      cr |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(block, cr_byte))))
            << shift;
      nul |= static_cast<std::uint64_t>(static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))))
             << shift;
      high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(block)))
              << shift;
    }
  }
};

// REQUIRES: mask != 0.
inline int LowestBit64(std::uint64_t mask) {
#if defined(_MSC_VER) && defined(_M_X64)
  unsigned long index;
  _BitScanForward64(&index, mask);
  return static_cast<int>(index);
#elif defined(_MSC_VER)
  const auto low = static_cast<unsigned>(mask);
  return low != 0 ? LowestBit(low) : 32 + LowestBit(static_cast<unsigned>(mask >> 32));
#else
  return __builtin_ctzll(mask);
#endif
}

// REQUIRES: mask != 0.
inline int HighestBit64(std::uint64_t mask) {
#if defined(_MSC_VER) && defined(_M_X64)
  unsigned long index;
  _BitScanReverse64(&index, mask);
  return static_cast<int>(index);
#elif defined(_MSC_VER)
  unsigned long index;
  const auto high = static_cast<unsigned long>(mask >> 32);
  if (high != 0) {
    _BitScanReverse(&index, high);
    return 32 + static_cast<int>(index);
  }
  _BitScanReverse(&index, static_cast<unsigned long>(mask));
  return static_cast<int>(index);
#else
  return 63 - __builtin_clzll(mask);
#endif
}

// Bit i is set where p[i] == c, for i in 0..63. Reads exactly 64 bytes.
inline std::uint64_t Matches64(const char* p, char c) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) mask |= static_cast<std::uint64_t>(Matches(p + 16 * i, c)) << (16 * i);
  return mask;
}

// As FindLineFeed(), through `*window`, which it moves on as it goes and
// which the next call may go on with. Null, with `*window` as it was, where
// the line runs into the last 64 bytes before `to`: FindLineFeed() then
// finds its end. Instead of the first CR, sets `*cr_at_end` to whether the
// line's only CR is the byte before its LF, and `*cr_inside` to whether it
// has any other.
inline const char* FindLineFeedInWindows(const char* from, const char* to, Window* window,
                                         bool* cr_at_end, bool* cr_inside, Marks* marks) {
  std::uint64_t cr = 0, nul = 0, high = 0;  // in the windows before the last
  Window w = *window;
  const char* p = from;
  for (;;) {
    if (!w.Holds(p)) {
      if (to - p < Window::kSize) return nullptr;
      w.Load(p);
    }
    const int offset = static_cast<int>(p - w.base);
    const std::uint64_t ahead = ~std::uint64_t{0} << offset;
    const std::uint64_t lf = w.lf & ahead;
    if (lf != 0) {
      const int at = LowestBit64(lf);
      const std::uint64_t before = ((std::uint64_t{1} << at) - 1) & ahead;
      const std::uint64_t last_cr = w.cr & before;
      const std::uint64_t byte_before = at > 0 ? std::uint64_t{1} << (at - 1) : 0;
      *cr_at_end = at > 0 ? (last_cr & byte_before) != 0 : (cr >> 63) != 0;
      *cr_inside = ((last_cr & ~byte_before) | (at > 0 ? cr : cr & ~(std::uint64_t{1} << 63))) != 0;
      marks->nul = ((w.nul & before) | nul) != 0;
      marks->high = ((w.high & before) | high) != 0;
      *window = w;
      return w.base + at;
    }
    // On into the next window; what this one holds of the line counts.
    // The masks of earlier windows keep only whether, except the last CR's
    // place at bit 63.
    const std::uint64_t cr_here = w.cr & ahead;
    cr = ((cr != 0 || (cr_here & ~(std::uint64_t{1} << 63)) != 0) ? 1 : 0) | (cr_here & (std::uint64_t{1} << 63));
    nul |= w.nul & ahead;
    high |= w.high & ahead;
    p = w.base + Window::kSize;
  }
}

// Stores the positions of the first `max` bytes `c` of [from, to) in `out`
// and returns how many it found.
inline int FindFirst(const char* from, const char* to, char c, const char** out, int max) {
  int found = 0;
  const char* p = from;
  for (; to - p >= kBlock; p += kBlock) {
    for (unsigned m = Matches(p, c); m != 0; m &= m - 1) {
      out[found++] = p + LowestBit(m);
      if (found == max) return found;
    }
  }
  if (p == to) return found;
  if (to - from >= kBlock) {
    // The last few bytes: one block ending at `to`, its bits for bytes
    // before `p` shifted out.
    const unsigned m = Matches(to - kBlock, c) >> (kBlock - (to - p));
    for (unsigned rest = m; rest != 0; rest &= rest - 1) {
      out[found++] = p + LowestBit(rest);
      if (found == max) return found;
    }
    return found;
  }
  for (; p < to; ++p) {
    if (*p == c) {
      out[found++] = p;
      if (found == max) return found;
    }
  }
  return found;
}

#else  // without SSE2 (such as a plain 32-bit x86 build): memchr

struct Window {};  // nothing is looked at ahead

inline const char* FindLineFeed(const char* from, const char* to, const char** first_cr,
                                Marks* marks) {
  const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
  const char* const stop = lf != nullptr ? static_cast<const char*>(lf) : to;
  *first_cr = static_cast<const char*>(
      std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
  // Without the blocks, a line is not looked at again: nothing promised.
  marks->nul = true;
  marks->high = true;
  return static_cast<const char*>(lf);
}

inline int FindFirst(const char* from, const char* to, char c, const char** out, int max) {
  int found = 0;
  while (found < max) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(to - from));
    if (hit == nullptr) break;
    out[found] = static_cast<const char*>(hit);
    from = out[found++] + 1;
  }
  return found;
}

#endif

}  // namespace scan
}  // namespace vorkelan

#endif  // VORKELAN_SRC_SCAN_H_
