#include "reporter.h"

#include <string>

#include "text.h"

namespace vorkelan {
namespace win32 {
namespace {

// The headline, and the detail beneath it after a blank line.
std::wstring BoxText(const ui::Message& message) {
  std::string text = message.text;
  if (!message.detail.empty()) text += "\n\n" + message.detail;
  return Wide(text);
}

}  // namespace

void MessageBoxReporter::Report(const ui::Message& message) {
  UINT icon = MB_ICONINFORMATION;
  if (message.kind == ui::MessageKind::kWarning) icon = MB_ICONWARNING;
  if (message.kind == ui::MessageKind::kError) icon = MB_ICONERROR;
  MessageBoxW(owner_, BoxText(message).c_str(), Wide(ui::Title(message.kind)).c_str(),
              MB_OK | icon | MB_SETFOREGROUND);
}

bool MessageBoxReporter::Ask(const ui::Message& question) {
  // No is the default: a file refused would be damaged by converting it,
  // so a hasty Enter must leave it alone.
  return MessageBoxW(owner_, BoxText(question).c_str(),
                     Wide(ui::Title(question.kind)).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
}

}  // namespace win32
}  // namespace vorkelan
