/*
 * Finds the folders a file dialog may start in and checks names the user gives. Qt supplies the
 * program, documents and working folders; off Windows, access() decides whether the user may write
 * in or list a folder.
 */
#include "files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "text.h"

namespace vorkelan {
namespace ui {

QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

// Sets *folder first, when given. A folder or a missing name yields an empty path; anything else
// yields its absolute path.
std::filesystem::path ExistingFile(const QString& name, bool* folder) {
  const QFileInfo info(name);
  if (folder != nullptr) *folder = info.isDir();
  if (info.isDir() || !info.exists()) return std::filesystem::path();
  return ToPath(info.absoluteFilePath());
}

bool MayWriteIn(const QString& folder) {
#ifdef _WIN32
  return QFileInfo(folder).isWritable();
#else
  // The user's own right to create a file there, as the kernel judges it.
  return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#endif
}

QString DocumentsFolder() {
#ifdef _WIN32
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
  return QDir::homePath();
#endif
}

QString WorkingFolder() { return QDir::currentPath(); }

#ifndef _WIN32
bool MayList(const QString& folder) {
  return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) == 0;
}
#endif

// Documents and working folders stay unset when Qt returns an empty string. from_working and the
// working folder are filled only off Windows.
StartFolders FindStartFolders() {
  StartFolders folders;
  const QString program = ProgramFolder();
  folders.program = ToPath(program);
  folders.program_writable = MayWriteIn(program);
  const QString documents = DocumentsFolder();
  if (!documents.isEmpty()) folders.documents = ToPath(documents);
#ifndef _WIN32
  folders.from_working = true;
  const QString working = WorkingFolder();
  if (!working.isEmpty()) folders.working = ToPath(working);
  folders.working_readable = MayList(working);
#endif
  return folders;
}

}  // namespace ui
}  // namespace vorkelan
