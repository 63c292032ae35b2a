#include "block_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "termination_hold.h"

namespace vorkelan {

namespace {

// What a new line holds beyond the old line's texts and further fields:
// the longest category word, the ';'s the old line may lack, the flag,
// the ';' after the day number and the line break.
constexpr std::size_t kNewLineExtra = 7 + 3 + 3 + 1 + 2;

// Past a slot for each converting thread, the one being read and one more,
// so that reading goes on while a block waits to be handed over.
constexpr int kSpareSlots = 2;

}  // namespace

void BlockOutput::Grow(std::size_t more) {
  const std::size_t capacity =
      std::max({size_ + more, capacity_ * 2, ItemReader::kBufferSize + ItemReader::kBufferSize / 2});
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

PaddedDate::PaddedDate(std::string_view date)
    : text_(date), fits_(date.size() <= sizeof digits_) {
  if (fits_) std::memcpy(digits_, date.data(), date.size());
}

void AppendConverted(std::string_view line, const PaddedDate& date, BlockOutput* out,
                     bool only_old, LineEnd end) {
  out->Reserve(line.size() + date.text().size() + kNewLineExtra + BlockOutput::kSlack);
  if (only_old && LooksConverted(line)) {
    out->Write(line);
    out->Write(BreakOf(end));
    return;
  }
  layout::OldLine cut;
#if defined(VORKELAN_SCAN_SSE2)
  if (line.size() <= layout::kShortLine) {
    layout::CutShort(line, &cut);
  } else {
    layout::Cut(line, &cut);
  }
#else
  layout::Cut(line, &cut);
#endif
  if (date.padded() != nullptr) {
    out->AppendNewLine(cut, date.padded(), date.text().size());
  } else {
    const layout::NewLine composed = layout::Compose(cut, date.text());
    out->WritePieces(composed.pieces, layout::kPieces);
  }
}

void ConvertBlock(std::string_view block, std::string_view date, BlockOutput* out,
                  bool* ended, bool* bad_line, bool only_old) {
  out->clear();
  *ended = false;
  *bad_line = false;
  const PaddedDate padded(date);
  const char* const block_end = block.data() + block.size();
  std::string copy;
  ItemReader reader;
  reader.AttachMemory(block);
  while (!reader.AtEnd()) {
    std::string_view line = reader.ReadLine();
    if (!layout::HasCategory(line)) {
      *bad_line = true;
      return;
    }
    // A line that had CRs inside is the reader's copy, with nothing
    // readable after it.
    if (line.data() < block.data() || line.data() + line.size() > block_end) {
      copy.assign(line);
      copy.append(BlockOutput::kSlack, '\0');
      line = std::string_view(copy.data(), line.size());
    }
    AppendConverted(line, padded, out, only_old, reader.line_end());
  }
  *ended = reader.SkipEndOfData() != 0;
}

int BlockConverter::ThreadsToUse() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return static_cast<int>(std::min(processors, 4u));
}

BlockConverter::BlockConverter(ItemWriter& writer, std::string date, int threads,
                               bool only_old)
    : writer_(writer), date_(std::move(date)), threads_(threads), only_old_(only_old) {}

BlockConverter::~BlockConverter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

Status BlockConverter::Start() {
  const Status no_memory(ErrorKind::kNoMemory, std::filesystem::path());
  try {
    for (int i = 0; i < threads_ + kSpareSlots; ++i) {
      auto slot = std::make_unique<Slot>();
      slot->input = NewBlockBuffer(ItemReader::kBufferSize + BlockOutput::kSlack);
      if (!slot->input) return no_memory;
      // As many as a read of short lines holds; more where they are shorter.
      slot->lines.resize(ItemReader::kBufferSize / 32);
      // Room for the new lines of most reads, taken now, so that a process
      // short of memory finds out here and converts on its own instead.
      slot->output.Reserve(ItemReader::kBufferSize + ItemReader::kBufferSize / 2);
      slots_.push_back(std::move(slot));
    }
    current_ = slots_.front().get();
    // Started with Ctrl-C and the like held off, which the threads keep, so
    // that they go to the thread that started the conversion.
    HoldTerminationSignals hold;
    for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    return no_memory;  // no thread to be had; the destructor joins those started
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
  return Status();
}

char* BlockConverter::NextBuffer() {
  // The reader no longer looks at the read before: its lines are all in.
  if (reading_) Submit();
  const std::uint64_t block = read_;
  // Its slot is free once the block that had it before is handed over.
  const std::uint64_t slots = slots_.size();
  if (block >= slots) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return handed_ > block - slots; });
  }
  Slot& slot = SlotOf(block);
  slot.begin = slot.input.get();
  slot.size = 0;
  slot.count = 0;
  slot.copies.clear();
  reading_ = true;
  current_ = &slot;
  return slot.input.get();
}

