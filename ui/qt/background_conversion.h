// The window's conversion, run on a thread of its own so that the window
// keeps painting and answering while a large file is converted.
#ifndef VORKELAN_UI_BACKGROUND_CONVERSION_H_
#define VORKELAN_UI_BACKGROUND_CONVERSION_H_

#include <atomic>
#include <filesystem>

#include <QObject>

#include "vorkelan/convert.h"

class QProgressDialog;
class QWidget;

namespace vorkelan {
namespace ui {

// One conversion at a time for `window`. While it runs, the caller's thread
// goes on handling events in a nested loop; after kProgressDelayMs a window-modal
// progress dialog "Probíhá konverze…" shows the percentage, and its "Zrušit"
// cancels. Not copyable.
class BackgroundConversion final : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundConversion(QWidget* window);
  ~BackgroundConversion() override;

  // Converts `path` with `options` on a new thread and returns its result
  // once it has ended; its progress and cancel are this object's own.
  // Returns only when the thread is over, even if the event loop is told to
  // quit meanwhile: then the conversion is cancelled first.
  // REQUIRES: called on the window's thread; !running().
  ConvertResult Run(const std::filesystem::path& path, ConvertOptions options);

  bool running() const { return running_; }

  // Asks the running conversion to stop; it ends Cancelled unless the new
  // contents have already replaced the old. Closes the dialog.
  void Cancel();

  // The dialog while it shows, else null; for tests.
  QProgressDialog* dialog() const { return dialog_; }

 private:
  QWidget* const window_;
  bool running_ = false;
  std::atomic<bool> cancel_{false};
  std::atomic<int> percent_{0};
  QProgressDialog* dialog_ = nullptr;
};

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_BACKGROUND_CONVERSION_H_
