#include "background_writer.h"

#include <new>
#include <utility>

#include "termination_hold.h"

namespace vorkelan {

BackgroundWriter::BackgroundWriter(File& file, std::filesystem::path name,
                                   std::size_t buffer_size, int buffers)
    : file_(file), name_(std::move(name)) {
  // One buffer is always with the caller, being filled. Room for all of
  // them up front, so that the thread never allocates to give one back.
  spare_.reserve(static_cast<std::size_t>(buffers));
  for (int i = 1; i < buffers; ++i) {
    spare_.push_back(NewBlockBuffer(buffer_size));
    if (!spare_.back()) throw std::bad_alloc();
  }
  // Started with Ctrl-C and the like held off, which the thread keeps, so
  // that they go to the thread that started the conversion: it holds them
  // off itself where the temporary file's name must not be removed.
  HoldTerminationSignals hold;
  thread_ = std::thread([this] { Run(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

Status BackgroundWriter::Failed() const {
  return error_.ok() ? Status(ErrorKind::kNoMemory, name_) : error_;
}

Status BackgroundWriter::Submit(BlockBuffer& buffer, std::size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) return Failed();
  // May throw std::bad_alloc, to the line loop; the buffer is still the
  // caller's then.
  queue_.emplace_back();
  queue_.back().data = std::move(buffer);
  queue_.back().size = n;
  work_.notify_one();
  // After a failure the thread gives every queued buffer back, so a spare
  // always turns up.
  done_.wait(lock, [this] { return !spare_.empty(); });
  buffer = std::move(spare_.back());
  spare_.pop_back();
  return failed_ ? Failed() : Status();
}

Status BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return (queue_.empty() && !writing_) || failed_; });
  return failed_ ? Failed() : Status();
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Chunk chunk = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();

    // Nothing may escape the thread: keeping a failure's status can itself
    // run out of memory, and then only the fact of the failure is kept.
    bool failed = false;
    Status status;
    try {
      status = WriteFully(file_, chunk.data.get(), chunk.size, name_);
      failed = !status.ok();
    } catch (...) {
      failed = true;
      status = Status();  // whatever was half copied: reported as no memory
    }

    lock.lock();
    writing_ = false;
    spare_.push_back(std::move(chunk.data));
    if (failed && !failed_) {
      failed_ = true;
      error_ = std::move(status);
    }
    if (failed_) {
      // Nothing after a failure may reach the file: the bytes would not
      // follow on from what is there.
      for (Chunk& dropped : queue_) spare_.push_back(std::move(dropped.data));
      queue_.clear();
    }
    done_.notify_all();
  }
}

}  // namespace vorkelan
