#include "file_change.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checksum.h"
#include "crc32c.h"
#include "cut_off_format.h"
#include "file_io.h"
#include "platform_policy.h"
#include "termination_hold.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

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

// Writes the table and the footer after the new contents in `pending`
// (`mark` has their size and checksum), from the old contents that `file`
// holds now, `old_size` bytes: one pass over them in bounded memory.
Status AppendMark(File& file, std::uint64_t old_size, File& pending, const path& pending_name,
                  const path& target, Mark* mark) {
  mark->old_size = old_size;
  BlockBuffer buffer = NewBlockBuffer(kChunk);
  if (!buffer) return Status(ErrorKind::kNoMemory, target);
  char table[4 * (kChunk / kGranule)];
  Checksum table_sum;
  const std::uint64_t tail_end = TailEnd(*mark);
  std::uint32_t tail = 0;
  Status status = file.Seek(0);
  if (status.ok()) status = pending.Seek(mark->new_size);
  for (std::uint64_t done = 0; status.ok() && done < old_size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, old_size - done));
    std::size_t got = 0;
    status = ReadFully(file, buffer.get(), want, &got, target);
    if (status.ok() && got != want) status = Status(ErrorKind::kChanged, target);
    if (!status.ok()) break;
    std::size_t entries = 0;
    for (std::size_t at = 0; at < got; at += kGranule, ++entries) {
      const std::size_t n = std::min<std::size_t>(kGranule, got - at);
      PutCrc(table + 4 * entries, Crc32c::Extend(0, buffer.get() + at, n));
      const std::uint64_t start = done + at;
      if (tail_end > mark->new_size && start < mark->new_size && mark->new_size < start + n) {
        const std::size_t from = static_cast<std::size_t>(mark->new_size - start);
        tail = Crc32c::Extend(0, buffer.get() + at + from,
                              static_cast<std::size_t>(tail_end - mark->new_size));
      }
    }
    table_sum.Add(table, 4 * entries);
    status = WriteFully(pending, table, 4 * entries, pending_name);
    done += got;
  }
  mark->tail_crc = tail;
  mark->table_sum = table_sum.Value();
  const std::string footer = EncodeFooter(*mark);
  if (status.ok()) status = WriteFully(pending, footer.data(), footer.size(), pending_name);
  return status;
}

// Whether the first `size` bytes of `file` have the checksum `expected`.
bool ContentsAreWhole(File& file, std::uint64_t size, std::uint64_t expected) {
  BlockBuffer buffer = NewBlockBuffer(kChunk);
  if (!buffer || !file.Seek(0).ok()) return false;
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

// How many leading bytes of `a` and `b` agree, comparing at most `size`.
// False where reading fails.
bool CommonPrefix(File& a, File& b, std::uint64_t size, std::uint64_t* common) {
  BlockBuffer one = NewBlockBuffer(kChunk), two = NewBlockBuffer(kChunk);
  if (!one || !two || !a.Seek(0).ok() ||
      !b.Seek(0).ok()) {
    return false;
  }
  *common = 0;
  while (*common < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - *common));
    std::size_t got_a = 0, got_b = 0;
    if (!ReadFully(a, one.get(), want, &got_a, path()).ok() || got_a != want ||
        !ReadFully(b, two.get(), want, &got_b, path()).ok() || got_b != want) {
      return false;
    }
    const auto differ = std::mismatch(one.get(), one.get() + want, two.get());
    *common += static_cast<std::uint64_t>(differ.first - one.get());
    if (differ.first != one.get() + want) break;
  }
  return true;
}

