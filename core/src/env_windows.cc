// The file-system layer on Windows (7 and later), through the wide Win32
// calls, so that any name the file system holds works.
//
// How the conversion's guarantees are kept here:
// - Share modes do the main work. The item file is opened with
//   FILE_SHARE_READ only, so while the conversion holds it no one else may
//   write it, and a file someone else holds open for writing can't be
//   opened at all (ERROR_SHARING_VIOLATION).
// - Lock() takes real LockFileEx locks on top. They are mandatory on
//   Windows: a shared lock on the data keeps every writer out, this process
//   included, which is right because the conversion writes the item file
//   only after taking the exclusive lock.
// - Replace() uses ReplaceFileW, which gives the new file the old one's
//   attributes, ACLs and creation time. Because ReplaceFileW can fail half
//   way, it is always given a backup name, and every state it can leave is
//   put right so that the item file is never lost.
// - CopyMetadata() copies the attributes, creation time and ACL anyway, for
//   when ReplaceFileW can't serve and MoveFileExW replaces the file instead,
//   and for systems whose ReplaceFileW keeps less (Wine's keeps no
//   attributes).
// - A Folder has no calls relative to its handle here, as the *at calls
//   are elsewhere; share modes stand in for them. It holds the folder and
//   every folder above it open, each looked at as itself (never through a
//   link or junction) and none sharing deletion, so none can be renamed,
//   removed or replaced by a link while it is held, and its path names the
//   very folder that was opened.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform_policy.h"
#include "retrying_env.h"
#include "vorkelan/env.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

constexpr std::uint64_t kIntentOffset = kIntentLockOffset;
constexpr std::uint64_t kDataLength = kDataLockLength;

// Names at least this long get the \\?\ prefix, which lifts MAX_PATH. The
// margin leaves room for the temporary file's longer name.
constexpr std::size_t kLongPath = MAX_PATH - 40;

Status Error(const char* operation, const path& file) {
  return Status::FromWindowsError(GetLastError(), operation, file);
}

Status ErrorOf(DWORD error, const char* operation, const path& file) {
  return Status::FromWindowsError(error, operation, file);
}

// Replacing `file` failed half way and its old contents could not be put
// back under its name: they are whole in `kept_in`, which the reason says.
Status RestoreFailedKeptIn(const Status& failure, const path& file, const path& kept_in) {
  return Status(ErrorKind::kRestoreFailed, file, failure.os_error(),
                failure.Describe() + "; původní obsah zůstal v souboru " + kept_in.u8string());
}

// The name to give the system: long absolute names with the \\?\ prefix.
std::wstring SystemName(const path& file) {
  const std::wstring& name = file.native();
  if (name.size() < kLongPath || name.rfind(L"\\\\?\\", 0) == 0) return name;
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return name;
  full.resize(length);
  if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device: leave it
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The short form of a name the system gave back, for messages, where the
// prefix is not needed.
path UserName(std::wstring name) {
  if (name.size() < kLongPath + 4) {
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      name = L"\\\\" + name.substr(8);
    } else if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() >= 6 && name[5] == L':') {
      name = name.substr(4);
    }
  }
  return path(name);
}

// Opening one of these names reaches a device, not a file, and may have
// effects (a serial port, a printer); they are refused unopened.
bool IsDeviceName(const path& file) {
  const std::wstring& name = file.native();
  if (name.rfind(L"\\\\.\\", 0) == 0 || name.rfind(L"\\\\?\\GLOBALROOT", 0) == 0) return true;
  std::wstring stem = file.filename().native();
  const std::size_t dot = stem.find(L'.');
  if (dot != std::wstring::npos) stem.resize(dot);
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                            L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) &&
         stem[3] >= L'0' && stem[3] <= L'9';
}

// Scanners, indexers and backup programs open files for a moment; what
// they block now is usually free a little later.
bool IsTransient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Runs `call` (returning a Win32 error, 0 for success) until it succeeds, or
// fails in a way that is not transient, or about 0.6 seconds have passed.
template <typename Call>
DWORD WithRetries(Call call) {
  DWORD error = call();
  for (DWORD delay_ms = 10; error != 0 && IsTransient(error) && delay_ms <= 320; delay_ms *= 2) {
    Sleep(delay_ms);
    error = call();
  }
  return error;
}

DWORD LastErrorUnless(BOOL ok) { return ok ? 0 : GetLastError(); }

std::int64_t UnixNs(const FILETIME& time) {
  // 100 ns ticks since 1601; counted from 1970 they fit in 64 bits in ns.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return (ticks - kTicksFrom1601To1970) * 100;
}

