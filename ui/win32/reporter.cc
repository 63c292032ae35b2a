#include "reporter.h"

#include <string>
#include <string_view>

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

// The hook that names a question box's buttons in Czech as the box comes up:
// MessageBoxW names them in the system's language. One box at a time on a
// thread.
thread_local HHOOK t_naming_hook = nullptr;

LRESULT CALLBACK NameButtons(int code, WPARAM wparam, LPARAM lparam) {
  const LRESULT next = CallNextHookEx(nullptr, code, wparam, lparam);
  if (code != HCBT_ACTIVATE || t_naming_hook == nullptr) return next;
  const HWND box = reinterpret_cast<HWND>(wparam);
  wchar_t kind[16] = {};
  GetClassNameW(box, kind, 16);
  // Some other window of the thread, activated first.
  if (std::wstring_view(kind) != L"#32770" || GetDlgItem(box, IDYES) == nullptr) return next;
  SetDlgItemTextW(box, IDYES, L"&Ano");
  SetDlgItemTextW(box, IDNO, L"&Ne");
  UnhookWindowsHookEx(t_naming_hook);
  t_naming_hook = nullptr;
  return next;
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
  t_naming_hook = SetWindowsHookExW(WH_CBT, NameButtons, nullptr, GetCurrentThreadId());
  // No is the default: a file refused would be damaged by converting it,
  // so a hasty Enter must leave it alone. A warning, as its title says.
  const int answer =
      MessageBoxW(owner_, BoxText(question).c_str(), Wide(ui::Title(question.kind)).c_str(),
                  MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SETFOREGROUND);
  if (t_naming_hook != nullptr) UnhookWindowsHookEx(t_naming_hook);
  t_naming_hook = nullptr;
  return answer == IDYES;
}

}  // namespace win32
}  // namespace vorkelan
