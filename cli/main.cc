// vorkelan-convert: converts item files in place from the command line.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#ifdef __GLIBC__
#include <libintl.h>
#endif
#else
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#endif

#include "progress.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"

namespace {

constexpr char kUsage[] =
    "Použití: vorkelan-convert [--force] [--] SOUBOR...\n"
    "Převede každý SOUBOR s položkami na místě do nového tvaru řádků.\n"
    "Soubor, který už je převeden nebo by převodem přišel o data (není to\n"
    "soubor položek, je v UTF-8, text za posledním středníkem, ...), odmítne.\n"
    "\n"
    "  --force    převede i takový soubor, podle obvyklých pravidel\n"
    "  --help     vypíše tuto nápovědu\n"
    "  --version  vypíše verzi\n"
    "\n"
    "Návratový kód: 0 vše převedeno, 1 některý soubor se nepodařilo převést,\n"
    "2 chybné použití.\n";

constexpr char kUnchanged[] = "Soubor zůstal beze změny.";
constexpr char kForceHint[] = "Převést přesto lze s přepínačem --force.";
constexpr char kWarning[] = "Varování:";

// Converts one file and reports it; true when it was converted.
bool ConvertOne(const std::string& argument, bool force) {
  // Names are bytes on POSIX; passing them on unchanged keeps names that
  // are not UTF-8 working. On Windows the arguments were made UTF-8 from the
  // wide command line.
#ifdef _WIN32
  const std::filesystem::path file = std::filesystem::u8path(argument);
#else
  const std::filesystem::path file(argument);
#endif
  vorkelan::cli::ProgressLine progress(
      argument, vorkelan::cli::StandardErrorIsTerminal() ? stderr : nullptr);
  vorkelan::ConvertOptions options;
  options.force = force;
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.Update(done, total);
  };
  const vorkelan::ConvertResult result = vorkelan::ConvertFile(file, options);
  progress.Clear();
  const std::string headline(vorkelan::OutcomeHeadline(result.outcome));
  if (result.outcome == vorkelan::ConvertOutcome::Converted) {
    if (!result.warning.ok()) {
      std::fprintf(stderr, "%s: %s %s\n", argument.c_str(), kWarning,
                   result.warning.reason().c_str());
    }
    std::printf("%s: %s\n", argument.c_str(), headline.c_str());
    std::fflush(stdout);
    return true;
  }
  // A refusal is no failure to read: its reason says it all.
  std::string message = result.status.refused() ? result.status.Describe()
                                                : headline + " " + result.status.Describe();
  if (!result.changed && result.status.kind() != vorkelan::ErrorKind::kCancelled) {
    message += std::string(" ") + kUnchanged;
  }
  if (result.status.refused()) message += std::string(" ") + kForceHint;
  std::fprintf(stderr, "%s: %s\n", argument.c_str(), message.c_str());
  return false;
}

int Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  bool options_done = false;
  bool force = false;
  for (const std::string& argument : arguments) {
    if (!options_done && argument == "--") {
      options_done = true;
    } else if (!options_done && argument == "--force") {
      force = true;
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
  for (const std::string& file : files) all_converted = ConvertOne(file, force) && all_converted;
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
  // The system's words in a reason (strerror) in the user's language, in
  // UTF-8 like the rest of the output. Numbers stay those of C.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
#ifdef __GLIBC__
  bind_textdomain_codeset("libc", "UTF-8");
#endif
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
