// Vorkelan's one window: choose the item file, convert it, read the outcome.
#ifndef VORKELAN_UI_FORM1_H_
#define VORKELAN_UI_FORM1_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "common/controller.h"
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
}  // namespace ui
}  // namespace vorkelan

// The main window, 255 x 75, fixed. It draws; what it does is the
// controller's (common/controller.h), which holds the chosen file's full
// path for the window's whole life. All file work is the conversion
// library's, on a thread of its own while the window goes on answering.
// Not copyable.
class TForm1 final : public QWidget, private vorkelan::ui::FormView {
  Q_OBJECT

 public:
  // `reporter` receives every warning and outcome; null: message boxes.
  explicit TForm1(vorkelan::ui::Reporter* reporter = nullptr,
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Makes `path` (an existing file, absolute) the chosen file, as a choice in
  // OpenDialog1 does: remembered for the dialog and for conversion, and
  // shown in Label1, shortened to fit. Then completes a conversion of it cut
  // off earlier, if one waits (Controller::ChooseFile()), and returns once
  // that is over and its box answered.
  void ChooseFile(const QString& path);

  // Takes the files the program was started with ("Open with"): one that
  // exists becomes the chosen file as by ChooseFile(); a name that is not an
  // existing file, or several names, are refused with a warning and nothing
  // is chosen. No names: nothing happens.
  void ChooseFromArguments(const QStringList& names);

  // The chosen file's full path; empty until the first choice.
  QString FileName() const;

  // The file system the conversion goes through; null: the platform's.
  // For tests.
  void SetEnv(vorkelan::Env* env);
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
  void CreateButtons();
  void CreateLabelAndDialog();
  void FormCreate();

  // vorkelan::ui::FormView
  void Report(const vorkelan::ui::Message& message) override;
  bool Ask(const vorkelan::ui::Message& question) override;
  std::optional<vorkelan::ui::DialogChoice> OpenDialog(
      const vorkelan::ui::DialogRequest& request) override;
  void SetLabel(const std::filesystem::path& file) override;
  void EnableButtons(bool enabled) override;
  void ShowProgress(const vorkelan::ui::ProgressState& state) override;
  void UpdateProgress(const vorkelan::ui::ProgressState& state) override;
  void HideProgress() override;
  void StartTimer(int milliseconds) override;
  void StartConversion(const vorkelan::ui::ConvertRequest& request) override;
  void Close() override;

  std::unique_ptr<vorkelan::ui::Reporter> own_reporter_;
  vorkelan::ui::Reporter* reporter_;
  vorkelan::ui::Controller controller_;
  vorkelan::ui::BackgroundConversion* conversion_ = nullptr;
};

namespace vorkelan {
namespace ui {

// `name` as the controller hears of it: the file it names, looked up as the
// dialog would take it, an existing file that is not a folder; a folder; or
// none.
NamedFile Named(const QString& name);

// The files that `data` names, each as Named() takes it; a remote URL is
// none.
std::vector<NamedFile> DroppedFiles(const QMimeData* data);

// Makes `app` speak Czech: Qt's own translation of its dialogs and buttons
// (qtbase_cs, from Qt's translations folder, with the file dialog's words
// for folders and drives that it lacks) and Czech number and date formats.
// Returns false when the translation could not be loaded.
bool InstallCzech(QCoreApplication* app);

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_FORM1_H_
