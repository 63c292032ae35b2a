// Vorkelan's one window: choose the item file, convert it, read the outcome.
#ifndef VORKELAN_UI_FORM1_H_
#define VORKELAN_UI_FORM1_H_

#include <filesystem>
#include <memory>

#include <QString>
#include <QWidget>

class QCoreApplication;
class QDragEnterEvent;
class QDropEvent;
class QFileDialog;
class QLabel;
class QMimeData;
class QPushButton;
class QShowEvent;

namespace vorkelan {
namespace ui {
class Reporter;
struct Message;
}  // namespace ui
}  // namespace vorkelan

// The main window, 255 x 75, fixed. Holds the chosen file's full path for
// its whole life; all file work is the conversion library's. Not copyable.
class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  // `reporter` receives every warning and outcome; null: message boxes.
  explicit TForm1(vorkelan::ui::Reporter* reporter = nullptr,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Makes `path` (an existing file, absolute) the chosen file, as a choice in
  // OpenDialog1 does: remembered for the dialog and for conversion, and
  // shown in Label1, shortened to fit.
  void ChooseFile(const QString& path);

  // The chosen file's full path; empty until the first choice.
  const QString& FileName() const { return file_name_; }

  // The room Label1 has: the client width less its left margin on both sides.
  int LabelRoom() const;

  QPushButton* Button1 = nullptr;  // "Vybrat soubor..."
  QPushButton* Button2 = nullptr;  // "Provést konverzi"
  QLabel* Label1 = nullptr;        // the chosen path, shortened
  QFileDialog* OpenDialog1 = nullptr;

 public slots:
  void Button1Click();
  void Button2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  // Shows `message` through the reporter.
  void Tell(const vorkelan::ui::Message& message);

  std::unique_ptr<vorkelan::ui::Reporter> own_reporter_;
  vorkelan::ui::Reporter* reporter_;
  QString file_name_;
  QString last_filter_;  // the dialog's filter at the last choice
};

namespace vorkelan {
namespace ui {

// The file-system path for a name as Qt spells it, the same file that Qt's
// own dialogs and file classes mean by it.
std::filesystem::path ToPath(const QString& name);

// The one local file that `data` carries, or an empty string when it
// carries anything else: several items, a folder, a remote URL, a file that
// does not exist.
QString DroppedFile(const QMimeData* data);

// Makes `app` speak Czech: Qt's own translation of its dialogs and buttons
// (qtbase_cs, from Qt's translations folder, with the file dialog's words
// for folders and drives that it lacks) and Czech number and date formats.
// Returns false when the translation could not be loaded.
bool InstallCzech(QCoreApplication* app);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_FORM1_H_
