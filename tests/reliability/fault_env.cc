/*
 * Wraps a base Env so a reliability test can record every filesystem call, fail a chosen one and
 * work out what a power cut could leave on disk. Every Env, FaultFile and FaultFolder operation
 * first goes through Enter, which logs the call, picks a fault by call number or by the nth call
 * of one Op, and returns it. Injected then turns that fault into an errno Status in place of the
 * real call. Once FollowDurability has run, each regular file is tracked by a model number keyed
 * on its inode. Writes, truncates and note edits pile up as unsynced changes until a Sync folds
 * them in, and before each call NoteCuts records several crash outcomes that cuts() returns and
 * Restore writes back to disk.
 */
#include "fault_env.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <utility>

#include "../test_util.h"

namespace vorkelan::testing {

// Gives a printable name for an Op; "?" is reached only for a value outside the enum's cases.
const char* OpName(Op op) {
  switch (op) {
    case Op::kStat: return "Env::Stat";
    case Op::kResolvePath: return "ResolvePath";
    case Op::kOpenForRead: return "OpenForRead";
    case Op::kOpenForUpdate: return "OpenForUpdate";
    case Op::kOpenForWrite: return "OpenForWrite";
    case Op::kCreateTemp: return "CreateTemp";
    case Op::kCopyMetadata: return "CopyMetadata";
    case Op::kReplace: return "Replace";
    case Op::kRemove: return "Remove";
    case Op::kSyncDir: return "SyncDir";
    case Op::kGetChildren: return "GetChildren";
    case Op::kRemoveUnheld: return "RemoveUnheld";
    case Op::kStateDir: return "StateDir";
    case Op::kOpenLeftover: return "OpenLeftover";
    case Op::kRead: return "Read";
    case Op::kWrite: return "Write";
    case Op::kSeek: return "Seek";
    case Op::kTruncate: return "Truncate";
    case Op::kFileStat: return "File::Stat";
    case Op::kLock: return "Lock";
    case Op::kSync: return "Sync";
    case Op::kClose: return "Close";
    case Op::kReadNote: return "ReadNote";
    case Op::kWriteNote: return "WriteNote";
    case Op::kRemoveNote: return "RemoveNote";
    case Op::kReserve: return "Reserve";
    case Op::kOpenFolder: return "OpenFolder";
    case Op::kFolderStat: return "Folder::Stat";
  }
  return "?";
}

// Names a Fault by its errno where it has one; kShort has none and is named "short".
const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "none";
    case Fault::kIo: return "EIO";
    case Fault::kNoSpace: return "ENOSPC";
    case Fault::kAccess: return "EACCES";
    case Fault::kShort: return "short";
    case Fault::kInterrupted: return "EINTR";
  }
  return "?";
}

// A File that reports each call to its FaultEnv before passing it on, and
// tells it of every change of the file's bytes for the power-cut model.
class FaultFile final : public File {
 public:
  // Counts the file in the env's live and total tallies; model is the power-cut model number that
  // Wrap picked.
  FaultFile(FaultEnv* env, std::unique_ptr<File> base, bool temp,
            std::filesystem::path name, int model)
      : env_(env), base_(std::move(base)), temp_(temp), name_(std::move(name)), model_(model) {
    ++env_->open_files_;
    ++env_->files_opened_;
  }
  // Close already took the file off the open count, so the count drops only if Close never ran;
  // each file leaves the count once.
  ~FaultFile() override {
    if (!closed_) --env_->open_files_;  // the base closes itself
  }

  // Hands out the wrapped file so FaultEnv::CopyMetadata can pass unwrapped files to the base Env.
  File& base() { return *base_; }

