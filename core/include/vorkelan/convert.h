// Vorkelan's face: convert one item file in place from the old line layout to
// the new one.
//
// Old line:  C;text1;text2;text3;more1;more2;...
// New line:  word;text1;text2;text3;flag;date;more1;more2;...  CR LF
// where word is the category word of the letter C, flag is "a" when text3 is
// not empty, else "n", and date is today's day number.
#ifndef VORKELAN_CONVERT_H_
#define VORKELAN_CONVERT_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "vorkelan/date.h"
#include "vorkelan/item.h"
#include "vorkelan/status.h"

namespace vorkelan {

class Env;
class File;
class ReportBeforeEnding;

enum class ConvertOutcome {
  Converted,    // the file holds exactly the new lines
  ReadFailed,   // the file could not be read, a line not split, or the file
                // was refused (Status::refused()); unchanged
  WriteFailed,  // the new contents could not be written; see ConvertFile
  Cancelled,    // stopped on request before anything changed; unchanged
};

// The sentence that heads the report of `outcome` to the user, UTF-8, e.g.
// "Konverze proběhla úspěšně.". A failure's reason (ConvertResult::status,
// Status::Describe()) goes beneath or after it.
std::string_view OutcomeHeadline(ConvertOutcome outcome);

// "Předchozí přerušená konverze byla dokončena.": told, UTF-8, when a call
// completed a rewrite in place that an earlier run had begun and not ended
// (ConvertResult::completed_cut_off).
std::string_view CompletedCutOffSentence();

struct ConvertOptions {
  Env* env = nullptr;               // nullptr: Env::Default()
  std::function<CivilDate()> today;  // empty: the local clock

  // Called on the converting thread with the bytes of the item file read so
  // far and its size: between reads, at most about 20 times a second, and
  // once more when the whole file has been read. May be empty.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Called on the converting thread while a rewrite in place (see
  // ConvertFile) copies the new contents over the file, with the bytes
  // copied so far and the new contents' size: once as the copy begins, at
  // most about 20 times a second, and once more when it is over. A copy
  // tried again begins again. From its first call on, `cancel` no longer
  // applies. May be empty.
  std::function<void(std::uint64_t done, std::uint64_t total)> copy_progress;

