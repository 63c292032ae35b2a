// Realistic item files for the benchmarks: catalogue lines of music, data,
// games and video in Czech, Windows-1250, in the old line layout.
#ifndef VORKELAN_BENCH_ITEM_GEN_H_
#define VORKELAN_BENCH_ITEM_GEN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vorkelan::bench {

// How generated lines end.
enum class LineBreaks {
  kCrLf,
  kLf,
  kMixed,  // LF for about a third of the lines, CR LF for the rest
};

// Makes item lines from a seed; the same seed gives the same lines. Not
// copyable, since it holds the transcoded word lists.
class ItemGenerator final {
 public:
  // `tail_text`: now and then text after a line's last ';', which the
  // converter refuses unless forced.
  explicit ItemGenerator(std::uint64_t seed, LineBreaks breaks = LineBreaks::kCrLf,
                         bool tail_text = false);
  ItemGenerator(const ItemGenerator&) = delete;
  ItemGenerator& operator=(const ItemGenerator&) = delete;

  // Which lines AppendLine() makes.
  enum class Shape {
    kCatalogue,  // full catalogue lines, about 59 bytes each
    kShort,      // short lines, about 37 bytes each: mostly a title alone,
                 // the other texts empty and no further fields
  };
  void set_shape(Shape shape) { shape_ = shape; }

  // Appends one line with its line break to `out`. Mostly a plain item of a
  // letter A, D, H or V with 0-4 further fields; now and then another code,
  // an empty fourth field, text after the last ';' (if asked for), leading
  // and trailing blanks, a blank line between items, a lone CR inside a
  // line. Never a line that starts with ';'.
  // With Shape::kShort, the same odd lines, as often, around short ones.
  void AppendLine(std::string* out);

  // Appends whole lines to `out` until it holds at least `bytes` bytes.
  void AppendUntil(std::string* out, std::size_t bytes);

 private:
  std::uint64_t Next();
  std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
  bool Percent(std::uint32_t p) { return Below(100) < p; }
  const std::string& Pick(const std::vector<std::string>& words) {
    return words[Below(static_cast<std::uint32_t>(words.size()))];
  }
  void AppendWords(std::string* out, const std::vector<std::string>& words, int count);
  void AppendCode(std::string* out);
  void AppendShortFields(std::string* out);

  const char* LineBreak();

  std::uint64_t state_;
  LineBreaks breaks_;
  bool tail_text_;
  Shape shape_ = Shape::kCatalogue;
  std::vector<std::string> titles_;
  std::vector<std::string> names_;
  std::vector<std::string> notes_;
};

// Converts UTF-8 text of Czech letters and ASCII to Windows-1250. Throws
// std::invalid_argument for any other character.
std::string ToWindows1250(const std::string& utf8);

// Parses a size such as "4096", "64K", "100M" or "1G" (powers of 1024).
// Throws std::invalid_argument when it is not one.
std::size_t ParseSize(const std::string& text);

}  // namespace vorkelan::bench

#endif  // VORKELAN_BENCH_ITEM_GEN_H_
