// hold_open MODE FILE EVENT: opens FILE as another program would, signals
// the named EVENT, and keeps the file open until it is ended.
//   write: for writing, others may read (an editor saving)
//   read:  for reading, others may read but not write (a viewer)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4) return 2;
  const bool write = std::wcscmp(argv[1], L"write") == 0;
  HANDLE file = CreateFileW(argv[2], write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (ready == nullptr || !SetEvent(ready)) return 4;
  Sleep(INFINITE);
  return 0;
}
