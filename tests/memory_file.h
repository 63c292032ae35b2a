// A File that keeps in memory what is written to it, for tests of the line
// layer that need no disk.
#ifndef VORKELAN_TESTS_MEMORY_FILE_H_
#define VORKELAN_TESTS_MEMORY_FILE_H_

#include <string>

#include "vorkelan/env.h"

namespace vorkelan::testing {

class MemoryFile : public File {
 public:
  std::string data;

  Status Read(char*, std::size_t, std::size_t* got) override {
    *got = 0;
    return Status();
  }
  Status Write(const char* buf, std::size_t n, std::size_t* written) override {
    data.append(buf, n);
    *written = n;
    return Status();
  }
  Status Seek(std::uint64_t) override { return Status(); }
  Status Truncate(std::uint64_t size) override {
    data.resize(static_cast<std::size_t>(size));
    return Status();
  }
  Status Stat(FileInfo* info) override {
    *info = FileInfo();
    info->type = FileInfo::Type::kRegular;
    info->size = data.size();
    return Status();
  }
  Status Lock(LockRange, LockMode) override { return Status(); }
  Status Sync() override { return Status(); }
  Status Close() override { return Status(); }
};

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_MEMORY_FILE_H_
