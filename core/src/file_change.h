// The two ways of changing a file, each written once: a new file renamed
// over it, and a rewrite in place through the file's own handle. Both take
// the new contents from the caller, written into a new file of their own.
// The backup of a file's old contents is made by the first.
//
// In place, that new file is the pending file: complete and durable, with a
// mark naming the file it is for (device and inode, full path), its size
// and a checksum, before the file's first byte changes. A run cut off while
// it copies them over is completed by the next one (FindInterrupted(),
// CompleteInterrupted()), before anything else is done with the file.
#ifndef VORKELAN_SRC_FILE_CHANGE_H_
#define VORKELAN_SRC_FILE_CHANGE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// A file made by Env::CreateTemp(), removed on every way out unless
// released.
class TempFile final {
 public:
  explicit TempFile(Env& env) : env_(env) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // A temporary file beside `target`, named for it.
  Status Create(const std::filesystem::path& target);
  Status CreateIn(const std::filesystem::path& dir, const std::filesystem::path& prefix);

  File& file() { return *file_; }
  const std::filesystem::path& name() const { return name_; }

  // Closing lets go of the hold that keeps another converter's clean-up
  // from removing the file.
  Status Close();

  // Nothing is left to remove: the file has replaced its target.
  void Release();

  // The file stays; the caller takes its handle, and with it the hold.
  std::unique_ptr<File> Keep();

 private:
  Env& env_;
  std::unique_ptr<File> file_;
  std::filesystem::path name_;
};

// Writes the new contents into `out`, a new, empty file named `name`, and
// flushes them. Returns ok or the failure that stops the change; the caller
// keeps what it needs to tell a reading failure from a writing one.
using FillNewFile = std::function<Status(File& out, const std::filesystem::path& name)>;

// Called once the new contents are complete and durable, just before the
// file itself changes: the last moment a check (the file still unchanged, a
// cancel) can stop the change.
using BeforeChange = std::function<Status()>;

// Told how far a copy of the new contents over the file is: the bytes
// copied and their size; once with none as it begins, after each buffer.
// May be empty.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ChangeResult {
  enum class Stage {
    kDone,     // the file holds exactly the new contents
    kFilling,  // FillNewFile failed (`status` is its failure); unchanged
    kBefore,   // failed before the file's first byte changed; unchanged
    kAfter,    // failed once the file held the new contents (a folder's
               // durability, closing, tidying)
    kWaiting,  // in place: copying the new contents over the file failed,
               // and failed again when tried again; they wait in `pending`,
               // and the next run completes the copy
  };
  Stage stage = Stage::kDone;
  Status status;
  std::filesystem::path pending;
};

// Replaces `target` by `temp` (made by TempFile::Create(target)): fills it,
// gives it the permissions of `metadata_from`, syncs it, asks
// `before_change`, renames it over `target` and syncs the folder. Where the
// platform can't rename over an open file, `close_target` closes the
// caller's handle on `target` first, and `temp` is closed before the rename.
ChangeResult ReplaceByRename(Env& env, const std::filesystem::path& target, TempFile& temp,
                             File& metadata_from, const FillNewFile& fill,
                             const BeforeChange& before_change,
                             const std::function<Status()>& close_target);

// Keeps what `file` (the open item file `target`, its links resolved) holds
// now as `backup`, a name in the same folder: the bytes are copied from its
// start, in bounded memory, into a new temporary file beside `backup`
// (named for `target`, tagged kBackupTempTag), which gets the item file's
// permission bits, owner and group (where the process may) and is made
// durable, then renamed over any existing
// `backup`, and the folder made durable. So once it returns ok, the old
// contents survive a power cut whatever happens to the item file; on
// failure `backup`, old or missing, is as it was and no temporary file is
// left. Leaves `file`'s position anywhere.
// REQUIRES: `backup` is not `target`.
Status KeepBackup(Env& env, File& file, const std::filesystem::path& target,
                  const std::filesystem::path& backup);

// Rewrites `target` in place through `file`, its open handle (for reading
// and writing; `info` its facts when opened): fills a pending file beside
// it, or in Env::StateDir() where its folder refuses new files, marks it
// complete, syncs it and its folder, asks `before_change`, then copies it
// over `file` in bounded buffers, truncates and syncs `file`, and removes
// the pending file. A failure while copying is tried again; should that
// fail too, the new contents wait for the next run (Stage::kWaiting).
// Termination signals wait until the copy is over; `copied` hears how far
// it is.
// REQUIRES: the caller holds `file`'s exclusive intent lock.
ChangeResult RewriteInPlace(Env& env, const std::filesystem::path& target, File& file,
                            const FileInfo& info, const FillNewFile& fill,
                            const BeforeChange& before_change, const CopyProgress& copied);

// A rewrite in place of a file that an earlier run began and did not end.
class Interrupted final {
 public:
  enum class State {
    kNone,
    kCompletes,        // the file is still the one it was rewriting
    kNoLongerMatches,  // it names the file, but the file has changed since
  };

  Interrupted();
  Interrupted(Interrupted&&) noexcept;
  Interrupted& operator=(Interrupted&&) noexcept;
  ~Interrupted();

  State state() const { return state_; }
  // Where its new contents wait.
  const std::filesystem::path& pending() const { return pending_; }

 private:
  friend Interrupted FindInterrupted(Env&, const std::filesystem::path&, const FileInfo&, bool);
  friend ChangeResult CompleteInterrupted(Env&, const std::filesystem::path&, File&,
                                          Interrupted&, const BeforeChange&,
                                          const CopyProgress&);

  State state_ = State::kNone;
  std::filesystem::path pending_;
  std::unique_ptr<File> file_;  // the pending file, held
  std::uint64_t size_ = 0;      // of the new contents
};

// Looks beside `target` (links resolved) and in Env::StateDir() for the
// pending file of a rewrite in place of it that was cut off; `info` is the
// file's facts now. A pending file counts only where it is the user's own,
// no one holds it, it is complete and its checksum is right: it then
// completes where it names this very file (device and inode, and full path)
// and the file's size is one that a cut-off copy leaves. With `tidy`, it
// holds the pending files it looks at, and removes those of `target` that
// were never marked complete (the file was not touched from them); without,
// it only reads them, in no converter's way.
// REQUIRES with `tidy`: the caller holds the file's exclusive intent lock.
Interrupted FindInterrupted(Env& env, const std::filesystem::path& target, const FileInfo& info,
                            bool tidy);

// Completes `found` (State::kCompletes) over `file`, as RewriteInPlace()
// completes its own copy, `copied` hearing how far it is, and removes its
// pending file.
// REQUIRES: the caller holds `file`'s exclusive intent lock, opened for
// reading and writing.
ChangeResult CompleteInterrupted(Env& env, const std::filesystem::path& target, File& file,
                                 Interrupted& found, const BeforeChange& before_change,
                                 const CopyProgress& copied);

// The start of a pending file's name for `target`: never taken by
// RemoveStaleTempFiles().
std::filesystem::path PendingNamePrefix(const std::filesystem::path& target);

}  // namespace vorkelan

#endif  // VORKELAN_SRC_FILE_CHANGE_H_
