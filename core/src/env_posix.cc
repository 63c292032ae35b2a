// The file-system layer on POSIX systems (Linux first).
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <sys/file.h>
#include <sys/vfs.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "termination_hold.h"
#include "platform_policy.h"
#include "retrying_env.h"
#include "vorkelan/env.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

static_assert(sizeof(off_t) >= sizeof(std::uint64_t), "the lock layout needs 64-bit offsets");
constexpr off_t kIntentOffset = static_cast<off_t>(kIntentLockOffset);

Status Error(const char* operation, const path& file) {
  return Status::FromOsError(errno, operation, file);
}

std::int64_t ModificationNs(const struct stat& st) {
#if defined(__APPLE__)
  return std::int64_t{st.st_mtimespec.tv_sec} * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileInfo::Type::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileInfo::Type::kDirectory;
  }
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ns = ModificationNs(st);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.gid = static_cast<std::uint32_t>(st.st_gid);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return info;
}

#ifdef F_OFD_SETLK
// Open-file-description locks belong to the open file, not to the process,
// so closing some other handle on the file can't drop them, and two files
// open in one process shut each other out as two processes do.
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

// A write lock on all of the file `fd`, without waiting: how a temporary
// file is held while it is written, and how one left behind is found to be
// held by no one. Returns 0 or the errno; EAGAIN or EACCES mean held.
int LockWhole(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;  // start 0, length 0: all of it, however long
  return ::fcntl(fd, kSetLock, &fl) == 0 ? 0 : errno;
}

#ifdef __linux__
// Whether flock(2) locks on `fd` stand apart from fcntl() ones, so that a
// program taking only them, as flock(1) does, goes unseen by ours. They do
// on Linux, except where a network file system makes them byte-range
// locks on the server (NFS, SMB): there ours meet them already, and a
// second lock of our own would stand in the way of our own.
bool FlockStandsApart(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return false;
    default:
      return true;
  }
}
#endif

// Whether the name `file` still names the open file `fd`.
bool StillNamed(int fd, const path& file) {
  struct stat open_now, named_now;
  return ::fstat(fd, &open_now) == 0 && ::lstat(file.c_str(), &named_now) == 0 &&
         open_now.st_dev == named_now.st_dev && open_now.st_ino == named_now.st_ino;
}

// ------------------------------------------------------------------ file

#ifdef __linux__
// The extended attribute that holds a file's note (File::ReadNote()).
constexpr const char* kNoteName = "user.vorkelan.pending";
#endif

class PosixFile final : public File {
 public:
  PosixFile(int fd, path name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = 0;
    const ssize_t r = ::read(fd_, buf, n);
    if (r < 0) return Error("read", name_);
    *got = static_cast<std::size_t>(r);
    return Status();
  }

  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    *written = 0;
#ifdef O_DIRECT
    // Direct writes need whole blocks at block offsets; the rest of the
    // file goes through the cache.
    if (direct_ && !Aligned(buf, n) && !StopDirect()) return Error("fcntl", name_);
#endif
    ssize_t r = ::write(fd_, buf, n);
#ifdef O_DIRECT
    // A file system whose blocks are larger than our alignment refuses them.
    if (r < 0 && errno == EINVAL && direct_) {
      if (!StopDirect()) return Error("fcntl", name_);
      r = ::write(fd_, buf, n);
    }
#endif
    if (r < 0) return Error("write", name_);
    *written = static_cast<std::size_t>(r);
    offset_ += static_cast<std::uint64_t>(r);
    return Status();
  }

  Status Seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error("lseek", name_);
    offset_ = offset;
    return Status();
  }

  // Writes from here on bypass the page cache while they come in whole,
  // aligned blocks, where the file system allows it. For a new file that
  // nobody reads before it replaces another: its pages in the cache would
  // only push out other data, and filling fresh cache pages costs more than
  // the disk on many virtual machines.
  void TryDirect() {
#ifdef O_DIRECT
    const int flags = ::fcntl(fd_, F_GETFL);
    direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
#endif
  }

  Status Truncate(std::uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Error("ftruncate", name_);
    return Status();
  }

  Status Stat(FileInfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error("fstat", name_);
    *info = InfoOf(st);
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx born;
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 &&
        (born.stx_mask & STATX_BTIME) != 0) {
      info->birth_ns = std::int64_t{born.stx_btime.tv_sec} * 1000000000 + born.stx_btime.tv_nsec;
    }
