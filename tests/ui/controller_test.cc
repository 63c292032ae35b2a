// The windows' workflow without any toolkit: a table of scripts, each a run
// of the events a window forwards, and everything the controller then told
// the window, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/controller.h"
#include "common/messages.h"
#include "vorkelan/convert.h"

namespace {

using vorkelan::ConvertOptions;
using vorkelan::ConvertOutcome;
using vorkelan::ConvertResult;
using vorkelan::ErrorKind;
using vorkelan::Status;
using vorkelan::ui::Controller;
using vorkelan::ui::ConvertJob;
using vorkelan::ui::ConvertRequest;
using vorkelan::ui::DialogChoice;
using vorkelan::ui::DialogRequest;
using vorkelan::ui::Message;
using vorkelan::ui::MessageKind;
using vorkelan::ui::NamedFile;
using vorkelan::ui::ProgressState;

// Splits on whitespace, so runs of spaces count as one and an empty or blank text gives no words.
// Script events and queued dialog answers go through it: "given a.csv -b.csv" gives {"given",
// "a.csv", "-b.csv"}, and the dialog answer "" gives nothing, which OpenDialog takes as a cancel.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The results a job can end with, by name.
ConvertResult ResultNamed(const std::string& name) {
  // Starts from a default result, and each name sets only what differs from it. "nothing_waits"
  // returns it untouched. ConvertRequestTest below expects a default result to run as Converted.
  ConvertResult r;
  // Plain success sets only `changed`; the outcome keeps its default.
  if (name == "converted") {
    r.changed = true;
  } else if (name == "completed_cut_off") {
    // A completed cut-off rewrite also counts as a change; the controller tells of it with its own
    // information box, not kSuccess.
    r.changed = true;
    r.completed_cut_off = true;
  } else if (name == "refused") {
    // A refusal is a ReadFailed whose status is refused.
    r.outcome = ConvertOutcome::ReadFailed;
    // The last argument is the count the question quotes: kQuestion says 3 lines already converted
    // would get the second flag and the day.
    r.status = Status::Refused(ErrorKind::kAlreadyConverted, "a.csv", 0, {}, 3);
  } else if (name == "not_item_file") {
    r.outcome = ConvertOutcome::ReadFailed;
    r.status = Status::Refused(ErrorKind::kNotItemFile, "a.csv", 1, "PNG");
  } else if (name == "mixed") {
    r.outcome = ConvertOutcome::ReadFailed;
    r.status = Status::MixedLayouts("a.csv", 1, "hry;a;;;n;45000;", 2, "A;b;c;d;", 1);
  } else if (name == "not_found") {
    r.outcome = ConvertOutcome::ReadFailed;
    // A missing file: the expected detail has no sentence saying the file stayed unchanged.
    r.status = Status(ErrorKind::kNotFound, "a.csv");
  } else if (name == "read_failed") {
    r.outcome = ConvertOutcome::ReadFailed;
    r.status = Status::SemicolonLine("a.csv", 2);
  } else if (name == "write_failed") {
    // A failed write with `changed` left false: the box adds that the file stayed unchanged.
    r.outcome = ConvertOutcome::WriteFailed;
    r.status = Status(ErrorKind::kReadOnly, "a.csv");
  } else if (name == "write_failed_changed") {
    // The same failure after the file was changed: the box must not claim it is unchanged.
    r.outcome = ConvertOutcome::WriteFailed;
    r.status = Status(ErrorKind::kIo, "a.csv");
    r.changed = true;
  } else if (name == "nothing_waits") {
    // What completing finds where no rewrite was cut off: nothing done.
  } else if (name == "unreadable") {
    // Nor is a file it can't open one: converting tells of that.
    r.outcome = ConvertOutcome::ReadFailed;
    // Seen by a look at a just-chosen file, this result makes the controller say nothing; the look
    // case expects only the job line.
    r.status = Status(ErrorKind::kAccessDenied, "a.csv");
  } else if (name == "cut_off_kept") {
    r.outcome = ConvertOutcome::ReadFailed;
    // The pending file's name is carried in the status detail, and the box repeats that detail in
    // parentheses.
    r.status = Status(ErrorKind::kCutOffKept, "a.csv", 0, "kept in .a.csv.vorkelan-pending-x");
    // Both cut-off results also name the pending file in `cut_off_pending`.
    r.cut_off_pending = ".a.csv.vorkelan-pending-x";
  } else if (name == "cut_off_waits") {
    // Completing failed to write, yet the file changed; the box says the next conversion will
    // finish the job and adds no unchanged sentence.
    r.outcome = ConvertOutcome::WriteFailed;
    r.status = Status(ErrorKind::kCutOffWaits, "a.csv", 0, "waits in .a.csv.vorkelan-pending-x");
    r.cut_off_pending = ".a.csv.vorkelan-pending-x";
    r.changed = true;
  } else if (name == "cancelled") {
    // A cancelled run ends with the cancelled box, whose detail says the file is unchanged.
    r.outcome = ConvertOutcome::Cancelled;
    r.status = Status(ErrorKind::kCancelled, "a.csv");
  } else {
    // Marks the test failed but still returns the default result, so a mistyped name in a script
    // shows as a failure rather than a crash.
    ADD_FAILURE() << "no result named " << name;
  }
  return r;
}

// Turns a message kind into the word each log line starts with.
std::string KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return "warning";
    case MessageKind::kError:
      return "error";
    case MessageKind::kInformation:
      // kInformation falls through to the return after the switch, as would any value the switch
      // does not list.
      break;
  }
  return "information";
}

// The options a conversion runs with beyond the plain ones.
std::string Options(const ConvertOptions& options) {
  // " force" always comes before " only_old", so a forced retry of a mixed file logs "convert
  // a.csv force only_old".
  return std::string(options.force ? " force" : "") + (options.only_old ? " only_old" : "");
}

// The bar, "Zrušit" where it can be pressed, and the words where they are
// more than "Probíhá konverze…".
std::string Shown(const ProgressState& s) {
  // Builds one compact string per progress state. Known at 250 and cancellable gives "250
  // +Zrušit". Unknown, not cancellable, with text kStopping and note kClosesWhenStopped gives
  // "working | Konverze se zastavuje… / Okno se zavře, jakmile se zastaví.".
  std::string text = s.known ? std::to_string(s.permille) : "working";
  text += s.can_cancel ? " +Zrušit" : "";
  // A note forces the text in, even when the text is the plain kConverting, as in "show working |
  // Probíhá konverze… / …".
  if (s.text != "Probíhá konverze…" || !s.note.empty()) text += " | " + s.text;
  if (!s.note.empty()) text += " / " + s.note;
  return text;
}