Status StatHandle(HANDLE handle, const path& name, FileInfo* out) {
  FileInfo info;
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
      return Error("GetFileType", name);
    }
    *out = info;  // a pipe, a console, a device: kOther
    return Status();
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return Error("GetFileInformationByHandle", name);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.type = FileInfo::Type::kDirectory;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    info.type = FileInfo::Type::kRegular;
  }
  info.device = data.dwVolumeSerialNumber;
  info.inode = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.mtime_ns = UnixNs(data.ftLastWriteTime);
  info.links = data.nNumberOfLinks;
  info.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  *out = info;
  return Status();
}

// A handle that only looks at a file (or folder), following links, and
// gets in no one's way.
HANDLE OpenToLook(const path& file) {
  return CreateFileW(SystemName(file).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Exists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES ||
         (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND);
}

// A security descriptor that lets in the current user only, for a file that
// receives the item file's contents before the item file's own ACL is
// copied onto it. Empty where the token can't be read: the file then gets
// the folder's inherited ACL.
class OwnerOnlySecurity final {
 public:
  OwnerOnlySecurity() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  bool ready_ = false;
  std::vector<unsigned char> user_;  // TOKEN_USER, holds the SID
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Whether the file or folder open as `handle` is owned by the process's
// user, or by the owner the process gives new files (an elevated
// administrator's are the Administrators group's). True where the volume
// keeps no owners (FAT).
bool OwnedByMe(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
  if (error != ERROR_SUCCESS) return false;
  bool mine = false;
  HANDLE token;
  if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      GetTokenInformation(token, which, nullptr, 0, &size);
      std::vector<unsigned char> data(size);
      if (size == 0 || !GetTokenInformation(token, which, data.data(), size, &size)) continue;
      PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid
                                    : reinterpret_cast<TOKEN_OWNER*>(data.data())->Owner;
      mine = mine || EqualSid(owner, sid);
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return mine;
}

// The temporary files being written are recorded in the TempRegistry. A
// Ctrl-C handler runs on a thread of its own on Windows, not between two
// instructions of this one, so the registry's lock is held while a
// temporary file is created, closed, renamed or removed, and by the handler:
// it never acts on a name or handle that is not ours any more.

// ------------------------------------------------------------------ file

class WinFile final : public File {
 public:
  WinFile(HANDLE handle, path name, bool temp = false)
      : handle_(handle), name_(std::move(name)), temp_(temp) {}
  ~WinFile() override { Close(); }

  HANDLE handle() const { return handle_; }

  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    DWORD count = 0;
    if (!ReadFile(handle_, buf, Chunk(n), &count, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return Status();
      return ErrorOf(error, "ReadFile", name_);
    }
    *got = count;
    return Status();
  }

  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
    DWORD count = 0;
    if (!WriteFile(handle_, buf, Chunk(n), &count, nullptr)) return Error("WriteFile", name_);
    *written = count;
    return Status();
  }

  Status Seek(std::uint64_t offset) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN)) {
      return Error("SetFilePointerEx", name_);
    }
    return Status();
  }

  Status Truncate(std::uint64_t size) override {
    // Unlike SetEndOfFile, this leaves the position where it is.
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
      return Error("SetFileInformationByHandle", name_);
    }
    return Status();
  }

  Status Stat(FileInfo* info) override { return StatHandle(handle_, name_, info); }

  Status HasHoleBefore(std::uint64_t end, bool* hole) override {
    *hole = false;
    // Only a sparse file has ranges never written; any other has all its
    // room.
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle_, &data)) {
      return Error("GetFileInformationByHandle", name_);
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) return Status();
    const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    end = std::min(end, size);  // past its end a file has no holes
    if (end == 0) return Status();
    // The first range that has room is enough: it starts after 0, or ends
    // before `end`, where there is a hole before `end`.
    FILE_ALLOCATED_RANGE_BUFFER asked;
    asked.FileOffset.QuadPart = 0;
    asked.Length.QuadPart = static_cast<LONGLONG>(end);
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD got = 0;
    if (!DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof asked, &first,
                         sizeof first, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
          error == ERROR_INVALID_PARAMETER) {
        return Status();  // a file system that can't tell
      }
      if (error != ERROR_MORE_DATA) return ErrorOf(error, "DeviceIoControl", name_);
      got = sizeof first;
    }
    if (got < sizeof first) {
      *hole = true;  // no room at all below `end`
      return Status();
    }
    const std::uint64_t start = static_cast<std::uint64_t>(first.FileOffset.QuadPart);
    *hole = start > 0 || start + static_cast<std::uint64_t>(first.Length.QuadPart) < end;
    return Status();
  }

  // Notes are kept in the state folder here (ReadNote()'s default).
  Status Reserve(std::uint64_t size) override {
    // Asked for less than the file holds, the system would cut it.
    LARGE_INTEGER now;
    if (!GetFileSizeEx(handle_, &now)) return Error("GetFileSizeEx", name_);
    if (static_cast<std::uint64_t>(now.QuadPart) >= size) return Status();
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle_, FileAllocationInfo, &room, sizeof room)) {
      return Status();
    }
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
      return ErrorOf(error, "SetFileInformationByHandle", name_);
    }
    return Status();  // a file system that sets no room aside
  }

  Status Lock(LockRange range, LockMode mode) override {
    const int r = range == LockRange::kData ? 0 : 1;
    if (held_[r] && mode_[r] == mode) return Status();
    // LockFileEx can't change a lock's mode, and an exclusive lock may not
    // overlap one already held: the old lock goes first.
    if (held_[r]) {
      UnlockRange(range);
      held_[r] = false;
    }
    const DWORD error = LockRangeAs(range, mode);
    // ERROR_LOCK_VIOLATION, another holder's lock, is ErrorKind::kLocked.
    if (error != 0) return ErrorOf(error, "LockFileEx", name_);
    held_[r] = true;
    mode_[r] = mode;
    return Status();
  }

  Status Sync() override {
    if (!FlushFileBuffers(handle_)) return Error("FlushFileBuffers", name_);
    return Status();
  }

  Status Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status();
    // Closing releases the locks; the handle is gone even when it fails.
    BOOL closed;
    if (temp_) {
      TempRegistry::Lock lock;
      TempRegistry::ForgetHandle(lock, reinterpret_cast<std::intptr_t>(handle_));
      closed = CloseHandle(handle_);
    } else {
      closed = CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return Error("CloseHandle", name_);
    return Status();
  }

 private:
  static DWORD Chunk(std::size_t n) {
    return static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
  }

  DWORD LockRangeAs(LockRange range, LockMode mode) {
    OVERLAPPED where{};
    const std::uint64_t start = range == LockRange::kData ? 0 : kIntentOffset;
    const std::uint64_t length = range == LockRange::kData ? kDataLength : 1;
    where.Offset = static_cast<DWORD>(start);
    where.OffsetHigh = static_cast<DWORD>(start >> 32);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (mode == LockMode::kExclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    return LastErrorUnless(LockFileEx(handle_, flags, 0, static_cast<DWORD>(length),
                                      static_cast<DWORD>(length >> 32), &where));
  }

  void UnlockRange(LockRange range) {
    OVERLAPPED where{};
    const std::uint64_t start = range == LockRange::kData ? 0 : kIntentOffset;
    const std::uint64_t length = range == LockRange::kData ? kDataLength : 1;
    where.Offset = static_cast<DWORD>(start);
    where.OffsetHigh = static_cast<DWORD>(start >> 32);
    UnlockFileEx(handle_, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                 &where);
  }

  HANDLE handle_;
  const path name_;
  const bool temp_;
  bool held_[2] = {false, false};
  LockMode mode_[2] = {LockMode::kShared, LockMode::kShared};
};

