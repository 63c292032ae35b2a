// The Win32 window in this process, driven through its messages: its
// layout, the dialog it asks for, the label with real GDI metrics, the
// conversion on its own thread, drops and the ends of a session.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/messages.h"
#include "form1.h"
#include "../today.h"
#include "cut_off_env.h"
#include "windows_test_util.h"

namespace {

using vorkelan::ui::Message;
using vorkelan::ui::MessageKind;
using vorkelan::ui::ConvertJob;
using ConvertControl = vorkelan::ConvertOptions;
using vorkelan::win32::FormSeams;
using vorkelan::win32::Wide;

class RecordingReporter final : public vorkelan::ui::Reporter {
 public:
  void Report(const Message& message) override { seen.push_back(message); }
  // Answers every question with `answer`.
  bool Ask(const Message& question) override {
    asked.push_back(question);
    return answer;
  }
  std::vector<Message> seen;
  std::vector<Message> asked;
  bool answer = false;
};

// What the window put into the dialog's structure, read before the answer.
struct SeenDialog {
  std::wstring title;
  std::wstring filter;  // with its NULs, up to the double NUL
  DWORD filter_index = 0;
  DWORD flags = 0;
  DWORD max_file = 0;
  std::wstring initial_dir;
  bool has_initial_dir = false;
  std::wstring file;  // what the name field starts with
};

// Answers each dialog with the next of `answers`: a path and filter index
// chosen, or an empty path for Cancel.
struct FakeDialog {
  struct Answer {
    std::wstring path;
    DWORD filter_index = 1;
  };
  std::vector<Answer> answers;
  std::vector<SeenDialog> seen;

  vorkelan::win32::OpenFileDialog Function() {
    return [this](OPENFILENAMEW& dialog) {
      SeenDialog s;
      if (dialog.lpstrTitle != nullptr) s.title = dialog.lpstrTitle;
      for (const wchar_t* p = dialog.lpstrFilter; p != nullptr && *p != L'\0';
           p += std::wcslen(p) + 1) {
        s.filter += p;
        s.filter.push_back(L'|');
      }
      s.filter_index = dialog.nFilterIndex;
      s.flags = dialog.Flags;
      s.max_file = dialog.nMaxFile;
      s.has_initial_dir = dialog.lpstrInitialDir != nullptr;
      if (s.has_initial_dir) s.initial_dir = dialog.lpstrInitialDir;
      s.file = dialog.lpstrFile;
      seen.push_back(s);
      const std::size_t i = seen.size() - 1;
      if (i >= answers.size() || answers[i].path.empty()) return false;
      if (answers[i].path.size() >= dialog.nMaxFile) return false;
      answers[i].path.copy(dialog.lpstrFile, answers[i].path.size());
      dialog.lpstrFile[answers[i].path.size()] = L'\0';
      dialog.nFilterIndex = answers[i].filter_index;
      return true;
    };
  }
};

// A conversion that runs until the test lets it end.
class HeldJob {
 public:
  explicit HeldJob(bool can_cancel) : can_cancel_(can_cancel) {}

  ConvertJob Job() {
    ConvertJob job;
    job.can_cancel = can_cancel_;
    job.run = [this](const std::filesystem::path&, const ConvertControl& control) {
      control.progress(250, 1000);
      std::unique_lock<std::mutex> lock(mutex_);
      running_ = true;
      changed_.notify_all();
      // Bounded, so that a window that waits for it can't hang the test.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!released_ && !(can_cancel_ && control.cancel->load()) &&
             std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lock.lock();
      }
      saw_cancel_ = control.cancel->load();
      finished_ = true;
      vorkelan::ConvertResult result;
      if (can_cancel_ && saw_cancel_) {
        result.outcome = vorkelan::ConvertOutcome::Cancelled;
        result.status = vorkelan::Status(vorkelan::ErrorKind::kCancelled, "a.csv");
      }
      return result;
    };
    return job;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  bool WaitRunning() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return running_; });
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  bool saw_cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saw_cancel_;
  }

 private:
  const bool can_cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool released_ = false;
  bool finished_ = false;
  bool saw_cancel_ = false;
};

RECT ChildRect(HWND parent, HWND child) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Width of `text` in the font the control `hwnd` was given, measured here
// rather than by the window.
int MeasuredIn(HWND hwnd, const std::wstring& text) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

std::string Today() { return std::to_string(vorkelan::testing::TodaysNumberByTheClock()); }

// An HDROP as Explorer hands it over, for `names`.
HDROP DropOf(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) list += name + L'\0';
  list.push_back(L'\0');
  const SIZE_T size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GHND, size);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
              list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

class Form1Test : public vorkelan::testing::WindowsScratch {
 protected:
  void SetUp() override {
    WindowsScratch::SetUp();
    seams_.reporter = &reporter_;
    seams_.open_dialog = dialog_.Function();
  }
  void TearDown() override {
    form_.reset();
    WindowsScratch::TearDown();
  }

  TForm1& Form() {
    if (!form_) {
      form_ = std::make_unique<TForm1>(seams_);
      EXPECT_TRUE(form_->Create(GetModuleHandleW(nullptr)));
      ShowWindow(form_->Handle(), SW_SHOWNORMAL);
      UpdateWindow(form_->Handle());
    }
    return *form_;
  }

