#include "item_file.h"

#include <chrono>
#include <thread>

#include "file_io.h"

namespace vorkelan {

using std::filesystem::path;

Status LockedItemFile::Open() {
  Status status = OpenItemFile(env_, target_, /*for_update=*/true, &file_, &info_);
  // A program that has the file open and shuts out writers (Windows) still
  // lets it be read: that makes it a write failure, found after reading.
  if (IsPermissionDenial(status) || status.kind() == ErrorKind::kLocked) {
    why_not_writable_ = status;
    status = OpenItemFile(env_, target_, /*for_update=*/false, &file_, &info_);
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
    status = file_->Lock(LockRange::kIntent, LockMode::kExclusive);
    if (!status.ok()) return status;
  }
  return file_->Lock(LockRange::kData, LockMode::kShared);
}

Status LockedItemFile::LockToChange() {
  // Another program reading the file holds a shared lock on it for a
  // moment; that is worth a short wait rather than failing at once.
  constexpr int kAttempts = 20;
  constexpr auto kPause = std::chrono::milliseconds(50);
  for (int attempt = 1;; ++attempt) {
    const Status status =
        file_->Lock(LockRange::kData, LockMode::kExclusive);
    if (status.kind() != ErrorKind::kLocked || attempt == kAttempts) {
      if (!status.ok()) return status;
      break;
    }
    std::this_thread::sleep_for(kPause);
  }
  return CheckUnchanged();
}

Status LockedItemFile::CheckUnchanged() {
  FileInfo open_now;
  Status status = file_->Stat(&open_now);
  if (!status.ok()) return status;
  FileInfo named_now;
  status = env_.Stat(target_, &named_now);
  if (status.kind() == ErrorKind::kNotFound ||
      (status.ok() && !(open_now.SameVersionAs(info_) && named_now.SameVersionAs(info_)))) {
    return Status(ErrorKind::kChanged, target_);
  }
  return status;
}

// The file to read from, open under a shared lock, which keeps writers out
// for as long as it is open; never the converter's own lock.
Status OpenForReading(Env& env, const path& name, std::unique_ptr<File>* file,
                      FileInfo* info) {
  Status status = OpenItemFile(env, name, /*for_update=*/false, file, info);
  if (status.ok()) {
    status = (*file)->Lock(LockRange::kData, LockMode::kShared);
  }
  return status.WithFile(name);
}

}  // namespace vorkelan