// Copies the attributes that a replacement by rename would lose: hidden,
// system, archive, not indexed, and the creation time.
Status CopyBasicInfo(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(from, FileBasicInfo, &info, sizeof info)) {
    return Error("GetFileInformationByHandleEx", path());
  }
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO wanted{};
  wanted.CreationTime = info.CreationTime;  // zero fields are left as they are
  wanted.FileAttributes = info.FileAttributes & kKept;
  if (wanted.FileAttributes == 0) wanted.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(to, FileBasicInfo, &wanted, sizeof wanted)) {
    return Error("SetFileInformationByHandle", path());
  }
  return Status();
}

// Gives `to` the access list of `from`, inherited or protected as it is
// there. A volume without ACLs (FAT) has nothing to copy.
Status CopyAcl(HANDLE from, HANDLE to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return Status();
  if (error != ERROR_SUCCESS) return ErrorOf(error, "GetSecurityInfo", path());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision) &&
      (control & SE_DACL_PROTECTED) != 0) {
    which |= PROTECTED_DACL_SECURITY_INFORMATION;
  } else {
    which |= UNPROTECTED_DACL_SECURITY_INFORMATION;
  }
  error = SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return Status();
  if (error != ERROR_SUCCESS) return ErrorOf(error, "SetSecurityInfo", path());
  return Status();
}

// ---------------------------------------------------------------- folder

// What a file made by CreateTemp() never is.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// Renames with retries. REQUIRES: the TempRegistry::Lock is held.
DWORD Move(const std::wstring& from, const std::wstring& to, DWORD flags) {
  return WithRetries([&] {
    return LastErrorUnless(MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH));
  });
}

Status ListFolder(const path& dir, std::vector<path>* names) {
  names->clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(SystemName(dir / L"*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status();  // not even "."
    return Error("FindFirstFileExW", dir);
  }
  DWORD error = 0;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names->emplace_back(name);
  } while (FindNextFileW(find, &data));
  error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return ErrorOf(error, "FindNextFileW", dir);
  return Status();
}