  // Runs the window's messages, the way its program does, until `done` or
  // `limit` has passed; returns done().
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        HWND form = form_ ? form_->Handle() : nullptr;
        if (form != nullptr && IsDialogMessageW(form, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  void Pump(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
  }
  // Runs the messages waiting now, and those they bring about, until none
  // is left: by then the window has done all it does in answer to what it
  // was sent, with no time guessed.
  void PumpPending() {
    PumpUntil([] { return true; });
  }
  // Until the window is idle again: a file just chosen is looked at on the
  // worker, and meanwhile the window takes no other choice.
  void UntilIdle(TForm1& form) {
    ASSERT_TRUE(PumpUntil([&] { return !form.Busy(); }));
  }

  std::wstring Make(const wchar_t* name, const std::string& bytes) {
    const std::filesystem::path file = dir_ / name;
    vorkelan::testing::WriteAll(file, bytes);
    return file.wstring();
  }

  RecordingReporter reporter_;
  FakeDialog dialog_;
  FormSeams seams_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(Form1Test, LaidOutAsDrawn) {
  TForm1& form = Form();
  HWND hwnd = form.Handle();
  wchar_t class_name[32] = {};
  GetClassNameW(hwnd, class_name, 32);
  EXPECT_STREQ(class_name, L"TForm1");
  EXPECT_EQ(TextOf(hwnd), L"Vorkelan");
  ASSERT_EQ(form.Dpi(), 96u) << "these sizes hold at 96 dots per inch";

  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 255);
  EXPECT_EQ(client.bottom, 75);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the size is fixed";
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

  // Centred on the work area.
  RECT frame;
  GetWindowRect(hwnd, &frame);
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);

  struct Expected {
    HWND control;
    const wchar_t* text;
    RECT rect;
  };
  for (const Expected& e : {Expected{form.Button1, L"Vybrat soubor...", {10, 10, 121, 35}},
                            Expected{form.Button2, L"Provést konverzi", {135, 10, 246, 35}}}) {
    EXPECT_EQ(TextOf(e.control), e.text);
    const RECT rect = ChildRect(hwnd, e.control);
    EXPECT_EQ(rect.left, e.rect.left) << TextOf(e.control).size();
    EXPECT_EQ(rect.top, e.rect.top);
    EXPECT_EQ(rect.right, e.rect.right);
    EXPECT_EQ(rect.bottom, e.rect.bottom);
  }
  const RECT label = ChildRect(hwnd, form.Label1);
  EXPECT_EQ(label.left, 20);
  EXPECT_EQ(label.top, 50);
  EXPECT_EQ(label.bottom - label.top, 13);
  EXPECT_EQ(TextOf(form.Label1), L"");
  EXPECT_TRUE(GetWindowLongPtrW(form.Label1, GWL_STYLE) & SS_NOPREFIX);
  EXPECT_FALSE(IsWindowVisible(form.Progress1));
  EXPECT_FALSE(IsWindowVisible(form.Cancel1));

  // Tab order: Button1, Button2, and round again.
  EXPECT_EQ(GetNextDlgTabItem(hwnd, form.Button1, FALSE), form.Button2);
  EXPECT_EQ(GetNextDlgTabItem(hwnd, form.Button2, FALSE), form.Button1);

  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Button1, WM_GETFONT, 0, 0)), sizeof font,
             &font);
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(SendMessageW(form.Label1, WM_GETFONT, 0, 0), SendMessageW(form.Button1, WM_GETFONT, 0, 0));
}

// At 150 % the window, its places and its font grow in proportion, and the
// label has the larger room.
TEST_F(Form1Test, ScalesWithTheMonitorsDensity) {
  TForm1& form = Form();
  HWND hwnd = form.Handle();
  RECT suggested;
  GetWindowRect(hwnd, &suggested);
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(form.Dpi(), 144u);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 383);  // 255 x 1.5, rounded
  EXPECT_EQ(client.bottom, 113);
  const RECT button2 = ChildRect(hwnd, form.Button2);
  EXPECT_EQ(button2.left, 203);
  EXPECT_EQ(button2.top, 15);
  EXPECT_EQ(button2.right - button2.left, 167);
  const RECT label = ChildRect(hwnd, form.Label1);
  EXPECT_EQ(label.left, 30);
  EXPECT_EQ(label.top, 75);
  EXPECT_EQ(form.LabelRoom(), 383 - 60);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Label1, WM_GETFONT, 0, 0)), sizeof font,
             &font);
  EXPECT_EQ(font.lfHeight, -17);
}

TEST_F(Form1Test, ConvertWithoutAFileOnlyWarns) {
  TForm1& form = Form();
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  PumpPending();
  ASSERT_EQ(reporter_.seen.size(), 1u);
  EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kWarning);
  EXPECT_EQ(reporter_.seen[0].text, "Nejprve vyberte soubor !");
  EXPECT_FALSE(form.Busy());
}

