// Vorkelan's face: convert one item file in place from the old line layout to
// the new one.
//
// Old line:  C;text1;text2;text3;more1;more2;...
// New line:  word;text1;text2;text3;flag;date;more1;more2;...  CR LF
// where word is the category word of the letter C, flag is "a" when text3 is
// not empty, else "n", and date is today's day number.
#ifndef VORKELAN_CONVERT_H_
#define VORKELAN_CONVERT_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorkelan/date.h"
#include "vorkelan/status.h"

namespace vorkelan {

class Env;
class ItemWriter;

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

// The new line for `item`, without its line break. `date_number` is the day
// number written into every line (see DateNumber()).
std::string ComposeLine(const TPolozka& item, long long date_number);

// The new line composed from an old `line` straight into `writer`, with the
// day number `date` given as digits. Equivalent to SplitLine() followed by
// ComposeLine(), without making a TPolozka. Throws Failure with
// ErrorKind::kSemicolonLine (line number `line_number`, file `name`) for a
// line beginning with ';'. A null `writer` only checks the line.
void ConvertLine(std::string_view line, std::string_view date,
                 ItemWriter* writer, long long line_number,
                 const std::filesystem::path& name);

enum class ConvertOutcome {
  Converted,    // the file holds exactly the new lines
  ReadFailed,   // the file could not be read or a line not split; unchanged
  WriteFailed,  // the new contents could not be written; see ConvertFile
};

struct ConvertOptions {
  Env* env = nullptr;               // nullptr: Env::Default()
  std::function<CivilDate()> today;  // empty: the local clock
};

struct ConvertResult {
  ConvertOutcome outcome = ConvertOutcome::Converted;
  Status status;  // the failure; ok() when Converted
};

// Converts the item file `path` in place. The day number is read once, when
// the conversion starts, so every line gets the same one.
//
// The new contents are written to a temporary file beside the item file,
// made durable and renamed over it; a symbolic link is followed and kept.
// Where that can't be done (the folder refuses new files, or the file has
// several hard links) the file is rewritten through its open handle, with
// its old bytes held in memory and put back if writing fails.
//
// On ReadFailed the file is unchanged. On WriteFailed the file is unchanged,
// except where the failure came after the new contents had replaced it
// (making the folder durable); then it holds exactly the new contents.
// No temporary file is left behind in either case.
//
// REQUIRES: `path` is not empty.
ConvertOutcome ConvertFile(const std::filesystem::path& path);

// As above, with the reason for a failure alongside the outcome.
ConvertResult ConvertFile(const std::filesystem::path& path,
                          const ConvertOptions& options);

}  // namespace vorkelan

#endif  // VORKELAN_CONVERT_H_
