#include "form1.h"

#include <cderr.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "common/shorten.h"
#include "common/texts.h"

namespace vorkelan {
namespace win32 {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
  }
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        utf8.data(), size, nullptr, nullptr);
  }
  return utf8;
}

std::wstring ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, name.data(),
                                          static_cast<DWORD>(name.size()));
    if (size == 0) return std::wstring();
    if (size < name.size()) {
      name.resize(size);
      break;
    }
    name.resize(name.size() * 2);  // cut short: try again with more room
  }
  const std::size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : name.substr(0, slash + 1);
}

std::wstring ExistingFile(const std::wstring& name) {
  if (name.empty()) return std::wstring();
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return std::wstring();
  full.resize(got);
  // Beyond MAX_PATH the system takes a name only in its \\?\ form.
  std::wstring asked = full;
  if (asked.size() >= MAX_PATH && asked.rfind(L"\\\\?\\", 0) != 0 &&
      asked.rfind(L"\\\\.\\", 0) != 0) {
    asked = asked.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + asked.substr(2)
                                           : L"\\\\?\\" + asked;
  }
  const DWORD attributes = GetFileAttributesW(asked.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::wstring();
  }
  return full;
}

namespace {

// The headline, and the detail beneath it after a blank line.
std::wstring BoxText(const ui::Message& message) {
  std::string text = message.text;
  if (!message.detail.empty()) text += "\n\n" + message.detail;
  return Wide(text);
}

}  // namespace

void MessageBoxReporter::Report(HWND owner, const ui::Message& message) {
  UINT icon = MB_ICONINFORMATION;
  if (message.kind == ui::MessageKind::kWarning) icon = MB_ICONWARNING;
  if (message.kind == ui::MessageKind::kError) icon = MB_ICONERROR;
  MessageBoxW(owner, BoxText(message).c_str(), Wide(ui::Title(message.kind)).c_str(),
              MB_OK | icon | MB_SETFOREGROUND);
}

bool MessageBoxReporter::Ask(HWND owner, const ui::Message& question) {
  // No is the default: a file refused would be damaged by converting it,
  // so a hasty Enter must leave it alone.
  return MessageBoxW(owner, BoxText(question).c_str(),
                     Wide(ui::Title(question.kind)).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
}

ConvertJob LibraryConvertJob() {
  ConvertJob job;
  job.run = [](const std::filesystem::path& path, const ConvertControl& control) {
    ConvertOptions options;
    options.progress = control.progress;
    options.cancel = control.cancel;
    options.force = control.force;
    return ConvertFile(path, options);
  };
  job.can_cancel = true;
  return job;
}

}  // namespace win32
}  // namespace vorkelan

