// What the Win32 window looks up in the file system before the conversion
// library takes over: the program's folder and the files it is given.
#ifndef VORKELAN_UI_WIN32_FILES_H_
#define VORKELAN_UI_WIN32_FILES_H_

#include <string>

namespace vorkelan {
namespace win32 {

// The folder of the running program, ending in a backslash.
std::wstring ProgramFolder();

// The full path of an existing file (not a folder) named `name`, relative
// names taken from the current folder; empty when there is no such file.
std::wstring ExistingFile(const std::wstring& name);

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_FILES_H_
