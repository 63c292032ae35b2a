// vorkelan-convert: converts item files in place from the command line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#endif

#include "options.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"

namespace {

constexpr char kUsage[] =
    "Použití: vorkelan-convert [PŘEPÍNAČE] [--] SOUBOR...\n"
    "Převede každý SOUBOR s položkami na místě do nového tvaru řádků.\n"
    "\n"
    "  -d, --date RRRR-MM-DD  do každého řádku zapíše číslo tohoto dne místo\n"
    "                         dnešního, např. pro zopakování převodu:\n"
    "                           vorkelan-convert -d 2026-03-01 polozky.csv\n"
    "  -q, --quiet            nevypisuje řádky o úspěšném převodu, jen chyby:\n"
    "                           vorkelan-convert -q *.csv\n"
    "  -h, --help             vypíše tuto nápovědu: vorkelan-convert -h\n"
    "  -V, --version          vypíše verzi: vorkelan-convert -V\n"
    "  --                     konec přepínačů, dál jen soubory:\n"
    "                           vorkelan-convert -- -divny-nazev.csv\n"
    "\n"
    "Návratový kód: 0 vše převedeno, 1 některý soubor se nepodařilo převést,\n"
    "2 chybné použití.\n";

// The first lines of the usage, after a usage error.
constexpr char kShortUsage[] =
    "Použití: vorkelan-convert [PŘEPÍNAČE] [--] SOUBOR...\n"
    "Nápovědu vypíše vorkelan-convert --help.\n";

constexpr char kConverted[] = "Konverze proběhla úspěšně.";
constexpr char kReadFailed[] = "Nepodařilo se načíst zdrojová data !";
constexpr char kWriteFailed[] = "Nepodařilo se zapsat do souboru !";

extern "C" void OnTerminationSignal(int signal_number) {
  vorkelan::RemoveTempFileAfterSignal();
  // Die of the same signal, so the caller sees how the program ended.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallSignalHandlers() {
#ifndef _WIN32
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
#else
  std::signal(SIGINT, OnTerminationSignal);
  std::signal(SIGTERM, OnTerminationSignal);
#endif
}

// Converts one file and reports it; true when it was converted.
bool ConvertOne(const std::string& argument, const vorkelan::cli::Choice& choice) {
  // Names are bytes on POSIX; passing them on unchanged keeps names that
  // are not UTF-8 working. On Windows the arguments were made UTF-8 from the
  // wide command line.
#ifdef _WIN32
  const std::filesystem::path file = std::filesystem::u8path(argument);
#else
  const std::filesystem::path file(argument);
#endif
  vorkelan::ConvertOptions options;
  if (choice.date) {
    const vorkelan::CivilDate date = *choice.date;
    options.today = [date] { return date; };
  }
  const vorkelan::ConvertResult result = vorkelan::ConvertFile(file, options);
  switch (result.outcome) {
    case vorkelan::ConvertOutcome::Converted:
      if (!choice.quiet) {
        std::printf("%s: %s\n", argument.c_str(), kConverted);
        std::fflush(stdout);
      }
      return true;
    case vorkelan::ConvertOutcome::ReadFailed:
    case vorkelan::ConvertOutcome::WriteFailed: {
      const char* message =
          result.outcome == vorkelan::ConvertOutcome::ReadFailed ? kReadFailed : kWriteFailed;
      std::fprintf(stderr, "%s: %s %s\n", argument.c_str(), message,
                   result.status.Describe().c_str());
      return false;
    }
  }
  return false;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vorkelan-convert: %s\n%s", message.c_str(), kShortUsage);
  return 2;
}

int Run(const std::vector<std::string>& arguments) {
  const vorkelan::cli::Parsed parsed = vorkelan::cli::ParseArguments(arguments);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const vorkelan::cli::Choice& choice = parsed.choice;
  switch (choice.action) {
    case vorkelan::cli::Choice::Action::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case vorkelan::cli::Choice::Action::kVersion:
      std::printf("vorkelan-convert %s\n", VORKELAN_VERSION);
      return 0;
    case vorkelan::cli::Choice::Action::kConvert:
      break;
  }
  if (choice.files.empty()) return UsageError("chybí SOUBOR");

  InstallSignalHandlers();
  bool all_converted = true;
  for (const std::string& file : choice.files) {
    all_converted = ConvertOne(file, choice) && all_converted;
  }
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