Status SyncFolder(const path& dir) {
  // Flushing a folder needs it open for writing, which only some systems
  // and rights allow; where they don't, the rename's own durability is
  // what there is (MoveFileExW is asked to write through, and NTFS keeps
  // a journal of its folders).
  HANDLE handle = CreateFileW(SystemName(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Status();
  const DWORD error = LastErrorUnless(FlushFileBuffers(handle));
  CloseHandle(handle);
  if (error == 0 || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_HANDLE) {
    return Status();
  }
  return ErrorOf(error, "FlushFileBuffers", dir);
}

Status OpenLeftoverByName(const path& file, bool hold, std::unique_ptr<File>* out) {
  // Held, it lets others read it only, as CreateTemp's handle does, so
  // that a live conversion's file can't be opened so, nor this one taken
  // from under it.
  HANDLE handle = CreateFileW(
      SystemName(file).c_str(),
      hold ? GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL : GENERIC_READ | READ_CONTROL,
      hold ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A sharing violation, another's hold, is ErrorKind::kLocked.
  if (handle == INVALID_HANDLE_VALUE) return Error("CreateFileW", file);
  BY_HANDLE_FILE_INFORMATION data;
  Status status;
  if (!GetFileInformationByHandle(handle, &data)) {
    status = Error("GetFileInformationByHandle", file);
  } else if (GetFileType(handle) != FILE_TYPE_DISK || (data.dwFileAttributes & kNotPlain) != 0) {
    status = Status(ErrorKind::kNotRegular, file);
  } else if (!OwnedByMe(handle)) {
    status = Status(ErrorKind::kAccessDenied, file);
  }
  if (!status.ok()) {
    CloseHandle(handle);
    return status;
  }
  *out = std::make_unique<WinFile>(handle, file);
  return Status();
}

// A name of one entry, which can't reach out of the folder: no path, no
// stream of another file ("a:b"), no device.
bool IsEntryName(const path& entry) {
  return !entry.empty() && entry == entry.filename() && entry != "." && entry != ".." &&
         entry.native().find_first_of(L":\\/") == std::wstring::npos && !IsDeviceName(entry);
}

// How long the part of `name` is that names its volume: "C:\",
// "\\server\share\" or either's \\?\ form; 0 where it starts with none.
std::size_t VolumeRootLength(const std::wstring& name) {
  const auto separator = [&](std::size_t i) {
    return i < name.size() && (name[i] == L'\\' || name[i] == L'/');
  };
  std::size_t at = 0;
  bool unc = false;
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    at = 8;
    unc = true;
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    at = 4;
  } else if (separator(0) && separator(1)) {
    at = 2;
    unc = true;
  }
  if (!unc) {
    const bool drive = at + 2 < name.size() && iswalpha(name[at]) && name[at + 1] == L':' &&
                       separator(at + 2);
    return drive ? at + 3 : 0;
  }
  // Server and share, each named.
  for (int part = 0; part < 2; ++part) {
    const std::size_t start = at;
    while (at < name.size() && !separator(at)) ++at;
    if (at == start) return 0;
    if (part == 0) {
      if (!separator(at)) return 0;
      ++at;
    }
  }
  return separator(at) ? at + 1 : at;
}

// Opens one folder of a chain as itself, never where a link or junction of
// that name leads. Reading its contents counts in the system's share
// checks, as looking at its attributes alone does not; so the handle, which
// does not share deletion, keeps anyone from renaming or removing the
// folder while it is open.
Status OpenChainLink(const std::wstring& name, bool read_control, const path& dir, HANDLE* out) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  // A folder on the way that may be passed through but not listed is held
  // by the right to pass.
  for (DWORD access : {FILE_LIST_DIRECTORY, FILE_TRAVERSE}) {
    error = WithRetries([&]() -> DWORD {
      handle = CreateFileW(name.c_str(),
                           access | FILE_READ_ATTRIBUTES | (read_control ? READ_CONTROL : 0),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      return handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    });
    if (error != ERROR_ACCESS_DENIED) break;
  }
  if (error != 0) {
    // A file where a folder should be.
    if (error == ERROR_DIRECTORY) return Status(ErrorKind::kNotRegular, dir);
    return ErrorOf(error, "CreateFileW", dir);
  }
  BY_HANDLE_FILE_INFORMATION data;
  Status status;
  if (!GetFileInformationByHandle(handle, &data)) {
    status = Error("GetFileInformationByHandle", dir);
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    status = Status(ErrorKind::kNotRegular, dir);
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link, a junction or a volume mounted here lead elsewhere. Other
    // reparse points (a cloud file's placeholder, deduplication) are the
    // folder itself, and a folder synced to the cloud stays usable.
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        IsReparseTagNameSurrogate(tag.ReparseTag)) {
      status = Status(ErrorKind::kNotRegular, dir);
    }
  }
  if (!status.ok()) {
    CloseHandle(handle);
    return status;
  }
  *out = handle;
  return Status();
}

// Opens the folder `dir` and each folder on its way from the volume's root,
// following no link, and keeps them all open: while they are, every name
// below them is where it was when each was looked at. The last handle is
// the folder's own, and may read its security with `read_control`.
Status OpenFolderChain(const path& dir, bool read_control, std::vector<HANDLE>* chain) {
  const std::wstring& name = dir.native();
  const std::size_t root = VolumeRootLength(name);
  if (root == 0 || IsDeviceName(dir)) return Status(ErrorKind::kNotFound, dir);
  std::wstring at = name.substr(0, root);
  if (at.back() != L'\\' && at.back() != L'/') at += L'\\';
  std::vector<std::wstring> parts;
  for (std::size_t i = root; i < name.size();) {
    const std::size_t end = std::min(name.find_first_of(L"\\/", i), name.size());
    if (end > i) parts.push_back(name.substr(i, end - i));
    i = end + 1;
  }
  std::vector<HANDLE> held;
  const auto close_all = [&held] {
    for (HANDLE handle : held) CloseHandle(handle);
  };
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    if (i > 0) {
      const std::wstring& part = parts[i - 1];
      if (part == L".") continue;
      if (part == L"..") {
        close_all();
        return Status(ErrorKind::kNotRegular, dir);
      }
      if (at.back() != L'\\' && at.back() != L'/') at += L'\\';
      at += part;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    const Status status =
        OpenChainLink(SystemName(path(at)), read_control && i == parts.size(), dir, &handle);
    if (!status.ok()) {
      close_all();
      return status;
    }
    held.push_back(handle);
  }
  *chain = std::move(held);
  return Status();
}

// A folder held by its handle and those of the folders on its way (see
// OpenFolderChain()); Win32 has no calls relative to a handle, so names in
// it are given by its path, which can't lead elsewhere while they are held.
// Removes the temporary file `file` unless someone holds it (Env::RemoveUnheld()).
Status RemoveUnheldByName(const path& file, bool* removed) {
  *removed = false;
  // A conversion's own handle on its temporary file lets others read it
  // only, so asking to write it, sharing nothing, fails while the
  // conversion lives; and once this open succeeds, no conversion can get
  // at the file until it is gone.
  HANDLE handle = CreateFileW(SystemName(file).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Held, gone, or not to be removed: a folder, a read-only file or
    // another user's are refused with ERROR_ACCESS_DENIED.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_ACCESS_DENIED) {
      return Status();
    }
    return ErrorOf(error, "CreateFileW", file);
  }
  Status status;
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) {
    status = Error("GetFileInformationByHandle", file);
  } else if (GetFileType(handle) == FILE_TYPE_DISK && (data.dwFileAttributes & kNotPlain) == 0) {
    FILE_DISPOSITION_INFO dispose;
    dispose.DeleteFile = TRUE;
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
      *removed = true;  // when the handle closes, just below
    } else {
      status = Error("SetFileInformationByHandle", file);
    }
  }
  CloseHandle(handle);
  return status;
}

