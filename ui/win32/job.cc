/*
 * Runs one conversion on a worker thread that posts progress and completion to the window, whose
 * thread then calls Join() to collect the result.
 */
#include "job.h"

#include <utility>

namespace vorkelan {
namespace win32 {

BackgroundJob::~BackgroundJob() {
  if (running()) thread_.join();
}

void BackgroundJob::Start(HWND form, const ui::ConvertRequest& request) {
  thread_ = std::thread([this, form, request] {
    result_ = request.Run([form](ui::Phase phase, int permille) {
      PostMessageW(form, kProgressMessage, static_cast<WPARAM>(permille),
                   static_cast<LPARAM>(phase));
    });
    // Posted only after result_ is assigned, so a Join() made on kDoneMessage returns the finished
    // result.
    PostMessageW(form, kDoneMessage, 0, 0);
  });
}

ConvertResult BackgroundJob::Join() {
  thread_.join();
  return std::move(result_);
}

}  // namespace win32
}  // namespace vorkelan