  // A short fault can only be chosen when at least two bytes are asked for, and it reads half of
  // them: n = 10 reads at most 5. Any other fault returns before the base is touched, so position_
  // stays put.
  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    Call call = MakeCall(Op::kRead);
    call.size = n;
    const Fault fault = env_->Enter(call, n >= 2);
    if (fault != Fault::kNone && fault != Fault::kShort) {
      return FaultEnv::Injected(fault, "read", name_);
    }
    const Status status = base_->Read(buf, fault == Fault::kShort ? n / 2 : n, got);
    position_ += *got;
    return status;
  }

  // After a short fault, n = 8 at position 100 writes at most 4 bytes and records a change of
  // those 4 bytes at offset 100, leaving position_ at 104. The env lock is taken only after Enter
  // returns, because Enter locks the same non-recursive mutex itself.
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
    Call call = MakeCall(Op::kWrite);
    call.size = n;
    const Fault fault = env_->Enter(call, n >= 2);
    if (fault != Fault::kNone && fault != Fault::kShort) {
      return FaultEnv::Injected(fault, "write", name_);
    }
    const Status status = base_->Write(buf, fault == Fault::kShort ? n / 2 : n, written);
    if (*written > 0) {
      FaultEnv::Change change;
      change.offset = position_;
      change.bytes.assign(buf, *written);
      std::lock_guard<std::mutex> lock(env_->mutex_);
      env_->Changed(model_, std::move(change));
    }
    position_ += *written;
    return status;
  }

  // position_ moves only on success, so the offsets that later writes record match where the base
  // file really is.
  Status Seek(std::uint64_t offset) override {
    const Fault fault = env_->Enter(MakeCall(Op::kSeek));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "lseek", name_);
    const Status status = base_->Seek(offset);
    if (status.ok()) position_ = offset;
    return status;
  }

  // A truncate is recorded as a change whose offset is the new length; Apply later resizes the
  // model's bytes to it.
  Status Truncate(std::uint64_t size) override {
    const Fault fault = env_->Enter(MakeCall(Op::kTruncate));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "ftruncate", name_);
    const Status status = base_->Truncate(size);
    if (status.ok()) {
      FaultEnv::Change change;
      change.truncate = true;
      change.offset = size;
      std::lock_guard<std::mutex> lock(env_->mutex_);
      env_->Changed(model_, std::move(change));
    }
    return status;
  }

  Status Stat(FileInfo* info) override {
    const Fault fault = env_->Enter(MakeCall(Op::kFileStat));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fstat", name_);
    return base_->Stat(info);
  }

  // Logged as a File::Stat call, so a fault aimed at kFileStat also hits this; the error is named
  // after lseek.
  Status HasHoleBefore(std::uint64_t end, bool* hole) override {
    *hole = false;
    const Fault fault = env_->Enter(MakeCall(Op::kFileStat));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "lseek", name_);
    return base_->HasHoleBefore(end, hole);
  }

  // The lock range and mode go into the recorded Call so the before-call hook and the call log can
  // see them.
  Status Lock(LockRange range, LockMode mode) override {
    Call call = MakeCall(Op::kLock);
    call.range = range;
    call.mode = mode;
    const Fault fault = env_->Enter(call);
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fcntl", name_);
    return base_->Lock(range, mode);
  }

  // Only a sync the base reports as done folds this file's unsynced changes into its durable
  // bytes.
  Status Sync() override {
    const Fault fault = env_->Enter(MakeCall(Op::kSync));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fsync", name_);
    Status status = base_->Sync();
    if (status.ok()) {
      std::lock_guard<std::mutex> lock(env_->mutex_);
      env_->FileSynced(model_);
    }
    return status;
  }

  // When the env keeps no notes, this returns success with an empty note and kept false, without
  // asking the base.
  Status ReadNote(std::string* note, bool* kept) override {
    note->clear();
    *kept = false;
    const Fault fault = env_->Enter(MakeCall(Op::kReadNote));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fgetxattr", name_);
    if (!env_->keeps_notes_) return Status();
    return base_->ReadNote(note, kept);
  }

  // A change is recorded only when the base says it kept the note.
  Status WriteNote(const std::string& note, bool* kept) override {
    *kept = false;
    const Fault fault = env_->Enter(MakeCall(Op::kWriteNote));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fsetxattr", name_);
    if (!env_->keeps_notes_) return Status();
    const Status status = base_->WriteNote(note, kept);
    if (status.ok() && *kept) NoteChanged(note);
    return status;
  }

  // Removal is recorded as the note kMissing; ApplyNote passes it through and Restore turns it
  // into removing the attribute.
  Status RemoveNote() override {
    const Fault fault = env_->Enter(MakeCall(Op::kRemoveNote));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fremovexattr", name_);
    if (!env_->keeps_notes_) return Status();
    const Status status = base_->RemoveNote();
    if (status.ok()) NoteChanged(FaultEnv::kMissing);
    return status;
  }

  // Reserving space records no change, so the power-cut model never sees it.
  Status Reserve(std::uint64_t size) override {
    const Fault fault = env_->Enter(MakeCall(Op::kReserve));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fallocate", name_);
    return base_->Reserve(size);
  }

  // The fault is chosen before the base close but reported after it. The closed_ flag keeps a
  // repeated Close from lowering the open count twice.
  Status Close() override {
    const Fault fault = env_->Enter(MakeCall(Op::kClose));
    // As on Linux, a close that reports an error has still let go of the
    // file: the handle is gone whatever it says.
    Status status = base_->Close();
    if (!closed_) {
      closed_ = true;
      --env_->open_files_;
    }
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "close", name_);
    return status;
  }

 private:
  // Fills in the fields shared by every call on this file; callers add size, range or mode
  // themselves.
  Call MakeCall(Op op) const {
    Call call;
    call.op = op;
    call.on_temp = temp_;
    call.path = name_;
    return call;
  }

  // Records a note edit as its own change, which Apply skips and ApplyNote uses.
  void NoteChanged(const std::string& note) {
    FaultEnv::Change change;
    change.note = true;
    change.bytes = note;
    std::lock_guard<std::mutex> lock(env_->mutex_);
    env_->Changed(model_, std::move(change));
  }

  FaultEnv* const env_;
  const std::unique_ptr<File> base_;
  const bool temp_;
  const std::filesystem::path name_;
  const int model_;  // in the power-cut model; 0 where none is followed
  // Advanced by bytes read and written and set by a successful Seek; Truncate leaves it alone.
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// Any wrapped file still open at this point aborts the process, so every FaultFile must be closed
// or destroyed before its env.
FaultEnv::~FaultEnv() {
  if (open_files_ != 0) {
    std::fprintf(stderr, "FaultEnv destroyed with %d files still open\n", open_files_.load());
    std::abort();
  }
}

