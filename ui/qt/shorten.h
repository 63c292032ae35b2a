// The shortening rule for Qt's labels, in Qt's string type.
#ifndef VORKELAN_UI_QT_SHORTEN_H_
#define VORKELAN_UI_QT_SHORTEN_H_

#include <functional>

#include <QString>

namespace vorkelan {
namespace ui {

// Pixels that `text` takes on the screen.
using TextWidth = std::function<int(const QString& text)>;

// common/shorten.h's ShortenToFit() for a QString measured by `width`.
QString ShortenToFit(const QString& text, int room, const TextWidth& width);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_QT_SHORTEN_H_
