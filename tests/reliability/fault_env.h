// A file-system layer for tests that passes every call on to a real one,
// records it, and can make any one call fail the way a disk or a kernel can.
// It can also tell what a power cut after any call would leave of a file.
#ifndef VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_
#define VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan::testing {

// Every call the conversion can make on Env and File.
enum class Op {
  kStat,
  kResolvePath,
  kOpenForRead,
  kOpenForUpdate,
  kOpenForWrite,
  kCreateTemp,
  kCopyMetadata,
  kReplace,
  kRemove,
  kSyncDir,
  kGetChildren,
  kRemoveUnheld,
  kStateDir,
  kOpenLeftover,
  kRead,
  kWrite,
  kSeek,
  kTruncate,
  kFileStat,
  kLock,
  kSync,
  kClose,
  kReadNote,
  kWriteNote,
  kRemoveNote,
  kReserve,
  kOpenFolder,
  kFolderStat,  // of the folder itself; its other calls count as the
                // Env's (OpenLeftover, Replace, Remove, GetChildren, SyncDir)
};
const char* OpName(Op op);

// What the chosen call does instead of its work.
enum class Fault {
  kNone,
  kIo,           // EIO, nothing done
  kNoSpace,      // ENOSPC, nothing done
  kAccess,       // EACCES, nothing done
  kShort,        // a read or write moves half the bytes asked for
  kInterrupted,  // EINTR before anything was done (close: after closing)
};
const char* FaultName(Fault fault);

// One recorded call.
struct Call {
  Op op = Op::kStat;
  bool on_temp = false;  // a File call on a file made by CreateTemp
  std::filesystem::path path;  // the Env call's path, or the File's name
  LockRange range = LockRange::kData;
  LockMode mode = LockMode::kShared;
  std::size_t size = 0;  // bytes asked for by a read or write
};