// Whether `file` from `from` (a granule's start, or the new size where
// that ends inside an old granule) to its end, `mark.old_size`, holds the
// old bytes there, as the table in `pending` and its tail record them.
// Reads the whole table, so that its checksum is checked too.
bool OldFrom(File& file, std::uint64_t from, File& pending, const Mark& mark) {
  BlockBuffer buffer = NewBlockBuffer(kChunk);
  if (!buffer) return false;
  char table[4 * (kChunk / kGranule)];
  Checksum table_sum;
  std::uint64_t granule_from = from;
  if (from % kGranule != 0) {
    // Only where the new contents end inside an old granule.
    if (from != mark.new_size || TailEnd(mark) == mark.new_size) return false;
    const std::size_t n = static_cast<std::size_t>(TailEnd(mark) - from);
    if (!ReadAt(file, from, buffer.get(), n) || Crc32c::Extend(0, buffer.get(), n) != mark.tail_crc) {
      return false;
    }
    granule_from = TailEnd(mark);
  }
  const std::uint64_t granules = Granules(mark.old_size);
  for (std::uint64_t first = 0; first < granules;) {
    const std::uint64_t count = std::min<std::uint64_t>(kChunk / kGranule, granules - first);
    if (!ReadAt(pending, mark.new_size + 4 * first, table, static_cast<std::size_t>(4 * count))) {
      return false;
    }
    table_sum.Add(table, static_cast<std::size_t>(4 * count));
    const std::uint64_t start = first * kGranule;
    const std::uint64_t end = std::min(mark.old_size, (first + count) * kGranule);
    if (end > granule_from) {
      const std::uint64_t begin = std::max(start, granule_from);
      const std::size_t n = static_cast<std::size_t>(end - begin);
      if (!ReadAt(file, begin, buffer.get(), n)) return false;
      for (std::size_t at = 0; at < n; at += kGranule) {
        const std::uint64_t index = (begin + at) / kGranule - first;
        const std::size_t length = std::min<std::size_t>(kGranule, n - at);
        if (Crc32c::Extend(0, buffer.get() + at, length) != GetCrc(table + 4 * index)) return false;
      }
    }
    first += count;
  }
  return table_sum.Value() == mark.table_sum;
}

// Whether `file`, `size` bytes long, is what a copy of the new contents in
// `pending` over the old ones leaves when cut off: the new bytes up to one
// point, whole granules of them (or all of them), and the old bytes from
// there on; or all the new bytes alone. Leaves `file` at its start.
bool LeftByACopy(File& file, std::uint64_t size, File& pending, const Mark& mark) {
  std::uint64_t common = 0;
  if (!CommonPrefix(file, pending, std::min(size, mark.new_size), &common)) return false;
  bool left = false;
  if (common == std::min(size, mark.new_size)) {
    if (size <= mark.new_size) {
      // New bytes alone: all of them, or as far as the copy went past the
      // old contents' end.
      left = size == mark.new_size || size >= mark.old_size;
    } else {
      // All the new bytes, not cut to their size yet: the old ones follow.
      left = size == mark.old_size && OldFrom(file, mark.new_size, pending, mark);
    }
  } else {
    // Torn inside the granule that differs: old from its start.
    left = size == mark.old_size && OldFrom(file, common / kGranule * kGranule, pending, mark);
  }
  return file.Seek(0).ok() && left;
}

// Whether `file`, `size` bytes long, holds exactly the new contents in
// `pending`, or exactly the old ones its mark records: a copy from it
// never begun or complete. Leaves `file` at its start.
bool HoldsNewOrOld(File& file, std::uint64_t size, File& pending, const Mark& mark) {
  std::uint64_t common = 0;
  bool holds = false;
  if (size == mark.new_size) {
    holds = CommonPrefix(file, pending, size, &common) && common == size &&
            ContentsAreWhole(pending, mark.new_size, mark.checksum);
  }
  if (!holds && size == mark.old_size) holds = OldFrom(file, 0, pending, mark);
  return file.Seek(0).ok() && holds;
}

// Reads the note of `file` (`info` its facts): on the file, or where its
// file system keeps no notes (`*kept` false), in the state folder, whose
// entry `*entry` then holds. Empty where there is none; `*looked` tells
// whether the place of its note could be looked at (not so for a state
// folder that can't be used).
Status ReadNoteOf(Env& env, File& file, const FileInfo& info, std::string* note, bool* kept,
                  StateNote* entry, bool* looked) {
  *entry = StateNote();
  *looked = false;
  Status status = file.ReadNote(note, kept);
  *looked = status.ok() && *kept;
  if (!status.ok() || *kept) return status;
  std::unique_ptr<Folder> state;
  if (!env.OpenStateFolder(/*create=*/false, &state).ok()) return Status();
  const path name = NoteEntryName(info);
  std::unique_ptr<File> held;
  status = state->OpenLeftover(name, /*hold=*/false, info.uid, &held);
  *looked = status.ok() || status.kind() == ErrorKind::kNotFound;
  if (status.kind() == ErrorKind::kNotFound) return Status();
  FileInfo facts;
  if (status.ok()) status = held->Stat(&facts);
  if (!status.ok()) return status;
  note->resize(kMaxNote);
  std::size_t got = 0;
  status = ReadFully(*held, note->data(), note->size(), &got, state->name() / name);
  note->resize(got);
  if (status.ok() && OfAnotherFile(note, info)) {
    // Left by a file deleted since: no note of this one, nor the proof
    // that it has none.
    note->clear();
    *looked = false;
    return Status();
  }
  if (status.ok()) {
    entry->folder = std::move(state);
    entry->entry = name;
    entry->facts = facts;
  }
  return status;
}