// The window, writing down every call. Conversions wait for the script's
// "finish" unless `sync_results` is given: then each runs at once and ends
// inside StartConversion() with the next of them, as a toolkit that runs
// its own event loop meanwhile does.
class FakeView final : public vorkelan::ui::FormView {
 public:
  void Report(const Message& m) override {
    // The line always has " | " before the detail, so an empty detail leaves the trailing "| "
    // that kSuccess ends with.
    log.push_back("tell " + KindName(m.kind) + ": " + m.text + " | " + m.detail);
  }
  // Logs the question, then takes the next queued answer. With no answers queued the reply is no,
  // so a script that never sets answers declines every question.
  bool Ask(const Message& m) override {
    log.push_back("ask " + KindName(m.kind) + ": " + m.text + " | " + m.detail);
    const bool yes = !answers.empty() && answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    // Runs after the question is logged and before the reply returns. This lets a test deliver an
    // event while the box is still open, as ControllerEndingTest does with Ending().
    if (while_asking) while_asking();
    return yes;
  }
  // Logs where the dialog would open. The reply comes from dialog_answers: "b.csv 2" chooses b.csv
  // with filter 2, and "" or an empty queue cancels.
  std::optional<DialogChoice> OpenDialog(const DialogRequest& r) override {
    log.push_back("dialog folder=" + r.folder.u8string() + " file=" + r.file.u8string() +
                  " filter=" + std::to_string(r.filter));
    if (dialog_answers.empty()) return std::nullopt;
    const std::vector<std::string> answer = Words(dialog_answers.front());
    dialog_answers.erase(dialog_answers.begin());
    if (answer.empty()) return std::nullopt;  // cancelled
    // A non-empty answer must hold both the file and the filter as words.
    return DialogChoice{answer[0], std::stoi(answer[1])};
  }
  void SetLabel(const std::filesystem::path& file) override {
    log.push_back("label " + file.u8string());
  }
  void EnableButtons(bool enabled) override {
    log.push_back(enabled ? "buttons on" : "buttons off");
  }
  void ShowProgress(const ProgressState& s) override { log.push_back("show " + Shown(s)); }
  void UpdateProgress(const ProgressState& s) override { log.push_back("update " + Shown(s)); }
  void HideProgress() override { log.push_back("hide"); }
  void StartTimer(int ms) override { log.push_back("timer " + std::to_string(ms)); }
  // A look (Task::kComplete) and a conversion log under different words. A look logs "look a.csv";
  // a forced conversion logs "convert a.csv force".
  void StartConversion(const ConvertRequest& request) override {
    log.push_back((request.task == vorkelan::ui::Task::kComplete ? "look " : "convert ") +
                  request.path.u8string() + Options(request.options));
    // Keeps the request so that a later "finish" can run it.
    running = request;
    // With nothing queued, the conversion waits for the script's "finish".
    if (sync_results.empty()) return;
    const std::string name = sync_results.front();
    sync_results.erase(sync_results.begin());
    // With a result queued, it finishes here, so Controller::Finished runs re-entrantly inside the
    // controller's own call to StartConversion().
    Finish(name);
  }
  void Close() override { log.push_back("close"); }

  // The running conversion's job ends with the result named `name`.
  void Finish(const std::string& name) {
    // ASSERT_TRUE in a void function returns at once, so a "finish" with nothing running fails the
    // test without calling the controller.
    ASSERT_TRUE(running.has_value()) << "nothing runs";
    // Set before the request runs, because FakeJob's callbacks read next_result to pick their
    // result.
    next_result = name;
    // The request is copied and `running` cleared before Finished, because Finished may start
    // another conversion, such as the forced retry after a yes. That conversion stores its request
    // in `running`; clearing `running` afterwards would lose it and leave the retry unfinishable.
    const ConvertRequest request = *running;
    running.reset();
    // Runs the job with no progress callback; the result reaches the controller as a worker's
    // would.
    controller->Finished(request.Run({}));
  }

  // Must be set before any Finish; it stays null in tests that never finish a conversion.
  Controller* controller = nullptr;
  // Every call the controller makes, in order; TellsTheWindow compares the whole of it with
  // Case::expected.
  std::vector<std::string> log;
  std::vector<bool> answers;               // to Ask(), in turn; none: no
  std::vector<std::string> dialog_answers;  // "FILE FILTER", or "" to cancel
  // Result names for conversions that end at once inside StartConversion(), used in order.
  std::vector<std::string> sync_results;
  // Called from inside Ask(), after logging, to deliver an event while a question is open.
  std::function<void()> while_asking;
  // The request started and not yet finished; empty at a script's end, or the test fails.
  std::optional<ConvertRequest> running;
  // The name the next job run returns, set by Finish().
  std::string next_result;
};

// A job that writes down what it was asked for and ends as the view says;
// one that `completes` has cut-off rewrites to look for.
ConvertJob FakeJob(FakeView* view, bool can_cancel, bool completes = false) {
  // Makes a job callback that logs under `what`. It adds the path and options, then " cancelled"
  // if the cancel flag is set when the job runs. Jobs run only at "finish", so the flag shows
  // whether a cancel, close or Ending came before the end: "job a.csv cancelled".
  const auto call = [view](const char* what) {
    return [view, what](const std::filesystem::path& path, const ConvertOptions& options) {
      view->log.push_back(what + path.u8string() + Options(options) +
                          (options.cancel != nullptr && options.cancel->load() ? " cancelled" : ""));
      // The result is the one Finish() named just before running the request.
      return ResultNamed(view->next_result);
    };
  };
  // Only a job made with `completes` has a `complete` callback, so only then does choosing a file
  // start a look.
  ConvertJob job;
  job.can_cancel = can_cancel;
  job.run = call("job ");
  // A look logs "job completes a.csv", kept apart from "job a.csv" of a conversion.
  if (completes) job.complete = call("job completes ");
  return job;
}

// "given a.csv -b.csv data/": a.csv exists, b.csv does not, data/ is a
// folder.
std::vector<NamedFile> Names(const std::vector<std::string>& words) {
  // The first word is the event's own name and is skipped. Words never yields an empty word, so
  // words[i][0] and back() always have a character to read.
  std::vector<NamedFile> names;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // A leading '-' marks a name that does not exist; the '-' is dropped from the name.
    const bool missing = words[i][0] == '-';
    // A trailing '/' marks a folder.
    const bool folder = words[i].back() == '/';
    const std::string name = missing ? words[i].substr(1) : words[i];
    // Missing names and folders get an empty path, and existing files get their name as path. The
    // controller's warnings tell these three apart ("Soubor neexistuje.", "Není to obyčejný
    // soubor.").
    names.push_back({name, missing || folder ? std::filesystem::path() : std::filesystem::path(name),
                     folder});
  }
  return names;
}