// Calls are numbered from 1 in the order they enter. Possible cuts are noted before the hook runs
// and before the fault is chosen, so they show the disk as it was before this call. A matching
// nth_ rule overrides the fail_at_ result: with nth_ = 3, only the third matching call fails, or
// with nth_onward_ the third and every later one. A short fault on a call that moves no bytes lets
// the call run normally, and fired_ is not set.
Fault FaultEnv::Enter(const Call& call, bool moves_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  const std::uint64_t number = calls_.size();
  NoteCuts(number);
  if (before_call_) before_call_(number, call);
  bool chosen = number == fail_at_;
  if (nth_ != 0 && call.op == nth_op_ && call.on_temp == nth_on_temp_) {
    ++nth_seen_;
    chosen = nth_onward_ ? nth_seen_ >= nth_ : nth_seen_ == nth_;
  }
  if (!chosen || fault_ == Fault::kNone) return Fault::kNone;
  if (fault_ == Fault::kShort && !moves_bytes) return Fault::kNone;
  fired_ = true;
  return fault_;
}

// Disk-full, access and interrupt faults get their own errno; any other fault, kIo included,
// becomes EIO.
Status FaultEnv::Injected(Fault fault, const char* operation,
                          const std::filesystem::path& path) {
  int err = EIO;
  switch (fault) {
    case Fault::kNoSpace: err = ENOSPC; break;
    case Fault::kAccess: err = EACCES; break;
    case Fault::kInterrupted: err = EINTR; break;
    default: break;
  }
  return Status::FromOsError(err, operation, path);
}

// On failure nothing is wrapped and the Status is passed on. A model is given only while
// durability is followed and the file can be stat'ed; otherwise model 0 makes Changed and
// FileSynced ignore the file. With created set, a fresh model is made even for an inode number
// already known.
Status FaultEnv::Wrap(Status status, std::unique_ptr<File> base_file, bool temp, bool created,
                      const std::filesystem::path& name, std::unique_ptr<File>* out) {
  if (status.ok()) {
    int model = 0;
    FileInfo info;
    if (durability_ && base_file->Stat(&info).ok()) {
      std::lock_guard<std::mutex> lock(mutex_);
      model = ModelOf(info.inode, created);
    }
    *out = std::make_unique<FaultFile>(this, std::move(base_file), temp, name, model);
  }
  return status;
}

namespace {
// Builds a Call for Env-level operations; on_temp is left at its default.
Call EnvCall(Op op, const std::filesystem::path& path) {
  Call call;
  call.op = op;
  call.path = path;
  return call;
}
}  // namespace

