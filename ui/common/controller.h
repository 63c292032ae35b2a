// The window's workflow, whatever draws it: which file is chosen, when a
// conversion starts and how it ends, what the user is told and asked. The
// toolkit's window forwards its events here and draws what it is told
// through FormView; the threads and timers stay the toolkit's.
#ifndef VORKELAN_UI_COMMON_CONTROLLER_H_
#define VORKELAN_UI_COMMON_CONTROLLER_H_

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/conversion.h"
#include "common/messages.h"
#include "common/reporter.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace ui {

// What the open-file dialog opens with. Filters count from 1, as the
// dialog's entries: 1 "CSV soubor", 2 "všechny soubory".
struct DialogRequest {
  std::filesystem::path folder;  // empty: the dialog's own choice
  std::filesystem::path file;    // filled in, empty for none
  int filter = 1;
};

// What the user picked in it: an existing file, by its full path.
struct DialogChoice {
  std::filesystem::path file;
  int filter = 1;
};

// A file named from outside the dialog, on the command line or dropped: the
// name as given (UTF-8, for the user to read), and the full path of the
// existing file (not a folder) it names, or empty when there is none; then
// `folder` says whether it names a folder. The toolkit looks it up; the
// controller decides.
struct NamedFile {
  std::string given;
  std::filesystem::path existing;
  bool folder = false;
};

// Where the dialog may open before the first choice, as the toolkit finds
// them: the running program's folder and whether the user may create files
// in it, and the user's own folder for documents (the home folder on Linux,
// Documents on Windows; empty when there is none). Where the platform's
// rule is the working folder (`from_working`: Linux, where programs are
// started from a shell in the folder of their files, and a program's own
// folder holds none), the folder it was started in (empty where it is
// gone) and whether the user may list it.
struct StartFolders {
  std::filesystem::path program;
  bool program_writable = false;
  std::filesystem::path documents;
  bool from_working = false;
  std::filesystem::path working;
  bool working_readable = false;
};

// What the progress shows while a conversion runs.
struct ProgressState {
  bool known = false;       // a report of how far it is has come; until then
                            // the bar only shows that it is working
  int permille = 0;         // of the file read, or of the new contents
                            // written, when known
  bool can_cancel = false;  // "Zrušit" can be pressed
  std::string text;         // what it is doing, "Probíhá konverze…"
  std::string note;         // beneath it, or empty: why it can't be
                            // cancelled, what closing waits for
};

// The window as the controller sees it: the same for every toolkit. Its
// boxes are the Reporter's Report() and Ask(). Every call comes on the
// window's thread; the modal ones return once the user has answered.
class FormView : public Reporter {
 public:
  // The modal open-file dialog; nothing when cancelled.
  virtual std::optional<DialogChoice> OpenDialog(const DialogRequest& request) = 0;
  // Label1 shows `file` (empty: nothing), shortened to fit.
  virtual void SetLabel(const std::filesystem::path& file) = 0;
  virtual void EnableButtons(bool enabled) = 0;
  virtual void ShowProgress(const ProgressState& state) = 0;
  // While the progress shows.
  virtual void UpdateProgress(const ProgressState& state) = 0;
  virtual void HideProgress() = 0;
  // Calls Controller::TimerElapsed() once, `milliseconds` from now; a timer
  // started before and not yet elapsed no longer counts.
  virtual void StartTimer(int milliseconds) = 0;
  // Runs request.Run() on a thread of its own, forwards each report to
  // Controller::Progressed(), and calls Controller::Finished() with its
  // result once it is over; both on the window's thread. May instead run an
  // event loop of its own meanwhile and return only after Finished().
  virtual void StartConversion(const ConvertRequest& request) = 0;
  // Closes the window for good.
  virtual void Close() = 0;
};

