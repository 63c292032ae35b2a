// Where the Win32 window's warnings and outcomes go: a modal message box for
// the user, or a recorder in tests.
#ifndef VORKELAN_UI_WIN32_REPORTER_H_
#define VORKELAN_UI_WIN32_REPORTER_H_

#include <windows.h>

#include "common/messages.h"

namespace vorkelan {
namespace win32 {

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  // Tells the user `message`; returns when they have read it. `owner` is
  // the window the message is about; may be null.
  virtual void Report(HWND owner, const ui::Message& message) = 0;

  // Asks the user the yes-or-no question that ends `question`'s detail.
  // Returns true only for yes; no is the default, the answer of Enter.
  virtual bool Ask(HWND owner, const ui::Message& question) = 0;
};

// MessageBoxW with the kind's title and standard icon, the headline, and
// the detail beneath it after a blank line; one "OK" button.
//
// Asks in a box of the same title and text with the question icon and the
// buttons Yes and No, in the system's language, No the default.
class MessageBoxReporter final : public Reporter {
 public:
  void Report(HWND owner, const ui::Message& message) override;
  bool Ask(HWND owner, const ui::Message& question) override;
};

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_REPORTER_H_
