// The item file as the conversion holds it: open and locked against a
// second converter and against writers, or open to be read only, under a
// shared lock.
#ifndef VORKELAN_SRC_ITEM_FILE_H_
#define VORKELAN_SRC_ITEM_FILE_H_

#include <filesystem>
#include <memory>
#include <utility>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// The item file, open and locked: by this converter's intent lock against a
// second converter, and by a shared data lock against writers. It knows
// whether it may be written and can tell whether it is still unchanged.
class LockedItemFile final {
 public:
  LockedItemFile(Env& env, std::filesystem::path target) : env_(env), target_(std::move(target)) {}
  LockedItemFile(const LockedItemFile&) = delete;
  LockedItemFile& operator=(const LockedItemFile&) = delete;

  // Opens the file and takes the locks; finds out whether it may be
  // written, which needs no writing.
  Status Open();

  File& file() { return *file_; }
  const FileInfo& info() const { return info_; }
  // Ok when the file may be written; else why not.
  const Status& why_not_writable() const { return why_not_writable_; }

  // Before the file is replaced or overwritten: takes the exclusive data
  // lock and makes sure it is still the file that was read, unchanged.
  Status LockToChange();

  // Where the platform's Replace() wants the target closed, closes it.
  Status CloseForReplace() {
    if (!env_.ReplaceNeedsTargetClosed()) return Status();
    return file_->Close();
  }

  Status Close() { return file_->Close(); }

 private:
  Status CheckUnchanged();

  Env& env_;
  const std::filesystem::path target_;
  std::unique_ptr<File> file_;
  FileInfo info_;             // the file as it was when opened
  Status why_not_writable_;
};

// The file to read from, open under a shared lock, which keeps writers out
// for as long as it is open; never the converter's own lock.
Status OpenForReading(Env& env, const std::filesystem::path& name, std::unique_ptr<File>* file,
                      FileInfo* info);

}  // namespace vorkelan

#endif  // VORKELAN_SRC_ITEM_FILE_H_
