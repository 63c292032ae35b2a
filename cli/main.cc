// vorkelan-convert: converts item files from the command line: in place,
// into a new file or as a filter, or only checks them.
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <libintl.h>
#endif

#include <cerrno>
#else
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#endif

#include "options.h"
#include "progress.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"

namespace {

constexpr char kUsage[] =
    "Použití: vorkelan-convert [PŘEPÍNAČE] [-b] [--] SOUBOR...\n"
    "        vorkelan-convert [PŘEPÍNAČE] -o NOVÝ STARÝ\n"
    "        vorkelan-convert [PŘEPÍNAČE] -\n"
    "        vorkelan-convert --check SOUBOR...\n"
    "        vorkelan-convert --complete SOUBOR -o NOVÝ\n"
    "Převede každý SOUBOR s položkami na místě do nového tvaru řádků.\n"
    "Soubor, který už je celý v novém tvaru, nechá, jak je, a ohlásí to na\n"
    "standardním výstupu jako úspěch, takže dávku lze spustit znovu; s -o\n"
    "a - ho zapíše beze změny.\n"
    "Soubor, který by převodem přišel o data (není to soubor položek, je\n"
    "v UTF-8, text za posledním středníkem, řádky v obou tvarech, ...),\n"
    "odmítne a řekne, co by s ním převod přesto udělal. Soubor, který má\n"
    "jiný program uzamčený nebo otevřený v LibreOffice, odmítne vždy.\n"
    "Soubor napůl přepsaný přerušenou konverzí na místě nejprve dokončí; jeho\n"
    "kopii odmítne. Kde souborový systém nenese rozšířené atributy, nepozná\n"
    "ho pod jménem v jiné složce při převodu jiným uživatelem (docs/safety.md).\n"
    "\n"
    "  -o, --output NOVÝ      převede STARÝ do souboru NOVÝ a STARÝ nechá beze\n"
    "                         změny; existující NOVÝ nahradí jako cp (zachová\n"
    "                         jeho práva, vlastníka a skupinu, odkaz sleduje);\n"
    "                         NOVÝ nesmí být týž soubor jako STARÝ:\n"
    "                           vorkelan-convert -o nove.csv stare.csv\n"
    "  -                      jako SOUBOR: čte standardní vstup a převedené řádky\n"
    "                         píše průběžně na standardní výstup; při chybě\n"
    "                         (řádek se středníkem na začátku) skončí s kódem 1,\n"
    "                         ale co už bylo vypsáno, nelze vzít zpět:\n"
    "                           vorkelan-convert - <stare.csv >nove.csv\n"
    "  -c, --check            soubory jen přečte a zkontroluje, nic nezapíše;\n"
    "                         vypíše počet řádků, nebo první řádek začínající\n"
    "                         středníkem a jeho číslo:\n"
    "                           vorkelan-convert --check *.csv\n"
    "      --complete SOUBOR  nový obsah přerušené konverze souboru SOUBOR zapíše\n"
    "                         do souboru NOVÝ (jako -o); změnil-li se SOUBOR od\n"
    "                         ní, zůstane SOUBOR odmítnut, dokud ho NOVÝ nenahradí:\n"
    "                           vorkelan-convert --complete polozky.csv -o nove.csv\n"
    "      --only-old         převede jen řádky ve starém tvaru a řádky už\n"
    "                         v novém tvaru ponechá bajt po bajtu, jak jsou;\n"
    "                         soubor s řádky v obou tvarech tak skončí celý\n"
    "                         v novém:\n"
    "                           vorkelan-convert --only-old polozky.csv\n"
    "  -b, --backup[=PŘÍPONA] před změnou uloží původní obsah do SOUBOR.bak\n"
    "                         (nebo SOUBOR s PŘÍPONOU) se stejným vlastníkem,\n"
    "                         skupinou a právy; existující zálohu nahradí:\n"
    "                           vorkelan-convert --backup=.puvodni polozky.csv\n"
    "  -f, --force            převede i soubor, který by jinak odmítl nebo\n"
    "                         nechal (už je převeden, je v UTF-8, text za\n"
    "                         posledním středníkem, ...), podle obvyklých\n"
    "                         pravidel:\n"
    "                           vorkelan-convert -f polozky.csv\n"
    "  -d, --date RRRR-MM-DD  do každého řádku zapíše číslo tohoto dne místo\n"
    "                         dnešního, např. pro zopakování převodu:\n"
    "                           vorkelan-convert -d 2026-03-01 polozky.csv\n"
    "  -q, --quiet            nevypisuje řádky o úspěchu, jen chyby:\n"
    "                           vorkelan-convert -q *.csv\n"
    "  -h, --help             vypíše tuto nápovědu: vorkelan-convert -h\n"
    "  -V, --version          vypíše verzi: vorkelan-convert -V\n"
    "  --                     konec přepínačů, dál jen soubory:\n"
    "                           vorkelan-convert -- -divny-nazev.csv\n"
    "\n"
    "Návratový kód: 0 vše převedeno (zkontrolováno) nebo už bylo převedeno,\n"
    "1 některý soubor se nepodařilo převést (neprošel kontrolou), 2 chybné\n"
    "použití.\n";

// The first lines of the usage, after a usage error.
constexpr char kShortUsage[] =
    "Použití: vorkelan-convert [PŘEPÍNAČE] [-b] [--] SOUBOR...\n"
    "Nápovědu vypíše vorkelan-convert --help.\n";

constexpr char kStandardInput[] = "standardní vstup";
constexpr char kStandardOutput[] = "standardní výstup";

// Standard streams that were closed when the program started. They are
// opened on the null device instead, so that no file the program opens can
// take their place and receive its messages.
bool g_input_closed = false;
bool g_output_closed = false;

// Names are bytes on POSIX; passing them on unchanged keeps names that are
// not UTF-8 working. On Windows the arguments were made UTF-8 from the wide
// command line.
std::filesystem::path PathOf(const std::string& argument) {
#ifdef _WIN32
  return std::filesystem::u8path(argument);
#else
  return std::filesystem::path(argument);
#endif
}

vorkelan::ConvertOptions OptionsOf(const vorkelan::cli::Choice& choice) {
  vorkelan::ConvertOptions options;
  options.force = choice.force;
  options.only_old = choice.only_old;
  options.backup_suffix = choice.backup_suffix;
  if (choice.date) {
    const vorkelan::CivilDate date = *choice.date;
    options.today = [date] { return date; };
  }
  return options;
}

// A line on standard output for a file that went well.
void ReportSuccess(const vorkelan::cli::Choice& choice, const std::string& line) {
  if (choice.quiet) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Converted(const std::string& name) {
  return name + ": " + std::string(vorkelan::OutcomeHeadline(vorkelan::ConvertOutcome::Converted));
}

vorkelan::ConvertResult Failed(vorkelan::ConvertOutcome outcome, vorkelan::Status status) {
  vorkelan::ConvertResult result;
  result.outcome = outcome;
  result.status = std::move(status);
  return result;
}

constexpr char kForceHint[] = "Převést přesto lze s přepínačem --force.";
constexpr char kOnlyOldHint[] = "Převést jen řádky ve starém tvaru lze s přepínačem --only-old.";

// `unchanged`: the sentence that says what stayed as it was, where that is
// true; nullptr where there is nothing to say it of (standard streams).
void ReportFailure(const std::string& name, const vorkelan::ConvertResult& result,
                   const char* after = nullptr,
                   const char* unchanged = vorkelan::UnchangedSentence().data()) {
  // A refusal is no failure to read: its reason says it all.
  std::string message = result.status.refused()
                            ? result.status.Describe()
                            : std::string(vorkelan::OutcomeHeadline(result.outcome)) + " " +
                                  result.status.Describe();
  if (unchanged != nullptr && vorkelan::SaysUnchanged(result)) {
    message += std::string(" ") + unchanged;
  }
  if (after != nullptr) message += std::string(" ") + after;
  if (result.status.refused()) {
    if (result.status.kind() == vorkelan::ErrorKind::kMixedLayouts) {
      message += std::string(" ") + kOnlyOldHint;
    }
    // What --force would do comes right after it.
    message += std::string(" ") + kForceHint + " " + result.status.ForcingDoes();
  }
  std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
}

// A file wholly in the new layout already is done: batches may be run again.
bool AlreadyConverted(const vorkelan::Status& status) {
  return status.kind() == vorkelan::ErrorKind::kAlreadyConverted;
}

// What became of the backup, after the file's own line: where it is, and
// that it replaced an older one; empty where none was kept. Beside a link's
// file, by that file's whole name.
std::string BackupWords(const std::string& argument, const vorkelan::cli::Choice& choice,
                        const vorkelan::ConvertResult& result) {
  if (!result.backup_kept) return {};
  const std::string beside = argument + choice.backup_suffix;
  std::error_code ignored;
  std::string words = " Záloha: ";
  if (std::filesystem::equivalent(PathOf(beside), result.backup, ignored)) {
    words += beside;
  } else {
#ifdef _WIN32
    words += result.backup.u8string();
#else
    words += result.backup.string();
#endif
  }
  if (result.backup_replaced) words += " (nahradila starší zálohu)";
  return words;
}

bool ConvertInPlace(const std::string& argument, const vorkelan::cli::Choice& choice) {
  // Ctrl-C once the file changes ends the program after its line.
  vorkelan::ReportBeforeEnding report;
  vorkelan::cli::ProgressLine progress(
      argument, vorkelan::cli::StandardErrorIsTerminal() ? stderr : nullptr);
  vorkelan::ConvertOptions options = OptionsOf(choice);
  options.report = &report;
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.Update(done, total);
  };
  options.copy_progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.Copying(done, total);
  };
  const vorkelan::ConvertResult result = vorkelan::ConvertFile(PathOf(argument), options);
  progress.Clear();
  if (result.outcome == vorkelan::ConvertOutcome::Converted) {
    ReportSuccess(choice, result.completed_cut_off
                              ? argument + ": " + std::string(vorkelan::CompletedCutOffSentence())
                              : Converted(argument) + BackupWords(argument, choice, result));
    return true;
  }
  if (AlreadyConverted(result.status)) {
    ReportSuccess(choice, argument + ": " + result.status.reason() + " " +
                              std::string(vorkelan::UnchangedSentence()));
    return true;
  }
  std::string after = BackupWords(argument, choice, result);
  if (!after.empty()) after.erase(0, 1);  // made, before a later failure
  if (result.status.kind() == vorkelan::ErrorKind::kNotFound && argument == choice.suffix_apart) {
    after = "Příponu zálohy zadejte jako --backup=" + argument + ".";
  }
  ReportFailure(argument, result, after.empty() ? nullptr : after.c_str(),
                vorkelan::UnchangedSentence().data());
  return false;
}

