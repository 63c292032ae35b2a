// Converting on several threads while one reads: the bytes an ItemReader
// reads are cut into blocks of whole lines, each block is converted on a
// thread of the converter's own, and the new lines go to an ItemWriter in
// file order. The reader's own thread meanwhile reads, and checks every
// line in order as before; it alone touches the reader and the writer.
#ifndef VORKELAN_SRC_BLOCK_CONVERTER_H_
#define VORKELAN_SRC_BLOCK_CONVERTER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_io.h"
#include "layout.h"
#include "line_io.h"
#include "vorkelan/status.h"

namespace vorkelan {

// The new lines of one block, composed straight into memory that grows as
// needed; the sink of ConvertLineInto().
class BlockOutput final {
 public:
  // How far past the bytes of a new line AppendNewLine() may write, and
  // past the pieces of the old line it may read.
  static constexpr std::size_t kSlack = 64;

  std::string_view bytes() const { return std::string_view(data_.get(), size_); }
  void clear() { size_ = 0; }

  // Makes room for a new line of up to `n` bytes. May throw
  // std::bad_alloc.
  void Reserve(std::size_t n) {
    if (capacity_ - size_ < n) Grow(n);
  }

  // Appends the new line of `cut`, with the day number `date` (`date_size`
  // digits, followed by padding to 16 bytes). Most pieces are a few bytes
  // long, so each is copied in 16-byte moves, which need no branch on its
  // length. REQUIRES: Reserve() of room for the line and kSlack more; kSlack
  // bytes readable past the old line; date_size <= 16.
  inline void AppendNewLine(const layout::OldLine& cut, const char* date, std::size_t date_size);

  // As ItemWriter::WritePieces(). REQUIRES: Reserve() of room for them.
  void WritePieces(const std::string_view* pieces, std::size_t count) {
    char* out = data_.get() + size_;
    for (std::size_t i = 0; i < count; ++i) {
      line_io_internal::CopyPiece(out, pieces[i].data(), pieces[i].size());
      out += pieces[i].size();
    }
    out[0] = '\r';
    out[1] = '\n';
    size_ = static_cast<std::size_t>(out + 2 - data_.get());
  }

 private:
  void Grow(std::size_t more);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

namespace block_internal {

alignas(16) inline constexpr char kSemicolons[16] = ";;;";
alignas(16) inline constexpr char kFlags[2][16] = {";n;", ";a;"};

// Copies `n` bytes in 16-byte moves, the last one whole: REQUIRES as many
// bytes readable at `from`, and writable at `out`, as rounding `n` up to 16.
inline char* CopyInMoves(char* out, const char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(out + i, from + i, 16);
  return out + n;
}

}  // namespace block_internal

inline void BlockOutput::AppendNewLine(const layout::OldLine& cut, const char* date,
                                       std::size_t date_size) {
  using block_internal::CopyInMoves;
  char* out = data_.get() + size_;
  const layout::Word& word = layout::WordFor(cut.category);
  std::memcpy(out, word.bytes, 16);
  out += word.size;
  out = CopyInMoves(out, cut.texts.data(), cut.texts.size());
  std::memcpy(out, block_internal::kSemicolons, 16);
  out += static_cast<std::size_t>(cut.texts_missing) & 3;
  std::memcpy(out, block_internal::kFlags[cut.has_text3 ? 1 : 0], 16);
  out += 3;
  std::memcpy(out, date, 16);
  out += date_size;
  *out++ = ';';
  out = CopyInMoves(out, cut.more.data(), cut.more.size());
  out[0] = '\r';
  out[1] = '\n';
  size_ = static_cast<std::size_t>(out + 2 - data_.get());
}

// Converts `block`, whole lines read from the start of a line on, into
// `out`, as the line loop would: up to a 0x1A where a line would start,
// which `*ended` tells, or up to a line beginning with ';', which
// `*bad_line` tells and whose reporting is left to the line loop. May throw
// std::bad_alloc. REQUIRES: BlockOutput::kSlack bytes readable past the
// block.
void ConvertBlock(std::string_view block, std::string_view date, BlockOutput* out,
                  bool* ended, bool* bad_line);

// Not copyable. The reader it serves and the writer it feeds are used on
// one thread, the caller's; the converter's own threads only look at the
// blocks and compose into memory.
class BlockConverter final : public ReadBuffers {
 public:
  // How many threads converting pays for on this machine: one for each
  // processor, at most 4, each holding a block and its new lines; 0 where
  // there is only one processor, which the reading thread keeps busy.
  static int ThreadsToUse();

  // REQUIRES: `writer` is attached and outlives the converter; threads >= 1.
  BlockConverter(ItemWriter& writer, std::string date, int threads);
  BlockConverter(const BlockConverter&) = delete;
  BlockConverter& operator=(const BlockConverter&) = delete;
  // Stops the threads; what was not handed to the writer is dropped.
  ~BlockConverter();

  // Takes the memory and starts the threads. Fails for want of memory or of
  // a thread; the caller then converts on its own.
  Status Start();

  // ReadBuffers, for the reader (ItemReader::set_buffers). Blocks until a
  // buffer is free; hands to the writer what is converted on the way.
  char* NextBuffer() override;
  void Filled(std::size_t n, bool last) override;

  // After the line loop has read to the end of the data, without a failure
  // or a refusal: converts what is left, hands every new line to the
  // writer and flushes it. Returns the writer's status; failure() tells
  // whether converting failed.
  Status Finish();

  // The writer's first failure so far, ok if none.
  const Status& write_status() const { return writer_.status(); }

  // After Finish(): a failure of converting (no memory), ok if none.
  const Status& failure() const { return failure_; }

 private:
  // Room before a read's bytes in its buffer for the start of a line that
  // the read before cut off, so that the block of whole lines is one run of
  // memory without a copy of the read.
  static constexpr std::size_t kCarryRoom = std::size_t{4} << 10;

  struct Slot {
    BlockBuffer input;       // kCarryRoom, one read's bytes, kSlack more
    std::string joined;      // a block whose carried start didn't fit, and
                             // kSlack bytes after it
    std::string_view block;  // the whole lines to convert
    BlockOutput output;
    bool done = false;       // converted, or empty
    bool ended = false;      // met a 0x1A where a line would start
    bool bad_line = false;   // met a line beginning with ';'
    bool failed = false;     // no memory to convert it
  };

  Slot& SlotOf(std::uint64_t block) { return *slots_[block % slots_.size()]; }
  void Run();
  void Submit(Slot& slot, std::string_view block);  // REQUIRES: mutex_ not held
  // Hands to the writer, in order, every block converted; then, while
  // `until` blocks are not all handed over, waits for the next.
  void HandOver(std::uint64_t until);

  ItemWriter& writer_;
  const std::string date_;
  const int threads_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::string carry_;  // read after the last LF, the start of the next block

  // Blocks are numbered in file order. The reader's thread alone changes
  // read_ and handed_; under mutex_, as the converting threads look at them.
  std::mutex mutex_;
  std::condition_variable work_;  // a block to convert, or stop
  std::condition_variable done_;  // a block converted
  std::uint64_t read_ = 0;        // blocks read
  std::uint64_t taken_ = 0;       // blocks taken by a converting thread
  std::uint64_t handed_ = 0;      // blocks handed to the writer
  bool stop_ = false;
  // The reader's thread alone looks at these.
  bool ended_ = false;   // past the end of the data: nothing more is written
  Status failure_;       // of converting
  std::vector<std::thread> workers_;
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_BLOCK_CONVERTER_H_