// Sends one scripted event to the controller.
void Send(const std::string& event, Controller& c, FakeView& view) {
  // An empty event string makes at() throw std::out_of_range, failing the test.
  const std::vector<std::string> w = Words(event);
  const std::string& what = w.at(0);
  // "choose FILE" stands for a file picked by the dialog without going through it; dialog tests
  // use "button1" instead.
  if (what == "choose") {
    c.ChooseFile(w.at(1));
  } else if (what == "button1") {
    c.Button1Click();
  } else if (what == "button2") {
    c.Button2Click();
  } else if (what == "cancel") {
    c.CancelClick();
  } else if (what == "timer") {
    c.TimerElapsed();
  } else if (what == "progress") {
    // "progress N" and "writing N" report N permille in the converting and writing phases.
    c.Progressed(vorkelan::ui::Phase::kConverting, std::stoi(w.at(1)));
  } else if (what == "writing") {
    c.Progressed(vorkelan::ui::Phase::kWriting, std::stoi(w.at(1)));
  } else if (what == "finish") {
    // "finish NAME" ends the running conversion with the result named NAME.
    view.Finish(w.at(1));
  } else if (what == "close") {
    // The controller's answer to a close request is logged: "may close" when idle, "stays open"
    // while it waits for a job.
    view.log.push_back(c.CloseRequested() ? "may close" : "stays open");
  } else if (what == "ending") {
    c.Ending();
  } else if (what == "given") {
    c.FilesGiven(Names(w));
  } else if (what == "drop") {
    c.FilesDropped(Names(w));
  } else {
    FAIL() << "no event " << what;
  }
}

// One script. `expected` is the log after the last "choose" event, except in look cases, where it
// is kept whole.
struct Case {
  const char* name;
  std::vector<std::string> events;
  std::vector<std::string> expected;  // the log, beginning after "choose"
  // Passed to the job: false makes a job that ignores cancelling, so no "+Zrušit" is shown.
  bool can_cancel = true;
  std::vector<bool> answers = {};
  std::vector<std::string> dialog_answers = {};
  std::vector<std::string> sync_results = {};
  // By default the program folder "prog/" is writable and the home is "home/", so the first dialog
  // opens in "prog/".
  vorkelan::ui::StartFolders folders = {"prog/", true, "home/", false, {}, false};
  // Set for every case in LookAtTheChosenFile by its instantiation, not in each initializer.
  bool completes = false;  // the job looks at a file just chosen
};

// Joins log fragments in order, so a case can be built from shared starts such as kStarts.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every conversion start logs these three lines: buttons off, a 500 ms timer that delays the
// progress display, then the convert line.
const std::vector<std::string> kStarts = {"buttons off", "timer 500", "convert a.csv"};
// The same start for the forced retry after a yes.
const std::vector<std::string> kStartsForced = {"buttons off", "timer 500", "convert a.csv force"};
// The start for the retry that converts only old-layout lines.
const std::vector<std::string> kStartsOnlyOld = {"buttons off", "timer 500",
                                                "convert a.csv only_old"};
// The question asked for the "refused" result, with its count of 3.
const std::string kQuestion =
    "ask warning: Soubor už je převeden do nového tvaru. | Soubor zůstal beze změny.\n"
    "Druhý příznak a den dostanou 3 už převedené řádky.\nPřevést přesto?";
// The question asked for the "mixed" result.
const std::string kOnlyOldQuestion =
    "ask warning: Soubor má řádky v obou tvarech: řádek 2 je ve starém („A;b;c;d;“), řádek 1 "
    "už v novém („hry;a;;;n;45000;“). | Soubor zůstal beze změny.\nŘádky, které už jsou v "
    "novém tvaru, zůstanou, jak jsou.\nPřevést jen řádky ve starém tvaru?";
// The success box: an information message with an empty detail.
const std::string kSuccess = "tell information: Konverze proběhla úspěšně. | ";
// The progress's words.
const std::string kConverting = "Probíhá konverze…";
// The progress text after a cancel or close asks the job to stop.
const std::string kStopping = "Konverze se zastavuje…";
// The progress text while new contents are written over the file.
const std::string kWriting = "Do souboru se zapisuje nový obsah…";
// The note while writing, with no cancel shown.
const std::string kNoCancelWhileWriting = "Zrušit nelze, soubor se právě přepisuje.";
// The note after a close while the job can still stop.
const std::string kClosesWhenStopped = "Okno se zavře, jakmile se zastaví.";
// The note after a close when the job cannot stop, or during a look.
const std::string kClosesAtEnd = "Okno se zavře, až konverze skončí.";
// The note after a close once writing has begun.
const std::string kClosesAfterWriting = "Okno se zavře, až bude soubor zapsán.";

class ControllerTest : public ::testing::TestWithParam<Case> {};

// The view's queues are filled before FormCreate, so nothing the controller does at creation finds
// them empty.
TEST_P(ControllerTest, TellsTheWindow) {
  const Case& c = GetParam();
  FakeView view;
  Controller controller(&view, FakeJob(&view, c.can_cancel, c.completes));
  view.controller = &controller;
  view.answers = c.answers;
  view.dialog_answers = c.dialog_answers;
  view.sync_results = c.sync_results;
  controller.FormCreate(c.folders);
  for (const std::string& event : c.events) {
    Send(event, controller, view);
    // rfind with position 0 tests for the prefix "choose". Clearing after it drops the "label"
    // line from workflow cases, while look cases keep it, since their log begins with the look it
    // starts.
    if (event.rfind("choose", 0) == 0 && !c.completes) view.log.clear();
  }
  // All calls to the view must match, in order.
  EXPECT_EQ(view.log, c.expected);
  // A script that leaves a conversion unfinished or the controller busy fails.
  EXPECT_FALSE(view.running.has_value()) << "a conversion is left running";
  EXPECT_FALSE(controller.busy());
}

