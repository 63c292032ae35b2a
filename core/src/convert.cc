// The conversion: the locked item file (item_file.h), an earlier run's
// cut-off rewrite of it completed, then one of the two ways of changing
// it (see file_change.h), chosen by Conversion::Run() and filled by the line
// pass (line_pass.h); and what each comes to, told as a ConvertResult.
//
// Failures travel as Status values. Only running out of memory (and
// whatever the caller's callbacks throw) is an exception; Guarded() turns
// it into a Status, around the line loop and around the whole call.
#include "vorkelan/convert.h"

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_change.h"
#include "file_io.h"
#include "input_guard.h"
#include "item_file.h"
#include "line_pass.h"
#include "line_io.h"
#include "platform_policy.h"
#include "retrying_env.h"
#include "vorkelan/env.h"

namespace vorkelan {

namespace {

using std::filesystem::path;

// Each step has a result of its own: the line pass a PassResult
// (line_pass.h), a change of the file a ChangeResult (file_change.h), the
// conversion a ConvertResult. The last is made here: from a Status on one
// side (FailureResult()), from a cut-off rewrite found and left as it was
// (UntouchedResult()), or from a ChangeResult (ResultOfChange()).

// A ConvertResult holding only `outcome` and `status`.
ConvertResult ResultWith(ConvertOutcome outcome, Status status) {
  ConvertResult result;
  result.outcome = outcome;
  result.status = std::move(status);
  return result;
}

// The ConvertResult of `status`, a failure on `side` of the conversion of
// `target`, named in it; a cancellation is cancelled whichever the side,
// and ok is converted.
ConvertResult FailureResult(Side side, const Status& status, const path& target) {
  if (status.ok()) return ResultWith(ConvertOutcome::Converted, Status());
  if (status.kind() == ErrorKind::kCancelled) {
    return ResultWith(ConvertOutcome::Cancelled, status.WithFile(target));
  }
  return ResultWith(
      side == Side::kReading ? ConvertOutcome::ReadFailed : ConvertOutcome::WriteFailed,
      status.WithFile(target));
}

// Runs `run`, which returns a ConvertResult. What it lets out came from the
// clock or from setting up, before anything was written: a read failure.
template <typename Run>
ConvertResult GuardedRun(const path& name, Run&& run) {
  ConvertResult result;
  const Status failed = Guarded(name, [&] {
    result = run();
    return Status();
  });
  if (!failed.ok()) return ResultWith(ConvertOutcome::ReadFailed, failed);
  return result;
}

// ------------------------------------------------ what a change comes to

// `words` (a few Czech words, or a sentence of the system's) as a sentence
// of their own, or to be ended by one of the program's.
std::string WithoutFullStop(std::string words) {
  if (!words.empty() && words.back() == '.') words.pop_back();
  return words;
}
std::string AsSentence(std::string words) {
  words = WithoutFullStop(std::move(words));
  if (!words.empty() && words[0] >= 'a' && words[0] <= 'z') words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words + ".";
}

std::string WaitsIn(const path& pending) {
  return "Nový obsah čeká v souboru " + pending.u8string() + ".";
}

// `file` as one word of a command typed into the platform's shell, quoted
// where it needs to be; "SOUBOR", the usage's word for it, where its name
// is not known (standard input).
std::string CommandWord(const path& file, bool named) {
  const std::string name = file.u8string();
  if (!named || name.empty()) return "SOUBOR";
#ifdef _WIN32
  const std::string plain = "._-+:\\/";
  const char quote = '"';  // no name of Windows holds one
#else
  const std::string plain = "._-+:/,@%";
  const char quote = '\'';
#endif
  bool quoted = false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && plain.find(c) == std::string::npos) quoted = true;
  }
  if (!quoted) return name;
  std::string word(1, quote);
  for (const char c : name) {
#ifndef _WIN32
    // Inside single quotes nothing is special but the quote itself.
    if (c == quote) {
      word += "'\\''";
      continue;
    }
#endif
    word += c;
  }
  return word + quote;
}

// The command that writes out the new contents kept for `file`.
std::string WrittenOutBy(const path& file, bool named) {
  return "Do souboru NOVÝ ho zapíše příkaz „vorkelan-convert --complete " +
         CommandWord(file, named) + " -o NOVÝ“.";
}

// The command that removes the note of `file` that `found` read.
std::string ForgetCommand(const CutOffRewrite& found, const path& file) {
#ifdef _WIN32
  const std::string remove_entry = "del ";
#else
  const std::string remove_entry = "rm ";
#endif
  return found.NoteEntry().empty()
             ? "setfattr -x user.vorkelan.pending " + CommandWord(file, true)
             : remove_entry + CommandWord(found.NoteEntry(), true);
}

