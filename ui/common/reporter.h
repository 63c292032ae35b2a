// Where a window's warnings, outcomes and questions go: its toolkit's modal
// boxes, or a recorder in tests.
#ifndef VORKELAN_UI_COMMON_REPORTER_H_
#define VORKELAN_UI_COMMON_REPORTER_H_

#include "common/messages.h"

namespace vorkelan {
namespace ui {

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  // Tells the user `message`: its kind's title and icon, its text, and its
  // detail beneath unless empty, with one "OK" button. Returns when they
  // have read it.
  virtual void Report(const Message& message) = 0;

  // Warns the user with `question` and asks the yes-or-no question that
  // ends its detail. Returns true only for yes; no is the default, the
  // answer of Enter.
  virtual bool Ask(const Message& question) = 0;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_REPORTER_H_
