// Converting on several threads while one reads: the line loop reads and
// checks every line in order as before, and each read's lines are
// converted on a thread of the converter's own; the new lines go to an
// ItemWriter in file order.
#ifndef VORKELAN_SRC_BLOCK_CONVERTER_H_
#define VORKELAN_SRC_BLOCK_CONVERTER_H_

#include <atomic>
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

  // As ItemWriter::Write(). REQUIRES: Reserve() of room for them.
  void Write(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  // As ItemWriter::WritePieces(). REQUIRES: Reserve() of room for them.
  void WritePieces(const std::string_view* pieces, std::size_t count) {
    char* const end = line_io_internal::CopyLine(data_.get() + size_, pieces, count);
    size_ = static_cast<std::size_t>(end - data_.get());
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

// The day number as AppendNewLine() takes it.
class PaddedDate final {
 public:
  explicit PaddedDate(std::string_view date);
  std::string_view text() const { return text_; }
  // Null where it is too long to be copied in one move.
  const char* padded() const { return fits_ ? digits_ : nullptr; }

 private:
  std::string_view text_;
  alignas(16) char digits_[16] = {};
  bool fits_;
};

// Appends the new line of `line`, a line the line loop has taken (it has
// a category), to `out`; with `only_old`, a line already in the new layout
// as it is, followed by `end` (see ConvertLineInto()). May throw
// std::bad_alloc. REQUIRES: `line` is in memory with BlockOutput::kSlack
// bytes readable after it.
void AppendConverted(std::string_view line, const PaddedDate& date, BlockOutput* out,
                     bool only_old = false, LineEnd end = LineEnd::kCrLf);

// Converts `block`, whole lines read from the start of a line on, into
// `out`, as the line loop would: up to a 0x1A where a line would start,
// which `*ended` tells, or up to a line beginning with ';', which
// `*bad_line` tells. May throw std::bad_alloc. REQUIRES:
// BlockOutput::kSlack bytes readable past the block.
void ConvertBlock(std::string_view block, std::string_view date, BlockOutput* out,
                  bool* ended, bool* bad_line, bool only_old = false);

// Converts the lines that the line loop takes, on threads of its own, which
// hand the new lines to a writer in the order taken. The line loop reads
// into the converter's buffers (ItemReader::set_buffers) and gives it each
// line it has checked (Add()); a read's lines go to the threads when the
// next read begins, as the reader then no longer looks at its bytes. Not
// copyable. The reader and every call here are the caller's thread's; the
// converter's own threads look at the lines, compose, and write into the
// writer, which the caller leaves alone until Finish() has returned.
class BlockConverter final : public ReadBuffers {
 public:
  // How many threads converting pays for on this machine: one for each
  // processor, at most 4, each holding a block and its new lines; 0 where
  // there is only one processor, which the reading thread keeps busy.
  static int ThreadsToUse();

  // REQUIRES: `writer` is attached and outlives the converter; threads >= 1.
  // `only_old`: lines already in the new layout are kept as they are.
  BlockConverter(ItemWriter& writer, std::string date, int threads, bool only_old = false);
  BlockConverter(const BlockConverter&) = delete;
  BlockConverter& operator=(const BlockConverter&) = delete;
  // Stops the threads; what was not handed to the writer is dropped.
  ~BlockConverter();

  // Takes the memory and starts the threads. Fails for want of memory or of
  // a thread; the caller then converts on its own.
  Status Start();

  // ReadBuffers, for the reader. Blocks until a buffer is free; hands to
  // the writer what is converted on the way.
  char* NextBuffer() override;
  void Filled(std::size_t n, bool last) override;

  // The next line to convert, as the reader gave it, with a category, and
  // how it ended. May throw std::bad_alloc.
  void Add(std::string_view line, LineEnd end = LineEnd::kCrLf) {
    Slot& slot = *current_;
    if (slot.count == slot.lines.size()) slot.lines.resize(slot.lines.size() * 2 + 1024);
    const auto at = reinterpret_cast<std::uintptr_t>(line.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(slot.begin);
    if (at - begin <= slot.size && line.size() <= slot.size - (at - begin)) {
      slot.lines[slot.count++] = LineRef{at - begin, line.size(), end};
    } else {  // a copy of the reader's, of a line with CRs inside or over two reads
      slot.lines[slot.count++] = LineRef{slot.copies.size() | kCopied, line.size(), end};
      slot.copies.append(line);
    }
  }

  // After the line loop has taken its last line, without a failure or a
  // refusal: converts what is left, hands every new line to the writer and
  // flushes it. Returns the writer's status; failure() tells whether
  // converting failed.
  Status Finish();

  // Whether writing has failed so far, and its failure, ok if none.
  bool write_failed() const { return write_failed_.load(std::memory_order_acquire); }
  Status write_status() const;

  // After Finish(): a failure of converting (no memory), ok if none.
  const Status& failure() const { return failure_; }

 private:
  // Where a line is: its offset in the read, or with kCopied in copies.
  struct LineRef {
    std::size_t offset;
    std::size_t size;
    LineEnd end;
  };
  static constexpr std::size_t kCopied = ~(~std::size_t{0} >> 1);

  struct Slot {
    BlockBuffer input;         // one read's bytes, and kSlack more
    const char* begin = nullptr;
    std::size_t size = 0;      // of the read
    std::vector<LineRef> lines;  // the first `count` are the read's
    std::size_t count = 0;
    std::string copies;        // and kSlack more, once submitted
    BlockOutput output;
    bool done = false;         // converted
    bool failed = false;       // no memory to convert it
  };

  Slot& SlotOf(std::uint64_t block) { return *slots_[block % slots_.size()]; }
  void Run();
  void Convert(Slot& slot, const PaddedDate& date) const;
  void Submit();  // the current read's lines
  // On a converting thread, with `lock` of mutex_ held: unless another
  // thread is at it, hands to the writer, in order, every block converted.
  void HandOver(std::unique_lock<std::mutex>& lock);

  ItemWriter& writer_;
  const std::string date_;
  const int threads_;
  const bool only_old_;
  std::vector<std::unique_ptr<Slot>> slots_;
  bool reading_ = false;  // SlotOf(read_) holds a read, not submitted yet
  Slot* current_ = nullptr;  // SlotOf(read_)

  // Blocks, one a read, are numbered in file order; the counts are under
  // mutex_. The caller's thread submits them, the converting threads take
  // them, and one of those at a time hands the converted ones over.
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a block to convert, or stop
  std::condition_variable done_;  // a block converted
  std::uint64_t read_ = 0;        // blocks submitted
  std::uint64_t taken_ = 0;       // blocks taken by a converting thread
  std::uint64_t handed_ = 0;      // blocks handed to the writer
  bool handing_ = false;          // a thread is handing blocks over
  bool stop_ = false;
  // The thread handing over alone touches these, and the writer; the
  // caller's once every block is handed over.
  Status failure_;  // of converting
  // The writer's failure, for the caller's thread meanwhile.
  std::atomic<bool> write_failed_{false};
  Status write_error_;  // under mutex_
  std::vector<std::thread> workers_;
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_BLOCK_CONVERTER_H_
