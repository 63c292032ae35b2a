// Vorkelan's one window on the Win32 API itself: choose the item file,
// convert it, read the outcome.
#ifndef VORKELAN_UI_WIN32_FORM1_H_
#define VORKELAN_UI_WIN32_FORM1_H_

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/messages.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace win32 {

// Where the window's warnings and outcomes go: a modal message box for the
// user, or a recorder in tests.
class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  // Tells the user `message`; returns when they have read it. `owner` is
  // the window the message is about; may be null.
  virtual void Report(HWND owner, const ui::Message& message) = 0;

  // Asks the user the yes-or-no question that ends `question`'s detail.
  // Returns true only for yes; no is the default, the answer of Enter.
  virtual bool Ask(HWND owner, const ui::Message& question) = 0;
};

// MessageBoxW with the kind's title and standard icon, the headline, and
// the detail beneath it after a blank line; one "OK" button.
//
// Asks in a box of the same title and text with the question icon and the
// buttons Yes and No, in the system's language, No the default.
class MessageBoxReporter final : public Reporter {
 public:
  void Report(HWND owner, const ui::Message& message) override;
  bool Ask(HWND owner, const ui::Message& question) override;
};

// What a running conversion hears from the window and tells it; both are
// used on the conversion's own thread.
struct ConvertControl {
  // `done` of `total` bytes are read. Cheap; may be called often.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Set once the user asked to stop; never null.
  const std::atomic<bool>* cancel = nullptr;
  // The user chose to convert a file refused by default all the same
  // (ConvertOptions::force).
  bool force = false;
};

// How the window converts a file: run on a thread of its own, never on the
// window's. `can_cancel` says whether `run` heeds ConvertControl::cancel;
// only then does the window offer "Zrušit".
struct ConvertJob {
  std::function<ConvertResult(const std::filesystem::path& path,
                              const ConvertControl& control)>
      run;
  bool can_cancel = false;
};

// ConvertFile() with the system's file layer and the local clock.
ConvertJob LibraryConvertJob();

// The open-file dialog: GetOpenFileNameW, or a stand-in in tests.
using OpenFileDialog = std::function<bool(OPENFILENAMEW& dialog)>;

// UTF-16 from UTF-8 and back.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The folder of the running program, ending in a backslash.
std::wstring ProgramFolder();

// The full path of an existing file (not a folder) named `name`, relative
// names taken from the current folder; empty when there is no such file.
std::wstring ExistingFile(const std::wstring& name);

// The choices the window takes from outside; every one may be left empty.
struct FormSeams {
  Reporter* reporter = nullptr;   // null: message boxes
  OpenFileDialog open_dialog;     // empty: GetOpenFileNameW
  ConvertJob convert;             // empty run: LibraryConvertJob()
};

}  // namespace win32
}  // namespace vorkelan

// The main window, client area 255 x 75 at 96 dots per inch, fixed, scaled
// with the density of its monitor. Holds the chosen file's full path for its
// whole life; all file work is the conversion library's. Lives on the thread
// that created it; not copyable.
class TForm1 final {
 public:
  // Control identifiers, in tab order.
  enum : int {
    kButton1Id = 101,
    kButton2Id = 102,
    kLabel1Id = 103,
    kProgressId = 104,
    kCancelId = 105,
  };
  // Posted by the conversion's thread.
  static constexpr UINT kProgressMessage = WM_APP + 1;  // wParam: permille
  static constexpr UINT kDoneMessage = WM_APP + 2;

  explicit TForm1(vorkelan::win32::FormSeams seams = {});
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;
  // Destroys the window, waiting for a running conversion after asking it
  // to stop.
  ~TForm1();

  // Registers the class TForm1 and creates the window, hidden, sized for
  // its monitor and centred on it. False when the system refused.
  bool Create(HINSTANCE instance);
  // Posts WM_QUIT once the window is destroyed.
  void QuitOnDestroy() { quit_on_destroy_ = true; }

  HWND Handle() const { return form_; }

  // Makes `path` (an existing file, full path) the chosen file, as a choice
  // in OpenDialog1 does, and shows it in Label1, shortened to fit.
  void ChooseFile(const std::wstring& path);

  // The chosen file's full path; empty until the first choice.
  const std::wstring& FileName() const { return file_name_; }
  // The dialog's starting folder before the first choice: the program's.
  const std::wstring& StartFolder() const { return start_folder_; }

  // The room Label1 has: the client width less its left margin on both sides.
  int LabelRoom() const;
  // Pixels `text` takes in the window's font.
  int TextWidth(std::wstring_view text) const;
  // Dots per inch the window is laid out for.
  UINT Dpi() const { return dpi_; }
  // True while a conversion runs.
  bool Busy() const { return busy_; }

  void Button1Click();
  void Button2Click();
  // "Zrušit": asks the running conversion to stop.
  void CancelClick();

  // Tells the user `message` through the reporter.
  void Tell(const vorkelan::ui::Message& message);

  HWND Button1 = nullptr;   // "Vybrat soubor..."
  HWND Button2 = nullptr;   // "Provést konverzi"
  HWND Label1 = nullptr;    // the chosen path, shortened
  HWND Progress1 = nullptr; // shown while a long conversion runs
  HWND Cancel1 = nullptr;   // "Zrušit", beside Progress1

 private:
  class Progress;
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                     LPARAM lparam);
  LRESULT Dispatch(UINT message, WPARAM wparam, LPARAM lparam);
  void FormCreate();
  void ApplyDpi(UINT dpi);
  void Layout();
  void ShowLabel();
  void ShowProgress(bool shown);
  // Runs the conversion of the chosen file on worker_; `force` as
  // ConvertControl::force.
  void StartConversion(bool force);
  void Finished();
  void DroppedFiles(HDROP drop);
  void Activated(bool active);
  void JoinWorker();

  vorkelan::win32::FormSeams seams_;
  std::unique_ptr<vorkelan::win32::Reporter> own_reporter_;
  HWND form_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  bool quit_on_destroy_ = false;
  HWND focus_ = nullptr;  // the control to give focus back to

  std::wstring start_folder_;
  std::wstring file_name_;
  std::wstring label_text_;  // Label1's full, unshortened text
  DWORD filter_index_ = 1;   // the dialog's filter at the last choice

  // The running conversion. busy_ and worker_ belong to the window's thread;
  // the worker writes result_ before it posts kDoneMessage.
  bool busy_ = false;
  bool closing_ = false;  // the window closes once the conversion ends
  bool progress_known_ = false;  // a progress report has come
  bool forced_ = false;  // the running conversion is the one asked for anyway
  std::atomic<bool> cancel_{false};
  std::unique_ptr<Progress> progress_;
  std::thread worker_;
  vorkelan::ConvertResult result_;
};

#endif  // VORKELAN_UI_WIN32_FORM1_H_
