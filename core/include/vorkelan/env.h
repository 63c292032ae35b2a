// The one door to the operating system's file calls.
//
// Every file-system call the conversion makes goes through Env and File, so
// that one implementation per platform (POSIX, Windows) is chosen at build
// time and tests can put a fault-injecting double in its place.
//
// Calls report raw results: a read or write may be short, and a call cut
// short by a signal fails with ErrorKind::kInterrupted. The functions of
// convert.h make such a call again themselves, whatever Env and Files they
// are given, and read and write on until it is all done; so an Env of one's
// own needn't, and a double can report either to exercise those paths.
#ifndef VORKELAN_ENV_H_
#define VORKELAN_ENV_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vorkelan/status.h"

namespace vorkelan {

struct FileInfo {
  enum class Type { kRegular, kDirectory, kOther };
  Type type = Type::kOther;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;  // file index on Windows
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since an epoch
  std::uint32_t mode = 0;     // permission bits (POSIX), 0 on Windows
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t links = 1;  // number of hard links
  bool read_only = false;   // no one may write it (no write bit / attribute)
  // When it was made, nanoseconds since an epoch, where the system tells
  // (File::Stat() on Linux); else 0. Tells a file from a later one that
  // was given its inode.
  std::int64_t birth_ns = 0;

  // Same file, same contents as far as the system tells: device, inode,
  // size and modification time agree.
  bool SameVersionAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode &&
           size == other.size && mtime_ns == other.mtime_ns;
  }
};

// Which advisory lock a converter takes on the item file.
enum class LockRange {
  kData,    // the file's contents: shared while reading, exclusive to replace
  kIntent,  // one byte far past any data, held exclusively by the one
            // converter of the file, so two converters never run at once
};
enum class LockMode { kShared, kExclusive };

// An open file. Not copyable. Destroying a File closes it if Close() was not
// called, ignoring errors; callers that care about errors call Close().
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads up to `n` bytes at the current position into `buf`. Sets `*got` to
  // the count read, 0 at the end of the file. May read fewer than `n`.
  virtual Status Read(char* buf, std::size_t n, std::size_t* got) = 0;

  // Writes up to `n` bytes at the current position. Sets `*written` to the
  // count written, which may be fewer than `n`.
  virtual Status Write(const char* buf, std::size_t n,
                       std::size_t* written) = 0;

  // Moves the position to `offset` from the start.
  virtual Status Seek(std::uint64_t offset) = 0;

  // Cuts or extends the file to `size` bytes.
  virtual Status Truncate(std::uint64_t size) = 0;

  virtual Status Stat(FileInfo* info) = 0;

  // Takes or changes an advisory lock without waiting. Fails with
  // ErrorKind::kLocked when another holder's lock conflicts. REQUIRES: the
  // file is open for writing for LockMode::kExclusive.
  virtual Status Lock(LockRange range, LockMode mode) = 0;

  // Makes written data durable. A failure is final: the data's state on the
  // disk is unknown, and retrying could report success falsely.
  virtual Status Sync() = 0;

  // Closes the file. Any further call is an error. Closing twice is ok.
  virtual Status Close() = 0;

  // The file's note: a few hundred bytes that go with the file itself, not
  // with a name of it, so that they are found by whatever name the file is
  // reached (an extended attribute on Linux). Sets `*kept` to whether the
  // file system keeps notes; where it doesn't, nothing is read or written
  // and the call succeeds. ReadNote() sets `*note` empty where there is
  // none. Writing or removing the note is durable after Sync(). The default
  // keeps none.
  virtual Status ReadNote(std::string* note, bool* kept) {
    note->clear();
    *kept = false;
    return Status();
  }
  virtual Status WriteNote(const std::string& /*note*/, bool* kept) {
    *kept = false;
    return Status();
  }
  // Removing a note that is not there is no failure.
  virtual Status RemoveNote() { return Status(); }

  // Sets `*hole` to whether the file has a hole (a range never written,
  // that reads as zeros without taking room on the disk) before `end`.
  // Leaves the position anywhere. Where the system can't tell, and by
  // default, says none.
  virtual Status HasHoleBefore(std::uint64_t /*end*/, bool* hole) {
    *hole = false;
    return Status();
  }

  // Sets aside room on the disk for the first `size` bytes of the file,
  // leaving its size and contents as they are, so that writing them later
  // can't run out of room (ErrorKind::kNoSpace now instead). Where the file
  // system can't set room aside, does nothing and succeeds; so does the
  // default. Success promises nothing on a file system that writes every
  // overwrite anew (copy-on-write: Btrfs, ZFS, ReFS), nor where reserving
  // is not supported: a caller must stay safe should the writes still meet
  // a full disk.
  virtual Status Reserve(std::uint64_t /*size*/) { return Status(); }
};

