// Runs another program, as POSIX and Windows both allow: arguments as
// UTF-8, a working folder, standard output and error captured as bytes.
#ifndef VORKELAN_TESTS_RUN_PROGRAM_H_
#define VORKELAN_TESTS_RUN_PROGRAM_H_

#include <filesystem>
#include <string>
#include <vector>

namespace vorkelan::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: it could not be started; 128 + N: killed by signal N
  std::string out;     // the bytes written to standard output
  std::string err;
};

// Runs `program` with `arguments` in the folder `cwd` and waits for it. Its
// output goes through two files in `scratch`, which are removed afterwards;
// its standard input is the file `input` where one is named, else ours.
// REQUIRES: on Windows, no argument holds a '"' or ends with '\'.
ProgramRun RunProgram(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                      const std::filesystem::path& input = {});

// A UTF-8 name as a path, on Windows too.
std::filesystem::path Utf8Path(const std::string& name);

}  // namespace vorkelan::testing

#endif  // VORKELAN_TESTS_RUN_PROGRAM_H_
