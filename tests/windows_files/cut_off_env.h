// A Windows file system on which a rewrite in place is cut off part-way, as
// by a machine going down while the new contents are copied over the file.
#ifndef VORKELAN_TESTS_WINDOWS_CUT_OFF_ENV_H_
#define VORKELAN_TESTS_WINDOWS_CUT_OFF_ENV_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan::testing {

// A File whose writes fail once `allowed` bytes have gone in.
class CutOffFile final : public File {
 public:
  // Takes ownership of the wrapped file; `allowed` is the total number of bytes that writes
  // through this wrapper may put in, counted from zero at construction.
  CutOffFile(std::unique_ptr<File> base, std::uint64_t allowed)
      : base_(std::move(base)), allowed_(allowed) {}
  Status Read(char* buf, std::size_t n, std::size_t* got) override { return base_->Read(buf, n, got); }
  // A write that would cross the limit is refused whole, before the wrapped file sees it, so none
  // of its bytes go in. For example, with `allowed` 10 and 8 bytes written, a 5-byte write gives
  // 13 > 10 and fails with kIo, and the file keeps only the first 8 bytes.
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
    if (written_ + n > allowed_) return Status(ErrorKind::kIo, std::filesystem::path(), 0, "cut off");
    const Status status = base_->Write(buf, n, written);
    // Counts only what the wrapped file reports as written, so a short write uses up less of the
    // limit than `n`.
    written_ += *written;
    return status;
  }
  // Seeking and truncating leave the count alone: the limit is on bytes written through this
  // handle, wherever in the file they land.
  Status Seek(std::uint64_t offset) override { return base_->Seek(offset); }
  Status Truncate(std::uint64_t size) override { return base_->Truncate(size); }
  Status Stat(FileInfo* info) override { return base_->Stat(info); }
  Status Lock(LockRange range, LockMode mode) override { return base_->Lock(range, mode); }
  Status Sync() override { return base_->Sync(); }
  Status Close() override { return base_->Close(); }
  Status ReadNote(std::string* note, bool* kept) override { return base_->ReadNote(note, kept); }
  Status WriteNote(const std::string& note, bool* kept) override {
    return base_->WriteNote(note, kept);
  }
  Status RemoveNote() override { return base_->RemoveNote(); }
  Status Reserve(std::uint64_t size) override { return base_->Reserve(size); }

 private:
  std::unique_ptr<File> base_;
  const std::uint64_t allowed_;
  // Running total of bytes accepted by the wrapped file; never reset, so one handle gets one
  // budget.
  std::uint64_t written_ = 0;
};

// The platform's Env, except that the file `victim`, opened for update,
// takes only `allowed` bytes, as if the machine went down part-way through
// copying the new contents over it, and that the folder `refusing` takes no
// new files.
class CutOffEnv final : public Env {
 public:
  CutOffEnv(std::filesystem::path victim, std::uint64_t allowed, std::filesystem::path refusing)
      : victim_(std::move(victim)), allowed_(allowed), refusing_(std::move(refusing)) {}

  Status Stat(const std::filesystem::path& p, FileInfo* info) override { return base_.Stat(p, info); }
  Status ResolvePath(const std::filesystem::path& p, std::filesystem::path* r) override {
    return base_.ResolvePath(p, r);
  }
  Status OpenForRead(const std::filesystem::path& p, std::unique_ptr<File>* f) override {
    return base_.OpenForRead(p, f);
  }
  // Only a successful open is wrapped. std::filesystem::equivalent compares file identity, so any
  // spelling of the victim's path matches; with the error_code overload a failure counts as "not
  // the victim". Any other file, and any failed open, is handed back as the platform made it, with
  // its status.
  Status OpenForUpdate(const std::filesystem::path& p, std::unique_ptr<File>* f) override {
    std::unique_ptr<File> file;
    const Status status = base_.OpenForUpdate(p, &file);
    std::error_code error;
    if (status.ok() && std::filesystem::equivalent(p, victim_, error)) {
      *f = std::make_unique<CutOffFile>(std::move(file), allowed_);
    } else {
      *f = std::move(file);
    }
    return status;
  }
  Status OpenForWrite(const std::filesystem::path& p, std::unique_ptr<File>* f) override {
    return base_.OpenForWrite(p, f);
  }
  Status CreateTemp(const std::filesystem::path& dir, const std::filesystem::path& prefix,
                    std::unique_ptr<File>* f, std::filesystem::path* name) override {
    std::error_code error;
    // A temporary file in the refusing folder fails with kAccessDenied before the platform is
    // asked, so no file is made and `*f` and `*name` are left as they were.
    if (std::filesystem::equivalent(dir, refusing_, error)) return Status(ErrorKind::kAccessDenied, dir);
    return base_.CreateTemp(dir, prefix, f, name);
  }
  Status CopyMetadata(File& from, File& to) override { return base_.CopyMetadata(from, to); }
  Status Replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return base_.Replace(from, to);
  }
  // Passes on the platform's answers, so code under test takes the same branches as it would
  // without the wrapper.
  bool ReplaceNeedsTargetClosed() const override { return base_.ReplaceNeedsTargetClosed(); }
  bool AllowsConcurrentCalls() const override { return base_.AllowsConcurrentCalls(); }
  Status Remove(const std::filesystem::path& p) override { return base_.Remove(p); }
  Status SyncDir(const std::filesystem::path& dir) override { return base_.SyncDir(dir); }
  Status GetChildren(const std::filesystem::path& dir, std::vector<std::filesystem::path>* names) override {
    return base_.GetChildren(dir, names);
  }
  Status RemoveUnheld(const std::filesystem::path& p, bool* removed) override {
    return base_.RemoveUnheld(p, removed);
  }
  void KeepAfterSignal(const std::filesystem::path& name) override { base_.KeepAfterSignal(name); }
  Status StateDir(bool create, std::filesystem::path* dir) override { return base_.StateDir(create, dir); }
  Status OpenLeftover(const std::filesystem::path& p, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* f) override {
    return base_.OpenLeftover(p, hold, owner, f);
  }

 private:
  // Bound once to the platform's Env; every call not changed above goes straight to it.
  Env& base_ = *Env::Default();
  const std::filesystem::path victim_;
  const std::uint64_t allowed_;
  const std::filesystem::path refusing_;
};

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_WINDOWS_CUT_OFF_ENV_H_