// What is true of `file`, torn for good (CutOffRewrite::Torn()): what it
// holds, where its whole new contents are, and the two commands that end
// its refusal, the one replacing it by them, the other keeping it as it is.
std::string TornSentence(const CutOffRewrite& found, const path& file) {
#ifdef _WIN32
  const std::string replace = "move /y ";
#else
  const std::string replace = "mv ";
#endif
  const std::string forget = ForgetCommand(found, file);
  return "Soubor je napůl přepsaný: přerušená konverze v něm přepsala jen začátek a soubor se "
         "pak ještě změnil. Jeho celý nový obsah je v souboru " +
         found.pending().u8string() + ". Soubor jím nahradí příkaz „" + replace +
         CommandWord(found.pending(), true) + " " + CommandWord(file, true) +
         "“; má-li zůstat, jak je, záznam o tom odstraní příkaz „" + forget + "“.";
}

// `file` refused as a copy of another file half rewritten.
Status TornCopyRefusal(const TornCopy& copy, const path& file) {
  const std::string of =
      copy.of.empty() ? std::string("jiného souboru") : "souboru " + copy.of.u8string();
  return Status(ErrorKind::kCutOffStuck, file, 0,
                "Soubor začíná novým obsahem přerušené konverze " + of +
                    ", jejíž celý nový obsah čeká v souboru " + copy.marked.u8string() +
                    ", a je tedy nejspíš kopií napůl přepsaného souboru: jeho převodem by se "
                    "položky ztratily, proto nebyl změněn. Převod původního souboru jeho "
                    "přerušenou konverzi dokončí.");
}

// Whether `file` (`target` its links resolved, open as `in`; `info` its
// facts), about to be refused for `failure` or converted all the same
// (`forced`), is to be refused as a torn copy instead: `*told` then says
// so. Only a refusal as one in both layouts, or forcing, asks the marked
// files, never the plain path.
bool RefusedAsTornCopy(Env& env, const path& file, const path& target, File& in,
                       const FileInfo& info, bool forced, const Status& failure, Status* told) {
  if (!forced && failure.kind() != ErrorKind::kMixedLayouts) return false;
  TornCopy copy;
  if (!FindTornCopy(env, target, in, info, &copy)) return false;
  *told = TornCopyRefusal(copy, file);
  return true;
}

// An earlier run's rewrite in place of `file`, found and not completed by
// this call: where its new contents wait, and, given, why not now; or where
// they are kept, the file having changed since, and the command that writes
// them out (`file` named so there, or, not `named`, by the usage's word);
// or where they were to wait and why they can't be used from here.
Status Untouched(const CutOffRewrite& found, const path& file, const Status& why_not = Status(),
                 bool named = true) {
  switch (found.state()) {
    case CutOffRewrite::State::kNoLongerMatches:
      return Status(ErrorKind::kCutOffKept, file, 0,
                    WaitsIn(found.pending()) + " " + WrittenOutBy(file, named));
    case CutOffRewrite::State::kCannotComplete:
      if (found.pending().empty()) {
        return Status(ErrorKind::kCutOffStuck, file, 0, AsSentence(found.why()));
      }
      if (found.Torn()) return Status(ErrorKind::kCutOffStuck, file, 0, TornSentence(found, file));
      if (found.OfAnotherFile()) {
        return Status(ErrorKind::kCutOffStuck, file, 0,
                      "Soubor nese záznam o přerušené konverzi jiného souboru (nejspíš je "
                      "jeho kopií) a může proto být napůl přepsaný. Zbytek nového obsahu "
                      "toho souboru čeká v souboru " +
                          found.pending().u8string() +
                          " a do této kopie se z něj nic nepřenese: dokončí se převodem "
                          "původního souboru.");
      }
      if (found.PendingGone()) {
        return Status(ErrorKind::kCutOffStuck, file, 0,
                      "Zbytek nového obsahu měl čekat v souboru " + found.pending().u8string() +
                          ", ten však už neexistuje. Je-li soubor přesto celý (dokončil ho "
                          "třeba převod jiného uživatele), záznam o přerušené konverzi "
                          "odstraní příkaz „" + ForgetCommand(found, file) + "“.");
      }
      return Status(ErrorKind::kCutOffStuck, file, 0,
                    "Zbytek nového obsahu čeká v souboru " + found.pending().u8string() + ": " +
                        WithoutFullStop(found.why()) + ".");
    default:
      break;
  }
  std::string text = WaitsIn(found.pending());
  if (!why_not.ok()) text += " " + why_not.Describe();
  return Status(ErrorKind::kCutOffWaits, file, why_not.os_error(), text);
}

// The same as the result of a conversion of `target`, which changed nothing
// now: a write failure, the file untouched where it changed since, and not
// called unchanged where it may be half rewritten.
ConvertResult UntouchedResult(const CutOffRewrite& found, const path& target,
                              const Status& why_not = Status()) {
  ConvertResult result = FailureResult(Side::kWriting, Untouched(found, target, why_not), target);
  result.cut_off_pending = found.pending();
  result.changed = found.state() != CutOffRewrite::State::kNoLongerMatches;
  return result;
}