// The dialog as the window asks for it: first in the program's folder with
// the CSV filter, then on the last choice with the last filter; a cancel
// keeps the choice.
TEST_F(Form1Test, DialogStartsInTheProgramsFolderThenOnTheLastChoice) {
  const std::wstring first = Make(L"první.csv", "A;1;\r\n");
  dialog_.answers = {{first, 2}, {L"", 1}};
  TForm1& form = Form();

  SendMessageW(form.Button1, BM_CLICK, 0, 0);
  ASSERT_NO_FATAL_FAILURE(UntilIdle(form));
  ASSERT_EQ(dialog_.seen.size(), 1u);
  const SeenDialog& opened = dialog_.seen[0];
  EXPECT_EQ(opened.title, L"Vybrat zdrojový soubor...");
  EXPECT_EQ(opened.filter, L"CSV soubor|*.csv|všechny soubory|*.*|");
  EXPECT_EQ(opened.filter_index, 1u);
  EXPECT_TRUE(opened.has_initial_dir);
  // A test program's folder the user may write to: a portable copy's.
  ASSERT_TRUE(vorkelan::win32::MayWriteIn(vorkelan::win32::ProgramFolder()));
  EXPECT_EQ(opened.initial_dir, vorkelan::win32::ProgramFolder());
  EXPECT_EQ(opened.initial_dir, form.StartFolder());
  EXPECT_EQ(opened.initial_dir.back(), L'\\');
  EXPECT_EQ(opened.file, L"");
  EXPECT_GE(opened.max_file, 32768u) << "long paths need the room";
  const DWORD wanted = OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST;
  EXPECT_EQ(opened.flags & wanted, wanted);
  EXPECT_FALSE(opened.flags & OFN_HIDEREADONLY) << "the read-only box is shown";
  EXPECT_EQ(form.FileName(), first);

  SendMessageW(form.Button1, BM_CLICK, 0, 0);
  ASSERT_EQ(dialog_.seen.size(), 2u);
  EXPECT_EQ(dialog_.seen[1].file, first);
  EXPECT_EQ(dialog_.seen[1].filter_index, 2u);
  EXPECT_FALSE(dialog_.seen[1].has_initial_dir);
  EXPECT_EQ(form.FileName(), first) << "cancelled: the choice stays";
  EXPECT_FALSE(TextOf(form.Label1).empty());
}

