// The line pass: one pass over an item file's lines, each read, checked by
// the guard, and converted, here or on the block converter's threads, with
// the caller's progress and cancel flag looked at between reads; and the
// filling of a new file with the new lines.
//
// Failures travel as Status values. Only running out of memory (and
// whatever the caller's callbacks throw) is an exception; Guarded() turns
// it into a Status.
#ifndef VORKELAN_SRC_LINE_PASS_H_
#define VORKELAN_SRC_LINE_PASS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "block_converter.h"
#include "file_change.h"
#include "input_guard.h"
#include "line_io.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// Runs `body`, which returns a Status; an exception it lets out becomes one.
template <typename Body>
Status Guarded(const std::filesystem::path& name, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Status(ErrorKind::kNoMemory, name);
  } catch (const std::exception&) {
    // Its what() is the library's English, often a function's name.
    return Status(ErrorKind::kOther, name);
  } catch (...) {
  }
  return Status(ErrorKind::kNoMemory, name);  // nothing more could be kept
}

// Which side of the conversion a failure belongs to decides its outcome;
// a cancellation is neither.
enum class Side { kReading, kWriting };

// The caller's progress callback and cancel flag, looked at between reads.
class Watch final {
 public:
  explicit Watch(const ConvertOptions& options)
      : progress_(options.progress), copy_progress_(options.copy_progress),
        cancel_(options.cancel) {}

  void set_total(std::uint64_t total) { total_ = total; }

  Status Cancelled() const {
    if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) {
      return Status(ErrorKind::kCancelled, std::filesystem::path());
    }
    return Status();
  }

  // Between two reads, `done` bytes in. The clock is read once per read of
  // a megabyte, which costs nothing beside it.
  Status BetweenReads(std::uint64_t done) {
    Status status = Cancelled();
    if (!status.ok() || !progress_) return status;
    const auto now = std::chrono::steady_clock::now();
    if (!reported_ || now - last_ >= kInterval) {
      reported_ = true;
      last_ = now;
      progress_(done, total_ > done ? total_ : done);
    }
    return status;
  }

  void AllRead(std::uint64_t done) {
    if (progress_) progress_(done, total_ > done ? total_ : done);
  }

  // For the copy of a rewrite in place: the caller hears of its beginning
  // and its end, and between them as often as of the reads.
  CopyProgress Copying() {
    if (!copy_progress_) return CopyProgress();
    return [this](std::uint64_t done, std::uint64_t total) {
      const auto now = std::chrono::steady_clock::now();
      if (done != 0 && done < total && now - last_copy_ < kInterval) return;
      last_copy_ = now;
      copy_progress_(done, total);
    };
  }

  // Makes `reader` read `file` (called `name`), this looked at between reads.
  void Attach(ItemReader& reader, File& file, const std::filesystem::path& name) {
    reader.Attach(&file, name);
    reader.set_before_read([this](std::uint64_t done) { return BetweenReads(done); });
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{50};

  const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  const std::function<void(std::uint64_t, std::uint64_t)>& copy_progress_;
  const std::atomic<bool>* const cancel_;
  std::uint64_t total_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::time_point last_copy_;
};

// What one pass over the lines met: a failure of reading or splitting, a
// refusal of the guard, and a failure of writing.
struct PassResult {
  Status read_error;
  Status refusal;
  Status write_error;
  long long lines = 0;    // converted, or checked
  std::string bad_line;   // the line that could not be converted
};

// The guard for a pass over the lines of `name`; none when forced.
std::unique_ptr<InputGuard> GuardFor(const ConvertOptions& options, const std::filesystem::path& name);

// The input of a stream, which can't be read a second time, passed on byte
// for byte as long as every line read from it is wholly in the new layout:
// so that an input converted already comes out exactly as it went in, in
// bounded memory. It holds the bytes read and not yet passed on; from the
// first line that is not new on, it holds nothing and the lines are
// converted (or refused) as they would be without it.
class AsIsInput final : public File {
 public:
  // REQUIRES: `base` outlives this.
  explicit AsIsInput(File& base) : base_(base) {}

  // Whether every line so far was new, and so passed on as it is.
  bool keeping() const { return keeping_; }

  // Whether `line`, just read and seen by `guard`, is passed on as it is;
  // a line that is not ends the keeping for good.
  bool Takes(std::string_view line, const InputGuard& guard);
  // Hands the bytes before `consumed` (ItemReader::consumed()) to `writer`.
  void PassOn(std::uint64_t consumed, ItemWriter& writer);
  // Once every line was new: the rest of the input, what follows the last
  // line, to `writer`.
  Status PassOnTheRest(ItemWriter& writer);

  Status Read(char* buf, std::size_t n, std::size_t* got) override;
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    return base_.Write(buf, n, written);
  }
  Status Seek(std::uint64_t offset) override { return base_.Seek(offset); }
  Status Truncate(std::uint64_t size) override { return base_.Truncate(size); }
  Status Stat(FileInfo* info) override { return base_.Stat(info); }
  Status Lock(LockRange range, LockMode mode) override { return base_.Lock(range, mode); }
  Status Sync() override { return base_.Sync(); }
  Status Close() override { return base_.Close(); }

 private:
  File& base_;
  bool keeping_ = true;
  std::string held_;              // read; from passed_ on, not yet passed on
  std::size_t passed_ = 0;
  std::uint64_t held_from_ = 0;   // the input's offset of held_[passed_]
};

// Where a pass puts the new lines: into `writer` here, or through `blocks`,
// which converts on threads of its own the lines taken here (the reader
// must read into its buffers). Neither: the lines are only checked.
struct PassOutput {
  ItemWriter* writer = nullptr;
  BlockConverter* blocks = nullptr;
  bool only_old = false;  // lines already in the new layout are kept
  // Where not null, the File the reader reads, with `writer` and a guard:
  // the lines it takes go to `writer` as they were.
  AsIsInput* as_is = nullptr;
};

enum class OnWriteFailure {
  // Read on to the end: a line that can't be read or split anywhere in the
  // file makes the conversion a read failure, whatever happened to writing.
  kReadOn,
  // Stop: a reader of standard output that has gone won't come back, and
  // standard input may never end.
  kStop,
};

// The line loop: converts every line of `reader` into `output` and flushes
// it. A `guard` (may be null) sees the start and every line, in file order;
// from its first refusal on nothing more is written, and the lines are only
// read on for the guard to count, unless it has settled; a refusal only
// found at the end comes after everything was written. REQUIRES: nothing
// has been read from `reader` yet.
PassResult ConvertLines(ItemReader& reader, PassOutput output, std::string_view date,
                        const std::filesystem::path& name, InputGuard* guard = nullptr,
                        OnWriteFailure on_write_failure = OnWriteFailure::kReadOn);

// The first failure of a pass that decides: a line that can't be read, then
// the guard's refusal; ok where there is none.
Status ReadingFailure(const PassResult& pass);

// Converts the lines of `reader` into `out`, a new file named `name`: on
// threads of their own where the block converter runs, else here. `source`
// names the file read in failures. Returns the failure that decides, or ok;
// where that is one of reading or the guard's refusal, `*failure_side` is
// set to Side::kReading, else left as it was.
Status FillFrom(Env& env, ItemReader& reader, File& out, const std::filesystem::path& name,
                const std::string& date, bool only_old, const std::filesystem::path& source,
                InputGuard* guard, OnWriteFailure on_write_failure, Side* failure_side);

}  // namespace vorkelan

#endif  // VORKELAN_SRC_LINE_PASS_H_
