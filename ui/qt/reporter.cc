#include "reporter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace vorkelan {
namespace ui {
namespace {

// QMessageBox centres itself over its parent; the user expects it in the
// middle of the screen, where the window's boxes always appeared.
class CentredMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // settles the box's size first
    if (QScreen* s = screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(s->availableGeometry().center());
      move(frame.topLeft());
    }
  }
};

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kWarning:
      return QMessageBox::Warning;
    case MessageKind::kError:
      return QMessageBox::Critical;
    case MessageKind::kInformation:
      break;
  }
  return QMessageBox::Information;
}

}  // namespace

QString MessageTitle(MessageKind kind) {
  const std::string_view title = Title(kind);
  return QString::fromUtf8(title.data(), static_cast<int>(title.size()));
}

void MessageBoxReporter::Report(const Message& message) {
  CentredMessageBox box(parent_);
  box.setWindowTitle(MessageTitle(message.kind));
  box.setIcon(IconOf(message.kind));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(message.text));
  if (!message.detail.empty()) box.setInformativeText(QString::fromStdString(message.detail));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}

bool MessageBoxReporter::Ask(const Message& question) {
  CentredMessageBox box(parent_);
  box.setWindowTitle(MessageTitle(MessageKind::kWarning));
  box.setIcon(QMessageBox::Warning);
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(question.text));
  if (!question.detail.empty()) box.setInformativeText(QString::fromStdString(question.detail));
  // The captions are set here, so that they are Czech with or without Qt's
  // translation.
  QAbstractButton* yes = box.addButton(QStringLiteral("Ano"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Ne"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace ui
}  // namespace vorkelan
