// Failures as values: what went wrong, with which file, in words the user reads.
#ifndef VORKELAN_STATUS_H_
#define VORKELAN_STATUS_H_

#include <exception>
#include <filesystem>
#include <string>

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
  kRestoreFailed,     // rewriting in place failed and so did putting the
                      // old bytes back: the file is damaged
  kInterrupted,       // a system call was interrupted; callers retry it
  kIo,                // "Chyba při čtení nebo zápisu na disk."
  kFileTooLarge,      // "Soubor je příliš velký."
  kCancelled,         // stopped on request: "Soubor zůstal beze změny."
  kOther,             // "Systémová chyba."
};

// The result of an operation: ok, or a failure carrying its kind, the file
// it concerns, the operating system's own error code and text where there is
// one, and the line number for a line that could not be split.
// Copyable value; an ok Status holds no allocation.
class Status final {
 public:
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

  // This status, naming `file` where it names no file yet.
  Status WithFile(const std::filesystem::path& file) const;

  bool ok() const { return kind_ == ErrorKind::kNone; }
  ErrorKind kind() const { return kind_; }
  int os_error() const { return os_error_; }
  const std::filesystem::path& file() const { return file_; }
  long long line_number() const { return line_number_; }

  // The short Czech sentence for the kind, UTF-8, ending in a full stop,
  // e.g. "Řádek 17 začíná středníkem.". Empty for an ok status.
  std::string reason() const;

  // reason() followed by the system's own error, where there is one, e.g.
  // "Přístup odepřen. (open: Permission denied)". UTF-8.
  std::string Describe() const;

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  std::filesystem::path file_;
  int os_error_ = 0;
  std::string os_text_;
  long long line_number_ = 0;
};

// How SplitLine() reports a line it can't split.
class Failure final : public std::exception {
 public:
  explicit Failure(Status status) : status_(std::move(status)) {}
  const Status& status() const noexcept { return status_; }
  const char* what() const noexcept override { return "vorkelan::Failure"; }

 private:
  Status status_;
};

// Throws Failure(status) unless status is ok.
inline void ThrowIfFailed(const Status& status) {
  if (!status.ok()) throw Failure(status);
}

}  // namespace vorkelan

#endif  // VORKELAN_STATUS_H_
