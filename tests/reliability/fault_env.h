// A file-system layer for tests that passes every call on to a real one,
// records it, and can make any one call fail the way a disk or a kernel can.
// It can also tell what a power cut after any call would leave of a file.
#ifndef VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_
#define VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_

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
  kRead,
  kWrite,
  kSeek,
  kTruncate,
  kFileStat,
  kLock,
  kSync,
  kClose,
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
// every run; set_concurrent(true) lets the conversion write on a thread of
// its own, where only the order of each kind of call is fixed.
class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Env* base = Env::Default()) : base_(base) {}
  ~FaultEnv() override;

  void set_concurrent(bool concurrent) { concurrent_ = concurrent; }
  bool AllowsConcurrentCalls() const override { return concurrent_; }

  // Makes the `n`-th call of kind `op` (counted from 1), on a temporary
  // file or not as `on_temp` says, fail with `fault`; the same rules as
  // FailCall() apply. Replaces any FailCall().
  void FailNth(Op op, bool on_temp, std::uint64_t n, Fault fault) {
    fail_at_ = 0;
    nth_op_ = op;
    nth_on_temp_ = on_temp;
    nth_ = n;
    fault_ = fault;
  }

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

  // A simulated power cut. From now on, what is durable in the folder `dir`
  // is followed: its files' data as of their last Sync() and its entries
  // (creations, renames, removals) as of its last SyncDir(), starting from
  // everything there now. Before every call, the bytes found under the name
  // `item` in `dir` if the power failed right then are noted (see
  // after_power_cut()). POSIX only: the durable data is read back by name.
  void FollowDurability(const std::filesystem::path& dir, const std::string& item);

  // What a power cut would leave under the name, one entry per state it
  // went through: for the cut before call 1, then before each call where it
  // differs from the one before, and (last) for a cut now. kMissing where
  // the name would not exist.
  static const std::string kMissing;
  std::vector<std::string> after_power_cut();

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

  // Records `call` and returns the fault to act out for it: kNone to pass
  // it on. `moves_bytes` tells whether a short fault applies.
  Fault Enter(const Call& call, bool moves_bytes = false);
  static Status Injected(Fault fault, const char* operation,
                         const std::filesystem::path& path);
  Status Wrap(Status status, std::unique_ptr<File> base_file, bool temp,
              const std::filesystem::path& name, std::unique_ptr<File>* out);

  // The power-cut model. REQUIRES: mutex_ held.
  std::string VisibleAfterPowerCut() const;
  void NoteVisible();
  void FileSynced(const std::filesystem::path& name);
  void DirSynced(const std::filesystem::path& dir);

  Env* const base_;
  bool concurrent_ = false;
  bool durability_ = false;
  std::filesystem::path durable_dir_;
  std::string durable_item_;
  std::map<std::string, std::uint64_t> durable_entries_;  // name -> inode
  std::map<std::uint64_t, std::string> durable_data_;     // inode -> bytes
  std::vector<std::string> visible_;
  std::mutex mutex_;  // over what Enter() touches
  std::uint64_t fail_at_ = 0;
  Op nth_op_ = Op::kStat;
  bool nth_on_temp_ = false;
  std::uint64_t nth_ = 0;
  std::uint64_t nth_seen_ = 0;
  Fault fault_ = Fault::kNone;
  bool fired_ = false;
  std::function<void(std::uint64_t, const Call&)> before_call_;
  std::vector<Call> calls_;
  int open_files_ = 0;
  int files_opened_ = 0;
  std::vector<std::filesystem::path> temps_;
};

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_RELIABILITY_FAULT_ENV_H_