// Writes `note` on `file` and makes it durable; where the file system
// keeps no notes, into the state folder, as `*entry`.
Status WriteNoteOf(Env& env, File& file, const FileInfo& info, const std::string& note,
                   const path& target, StateNote* entry) {
  *entry = StateNote();
  bool kept = false;
  Status status = file.WriteNote(note, &kept);
  if (status.ok() && kept) status = file.Sync();
  if (!status.ok() || kept) return status.WithFile(target);
  std::unique_ptr<Folder> state;
  status = env.OpenStateFolder(/*create=*/true, &state);
  if (!status.ok()) return status;
  const path name = NoteEntryName(info);
  TempFile temp(env);
  status = temp.CreateIn(state->name(), TempNamePrefix(name, ""));
  const std::string bytes = EntryOf(note, info);
  FileInfo facts;
  if (status.ok()) status = WriteFully(temp.file(), bytes.data(), bytes.size(), temp.name());
  if (status.ok()) status = temp.file().Sync();
  if (status.ok()) status = temp.file().Stat(&facts);
  if (status.ok()) status = temp.Close();
  if (status.ok()) status = state->Rename(temp.name().filename(), name);
  if (!status.ok()) return status;
  temp.Release();
  entry->folder = std::move(state);
  entry->entry = name;
  entry->facts = facts;
  return entry->folder->Sync();
}

// Removes the note that ReadNoteOf() or WriteNoteOf() found (`entry`
// empty: on `file`), durably.
Status RemoveNoteOf(File& file, const StateNote& entry) {
  if (entry.folder == nullptr) {
    Status status = file.RemoveNote();
    if (status.ok()) status = file.Sync();
    return status;
  }
  Status status = entry.folder->RemoveIfSame(entry.entry, entry.facts);
  if (status.ok()) status = entry.folder->Sync();
  return status;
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
  Status status = from.Seek(0);
  if (status.ok()) status = to.Seek(0);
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
  if (status.ok()) status = to.Truncate(size);
  if (status.ok()) status = to.Sync();
  return status.WithFile(to_name);
}

// A marked file, held: its folder, its name there, its facts and its
// handle.
struct HeldMarked {
  Folder* folder = nullptr;
  path entry;
  FileInfo facts;
  std::unique_ptr<File>* file = nullptr;
  path name() const { return folder->name() / entry; }
};

// Removes the note on `to` (`note`, see RemoveNoteOf()), and then the marked
// file, where its name still leads to it, each durably, so that a later
// run never takes it for a cut-off one, and never finds a note without its
// marked file. The marked file is closed first (Windows removes no open
// file).
Status RemoveNoteThenMarked(const HeldMarked& marked, File& to, const path& to_name,
                            const StateNote& note) {
  Status status = RemoveNoteOf(to, note).WithFile(to_name);
  if (status.ok()) {
    marked.file->reset();
    status = marked.folder->RemoveIfSame(marked.entry, marked.facts);
    if (status.ok()) status = marked.folder->Sync();
  }
  return status;
}

// Copies the marked file over `to`, trying again where that fails; then
// removes the note and the marked file (RemoveNoteThenMarked()).
ChangeResult CopyAndRemove(Env& env, const HeldMarked& marked, std::uint64_t size, File& to,
                           const path& to_name, const StateNote& note,
                           const CopyProgress& copied) {
  // A copy begun is finished, and its marked file gone, before Ctrl-C or
  // SIGTERM end the program; a hard kill leaves the marked file for the
  // next run.
  HoldTerminationSignals hold;
  const path from = marked.name();
  env.KeepAfterSignal(from);
  ChangeResult result;
  for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
    result.status = CopyOnce(**marked.file, from, size, to, to_name, copied);
    if (result.status.ok()) break;
  }
  if (!result.status.ok()) {
    result.stage = ChangeResult::Stage::kWaiting;
    result.pending = from;
    return result;
  }
  const Status status = RemoveNoteThenMarked(marked, to, to_name, note);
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
  env_.Remove(name_);
}

