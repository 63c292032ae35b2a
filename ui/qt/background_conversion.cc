#include "background_conversion.h"

#include <atomic>
#include <thread>

#include <QCloseEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

#include "common/texts.h"

namespace vorkelan {
namespace ui {

namespace {

// The progress dialog ends with the conversion, not before: Escape and its
// own close button are "Zrušit", which the controller may take or not.
class ProgressDialog final : public QProgressDialog {
 public:
  using QProgressDialog::QProgressDialog;

  void reject() override { emit canceled(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    emit canceled();
  }
};

QString Words(const ProgressState& state) {
  QString words = QString::fromStdString(state.text);
  if (!state.note.empty()) words += QStringLiteral("\n") + QString::fromStdString(state.note);
  return words;
}

}  // namespace

BackgroundConversion::BackgroundConversion(QWidget* window, Controller* controller)
    : QObject(window), window_(window), controller_(controller) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { controller_->TimerElapsed(); });
}

BackgroundConversion::~BackgroundConversion() = default;

ConvertResult BackgroundConversion::Run(const ConvertRequest& request) {
  running_ = true;
  QEventLoop loop;
  ConvertResult result;
  std::atomic<bool> finished{false};
  // The thread tells its reports and its end through the window's queue, in
  // that order, so that the loop sees its end even if it comes before the
  // loop has begun.
  std::thread worker([&] {
    result = request.Run([this](Phase phase, int permille) {
      QMetaObject::invokeMethod(
          this, [this, phase, permille] { controller_->Progressed(phase, permille); },
          Qt::QueuedConnection);
    });
    finished = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  if (!finished) controller_->Ending();  // the program is quitting
  worker.join();
  running_ = false;
  return result;
}

void BackgroundConversion::ShowDialog(const ProgressState& state) {
  if (dialog_ == nullptr) {
    dialog_ = new ProgressDialog(Words(state), QString::fromUtf8(kCancelText), 0, 100, window_);
    dialog_->setObjectName(QStringLiteral("ProgressDialog"));
    dialog_->setWindowTitle(QString::fromUtf8(kFormTitle));
    // Not modal: a window blocked by a modal one never hears that the user
    // closes it, and the controller keeps the window's buttons and drops
    // from starting anything meanwhile.
    dialog_->setWindowModality(Qt::NonModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
    // "Zrušit" asks the controller, which says what the dialog shows then;
    // the dialog would otherwise hide itself at once.
    disconnect(dialog_, SIGNAL(canceled()), dialog_, SLOT(cancel()));
    connect(dialog_, &QProgressDialog::canceled, this, [this] { controller_->CancelClick(); });
  }
  UpdateDialog(state);
  dialog_->show();
}

void BackgroundConversion::UpdateDialog(const ProgressState& state) {
  if (dialog_ == nullptr) return;
  // Nothing heard yet of how far it is: a bar that shows it is working.
  dialog_->setLabelText(Words(state));
  dialog_->setMaximum(state.known ? 100 : 0);
  dialog_->setValue(state.known ? state.permille / 10 : 0);
  if (auto* cancel = dialog_->findChild<QPushButton*>()) cancel->setEnabled(state.can_cancel);
}

void BackgroundConversion::HideDialog() {
  if (dialog_ == nullptr) return;
  dialog_->hide();
  dialog_->deleteLater();
  dialog_ = nullptr;
}

}  // namespace ui
}  // namespace vorkelan
