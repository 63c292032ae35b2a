// The two ways of changing a file, each written once: a new file renamed
// over it, and a rewrite in place through the file's own handle. Both take
// the new contents from the caller, written into a new file of their own.
// The backup of a file's old contents is made by the first.
//
// In place, that new file is the pending file, filled under a name that
// says it is not complete (".NAME.vorkelan-pending-XXXXXX"). Then, in this
// order, each durable before the next: the backup; room for the new
// contents in the file; the mark at the pending file's end (the old
// contents' CRC-32C granule by granule, the new contents' size and
// checksum); the pending file's marked name (".NAME.vorkelan-marked-
// XXXXXX"); and a note on the file itself naming the pending file (an
// extended attribute; where the file system keeps none, an entry in the
// state folder named by the file's device and inode). Only then does the
// file's first byte change. After the copy the note goes, then the pending
// file.
//
// So a rewrite cut off is found from the file, by whatever name it is
// reached (FindCutOffRewrite()), and completed (CompleteCutOffRewrite()) only
// over the very bytes a cut-off copy leaves: the new ones up to a point,
// the old ones from there on. A pending file is trusted only where whoever
// could write it could write the file already: one name, no one's but its
// owner's to read or write, and its owner the converting user or the
// file's. Nothing else is ever copied, and a marked file is removed only
// once its copy into the very file it was marked for is complete; an
// unmarked one that no one holds is removed, since nothing was changed
// from it.
#ifndef VORKELAN_SRC_FILE_CHANGE_H_
#define VORKELAN_SRC_FILE_CHANGE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

// What a change of a file by one of the ways came to: how far it got, the
// failure that stopped it there, and where new contents left waiting are.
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
// it, or in Env::StateDir() where its folder refuses new files; asks
// `before_change` (which makes the backup); reserves room in `file`,
// marks the pending file complete and gives it its marked name; writes the
// note on `file`; then copies it over `file` in bounded buffers, granule
// by granule from the start, truncates and syncs `file`, and removes the
// note and the pending file. A failure while copying is tried again;
// should that fail too, the new contents wait for the next run
// (Stage::kWaiting). Termination signals wait until the copy is over;
// `copied` hears how far it is.
// REQUIRES: the caller holds `file`'s exclusive intent lock.
ChangeResult RewriteInPlace(Env& env, const std::filesystem::path& target, File& file,
                            const FileInfo& info, const FillNewFile& fill,
                            const BeforeChange& before_change, const CopyProgress& copied);

// A note of a file whose file system keeps none: its entry in the state
// folder, held.
struct StateNote {
  std::unique_ptr<Folder> folder;  // none: the note is on the file itself
  std::filesystem::path entry;
  FileInfo facts;  // the entry's own
};

// A rewrite in place of a file that an earlier run began and did not end.
class CutOffRewrite final {
 public:
  enum class State {
    kNone,
    kCompletes,        // the file holds what the cut-off copy left
    kNoLongerMatches,  // the file has changed since: nothing overwrites it
    kCannotComplete,   // its marked file can't be used from here (gone,
                       // unreadable, not trusted, damaged, another file's):
                       // why() says why
  };

  CutOffRewrite();
  CutOffRewrite(CutOffRewrite&&) noexcept;
  CutOffRewrite& operator=(CutOffRewrite&&) noexcept;
  ~CutOffRewrite();

  State state() const { return state_; }
  // Where its new contents wait, as its note names it; empty where the
  // note can't be read.
  const std::filesystem::path& pending() const { return pending_; }
  // The size of the new contents: the first that many bytes of pending()
  // (known where the marked file serves this file).
  std::uint64_t size() const { return size_; }
  // With kCannotComplete, why not, in a few Czech words.
  const std::string& why() const { return why_; }
  // With kCannotComplete: the note names a marked file that is not there
  // (removed by hand, or its folder gone), so nothing waits.
  bool PendingGone() const { return gone_; }
  // With kCannotComplete: the marked file was written for another file,
  // whose note this one carries (a copy made by cp -a, a move to another
  // file system while it was half rewritten). It serves that file alone:
  // nothing of it is copied into this one, written out or removed.
  bool OfAnotherFile() const { return another_; }
  // With kCannotComplete: the file is torn for good (its rewrite was cut
  // off, it changed since, and its whole new contents were written out
  // into pending()); it stays refused until it is replaced or its note is
  // removed by hand.
  bool Torn() const { return torn_; }
  // Where the file's note is kept in the state folder (the file system
  // keeps none); empty where it is on the file itself.
  std::filesystem::path NoteEntry() const {
    return note_.folder ? note_.folder->name() / note_.entry : std::filesystem::path();
  }

 private:
  friend CutOffRewrite FindCutOffRewrite(Env&, const std::filesystem::path&, File&, const FileInfo&,
                                         bool);
  friend ChangeResult CompleteCutOffRewrite(Env&, const std::filesystem::path&, File&,
                                            CutOffRewrite&, const BeforeChange&,
                                            const CopyProgress&);
  friend void RemoveUnusedPending(Env&, const std::filesystem::path&, File&, const FileInfo&,
                                  const CutOffRewrite&);
  friend Status CopyCutOffContents(CutOffRewrite&, File&, const std::filesystem::path&);
  friend Status ReleaseCutOffRewrite(Env&, const std::filesystem::path&, File&, CutOffRewrite&,
                                     const std::filesystem::path&);