// The ConvertResult of `change`, a change of `target` made by one of the two
// ways from the lines of `source`; where filling the new file failed, the
// failure lies on `fill_failure_side`.
ConvertResult ResultOfChange(const ChangeResult& change, Side fill_failure_side,
                             const path& source, const path& target) {
  ConvertResult result;
  switch (change.stage) {
    case ChangeResult::Stage::kDone:
      result.changed = true;
      return result;
    case ChangeResult::Stage::kFilling:
      return FailureResult(fill_failure_side, change.status,
                           fill_failure_side == Side::kReading ? source : target);
    case ChangeResult::Stage::kBefore:
      return FailureResult(Side::kWriting, change.status, target);
    case ChangeResult::Stage::kAfter:
      result = FailureResult(Side::kWriting, change.status, target);
      break;
    case ChangeResult::Stage::kWaiting:
      result = FailureResult(Side::kWriting,
                             Status(ErrorKind::kCutOffWaits, target, change.status.os_error(),
                                    WaitsIn(change.pending) + " " + change.status.Describe()),
                             target);
      result.cut_off_pending = change.pending;
      break;
  }
  result.changed = true;
  return result;
}

// An earlier run's rewrite in place of `target`, found: completed where it
// still fits the file, else told of.
ConvertResult CompleteEarlier(Env& env, const path& target, File& file, CutOffRewrite& found,
                              const BeforeChange& before_change, const CopyProgress& copied) {
  if (found.state() != CutOffRewrite::State::kCompletes) return UntouchedResult(found, target);
  const ChangeResult change =
      CompleteCutOffRewrite(env, target, file, found, before_change, copied);
  // Not begun (the file could not be locked to change it, say): the rest
  // still waits, and the file is still half rewritten.
  if (change.stage == ChangeResult::Stage::kBefore) {
    return UntouchedResult(found, target, change.status);
  }
  ConvertResult result = ResultOfChange(change, Side::kWriting, target, target);
  result.completed_cut_off =
      change.stage == ChangeResult::Stage::kDone || change.stage == ChangeResult::Stage::kAfter;
  return result;
}

// Called where the file is about to change, with what the last checks
// found: where they passed, a signal from now on waits for the caller's
// report of the outcome.
Status ChangeBegins(const ConvertOptions& options, Status checked) {
  if (checked.ok() && options.report != nullptr) options.report->FileChanges();
  return checked;
}

// ----------------------------------------------------------- the way

// The two ways of changing a file (see file_change.h).
enum class Way { kByRename, kInPlace };

// Chooses how `target` (links resolved) is changed: `info` describes it,
// or is null for a file not there yet. By a new file renamed over it,
// made here as `temp`, where that keeps what the file is; in place, as cp
// writes into a file, where a new file in its place would split its hard
// links apart or change its owner or group, or where its folder takes no
// new files. Returns why `temp` could not be made otherwise; a file not
// there yet can only be made new.
Status ChooseWay(Env& env, const path& target, const FileInfo* info, TempFile& temp, Way* way) {
  *way = Way::kInPlace;
  if (info != nullptr && info->links > 1) return Status();
  if (info != nullptr && !env.CanGiveOwnerOf(*info, target.parent_path())) return Status();
  const Status status = temp.Create(target);
  if (info != nullptr && IsPermissionDenial(status)) return Status();  // the folder refuses it
  if (status.ok()) *way = Way::kByRename;
  return status;
}

// ------------------------------------------------------- the conversion

class Conversion final {
 public:
  // `options` outlives the conversion.
  Conversion(const path& path, std::string date, const ConvertOptions& options)
      : env_(options.env), path_(path), date_(std::move(date)), options_(options),
        watch_(options) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Completes an earlier run's cut-off rewrite, if one waits; else,
  // unless `only_complete`, chooses the way: through a temporary file where
  // it can be made, in place where it can't or must not, and only a check
  // of the lines where the file may not be written.
  ConvertResult Run(bool only_complete = false);

 private:
  // The file may not be written: nothing to complete or convert.
  ConvertResult Unwritable(LockedItemFile& item, bool only_complete);
  ConvertResult CheckOnly(LockedItemFile& item, const Status& why_not_writable);
  // Changes the file by the way `temp` tells: by rename, or in place where
  // it is null.
  ConvertResult Change(LockedItemFile& item, TempFile* temp);

  ConvertResult Reading(const Status& status) const {
    return FailureResult(Side::kReading, status, target_);
  }
  ConvertResult Writing(const Status& status) const {
    return FailureResult(Side::kWriting, status, target_);
  }

  // The old contents kept as asked, just before the item file first
  // changes, whichever way it is changed.
  Status KeepBackup(LockedItemFile& item) {
    if (options_.backup_suffix.empty()) return Status();
    backup_ = target_;
    backup_ += options_.backup_suffix;
    FileInfo info;
    const bool there = env_.Stat(backup_, &info).ok();
    // A folder of that name is no backup to replace: where a rename may
    // replace an empty folder (Wine), it would be gone.
    if (there && info.type == FileInfo::Type::kDirectory) {
      return Status(ErrorKind::kIsFolder, backup_).About(Status::Subject::kBackup, backup_);
    }
    const Status kept = vorkelan::KeepBackup(env_, item.file(), target_, backup_);
    backup_kept_ = kept.ok();
    backup_replaced_ = kept.ok() && there;
    return kept.ok() ? kept : kept.About(Status::Subject::kBackup, backup_);
  }

  RetryingEnv env_;  // whatever Env the caller gave
  const path path_;
  const std::string date_;
  const ConvertOptions& options_;
  Watch watch_;
  path target_;  // path_ with its links resolved
  path backup_;  // where the old contents are kept, once that is tried
  bool backup_kept_ = false;
  bool backup_replaced_ = false;
};

