// vorkelan-convert: converts item files in place from the command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#endif

#include "vorkelan/convert.h"
#include "vorkelan/env.h"

namespace {

constexpr char kUsage[] =
    "Použití: vorkelan-convert [--] SOUBOR...\n"
    "Převede každý SOUBOR s položkami na místě do nového tvaru řádků.\n"
    "\n"
    "  --help     vypíše tuto nápovědu\n"
    "  --version  vypíše verzi\n"
    "\n"
    "Návratový kód: 0 vše převedeno, 1 některý soubor se nepodařilo převést,\n"
    "2 chybné použití.\n";

// Converts one file and reports it; true when it was converted.
bool ConvertOne(const std::string& argument) {
  // Names are bytes on POSIX; passing them on unchanged keeps names that
  // are not UTF-8 working. On Windows the arguments were made UTF-8 from the
  // wide command line.
#ifdef _WIN32
  const std::filesystem::path file = std::filesystem::u8path(argument);
#else
  const std::filesystem::path file(argument);
#endif
  const vorkelan::ConvertResult result =
      vorkelan::ConvertFile(file, vorkelan::ConvertOptions{});
  const std::string_view headline = vorkelan::OutcomeHeadline(result.outcome);
  if (result.outcome == vorkelan::ConvertOutcome::Converted) {
    std::printf("%s: %.*s\n", argument.c_str(), static_cast<int>(headline.size()),
                headline.data());
    std::fflush(stdout);
    return true;
  }
  std::fprintf(stderr, "%s: %.*s %s\n", argument.c_str(), static_cast<int>(headline.size()),
               headline.data(), result.status.Describe().c_str());
  return false;
}

int Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  bool options_done = false;
  for (const std::string& argument : arguments) {
    if (!options_done && argument == "--") {
      options_done = true;
    } else if (!options_done && argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!options_done && argument == "--version") {
      std::printf("vorkelan-convert %s\n", VORKELAN_VERSION);
      return 0;
    } else if (!options_done && argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "vorkelan-convert: neznámý přepínač %s\n\n%s", argument.c_str(),
                   kUsage);
      return 2;
    } else {
      files.push_back(argument);
    }
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  vorkelan::InstallSignalCleanup();
  bool all_converted = true;
  for (const std::string& file : files) all_converted = ConvertOne(file) && all_converted;
  return all_converted ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
namespace {

// The arguments as the user typed them, in UTF-8: the narrow argv of
// Windows has only the ANSI code page, which can't hold every name.
std::vector<std::string> WideArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    }
    argument.pop_back();  // the terminating NUL
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

// The messages are UTF-8; a console shows them right once told so. Output
// to a file or a pipe stays the same UTF-8 bytes.
UINT g_console_code_page = 0;
void RestoreConsoleCodePage() { SetConsoleOutputCP(g_console_code_page); }
void UseUtf8Console() {
  g_console_code_page = GetConsoleOutputCP();
  if (g_console_code_page != 0 && g_console_code_page != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(RestoreConsoleCodePage);
  }
}

}  // namespace

int main() {
  UseUtf8Console();
  return Run(WideArguments());
}
#else
int main(int argc, char** argv) {
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
