// The Win32 window's conversion, on a thread of its own.
#ifndef VORKELAN_UI_WIN32_JOB_H_
#define VORKELAN_UI_WIN32_JOB_H_

#include <windows.h>

#include <thread>

#include "common/conversion.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace win32 {

// Posted to the window by the conversion's thread.
inline constexpr UINT kProgressMessage = WM_APP + 1;  // wParam: permille, lParam: ui::Phase
inline constexpr UINT kDoneMessage = WM_APP + 2;      // the result is ready

// One conversion at a time. Belongs to the window's thread; not copyable.
class BackgroundJob final {
 public:
  BackgroundJob() = default;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  // Waits for a running conversion; see ConvertRequest for how to stop it.
  ~BackgroundJob();

  // Runs `request` on a new thread, which posts `form` kProgressMessage for
  // each change of the phase or the permille and kDoneMessage once it is
  // over.
  // REQUIRES: !running().
  void Start(HWND form, const ui::ConvertRequest& request);
  // Until Join().
  bool running() const { return thread_.joinable(); }
  // Waits for the thread's end and returns its result. REQUIRES: running().
  ConvertResult Join();

 private:
  std::thread thread_;
  ConvertResult result_;  // the thread's until it is joined
};

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_JOB_H_
