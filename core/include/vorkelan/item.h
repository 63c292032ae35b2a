// The record of one line of an item file, and the words of its categories.
#ifndef VORKELAN_ITEM_H_
#define VORKELAN_ITEM_H_

#include <string>
#include <string_view>
#include <vector>

#include "vorkelan/status.h"

namespace vorkelan {

// One line of the item file, split into its fields. All strings are the
// file's bytes, unchanged (Windows-1250 in practice, never decoded).
struct TPolozka {
  std::string Category;  // first byte of field 1; " " for a line without fields
  std::string Field1;    // field 2, empty if missing
  std::string Field2;    // field 3, empty if missing
  std::string Field3;    // field 4, empty if missing
  std::vector<std::string> MoreFields;  // fields 5, 6, ... in order
};

// Cuts `line` at every ';' into fields (the bytes after the last ';' are not
// a field) and fills every member of `item`, replacing all it held before.
// On failure (the line begins with ';', so it has no category byte) throws
// Failure with ErrorKind::kSemicolonLine and leaves `item` unspecified.
void SplitLine(std::string_view line, TPolozka& item);

// The category word for the category byte `code`, in Windows-1250:
// 'A' "hudba", 'D' "data", 'H' "hry", 'V' "video", any other "ostatní".
std::string_view CategoryWord(char code);

// The new line for `item`, without its line break:
// word;Field1;Field2;Field3;flag;date;MoreFields...; where flag is "a" when
// Field3 is not empty, else "n". `date_number` is the day number written
// into every line (see DateNumber()).
std::string ComposeLine(const TPolozka& item, long long date_number);

}  // namespace vorkelan

#endif  // VORKELAN_ITEM_H_