#endif
    return Status();
  }

  Status Lock(LockRange range, LockMode mode) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = mode == LockMode::kShared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = range == LockRange::kData ? 0 : kIntentOffset;
    fl.l_len = range == LockRange::kData ? static_cast<off_t>(kDataLockLength) : 1;
    if (::fcntl(fd_, kSetLock, &fl) != 0) {
      const int err = errno;
      if (err == EAGAIN || err == EACCES) {
        return Status(ErrorKind::kLocked, name_, err);
      }
      return Status::FromOsError(err, "fcntl", name_);
    }
#ifdef __linux__
    // The contents are guarded against flock(2) holders too. A file system
    // without flock() has no such holders: only a conflict refuses. A
    // conversion of a flock() lock that fails has dropped it, but the
    // caller then gives up or tries again.
    if (range == LockRange::kData && FlockStandsApart(fd_) &&
        ::flock(fd_, (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
      return Status(ErrorKind::kLocked, name_, EWOULDBLOCK);
    }
#endif
    return Status();
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return Error("fsync", name_);
    return Status();
  }

#ifdef __linux__
  Status ReadNote(std::string* note, bool* kept) override {
    note->clear();
    *kept = true;
    char value[kMaxNote];
    const ssize_t got = ::fgetxattr(fd_, kNoteName, value, sizeof value);
    if (got >= 0) {
      note->assign(value, static_cast<std::size_t>(got));
      return Status();
    }
    if (errno == ENODATA) return Status();
    if (NoNotesHere(errno)) {
      *kept = false;
      return Status();
    }
    // ERANGE: longer than any note of ours, which is kept as found.
    if (errno == ERANGE) {
      note->assign(value, sizeof value);
      return Status();
    }
    return Error("fgetxattr", name_);
  }

  Status WriteNote(const std::string& note, bool* kept) override {
    *kept = true;
    if (::fsetxattr(fd_, kNoteName, note.data(), note.size(), 0) == 0) return Status();
    if (NoNotesHere(errno)) {
      *kept = false;
      return Status();
    }
    return Error("fsetxattr", name_);
  }

  Status RemoveNote() override {
    if (::fremovexattr(fd_, kNoteName) == 0 || errno == ENODATA || NoNotesHere(errno)) {
      return Status();
    }
    return Error("fremovexattr", name_);
  }

  Status Reserve(std::uint64_t size) override {
    if (size == 0) return Status();
    const int r = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return Status();
    return Error("fallocate", name_);
  }
#endif

  Status HasHoleBefore(std::uint64_t end, bool* hole) override {
    *hole = false;
#ifdef SEEK_HOLE
    const off_t at = ::lseek(fd_, 0, SEEK_HOLE);
    if (at < 0) {
      // An empty file, or a system that can't tell: no hole it knows of.
      if (errno == ENXIO || errno == EINVAL) return Status();
      return Error("lseek", name_);
    }
    *hole = static_cast<std::uint64_t>(at) < end;
#else
    (void)end;
#endif
    return Status();
  }

  Status Close() override {
    if (fd_ < 0) return Status();
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close() is interrupted, so
    // EINTR must not be retried.
    if (::close(fd) != 0 && errno != EINTR) return Error("close", name_);
    return Status();
  }

 private:
  static constexpr std::uintptr_t kDirectAlignment = 4096;
#ifdef __linux__
  static constexpr std::size_t kMaxNote = 8192;

  // The file system keeps no user attributes: a fact of it, whoever asks.
  static bool NoNotesHere(int err) { return err == EOPNOTSUPP; }
#endif

#ifdef O_DIRECT
  bool StopDirect() {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
    direct_ = false;
    return true;
  }
#endif

  bool Aligned(const char* buf, std::size_t n) const {
    return (reinterpret_cast<std::uintptr_t>(buf) | n | offset_) % kDirectAlignment == 0;
  }

  int fd_;
  const path name_;
  bool direct_ = false;
  std::uint64_t offset_ = 0;  // of the next write, while direct_ matters
};

