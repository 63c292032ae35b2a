// The item file's line layer: how its bytes are cut into lines on reading and
// how lines are written back.
//
// Reading: bytes 0x00-0x20 before a line are skipped (so empty lines and
// leading blanks vanish), 0x1A where a line would start ends the data, LF
// ends a line and every CR is left out. Writing: each line is followed by
// CR LF. Bytes are never decoded or changed otherwise.
#ifndef VORKELAN_ITEM_IO_H_
#define VORKELAN_ITEM_IO_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

class BackgroundWriter;

// A write buffer that starts on a 4096-byte boundary, as writes that bypass
// the page cache need.
struct BlockBufferDelete {
  void operator()(char* p) const;
};
using BlockBuffer = std::unique_ptr<char[], BlockBufferDelete>;
// Throws std::bad_alloc.
BlockBuffer NewBlockBuffer(std::size_t size);

// Reads the lines of an item file, from a File or from memory. Not copyable.
// Failures are thrown as Failure.
class ItemReader final {
 public:
  // Size of the reads made from a File.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  ItemReader() = default;
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;
  ~ItemReader();

  // Opens the existing file `path` for reading through `env` (nullptr: the
  // default) and takes a shared lock on it. Throws Failure if it does not
  // exist, is not a regular file, is locked for writing or can't be opened.
  void Open(const std::filesystem::path& path, Env* env = nullptr);

  // Reads from `file`, which the caller owns and keeps open; the reader
  // reads onward from the file's current position. `name` is used in
  // failures.
  void Attach(File* file, std::filesystem::path name);

  // Reads the lines of `data`, which must outlive the reader.
  void AttachMemory(std::string_view data, std::filesystem::path name = {});

  // Skips blank bytes, then tells whether the data has ended: at the end of
  // the file or at a 0x1A byte (which is not consumed). Throws Failure on a
  // read error.
  bool AtEnd();

  // Returns the next line, without its line break and CRs, and moves past
  // its LF. The view stays valid until the next call on the reader.
  // REQUIRES: AtEnd() returned false just before.
  std::string_view ReadLine();

  // The physical line (counted from 1, by LFs) that ReadLine() returned last.
  long long line_number() const { return line_number_; }

  // Closes a file opened by Open(); a no-op otherwise. Throws on failure.
  void Close();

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
  std::string scratch_;  // a line that had CRs or straddled two reads
};

// Writes lines, each followed by CR LF, to a File through a buffer. Not
// copyable. Failures are thrown as Failure.
class ItemWriter final {
 public:
  // Size of the writes made to the file, all but the last.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  ItemWriter();
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;
  ~ItemWriter();

  // Creates `path`, or empties it, for writing through `env` (nullptr: the
  // default). Throws Failure if it can't be created or emptied.
  void Open(const std::filesystem::path& path, Env* env = nullptr);

  // How an attached writer hands its buffers to the file.
  enum class Mode {
    kInline,      // each full buffer is written before the next line
    kBackground,  // a thread of the writer's own writes full buffers while
                  // the caller goes on
  };

  // Writes to `file`, which the caller owns and keeps open, from its current
  // position. `name` is used in failures. With Mode::kBackground, the caller
  // must not use `file` itself until Flush() has returned or the writer is
  // gone, and a write failure may be thrown by a later call than the one
  // whose line it was, with nothing after the failure written.
  void Attach(File* file, std::filesystem::path name, Mode mode = Mode::kInline);

  // Writes `line` unchanged, then CR LF.
  void WriteLine(std::string_view line);

  // Writes the concatenation of `count` pieces, then CR LF, straight into
  // the buffer.
  void WritePieces(const std::string_view* pieces, std::size_t count);

  // Hands everything buffered to the file and, in the background mode,
  // waits until it is written. Throws on failure.
  void Flush();

  // Bytes written so far, buffered ones included.
  std::uint64_t size() const { return flushed_ + used_; }

  // Flushes and, for a file opened by Open(), closes it. Throws on failure.
  void Close();

 private:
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
};

// Reads up to `n` bytes, retrying interrupted calls; returns the count read,
// fewer than `n` only at the end of the file. Throws Failure on error.
std::size_t ReadFully(File& file, char* buf, std::size_t n,
                      const std::filesystem::path& name);

// Writes all `n` bytes, retrying interrupted calls and short writes. Throws
// Failure on error.
void WriteFully(File& file, const char* buf, std::size_t n,
                const std::filesystem::path& name);

}  // namespace vorkelan

#endif  // VORKELAN_ITEM_IO_H_
