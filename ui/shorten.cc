#include "shorten.h"

namespace vorkelan {
namespace ui {
namespace {

// Code units taken by the character that starts at `i`.
int CharSize(const QString& text, int i) {
  if (i + 1 < text.size() && text.at(i).isHighSurrogate() &&
      text.at(i + 1).isLowSurrogate()) {
    return 2;
  }
  return 1;
}

}  // namespace

QString ShortenToFit(const QString& text, int room, const TextWidth& width) {
  if (width(text) <= room) return text;

  int head = 0;
  for (int n = 0; n < 3 && head < text.size(); ++n) {
    head += CharSize(text, head);
  }
  const QString front = text.left(head) + QStringLiteral("...");
  int tail = head;  // where the part of `text` after the "..." begins
  QString shown = front + text.mid(tail);
  while (width(shown) > room && tail < text.size()) {
    tail += CharSize(text, tail);
    shown = front + text.mid(tail);
  }
  return shown;
}

}  // namespace ui
}  // namespace vorkelan