Status TempFile::Create(const path& target) {
  return CreateIn(target.parent_path(), TempNamePrefix(target, ""));
}

Status TempFile::CreateIn(const path& dir, const path& prefix) {
  return env_.CreateTemp(dir, prefix, &file_, &name_);
}

Status TempFile::Close() {
  return file_->Close();
}

void TempFile::Release() {
  file_.reset();
  name_.clear();
}

std::unique_ptr<File> TempFile::Keep() {
  name_.clear();
  return std::move(file_);
}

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
  status = env.CopyMetadata(metadata_from, temp.file());
  if (status.ok()) status = temp.file().Sync();
  if (status.ok()) status = before_change();
  // The rename is made in the folder as held now, by the names in it: a
  // folder on the way replaced by a link meanwhile leads it nowhere else,
  // and a temporary file made elsewhere than in it replaces nothing.
  std::unique_ptr<Folder> folder;
  if (status.ok()) status = env.OpenFolder(target.parent_path(), &folder);
  if (status.ok() && close_first) status = temp.Close();
  if (status.ok() && close_first) status = close_target();
  if (status.ok()) status = folder->Replace(temp.name().filename(), target.filename());
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);
  // Its data is durable already; a failure to close it now is still told.
  const Status closed = close_first ? Status() : temp.Close();
  temp.Release();

  // The new contents are in place; only their name may not be durable yet.
  status = folder->Sync();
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
    Status copied = file.Seek(0);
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

path PendingNamePrefix(const path& target) { return TempNamePrefix(target, "pending-"); }
path MarkedNamePrefix(const path& target) { return TempNamePrefix(target, "marked-"); }

