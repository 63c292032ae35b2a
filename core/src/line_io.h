// The line layer: how the item file's bytes are cut into lines on reading,
// how lines are written back, and the streaming conversion of one line.
//
// Reading: bytes 0x00-0x20 before a line are skipped (so empty lines and
// leading blanks vanish), 0x1A where a line would start ends the data, LF
// ends a line and every CR is left out. Writing: each line is followed by
// CR LF. Bytes are never decoded or changed otherwise.
//
// Failures are kept, not thrown: the first one stops the reader or writer,
// and status() tells it; a line cut short by one is not to be used. A line
// gathered across reads that memory can't hold is one of them: too long.
// Only running out of memory elsewhere throws (std::bad_alloc), to the
// conversion's line loop.
#ifndef VORKELAN_SRC_LINE_IO_H_
#define VORKELAN_SRC_LINE_IO_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file_io.h"
#include "layout.h"
#include "scan.h"
#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

class BackgroundWriter;

// How a line ended in the file: what a line kept as it is (ConvertOptions::
// only_old) is written back with.
enum class LineEnd : unsigned char {
  kCrLf,  // CR LF
  kLf,    // LF alone
  kNone,  // the end of the data, with no line break
};

inline std::string_view BreakOf(LineEnd end) {
  return end == LineEnd::kCrLf ? std::string_view("\r\n", 2)
                               : end == LineEnd::kLf ? std::string_view("\n", 1) : std::string_view();
}

// Where an ItemReader of a File gets the memory for each read, told what
// each read brought: for a conversion that works on the bytes read on
// other threads too, while the reader goes on. Called only from the
// reader's thread.
class ReadBuffers {
 public:
  // Memory for the next read, ItemReader::kBufferSize bytes; the reader no
  // longer looks at the memory of its read before. Null when there is none
  // to be had, which fails the read as no memory.
  virtual char* NextBuffer() = 0;
  // That read brought `n` bytes into it; `last` when it reached the end of
  // the file, with nothing more to come.
  virtual void Filled(std::size_t n, bool last) = 0;

 protected:
  ~ReadBuffers() = default;
};

// Reads the lines of an item file, from a File or from memory. Not copyable.
class ItemReader final {
 public:
  // Size of the reads made from a File.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  ItemReader() = default;
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;
  ~ItemReader();

  // Opens the existing file `path` for reading through `env` (nullptr: the
  // default) and takes a shared lock on it. Fails if it does not exist, is
  // not a regular file, is locked for writing or can't be opened.
  Status Open(const std::filesystem::path& path, Env* env = nullptr);

  // Reads from `file`, which the caller owns and keeps open; the reader
  // reads onward from the file's current position. `name` is used in
  // failures.
  void Attach(File* file, std::filesystem::path name);

  // Reads the lines of `data`, which must outlive the reader.
  void AttachMemory(std::string_view data, std::filesystem::path name = {});

  // Called before each read from the file with the bytes read so far; a
  // failure it returns stops the reader as a failed read would.
  void set_before_read(std::function<Status(std::uint64_t)> hook) { before_read_ = std::move(hook); }

  // Reads from a File into memory from `buffers` (null: a buffer of the
  // reader's own), which must outlive the reads. REQUIRES: nothing read yet.
  void set_buffers(ReadBuffers* buffers) { buffers_ = buffers; }

  // Skips blank bytes, then tells whether the data has ended: at the end of
  // the file, at a 0x1A byte (which is not consumed), or at a failure.
  bool AtEnd();

  // Returns the next line, without its line break and CRs, and moves past
  // its LF. The view stays valid until the next call on the reader.
  // REQUIRES: AtEnd() returned false just before.
  std::string_view ReadLine();

  // The bytes from the current position on, as far as one read holds them,
  // without consuming them; for a file, the first read is made here if
  // none was. Sets `*to_end` to whether they run to the end of the data.
  std::string_view Peek(bool* to_end);

  // After AtEnd() returned true: where it stopped at a 0x1A byte, moves
  // past it and returns the physical line it was on; 0 at the end of the
  // data.
  long long SkipEndOfData();