ConvertResult Conversion::Run(bool only_complete) {
  Status status = env_.ResolvePath(path_, &target_);
  if (!status.ok()) {
    target_ = path_;
    return Reading(status);
  }
  LockedItemFile item(env_, target_);
  status = item.Open();
  // By the name it was opened by, or by the file's own.
  if (status.ok()) status = CheckNotOpenElsewhere(env_, path_);
  if (status.ok() && target_ != path_) status = CheckNotOpenElsewhere(env_, target_);
  if (!status.ok()) return Reading(status);
  watch_.set_total(item.info().size);
  if (!item.why_not_writable().ok()) return Unwritable(item, only_complete);

  // Holding the file's intent lock, this is its one live converter: a
  // rewrite in place that no one holds was cut off, and any temporary file
  // of its name or of its backup's that no one holds was left by one
  // killed.
  CutOffRewrite found = FindCutOffRewrite(env_, target_, item.file(), item.info(), /*tidy=*/true);
  if (found.state() == CutOffRewrite::State::kNone) {
    if (only_complete) return ConvertResult();
    RemoveUnusedPending(env_, target_, item.file(), item.info(), found);
  }
  RemoveStaleTempFiles(env_, target_);
  if (found.state() != CutOffRewrite::State::kNone) {
    return CompleteEarlier(env_, target_, item.file(), found,
                           [&] { return ChangeBegins(options_, item.LockToChange()); },
                           watch_.Copying());
  }

  if ((options_.force || options_.only_old) &&
      RefusedAsTornCopy(env_, path_, target_, item.file(), item.info(), true, Status(), &status)) {
    return Reading(status);
  }

  TempFile temp(env_);
  Way way;
  status = ChooseWay(env_, target_, &item.info(), temp, &way);
  if (!status.ok()) return CheckOnly(item, status);
  return Change(item, way == Way::kByRename ? &temp : nullptr);
}

ConvertResult Conversion::Unwritable(LockedItemFile& item, bool only_complete) {
  // What it holds may be half of an earlier rewrite that can't be completed
  // now; its lines would only mislead, and the user needs to hear where the
  // rest waits.
  const CutOffRewrite found =
      FindCutOffRewrite(env_, target_, item.file(), item.info(), /*tidy=*/false);
  if (found.state() != CutOffRewrite::State::kNone) {
    return UntouchedResult(found, target_, item.why_not_writable());
  }
  if (only_complete) return ConvertResult();  // nothing it could complete
  return CheckOnly(item, item.why_not_writable());
}

// The file can't be written, yet a line that can't be read still makes it a
// read failure, so every line is checked first.
ConvertResult Conversion::CheckOnly(LockedItemFile& item, const Status& why_not_writable) {
  ItemReader reader;
  watch_.Attach(reader, item.file(), target_);
  const std::unique_ptr<InputGuard> guard = GuardFor(options_, target_);
  const PassResult pass = ConvertLines(reader, PassOutput(), date_, target_, guard.get());
  const Status failure = ReadingFailure(pass);
  Status told = failure;
  if (!failure.ok()) {
    RefusedAsTornCopy(env_, path_, target_, item.file(), item.info(), false, failure, &told);
    return Reading(told);
  }
  return Writing(why_not_writable);
}

ConvertResult Conversion::Change(LockedItemFile& item, TempFile* temp) {
  Side failed_side = Side::kWriting;  // of a failure to fill the new file
  bool read = false;
  const FillNewFile fill = [&](File& out, const path& name) {
    read = true;
    ItemReader reader;
    watch_.Attach(reader, item.file(), target_);
    const std::unique_ptr<InputGuard> guard = GuardFor(options_, target_);
    const Status status = FillFrom(env_, reader, out, name, date_, options_.only_old, target_,
                                   guard.get(), OnWriteFailure::kReadOn, &failed_side);
    if (status.ok()) watch_.AllRead(item.info().size);
    return status;
  };
  const BeforeChange before_change = [&] {
    Status status = item.LockToChange();
    if (status.ok()) status = watch_.Cancelled();  // the last moment it can apply
    if (status.ok()) status = KeepBackup(item);
    return ChangeBegins(options_, status);
  };
  const ChangeResult change =
      temp != nullptr
          ? ReplaceByRename(env_, target_, *temp, item.file(), fill, before_change,
                            [&] { return item.CloseForReplace(); })
          : RewriteInPlace(env_, target_, item.file(), item.info(), fill, before_change,
                           watch_.Copying());
  // No file for the new contents: a line that can't be read still makes it
  // a read failure, as where the temporary file can't be made.
  if (!read && change.stage == ChangeResult::Stage::kBefore) return CheckOnly(item, change.status);
  Status told;
  if (change.stage == ChangeResult::Stage::kFilling &&
      RefusedAsTornCopy(env_, path_, target_, item.file(), item.info(), false, change.status,
                        &told)) {
    return Reading(told);
  }
  // Every byte of ours is synced already: nothing can be lost in closing it.
  item.Close();
  ConvertResult result = ResultOfChange(change, failed_side, target_, target_);
  result.backup = backup_;
  result.backup_kept = backup_kept_;
  result.backup_replaced = backup_replaced_;
  return result;
}

