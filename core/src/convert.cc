#include "vorkelan/convert.h"

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "internal.h"
#include "vorkelan/env.h"
#include "vorkelan/item_io.h"

namespace vorkelan {

Status OpenItemFile(Env& env, const std::filesystem::path& path, bool for_update,
                    std::unique_ptr<File>* file, FileInfo* info) {
  Status status = Retrying([&] { return env.Stat(path, info); });
  if (!status.ok()) return status.WithFile(path);
  if (info->type != FileInfo::Type::kRegular) {
    return Status(ErrorKind::kNotRegular, path);
  }
  status = Retrying([&] {
    return for_update ? env.OpenForUpdate(path, file) : env.OpenForRead(path, file);
  });
  if (!status.ok()) return status.WithFile(path);
  status = Retrying([&] { return (*file)->Stat(info); });
  if (status.ok() && info->type != FileInfo::Type::kRegular) {
    status = Status(ErrorKind::kNotRegular, path);
  }
  if (!status.ok()) file->reset();
  return status.WithFile(path);
}

namespace {

// Names longer than this get a temporary file of a fixed short name, so that
// the temporary name never exceeds the file system's limit.
constexpr std::size_t kMaxNameInTempName = 200;

bool IsPermissionDenial(const Status& status) {
  return status.kind() == ErrorKind::kAccessDenied ||
         status.kind() == ErrorKind::kReadOnly;
}

// What one pass over the lines met: a failure of reading or splitting, and
// a failure of writing (after which the pass read on without writing).
struct PassResult {
  Status read_error;
  Status write_error;
};

// Converts every line of `reader` into `writer`. A write failure does not
// stop the pass: reading goes on to the end, because a line that can't be
// read or split anywhere in the file makes the conversion a read failure,
// whatever happened to writing. A null `writer` only checks the lines.
PassResult ConvertLines(ItemReader& reader, ItemWriter* writer,
                        std::string_view date, const std::filesystem::path& name) {
  PassResult result;
  try {
    while (!reader.AtEnd()) {
      const std::string_view line = reader.ReadLine();
      try {
        ConvertLine(line, date, writer, reader.line_number(), name);
      } catch (const Failure& failure) {
        if (failure.status().kind() == ErrorKind::kSemicolonLine) throw;
        result.write_error = failure.status();
        writer = nullptr;
      }
    }
  } catch (const Failure& failure) {
    result.read_error = failure.status();
  } catch (const std::bad_alloc&) {
    result.read_error = Status(ErrorKind::kNoMemory, name);
  }
  return result;
}

// Removes the temporary file on every way out, unless it has become the
// item file.
class TempFile final {
 public:
  explicit TempFile(Env& env) : env_(env) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (name_.empty()) return;
    file_.reset();  // Windows can't remove an open file
    Retrying([&] { return env_.Remove(name_); });
  }

  Status Create(const std::filesystem::path& target) {
    std::filesystem::path prefix = ".";
    if (target.filename().native().size() <= kMaxNameInTempName) {
      prefix += target.filename();
    }
    prefix += ".vorkelan-";
    return Retrying([&] { return env_.CreateTemp(target.parent_path(), prefix, &file_, &name_); });
  }

  File& file() { return *file_; }
  const std::filesystem::path& name() const { return name_; }

  // The file has replaced the item file; nothing is left to remove.
  void Release() {
    file_.reset();
    name_.clear();
  }

 private:
  Env& env_;
  std::unique_ptr<File> file_;
  std::filesystem::path name_;
};

class Conversion final {
 public:
  Conversion(Env& env, std::filesystem::path path, std::string date)
      : env_(env), path_(std::move(path)), date_(std::move(date)) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  ConvertResult Run();

 private:
  ConvertResult ReadFailed(Status status) const {
    return {ConvertOutcome::ReadFailed, status.WithFile(target_)};
  }
  ConvertResult WriteFailed(Status status) const {
    return {ConvertOutcome::WriteFailed, status.WithFile(target_)};
  }

  Status Open();
  ConvertResult ReadOnlyCheck(Status why_not_writable);
  ConvertResult ThroughTempFile(TempFile& temp);
  ConvertResult InPlace();
  Status ExclusiveLock();
  Status CheckUnchanged();
  Status Restore(const std::string& original);

