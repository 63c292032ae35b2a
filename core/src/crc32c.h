// CRC-32C (Castagnoli), by the SSE4.2 instruction where the processor has
// it, else by a table: the checksum of each granule of a file's old
// contents in a mark (cut_off_format.h).
#ifndef VORKELAN_SRC_CRC32C_H_
#define VORKELAN_SRC_CRC32C_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorkelan {

// CRC-32C of the old contents, granule by granule: unlike a sum, it tells
// every change of one byte, and of any burst of up to 32 bits, for certain.
class Crc32c final {
 public:
  static std::uint32_t Extend(std::uint32_t crc, const char* p, std::size_t n) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HasInstruction()) return ExtendByInstruction(crc, p, n);
#endif
    const Table& table = TableOf();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
      crc = table.entries[(crc ^ static_cast<unsigned char>(p[i])) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
  }

 private:
  struct Table {
    std::uint32_t entries[256];
  };
  static const Table& TableOf() {
    static const Table table = [] {
      Table t{};
      for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82f63b78u : c >> 1;
        t.entries[i] = c;
      }
      return t;
    }();
    return table;
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static bool HasInstruction() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
  }
  __attribute__((target("sse4.2"))) static std::uint32_t ExtendByInstruction(
      std::uint32_t crc, const char* p, std::size_t n) {
    std::uint64_t c = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      c = __builtin_ia32_crc32di(c, word);
    }
    auto c32 = static_cast<std::uint32_t>(c);
    for (; n > 0; ++p, --n) c32 = __builtin_ia32_crc32qi(c32, static_cast<unsigned char>(*p));
    return ~c32;
  }
#endif
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_CRC32C_H_