// ------------------------------------------- the other ways of converting

// `name` with its links resolved; itself where they can't be.
path Resolved(Env& env, const path& name) {
  path resolved;
  if (!env.ResolvePath(name, &resolved).ok()) return name;
  return resolved;
}

// The conversion of one file into another, which replaces the second as cp
// would: through a temporary file beside it where that keeps what the file
// is, else in place (see ChooseWay()).
class ConversionToFile final {
 public:
  // `options` outlives the conversion.
  ConversionToFile(path source, path destination, std::string date,
                   const ConvertOptions& options)
      : env_(options.env), source_(std::move(source)), destination_(std::move(destination)),
        date_(std::move(date)), options_(options), watch_(options) {}
  ConversionToFile(const ConversionToFile&) = delete;
  ConversionToFile& operator=(const ConversionToFile&) = delete;

  ConvertResult Run();

  // Writes the new contents that `found`, a rewrite in place of the
  // source (open as `in`, `in_info` its facts) cut off, keeps: into the
  // destination as Run() writes the source's new lines.
  // REQUIRES: found.state() is kCompletes or kNoLongerMatches.
  ConvertResult RunFrom(File& in, const FileInfo& in_info, CutOffRewrite& found);

 private:
  // From the look at the destination on: the same for both.
  ConvertResult Write();
  // Finds out what the destination is; refuses what it must not replace.
  Status LookAtDestination();
  ConvertResult ByRename(TempFile& temp);
  ConvertResult InPlace();
  Status Fill(File& out, const path& name, Side* failure_side);
  // Fills `out` with the source's bytes as they are.
  Status CopyAsIs(File& out, const path& name, Side* failure_side);

  ConvertResult Reading(const Status& status) const {
    return FailureResult(Side::kReading, status, source_);
  }
  ConvertResult Writing(const Status& status) const {
    return FailureResult(Side::kWriting, status, destination_);
  }

  RetryingEnv env_;  // whatever Env the caller gave
  const path source_;
  const path destination_;
  const std::string date_;
  const ConvertOptions& options_;
  Watch watch_;
  std::unique_ptr<File> own_in_;
  File* in_ = nullptr;   // the source
  FileInfo in_info_;
  CutOffRewrite* from_ = nullptr;  // where the new contents come from, else the lines
  bool as_is_ = false;   // the source converted already: its bytes as they are
  path target_;          // the destination, its links resolved
  bool exists_ = false;  // the destination is there to be replaced
  FileInfo out_info_;
};

ConvertResult ConversionToFile::Run() {
  Status status = OpenForReading(env_, source_, &own_in_, &in_info_);
  in_ = own_in_.get();
  // Open in LibreOffice, it may be saved with other contents than those
  // read; refused as in every other way of converting it.
  path source_target;
  if (status.ok()) status = CheckNotOpenElsewhere(env_, source_);
  if (status.ok()) status = env_.ResolvePath(source_, &source_target);
  if (status.ok() && source_target != source_) status = CheckNotOpenElsewhere(env_, source_target);
  if (!status.ok()) return Reading(status);
  // The source may be half new from a rewrite of it in place that was cut
  // off: its lines would make a file with items missing, whatever the
  // options. It is only told of; completing it would change the source.
  const CutOffRewrite in_source =
      FindCutOffRewrite(env_, source_target, *in_, in_info_, /*tidy=*/false);
  if (in_source.state() != CutOffRewrite::State::kNone) {
    ConvertResult result = Reading(Untouched(in_source, source_));
    result.cut_off_pending = in_source.pending();
    return result;
  }
  if ((options_.force || options_.only_old) &&
      RefusedAsTornCopy(env_, source_, source_target, *in_, in_info_, true, Status(), &status)) {
    return Reading(status);
  }
  ConvertResult result = Write();
  if (result.outcome == ConvertOutcome::ReadFailed &&
      RefusedAsTornCopy(env_, source_, source_target, *in_, in_info_, false, result.status,
                        &status)) {
    return Reading(status);
  }
  // Converted already, the source is done; the destination gets it as it
  // is, as a file converted already in place stays as it is, so that a
  // batch of conversions into new files can be run again. The guard tells
  // it only once every line was read; it is read once more, from the start.
  if (result.outcome == ConvertOutcome::ReadFailed &&
      result.status.kind() == ErrorKind::kAlreadyConverted && !options_.force) {
    as_is_ = true;
    result = Write();
    result.already_converted = result.outcome == ConvertOutcome::Converted;
  }
  return result;
}

ConvertResult ConversionToFile::RunFrom(File& in, const FileInfo& in_info, CutOffRewrite& found) {
  in_ = &in;
  in_info_ = in_info;
  from_ = &found;
  return Write();
}

