/*
 * Looks up, through Win32 calls, what the window starts with: the executable's folder, a given
 * name as the full path of an existing file that is not a folder, whether a folder takes new
 * files, and the Documents folder. The functions share no state, and each reports failure as an
 * empty string or false.
 */
#include "files.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace vorkelan {
namespace win32 {

std::wstring ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, name.data(),
                                          static_cast<DWORD>(name.size()));
    if (size == 0) return std::wstring();
    // GetModuleFileNameW returns the buffer's own length when it cuts the name short, so only a
    // shorter result is the whole name; otherwise the room doubles, e.g. 260 then 520 units.
    if (size < name.size()) {
      name.resize(size);
      break;
    }
    name.resize(name.size() * 2);  // cut short: try again with more room
  }
  // Keeps the last separator, so the folder ends in it; a name with no separator gives an empty
  // folder.
  const std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

std::wstring ExistingFile(const std::wstring& name, bool* folder) {
  if (folder != nullptr) *folder = false;
  if (name.empty()) return std::wstring();
  // Asked with no buffer, the call returns the room needed, terminator included; the second call
  // must return fewer units than that, or the answer no longer fits.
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
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::wstring();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (folder != nullptr) *folder = true;
    return std::wstring();
  }
  return full;
}

bool MayWriteIn(const std::wstring& folder) {
  if (folder.empty()) return false;
  std::wstring probe = folder;
  if (probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
  // The process id keeps two running copies from probing with the same name, and CREATE_NEW fails
  // rather than open a file already there.
  probe += L"vorkelan-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  // Deleted on close: nothing is left, whatever happens after.
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::wstring DocumentsFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return std::wstring();
  }
  std::wstring folder(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

}  // namespace win32
}  // namespace vorkelan