namespace {

namespace ui = vorkelan::ui;
using vorkelan::win32::Wide;

constexpr wchar_t kClassName[] = L"TForm1";
constexpr UINT_PTR kProgressTimer = 1;
// Room for the longest path the system knows, \\?\ names included.
constexpr DWORD kPathBuffer = 32768;

constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU |
                             WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

// Progress1 and Cancel1, below the buttons where Label1 is otherwise.
constexpr int kProgressLeft = 10, kProgressTop = 46, kProgressWidth = 150,
              kProgressHeight = 19;
constexpr int kCancelLeft = 171, kCancelTop = 43, kCancelWidth = 75;

// Calls of Windows 10 and later, looked up so that the program still
// starts on Windows 7 and 8.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT DpiOf(HWND hwnd) {
  static const auto get_dpi = User32<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr && hwnd != nullptr) {
    const UINT dpi = get_dpi(hwnd);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

RECT FrameFor(int client_width, int client_height, UINT dpi) {
  RECT rect{0, 0, client_width, client_height};
  static const auto adjust = User32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (adjust == nullptr || !adjust(&rect, kFormStyle, FALSE, kFormExStyle, dpi)) {
    AdjustWindowRectEx(&rect, kFormStyle, FALSE, kFormExStyle);
  }
  return rect;
}

std::u16string_view AsU16(std::wstring_view s) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
  return std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

// "CSV soubor\0*.csv\0všechny soubory\0*.*\0\0"
std::wstring FilterList() {
  std::wstring list;
  for (const char* part : {ui::kCsvFilterName, ui::kCsvFilterPattern,
                           ui::kAllFilterName, ui::kAllFilterPattern}) {
    list += Wide(part);
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

}  // namespace

// Tells the window how far the conversion is, on the conversion's thread.
class TForm1::Progress final {
 public:
  explicit Progress(HWND form) : form_(form) {}

  void Report(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return;
    const std::uint64_t permille = done >= total ? 1000 : done * 1000 / total;
    if (permille == last_) return;  // the window needs to hear only changes
    last_ = permille;
    PostMessageW(form_, kProgressMessage, static_cast<WPARAM>(permille), 0);
  }

 private:
  HWND form_;
  std::uint64_t last_ = ~std::uint64_t{0};
};

TForm1::TForm1(vorkelan::win32::FormSeams seams) : seams_(std::move(seams)) {
  if (seams_.reporter == nullptr) {
    own_reporter_ = std::make_unique<vorkelan::win32::MessageBoxReporter>();
    seams_.reporter = own_reporter_.get();
  }
  if (!seams_.open_dialog) {
    seams_.open_dialog = [](OPENFILENAMEW& dialog) {
      return GetOpenFileNameW(&dialog) != FALSE;
    };
  }
  if (!seams_.convert.run) seams_.convert = vorkelan::win32::LibraryConvertJob();
}

TForm1::~TForm1() {
  if (form_ != nullptr) DestroyWindow(form_);
  JoinWorker();
  if (font_ != nullptr) DeleteObject(font_);
}

bool TForm1::Create(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  if (!GetClassInfoExW(instance, kClassName, &window_class)) {
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.hIcon = static_cast<HICON>(LoadImageW(
        instance, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
        GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(
        instance, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    if (RegisterClassExW(&window_class) == 0) return false;
  }

  form_ = CreateWindowExW(kFormExStyle, kClassName, Wide(ui::kFormTitle).c_str(),
                          kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                          nullptr, instance, this);
  if (form_ == nullptr) return false;

  auto child = [this, instance](const wchar_t* kind, const std::wstring& text,
                                DWORD style, int id) {
    return CreateWindowExW(0, kind, text.c_str(), WS_CHILD | style, 0, 0, 0, 0, form_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           instance, nullptr);
  };
  // Created in tab order.
  Button1 = child(L"BUTTON", Wide(ui::kButton1Text),
                  WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON | BS_NOTIFY, kButton1Id);
  Button2 = child(L"BUTTON", Wide(ui::kButton2Text),
                  WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, kButton2Id);
  // A path is never a mnemonic, and stays on one line.
  Label1 = child(L"STATIC", std::wstring(), WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX,
                 kLabel1Id);
  Progress1 = child(PROGRESS_CLASSW, std::wstring(), PBS_SMOOTH, kProgressId);
  Cancel1 = child(L"BUTTON", Wide(ui::kCancelText),
                  WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, kCancelId);
  if (Button1 == nullptr || Button2 == nullptr || Label1 == nullptr ||
      Progress1 == nullptr || Cancel1 == nullptr) {
    return false;
  }
  SendMessageW(Progress1, PBM_SETRANGE32, 0, 1000);

  ApplyDpi(DpiOf(form_));
  // Centred on the work area of the monitor it opens on.
  RECT frame;
  GetWindowRect(form_, &frame);
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(form_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(form_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  focus_ = Button1;
  FormCreate();
  return true;
}

void TForm1::FormCreate() { start_folder_ = vorkelan::win32::ProgramFolder(); }

void TForm1::ApplyDpi(UINT dpi) {
  dpi_ = dpi == 0 ? 96 : dpi;
  HFONT old = font_;
  // "MS Sans Serif" at -11 pixels for 96 dots per inch, scaled; the font
  // mapper takes the nearest face and size the system has.
  font_ = CreateFontW(MulDiv(ui::kFontHeight, static_cast<int>(dpi_), 96), 0, 0, 0,
                      FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                      L"MS Sans Serif");
  for (HWND control : {Button1, Button2, Label1, Cancel1}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  if (old != nullptr) DeleteObject(old);

  const int width = MulDiv(ui::kFormWidth, static_cast<int>(dpi_), 96);
  const int height = MulDiv(ui::kFormHeight, static_cast<int>(dpi_), 96);
  const RECT frame = FrameFor(width, height, dpi_);
  SetWindowPos(form_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame actually drawn may be another density's (Windows 8.1 scales
  // no frames): what counts is the client area.
  RECT client;
  GetClientRect(form_, &client);
  if (client.right != width || client.bottom != height) {
    SetWindowPos(form_, nullptr, 0, 0,
                 frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout();
}

void TForm1::Layout() {
  const int dpi = static_cast<int>(dpi_);
  auto place = [dpi](HWND control, int left, int top, int width, int height) {
    MoveWindow(control, MulDiv(left, dpi, 96), MulDiv(top, dpi, 96),
               MulDiv(width, dpi, 96), MulDiv(height, dpi, 96), TRUE);
  };
  place(Button1, ui::kButton1Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  place(Button2, ui::kButton2Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  place(Progress1, kProgressLeft, kProgressTop, kProgressWidth, kProgressHeight);
  place(Cancel1, kCancelLeft, kCancelTop, kCancelWidth, ui::kButtonHeight);
  ShowLabel();
}

int TForm1::LabelRoom() const {
  RECT client;
  GetClientRect(form_, &client);
  return client.right - 2 * MulDiv(ui::kLabelLeft, static_cast<int>(dpi_), 96);
}

int TForm1::TextWidth(std::wstring_view text) const {
  HDC dc = GetDC(Label1);
  if (dc == nullptr) return 0;
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(Label1, dc);
  return size.cx;
}

void TForm1::ShowLabel() {
  // Measured again at every density: the font's widths don't scale exactly.
  const std::u16string shown = ui::ShortenToFit(
      AsU16(label_text_), LabelRoom(), [this](std::u16string_view s) {
        return TextWidth(std::wstring_view(reinterpret_cast<const wchar_t*>(s.data()),
                                           s.size()));
      });
  const std::wstring text(shown.begin(), shown.end());
  SetWindowTextW(Label1, text.c_str());
  const int dpi = static_cast<int>(dpi_);
  MoveWindow(Label1, MulDiv(ui::kLabelLeft, dpi, 96), MulDiv(ui::kLabelTop, dpi, 96),
             TextWidth(text), MulDiv(ui::kLabelHeight, dpi, 96), TRUE);
}

void TForm1::ChooseFile(const std::wstring& path) {
  file_name_ = path;
  label_text_ = path;
  ShowLabel();
}

void TForm1::Tell(const ui::Message& message) { seams_.reporter->Report(form_, message); }

void TForm1::Button1Click() {
  if (busy_) return;
  std::vector<wchar_t> buffer(kPathBuffer, L'\0');
  file_name_.copy(buffer.data(), std::min<std::size_t>(file_name_.size(), kPathBuffer - 1));
  const std::wstring filters = FilterList();
  const std::wstring title = Wide(ui::kDialogTitle);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = form_;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = filter_index_;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = kPathBuffer;
  // Before the first choice the program's folder; then the dialog opens on
  // the file chosen last, which it is given in full.
  dialog.lpstrInitialDir = file_name_.empty() ? start_folder_.c_str() : nullptr;
  dialog.lpstrTitle = title.c_str();
  // The read-only check box stays (no OFN_HIDEREADONLY); its state is not
  // looked at. The current folder stays the program's own.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_NOCHANGEDIR;

  bool chosen = seams_.open_dialog(dialog);
  if (!chosen && !file_name_.empty() && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    // The last choice is a name the dialog can't take back (too long for
    // it): open in its folder instead.
    const std::wstring folder = file_name_.substr(0, file_name_.find_last_of(L'\\') + 1);
    buffer.assign(kPathBuffer, L'\0');
    dialog.lpstrInitialDir = folder.c_str();
    chosen = seams_.open_dialog(dialog);
  }
  if (!chosen || buffer[0] == L'\0') return;
  filter_index_ = dialog.nFilterIndex;
  ChooseFile(std::wstring(buffer.data()));
}

void TForm1::Button2Click() {
  if (busy_) return;
  if (file_name_.empty() || GetWindowTextLengthW(Label1) == 0) {
    Tell(ui::NoFileMessage());
    return;
  }
  StartConversion(false);
}

void TForm1::StartConversion(bool force) {
  busy_ = true;
  forced_ = force;
  closing_ = false;
  cancel_.store(false);
  EnableWindow(Button1, FALSE);
  EnableWindow(Button2, FALSE);
  SendMessageW(Progress1, PBM_SETPOS, 0, 0);
  progress_known_ = false;
  SetTimer(form_, kProgressTimer, ui::kProgressDelayMs, nullptr);
  progress_ = std::make_unique<Progress>(form_);
  vorkelan::win32::ConvertControl control;
  control.progress = [progress = progress_.get()](std::uint64_t done, std::uint64_t total) {
    progress->Report(done, total);
  };
  control.cancel = &cancel_;
  control.force = force;
  const std::filesystem::path path(file_name_);
  worker_ = std::thread([this, path, control, run = seams_.convert.run] {
    vorkelan::ConvertResult result;
    try {
      result = run(path, control);
    } catch (const std::bad_alloc&) {
      result.outcome = vorkelan::ConvertOutcome::WriteFailed;
      result.status = vorkelan::Status(vorkelan::ErrorKind::kNoMemory, path);
    } catch (...) {
      result.outcome = vorkelan::ConvertOutcome::WriteFailed;
      result.status = vorkelan::Status(vorkelan::ErrorKind::kOther, path);
    }
    result_ = std::move(result);
    PostMessageW(form_, kDoneMessage, 0, 0);
  });
}

void TForm1::CancelClick() {
  if (!busy_ || !seams_.convert.can_cancel) return;
  cancel_.store(true);
  EnableWindow(Cancel1, FALSE);
}

void TForm1::ShowProgress(bool shown) {
  if (shown) {
    EnableWindow(Cancel1, seams_.convert.can_cancel && !cancel_.load());
    if (!progress_known_) {
      // Nothing heard yet of how far it is: a bar that shows it is working.
      SetWindowLongPtrW(Progress1, GWL_STYLE,
                        GetWindowLongPtrW(Progress1, GWL_STYLE) | PBS_MARQUEE);
      SendMessageW(Progress1, PBM_SETMARQUEE, TRUE, 30);
    }
    ShowWindow(Label1, SW_HIDE);
    ShowWindow(Progress1, SW_SHOWNA);
    ShowWindow(Cancel1, SW_SHOWNA);
    if (seams_.convert.can_cancel) SetFocus(Cancel1);
  } else {
    ShowWindow(Progress1, SW_HIDE);
    SendMessageW(Progress1, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(Progress1, GWL_STYLE,
                      GetWindowLongPtrW(Progress1, GWL_STYLE) & ~LONG_PTR{PBS_MARQUEE});
    ShowWindow(Cancel1, SW_HIDE);
    ShowWindow(Label1, SW_SHOWNA);
  }
}

void TForm1::JoinWorker() {
  if (!worker_.joinable()) return;
  cancel_.store(true);
  worker_.join();
  busy_ = false;
}

void TForm1::Finished() {
  if (!busy_) return;
  worker_.join();
  busy_ = false;
  KillTimer(form_, kProgressTimer);
  ShowProgress(false);
  EnableWindow(Button1, TRUE);
  EnableWindow(Button2, TRUE);
  if (closing_) {
    DestroyWindow(form_);
    return;
  }
  SetFocus(Button2);
  if (result_.status.refused() && !forced_) {
    // Converting it would damage it; the user may know better.
    const bool yes = seams_.reporter->Ask(form_, ui::RefusedQuestion(result_));
    // The box is modal but the window may still have been told to close.
    if (yes && form_ != nullptr && !busy_) StartConversion(true);
    return;
  }
  Tell(ui::OutcomeMessage(result_));
}

void TForm1::DroppedFiles(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::wstring name;
  if (count == 1) {
    name.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
    name.resize(DragQueryFileW(drop, 0, name.data(), static_cast<UINT>(name.size())));
  }
  DragFinish(drop);
  if (busy_) return;
  if (count != 1) {
    Tell(ui::OneFileOnlyMessage());
    return;
  }
  const std::wstring file = vorkelan::win32::ExistingFile(name);
  if (file.empty()) {
    Tell(ui::NoSuchFileMessage(vorkelan::win32::Utf8(name)));
    return;
  }
  ChooseFile(file);
}

void TForm1::Activated(bool active) {
  if (!active) {
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(form_, focus)) focus_ = focus;
    return;
  }
  HWND focus = focus_;
  if (focus == nullptr || !IsWindowVisible(focus) || !IsWindowEnabled(focus)) {
    focus = IsWindowEnabled(Button1) ? Button1 : form_;
  }
  SetFocus(focus);
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  TForm1* form = nullptr;
  if (message == WM_NCCREATE) {
    form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->form_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  } else {
    form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (form == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return form->Dispatch(message, wparam, lparam);
}

LRESULT TForm1::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (code == BN_SETFOCUS) {
        // As on a dialog: the focused button is the one Enter presses.
        for (HWND button : {Button1, Button2, Cancel1}) {
          SendMessageW(button, BM_SETSTYLE,
                       button == reinterpret_cast<HWND>(lparam) ? BS_DEFPUSHBUTTON
                                                                 : BS_PUSHBUTTON,
                       TRUE);
        }
        return 0;
      }
      if (id == IDOK && lparam == 0) {
        // Enter with no button focused: the default one.
        const HWND focus = GetFocus();
        const int target = focus == Button2 ? kButton2Id : focus == Cancel1 ? kCancelId
                                                                            : kButton1Id;
        PostMessageW(form_, WM_COMMAND, MAKEWPARAM(target, BN_CLICKED), 0);
        return 0;
      }
      if (code != BN_CLICKED) break;
      if (id == kButton1Id) Button1Click();
      if (id == kButton2Id) Button2Click();
      if (id == kCancelId) CancelClick();
      return 0;
    }
    case DM_GETDEFID: {
      const HWND focus = GetFocus();
      const int id = focus == Button2 ? kButton2Id : focus == Cancel1 ? kCancelId : kButton1Id;
      return MAKELRESULT(id, DC_HASDEFID);
    }
    case WM_ACTIVATE:
      Activated(LOWORD(wparam) != WA_INACTIVE);
      return 0;
    case WM_SETFOCUS:
      Activated(true);
      return 0;
    case WM_TIMER:
      if (wparam != kProgressTimer) break;
      KillTimer(form_, kProgressTimer);
      if (busy_) ShowProgress(true);
      return 0;
    case kProgressMessage:
      if (!busy_) return 0;
      if (!progress_known_) {
        progress_known_ = true;
        SendMessageW(Progress1, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(Progress1, GWL_STYLE,
                          GetWindowLongPtrW(Progress1, GWL_STYLE) & ~LONG_PTR{PBS_MARQUEE});
      }
      SendMessageW(Progress1, PBM_SETPOS, wparam, 0);
      return 0;
    case kDoneMessage:
      Finished();
      return 0;
    case WM_DROPFILES:
      DroppedFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DPICHANGED: {
      ApplyDpi(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(form_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      if (busy_) {
        // Closed once the conversion has stopped at a point where the file
        // is whole: as it was, or fully converted.
        closing_ = true;
        CancelClick();
        ShowProgress(true);
        return 0;
      }
      DestroyWindow(form_);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The system may end the process as soon as this returns.
      if (wparam != FALSE) JoinWorker();
      return 0;
    case WM_DESTROY:
      JoinWorker();
      KillTimer(form_, kProgressTimer);
      if (quit_on_destroy_) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND hwnd = form_;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      form_ = nullptr;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(form_, message, wparam, lparam);
}