ConvertResult ConversionToFile::Write() {
  watch_.set_total(in_info_.size);
  Status status = LookAtDestination();
  if (!status.ok()) return Writing(status);
  // Temporary files of the destination's name that no one holds were left
  // by a conversion into it that was killed.
  RemoveStaleTempFiles(env_, target_);
  // A rewrite of the destination cut off is completed first, in place; a
  // new file renamed over it would leave its pending file to a file that
  // is no longer there.
  if (exists_) {
    std::unique_ptr<File> look;
    if (env_.OpenForRead(target_, &look).ok() &&
        FindCutOffRewrite(env_, target_, *look, out_info_, /*tidy=*/false).state() !=
            CutOffRewrite::State::kNone) {
      return InPlace();
    }
  }

  TempFile temp(env_);
  Way way;
  status = ChooseWay(env_, target_, exists_ ? &out_info_ : nullptr, temp, &way);
  if (!status.ok()) return Writing(status);
  return way == Way::kByRename ? ByRename(temp) : InPlace();
}

Status ConversionToFile::LookAtDestination() {
  Status status = env_.Stat(destination_, &out_info_);
  if (status.kind() == ErrorKind::kNotFound) {
    // A new file: its folder, links resolved, must be there.
    const path folder = destination_.has_parent_path() ? destination_.parent_path() : path(".");
    path resolved;
    status = env_.ResolvePath(folder, &resolved);
    if (status.ok()) target_ = resolved / destination_.filename();
    return status;
  }
  if (!status.ok()) return status;
  exists_ = true;
  if (out_info_.type == FileInfo::Type::kDirectory) return Status(ErrorKind::kIsFolder, destination_);
  if (out_info_.type != FileInfo::Type::kRegular) {
    return Status(ErrorKind::kNotRegular, destination_);
  }
  // By name, by a link or by a hard link: the same file is the same device
  // and inode, whichever name leads to it.
  if (out_info_.device == in_info_.device && out_info_.inode == in_info_.inode) {
    return Status(ErrorKind::kSameFile, destination_);
  }
  // Nor the pending file the new contents come from, which a note names.
  FileInfo pending;
  if (from_ != nullptr && env_.Stat(from_->pending(), &pending).ok() &&
      out_info_.device == pending.device && out_info_.inode == pending.inode) {
    return Status(ErrorKind::kSameFile, destination_);
  }
  // cp can't write a file that may not be written; a rename would go round
  // that.
  if (out_info_.read_only) return Status(ErrorKind::kReadOnly, destination_);
  status = env_.ResolvePath(destination_, &target_);
  if (status.ok()) status = CheckNotOpenElsewhere(env_, destination_);
  if (status.ok() && target_ != destination_) status = CheckNotOpenElsewhere(env_, target_);
  if (!status.ok()) return status;
  // Nor is a file replaced that another program holds locked, as none is
  // converted: the lock says it is changing it.
  std::unique_ptr<File> held;
  status = env_.OpenForRead(target_, &held);
  if (status.ok()) {
    status = held->Lock(LockRange::kData, LockMode::kShared);
  }
  return status.WithFile(destination_);
}

Status ConversionToFile::Fill(File& out, const path& name, Side* failure_side) {
  if (from_ != nullptr) {
    const Status status = CopyCutOffContents(*from_, out, name);
    if (!status.ok() && status.file() == from_->pending()) *failure_side = Side::kReading;
    return status;
  }
  if (as_is_) return CopyAsIs(out, name, failure_side);
  ItemReader reader;
  watch_.Attach(reader, *in_, source_);
  const std::unique_ptr<InputGuard> guard = GuardFor(options_, source_);
  const Status status = FillFrom(env_, reader, out, name, date_, options_.only_old, source_,
                                 guard.get(), OnWriteFailure::kStop, failure_side);
  if (status.ok()) watch_.AllRead(in_info_.size);
  return status;
}

Status ConversionToFile::CopyAsIs(File& out, const path& name, Side* failure_side) {
  Status status = in_->Seek(0);
  std::vector<char> buffer(ItemReader::kBufferSize);
  std::uint64_t done = 0;
  while (status.ok()) {
    status = watch_.BetweenReads(done);
    if (!status.ok()) break;
    std::size_t got = 0;
    status = ReadFully(*in_, buffer.data(), buffer.size(), &got, source_);
    if (!status.ok()) {
      *failure_side = Side::kReading;
      return status;
    }
    if (got == 0) break;
    status = WriteFully(out, buffer.data(), got, name);
    done += got;
  }
  if (status.ok()) watch_.AllRead(done);
  return status;
}

ConvertResult ConversionToFile::ByRename(TempFile& temp) {
  // The permissions of the file it replaces, as cp keeps them; a new file
  // gets those of the source.
  std::unique_ptr<File> replaced;
  if (exists_) {
    const Status status = env_.OpenForRead(target_, &replaced);
    if (!status.ok()) return Writing(status);
  }
  Side failed_side = Side::kWriting;  // of a failure to fill the new file
  const ChangeResult change = ReplaceByRename(
      env_, target_, temp, replaced ? *replaced : *in_,
      [&](File& out, const path& name) { return Fill(out, name, &failed_side); },
      [&] { return ChangeBegins(options_, watch_.Cancelled()); },
      [&] {
        replaced.reset();
        return Status();
      });
  return ResultOfChange(change, failed_side, source_, destination_);
}

