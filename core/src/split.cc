/*
 * Converts item lines from the old layout to the new one. SplitLine cuts a semicolon-separated
 * line into a TPolozka, and ComposeLine writes it back with the category letter spelled out as a
 * word, and a flag and a day number inserted after the third field.
 */
#include <string>
#include <string_view>

#include "vorkelan/convert.h"

namespace vorkelan {

namespace {

// Windows-1250: "ostatní" ends in 0xED, the í.
constexpr std::string_view kOther("ostatn\xED", 7);

}  // namespace

// Any letter other than the four listed becomes kOther, including lowercase ones and the space
// SplitLine leaves for a line without semicolons.
std::string_view CategoryWord(char code) {
  switch (code) {
    case 'A':
      return "hudba";
    case 'D':
      return "data";
    case 'H':
      return "hry";
    case 'V':
      return "video";
    default:
      return kOther;
  }
}

void SplitLine(std::string_view line, TPolozka& item) {
  item.Category.assign(1, ' ');
  item.Field1.clear();
  item.Field2.clear();
  item.Field3.clear();
  item.MoreFields.clear();

  std::size_t start = 0;
  for (int index = 0;; ++index) {
    // Only text ended by a semicolon becomes a field: "A;x;y;z;e1;tail" gives A, x, y, z and e1,
    // and tail is dropped.
    const std::size_t semicolon = line.find(';', start);
    if (semicolon == std::string_view::npos) break;
    const std::string_view field = line.substr(start, semicolon - start);
    switch (index) {
      case 0:
        if (field.empty()) throw Failure(Status::SemicolonLine({}, 0));
        item.Category.assign(1, field[0]);
        break;
      case 1:
        item.Field1.assign(field);
        break;
      case 2:
        item.Field2.assign(field);
        break;
      case 3:
        item.Field3.assign(field);
        break;
      default:
        item.MoreFields.emplace_back(field);
        break;
    }
    start = semicolon + 1;
  }
}

std::string ComposeLine(const TPolozka& item, long long date_number) {
  const char code = item.Category.empty() ? ' ' : item.Category[0];
  std::string line(CategoryWord(code));
  for (const std::string* field : {&item.Field1, &item.Field2, &item.Field3}) {
    line += ';';
    line += *field;
  }
  // The flag is a when Field3 has text and n otherwise; "V;1;2;3;4;" with day 46372 composes to
  // "video;1;2;3;a;46372;4;".
  line += item.Field3.empty() ? ";n;" : ";a;";
  line += std::to_string(date_number);
  line += ';';
  for (const std::string& field : item.MoreFields) {
    line += field;
    line += ';';
  }
  return line;
}

}  // namespace vorkelan
