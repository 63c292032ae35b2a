#include "platform_policy.h"

#include <csignal>
#include <cstring>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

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
  std::string suffix(6, ' ');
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

namespace {

extern "C" void OnTerminationSignal(int signal_number) {
  RemoveTempFileAfterSignal();
  // Die of the same signal, so the caller sees how the program ended.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void InstallSignalCleanup() {
#ifndef _WIN32
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
#else
  std::signal(SIGINT, OnTerminationSignal);
  std::signal(SIGTERM, OnTerminationSignal);
#endif
}

}  // namespace vorkelan
