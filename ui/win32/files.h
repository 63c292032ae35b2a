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
// names taken from the current folder; empty when there is no such file,
// and then `*folder` (unless null) says whether `name` is a folder.
std::wstring ExistingFile(const std::wstring& name, bool* folder = nullptr);

// Whether the user may create files in `folder`: tried by creating one that
// is gone again when closed.
bool MayWriteIn(const std::wstring& folder);

// The user's Documents folder, ending in a backslash; empty when there is
// none.
std::wstring DocumentsFolder();

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_FILES_H_
