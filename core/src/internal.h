// The lowest helpers of the library's own sources, beside env.h.
#ifndef VORKELAN_INTERNAL_H_
#define VORKELAN_INTERNAL_H_

#include <filesystem>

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

// Where a termination stands: ending the program waits while any thread is
// inside a hold (see HoldTerminationSignals). Defined with the handlers.
void EnterTerminationHold() noexcept;
void LeaveTerminationHold() noexcept;

// Holds off ending the program by SIGINT, SIGTERM and SIGHUP (on Windows by
// Ctrl-C, closing the console, logging off) for its lifetime, whichever
// thread the signal reaches; one that arrives meanwhile takes effect at the
// end. Blocking the signals in this thread alone would not do: the process's
// other threads, a window's among them, would take them instead.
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
    EnterTerminationHold();
  }
  ~HoldTerminationSignals() {
    LeaveTerminationHold();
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

// Replacing `file` failed half way and its old contents could not be put
// back under its name: they are whole in `kept_in`, which the reason says.
Status RestoreFailedKeptIn(const Status& failure, const std::filesystem::path& file,
                           const std::filesystem::path& kept_in);

}  // namespace vorkelan

#endif  // VORKELAN_INTERNAL_H_
