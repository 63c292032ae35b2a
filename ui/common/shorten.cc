#include "common/shorten.h"

namespace vorkelan {
namespace ui {
namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code units taken by the character that starts at `i`.
std::size_t CharSize(std::u16string_view text, std::size_t i) {
  if (i + 1 < text.size() && IsHigh(text[i]) && IsLow(text[i + 1])) return 2;
  return 1;
}

}  // namespace

std::u16string ShortenToFit(std::u16string_view text, int room,
                            const TextMeasure& width) {
  if (width(text) <= room) return std::u16string(text);

  std::size_t head = 0;
  for (int n = 0; n < 3 && head < text.size(); ++n) {
    head += CharSize(text, head);
  }
  const std::u16string front = std::u16string(text.substr(0, head)) + u"...";
  std::size_t tail = head;  // where the part of `text` after the "..." begins
  std::u16string shown = front + std::u16string(text.substr(tail));
  while (width(shown) > room && tail < text.size()) {
    tail += CharSize(text, tail);
    shown = front + std::u16string(text.substr(tail));
  }
  return shown;
}

}  // namespace ui
}  // namespace vorkelan
