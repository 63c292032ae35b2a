/*
 * Builds and runs the Win32 main window: WindowProc() finds the TForm1 behind a window handle and
 * Dispatch() passes clicks, timer ticks, the job's progress and done messages, drops and closing
 * on to the shared controller. The controller decides; this class draws what it asks for through
 * the FormView calls: the label, the open dialog, the progress controls and the reporter's boxes.
 * Create() must follow construction; the object pointer travels through WM_NCCREATE into
 * GWLP_USERDATA and is cleared at WM_NCDESTROY. All positions are 96-dpi design values scaled by
 * dpi_, which ApplyDpi() sets at creation and on each WM_DPICHANGED.
 */
#include "form1.h"

#include <cderr.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/shorten.h"
#include "common/texts.h"

namespace {

namespace ui = vorkelan::ui;
using vorkelan::win32::AsU16;
using vorkelan::win32::AsWide;
using vorkelan::win32::Wide;

constexpr wchar_t kClassName[] = L"TForm1";
// The only timer id this window uses; a WM_TIMER with any other id goes on to DefWindowProcW.
constexpr UINT_PTR kProgressTimer = 1;
// Room for the longest path the system knows, \\?\ names included.
constexpr DWORD kPathBuffer = 32768;

// No sizing border and no maximise box, so the user cannot resize the window; ApplyDpi() alone
// sets its size.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU |
                             WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// WS_EX_ACCEPTFILES makes the shell send WM_DROPFILES, which DroppedFiles() handles.
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

// Progress1 and Cancel1, below the buttons where Label1 is otherwise.
constexpr int kProgressLeft = 10, kProgressTop = 46, kProgressWidth = 150,
              kProgressHeight = 19;
constexpr int kCancelLeft = 171, kCancelTop = 43, kCancelWidth = 75;
// Status1, up to three lines where the buttons are otherwise.
constexpr int kStatusLeft = 10, kStatusTop = 4, kStatusWidth = 236, kStatusHeight = 39;

// Calls of Windows 10 and later, looked up so that the program still
// starts on Windows 7 and 8.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Finds the call in the already loaded user32.dll; null where the module or the export is missing,
// and each caller then falls back to the older call.
template <typename Fn>
Fn User32(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// The window's own density where GetDpiForWindow exists and answers nonzero; otherwise the
// screen's LOGPIXELSY, and 96 when not even that can be had. The lookup is static, so it runs once
// per process.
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

// The outer size for a client area of the given size, caption and borders added for `dpi`;
// AdjustWindowRectEx, which knows no density, is the fallback when the newer call is missing or
// fails.
RECT FrameFor(int client_width, int client_height, UINT dpi) {
  RECT rect{0, 0, client_width, client_height};
  static const auto adjust = User32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (adjust == nullptr || !adjust(&rect, kFormStyle, FALSE, kFormExStyle, dpi)) {
    AdjustWindowRectEx(&rect, kFormStyle, FALSE, kFormExStyle);
  }
  return rect;
}

// "CSV soubor\0*.csv\0všechny soubory\0*.*\0\0"
std::wstring FilterList() {
  // OPENFILENAMEW's filter list: each name and pattern ends in a NUL, and one more NUL ends the
  // list; std::wstring holds the embedded NULs, and c_str() adds a terminator after them.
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

// Fills in the seams left empty: the system's open dialog and the library's conversion. The
// controller starts with a default ConvertJob, and SetJob() gives it the final one once seams_ is
// complete.
TForm1::TForm1(vorkelan::win32::FormSeams seams)
    : seams_(std::move(seams)), controller_(this, vorkelan::ui::ConvertJob()) {
  if (!seams_.open_dialog) {
    seams_.open_dialog = [](OPENFILENAMEW& dialog) {
      return GetOpenFileNameW(&dialog) != FALSE;
    };
  }
  if (!seams_.convert.run) seams_.convert = ui::LibraryConvertJob();
  controller_.SetJob(seams_.convert);
}

// Destroying the window first makes WM_DESTROY wait for any running job, so StopAndWait() here
// finds nothing running unless the window never existed; the font goes last, when no control can
// draw with it.
TForm1::~TForm1() {
  if (form_ != nullptr) DestroyWindow(form_);
  StopAndWait();
  if (font_ != nullptr) DeleteObject(font_);
}

bool TForm1::Create(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // A second window in the same instance finds the class registered and skips this.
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
    // The system colour plus one, the Win32 convention for a system-colour brush: the button-face
    // background.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    if (RegisterClassExW(&window_class) == 0) return false;
  }

  // Created at zero size; ApplyDpi() gives the real size once the window exists and its density
  // can be asked.
  form_ = CreateWindowExW(kFormExStyle, kClassName, Wide(ui::kFormTitle).c_str(),
                          kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                          nullptr, instance, this);
  if (form_ == nullptr || !CreateControls(instance)) return false;
  // The default reporter needs form_ as the owner of its boxes, so it can be made only after the
  // window.
  if (seams_.reporter == nullptr) {
    own_reporter_ = std::make_unique<vorkelan::win32::MessageBoxReporter>(form_);
    seams_.reporter = own_reporter_.get();
  }
  // 0 to 1000, the scale of ProgressState::permille that UpdateProgress() sends.
  SendMessageW(Progress1, PBM_SETRANGE32, 0, 1000);
  // The size is set before Centre(), which centres the frame it reads.
  ApplyDpi(DpiOf(form_));
  Centre();
  // Activated() gives the focus to focus_ when the window becomes active.
  focus_ = Button1;
  FormCreate();
  return true;
}

bool TForm1::CreateControls(HINSTANCE instance) {
  // Every child starts at 0,0 with no size, and Layout() places it; `id` becomes the control id
  // that Command() compares.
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
  // Progress1, Cancel1 and Status1 have no WS_VISIBLE: they stay hidden until ShowProgress() shows
  // them in the buttons' place.
  Progress1 = child(PROGRESS_CLASSW, std::wstring(), PBS_SMOOTH, kProgressId);
  Cancel1 = child(L"BUTTON", Wide(ui::kCancelText),
                  WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, kCancelId);
  Status1 = child(L"STATIC", std::wstring(), SS_LEFT | SS_NOPREFIX, kStatusId);
  // Any child that could not be made fails Create().
  return Button1 != nullptr && Button2 != nullptr && Label1 != nullptr &&
         Progress1 != nullptr && Cancel1 != nullptr && Status1 != nullptr;
}

// Centred on the work area of the monitor it opens on.
void TForm1::Centre() {
  RECT frame;
  GetWindowRect(form_, &frame);
  // MONITOR_DEFAULTTOPRIMARY centres a window that is on no monitor on the primary one. E.g. a
  // work area 1920 wide and a frame 400 wide give a left edge of (1920 - 400) / 2 = 760.
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(form_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(form_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::FormCreate() {
  ui::StartFolders folders;
  const std::wstring program = vorkelan::win32::ProgramFolder();
  folders.program = program;
  // Probed once, at start, by creating a file that is deleted again on close.
  folders.program_writable = vorkelan::win32::MayWriteIn(program);
  folders.documents = vorkelan::win32::DocumentsFolder();
  controller_.FormCreate(folders);
}

void TForm1::ApplyDpi(UINT dpi) {
  // A density of 0 would scale every size to nothing, so it counts as 96.
  dpi_ = dpi == 0 ? 96 : dpi;
  HFONT old = font_;
  // "MS Sans Serif" at -11 pixels for 96 dots per inch, scaled; the font
  // mapper takes the nearest face and size the system has.
  font_ = CreateFontW(MulDiv(ui::kFontHeight, static_cast<int>(dpi_), 96), 0, 0, 0,
                      FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                      L"MS Sans Serif");
  for (HWND control : {Button1, Button2, Label1, Cancel1, Status1}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  // The old font is deleted only after every control has the new one, so no control is left
  // holding a deleted font.
  if (old != nullptr) DeleteObject(old);

  // E.g. at 120 dpi a width w becomes MulDiv(w, 120, 96), 1.25 w rounded.
  const int width = MulDiv(ui::kFormWidth, static_cast<int>(dpi_), 96);
  const int height = MulDiv(ui::kFormHeight, static_cast<int>(dpi_), 96);
  const RECT frame = FrameFor(width, height, dpi_);
  SetWindowPos(form_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame actually drawn may be another density's (Windows 8.1 scales
  // no frames): what counts is the client area.
  RECT client;
  GetClientRect(form_, &client);
  // Corrects by the difference: a client area 2 pixels narrower than wanted makes the frame 2
  // pixels wider.
  if (client.right != width || client.bottom != height) {
    SetWindowPos(form_, nullptr, 0, 0,
                 frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Layout();
}

// Sizes for the new density first, then takes only the position Windows suggests; ApplyDpi() has
// computed the size itself.
void TForm1::DpiChanged(UINT dpi, const RECT& suggested) {
  ApplyDpi(dpi);
  SetWindowPos(form_, nullptr, suggested.left, suggested.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each value is scaled from 96 dpi with MulDiv, which rounds: e.g. Status1's width of 236 becomes
// 295 at 120 dpi.
void TForm1::Layout() {
  const int dpi = static_cast<int>(dpi_);
  auto place = [dpi](HWND control, int left, int top, int width, int height) {
    MoveWindow(control, MulDiv(left, dpi, 96), MulDiv(top, dpi, 96),
               MulDiv(width, dpi, 96), MulDiv(height, dpi, 96), TRUE);
  };
  place(Button1, ui::kButton1Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  place(Button2, ui::kButton2Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  place(Progress1, kProgressLeft, kProgressTop, kProgressWidth, kProgressHeight);
  place(Status1, kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight);
  place(Cancel1, kCancelLeft, kCancelTop, kCancelWidth, ui::kButtonHeight);
  // ShowLabel() comes last: LabelRoom() reads the client area that ApplyDpi() has just set.
  ShowLabel();
}

// The client width less the scaled left margin on both sides.
int TForm1::LabelRoom() const {
  RECT client;
  GetClientRect(form_, &client);
  return client.right - 2 * MulDiv(ui::kLabelLeft, static_cast<int>(dpi_), 96);
}

// Measures with font_ selected into Label1's device context, the font the label draws with, and
// puts the old object back before releasing it; 0 when there is no device context.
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
      AsU16(label_text_), LabelRoom(),
      [this](std::u16string_view s) { return TextWidth(AsWide(s)); });
  const std::wstring text(AsWide(shown));
  SetWindowTextW(Label1, text.c_str());
  const int dpi = static_cast<int>(dpi_);
  // The label is as wide as the shortened text, not the whole room.
  MoveWindow(Label1, MulDiv(ui::kLabelLeft, dpi, 96), MulDiv(ui::kLabelTop, dpi, 96),
             TextWidth(text), MulDiv(ui::kLabelHeight, dpi, 96), TRUE);
}

// label_text_ keeps the full path, so ShowLabel() can shorten it again when the density changes.
void TForm1::SetLabel(const std::filesystem::path& file) {
  label_text_ = file.wstring();
  ShowLabel();
}

void TForm1::ChooseFile(const std::wstring& path) { controller_.ChooseFile(path); }

// `given` is the name as received, in UTF-8; `existing` is empty unless it names an existing file,
// and `folder` then tells a folder from a missing name.
ui::NamedFile TForm1::Named(const std::wstring& name) {
  ui::NamedFile named;
  named.given = vorkelan::win32::Utf8(name);
  named.existing = vorkelan::win32::ExistingFile(name, &named.folder);
  return named;
}

void TForm1::ChooseFromArguments(const std::vector<std::wstring>& names) {
  std::vector<ui::NamedFile> files;
  for (const std::wstring& name : names) {
    files.push_back(Named(name));
  }
  // Every name is looked up; the controller decides what the count and the lookups mean.
  controller_.FilesGiven(files);
}

void TForm1::Report(const ui::Message& message) { seams_.reporter->Report(message); }

bool TForm1::Ask(const ui::Message& question) { return seams_.reporter->Ask(question); }

std::optional<ui::DialogChoice> TForm1::OpenDialog(const ui::DialogRequest& request) {
  const std::wstring file = request.file.wstring();
  const std::wstring folder = request.folder.wstring();
  // The dialog writes the chosen name into this buffer; it starts with the last choice, cut short
  // to leave room for the terminator.
  std::vector<wchar_t> buffer(kPathBuffer, L'\0');
  file.copy(buffer.data(), std::min<std::size_t>(file.size(), kPathBuffer - 1));
  const std::wstring filters = FilterList();
  const std::wstring title = Wide(ui::kDialogTitle);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = form_;
  dialog.lpstrFilter = filters.c_str();
  // A 1-based index, numbered as the DialogChoice that comes back.
  dialog.nFilterIndex = static_cast<DWORD>(request.filter);
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = kPathBuffer;
  // Given a file, the dialog opens in its folder.
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = title.c_str();
  // The read-only check box stays (no OFN_HIDEREADONLY); its state is not
  // looked at. The current folder stays the program's own.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_NOCHANGEDIR;

  bool chosen = seams_.open_dialog(dialog);
  // CommDlgExtendedError() is asked only after the dialog has returned false with a file given.
  if (!chosen && !file.empty() && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    // The last choice is a name the dialog can't take back (too long for
    // it): open in its folder instead.
    const std::wstring in = file.substr(0, file.find_last_of(L'\\') + 1);
    // Clears the last name, so the second dialog opens in the folder with no file name.
    buffer.assign(kPathBuffer, L'\0');
    dialog.lpstrInitialDir = in.c_str();
    chosen = seams_.open_dialog(dialog);
  }
  // Cancelled, or accepted with nothing written: no choice.
  if (!chosen || buffer[0] == L'\0') return std::nullopt;
  return ui::DialogChoice{std::wstring(buffer.data()), static_cast<int>(dialog.nFilterIndex)};
}

void TForm1::EnableButtons(bool enabled) {
  EnableWindow(Button1, enabled ? TRUE : FALSE);
  EnableWindow(Button2, enabled ? TRUE : FALSE);
  // Back from "Zrušit", or from a button disabled while it had the focus.
  if (enabled && IsWindowVisible(form_)) SetFocus(Button2);
}

// The style bit makes the bar a marquee and PBM_SETMARQUEE starts or stops its animation, one step
// every 30 ms; both are switched together.
void TForm1::SetMarquee(bool on) {
  const LONG_PTR style = GetWindowLongPtrW(Progress1, GWL_STYLE);
  SetWindowLongPtrW(Progress1, GWL_STYLE,
                    on ? style | PBS_MARQUEE : style & ~LONG_PTR{PBS_MARQUEE});
  SendMessageW(Progress1, PBM_SETMARQUEE, on ? TRUE : FALSE, 30);
}

void TForm1::ShowProgress(const ui::ProgressState& state) {
  // Filled in before it is shown, so no stale text or position appears; SW_SHOWNA below shows
  // without activating.
  UpdateProgress(state);
  // The buttons can't be pressed meanwhile; their room says what goes on.
  for (HWND hidden : {Label1, Button1, Button2}) ShowWindow(hidden, SW_HIDE);
  for (HWND shown : {Status1, Progress1, Cancel1}) ShowWindow(shown, SW_SHOWNA);
  // Cancel1 takes the focus only when cancelling is allowed; otherwise it is disabled and could
  // not hold it.
  if (state.can_cancel) SetFocus(Cancel1);
}

void TForm1::UpdateProgress(const ui::ProgressState& state) {
  // The note, when there is one, goes on Status1's next line.
  std::string words = state.text;
  if (!state.note.empty()) words += "\n" + state.note;
  SetWindowTextW(Status1, Wide(words).c_str());
  EnableWindow(Cancel1, state.can_cancel ? TRUE : FALSE);
  // Nothing heard yet of how far it is: a bar that shows it is working.
  const bool marquee = (GetWindowLongPtrW(Progress1, GWL_STYLE) & PBS_MARQUEE) != 0;
  // Switches only on a change: the marquee runs exactly while the progress is not known.
  if (marquee == state.known) SetMarquee(!state.known);
  // On the 0 to 1000 scale set in Create(): e.g. 250 fills a quarter of the bar.
  SendMessageW(Progress1, PBM_SETPOS, static_cast<WPARAM>(state.known ? state.permille : 0), 0);
}

// The reverse of ShowProgress(); the marquee is stopped so the next progress shown starts as a
// plain bar.
void TForm1::HideProgress() {
  for (HWND hidden : {Status1, Progress1, Cancel1}) ShowWindow(hidden, SW_HIDE);
  SetMarquee(false);
  for (HWND shown : {Button1, Button2, Label1}) ShowWindow(shown, SW_SHOWNA);
}

// One-shot: the WM_TIMER case kills it before telling the controller, and setting it again with
// the same id restarts it.
void TForm1::StartTimer(int milliseconds) {
  SetTimer(form_, kProgressTimer, static_cast<UINT>(milliseconds), nullptr);
}

// job_ gets form_, the window whose Dispatch() handles its progress and done messages.
void TForm1::StartConversion(const ui::ConvertRequest& request) { job_.Start(form_, request); }

void TForm1::Close() { DestroyWindow(form_); }

// The done message can arrive after StopAndWait() has already joined the job; running() tells the
// two apart, so Finished() is called once per job.
void TForm1::Done() {
  if (!job_.running()) return;  // waited for already
  controller_.Finished(job_.Join());
}

// Ending() tells the controller the window is going, Join() blocks until the job is over, and
// Finished() gets its result.
void TForm1::StopAndWait() {
  if (!job_.running()) return;
  controller_.Ending();
  controller_.Finished(job_.Join());
}

void TForm1::DroppedFiles(HDROP drop) {
  // 0xFFFFFFFF as the index asks for the number of files dropped.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::vector<ui::NamedFile> files;
  for (UINT i = 0; i < count; ++i) {
    // Asked with no buffer, the call gives the length without the terminator, hence the + 1; the
    // second call's count trims the string to the name.
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    files.push_back(Named(name));
  }
  // The drop's handle is freed once every name is read, before the controller handles them.
  DragFinish(drop);
  controller_.FilesDropped(files);
}

// Losing activation, it remembers which child had the focus; gaining it, it gives that child the
// focus back, or Button1, or the window itself when the child is hidden or disabled, e.g. Cancel1
// after the progress controls are hidden.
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
  // The object pointer first arrives with WM_NCCREATE, from CreateWindowExW's last argument;
  // messages before it, and after WM_NCDESTROY clears it, go to DefWindowProcW.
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


LRESULT TForm1::Command(WPARAM wparam, LPARAM lparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  // The buttons send BN_SETFOCUS because they were created with BS_NOTIFY.
  if (code == BN_SETFOCUS) {
    // As on a dialog: the focused button is the one Enter presses.
    for (HWND button : {Button1, Button2, Cancel1}) {
      // Only the focused button keeps the default button's border; the others become plain push
      // buttons.
      SendMessageW(button, BM_SETSTYLE,
                   button == reinterpret_cast<HWND>(lparam) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                   TRUE);
    }
    return 0;
  }
  // IDOK without a control handle is Enter pressed while no button has the focus.
  if (id == IDOK && lparam == 0) {
    // Enter with no button focused: the default one.
    const int target = LOWORD(Dispatch(DM_GETDEFID, 0, 0));
    // Posted, not called, so the click runs after this message returns and through the same
    // BN_CLICKED path as a mouse click.
    PostMessageW(form_, WM_COMMAND, MAKEWPARAM(target, BN_CLICKED), 0);
    return 0;
  }
  if (code != BN_CLICKED) return DefWindowProcW(form_, WM_COMMAND, wparam, lparam);
  if (id == kButton1Id) Button1Click();
  if (id == kButton2Id) Button2Click();
  if (id == kCancelId) CancelClick();
  return 0;
}

LRESULT TForm1::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      return Command(wparam, lparam);
    // The default button follows the focus: Button2 or Cancel1 when focused, Button1 otherwise.
    case DM_GETDEFID: {
      const HWND focus = GetFocus();
      const int id = focus == Button2 ? kButton2Id : focus == Cancel1 ? kCancelId : kButton1Id;
      return MAKELRESULT(id, DC_HASDEFID);
    }
    case WM_ACTIVATE:
    case WM_SETFOCUS:
      // WM_SETFOCUS reaches the window itself only when the focus lands on the window; handled as
      // activation, it is passed on to a child.
      Activated(message == WM_SETFOCUS || LOWORD(wparam) != WA_INACTIVE);
      return 0;
    case WM_TIMER:
      if (wparam != kProgressTimer) break;
      KillTimer(form_, kProgressTimer);
      controller_.TimerElapsed();
      return 0;
    case vorkelan::win32::kProgressMessage:
      // The phase comes in lparam and the number with it in wparam.
      controller_.Progressed(static_cast<ui::Phase>(lparam), static_cast<int>(wparam));
      return 0;
    case vorkelan::win32::kDoneMessage:
      Done();
      return 0;
    case WM_DROPFILES:
      DroppedFiles(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DPICHANGED:
      DpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_CLOSE:
      // During a conversion, closed once it has stopped where the file is
      // whole: as it was, or fully converted.
      if (controller_.CloseRequested()) DestroyWindow(form_);
      // Returning without calling DefWindowProcW keeps the window open until the controller
      // agrees.
      return 0;
    case WM_QUERYENDSESSION:
      // Never refuses the session's end; a running job is stopped in WM_ENDSESSION.
      return TRUE;
    case WM_ENDSESSION:
      // The system may end the process as soon as this returns.
      if (wparam != FALSE) StopAndWait();
      return 0;
    case WM_DESTROY:
      // Any running job is ended and joined before the window's handles go away; the timer is
      // killed so that no tick follows.
      StopAndWait();
      controller_.Ending();
      KillTimer(form_, kProgressTimer);
      // quit_on_destroy_ decides whether this window's end also ends the message loop.
      if (quit_on_destroy_) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND hwnd = form_;
      // No message after this one finds the object, and form_ being null tells the destructor that
      // the window is gone.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      form_ = nullptr;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(form_, message, wparam, lparam);
}