// Wraps `base` (by default the platform's Env). One conversion at a time.
// Every File it hands out must be gone before it is. By default it takes
// every call from one thread, so that the calls come in the same order on
// every run; set_concurrent(true) lets the conversion write and convert on
// threads of its own, as outside tests, where only the order of each kind
// of call is fixed. Every call is taken under one lock.
class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env* base = Env::Default()) : base_(base) {}
  ~FaultEnv() override;

  void set_concurrent(bool concurrent) { concurrent_ = concurrent; }
  bool AllowsConcurrentCalls() const override { return concurrent_; }

  // As a file system that keeps no extended attributes: a file takes no
  // note (File::WriteNote() tells it was not kept) and has none to read,
  // so the conversion keeps its notes in the state folder.
  void set_keeps_notes(bool keeps) { keeps_notes_ = keeps; }

  // Makes the `n`-th call of kind `op` (counted from 1), on a temporary
  // file or not as `on_temp` says, fail with `fault`; the same rules as
  // FailCall() apply. Replaces any FailCall().
  void FailNth(Op op, bool on_temp, std::uint64_t n, Fault fault) {
    fail_at_ = 0;
    nth_op_ = op;
    nth_on_temp_ = on_temp;
    nth_ = n;
    nth_onward_ = false;
    fault_ = fault;
  }

  // As FailNth(), and every later call of that kind too: a disk that has
  // gone.
  void FailFrom(Op op, bool on_temp, std::uint64_t n, Fault fault) {
    FailNth(op, on_temp, n, fault);
    nth_onward_ = true;
  }

  // CreateTemp() in the folder `dir` fails with EACCES, as in a folder that
  // takes no new files.
  void RefuseNewFilesIn(const std::filesystem::path& dir) { refusing_ = dir; }

  // Makes call number `k` (counted from 1 over all calls, Env and File)
  // fail with `fault`. A short fault on a call that moves no bytes, or on
  // one asked for a single byte, passes the call through and does not count
  // as fired. k = 0 injects nothing.
  void FailCall(std::uint64_t k, Fault fault) {
    nth_ = 0;
    fail_at_ = k;
    fault_ = fault;
  }

  // Called just before each call is passed on, with its number; lets a test
  // act as another program at a chosen moment.
  void set_before_call(std::function<void(std::uint64_t, const Call&)> hook) {
    before_call_ = std::move(hook);
  }

  // A simulated power cut. From now on, what is durable in the folders
  // `dirs` is followed: their entries (creations, renames, removals) as of
  // each folder's last SyncDir(), starting from everything there now, and
  // each file's data as of its last Sync(), with the writes and truncations
  // since in order. A cut keeps any prefix of each file's unsynced changes,
  // torn in the middle of a write too. Before every call, and at the end,
  // a few cuts are noted: keeping none of them, all of them, about half,
  // and random prefixes file by file (see cuts()). POSIX only.
  void FollowDurability(const std::vector<std::filesystem::path>& dirs);

  // Stands for a name that is not there.
  static const std::string kMissing;

  // One cut: each followed name and the bytes it would hold, and the note
  // it would have (kMissing for none); names of the same file (hard links)
  // share a `file` number. Notes are the platform's extended attribute.
  struct CutEntry {
    std::filesystem::path name;
    int file = 0;
  };
  struct Cut {
    std::uint64_t before_call = 0;  // 0: after the last call
    std::vector<CutEntry> entries;
    std::map<int, std::string> contents;
    std::map<int, std::string> notes;
  };
  // Every distinct cut noted, in order; REQUIRES: the conversion is over.
  std::vector<Cut> cuts();
  // Puts a cut on the disk, as a restart after it would find the folders:
  // names a cut doesn't have are removed, the others written in place
  // where the name still leads to a file, and linked as the cut links them.
  static void Restore(const Cut& cut, const std::vector<std::filesystem::path>& dirs);

  // REQUIRES: the conversion is over.
  const std::vector<Call>& calls() const { return calls_; }
  bool fault_fired() const { return fired_; }
  // Files handed out and neither closed nor destroyed yet.
  int open_files() const { return open_files_; }
  int files_opened() const { return files_opened_; }
  // Names of every temporary file made through this Env.
  const std::vector<std::filesystem::path>& temp_files() const { return temps_; }

  Status Stat(const std::filesystem::path& path, FileInfo* info) override;
  Status ResolvePath(const std::filesystem::path& path,
                     std::filesystem::path* resolved) override;
  Status OpenForRead(const std::filesystem::path& path,
                     std::unique_ptr<File>* file) override;
  Status OpenForUpdate(const std::filesystem::path& path,
                       std::unique_ptr<File>* file) override;
  Status OpenForWrite(const std::filesystem::path& path,
                      std::unique_ptr<File>* file) override;
  Status CreateTemp(const std::filesystem::path& dir,
                    const std::filesystem::path& prefix,
                    std::unique_ptr<File>* file,
                    std::filesystem::path* name) override;
  Status CopyMetadata(File& from, File& to) override;
  Status Replace(const std::filesystem::path& from,
                 const std::filesystem::path& to) override;
  void KeepAfterSignal(const std::filesystem::path& name) override {
    base_->KeepAfterSignal(name);
  }
  Status StateDir(bool create, std::filesystem::path* dir) override;
  Status OpenFolder(const std::filesystem::path& dir, std::unique_ptr<Folder>* folder) override;
  // Counts as StateDir.
  Status OpenStateFolder(bool create, std::unique_ptr<Folder>* folder) override;
  Status OpenLeftover(const std::filesystem::path& path, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* file) override;
  bool CanGiveOwnerOf(const FileInfo& info, const std::filesystem::path& dir) override {
    return base_->CanGiveOwnerOf(info, dir);
  }
  bool ReplaceNeedsTargetClosed() const override {
    return base_->ReplaceNeedsTargetClosed();
  }
  Status Remove(const std::filesystem::path& path) override;
  Status SyncDir(const std::filesystem::path& dir) override;
  Status GetChildren(const std::filesystem::path& dir,
                     std::vector<std::filesystem::path>* names) override;
  Status RemoveUnheld(const std::filesystem::path& path, bool* removed) override;

 private:
  friend class FaultFile;
  friend class FaultFolder;

  // One unsynced change of a file: a write, a truncation, or its note set
  // (`bytes`) or removed (kMissing).
  struct Change {
    bool truncate = false;
    bool note = false;
    std::uint64_t offset = 0;  // of a write; a truncation's size
    std::string bytes;
  };
  using ChangePtr = std::shared_ptr<const Change>;
  struct Model {
    std::shared_ptr<const std::string> durable;
    std::string durable_note = kMissing;
    std::vector<ChangePtr> unsynced;
  };
  struct KeptFile {
    std::shared_ptr<const std::string> durable;
    std::string durable_note = kMissing;
    std::vector<ChangePtr> kept;
    std::size_t torn = 0;  // bytes of the last kept write; 0: all of it
    bool operator==(const KeptFile& other) const {
      return durable == other.durable && durable_note == other.durable_note &&
             kept == other.kept && torn == other.torn;
    }
  };
  struct Noted {
    std::uint64_t before_call = 0;
    std::vector<std::pair<std::filesystem::path, int>> entries;
    std::map<int, KeptFile> files;
  };

  // Records `call` and returns the fault to act out for it: kNone to pass
  // it on. `moves_bytes` tells whether a short fault applies.
  Fault Enter(const Call& call, bool moves_bytes = false);
  static Status Injected(Fault fault, const char* operation,
                         const std::filesystem::path& path);
  Status Wrap(Status status, std::unique_ptr<File> base_file, bool temp, bool created,
              const std::filesystem::path& name, std::unique_ptr<File>* out);

  // The power-cut model. REQUIRES: mutex_ held.
  void NoteCuts(std::uint64_t before_call);
  int ModelOf(std::uint64_t inode, bool created);
  void Changed(int file, Change change);
  void FileSynced(int file);
  void DirSynced(const std::filesystem::path& dir);
  bool Followed(const std::filesystem::path& dir) const;
  static std::string Apply(const KeptFile& file);
  static std::string ApplyNote(const KeptFile& file);

  Env* const base_;
  bool concurrent_ = false;
  bool keeps_notes_ = true;
  bool durability_ = false;
  std::vector<std::filesystem::path> durable_dirs_;
  std::map<std::filesystem::path, std::map<std::string, int>> durable_entries_;
  std::map<std::uint64_t, int> live_files_;  // inode -> model
  std::map<int, Model> models_;
  int next_model_ = 1;
  std::vector<Noted> noted_;
  std::uint64_t random_ = 0x9e3779b97f4a7c15ULL;
  std::mutex mutex_;  // over everything a call touches, from any thread
  std::uint64_t fail_at_ = 0;
  Op nth_op_ = Op::kStat;
  bool nth_on_temp_ = false;
  std::uint64_t nth_ = 0;
  std::uint64_t nth_seen_ = 0;
  bool nth_onward_ = false;
  std::filesystem::path refusing_;
  Fault fault_ = Fault::kNone;
  bool fired_ = false;
  std::function<void(std::uint64_t, const Call&)> before_call_;
  std::vector<Call> calls_;
  std::atomic<int> open_files_{0};
  std::atomic<int> files_opened_{0};
  std::vector<std::filesystem::path> temps_;
};

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_
