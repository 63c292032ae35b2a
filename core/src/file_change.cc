#include "file_change.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"
#include "retrying.h"
#include "termination_hold.h"
#include "platform_policy.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

// Eight bytes as the little-endian 64-bit word they spell.
std::uint64_t GetWord(const char* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

// ------------------------------------------------------------ checksum

// A 64-bit checksum of a stream of bytes, eight at a time: enough to tell
// a torn or foreign pending file from the one that was written, at the
// speed of memory.
class Checksum final {
 public:
  void Add(const char* p, std::size_t n) {
    size_ += n;
    if (held_ > 0) {
      while (held_ < 8 && n > 0) {
        tail_[held_++] = *p++;
        --n;
      }
      if (held_ < 8) return;
      Mix(GetWord(tail_));
      held_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) Mix(GetWord(p));
    std::memcpy(tail_, p, n);
    held_ = n;
  }

  std::uint64_t Value() const {
    char last[8] = {};
    std::memcpy(last, tail_, held_);
    std::uint64_t h = state_ ^ GetWord(last) ^ (size_ * kMul1);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kMul1 = 0x9e3779b97f4a7c15ULL;
  static constexpr std::uint64_t kMul2 = 0xbf58476d1ce4e5b9ULL;

  void Mix(std::uint64_t word) {
    const std::uint64_t x = state_ ^ (word * kMul1);
    state_ = ((x << 31) | (x >> 33)) * kMul2;
  }

  std::uint64_t state_ = 0x243f6a8885a308d3ULL;
  std::uint64_t size_ = 0;
  char tail_[8] = {};
  std::size_t held_ = 0;
};

// The pending file as the fill writes it, its checksum taken on the way:
// the writer writes it from its start, in order, on one thread at a time.
class ChecksummedFile final : public File {
 public:
  explicit ChecksummedFile(File& base) : base_(base) {}

  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    return base_.Read(buf, n, got);
  }
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    const Status status = base_.Write(buf, n, written);
    sum_.Add(buf, *written);
    return status;
  }
  Status Seek(std::uint64_t offset) override { return base_.Seek(offset); }
  Status Truncate(std::uint64_t size) override { return base_.Truncate(size); }
  Status Stat(FileInfo* info) override { return base_.Stat(info); }
  Status Lock(LockRange range, LockMode mode) override { return base_.Lock(range, mode); }
  Status Sync() override { return base_.Sync(); }
  Status Close() override { return base_.Close(); }

  const Checksum& sum() const { return sum_; }

 private:
  File& base_;
  Checksum sum_;
};

// ---------------------------------------------------------------- mark
//
// The pending file is the new contents, then the full path of the file
// they are for, then a footer of eight little-endian 64-bit words: a magic
// number, the file's device and inode, its size before the rewrite, the
// new contents' size and checksum, the path's length in bytes, and a
// checksum of the path and the footer's first seven words. A torn one has
// no valid footer.

constexpr std::uint64_t kMarkMagic = 0x31444e5045524f56ULL;  // "VOREPND1"
constexpr std::size_t kFooterWords = 8;
constexpr std::size_t kFooterSize = kFooterWords * 8;
// A path longer than this is no path of ours.
constexpr std::uint64_t kMaxPathBytes = 1 << 16;

struct Mark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t checksum = 0;
  std::string path;  // the bytes of path::native()
};

std::string PathBytes(const path& name) {
  const auto& native = name.native();
  return std::string(reinterpret_cast<const char*>(native.data()),
                     native.size() * sizeof native[0]);
}