class WindowsFolder final : public Folder {
 public:
  WindowsFolder(std::vector<HANDLE> chain, path name)
      : chain_(std::move(chain)), name_(std::move(name)) {}
  ~WindowsFolder() override {
    for (HANDLE handle : chain_) CloseHandle(handle);
  }

  HANDLE handle() const { return chain_.back(); }

  const path& name() const override { return name_; }

  Status Stat(FileInfo* info) override { return StatHandle(handle(), name_, info); }

  Status OpenLeftover(const path& entry, bool hold, std::uint32_t /*owner*/,
                      std::unique_ptr<File>* out) override {
    const path file = name_ / entry;
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, file);
    // Looked at before it is opened for its data: a folder, a device or a
    // link is never opened so at all.
    HANDLE look = CreateFileW(SystemName(file).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (look == INVALID_HANDLE_VALUE) return Error("CreateFileW", file);
    BY_HANDLE_FILE_INFORMATION named;
    Status status;
    if (!GetFileInformationByHandle(look, &named)) {
      status = Error("GetFileInformationByHandle", file);
    } else if (GetFileType(look) != FILE_TYPE_DISK || (named.dwFileAttributes & kNotPlain) != 0) {
      status = Status(ErrorKind::kNotRegular, file);
    }
    CloseHandle(look);
    if (!status.ok()) return status;
    std::unique_ptr<File> opened;
    status = OpenLeftoverByName(file, hold, &opened);
    if (!status.ok()) return status;
    // The name may have been given to another file in between.
    FileInfo info;
    status = opened->Stat(&info);
    if (status.ok() &&
        (info.device != named.dwVolumeSerialNumber ||
         info.inode != ((std::uint64_t{named.nFileIndexHigh} << 32) | named.nFileIndexLow))) {
      status = Status(ErrorKind::kChanged, file);
    }
    if (!status.ok()) return status;
    *out = std::move(opened);
    return Status();
  }