// The command that completes the cut-off rewrite of `argument`.
std::string CompletingCommand(const std::string& argument) {
  return "Dokončit ji lze příkazem: vorkelan-convert " + argument;
}

// For a file whose rewrite in place was cut off and waits to be completed,
// the command that completes it; empty for any other `status`.
std::string HowToComplete(const std::string& argument, const vorkelan::Status& status) {
  if (status.kind() != vorkelan::ErrorKind::kCutOffWaits) return {};
  return CompletingCommand(argument);
}

bool CompleteIntoNewFile(const vorkelan::cli::Choice& choice) {
  const std::string& file = choice.complete;
  vorkelan::ReportBeforeEnding report;  // as for a conversion into a new file
  vorkelan::ConvertOptions options = OptionsOf(choice);
  options.report = &report;
  const vorkelan::ConvertResult result =
      vorkelan::CompleteCutOffToFile(PathOf(file), PathOf(choice.output), options);
  if (result.outcome != vorkelan::ConvertOutcome::Converted) {
    const bool read = result.outcome == vorkelan::ConvertOutcome::ReadFailed;
    if (read && result.status.kind() == vorkelan::ErrorKind::kNoCutOff) {
      // Nothing failed to be read: there was nothing to write out.
      std::fprintf(stderr, "%s: %s %s\n", file.c_str(), result.status.reason().c_str(),
                   vorkelan::UnchangedSentence().data());
      return false;
    }
    // A failure to read the pending file is its own; it is named by it,
    // and what changed it is not this program's to tell.
    const bool pending = read && !result.cut_off_pending.empty() &&
                         result.status.file() == result.cut_off_pending;
    ReportFailure(pending ? result.cut_off_pending.u8string() : read ? file : choice.output,
                  result, nullptr,
                  pending ? nullptr
                  : result.status.kind() == vorkelan::ErrorKind::kSameFile
                      ? "Oba soubory zůstaly beze změny."
                      : vorkelan::UnchangedSentence().data());
    return false;
  }
  std::string line = choice.output + ": Nový obsah z přerušené konverze souboru " + file +
                     " byl zapsán.";
  if (result.cut_off_released) {
    line += " Soubor " + file + " se od ní změnil a zůstává napůl přepsaný; jeho převod bude "
            "odmítán, dokud ho soubor " + choice.output + " nenahradí.";
  } else if (result.release_failure.ok()) {
    line += " Soubor " + file + " je stále takový, jak ho přerušená konverze zanechala. " +
            CompletingCommand(file);
  }
  ReportSuccess(choice, line);
  if (!result.release_failure.ok()) {
    std::fprintf(stderr, "%s: Záznam o přerušené konverzi se ze souboru nepodařilo odstranit, "
                 "jeho převod proto zůstává odmítnut. %s\n",
                 file.c_str(), result.release_failure.Describe().c_str());
    return false;
  }
  return true;
}