void PutWord(std::string* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string EncodeMark(const Mark& mark) {
  std::string bytes = mark.path;
  for (std::uint64_t word : {kMarkMagic, mark.device, mark.inode, mark.old_size, mark.new_size,
                             mark.checksum, static_cast<std::uint64_t>(mark.path.size())}) {
    PutWord(&bytes, word);
  }
  Checksum check;
  check.Add(bytes.data(), bytes.size());
  PutWord(&bytes, check.Value());
  return bytes;
}

// Reads the mark at the end of `file`, `size` bytes long. False where there
// is none that is whole.
bool ReadMark(File& file, std::uint64_t size, Mark* mark) {
  if (size < kFooterSize) return false;
  char footer[kFooterSize];
  std::size_t got = 0;
  if (!Retrying([&] { return file.Seek(size - kFooterSize); }).ok() ||
      !ReadFully(file, footer, kFooterSize, &got, path()).ok() || got != kFooterSize) {
    return false;
  }
  std::uint64_t words[kFooterWords];
  for (std::size_t i = 0; i < kFooterWords; ++i) words[i] = GetWord(footer + 8 * i);
  const std::uint64_t path_bytes = words[6];
  if (words[0] != kMarkMagic || path_bytes > kMaxPathBytes ||
      words[4] + path_bytes + kFooterSize != size) {
    return false;
  }
  mark->path.resize(static_cast<std::size_t>(path_bytes));
  if (!Retrying([&] { return file.Seek(words[4]); }).ok() ||
      !ReadFully(file, mark->path.data(), mark->path.size(), &got, path()).ok() ||
      got != mark->path.size()) {
    return false;
  }
  Checksum check;
  check.Add(mark->path.data(), mark->path.size());
  check.Add(footer, kFooterSize - 8);
  if (check.Value() != words[7]) return false;
  mark->device = words[1];
  mark->inode = words[2];
  mark->old_size = words[3];
  mark->new_size = words[4];
  mark->checksum = words[5];
  return true;
}

// Whether the first `size` bytes of `file` have the checksum `expected`.
bool ContentsAreWhole(File& file, std::uint64_t size, std::uint64_t expected) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  BlockBuffer buffer = NewBlockBuffer(kChunk);
  if (!buffer || !Retrying([&] { return file.Seek(0); }).ok()) return false;
  Checksum sum;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    std::size_t got = 0;
    if (!ReadFully(file, buffer.get(), want, &got, path()).ok() || got != want) return false;
    sum.Add(buffer.get(), got);
    done += got;
  }
  return sum.Value() == expected;
}

// A copy cut off part-way leaves the file as long as it was, or longer
// where the new contents are, or (once truncated) exactly as long as them.
bool SizeACopyLeaves(std::uint64_t size, const Mark& mark) {
  return size == mark.new_size ||
         (size >= mark.old_size && size <= std::max(mark.old_size, mark.new_size));
}

// ---------------------------------------------------------------- copy

constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
// A copy that fails is tried this many times in all before the new
// contents are left waiting for the next run.
constexpr int kCopyAttempts = 3;

// Copies the first `size` bytes of `from` over `to` from its start, cuts
// `to` to that size and syncs it.
Status CopyOnce(File& from, const path& from_name, std::uint64_t size, File& to,
                const path& to_name, const CopyProgress& copied) {
  BlockBuffer buffer = NewBlockBuffer(kCopyBuffer);
  if (!buffer) return Status(ErrorKind::kNoMemory, to_name);
  Status status = Retrying([&] { return from.Seek(0); });
  if (status.ok()) status = Retrying([&] { return to.Seek(0); });
  for (std::uint64_t done = 0; status.ok() && done < size;) {
    if (copied) copied(done, size);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, size - done));
    std::size_t got = 0;
    status = ReadFully(from, buffer.get(), want, &got, from_name);
    if (status.ok() && got != want) status = Status(ErrorKind::kChanged, from_name);
    if (status.ok()) status = WriteFully(to, buffer.get(), got, to_name);
    done += got;
  }
  if (status.ok() && copied) copied(size, size);
  if (status.ok()) status = Retrying([&] { return to.Truncate(size); });
  if (status.ok()) status = Retrying([&] { return to.Sync(); });
  return status.WithFile(to_name);
}

// Copies the pending file `from` over `to`, trying again where that fails;
// then removes the pending file and makes its removal durable, so that a
// later run never takes it for an interrupted one. `from_file` is closed
// first (Windows removes no open file).
ChangeResult CopyAndRemove(Env& env, std::unique_ptr<File>& from_file, const path& from,
                           std::uint64_t size, File& to, const path& to_name,
                           const CopyProgress& copied) {
  // A copy begun is finished, and its pending file gone, before Ctrl-C or
  // SIGTERM end the program; a hard kill leaves the pending file for the
  // next run.
  HoldTerminationSignals hold;
  env.KeepAfterSignal(from);
  ChangeResult result;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    result.status = CopyOnce(*from_file, from, size, to, to_name, copied);
    if (result.status.ok()) break;
  }
  if (!result.status.ok()) {
    result.stage = ChangeResult::Stage::kWaiting;
    result.pending = from;
    return result;
  }
  from_file.reset();
  Status status = Retrying([&] { return env.Remove(from); });
  if (status.ok()) status = Retrying([&] { return env.SyncDir(from.parent_path()); });
  if (!status.ok()) {
    result.stage = ChangeResult::Stage::kAfter;
    result.status = status;
  }
  return result;
}

