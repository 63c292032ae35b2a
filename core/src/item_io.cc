#include "vorkelan/item_io.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "background_writer.h"
#include "internal.h"
#include "scan.h"
#include "vorkelan/convert.h"

namespace vorkelan {

namespace {

constexpr unsigned char kEndOfData = 0x1A;
constexpr unsigned char kLastBlank = 0x20;

// A zero-byte write to a regular file is not an error by itself, but one
// that keeps happening would loop for ever.
constexpr int kMaxEmptyWrites = 100;

// In the background mode: enough buffers that the converting thread rarely
// waits for the writing one.
constexpr int kBackgroundBuffers = 4;

// A writer's buffer has room past ItemWriter::kBufferSize for a line that
// runs over its end, so that a line is composed in one go and yet every
// write but the last is exactly kBufferSize bytes, as writes that bypass the
// page cache want.
constexpr std::size_t kOverrun = std::size_t{64} << 10;

// Appends [from, to) to `out`, leaving out every CR.
void AppendWithoutCr(std::string& out, const char* from, const char* to) {
  while (from < to) {
    const void* cr = std::memchr(from, '\r', static_cast<std::size_t>(to - from));
    const char* stop = cr ? static_cast<const char*>(cr) : to;
    out.append(from, stop);
    from = stop + (cr ? 1 : 0);
  }
}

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

}  // namespace

std::size_t ReadFully(File& file, char* buf, std::size_t n,
                      const std::filesystem::path& name) {
  std::size_t total = 0;
  while (total < n) {
    std::size_t got = 0;
    const Status status = file.Read(buf + total, n - total, &got);
    if (status.kind() == ErrorKind::kInterrupted) continue;
    if (!status.ok()) throw Failure(status.WithFile(name));
    if (got == 0) break;
    total += got;
  }
  return total;
}

void WriteFully(File& file, const char* buf, std::size_t n,
                const std::filesystem::path& name) {
  int empty_writes = 0;
  while (n > 0) {
    std::size_t written = 0;
    const Status status = file.Write(buf, n, &written);
    if (status.kind() == ErrorKind::kInterrupted) continue;
    if (!status.ok()) throw Failure(status.WithFile(name));
    if (written == 0 && ++empty_writes > kMaxEmptyWrites) {
      throw Failure(Status(ErrorKind::kIo, name, 0, "write: nothing written"));
    }
    buf += written;
    n -= written;
  }
}

// ---------------------------------------------------------------- reader

ItemReader::~ItemReader() = default;

void ItemReader::Open(const std::filesystem::path& path, Env* env) {
  if (env == nullptr) env = Env::Default();
  FileInfo info;
  ThrowIfFailed(OpenItemFile(*env, path, /*for_update=*/false, &owned_, &info));
  ThrowIfFailed(
      Retrying([&] { return owned_->Lock(LockRange::kData, LockMode::kShared); }).WithFile(path));
  Attach(owned_.get(), path);
}

void ItemReader::Attach(File* file, std::filesystem::path name) {
  file_ = file;
  name_ = std::move(name);
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  pos_ = end_ = buffer_.get();
  eof_ = false;
  next_line_ = 1;
  line_number_ = 0;
}

void ItemReader::AttachMemory(std::string_view data, std::filesystem::path name) {
  file_ = nullptr;
  name_ = std::move(name);
  pos_ = data.data();
  end_ = data.data() + data.size();
  eof_ = true;
  next_line_ = 1;
  line_number_ = 0;
}

bool ItemReader::Fill() {
  if (file_ == nullptr || eof_) return false;
  const std::size_t got = ReadFully(*file_, buffer_.get(), kBufferSize, name_);
  pos_ = buffer_.get();
  end_ = pos_ + got;
  if (got < kBufferSize) eof_ = true;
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
  const char* cr;
  const char* const lf = scan::FindLineFeed(from, end_, &cr);
  if (lf == nullptr) return TakeLongLine();

  pos_ = lf + 1;
  ++next_line_;
  // Most lines end in CR LF: leaving that CR out of the view saves copying
  // every line; only a CR elsewhere needs the copy.
  if (cr == nullptr) return std::string_view(from, static_cast<std::size_t>(lf - from));
  if (cr == lf - 1) return std::string_view(from, static_cast<std::size_t>(cr - from));
  scratch_.clear();
  try {
    AppendWithoutCr(scratch_, from, lf);
  } catch (const std::bad_alloc&) {
    throw Failure(Status(ErrorKind::kNoMemory, name_));
  }
  return scratch_;
}

// The line runs past the data held, so it is gathered read by read.
std::string_view ItemReader::TakeLongLine() {
  scratch_.clear();
  try {
    for (;;) {
      const void* lf = std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_));
      if (lf != nullptr) {
        AppendWithoutCr(scratch_, pos_, static_cast<const char*>(lf));
        pos_ = static_cast<const char*>(lf) + 1;
        ++next_line_;
        return scratch_;
      }
      AppendWithoutCr(scratch_, pos_, end_);
      pos_ = end_;
      if (!Fill()) return scratch_;
    }
  } catch (const std::bad_alloc&) {
    throw Failure(Status(ErrorKind::kNoMemory, name_));
  }
}

