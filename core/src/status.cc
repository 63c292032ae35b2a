#include "vorkelan/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vorkelan {

Status::Status(ErrorKind kind, std::filesystem::path file, int os_error,
               std::string os_text)
    : kind_(kind),
      file_(std::move(file)),
      os_error_(os_error),
      os_text_(std::move(os_text)) {}

namespace {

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
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace

Status Status::FromOsError(int os_error, const char* operation,
                           std::filesystem::path file) {
  std::string text = operation;
  text += ": ";
  text += std::strerror(os_error);
  return Status(KindOfErrno(os_error), std::move(file), os_error,
                std::move(text));
}

Status Status::SemicolonLine(std::filesystem::path file,
                             long long line_number) {
  Status status(ErrorKind::kSemicolonLine, std::move(file));
  status.line_number_ = line_number;
  return status;
}

Status Status::WithFile(const std::filesystem::path& file) const {
  Status copy = *this;
  if (!ok() && copy.file_.empty()) copy.file_ = file;
  return copy;
}

std::string Status::reason() const {
  switch (kind_) {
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
    case ErrorKind::kOther:
      break;
  }
  return "Systémová chyba.";
}

std::string Status::Describe() const {
  std::string text = reason();
  if (!os_text_.empty()) {
    text += " (";
    text += os_text_;
    text += ")";
  }
  return text;
}

}  // namespace vorkelan