// What choosing a file starts where the job looks for a cut-off
// rewrite of it, and what the window says of it.
const std::vector<std::string> kLooks = {"label a.csv", "timer 500", "look a.csv"};
// Each case begins with kLooks: the label, the 500 ms timer, and the look at the file. Results
// that find nothing to complete or report add only the job line.
const Case kLookCases[] = {
    Case{"nothing_waits_and_nothing_is_said",
         {"choose a.csv", "finish nothing_waits"},
         Concat({kLooks, {"job completes a.csv"}})},
    Case{"a_file_it_cannot_open_is_for_converting_to_tell_of",
         {"choose a.csv", "finish unreadable"},
         Concat({kLooks, {"job completes a.csv"}})},
    Case{"completed_after_the_delay_cannot_be_cancelled",
         {"choose a.csv", "timer", "cancel", "progress 10", "finish completed_cut_off"},
         Concat({kLooks,
                 {"buttons off", "show working", "update 10", "job completes a.csv", "hide",
                  "buttons on", "tell information: Předchozí přerušená konverze byla dokončena. | "}})},
    Case{"completed_at_once",
         {"choose a.csv", "finish completed_cut_off"},
         Concat({kLooks,
                 {"job completes a.csv",
                  "tell information: Předchozí přerušená konverze byla dokončena. | "}})},
    Case{"kept_where_the_file_has_changed",
         {"choose a.csv", "finish cut_off_kept"},
         Concat({kLooks,
                 {"job completes a.csv",
                  "tell error: Nepodařilo se načíst zdrojová data ! | Soubor se od přerušené "
                  "konverze změnil, proto v něm nic nebylo přepsáno. (kept in "
                  ".a.csv.vorkelan-pending-x)\nSoubor zůstal beze změny."}})},
    Case{"still_waiting_where_completing_failed",
         {"choose a.csv", "finish cut_off_waits"},
         Concat({kLooks,
                 {"job completes a.csv",
                  "tell error: Nepodařilo se zapsat do souboru ! | Předchozí konverze souboru "
                  "byla přerušena; dokončí ji jeho další konverze. (waits in "
                  ".a.csv.vorkelan-pending-x)"}})},
    // Pressed while it looked: it converts once the look found nothing.
    Case{"convert_pressed_meanwhile_converts_after",
         {"choose a.csv", "button2", "button2", "finish nothing_waits", "finish converted"},
         Concat({kLooks, {"job completes a.csv"}, kStarts,
                 {"job a.csv", "buttons on", kSuccess}})},
    // ...but not once it has completed one: the file is converted now.
    Case{"convert_pressed_meanwhile_waits_for_the_box_it_ends_with",
         {"choose a.csv", "button2", "finish completed_cut_off"},
         Concat({kLooks,
                 {"job completes a.csv",
                  "tell information: Předchozí přerušená konverze byla dokončena. | "}})},
    // Nothing else is taken meanwhile; the file chosen stays.
    Case{"another_choice_meanwhile_is_not_taken",
         {"choose a.csv", "choose b.csv", "drop b.csv", "given b.csv", "finish nothing_waits",
          "button2", "finish converted"},
         Concat({kLooks, {"job completes a.csv"}, kStarts, {"job a.csv", "buttons on", kSuccess}})},
    // The last button pressed counts.
    Case{"choose_pressed_meanwhile_opens_the_dialog_after",
         {"choose a.csv", "button2", "button1", "finish nothing_waits"},
         Concat({kLooks, {"job completes a.csv", "dialog folder= file=a.csv filter=1"}}),
         true, {}, {""}},
    Case{"given_and_dropped_files_are_looked_at_too",
         {"given a.csv", "finish nothing_waits", "drop b.csv", "finish completed_cut_off"},
         Concat({kLooks,
                 {"job completes a.csv", "label b.csv", "timer 500", "look b.csv",
                  "job completes b.csv",
                  "tell information: Předchozí přerušená konverze byla dokončena. | "}})},
    Case{"closed_while_looking_closes_once_it_has_ended",
         {"choose a.csv", "close", "finish completed_cut_off"},
         Concat({kLooks,
                 {"buttons off", "show working | " + kConverting + " / " + kClosesAtEnd,
                  "stays open", "job completes a.csv cancelled", "hide", "buttons on",
                  "close"}})},
    // Completing it writes the new contents over the file; closing waits
    // for that, and says so.
    Case{"closed_while_completing_waits_for_the_writing",
         {"choose a.csv", "writing 100", "timer", "close", "writing 600",
          "finish completed_cut_off"},
         Concat({kLooks,
                 {"buttons off", "show 100 | " + kWriting + " / " + kNoCancelWhileWriting,
                  "update 100 | " + kWriting + " / " + kClosesAfterWriting, "stays open",
                  "update 600 | " + kWriting + " / " + kClosesAfterWriting,
                  "job completes a.csv cancelled", "hide", "buttons on", "close"}})},
    // A view that ends each job inside StartConversion().
    Case{"in_a_view_that_waits",
         {"choose a.csv", "button2"},
         Concat({kLooks, {"job completes a.csv"}, kStarts, {"job a.csv", "buttons on", kSuccess}}),
         true, {}, {}, {"nothing_waits", "converted"}},
};