  // The physical line (counted from 1, by LFs) that ReadLine() returned last.
  long long line_number() const { return line_number_; }

  // For a reader of a File: how many of the file's bytes, from where it
  // began reading, lie before the current position (the LF of the line
  // ReadLine() returned last included).
  std::uint64_t consumed() const {
    return read_ - static_cast<std::uint64_t>(end_ - pos_);
  }

  // How the line ReadLine() returned last ended: by the byte before its LF,
  // or kNone at the end of the data.
  LineEnd line_end() const { return line_end_; }

  // Whether the line ReadLine() returned last may hold a NUL byte, or a
  // byte of 0x80 and above: false is a promise that it holds none, noted
  // while looking for its end.
  bool may_hold_nul() const { return may_hold_nul_; }
  bool may_hold_high() const { return may_hold_high_; }

  // The failure that stopped the reader, ok if none.
  const Status& status() const { return status_; }

  // Closes a file opened by Open(); a no-op otherwise.
  Status Close();

 private:
  bool Fill();  // reads more after end_; false at the end of the file
  std::string_view TakeLongLine();

  std::unique_ptr<File> owned_;
  File* file_ = nullptr;
  std::filesystem::path name_;
  std::unique_ptr<char[]> buffer_;
  const char* pos_ = nullptr;    // next byte to look at
  const char* end_ = nullptr;    // end of the data held
  bool eof_ = false;
  long long next_line_ = 1;  // physical line that pos_ is on
  long long line_number_ = 0;
  LineEnd line_end_ = LineEnd::kCrLf;
  bool may_hold_nul_ = true;
  bool may_hold_high_ = true;
  scan::Window window_;  // the bytes around pos_, looked at already
  std::uint64_t read_ = 0;  // bytes read from the file
  std::string scratch_;  // a line that had CRs or straddled two reads
  std::function<Status(std::uint64_t)> before_read_;
  ReadBuffers* buffers_ = nullptr;
  Status status_;
};

// Writes lines, each followed by CR LF, to a File through a buffer. Not
// copyable. After a failure it writes nothing more, and status() tells it.
class ItemWriter final {
 public:
  // Size of the writes made to the file, all but the last.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  ItemWriter();
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;
  ~ItemWriter();

  // Creates `path`, or empties it, for writing through `env` (nullptr: the
  // default).
  Status Open(const std::filesystem::path& path, Env* env = nullptr);

  // How an attached writer hands its buffers to the file.
  enum class Mode {
    kInline,      // each full buffer is written before the next line
    kBackground,  // a thread of the writer's own writes full buffers while
                  // the caller goes on
  };

  // Writes to `file`, which the caller owns and keeps open, from its current
  // position. `name` is used in failures. With Mode::kBackground, the caller
  // must not use `file` itself until Flush() has returned or the writer is
  // gone, and a write failure may show in status() after later lines than
  // its own, with nothing after the failure written. Fails only for want
  // of memory for the buffer.
  Status Attach(File* file, std::filesystem::path name, Mode mode = Mode::kInline);

  // Writes `line` unchanged, then CR LF.
  void WriteLine(std::string_view line) { WritePieces(&line, 1); }