namespace {

// Gives the complete, durable pending file `pending`, made in `folder`, the
// marked name of `target` (the same random letters), durably, and holds it
// again under that name as `*held`. Where it fails, nothing is left under
// that name.
Status MarkByName(TempFile& pending, Folder& folder, const path& target,
                  std::uint32_t owner, path* entry, FileInfo* facts, std::unique_ptr<File>* held) {
  const path from = pending.name().filename();
  const path::string_type name = from.native();
  *entry = MarkedNamePrefix(target);
  *entry += name.substr(name.size() - std::min(name.size(), kTempSuffixLength));
  FileInfo before;
  Status status = pending.file().Stat(&before);
  // Windows renames no file that is held open.
  if (status.ok()) status = pending.Close();
  if (status.ok()) status = folder.Rename(from, *entry);
  if (!status.ok()) return status;
  pending.Release();
  status = folder.Sync();
  if (status.ok()) status = folder.OpenLeftover(*entry, /*hold=*/true, owner, held);
  if (status.ok()) status = (*held)->Stat(facts);
  if (status.ok() && (facts->device != before.device || facts->inode != before.inode)) {
    status = Status(ErrorKind::kChanged, folder.name() / *entry);
  }
  if (!status.ok()) {
    held->reset();
    // No note names it yet: nothing was changed from it.
    if (folder.RemoveIfSame(*entry, before).ok()) folder.Sync();
  }
  return status;
}

// Whether `marked`, of `facts`, holds every byte its size says: written
// from its start to its end, a marked file has no hole, and checking the
// sizes its mark gives then costs no more than reading what is really
// there. (Its new contents need not be its old ones converted: -o writes
// another file's.)
bool MarkFits(File& marked, const FileInfo& facts) {
  bool hole = true;
  return marked.HasHoleBefore(facts.size, &hole).ok() && !hole;
}

// Opens the folder that `note` names, by its identity: by the note's path,
// walked without following a link; where that is gone or leads to another
// folder now (the folder renamed, the file reached by a link in another),
// the file's own folder or the state folder, if either is that one.
Status OpenNotedFolder(Env& env, const path& target, const Note& note,
                       std::unique_ptr<Folder>* out) {
  const auto is_noted = [&](std::unique_ptr<Folder>& folder) {
    FileInfo facts;
    return folder->Stat(&facts).ok() && facts.type == FileInfo::Type::kDirectory &&
           facts.device == note.folder_device && facts.inode == note.folder_inode;
  };
  for (const path& dir : {note.folder, target.parent_path()}) {
    std::unique_ptr<Folder> folder;
    if (env.OpenFolder(dir, &folder).ok() && is_noted(folder)) {
      *out = std::move(folder);
      return Status();
    }
  }
  std::unique_ptr<Folder> state;
  if (env.OpenStateFolder(/*create=*/false, &state).ok() && is_noted(state)) {
    *out = std::move(state);
    return Status();
  }
  return Status(ErrorKind::kNotFound, note.folder / note.entry);
}

// Opens `entry` of `folder` as a marked file, for reading (`hold`: held as
// CreateTemp() holds one), where it passes every check of trust and its
// mark is whole: true, with its handle, facts and mark. Owned by the
// converting user or by `owner`, the item file's.
bool OpenTrustedMarked(Folder& folder, const path& entry, bool hold, std::uint32_t owner,
                       std::unique_ptr<File>* marked, FileInfo* facts, Mark* mark) {
  return folder.OpenLeftover(entry, hold, owner, marked).ok() && (*marked)->Stat(facts).ok() &&
         WhyNotTrusted(*facts) == nullptr && ReadMark(**marked, facts->size, mark) &&
         MarkFits(**marked, *facts);
}

// The file's own folder and the state folder, those that can be opened.
struct Folders {
  std::unique_ptr<Folder> own;
  std::unique_ptr<Folder> state;
};
Folders FoldersOf(Env& env, const path& target) {
  Folders folders;
  if (!env.OpenFolder(target.parent_path(), &folders.own).ok()) folders.own.reset();
  if (!env.OpenStateFolder(/*create=*/false, &folders.state).ok()) folders.state.reset();
  return folders;
}

// The note that a marked file beside `target` (`info` its facts), whose
// mark names this very file, stands for; empty where there is none.
std::string NoteOfMarkedBeside(Env& env, const path& target, const FileInfo& info) {
  std::unique_ptr<Folder> folder;
  FileInfo folder_facts;
  std::vector<path> names;
  if (!env.OpenFolder(target.parent_path(), &folder).ok() || !folder->Stat(&folder_facts).ok() ||
      !folder->GetChildren(&names).ok()) {
    return std::string();
  }
  for (const path& entry : names) {
    if (!IsMarkedName(entry)) continue;
    std::unique_ptr<File> marked;
    FileInfo facts;
    Mark mark;
    if (OpenTrustedMarked(*folder, entry, /*hold=*/false, info.uid, &marked, &facts, &mark) &&
        MarkedFor(mark, info)) {
      Note note;
      note.folder = folder->name();
      note.folder_device = folder_facts.device;
      note.folder_inode = folder_facts.inode;
      note.entry = entry;
      return EncodeNote(note);
    }
  }
  return std::string();
}

}  // namespace

void RemoveUnusedPending(Env& env, const path& target, File& file, const FileInfo& info,
                         const CutOffRewrite& found) {
  const bool unnoted = found.unnoted_ || found.unnoted_in_state_;
  const Folders folders = FoldersOf(env, target);
  if (folders.state) {
    // A note of the file that a run killed while writing it left.
    RemoveStaleTempFiles(env, folders.state->name() / NoteEntryName(info));
  }
  const path::string_type unmarked = PendingNamePrefix(target).native();
  const path::string_type marked = MarkedNamePrefix(target).native();
  for (Folder* folder : {folders.own.get(), folders.state.get()}) {
    std::vector<path> names;
    if (folder == nullptr || !folder->GetChildren(&names).ok()) continue;
    for (const path& entry : names) {
      const bool is_unmarked = entry.native().compare(0, unmarked.size(), unmarked) == 0;
      const bool is_marked = entry.native().compare(0, marked.size(), marked) == 0;
      if (!is_unmarked && !(is_marked && unnoted)) continue;
      std::unique_ptr<File> held;
      FileInfo facts;
      Mark mark;
      if (is_unmarked ? !folder->OpenLeftover(entry, /*hold=*/true, info.uid, &held).ok() ||
                            !held->Stat(&facts).ok() || WhyNotTrusted(facts) != nullptr
                      : !OpenTrustedMarked(*folder, entry, /*hold=*/true, info.uid, &held,
                                           &facts, &mark) ||
                            !MarkedFor(mark, info)) {
        continue;
      }
      // A note in the state folder may be in another one (another user's,
      // another XDG_STATE_HOME) for all that this one has none: its marked
      // file goes only where it can be the only copy of nothing, the file
      // holding all of its new contents or all of the old ones.
      if (is_marked && !found.unnoted_ && !HoldsNewOrOld(file, info.size, *held, mark)) continue;
      held.reset();
      if (folder->RemoveIfSame(entry, facts).ok()) folder->Sync();
    }
  }
}