// An open folder, held as itself: each name given is an entry of this very
// folder, however the path that led to it is renamed or replaced by a link
// since, and no call follows a link in it. For the files that a folder
// others may write holds, where a name alone could lead anywhere.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  virtual ~Folder() = default;

  // The path it was opened by, for messages and for a note.
  virtual const std::filesystem::path& name() const = 0;

  // Facts about the folder itself.
  virtual Status Stat(FileInfo* info) = 0;

  // As Env::OpenLeftover(), of its entry `entry` (a name, never a path):
  // looked at first without following a link, and opened only where that
  // is a regular file of the right owner, then checked again as opened.
  virtual Status OpenLeftover(const std::filesystem::path& entry, bool hold, std::uint32_t owner,
                              std::unique_ptr<File>* file) = 0;

  // Atomically renames its entry `from` to `to`, over any entry `to`.
  virtual Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // As Env::Replace(), of its entries `from` and `to`: the new contents of
  // `from` take the place of `to`, in this very folder.
  virtual Status Replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Removes its entry `entry` where that is still the file `held`
  // describes (device and inode); ErrorKind::kChanged where the name leads
  // elsewhere now. One not there is no failure.
  virtual Status RemoveIfSame(const std::filesystem::path& entry, const FileInfo& held) = 0;

  // As Env::RemoveUnheld(), of its entry `entry`: a temporary file that a
  // conversion killed left, removed only where no one holds it.
  virtual Status RemoveUnheld(const std::filesystem::path& entry, bool* removed) = 0;

  // As Env::GetChildren(), of this folder.
  virtual Status GetChildren(std::vector<std::filesystem::path>* names) = 0;

  // Makes its entries durable.
  virtual Status Sync() = 0;
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The platform's implementation, with every call cut short by a signal
  // made again, of it and of its Files; lives for the whole program.
  static Env* Default();

  // Facts about the file `path` names, following symbolic links.
  virtual Status Stat(const std::filesystem::path& path, FileInfo* info) = 0;

  // The absolute path of the file itself, with every symbolic link resolved.
  virtual Status ResolvePath(const std::filesystem::path& path,
                             std::filesystem::path* resolved) = 0;

  // Opens an existing file for reading only. Never blocks (a FIFO opens
  // at once). Others may read the file while it is open.
  virtual Status OpenForRead(const std::filesystem::path& path,
                             std::unique_ptr<File>* file) = 0;

  // Opens an existing file for reading and writing, without creating or
  // emptying it. Fails where the file may not be written.
  virtual Status OpenForUpdate(const std::filesystem::path& path,
                               std::unique_ptr<File>* file) = 0;

  // Creates the file, or empties an existing one, for writing.
  virtual Status OpenForWrite(const std::filesystem::path& path,
                              std::unique_ptr<File>* file) = 0;

  // Creates a new, empty file in the folder `dir`, readable and writable by
  // the owner only, never an existing file, named `prefix` followed by six
  // random letters and digits. Sets `*name` to its path. Until Replace() or
  // Remove() of it, the file is recorded for RemoveTempFileAfterSignal().
  // From its creation until `*file` is closed, the file is held: no
  // RemoveUnheld() of it, by this process or another, removes it.
  virtual Status CreateTemp(const std::filesystem::path& dir,
                            const std::filesystem::path& prefix,
                            std::unique_ptr<File>* file,
                            std::filesystem::path* name) = 0;

  // Gives `to` the permission bits, owner and group (where the process may),
  // and extended attributes, ACLs among them, of `from`; never its note
  // (File::ReadNote()), which is of that file alone.
  virtual Status CopyMetadata(File& from, File& to) = 0;

  // Whether CopyMetadata() can give a new file made in the folder `dir` the
  // owner and group of the file `info` describes. Where it can't, putting a
  // new file in that one's place would change its owner or group.
  virtual bool CanGiveOwnerOf(const FileInfo& /*info*/,
                              const std::filesystem::path& /*dir*/) {
    return true;
  }

  // Atomically puts the file `from` in the place of `to`: afterwards `to`
  // names the new contents, or, on failure, still the old ones.
  virtual Status Replace(const std::filesystem::path& from,
                         const std::filesystem::path& to) = 0;

  // True where Replace() fails while the process itself holds the target
  // open (Windows); the conversion then closes it first.
  virtual bool ReplaceNeedsTargetClosed() const { return false; }

  // True where two threads may use this Env and its Files at once, each on
  // its own File; the conversion then writes on a thread of its own while it
  // reads. An Env that says nothing gets every call from one thread.
  virtual bool AllowsConcurrentCalls() const { return false; }

  // Removes the file `path`; one that is not there is no failure.
  virtual Status Remove(const std::filesystem::path& path) = 0;

  // From now on a termination signal leaves the temporary file `name`
  // (see CreateTemp()) where it is: it holds what the next run needs to
  // complete a change. Replace() or Remove() of it still work as before.
  virtual void KeepAfterSignal(const std::filesystem::path& /*name*/) {}

  // Sets `*dir` to the user's private folder for the files a change in
  // place waits on: $XDG_STATE_HOME/vorkelan, by default
  // ~/.local/state/vorkelan (POSIX), %LOCALAPPDATA%\Vorkelan (Windows).
  // With `create`, makes it where it is missing, for its owner only;
  // without, fails with ErrorKind::kNotFound where it is missing. Fails
  // where it is not a folder of the user's own, or is a symbolic link. The
  // default has none.
  virtual Status StateDir(bool /*create*/, std::filesystem::path* /*dir*/) {
    return Status(ErrorKind::kNotFound, std::filesystem::path());
  }

  // Opens a file that CreateTemp() made for a conversion that may since
  // have been killed: with `hold`, for reading and writing, holding it as
  // CreateTemp() does, and only while no one else holds it (else
  // ErrorKind::kLocked); without, for reading only, in no one's way. Never
  // through a symbolic link; only a regular file of the process's own user
  // or (POSIX) of the user `owner`, the owner of the file it was made for
  // (kAccessDenied otherwise, kNotRegular for a link or anything else). The
  // default opens nothing.
  virtual Status OpenLeftover(const std::filesystem::path& path, bool /*hold*/,
                              std::uint32_t /*owner*/, std::unique_ptr<File>* /*file*/) {
    return Status(ErrorKind::kNotFound, path);
  }

  // Opens the folder `dir`, an absolute path, following no symbolic link
  // on the way (kNotRegular where one is met). The default holds only the
  // path, and makes each call through this Env by it.
  virtual Status OpenFolder(const std::filesystem::path& dir, std::unique_ptr<Folder>* folder);

  // StateDir(), opened as a Folder and checked as StateDir() checks it; the
  // folder opened is the one checked. The default opens the path
  // StateDir() gives, its links resolved.
  virtual Status OpenStateFolder(bool create, std::unique_ptr<Folder>* folder);

  // Makes the folder's entries (a rename into it) durable.
  virtual Status SyncDir(const std::filesystem::path& dir) = 0;

  // Sets `*names` to the names (file names only) of the entries in the
  // folder `dir`, "." and ".." left out. An Env that can't list folders
  // keeps this default, which finds none.
  virtual Status GetChildren(const std::filesystem::path& /*dir*/,
                             std::vector<std::filesystem::path>* names) {
    names->clear();
    return Status();
  }

  // Removes the file `path`, a temporary file that a conversion left behind
  // when it was killed, unless some open file from CreateTemp() still holds
  // it. Never removes anything but a regular file, nor follows a symbolic
  // link. Sets `*removed` to whether it did; a held file is no failure. The
  // default removes nothing.
  virtual Status RemoveUnheld(const std::filesystem::path& /*path*/, bool* removed) {
    *removed = false;
    return Status();
  }
};

