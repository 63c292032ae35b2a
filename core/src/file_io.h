// The byte layer: whole reads and writes over a File, buffers aligned for
// writes that bypass the page cache, and opening the item file. Failures
// are Status values; nothing here throws.
#ifndef VORKELAN_SRC_FILE_IO_H_
#define VORKELAN_SRC_FILE_IO_H_

#include <cstddef>
#include <filesystem>
#include <memory>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// A buffer that starts on a 4096-byte boundary.
struct BlockBufferDelete {
  void operator()(char* p) const;
};
using BlockBuffer = std::unique_ptr<char[], BlockBufferDelete>;
// Null when there is no memory for it.
BlockBuffer NewBlockBuffer(std::size_t size) noexcept;

// Refused for want of permission: the file or folder may not be written.
inline bool IsPermissionDenial(const Status& status) {
  return status.kind() == ErrorKind::kAccessDenied || status.kind() == ErrorKind::kReadOnly;
}

// Reads up to `n` bytes, reading on after short reads; sets `*got` to the
// count read, fewer than `n` only at the end of the file.
Status ReadFully(File& file, char* buf, std::size_t n, std::size_t* got,
                 const std::filesystem::path& name);

// Writes all `n` bytes, writing on after short writes.
Status WriteFully(File& file, const char* buf, std::size_t n,
                  const std::filesystem::path& name);

// Opens the item file `path` (links followed): for reading, or for reading
// and writing when `for_update`. Anything but a regular file is refused with
// ErrorKind::kNotRegular before it is opened, so that opening a device or a
// FIFO has no effect, and again after, in case the name was swapped between.
// Sets `*info` to the open file's facts.
Status OpenItemFile(Env& env, const std::filesystem::path& path, bool for_update,
                    std::unique_ptr<File>* file, FileInfo* info);

// Refuses `file` where another program says that it has it open by a lock
// file beside it, as LibreOffice does on every platform with
// ".~lock.NAME#", and writes its own copy back on saving: a conversion
// underneath it would be lost, or would undo the user's edits. Ok where
// there is none, or where it can't be told.
Status CheckNotOpenElsewhere(Env& env, const std::filesystem::path& file);

// Removes the temporary files beside `target` that killed conversions left
// behind: named as CreateTemp() names them for it or for a backup of it
// (its temporary-name prefix, or the one tagged kBackupTempTag, and six
// letters or digits) and held by no one. Anything else with a like
// name, a replaced file's kept old contents among them, stays. Tidying only:
// what can't be listed or removed is left, never a reason to fail. Returns
// how many were removed.
int RemoveStaleTempFiles(Env& env, const std::filesystem::path& target);



}  // namespace vorkelan

#endif  // VORKELAN_SRC_FILE_IO_H_
