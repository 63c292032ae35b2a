#include "common/messages.h"

namespace vorkelan {
namespace ui {

namespace {

constexpr std::string_view kUnchanged = "Soubor zůstal beze změny.";

// What a successful conversion says beneath its headline, one sentence a
// line; every sentence a success adds joins here.
std::string SuccessDetail(const ConvertResult& result) {
  std::string detail;
  auto add = [&detail](const std::string& sentence) {
    if (sentence.empty()) return;
    if (!detail.empty()) detail += "\n";
    detail += sentence;
  };
  add(result.warning.reason());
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

Message OutcomeMessage(const ConvertResult& result) {
  const std::string_view headline = OutcomeHeadline(result.outcome);
  switch (result.outcome) {
    case ConvertOutcome::Converted:
      return Message{MessageKind::kInformation, std::string(headline), SuccessDetail(result)};
    case ConvertOutcome::Cancelled:
      return Message{MessageKind::kInformation, std::string(headline),
                     result.status.reason()};
    case ConvertOutcome::ReadFailed:
    case ConvertOutcome::WriteFailed:
      break;
  }
  std::string detail = result.status.reason();
  if (!result.changed) detail += "\n" + std::string(kUnchanged);
  return Message{MessageKind::kError, std::string(headline), std::move(detail)};
}

Message RefusedQuestion(const ConvertResult& result) {
  return {MessageKind::kWarning, result.status.reason(),
          std::string(kUnchanged) + "\nPřevést přesto?"};
}

Message NoSuchFileMessage(std::string_view name) {
  return {MessageKind::kWarning, "Soubor neexistuje.", std::string(name)};
}

Message OneFileOnlyMessage() {
  return {MessageKind::kWarning, "Vyberte jen jeden soubor.", std::string()};
}

}  // namespace ui
}  // namespace vorkelan
