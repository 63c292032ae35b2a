// The Windows file layer on its own: locks, replacement, the signal
// clean-up, held folders, holes, and the reasons for Win32 errors.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorkelan/env.h"
#include "windows_test_util.h"

#include <winioctl.h>  // after windows.h, which it needs

namespace vorkelan {
namespace {

using testing::Attributes;
using testing::Names;
using testing::ReadAll;
using testing::SetAttributes;
using testing::WriteAll;

// Every test below drives the platform's own Env through `env_`, in the scratch folder `dir_` that
// the fixture supplies.
class WindowsEnvTest : public testing::WindowsScratch {
 protected:
  Env& env_ = *Env::Default();
};

TEST_F(WindowsEnvTest, StatTellsTheSameFileByNameAndByHandle) {
  // A name with a non-ASCII letter, so the wide-character paths are exercised.
  const auto file = dir_ / L"polo\u017Eky.csv";
  WriteAll(file, "12345");
  FileInfo by_name;
  ASSERT_TRUE(env_.Stat(file, &by_name).ok());
  EXPECT_EQ(by_name.type, FileInfo::Type::kRegular);
  EXPECT_EQ(by_name.size, 5u);
  EXPECT_EQ(by_name.links, 1u);
  EXPECT_FALSE(by_name.read_only);
  std::unique_ptr<File> open;
  ASSERT_TRUE(env_.OpenForRead(file, &open).ok());
  FileInfo by_handle;
  ASSERT_TRUE(open->Stat(&by_handle).ok());
  // Stat by name and Stat on an open handle must agree that they see one version of one file.
  EXPECT_TRUE(by_handle.SameVersionAs(by_name));

  // A different file of the same size and time is still another file.
  const auto copy = dir_ / L"copy.csv";
  // TRUE makes CopyFileW fail rather than overwrite, so the copy is a file of its own with the
  // same size and contents.
  ASSERT_TRUE(CopyFileW(file.c_str(), copy.c_str(), TRUE));
  FileInfo other;
  ASSERT_TRUE(env_.Stat(copy, &other).ok());
  EXPECT_FALSE(other.SameVersionAs(by_name));

  // The read-only attribute must show up in `read_only`.
  SetAttributes(copy, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(env_.Stat(copy, &other).ok());
  EXPECT_TRUE(other.read_only);

  FileInfo folder;
  ASSERT_TRUE(env_.Stat(dir_, &folder).ok());
  EXPECT_EQ(folder.type, FileInfo::Type::kDirectory);
}

// An update handle keeps out any other opener: a second update and even a plain read both fail
// with kLocked rather than waiting.
TEST_F(WindowsEnvTest, SecondConverterIsKeptOutByTheShareMode) {
  const auto file = dir_ / L"items.csv";
  WriteAll(file, "A;x;\r\n");
  std::unique_ptr<File> first;
  ASSERT_TRUE(env_.OpenForUpdate(file, &first).ok());
  std::unique_ptr<File> second;
  const Status status = env_.OpenForUpdate(file, &second);
  EXPECT_EQ(status.kind(), ErrorKind::kLocked) << status.Describe();
  EXPECT_EQ(env_.OpenForRead(file, &second).kind(), ErrorKind::kLocked);
}

// Two read handles on one file: shared data locks coexist, while an exclusive intent lock held by
// one handle turns the other away at once with kLocked.
TEST_F(WindowsEnvTest, LocksConflictAcrossHandles) {
  const auto file = dir_ / L"items.csv";
  WriteAll(file, "A;x;\r\n");
  std::unique_ptr<File> a;
  std::unique_ptr<File> b;
  ASSERT_TRUE(env_.OpenForRead(file, &a).ok());
  ASSERT_TRUE(env_.OpenForRead(file, &b).ok());
  ASSERT_TRUE(a->Lock(LockRange::kData, LockMode::kShared).ok());
  EXPECT_TRUE(b->Lock(LockRange::kData, LockMode::kShared).ok());
  ASSERT_TRUE(a->Lock(LockRange::kIntent, LockMode::kExclusive).ok());
  EXPECT_EQ(b->Lock(LockRange::kIntent, LockMode::kExclusive).kind(), ErrorKind::kLocked);
  // Turning a shared lock exclusive waits for no one and fails while the
  // other handle shares the data.
  EXPECT_EQ(a->Lock(LockRange::kData, LockMode::kExclusive).kind(), ErrorKind::kLocked);
  // Closing the other handle gives up its shared lock, after which the upgrade goes through.
  ASSERT_TRUE(b->Close().ok());
  EXPECT_TRUE(a->Lock(LockRange::kData, LockMode::kExclusive).ok());
}

// The full locking order before a rewrite in place: shared data, then exclusive intent, then
// exclusive data.
TEST_F(WindowsEnvTest, ExclusiveLockLetsTheHolderWrite) {
  const auto file = dir_ / L"items.csv";
  WriteAll(file, "old contents");
  std::unique_ptr<File> open;
  ASSERT_TRUE(env_.OpenForUpdate(file, &open).ok());
  ASSERT_TRUE(open->Lock(LockRange::kData, LockMode::kShared).ok());
  ASSERT_TRUE(open->Lock(LockRange::kIntent, LockMode::kExclusive).ok());
  ASSERT_TRUE(open->Lock(LockRange::kData, LockMode::kExclusive).ok());
  std::size_t written = 0;
  // Writing at the start turns "old contents" into "new contents"; truncating to 3 leaves just
  // "new".
  ASSERT_TRUE(open->Write("new", 3, &written).ok());
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(open->Truncate(3).ok());
  ASSERT_TRUE(open->Sync().ok());
  ASSERT_TRUE(open->Close().ok());
  EXPECT_EQ(ReadAll(file), "new");
}

// Emptying a hidden file must succeed and must keep the hidden attribute on it.
TEST_F(WindowsEnvTest, OpenForWriteEmptiesAHiddenFile) {
  const auto file = dir_ / L"items.csv";
  WriteAll(file, "old contents");
  SetAttributes(file, FILE_ATTRIBUTE_HIDDEN);
  std::unique_ptr<File> open;
  const Status status = env_.OpenForWrite(file, &open);
  ASSERT_TRUE(status.ok()) << status.Describe();
  ASSERT_TRUE(open->Close().ok());
  EXPECT_EQ(ReadAll(file), "");
  EXPECT_NE(Attributes(file) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A temporary file with new contents, closed, ready to replace `target`.
std::filesystem::path NewContents(Env& env, const std::filesystem::path& target,
                                  const std::string& bytes) {
  // Uses EXPECT rather than ASSERT because the helper returns a value. The file is made in the
  // target's own folder with the prefix the other tests also use, and it is closed so that nothing
  // holds it when Replace moves it.
  std::unique_ptr<File> temp;
  std::filesystem::path name;
  EXPECT_TRUE(env.CreateTemp(target.parent_path(), L".items.csv.vorkelan-", &temp, &name).ok());
  std::size_t written = 0;
  EXPECT_TRUE(temp->Write(bytes.data(), bytes.size(), &written).ok());
  EXPECT_EQ(written, bytes.size());
  EXPECT_TRUE(temp->Sync().ok());
  EXPECT_TRUE(temp->Close().ok());
  return name;
}

// After a replacement only the target is left: neither the temporary file nor any backup copy
// remains.
TEST_F(WindowsEnvTest, ReplaceLeavesOnlyTheNewContents) {
  const auto target = dir_ / L"polo\u017Eky.csv";
  WriteAll(target, "old");
  const auto temp = NewContents(env_, target, "new");
  const Status status = env_.Replace(temp, target);
  ASSERT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"polo\u017Eky.csv"});
  EXPECT_TRUE(env_.SyncDir(dir_).ok());
}

// A name that is not there yet (a new -o destination, a first backup)
// gets the new contents too.
TEST_F(WindowsEnvTest, ReplaceOntoANewNameMakesIt) {
  const auto target = dir_ / L"nov\u00FD.csv";
  const auto temp = NewContents(env_, target, "new");
  const Status status = env_.Replace(temp, target);
  ASSERT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"nov\u00FD.csv"});
}

// A reader sharing reading only blocks the replacement. The failure must leave the old target and
// the new temporary file both intact, and add no third file.
TEST_F(WindowsEnvTest, ReplaceOfAHeldFileFailsAndKeepsBothFiles) {
  const auto target = dir_ / L"items.csv";
  WriteAll(target, "old");
  const auto temp = NewContents(env_, target, "new");
  std::unique_ptr<File> holder;  // shares reading only, as an editor would
  ASSERT_TRUE(env_.OpenForRead(target, &holder).ok());
  const Status status = env_.Replace(temp, target);
  EXPECT_FALSE(status.ok());
  // The holder is let go before the checks, so reading the target does not depend on its share
  // mode.
  holder.reset();
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(ReadAll(temp), "new");
  EXPECT_EQ(Names(dir_).size(), 2u) << "a backup copy was left behind";
}

// A reader that lets go after about 100 ms must not make Replace fail, so Replace has to keep
// trying for at least that long.
TEST_F(WindowsEnvTest, ReplaceWaitsForAFileHeldBriefly) {
  const auto target = dir_ / L"items.csv";
  WriteAll(target, "old");
  const auto temp = NewContents(env_, target, "new");
  std::unique_ptr<File> scanner;
  ASSERT_TRUE(env_.OpenForRead(target, &scanner).ok());
  // The lambda takes `scanner` by reference; the main thread leaves it alone until join, so only
  // the helper thread resets it.
  std::thread release([&scanner] {
    Sleep(100);
    scanner.reset();
  });
  const Status status = env_.Replace(temp, target);
  // Joined before any ASSERT can return, so the thread never outlives `scanner`.
  release.join();
  ASSERT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"items.csv"});
}

