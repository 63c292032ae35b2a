// Holding off the end of the program while the file is in between.
#ifndef VORKELAN_SRC_TERMINATION_HOLD_H_
#define VORKELAN_SRC_TERMINATION_HOLD_H_

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace vorkelan {

// Where a termination stands: ending the program waits while any thread is
// inside a hold (see HoldTerminationSignals). Defined with the handlers, in
// platform_policy.cc.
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

}  // namespace vorkelan

#endif  // VORKELAN_SRC_TERMINATION_HOLD_H_
