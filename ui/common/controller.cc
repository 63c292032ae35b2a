#include "common/controller.h"

#include <utility>

#include "common/texts.h"

namespace vorkelan {
namespace ui {

Controller::Controller(FormView* view, ConvertJob job) : view_(view), job_(std::move(job)) {}

void Controller::FormCreate(const StartFolders& folders) {
  if (folders.from_working) {
    // A program the desktop starts may be given the root folder, where no
    // one keeps files.
    const bool chosen = folders.working_readable && folders.working.has_relative_path();
    start_folder_ = chosen || folders.documents.empty() ? folders.working : folders.documents;
    return;
  }
  const bool portable = folders.program_writable && !folders.program.empty();
  start_folder_ = portable || folders.documents.empty() ? folders.program : folders.documents;
}

void Controller::ChooseFile(const std::filesystem::path& file) {
  // A question the running job ends with is about the file it works on.
  if (busy_) return;
  file_ = file;
  view_->SetLabel(file_);
  // The user hears of a conversion cut off earlier before doing anything
  // more with the file, and the file is whole again.
  if (job_.complete) Start(Task::kComplete, ConvertOptions());
}

void Controller::Button1Click() {
  if (busy_) {
    if (task_ == Task::kComplete) pressed_ = Click::kChoose;
    return;
  }
  DialogRequest request;
  // Before the first choice the program's folder; then the dialog opens on
  // the file chosen last, with the filter it was found through.
  if (file_.empty()) request.folder = start_folder_;
  request.file = file_;
  request.filter = filter_;
  const std::optional<DialogChoice> choice = view_->OpenDialog(request);
  if (!choice || choice->file.empty()) return;  // the earlier choice stays
  filter_ = choice->filter;
  ChooseFile(choice->file);
}

void Controller::Button2Click() {
  if (busy_) {
    if (task_ == Task::kComplete) pressed_ = Click::kConvert;
    return;
  }
  if (file_.empty()) {
    view_->Report(NoFileMessage());
    return;
  }
  offered_ = false;
  Start(Task::kConvert, ConvertOptions());
}

void Controller::Start(Task task, const ConvertOptions& options) {
  busy_ = true;
  task_ = task;
  closing_ = false;
  pressed_ = Click::kNone;
  cancel_.store(false);
  progress_ = ProgressState();
  phase_ = Phase::kConverting;
  // Completing a cut-off rewrite is not stopped half way.
  heeds_cancel_ = task == Task::kConvert && job_.can_cancel;
  stopping_ = false;
  progress_.can_cancel = heeds_cancel_;
  Word();
  progress_shown_ = false;
  // The look at a file just chosen mostly ends before the buttons would
  // even be seen to change.
  if (ButtonsOff()) view_->EnableButtons(false);
  // A quick conversion ends before anything shows.
  view_->StartTimer(kProgressDelayMs);
  ConvertRequest request;
  request.job = job_;
  request.task = task;
  request.path = file_;
  request.options = options;
  request.options.cancel = &cancel_;
  // Last: a view may run the whole conversion, Finished() included, in it.
  view_->StartConversion(request);
}

void Controller::TimerElapsed() {
  if (!busy_ || progress_shown_) return;
  if (!ButtonsOff()) view_->EnableButtons(false);
  progress_shown_ = true;
  view_->ShowProgress(progress_);
}

void Controller::Progressed(Phase phase, int permille) {
  if (!busy_) return;
  // Past the point where stopping applies: whatever was asked, it ends
  // with the new contents in place.
  if (phase == Phase::kWriting) progress_.can_cancel = false;
  phase_ = phase;
  progress_.known = true;
  progress_.permille = permille;
  Word();
  if (progress_shown_) view_->UpdateProgress(progress_);
}

void Controller::Word() {
  ProgressWords words = WordsFor(phase_, stopping_, closing_);
  progress_.text = std::move(words.text);
  progress_.note = std::move(words.note);
}

void Controller::CancelClick() {
  if (!busy_ || !progress_.can_cancel) return;
  AskToStop();
}

void Controller::AskToStop() {
  // The conversion stops where the file is whole: as it was, or, past the
  // point where stopping applies, fully converted.
  cancel_.store(true);
  progress_.can_cancel = false;  // pressed once is enough
  stopping_ = heeds_cancel_;
  Word();
  if (progress_shown_) view_->UpdateProgress(progress_);
}

bool Controller::CloseRequested() {
  if (!busy_) return true;
  closing_ = true;
  AskToStop();
  // What keeps the window open a moment longer.
  if (!progress_shown_) TimerElapsed();
  return false;
}

void Controller::Ending() {
  ending_ = true;
  cancel_.store(true);
}

void Controller::Finished(const ConvertResult& result) {
  if (!busy_) return;
  busy_ = false;
  const bool buttons_off = ButtonsOff();
  if (progress_shown_) view_->HideProgress();
  progress_shown_ = false;
  if (buttons_off) view_->EnableButtons(true);
  if (ending_) return;
  if (closing_) {
    closing_ = false;
    view_->Close();  // as asked while it ran; the outcome has no one to read it
    return;
  }
  if (task_ == Task::kComplete) {
    Looked(result, std::exchange(pressed_, Click::kNone));
    return;
  }
  if (!offered_) {
    if (std::optional<Offer> offer = OfferFor(result)) {
      offered_ = true;
      const bool yes = view_->Ask(offer->question);
      // The box is modal, but the window may have been closed meanwhile.
      if (yes && !busy_ && !ending_) Start(Task::kConvert, offer->options);
      return;
    }
  }
  view_->Report(OutcomeMessage(result));
}

void Controller::Looked(const ConvertResult& result, Click pressed) {
  if (std::optional<Message> told = CutOffMessage(result)) {
    // What was pressed meanwhile was pressed before the user knew of it.
    view_->Report(*told);
    return;
  }
  switch (pressed) {
    case Click::kChoose:
      Button1Click();
      break;
    case Click::kConvert:
      Button2Click();
      break;
    case Click::kNone:
      break;
  }
}

std::optional<Controller::Offer> Controller::OfferFor(const ConvertResult& result) {
  // Converting it would damage it; the user may know better, except for a
  // file that converting could only destroy.
  if (!result.status.refused() || !result.status.ForceOffered()) return std::nullopt;
  Offer offer;
  if (result.status.kind() == ErrorKind::kMixedLayouts) {
    // What the user most likely wants: the lines added in the old layout
    // converted, the converted ones kept as they are.
    offer.question = OnlyOldQuestion(result);
    offer.options.only_old = true;
  } else {
    offer.question = RefusedQuestion(result);
    offer.options.force = true;
    // Refused only where the lines already new were to be kept: they still
    // are, and what the question says of the others is all that happens.
    offer.options.only_old = result.status.kind() == ErrorKind::kNearlyConverted;
  }
  return offer;
}

void Controller::FilesGiven(const std::vector<NamedFile>& names) {
  if (busy_) return;
  Choose(names);
}

bool Controller::TakesDrop(const std::vector<NamedFile>& names) const {
  // A folder is taken too, so that the user hears why it is no choice.
  return !busy_ && names.size() == 1 &&
         (!names.front().existing.empty() || names.front().folder);
}

void Controller::FilesDropped(const std::vector<NamedFile>& names) {
  if (busy_) return;  // the chosen file stays until the conversion ends
  Choose(names);
}

void Controller::Choose(const std::vector<NamedFile>& names) {
  if (names.empty()) return;
  if (names.size() > 1) {
    view_->Report(OneFileOnlyMessage());
    return;
  }
  // Held to what the dialog lets be chosen: an existing file.
  if (names.front().existing.empty()) {
    view_->Report(names.front().folder ? NotAFileMessage(names.front().given)
                                       : NoSuchFileMessage(names.front().given));
    return;
  }
  ChooseFile(names.front().existing);
}

}  // namespace ui
}  // namespace vorkelan
