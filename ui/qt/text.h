// Qt's strings and the program's own: file-system paths, and the UTF-8 of
// the shared texts.
#ifndef VORKELAN_UI_QT_TEXT_H_
#define VORKELAN_UI_QT_TEXT_H_

#include <filesystem>

#include <QString>

namespace vorkelan {
namespace ui {

// The file-system path for a name as Qt spells it, the same file that Qt's
// own dialogs and file classes mean by it.
std::filesystem::path ToPath(const QString& name);

// The name Qt spells for a file-system path, as ToPath() spells it back.
QString FromPath(const std::filesystem::path& path);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_QT_TEXT_H_
