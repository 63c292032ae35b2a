// The Win32 window's message boxes.
#ifndef VORKELAN_UI_WIN32_REPORTER_H_
#define VORKELAN_UI_WIN32_REPORTER_H_

#include <windows.h>

#include "common/messages.h"
#include "common/reporter.h"

namespace vorkelan {
namespace win32 {

// MessageBoxW with the kind's title and standard icon, the headline, and
// the detail beneath it after a blank line; one "OK" button.
//
// Asks in a box of the same title and text with the warning icon and the
// buttons "Ano" and "Ne", whatever the system's language, "Ne" the default.
class MessageBoxReporter final : public ui::Reporter {
 public:
  // `owner` is the window the messages are about; may be null.
  explicit MessageBoxReporter(HWND owner) : owner_(owner) {}
  void Report(const ui::Message& message) override;
  bool Ask(const ui::Message& question) override;

 private:
  const HWND owner_;
};

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_REPORTER_H_