Status FaultEnv::Stat(const std::filesystem::path& path, FileInfo* info) {
  const Fault fault = Enter(EnvCall(Op::kStat, path));
  if (fault != Fault::kNone) return Injected(fault, "stat", path);
  return base_->Stat(path, info);
}

Status FaultEnv::ResolvePath(const std::filesystem::path& path,
                             std::filesystem::path* resolved) {
  const Fault fault = Enter(EnvCall(Op::kResolvePath, path));
  if (fault != Fault::kNone) return Injected(fault, "realpath", path);
  return base_->ResolvePath(path, resolved);
}

Status FaultEnv::OpenForRead(const std::filesystem::path& path,
                             std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenForRead, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  Status status = base_->OpenForRead(path, &base_file);
  return Wrap(std::move(status), std::move(base_file), false, false, path, file);
}

Status FaultEnv::OpenForUpdate(const std::filesystem::path& path,
                               std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenForUpdate, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  Status status = base_->OpenForUpdate(path, &base_file);
  return Wrap(std::move(status), std::move(base_file), false, false, path, file);
}

// Whether the file existed is checked straight on the filesystem, not through Enter, so that check
// is not logged. It tells Wrap whether to start a fresh model.
Status FaultEnv::OpenForWrite(const std::filesystem::path& path,
                              std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenForWrite, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  const bool existed = std::filesystem::exists(path);
  Status status = base_->OpenForWrite(path, &base_file);
  status = Wrap(std::move(status), std::move(base_file), false, !existed, path, file);
  if (status.ok() && existed && durability_) {
    // Opening emptied it.
    Change change;
    change.truncate = true;
    std::lock_guard<std::mutex> lock(mutex_);
    FileInfo info;
    if (base_->Stat(path, &info).ok()) Changed(ModelOf(info.inode, false), std::move(change));
  }
  return status;
}

// A refusing_ directory is turned away with EACCES only after the call has been logged and has not
// drawn a fault of its own. equivalent() here uses an error code, so a directory that does not
// exist just fails to match.
Status FaultEnv::CreateTemp(const std::filesystem::path& dir,
                            const std::filesystem::path& prefix,
                            std::unique_ptr<File>* file,
                            std::filesystem::path* name) {
  const Fault fault = Enter(EnvCall(Op::kCreateTemp, dir / prefix));
  if (fault != Fault::kNone) return Injected(fault, "open", dir / prefix);
  std::error_code error;
  if (!refusing_.empty() && std::filesystem::equivalent(dir, refusing_, error)) {
    return Injected(Fault::kAccess, "open", dir / prefix);
  }
  std::unique_ptr<File> base_file;
  Status status = base_->CreateTemp(dir, prefix, &base_file, name);
  if (status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    temps_.push_back(*name);
  }
  // Temp files always get a fresh model, since the base has just created them.
  return Wrap(std::move(status), std::move(base_file), true, true, *name, file);
}

// Logged with an empty path; OpenStateFolder logs under the same Op, so one fault rule covers
// both.
Status FaultEnv::StateDir(bool create, std::filesystem::path* dir) {
  const Fault fault = Enter(EnvCall(Op::kStateDir, {}));
  if (fault != Fault::kNone) return Injected(fault, "mkdir", {});
  return base_->StateDir(create, dir);
}

// A Folder whose calls are recorded and can fail as the Env's own of the
// same kind, and whose syncs the power-cut model follows.
class FaultFolder final : public Folder {
 public:
  // Folders are not counted in open_files_, so the destructor check does not cover them.
  FaultFolder(FaultEnv* env, std::unique_ptr<Folder> base) : env_(env), base_(std::move(base)) {}

  const std::filesystem::path& name() const override { return base_->name(); }

  Status Stat(FileInfo* info) override {
    const Fault fault = env_->Enter(EnvCall(Op::kFolderStat, name()));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fstat", name());
    return base_->Stat(info);
  }

