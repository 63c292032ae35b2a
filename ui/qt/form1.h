// Vorkelan's one window: choose the item file, convert it, read the outcome.
#ifndef VORKELAN_UI_FORM1_H_
#define VORKELAN_UI_FORM1_H_

#include <filesystem>
#include <memory>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "vorkelan/convert.h"

class QCloseEvent;
class QCoreApplication;
class QDragEnterEvent;
class QDropEvent;
class QFileDialog;
class QLabel;
class QMimeData;
class QPushButton;
class QShowEvent;

namespace vorkelan {
class Env;
namespace ui {
class BackgroundConversion;
class Reporter;
struct Message;
}  // namespace ui
}  // namespace vorkelan

// The main window, 255 x 75, fixed. Holds the chosen file's full path for
// its whole life; all file work is the conversion library's, which runs on
// a thread of its own while the window goes on answering. Not copyable.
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

  // Takes the files the program was started with ("Open with"): one that
  // exists becomes the chosen file as by ChooseFile(); a name that is not an
  // existing file, or several names, are refused with a warning and nothing
  // is chosen. No names: nothing happens.
  void ChooseFromArguments(const QStringList& names);

  // The chosen file's full path; empty until the first choice.
  const QString& FileName() const { return file_name_; }

  // The file system the conversion goes through; null: the platform's.
  // For tests.
  void SetEnv(vorkelan::Env* env) { env_ = env; }
  vorkelan::ui::BackgroundConversion* conversion() const { return conversion_; }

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
  // While a conversion runs, closing cancels it and waits for its end.
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  // Shows `message` through the reporter.
  void Tell(const vorkelan::ui::Message& message);
  // Runs the conversion of the chosen file off this thread, the buttons
  // disabled meanwhile; see BackgroundConversion.
  vorkelan::ConvertResult Convert(vorkelan::ConvertOptions options);

  std::unique_ptr<vorkelan::ui::Reporter> own_reporter_;
  vorkelan::ui::Reporter* reporter_;
  QString file_name_;
  QString last_filter_;  // the dialog's filter at the last choice
  vorkelan::ui::BackgroundConversion* conversion_ = nullptr;
  vorkelan::Env* env_ = nullptr;
  bool closing_ = false;  // closed while converting: close once it ends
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