  Status Rename(const path& from, const path& to) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return Status(ErrorKind::kNotFound, name_ / from);
    const std::wstring source = SystemName(name_ / from);
    TempRegistry::Lock lock;
    const DWORD error = Move(source, SystemName(name_ / to), MOVEFILE_REPLACE_EXISTING);
    if (error != 0) return ErrorOf(error, "MoveFileExW", name_ / to);
    TempRegistry::Remove(lock, path(source));
    return Status();
  }

  // The Env's own replacement (which keeps what Windows keeps of the file
  // replaced), by the names in this folder: held, it is the folder they
  // lead to.
  Status Replace(const path& from, const path& to) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return Status(ErrorKind::kNotFound, name_ / from);
    return env_->Replace(name_ / from, name_ / to);
  }

  void set_env(Env* env) { env_ = env; }

  Status RemoveIfSame(const path& entry, const FileInfo& held) override {
    const path file = name_ / entry;
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, file);
    const std::wstring name = SystemName(file);
    TempRegistry::Lock lock;
    // The name's own file, never where a link leads; and what is checked
    // is what is deleted, by this very handle.
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD error = WithRetries([&]() -> DWORD {
      handle = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      return handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    });
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      TempRegistry::Remove(lock, path(name));
      return Status();
    }
    if (error != 0) return ErrorOf(error, "CreateFileW", file);
    BY_HANDLE_FILE_INFORMATION data;
    Status status;
    if (!GetFileInformationByHandle(handle, &data)) {
      status = Error("GetFileInformationByHandle", file);
    } else if (data.dwVolumeSerialNumber != held.device ||
               ((std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow) != held.inode ||
               (data.dwFileAttributes & kNotPlain) != 0) {
      // A folder or link made since may have been given the removed
      // file's index: never what it was told of.
      status = Status(ErrorKind::kChanged, file);
    } else {
      FILE_DISPOSITION_INFO dispose;
      dispose.DeleteFile = TRUE;
      if (SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose)) {
        TempRegistry::Remove(lock, path(name));  // gone when the handle closes, just below
      } else {
        status = Error("SetFileInformationByHandle", file);
      }
    }
    CloseHandle(handle);
    return status;
  }

  // Listed by its path: the folder can't be swapped for another while held.
  // The folder and those above it are held: its path leads to it alone.
  Status RemoveUnheld(const path& entry, bool* removed) override {
    *removed = false;
    if (!IsEntryName(entry)) return Status();
    return RemoveUnheldByName(name_ / entry, removed);
  }

  Status GetChildren(std::vector<path>* names) override { return ListFolder(name_, names); }

  Status Sync() override { return SyncFolder(name_); }

 private:
  const std::vector<HANDLE> chain_;  // from the volume's root down to the folder
  const path name_;
  Env* env_ = nullptr;  // the Env that opened it, for Replace()
};

Status OpenWindowsFolder(const path& dir, bool read_control, std::unique_ptr<WindowsFolder>* out) {
  std::vector<HANDLE> chain;
  const Status status = OpenFolderChain(dir, read_control, &chain);
  if (!status.ok()) return status;
  *out = std::make_unique<WindowsFolder>(std::move(chain), dir);
  return Status();
}
// ------------------------------------------------------------------- env

class WindowsEnv final : public Env {
 public:
  Status Stat(const path& file, FileInfo* info) override {
    if (IsDeviceName(file)) {
      *info = FileInfo();
      return Status();
    }
    HANDLE handle = OpenToLook(file);
    if (handle == INVALID_HANDLE_VALUE) return Error("CreateFileW", file);
    const Status status = StatHandle(handle, file, info);
    CloseHandle(handle);
    return status;
  }

