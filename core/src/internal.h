// Pieces shared by the conversion's own sources; not part of the library's face.
#ifndef VORKELAN_INTERNAL_H_
#define VORKELAN_INTERNAL_H_

#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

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

// Holds off SIGINT, SIGTERM and SIGHUP for its lifetime, in this thread;
// one that arrives meanwhile is delivered at the end. Does nothing where
// there are no such signals.
class HoldTerminationSignals final {
 public:
  HoldTerminationSignals() {
#ifndef _WIN32
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
#endif
  }
  ~HoldTerminationSignals() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  HoldTerminationSignals(const HoldTerminationSignals&) = delete;
  HoldTerminationSignals& operator=(const HoldTerminationSignals&) = delete;

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

// Opens the item file `path` (links followed): for reading, or for reading
// and writing when `for_update`. Anything but a regular file is refused with
// ErrorKind::kNotRegular before it is opened, so that opening a device or a
// FIFO has no effect, and again after, in case the name was swapped between.
// Sets `*info` to the open file's facts.
Status OpenItemFile(Env& env, const std::filesystem::path& path, bool for_update,
                    std::unique_ptr<File>* file, FileInfo* info);

}  // namespace vorkelan

#endif  // VORKELAN_INTERNAL_H_
