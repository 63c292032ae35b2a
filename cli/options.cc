/*
 * Turns a command line into a Choice, which holds the action, the mode, the file names and the
 * option values, plus an error message that stays empty on success. ParseArguments walks the
 * arguments once and looks each option up in the kOptions table by its long or short name. Apply
 * then records the option in the Choice and in a Flags value that only this file sees. After the
 * last argument, SettleMode checks how the options combine and picks the mode. The first error
 * stops parsing and is returned in Parsed::error.
 */
#include "options.h"

#include <cstddef>

namespace vorkelan {
namespace cli {
namespace {

enum class Id {
  kHelp, kVersion, kQuiet, kForce, kOnlyOld, kBackup, kDate, kOutput, kCheck, kComplete
};

struct Option {
  Id id;
  char short_name;  // '\0': none
  const char* long_name;
  bool takes_value;
  bool optional_value = false;  // the long form may take one after '='
};

// FindShort and FindLong search this table in order and return the first entry that matches; only
// backup sets optional_value.
constexpr Option kOptions[] = {
    {Id::kHelp, 'h', "help", false},
    {Id::kVersion, 'V', "version", false},
    {Id::kQuiet, 'q', "quiet", false},
    {Id::kForce, 'f', "force", false},
    {Id::kOnlyOld, '\0', "only-old", false},
    {Id::kBackup, 'b', "backup", false, true},
    {Id::kDate, 'd', "date", true},
    {Id::kOutput, 'o', "output", true},
    {Id::kCheck, 'c', "check", false},
    {Id::kComplete, '\0', "complete", true},
};

const Option* FindShort(char name) {
  for (const Option& option : kOptions) {
    // The '\0' test keeps a NUL byte in an argument from matching an option that has no short
    // form.
    if (option.short_name != '\0' && option.short_name == name) return &option;
  }
  return nullptr;
}

const Option* FindLong(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

// What the options and files together ask for.
struct Flags {
  bool output = false;
  bool check = false;
  bool backup = false;
  bool complete = false;
  bool converting = false;  // an option that only a conversion of lines heeds
};

// Applies one option; an error message, or empty.
std::string Apply(const Option& option, const std::string& value, Choice& choice, Flags& flags) {
  switch (option.id) {
    case Id::kHelp:
      choice.action = Choice::Action::kHelp;
      break;
    case Id::kVersion:
      // Help wins over version in either order: "-V -h" and "-h -V" both give kHelp.
      if (choice.action != Choice::Action::kHelp) choice.action = Choice::Action::kVersion;
      break;
    case Id::kQuiet:
      choice.quiet = true;
      break;
    case Id::kForce:
      choice.force = true;
      flags.converting = true;
      break;
    case Id::kOnlyOld:
      choice.only_old = true;
      flags.converting = true;
      break;
    case Id::kBackup:
      // sed -i and perl -i take it the same way.
      if (value.find('/') != std::string::npos
#ifdef _WIN32
          || value.find('\\') != std::string::npos
#endif
      ) {
        return "přípona zálohy „" + value + "“ nesmí obsahovat oddělovač cesty";
      }
      flags.backup = true;
      // The value is empty only for a bare "--backup" or "-b", because "--backup=" is rejected
      // earlier.
      choice.backup_suffix = value.empty() ? ".bak" : value;
      break;
    case Id::kOutput:
      if (value.empty()) return "přepínači --output chybí hodnota";
      // Both "-o" and "--output" land here, so "-o a --output b" is also a repeat.
      if (flags.output) return "přepínač --output smí být jen jednou";
      flags.output = true;
      choice.output = value;
      break;
    case Id::kCheck:
      flags.check = true;
      break;
    case Id::kComplete:
      if (value.empty()) return "přepínači --complete chybí hodnota";
      if (flags.complete) return "přepínač --complete smí být jen jednou";
      flags.complete = true;
      choice.complete = value;
      break;
    case Id::kDate:
      flags.converting = true;
      // The date is stored before it is checked; on failure it holds nullopt and the error is
      // returned.
      choice.date = ParseDate(value);
      if (!choice.date) {
        return "chybné datum „" + value +
               "“: zadejte skutečný den ve tvaru RRRR-MM-DD, nejdříve 1899-12-30";
      }
      break;
  }
  return {};
}

// This is the Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in 1..12, which ParseDate checks first; "?:" binds looser than "&&", so only
  // February of a leap year gives 29.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The decimal number in text[from, from + count), or -1 unless all are digits.
int Digits(std::string_view text, std::size_t from, std::size_t count) {
  // Callers must keep from + count within text; with at most four digits the number cannot
  // overflow.
  int number = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

}  // namespace

std::optional<CivilDate> ParseDate(std::string_view text) {
  // The length and the two dashes are checked first, so the Digits reads below stay within the 10
  // characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  // Digits returns -1 for a non-digit, so "20x4-01-01" fails here through year < 0.
  if (year < 0 || month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > DaysInMonth(year, month)) return std::nullopt;
  // 1899-12-30 and 1899-12-31 pass; 1899-12-29 and 1899-11-30 do not.
  if (year < 1899 || (year == 1899 && (month < 12 || day < 30))) return std::nullopt;
  return CivilDate{year, month, day};
}

namespace {

bool LooksLikeSuffix(const std::string& argument) {
  // ".orig" qualifies; ".", "..", "./x" and "orig" do not.
  return argument.size() > 1 && argument[0] == '.' && argument.find('/') == std::string::npos &&
         argument != "..";
}

// Settles the mode once every argument is read; an error message, or empty.
std::string SettleMode(const Flags& flags, Choice& choice) {
  // The mode is settled only while the action is kConvert, so help and version skip every check
  // below.
  if (choice.action != Choice::Action::kConvert) return {};
  if (flags.complete) {
    // Over the file itself, a conversion of it completes what still fits.
    if (!flags.output) {
      return "přepínač --complete potřebuje --output NOVÝ; do samotného souboru zapíše nový "
             "obsah, jde-li to, jeho převod na místě (vorkelan-convert SOUBOR)";
    }
    // Converting covers force, only-old and date, none of which complete mode takes.
    if (flags.check || flags.backup || flags.converting || !choice.files.empty()) {
      return "s přepínačem --complete lze spojit jen --output a --quiet";
    }
    choice.mode = Choice::Mode::kComplete;
    return {};
  }
  if (choice.files.empty()) return "chybí SOUBOR";
  bool standard_input = false;
  for (const std::string& file : choice.files) standard_input = standard_input || file == "-";
  if (flags.check && flags.output) return "přepínače --check a --output nelze spojit";
  if (standard_input && choice.files.size() > 1) {
    return "„-“ (standardní vstup) musí být jediný SOUBOR";
  }
  if (standard_input && (flags.check || flags.output)) {
    return std::string("„-“ (standardní vstup) nelze spojit s přepínačem ") +
           (flags.check ? "--check" : "--output");
  }
  if (flags.output && choice.files.size() > 1) {
    return "s přepínačem --output lze převést jen jeden SOUBOR";
  }
  if (flags.backup && (flags.check || flags.output || standard_input)) {
    return "přepínač --backup platí jen pro převod souborů na místě";
  }
  // Check comes before output, but the two were rejected together above; for example "-o new
  // a.txt" gives kNewFile.
  choice.mode = flags.check        ? Choice::Mode::kCheck
                : flags.output     ? Choice::Mode::kNewFile
                : standard_input   ? Choice::Mode::kFilter
                                   : Choice::Mode::kInPlace;
  return {};
}

}  // namespace

Parsed ParseArguments(const std::vector<std::string>& arguments) {
  Parsed parsed;
  Choice& choice = parsed.choice;
  Flags flags;
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is a name, as it is to every filter.
    if (options_done || argument.size() < 2 || argument[0] != '-') {
      choice.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_done = true;
      continue;
    }
    if (argument[1] == '-') {
      const std::size_t equals = argument.find('=');
      // For "--date=2024-01-05" the name is "date"; for "--=x" it is empty, matches nothing and is
      // reported as unknown.
      const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos
                                                                              : equals - 2);
      const Option* option = FindLong(name);
      if (option == nullptr) {
        parsed.error = "neznámý přepínač --" + name;
        return parsed;
      }
      std::string value;
      if (equals != std::string::npos) {
        // Only backup refuses "--backup="; an empty value after '=' for output or complete gets
        // its error from Apply instead.
        if (option->optional_value && equals + 1 == argument.size()) {
          parsed.error = "přepínač --" + name + "= má prázdnou hodnotu";
          return parsed;
        }
        // A plain option given a value, such as "--help=x", is refused.
        if (!option->takes_value && !option->optional_value) {
          parsed.error = "přepínač --" + name + " nemá hodnotu";
          return parsed;
        }
        value = argument.substr(equals + 1);
      } else if (option->takes_value) {
        if (i + 1 == arguments.size()) {
          parsed.error = "přepínači --" + name + " chybí hodnota";
          return parsed;
        }
        // The next argument is taken even if it starts with '-', so "--output -" writes to a file
        // named "-".
        value = arguments[++i];
      }
      parsed.error = Apply(*option, value, choice, flags);
      if (!parsed.error.empty()) return parsed;
      // After a bare "--backup", a following ".orig" is saved in suffix_apart; it is still read
      // next as a file name.
      if (option->id == Id::kBackup && equals == std::string::npos && i + 1 < arguments.size() &&
          LooksLikeSuffix(arguments[i + 1])) {
        choice.suffix_apart = arguments[i + 1];
      }
      continue;
    }
    // One or more short options in one argument; one that takes a value
    // takes the rest of the argument, or else the next one.
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const Option* option = FindShort(argument[at]);
      if (option == nullptr) {
        // A letter beyond ASCII is several bytes: name the whole argument.
        const unsigned char letter = static_cast<unsigned char>(argument[at]);
        parsed.error = "neznámý přepínač " +
                       (letter < 0x80 ? "-" + argument.substr(at, 1) : argument);
        return parsed;
      }
      // Only the long form takes a suffix, after '='; "-b=.orig" means it.
      if (option->optional_value && at + 1 < argument.size() && argument[at + 1] == '=') {
        // The hint adds the rest of the argument to the long name: "-b=.orig" suggests
        // "--backup=.orig".
        parsed.error = std::string("přepínač -") + option->short_name +
                       " nemá hodnotu; příponu zálohy zadejte jako --" + option->long_name +
                       argument.substr(at + 1);
        return parsed;
      }
      std::string value;
      if (option->takes_value) {
        // "-qd2024-01-05" sets quiet, then takes "2024-01-05" as the date.
        if (at + 1 < argument.size()) {
          value = argument.substr(at + 1);
        } else if (i + 1 < arguments.size()) {
          value = arguments[++i];
        } else {
          parsed.error = std::string("přepínači -") + option->short_name + " chybí hodnota";
          return parsed;
        }
        // Setting at to the end stops the loop, so letters after the value are never read as
        // options.
        at = argument.size();
      }
      parsed.error = Apply(*option, value, choice, flags);
      if (!parsed.error.empty()) return parsed;
      // Checking at + 1 == size means "-b" was the last letter, as in "-qb .orig"; a value-taking
      // option has already moved at past the end.
      if (option->id == Id::kBackup && at + 1 == argument.size() && i + 1 < arguments.size() &&
          LooksLikeSuffix(arguments[i + 1])) {
        choice.suffix_apart = arguments[i + 1];
      }
    }
  }
  // SettleMode runs only when every argument was read without error.
  parsed.error = SettleMode(flags, choice);
  return parsed;
}

}  // namespace cli
}  // namespace vorkelan