  Status ResolvePath(const path& file, path* resolved) override {
    if (IsDeviceName(file)) {
      *resolved = file;
      return Status();
    }
    HANDLE handle = OpenToLook(file);
    if (handle == INVALID_HANDLE_VALUE) return Error("CreateFileW", file);
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
      length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length < name.size()) break;
      name.resize(length + 1);
    }
    const DWORD error = length == 0 ? GetLastError() : 0;
    CloseHandle(handle);
    if (error == 0) {
      name.resize(length);
      *resolved = UserName(std::move(name));
      return Status();
    }
    // Some network file systems can't name a handle; the full name of the
    // path is then the best there is.
    std::error_code failed;
    const path full = std::filesystem::absolute(file, failed);
    if (failed) return ErrorOf(error, "GetFinalPathNameByHandleW", file);
    *resolved = UserName(SystemName(full));
    return Status();
  }

  Status OpenForRead(const path& file, std::unique_ptr<File>* out) override {
    return Open(file, GENERIC_READ, OPEN_EXISTING, out);
  }

  Status OpenForUpdate(const path& file, std::unique_ptr<File>* out) override {
    return Open(file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, out);
  }

  Status OpenForWrite(const path& file, std::unique_ptr<File>* out) override {
    // OPEN_ALWAYS and then emptying, because CREATE_ALWAYS refuses a hidden
    // or system file unless told its attributes.
    Status status = Open(file, GENERIC_WRITE, OPEN_ALWAYS, out);
    if (status.ok()) status = (*out)->Truncate(0);
    if (!status.ok()) out->reset();
    return status;
  }

  Status CreateTemp(const path& dir, const path& prefix, std::unique_ptr<File>* out,
                    path* name) override {
    OwnerOnlySecurity security;
    return WithFreshName(dir, prefix, [&](const path& candidate, bool* taken) {
      const std::wstring system_name = SystemName(candidate);
      TempRegistry::Lock lock;
      HANDLE handle = CreateFileW(system_name.c_str(),
                                  GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                  FILE_SHARE_READ, security.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return ErrorOf(error, "CreateFileW", candidate);
      }
      TempRegistry::Add(lock, path(system_name), reinterpret_cast<std::intptr_t>(handle));
      *out = std::make_unique<WinFile>(handle, candidate, /*temp=*/true);
      *name = candidate;
      return Status();
    });
  }

  Status CopyMetadata(File& from_file, File& to_file) override {
    auto& from = static_cast<WinFile&>(from_file);
    auto& to = static_cast<WinFile&>(to_file);
    Status status = CopyBasicInfo(from.handle(), to.handle());
    if (status.ok()) status = CopyAcl(from.handle(), to.handle());
    return status;
  }

  Status Replace(const path& from, const path& to) override {
    const std::wstring source = SystemName(from);
    const std::wstring target = SystemName(to);
    TempRegistry::Lock lock;

    // A new name (a new -o destination, a first backup): ReplaceFileW has
    // nothing to replace and refuses. A rename that replaces nothing puts
    // the file there in one step, and fails should one appear meanwhile.
    if (!Exists(target)) {
      const DWORD moved = Move(source, target, 0);
      if (moved == 0) {
        TempRegistry::Remove(lock, path(source));
        return Status();
      }
      if (moved != ERROR_FILE_EXISTS && moved != ERROR_ALREADY_EXISTS) {
        return ErrorOf(moved, "MoveFileExW", to);
      }
    }

    // Named like the temporary file, so that it too stays within the file
    // system's limit.
    std::wstring backup;
    const Status named = WithFreshName(to.parent_path(), TempNamePrefix(to, "old-"),
                                       [&](const path& candidate, bool* taken) {
                                         *taken = Exists(SystemName(candidate));
                                         if (!*taken) backup = SystemName(candidate);
                                         return Status();
                                       });
    if (!named.ok()) return named.WithFile(to);

    const DWORD error = WithRetries([&] {
      return LastErrorUnless(ReplaceFileW(target.c_str(), source.c_str(), backup.c_str(),
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
    });
    if (error == 0) {
      TempRegistry::Remove(lock, path(source));
      RemoveBackup(backup);
      return Status();
    }
    const Status failure = ErrorOf(error, "ReplaceFileW", to);

    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, or whatever else left the item
    // file under the backup name: the new contents are whole in `from`, so
    // they take the item file's place; failing that, the old ones go back.
    if (!Exists(target) && Exists(backup)) {
      if (Move(source, target, 0) == 0) {
        TempRegistry::Remove(lock, path(source));
        RemoveBackup(backup);
        return Status();
      }
      if (Move(backup, target, 0) == 0) return failure;
      return RestoreFailedKeptIn(failure, to, UserName(backup));
    }

    // ERROR_UNABLE_TO_REMOVE_REPLACED and held files: nothing was changed,
    // and a plain rename would meet the same obstacle. A file that went
    // missing since the look above was removed by someone else meanwhile,
    // and is not to be made anew.
    if (IsTransient(error) || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return failure;
    }

    // ERROR_UNABLE_TO_MOVE_REPLACEMENT (with a backup name both files keep
    // their names), or a file system where ReplaceFileW can't serve.
    const DWORD moved = Move(source, target, MOVEFILE_REPLACE_EXISTING);
    if (moved != 0) return ErrorOf(moved, "MoveFileExW", to);
    TempRegistry::Remove(lock, path(source));
    return Status();
  }

  bool ReplaceNeedsTargetClosed() const override { return true; }
  bool AllowsConcurrentCalls() const override { return true; }

  Status Remove(const path& file) override {
    const std::wstring name = SystemName(file);
    TempRegistry::Lock lock;
    const DWORD error =
        WithRetries([&] { return LastErrorUnless(DeleteFileW(name.c_str())); });
    TempRegistry::Remove(lock, path(name));
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return ErrorOf(error, "DeleteFileW", file);
    }
    return Status();
  }

  Status GetChildren(const path& dir, std::vector<path>* names) override {
    return ListFolder(dir, names);
  }

  Status RemoveUnheld(const path& file, bool* removed) override {
    return RemoveUnheldByName(file, removed);
  }

  void KeepAfterSignal(const path& file) override {
    TempRegistry::Lock lock;
    TempRegistry::Remove(lock, path(SystemName(file)));
  }

  Status StateDir(bool create, path* dir) override {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') return Status(ErrorKind::kNotFound, path(L"%LOCALAPPDATA%"));
    const path own = path(local) / L"Vorkelan";
    const std::wstring name = SystemName(own);
    if (create) {
      // The folders above it are made as the POSIX layer makes them; only
      // the last is the private one.
      std::error_code ignored;
      std::filesystem::create_directories(path(local), ignored);
      OwnerOnlySecurity security;
      if (!CreateDirectoryW(name.c_str(), security.attributes()) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        return Error("CreateDirectoryW", own);
      }
    }
    // The folder itself, never where a link or junction of that name leads.
    HANDLE handle = CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Error("CreateFileW", own);
    BY_HANDLE_FILE_INFORMATION data;
    Status status;
    if (!GetFileInformationByHandle(handle, &data)) {
      status = Error("GetFileInformationByHandle", own);
    } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      status = Status(ErrorKind::kNotRegular, own);
    } else if (!OwnedByMe(handle)) {
      status = Status(ErrorKind::kAccessDenied, own);
    }
    CloseHandle(handle);
    if (status.ok()) *dir = own;
    return status;
  }

  Status OpenLeftover(const path& file, bool hold, std::uint32_t /*owner*/,
                      std::unique_ptr<File>* out) override {
    return OpenLeftoverByName(file, hold, out);
  }

  Status SyncDir(const path& dir) override { return SyncFolder(dir); }

  Status OpenFolder(const path& dir, std::unique_ptr<Folder>* out) override {
    std::unique_ptr<WindowsFolder> folder;
    const Status status = OpenWindowsFolder(dir, /*read_control=*/false, &folder);
    if (status.ok()) folder->set_env(this);
    if (status.ok()) *out = std::move(folder);
    return status;
  }

  Status OpenStateFolder(bool create, std::unique_ptr<Folder>* out) override {
    path dir, resolved;
    Status status = StateDir(create, &dir);
    if (status.ok()) status = ResolvePath(dir, &resolved);
    std::unique_ptr<WindowsFolder> folder;
    if (status.ok()) status = OpenWindowsFolder(resolved, /*read_control=*/true, &folder);
    // Checked again as held: the folder used is the folder checked.
    if (status.ok() && !OwnedByMe(folder->handle())) status = Status(ErrorKind::kAccessDenied, dir);
    if (status.ok()) folder->set_env(this);
    if (status.ok()) *out = std::move(folder);
    return status;
  }

 private:
  static Status Open(const path& file, DWORD access, DWORD disposition,
                     std::unique_ptr<File>* out) {
    const std::wstring name = SystemName(file);
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD error = WithRetries([&]() -> DWORD {
      handle = CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) return 0;
      const DWORD failed = GetLastError();
      // A read-only file or a folder stays so: not worth waiting for.
      if (failed == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
          return (attributes & FILE_ATTRIBUTE_READONLY) ? ERROR_FILE_READ_ONLY
                                                        : ERROR_DIRECTORY;
        }
      }
      return failed;
    });
    if (error != 0) return ErrorOf(error, "CreateFileW", file);
    *out = std::make_unique<WinFile>(handle, file);
    return Status();
  }

  // The old contents are no longer needed. A backup that can't be removed
  // now (a scanner holds it) is left: the conversion itself succeeded.
  static void RemoveBackup(const std::wstring& backup) {
    WithRetries([&] { return LastErrorUnless(DeleteFileW(backup.c_str())); });
  }
};

}  // namespace

Status OpenStandardStream(StandardStream which, const path& name,
                          std::unique_ptr<File>* file) {
  const HANDLE stream =
      GetStdHandle(which == StandardStream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
    return Status(ErrorKind::kStreamClosed, name);
  }
  if (GetFileType(stream) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return Status(ErrorKind::kStreamClosed, name);
  }
  HANDLE own = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, stream, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return Status::FromWindowsError(GetLastError(), "DuplicateHandle", name);
  }
  *file = std::make_unique<WinFile>(own, name);
  return Status();
}

Env* Env::Default() {
  static Env* env = new RetryingEnv(new WindowsEnv);  // never destroyed: used until exit
  return env;
}

void RemoveTempFileAfterSignal() noexcept {
  TempRegistry::Lock lock;
  TempRegistry::TakeAll([](const wchar_t* name, std::intptr_t handle) {
    if (handle != 0) {
      // Still open for writing here, so it can't be deleted by name; marked
      // this way it goes when the handle closes, at the latest at exit.
      FILE_DISPOSITION_INFO dispose;
      dispose.DeleteFile = TRUE;
      SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileDispositionInfo, &dispose,
                                 sizeof dispose);
    } else {
      DeleteFileW(name);
    }
  });
}

}  // namespace vorkelan