// The signal clean-up must remove both a temporary file still open with data in it and one already
// closed, and leave a file that CreateTemp did not make.
TEST_F(WindowsEnvTest, SignalCleanUpRemovesOpenAndClosedTemporaryFiles) {
  std::unique_ptr<File> open;
  std::filesystem::path open_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".a.vorkelan-", &open, &open_name).ok());
  std::size_t written = 0;
  ASSERT_TRUE(open->Write("part", 4, &written).ok());
  std::unique_ptr<File> closed;
  std::filesystem::path closed_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".b.vorkelan-", &closed, &closed_name).ok());
  ASSERT_TRUE(closed->Close().ok());
  WriteAll(dir_ / L"items.csv", "kept");

  RemoveTempFileAfterSignal();
  open.reset();  // what the end of the program does
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"items.csv"});
}

// A live conversion's temporary file is held by its open handle; once that
// is closed (as when its program was killed) the file can be cleared away.
TEST_F(WindowsEnvTest, OnlyUnheldTemporaryFilesAreRemoved) {
  // Stays open, so its file counts as held.
  std::unique_ptr<File> live;
  std::filesystem::path live_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".a.vorkelan-", &live, &live_name).ok());
  std::size_t written = 0;
  ASSERT_TRUE(live->Write("part", 4, &written).ok());
  const auto stale = dir_ / L".a.vorkelan-Ab12cd";
  WriteAll(stale, "left behind");
  // A folder whose name matches the temporary prefix, which must never be removed.
  CreateDirectoryW((dir_ / L".a.vorkelan-Dir123").c_str(), nullptr);

  // Starts true so that a call which failed to set it to false would show.
  bool removed = true;
  ASSERT_TRUE(env_.RemoveUnheld(live_name, &removed).ok());
  EXPECT_FALSE(removed);
  ASSERT_TRUE(env_.RemoveUnheld(dir_ / L".a.vorkelan-Dir123", &removed).ok());
  EXPECT_FALSE(removed);
  ASSERT_TRUE(env_.RemoveUnheld(stale, &removed).ok());
  EXPECT_TRUE(removed);
  // A missing name is no error; it just reports nothing removed.
  ASSERT_TRUE(env_.RemoveUnheld(dir_ / L"missing", &removed).ok());
  EXPECT_FALSE(removed);

  std::vector<std::filesystem::path> children;
  ASSERT_TRUE(env_.GetChildren(dir_, &children).ok());
  std::vector<std::wstring> names;
  // GetChildren gives bare entry names, compared here with the bare name of the live file; the
  // order is not fixed, so both lists are sorted.
  for (const auto& child : children) names.push_back(child.native());
  std::vector<std::wstring> expected = {L".a.vorkelan-Dir123", live_name.filename().native()};
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // The failed removal attempt left the live handle working.
  ASSERT_TRUE(live->Write("more", 4, &written).ok());  // still its holder's
  ASSERT_TRUE(live->Close().ok());
  ASSERT_TRUE(env_.RemoveUnheld(live_name, &removed).ok());
  EXPECT_TRUE(removed);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L".a.vorkelan-Dir123"});
  env_.Remove(live_name);  // out of the signal clean-up's list
}

