// The words the formats of a cut-off rewrite are written in, and the
// checksum that tells a torn or foreign one from the one written.
//
//   GetWord(), PutWord()   eight bytes as a little-endian 64-bit word
//   Checksum               64 bits over a stream of bytes, eight at a time
//
// Not a cryptographic hash: it guards against tearing and mix-ups, never
// against whoever writes a file on purpose; what may be trusted is decided
// by who could have written it (cut_off_format.h).
#ifndef VORKELAN_SRC_CHECKSUM_H_
#define VORKELAN_SRC_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorkelan {

// Eight bytes as the little-endian 64-bit word they spell.
inline std::uint64_t GetWord(const char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

inline void PutWord(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 64-bit checksum of a stream of bytes, eight at a time: enough to tell
// a torn or foreign marked file from the one that was written, at the
// speed of memory.
class Checksum final {
 public:
  void Add(const char* p, std::size_t n) {
    size_ += n;
    if (held_ > 0) {
      while (held_ < 8 && n > 0) {
        tail_[held_++] = *p++;
        --n;
      }
      if (held_ < 8) return;
      Mix(GetWord(tail_));
      held_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) Mix(GetWord(p));
    std::memcpy(tail_, p, n);
    held_ = n;
  }

  std::uint64_t Value() const {
    char last[8] = {};
    std::memcpy(last, tail_, held_);
    std::uint64_t h = state_ ^ GetWord(last) ^ (size_ * kMul1);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kMul1 = 0x9e3779b97f4a7c15ULL;
  static constexpr std::uint64_t kMul2 = 0xbf58476d1ce4e5b9ULL;

  void Mix(std::uint64_t word) {
    const std::uint64_t x = state_ ^ (word * kMul1);
    state_ = ((x << 31) | (x >> 33)) * kMul2;
  }

  std::uint64_t state_ = 0x243f6a8885a308d3ULL;
  std::uint64_t size_ = 0;
  char tail_[8] = {};
  std::size_t held_ = 0;
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_CHECKSUM_H_
