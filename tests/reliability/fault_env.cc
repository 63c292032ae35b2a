#include "fault_env.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "../test_util.h"

namespace vorkelan::testing {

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
    case Op::kRead: return "Read";
    case Op::kWrite: return "Write";
    case Op::kSeek: return "Seek";
    case Op::kTruncate: return "Truncate";
    case Op::kFileStat: return "File::Stat";
    case Op::kLock: return "Lock";
    case Op::kSync: return "Sync";
    case Op::kClose: return "Close";
  }
  return "?";
}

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

// A File that reports each call to its FaultEnv before passing it on.
class FaultFile final : public File {
 public:
  FaultFile(FaultEnv* env, std::unique_ptr<File> base, bool temp,
            std::filesystem::path name)
      : env_(env), base_(std::move(base)), temp_(temp), name_(std::move(name)) {
    ++env_->open_files_;
    ++env_->files_opened_;
  }
  ~FaultFile() override {
    if (!closed_) --env_->open_files_;  // the base closes itself
  }

  File& base() { return *base_; }

  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    Call call = MakeCall(Op::kRead);
    call.size = n;
    const Fault fault = env_->Enter(call, n >= 2);
    if (fault == Fault::kShort) return base_->Read(buf, n / 2, got);
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "read", name_);
    return base_->Read(buf, n, got);
  }

  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
    Call call = MakeCall(Op::kWrite);
    call.size = n;
    const Fault fault = env_->Enter(call, n >= 2);
    if (fault == Fault::kShort) return base_->Write(buf, n / 2, written);
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "write", name_);
    return base_->Write(buf, n, written);
  }

  Status Seek(std::uint64_t offset) override {
    const Fault fault = env_->Enter(MakeCall(Op::kSeek));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "lseek", name_);
    return base_->Seek(offset);
  }

  Status Truncate(std::uint64_t size) override {
    const Fault fault = env_->Enter(MakeCall(Op::kTruncate));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "ftruncate", name_);
    return base_->Truncate(size);
  }

  Status Stat(FileInfo* info) override {
    const Fault fault = env_->Enter(MakeCall(Op::kFileStat));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fstat", name_);
    return base_->Stat(info);
  }

  Status Lock(LockRange range, LockMode mode) override {
    Call call = MakeCall(Op::kLock);
    call.range = range;
    call.mode = mode;
    const Fault fault = env_->Enter(call);
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fcntl", name_);
    return base_->Lock(range, mode);
  }

  Status Sync() override {
    const Fault fault = env_->Enter(MakeCall(Op::kSync));
    if (fault != Fault::kNone) return FaultEnv::Injected(fault, "fsync", name_);
    Status status = base_->Sync();
    if (status.ok()) {
      std::lock_guard<std::mutex> lock(env_->mutex_);
      env_->FileSynced(name_);
    }
    return status;
  }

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
  Call MakeCall(Op op) const {
    Call call;
    call.op = op;
    call.on_temp = temp_;
    call.path = name_;
    return call;
  }

  FaultEnv* const env_;
  const std::unique_ptr<File> base_;
  const bool temp_;
  const std::filesystem::path name_;
  bool closed_ = false;
};

FaultEnv::~FaultEnv() {
  if (open_files_ != 0) {
    std::fprintf(stderr, "FaultEnv destroyed with %d files still open\n", open_files_);
    std::abort();
  }
}

Fault FaultEnv::Enter(const Call& call, bool moves_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  NoteVisible();
  calls_.push_back(call);
  const std::uint64_t number = calls_.size();
  if (before_call_) before_call_(number, call);
  bool chosen = number == fail_at_;
  if (nth_ != 0 && call.op == nth_op_ && call.on_temp == nth_on_temp_) {
    chosen = ++nth_seen_ == nth_;
  }
  if (!chosen || fault_ == Fault::kNone) return Fault::kNone;
  if (fault_ == Fault::kShort && !moves_bytes) return Fault::kNone;
  fired_ = true;
  return fault_;
}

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