bool ConvertToNewFile(const vorkelan::cli::Choice& choice) {
  const std::string& old_file = choice.files.front();
  vorkelan::ReportBeforeEnding report;  // as for a file in place
  vorkelan::cli::ProgressLine progress(
      choice.output, vorkelan::cli::StandardErrorIsTerminal() ? stderr : nullptr);
  vorkelan::ConvertOptions options = OptionsOf(choice);
  options.report = &report;
  options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.Update(done, total);
  };
  options.copy_progress = [&progress](std::uint64_t done, std::uint64_t total) {
    progress.Copying(done, total);
  };
  const vorkelan::ConvertResult result =
      vorkelan::ConvertToFile(PathOf(old_file), PathOf(choice.output), options);
  progress.Clear();
  if (result.outcome == vorkelan::ConvertOutcome::Converted) {
    ReportSuccess(choice, result.already_converted
                              ? choice.output + ": Soubor " + old_file +
                                    " už je převeden do nového tvaru a do souboru " +
                                    choice.output + " byl zapsán beze změny."
                              : Converted(choice.output));
    return true;
  }
  const bool same = result.status.kind() == vorkelan::ErrorKind::kSameFile;
  const std::string& named =
      result.outcome == vorkelan::ConvertOutcome::ReadFailed ? old_file : choice.output;
  // Where the file named is half rewritten, converting it in place
  // completes it.
  const std::string completing = HowToComplete(named, result.status);
  ReportFailure(named, result, completing.empty() ? nullptr : completing.c_str(),
                same ? "Oba soubory zůstaly beze změny." : vorkelan::UnchangedSentence().data());
  return false;
}