// Writes into the destination itself, as cp does, from a pending file of
// the new contents.
ConvertResult ConversionToFile::InPlace() {
  std::unique_ptr<File> out;
  FileInfo info;
  Status status = env_.OpenForUpdate(target_, &out);
  // As a converter of it: no other converter starts on it or completes an
  // earlier rewrite of it meanwhile.
  if (status.ok()) status = out->Lock(LockRange::kIntent, LockMode::kExclusive);
  if (status.ok()) status = out->Lock(LockRange::kData, LockMode::kExclusive);
  if (status.ok()) status = out->Stat(&info);
  if (!status.ok()) return Writing(status);

  // An earlier run's new contents go in first, so that the file is whole
  // whatever becomes of this one, and nothing of that run is left.
  CutOffRewrite found = FindCutOffRewrite(env_, target_, *out, info, /*tidy=*/true);
  RemoveUnusedPending(env_, target_, *out, info, found);
  if (found.state() == CutOffRewrite::State::kCompletes) {
    const ChangeResult change =
        CompleteCutOffRewrite(env_, target_, *out, found, [] { return Status(); },
                              watch_.Copying());
    if (change.stage != ChangeResult::Stage::kDone) {
      return ResultOfChange(change, Side::kWriting, source_, destination_);
    }
    status = out->Stat(&info);
    if (!status.ok()) return Writing(status);
  }

  Side failed_side = Side::kWriting;  // of a failure to fill the new file
  const ChangeResult change = RewriteInPlace(
      env_, target_, *out, info,
      [&](File& file, const path& name) { return Fill(file, name, &failed_side); },
      [&] { return ChangeBegins(options_, watch_.Cancelled()); }, watch_.Copying());
  ConvertResult result = ResultOfChange(change, failed_side, source_, destination_);
  if (change.stage == ChangeResult::Stage::kDone) {
    status = out->Close();
    if (!status.ok()) {
      result = Writing(status);
      result.changed = true;
    }
  }
  return result;
}

std::string DateDigits(const ConvertOptions& options) {
  const CivilDate today = options.today ? options.today() : LocalToday();
  return std::to_string(DateNumber(today));
}

}  // namespace

std::string_view OutcomeHeadline(ConvertOutcome outcome) {
  switch (outcome) {
    case ConvertOutcome::Converted:
      return "Konverze proběhla úspěšně.";
    case ConvertOutcome::ReadFailed:
      return "Nepodařilo se načíst zdrojová data !";
    case ConvertOutcome::WriteFailed:
      return "Nepodařilo se zapsat do souboru !";
    case ConvertOutcome::Cancelled:
      break;
  }
  return "Konverze byla zrušena.";
}

bool SaysUnchanged(const ConvertResult& result) {
  if (result.changed || result.outcome == ConvertOutcome::Converted ||
      result.outcome == ConvertOutcome::Cancelled) {
    return false;
  }
  // What is missing or no file is another thing; the file is there.
  if (result.status.subject() != Status::Subject::kFile) return true;
  switch (result.status.kind()) {
    case ErrorKind::kNotFound:
    case ErrorKind::kNotRegular:
    case ErrorKind::kIsFolder:
    case ErrorKind::kNameTooLong:
    case ErrorKind::kLinkLoop:
      return false;
    default:
      return true;
  }
}

std::string_view CompletedCutOffSentence() {
  return "Předchozí přerušená konverze byla dokončena.";
}

ConvertResult ConvertFile(const path& path, const ConvertOptions& options) {
  return GuardedRun(path, [&] { return Conversion(path, DateDigits(options), options).Run(); });
}

ConvertResult ConvertToFile(const path& source, const path& destination,
                            const ConvertOptions& options) {
  return GuardedRun(source, [&] {
    return ConversionToFile(source, destination, DateDigits(options), options).Run();
  });
}

ConvertResult ConvertStream(File& input, const path& input_name, File& output,
                            const path& output_name, const ConvertOptions& options) {
  std::string date;
  Status status = Guarded(input_name, [&] {
    date = DateDigits(options);
    return Status();
  });
  if (!status.ok()) return ResultWith(ConvertOutcome::ReadFailed, status);
  // The caller's own Files: their calls cut short are made again here.
  RetryingFile in(input), out(output);
  // A file given as the input may be half rewritten by a rewrite in place
  // cut off: its lines would make a file with items missing.
  FileInfo info;
  if (in.Stat(&info).ok() && info.type == FileInfo::Type::kRegular) {
    RetryingEnv env(options.env);
    const CutOffRewrite found = FindCutOffRewrite(env, input_name, in, info, /*tidy=*/false);
    if (found.state() != CutOffRewrite::State::kNone) {
      ConvertResult result = FailureResult(
          Side::kReading, Untouched(found, input_name, Status(), /*named=*/false), input_name);
      result.cut_off_pending = found.pending();
      return result;
    }
  }
  Watch watch(options);
  ItemReader reader;
  // An input converted already goes out as it came in, as a file converted
  // already stays as it is; the guard tells it only at the end, and a
  // stream can't be read again. With --only-old the lines kept are written
  // as that keeps them.
  AsIsInput as_is(in);
  const bool pass_as_is = !options.force && !options.only_old;
  watch.Attach(reader, pass_as_is ? static_cast<File&>(as_is) : in, input_name);
  ItemWriter writer;
  status = writer.Attach(&out, output_name);
  if (!status.ok()) return FailureResult(Side::kWriting, status, output_name);
  const std::unique_ptr<InputGuard> guard = GuardFor(options, input_name);
  PassOutput into;
  into.writer = &writer;
  into.only_old = options.only_old;
  if (pass_as_is) into.as_is = &as_is;
  PassResult pass =
      ConvertLines(reader, into, date, input_name, guard.get(), OnWriteFailure::kStop);
  ConvertResult result;
  if (pass.read_error.ok() && pass.refusal.kind() == ErrorKind::kAlreadyConverted &&
      pass_as_is && as_is.keeping()) {
    pass.refusal = Status();
    pass.read_error = Guarded(input_name, [&] { return as_is.PassOnTheRest(writer); });
    if (pass.read_error.ok()) pass.write_error = writer.Flush();
    result.already_converted = true;
  }
  if (!ReadingFailure(pass).ok()) {
    return FailureResult(Side::kReading, ReadingFailure(pass), input_name);
  }
  if (!pass.write_error.ok()) return FailureResult(Side::kWriting, pass.write_error, output_name);
  result.changed = true;
  return result;
}

