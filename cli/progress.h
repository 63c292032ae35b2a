// How far a long conversion has come, for someone watching the terminal: one
// line on standard error, rewritten in place and cleared at the end.
#ifndef VORKELAN_CLI_PROGRESS_H_
#define VORKELAN_CLI_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorkelan::cli {

// Whether standard error is a terminal, where a line rewritten in place
// reads as one; a pipe or a file would only collect every version of it.
bool StandardErrorIsTerminal();

// The progress line of converting one file, e.g. "items.csv: 42 % (380 MiB/s)",
// and of the copy that ends a rewrite in place, which Ctrl+C does not cut
// short: "items.csv: zápis do souboru 42 %; Ctrl+C počká, ať nezůstane
// napůl přepsaný". It appears only once the conversion has taken about a
// second, so that short ones print nothing extra. Not copyable.
class ProgressLine final {
 public:
  // `label` names the file, UTF-8. `out` is the terminal, or null for none:
  // then Update() and Clear() do nothing.
  ProgressLine(std::string label, std::FILE* out);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Clear(); }

  // For ConvertOptions::progress.
  void Update(std::uint64_t done, std::uint64_t total) { Show(false, done, total); }
  // For ConvertOptions::copy_progress.
  void Copying(std::uint64_t done, std::uint64_t total) { Show(true, done, total); }

  // Blanks the line if it was shown, leaving the cursor at its start, so
  // that whatever is printed next takes its place.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  void Show(bool copying, std::uint64_t done, std::uint64_t total);

  static constexpr std::chrono::milliseconds kDelay{1000};
  static constexpr std::chrono::milliseconds kInterval{200};

  std::string label_;
  std::FILE* const out_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point last_;
  std::size_t shown_columns_ = 0;  // of the line on the screen, 0: none
  bool copying_ = false;           // what the line on the screen tells of
};

}  // namespace vorkelan::cli

#endif  // VORKELAN_CLI_PROGRESS_H_