Status FaultEnv::Wrap(Status status, std::unique_ptr<File> base_file, bool temp,
                      const std::filesystem::path& name, std::unique_ptr<File>* out) {
  if (status.ok()) {
    *out = std::make_unique<FaultFile>(this, std::move(base_file), temp, name);
  }
  return status;
}

namespace {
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
  return Wrap(std::move(status), std::move(base_file), false, path, file);
}

Status FaultEnv::OpenForUpdate(const std::filesystem::path& path,
                               std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenForUpdate, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  Status status = base_->OpenForUpdate(path, &base_file);
  return Wrap(std::move(status), std::move(base_file), false, path, file);
}

Status FaultEnv::OpenForWrite(const std::filesystem::path& path,
                              std::unique_ptr<File>* file) {
  const Fault fault = Enter(EnvCall(Op::kOpenForWrite, path));
  if (fault != Fault::kNone) return Injected(fault, "open", path);
  std::unique_ptr<File> base_file;
  Status status = base_->OpenForWrite(path, &base_file);
  return Wrap(std::move(status), std::move(base_file), false, path, file);
}

Status FaultEnv::CreateTemp(const std::filesystem::path& dir,
                            const std::filesystem::path& prefix,
                            std::unique_ptr<File>* file,
                            std::filesystem::path* name) {
  const Fault fault = Enter(EnvCall(Op::kCreateTemp, dir / prefix));
  if (fault != Fault::kNone) return Injected(fault, "open", dir / prefix);
  std::unique_ptr<File> base_file;
  Status status = base_->CreateTemp(dir, prefix, &base_file, name);
  if (status.ok()) temps_.push_back(*name);
  return Wrap(std::move(status), std::move(base_file), true, *name, file);
}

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

Status FaultEnv::RemoveUnheld(const std::filesystem::path& path, bool* removed) {
  *removed = false;
  const Fault fault = Enter(EnvCall(Op::kRemoveUnheld, path));
  if (fault != Fault::kNone) return Injected(fault, "unlink", path);
  return base_->RemoveUnheld(path, removed);
}

// ------------------------------------------------------------ power cut

const std::string FaultEnv::kMissing = "<no such file>";

namespace {

bool InodeOf(const std::filesystem::path& path, std::uint64_t* inode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace

void FaultEnv::FollowDurability(const std::filesystem::path& dir, const std::string& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  durability_ = true;
  durable_dir_ = dir;
  durable_item_ = item;
  durable_entries_.clear();
  durable_data_.clear();
  visible_.clear();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::uint64_t inode;
    if (!InodeOf(entry.path(), &inode)) continue;
    durable_entries_[entry.path().filename().string()] = inode;
    durable_data_[inode] = vorkelan::testing::ReadBytes(entry.path());
  }
}

std::string FaultEnv::VisibleAfterPowerCut() const {
  const auto entry = durable_entries_.find(durable_item_);
  if (entry == durable_entries_.end()) return kMissing;
  const auto data = durable_data_.find(entry->second);
  // A file whose data was never synced comes back empty (or worse).
  return data == durable_data_.end() ? std::string() : data->second;
}

void FaultEnv::NoteVisible() {
  if (!durability_) return;
  std::string now = VisibleAfterPowerCut();
  if (visible_.empty() || visible_.back() != now) visible_.push_back(std::move(now));
}

std::vector<std::string> FaultEnv::after_power_cut() {
  std::lock_guard<std::mutex> lock(mutex_);
  NoteVisible();
  return visible_;
}

void FaultEnv::FileSynced(const std::filesystem::path& name) {
  if (!durability_) return;
  // The file is still under the name it was opened by: a temporary file
  // is synced before its rename, the item file rewritten in place keeps it.
  std::uint64_t inode;
  if (InodeOf(name, &inode)) durable_data_[inode] = vorkelan::testing::ReadBytes(name);
}

void FaultEnv::DirSynced(const std::filesystem::path& dir) {
  if (!durability_) return;
  std::error_code error;
  if (!std::filesystem::equivalent(dir, durable_dir_, error)) return;
  durable_entries_.clear();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::uint64_t inode;
    if (InodeOf(entry.path(), &inode)) durable_entries_[entry.path().filename().string()] = inode;
  }
}

}  // namespace vorkelan::testing