INSTANTIATE_TEST_SUITE_P(
    LookAtTheChosenFile, ControllerTest,
    ::testing::ValuesIn([] {
      // Copies the table and sets `completes` on each copy, so every case here runs with a job
      // that looks at the chosen file.
      std::vector<Case> cases(std::begin(kLookCases), std::end(kLookCases));
      for (Case& c : cases) c.completes = true;
      return cases;
    }()),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// In dialog_then_on_the_last_choice, the first dialog opens in "prog/" with filter 1. The second
// opens on b.csv with the filter 2 chosen before, and its cancel keeps b.csv for the conversion.
INSTANTIATE_TEST_SUITE_P(
    Workflow, ControllerTest,
    ::testing::Values(
        Case{"no_file_only_warns",
             {"button2"},
             {"tell warning: Nejprve vyberte soubor ! | "}},
        // First in the program's folder with the CSV filter; then on the last
        // choice with its filter; a cancel keeps the choice.
        Case{"dialog_then_on_the_last_choice",
             {"button1", "button1", "button2", "finish converted"},
             Concat({{"dialog folder=prog/ file= filter=1", "label b.csv",
                      "dialog folder= file=b.csv filter=2"},
                     {"buttons off", "timer 500", "convert b.csv", "job b.csv", "buttons on",
                      kSuccess}}),
             true, {}, {"b.csv 2", ""}},
        // A program folder the user may not write to is an installed
        // program's: no data there.
        Case{"dialog_first_in_the_documents_folder_when_the_program_one_is_not_writable",
             {"button1", "button1"},
             {"dialog folder=home/ file= filter=1", "label b.csv",
              "dialog folder= file=b.csv filter=1"},
             true, {}, {"b.csv 1", ""}, {}, {"prog/", false, "home/", false, {}, false}},
        Case{"dialog_in_the_program_folder_when_there_is_no_other",
             {"button1"},
             {"dialog folder=prog/ file= filter=1"},
             true, {}, {""}, {}, {"prog/", false, "", false, {}, false}},
        Case{"dialog_cancelled_chooses_nothing",
             {"button1", "button2"},
             {"dialog folder=prog/ file= filter=1", "tell warning: Nejprve vyberte soubor ! | "},
             true, {}, {""}},
        Case{"given_one_file", {"given a.csv"}, {"label a.csv"}},
        Case{"given_nothing", {"given"}, {}},
        Case{"given_a_missing_file",
             {"given -chybí.csv"},
             {"tell warning: Soubor neexistuje. | chybí.csv"}},
        Case{"given_a_folder",
             {"given data/"},
             {"tell warning: Není to obyčejný soubor. | data/"}},
        Case{"given_two_files",
             {"given a.csv b.csv"},
             {"tell warning: Vyberte jen jeden soubor. | "}},
        Case{"dropped_like_given",
             {"choose a.csv", "drop b.csv c.csv", "drop -d.csv", "drop data/", "drop b.csv"},
             {"tell warning: Vyberte jen jeden soubor. | ", "tell warning: Soubor neexistuje. | d.csv",
              "tell warning: Není to obyčejný soubor. | data/", "label b.csv"}},
        Case{"converted_quickly_shows_no_progress",
             {"choose a.csv", "button2", "finish converted", "progress 500", "timer"},
             Concat({kStarts, {"job a.csv", "buttons on", kSuccess}})},
        // An earlier run's rewrite in place, cut off, was what this one did.
        Case{"completed_a_cut_off_conversion",
             {"choose a.csv", "button2", "finish completed_cut_off"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell information: Předchozí přerušená konverze byla dokončena. | "}})},
        // A file that is gone is not said to be unchanged.
        Case{"not_found_is_not_said_unchanged",
             {"choose a.csv", "button2", "finish not_found"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell error: Nepodařilo se načíst zdrojová data ! | Soubor neexistuje."}})},
        Case{"read_failed",
             {"choose a.csv", "button2", "finish read_failed"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell error: Nepodařilo se načíst zdrojová data ! | Řádek 2 začíná "
                      "středníkem.\nSoubor zůstal beze změny."}})},
        Case{"write_failed",
             {"choose a.csv", "button2", "finish write_failed"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell error: Nepodařilo se zapsat do souboru ! | Soubor je jen pro "
                      "čtení.\nSoubor zůstal beze změny."}})},
        Case{"write_failed_after_the_change_does_not_say_unchanged",
             {"choose a.csv", "button2", "finish write_failed_changed"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell error: Nepodařilo se zapsat do souboru ! | Chyba při čtení nebo zápisu "
                      "na disk."}})},
        // After the delay it shows that it works, then how far it is.
        Case{"progress_after_the_delay",
             {"choose a.csv", "button2", "timer", "progress 250", "progress 900",
              "finish converted"},
             Concat({kStarts,
                     {"show working +Zrušit", "update 250 +Zrušit", "update 900 +Zrušit",
                      "job a.csv", "hide", "buttons on", kSuccess}})},
        Case{"progress_heard_before_the_delay",
             {"choose a.csv", "button2", "progress 250", "timer", "finish converted"},
             Concat({kStarts, {"show 250 +Zrušit", "job a.csv", "hide", "buttons on", kSuccess}})},
        Case{"cancelled",
             {"choose a.csv", "button2", "timer", "cancel", "cancel", "finish cancelled"},
             Concat({kStarts,
                     {"show working +Zrušit", "update working | " + kStopping,
                      "job a.csv cancelled", "hide", "buttons on",
                      "tell information: Konverze byla zrušena. | Soubor zůstal beze změny."}})},
        // Writing the new contents over the file: no "Zrušit", and why.
        Case{"writing_in_place_cannot_be_cancelled",
             {"choose a.csv", "button2", "timer", "progress 1000", "writing 0", "cancel",
              "writing 500", "finish converted"},
             Concat({kStarts,
                     {"show working +Zrušit", "update 1000 +Zrušit",
                      "update 0 | " + kWriting + " / " + kNoCancelWhileWriting,
                      "update 500 | " + kWriting + " / " + kNoCancelWhileWriting, "job a.csv",
                      "hide", "buttons on", kSuccess}})},
        // Pressed too late: the words say why it goes on.
        Case{"cancelled_as_the_writing_begins_converts",
             {"choose a.csv", "button2", "timer", "cancel", "writing 0", "finish converted"},
             Concat({kStarts,
                     {"show working +Zrušit", "update working | " + kStopping,
                      "update 0 | " + kWriting + " / " + kNoCancelWhileWriting,
                      "job a.csv cancelled", "hide", "buttons on", kSuccess}})},
        // Before the progress shows it does at once; the words say what
        // closing waits for.
        Case{"closed_while_writing_closes_once_written",
             {"choose a.csv", "button2", "writing 300", "close", "close", "writing 900",
              "finish converted"},
             Concat({kStarts,
                     {"show 300 | " + kWriting + " / " + kClosesAfterWriting, "stays open",
                      "update 300 | " + kWriting + " / " + kClosesAfterWriting, "stays open",
                      "update 900 | " + kWriting + " / " + kClosesAfterWriting,
                      "job a.csv cancelled", "hide", "buttons on", "close"}})},
        // Asked to stop, it was past stopping: done, and closed.
        Case{"closed_while_converting_then_writing_closes_once_written",
             {"choose a.csv", "button2", "timer", "progress 400", "close", "writing 0",
              "finish converted"},
             Concat({kStarts,
                     {"show working +Zrušit", "update 400 +Zrušit",
                      "update 400 | " + kStopping + " / " + kClosesWhenStopped, "stays open",
                      "update 0 | " + kWriting + " / " + kClosesAfterWriting,
                      "job a.csv cancelled", "hide", "buttons on", "close"}})},
        // A job that does not heed the flag is not said to stop.
        Case{"closed_while_converting_what_cannot_stop_waits_for_its_end",
             {"choose a.csv", "button2", "timer", "close", "finish converted"},
             Concat({kStarts,
                     {"show working", "update working | " + kConverting + " / " + kClosesAtEnd,
                      "stays open", "job a.csv cancelled", "hide", "buttons on", "close"}}),
             false},
        Case{"no_cancel_for_a_job_that_cannot",
             {"choose a.csv", "button2", "timer", "cancel", "finish converted"},
             Concat({kStarts, {"show working", "job a.csv", "hide", "buttons on", kSuccess}}),
             false},
        Case{"busy_window_ignores_buttons_and_drops",
             {"choose a.csv", "button2", "button1", "button2", "drop b.csv", "given b.csv",
              "finish converted"},
             Concat({kStarts, {"job a.csv", "buttons on", kSuccess}})},
        // Closed: it stops, shows that it is stopping, and closes when it has
        // stopped, with no box.
        Case{"closed_while_converting",
             {"choose a.csv", "button2", "close", "finish cancelled"},
             Concat({kStarts,
                     {"show working | " + kStopping + " / " + kClosesWhenStopped, "stays open",
                      "job a.csv cancelled", "hide", "buttons on", "close"}})},
        Case{"closed_while_converting_a_refused_file_asks_nothing",
             {"choose a.csv", "button2", "timer", "close", "finish refused"},
             Concat({kStarts,
                     {"show working +Zrušit",
                      "update working | " + kStopping + " / " + kClosesWhenStopped, "stays open",
                      "job a.csv cancelled", "hide", "buttons on", "close"}})},
        Case{"closed_when_idle", {"close"}, {"may close"}},
        Case{"program_ends_while_converting",
             {"choose a.csv", "button2", "ending", "finish cancelled"},
             Concat({kStarts, {"job a.csv cancelled", "buttons on"}})},
        Case{"refused_asked_no",
             {"choose a.csv", "button2", "finish refused"},
             Concat({kStarts, {"job a.csv", "buttons on", kQuestion}}),
             true, {false}},
        Case{"refused_asked_yes_converts_with_force",
             {"choose a.csv", "button2", "finish refused", "finish converted"},
             Concat({kStarts, {"job a.csv", "buttons on", kQuestion}, kStartsForced,
                     {"job a.csv force", "buttons on", kSuccess}}),
             true, {true}},
        // What forcing could only destroy is not offered.
        Case{"not_an_item_file_gets_the_error_box_only",
             {"choose a.csv", "button2", "finish not_item_file"},
             Concat({kStarts,
                     {"job a.csv", "buttons on",
                      "tell error: Nepodařilo se načíst zdrojová data ! | Soubor nevypadá jako "
                      "soubor položek. Řádek 1: „PNG“.\nSoubor zůstal beze změny."}}),
             true, {true}},
        // Yes converts the old lines only, never by force.
        Case{"both_layouts_asked_yes_converts_only_the_old_lines",
             {"choose a.csv", "button2", "finish mixed", "finish converted"},
             Concat({kStarts, {"job a.csv", "buttons on", kOnlyOldQuestion}, kStartsOnlyOld,
                     {"job a.csv only_old", "buttons on", kSuccess}}),
             true, {true}},
        Case{"both_layouts_asked_no",
             {"choose a.csv", "button2", "finish mixed"},
             Concat({kStarts, {"job a.csv", "buttons on", kOnlyOldQuestion}}),
             true, {false}},
        // Forced, it is not asked again, whatever it ends with.
        Case{"refused_even_forced_is_an_error",
             {"choose a.csv", "button2", "finish refused", "finish refused"},
             Concat({kStarts, {"job a.csv", "buttons on", kQuestion}, kStartsForced,
                     {"job a.csv force", "buttons on",
                      "tell error: Nepodařilo se načíst zdrojová data ! | Soubor už je převeden "
                      "do nového tvaru.\nSoubor zůstal beze změny."}}),
             true, {true}},
        // A view that ends each conversion inside StartConversion().
        Case{"refused_yes_in_a_view_that_waits",
             {"choose a.csv", "button2"},
             Concat({kStarts, {"job a.csv", "buttons on", kQuestion}, kStartsForced,
                     {"job a.csv force", "buttons on", kSuccess}}),
             true, {true}, {}, {"refused", "converted"}},
        Case{"second_click_converts_the_same_file_again",
             {"choose a.csv", "button2", "finish converted", "button2", "finish converted"},
             Concat({kStarts, {"job a.csv", "buttons on", kSuccess}, kStarts,
                     {"job a.csv", "buttons on", kSuccess}})}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The dialog's first folder, by the platform's rule: the working folder
// (Linux) unless it is a root or can't be listed, then the home folder; or
// the program's folder (Windows) where the user may write there, else
// Documents. Neither: the dialog's own choice.
TEST(ControllerStartFolderTest, FollowsThePlatformsRule) {
  // A StartFolders value and the folder the dialog is expected to open in first.
  struct Row {
    const char* name;
    vorkelan::ui::StartFolders folders;
    const char* first;
  };
  // The Linux rows fall back from the working folder to the home when the working folder is the
  // root, unreadable or empty. They fall back to "/" when there is no home. The Windows rows
  // follow the program folder's writability and ignore the working folder.
  const Row rows[] = {
      {"working", {"/usr/bin/", false, "/home/u", true, "/home/u/data", true}, "/home/u/data"},
      {"working_even_where_the_program_may_be_written",
       {"/home/u/bin/", true, "/home/u", true, "/home/u/data", true}, "/home/u/data"},
      {"working_is_home", {"/usr/bin/", false, "/home/u", true, "/home/u", true}, "/home/u"},
      {"working_is_the_root", {"/usr/bin/", false, "/home/u", true, "/", true}, "/home/u"},
      {"working_unreadable", {"/usr/bin/", false, "/home/u", true, "/root", false}, "/home/u"},
      {"working_gone", {"/usr/bin/", false, "/home/u", true, "", false}, "/home/u"},
      {"working_the_root_and_no_home", {"/usr/bin/", false, "", true, "/", true}, "/"},
      {"nothing_known", {"", false, "", true, "", false}, ""},
      {"program_writable", {"C:\\Vorkelan\\", true, "D:\\Dokumenty\\", false, {}, false},
       "C:\\Vorkelan\\"},
      {"program_installed",
       {"C:\\Program Files\\Vorkelan\\", false, "D:\\Dokumenty\\", false, {}, false},
       "D:\\Dokumenty\\"},
      {"program_ignores_the_working_folder",
       {"C:\\Program Files\\Vorkelan\\", false, "D:\\Dokumenty\\", false, "C:\\Temp",
        true},
       "D:\\Dokumenty\\"},
  };
  // A fresh view and controller per row; SCOPED_TRACE names the row in any failure.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeView view;
    Controller controller(&view, FakeJob(&view, true));
    controller.FormCreate(row.folders);
    // Compared as paths, so an empty string expects an empty path.
    EXPECT_EQ(controller.start_folder(), std::filesystem::path(row.first));
  }
}

