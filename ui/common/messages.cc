#include "common/messages.h"

#include <initializer_list>

#include "common/texts.h"

namespace vorkelan {
namespace ui {

namespace {

// Sentences beneath a headline, one a line, the empty ones left out.
std::string Lines(std::initializer_list<std::string_view> sentences) {
  std::string detail;
  for (const std::string_view sentence : sentences) {
    if (sentence.empty()) continue;
    if (!detail.empty()) detail += "\n";
    detail += sentence;
  }
  return detail;
}

}  // namespace

std::string_view Title(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return "Varování";
    case MessageKind::kError:
      return "Chyba";
    case MessageKind::kInformation:
      break;
  }
  return "Informace";
}

Message NoFileMessage() {
  return {MessageKind::kWarning, "Nejprve vyberte soubor !", std::string()};
}

ProgressWords WordsFor(Phase phase, bool stopping, bool closing) {
  if (phase == Phase::kWriting) {
    // Stopped now, the file would hold part of the new contents and part of
    // the old until the next run completed it.
    return {"Do souboru se zapisuje nový obsah…",
            closing ? "Okno se zavře, až bude soubor zapsán."
                    : "Zrušit nelze, soubor se právě přepisuje."};
  }
  if (stopping) {
    return {"Konverze se zastavuje…", closing ? "Okno se zavře, jakmile se zastaví." : ""};
  }
  return {kProgressText, closing ? "Okno se zavře, až konverze skončí." : ""};
}

Message OutcomeMessage(const ConvertResult& result) {
  const std::string_view headline = OutcomeHeadline(result.outcome);
  switch (result.outcome) {
    case ConvertOutcome::Converted:
      // What the call did was finish an earlier, cut-off conversion; the
      // lines were not converted again.
      if (result.completed_cut_off) {
        return Message{MessageKind::kInformation, std::string(CompletedCutOffSentence()),
                       std::string()};
      }
      return Message{MessageKind::kInformation, std::string(headline), std::string()};
    case ConvertOutcome::Cancelled:
      return Message{MessageKind::kInformation, std::string(headline),
                     result.status.reason()};
    case ConvertOutcome::ReadFailed:
    case ConvertOutcome::WriteFailed:
      break;
  }
  // Where the new contents of a rewrite cut off wait, or are kept, is in the
  // status's detail; the user needs it to find them.
  const std::string reason =
      result.cut_off_pending.empty() ? result.status.reason() : result.status.Describe();
  return Message{MessageKind::kError, std::string(headline),
                 Lines({reason, SaysUnchanged(result) ? UnchangedSentence() : ""})};
}

std::optional<Message> CutOffMessage(const ConvertResult& result) {
  if (!result.completed_cut_off && result.cut_off_pending.empty()) return std::nullopt;
  return OutcomeMessage(result);
}

Message RefusedQuestion(const ConvertResult& result) {
  return {MessageKind::kWarning, result.status.reason(),
          Lines({UnchangedSentence(), result.status.ForcingDoes(), "Převést přesto?"})};
}

Message OnlyOldQuestion(const ConvertResult& result) {
  return {MessageKind::kWarning, result.status.reason(),
          Lines({UnchangedSentence(), "Řádky, které už jsou v novém tvaru, zůstanou, jak jsou.",
                 "Převést jen řádky ve starém tvaru?"})};
}

Message NoSuchFileMessage(std::string_view name) {
  return {MessageKind::kWarning, "Soubor neexistuje.", std::string(name)};
}

Message NotAFileMessage(std::string_view name) {
  return {MessageKind::kWarning, "Není to obyčejný soubor.", std::string(name)};
}

bool AsksForUsage(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h");
}

std::string WindowUsage() {
  return std::string("Použití: vorkelan [SOUBOR]\n"
                     "Otevře okno, které převede soubor s položkami do nového tvaru řádků.\n"
                     "Zadaný SOUBOR bude v okně vybraný, jako by byl zvolen tlačítkem „") +
         kButton1Text +
         "“.\n"
         "Soubory z příkazového řádku převádí program vorkelan-convert.\n";
}

Message OneFileOnlyMessage() {
  return {MessageKind::kWarning, "Vyberte jen jeden soubor.", std::string()};
}

}  // namespace ui
}  // namespace vorkelan
