#include "block_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "internal.h"

namespace vorkelan {

namespace {

// What a new line holds beyond the old line's texts and further fields:
// the longest category word, the ';'s the old line may lack, the flag,
// the ';' after the day number and the line break.
constexpr std::size_t kNewLineExtra = 7 + 3 + 3 + 1 + 2;

// Past the slots being read, converted and handed over, a few more, so
// that reading goes on while a thread is slow to finish its block.
constexpr int kSpareSlots = 3;

}  // namespace

void BlockOutput::Grow(std::size_t more) {
  const std::size_t capacity =
      std::max({size_ + more, capacity_ * 2, ItemReader::kBufferSize + ItemReader::kBufferSize / 2});
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void ConvertBlock(std::string_view block, std::string_view date, BlockOutput* out,
                  bool* ended, bool* bad_line) {
  out->clear();
  *ended = false;
  *bad_line = false;
  alignas(16) char padded_date[16] = {};
  const bool fast = date.size() <= sizeof padded_date;
  if (fast) std::memcpy(padded_date, date.data(), date.size());
  const char* const block_end = block.data() + block.size();
  ItemReader reader;
  reader.AttachMemory(block);
  while (!reader.AtEnd()) {
    const std::string_view line = reader.ReadLine();
    out->Reserve(line.size() + date.size() + kNewLineExtra + BlockOutput::kSlack);
    layout::OldLine cut;
    // A line that had CRs inside is a copy, with nothing to spare after it.
    const bool in_block = line.data() >= block.data() && line.data() + line.size() <= block_end;
#if defined(VORKELAN_SCAN_SSE2)
    const bool cut_ok = in_block && line.size() <= layout::kShortLine ? layout::CutShort(line, &cut)
                                                                      : layout::Cut(line, &cut);
#else
    const bool cut_ok = layout::Cut(line, &cut);
#endif
    if (!cut_ok) {
      *bad_line = true;
      return;
    }
    if (fast && in_block) {
      out->AppendNewLine(cut, padded_date, date.size());
    } else {
      const layout::NewLine composed = layout::Compose(cut, date);
      out->WritePieces(composed.pieces, layout::kPieces);
    }
  }
  *ended = reader.SkipEndOfData() != 0;
}

int BlockConverter::ThreadsToUse() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return static_cast<int>(std::min(processors, 4u));
}

BlockConverter::BlockConverter(ItemWriter& writer, std::string date, int threads)
    : writer_(writer), date_(std::move(date)), threads_(threads) {}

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
      slot->input = NewBlockBuffer(kCarryRoom + ItemReader::kBufferSize + BlockOutput::kSlack);
      if (!slot->input) return no_memory;
      slots_.push_back(std::move(slot));
    }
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
  const std::uint64_t block = read_;
  // Its slot is free once the block that had it before is handed over.
  const std::uint64_t slots = slots_.size();
  HandOver(block >= slots ? block - slots + 1 : 0);
  return SlotOf(block).input.get() + kCarryRoom;
}

void BlockConverter::Filled(std::size_t n, bool last) {
  Slot& slot = SlotOf(read_);
  char* const data = slot.input.get() + kCarryRoom;
  std::size_t cut = n;  // the whole lines end here
  if (!last) {
    while (cut > 0 && data[cut - 1] != '\n') --cut;
    if (cut == 0) {  // one line runs on past this read
      carry_.append(data, n);
      Submit(slot, std::string_view());
      return;
    }
  }
  std::string_view block;
  if (carry_.size() <= kCarryRoom) {
    char* const from = data - carry_.size();
    if (!carry_.empty()) std::memcpy(from, carry_.data(), carry_.size());
    block = std::string_view(from, carry_.size() + cut);
  } else {
    slot.joined.assign(carry_);
    slot.joined.append(data, cut);
    slot.joined.append(BlockOutput::kSlack, '\0');
    block = std::string_view(slot.joined.data(), carry_.size() + cut);
  }
  carry_.assign(data + cut, n - cut);
  Submit(slot, block);
}

void BlockConverter::Submit(Slot& slot, std::string_view block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.block = block;
    slot.done = false;
    ++read_;
  }
  work_.notify_one();
}

Status BlockConverter::Finish() {
  if (!carry_.empty()) {
    // The loop stopped at a 0x1A before the end of the file: the rest of
    // what was read, to be converted as far as the data goes.
    NextBuffer();
    Slot& slot = SlotOf(read_);
    slot.joined.swap(carry_);
    carry_.clear();
    const std::size_t size = slot.joined.size();
    slot.joined.append(BlockOutput::kSlack, '\0');
    Submit(slot, std::string_view(slot.joined.data(), size));
  }
  HandOver(read_);
  if (!failure_.ok()) return writer_.status();
  return writer_.Flush();
}

void BlockConverter::HandOver(std::uint64_t until) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (handed_ < read_ && SlotOf(handed_).done) {
      Slot& slot = SlotOf(handed_);
      // No converting thread looks at a converted slot until it is
      // submitted again, which only this thread does.
      lock.unlock();
      if (slot.failed && failure_.ok()) failure_ = Status(ErrorKind::kNoMemory, std::filesystem::path());
      // After a line beginning with ';' the line loop reports a failure,
      // and after the end of the data there is nothing more to write.
      if (failure_.ok() && !ended_) writer_.Write(slot.output.bytes());
      if (slot.ended || slot.bad_line) ended_ = true;
      if (slot.joined.capacity() > kCarryRoom) std::string().swap(slot.joined);
      lock.lock();
      slot.done = false;
      ++handed_;
    }
    if (handed_ >= until) return;
    done_.wait(lock);
  }
}

void BlockConverter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || taken_ < read_; });
    if (stop_) return;
    Slot& slot = SlotOf(taken_++);
    const std::string_view block = slot.block;
    lock.unlock();

    bool ended = false, bad_line = false, failed = false;
    try {
      ConvertBlock(block, date_, &slot.output, &ended, &bad_line);
    } catch (...) {
      failed = true;  // only for want of memory
    }

    lock.lock();
    slot.ended = ended;
    slot.bad_line = bad_line;
    slot.failed = failed;
    slot.done = true;
    done_.notify_one();
  }
}

}  // namespace vorkelan