// The window closed while the question is open: yes converts nothing.
TEST(ControllerEndingTest, ClosedWhileAskingStartsNothing) {
  FakeView view;
  Controller controller(&view, FakeJob(&view, true));
  view.controller = &controller;
  view.answers = {true};
  // Ending() is delivered while the refused question is open; the queued yes is then returned.
  view.while_asking = [&controller] { controller.Ending(); };
  controller.ChooseFile("a.csv");
  controller.Button2Click();
  view.Finish("refused");
  // Nothing follows the question: the yes after Ending() starts no forced conversion.
  EXPECT_EQ(view.log, Concat({{"label a.csv"}, kStarts, {"job a.csv", "buttons on", kQuestion}}));
  // The controller is not left busy after the question.
  EXPECT_FALSE(controller.busy());
}

// The window's boxes quote a refused file's line as every message does:
// Windows-1250 decoded, control bytes by name, bytes that are no text said
// to be that; never a control byte, nor rows of U+FFFD.
TEST(MessagesTest, QuoteALineTheSameSafeWay) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;  // in the box
  };
  // The "nul" and "picture" bytes hold NULs, so their lengths (9 and 21) are given explicitly; the
  // other literals end at their first NUL.
  const Case cases[] = {
      {"windows_1250", "A;x;\r\nD;\x9Elu\x9Dou\xE8k\xFD\r\n", "Řádek 2: „D;žluťoučký“."},
      {"escape", "A;\x1B[2Jbad\r\n", "Řádek 1: „A;<ESC>[2Jbad“."},
      {"nul", std::string("A;x\0y;\r\n", 9), "Řádek 1: „A;x<NUL>y;“."},
      {"other_controls", "A;\x07x\x7F\r\n", "Řádek 1: „A;<0x07>x<0x7F>“."},
      {"picture", std::string("A;\x89png\0\0\0\rihdr\0\0;\x01\0;\n", 21),
       "Řádek 1: „<binární data, 19 bajtů>“."},
  };
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / "vorkelan-messages-quote.csv";
  for (const Case& c : cases) {
    {
      // The inner scope closes the stream before converting, so the bytes are on disk when
      // ConvertFile reads them.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    vorkelan::ConvertOptions options;
    // A fixed date keeps the conversion independent of the clock.
    options.today = [] { return vorkelan::CivilDate{2026, 3, 1}; };
    const ConvertResult result = vorkelan::ConvertFile(file, options);
    // Every case must be refused, so that both boxes below quote the offending line.
    ASSERT_TRUE(result.status.refused()) << c.name << ": " << result.status.Describe();
    // The error box and the question must quote the line the same way.
    for (const Message& box : {vorkelan::ui::OutcomeMessage(result),
                               vorkelan::ui::RefusedQuestion(result)}) {
      const std::string all = box.text + "\n" + box.detail;
      EXPECT_NE(all.find(c.shown), std::string::npos) << c.name << ": " << all;
      EXPECT_EQ(all.find("\uFFFD"), std::string::npos) << c.name << ": " << all;
      // Any byte below 0x20 other than the newline the boxes join text with, or 0x7F, fails the
      // check.
      EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && b != '\n') || b == 0x7F;
      })) << c.name;
    }
  }
  // The shared temporary file is removed after all cases.
  std::filesystem::remove(file);
}