  // Writes `bytes` unchanged: lines composed elsewhere, their breaks
  // included.
  void Write(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

  // Writes the concatenation of `count` pieces, then CR LF, straight into
  // the buffer. Inline, so that the copies of a known number of pieces are
  // compiled into the caller's loop.
  inline void WritePieces(const std::string_view* pieces, std::size_t count);

  // Hands everything buffered to the file and, in the background mode,
  // waits until it is written. Returns status().
  Status Flush();

  // Bytes written so far, buffered ones included.
  std::uint64_t size() const { return flushed_ + used_; }

  // The first failure, ok if none.
  const Status& status() const { return status_; }

  // Flushes and, for a file opened by Open(), closes it.
  Status Close();

 private:
  // A writer's buffer has room past kBufferSize for a line that runs over
  // its end, so that a line is composed in one go and yet every write but
  // the last is exactly kBufferSize bytes, as writes that bypass the page
  // cache want.
  static constexpr std::size_t kOverrun = std::size_t{64} << 10;

  void WriteHugeLine(const std::string_view* pieces, std::size_t count);
  void Append(const char* data, std::size_t n);
  // Writes, or passes on without waiting, the first `n` buffered bytes, and
  // keeps the rest.
  void HandOver(std::size_t n);

  std::unique_ptr<File> owned_;
  File* file_ = nullptr;
  std::filesystem::path name_;
  std::unique_ptr<BackgroundWriter> background_;
  BlockBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
  Status status_;
};

namespace line_io_internal {

// Copies `n` bytes to `out`. Most pieces of a line are a few bytes long,
// where a call to memcpy costs more than the copy, so those are copied in
// at most two overlapping fixed-size moves. `from` may be null when `n` is 0.
inline void CopyPiece(char* out, const char* from, std::size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(out, from, n);
      return;
    }
    std::memcpy(out, from, 8);
    std::memcpy(out + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, from, 4);
    std::memcpy(out + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    out[0] = from[0];
    out[n / 2] = from[n / 2];
    out[n - 1] = from[n - 1];
  }
}

// Copies the concatenation of `count` pieces to `out`, then CR LF; returns
// the end of what it wrote. REQUIRES: room at `out` for all of it.
inline char* CopyLine(char* out, const std::string_view* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    CopyPiece(out, pieces[i].data(), pieces[i].size());
    out += pieces[i].size();
  }
  out[0] = '\r';
  out[1] = '\n';
  return out + 2;
}

}  // namespace line_io_internal

inline void ItemWriter::WritePieces(const std::string_view* pieces, std::size_t count) {
  std::size_t total = 2;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
  if (total > kOverrun) {
    WriteHugeLine(pieces, count);
    return;
  }
  // There is room: used_ < kBufferSize between calls.
  line_io_internal::CopyLine(buffer_.get() + used_, pieces, count);
  used_ += total;
  if (used_ >= kBufferSize) HandOver(kBufferSize);
}

// Whether `line` (as the reader gives it) is in the new layout: a category
// word, three texts, "a" or "n" agreeing with the third, a day number;
// whatever follows them.
bool LooksConverted(std::string_view line);

// Whether `line`, though not LooksConverted(), is plainly a line of the new
// layout edited by hand: its first field a category word, and a flag ("a"
// or "n") followed by a day (a day number, or a date such as 2026-12-01)
// as fields 4 and 5, 5 and 6 or 6 and 7, whatever the flag says of the
// texts. Converting it as an old line would take its category and give it
// a second flag and day. An old line whose first field only begins with a
// category word, or that has no flag and day after one, is not one.
bool LooksNearlyConverted(std::string_view line);

// Appends the new line composed from the old `line`, with the day number
// `date` given as digits, to `writer`: an ItemWriter, or anything else
// with its WritePieces(). Equivalent to SplitLine() followed by
// ComposeLine(), without making a TPolozka. With `only_old`, a line that
// LooksConverted() is written as it is instead, followed by `end`, the line
// break it had. False, with nothing written, for a line beginning with ';'.
// A null `writer` only checks the line.
//
// The conversion's inner loop: inline, so that the layout and the writer's
// copying of its pieces are compiled into the loop.
template <typename Writer>
inline bool ConvertLineInto(std::string_view line, std::string_view date, Writer* writer,
                            bool only_old = false, LineEnd end = LineEnd::kCrLf) {
  if (writer == nullptr) return layout::HasCategory(line);
  // A new line's first field is a word, never empty: it has a category.
  if (only_old && LooksConverted(line)) {
    writer->Write(line);
    writer->Write(BreakOf(end));
    return true;
  }
  layout::OldLine cut;
  if (!layout::Cut(line, &cut)) return false;
  const layout::NewLine composed = layout::Compose(cut, date);
  writer->WritePieces(composed.pieces, layout::kPieces);
  return true;
}

inline bool ConvertLine(std::string_view line, std::string_view date, ItemWriter* writer,
                        bool only_old = false, LineEnd end = LineEnd::kCrLf) {
  return ConvertLineInto(line, date, writer, only_old, end);
}

}  // namespace vorkelan

#endif  // VORKELAN_SRC_LINE_IO_H_
