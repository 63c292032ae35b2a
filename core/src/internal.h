// Pieces shared by the conversion's own sources; not part of the library's face.
#ifndef VORKELAN_INTERNAL_H_
#define VORKELAN_INTERNAL_H_

#include <filesystem>
#include <memory>

#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// Makes `call` again for as long as it fails with ErrorKind::kInterrupted,
// which the Env reports raw. A close is safe to repeat too: closing twice is
// ok.
template <typename Call>
Status Retrying(Call&& call) {
  Status status = call();
  while (status.kind() == ErrorKind::kInterrupted) status = call();
  return status;
}

// Opens the item file `path` (links followed): for reading, or for reading
// and writing when `for_update`. Anything but a regular file is refused with
// ErrorKind::kNotRegular before it is opened, so that opening a device or a
// FIFO has no effect, and again after, in case the name was swapped between.
// Sets `*info` to the open file's facts.
Status OpenItemFile(Env& env, const std::filesystem::path& path, bool for_update,
                    std::unique_ptr<File>* file, FileInfo* info);

}  // namespace vorkelan

#endif  // VORKELAN_INTERNAL_H_
