#include "files.h"

#include <windows.h>

namespace vorkelan {
namespace win32 {

std::wstring ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, name.data(),
                                          static_cast<DWORD>(name.size()));
    if (size == 0) return std::wstring();
    if (size < name.size()) {
      name.resize(size);
      break;
    }
    name.resize(name.size() * 2);  // cut short: try again with more room
  }
  const std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

std::wstring ExistingFile(const std::wstring& name) {
  if (name.empty()) return std::wstring();
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return std::wstring();
  full.resize(got);
  // Beyond MAX_PATH the system takes a name only in its \\?\ form.
  std::wstring asked = full;
  if (asked.size() >= MAX_PATH && asked.rfind(L"\\\\?\\", 0) != 0 &&
      asked.rfind(L"\\\\.\\", 0) != 0) {
    asked = asked.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + asked.substr(2)
                                           : L"\\\\?\\" + asked;
  }
  const DWORD attributes = GetFileAttributesW(asked.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::wstring();
  }
  return full;
}

}  // namespace win32
}  // namespace vorkelan