// What the window tells the controller about its first folder: whether the
// user may write to a folder, found out without leaving anything there, and
// the Documents folder.
TEST_F(Form1Test, StartFoldersAreLookedUpLeavingNothing) {
  const std::wstring folder = std::filesystem::absolute(dir_).wstring() + L"\\";
  EXPECT_TRUE(vorkelan::win32::MayWriteIn(folder));
  EXPECT_TRUE(vorkelan::testing::Names(dir_).empty()) << "the probe is gone";
  EXPECT_FALSE(vorkelan::win32::MayWriteIn(folder + L"chybí\\"));
  const std::wstring documents = vorkelan::win32::DocumentsFolder();
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(documents.back(), L'\\');
  EXPECT_NE(GetFileAttributesW(documents.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The label, measured with the real font: whole when it fits; else the
// first 3 characters, "...", and the longest tail that fits.
TEST_F(Form1Test, LabelShortenedWithTheFontsOwnWidths) {
  TForm1& form = Form();
  const int room = form.LabelRoom();
  ASSERT_EQ(room, 215);
  const std::wstring deep =
      L"C:\\Users\\novak\\Documents\\archiv\\katalog\\2024\\podzim\\opravené\\položky.csv";
  for (const std::wstring& path : {std::wstring(L"C:\\a.csv"), deep,
                                   std::wstring(L"\\\\server\\sdílené\\") + std::wstring(200, L'W')}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()).substr(0, 40));
    form.ChooseFile(path);
    ASSERT_NO_FATAL_FAILURE(UntilIdle(form));
    const std::wstring shown = TextOf(form.Label1);
    EXPECT_LE(MeasuredIn(form.Label1, shown), room);
    const RECT label = ChildRect(form.Handle(), form.Label1);
    EXPECT_EQ(label.right - label.left, MeasuredIn(form.Label1, shown)) << "auto-size";
    if (MeasuredIn(form.Label1, path) <= room) {
      EXPECT_EQ(shown, path);
      continue;
    }
    ASSERT_GE(shown.size(), 6u);
    EXPECT_EQ(shown.substr(0, 6), path.substr(0, 3) + L"...");
    const std::wstring tail = shown.substr(6);
    ASSERT_LE(tail.size(), path.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail);
    // One more character of the path would not fit.
    if (tail.size() < path.size() - 3) {
      const std::wstring longer = shown.substr(0, 6) + path.substr(path.size() - tail.size() - 1);
      EXPECT_GT(MeasuredIn(form.Label1, longer), room);
    }
    EXPECT_EQ(form.FileName(), path) << "the full path is kept";
  }
}

struct ConvertCase {
  const char* name;
  std::string bytes;
  bool read_only;
  MessageKind kind;
  const char* text;
  const char* detail;
  bool changes;
};

class Form1ConvertTest : public Form1Test,
                         public ::testing::WithParamInterface<ConvertCase> {};

// The library's conversion, started from the window; the box it shows and
// the file's bytes afterwards.
TEST_P(Form1ConvertTest, ReportsTheOutcome) {
  const ConvertCase& c = GetParam();
  const std::wstring file = Make(L"položky.csv", c.bytes);
  if (c.read_only) vorkelan::testing::SetAttributes(file, FILE_ATTRIBUTE_READONLY);
  TForm1& form = Form();
  form.ChooseFile(file);
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
  ASSERT_EQ(reporter_.seen.size(), 1u);
  EXPECT_EQ(reporter_.seen[0].kind, c.kind);
  EXPECT_EQ(reporter_.seen[0].text, c.text);
  EXPECT_EQ(reporter_.seen[0].detail, c.detail);
  const std::string expected =
      c.changes ? "hudba;abc;def;ghi;a;" + Today() + ";j;k;\r\nostatn\xed;abc;;;n;" + Today() +
                      ";\r\n"
                : c.bytes;
  EXPECT_EQ(vorkelan::testing::ReadAll(file), expected);
  EXPECT_EQ(vorkelan::testing::Names(dir_).size(), 1u) << "no temporary file";
  EXPECT_TRUE(IsWindowEnabled(form.Button1));
  EXPECT_TRUE(IsWindowEnabled(form.Button2));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Form1ConvertTest,
    ::testing::Values(
        ConvertCase{"converted", "A;abc;def;ghi;j;k;\r\nX;abc;;\r\n", false,
                    MessageKind::kInformation, "Konverze proběhla úspěšně.", "", true},
        ConvertCase{"semicolon_line", "A;x;\r\n;y;\r\n", false, MessageKind::kError,
                    "Nepodařilo se načíst zdrojová data !",
                    "Řádek 2 začíná středníkem.\nSoubor zůstal beze změny.", false},
        ConvertCase{"read_only", "A;x;\r\n", true, MessageKind::kError,
                    "Nepodařilo se zapsat do souboru !",
                    "Soubor je jen pro čtení.\nSoubor zůstal beze změny.", false}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// A file the library refuses: the window asks whether to convert it anyway,
// saying what that does, and converts it exactly as the library does with
// force (or, for a file in both layouts, its old lines only) only for yes,
// on the conversion's own thread with progress and cancel as ever. What
// forcing could only destroy is not offered: the error box alone.
enum class Offer { kForce, kOnlyOld, kNone };

struct RefusedCase {
  const char* name;
  std::string bytes;
  bool answer;
  Offer offer;
  const char* effect;  // a line of the question's detail; for kNone, of the error's
};

class Form1RefusedTest : public Form1Test,
                         public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Form1RefusedTest, AsksAndConvertsOnlyForYes) {
  const RefusedCase& c = GetParam();
  // What the library itself makes of the file, on a copy of it.
  const std::filesystem::path copy = dir_ / L"kopie.csv";
  vorkelan::testing::WriteAll(copy, c.bytes);
  const vorkelan::ConvertResult refused = vorkelan::ConvertFile(copy, {});
  ASSERT_TRUE(refused.status.refused()) << refused.status.reason();
  std::string yes_bytes = c.bytes;
  vorkelan::ConvertResult yes_result = refused;
  if (c.offer != Offer::kNone) {
    vorkelan::ConvertOptions yes;
    yes.force = c.offer == Offer::kForce;
    yes.only_old = c.offer == Offer::kOnlyOld;
    yes_result = vorkelan::ConvertFile(copy, yes);
    ASSERT_TRUE(yes_result.status.ok()) << yes_result.status.reason();
    yes_bytes = vorkelan::testing::ReadAll(copy);
    ASSERT_NE(yes_bytes, c.bytes);
  }
  std::filesystem::remove(copy);

  struct Run {
    bool force;
    bool only_old;
    bool heard_cancel;
    bool on_window_thread;
  };
  std::vector<Run> runs;
  std::mutex runs_mutex;
  const DWORD window_thread = GetCurrentThreadId();
  ConvertJob library = vorkelan::ui::LibraryConvertJob();
  seams_.convert.can_cancel = library.can_cancel;
  seams_.convert.run = [&](const std::filesystem::path& path, const ConvertControl& control) {
    {
      std::lock_guard<std::mutex> lock(runs_mutex);
      runs.push_back({control.force, control.only_old,
                      control.cancel != nullptr && control.progress != nullptr,
                      GetCurrentThreadId() == window_thread});
    }
    return library.run(path, control);
  };
  reporter_.answer = c.answer;
  const std::wstring file = Make(L"položky.csv", c.bytes);
  TForm1& form = Form();
  form.ChooseFile(file);
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  if (c.offer == Offer::kNone) {
    ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
    Pump(std::chrono::milliseconds(300));  // time for a question that should not come
  } else {
    // Idle again once it has the answer: a second conversion, or a box
    // that should not come, would come first.
    ASSERT_TRUE(PumpUntil([&] { return !form.Busy(); }));
  }

  std::lock_guard<std::mutex> lock(runs_mutex);
  if (c.offer == Offer::kNone) {
    EXPECT_TRUE(reporter_.asked.empty()) << "no Ano for what forcing could only destroy";
    ASSERT_EQ(reporter_.seen.size(), 1u);
    EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kError);
    EXPECT_EQ(reporter_.seen[0].text, "Nepodařilo se načíst zdrojová data !");
    EXPECT_NE(reporter_.seen[0].detail.find(c.effect), std::string::npos)
        << reporter_.seen[0].detail;
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(vorkelan::testing::ReadAll(file), c.bytes);
    return;
  }
  ASSERT_EQ(reporter_.asked.size(), 1u);
  EXPECT_EQ(reporter_.asked[0].kind, MessageKind::kWarning);
  EXPECT_EQ(reporter_.asked[0].text, refused.status.reason());
  const std::string& detail = reporter_.asked[0].detail;
  EXPECT_EQ(detail.rfind("Soubor zůstal beze změny.\n", 0), 0u) << detail;
  EXPECT_NE(detail.find(std::string("\n") + c.effect + "\n"), std::string::npos) << detail;

  ASSERT_EQ(runs.size(), c.answer ? 2u : 1u);
  EXPECT_FALSE(runs[0].force);
  EXPECT_FALSE(runs[0].only_old);
  for (const Run& run : runs) {
    EXPECT_TRUE(run.heard_cancel) << "progress and cancel as for any conversion";
    EXPECT_FALSE(run.on_window_thread);
  }
  if (c.answer) {
    EXPECT_EQ(runs[1].force, c.offer == Offer::kForce);
    EXPECT_EQ(runs[1].only_old, c.offer == Offer::kOnlyOld);
    ASSERT_EQ(reporter_.seen.size(), 1u);
    EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kInformation);
    EXPECT_EQ(reporter_.seen[0].text, "Konverze proběhla úspěšně.");
    EXPECT_EQ(vorkelan::testing::ReadAll(file), yes_bytes);
  } else {
    EXPECT_TRUE(reporter_.seen.empty()) << "no: nothing more to say";
    EXPECT_EQ(vorkelan::testing::ReadAll(file), c.bytes);
  }
  EXPECT_EQ(vorkelan::testing::Names(dir_).size(), 1u) << "no temporary file";
  EXPECT_FALSE(form.Busy());
  EXPECT_TRUE(IsWindowEnabled(form.Button1));
  EXPECT_TRUE(IsWindowEnabled(form.Button2));
}

