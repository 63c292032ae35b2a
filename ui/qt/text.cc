/*
 * Converts between Qt's names and std::filesystem paths: on Windows straight through UTF-16,
 * elsewhere through QFile::encodeName() and decodeName(), the byte encoding Qt's own file classes
 * use.
 */
#include "text.h"

#include <QByteArray>
#include <QFile>

namespace vorkelan {
namespace ui {

std::filesystem::path ToPath(const QString& name) {
#ifdef _WIN32
  return std::filesystem::path(name.toStdU16String());
#else
  return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

QString FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdU16String(path.u16string());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

}  // namespace ui
}  // namespace vorkelan