#ifdef __linux__
bool IsAclName(const char* name) {
  return std::strncmp(name, "system.posix_acl_", 17) == 0;
}

// Copies every extended attribute but the note. Attributes that need
// privileges this process lacks (security.*, trusted.*) are skipped, but an
// ACL that can't be copied is a failure: without it other people could
// read the file.
Status CopyXattrs(int from, int to, const path& name) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return Status();
    return Error("flistxattr", name);
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return Error("flistxattr", name);
  std::vector<char> value;
  for (const char* attr = names.data(); attr < names.data() + size;
       attr += std::strlen(attr) + 1) {
    // The note speaks of the file it is on: on another file it would name
    // a pending file that is not that one's.
    if (std::strcmp(attr, kNoteName) == 0) continue;
    ssize_t length = ::fgetxattr(from, attr, nullptr, 0);
    if (length < 0) {
      if (IsAclName(attr)) return Error("fgetxattr", name);
      continue;
    }
    value.resize(static_cast<std::size_t>(length) + 1);
    length = ::fgetxattr(from, attr, value.data(), value.size());
    if (length < 0) {
      if (IsAclName(attr)) return Error("fgetxattr", name);
      continue;
    }
    if (::fsetxattr(to, attr, value.data(), static_cast<std::size_t>(length), 0) != 0 &&
        IsAclName(attr)) {
      return Error("fsetxattr", name);
    }
  }
  return Status();
}
#endif

// ------------------------------------------------------------------- env

// ---------------------------------------------------------------- folder

// Sets `*names` to the entries of `folder` ("." and ".." left out), then
// closes it; `dir` names it in failures.
Status ListAndClose(DIR* folder, const path& dir, std::vector<path>* names) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  const int err = errno;
  ::closedir(folder);
  if (err != 0) return Status::FromOsError(err, "readdir", dir);
  return Status();
}

