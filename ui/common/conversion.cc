/*
 * Builds the library-backed conversion job and runs one request on the worker. Each call gets a
 * default file layer, progress is passed on only when the phase or permille changes, and any
 * exception becomes a failed result.
 */
#include "common/conversion.h"

#include <cstdint>
#include <new>
#include <utility>

namespace vorkelan {
namespace ui {

namespace {

// `call` through `env`, unless the options name a file layer of their own.
template <typename Call>
ConvertCall Through(Env* env, Call call) {
  // Copies the options so the caller's stay untouched; an env already set in them wins over `env`.
  return [env, call](const std::filesystem::path& path, const ConvertOptions& options) {
    ConvertOptions with_env = options;
    if (with_env.env == nullptr) with_env.env = env;
    return call(path, with_env);
  };
}

}  // namespace

ConvertJob LibraryConvertJob(Env* env) {
  ConvertJob job;
  job.run = Through(env, [](const std::filesystem::path& path, const ConvertOptions& options) {
    return ConvertFile(path, options);
  });
  job.complete = Through(env, CompleteCutOffConversion);
  job.can_cancel = true;
  return job;
}

ConvertResult ConvertRequest::Run(const ProgressReport& report) const {
  ConvertOptions run_options = options;
  Phase last_phase = Phase::kConverting;
  // Starting at -1, which no permille takes, lets the first converting report through. Both phase
  // callbacks share these two values, so a change of phase is reported even at the same permille.
  int last = -1;
  // The window needs to hear only changes, and each costs it a message.
  const auto reporter = [&report, &last_phase, &last](Phase phase) {
    return [&report, &last_phase, &last, phase](std::uint64_t done, std::uint64_t total) {
      if (!report) return;
      // Nothing to write is written at once.
      if (total == 0 && phase == Phase::kConverting) return;
      // For example, 512 of 1024 gives 500; done at or past total gives 1000, including a total of
      // 0 while writing.
      const int permille = done >= total ? 1000 : static_cast<int>(done * 1000 / total);
      if (phase == last_phase && permille == last) return;
      last_phase = phase;
      last = permille;
      report(phase, permille);
    };
  };
  run_options.progress = reporter(Phase::kConverting);
  run_options.copy_progress = reporter(Phase::kWriting);
  ConvertResult result;
  try {
    result = (task == Task::kComplete ? job.complete : job.run)(path, run_options);
  } catch (const std::bad_alloc&) {
    result = ConvertResult();
    result.outcome = ConvertOutcome::WriteFailed;
    result.status = Status(ErrorKind::kNoMemory, path);
  } catch (...) {
    result = ConvertResult();
    result.outcome = ConvertOutcome::WriteFailed;
    result.status = Status(ErrorKind::kOther, path);
  }
  return result;
}

}  // namespace ui
}  // namespace vorkelan