// Every kind of refusal as the window treats it: asked, with what converting
// anyway does, and converted on yes with the options that do that; or told
// as an error only, for what forcing could only destroy.
TEST(ControllerRefusalTest, EachKindIsAskedOrToldAsItShould) {
  // `effect` is empty for the one kind told as an error; find("") matches at 0, so that check
  // always passes there.
  struct Refusal {
    Status status;
    const char* box;      // "ask" or "tell"
    const char* effect;   // the sentence the box says for it; "" for none
    const char* on_yes;   // what converts when asked and the answer is yes
  };
  const Refusal refusals[] = {
      {Status::Refused(ErrorKind::kNotItemFile, "a.csv", 1), "tell", "", ""},
      {Status::Refused(ErrorKind::kUtf8, "a.csv", 2, "é", 5), "ask",
       "Slovo „ostatní“ se na 5 řádcích zapíše ve Windows-1250 a soubor bude ve smíšeném "
       "kódování.",
       "convert a.csv force"},
      {Status::Refused(ErrorKind::kCrLineEnds, "a.csv", 1), "ask",
       "Všechny řádky se slijí do jediné položky.", "convert a.csv force"},
      {Status::Refused(ErrorKind::kTextAfterLastSemicolon, "a.csv", 1, "A;b;c;d", 300), "ask",
       "Text za posledním středníkem se ztratí na 300 řádcích.", "convert a.csv force"},
      {Status::Refused(ErrorKind::kDataAfterEnd, "a.csv", 4, "", 2), "ask",
       "Za znakem konce dat (0x1A) se ztratí 2 řádky.", "convert a.csv force"},
      {Status::Refused(ErrorKind::kAlreadyConverted, "a.csv", 0, "", 1), "ask",
       "Druhý příznak a den dostane 1 už převedený řádek.", "convert a.csv force"},
      {Status::MixedLayouts("a.csv", 1, "hry;a;;;n;45000;", 2, "A;b;c;d;", 1), "ask",
       "Řádky, které už jsou v novém tvaru, zůstanou, jak jsou.", "convert a.csv only_old"},
      // Met after "only_old": the new lines stay kept when forced.
      {Status::Refused(ErrorKind::kNearlyConverted, "a.csv", 3, "hry;x;;;a;2026-12-01;", 2), "ask",
       "Podle starého tvaru se převedou 2 řádky jen skoro v novém tvaru, s druhým příznakem a "
       "dnem a s kategorií „ostatní“.",
       "convert a.csv force only_old"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.status.reason());
    FakeView view;
    Controller controller(&view, FakeJob(&view, true));
    view.controller = &controller;
    view.answers = {true};
    // Starts a real conversion, so the controller is busy as Finished expects.
    controller.ChooseFile("a.csv");
    controller.Button2Click();
    ConvertResult refused;
    refused.outcome = ConvertOutcome::ReadFailed;
    refused.status = r.status;
    // The started request is dropped, and the test ends it itself with `refused`. The queued
    // "converted" makes the conversion a yes starts end inside StartConversion().
    view.running.reset();  // it ends with `refused`; what yes starts ends at once
    view.sync_results = {"converted"};
    // Cleared so that the log's first line is what Finished does, starting with "buttons on".
    view.log.clear();
    controller.Finished(refused);
    // Both the "buttons on" line and the box must be there before either is indexed.
    ASSERT_GE(view.log.size(), 2u);
    EXPECT_EQ(view.log.front(), "buttons on");
    const std::string& box = view.log.at(1);
    // The box's first word, "ask" or "tell", picks the box type.
    EXPECT_EQ(box.substr(0, box.find(' ')), r.box) << box;
    EXPECT_NE(box.find(r.status.reason()), std::string::npos) << box;
    EXPECT_NE(box.find(r.effect), std::string::npos) << box;
    // A told refusal must be the read-error box, and nothing may follow it, since the queued
    // answer goes unused.
    if (std::string(r.box) == "tell") {
      EXPECT_EQ(box.rfind("tell error: Nepodařilo se načíst zdrojová data !", 0), 0u) << box;
      EXPECT_EQ(view.log.size(), 2u) << "nothing converts after the error box";
    } else {
      // A yes must start the conversion with the expected options, such as "convert a.csv force
      // only_old" for lines nearly in the new layout. That conversion must then end with the
      // success box.
      EXPECT_NE(std::find(view.log.begin(), view.log.end(), r.on_yes), view.log.end()) << box;
      EXPECT_EQ(view.log.back(), kSuccess);
    }
  }
}