void BlockConverter::Filled(std::size_t n, bool /*last*/) { current_->size = n; }

void BlockConverter::Submit() {
  Slot& slot = *current_;
  slot.copies.append(BlockOutput::kSlack, '\0');
  reading_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.done = false;
    ++read_;
  }
  work_.notify_one();
}

Status BlockConverter::Finish() {
  if (reading_) Submit();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return handed_ == read_ && !handing_; });
  }
  // Every block is handed over: no converting thread touches the writer.
  if (!failure_.ok()) return writer_.status();
  return writer_.Flush();
}

Status BlockConverter::write_status() const {
  if (!write_failed_.load(std::memory_order_acquire)) return Status();
  std::lock_guard<std::mutex> lock(mutex_);
  return write_error_;
}

void BlockConverter::HandOver(std::unique_lock<std::mutex>& lock) {
  if (handing_) return;  // the thread at it will come to the block
  handing_ = true;
  while (!stop_ && handed_ < read_ && SlotOf(handed_).done) {
    Slot& slot = SlotOf(handed_);
    // No thread looks at a converted slot until it is submitted again, and
    // only the thread handing over touches the writer.
    lock.unlock();
    try {
      if (slot.failed && failure_.ok()) failure_ = Status(ErrorKind::kNoMemory, std::filesystem::path());
      if (failure_.ok()) writer_.Write(slot.output.bytes());
    } catch (...) {
      if (failure_.ok()) failure_ = Status(ErrorKind::kNoMemory, std::filesystem::path());
    }
    // A long line's copy is not kept for the next read.
    if (slot.copies.capacity() > ItemReader::kBufferSize) std::string().swap(slot.copies);
    lock.lock();
    if (!writer_.status().ok() && !write_failed_.load(std::memory_order_relaxed)) {
      write_error_ = writer_.status();
      write_failed_.store(true, std::memory_order_release);
    }
    slot.done = false;
    ++handed_;
    done_.notify_all();
  }
  handing_ = false;
  done_.notify_all();
}

void BlockConverter::Convert(Slot& slot, const PaddedDate& date) const {
  slot.output.clear();
  for (std::size_t i = 0; i < slot.count; ++i) {
    const LineRef& ref = slot.lines[i];
    const char* const at = (ref.offset & kCopied) != 0
                               ? slot.copies.data() + (ref.offset & ~kCopied)
                               : slot.begin + ref.offset;
    AppendConverted(std::string_view(at, ref.size), date, &slot.output, only_old_, ref.end);
  }
}

void BlockConverter::Run() {
  const PaddedDate date(date_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || taken_ < read_; });
    if (stop_) return;
    Slot& slot = SlotOf(taken_++);
    lock.unlock();

    bool failed = false;
    try {
      Convert(slot, date);
    } catch (...) {
      failed = true;  // only for want of memory
    }

    lock.lock();
    slot.failed = failed;
    slot.done = true;
    HandOver(lock);
  }
}

}  // namespace vorkelan
