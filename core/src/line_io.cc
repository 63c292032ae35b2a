#include "line_io.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "background_writer.h"
#include "scan.h"

namespace vorkelan {

namespace {

constexpr unsigned char kEndOfData = 0x1A;
constexpr unsigned char kLastBlank = 0x20;

// In the background mode: enough buffers that the converting thread rarely
// waits for the writing one.
constexpr int kBackgroundBuffers = 4;

// Appends [from, to) to `out`, leaving out every CR.
void AppendWithoutCr(std::string& out, const char* from, const char* to) {
  while (from < to) {
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(to - from));
    const char* stop = cr ? static_cast<const char*>(cr) : to;
    out.append(from, stop);
    from = stop + (cr ? 1 : 0);
  }
}

bool IsDayNumber(std::string_view field) {
  if (field.empty() || field.size() > 7) return false;  // 31 Dec 9999 is 2958465
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A day as a person may write it in its place: a day number, or a date of
// three groups of digits between two '-', '.' or '/', e.g. 2026-12-01 or
// 1.12.2026.
bool LooksLikeDay(std::string_view field) {
  if (IsDayNumber(field)) return true;
  int groups = 0;
  bool in_digits = false;
  for (const char c : field) {
    if (c >= '0' && c <= '9') {
      groups += !in_digits;
      in_digits = true;
    } else if ((c == '-' || c == '.' || c == '/') && in_digits) {
      in_digits = false;
    } else {
      return false;
    }
  }
  return groups == 3 && in_digits && field.size() <= 10;
}

bool IsCategoryWord(std::string_view word) {
  for (const layout::Word& each : layout::kWords) {
    if (word == std::string_view(each.bytes, each.size)) return true;
  }
  return false;
}

}  // namespace

bool LooksNearlyConverted(std::string_view line) {
  if (line.size() < 10) return false;  // "hry;;;a;0;", a text short
  const char first = line[0];
  if (first != 'h' && first != 'd' && first != 'v' && first != 'o') return false;
  const char* const begin = line.data();
  constexpr int kLooked = 8;
  const char* semicolons[kLooked];
  const int found = scan::FindFirst(begin, begin + line.size(), ';', semicolons, kLooked);
  if (found < 5) return false;
  if (!IsCategoryWord(std::string_view(begin, static_cast<std::size_t>(semicolons[0] - begin)))) {
    return false;
  }
  // Field i (from 0) runs from the ';' before it to the one after it.
  const auto field = [&](int i) {
    return std::string_view(semicolons[i - 1] + 1,
                            static_cast<std::size_t>(semicolons[i] - semicolons[i - 1] - 1));
  };
  for (int flag = 3; flag <= 5 && flag + 1 < found; ++flag) {
    const std::string_view text = field(flag);
    if ((text == "a" || text == "n") && LooksLikeDay(field(flag + 1))) {
      return !LooksConverted(line);
    }
  }
  return false;
}

bool LooksConverted(std::string_view line) {
  // The shortest new line is "hry;;;;n;0;". An old line's first field is
  // one byte, mostly a capital, which no category word is or starts with:
  // most lines go no further.
  if (line.size() < 11 || line[1] == ';') return false;
  const char first = line[0];
  if (first != 'h' && first != 'd' && first != 'v' && first != 'o') return false;
  const char* const begin = line.data();
  const char* semicolons[6];
  if (scan::FindFirst(begin, begin + line.size(), ';', semicolons, 6) < 6) return false;
  if (!IsCategoryWord(std::string_view(begin, static_cast<std::size_t>(semicolons[0] - begin)))) {
    return false;
  }
  const bool has_field3 = semicolons[3] - semicolons[2] > 1;
  const std::string_view flag(semicolons[3] + 1,
                              static_cast<std::size_t>(semicolons[4] - semicolons[3] - 1));
  if (flag != (has_field3 ? "a" : "n")) return false;
  return IsDayNumber(std::string_view(
      semicolons[4] + 1, static_cast<std::size_t>(semicolons[5] - semicolons[4] - 1)));
}

// ---------------------------------------------------------------- reader

ItemReader::~ItemReader() = default;

Status ItemReader::Open(const std::filesystem::path& path, Env* env) {
  if (env == nullptr) env = Env::Default();
  FileInfo info;
  Status status = OpenItemFile(*env, path, /*for_update=*/false, &owned_, &info);
  if (status.ok()) {
    status = owned_->Lock(LockRange::kData, LockMode::kShared)
                 .WithFile(path);
  }
  if (!status.ok()) {
    owned_.reset();
    return status;
  }
  Attach(owned_.get(), path);
  return Status();
}

void ItemReader::Attach(File* file, std::filesystem::path name) {
  file_ = file;
  name_ = std::move(name);
  pos_ = end_ = buffer_.get();
  window_ = scan::Window();
  eof_ = false;
  next_line_ = 1;
  line_number_ = 0;
  read_ = 0;
  status_ = Status();
}

void ItemReader::AttachMemory(std::string_view data, std::filesystem::path name) {
  file_ = nullptr;
  name_ = std::move(name);
  pos_ = data.data();
  end_ = data.data() + data.size();
  window_ = scan::Window();
  eof_ = true;
  next_line_ = 1;
  line_number_ = 0;
  read_ = 0;
  status_ = Status();
}

bool ItemReader::Fill() {
  if (file_ == nullptr || eof_) return false;
  if (before_read_) status_ = before_read_(read_);
  char* into = nullptr;
  if (status_.ok() && buffers_ != nullptr) {
    into = buffers_->NextBuffer();
  } else if (status_.ok()) {
    if (!buffer_) buffer_.reset(new (std::nothrow) char[kBufferSize]);
    into = buffer_.get();
  }
  if (status_.ok() && into == nullptr) status_ = Status(ErrorKind::kNoMemory, name_);
  std::size_t got = 0;
  if (status_.ok()) status_ = ReadFully(*file_, into, kBufferSize, &got, name_);
  if (!status_.ok()) {
    eof_ = true;
    pos_ = end_ = nullptr;
    return false;
  }
  read_ += got;
  pos_ = into;
  end_ = pos_ + got;
  window_ = scan::Window();  // the same memory may hold other bytes now
  if (got < kBufferSize) eof_ = true;
  if (buffers_ != nullptr) buffers_->Filled(got, eof_);
  return got > 0;
}

bool ItemReader::AtEnd() {
  for (;;) {
    while (pos_ < end_) {
      const auto byte = static_cast<unsigned char>(*pos_);
      if (byte == kEndOfData) return true;
      if (byte > kLastBlank) return false;
      if (byte == '\n') ++next_line_;
      ++pos_;
    }
    if (!Fill()) return true;
  }
}

std::string_view ItemReader::ReadLine() {
  line_number_ = next_line_;
  const char* const from = pos_;
  scan::Marks marks;
#if defined(VORKELAN_SCAN_SSE2)
  bool cr_at_end = false, cr_inside = false;
  if (const char* const lf =
          scan::FindLineFeedInWindows(from, end_, &window_, &cr_at_end, &cr_inside, &marks)) {
    may_hold_nul_ = marks.nul;
    may_hold_high_ = marks.high;
    pos_ = lf + 1;
    ++next_line_;
    line_end_ = lf > from && lf[-1] == '\r' ? LineEnd::kCrLf : LineEnd::kLf;
    if (!cr_inside) {
      return std::string_view(from, static_cast<std::size_t>(lf - from - (cr_at_end ? 1 : 0)));
    }
    scratch_.clear();
    AppendWithoutCr(scratch_, from, lf);
    return scratch_;
  }
#endif
  const char* cr;
  const char* const lf = scan::FindLineFeed(from, end_, &cr, &marks);
  if (lf == nullptr) return TakeLongLine();
  may_hold_nul_ = marks.nul;
  may_hold_high_ = marks.high;

  pos_ = lf + 1;
  ++next_line_;
  line_end_ = lf > from && lf[-1] == '\r' ? LineEnd::kCrLf : LineEnd::kLf;
  // Most lines end in CR LF: leaving that CR out of the view saves copying
  // every line; only a CR elsewhere needs the copy.
  if (cr == nullptr) return std::string_view(from, static_cast<std::size_t>(lf - from));
  if (cr == lf - 1) return std::string_view(from, static_cast<std::size_t>(cr - from));
  scratch_.clear();
  AppendWithoutCr(scratch_, from, lf);
  return scratch_;
}

// The line runs past the data held, so it is gathered read by read.
std::string_view ItemReader::Peek(bool* to_end) {
  if (pos_ == end_) Fill();
  *to_end = eof_ || file_ == nullptr;
  return std::string_view(pos_, static_cast<std::size_t>(end_ - pos_));
}

long long ItemReader::SkipEndOfData() {
  if (pos_ == end_ || static_cast<unsigned char>(*pos_) != kEndOfData) return 0;
  ++pos_;
  return next_line_;
}

std::string_view ItemReader::TakeLongLine() {
  scratch_.clear();
  may_hold_nul_ = may_hold_high_ = true;  // not worth looking for
  // A line a string can't hold (on a 32-bit system, one of 1 GiB), or
  // the address space can't (a 32-bit Windows program has 2 GiB, which
  // runs out well before that), stops the reader rather than come out cut
  // off.
  const auto too_long = [this] {
    std::string().swap(scratch_);
    status_ = Status::LineTooLong(name_, line_number_);
    eof_ = true;
    pos_ = end_ = nullptr;
    return std::string_view(scratch_);
  };
  bool cr_before = false;  // the byte before pos_, of the read before
  for (;;) {
    const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
    const char* const at = lf ? static_cast<const char*>(lf) : end_;
    const auto more = static_cast<std::size_t>(at - pos_);
    if (more > scratch_.max_size() - scratch_.size()) return too_long();
    try {
      AppendWithoutCr(scratch_, pos_, at);
    } catch (const std::bad_alloc&) {
      return too_long();
    }
    if (lf != nullptr) {
      line_end_ = (at > pos_ ? at[-1] == '\r' : cr_before) ? LineEnd::kCrLf : LineEnd::kLf;
      pos_ = at + 1;
      ++next_line_;
      return scratch_;
    }
    if (end_ > pos_) cr_before = end_[-1] == '\r';
    pos_ = end_;
    line_end_ = LineEnd::kNone;
    if (!Fill()) return scratch_;
  }
}

Status ItemReader::Close() {
  Status status;
  if (owned_) {
    status = owned_->Close().WithFile(name_);
    owned_.reset();
  }
  file_ = nullptr;
  return status;
}

// ---------------------------------------------------------------- writer

ItemWriter::ItemWriter() = default;
ItemWriter::~ItemWriter() = default;

Status ItemWriter::Open(const std::filesystem::path& path, Env* env) {
  if (env == nullptr) env = Env::Default();
  const Status status = env->OpenForWrite(path, &owned_).WithFile(path);
  if (!status.ok()) return status;
  return Attach(owned_.get(), path);
}

Status ItemWriter::Attach(File* file, std::filesystem::path name, Mode mode) {
  background_.reset();
  file_ = file;
  name_ = std::move(name);
  used_ = 0;
  flushed_ = 0;
  status_ = Status();
  if (!buffer_) buffer_ = NewBlockBuffer(kBufferSize + kOverrun);
  if (!buffer_) {
    file_ = nullptr;
    status_ = Status(ErrorKind::kNoMemory, name_);
    return status_;
  }
  if (mode == Mode::kBackground) {
    try {
      background_ = std::make_unique<BackgroundWriter>(*file, name_, kBufferSize + kOverrun,
                                                       kBackgroundBuffers);
    } catch (const std::system_error&) {
      // No thread to be had, under a limit on threads or memory: the same
      // bytes, written inline.
    } catch (const std::bad_alloc&) {
    }
  }
  return Status();
}

void ItemWriter::HandOver(std::size_t n) {
  // Forget the bytes handed over even if writing them fails, so that a
  // caller who goes on never writes them twice.
  const std::size_t rest = used_ - n;
  used_ = 0;
  if (background_ && status_.ok()) {
    // The writing thread only reads a buffer, and gives it back only through
    // Submit(), so the rest can still be taken from it afterwards; the
    // buffer given back may be this very one, written already, hence memmove.
    const char* const full = buffer_.get();
    status_ = background_->Submit(buffer_, n);
    std::memmove(buffer_.get(), full + n, rest);
  } else {
    // After a failure nothing more reaches the file; the bytes are dropped.
    if (status_.ok()) status_ = WriteFully(*file_, buffer_.get(), n, name_);
    std::memmove(buffer_.get(), buffer_.get() + n, rest);
  }
  used_ = rest;
  flushed_ += n;
}

Status ItemWriter::Flush() {
  if (file_ == nullptr) return status_;
  if (used_ > 0) HandOver(used_);
  if (background_ && status_.ok()) status_ = background_->Drain();
  return status_;
}

void ItemWriter::Append(const char* data, std::size_t n) {
  while (n > 0) {
    const std::size_t take = std::min(n, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
    if (used_ == kBufferSize) HandOver(kBufferSize);
  }
}

// A huge line: copied over in parts.
void ItemWriter::WriteHugeLine(const std::string_view* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Append(pieces[i].data(), pieces[i].size());
  Append("\r\n", 2);
}

Status ItemWriter::Close() {
  Status status = Flush();
  background_.reset();
  if (owned_) {
    const Status closed = owned_->Close().WithFile(name_);
    if (status.ok()) status = closed;
    owned_.reset();
  }
  file_ = nullptr;
  return status;
}

}  // namespace vorkelan