bool IsEntryName(const path& entry) {
  return !entry.empty() && entry == entry.filename() && entry != "." && entry != "..";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder held by its descriptor: every name is looked up in it with the
// *at calls, none of which follows a link.
class PosixFolder final : public Folder {
 public:
  PosixFolder(int fd, path name) : fd_(fd), name_(std::move(name)) {}
  ~PosixFolder() override { ::close(fd_); }

  const path& name() const override { return name_; }

  Status Stat(FileInfo* info) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error("fstat", name_);
    *info = InfoOf(st);
    return Status();
  }

  Status OpenLeftover(const path& entry, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* out) override {
    const path file = name_ / entry;
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, file);
    // Looked at before it is opened: a FIFO, a device or another's file is
    // never opened at all.
    struct stat named;
    if (::fstatat(fd_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Error("fstatat", file);
    Status status = Acceptable(named, owner, file);
    if (!status.ok()) return status;
    const int fd = ::openat(fd_, entry.c_str(),
                            (hold ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ELOOP) return Status(ErrorKind::kNotRegular, file);
      return Error("openat", file);
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
      status = Error("fstat", file);
    } else if (!SameFile(opened, named)) {
      status = Status(ErrorKind::kChanged, file);
    } else {
      status = Acceptable(opened, owner, file);
    }
    if (status.ok() && hold) {
      const int err = LockWhole(fd);
      if (err == EAGAIN || err == EACCES) {
        status = Status(ErrorKind::kLocked, file, err);
      } else if (err != 0) {
        status = Status::FromOsError(err, "fcntl", file);
      } else if (::fstatat(fd_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !SameFile(opened, named)) {
        status = Status(ErrorKind::kNotFound, file);
      }
    }
    if (!status.ok()) {
      ::close(fd);
      return status;
    }
    *out = std::make_unique<PosixFile>(fd, file);
    return Status();
  }

  Status Rename(const path& from, const path& to) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return Status(ErrorKind::kNotFound, name_ / from);
    HoldTerminationSignals held;
    TempRegistry::Lock lock;
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return Error("renameat", name_ / to);
    TempRegistry::Remove(lock, name_ / from);
    return Status();
  }

  // A rename replaces its target in one step on POSIX.
  Status Replace(const path& from, const path& to) override { return Rename(from, to); }

  Status RemoveIfSame(const path& entry, const FileInfo& held) override {
    const path file = name_ / entry;
    if (!IsEntryName(entry)) return Status(ErrorKind::kNotFound, file);
    HoldTerminationSignals hold;
    TempRegistry::Lock lock;
    struct stat st;
    if (::fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Status();
      return Error("fstatat", file);
    }
    if (static_cast<std::uint64_t>(st.st_dev) != held.device ||
        static_cast<std::uint64_t>(st.st_ino) != held.inode) {
      return Status(ErrorKind::kChanged, file);
    }
    const int r = ::unlinkat(fd_, entry.c_str(), 0);
    const int err = errno;
    TempRegistry::Remove(lock, file);
    if (r != 0 && err != ENOENT) return Status::FromOsError(err, "unlinkat", file);
    return Status();
  }

  Status RemoveUnheld(const path& entry, bool* removed) override {
    *removed = false;
    const path file = name_ / entry;
    if (!IsEntryName(entry)) return Status();
    // Looked at first: never a link, a FIFO or a device, not even opened.
    struct stat named;
    if (::fstatat(fd_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Status();
      return Error("fstatat", file);
    }
    if (!S_ISREG(named.st_mode)) return Status();
    // A file of another user that this one may not write is left to its
    // owner.
    const int fd = ::openat(fd_, entry.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == EACCES || errno == EPERM) return Status();
      return Error("openat", file);
    }
    Status status;
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
      status = Error("fstat", file);
    } else if (SameFile(opened, named)) {
      // Holding the lock while removing: a converter that made a file of
      // this name a moment ago finds it gone or held, and takes another.
      const int err = LockWhole(fd);
      if (err == 0) {
        HoldTerminationSignals hold;
        TempRegistry::Lock lock;
        struct stat now;
        if (::fstatat(fd_, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened)) {
          if (::unlinkat(fd_, entry.c_str(), 0) == 0) {
            *removed = true;
          } else if (errno != ENOENT) {
            status = Error("unlinkat", file);
          }
        }
      } else if (err != EAGAIN && err != EACCES) {
        status = Status::FromOsError(err, "fcntl", file);
      }
    }
    ::close(fd);
    return status;
  }

  Status GetChildren(std::vector<path>* names) override {
    names->clear();
    // A description of its own, so that listing moves no shared offset.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error("openat", name_);
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      const int err = errno;
      ::close(fd);
      return Status::FromOsError(err, "fdopendir", name_);
    }
    return ListAndClose(folder, name_, names);
  }

  Status Sync() override {
    // Some file systems can't sync a folder and say so with EINVAL.
    if (::fsync(fd_) != 0 && errno != EINVAL) return Error("fsync", name_);
    return Status();
  }

 private:
  // A regular file of this process's user or of `owner`.
  static Status Acceptable(const struct stat& st, std::uint32_t owner, const path& file) {
    if (!S_ISREG(st.st_mode)) return Status(ErrorKind::kNotRegular, file);
    if (st.st_uid != ::geteuid() && st.st_uid != owner) return Status(ErrorKind::kAccessDenied, file);
    return Status();
  }

  const int fd_;
  const path name_;
};

