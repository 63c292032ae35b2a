/*
 * Does the file layer's byte work: whole reads and writes over a File, 4096-aligned buffers, and
 * opening the item file. OpenItemFile checks the type with Env::Stat before opening and with
 * File::Stat after, so a name swapped between the two is still refused. CheckNotOpenElsewhere and
 * RemoveStaleTempFiles look beside the target in its parent folder. Failures come back as Status
 * values carrying the file's path.
 */
#include "file_io.h"

#include <memory>
#include <new>
#include <vector>

#include "platform_policy.h"

namespace vorkelan {

namespace {

constexpr std::align_val_t kBlockAlignment{4096};

// A zero-byte write to a regular file is not an error by itself, but one
// that keeps happening would loop for ever.
constexpr int kMaxEmptyWrites = 100;

}  // namespace

// Must pass the same alignment that NewBlockBuffer allocated with, as aligned new[] and delete[]
// pair.
void BlockBufferDelete::operator()(char* p) const { ::operator delete[](p, kBlockAlignment); }

BlockBuffer NewBlockBuffer(std::size_t size) noexcept {
  return BlockBuffer(static_cast<char*>(::operator new[](size, kBlockAlignment, std::nothrow)));
}

Status ReadFully(File& file, char* buf, std::size_t n, std::size_t* got,
                 const std::filesystem::path& name) {
  std::size_t total = 0;
  while (total < n) {
    std::size_t count = 0;
    // A short read only advances `total`; the loop asks again for the rest.
    const Status status = file.Read(buf + total, n - total, &count);
    if (!status.ok()) {
      *got = total;
      return status.WithFile(name);
    }
    // Zero bytes means end of file, so `*got` comes out below `n`.
    if (count == 0) break;
    total += count;
  }
  *got = total;
  return Status();
}

Status WriteFully(File& file, const char* buf, std::size_t n,
                  const std::filesystem::path& name) {
  int empty_writes = 0;
  while (n > 0) {
    std::size_t written = 0;
    const Status status = file.Write(buf, n, &written);
    if (!status.ok()) return status.WithFile(name);
    // The count runs over the whole call, not just consecutive zero writes, so the 101st zero-byte
    // write fails even with progress between.
    if (written == 0 && ++empty_writes > kMaxEmptyWrites) {
      return Status(ErrorKind::kIo, name);  // nothing is being written
    }
    buf += written;
    n -= written;
  }
  return Status();
}

Status OpenItemFile(Env& env, const std::filesystem::path& path, bool for_update,
                    std::unique_ptr<File>* file, FileInfo* info) {
  Status status = env.Stat(path, info);
  if (!status.ok()) return status.WithFile(path);
  if (info->type != FileInfo::Type::kRegular) {
    return Status(ErrorKind::kNotRegular, path);
  }
  status = for_update ? env.OpenForUpdate(path, file) : env.OpenForRead(path, file);
  if (!status.ok()) return status.WithFile(path);
  status = (*file)->Stat(info);
  if (status.ok() && info->type != FileInfo::Type::kRegular) {
    status = Status(ErrorKind::kNotRegular, path);
  }
  // On any failure the caller gets no open handle.
  if (!status.ok()) file->reset();
  return status.WithFile(path);
}

Status CheckNotOpenElsewhere(Env& env, const std::filesystem::path& file) {
  // For "/d/a.txt" this stats "/d/.~lock.a.txt#".
  std::filesystem::path name(".~lock.");
  name += file.filename();
  name += "#";
  FileInfo info;
  const Status status = env.Stat(file.parent_path() / name, &info);
  // Any Stat failure, not-found included, counts as no lock.
  if (!status.ok()) return Status();
  return Status::OpenElsewhere(file, name.u8string());
}

namespace {

bool IsSuffixChar(std::filesystem::path::value_type c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `name` is `prefix` followed by a suffix as RandomSuffix() makes.
bool IsTempName(const std::filesystem::path::string_type& name,
                const std::filesystem::path::string_type& prefix) {
  // The length must be exactly the prefix plus the suffix, so longer names sharing the prefix
  // stay.
  if (name.size() != prefix.size() + kTempSuffixLength ||
      name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!IsSuffixChar(name[i])) return false;
  }
  return true;
}

}  // namespace

int RemoveStaleTempFiles(Env& env, const std::filesystem::path& target) {
  const std::filesystem::path::string_type prefix = TempNamePrefix(target, "").native();
  const std::filesystem::path::string_type backup_prefix =
      TempNamePrefix(target, kBackupTempTag).native();
  // Held as listed: what is removed is an entry of the folder listed,
  // whatever is renamed or linked in its path meanwhile.
  std::unique_ptr<Folder> folder;
  std::vector<std::filesystem::path> names;
  // A folder that can't be opened or listed removes nothing.
  if (!env.OpenFolder(target.parent_path(), &folder).ok() || !folder->GetChildren(&names).ok()) {
    return 0;
  }
  int removed_count = 0;
  for (const std::filesystem::path& name : names) {
    if (!IsTempName(name.native(), prefix) && !IsTempName(name.native(), backup_prefix)) continue;
    bool removed = false;
    // Counted only where the entry was really removed; an entry someone holds stays without error.
    if (folder->RemoveUnheld(name, &removed).ok() && removed) {
      ++removed_count;
    }
  }
  return removed_count;
}

}  // namespace vorkelan
