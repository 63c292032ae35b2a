// Tells, during the one pass over an item file, whether converting it would
// lose data or convert it a second time. Knows nothing of files or readers:
// it is fed the first bytes and then every line, and gives its verdict as a
// Status.
#ifndef VORKELAN_SRC_INPUT_GUARD_H_
#define VORKELAN_SRC_INPUT_GUARD_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "vorkelan/status.h"

namespace vorkelan {

// What is refused, and by which ErrorKind, is ConvertFile()'s contract in
// vorkelan/convert.h; the guard tells the first it finds.
// With `only_old`, lines in the new layout are to be kept as they are: a
// file with both is not refused for that, and what follows a kept line's
// last ';' is not lost. A line nearly in the new layout
// (LooksNearlyConverted()) counts as one in it beside a line in the old
// layout, and as an old one beside lines in the new layout only, for the
// refusal of files in both; a file of such lines alone converts. With
// `only_old` it is refused (ErrorKind::kNearlyConverted), being neither to
// keep nor to convert.
//
// A refusal is found where it first shows; the pass then goes on to the
// end without writing, only so that the refusal can count the lines that
// converting anyway would damage (Status::count()), unless settled().
//
// Not copyable. Single-threaded.
class InputGuard final {
 public:
  // How much of the start LookAtStart() looks at, at most.
  static constexpr std::size_t kLookSize = std::size_t{64} << 10;

  explicit InputGuard(std::filesystem::path file, bool only_old = false)
      : file_(std::move(file)), only_old_(only_old) {}
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

  // The file's first bytes, from its very start, before any line is read;
  // `whole` when they are the whole file. Catches binary and UTF-8 files
  // and CR line ends before the first line.
  void LookAtStart(std::string_view start, bool whole);

  // A line as the reader gives it: its first byte is not blank and it holds
  // neither CRs nor its LF. `number` is its physical line, from 1. False for
  // `may_hold_nul` or `may_hold_high` promises that the line holds no NUL
  // byte, or no byte of 0x80 and above, which saves looking.
  void Line(std::string_view line, long long number, bool may_hold_nul = true,
            bool may_hold_high = true);

  // After a 0x1A byte where a line would start: each line `text` after it
  // (physical line `number`), which the reader would drop.
  void DataAfterEnd(long long number, std::string_view text);

  // True once a refusal has been found that no later line can undo:
  // nothing more may be written.
  bool refused() const { return !refusal_.ok(); }

  // True once nothing later can change the verdict or what it counts: the
  // pass may stop.
  bool settled() const {
    return refusal_.kind() == ErrorKind::kNotItemFile || refusal_.kind() == ErrorKind::kCrLineEnds;
  }

  // At the end of the pass: why the file must not be converted, with its
  // count, ok where it may be.
  Status Finish();

 private:
  enum class Utf8 { kUndecided, kYes, kNo };

  void Refuse(ErrorKind kind, long long number, std::string_view text);
  // Refuses the file for lines in both layouts, where it has them so far.
  void RefuseBothLayouts();
  void FeedUtf8(std::string_view bytes, long long number, std::string_view line);

  const std::filesystem::path file_;
  const bool only_old_;
  Status refusal_;

  Utf8 utf8_ = Utf8::kUndecided;
  int utf8_sequences_ = 0;
  long long utf8_line_ = 0;  // first line with UTF-8 sequences
  std::string utf8_text_;

  bool cr_only_ = false;  // the start had CRs between lines and no LF
  std::string cr_text_;

  // What converting anyway would do, counted over the lines.
  long long lines_ = 0;
  long long converted_lines_ = 0;  // in the new layout, or nearly
  long long recategorized_lines_ = 0;  // of those, would lose their word
  long long nearly_lines_ = 0;     // nearly in it, with only_old
  long long cut_lines_ = 0;        // text after the last ';' would be lost
  long long other_lines_ = 0;      // would get "ostatní", while UTF-8 is possible
  long long lost_lines_ = 0;       // after a 0x1A

  long long first_old_ = 0;  // first line in the old layout, and its text
  std::string first_old_text_;
  long long first_new_ = 0;  // first line in the new layout, and its text
  std::string first_new_text_;
  long long first_nearly_ = 0;  // first line nearly in it, and its text
  std::string first_nearly_text_;
  bool nearly_as_old_ = false;  // the refusal for both layouts names one as old
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_INPUT_GUARD_H_