// Opens the folder `dir` component by component, following no link.
Status OpenFolderNoLinks(const path& dir, int* out) {
  if (!dir.is_absolute()) return Status(ErrorKind::kNotFound, dir);
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error("open", path("/"));
  const path relative = dir.relative_path();
  std::vector<path> parts(relative.begin(), relative.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const path& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ::close(fd);
      return Status(ErrorKind::kNotRegular, dir);
    }
    int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef O_PATH
    // On the way, searching a folder is enough, as it is for a path.
    if (i + 1 < parts.size()) flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
    const int next = ::openat(fd, part.c_str(), flags);
    const int err = errno;
    ::close(fd);
    if (next < 0) {
      if (err == ELOOP || err == ENOTDIR) return Status(ErrorKind::kNotRegular, dir);
      return Status::FromOsError(err, "openat", dir);
    }
    fd = next;
  }
  *out = fd;
  return Status();
}

class PosixEnv final : public Env {
 public:
  Status Stat(const path& file, FileInfo* info) override {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return Error("stat", file);
    *info = InfoOf(st);
    return Status();
  }

  Status ResolvePath(const path& file, path* resolved) override {
    char* real = ::realpath(file.c_str(), nullptr);
    if (real == nullptr) return Error("realpath", file);
    *resolved = real;
    std::free(real);
    return Status();
  }

  Status OpenForRead(const path& file, std::unique_ptr<File>* out) override {
    return Open(file, O_RDONLY | O_NONBLOCK, out);
  }

  Status OpenForUpdate(const path& file, std::unique_ptr<File>* out) override {
    return Open(file, O_RDWR | O_NONBLOCK, out);
  }

  Status OpenForWrite(const path& file, std::unique_ptr<File>* out) override {
    return Open(file, O_WRONLY | O_CREAT | O_TRUNC, out);
  }

  Status CreateTemp(const path& dir, const path& prefix, std::unique_ptr<File>* out,
                    path* name) override {
    return WithFreshName(dir, prefix, [&](const path& candidate, bool* taken) {
      // Held off so the registry never names a file that is not ours.
      HoldTerminationSignals held;
      TempRegistry::Lock lock;
      const int slot = TempRegistry::Add(lock, candidate);
      const int fd = ::open(candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) {
        const int err = errno;
        if (slot >= 0) TempRegistry::Remove(lock, candidate);
        *taken = err == EEXIST;
        return Status::FromOsError(err, "open", candidate);
      }
      // Held from here on. A clean-up elsewhere that found the new file in
      // the moment before, unheld, has removed it or holds it to remove it:
      // then the name is as good as taken.
      const int err = LockWhole(fd);
      if (err != 0 || !StillNamed(fd, candidate)) {
        if (err != 0 && err != EAGAIN && err != EACCES) ::unlink(candidate.c_str());
        ::close(fd);
        if (slot >= 0) TempRegistry::Remove(lock, candidate);
        *taken = err == 0 || err == EAGAIN || err == EACCES;
        return Status::FromOsError(err, "fcntl", candidate);
      }
      auto file = std::make_unique<PosixFile>(fd, candidate);
      file->TryDirect();
      *out = std::move(file);
      *name = candidate;
      return Status();
    });
  }

  Status CopyMetadata(File& from_file, File& to_file) override {
    auto& from = static_cast<PosixFile&>(from_file);
    auto& to = static_cast<PosixFile&>(to_file);
    struct stat st;
    if (::fstat(from.fd(), &st) != 0) return Error("fstat", path());
    mode_t mode = st.st_mode & 07777;
    if (::fchown(to.fd(), st.st_uid, st.st_gid) != 0) {
      // Not permitted to give the file away: keep the group if we may, and
      // never carry set-id bits over to a file we own.
      if (::fchown(to.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~S_ISGID;
      mode &= ~S_ISUID;
    }
#ifdef __linux__
    Status status = CopyXattrs(from.fd(), to.fd(), path());
    if (!status.ok()) return status;
#endif
    if (::fchmod(to.fd(), mode) != 0) return Error("fchmod", path());
    return Status();
  }

  bool CanGiveOwnerOf(const FileInfo& info, const path& dir) override {
    const uid_t me = ::geteuid();
    if (me == 0) return true;  // root may give a file to anyone
    if (info.uid != me) return false;
    if (info.gid == ::getegid()) return true;
    // A folder with the set-group-ID bit gives a new file its own group.
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0 && st.st_gid == info.gid) {
      return true;
    }
    // The owner may give a file any group he is a member of.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (groups[static_cast<std::size_t>(i)] == info.gid) return true;
    }
    return false;
  }