const std::string kConvertedBytes = "hudba;abc;def;ghi;a;46000;j;k;\r\nostatn\xed;abc;;;n;46000;\r\n";
const std::string kNoFinalSemicolon = "A;abc;def;ghi;j;k;\r\nX;abc;tail\r\n";
const std::string kBothLayouts = "hudba;abc;def;ghi;a;46000;\r\nD;x;\r\n";
const std::string kPicture("A;\x89png\0\0\0\rihdr\0\0;\x01\0;\n", 21);
// Two lines converted already, one of them "ostatní", which keeps its word.
const char kCategoriesLost[] =
    "Druhý příznak a den dostanou 2 už převedené řádky a u 1 řádku se kategorie změní na "
    "„ostatní“.";
const char kTailLost[] = "Text za posledním středníkem se ztratí na 1 řádku.";
const char kKeptAsTheyAre[] = "Řádky, které už jsou v novém tvaru, zůstanou, jak jsou.";

INSTANTIATE_TEST_SUITE_P(
    Refused, Form1RefusedTest,
    ::testing::Values(
        RefusedCase{"converted_yes", kConvertedBytes, true, Offer::kForce, kCategoriesLost},
        RefusedCase{"converted_no", kConvertedBytes, false, Offer::kForce, kCategoriesLost},
        RefusedCase{"no_final_semicolon_yes", kNoFinalSemicolon, true, Offer::kForce, kTailLost},
        RefusedCase{"no_final_semicolon_no", kNoFinalSemicolon, false, Offer::kForce, kTailLost},
        RefusedCase{"both_layouts_yes", kBothLayouts, true, Offer::kOnlyOld, kKeptAsTheyAre},
        RefusedCase{"both_layouts_no", kBothLayouts, false, Offer::kOnlyOld, kKeptAsTheyAre},
        RefusedCase{"no_item_file", kPicture, true, Offer::kNone,
                    "Soubor nevypadá jako soubor položek."}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// An EnumThreadWindows callback: the first visible dialog goes to the HWND
// at `found`. Named, since 32-bit Windows calls it as CALLBACK (stdcall),
// which a lambda can't be.
BOOL CALLBACK FindVisibleDialog(HWND hwnd, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

// An EnumChildWindows callback: the icon of the first static control that
// shows one goes to the HICON at `icon`. Named, as FindVisibleDialog is.
BOOL CALLBACK FindIcon(HWND child, LPARAM icon) {
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  if (_wcsicmp(name, L"Static") != 0 ||
      (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
    return TRUE;
  }
  *reinterpret_cast<HICON*>(icon) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  return FALSE;
}

// The real question box: Yes and No, No the default, so that Enter leaves
// the file alone; the title is the question's, a warning's, with its icon,
// and the buttons say "Ano" and "Ne" whatever the system's language.
TEST_F(Form1Test, QuestionBoxAnswersNoToEnter) {
  struct Seen {
    std::wstring title;
    bool yes = false, no = false, ok = false, cancel = false;
    bool no_default = false, yes_default = false;
    std::wstring yes_text, no_text;
    HICON icon = nullptr;
    bool found = false;
  } seen;
  const DWORD asking_thread = GetCurrentThreadId();
  std::atomic<bool> answered{false};
  std::thread answerer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HWND box = nullptr;
    while (box == nullptr && std::chrono::steady_clock::now() < deadline) {
      EnumThreadWindows(asking_thread, FindVisibleDialog, reinterpret_cast<LPARAM>(&box));
      if (box == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (box == nullptr) return;
    seen.found = true;
    seen.title = TextOf(box);
    seen.yes = GetDlgItem(box, IDYES) != nullptr;
    seen.no = GetDlgItem(box, IDNO) != nullptr;
    seen.ok = GetDlgItem(box, IDOK) != nullptr;
    seen.cancel = GetDlgItem(box, IDCANCEL) != nullptr;
    auto is_default = [box](int id) {
      return (GetWindowLongPtrW(GetDlgItem(box, id), GWL_STYLE) & BS_TYPEMASK) ==
             BS_DEFPUSHBUTTON;
    };
    seen.no_default = is_default(IDNO);
    seen.yes_default = is_default(IDYES);
    seen.yes_text = TextOf(GetDlgItem(box, IDYES));
    seen.no_text = TextOf(GetDlgItem(box, IDNO));
    // The icon is the one static control that shows one.
    EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&seen.icon));
    // Enter, where the box has put the focus.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND focus = GetGUIThreadInfo(asking_thread, &info) && info.hwndFocus != nullptr
                     ? info.hwndFocus
                     : box;
    PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC0000000);
    // Should Enter not end it, end it with a plain yes, to fail below.
    for (int i = 0; i < 100 && IsWindow(box); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (IsWindow(box)) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    answered = true;
  });
  vorkelan::win32::MessageBoxReporter boxes(Form().Handle());
  vorkelan::ConvertResult refused;
  refused.outcome = vorkelan::ConvertOutcome::ReadFailed;
  refused.status = vorkelan::Status::Refused(vorkelan::ErrorKind::kAlreadyConverted, "a.csv");
  const Message question = vorkelan::ui::RefusedQuestion(refused);
  const bool yes = boxes.Ask(question);
  answerer.join();
  ASSERT_TRUE(seen.found) << "no box";
  EXPECT_EQ(seen.title, Wide(vorkelan::ui::Title(question.kind)));
  EXPECT_TRUE(seen.yes);
  EXPECT_TRUE(seen.no);
  EXPECT_FALSE(seen.ok);
  EXPECT_FALSE(seen.cancel);
  EXPECT_TRUE(seen.no_default);
  EXPECT_FALSE(seen.yes_default);
  EXPECT_EQ(seen.yes_text, L"&Ano");
  EXPECT_EQ(seen.no_text, L"&Ne");
  ASSERT_NE(seen.icon, nullptr) << "no icon";
  EXPECT_EQ(seen.icon, LoadIconW(nullptr, IDI_WARNING));
  EXPECT_NE(seen.icon, LoadIconW(nullptr, IDI_QUESTION));
  EXPECT_FALSE(yes) << "Enter answered yes";
}

// The conversion runs off the window's thread: the click returns at once,
// the buttons wait, and after half a second the progress shows.
TEST_F(Form1Test, LongConversionShowsProgressAndKeepsAnswering) {
  HeldJob job(/*can_cancel=*/false);
  seams_.convert = job.Job();
  TForm1& form = Form();
  form.ChooseFile(Make(L"a.csv", "A;1;\r\n"));
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(job.WaitRunning());
  EXPECT_TRUE(form.Busy());
  EXPECT_FALSE(IsWindowEnabled(form.Button1));
  EXPECT_FALSE(IsWindowEnabled(form.Button2));
  EXPECT_FALSE(IsWindowVisible(form.Progress1)) << "not before half a second";

  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form.Progress1) != FALSE; }));
  EXPECT_TRUE(IsWindowVisible(form.Cancel1));
  EXPECT_EQ(TextOf(form.Cancel1), L"Zrušit");
  EXPECT_FALSE(IsWindowEnabled(form.Cancel1)) << "this conversion can't be stopped";
  EXPECT_FALSE(IsWindowVisible(form.Label1));
  EXPECT_EQ(SendMessageW(form.Progress1, PBM_GETPOS, 0, 0), 250);
  // The window still answers while the conversion runs.
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(form.Handle(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &answer), 0);
  // A drop meanwhile changes nothing.
  const std::wstring chosen = form.FileName();
  SendMessageW(form.Handle(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(DropOf({Make(L"b.csv", "A;1;\r\n")})), 0);
  EXPECT_EQ(form.FileName(), chosen);
  EXPECT_TRUE(reporter_.seen.empty());

  job.Release();
  ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
  EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kInformation);
  EXPECT_FALSE(form.Busy());
  EXPECT_FALSE(IsWindowVisible(form.Progress1));
  EXPECT_TRUE(IsWindowVisible(form.Label1));
  EXPECT_TRUE(IsWindowEnabled(form.Button1));
  EXPECT_TRUE(IsWindowEnabled(form.Button2));
}