bool Filter(const vorkelan::cli::Choice& choice) {
  std::unique_ptr<vorkelan::File> input;
  std::unique_ptr<vorkelan::File> output;
  vorkelan::Status status;
  if (g_input_closed) {
    status = vorkelan::Status(vorkelan::ErrorKind::kStreamClosed, kStandardInput);
  } else {
    status = vorkelan::OpenStandardStream(vorkelan::StandardStream::kInput,
                                          PathOf(kStandardInput), &input);
  }
  if (!status.ok()) {
    ReportFailure(kStandardInput, Failed(vorkelan::ConvertOutcome::ReadFailed, status), nullptr, nullptr);
    return false;
  }
  if (g_output_closed) {
    status = vorkelan::Status(vorkelan::ErrorKind::kStreamClosed, kStandardOutput);
  } else {
    status = vorkelan::OpenStandardStream(vorkelan::StandardStream::kOutput,
                                          PathOf(kStandardOutput), &output);
  }
  if (!status.ok()) {
    ReportFailure(kStandardOutput, Failed(vorkelan::ConvertOutcome::WriteFailed, status), nullptr,
                  nullptr);
    return false;
  }
  const vorkelan::ConvertResult result = vorkelan::ConvertStream(
      *input, PathOf(kStandardInput), *output, PathOf(kStandardOutput), OptionsOf(choice));
  switch (result.outcome) {
    case vorkelan::ConvertOutcome::Converted:
      // Standard output holds the data: the line goes where the others go.
      if (result.already_converted && !choice.quiet) {
        std::fprintf(stderr, "%s: Už je převeden do nového tvaru a na standardní výstup byl "
                     "zapsán beze změny.\n", kStandardInput);
      }
      return true;
    case vorkelan::ConvertOutcome::ReadFailed:
      // Refused for a cut-off rewrite, it wrote nothing.
      ReportFailure(kStandardInput, result,
                    result.cut_off_pending.empty()
                        ? "Co už bylo zapsáno na standardní výstup, zůstává tam."
                        : nullptr,
                    nullptr);
      return false;
    case vorkelan::ConvertOutcome::WriteFailed:
    case vorkelan::ConvertOutcome::Cancelled:
      ReportFailure(kStandardOutput, result, nullptr, nullptr);
      return false;
  }
  return false;
}

