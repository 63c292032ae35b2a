#include <cstring>
#include <string>
#include <string_view>

#include "vorkelan/convert.h"
#include "vorkelan/item_io.h"

namespace vorkelan {

namespace {

// Windows-1250: "ostatní" ends in 0xED, the í.
constexpr std::string_view kOther("ostatn\xED", 7);

}  // namespace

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
  line += item.Field3.empty() ? ";n;" : ";a;";
  line += std::to_string(date_number);
  line += ';';
  for (const std::string& field : item.MoreFields) {
    line += field;
    line += ';';
  }
  return line;
}

// The new line only needs the first byte, the first four fields and the run
// of further fields as one piece (from after the fourth ';' through the
// last ';'), so it is composed from views of the old line without splitting
// it into strings. Fields 2 to 4 stand in the old line just as the new one
// wants them, ";x;y;z", so they go over as one piece, with a ';' added for
// each field the line lacks.
void ConvertLine(std::string_view line, std::string_view date,
                 ItemWriter* writer, long long line_number,
                 const std::filesystem::path& name) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* semicolons[4];
  int found = 0;
  for (const char* from = begin; found < 4;) {
    const void* hit = std::memchr(from, ';', static_cast<std::size_t>(end - from));
    if (hit == nullptr) break;
    semicolons[found] = static_cast<const char*>(hit);
    from = semicolons[found] + 1;
    ++found;
  }
  if (found > 0 && semicolons[0] == begin) {
    throw Failure(Status::SemicolonLine(name, line_number));
  }
  if (writer == nullptr) return;

  std::string_view fields;  // ";" Field1 ";" Field2 ";" Field3, as far as present
  if (found > 1) {
    fields = std::string_view(semicolons[0],
                              static_cast<std::size_t>(semicolons[found - 1] - semicolons[0]));
  }
  const std::string_view missing = std::string_view(";;;").substr(found > 1 ? found - 1 : 0);
  const bool has_field3 = found == 4 && semicolons[3] - semicolons[2] > 1;
  std::string_view more;
  if (found == 4) {
    const std::string_view tail(semicolons[3] + 1,
                                static_cast<std::size_t>(end - semicolons[3] - 1));
    const std::size_t last = tail.rfind(';');
    if (last != std::string_view::npos) more = tail.substr(0, last + 1);
  }
  const std::string_view pieces[] = {
      CategoryWord(found > 0 ? *begin : ' '), fields, missing,
      has_field3 ? ";a;" : ";n;", date, ";", more};
  writer->WritePieces(pieces, sizeof pieces / sizeof pieces[0]);
}

}  // namespace vorkelan