// Removes the temporary files conversions are writing, if any, and returns.
// Async-signal-safe: meant for a SIGINT or SIGTERM handler that then ends
// the program.
void RemoveTempFileAfterSignal() noexcept;

// Makes SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing
// the console, logging off and shutting down) first remove the temporary
// files conversions are writing and then end the program as they would
// have: by the same signal, or by the system's own handling on Windows. A
// conversion rewriting a file in place finishes that first, on whichever
// thread it runs. For every front end, window or command line, that has no
// handlers of its own; call it once, early in main().
void InstallSignalCleanup();

class HoldTerminationSignals;

// Lets a front end tell what became of a file before a termination signal
// ends the program. Given to a conversion (ConvertOptions::report), it
// holds off a signal that comes once the conversion has begun to change
// the file (the copy of a rewrite in place, which finishes in any case, or
// the rename) until this object ends, after the report; the program then
// ends by it, as InstallSignalCleanup() has it. A signal that comes before
// ends the program at once, as ever. Made, given to one conversion at a
// time and ended on the thread that converts.
class ReportBeforeEnding final {
 public:
  ReportBeforeEnding();
  ~ReportBeforeEnding();  // a signal held off ends the program here
  ReportBeforeEnding(const ReportBeforeEnding&) = delete;
  ReportBeforeEnding& operator=(const ReportBeforeEnding&) = delete;

  // Called by the conversion just before the file changes: signals wait
  // from now on. Once is enough.
  void FileChanges() noexcept;

 private:
  std::unique_ptr<HoldTerminationSignals> hold_;
};

enum class StandardStream { kInput, kOutput };

// A File on the process's standard input or output, over its own copy of the
// handle, so that closing it leaves the stream itself open. `name` names it
// in failures. Fails with ErrorKind::kStreamClosed where the stream is
// closed, and with kIsFolder where it is a folder.
Status OpenStandardStream(StandardStream which, const std::filesystem::path& name,
                          std::unique_ptr<File>* file);

}  // namespace vorkelan

#endif  // VORKELAN_ENV_H_
