/*
 * Wraps a base Env, and every Folder and File it opens, so that a call reporting
 * ErrorKind::kInterrupted is made again with the same arguments until it reports anything else.
 * Opening calls go to the base unwrapped, and only a File or Folder from a successful open is put
 * in a RetryingFile or RetryingFolder, so later calls on it retry as well. The constructor looks
 * through a RetryingEnv it is given, and CopyMetadata() unwraps Files before handing them on, so
 * the base sees only its own objects. Replace() adds one rule: a repeat that finds the source gone
 * and the target there counts as done. Calls that return a bool or nothing are passed straight
 * through.
 */
#include "retrying_env.h"

#include <utility>

namespace vorkelan {

namespace {

using std::filesystem::path;

// Makes `call` again for as long as it is cut short.
template <typename Call>
Status Again(Call&& call) {
  // The first call is always made; each repeat happens only while the kind is kInterrupted, so an
  // ok status or any other failure ends the loop at once, and there is no cap on the number of
  // attempts.
  Status status = call();
  while (status.kind() == ErrorKind::kInterrupted) status = call();
  return status;
}

// A File opened by the base Env, wrapped once it is there.
Status Wrapped(Status status, std::unique_ptr<File> opened, std::unique_ptr<File>* file) {
  // On failure `*file` is left as it was, and whatever the base may have put in `opened` is
  // destroyed when this returns.
  if (status.ok()) *file = std::make_unique<RetryingFile>(std::move(opened));
  return status;
}

// The base Env gets back the File it opened itself; a File that is not a RetryingFile is passed on
// as it is.
File& BaseOf(File& file) {
  auto* retrying = dynamic_cast<RetryingFile*>(&file);
  return retrying != nullptr ? retrying->base() : file;
}

// Looks through a single layer, so RetryingEnv(&r), where r is a RetryingEnv over E, calls E
// directly rather than retrying at two levels.
Env* LookedThrough(Env* env) {
  auto* retrying = dynamic_cast<RetryingEnv*>(env);
  return retrying != nullptr ? &retrying->base() : env;
}

}  // namespace

// ------------------------------------------------------------------ file

RetryingFile::RetryingFile(std::unique_ptr<File> owned)
    : owned_(std::move(owned)), base_(*owned_) {}

// `owned_` stays null here, so destroying this wrapper leaves the borrowed File alone.
RetryingFile::RetryingFile(File& borrowed) : base_(borrowed) {}

// A read cut short moved no bytes, so the repeat uses the same `buf` and `n`; `*got` holds what
// the last attempt wrote to it.
Status RetryingFile::Read(char* buf, std::size_t n, std::size_t* got) {
  return Again([&] { return base_.Read(buf, n, got); });
}

Status RetryingFile::Write(const char* buf, std::size_t n, std::size_t* written) {
  return Again([&] { return base_.Write(buf, n, written); });
}

Status RetryingFile::Seek(std::uint64_t offset) {
  return Again([&] { return base_.Seek(offset); });
}

Status RetryingFile::Truncate(std::uint64_t size) {
  return Again([&] { return base_.Truncate(size); });
}

Status RetryingFile::Stat(FileInfo* info) {
  return Again([&] { return base_.Stat(info); });
}

Status RetryingFile::Lock(LockRange range, LockMode mode) {
  return Again([&] { return base_.Lock(range, mode); });
}

Status RetryingFile::Sync() {
  return Again([&] { return base_.Sync(); });
}

// The header holds that Close() has let go of the handle whatever it reports, so a repeat after
// kInterrupted closes nothing twice.
Status RetryingFile::Close() {
  return Again([&] { return base_.Close(); });
}

Status RetryingFile::ReadNote(std::string* note, bool* kept) {
  return Again([&] { return base_.ReadNote(note, kept); });
}

Status RetryingFile::WriteNote(const std::string& note, bool* kept) {
  return Again([&] { return base_.WriteNote(note, kept); });
}

Status RetryingFile::RemoveNote() {
  return Again([&] { return base_.RemoveNote(); });
}

Status RetryingFile::Reserve(std::uint64_t size) {
  return Again([&] { return base_.Reserve(size); });
}

Status RetryingFile::HasHoleBefore(std::uint64_t end, bool* hole) {
  return Again([&] { return base_.HasHoleBefore(end, hole); });
}

// ---------------------------------------------------------------- folder

namespace {

// A Folder whose calls cut short are made again, and whose Files are
// RetryingFiles too.
class RetryingFolder final : public Folder {
 public:
  // Owns the base Folder for its whole life; `name()` is passed through without a retry because it
  // returns no Status.
  explicit RetryingFolder(std::unique_ptr<Folder> base) : base_(std::move(base)) {}

