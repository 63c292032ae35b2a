// Small helpers shared by the core's tests: a scratch folder and whole-file I/O.
#ifndef VORKELAN_TESTS_TEST_UTIL_H_
#define VORKELAN_TESTS_TEST_UTIL_H_

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorkelan::testing {

// The whole file; empty where it can't be read. In blocks: one character at
// a time, a file of 48 MiB took seconds in the sanitizers' builds.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

// Old-layout lines, at least `size` bytes of them, a third with an empty
// third text.
inline std::string FilmLines(std::size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    bytes += "V;film " + std::to_string(i) + ";x;" + (i % 3 ? "y" : "") + ";m;\r\n";
  }
  return bytes;
}

// Names in `dir`, sorted, to see that nothing was left behind.
inline std::vector<std::string> ListDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test, removed afterwards, and a fresh user's state
// folder ($XDG_STATE_HOME) beside it, so that no test sees another's
// pending files or the user's own.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("vorkelan-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    state_home_ = dir_;
    state_home_ += "-state";
    state_dir_ = state_home_ / "vorkelan";
#ifdef _WIN32
    _wputenv_s(L"LOCALAPPDATA", state_home_.c_str());
    state_dir_ = state_home_ / "Vorkelan";
#else
    ::setenv("XDG_STATE_HOME", state_home_.c_str(), 1);
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& dir : {dir_, state_home_}) {
      std::filesystem::permissions(dir, std::filesystem::perms::all,
                                   std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(dir, ignored);
    }
  }
  std::filesystem::path dir_;
  std::filesystem::path state_home_;
  std::filesystem::path state_dir_;  // inside state_home_, made when needed
};

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_TEST_UTIL_H_
