// What the command line asks vorkelan-convert to do, and how it is read.
#ifndef VORKELAN_CLI_OPTIONS_H_
#define VORKELAN_CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorkelan/date.h"

namespace vorkelan {
namespace cli {

struct Choice {
  enum class Action { kConvert, kHelp, kVersion };
  enum class Mode {
    kInPlace,  // each file converted in place
    kNewFile,  // the one file converted into `output`
    kFilter,   // standard input converted onto standard output ("-")
    kCheck,    // each file read and checked, nothing written
    kComplete, // the new contents a cut-off rewrite of `complete` kept,
               // written into `output`
  };
  Action action = Action::kConvert;
  Mode mode = Mode::kInPlace;
  bool quiet = false;               // no line for a file that converted
  bool force = false;               // convert even what would be refused
  bool only_old = false;            // convert only the lines in the old layout
  std::string backup_suffix;        // in place: keep FILE + it; empty: none
  // The argument right after a bare -b or --backup where it looks like a
  // suffix meant for it (".orig"): read as a FILE, as it must be, but a
  // FILE of that name that does not exist gets a hint.
  std::string suffix_apart;
  std::optional<CivilDate> date;    // empty: today by the local clock
  std::string output;               // for kNewFile and kComplete
  std::string complete;             // for kComplete
  std::vector<std::string> files;   // in the order given
};

// The result of reading the arguments: a choice, or a usage error with its
// message (Czech, UTF-8, without the program's name or a line break).
struct Parsed {
  Choice choice;
  std::string error;  // empty when the arguments are fine
};

// Reads the arguments (without the program's name) and settles the mode:
// -o with exactly one file, "-" alone, --check with any files, --complete
// FILE with -o and nothing else, else in place; any other mix is a usage
// error. Options may come before,
// between and after the files; "--" ends them. Short options may be bundled
// (-qd 2026-01-31) and take their value joined or as the next argument; long
// options take it after '=' or as the next argument.
Parsed ParseArguments(const std::vector<std::string>& arguments);

// The day written as YYYY-MM-DD: a real day of the Gregorian calendar, not
// before 1899-12-30 (day number 0). Empty for anything else.
std::optional<CivilDate> ParseDate(std::string_view text);

}  // namespace cli
}  // namespace vorkelan

#endif  // VORKELAN_CLI_OPTIONS_H_
