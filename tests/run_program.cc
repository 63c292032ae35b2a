/*
 * Runs a test program as a child process and captures what it prints. There is one implementation
 * for Windows and one for POSIX, chosen at compile time. Both send the child's standard output and
 * error into stdout.txt and stderr.txt in the scratch folder, wait for the child, read both files
 * back into a ProgramRun and delete them. Standard input is either the named file or the caller's
 * own. Utf8Path turns UTF-8 bytes into a path, converting to wide characters on Windows.
 */
#include "run_program.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_util.h"

namespace vorkelan::testing {

#ifdef _WIN32

namespace {

// Two passes: the first call only measures the wide length, and the second fills a buffer of
// exactly that size. Empty input returns early, since a zero length would make the conversion
// report failure.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// Adds quotes but escapes nothing inside them, which is why the header forbids '"' and a trailing
// '\' in arguments.
std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

}  // namespace

std::filesystem::path Utf8Path(const std::string& name) { return Wide(name); }

ProgramRun RunProgram(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                      const std::filesystem::path& input) {
  ProgramRun run;
  // Inheritable handles, so the child can use them once CreateProcessW is called with inheritance
  // enabled.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE;
  if (!input.empty()) {
    in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  const std::filesystem::path out_name = scratch / "stdout.txt";
  const std::filesystem::path err_name = scratch / "stderr.txt";
  HANDLE out = CreateFileW(out_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(err_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::wstring absolute = std::filesystem::absolute(program).native();
  std::wstring command = Quoted(absolute);
  for (const std::string& argument : arguments) command += L" " + Quoted(Wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // With no input file, the child reads from our own standard input.
  startup.hStdInput = input.empty() ? GetStdHandle(STD_INPUT_HANDLE) : in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Wine, busy with many processes, now and then fails to start one at all;
  // that says nothing of the program, so starting is tried up to three
  // times, each failure said on our standard error. The program runs once.
  DWORD start_error = 0;
  bool started = false;
  for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
    started = CreateProcessW(absolute.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.c_str(), &startup, &process) != 0;
    if (!started) {
      start_error = GetLastError();
      std::fprintf(stderr, "RunProgram: CreateProcessW failed with error %lu (attempt %d of 3)\n",
                   static_cast<unsigned long>(start_error), attempt);
      Sleep(200);
    }
  }
  if (started) {
    // Waits at most 60000 ms, that is one minute, before reading the exit code.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exit_code = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  // The handles are closed before the files are read back and deleted.
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  run.out = ReadBytes(out_name);
  run.err = ReadBytes(err_name);
  // Appended after the child's own error output, so the test's failure shows why nothing ran.
  if (!started) run.err += "(not started: CreateProcessW failed with error " +
                           std::to_string(start_error) + ")";
  DeleteFileW(out_name.c_str());
  DeleteFileW(err_name.c_str());
  return run;
}

#else

// On POSIX a path is a byte string, so the UTF-8 name is used as it is.
std::filesystem::path Utf8Path(const std::string& name) { return name; }

ProgramRun RunProgram(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                      const std::filesystem::path& input) {
  ProgramRun run;
  const std::filesystem::path out_name = scratch / "stdout.txt";
  const std::filesystem::path err_name = scratch / "stderr.txt";
  const std::string absolute = std::filesystem::absolute(program).string();
  std::vector<char*> argv;
  // execv takes non-const strings. The argument strings live until RunProgram returns, past the
  // exec.
  argv.push_back(const_cast<char*>(absolute.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC keeps these descriptors out of any other child. dup2's copies onto 0, 1 and 2 do not
  // carry the flag, so this child still gets them.
  const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // 0 stands for our own standard input; a failed open gives -1, which stops the fork below.
  const int in = input.empty() ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  // If any open failed, there is no fork and exit_code stays -1, as for a program that could not
  // be started.
  const pid_t child = (out >= 0 && err >= 0 && in >= 0) ? ::fork() : -1;
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (::chdir(cwd.c_str()) == 0 && (in == 0 || ::dup2(in, 0) == 0) && ::dup2(out, 1) == 1 &&
        ::dup2(err, 2) == 2) {
      ::execv(argv[0], argv.data());
    }
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  // in > 0, so our own standard input is never closed.
  if (in > 0) ::close(in);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child) {
    // A child killed by signal 9 is reported as 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = ReadBytes(out_name);
  run.err = ReadBytes(err_name);
  // Removal errors are ignored; the output has already been read.
  std::error_code ignored;
  std::filesystem::remove(out_name, ignored);
  std::filesystem::remove(err_name, ignored);
  return run;
}

#endif

}  // namespace vorkelan::testing