  Env& env_;
  const std::filesystem::path path_;
  const std::string date_;
  std::filesystem::path target_;  // path_ with its links resolved
  std::unique_ptr<File> item_;
  FileInfo info_;             // the item file as it was when opened
  Status why_not_writable_;  // ok when the item file may be written
};

ConvertResult Conversion::Run() {
  Status status = Retrying([&] { return env_.ResolvePath(path_, &target_); });
  if (!status.ok()) {
    target_ = path_;
    return ReadFailed(status);
  }
  status = Open();
  if (!status.ok()) return ReadFailed(status);

  if (!why_not_writable_.ok()) return ReadOnlyCheck(why_not_writable_);
  // Renaming a new file over one with several names would split them apart.
  if (info_.links > 1) return InPlace();

  TempFile temp(env_);
  status = temp.Create(target_);
  if (IsPermissionDenial(status)) return InPlace();  // the folder refuses it
  if (!status.ok()) return ReadOnlyCheck(status);
  return ThroughTempFile(temp);
}

// Opens the item file and takes the locks; finds out whether it may be
// written, which needs no writing.
Status Conversion::Open() {
  Status status = OpenItemFile(env_, target_, /*for_update=*/true, &item_, &info_);
  // A program that has the file open and shuts out writers (Windows) still
  // lets it be read: that makes it a write failure, found after reading.
  if (IsPermissionDenial(status) || status.kind() == ErrorKind::kLocked) {
    why_not_writable_ = status;
    status = OpenItemFile(env_, target_, /*for_update=*/false, &item_, &info_);
  }
  if (!status.ok()) return status;
  // A file without any write bit was made read-only on purpose; replacing
  // it by rename would go round that even where the process may write it.
  if (why_not_writable_.ok() && info_.read_only) {
    why_not_writable_ = Status(ErrorKind::kReadOnly, target_);
  }
  // The converter's own lock comes first: a second converter of the file
  // must give up before it holds anything that could stop the first one
  // from taking its exclusive lock for the replace.
  if (why_not_writable_.ok()) {
    status = Retrying([&] { return item_->Lock(LockRange::kIntent, LockMode::kExclusive); });
    if (!status.ok()) return status;
  }
  return Retrying([&] { return item_->Lock(LockRange::kData, LockMode::kShared); });
}

// The file can't be written, yet a line that can't be read still makes it a
// read failure, so every line is checked first.
ConvertResult Conversion::ReadOnlyCheck(Status why_not_writable) {
  ItemReader reader;
  reader.Attach(item_.get(), target_);
  const PassResult pass = ConvertLines(reader, nullptr, date_, target_);
  if (!pass.read_error.ok()) return ReadFailed(pass.read_error);
  return WriteFailed(why_not_writable);
}

// Another program reading the file holds a shared lock on it for a moment;
// that is worth a short wait rather than failing at once.
Status Conversion::ExclusiveLock() {
  constexpr int kAttempts = 20;
  constexpr auto kPause = std::chrono::milliseconds(50);
  for (int attempt = 1;; ++attempt) {
    const Status status =
        Retrying([&] { return item_->Lock(LockRange::kData, LockMode::kExclusive); });
    if (status.kind() != ErrorKind::kLocked || attempt == kAttempts) return status;
    std::this_thread::sleep_for(kPause);
  }
}

// Before the item file is replaced or overwritten, it must still be the file
// that was read, unchanged.
Status Conversion::CheckUnchanged() {
  FileInfo open_now;
  Status status = Retrying([&] { return item_->Stat(&open_now); });
  if (!status.ok()) return status;
  FileInfo named_now;
  status = Retrying([&] { return env_.Stat(target_, &named_now); });
  if (status.kind() == ErrorKind::kNotFound ||
      (status.ok() && !(open_now.SameVersionAs(info_) && named_now.SameVersionAs(info_)))) {
    return Status(ErrorKind::kChanged, target_);
  }
  return status;
}

ConvertResult Conversion::ThroughTempFile(TempFile& temp) {
  ItemReader reader;
  reader.Attach(item_.get(), target_);
  ItemWriter writer;
  writer.Attach(&temp.file(), temp.name(),
                env_.AllowsConcurrentCalls() ? ItemWriter::Mode::kBackground
                                             : ItemWriter::Mode::kInline);
  const PassResult pass = ConvertLines(reader, &writer, date_, target_);
  if (!pass.read_error.ok()) return ReadFailed(pass.read_error);
  if (!pass.write_error.ok()) return WriteFailed(pass.write_error);

  try {
    writer.Flush();
  } catch (const Failure& failure) {
    return WriteFailed(failure.status());
  }
  Status status = Retrying([&] { return env_.CopyMetadata(*item_, temp.file()); });
  if (status.ok()) status = Retrying([&] { return temp.file().Sync(); });
  if (status.ok()) status = Retrying([&] { return temp.file().Close(); });
  if (status.ok()) status = ExclusiveLock();
  if (status.ok()) status = CheckUnchanged();
  if (status.ok() && env_.ReplaceNeedsTargetClosed()) {
    status = Retrying([&] { return item_->Close(); });
  }
  if (status.ok()) status = Retrying([&] { return env_.Replace(temp.name(), target_); });
  if (!status.ok()) return WriteFailed(status);
  temp.Release();

  // The new contents are in place; only their name may not be durable yet.
  status = Retrying([&] { return env_.SyncDir(target_.parent_path()); });
  if (!status.ok()) return WriteFailed(status);
  item_->Close();  // a read handle: nothing of ours can be lost in closing it
  return {ConvertOutcome::Converted, Status()};
}

// Rewrites the item file through its own handle. Its old bytes are held in
// memory first, so that a failure part-way can put them back.
ConvertResult Conversion::InPlace() {
  std::string original;
  if (info_.size >= original.max_size()) {
    return ReadFailed(Status(ErrorKind::kNoMemory, target_));
  }
  try {
    original.resize(static_cast<std::size_t>(info_.size));
    original.resize(ReadFully(*item_, original.data(), original.size(), target_));
    char probe;  // the file may have grown since it was measured
    if (ReadFully(*item_, &probe, 1, target_) != 0) {
      return WriteFailed(Status(ErrorKind::kChanged, target_));
    }
  } catch (const Failure& failure) {
    return ReadFailed(failure.status());
  } catch (const std::bad_alloc&) {
    return ReadFailed(Status(ErrorKind::kNoMemory, target_));
  }
  ItemReader source;
  source.AttachMemory(original, target_);
  const PassResult check = ConvertLines(source, nullptr, date_, target_);
  if (!check.read_error.ok()) return ReadFailed(check.read_error);

  Status status = ExclusiveLock();
  if (status.ok()) status = CheckUnchanged();
  if (status.ok()) status = Retrying([&] { return item_->Seek(0); });
  if (!status.ok()) return WriteFailed(status);

  // From the first byte written until the new bytes are complete or the old
  // ones back, the file is half rewritten: a Ctrl-C or SIGTERM that would
  // end the program now waits until that is over.
  HoldTerminationSignals hold;
  ItemWriter writer;
  writer.Attach(item_.get(), target_);
  source.AttachMemory(original, target_);
  status = ConvertLines(source, &writer, date_, target_).write_error;
  if (status.ok()) {
    try {
      writer.Flush();
    } catch (const Failure& failure) {
      status = failure.status();
    }
  }
  if (status.ok()) status = Retrying([&] { return item_->Truncate(writer.size()); });
  if (status.ok()) status = Retrying([&] { return item_->Sync(); });
  if (!status.ok()) {
    const Status restored = Restore(original);
    return WriteFailed(restored.ok() ? status : restored);
  }
  item_->Close();
  return {ConvertOutcome::Converted, Status()};
}

Status Conversion::Restore(const std::string& original) {
  Status status = Retrying([&] { return item_->Seek(0); });
  if (status.ok()) {
    try {
      WriteFully(*item_, original.data(), original.size(), target_);
    } catch (const Failure& failure) {
      status = failure.status();
    }
  }
  if (status.ok()) status = Retrying([&] { return item_->Truncate(original.size()); });
  if (status.ok()) status = Retrying([&] { return item_->Sync(); });
  if (status.ok()) return status;
  return Status(ErrorKind::kRestoreFailed, target_, status.os_error(),
                status.Describe());
}

}  // namespace

ConvertResult ConvertFile(const std::filesystem::path& path,
                          const ConvertOptions& options) {
  Env& env = options.env != nullptr ? *options.env : *Env::Default();
  try {
    const CivilDate today = options.today ? options.today() : LocalToday();
    Conversion conversion(env, path, std::to_string(DateNumber(today)));
    return conversion.Run();
  } catch (const Failure& failure) {
    // Each half catches the failures of its reads and writes; what gets this
    // far came from the clock or from setting up buffers, before anything
    // was written.
    return {ConvertOutcome::ReadFailed, failure.status().WithFile(path)};
  } catch (const std::bad_alloc&) {
    return {ConvertOutcome::ReadFailed, Status(ErrorKind::kNoMemory, path)};
  } catch (const std::exception& error) {
    return {ConvertOutcome::ReadFailed,
            Status(ErrorKind::kOther, path, 0, error.what())};
  }
}

ConvertOutcome ConvertFile(const std::filesystem::path& path) {
  return ConvertFile(path, ConvertOptions{}).outcome;
}

}  // namespace vorkelan
