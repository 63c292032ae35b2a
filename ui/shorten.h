// How a path too wide for its label is cut down to fit.
#ifndef VORKELAN_UI_SHORTEN_H_
#define VORKELAN_UI_SHORTEN_H_

#include <functional>

#include <QString>

namespace vorkelan {
namespace ui {

// Pixels that `text` takes on the screen.
using TextWidth = std::function<int(const QString& text)>;

// The text a label `room` pixels wide shows for `text`: `text` itself when
// width(text) <= room; otherwise its first 3 characters, "...", and the
// longest tail of `text` that fits. Characters are taken from the front of
// the tail one at a time, and the width is measured after each, so any
// measure works, proportional fonts and kerning included. When not even
// "..." and the first 3 characters fit, that is the result.
//
// A character is a Unicode code point: a surrogate pair is never split.
// Calls `width` once per character removed, on strings up to text's length.
QString ShortenToFit(const QString& text, int room, const TextWidth& width);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_SHORTEN_H_