void ItemReader::Close() {
  if (owned_) {
    const Status status = owned_->Close();
    owned_.reset();
    ThrowIfFailed(status.WithFile(name_));
  }
  file_ = nullptr;
}

// ---------------------------------------------------------------- writer

namespace {
constexpr std::align_val_t kBlockAlignment{4096};
}  // namespace

void BlockBufferDelete::operator()(char* p) const { ::operator delete[](p, kBlockAlignment); }

BlockBuffer NewBlockBuffer(std::size_t size) {
  return BlockBuffer(static_cast<char*>(::operator new[](size, kBlockAlignment)));
}

ItemWriter::ItemWriter() = default;
ItemWriter::~ItemWriter() = default;

void ItemWriter::Open(const std::filesystem::path& path, Env* env) {
  if (env == nullptr) env = Env::Default();
  ThrowIfFailed(env->OpenForWrite(path, &owned_).WithFile(path));
  Attach(owned_.get(), path);
}

void ItemWriter::Attach(File* file, std::filesystem::path name, Mode mode) {
  background_.reset();
  file_ = file;
  name_ = std::move(name);
  if (!buffer_) buffer_ = NewBlockBuffer(kBufferSize + kOverrun);
  used_ = 0;
  flushed_ = 0;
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
}

void ItemWriter::HandOver(std::size_t n) {
  // Forget the bytes handed over even if writing them fails, so that a
  // caller who goes on never writes them twice.
  const std::size_t rest = used_ - n;
  used_ = 0;
  if (background_) {
    // The writing thread only reads a buffer, and gives it back only through
    // Submit(), so the rest can still be taken from it afterwards; the
    // buffer given back may be this very one, written already, hence memmove.
    const char* const full = buffer_.get();
    background_->Submit(buffer_, n);
    std::memmove(buffer_.get(), full + n, rest);
  } else {
    WriteFully(*file_, buffer_.get(), n, name_);
    std::memmove(buffer_.get(), buffer_.get() + n, rest);
  }
  used_ = rest;
  flushed_ += n;
}

void ItemWriter::Flush() {
  if (used_ > 0) HandOver(used_);
  if (background_) background_->Drain();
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

void ItemWriter::WritePieces(const std::string_view* pieces, std::size_t count) {
  std::size_t total = 2;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
  if (total > kOverrun) {  // a huge line: copied over in parts
    for (std::size_t i = 0; i < count; ++i) Append(pieces[i].data(), pieces[i].size());
    Append("\r\n", 2);
    return;
  }
  // There is room: used_ < kBufferSize between calls.
  char* out = buffer_.get() + used_;
  for (std::size_t i = 0; i < count; ++i) {
    CopyPiece(out, pieces[i].data(), pieces[i].size());
    out += pieces[i].size();
  }
  out[0] = '\r';
  out[1] = '\n';
  used_ += total;
  if (used_ >= kBufferSize) HandOver(kBufferSize);
}

void ItemWriter::WriteLine(std::string_view line) { WritePieces(&line, 1); }

void ItemWriter::Close() {
  if (file_ != nullptr) Flush();
  background_.reset();
  if (owned_) {
    const Status status = owned_->Close();
    owned_.reset();
    ThrowIfFailed(status.WithFile(name_));
  }
  file_ = nullptr;
}

// ---------------------------------------------------------------- new lines

// ConvertLine is the conversion's inner loop; it lives beside the writer so
// that WritePieces, with its count of pieces known, is compiled into it.
//
// The new line only needs the first byte, the first four fields and the run
// of further fields as one piece (from after the fourth ';' through the
// last ';'), so it is composed from views of the old line without splitting
// it into strings. Fields 2 to 4 stand in the old line just as the new one
// wants them, ";x;y;z", so they go over as one piece, with a ';' added for
// each field the line lacks.
void ConvertLine(std::string_view line, std::string_view date,
                 ItemWriter* writer, long long line_number,
                 const std::filesystem::path& name) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* semicolons[4];
  const int found = scan::FindFirst(begin, end, ';', semicolons, 4);
  if (found > 0 && semicolons[0] == begin) {
    throw Failure(Status::SemicolonLine(name, line_number));
  }
  if (writer == nullptr) return;

  std::string_view fields;  // ";" Field1 ";" Field2 ";" Field3, as far as present
  if (found > 1) {
    fields = std::string_view(semicolons[0],
                              static_cast<std::size_t>(semicolons[found - 1] - semicolons[0]));
  }
  const std::string_view missing = std::string_view(";;;").substr(found > 1 ? found - 1 : 0);
  const bool has_field3 = found == 4 && semicolons[3] - semicolons[2] > 1;
  std::string_view more;
  if (found == 4) {
    const std::string_view tail(semicolons[3] + 1,
                                static_cast<std::size_t>(end - semicolons[3] - 1));
    const std::size_t last = tail.rfind(';');
    if (last != std::string_view::npos) more = tail.substr(0, last + 1);
  }
  const std::string_view pieces[] = {
      CategoryWord(found > 0 ? *begin : ' '), fields, missing,
      has_field3 ? ";a;" : ";n;", date, ";", more};
  writer->WritePieces(pieces, sizeof pieces / sizeof pieces[0]);
}

}  // namespace vorkelan