TEST_F(Form1Test, CancelReachesAConversionThatHeedsIt) {
  HeldJob job(/*can_cancel=*/true);
  seams_.convert = job.Job();
  TForm1& form = Form();
  form.ChooseFile(Make(L"a.csv", "A;1;\r\n"));
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(job.WaitRunning());
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form.Cancel1) != FALSE; }));
  ASSERT_TRUE(IsWindowEnabled(form.Cancel1));
  SendMessageW(form.Cancel1, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
  EXPECT_TRUE(job.saw_cancel());
  EXPECT_FALSE(form.Busy());
  // Asked for: no error, but word that nothing changed.
  EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kInformation);
  EXPECT_EQ(reporter_.seen[0].text, "Konverze byla zrušena.");
  EXPECT_EQ(reporter_.seen[0].detail, "Soubor zůstal beze změny.");
}

// The library's own conversion, stopped at once: the file as it was,
// nothing beside it, whether "Zrušit" stopped it, closing the window, or the
// end of the session (after which the system may end the process at once).
TEST_F(Form1Test, LibraryConversionStopsWithTheFileAsItWas) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "A;abc;def;ghi;j;k;\r\n";
  enum class Stop { kCancel, kClose, kEndSession };
  for (const Stop stop : {Stop::kCancel, Stop::kClose, Stop::kEndSession}) {
    SCOPED_TRACE(static_cast<int>(stop));
    reporter_.seen.clear();
    const std::wstring file = Make(L"velký.csv", big);
    TForm1& form = Form();
    const HWND hwnd = form.Handle();
    form.ChooseFile(file);
    ASSERT_NO_FATAL_FAILURE(UntilIdle(form));
    SendMessageW(form.Button2, BM_CLICK, 0, 0);
    ASSERT_TRUE(form.Busy());
    switch (stop) {
      case Stop::kCancel:
        form.CancelClick();
        ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
        EXPECT_EQ(reporter_.seen[0].text, "Konverze byla zrušena.");
        break;
      case Stop::kClose:
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
        EXPECT_TRUE(reporter_.seen.empty()) << "closed: no box";
        form_.reset();
        break;
      case Stop::kEndSession:
        SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
        EXPECT_FALSE(form.Busy());
        PumpPending();
        EXPECT_TRUE(reporter_.seen.empty()) << "the session ends: no box";
        form_.reset();
        break;
    }
    EXPECT_TRUE(vorkelan::testing::ReadAll(file) == big) << "the file changed";
    EXPECT_EQ(vorkelan::testing::Names(dir_).size(), 1u) << "no temporary file";
  }
}

