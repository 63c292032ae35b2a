// The window's conversion, run on a thread of its own so that the window
// keeps painting and answering while a large file is converted, and the
// progress dialog that shows meanwhile.
#ifndef VORKELAN_UI_BACKGROUND_CONVERSION_H_
#define VORKELAN_UI_BACKGROUND_CONVERSION_H_

#include <QObject>
#include <QTimer>

#include "common/controller.h"
#include "vorkelan/convert.h"

class QProgressDialog;
class QWidget;

namespace vorkelan {
namespace ui {

// One conversion at a time for `window`, whose controller hears of its
// progress, its timer and the dialog's "Zrušit". Not copyable.
class BackgroundConversion final : public QObject {
  Q_OBJECT

 public:
  // `controller` outlives this.
  BackgroundConversion(QWidget* window, Controller* controller);
  ~BackgroundConversion() override;

  // Runs `request` on a new thread and returns its result once it has
  // ended, while this thread goes on handling events in a nested loop; each
  // progress report reaches the controller meanwhile. Returns only when the
  // thread is over, even if the event loop is told to quit meanwhile: then
  // the controller hears Ending() first, which stops the conversion.
  // REQUIRES: called on the window's thread; !running().
  ConvertResult Run(const ConvertRequest& request);

  bool running() const { return running_; }

  // Calls the controller's TimerElapsed() once, `milliseconds` from now.
  void StartTimer(int milliseconds) { timer_.start(milliseconds); }

  // The dialog over the window with the words of `state` ("Probíhá
  // konverze…"), its bar and "Zrušit".
  void ShowDialog(const ProgressState& state);
  void UpdateDialog(const ProgressState& state);
  void HideDialog();

  // The dialog while it shows, else null; for tests.
  QProgressDialog* dialog() const { return dialog_; }

 private:
  QWidget* const window_;
  Controller* const controller_;
  bool running_ = false;
  QProgressDialog* dialog_ = nullptr;
  QTimer timer_;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_BACKGROUND_CONVERSION_H_