ChangeResult Failed(ChangeResult::Stage stage, Status status) {
  ChangeResult result;
  result.stage = stage;
  result.status = std::move(status);
  return result;
}

}  // namespace

// ------------------------------------------------------------ TempFile

TempFile::~TempFile() {
  if (name_.empty()) return;
  file_.reset();  // Windows can't remove an open file
  Retrying([&] { return env_.Remove(name_); });
}

Status TempFile::Create(const path& target) {
  return CreateIn(target.parent_path(), TempNamePrefix(target, ""));
}

Status TempFile::CreateIn(const path& dir, const path& prefix) {
  return Retrying([&] { return env_.CreateTemp(dir, prefix, &file_, &name_); });
}

Status TempFile::Close() {
  return Retrying([&] { return file_->Close(); });
}

void TempFile::Release() {
  file_.reset();
  name_.clear();
}

std::unique_ptr<File> TempFile::Keep() {
  name_.clear();
  return std::move(file_);
}

path PendingNamePrefix(const path& target) { return TempNamePrefix(target, "pending-"); }

// ------------------------------------------------------------- rename

ChangeResult ReplaceByRename(Env& env, const path& target, TempFile& temp, File& metadata_from,
                             const FillNewFile& fill, const BeforeChange& before_change,
                             const std::function<Status()>& close_target) {
  Status status = fill(temp.file(), temp.name());
  if (!status.ok()) return Failed(ChangeResult::Stage::kFilling, status);

  // The temporary file stays open, and so held, for as long as the platform
  // lets it: until it has replaced the file where a file can be renamed
  // while open, else to the last moment before.
  const bool close_first = env.ReplaceNeedsTargetClosed();
  status = Retrying([&] { return env.CopyMetadata(metadata_from, temp.file()); });
  if (status.ok()) status = Retrying([&] { return temp.file().Sync(); });
  if (status.ok()) status = before_change();
  if (status.ok() && close_first) status = temp.Close();
  if (status.ok() && close_first) status = close_target();
  if (status.ok()) status = Retrying([&] { return env.Replace(temp.name(), target); });
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);
  // Its data is durable already; a failure to close it now is still told.
  const Status closed = close_first ? Status() : temp.Close();
  temp.Release();

  // The new contents are in place; only their name may not be durable yet.
  status = Retrying([&] { return env.SyncDir(target.parent_path()); });
  if (status.ok()) status = closed;
  if (!status.ok()) return Failed(ChangeResult::Stage::kAfter, status);
  return ChangeResult();
}

// ------------------------------------------------------------ backup

Status KeepBackup(Env& env, File& file, const path& target, const path& backup) {
  // Named for the backup, what killed runs of earlier versions left.
  RemoveStaleTempFiles(env, backup);
  TempFile copy(env);
  Status status = copy.CreateIn(backup.parent_path(), TempNamePrefix(target, kBackupTempTag));
  if (!status.ok()) return status.WithFile(backup);
  const FillNewFile fill = [&](File& out, const path& name) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    BlockBuffer buffer = NewBlockBuffer(kChunk);
    if (!buffer) return Status(ErrorKind::kNoMemory, target);
    Status copied = Retrying([&] { return file.Seek(0); });
    while (copied.ok()) {
      std::size_t got = 0;
      copied = ReadFully(file, buffer.get(), kChunk, &got, target);
      if (copied.ok()) copied = WriteFully(out, buffer.get(), got, name);
      if (got < kChunk) break;
    }
    return copied;
  };
  // Nothing holds the backup itself open, and nothing stops it now.
  const ChangeResult change = ReplaceByRename(
      env, backup, copy, file, fill, [] { return Status(); }, [] { return Status(); });
  return change.status.WithFile(backup);
}

// ------------------------------------------------------------ in place

