// What the POSIX and Windows file-system layers agree on: how a temporary
// file beside the item file is named, where the converter's locks lie, and
// the registry of temporary files that a termination signal clears away.
// Each platform's file keeps only the calls that differ.
#ifndef VORKELAN_SRC_PLATFORM_POLICY_H_
#define VORKELAN_SRC_PLATFORM_POLICY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "vorkelan/status.h"

namespace vorkelan {

// ------------------------------------------------------------------ locks

// The converter's intent lock is one byte this far into the file, past any
// real data, so it never overlaps the data lock [0, kIntentLockOffset) that
// other programs' reads and writes take.
constexpr std::uint64_t kIntentLockOffset = std::uint64_t{1} << 62;
constexpr std::uint64_t kDataLockLength = kIntentLockOffset;

// -------------------------------------------------------- temporary names

// Names longer than this give a temporary file a fixed short name, so that
// the temporary name never exceeds the file system's limit.
constexpr std::size_t kMaxNameInTempName = 200;

// The start of the name of a file that stands in for `target` for a while,
// in the same folder: "." + its name (unless too long) + ".vorkelan-" +
// `tag`. A random suffix completes it (see WithFreshName()).
std::filesystem::path TempNamePrefix(const std::filesystem::path& target, const char* tag);

// The tag of the temporary file a backup of `target` is made in before it
// takes the backup's name: named for the item file, not for the backup, so
// that every later conversion of the file tidies it away (see
// RemoveStaleTempFiles()), whatever suffix the backup had.
constexpr char kBackupTempTag[] = "backup-";

// Six random letters and digits.
constexpr std::size_t kTempSuffixLength = 6;
std::string RandomSuffix();

// Calls `create(candidate, &taken)` with dir/prefix + RandomSuffix() until
// it returns a failure or succeeds with `taken` left false; a taken name is
// tried again with another suffix, a few dozen times at most.
template <typename Create>
Status WithFreshName(const std::filesystem::path& dir, const std::filesystem::path& prefix,
                     Create&& create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = dir / prefix;
    candidate += RandomSuffix();
    bool taken = false;
    Status status = create(candidate, &taken);
    if (!taken) return status;
  }
  return Status(ErrorKind::kOther, dir, 0, "nenašlo se volné jméno pro dočasný soubor");
}

// ------------------------------------------------- temporary-file registry
//
// The temporary files being written, for RemoveTempFileAfterSignal(). A
// POSIX signal handler may only read plain memory, so names live in fixed
// slots: a slot's name is written while it is free and becomes visible by
// the store that marks it in use. A Windows Ctrl-C handler runs on a thread
// of its own and takes the registry's lock instead.
class TempRegistry final {
 public:
  static constexpr int kSlots = 16;
  static constexpr std::size_t kMaxName = 4096;  // characters, with the NUL

  // Guards every change. REQUIRES (POSIX): termination signals are held off
  // while it is held, so that the handler never runs in between.
  class Lock final {
   public:
    Lock() : lock_(Mutex()) {}

   private:
    std::lock_guard<std::mutex> lock_;
  };

  // Records `name` with a platform handle (or 0). Returns its slot, or -1
  // when the name is too long or every slot is taken: then only the
  // clean-up after a signal is lost.
  static int Add(const Lock&, const std::filesystem::path& name, std::intptr_t handle = 0);
  // The file's handle has been closed; only its name is left to act on.
  static void ForgetHandle(const Lock&, std::intptr_t handle);
  static void Remove(const Lock&, const std::filesystem::path& name);

  // Calls `act(name, handle)` for every recorded file and frees its slot.
  // Async-signal-safe as far as `act` is.
  template <typename Act>
  static void TakeAll(Act&& act) noexcept {
    for (Slot& slot : slots_) {
      if (slot.state.load() != kInUse) continue;
      act(slot.name, slot.handle.load());
      slot.state.store(kFree);
    }
  }

 private:
  enum : int { kFree = 0, kInUse = 1 };
  struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<std::intptr_t> handle{0};
    std::filesystem::path::value_type name[kMaxName];
  };
  static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");
  static_assert(std::atomic<std::intptr_t>::is_always_lock_free, "read by signal handlers");

  static std::mutex& Mutex();
  static Slot slots_[kSlots];
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_PLATFORM_POLICY_H_
