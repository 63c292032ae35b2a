// Where the window's warnings and outcomes go: a modal message box for the
// user, or a recorder in tests.
#ifndef VORKELAN_UI_REPORTER_H_
#define VORKELAN_UI_REPORTER_H_

#include <QString>

#include "common/messages.h"

class QWidget;

namespace vorkelan {
namespace ui {

// The title of a box of `kind` (common/messages.h's Title()).
QString MessageTitle(MessageKind kind);

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  virtual ~Reporter() = default;

  // Tells the user `text`, with `detail` beneath it unless it is empty.
  // Returns when the user has read it. `parent` is the window the message
  // is about; may be null.
  virtual void Report(QWidget* parent, MessageKind kind, const QString& text,
                      const QString& detail) = 0;

  // Warns the user with `text`, `detail` beneath it, and asks the yes-or-no
  // question that ends `detail`. Returns true only for yes; no is the
  // answer of Enter and Escape unless yes was chosen.
  virtual bool Ask(QWidget* parent, const QString& text, const QString& detail) = 0;
};

// Shows each message as a modal box centred on the screen: the kind's title
// and standard icon, `text`, `detail` as the informative text, and one "OK"
// button that Enter and Escape both press.
//
// Asks in a warning box of the same kind with the buttons "Ano" and "Ne",
// "Ne" the default and the escape button.
class MessageBoxReporter final : public Reporter {
 public:
  void Report(QWidget* parent, MessageKind kind, const QString& text,
              const QString& detail) override;
  bool Ask(QWidget* parent, const QString& text, const QString& detail) override;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_REPORTER_H_