TEST(ControllerDropTest, TakesOnlyOneExistingFileWhenIdle) {
  FakeView view;
  Controller controller(&view, FakeJob(&view, true));
  view.controller = &controller;
  // One existing file is taken; nothing, a missing file or two files are not.
  EXPECT_TRUE(controller.TakesDrop(Names({"drop", "a.csv"})));
  EXPECT_FALSE(controller.TakesDrop(Names({"drop"})));
  EXPECT_FALSE(controller.TakesDrop(Names({"drop", "-a.csv"})));
  // A folder is taken so that the controller can warn that it is no plain file.
  EXPECT_TRUE(controller.TakesDrop(Names({"drop", "data/"}))) << "to say it is no file";
  EXPECT_FALSE(controller.TakesDrop(Names({"drop", "a.csv", "b.csv"})));
  controller.ChooseFile("a.csv");
  controller.Button2Click();
  // While a conversion runs, no drop is taken.
  EXPECT_FALSE(controller.TakesDrop(Names({"drop", "b.csv"}))) << "while converting";
  view.Finish("converted");
  // Once it has finished, drops are taken again.
  EXPECT_TRUE(controller.TakesDrop(Names({"drop", "b.csv"})));
}

// What the worker does with a request: the options go through with the
// window's cancel flag, the progress reaches the window only when its
// phase or its permille changes, and a job that throws still ends, as a
// failure.
TEST(ConvertRequestTest, RunsTheJobAndReportsChanges) {
  // Set before the run, so the job must see the flag through options.cancel.
  std::atomic<bool> cancel{true};
  std::vector<std::string> seen;
  ConvertRequest request;
  request.path = "a.csv";
  request.options.force = true;
  request.options.cancel = &cancel;
  request.job.run = [&seen](const std::filesystem::path& path, const ConvertOptions& options) {
    seen.push_back(path.u8string() + (options.force ? " force" : "") +
                   (options.cancel->load() ? " cancelled" : ""));
    // Permille is rounded down: 1 of 3000 is still 0, 3 is the first to give 1, and 2999 gives
    // 999, not 1000. Only changes are reported, so 4 of 3000, the repeated 3000, and 4000 of 3000
    // add nothing.
    for (const auto& [done, total] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                      {0, 3000}, {1, 3000}, {3, 3000}, {4, 3000},
                                      {2999, 3000}, {3000, 3000}, {3000, 3000}, {4000, 3000}}) {
      options.progress(done, total);
    }
    // The copy of a rewrite in place, at 1000 of the file read: a phase of
    // its own, from nothing, where new contents of none are written at once.
    for (const auto& [done, total] : {std::pair<std::uint64_t, std::uint64_t>{0, 2000},
                                      {0, 2000}, {1000, 2000}, {2000, 2000}, {0, 0}}) {
      // A new phase reports again from 0. Repeated 0 of 2000 adds nothing, and 1000 and 2000 of
      // 2000 give 500 and 1000. The final 0 of 0 adds no report here.
      options.copy_progress(done, total);
    }
    return ConvertResult();
  };
  std::vector<std::string> reports;
  const ConvertResult result = request.Run([&reports](vorkelan::ui::Phase phase, int permille) {
    reports.push_back((phase == vorkelan::ui::Phase::kWriting ? "write " : "read ") +
                      std::to_string(permille));
  });
  EXPECT_EQ(result.outcome, ConvertOutcome::Converted);
  // The job ran once, with `force` passed through and the cancel flag read through the request's
  // options.
  EXPECT_EQ(seen, std::vector<std::string>({"a.csv force cancelled"}));
  EXPECT_EQ(reports, std::vector<std::string>({"read 0", "read 1", "read 999", "read 1000",
                                               "write 0", "write 500", "write 1000"}));
}

TEST(ConvertRequestTest, AJobThatThrowsEndsAsAWriteFailure) {
  struct Throws {
    const char* name;
    std::function<void()> raise;
    ErrorKind kind;
  };
  // std::bad_alloc must end as kNoMemory; any other exception, as kOther.
  for (const Throws& t : {Throws{"bad_alloc", [] { throw std::bad_alloc(); }, ErrorKind::kNoMemory},
                          Throws{"runtime_error", [] { throw std::runtime_error("x"); },
                                 ErrorKind::kOther}}) {
    SCOPED_TRACE(t.name);
    ConvertRequest request;
    request.path = "a.csv";
    request.job.run = [&t](const std::filesystem::path&, const ConvertOptions&) -> ConvertResult {
      t.raise();
      return ConvertResult();
    };
    // Run must catch what the job throws and return a result rather than let it escape the worker.
    const ConvertResult result = request.Run({});
    EXPECT_EQ(result.outcome, ConvertOutcome::WriteFailed);
    EXPECT_EQ(result.status.kind(), t.kind);
    EXPECT_EQ(result.status.file(), std::filesystem::path("a.csv"));
    // A throwing job is not counted as a change; the file's path is still in the status.
    EXPECT_FALSE(result.changed);
  }
}

}  // namespace
