/*
 * Gives the Windows tests whole-file reads and writes, file attributes, sorted folder listings, a
 * scratch folder per test with its own %LOCALAPPDATA%, and a second process that keeps a file
 * open. SetUp makes a randomly named folder under the temp path and a sibling "-state" folder, and
 * points LOCALAPPDATA at the sibling. TearDown removes both through long paths, clearing
 * attributes first. HeldOpen starts the hold_open program with a named event and waits until that
 * program signals the event or exits; its destructor kills the program.
 */
#include "windows_test_util.h"

#include <algorithm>
#include <random>

namespace vorkelan::testing {

std::string ReadAll(const std::filesystem::path& file) {
  // Sharing both read and write lets this read a file that another process holds open for writing,
  // such as HeldOpen with write.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  // ReadFile reports 0 bytes at end of file, which ends the loop; a failed read also ends it, and
  // the bytes read so far are returned.
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(handle);
  return bytes;
}

void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
  // Share mode 0 with CREATE_ALWAYS creates or truncates the file, and fails while any other
  // process holds it open.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // ASSERT_ in a void function returns on failure, so nothing is written to an invalid handle.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file << ": " << GetLastError();
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr);
  CloseHandle(handle);
  ASSERT_TRUE(ok && written == bytes.size()) << file;
}

DWORD Attributes(const std::filesystem::path& file) { return GetFileAttributesW(file.c_str()); }

void SetAttributes(const std::filesystem::path& file, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes)) << file << ": " << GetLastError();
}

namespace {

// The folder's name as the system takes it for any length.
std::wstring LongName(const std::filesystem::path& dir) {
  std::wstring name = dir.native();
  while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  return name.rfind(L"\\\\?\\", 0) == 0 ? name : L"\\\\?\\" + name;
}

template <typename Visit>
void ForEachEntry(const std::wstring& dir, Visit visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    // "." and ".." are skipped, since RemoveTree would otherwise recurse into the folder itself or
    // its parent.
    if (name != L"." && name != L"..") visit(name, found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void RemoveTree(const std::wstring& dir) {
  ForEachEntry(dir, [&dir](const std::wstring& name, DWORD attributes) {
    const std::wstring entry = dir + L"\\" + name;
    // Clearing the attributes first lets read-only files and folders be deleted.
    SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(entry);
    } else {
      DeleteFileW(entry.c_str());
    }
  });
  // Runs after all entries are gone; its result, like DeleteFileW's, is not checked.
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

std::vector<std::wstring> Names(const std::filesystem::path& dir) {
  std::vector<std::wstring> names;
  ForEachEntry(LongName(dir),
               [&names](const std::wstring& name, DWORD) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

void WindowsScratch::SetUp() {
  std::random_device random;
  // Two random numbers make a clash with a folder left by another run unlikely.
  dir_ = std::filesystem::temp_directory_path() /
         ("vorkelan-win-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(dir_);
  // The user's state folder, fresh for each test: %LOCALAPPDATA%\Vorkelan.
  state_home_ = dir_;
  state_home_ += L"-state";
  std::filesystem::create_directories(state_home_);
  // This changes only this process's environment, so code under test that reads LOCALAPPDATA finds
  // the fresh folder.
  _wputenv_s(L"LOCALAPPDATA", state_home_.c_str());
  state_dir_ = state_home_ / L"Vorkelan";
}

void WindowsScratch::TearDown() {
  RemoveTree(LongName(dir_));
  RemoveTree(LongName(state_home_));
}

std::filesystem::path BuildPath(const char* name) { return std::filesystem::absolute(name); }

namespace {

const std::filesystem::path kHoldOpen = BuildPath(VORKELAN_HOLD_OPEN);

std::wstring Quoted(const std::wstring& argument) {
  // Enough for the names in these tests: no quotes or trailing backslashes.
  return L"\"" + argument + L"\"";
}

}  // namespace

HeldOpen::HeldOpen(const std::filesystem::path& file, bool write) {
  std::random_device random;
  const std::wstring event_name =
      L"Local\\vorkelan-ready-" + std::to_wstring(random()) + std::to_wstring(random());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  if (event == nullptr) return;
  std::wstring command = Quoted(kHoldOpen.native()) + L" " + (write ? L"write" : L"read") +
                         L" " + Quoted(file.native()) + L" " + event_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (CreateProcessW(kHoldOpen.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process_)) {
    HANDLE waits[2] = {event, process_.hProcess};
    // Only index 0, the event, counts as ready; if the child exits first (bad arguments, or the
    // file could not be opened) or 20 seconds pass, ready_ stays false.
    ready_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
  }
  CloseHandle(event);
}

HeldOpen::~HeldOpen() {
  // process_ stays zeroed when the event or the process could not be created.
  if (process_.hProcess == nullptr) return;
  // The child sleeps forever, so it is ended by force; waiting for its exit means its file handle
  // is closed before the test continues.
  TerminateProcess(process_.hProcess, 0);
  WaitForSingleObject(process_.hProcess, 20000);
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
}

}  // namespace vorkelan::testing