  Status Replace(const path& from, const path& to) override {
    HoldTerminationSignals held;
    TempRegistry::Lock lock;
    if (::rename(from.c_str(), to.c_str()) != 0) return Error("rename", to);
    TempRegistry::Remove(lock, from);
    return Status();
  }

  bool AllowsConcurrentCalls() const override { return true; }

  Status Remove(const path& file) override {
    HoldTerminationSignals held;
    TempRegistry::Lock lock;
    const int r = ::unlink(file.c_str());
    const int err = errno;
    TempRegistry::Remove(lock, file);
    if (r != 0 && err != ENOENT) return Status::FromOsError(err, "unlink", file);
    return Status();
  }

  Status GetChildren(const path& dir, std::vector<path>* names) override {
    names->clear();
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return Error("opendir", dir);
    return ListAndClose(folder, dir, names);
  }

  Status RemoveUnheld(const path& file, bool* removed) override {
    *removed = false;
    // Never a link's target, never blocking on a FIFO; a file of another
    // user that this one may not write is left to its owner.
    const int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) return Status();
      return Error("open", file);
    }
    struct stat st;
    Status status;
    if (::fstat(fd, &st) != 0) {
      status = Error("fstat", file);
    } else if (S_ISREG(st.st_mode)) {
      // Holding the lock while removing: a converter that made a file of
      // this name a moment ago finds it gone or held, and takes another.
      const int err = LockWhole(fd);
      if (err == 0 && StillNamed(fd, file)) {
        if (::unlink(file.c_str()) == 0) {
          *removed = true;
        } else if (errno != ENOENT) {
          status = Error("unlink", file);
        }
      } else if (err != 0 && err != EAGAIN && err != EACCES) {
        status = Status::FromOsError(err, "fcntl", file);
      }
    }
    ::close(fd);
    return status;
  }

  void KeepAfterSignal(const path& file) override {
    HoldTerminationSignals held;
    TempRegistry::Lock lock;
    TempRegistry::Remove(lock, file);
  }

  Status StateDir(bool create, path* dir) override {
    const char* state = std::getenv("XDG_STATE_HOME");
    path base;
    if (state != nullptr && state[0] == '/') {
      base = state;
    } else {
      const char* home = std::getenv("HOME");
      if (home == nullptr || home[0] != '/') return Status(ErrorKind::kNotFound, path("~"));
      base = path(home) / ".local" / "state";
    }
    // The folders above it are made as mkdir -p makes them; only the last
    // is the private one.
    const path own = base / "vorkelan";
    if (!create) {
      struct stat st;
      if (::lstat(own.c_str(), &st) != 0) return Error("lstat", own);
    }
    std::error_code ignored;
    if (create) std::filesystem::create_directories(base, ignored);
    if (create && ::mkdir(own.c_str(), 0700) == 0) {
      const Status synced = SyncDir(base);
      if (!synced.ok()) return synced;
    } else if (create && errno != EEXIST) {
      return Error("mkdir", own);
    }
    const int fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return Status(ErrorKind::kNotRegular, own);
      return Error("open", own);
    }
    struct stat st;
    Status status;
    if (::fstat(fd, &st) != 0) {
      status = Error("fstat", own);
    } else if (st.st_uid != ::geteuid()) {
      status = Status(ErrorKind::kAccessDenied, own);
    } else if ((st.st_mode & 077) != 0 && (!create || ::fchmod(fd, 0700) != 0)) {
      // Looked at only, it stays as it is, and nothing there is trusted.
      status = create ? Error("fchmod", own) : Status(ErrorKind::kAccessDenied, own);
    }
    ::close(fd);
    if (status.ok()) *dir = own;
    return status;
  }

  Status OpenFolder(const path& dir, std::unique_ptr<Folder>* out) override {
    int fd = -1;
    const Status status = OpenFolderNoLinks(dir, &fd);
    if (!status.ok()) return status;
    *out = std::make_unique<PosixFolder>(fd, dir);
    return Status();
  }

  Status OpenStateFolder(bool create, std::unique_ptr<Folder>* out) override {
    path dir, resolved;
    Status status = StateDir(create, &dir);
    if (status.ok()) status = ResolvePath(dir, &resolved);
    std::unique_ptr<Folder> folder;
    if (status.ok()) status = OpenFolder(resolved, &folder);
    // Checked again as held: the folder used is the folder checked.
    FileInfo info;
    if (status.ok()) status = folder->Stat(&info);
    if (status.ok() && (info.uid != ::geteuid() || (info.mode & 077) != 0)) {
      status = Status(ErrorKind::kAccessDenied, dir);
    }
    if (status.ok()) *out = std::move(folder);
    return status;
  }

  Status OpenLeftover(const path& file, bool hold, std::uint32_t owner,
                      std::unique_ptr<File>* out) override {
    const int fd = ::open(file.c_str(),
                          (hold ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ELOOP) return Status(ErrorKind::kNotRegular, file);
      return Error("open", file);
    }
    struct stat st;
    Status status;
    if (::fstat(fd, &st) != 0) {
      status = Error("fstat", file);
    } else if (!S_ISREG(st.st_mode)) {
      status = Status(ErrorKind::kNotRegular, file);
    } else if (st.st_uid != ::geteuid() && st.st_uid != owner) {
      status = Status(ErrorKind::kAccessDenied, file);
    } else if (hold) {
      const int err = LockWhole(fd);
      if (err == EAGAIN || err == EACCES) {
        status = Status(ErrorKind::kLocked, file, err);
      } else if (err != 0) {
        status = Status::FromOsError(err, "fcntl", file);
      } else if (!StillNamed(fd, file)) {
        status = Status(ErrorKind::kNotFound, file);
      }
    }
    if (!status.ok()) {
      ::close(fd);
      return status;
    }
    *out = std::make_unique<PosixFile>(fd, file);
    return Status();
  }

  Status SyncDir(const path& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error("open", dir);
    // Some file systems can't sync a folder and say so with EINVAL; there is
    // nothing more to make durable on them.
    const bool failed = ::fsync(fd) != 0 && errno != EINVAL;
    const int err = errno;
    ::close(fd);
    if (failed) return Status::FromOsError(err, "fsync", dir);
    return Status();
  }

 private:
  static Status Open(const path& file, int flags, std::unique_ptr<File>* out) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Error("open", file);
    *out = std::make_unique<PosixFile>(fd, file);
    return Status();
  }
};

}  // namespace

Status OpenStandardStream(StandardStream which, const path& name,
                          std::unique_ptr<File>* file) {
  const int stream = which == StandardStream::kInput ? STDIN_FILENO : STDOUT_FILENO;
  struct stat st;
  if (::fstat(stream, &st) != 0) {
    if (errno == EBADF) return Status(ErrorKind::kStreamClosed, name);
    return Error("fstat", name);
  }
  if (S_ISDIR(st.st_mode)) return Status(ErrorKind::kIsFolder, name);
  const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Error("fcntl", name);
  *file = std::make_unique<PosixFile>(fd, name);
  return Status();
}

Env* Env::Default() {
  static Env* env = new RetryingEnv(new PosixEnv);  // never destroyed: used until exit
  return env;
}

void RemoveTempFileAfterSignal() noexcept {
  TempRegistry::TakeAll([](const char* name, std::intptr_t) { ::unlink(name); });
}

}  // namespace vorkelan
