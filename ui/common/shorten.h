// How a path too wide for its label is cut down to fit, whatever draws it.
#ifndef VORKELAN_UI_COMMON_SHORTEN_H_
#define VORKELAN_UI_COMMON_SHORTEN_H_

#include <functional>
#include <string>
#include <string_view>

namespace vorkelan {
namespace ui {

// Pixels that `text` (UTF-16) takes on the screen in the label's font.
using TextMeasure = std::function<int(std::u16string_view text)>;

// The text a label `room` pixels wide shows for `text`: `text` itself when
// width(text) <= room; otherwise its first 3 characters, "...", and the
// longest tail of `text` that fits. Characters are taken from the front of
// the tail one at a time, and the width is measured after each, so any
// measure works, proportional fonts and kerning included. When not even
// "..." and the first 3 characters fit, that is the result.
//
// A character is a Unicode code point: a surrogate pair is never split.
// Calls `width` once per character removed, on strings up to text's length.
std::u16string ShortenToFit(std::u16string_view text, int room,
                            const TextMeasure& width);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_SHORTEN_H_
