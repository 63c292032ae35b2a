// Vorkelan's window program on the Win32 API: `vorkelan [FILE]`.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "form1.h"
#include "text.h"

namespace {

HWND g_form = nullptr;
// Set once the window is gone and no conversion runs any more.
HANDLE g_finished = nullptr;

// Ctrl-C, Ctrl-Break, the console closing, logoff and shutdown, for a
// program started from a console: the window closes as if the user closed
// it, so a running conversion stops only where the item file is whole.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (g_form != nullptr) PostMessageW(g_form, WM_CLOSE, 0, 0);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For the others the system ends the process as soon as this returns.
  if (g_finished != nullptr) WaitForSingleObject(g_finished, INFINITE);
  return TRUE;
}

std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(wide[i]);
  LocalFree(wide);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // A window program has no console to write its usage on.
  std::vector<std::string> narrow;
  for (const std::wstring& argument : Arguments()) narrow.push_back(vorkelan::win32::Utf8(argument));
  if (vorkelan::ui::AsksForUsage(narrow)) {
    MessageBoxW(nullptr, vorkelan::win32::Wide(vorkelan::ui::WindowUsage()).c_str(), L"Vorkelan",
                MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  TForm1 Form1;
  if (!Form1.Create(instance)) {
    MessageBoxW(nullptr, L"Okno nelze vytvořit.", L"Chyba", MB_OK | MB_ICONERROR);
    return 1;
  }
  Form1.QuitOnDestroy();
  g_form = Form1.Handle();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  ShowWindow(Form1.Handle(), show);
  UpdateWindow(Form1.Handle());
  // A file given on the command line (Explorer's "Open with", "Send to")
  // is chosen at start, as if picked in the dialog.
  Form1.ChooseFromArguments(Arguments());

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, Enter and Space as on any dialog.
    if (Form1.Handle() != nullptr && IsDialogMessageW(Form1.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  g_form = nullptr;
  SetEvent(g_finished);
  return static_cast<int>(message.wParam);
}