// Above the bar, in the buttons' place, the words say what the conversion
// does: converting; then writing the converted contents over the file,
// where "Zrušit" can't be pressed, and why; closed then, that the window
// waits for the writing. It ends closed, with no box. Every state's words
// fit their room.
TEST_F(Form1Test, ProgressSaysWhatTheConversionDoes) {
  std::atomic<int> stage{0};
  const auto wait_for = [&stage](int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stage.load() < wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  seams_.convert.can_cancel = true;
  seams_.convert.run = [&](const std::filesystem::path&, const ConvertControl& control) {
    control.progress(250, 1000);
    wait_for(1);
    control.copy_progress(0, 2000);
    control.copy_progress(500, 2000);
    wait_for(2);
    return vorkelan::ConvertResult();
  };
  TForm1& form = Form();
  const HWND hwnd = form.Handle();
  form.ChooseFile(Make(L"a.csv", "A;1;\r\n"));
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form.Status1) != FALSE; }));
  EXPECT_EQ(TextOf(form.Status1), L"Probíhá konverze…");
  EXPECT_FALSE(IsWindowVisible(form.Button1));
  EXPECT_FALSE(IsWindowVisible(form.Button2));
  EXPECT_TRUE(IsWindowEnabled(form.Cancel1));

  const std::wstring writing = L"Do souboru se zapisuje nový obsah…\n";
  stage = 1;
  ASSERT_TRUE(PumpUntil([&] { return TextOf(form.Status1).rfind(writing, 0) == 0; }));
  PumpPending();
  EXPECT_EQ(TextOf(form.Status1),
            writing + L"Zrušit nelze, soubor se právě přepisuje.");
  EXPECT_FALSE(IsWindowEnabled(form.Cancel1));
  EXPECT_EQ(SendMessageW(form.Progress1, PBM_GETPOS, 0, 0), 250);

  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  PumpPending();
  ASSERT_TRUE(IsWindow(hwnd)) << "closed while writing";
  EXPECT_EQ(TextOf(form.Status1), writing + L"Okno se zavře, až bude soubor zapsán.");

  // Three lines at most, as wide as the room.
  RECT room;
  GetClientRect(form.Status1, &room);
  HDC dc = GetDC(form.Status1);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(form.Status1, WM_GETFONT, 0, 0)));
  for (const auto phase : {vorkelan::ui::Phase::kConverting, vorkelan::ui::Phase::kWriting}) {
    for (const bool stopping : {false, true}) {
      for (const bool closing : {false, true}) {
        const vorkelan::ui::ProgressWords words =
            vorkelan::ui::WordsFor(phase, stopping, closing);
        const std::wstring text = Wide(words.text + "\n" + words.note);
        RECT needed = {0, 0, room.right, 0};
        DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        EXPECT_LE(needed.bottom, room.bottom) << vorkelan::win32::Utf8(text);
      }
    }
  }
  SelectObject(dc, old);
  ReleaseDC(form.Status1, dc);

  stage = 2;
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
  EXPECT_TRUE(reporter_.seen.empty());
  form_.reset();
}

// Closing mid-way waits for the conversion and shows no box.
TEST_F(Form1Test, CloseDuringConversionWaitsForIt) {
  HeldJob job(/*can_cancel=*/false);
  seams_.convert = job.Job();
  TForm1& form = Form();
  form.ChooseFile(Make(L"a.csv", "A;1;\r\n"));
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(job.WaitRunning());
  const HWND hwnd = form.Handle();
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  PumpPending();
  EXPECT_TRUE(IsWindow(hwnd)) << "closed while converting";
  EXPECT_FALSE(job.finished());
  job.Release();
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
  EXPECT_TRUE(job.finished());
  EXPECT_TRUE(reporter_.seen.empty());
}

// At logoff the system may end the process once WM_ENDSESSION returns: by
// then the conversion has ended.
TEST_F(Form1Test, EndSessionReturnsOnlyAfterTheConversion) {
  HeldJob job(/*can_cancel=*/false);
  seams_.convert = job.Job();
  TForm1& form = Form();
  form.ChooseFile(Make(L"a.csv", "A;1;\r\n"));
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(job.WaitRunning());
  std::thread releaser([&job] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    job.Release();
  });
  EXPECT_TRUE(SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0));
  SendMessageW(form.Handle(), WM_ENDSESSION, TRUE, 0);
  EXPECT_TRUE(job.finished());
  releaser.join();
}

TEST_F(Form1Test, DropOfOneFileChoosesIt) {
  const std::wstring first = Make(L"a.csv", "A;1;\r\n");
  const std::wstring second = Make(L"b.csv", "A;1;\r\n");
  TForm1& form = Form();
  struct Drop {
    std::vector<std::wstring> names;
    std::wstring chosen;  // afterwards
    const char* warning;  // empty: none
  };
  for (const Drop& d : {Drop{{first}, first, ""},
                        Drop{{first, second}, first, "Vyberte jen jeden soubor."},
                        Drop{{dir_.wstring()}, first, "Není to obyčejný soubor."},
                        Drop{{second}, second, ""}}) {
    reporter_.seen.clear();
    SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(d.names)), 0);
    ASSERT_NO_FATAL_FAILURE(UntilIdle(form));
    EXPECT_EQ(form.FileName(), d.chosen);
    if (*d.warning == '\0') {
      EXPECT_TRUE(reporter_.seen.empty());
    } else {
      ASSERT_EQ(reporter_.seen.size(), 1u);
      EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kWarning);
      EXPECT_EQ(reporter_.seen[0].text, d.warning);
    }
  }
}

