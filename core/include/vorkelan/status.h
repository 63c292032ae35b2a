// Failures as values: what went wrong, with which file, in words the user reads.
#ifndef VORKELAN_STATUS_H_
#define VORKELAN_STATUS_H_

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorkelan {

// What went wrong, independent of the operating system's numbering. Each kind
// has one short Czech sentence (see Status::reason()).
enum class ErrorKind {
  kNone,              // not an error
  kNotFound,          // "Soubor neexistuje."
  kAccessDenied,      // "Přístup odepřen."
  kReadOnly,          // "Soubor je jen pro čtení."
  kLocked,            // "Soubor je uzamčen jiným programem."
  kNoSpace,           // "Na disku není dost místa."
  kNotRegular,        // "Není to obyčejný soubor."
  kNoMemory,          // "Nedostatek paměti."
  kNameTooLong,       // "Cesta k souboru je příliš dlouhá."
  kLinkLoop,          // "Příliš mnoho symbolických odkazů."
  kChanged,           // "Soubor byl mezitím změněn jiným programem."
  kSemicolonLine,     // "Řádek N začíná středníkem."
  kRestoreFailed,     // replacing the file failed half way and its old
                      // contents could not be put back under its name
                      // (Windows); the reason says where they are
  kInterrupted,       // a call cut short by a signal; the file layer makes it again
  kIo,                // "Chyba při čtení nebo zápisu na disk."
  kFileTooLarge,      // "Soubor je příliš velký."
  kLineTooLong,       // "Řádek N je delší, než program dokáže načíst."
  kCancelled,         // stopped on request: "Soubor zůstal beze změny."
  // Refused by default (Status::refused()): which file is refused for
  // which is ConvertFile()'s contract, in vorkelan/convert.h.
  kNotItemFile,             // "Soubor nevypadá jako soubor položek."
  kUtf8,                    // "Soubor je v kódování UTF-8, očekává se Windows-1250."
  kCrLineEnds,              // "Řádky končí jen znakem CR, ..."
  kTextAfterLastSemicolon,  // "Text za posledním středníkem řádku by se ztratil."
  kDataAfterEnd,            // "Za znakem konce dat (0x1A) ..."
  kAlreadyConverted,        // "Soubor už je převeden do nového tvaru."
  kMixedLayouts,            // lines in both layouts; the reason names the
                            // first of each
  kNearlyConverted,         // with ConvertOptions::only_old: a line nearly in
                            // the new layout, neither to keep nor to convert
  // An earlier conversion rewriting the file in place was cut off; its new
  // contents wait in the file the system text names.
  kCutOffWaits,       // the next conversion of the file completes it
  kCutOffKept,        // the file has changed since: nothing overwrites it
  kCutOffStuck,       // its new contents can't be used from here (gone,
                      // another's, damaged): nothing overwrites the file
  kNoCutOff,          // asked for the new contents of such a conversion,
                      // where none waits
  kSameFile,          // "Cílový soubor je týž jako zdrojový."
  kIsFolder,          // a folder: "Není to obyčejný soubor.", as for kNotRegular
  kOpenElsewhere,     // another program (LibreOffice) has the file open, as
                      // its lock file beside it tells; names the lock file
  kStreamClosed,      // "Není otevřený." (a standard stream)
  kPipeClosed,        // "Příjemce výstupu už skončil."
  kOther,             // "Systémová chyba."
};

// The result of an operation: ok, or a failure carrying its kind, the file
// it concerns, the operating system's own error code and text where there is
// one, and the line number for a line that could not be split.
// Copyable value; an ok Status holds no allocation.
class Status final {
 public:
  // What a failure is about where that is not the file the caller was
  // asked to act on: its reason() then speaks of that, named by file().
  enum class Subject {
    kFile,         // the file itself
    kStateFolder,  // the user's folder for pending files (Env::StateDir())
    kBackup,       // the backup of the file's old contents
  };

  Status() = default;  // ok

  // A failure of kind `kind` concerning `file`. `os_error` is errno (POSIX)
  // or GetLastError() (Windows), 0 where the failure is not the system's;
  // `os_text` is the system's own description, may be empty.
  Status(ErrorKind kind, std::filesystem::path file, int os_error = 0,
         std::string os_text = {});

  // A failure reported by the system call `operation` with `os_error`.
  // The kind is derived from the error number.
  static Status FromOsError(int os_error, const char* operation,
                            std::filesystem::path file);

#ifdef _WIN32
  // A failure reported by the Win32 call `operation` with `error`, the value
  // of GetLastError() (a DWORD). The kind is derived from the error code; the
  // system's message is taken in the user's language.
  static Status FromWindowsError(unsigned long error, const char* operation,
                                 std::filesystem::path file);
#endif

  // The line `line_number` (counted from 1, physical lines of the file)
  // begins with ';' and so has no category.
  static Status SemicolonLine(std::filesystem::path file, long long line_number);

  // The line `line_number` is longer than a string of this build holds
  // (on a 32-bit system, about 1 GiB).
  static Status LineTooLong(std::filesystem::path file, long long line_number);

  // The file `file` is not converted, by default (see ConvertFile() in
  // vorkelan/convert.h): `kind` is one of those for which refused() is
  // true.
  // `line_number` (0: none) and `excerpt` (UTF-8, the line's text as the
  // user may read it, shortened) name the first line concerned.
  // `count` is how many lines converting anyway would damage (see
  // ForcingDoes()).
  static Status Refused(ErrorKind kind, std::filesystem::path file,
                        long long line_number = 0, std::string excerpt = {},
                        long long count = 0);

  // The file has lines in both layouts (ErrorKind::kMixedLayouts): the
  // first line in the new layout, `new_line` with `new_excerpt`, and the
  // first in the old one; `converted` lines are in the new layout.
  static Status MixedLayouts(std::filesystem::path file, long long new_line,
                             std::string new_excerpt, long long old_line,
                             std::string old_excerpt, long long converted);

  // Another program has `file` open, as the lock file `lock_file` (a name
  // in the same folder) beside it tells (ErrorKind::kOpenElsewhere).
  static Status OpenElsewhere(std::filesystem::path file, std::string lock_file);

  // This status, naming `file` where it names no file yet.
  Status WithFile(const std::filesystem::path& file) const;

  // This status, about `subject`, named `name` (where empty, as it is).
  Status About(Subject subject, const std::filesystem::path& name = {}) const;
  Subject subject() const { return subject_; }

  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  int os_error() const { return os_error_; }
  const std::filesystem::path& file() const { return file_; }
  long long line_number() const { return line_number_; }
  const std::string& excerpt() const { return excerpt_; }
  // For kMixedLayouts, the first line in the old layout; 0 otherwise.
  long long old_line_number() const { return old_line_number_; }
  // For a refusal, the lines converting anyway would damage (see
  // ForcingDoes()); 0 where the kind counts none.
  long long count() const { return count_; }
  // This status with count() `count`.
  Status WithCount(long long count) const;
  // For kAlreadyConverted and kMixedLayouts: of the count() lines in the
  // new layout, those whose category word converting anyway turns into
  // "ostatní" (all but those that had it).
  long long recategorized() const { return recategorized_; }
  Status WithRecategorized(long long lines) const;

  // True for a file refused by default (see Refused()); converting it with
  // ConvertOptions::force runs by the plain rules.
  bool refused() const;

  // For a refusal: one plain Czech sentence, UTF-8, saying what converting
  // the file anyway does to it, e.g. "Text za posledním středníkem se
  // ztratí na 300 řádcích.". Empty for any other status.
  std::string ForcingDoes() const;

  // For a refusal: whether converting anyway is worth offering to a person
  // who decides (the window's question). False where the file is no item
  // file at all (binary, UTF-16), which forcing could only destroy, and for
  // any status that is no refusal.
  bool ForceOffered() const;

  // The short Czech sentence for the kind, UTF-8, ending in a full stop,
  // e.g. "Řádek 17 začíná středníkem.". Empty for an ok status. About
  // another subject than the file, it names that and what is wrong with
  // it, e.g. "Zálohu „/data/a.csv.bak“ nelze uložit: toto jméno má
  // složka.".
  std::string reason() const;

  // reason() followed by the system's own words where they add to it, for
  // an error without a kind of its own, e.g. "Systémová chyba. (Neplatný
  // argument)": the project's Czech text for the common errors, else the
  // system's in the user's language (the locale's messages, after the
  // program's setlocale(); FormatMessage on Windows). Never names a system
  // call. Where the text given with the status is sentences of the
  // program's own, ending in a full stop (where the new contents of a
  // rewrite cut off wait), they follow as they are. UTF-8.
  std::string Describe() const;

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  std::filesystem::path file_;
  int os_error_ = 0;
  std::string os_text_;
  long long line_number_ = 0;
  std::string excerpt_;
  long long old_line_number_ = 0;
  std::string old_excerpt_;
  long long count_ = 0;
  Subject subject_ = Subject::kFile;
  long long recategorized_ = 0;
};

// `bytes` of an item file (a line, or a part of one) as every message
// quotes them, UTF-8: the first `max_chars` characters and "…" where there
// were more; decoded from Windows-1250, or from UTF-8 where `utf8`.
// Control bytes, which a terminal would act on, and bytes that are no
// character of the code page are shown by name or number ("<ESC>", "<NUL>",
// "<TAB>", "<0x01>", "<0x81>"); bytes that are mostly such, no text at all,
// as "<binární data, 24 bajtů>".
std::string Excerpt(std::string_view bytes, bool utf8, std::size_t max_chars);

// "Soubor zůstal beze změny.": said, UTF-8, of a file a failure or a
// refusal left as it was, in every face of the program.
std::string_view UnchangedSentence();

// `count` followed by the form of a Czech word that goes with it: `one` for
// 1, `few` for 2 to 4, `many` for the rest (0, 5 and more), e.g. "1 řádek",
// "3 řádky", "5 řádků". UTF-8.
std::string CzechCount(long long count, std::string_view one, std::string_view few,
                       std::string_view many);

// The form of a Czech word that goes with `count`, as CzechCount() picks it,
// without the number: for a verb, e.g. "dostane" or "dostanou".
std::string_view CzechForm(long long count, std::string_view one, std::string_view few,
                           std::string_view many);

// How SplitLine() reports a line it can't split.
class Failure final : public std::exception {
 public:
  explicit Failure(Status status) : status_(std::move(status)) {}
  const Status& status() const noexcept { return status_; }
  const char* what() const noexcept override { return "vorkelan::Failure"; }

 private:
  Status status_;
};

}  // namespace vorkelan

#endif  // VORKELAN_STATUS_H_