  // Another thread sets it to ask the conversion to stop. It is looked at
  // between reads and once more just before the item file is changed; a
  // conversion it stops ends Cancelled, with the item file as it was and no
  // temporary file left. Once the new contents have replaced the old ones
  // (or rewriting in place has begun), it no longer applies: the conversion
  // ends as if it had not been set. May be null; must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
  // Convert by the plain rules even a file that would be refused (see
  // ConvertFile), with nothing checked beyond them.
  bool force = false;
  // Convert only the lines in the old layout. A line already in the new one
  // (a category word, three texts, "a" or "n" agreeing with the third, a
  // day number) is written back byte for byte as it was, its line end too
  // (CR LF, an LF alone, or none at the end of the file). A file with lines
  // in both layouts so ends wholly in the new one, and is not refused for
  // having both. A line nearly in the new layout, which could be either,
  // is refused (ErrorKind::kNearlyConverted). With `force` too, the lines
  // not wholly new convert by the plain rules, unchecked.
  bool only_old = false;
  // For ConvertFile: where not empty, the item file's old contents are kept
  // as its name (links resolved) followed by `backup_suffix`, in its folder,
  // with its permission bits, owner and group, replacing any file of that
  // name; made durable before the item file is first changed, so a refused,
  // cancelled or failed conversion that changed nothing may leave it too.
  // A failure to keep it is a WriteFailed, the item file unchanged.
  // REQUIRES: no path separator in it.
  std::string backup_suffix;
  // Where not null, a termination signal that comes once the file has
  // begun to change waits until the caller has told the outcome (see
  // ReportBeforeEnding); must outlive the call.
  ReportBeforeEnding* report = nullptr;
};

struct ConvertResult {
  ConvertOutcome outcome = ConvertOutcome::Converted;
  Status status;   // the failure; ok() when Converted; kCancelled when Cancelled
  bool changed = false;  // the file no longer holds its old contents: true
                         // when Converted, and after the rare failures that
                         // came after the new contents were in place
  // This call completed a rewrite in place that an earlier run had begun and
  // not ended (see ConvertFile), and did nothing more with the file.
  bool completed_cut_off = false;
  // Where the new contents of a rewrite in place wait (ErrorKind::
  // kCutOffWaits) or are kept (kCutOffKept); else empty.
  std::filesystem::path cut_off_pending;
  // With ConvertOptions::backup_suffix, for ConvertFile: the backup's name
  // (beside the file a link names), once the call came to keeping it;
  // whether it now holds the old contents; whether it replaced an older
  // file of that name. A failure whose Status::file() is `backup` is one
  // to keep it, the item file unchanged.
  std::filesystem::path backup;
  bool backup_kept = false;
  bool backup_replaced = false;
  // For CompleteCutOffToFile, once its destination holds the new contents:
  // whether the item file, changed since its rewrite was cut off, was let
  // go of it (its note removed, and its pending file where the note was
  // not one that came with a copy of the file), and, where that was due
  // and failed, why; the rewrite then still waits in cut_off_pending.
  bool cut_off_released = false;
  Status release_failure;
  // For ConvertToFile and ConvertStream, Converted: every line was in the
  // new layout already, and the destination got the source's bytes as they
  // were, as a file converted already is left as it is.
  bool already_converted = false;
};

// Converts the item file `path` in place. The day number is read once, when
// the conversion starts, so every line gets the same one.
//
// The new contents are written to a temporary file beside the item file,
// made durable and renamed over it; a symbolic link is followed and kept.
// Where that can't be done (the folder refuses new files, the file has
// several hard links, or the process may not give a new file its owner or
// group) the file is rewritten in place: the new contents go to a pending
// file beside it (".NAME.vorkelan-pending-XXXXXX"; where the folder refuses
// new files, in Env::StateDir()), which is made durable with a mark naming
// the file, the new contents' size and checksum; only then are they copied
// over the file through its open handle, in bounded buffers, the file cut to
// their size and synced, and the pending file removed. A failure while
// copying is tried again; where it fails again, WriteFailed with
// ErrorKind::kCutOffWaits, and the new contents wait.
//
// Before anything else, the call looks for such a pending file that an
// earlier run left, cut off while copying. Where the file is still the one
// it was rewriting (its device and inode, full path, and a size a cut-off
// copy leaves), it completes the copy, under the file's locks, and returns
// Converted with ConvertResult::completed_cut_off, doing nothing more.
// Where the pending file names this file but the file has changed since, the
// file is left as it is: WriteFailed with ErrorKind::kCutOffKept, the
// new contents kept where ConvertResult::cut_off_pending says, for
// CompleteCutOffToFile to write out.
//
// Unless `options.force`, a file that converting would damage is refused,
// by ReadFailed with a status for which Status::refused() is true, found
// during the one pass over the lines (and a look at the first bytes):
// - NUL bytes inside a line's text, not an item file: a picture, UTF-16
//   (ErrorKind::kNotItemFile);
// - UTF-8: a byte-order mark, or enough high bytes that all form UTF-8
//   (kUtf8);
// - CRs as the only line ends, so that the whole file would be one item
//   (kCrLineEnds);
// - text after a line's last ';', which is not a field (kTextAfterLastSemicolon);
// - data that isn't blank after a 0x1A at the start of a line, where the
//   reader stops (kDataAfterEnd);
// - lines in both layouts, the first of each named (kMixedLayouts), unless
//   `options.only_old`; a new line edited by hand (a category word, then a
//   flag and a day or a date, where the texts put them more or less, but
//   not wholly new) counts as a new line beside old ones, and as an old one
//   beside new lines only;
// - with `options.only_old`, such a line edited by hand, which is neither
//   to keep nor to convert (kNearlyConverted);
// - a file whose every line is already in the new layout (kAlreadyConverted);
//   an empty file or one of blank lines is not refused.
// The status names the first line concerned, and counts the lines that
// converting anyway would damage (Status::ForcingDoes()). This is the one
// statement of these rules; the user's table of them is "What is refused"
// in docs/layouts.md.
//
// Another program's lock refuses the file too, whatever the options: a
// lock on it (POSIX, OFD or flock locks; Windows' share modes), and a
// LibreOffice lock file ".~lock.NAME#" beside it (ErrorKind::kOpenElsewhere).
//
// On ReadFailed and Cancelled the file is unchanged. On WriteFailed the file
// is unchanged, except where the failure came after the new contents had
// replaced it (making the folder durable); then it holds exactly the new
// contents, or where copying them in place failed and they wait for the
// next run (kCutOffWaits); ConvertResult::changed tells these apart.
// No temporary file is left behind in any case, and a pending file only
// where the new contents wait in it.
//
// REQUIRES: `path` is not empty.
ConvertOutcome ConvertFile(const std::filesystem::path& path);

// As above, with the reason for a failure alongside the outcome.
ConvertResult ConvertFile(const std::filesystem::path& path,
                          const ConvertOptions& options);

// Converts the item file `source` into the file `destination` and leaves
// `source` as it was. The new contents go to a temporary file beside
// `destination`, made durable and renamed over it, the folder made durable.
//
// An existing `destination` is replaced as cp replaces it: a symbolic link
// is followed and the file it names replaced, and the file keeps its
// permissions, owner and group; one with several hard links, one whose
// owner or group a new file could not be given (another user's, in a folder
// where this one may make files), or one in a folder that refuses new
// files, is rewritten in place as ConvertFile rewrites a file, from a
// pending file, which a later ConvertFile of `destination` completes where
// the copy was cut off (and a later ConvertToFile into it first). A new
// `destination` gets the permissions of `source`.
//
// `source` is refused, unless `options.force`, as ConvertFile refuses a file
// (ReadFailed, Status::refused()), `destination` unchanged. Whatever the
// options, so is a `source` whose rewrite in place was cut off (see
// ConvertFile), half new as it is: ReadFailed with kCutOffWaits or
// kCutOffKept, and ConvertResult::cut_off_pending where its new contents
// wait; nothing completes it here, `source` is only read.
//
// Refused before anything is written, both files unchanged: `destination`
// the same file as `source`, by name, link or hard link (WriteFailed,
// ErrorKind::kSameFile), a folder (kIsFolder) or anything else that is not
// a regular file (kNotRegular).
//
// On ReadFailed, `destination` is unchanged. On WriteFailed it is unchanged
// except where the failure came after the new contents were complete (making
// the folder durable, closing); then it holds exactly the new contents, or,
// with ErrorKind::kCutOffWaits, they wait in a pending file. No
// temporary file is left behind.
//
// REQUIRES: neither path is empty.
ConvertResult ConvertToFile(const std::filesystem::path& source,
                            const std::filesystem::path& destination,
                            const ConvertOptions& options);

// Converts what `input` holds from its current position to its end into
// `output`, line by line as it is read, in memory bounded by the buffers.
// `input_name` and `output_name` name the two in failures.
//
// What has been written to `output` stays there: on ReadFailed (a line
// beginning with ';' part-way, a read error) `output` holds the new lines of
// some of the lines before the failure, and nothing after it is written.
// A closed pipe on `output` is a WriteFailed with ErrorKind::kPipeClosed.
// Unless `options.force`, the input is refused as ConvertFile refuses a
// file; what the guard finds only at the end comes after the output was
// written. An input whose every line is already in the new layout is not
// refused but written out byte for byte as it came, and Converted with
// ConvertResult::already_converted: while every line so far is new, its
// bytes are passed on as they are (an input that then turns out to hold
// old lines too is refused, the new lines before them written); not so
// with `options.only_old`, whose kept lines are written as it keeps them,
// and such an input is refused (kAlreadyConverted). Whatever the options, an input that
// is a regular file whose rewrite in place was cut off (see ConvertFile)
// is refused before anything is written, as ConvertToFile refuses such a
// source: ReadFailed with kCutOffWaits, kCutOffKept or kCutOffStuck.
ConvertResult ConvertStream(File& input, const std::filesystem::path& input_name,
                            File& output, const std::filesystem::path& output_name,
                            const ConvertOptions& options);

// Whether the report of the failed `result` may say that the file stayed
// as it was ("Soubor zůstal beze změny."): it is unchanged, and there is a
// file to say it of. False where the file does not exist, is no regular
// file (a folder, a device, a FIFO) or its name can't be followed (too
// long, a loop of links); false where it changed, and for Converted and
// Cancelled, whose own words say what became of it. A failure to keep the
// backup (ConvertResult::backup) is the backup's: the file is unchanged.
bool SaysUnchanged(const ConvertResult& result);

struct CheckResult {
  Status status;         // ok when the file would convert; a refusal of the
                         // guard (Status::refused()) unless options.force
  long long lines = 0;   // lines that would be written, when ok
  std::string line;      // for ErrorKind::kSemicolonLine, the line's bytes
  // An earlier conversion rewriting the file in place was cut off, and its
  // new contents wait in this file; empty where none does. `status` is then
  // ErrorKind::kCutOffWaits where converting the file (ConvertFile)
  // completes that rewrite, or kCutOffKept where the file has changed
  // since and nothing will overwrite it; the lines are not checked.
  std::filesystem::path cut_off_pending;
};

// Reads the item file `path` and tells whether it would convert, changing
// nothing: it holds a shared lock, which keeps writers out, only while it
// reads, and never the lock a converter takes. It looks for a cut-off
// rewrite in place first, as ConvertFile does, and only tells of it.
//
// REQUIRES: `path` is not empty.
CheckResult CheckFile(const std::filesystem::path& path, const ConvertOptions& options);

// Completes a cut-off rewrite in place of the item file `path`, as
// ConvertFile does first, and does nothing else: for a window to call when
// the user chooses a file. ConvertResult::completed_cut_off tells
// whether there was one; Converted with it false where none waits.
//
// REQUIRES: `path` is not empty.
ConvertResult CompleteCutOffConversion(const std::filesystem::path& path,
                                       const ConvertOptions& options);

// Writes the new contents of a cut-off rewrite in place of the item file
// `file` (see ConvertFile), found by whatever name `file` is, into
// `destination`, as ConvertToFile writes a file's new lines into it (a
// new file made durable and renamed, or an existing one replaced as cp
// would; the same refusals), and checked against the checksum its mark
// holds as they go. Only a pending file that a conversion would complete
// from is used: ReadFailed with kCutOffStuck where it can't be (damaged,
// gone, another's), with kNoCutOff where none waits; nothing changed.
//
// Then, where `file` has changed since the cut (kCutOffKept: nothing will
// ever be completed into it), its note and pending file are removed (the
// pending file stays where the note came with a copy of the file: the
// file it was written for may still need it), so that it converts as any
// other file again (ConvertResult::
// cut_off_released; where that fails, release_failure says why). Where the
// rewrite still fits `file`, both stay and a later ConvertFile of it
// completes it (ConvertResult::cut_off_pending).
//
// REQUIRES: neither path is empty.
ConvertResult CompleteCutOffToFile(const std::filesystem::path& file,
                                   const std::filesystem::path& destination,
                                   const ConvertOptions& options);

}  // namespace vorkelan

#endif  // VORKELAN_CONVERT_H_