// The workflow of one window. Not thread-safe: every call comes on the
// window's thread. Not copyable.
class Controller final {
 public:
  // `view` outlives the controller.
  Controller(FormView* view, ConvertJob job);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Replaces the job; between conversions.
  void SetJob(ConvertJob job) { job_ = std::move(job); }

  // The window was created. The dialog first opens, by the platform's
  // rule, in the working folder, but in `documents` where that is a root
  // ("/") or can't be listed; or in the program's folder where the user may
  // write there, a copy kept beside its data, as an installed program's
  // folder holds none, and otherwise in `documents`.
  void FormCreate(const StartFolders& folders);
  // Makes `file` (an existing file, full path) the chosen one, as a choice
  // in the dialog does, and, where the job can, completes on the worker an
  // cut-off rewrite in place of it that waits; the box tells of it. The
  // buttons stay until the progress would show: looking finds nothing
  // within moments, and the last button pressed meanwhile is pressed once
  // it has. While a job runs, the chosen file stays.
  void ChooseFile(const std::filesystem::path& file);

  // "Vybrat soubor...": the dialog, and its choice.
  void Button1Click();
  // "Provést konverzi": the chosen file converted, or the warning.
  void Button2Click();
  // "Zrušit".
  void CancelClick();

  // The files the program was started with.
  void FilesGiven(const std::vector<NamedFile>& names);
  // Whether to take a drop of `names`, for a toolkit that can refuse a drop
  // before it happens: one file, which it chooses, or one folder, which it
  // says is none.
  bool TakesDrop(const std::vector<NamedFile>& names) const;
  void FilesDropped(const std::vector<NamedFile>& names);

  // The user closes the window: true when it may close now. During a
  // conversion, whenever it comes, the conversion is asked to stop, the
  // progress shows at once and says what closing waits for, and the window
  // closes once it has ended, with no box: stopped, or where it was past
  // stopping (writing the new contents over the file), done.
  bool CloseRequested();
  // The program or the session ends: the running conversion is asked to
  // stop, and whatever it ends with, nothing more is said or started.
  void Ending();

  // The view's timer, its worker's reports and the worker's end.
  void TimerElapsed();
  void Progressed(Phase phase, int permille);
  void Finished(const ConvertResult& result);

  const std::filesystem::path& file() const { return file_; }
  bool busy() const { return busy_; }
  // The dialog's first folder, before the first choice.
  const std::filesystem::path& start_folder() const { return start_folder_; }

 private:
  // What is offered for a result the user may still overrule: the question,
  // and the options the conversion runs again with on yes.
  struct Offer {
    Message question;
    ConvertOptions options;
  };
  static std::optional<Offer> OfferFor(const ConvertResult& result);

  void Choose(const std::vector<NamedFile>& names);
  void Start(Task task, const ConvertOptions& options);
  void AskToStop();
  // The progress's words for where the job is now.
  void Word();
  // While a job runs: a conversion from its start, the look at a chosen
  // file once its progress shows.
  bool ButtonsOff() const { return task_ == Task::kConvert || progress_shown_; }
  // A button pressed while the file just chosen is looked at.
  enum class Click { kNone, kChoose, kConvert };
  // The end of that look.
  void Looked(const ConvertResult& result, Click pressed);

  FormView* const view_;
  ConvertJob job_;
  std::filesystem::path start_folder_;
  std::filesystem::path file_;  // empty until the first choice
  int filter_ = 1;              // the dialog's at the last choice

  bool busy_ = false;
  Task task_ = Task::kConvert;  // the running job's
  Click pressed_ = Click::kNone;  // the last one, while looking
  bool offered_ = false;  // the running conversion is the one asked for
  bool closing_ = false;  // close once the conversion has stopped
  bool ending_ = false;
  ProgressState progress_;
  bool progress_shown_ = false;
  Phase phase_ = Phase::kConverting;
  bool heeds_cancel_ = false;  // the running job stops when asked
  bool stopping_ = false;      // and has been asked
  std::atomic<bool> cancel_{false};
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_CONTROLLER_H_