  const path& name() const override { return base_->name(); }
  Status Stat(FileInfo* info) override {
    return Again([&] { return base_->Stat(info); });
  }
  Status OpenLeftover(const path& entry, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* out) override {
    std::unique_ptr<File> opened;
    // `opened` is filled by whichever attempt succeeds; only then does Wrapped() put it in a
    // RetryingFile.
    Status status = Again([&] { return base_->OpenLeftover(entry, hold, owner, &opened); });
    return Wrapped(std::move(status), std::move(opened), out);
  }
  // As Replace(): a rename whose repeat finds its entry gone may have been
  // made by the call cut short; the caller checks what it renamed by its
  // identity in any case.
  Status Rename(const path& from, const path& to) override {
    return Again([&] { return base_->Rename(from, to); });
  }
  Status Replace(const path& from, const path& to) override {
    return Again([&] { return base_->Replace(from, to); });
  }
  Status RemoveIfSame(const path& entry, const FileInfo& held) override {
    return Again([&] { return base_->RemoveIfSame(entry, held); });
  }
  Status RemoveUnheld(const path& entry, bool* removed) override {
    return Again([&] { return base_->RemoveUnheld(entry, removed); });
  }
  Status GetChildren(std::vector<path>* names) override {
    return Again([&] { return base_->GetChildren(names); });
  }
  Status Sync() override {
    return Again([&] { return base_->Sync(); });
  }

