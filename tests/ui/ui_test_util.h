// Helpers for driving the window's modal boxes and its file dialog from a
// timer, the way a user would answer them.
#ifndef VORKELAN_TESTS_UI_UI_TEST_UTIL_H_
#define VORKELAN_TESTS_UI_UI_TEST_UTIL_H_

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace vorkelan {
namespace uitest {

// What a message box showed, read off the real widget.
struct SeenBox {
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text;
  QString detail;  // informative text
  int buttons = 0;
  QString ok_text;
  bool ok_is_default = false;
  bool ok_is_escape = false;
  bool closed_by_enter = false;
  QStringList button_texts;
  QString default_text;  // the default button's caption
  QRect frame;
  QRect screen;
};

// Runs `action`, and answers every modal message box that opens meanwhile by
// pressing Enter, after noting what it showed.
inline QList<SeenBox> AnswerBoxes(const std::function<void()>& action) {
  QList<SeenBox> seen;
  QPointer<QMessageBox> last;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box == last) return;
    last = box;
    SeenBox s;
    s.title = box->windowTitle();
    s.icon = box->icon();
    s.text = box->text();
    s.detail = box->informativeText();
    s.buttons = box->buttons().size();
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok != nullptr) s.ok_text = ok->text();
    s.ok_is_default = ok != nullptr && box->defaultButton() == ok;
    s.ok_is_escape = ok != nullptr && box->escapeButton() == ok;
    for (QAbstractButton* button : box->buttons()) s.button_texts.append(button->text());
    if (box->defaultButton() != nullptr) s.default_text = box->defaultButton()->text();
    s.frame = box->frameGeometry();
    if (box->screen() != nullptr) s.screen = box->screen()->availableGeometry();
    QTest::keyClick(box, Qt::Key_Return);
    s.closed_by_enter = !box->isVisible();
    if (box->isVisible()) box->done(0);  // keep the test from hanging
    seen.append(s);
  });
  timer.start();
  action();
  timer.stop();
  return seen;
}

// Types `text` into `widget` one key at a time; unlike QTest::keyClicks,
// with any characters, not only ASCII.
inline void TypeInto(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                    QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                      QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// What the file dialog showed when it opened.
struct SeenDialog {
  bool opened = false;
  QString title;
  QStringList filters;
  QString selected_filter;
  QString directory;
  QStringList selected_files;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  bool typed_with_focus = false;
  bool accepted = false;
};

// Runs `action`, and answers the file dialog that opens meanwhile: picks
// `filter` when not empty, then types `name` into its file-name field key by
// key and presses Enter, or cancels it when `name` is empty.
inline SeenDialog AnswerDialog(const std::function<void()>& action,
                               const QString& name,
                               const QString& filter = QString()) {
  SeenDialog seen;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog =
        qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible() || seen.opened) return;
    seen.opened = true;
    seen.title = dialog->windowTitle();
    seen.filters = dialog->nameFilters();
    seen.selected_filter = dialog->selectedNameFilter();
    seen.directory = dialog->directory().absolutePath();
    seen.selected_files = dialog->selectedFiles();
    seen.mode = dialog->fileMode();
    if (!filter.isEmpty()) dialog->selectNameFilter(filter);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name.isEmpty() || edit == nullptr) {
      dialog->reject();
      return;
    }
    // Into the field, over whatever the dialog filled in, as a user would.
    // The offscreen platform does not always make a dialog shown a second
    // time the active window, as a real screen does. Without the focus the
    // dialog keeps every folder that a prefix of the typed path named
    // selected, and takes the first of them.
    QApplication::setActiveWindow(dialog);
    edit->setFocus(Qt::MouseFocusReason);
    seen.typed_with_focus = edit->hasFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    TypeInto(edit, name);
    // Through the window, so that an open completion list gets the key
    // first, as it does on a real screen.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    seen.accepted = !dialog->isVisible();
    if (dialog->isVisible()) dialog->reject();
  });
  timer.start();
  action();
  timer.stop();
  return seen;
}

inline QByteArray ReadAll(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<cannot read>");
  return file.readAll();
}

inline bool WriteAll(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace uitest
}  // namespace vorkelan

#endif  // VORKELAN_TESTS_UI_UI_TEST_UTIL_H_
