// One conversion as a window runs it: what converts, and the request its
// worker thread carries out.
#ifndef VORKELAN_UI_COMMON_CONVERSION_H_
#define VORKELAN_UI_COMMON_CONVERSION_H_

#include <filesystem>
#include <functional>

#include "vorkelan/convert.h"

namespace vorkelan {
class Env;
namespace ui {

using ConvertCall = std::function<ConvertResult(const std::filesystem::path& path,
                                                const ConvertOptions& options)>;

// How a window converts a file. Both calls come on a worker thread, never on
// the window's.
struct ConvertJob {
  ConvertCall run;
  // Completes a cut-off rewrite in place of the file, if one waits, and
  // does nothing else, as CompleteCutOffConversion(); never cancelled.
  // Empty: there is none to look for, and choosing a file starts nothing.
  ConvertCall complete;
  // Whether `run` heeds ConvertOptions::cancel; only then is "Zrušit"
  // offered.
  bool can_cancel = false;
};

// ConvertFile() and CompleteCutOffConversion() through `env` (null:
// the system's file layer) and the local clock; it heeds the cancel flag.
ConvertJob LibraryConvertJob(Env* env = nullptr);

// What a conversion is doing, as its progress tells.
enum class Phase {
  kConverting,  // reading the file and converting its lines
  kWriting,     // copying the new contents over the file (a rewrite in
                // place), which is not stopped half way
};

// How far a conversion is in `phase`, in permille of the file read or of
// the new contents written, on the worker.
using ProgressReport = std::function<void(Phase phase, int permille)>;

// What a request asks of its job.
enum class Task {
  kConvert,   // ConvertJob::run
  kComplete,  // ConvertJob::complete: the look at a file just chosen
};

// One conversion for a worker thread: the job, what of it to run, the file,
// and the options it runs with, the window's cancel flag among them.
// Copyable; the flag outlives the conversion.
struct ConvertRequest {
  ConvertJob job;
  Task task = Task::kConvert;
  std::filesystem::path path;
  ConvertOptions options;  // options.progress and copy_progress are Run()'s own

  // Runs the job's call for `task` and tells `report` each change of the
  // phase or of the permille in it, at most 1001 times a phase; a file of
  // size 0 reports nothing of its reading. A job that throws
  // ends as a failure to write (ErrorKind::kNoMemory for std::bad_alloc, else
  // kOther), so that the window always hears an end. Called on the worker;
  // `report` is called there too. Never throws.
  // REQUIRES: the job has the call for `task`.
  ConvertResult Run(const ProgressReport& report) const;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_CONVERSION_H_
