#include "vorkelan/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "internal.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
namespace {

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
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide;
  if (length != 0 && buffer != nullptr) wide.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' ||
                           wide.back() == L' ' || wide.back() == L'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

}  // namespace

Status Status::FromWindowsError(unsigned long error, const char* operation,
                                std::filesystem::path file) {
  std::string text = operation;
  text += ": ";
  const std::string message = WindowsMessage(error);
  text += message.empty() ? "error " + std::to_string(error) : message;
  return Status(KindOfWindowsError(error), std::move(file), static_cast<int>(error),
                std::move(text));
}
#endif  // _WIN32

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
    case ErrorKind::kCancelled:
      return "Soubor zůstal beze změny.";
    case ErrorKind::kOther:
      break;
  }
  return "Systémová chyba.";
}

Status RestoreFailedKeptIn(const Status& failure, const std::filesystem::path& file,
                           const std::filesystem::path& kept_in) {
  return Status(ErrorKind::kRestoreFailed, file, failure.os_error(),
                failure.Describe() + "; původní obsah zůstal v souboru " + kept_in.u8string());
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
