// The Folder of an Env that has none of its own: the folder's path, and each
// call made through that Env by it. What a double or a caller's Env gets by
// default; the platforms' own Folders hold the folder itself.
#include <memory>
#include <utility>

#include "vorkelan/env.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

// A name of one entry, which can't reach out of the folder.
bool IsEntryName(const path& entry) {
  return !entry.empty() && entry == entry.filename() && entry != "." && entry != "..";
}

class PathFolder final : public Folder {
 public:
  PathFolder(Env& env, path dir) : env_(env), dir_(std::move(dir)) {}

  const path& name() const override { return dir_; }

  Status Stat(FileInfo* info) override { return env_.Stat(dir_, info); }

  Status OpenLeftover(const path& entry, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* file) override {
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, dir_ / entry);
    return env_.OpenLeftover(dir_ / entry, hold, owner, file);
  }

  Status Rename(const path& from, const path& to) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return Status(ErrorKind::kNotFound, dir_ / from);
    return env_.Replace(dir_ / from, dir_ / to);
  }

  Status Replace(const path& from, const path& to) override { return Rename(from, to); }

  Status RemoveIfSame(const path& entry, const FileInfo& held) override {
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, dir_ / entry);
    FileInfo now;
    const Status status = env_.Stat(dir_ / entry, &now);
    if (status.kind() == ErrorKind::kNotFound) return Status();
    if (!status.ok()) return status;
    if (now.device != held.device || now.inode != held.inode) {
      return Status(ErrorKind::kChanged, dir_ / entry);
    }
    return env_.Remove(dir_ / entry);
  }

  Status RemoveUnheld(const path& entry, bool* removed) override {
    *removed = false;
    if (!IsEntryName(entry)) return Status();
    return env_.RemoveUnheld(dir_ / entry, removed);
  }

  Status GetChildren(std::vector<path>* names) override { return env_.GetChildren(dir_, names); }

  Status Sync() override { return env_.SyncDir(dir_); }

 private:
  Env& env_;
  const path dir_;
};

}  // namespace

Status Env::OpenFolder(const path& dir, std::unique_ptr<Folder>* folder) {
  FileInfo info;
  const Status status = Stat(dir, &info);
  if (!status.ok()) return status;
  if (info.type != FileInfo::Type::kDirectory) return Status(ErrorKind::kNotRegular, dir);
  *folder = std::make_unique<PathFolder>(*this, dir);
  return Status();
}

Status Env::OpenStateFolder(bool create, std::unique_ptr<Folder>* folder) {
  path dir, resolved;
  Status status = StateDir(create, &dir);
  if (status.ok()) status = ResolvePath(dir, &resolved);
  if (status.ok()) status = OpenFolder(resolved, folder);
  return status;
}

}  // namespace vorkelan