bool FindTornCopy(Env& env, const path& target, File& file, const FileInfo& info,
                  TornCopy* copy) {
  const Folders folders = FoldersOf(env, target);
  for (Folder* folder : {folders.own.get(), folders.state.get()}) {
    std::vector<path> names;
    if (folder == nullptr || !folder->GetChildren(&names).ok()) continue;
    for (const path& entry : names) {
      if (!IsMarkedName(entry)) continue;
      std::unique_ptr<File> marked;
      FileInfo facts;
      Mark mark;
      if (!OpenTrustedMarked(*folder, entry, /*hold=*/false, info.uid, &marked, &facts, &mark) ||
          MarkedFor(mark, info) || mark.new_size == 0) {
        continue;
      }
      // A whole granule of theirs, or all of it where it is shorter; all of
      // it and nothing more is a converted copy, not a torn one.
      const std::uint64_t n = std::min(mark.new_size, kGranule);
      std::uint64_t common = 0;
      if (info.size < n || !CommonPrefix(file, *marked, n, &common) || common != n) continue;
      if (info.size == mark.new_size &&
          CommonPrefix(file, *marked, mark.new_size, &common) && common == mark.new_size) {
        continue;
      }
      copy->marked = folder->name() / entry;
      // In the state folder, its name is all that tells the other file.
      copy->of = folder == folders.own.get() ? folder->name() / FileOfMarkedName(entry)
                                              : FileOfMarkedName(entry);
      file.Seek(0);
      return true;
    }
  }
  file.Seek(0);
  return false;
}

ChangeResult RewriteInPlace(Env& env, const path& target, File& file, const FileInfo& info,
                            const FillNewFile& fill, const BeforeChange& before_change,
                            const CopyProgress& copied) {
  // The folder the pending file goes to is held from here on: its name is
  // renamed, and later removed, in that very folder.
  std::unique_ptr<Folder> folder;
  TempFile pending(env);
  Status status = env.OpenFolder(target.parent_path(), &folder);
  if (status.ok()) status = pending.CreateIn(folder->name(), PendingNamePrefix(target));
  if (IsPermissionDenial(status)) {
    // The folder refuses new files: the user's own state folder has room.
    folder.reset();
    status = env.OpenStateFolder(/*create=*/true, &folder);
    if (status.ok()) status = pending.CreateIn(folder->name(), PendingNamePrefix(target));
    if (!status.ok()) status = status.About(Status::Subject::kStateFolder, folder ? folder->name() : path());
  }
  FileInfo folder_facts;
  if (status.ok()) status = folder->Stat(&folder_facts);
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status.WithFile(target));

  ChecksummedFile summed(pending.file());
  status = fill(summed, pending.name());
  if (!status.ok()) return Failed(ChangeResult::Stage::kFilling, status);

  // The backup, made now, is durable before the new contents are marked
  // complete: a run cut off before then has changed nothing, and the next
  // one makes it again.
  status = before_change();
  Mark mark;
  mark.device = info.device;
  mark.inode = info.inode;
  mark.birth_ns = info.birth_ns;
  mark.new_size = summed.sum().size();
  mark.checksum = summed.sum().Value();
  // Room for all of the new contents, so that a full disk stops the change
  // here, not half-way through the copy. Where that promises nothing
  // (copy-on-write, or not supported), the copy may still meet a full disk:
  // it is then tried again and, failing, its new contents left waiting in
  // the marked file for the next run, which the user is told (kWaiting).
  if (status.ok()) status = file.Reserve(mark.new_size).WithFile(target);
  // The mark, then one sync for the contents and the mark together: the
  // name tells a marked file, and only a marked file is ever named by a
  // note.
  if (status.ok()) {
    status = AppendMark(file, info.size, pending.file(), pending.name(), target, &mark);
  }
  if (status.ok()) status = pending.file().Sync();
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);

  // From the marked name on, a termination signal no longer removes it;
  // the program ends once the copy is over.
  HoldTerminationSignals hold;
  std::unique_ptr<File> held;
  HeldMarked marked;
  marked.folder = folder.get();
  marked.file = &held;
  status = MarkByName(pending, *folder, target, info.uid, &marked.entry, &marked.facts, &held);
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);
  Note note;
  note.folder = folder->name();
  note.folder_device = folder_facts.device;
  note.folder_inode = folder_facts.inode;
  note.entry = marked.entry;
  StateNote note_entry;
  status = WriteNoteOf(env, file, info, EncodeNote(note), target, &note_entry);
  if (!status.ok()) {
    // The file is as it was. The marked file goes once no note may name
    // it; where the note's removal fails too, the next run finds both.
    RemoveNoteThenMarked(marked, file, target, note_entry);
    return Failed(ChangeResult::Stage::kBefore, status);
  }
  return CopyAndRemove(env, marked, mark.new_size, file, target, note_entry, copied);
}

