// The one place where a call cut short by a signal is made again.
//
// An Env reports such a call raw, as ErrorKind::kInterrupted (EINTR on
// POSIX; no Win32 error means it). RetryingEnv wraps an Env, and every File
// it opens, and makes each call cut short again until it is not. The
// library puts one around whatever Env it is given, at each entry point, and
// Env::Default() is one; so the code above never sees kInterrupted, and an
// Env of a caller's own, a test's fault-injecting double among them, needn't
// retry anything.
//
// Every call is safe to make again after kInterrupted:
// - a read or write cut short moved nothing (one that moved some bytes
//   reports their count instead); short ones are the byte layer's
//   (ReadFully(), WriteFully());
// - looks, seeks, truncations, syncs, locks, notes and metadata leave the
//   same state when made twice;
// - Close() has let go of the handle whatever it reports, and closing twice
//   is ok, so its repeat closes nothing a second time (on Linux close(2)
//   itself is never repeated: see PosixFile::Close());
// - a removal or rename cut short may still have been made (by a network or
//   FUSE file system that finished it): removing a file no longer there is
//   no failure, and a rename's repeat that finds its file gone takes it as
//   made (see Replace()).
#ifndef VORKELAN_SRC_RETRYING_ENV_H_
#define VORKELAN_SRC_RETRYING_ENV_H_

#include <filesystem>
#include <memory>
#include <vector>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// A File whose calls cut short are made again. Owns the File it wraps, or,
// for one a caller holds (a standard stream), only borrows it.
class RetryingFile final : public File {
 public:
  explicit RetryingFile(std::unique_ptr<File> owned);
  // REQUIRES: `borrowed` outlives this.
  explicit RetryingFile(File& borrowed);

  File& base() { return base_; }

  Status Read(char* buf, std::size_t n, std::size_t* got) override;
  Status Write(const char* buf, std::size_t n, std::size_t* written) override;
  Status Seek(std::uint64_t offset) override;
  Status Truncate(std::uint64_t size) override;
  Status Stat(FileInfo* info) override;
  Status Lock(LockRange range, LockMode mode) override;
  Status Sync() override;
  Status Close() override;
  Status ReadNote(std::string* note, bool* kept) override;
  Status WriteNote(const std::string& note, bool* kept) override;
  Status RemoveNote() override;
  Status Reserve(std::uint64_t size) override;
  Status HasHoleBefore(std::uint64_t end, bool* hole) override;

 private:
  const std::unique_ptr<File> owned_;
  File& base_;
};

// An Env whose calls, and those of the Files it opens, cut short are made
// again.
class RetryingEnv final : public Env {
 public:
  // Wraps `base`, or Env::Default() where it is null. A RetryingEnv given is
  // looked through, so that a call is made again by one wrapper only.
  // REQUIRES: `base` outlives this.
  explicit RetryingEnv(Env* base);

  Env& base() { return *base_; }

  Status Stat(const std::filesystem::path& path, FileInfo* info) override;
  Status ResolvePath(const std::filesystem::path& path,
                     std::filesystem::path* resolved) override;
  Status OpenForRead(const std::filesystem::path& path, std::unique_ptr<File>* file) override;
  Status OpenForUpdate(const std::filesystem::path& path, std::unique_ptr<File>* file) override;
  Status OpenForWrite(const std::filesystem::path& path, std::unique_ptr<File>* file) override;
  Status CreateTemp(const std::filesystem::path& dir, const std::filesystem::path& prefix,
                    std::unique_ptr<File>* file, std::filesystem::path* name) override;
  // Hands `base` the Files it opened itself.
  Status CopyMetadata(File& from, File& to) override;
  bool CanGiveOwnerOf(const FileInfo& info, const std::filesystem::path& dir) override;
  // A rename cut short whose repeat finds `from` gone, and `to` there, was
  // made.
  Status Replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool ReplaceNeedsTargetClosed() const override;
  bool AllowsConcurrentCalls() const override;
  Status Remove(const std::filesystem::path& path) override;
  void KeepAfterSignal(const std::filesystem::path& name) override;
  Status StateDir(bool create, std::filesystem::path* dir) override;
  Status OpenLeftover(const std::filesystem::path& path, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* file) override;
  Status OpenFolder(const std::filesystem::path& dir, std::unique_ptr<Folder>* folder) override;
  Status OpenStateFolder(bool create, std::unique_ptr<Folder>* folder) override;
  Status SyncDir(const std::filesystem::path& dir) override;
  Status GetChildren(const std::filesystem::path& dir,
                     std::vector<std::filesystem::path>* names) override;
  Status RemoveUnheld(const std::filesystem::path& path, bool* removed) override;

 private:
  Env* const base_;
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_RETRYING_ENV_H_