ChangeResult RewriteInPlace(Env& env, const path& target, File& file, const FileInfo& info,
                            const FillNewFile& fill, const BeforeChange& before_change,
                            const CopyProgress& copied) {
  TempFile pending(env);
  Status status = pending.CreateIn(target.parent_path(), PendingNamePrefix(target));
  if (IsPermissionDenial(status)) {
    // The folder refuses new files: the user's own state folder has room.
    path state;
    status = Retrying([&] { return env.StateDir(/*create=*/true, &state); });
    if (status.ok()) status = pending.CreateIn(state, PendingNamePrefix(target));
    if (!status.ok()) status = status.About(Status::Subject::kStateFolder, state);
  }
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status.WithFile(target));

  ChecksummedFile summed(pending.file());
  status = fill(summed, pending.name());
  if (!status.ok()) return Failed(ChangeResult::Stage::kFilling, status);

  // The mark, then one sync for the contents and the mark together: a cut
  // before it is over may keep the mark and lose some contents, which the
  // checksum tells, and the file itself has not been touched yet.
  Mark mark;
  mark.device = info.device;
  mark.inode = info.inode;
  mark.old_size = info.size;
  mark.new_size = summed.sum().size();
  mark.checksum = summed.sum().Value();
  mark.path = PathBytes(target);
  const std::string marked = EncodeMark(mark);
  status = Retrying([&] { return summed.Seek(mark.new_size); });
  if (status.ok()) status = WriteFully(summed, marked.data(), marked.size(), pending.name());
  if (status.ok()) status = Retrying([&] { return summed.Sync(); });
  if (status.ok()) status = Retrying([&] { return env.SyncDir(pending.name().parent_path()); });
  if (status.ok()) status = before_change();
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);

  const path name = pending.name();
  std::unique_ptr<File> held = pending.Keep();
  return CopyAndRemove(env, held, name, mark.new_size, file, target, copied);
}

// ------------------------------------------------ an interrupted rewrite

Interrupted::Interrupted() = default;
Interrupted::Interrupted(Interrupted&&) noexcept = default;
Interrupted& Interrupted::operator=(Interrupted&&) noexcept = default;
Interrupted::~Interrupted() = default;

Interrupted FindInterrupted(Env& env, const path& target, const FileInfo& info, bool tidy) {
  Interrupted found;
  std::vector<path> dirs = {target.parent_path()};
  path state;
  if (Retrying([&] { return env.StateDir(/*create=*/false, &state); }).ok()) dirs.push_back(state);
  const path::string_type prefix = PendingNamePrefix(target).native();
  const std::string target_bytes = PathBytes(target);
  for (const path& dir : dirs) {
    std::vector<path> names;
    if (!Retrying([&] { return env.GetChildren(dir, &names); }).ok()) continue;
    for (const path& entry : names) {
      if (entry.native().compare(0, prefix.size(), prefix) != 0) continue;
      const path name = dir / entry;
      // Held by a live conversion, not the user's own, a link: not ours.
      std::unique_ptr<File> file;
      if (!Retrying([&] { return env.OpenLeftover(name, tidy, &file); }).ok()) continue;
      FileInfo facts;
      Mark mark;
      if (!Retrying([&] { return file->Stat(&facts); }).ok()) continue;
      if (!ReadMark(*file, facts.size, &mark)) {
        // Never marked complete: the file was not touched from it.
        file.reset();
        if (tidy) Retrying([&] { return env.Remove(name); });
        continue;
      }
      const bool same_file = mark.device == info.device && mark.inode == info.inode;
      const bool same_path = mark.path == target_bytes;
      if (!same_file && !same_path) continue;  // another file of the same name
      if (found.state_ == Interrupted::State::kCompletes) continue;
      Interrupted::State state_now = Interrupted::State::kNoLongerMatches;
      // A pending file whose contents are not the ones marked is never
      // copied, nor removed: the user decides.
      if (same_file && same_path && SizeACopyLeaves(info.size, mark) &&
          ContentsAreWhole(*file, mark.new_size, mark.checksum)) {
        state_now = Interrupted::State::kCompletes;
      }
      found.state_ = state_now;
      found.pending_ = name;
      found.size_ = mark.new_size;
      found.file_ = std::move(file);
    }
  }
  return found;
}

ChangeResult CompleteInterrupted(Env& env, const path& target, File& file, Interrupted& found,
                                 const BeforeChange& before_change, const CopyProgress& copied) {
  const Status status = before_change();
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);
  ChangeResult result =
      CopyAndRemove(env, found.file_, found.pending_, found.size_, file, target, copied);
  if (result.stage != ChangeResult::Stage::kWaiting) found.state_ = Interrupted::State::kNone;
  return result;
}

}  // namespace vorkelan
