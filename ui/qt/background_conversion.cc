#include "background_conversion.h"

#include <cstdint>
#include <thread>
#include <utility>

#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "common/texts.h"

namespace vorkelan {
namespace ui {

BackgroundConversion::BackgroundConversion(QWidget* window) : QObject(window), window_(window) {}

BackgroundConversion::~BackgroundConversion() = default;

ConvertResult BackgroundConversion::Run(const std::filesystem::path& path,
                                        ConvertOptions options) {
  running_ = true;
  cancel_ = false;
  percent_ = 0;
  options.cancel = &cancel_;
  options.progress = [this](std::uint64_t done, std::uint64_t total) {
    percent_.store(total == 0 ? 100 : static_cast<int>(done * 100 / total),
                   std::memory_order_relaxed);
  };

  QEventLoop loop;
  ConvertResult result;
  std::atomic<bool> finished{false};
  // The thread tells its end through the loop's queue, so that the loop
  // sees it even if it ends before the loop has begun.
  std::thread worker([&] {
    result = ConvertFile(path, options);
    finished = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });

  QTimer show_dialog;
  show_dialog.setSingleShot(true);
  connect(&show_dialog, &QTimer::timeout, this, [this] {
    if (cancel_) return;
    dialog_ = new QProgressDialog(QString::fromUtf8(kProgressText), QString::fromUtf8(kCancelText),
                                  0, 100, window_);
    dialog_->setObjectName(QStringLiteral("ProgressDialog"));
    dialog_->setWindowTitle(QString::fromUtf8(kFormTitle));
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(0);
    dialog_->setValue(percent_);
    connect(dialog_, &QProgressDialog::canceled, this, &BackgroundConversion::Cancel);
    dialog_->show();
  });
  show_dialog.start(kProgressDelayMs);
  QTimer update;
  connect(&update, &QTimer::timeout, this, [this] {
    if (dialog_ != nullptr) dialog_->setValue(percent_);
  });
  update.start(50);

  loop.exec();
  if (!finished) cancel_ = true;  // the program is quitting
  worker.join();

  show_dialog.stop();
  update.stop();
  if (dialog_ != nullptr) {
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  running_ = false;
  return result;
}

void BackgroundConversion::Cancel() {
  cancel_ = true;
  if (dialog_ != nullptr) dialog_->hide();
}

}  // namespace ui
}  // namespace vorkelan