  // The entry is joined to the folder's name so the call log shows a full path. The result is
  // wrapped as a temp file that the model does not treat as newly created.
  Status OpenLeftover(const std::filesystem::path& entry, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* file) override {
    const std::filesystem::path path = name() / entry;
    const Fault fault = env_->Enter(EnvCall(Op::kOpenLeftover, path));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "openat", path);
    std::unique_ptr<File> base_file;
    Status status = base_->OpenLeftover(entry, hold, owner, &base_file);
    return env_->Wrap(std::move(status), std::move(base_file), true, false, path, file);
  }

  // Logged as kReplace, like Replace, so a fault aimed at Replace also hits renames.
  Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const Fault fault = env_->Enter(EnvCall(Op::kReplace, name() / to));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "renameat", name() / to);
    return base_->Rename(from, to);
  }

  Status Replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const Fault fault = env_->Enter(EnvCall(Op::kReplace, name() / to));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "renameat", name() / to);
    return base_->Replace(from, to);
  }

  // Logged as kRemove, the same Op as FaultEnv::Remove.
  Status RemoveIfSame(const std::filesystem::path& entry, const FileInfo& held) override {
    const Fault fault = env_->Enter(EnvCall(Op::kRemove, name() / entry));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "unlinkat", name() / entry);
    return base_->RemoveIfSame(entry, held);
  }

  Status RemoveUnheld(const std::filesystem::path& entry, bool* removed) override {
    *removed = false;
    const Fault fault = env_->Enter(EnvCall(Op::kRemoveUnheld, name() / entry));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "unlinkat", name() / entry);
    return base_->RemoveUnheld(entry, removed);
  }

  // The list is cleared first, so a caller whose call draws a fault sees no names.
  Status GetChildren(std::vector<std::filesystem::path>* names) override {
    names->clear();
    const Fault fault = env_->Enter(EnvCall(Op::kGetChildren, name()));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "readdir", name());
    return base_->GetChildren(names);
  }

  // After a successful sync, the folder's current entries become its durable entries in the model.
  Status Sync() override {
    const Fault fault = env_->Enter(EnvCall(Op::kSyncDir, name()));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fsync", name());
    Status status = base_->Sync();
    if (status.ok()) {
      std::lock_guard<std::mutex> lock(env_->mutex_);
      env_->DirSynced(name());
    }
    return status;
  }

 private:
  FaultEnv* const env_;
  const std::unique_ptr<Folder> base_;
};

Status FaultEnv::OpenFolder(const std::filesystem::path& dir, std::unique_ptr<Folder>* folder) {
  const Fault fault = Enter(EnvCall(Op::kOpenFolder, dir));
  if (fault != Fault::kNone) return Injected(fault, "openat", dir);
  std::unique_ptr<Folder> base_folder;
  Status status = base_->OpenFolder(dir, &base_folder);
  if (status.ok()) *folder = std::make_unique<FaultFolder>(this, std::move(base_folder));
  return status;
}

// Shares kStateDir with StateDir and reports faults as mkdir with no path.
Status FaultEnv::OpenStateFolder(bool create, std::unique_ptr<Folder>* folder) {
  const Fault fault = Enter(EnvCall(Op::kStateDir, {}));
  if (fault != Fault::kNone) return Injected(fault, "mkdir", {});
  std::unique_ptr<Folder> base_folder;
  Status status = base_->OpenStateFolder(create, &base_folder);
  if (status.ok()) *folder = std::make_unique<FaultFolder>(this, std::move(base_folder));
  return status;
}

Status FaultEnv::OpenLeftover(const std::filesystem::path& path, bool hold, std::uint32_t owner,
                              std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenLeftover, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  Status status = base_->OpenLeftover(path, hold, owner, &base_file);
  return Wrap(std::move(status), std::move(base_file), true, false, path, file);
}

// Both Files must be FaultFiles from this env, since they are cast down to reach their base files;
// the call is logged with an empty path.
Status FaultEnv::CopyMetadata(File& from, File& to) {
  const Fault fault = Enter(EnvCall(Op::kCopyMetadata, {}));
  if (fault != Fault::kNone) return Injected(fault, "fchmod", {});
  return base_->CopyMetadata(static_cast<FaultFile&>(from).base(),
                             static_cast<FaultFile&>(to).base());
}

Status FaultEnv::Replace(const std::filesystem::path& from,
                         const std::filesystem::path& to) {
  const Fault fault = Enter(EnvCall(Op::kReplace, to));
  if (fault != Fault::kNone) return Injected(fault, "rename", to);
  return base_->Replace(from, to);
}

Status FaultEnv::Remove(const std::filesystem::path& path) {
  const Fault fault = Enter(EnvCall(Op::kRemove, path));
  if (fault != Fault::kNone) return Injected(fault, "unlink", path);
  return base_->Remove(path);
}