CheckResult CheckFile(const path& path, const ConvertOptions& options) {
  RetryingEnv env(options.env);
  CheckResult result;
  result.status = Guarded(path, [&] {
    std::unique_ptr<File> file;
    FileInfo info;
    Status status = OpenForReading(env, path, &file, &info);
    if (status.ok()) status = CheckNotOpenElsewhere(env, path);
    if (!status.ok()) return status;
    // A cut-off rewrite is told of, not completed: the lines of a file
    // half rewritten would only mislead.
    const CutOffRewrite found =
        FindCutOffRewrite(env, Resolved(env, path), *file, info, /*tidy=*/false);
    if (found.state() != CutOffRewrite::State::kNone) {
      result.cut_off_pending = found.pending();
      return Untouched(found, path);
    }
    Watch watch(options);
    watch.set_total(info.size);
    ItemReader reader;
    watch.Attach(reader, *file, path);
    const std::unique_ptr<InputGuard> guard = GuardFor(options, path);
    PassResult pass = ConvertLines(reader, PassOutput(), DateDigits(options), path, guard.get(),
                                   OnWriteFailure::kStop);
    Status told = ReadingFailure(pass);
    RefusedAsTornCopy(env, path, Resolved(env, path), *file, info, false, told, &told);
    file.reset();  // the lock goes with it, right after the read
    result.lines = pass.lines;
    result.line = std::move(pass.bad_line);
    return told.WithFile(path);
  });
  return result;
}

ConvertResult CompleteCutOffConversion(const path& path, const ConvertOptions& options) {
  // No day: completing writes nothing of its own.
  return GuardedRun(path, [&] {
    return Conversion(path, std::string(), options).Run(/*only_complete=*/true);
  });
}

ConvertResult CompleteCutOffToFile(const path& file, const path& destination,
                                  const ConvertOptions& options) {
  return GuardedRun(file, [&] {
    RetryingEnv env(options.env);
    path target;
    Status status = env.ResolvePath(file, &target);
    LockedItemFile item(env, target);
    if (status.ok()) status = item.Open();
    if (!status.ok()) return FailureResult(Side::kReading, status, file);
    // Only the file's one converter, holding its intent lock, may let it go
    // of its rewrite; a file that may not be written has none.
    const bool converter = item.why_not_writable().ok();
    CutOffRewrite found = FindCutOffRewrite(env, target, item.file(), item.info(), converter);
    switch (found.state()) {
      case CutOffRewrite::State::kNone:
        return FailureResult(Side::kReading, Status(ErrorKind::kNoCutOff, file), file);
      case CutOffRewrite::State::kCannotComplete: {
        ConvertResult result = FailureResult(Side::kReading, Untouched(found, file), file);
        result.cut_off_pending = found.pending();
        return result;
      }
      default:
        break;
    }
    ConvertResult result = ConversionToFile(file, destination, std::string(), options)
                               .RunFrom(item.file(), item.info(), found);
    if (result.outcome != ConvertOutcome::Converted) {
      if (result.status.file() == found.pending()) result.cut_off_pending = found.pending();
      return result;
    }
    // The new contents are durable in the destination. A file changed since
    // the cut will never have them completed into it: it is let go.
    if (found.state() == CutOffRewrite::State::kNoLongerMatches) {
      path written_to;
      status = env.ResolvePath(destination, &written_to);
      if (status.ok()) {
        status = converter ? ReleaseCutOffRewrite(env, target, item.file(), found, written_to)
                           : item.why_not_writable();
      }
      result.cut_off_released = status.ok();
      result.release_failure = status.WithFile(file);
    }
    if (!result.cut_off_released) result.cut_off_pending = found.pending();
    return result;
  });
}

ConvertOutcome ConvertFile(const path& path) {
  return ConvertFile(path, ConvertOptions{}).outcome;
}

}  // namespace vorkelan
