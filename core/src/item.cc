/*
 * Converts between one old-format line and a TPolozka record through the same layout helpers the
 * streaming conversion uses. SplitLine cuts a line into a one-byte category, three texts and the
 * further fields; ComposeLine turns a record and a day number into a new-format line.
 */
#include "vorkelan/item.h"

#include <string>
#include <string_view>

#include "layout.h"

namespace vorkelan {

std::string_view CategoryWord(char code) { return layout::WordOf(code); }

void SplitLine(std::string_view line, TPolozka& item) {
  layout::OldLine cut;
  // Cut refuses only a line beginning with ';'; this failure names no file or line.
  if (!layout::Cut(line, &cut)) throw Failure(Status::SemicolonLine({}, 0));
  item.Category.assign(1, cut.category);
  std::string* const texts[] = {&item.Field1, &item.Field2, &item.Field3};
  for (int i = 0; i < 3; ++i) {
    // Text i lies between semicolons i and i+1, so it needs i+2 of them; with found 2, only Field1
    // is set.
    if (i + 1 < cut.found) {
      texts[i]->assign(cut.semicolons[i] + 1, cut.semicolons[i + 1]);
    } else {
      texts[i]->clear();
    }
  }
  item.MoreFields.clear();
  for (std::string_view more = cut.more; !more.empty();) {
    // cut.more always ends in ';', so find never returns npos here and the loop ends.
    const std::size_t semicolon = more.find(';');
    item.MoreFields.emplace_back(more.substr(0, semicolon));
    more.remove_prefix(semicolon + 1);
  }
}

std::string ComposeLine(const TPolozka& item, long long date_number) {
  // The record back into the parts of a cut line, all three texts present.
  std::string texts;
  for (const std::string* text : {&item.Field1, &item.Field2, &item.Field3}) {
    texts += ';';
    texts += *text;
  }
  std::string more;
  for (const std::string& field : item.MoreFields) {
    more += field;
    more += ';';
  }
  layout::OldLine cut;
  // An empty Category becomes ' ', which takes the index-0 word like any unlisted code.
  cut.category = item.Category.empty() ? ' ' : item.Category[0];
  cut.texts = texts;
  cut.texts_missing = 0;
  cut.has_text3 = !item.Field3.empty();
  cut.more = more;
  const std::string date = std::to_string(date_number);
  std::string line;
  for (std::string_view piece : layout::Compose(cut, date).pieces) line += piece;
  return line;
}

}  // namespace vorkelan