// ------------------------------------------------ a cut-off rewrite

CutOffRewrite::CutOffRewrite() = default;
CutOffRewrite::CutOffRewrite(CutOffRewrite&&) noexcept = default;
CutOffRewrite& CutOffRewrite::operator=(CutOffRewrite&&) noexcept = default;
CutOffRewrite::~CutOffRewrite() = default;

CutOffRewrite FindCutOffRewrite(Env& env, const path& target, File& file, const FileInfo& info,
                                bool tidy) {
  CutOffRewrite found;
  std::string bytes;
  bool kept = false;
  bool looked = false;
  Status status = ReadNoteOf(env, file, info, &bytes, &kept, &found.note_, &looked);
  found.unnoted_ = status.ok() && kept && bytes.empty();
  found.unnoted_in_state_ = status.ok() && !kept && looked && bytes.empty();
  // Where the file system keeps no notes, the note is in the state folder
  // of whoever ran the conversion cut off, which need not be this one
  // (sudo, another HOME): the marked file beside the file then tells it by
  // its mark. Only such file systems pay for the listing.
  if (status.ok() && !kept && bytes.empty()) {
    bytes = NoteOfMarkedBeside(env, target, info);
    std::unique_ptr<Folder> state;
    if (tidy && !bytes.empty() && env.OpenStateFolder(/*create=*/false, &state).ok()) {
      // A note of the file that a run killed while writing it left.
      RemoveStaleTempFiles(env, state->name() / NoteEntryName(info));
    }
  }
  if (status.ok() && bytes.empty()) return found;
  found.unnoted_ = found.unnoted_in_state_ = false;
  found.state_ = CutOffRewrite::State::kCannotComplete;
  found.info_ = info;
  if (!status.ok()) {
    found.why_ = "záznam o ní nelze přečíst: " + status.Describe();
    return found;
  }
  path written_to;
  if (DecodeTornNote(bytes, &written_to)) {
    found.torn_ = true;
    found.pending_ = written_to;
    found.why_ = "soubor je napůl přepsaný";
    return found;
  }
  Note note;
  if (!DecodeNote(bytes, &note)) {
    found.why_ = "záznam o ní je poškozený";
    return found;
  }
  found.pending_ = note.folder / note.entry;
  status = OpenNotedFolder(env, target, note, &found.folder_);
  std::unique_ptr<File> pending;
  if (status.ok()) status = found.folder_->OpenLeftover(note.entry, tidy, info.uid, &pending);
  FileInfo facts;
  if (status.ok()) status = pending->Stat(&facts);
  if (!status.ok()) {
    found.why_ = status.Describe();
    found.gone_ = status.kind() == ErrorKind::kNotFound;
    return found;
  }
  found.pending_ = found.folder_->name() / note.entry;
  Mark mark;
  if (const char* why = WhyNotTrusted(facts)) {
    found.why_ = why;
  } else if (!ReadMark(*pending, facts.size, &mark) || !MarkFits(*pending, facts)) {
    found.why_ = "záznam na jeho konci je poškozený";
  } else if (!MarkedFor(mark, info)) {
    // The note came with a copy of the file (cp -a, a move to another file
    // system): what waits is that file's, and serves it alone.
    found.another_ = true;
    found.why_ = "patří k jinému souboru";
  } else if (!ContentsAreWhole(*pending, mark.new_size, mark.checksum)) {
    found.why_ = "jeho obsah je poškozený";
  } else {
    found.size_ = mark.new_size;
    found.checksum_ = mark.checksum;
    found.entry_ = note.entry;
    found.marked_ = facts;
    found.state_ = LeftByACopy(file, info.size, *pending, mark)
                       ? CutOffRewrite::State::kCompletes
                       : CutOffRewrite::State::kNoLongerMatches;
    found.file_ = std::move(pending);
  }
  return found;
}

