// The Windows file layer on its own: locks, replacement, the signal
// clean-up, and the reasons for Win32 errors.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorkelan/env.h"
#include "windows_test_util.h"

namespace vorkelan {
namespace {

using testing::Attributes;
using testing::Names;
using testing::ReadAll;
using testing::SetAttributes;
using testing::WriteAll;

class WindowsEnvTest : public testing::WindowsScratch {
 protected:
  Env& env_ = *Env::Default();
};

TEST_F(WindowsEnvTest, StatTellsTheSameFileByNameAndByHandle) {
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
  EXPECT_TRUE(by_handle.SameVersionAs(by_name));

  // A different file of the same size and time is still another file.
  const auto copy = dir_ / L"copy.csv";
  ASSERT_TRUE(CopyFileW(file.c_str(), copy.c_str(), TRUE));
  FileInfo other;
  ASSERT_TRUE(env_.Stat(copy, &other).ok());
  EXPECT_FALSE(other.SameVersionAs(by_name));

  SetAttributes(copy, FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(env_.Stat(copy, &other).ok());
  EXPECT_TRUE(other.read_only);

  FileInfo folder;
  ASSERT_TRUE(env_.Stat(dir_, &folder).ok());
  EXPECT_EQ(folder.type, FileInfo::Type::kDirectory);
}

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
  ASSERT_TRUE(b->Close().ok());
  EXPECT_TRUE(a->Lock(LockRange::kData, LockMode::kExclusive).ok());
}

TEST_F(WindowsEnvTest, ExclusiveLockLetsTheHolderWrite) {
  const auto file = dir_ / L"items.csv";
  WriteAll(file, "old contents");
  std::unique_ptr<File> open;
  ASSERT_TRUE(env_.OpenForUpdate(file, &open).ok());
  ASSERT_TRUE(open->Lock(LockRange::kData, LockMode::kShared).ok());
  ASSERT_TRUE(open->Lock(LockRange::kIntent, LockMode::kExclusive).ok());
  ASSERT_TRUE(open->Lock(LockRange::kData, LockMode::kExclusive).ok());
  std::size_t written = 0;
  ASSERT_TRUE(open->Write("new", 3, &written).ok());
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(open->Truncate(3).ok());
  ASSERT_TRUE(open->Sync().ok());
  ASSERT_TRUE(open->Close().ok());
  EXPECT_EQ(ReadAll(file), "new");
}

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

TEST_F(WindowsEnvTest, ReplaceOfAHeldFileFailsAndKeepsBothFiles) {
  const auto target = dir_ / L"items.csv";
  WriteAll(target, "old");
  const auto temp = NewContents(env_, target, "new");
  std::unique_ptr<File> holder;  // shares reading only, as an editor would
  ASSERT_TRUE(env_.OpenForRead(target, &holder).ok());
  const Status status = env_.Replace(temp, target);
  EXPECT_FALSE(status.ok());
  holder.reset();
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(ReadAll(temp), "new");
  EXPECT_EQ(Names(dir_).size(), 2u) << "a backup copy was left behind";
}

TEST_F(WindowsEnvTest, ReplaceWaitsForAFileHeldBriefly) {
  const auto target = dir_ / L"items.csv";
  WriteAll(target, "old");
  const auto temp = NewContents(env_, target, "new");
  std::unique_ptr<File> scanner;
  ASSERT_TRUE(env_.OpenForRead(target, &scanner).ok());
  std::thread release([&scanner] {
    Sleep(100);
    scanner.reset();
  });
  const Status status = env_.Replace(temp, target);
  release.join();
  ASSERT_TRUE(status.ok()) << status.Describe();
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L"items.csv"});
}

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
  std::unique_ptr<File> live;
  std::filesystem::path live_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".a.vorkelan-", &live, &live_name).ok());
  std::size_t written = 0;
  ASSERT_TRUE(live->Write("part", 4, &written).ok());
  const auto stale = dir_ / L".a.vorkelan-Ab12cd";
  WriteAll(stale, "left behind");
  CreateDirectoryW((dir_ / L".a.vorkelan-Dir123").c_str(), nullptr);

  bool removed = true;
  ASSERT_TRUE(env_.RemoveUnheld(live_name, &removed).ok());
  EXPECT_FALSE(removed);
  ASSERT_TRUE(env_.RemoveUnheld(dir_ / L".a.vorkelan-Dir123", &removed).ok());
  EXPECT_FALSE(removed);
  ASSERT_TRUE(env_.RemoveUnheld(stale, &removed).ok());
  EXPECT_TRUE(removed);
  ASSERT_TRUE(env_.RemoveUnheld(dir_ / L"missing", &removed).ok());
  EXPECT_FALSE(removed);

  std::vector<std::filesystem::path> children;
  ASSERT_TRUE(env_.GetChildren(dir_, &children).ok());
  std::vector<std::wstring> names;
  for (const auto& child : children) names.push_back(child.native());
  std::vector<std::wstring> expected = {L".a.vorkelan-Dir123", live_name.filename().native()};
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  ASSERT_TRUE(live->Write("more", 4, &written).ok());  // still its holder's
  ASSERT_TRUE(live->Close().ok());
  ASSERT_TRUE(env_.RemoveUnheld(live_name, &removed).ok());
  EXPECT_TRUE(removed);
  EXPECT_EQ(Names(dir_), std::vector<std::wstring>{L".a.vorkelan-Dir123"});
  env_.Remove(live_name);  // out of the signal clean-up's list
}

TEST_F(WindowsEnvTest, TemporaryNamesAreNew) {
  std::unique_ptr<File> a;
  std::unique_ptr<File> b;
  std::filesystem::path a_name;
  std::filesystem::path b_name;
  ASSERT_TRUE(env_.CreateTemp(dir_, L".x.vorkelan-", &a, &a_name).ok());
  ASSERT_TRUE(env_.CreateTemp(dir_, L".x.vorkelan-", &b, &b_name).ok());
  EXPECT_NE(a_name, b_name);
  EXPECT_EQ(a_name.parent_path(), dir_);
  EXPECT_EQ(a_name.filename().native().rfind(L".x.vorkelan-", 0), 0u);
  a.reset();
  b.reset();
  EXPECT_TRUE(env_.Remove(a_name).ok());
  EXPECT_TRUE(env_.Remove(b_name).ok());
  EXPECT_TRUE(env_.Remove(b_name).ok()) << "removing a missing file is fine";
  EXPECT_TRUE(Names(dir_).empty());
}

struct ErrorCase {
  DWORD error;
  ErrorKind kind;
};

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
      EXPECT_EQ(text.rfind(status.reason() + " (", 0), 0u) << text;
      EXPECT_GT(text.size(), status.reason().size() + 3) << text;
    } else {
      EXPECT_EQ(text, status.reason());
    }
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(Status::FromWindowsError(ERROR_SHARING_VIOLATION, "CreateFileW", L"x").reason(),
            "Soubor je uzamčen jiným programem.");
  EXPECT_EQ(Status::FromWindowsError(ERROR_DISK_FULL, "WriteFile", L"x").reason(),
            "Na disku není dost místa.");
}

}  // namespace
}  // namespace vorkelan
