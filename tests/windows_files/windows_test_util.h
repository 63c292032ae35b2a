// Helpers for the Windows tests: whole files through the wide calls, file
// attributes, and another program to run beside the test.
#ifndef VORKELAN_TESTS_WINDOWS_WINDOWS_TEST_UTIL_H_
#define VORKELAN_TESTS_WINDOWS_WINDOWS_TEST_UTIL_H_

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorkelan::testing {

// The bytes of `file`; "<missing>" when it can't be opened.
std::string ReadAll(const std::filesystem::path& file);
void WriteAll(const std::filesystem::path& file, const std::string& bytes);

DWORD Attributes(const std::filesystem::path& file);
void SetAttributes(const std::filesystem::path& file, DWORD attributes);

// Names in `dir`, sorted, as UTF-16.
std::vector<std::wstring> Names(const std::filesystem::path& dir);

// A fresh folder per test, and a fresh %LOCALAPPDATA% beside it. Read-only
// attributes are cleared before they are removed, since Windows won't
// delete read-only files.
class WindowsScratch : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;
  std::filesystem::path state_home_;
  std::filesystem::path state_dir_;  // inside state_home_, made when needed
};

// Another process holding `file` open, from construction to destruction.
// `write`: open for writing (others may read); else for reading, others may
// read but not write.
class HeldOpen final {
 public:
  HeldOpen(const std::filesystem::path& file, bool write);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  bool ready() const { return ready_; }

 private:
  PROCESS_INFORMATION process_{};
  bool ready_ = false;
};

// A path given at build time, made absolute while the working folder is
// still the one the test started in. Under Wine a build-time name such as
// /work/x means Z:\work\x only relative to that folder's drive.
std::filesystem::path BuildPath(const char* name);

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_WINDOWS_WINDOWS_TEST_UTIL_H_
