// The Qt window's message boxes.
#ifndef VORKELAN_UI_REPORTER_H_
#define VORKELAN_UI_REPORTER_H_

#include <QString>

#include "common/messages.h"
#include "common/reporter.h"

class QWidget;

namespace vorkelan {
namespace ui {

// The title of a box of `kind` (common/messages.h's Title()).
QString MessageTitle(MessageKind kind);

// Shows each message as a modal box centred on the screen: the kind's title
// and standard icon, the text, the detail as the informative text, and one
// "OK" button that Enter and Escape both press.
//
// Asks in a warning box of the same kind with the buttons "Ano" and "Ne",
// "Ne" the default and the escape button.
class MessageBoxReporter final : public Reporter {
 public:
  // `parent` is the window the messages are about; may be null.
  explicit MessageBoxReporter(QWidget* parent) : parent_(parent) {}
  void Report(const Message& message) override;
  bool Ask(const Message& question) override;

 private:
  QWidget* const parent_;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_REPORTER_H_