  State state_ = State::kNone;
  std::filesystem::path pending_;
  std::unique_ptr<Folder> folder_;  // the marked file's, held
  std::filesystem::path entry_;     // the marked file's name in it
  FileInfo marked_;                 // the marked file's facts
  std::unique_ptr<File> file_;      // the marked file, held
  std::uint64_t size_ = 0;          // of the new contents
  std::uint64_t checksum_ = 0;      // of the new contents, as the mark has it
  StateNote note_;                  // the note in the state folder, if there
  std::string why_;
  bool gone_ = false;     // see PendingGone()
  bool another_ = false;  // see OfAnotherFile()
  bool torn_ = false;     // see Torn()
  FileInfo info_;  // the file's facts when found
  bool unnoted_ = false;  // its file system keeps notes, and it had none
  bool unnoted_in_state_ = false;  // its notes are in the state folder,
                                   // which has none of it
};

// Looks for the note on `file` (the open item file `target`, links
// resolved; `info` its facts now) of a rewrite in place of it that was cut
// off, by whatever name it was reached, and at the pending file the note
// names: that counts only where it is a regular file, never a link, with
// one name, no permission bits for group or others, owned by the
// converting user or by the file's owner, its mark whole and its contents'
// checksum right; it then completes where the file holds exactly what a
// cut-off copy of it leaves. Leaves `file` at its start. With `tidy`, it
// holds the pending file it looks at; without, it only reads, in no
// converter's way. Cheap where no note is found: it lists no folder.
// REQUIRES with `tidy`: the caller holds the file's exclusive intent lock.
CutOffRewrite FindCutOffRewrite(Env& env, const std::filesystem::path& target, File& file,
                                const FileInfo& info, bool tidy);

// Removes the pending files of `target` (`file`, `info` its facts) beside
// it and in Env::StateDir() that no one holds and that nothing will ever be
// copied from: those that never got their mark (their name says so), which
// a run killed while filling them left, and those marked for this very
// file where its file system keeps notes and it has none, so that the copy
// from them never began or is complete; where its notes are kept in the
// state folder and that has none of it, only where the file holds all of
// their new contents or all of the old ones (another state folder may
// hold the note). A file under such a name that the checks of a pending
// file (see FindCutOffRewrite()) refuse, or whose mark is not whole, stays.
// Also removes a note of the file that a run killed while writing it left.
// Lists both folders: for a conversion, not for a look. Leaves `file` at
// its start.
// REQUIRES: the caller holds the file's exclusive intent lock.
// `found` is what FindCutOffRewrite() found of the file just before.
void RemoveUnusedPending(Env& env, const std::filesystem::path& target, File& file,
                         const FileInfo& info, const CutOffRewrite& found);

// Completes `found` (State::kCompletes) over `file`, as RewriteInPlace()
// completes its own copy, `copied` hearing how far it is, once
// `before_change` allows and the file is still as it was found, and removes
// its note, then its marked file.
// REQUIRES: the caller holds `file`'s exclusive intent lock, opened for
// reading and writing.
ChangeResult CompleteCutOffRewrite(Env& env, const std::filesystem::path& target, File& file,
                                   CutOffRewrite& found, const BeforeChange& before_change,
                                   const CopyProgress& copied);

// Writes the new contents `found` keeps (State::kCompletes or
// kNoLongerMatches: the first size() bytes of its pending file) into `out`,
// named `out_name`, from its position, in bounded buffers; fails, with
// what was written left to the caller, where they are no longer the bytes
// whose checksum the mark holds.
Status CopyCutOffContents(CutOffRewrite& found, File& out, const std::filesystem::path& out_name);

// Lets `target` (open as `file`) go of `found` (State::kNoLongerMatches),
// which nothing will ever be completed from, its new contents now durable
// in `written_to`: where the file is still as it was found, its note is
// replaced by one that says it is torn and where the new contents went,
// durably, and then the marked file removed. Every later run refuses the
// file as torn (CutOffRewrite::Torn()) until it is replaced or that note
// removed by hand: the new bytes up to the cut and the old ones after, with
// the change since, are no item file to convert. A run cut off between the
// two leaves a marked file that no note names, which the next conversion
// of the file removes (RemoveUnusedPending()) where its file system keeps
// notes.
// REQUIRES: the caller holds `file`'s exclusive intent lock.
Status ReleaseCutOffRewrite(Env& env, const std::filesystem::path& target, File& file,
                            CutOffRewrite& found, const std::filesystem::path& written_to);

// A file that is a copy of another one half rewritten (a plain cp of it,
// or that edited): it begins with a whole granule of new contents that a
// marked file of that other file holds, and is not all of them.
struct TornCopy {
  std::filesystem::path marked;  // the other file's marked file
  std::filesystem::path of;      // the other file, as its marked file's name tells
                                 // (a name alone where that is in the state folder)
};

// Asks the marked files beside `target` and in the state folder, those
// trusted as a cut-off rewrite's are (see FindCutOffRewrite()), whether
// `file` (`info` its facts) is a copy of their file half rewritten; sets
// `*copy` where one says so. Lists both folders and reads the first
// granule of each: for a file about to be refused or forced, never on the
// plain path. Leaves `file` at its start.
bool FindTornCopy(Env& env, const std::filesystem::path& target, File& file, const FileInfo& info,
                  TornCopy* copy);

// The start of a pending file's name for `target`, before and after its
// mark: never taken by RemoveStaleTempFiles().
std::filesystem::path PendingNamePrefix(const std::filesystem::path& target);
std::filesystem::path MarkedNamePrefix(const std::filesystem::path& target);

}  // namespace vorkelan

#endif  // VORKELAN_SRC_FILE_CHANGE_H_