// Two temporary files made back to back get different names, both directly in the given folder and
// both starting with the prefix.
TEST_F(WindowsEnvTest, TemporaryNamesAreNew) {
  std::unique_ptr<File> a;
  std::unique_ptr<File> b;
  std::filesystem::path a_name;
  std::filesystem::path b_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".x.vorkelan-", &a, &a_name).ok());
  ASSERT_TRUE(env_.CreateTemp(dir_, L".x.vorkelan-", &b, &b_name).ok());
  EXPECT_NE(a_name, b_name);
  EXPECT_EQ(a_name.parent_path(), dir_);
  // rfind at position 0 is a starts-with test.
  EXPECT_EQ(a_name.filename().native().rfind(L".x.vorkelan-", 0), 0u);
  a.reset();
  b.reset();
  EXPECT_TRUE(env_.Remove(a_name).ok());
  EXPECT_TRUE(env_.Remove(b_name).ok());
  // Remove of a name already gone must still succeed.
  EXPECT_TRUE(env_.Remove(b_name).ok()) << "removing a missing file is fine";
  EXPECT_TRUE(Names(dir_).empty());
}

// ---------------------------------------------------------------- folders

// Makes `link` a symbolic link to the folder `target`, or failing that a
// junction. Sets `*why` and returns false where the system makes neither,
// or makes something that does not lead to `target`.
bool MakeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target,
                    std::string* why) {
  // A link counts only if it is a reparse point and the probe file written into the target can be
  // read through it.
  const auto leads_there = [&] {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ReadAll(link / L"probe") == "probe";
  };
  WriteAll(target / L"probe", "probe");
  // The existing comment names this flag; it is passed together with the directory flag.
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const bool symlinked = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                             SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  // Read at once, before later calls change the thread's last error.
  const DWORD symlink_error = symlinked ? 0 : GetLastError();
  if (symlinked && leads_there()) return true;
  // Clears whatever the failed attempt left, whether it is a folder-type link or a file-type one.
  RemoveDirectoryW(link.c_str());
  DeleteFileW(link.c_str());

  // A junction: a folder with a mount point's reparse data.
  struct MountPoint {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset, substitute_length, print_offset, print_length;
    WCHAR names[1024];
  } mount{};
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  mount.tag = IO_REPARSE_TAG_MOUNT_POINT;
  mount.substitute_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  // The print name starts right after the substitute name and its NUL. For a target `C:\t` the
  // substitute has 7 characters (14 bytes), so print_offset is 16 and print_length is 6.
  mount.print_offset = static_cast<WORD>(mount.substitute_length + sizeof(WCHAR));
  mount.print_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::copy(substitute.begin(), substitute.end(), mount.names);
  std::copy(print.begin(), print.end(), mount.names + substitute.size() + 1);
  // Counts the four offset and length fields (8 bytes), both names and the final NUL; for `C:\t`
  // that is 8 + 16 + 6 + 2 = 32, and the call below sends 8 + 32 = 40 bytes with the header.
  mount.data_length = static_cast<WORD>(8 + mount.print_offset + mount.print_length + sizeof(WCHAR));
  DWORD junction_error = 0;
  // A junction is an empty folder that is then given reparse data.
  if (!CreateDirectoryW(link.c_str(), nullptr)) {
    junction_error = GetLastError();
  } else {
    // Backup semantics are needed to open a folder at all; opening the reparse point itself gives
    // the folder's own handle.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    if (handle == INVALID_HANDLE_VALUE) {
      junction_error = GetLastError();
    } else {
      if (!DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &mount, 8 + mount.data_length,
                           nullptr, 0, &returned, nullptr)) {
        junction_error = GetLastError();
      }
      CloseHandle(handle);
    }
  }
  // `junction_error` is still 0 only if all three steps succeeded.
  if (junction_error == 0 && leads_there()) return true;
  RemoveDirectoryW(link.c_str());
  *why = "this system makes no folder link that leads to its folder (CreateSymbolicLinkW: " +
         (symlinked ? std::string("made something else") : "error " + std::to_string(symlink_error)) +
         "; a junction by FSCTL_SET_REPARSE_POINT: " +
         (junction_error == 0 ? std::string("made something else")
                              : "error " + std::to_string(junction_error)) +
         ")";
  return false;
}