ChangeResult CompleteCutOffRewrite(Env& env, const path& target, File& file, CutOffRewrite& found,
                                   const BeforeChange& before_change, const CopyProgress& copied) {
  Status status = before_change();
  // Nothing may have written the file since it was found to be the one the
  // copy left.
  FileInfo now;
  if (status.ok()) status = file.Stat(&now).WithFile(target);
  if (status.ok() && !now.SameVersionAs(found.info_)) status = Status(ErrorKind::kChanged, target);
  if (status.ok()) status = file.Reserve(found.size_).WithFile(target);
  if (!status.ok()) return Failed(ChangeResult::Stage::kBefore, status);
  const HeldMarked marked{found.folder_.get(), found.entry_, found.marked_, &found.file_};
  ChangeResult result = CopyAndRemove(env, marked, found.size_, file, target, found.note_, copied);
  if (result.stage != ChangeResult::Stage::kWaiting) found.state_ = CutOffRewrite::State::kNone;
  return result;
}

Status CopyCutOffContents(CutOffRewrite& found, File& out, const path& out_name) {
  BlockBuffer buffer = NewBlockBuffer(kCopyBuffer);
  if (!buffer) return Status(ErrorKind::kNoMemory, out_name);
  File& from = *found.file_;
  Status status = from.Seek(0).WithFile(found.pending_);
  // Checked again as they go out: whatever wrote the marked file since it
  // was looked at, only the very bytes the mark vouches for are used.
  Checksum sum;
  for (std::uint64_t done = 0; status.ok() && done < found.size_;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, found.size_ - done));
    std::size_t got = 0;
    status = ReadFully(from, buffer.get(), want, &got, found.pending_);
    if (status.ok() && got != want) status = Status(ErrorKind::kChanged, found.pending_);
    if (!status.ok()) break;
    sum.Add(buffer.get(), got);
    status = WriteFully(out, buffer.get(), got, out_name);
    done += got;
  }
  if (status.ok() && sum.Value() != found.checksum_) {
    status = Status(ErrorKind::kChanged, found.pending_);
  }
  return status;
}

Status ReleaseCutOffRewrite(Env& env, const path& target, File& file, CutOffRewrite& found,
                            const path& written_to) {
  // Made exactly what the cut left again since, it would be completed: only
  // a file still as it was found is let go.
  FileInfo now;
  Status status = file.Stat(&now).WithFile(target);
  if (status.ok() && !now.SameVersionAs(found.info_)) status = Status(ErrorKind::kChanged, target);
  if (!status.ok()) return status;
  HoldTerminationSignals hold;
  // The note says the file is torn before the marked file goes, so that no
  // run ever finds a torn file with no word of it.
  StateNote torn;
  status = WriteNoteOf(env, file, found.info_, EncodeTornNote(written_to), target, &torn);
  if (status.ok()) {
    found.file_.reset();
    status = found.folder_->RemoveIfSame(found.entry_, found.marked_);
    if (status.ok()) status = found.folder_->Sync();
  }
  if (status.ok()) {
    found.state_ = CutOffRewrite::State::kCannotComplete;
    found.torn_ = true;
    found.pending_ = written_to;
    found.note_ = std::move(torn);
  }
  return status;
}

}  // namespace vorkelan
