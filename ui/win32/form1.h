// Vorkelan's one window on the Win32 API itself: choose the item file,
// convert it, read the outcome.
#ifndef VORKELAN_UI_WIN32_FORM1_H_
#define VORKELAN_UI_WIN32_FORM1_H_

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/controller.h"
#include "files.h"
#include "job.h"
#include "reporter.h"
#include "text.h"

namespace vorkelan {
namespace win32 {

// The open-file dialog: GetOpenFileNameW, or a stand-in in tests.
using OpenFileDialog = std::function<bool(OPENFILENAMEW& dialog)>;

// The choices the window takes from outside; every one may be left empty.
struct FormSeams {
  ui::Reporter* reporter = nullptr;  // null: message boxes
  OpenFileDialog open_dialog;     // empty: GetOpenFileNameW
  ui::ConvertJob convert;         // empty run: ui::LibraryConvertJob()
};

}  // namespace win32
}  // namespace vorkelan

// The main window, client area 255 x 75 at 96 dots per inch, fixed, scaled
// with the density of its monitor. It draws; what it does is the
// controller's (common/controller.h), which holds the chosen file's full
// path for the window's whole life. All file work is the conversion
// library's. Lives on the thread that created it; not copyable.
class TForm1 final : private vorkelan::ui::FormView {
 public:
  // Control identifiers, in tab order.
  enum : int {
    kButton1Id = 101,
    kButton2Id = 102,
    kLabel1Id = 103,
    kProgressId = 104,
    kCancelId = 105,
    kStatusId = 106,
  };

  explicit TForm1(vorkelan::win32::FormSeams seams = {});
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  // Destroys the window, waiting for a running conversion after asking it
  // to stop.
  ~TForm1() override;

  // Registers the class TForm1 and creates the window, hidden, sized for
  // its monitor and centred on it. False when the system refused.
  bool Create(HINSTANCE instance);
  // Posts WM_QUIT once the window is destroyed.
  void QuitOnDestroy() { quit_on_destroy_ = true; }

  HWND Handle() const { return form_; }

  // Makes `path` (an existing file, full path) the chosen file, as a choice
  // in OpenDialog1 does, and shows it in Label1, shortened to fit; then, on
  // the worker, completes a conversion of it cut off earlier, if one waits
  // (Controller::ChooseFile()). Busy meanwhile.
  void ChooseFile(const std::wstring& path);
  // Takes the files the program was started with: one that exists is
  // chosen; a name that is not an existing file, or several, bring a
  // warning instead.
  void ChooseFromArguments(const std::vector<std::wstring>& names);

  // The chosen file's full path; empty until the first choice.
  std::wstring FileName() const { return controller_.file().wstring(); }
  // The dialog's starting folder before the first choice: the program's.
  std::wstring StartFolder() const { return controller_.start_folder().wstring(); }

  // The room Label1 has: the client width less its left margin on both sides.
  int LabelRoom() const;
  // Pixels `text` takes in the window's font.
  int TextWidth(std::wstring_view text) const;
  // Dots per inch the window is laid out for.
  UINT Dpi() const { return dpi_; }
  // True while a conversion runs.
  bool Busy() const { return controller_.busy(); }

  void Button1Click() { controller_.Button1Click(); }
  void Button2Click() { controller_.Button2Click(); }
  // "Zrušit": asks the running conversion to stop.
  void CancelClick() { controller_.CancelClick(); }

  HWND Button1 = nullptr;   // "Vybrat soubor..."
  HWND Button2 = nullptr;   // "Provést konverzi"
  HWND Label1 = nullptr;    // the chosen path, shortened
  HWND Progress1 = nullptr; // shown while a long conversion runs
  HWND Cancel1 = nullptr;   // "Zrušit", beside Progress1
  HWND Status1 = nullptr;   // what the conversion does, above Progress1 in
                            // the buttons' place while it shows

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  LRESULT Dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Command(WPARAM wparam, LPARAM lparam);
  bool CreateControls(HINSTANCE instance);
  void Centre();
  void FormCreate();
  // `name` as the controller hears of it, looked up as the dialog takes it.
  static vorkelan::ui::NamedFile Named(const std::wstring& name);
  void ApplyDpi(UINT dpi);
  void DpiChanged(UINT dpi, const RECT& suggested);
  void Layout();
  void ShowLabel();
  void SetMarquee(bool on);
  void DroppedFiles(HDROP drop);
  void Activated(bool active);
  // The conversion over: its result to the controller.
  void Done();
  // The program or the session ends: the conversion stopped and waited for.
  void StopAndWait();

  // vorkelan::ui::FormView
  void Report(const vorkelan::ui::Message& message) override;
  bool Ask(const vorkelan::ui::Message& question) override;
  std::optional<vorkelan::ui::DialogChoice> OpenDialog(
      const vorkelan::ui::DialogRequest& request) override;
  void SetLabel(const std::filesystem::path& file) override;
  void EnableButtons(bool enabled) override;
  void ShowProgress(const vorkelan::ui::ProgressState& state) override;
  void UpdateProgress(const vorkelan::ui::ProgressState& state) override;
  void HideProgress() override;
  void StartTimer(int milliseconds) override;
  void StartConversion(const vorkelan::ui::ConvertRequest& request) override;
  void Close() override;

  vorkelan::win32::FormSeams seams_;
  std::unique_ptr<vorkelan::ui::Reporter> own_reporter_;
  vorkelan::ui::Controller controller_;
  HWND form_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  bool quit_on_destroy_ = false;
  HWND focus_ = nullptr;  // the control to give focus back to
  std::wstring label_text_;  // Label1's full, unshortened text
  vorkelan::win32::BackgroundJob job_;
};

#endif  // VORKELAN_UI_WIN32_FORM1_H_