// As in FaultFolder::Sync, a successful sync makes the directory's current entries durable.
Status FaultEnv::SyncDir(const std::filesystem::path& dir) {
  const Fault fault = Enter(EnvCall(Op::kSyncDir, dir));
  if (fault != Fault::kNone) return Injected(fault, "fsync", dir);
  Status status = base_->SyncDir(dir);
  if (status.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    DirSynced(dir);
  }
  return status;
}

Status FaultEnv::GetChildren(const std::filesystem::path& dir,
                             std::vector<std::filesystem::path>* names) {
  names->clear();
  const Fault fault = Enter(EnvCall(Op::kGetChildren, dir));
  if (fault != Fault::kNone) return Injected(fault, "opendir", dir);
  return base_->GetChildren(dir, names);
}

// removed is cleared before the fault check, so a faulted call reports nothing removed.
Status FaultEnv::RemoveUnheld(const std::filesystem::path& path, bool* removed) {
  *removed = false;
  const Fault fault = Enter(EnvCall(Op::kRemoveUnheld, path));
  if (fault != Fault::kNone) return Injected(fault, "unlink", path);
  return base_->RemoveUnheld(path, removed);
}

// ------------------------------------------------------------ power cut

const std::string FaultEnv::kMissing = "<no such file>";

namespace {

// The extended attribute that holds a file's note on disk; NoteOn and Restore read and write it
// directly.
constexpr const char* kNoteAttribute = "user.vorkelan.pending";

// Reads at most 64 KiB into a stack buffer; any getxattr failure, including a missing attribute,
// yields kMissing.
std::string NoteOn(const std::filesystem::path& path) {
  char value[1 << 16];
  const ssize_t got = ::getxattr(path.c_str(), kNoteAttribute, value, sizeof value);
  return got < 0 ? FaultEnv::kMissing : std::string(value, static_cast<std::size_t>(got));
}

// lstat does not follow symlinks, and only regular files give an inode, so links, directories and
// other entries are left out of the model.
bool InodeOf(const std::filesystem::path& path, std::uint64_t* inode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace

// Clears all model state and takes the files now in each directory as already durable, with their
// bytes and note. Names that share an inode share one model, and its bytes are read only once. A
// directory that does not exist still gets an empty entry map. Files opened before this call keep
// model 0 and are never followed.
void FaultEnv::FollowDurability(const std::vector<std::filesystem::path>& dirs) {
  std::lock_guard<std::mutex> lock(mutex_);
  durability_ = true;
  durable_dirs_ = dirs;
  durable_entries_.clear();
  live_files_.clear();
  models_.clear();
  noted_.clear();
  for (const std::filesystem::path& dir : dirs) {
    std::map<std::string, int>& entries = durable_entries_[dir];
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::uint64_t inode;
      if (!InodeOf(entry.path(), &inode)) continue;
      const bool known = live_files_.count(inode) != 0;
      const int model = ModelOf(inode, false);
      if (!known) {
        models_[model].durable =
            std::make_shared<const std::string>(vorkelan::testing::ReadBytes(entry.path()));
        models_[model].durable_note = NoteOn(entry.path());
      }
      entries[entry.path().filename().string()] = model;
    }
  }
}

// Callers hold mutex_. A new model starts with empty durable bytes, so a file that was never
// synced comes back empty after a cut.
int FaultEnv::ModelOf(std::uint64_t inode, bool created) {
  const auto found = live_files_.find(inode);
  // A new file may have the number of one removed a moment ago.
  if (found != live_files_.end() && !created) return found->second;
  const int model = next_model_++;
  live_files_[inode] = model;
  models_[model].durable = std::make_shared<const std::string>();
  return model;
}

// Changes are stored as shared pointers so that cuts noted later can hold the same change without
// copying its bytes.
void FaultEnv::Changed(int file, Change change) {
  if (!durability_ || file == 0) return;
  models_[file].unsynced.push_back(std::make_shared<const Change>(std::move(change)));
}

// Replays the kept changes over the durable bytes in order. A write past the end pads with zero
// bytes, and torn limits only the last change to its first torn bytes. For example, durable
// "abcdef" with "XYZ" at offset 4 gives "abcdXYZ", or "abcdXf" when torn is 1.
std::string FaultEnv::Apply(const KeptFile& file) {
  std::string bytes = file.durable ? *file.durable : std::string();
  for (std::size_t i = 0; i < file.kept.size(); ++i) {
    const Change& change = *file.kept[i];
    if (change.note) continue;
    if (change.truncate) {
      bytes.resize(static_cast<std::size_t>(change.offset));
      continue;
    }
    std::size_t length = change.bytes.size();
    if (i + 1 == file.kept.size() && file.torn != 0) length = file.torn;
    const std::size_t end = static_cast<std::size_t>(change.offset) + length;
    if (bytes.size() < end) bytes.resize(end);
    bytes.replace(static_cast<std::size_t>(change.offset), length, change.bytes, 0, length);
  }
  return bytes;
}

// The last kept note change wins; with none kept, the durable note stands.
std::string FaultEnv::ApplyNote(const KeptFile& file) {
  std::string note = file.durable_note;
  for (const ChangePtr& change : file.kept) {
    if (change->note) note = change->bytes;
  }
  return note;
}

// Folds every unsynced change, torn by nothing, into new durable bytes and note, then drops the
// list.
void FaultEnv::FileSynced(int file) {
  if (!durability_ || file == 0) return;
  Model& model = models_[file];
  KeptFile all;
  all.durable = model.durable;
  all.durable_note = model.durable_note;
  all.kept = model.unsynced;
  model.durable = std::make_shared<const std::string>(Apply(all));
  model.durable_note = ApplyNote(all);
  model.unsynced.clear();
}

// True when dir is the same directory as any followed one; a comparison that errors counts as no
// match.
bool FaultEnv::Followed(const std::filesystem::path& dir) const {
  for (const auto& followed : durable_dirs_) {
    std::error_code error;
    if (std::filesystem::equivalent(dir, followed, error)) return true;
  }
  return false;
}

// Rebuilds the durable entry map of the matching followed directory from its listing now, so names
// created since the last sync appear and removed ones drop out.
void FaultEnv::DirSynced(const std::filesystem::path& dir) {
  if (!durability_) return;
  for (const auto& followed : durable_dirs_) {
    std::error_code error;
    if (!std::filesystem::equivalent(dir, followed, error)) continue;
    std::map<std::string, int>& entries = durable_entries_[followed];
    entries.clear();
    for (const auto& entry : std::filesystem::directory_iterator(followed)) {
      std::uint64_t inode;
      if (InodeOf(entry.path(), &inode)) {
        entries[entry.path().filename().string()] = ModelOf(inode, false);
      }
    }
  }
}

void FaultEnv::NoteCuts(std::uint64_t before_call) {
  if (!durability_) return;
  // How much of each file's unsynced changes a cut keeps: none, all, about
  // half of the bytes, and twice at random, file by file.
  // A folder's entries may be durable before its sync too: half of the
  // ways take them as they are now.
  constexpr int kWays = 5;
  // The live entries are read from disk on each call; a missing directory gets an empty map.
  std::map<std::filesystem::path, std::map<std::string, int>> live;
  for (const auto& followed : durable_dirs_) {
    std::map<std::string, int>& entries = live[followed];
    if (!std::filesystem::is_directory(followed)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(followed)) {
      std::uint64_t inode;
      if (InodeOf(entry.path(), &inode)) {
        entries[entry.path().filename().string()] = ModelOf(inode, false);
      }
    }
  }
  // Way 0 keeps no unsynced change, way 1 keeps all, way 2 about half, and ways 3 and 4 a random
  // amount. Ways 1 and 3 take the live entries, the rest the durable ones. A model reached through
  // several names is worked out once per way.
  for (int way = 0; way < kWays; ++way) {
    Noted noted;
    noted.before_call = before_call;
    for (const auto& [dir, entries] : way == 1 || way == 3 ? live : durable_entries_) {
      for (const auto& [name, model] : entries) {
        noted.entries.emplace_back(dir / name, model);
        if (noted.files.count(model) != 0) continue;
        const Model& file = models_[model];
        KeptFile kept;
        kept.durable = file.durable;
        kept.durable_note = file.durable_note;
        std::uint64_t total = 0;
        // Each change costs its byte count plus one, so a truncate, which carries no bytes, still
        // costs 1 and takes part in the budget.
        for (const ChangePtr& change : file.unsynced) total += change->bytes.size() + 1;
        std::uint64_t budget = 0;
        if (way == 1) budget = total;
        if (way == 2) budget = total / 2;
        if (way >= 3) {
          // A 64-bit linear congruential step; the high bits taken modulo total + 1 give a budget
          // from 0 to total.
          random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
          budget = total == 0 ? 0 : (random_ >> 17) % (total + 1);
        }
        for (const ChangePtr& change : file.unsynced) {
          const std::uint64_t cost = change->bytes.size() + 1;
          if (budget == 0) break;
          kept.kept.push_back(change);
          if (budget < cost) {
            // A write torn part-way: the first pages of it made it, as the
            // page cache writes them back, whole pages at their offsets.
            if (!change->truncate && !change->note) {
              constexpr std::uint64_t kPage = 4096;
              const std::uint64_t end = (change->offset + budget) / kPage * kPage;
              if (end <= change->offset) {
                kept.kept.pop_back();
              } else {
                kept.torn = static_cast<std::size_t>(end - change->offset);
                // A tear that reaches the whole write becomes 0, which Apply reads as the full
                // change.
                if (kept.torn >= change->bytes.size()) kept.torn = 0;
              }
            }
            break;
          }
          budget -= cost;
        }
        noted.files[model] = std::move(kept);
      }
    }
    // The cuts after the last call are all kept: they are what a user who
    // has been told the file is converted may find.
    bool seen = false;
    // Only the last 2 * kWays noted cuts are compared, so an identical state may be noted again
    // after others. The dedup is skipped for the final noting, whose before_call is 0.
    for (auto it = noted_.rbegin(); before_call != 0 && it != noted_.rend() && it != noted_.rbegin() + 2 * kWays; ++it) {
      if (it->entries == noted.entries && it->files == noted.files) {
        seen = true;
        break;
      }
    }
    if (!seen) noted_.push_back(std::move(noted));
  }
}

// Notes one last set of cuts for the state after every call, then works out the bytes and note of
// each model in each noted cut. Each call adds that final set again.
std::vector<FaultEnv::Cut> FaultEnv::cuts() {
  std::lock_guard<std::mutex> lock(mutex_);
  NoteCuts(0);
  std::vector<Cut> cuts;
  for (const Noted& noted : noted_) {
    Cut cut;
    cut.before_call = noted.before_call;
    for (const auto& [name, model] : noted.entries) cut.entries.push_back({name, model});
    for (const auto& [model, kept] : noted.files) {
      cut.contents[model] = Apply(kept);
      cut.notes[model] = ApplyNote(kept);
    }
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

// Any entry in dirs that the cut does not name is removed. Names are compared as full paths, so
// dirs must be given in the same form as the followed directories the cut names came from. The
// first name of each model gets its bytes and note written, and later names of that model are
// hard-linked to it.
void FaultEnv::Restore(const Cut& cut, const std::vector<std::filesystem::path>& dirs) {
  std::error_code ignored;
  for (const std::filesystem::path& dir : dirs) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      bool kept = false;
      for (const CutEntry& want : cut.entries) kept = kept || want.name == entry.path();
      if (!kept) std::filesystem::remove(entry.path(), ignored);
    }
  }
  std::map<int, std::filesystem::path> first;
  for (const CutEntry& want : cut.entries) {
    const auto done = first.find(want.file);
    if (done == first.end()) {
      // In place where the name leads to a file: its other names stay its.
      // A name the cut brings back had the permissions of CreateTemp().
      const bool back = !std::filesystem::exists(want.name);
      // The xattr calls below ignore their results.
      vorkelan::testing::WriteBytes(want.name, cut.contents.at(want.file));
      if (back) {
        std::filesystem::permissions(
            want.name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      }
      const auto note = cut.notes.find(want.file);
      if (note == cut.notes.end() || note->second == kMissing) {
        ::removexattr(want.name.c_str(), kNoteAttribute);
      } else {
        ::setxattr(want.name.c_str(), kNoteAttribute, note->second.data(), note->second.size(), 0);
      }
      first[want.file] = want.name;
      continue;
    }
    // A name already linked to the same file is left alone; otherwise it is removed and relinked,
    // and create_hard_link throws if that fails.
    if (std::filesystem::equivalent(done->second, want.name, ignored)) continue;
    std::filesystem::remove(want.name, ignored);
    std::filesystem::create_hard_link(done->second, want.name);
  }
}

}  // namespace vorkelan::testing
