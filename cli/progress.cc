#include "progress.h"

#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vorkelan::cli {

namespace {

// Narrower than the narrowest usual terminal, so that the line never wraps,
// which would break rewriting it in place.
constexpr std::size_t kMaxColumns = 79;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns of UTF-8 text, one per character.
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (char c : text) columns += !IsContinuationByte(c);
  return columns;
}

// The end of `text` that fits in `columns`, with "…" for what was cut off.
std::string FitFromEnd(const std::string& text, std::size_t columns) {
  if (Columns(text) <= columns || columns < 2) return text;
  std::size_t start = text.size();
  for (std::size_t kept = 0; start > 0 && kept < columns - 1;) {
    --start;
    if (!IsContinuationByte(text[start])) ++kept;
  }
  return "\xE2\x80\xA6" + text.substr(start);
}

}  // namespace

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

ProgressLine::ProgressLine(std::string label, std::FILE* out)
    : label_(std::move(label)), out_(out) {}

void ProgressLine::Show(bool copying, std::uint64_t done, std::uint64_t total) {
  if (out_ == nullptr) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kDelay) return;
  // The copy's beginning shows at once: the line says why Ctrl+C waits.
  if (shown_columns_ != 0 && copying == copying_ && now - last_ < kInterval && done < total) {
    return;
  }
  last_ = now;
  copying_ = copying;

  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  char figures[128];
  if (copying) {
    std::snprintf(figures, sizeof figures,
                  ": zápis do souboru %d %%; Ctrl+C počká, ať nezůstane napůl přepsaný", percent);
  } else {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib_per_second = static_cast<double>(done) / (1024.0 * 1024.0) / seconds;
    std::snprintf(figures, sizeof figures, ": %d %% (%.0f MiB/s)", percent, mib_per_second);
  }
  const std::string text =
      FitFromEnd(label_, kMaxColumns - Columns(figures)) + figures;
  const std::size_t columns = Columns(text);
  // Spaces over whatever of a longer line before is still showing.
  const std::size_t blank = shown_columns_ > columns ? shown_columns_ - columns : 0;
  std::fprintf(out_, "\r%s%*s", text.c_str(), static_cast<int>(blank), "");
  std::fflush(out_);
  shown_columns_ = columns;
}

void ProgressLine::Clear() {
  if (out_ == nullptr || shown_columns_ == 0) return;
  std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_columns_), "");
  std::fflush(out_);
  shown_columns_ = 0;
}

}  // namespace vorkelan::cli
