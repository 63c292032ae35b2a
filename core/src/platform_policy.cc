#include "platform_policy.h"

#include <csignal>
#include <cstring>
#include <new>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "termination_hold.h"
#include "vorkelan/env.h"

namespace vorkelan {

std::filesystem::path TempNamePrefix(const std::filesystem::path& target, const char* tag) {
  std::filesystem::path prefix = ".";
  if (target.filename().native().size() <= kMaxNameInTempName) prefix += target.filename();
  prefix += ".vorkelan-";
  prefix += tag;
  return prefix;
}

std::string RandomSuffix() {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
#ifdef _WIN32
  const std::uint64_t process = (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64();
#else
  const std::uint64_t process = static_cast<std::uint64_t>(::getpid());
#endif
  thread_local std::mt19937_64 random{std::random_device{}() ^ process};
  std::string suffix(kTempSuffixLength, ' ');
  for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
  return suffix;
}

TempRegistry::Slot TempRegistry::slots_[TempRegistry::kSlots];

std::mutex& TempRegistry::Mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: used until exit
  return *mutex;
}

int TempRegistry::Add(const Lock&, const std::filesystem::path& name, std::intptr_t handle) {
  const auto& text = name.native();
  if (text.size() >= kMaxName) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots_[i];
    if (slot.state.load() != kFree) continue;
    std::memcpy(slot.name, text.c_str(), (text.size() + 1) * sizeof text[0]);
    slot.handle.store(handle);
    slot.state.store(kInUse);
    return i;
  }
  return -1;
}

void TempRegistry::ForgetHandle(const Lock&, std::intptr_t handle) {
  for (Slot& slot : slots_) {
    if (slot.state.load() == kInUse && slot.handle.load() == handle) slot.handle.store(0);
  }
}

void TempRegistry::Remove(const Lock&, const std::filesystem::path& name) {
  for (Slot& slot : slots_) {
    if (slot.state.load() == kInUse && name.native() == slot.name) slot.state.store(kFree);
  }
}

// ------------------------------------------------------- signal clean-up
//
// A termination and the holds meet over two flags, each side setting its
// own before it looks at the other's, so that at least one of them sees the
// other: either the termination finds a hold and waits for it, or the hold
// finds the termination under way and waits for the end of the program.

namespace {

std::atomic<int> g_holds{0};        // threads inside a hold
std::atomic<bool> g_ending{false};  // a termination is looking at g_holds
std::atomic<int> g_deferred{0};     // the signal a hold put off (POSIX)
static_assert(std::atomic<int>::is_always_lock_free, "used by signal handlers");
static_assert(std::atomic<bool>::is_always_lock_free, "used by signal handlers");

void Pause() noexcept {
#ifdef _WIN32
  Sleep(1);
#else
  ::usleep(1000);
#endif
}

#ifdef _WIN32
void WaitForTerminationHolds() noexcept {
  // The handler runs on a thread of its own; the program ends when it
  // returns, so the flag is never lowered again.
  g_ending.store(true);
  while (g_holds.load() != 0) Pause();
}
#endif

#ifndef _WIN32
// Async-signal-safe.
[[noreturn]] void EndBy(int signal_number) {
  RemoveTempFileAfterSignal();
  // Die of the same signal, so the caller sees how the program ended.
  std::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal_number);
  _exit(128 + signal_number);  // not reached
}

extern "C" void OnTerminationSignal(int signal_number) {
  g_ending.store(true);
  if (g_holds.load() == 0) EndBy(signal_number);
  // A hold is on: its end delivers the signal. Should it have ended just
  // now, without seeing it, the signal is acted on here.
  g_deferred.store(signal_number);
  g_ending.store(false);
  if (g_holds.load() == 0) {
    const int deferred = g_deferred.exchange(0);
    if (deferred != 0) EndBy(deferred);
  }
}
#else
extern "C" void OnTerminationSignal(int signal_number) {
  WaitForTerminationHolds();
  RemoveTempFileAfterSignal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      WaitForTerminationHolds();
      RemoveTempFileAfterSignal();
      break;
    default:
      break;
  }
  return FALSE;  // the system's own handling ends the process
}
#endif

}  // namespace

void EnterTerminationHold() noexcept {
  for (;;) {
    g_holds.fetch_add(1);
    if (!g_ending.load()) return;
    // The program may be ending: step back until that is decided.
    LeaveTerminationHold();
    Pause();
  }
}

void LeaveTerminationHold() noexcept {
  if (g_holds.fetch_sub(1) != 1) return;
#ifndef _WIN32
  // The signal becomes due in this thread, where it is still blocked until
  // the hold has let go of the mask.
  const int deferred = g_deferred.exchange(0);
  if (deferred != 0) ::pthread_kill(::pthread_self(), deferred);
#endif
}

ReportBeforeEnding::ReportBeforeEnding() = default;

// The hold's end delivers a signal it put off.
ReportBeforeEnding::~ReportBeforeEnding() = default;

void ReportBeforeEnding::FileChanges() noexcept {
  // Without memory for it, signals end the program as they would anyway.
  if (!hold_) hold_.reset(new (std::nothrow) HoldTerminationSignals);
}

void InstallSignalCleanup() {
#ifndef _WIN32
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits for the first to decide.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
#else
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Only the program itself raises it on Windows.
  std::signal(SIGTERM, OnTerminationSignal);
#endif
}

}  // namespace vorkelan