class WindowsFolderTest : public WindowsEnvTest {
 protected:
  // Records a failure but still returns, possibly null, so callers ASSERT on the result before
  // using it.
  std::unique_ptr<Folder> Open(const std::filesystem::path& dir) {
    std::unique_ptr<Folder> folder;
    const Status status = env_.OpenFolder(dir, &folder);
    EXPECT_TRUE(status.ok()) << dir << ": " << status.Describe();
    return folder;
  }
};

// RemoveIfSame removes the entry only while it is still the file whose FileInfo was taken. A
// different file under the name gives kChanged and stays; a name already gone counts as done.
TEST_F(WindowsFolderTest, RemovesOnlyTheFileItWasToldOf) {
  struct Case {
    const char* what;
    void (*meanwhile)(const std::filesystem::path& dir);
    ErrorKind kind;
    // `<missing>` is the value each case expects for a name with nothing left under it.
    const char* left;  // what the name then holds
  };
  const Case cases[] = {
      {"still the same file", [](const std::filesystem::path&) {}, ErrorKind::kNone, "<missing>"},
      {"another file renamed over it",
       [](const std::filesystem::path& dir) {
         WriteAll(dir / L"other", "other");
         ASSERT_TRUE(MoveFileExW((dir / L"other").c_str(), (dir / L"pending").c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
       },
       ErrorKind::kChanged, "other"},
      {"gone", [](const std::filesystem::path& dir) { DeleteFileW((dir / L"pending").c_str()); },
       ErrorKind::kNone, "<missing>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(dir_ / L"pending", "pending");
    FileInfo held;
    ASSERT_TRUE(env_.Stat(dir_ / L"pending", &held).ok());
    const auto folder = Open(dir_);
    ASSERT_TRUE(folder);
    // Runs after the FileInfo was taken and the folder opened, as another program might in that
    // gap.
    c.meanwhile(dir_);
    const Status status = folder->RemoveIfSame(L"pending", held);
    EXPECT_EQ(status.kind(), c.kind) << status.Describe();
    EXPECT_EQ(ReadAll(dir_ / L"pending"), c.left);
    // Clears the name before the next case; when nothing is there this does nothing.
    DeleteFileW((dir_ / L"pending").c_str());
  }

  // A folder of that name now is never removed, even an empty one.
  WriteAll(dir_ / L"pending", "pending");
  FileInfo held;
  ASSERT_TRUE(env_.Stat(dir_ / L"pending", &held).ok());
  const auto folder = Open(dir_);
  ASSERT_TRUE(folder);
  // The file goes and an empty folder takes its name before the removal is tried.
  ASSERT_TRUE(DeleteFileW((dir_ / L"pending").c_str()));
  ASSERT_TRUE(CreateDirectoryW((dir_ / L"pending").c_str(), nullptr));
  EXPECT_EQ(folder->RemoveIfSame(L"pending", held).kind(), ErrorKind::kChanged);
  EXPECT_NE(Attributes(dir_ / L"pending") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Rename replaces an existing entry in the same folder. Any name that reaches outside the folder,
// on either side, fails with kNotFound and moves nothing.
TEST_F(WindowsFolderTest, RenamesWithinItselfOverAnEntry) {
  WriteAll(dir_ / L"a", "new");
  WriteAll(dir_ / L"b", "old");
  const auto folder = Open(dir_);
  ASSERT_TRUE(folder);
  const Status status = folder->Rename(L"a", L"b");
  ASSERT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"b"});
  EXPECT_EQ(ReadAll(dir_ / L"b"), "new");
  EXPECT_EQ(folder->Rename(L"b", L"..\\b").kind(), ErrorKind::kNotFound);
  EXPECT_EQ(folder->Rename(L"..\\b", L"b").kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"b"});
}

// OpenLeftover takes only a single plain entry name of this folder, with and without `hold`.
// Separators of either kind, dot names, the empty name, a stream name, device names and a full
// path all fail with kNotFound; a subfolder fails with kNotRegular, and no file is handed back in
// any of these cases.
TEST_F(WindowsFolderTest, OpenLeftoverTakesOnlyAPlainFileOfItsOwn) {
  const auto inner = dir_ / L"inner";
  ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((inner / L"sub").c_str(), nullptr));
  WriteAll(inner / L"sub" / L"x", "below");
  const auto above = dir_ / L"x";
  WriteAll(above, "above");  // what "..\x" would reach
  WriteAll(inner / L"x", "own");
  const auto folder = Open(inner);
  ASSERT_TRUE(folder);

  struct Case {
    const wchar_t* entry;
    ErrorKind kind;
  };
  const Case cases[] = {
      {L"..\\x", ErrorKind::kNotFound}, {L"sub\\x", ErrorKind::kNotFound},
      {L"sub/x", ErrorKind::kNotFound}, {L"..", ErrorKind::kNotFound},
      {L".", ErrorKind::kNotFound},     {L"", ErrorKind::kNotFound},
      {L"x:s", ErrorKind::kNotFound},   {L"NUL", ErrorKind::kNotFound},
      {L"CON.txt", ErrorKind::kNotFound}, {above.c_str(), ErrorKind::kNotFound},
      {L"sub", ErrorKind::kNotRegular}, {L"missing", ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    for (const bool hold : {false, true}) {
      std::unique_ptr<File> file;
      const Status status = folder->OpenLeftover(c.entry, hold, 0, &file);
      EXPECT_EQ(status.kind(), c.kind) << std::filesystem::path(c.entry) << " hold " << hold
                                       << ": " << status.Describe();
      EXPECT_FALSE(file);
    }
  }

  std::unique_ptr<File> held;
  const Status status = folder->OpenLeftover(L"x", /*hold=*/true, 0, &held);
  ASSERT_TRUE(status.ok()) << status.Describe();
  char buf[8];
  std::size_t got = 0;
  ASSERT_TRUE(held->Read(buf, sizeof buf, &got).ok());
  // The handle reached this folder's own `x`, not the one above or the one below.
  EXPECT_EQ(std::string(buf, got), "own");
  // Held as CreateTemp() holds its file: a second holder is kept out.
  std::unique_ptr<File> second;
  EXPECT_EQ(folder->OpenLeftover(L"x", /*hold=*/true, 0, &second).kind(), ErrorKind::kLocked);
}

// While a folder is held neither it nor its parent can be renamed, but entries inside still can.
// Its handle's Stat matches its name's on device and inode.
TEST_F(WindowsFolderTest, AHeldFolderAndTheFoldersAboveItStayPut) {
  const auto above = dir_ / L"above";
  const auto held = above / L"held";
  ASSERT_TRUE(CreateDirectoryW(above.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(held.c_str(), nullptr));
  auto folder = Open(held);
  ASSERT_TRUE(folder);
  FileInfo by_handle, by_name;
  ASSERT_TRUE(folder->Stat(&by_handle).ok());
  ASSERT_TRUE(env_.Stat(held, &by_name).ok());
  EXPECT_EQ(by_handle.type, FileInfo::Type::kDirectory);
  EXPECT_EQ(by_handle.device, by_name.device);
  EXPECT_EQ(by_handle.inode, by_name.inode);

  EXPECT_FALSE(MoveFileW(held.c_str(), (above / L"moved").c_str()));
  EXPECT_FALSE(MoveFileW(above.c_str(), (dir_ / L"moved").c_str()));
  EXPECT_EQ(Names(above), std::vector<std::wstring>{L"held"});
  // Entries inside come and go as ever.
  WriteAll(held / L"a", "a");
  EXPECT_TRUE(MoveFileW((held / L"a").c_str(), (held / L"b").c_str()));

  // Once the handle is closed the folder can be renamed again.
  folder.reset();  // let go, the folder moves again
  EXPECT_TRUE(MoveFileW(held.c_str(), (above / L"moved").c_str())) << GetLastError();
}

// The chain of folders is named one by one, each past MAX_PATH as well.
TEST_F(WindowsFolderTest, AFolderDeeperThanMaxPathWorksAsAnother) {
  // The `\\?\` prefix lets CreateDirectoryW go past MAX_PATH; six 60-character names make a path
  // of well over 360 characters.
  std::wstring deep = L"\\\\?\\" + dir_.native();
  for (int i = 0; i < 6; ++i) {
    deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  // Drops the four-character prefix, so OpenFolder gets a long path without it.
  const std::filesystem::path dir = deep.substr(4);  // as a user names it
  ASSERT_GT(dir.native().size(), static_cast<std::size_t>(MAX_PATH));
  WriteAll(deep + L"\\pending", "pending");
  const auto folder = Open(dir);
  ASSERT_TRUE(folder);
  std::unique_ptr<File> file;
  Status status = folder->OpenLeftover(L"pending", /*hold=*/false, 0, &file);
  ASSERT_TRUE(status.ok()) << status.Describe();
  FileInfo held;
  ASSERT_TRUE(file->Stat(&held).ok());
  file.reset();
  status = folder->Rename(L"pending", L"renamed");
  ASSERT_TRUE(status.ok()) << status.Describe();
  status = folder->RemoveIfSame(L"renamed", held);
  ASSERT_TRUE(status.ok()) << status.Describe();
  std::vector<std::filesystem::path> names;
  ASSERT_TRUE(folder->GetChildren(&names).ok());
  EXPECT_TRUE(names.empty());
  // The deep folder is still held and so cannot be renamed.
  EXPECT_FALSE(MoveFileW(deep.c_str(), (deep + L"-moved").c_str()));
}

// A link anywhere on the way is refused with kNotRegular, both at the link itself and at a folder
// below it; the same folder reached by its real path opens.
TEST_F(WindowsFolderTest, OpenFolderRefusesAFolderLinkOnTheWay) {
  const auto real = dir_ / L"real";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((real / L"sub").c_str(), nullptr));
  std::string why;
  // Wine makes no link of a folder that leads to it; Windows does.
  if (!MakeFolderLink(dir_ / L"link", real, &why)) GTEST_SKIP() << "by design: " << why;
  for (const auto& dir : {dir_ / L"link", dir_ / L"link" / L"sub"}) {
    std::unique_ptr<Folder> folder;
    const Status status = env_.OpenFolder(dir, &folder);
    EXPECT_EQ(status.kind(), ErrorKind::kNotRegular) << dir << ": " << status.Describe();
    EXPECT_FALSE(folder);
  }
  EXPECT_TRUE(Open(real / L"sub"));
  // Removes the link, not the folder it leads to.
  RemoveDirectoryW((dir_ / L"link").c_str());
}

// A file, a name below a file, a missing folder and a relative path are all refused, and so is a
// path spelled with `..`, even though it names the scratch folder itself.
TEST_F(WindowsFolderTest, OpenFolderRefusesWhatIsNoFolder) {
  WriteAll(dir_ / L"file", "x");
  struct Case {
    std::filesystem::path dir;
    ErrorKind kind;
  };
  const Case cases[] = {
      {dir_ / L"file", ErrorKind::kNotRegular},
      {dir_ / L"file" / L"below", ErrorKind::kNotRegular},
      {dir_ / L"missing", ErrorKind::kNotFound},
      {L"relative", ErrorKind::kNotFound},
      {dir_ / L".." / dir_.filename(), ErrorKind::kNotRegular},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Folder> folder;
    const Status status = env_.OpenFolder(c.dir, &folder);
    EXPECT_EQ(status.kind(), c.kind) << c.dir << ": " << status.Describe();
    EXPECT_FALSE(folder);
  }
}

// On a fresh state home the state folder is absent until asked for with `create`. Once made, the
// held handle is the same folder as the name, which cannot be renamed while held.
TEST_F(WindowsFolderTest, StateFolderIsTheUsersOwnAsHeld) {
  std::unique_ptr<Folder> folder;
  EXPECT_EQ(env_.OpenStateFolder(/*create=*/false, &folder).kind(), ErrorKind::kNotFound);
  const Status status = env_.OpenStateFolder(/*create=*/true, &folder);
  ASSERT_TRUE(status.ok()) << status.Describe();
  FileInfo held, named;
  ASSERT_TRUE(folder->Stat(&held).ok());
  ASSERT_TRUE(env_.Stat(state_dir_, &named).ok());
  EXPECT_EQ(held.inode, named.inode);
  EXPECT_FALSE(MoveFileW(state_dir_.c_str(), (state_home_ / L"moved").c_str()));
}

TEST_F(WindowsEnvTest, HasHoleBeforeTellsARangeNeverWritten) {
  const auto file = dir_ / L"sparse";
  // CREATE_NEW with no sharing: the file is new and only this handle touches it while it is made
  // sparse.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  const bool sparse =
      DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER at;
  // 4 << 20 is 4194304 bytes, so the 3 bytes written there leave everything before them never
  // written.
  at.QuadPart = 4 << 20;
  DWORD written = 0;
  const bool wrote = SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) &&
                     WriteFile(handle, "end", 3, &written, nullptr);
  CloseHandle(handle);
  ASSERT_TRUE(wrote);
  // A file of the same 4194304 bytes, all written, which has no hole.
  WriteAll(dir_ / L"dense", std::string(4 << 20, 'x'));
  // Goes on only if the file system really marked the file sparse, since otherwise there is no
  // hole to find.
  if (!sparse || (Attributes(file) & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
    // Wine's files are never sparse; NTFS's may be.
    GTEST_SKIP() << "by design: this file system makes no sparse files (FSCTL_SET_SPARSE "
                 << (sparse ? "succeeded but set no attribute" : "failed") << ")";
  }
  struct Case {
    const wchar_t* name;
    std::uint64_t end;
    bool hole;
  };
  const Case cases[] = {
      {L"sparse", (4 << 20) + 3, true},
      {L"dense", 4 << 20, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> open;
    ASSERT_TRUE(env_.OpenForRead(dir_ / c.name, &open).ok());
    // Starts as the opposite of the expected answer, so an output left unset fails the check.
    bool hole = !c.hole;
    const Status status = open->HasHoleBefore(c.end, &hole);
    ASSERT_TRUE(status.ok()) << status.Describe();
    EXPECT_EQ(hole, c.hole) << std::filesystem::path(c.name);
  }
}

struct ErrorCase {
  DWORD error;
  ErrorKind kind;
};

// Each Win32 error maps to its kind and keeps its number. The text never names the call, and it
// has no line break.
TEST(WindowsErrorTest, MapsToTheSameReasonsAsElsewhere) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::kNotFound},
      {ERROR_PATH_NOT_FOUND, ErrorKind::kNotFound},
      {ERROR_ACCESS_DENIED, ErrorKind::kAccessDenied},
      {ERROR_SHARING_VIOLATION, ErrorKind::kLocked},
      {ERROR_LOCK_VIOLATION, ErrorKind::kLocked},
      {ERROR_DISK_FULL, ErrorKind::kNoSpace},
      {ERROR_HANDLE_DISK_FULL, ErrorKind::kNoSpace},
      {ERROR_WRITE_PROTECT, ErrorKind::kReadOnly},
      {ERROR_NOT_ENOUGH_MEMORY, ErrorKind::kNoMemory},
      {ERROR_FILENAME_EXCED_RANGE, ErrorKind::kNameTooLong},
      {ERROR_CRC, ErrorKind::kIo},
      {ERROR_OPERATION_ABORTED, ErrorKind::kOther},
  };
  for (const ErrorCase& c : cases) {
    const Status status = Status::FromWindowsError(c.error, "CreateFileW", L"polo\u017Eky.csv");
    EXPECT_EQ(status.kind(), c.kind) << c.error;
    EXPECT_EQ(status.os_error(), static_cast<int>(c.error));
    // The Czech reason says it all where the error has a kind of its own;
    // else the system's own words follow, without a line break. Never the
    // name of the call.
    const std::string text = status.Describe();
    EXPECT_EQ(text.find("CreateFileW"), std::string::npos) << text;
    if (c.kind == ErrorKind::kOther) {
      // For kOther the text starts with the reason followed by " (", and being longer than the
      // reason plus 3 means the system's own words fill the brackets.
      EXPECT_EQ(text.rfind(status.reason() + " (", 0), 0u) << text;
      EXPECT_GT(text.size(), status.reason().size() + 3) << text;
    } else {
      EXPECT_EQ(text, status.reason());
    }
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // Pins the exact Czech wording of two reasons.
  EXPECT_EQ(Status::FromWindowsError(ERROR_SHARING_VIOLATION, "CreateFileW", L"x").reason(),
            "Soubor je uzamčen jiným programem.");
  EXPECT_EQ(Status::FromWindowsError(ERROR_DISK_FULL, "WriteFile", L"x").reason(),
            "Na disku není dost místa.");
}

}  // namespace
}  // namespace vorkelan