// A conversion cut off while it rewrote the file in place (it has a second
// name) left the new contents waiting beside it. Choosing the file, or
// dropping it, completes the rewrite and says so.
TEST_F(Form1Test, ChoosingCompletesACutOffConversion) {
  std::string old_bytes;
  for (int i = 0; old_bytes.size() < 3 * 1024 * 1024 / 2; ++i) {
    old_bytes += "V;film " + std::to_string(i) + ";x;y;m;\r\n";
  }
  vorkelan::ConvertOptions options = vorkelan::testing::FixedDate();
  const std::filesystem::path copy = Make(L"kopie.csv", old_bytes);
  ASSERT_EQ(vorkelan::ConvertFile(copy, options).outcome, vorkelan::ConvertOutcome::Converted);
  const std::string new_bytes = vorkelan::testing::ReadAll(copy);

  TForm1& form = Form();
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "chosen");
    const std::wstring file = Make(dropped ? L"p\u0159eta\u017Een\u00E9.csv" : L"polo\u017Eky.csv",
                                   old_bytes);
    const std::filesystem::path other = file + L".druh\u00E9";
    ASSERT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr)) << GetLastError();
    vorkelan::testing::CutOffEnv cut(file, 1024 * 1024, std::filesystem::path());
    options.env = &cut;
    const vorkelan::ConvertResult cut_off = vorkelan::ConvertFile(file, options);
    options.env = nullptr;
    ASSERT_EQ(cut_off.status.kind(), vorkelan::ErrorKind::kCutOffWaits)
        << cut_off.status.Describe();
    ASSERT_FALSE(vorkelan::testing::ReadAll(file) == new_bytes);

    reporter_.seen.clear();
    if (dropped) {
      SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({file})), 0);
    } else {
      form.ChooseFile(file);
    }
    ASSERT_TRUE(PumpUntil([&] { return !form.Busy() && !reporter_.seen.empty(); }));
    EXPECT_EQ(form.FileName(), file);
    ASSERT_EQ(reporter_.seen.size(), 1u);
    EXPECT_EQ(reporter_.seen[0].kind, MessageKind::kInformation);
    EXPECT_EQ(reporter_.seen[0].text, "Předchozí přerušená konverze byla dokončena.");
    EXPECT_TRUE(vorkelan::testing::ReadAll(file) == new_bytes);
    EXPECT_TRUE(vorkelan::testing::ReadAll(other) == new_bytes);
    EXPECT_FALSE(std::filesystem::exists(cut_off.cut_off_pending)) << cut_off.cut_off_pending;
    EXPECT_TRUE(IsWindowEnabled(form.Button1) && IsWindowEnabled(form.Button2));
  }
}

// Tab moves between the buttons, Enter and Space press the focused one, as
// the dialog manager does it.
TEST_F(Form1Test, KeysWorkAsOnADialog) {
  TForm1& form = Form();
  SetForegroundWindow(form.Handle());
  SetFocus(form.Button1);
  Pump(std::chrono::milliseconds(50));
  ASSERT_EQ(GetFocus(), form.Button1);

  auto key = [this](HWND to, UINT vk) {
    PostMessageW(to, WM_KEYDOWN, vk, 0);
    PostMessageW(to, WM_KEYUP, vk, 0xC0000000);
    Pump(std::chrono::milliseconds(50));
  };
  key(form.Button1, VK_SPACE);
  EXPECT_EQ(dialog_.seen.size(), 1u) << "Space on Button1 opens the dialog";
  key(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), form.Button2);
  key(form.Button2, VK_RETURN);
  ASSERT_EQ(reporter_.seen.size(), 1u) << "Enter on Button2 converts";
  EXPECT_EQ(reporter_.seen[0].text, "Nejprve vyberte soubor !");
  key(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), form.Button1);
  key(form.Button1, VK_RETURN);
  EXPECT_EQ(dialog_.seen.size(), 2u) << "Enter on Button1 opens the dialog";
}

// Names longer than MAX_PATH: found when given at start or dropped, and
// converted.
TEST_F(Form1Test, LongNamesAreFoundAndConverted) {
  // A name longer than MAX_PATH is found only through its \\?\ form.
  std::wstring dir = std::filesystem::absolute(dir_).wstring();
  std::vector<std::wstring> made;
  for (int i = 0; i < 3; ++i) {
    dir += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr))
        << GetLastError() << " " << dir.size();
    made.push_back(dir);
  }
  const std::wstring file = dir + L"\\položky.csv";
  ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));
  HANDLE handle = CreateFileW((L"\\\\?\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(handle, "V;1;\r\n", 6, &written, nullptr);
  CloseHandle(handle);
  EXPECT_EQ(vorkelan::win32::ExistingFile(file), file);
  bool folder = false;
  EXPECT_EQ(vorkelan::win32::ExistingFile(made.back(), &folder), L"");
  EXPECT_TRUE(folder);
  EXPECT_EQ(vorkelan::win32::ExistingFile(file, &folder), file);
  EXPECT_FALSE(folder);
  EXPECT_EQ(vorkelan::win32::ExistingFile(file + L"x"), L"");

  TForm1& form = Form();
  SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf({file})), 0);
  EXPECT_EQ(form.FileName(), file);
  SendMessageW(form.Button2, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !reporter_.seen.empty(); }));
  EXPECT_EQ(reporter_.seen[0].text, "Konverze proběhla úspěšně.");
  EXPECT_EQ(vorkelan::testing::ReadAll(L"\\\\?\\" + file), "video;1;;;n;" + Today() + ";\r\n");
}

}  // namespace
