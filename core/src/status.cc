/*
 * Builds Status values for failures and turns them into Czech messages. The named factories set a
 * kind plus whichever of file, line number, excerpt, counts and system text that kind needs.
 * System errors from errno or Win32 codes are first mapped to an ErrorKind, and the system's own
 * words are kept only for kOther. The With… members and About return altered copies and leave the
 * receiver unchanged. reason() gives the kind's sentence, ForcingDoes() says what forcing a
 * refused conversion would do, and Describe() appends the kept system text to reason().
 */
#include "vorkelan/status.h"

#include <cerrno>
#include <cstring>
#include <utility>


#ifdef _WIN32
#include <windows.h>
#endif

namespace vorkelan {

// Stores only these four parts; line numbers, excerpts and counts are set by the named factories
// below after construction.
Status::Status(ErrorKind kind, std::filesystem::path file, int os_error,
               std::string os_text)
    : kind_(kind),
      file_(std::move(file)),
      os_error_(os_error),
      os_text_(std::move(os_text)) {}

namespace {

// Several codes share one kind, and any code not listed, EINVAL for one, becomes kOther, the only
// kind for which FromOsError keeps a text of its own.
ErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kAccessDenied;
    case EROFS:
    case ETXTBSY:
      return ErrorKind::kReadOnly;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ErrorKind::kLocked;
    case ENOSPC:
#ifdef EDQUOT
    // EDQUOT is not defined everywhere; where it is, an exceeded quota reads as a full disk.
    case EDQUOT:
#endif
      return ErrorKind::kNoSpace;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return ErrorKind::kNotRegular;
    case ENOMEM:
      return ErrorKind::kNoMemory;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    case ELOOP:
      return ErrorKind::kLinkLoop;
    case EINTR:
      return ErrorKind::kInterrupted;
    case EFBIG:
    case EOVERFLOW:
      return ErrorKind::kFileTooLarge;
    case EIO:
      return ErrorKind::kIo;
    case EPIPE:
      return ErrorKind::kPipeClosed;
    case EBADF:
      return ErrorKind::kStreamClosed;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace

namespace {

// Czech words for the errors that have no kind of their own but still come
// up, so that they read the same in any locale.
const char* CzechErrnoText(int err) {
  // Null for any code without a Czech sentence; FromOsError then falls back to strerror, whose
  // language depends on the current locale.
  switch (err) {
    case EINVAL:
      return "Neplatný argument";
    case EBUSY:
      return "Zařízení nebo zdroj je používán";
    case EEXIST:
      return "Soubor již existuje";
    case EXDEV:
      return "Odkaz mezi zařízeními není povolen";
    case EMFILE:
    case ENFILE:
      return "Příliš mnoho otevřených souborů";
    case EBADF:
      return "Chybný popisovač souboru";
#ifdef ESTALE
    case ESTALE:
      return "Zastaralý odkaz na soubor v síťovém systému souborů";
#endif
#ifdef ETIMEDOUT
    case ETIMEDOUT:
      return "Vypršel časový limit";
#endif
#ifdef ENOTSUP
    case ENOTSUP:
#endif
#if defined(EOPNOTSUPP) && (!defined(ENOTSUP) || EOPNOTSUPP != ENOTSUP)
    // Where ENOTSUP and EOPNOTSUPP share a value, only the first label is emitted, so no case is
    // duplicated; where only one of them exists, that one alone maps here.
    case EOPNOTSUPP:
#endif
      return "Operace není podporována";
    default:
      return nullptr;
  }
}

}  // namespace

Status Status::FromOsError(int os_error, const char* /*operation*/,
                           std::filesystem::path file) {
  // An error with a kind of its own is said in full by the kind's Czech
  // sentence; the system's words would only repeat it, in English where
  // the locale has no translation.
  const ErrorKind kind = KindOfErrno(os_error);
  std::string text;
  if (kind == ErrorKind::kOther) {
    const char* czech = CzechErrnoText(os_error);
    // EINVAL gives the Czech sentence from the table, while a code absent from both switches gives
    // the C library's words.
    text = czech != nullptr ? czech : std::strerror(os_error);
  }
  // The raw code is kept in os_error_ whatever kind it maps to.
  return Status(kind, std::move(file), os_error, std::move(text));
}

#ifdef _WIN32
namespace {

// The Win32 counterpart of KindOfErrno: it maps to the same kinds, so reason() reads alike on both
// platforms, and every code not listed becomes kOther.
ErrorKind KindOfWindowsError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
      return ErrorKind::kAccessDenied;
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_READ_ONLY:
      return ErrorKind::kReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_LOCK_FAILED:
      return ErrorKind::kLocked;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, missing from MinGW's headers
      return ErrorKind::kNoSpace;
    case ERROR_DIRECTORY:
    case ERROR_BAD_DEVICE:
      return ErrorKind::kNotRegular;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
      return ErrorKind::kPipeClosed;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
      return ErrorKind::kNoMemory;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ErrorKind::kNameTooLong;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::kLinkLoop;
    case ERROR_FILE_TOO_LARGE:
      return ErrorKind::kFileTooLarge;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
      return ErrorKind::kIo;
    default:
      // No Win32 error means "call again": ERROR_OPERATION_ABORTED is a
      // cancellation, and retrying it could loop for ever.
      return ErrorKind::kOther;
  }
}

// The system's description of `error` in UTF-8, without its final full
// stop and line break; empty where the system has none.
std::string WindowsMessage(DWORD error) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through the pointer it is given, hence the cast of &buffer; that memory must go back through
  // LocalFree. Language 0 lets the system choose the user's language.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide;
  // A zero length means the system has no message for the code; the buffer is freed whenever one
  // was set, whatever the length.
  if (length != 0 && buffer != nullptr) wide.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // Strips any run of trailing CR, LF, spaces and full stops, so a message ending in a full stop,
  // CR and LF loses all three, and Describe() then puts it in brackets.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' ||
                           wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return {};
  // The first call only measures the UTF-8 size and the second fills exactly that many bytes; a
  // failed measurement gives an empty text, which the caller replaces by the code number.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

Status Status::FromWindowsError(unsigned long error, const char* /*operation*/,
                                std::filesystem::path file) {
  // As on POSIX: the system's words, in the user's language, only where the
  // kind says nothing particular.
  const ErrorKind kind = KindOfWindowsError(error);
  std::string text;
  if (kind == ErrorKind::kOther) {
    text = WindowsMessage(error);
    // For a code with no message, 12345 say, the text becomes "kód chyby 12345".
    if (text.empty()) text = "kód chyby " + std::to_string(error);
  }
  // DWORD codes go into the same int field that errno values use.
  return Status(kind, std::move(file), static_cast<int>(error), std::move(text));
}
#endif  // _WIN32

Status Status::SemicolonLine(std::filesystem::path file,
                             long long line_number) {
  Status status(ErrorKind::kSemicolonLine, std::move(file));
  status.line_number_ = line_number;
  return status;
}

Status Status::LineTooLong(std::filesystem::path file, long long line_number) {
  Status status(ErrorKind::kLineTooLong, std::move(file));
  status.line_number_ = line_number;
  return status;
}

Status Status::Refused(ErrorKind kind, std::filesystem::path file,
                       long long line_number, std::string excerpt, long long count) {
  // count_ is the number of lines ForcingDoes says would be affected; line_number_ and excerpt_
  // feed WhichLine in reason().
  Status status(kind, std::move(file));
  status.line_number_ = line_number;
  status.excerpt_ = std::move(excerpt);
  status.count_ = count;
  return status;
}

Status Status::MixedLayouts(std::filesystem::path file, long long new_line,
                            std::string new_excerpt, long long old_line,
                            std::string old_excerpt, long long converted) {
  // Reuses Refused for the new-layout line and the converted count, then adds the old-layout line;
  // reason() names the old line first.
  Status status = Refused(ErrorKind::kMixedLayouts, std::move(file), new_line,
                          std::move(new_excerpt), converted);
  status.old_line_number_ = old_line;
  status.old_excerpt_ = std::move(old_excerpt);
  return status;
}

Status Status::OpenElsewhere(std::filesystem::path file, std::string lock_file) {
  Status status(ErrorKind::kOpenElsewhere, std::move(file));
  // The lock file's name travels in excerpt_, the field reason() quotes for kOpenElsewhere.
  status.excerpt_ = std::move(lock_file);
  return status;
}

Status Status::WithCount(long long count) const {
  // A copy is altered and returned; the receiver is const and stays as it was, as with
  // WithRecategorized, WithFile and About.
  Status copy = *this;
  copy.count_ = count;
  return copy;
}

Status Status::WithRecategorized(long long lines) const {
  Status copy = *this;
  // recategorized_ is read only by ForcingDoes, for kAlreadyConverted and kMixedLayouts, and only
  // when it is positive.
  copy.recategorized_ = lines;
  return copy;
}

std::string_view UnchangedSentence() { return "Soubor zůstal beze změny."; }

std::string_view CzechForm(long long count, std::string_view one, std::string_view few,
                           std::string_view many) {
  // Czech plural choice: 1 takes one and 2 to 4 take few; anything else, 0, 5, 21 or a negative
  // count, takes many.
  if (count == 1) return one;
  if (count >= 2 && count <= 4) return few;
  return many;
}

std::string CzechCount(long long count, std::string_view one, std::string_view few,
                       std::string_view many) {
  // CzechCount(3, "řádek", "řádky", "řádků") gives "3 řádky", and a count of 5 gives "5 řádků".
  return std::to_string(count) + " " + std::string(CzechForm(count, one, few, many));
}

bool Status::refused() const {
  // Only the eight content kinds listed count as refusals; system errors and every other kind
  // return false.
  switch (kind_) {
    case ErrorKind::kNotItemFile:
    case ErrorKind::kUtf8:
    case ErrorKind::kCrLineEnds:
    case ErrorKind::kTextAfterLastSemicolon:
    case ErrorKind::kDataAfterEnd:
    case ErrorKind::kAlreadyConverted:
    case ErrorKind::kMixedLayouts:
    case ErrorKind::kNearlyConverted:
      return true;
    default:
      return false;
  }
}

// Every refusal except kNotItemFile offers forcing, even though ForcingDoes still has a sentence
// for kNotItemFile.
bool Status::ForceOffered() const { return refused() && kind_ != ErrorKind::kNotItemFile; }

Status Status::WithFile(const std::filesystem::path& file) const {
  Status copy = *this;
  // The path is set only on a failing status that has none yet, so a path already set is kept and
  // a success stays unchanged.
  if (!ok() && copy.file_.empty()) copy.file_ = file;
  return copy;
}

Status Status::About(Subject subject, const std::filesystem::path& name) const {
  Status copy = *this;
  copy.subject_ = subject;
  // An empty name keeps the current path, which lets reason() call About(Subject::kFile) just to
  // reset the subject.
  if (!name.empty()) copy.file_ = name;
  return copy;
}

namespace {

// " Řádek N: „text“." naming the line a refusal concerns; empty for none.
std::string WhichLine(long long line_number, const std::string& excerpt) {
  if (line_number <= 0) return {};
  std::string text = " Řádek " + std::to_string(line_number);
  if (!excerpt.empty()) text += ": „" + excerpt + "“";
  return text + ".";
}


}  // namespace

std::string Status::ForcingDoes() const {
  switch (kind_) {
    case ErrorKind::kNotItemFile:
      return "Převod by soubor zničil: z jeho obsahu by zbyly jen útržky.";
    case ErrorKind::kUtf8:
      // A count of zero has a sentence of its own instead of one that would name zero lines.
      if (count_ == 0) return "Texty zůstanou v UTF-8 a vše přidané bude jen v ASCII.";
      return "Slovo „ostatní“ se na " + CzechCount(count_, "řádku", "řádcích", "řádcích") +
             " zapíše ve Windows-1250 a soubor bude ve smíšeném kódování.";
    case ErrorKind::kCrLineEnds:
      return "Všechny řádky se slijí do jediné položky.";
    case ErrorKind::kTextAfterLastSemicolon:
      return "Text za posledním středníkem se ztratí na " +
             CzechCount(count_, "řádku", "řádcích", "řádcích") + ".";
    case ErrorKind::kDataAfterEnd:
      return "Za znakem konce dat (0x1A) se ztratí " +
             CzechCount(count_, "řádek", "řádky", "řádků") + ".";
    case ErrorKind::kAlreadyConverted:
    case ErrorKind::kMixedLayouts: {
      // Converted as old lines, their word's first byte is no code and the
      // flag and day they had become further fields.
      std::string text = "Druhý příznak a den " +
                         std::string(CzechForm(count_, "dostane", "dostanou", "dostane")) + " " +
                         CzechCount(count_, "už převedený řádek", "už převedené řádky",
                                    "už převedených řádků");
      // The category clause is added only when at least one line would change category.
      if (recategorized_ > 0) {
        text += " a u " + CzechCount(recategorized_, "řádku", "řádků", "řádků") +
                " se kategorie změní na „ostatní“";
      }
      return text + ".";
    }
    case ErrorKind::kNearlyConverted:
      return "Podle starého tvaru se " +
             std::string(CzechForm(count_, "převede", "převedou", "převede")) + " " +
             CzechCount(count_, "řádek", "řádky", "řádků") +
             " jen skoro v novém tvaru, s druhým příznakem a dnem a s kategorií „ostatní“.";
    default:
      return {};
  }
}

namespace {

// The sentence for a failure about `status.subject()`, not the file:
// `plain` is the kind's own sentence.
std::string SubjectReason(const Status& status, const std::string& plain) {
  // The path is converted to UTF-8 and wrapped in Czech quotation marks for every sentence below.
  const std::string name = "„" + status.file().u8string() + "“";
  const ErrorKind kind = status.kind();
  if (status.subject() == Status::Subject::kStateFolder) {
    const std::string folder = "Složku pro čekající soubory " + name;
    switch (kind) {
      case ErrorKind::kNotFound:
        // No variable of the environment gave it a place.
        if (!status.file().is_absolute()) {
#ifdef _WIN32
          return "Složku pro čekající soubory nelze určit: proměnná prostředí LOCALAPPDATA "
                 "není nastavena.";
#else
          return "Složku pro čekající soubory nelze určit: ani proměnná prostředí "
                 "XDG_STATE_HOME, ani HOME neudává absolutní cestu.";
#endif
        }
        return folder + " nelze vytvořit.";
      case ErrorKind::kAccessDenied:
        return folder + " nelze použít: přístup odepřen.";
      case ErrorKind::kReadOnly:
        return folder + " nelze použít: je jen pro čtení.";
      case ErrorKind::kNotRegular:
      case ErrorKind::kIsFolder:
        return folder + " nelze použít: je to symbolický odkaz nebo něco jiného než složka.";
      default:
        // Kinds without wording of their own get the plain file sentence after the subject's
        // sentence.
        return folder + " nelze použít. " + plain;
    }
  }
  // Any subject other than kStateFolder is worded as the backup.
  const std::string backup = "Zálohu " + name + " nelze uložit";
  switch (kind) {
    case ErrorKind::kNotRegular:  // the rename onto it refused (EISDIR)
    case ErrorKind::kIsFolder:
      return backup + ": toto jméno má složka.";
    case ErrorKind::kAccessDenied:
      return backup + ": přístup odepřen.";
    default:
      return backup + ". " + plain;
  }
}

}  // namespace

std::string Status::reason() const {
  // For a failure about another subject, the plain sentence comes from a copy with the subject set
  // back to kFile, so the recursion stops after one level; a success gives an empty text whatever
  // its subject.
  if (subject_ != Subject::kFile && kind_ != ErrorKind::kNone) {
    return SubjectReason(*this, About(Subject::kFile).reason());
  }
  switch (kind_) {
    case ErrorKind::kNotItemFile:
      return "Soubor nevypadá jako soubor položek." + WhichLine(line_number_, excerpt_);
    case ErrorKind::kUtf8:
      return "Soubor je v kódování UTF-8, očekává se Windows-1250." +
             WhichLine(line_number_, excerpt_);
    case ErrorKind::kCrLineEnds:
      return "Řádky končí jen znakem CR, celý soubor by se slil do jediné položky." +
             WhichLine(line_number_, excerpt_);
    case ErrorKind::kTextAfterLastSemicolon:
      return "Text za posledním středníkem řádku by se ztratil." +
             WhichLine(line_number_, excerpt_);
    case ErrorKind::kDataAfterEnd:
      return "Za znakem konce dat (0x1A) na začátku řádku následují data, která by se "
             "ztratila." +
             WhichLine(line_number_, excerpt_);
    case ErrorKind::kAlreadyConverted:
      return "Soubor už je převeden do nového tvaru.";
    case ErrorKind::kMixedLayouts:
      return "Soubor má řádky v obou tvarech: řádek " + std::to_string(old_line_number_) +
             " je ve starém („" + old_excerpt_ + "“), řádek " + std::to_string(line_number_) +
             " už v novém („" + excerpt_ + "“).";
    case ErrorKind::kNearlyConverted:
      return "Řádek je skoro v novém tvaru (slovo kategorie, příznak a den), ale ne celý, "
             "a tak ho nelze ponechat, jak je, ani převést." +
             WhichLine(line_number_, excerpt_);
    case ErrorKind::kOpenElsewhere:
      return "Soubor má otevřený jiný program (LibreOffice), vedle souboru je jeho zámek „" +
             excerpt_ + "“.";
    case ErrorKind::kNone:
      return {};
    case ErrorKind::kNotFound:
      return "Soubor neexistuje.";
    case ErrorKind::kAccessDenied:
      return "Přístup odepřen.";
    case ErrorKind::kReadOnly:
      return "Soubor je jen pro čtení.";
    case ErrorKind::kLocked:
      return "Soubor je uzamčen jiným programem.";
    case ErrorKind::kNoSpace:
      return "Na disku není dost místa.";
    case ErrorKind::kNotRegular:
      return "Není to obyčejný soubor.";
    case ErrorKind::kNoMemory:
      return "Nedostatek paměti.";
    case ErrorKind::kNameTooLong:
      return "Cesta k souboru je příliš dlouhá.";
    case ErrorKind::kLinkLoop:
      return "Příliš mnoho symbolických odkazů.";
    case ErrorKind::kChanged:
      return "Soubor byl mezitím změněn jiným programem.";
    case ErrorKind::kSemicolonLine:
      if (line_number_ <= 0) return "Řádek začíná středníkem.";
      return "Řádek " + std::to_string(line_number_) +
             " začíná středníkem.";
    case ErrorKind::kRestoreFailed:
      return "Zápis selhal a původní obsah souboru se nepodařilo obnovit.";
    case ErrorKind::kInterrupted:
      return "Operace byla přerušena.";
    case ErrorKind::kIo:
      return "Chyba při čtení nebo zápisu na disk.";
    case ErrorKind::kFileTooLarge:
      return "Soubor je příliš velký.";
    case ErrorKind::kLineTooLong:
      return "Řádek " + std::to_string(line_number_) + " je delší, než program dokáže načíst.";
    case ErrorKind::kCancelled:
      return std::string(UnchangedSentence());
    case ErrorKind::kCutOffWaits:
      return "Předchozí konverze souboru byla přerušena; dokončí ji jeho další konverze.";
    case ErrorKind::kCutOffKept:
      return "Soubor se od přerušené konverze změnil, proto v něm nic nebylo přepsáno.";
    case ErrorKind::kCutOffStuck:
      return "Přerušenou konverzi souboru odsud nelze dokončit, proto v něm nic nebylo přepsáno.";
    case ErrorKind::kNoCutOff:
      return "Žádná přerušená konverze tohoto souboru nečeká na dokončení.";
    case ErrorKind::kSameFile:
      return "Cílový soubor je týž jako zdrojový.";
    case ErrorKind::kIsFolder:
      return "Není to obyčejný soubor.";
    case ErrorKind::kStreamClosed:
      return "Není otevřený.";
    case ErrorKind::kPipeClosed:
      return "Příjemce výstupu už skončil.";
    // kOther falls through to the generic sentence after the switch, and so does any value not
    // listed.
    case ErrorKind::kOther:
      break;
  }
  return "Systémová chyba.";
}

std::string Status::Describe() const {
  std::string text = reason();
  // Without system text the reason stands alone; EINVAL gives "Systémová chyba. (Neplatný
  // argument)", because its Czech text has no full stop and so goes in brackets.
  if (os_text_.empty()) return text;
  // Sentences of the program's own follow as sentences; the system's words
  // are no sentence, and go in brackets.
  if (os_text_.back() == '.') return text + " " + os_text_;
  return text + " (" + os_text_ + ")";
}

}  // namespace vorkelan
