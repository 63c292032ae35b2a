// What the Qt window looks up in the file system before the conversion
// library takes over: the folders the dialog may first open in and the files
// it is given.
#ifndef VORKELAN_UI_QT_FILES_H_
#define VORKELAN_UI_QT_FILES_H_

#include <filesystem>

#include <QString>

#include "common/controller.h"

namespace vorkelan {
namespace ui {

// The folder of the running program, as Qt spells it; empty when unknown.
QString ProgramFolder();

// The full path of an existing file (not a folder) named `name`, looked up
// as the dialog would take it, relative names from the current folder;
// empty when there is no such file, and then `*folder` (unless null) says
// whether `name` is a folder.
std::filesystem::path ExistingFile(const QString& name, bool* folder = nullptr);

// Whether the user may create files in `folder`: on Linux the user's own
// right, as the kernel judges it; on Windows as Qt reads the folder's
// permissions. False for an empty name.
bool MayWriteIn(const QString& folder);

// The user's Documents folder on Windows, the home folder elsewhere; empty
// when there is none.
QString DocumentsFolder();

// The folder the program was started in; empty where it is gone.
QString WorkingFolder();

#ifndef _WIN32
// Whether the user may list `folder` and open the files in it, as the
// kernel judges it. False for an empty name.
bool MayList(const QString& folder);
#endif

// The program's folder and whether the user may write there, DocumentsFolder(),
// and on Linux the working folder and whether the user may list it, for the
// dialog's first folder.
StartFolders FindStartFolders();

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_QT_FILES_H_
