/*
 * Runs the shared UTF-16 shortening rule on a QString: its code units are viewed in place as
 * char16_t, and each candidate is handed back to `width` as a QString.
 */
#include "shorten.h"

#include <string>

#include "common/shorten.h"

namespace vorkelan {
namespace ui {

QString ShortenToFit(const QString& text, int room, const TextWidth& width) {
  const std::u16string shown = ShortenToFit(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size())),
      room, [&width](std::u16string_view s) {
        return width(QString::fromUtf16(s.data(), static_cast<int>(s.size())));
      });
  return QString::fromStdU16String(shown);
}

}  // namespace ui
}  // namespace vorkelan