bool Check(const std::string& argument, const vorkelan::cli::Choice& choice) {
  const vorkelan::CheckResult result = vorkelan::CheckFile(PathOf(argument), OptionsOf(choice));
  if (result.status.ok()) {
    ReportSuccess(choice, argument + ": v pořádku, " +
                              vorkelan::CzechCount(result.lines, "řádek", "řádky", "řádků") + ".");
    return true;
  }
  if (!result.cut_off_pending.empty()) {
    // Not the file's lines: an earlier conversion's, cut off part-way.
    std::string message = result.status.Describe();
    const std::string completing = HowToComplete(argument, result.status);
    if (!completing.empty()) message += " " + completing;
    std::fprintf(stderr, "%s: %s\n", argument.c_str(), message.c_str());
    return false;
  }
  if (AlreadyConverted(result.status)) {
    ReportSuccess(choice, argument + ": " + result.status.reason());
    return true;
  }
  if (result.status.kind() == vorkelan::ErrorKind::kSemicolonLine) {
    // The line itself, cut short where it is long, quoted as every message
    // quotes a line: it is the file's bytes, which could hold anything.
    const std::string line = vorkelan::Excerpt(result.line, false, 200);
    std::string reason = result.status.reason();
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    std::fprintf(stderr, "%s: %s: %s\n", argument.c_str(), reason.c_str(), line.c_str());
    return false;
  }
  // Nothing is written: the sentence that the file stayed as it was would
  // say nothing.
  ReportFailure(argument, Failed(vorkelan::ConvertOutcome::ReadFailed, result.status), nullptr,
                nullptr);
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

  vorkelan::InstallSignalCleanup();
  bool all_well = true;
  switch (choice.mode) {
    case vorkelan::cli::Choice::Mode::kInPlace:
      for (const std::string& file : choice.files) all_well = ConvertInPlace(file, choice) && all_well;
      break;
    case vorkelan::cli::Choice::Mode::kNewFile:
      all_well = ConvertToNewFile(choice);
      break;
    case vorkelan::cli::Choice::Mode::kComplete:
      all_well = CompleteIntoNewFile(choice);
      break;
    case vorkelan::cli::Choice::Mode::kFilter:
      all_well = Filter(choice);
      break;
    case vorkelan::cli::Choice::Mode::kCheck:
      for (const std::string& file : choice.files) all_well = Check(file, choice) && all_well;
      break;
  }
  // Lines of success that could not be written are a failure too: a script
  // reading them would miss them.
  const bool reported = choice.mode == vorkelan::cli::Choice::Mode::kFilter || choice.quiet ||
                        (!g_output_closed && std::fflush(stdout) == 0 && !std::ferror(stdout));
  if (!reported) {
    std::fprintf(stderr, "vorkelan-convert: %s: %s\n", kStandardOutput,
                 g_output_closed ? "Není otevřený, hlášení o výsledku nelze vypsat."
                                 : "Hlášení o výsledku se nepodařilo vypsat.");
    all_well = false;
  }
  return all_well ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
namespace {

std::string Utf8Of(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  }
  text.pop_back();  // the terminating NUL
  return text;
}

// No shell of Windows expands * and ?; its programs do it themselves, as
// the C runtime's wildcard expansion does: where the last part of a name
// holds one and names files or folders, it stands for them, each with the
// folder part as given, in the order of their names; where it names
// nothing, it stays as given. (The "?" of a "\\?\" prefix is none.)
void AddExpanded(const std::wstring& argument, std::vector<std::wstring>* into) {
  const std::size_t last_part = argument.find_last_of(L"\\/:") + 1;  // npos + 1 is 0
  const bool wild = argument.find_first_of(L"*?", last_part) != std::wstring::npos;
  std::vector<std::wstring> found;
  if (wild) {
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileExW(argument.c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") found.push_back(argument.substr(0, last_part) + name);
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
  }
  if (found.empty()) {
    into->push_back(argument);
    return;
  }
  std::sort(found.begin(), found.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  into->insert(into->end(), found.begin(), found.end());
}

// The arguments as the user typed them, in UTF-8, wildcards expanded: the
// narrow argv of Windows has only the ANSI code page, which can't hold
// every name.
std::vector<std::string> WideArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  std::vector<std::wstring> expanded;
  for (int i = 1; i < count; ++i) AddExpanded(wide[i], &expanded);
  LocalFree(wide);
  for (const std::wstring& argument : expanded) arguments.push_back(Utf8Of(argument));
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
namespace {

// REQUIRES: called before anything is opened.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) g_input_closed = true;
    if (fd == 1) g_output_closed = true;
    // The lowest free descriptor is this one.
    if (open("/dev/null", O_RDWR) != fd) std::_Exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();
  // The system's words in a reason (strerror) in the user's language, in
  // UTF-8 like the rest of the output. Numbers stay those of C.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
#ifdef __GLIBC__
  bind_textdomain_codeset("libc", "UTF-8");
#endif
  // A reader that stops reading ends the filter with a failure, not a
  // signal.
  std::signal(SIGPIPE, SIG_IGN);
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