 private:
  const std::unique_ptr<Folder> base_;
};

Status WrappedFolder(Status status, std::unique_ptr<Folder> opened, std::unique_ptr<Folder>* out) {
  if (status.ok()) *out = std::make_unique<RetryingFolder>(std::move(opened));
  return status;
}

}  // namespace

// ------------------------------------------------------------------- env

RetryingEnv::RetryingEnv(Env* base)
    : base_(LookedThrough(base != nullptr ? base : Env::Default())) {}

Status RetryingEnv::Stat(const path& file, FileInfo* info) {
  return Again([&] { return base_->Stat(file, info); });
}

Status RetryingEnv::ResolvePath(const path& file, path* resolved) {
  return Again([&] { return base_->ResolvePath(file, resolved); });
}

Status RetryingEnv::OpenForRead(const path& file, std::unique_ptr<File>* out) {
  std::unique_ptr<File> opened;
  Status status = Again([&] { return base_->OpenForRead(file, &opened); });
  return Wrapped(std::move(status), std::move(opened), out);
}

Status RetryingEnv::OpenForUpdate(const path& file, std::unique_ptr<File>* out) {
  std::unique_ptr<File> opened;
  Status status = Again([&] { return base_->OpenForUpdate(file, &opened); });
  return Wrapped(std::move(status), std::move(opened), out);
}

Status RetryingEnv::OpenForWrite(const path& file, std::unique_ptr<File>* out) {
  std::unique_ptr<File> opened;
  Status status = Again([&] { return base_->OpenForWrite(file, &opened); });
  return Wrapped(std::move(status), std::move(opened), out);
}

Status RetryingEnv::CreateTemp(const path& dir, const path& prefix, std::unique_ptr<File>* out,
                               path* name) {
  std::unique_ptr<File> opened;
  Status status = Again([&] { return base_->CreateTemp(dir, prefix, &opened, name); });
  return Wrapped(std::move(status), std::move(opened), out);
}

// Each File is unwrapped separately, so a mix of wrapped and unwrapped Files still reaches the
// base as its own.
Status RetryingEnv::CopyMetadata(File& from, File& to) {
  return Again([&] { return base_->CopyMetadata(BaseOf(from), BaseOf(to)); });
}

// Returns a bool, not a Status, so there is no kInterrupted to retry on.
bool RetryingEnv::CanGiveOwnerOf(const FileInfo& info, const path& dir) {
  return base_->CanGiveOwnerOf(info, dir);
}

Status RetryingEnv::Replace(const path& from, const path& to) {
  // The first attempt is made outside Again(), so a kNotFound from a call that was never cut short
  // is returned unchanged and is not mistaken for a completed rename.
  Status status = base_->Replace(from, to);
  if (status.kind() != ErrorKind::kInterrupted) return status;
  status = Again([&] { return base_->Replace(from, to); });
  // Example: the first rename is cut short after a network file system has finished it, and the
  // repeat reports kNotFound. Stat(from) then reports kNotFound and Stat(to) succeeds, so the
  // rename is reported done with Status(). Both Stat calls go through this class, so they retry
  // too.
  if (status.kind() == ErrorKind::kNotFound) {
    FileInfo info;
    if (Stat(from, &info).kind() == ErrorKind::kNotFound && Stat(to, &info).ok()) return Status();
  }
  return status;
}

// A capability of the base, passed on unchanged.
bool RetryingEnv::ReplaceNeedsTargetClosed() const { return base_->ReplaceNeedsTargetClosed(); }

bool RetryingEnv::AllowsConcurrentCalls() const { return base_->AllowsConcurrentCalls(); }

Status RetryingEnv::Remove(const path& file) {
  return Again([&] { return base_->Remove(file); });
}

// Returns nothing, so it is passed through without a retry.
void RetryingEnv::KeepAfterSignal(const path& name) { base_->KeepAfterSignal(name); }

Status RetryingEnv::StateDir(bool create, path* dir) {
  return Again([&] { return base_->StateDir(create, dir); });
}

Status RetryingEnv::OpenLeftover(const path& file, bool hold, std::uint32_t owner,
                                 std::unique_ptr<File>* out) {
  std::unique_ptr<File> opened;
  Status status = Again([&] { return base_->OpenLeftover(file, hold, owner, &opened); });
  return Wrapped(std::move(status), std::move(opened), out);
}

Status RetryingEnv::OpenFolder(const path& dir, std::unique_ptr<Folder>* out) {
  std::unique_ptr<Folder> opened;
  Status status = Again([&] { return base_->OpenFolder(dir, &opened); });
  // Like the File opens, except the Folder is wrapped in a RetryingFolder, whose Files are
  // RetryingFiles in turn.
  return WrappedFolder(std::move(status), std::move(opened), out);
}

Status RetryingEnv::OpenStateFolder(bool create, std::unique_ptr<Folder>* out) {
  std::unique_ptr<Folder> opened;
  Status status = Again([&] { return base_->OpenStateFolder(create, &opened); });
  return WrappedFolder(std::move(status), std::move(opened), out);
}

Status RetryingEnv::SyncDir(const path& dir) {
  return Again([&] { return base_->SyncDir(dir); });
}

Status RetryingEnv::GetChildren(const path& dir, std::vector<path>* names) {
  return Again([&] { return base_->GetChildren(dir, names); });
}

Status RetryingEnv::RemoveUnheld(const path& file, bool* removed) {
  return Again([&] { return base_->RemoveUnheld(file, removed); });
}

}  // namespace vorkelan
