#include "form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <string>
#include <utility>
#include <vector>

#include "background_conversion.h"
#include "files.h"
#include "common/messages.h"
#include "common/texts.h"
#include "reporter.h"
#include "shorten.h"
#include "text.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace ui {

NamedFile Named(const QString& name) {
  NamedFile named;
  named.given = name.toStdString();
  named.existing = ExistingFile(name, &named.folder);
  return named;
}

std::vector<NamedFile> DroppedFiles(const QMimeData* data) {
  std::vector<NamedFile> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) {
      files.push_back(Named(url.toLocalFile()));
    } else {
      files.push_back({url.toString().toStdString(), std::filesystem::path()});
    }
  }
  return files;
}

namespace {

// The words of the file dialog's "Type" column that Qt 6 asks for under a
// context of its own, which Qt 6.4's qtbase_cs does not have yet. Asked
// first, it answers only those; files' types are the MIME database's
// comments, which are Czech with Debian's shared-mime-info.
class FileTypeWords final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return QString();
    if (qstrcmp(source, "Folder") == 0) return QStringLiteral("Složka");
    if (qstrcmp(source, "File Folder") == 0) return QStringLiteral("Složka souborů");
    if (qstrcmp(source, "Drive") == 0) return QStringLiteral("Jednotka");
    if (qstrcmp(source, "File") == 0) return QStringLiteral("Soubor");
    return QString();
  }
};

}  // namespace

bool InstallCzech(QCoreApplication* app) {
  QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
  const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_cs"), folder)) {
    delete translator;
    return false;
  }
  if (!app->installTranslator(translator)) return false;
  return app->installTranslator(new FileTypeWords(app));
}

}  // namespace ui
}  // namespace vorkelan

namespace {

namespace ui = vorkelan::ui;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList NameFilters() {
  return {
      Text(ui::kCsvFilterName) + QStringLiteral(" (") + Text(ui::kCsvFilterPattern) +
          QStringLiteral(")"),
#ifdef _WIN32
      Text(ui::kAllFilterName) + QStringLiteral(" (") + Text(ui::kAllFilterPattern) +
          QStringLiteral(")"),
#else
      // Files here often have no extension at all, and "*.*" would hide them.
      Text(ui::kAllFilterName) + QStringLiteral(" (*)"),
#endif
  };
}

constexpr Qt::WindowFlags kFormFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

}  // namespace

TForm1::TForm1(ui::Reporter* reporter, QWidget* parent)
    : QWidget(parent, kFormFlags),
      reporter_(reporter),
      controller_(this, ui::LibraryConvertJob()) {
  if (reporter_ == nullptr) {
    own_reporter_ = std::make_unique<ui::MessageBoxReporter>(this);
    reporter_ = own_reporter_.get();
  }
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(ui::kFormTitle));
  setFixedSize(ui::kFormWidth, ui::kFormHeight);
  setAcceptDrops(true);

  // The look the tool was drawn in; where that font is missing, Qt takes the
  // system's sans-serif face at the same pixel height.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(-ui::kFontHeight);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  CreateButtons();
  CreateLabelAndDialog();
  conversion_ = new ui::BackgroundConversion(this, &controller_);
  Button1->setFocus();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateButtons() {
  Button1 = new QPushButton(Text(ui::kButton1Text), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(ui::kButton1Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  // Return and Enter press the focused button, as on Windows; a QPushButton
  // outside a dialog answers only Space otherwise.
  Button1->setAutoDefault(true);
  Button2 = new QPushButton(Text(ui::kButton2Text), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(ui::kButton2Left, ui::kButtonTop, ui::kButtonWidth, ui::kButtonHeight);
  Button2->setAutoDefault(true);
  setTabOrder(Button1, Button2);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::CreateLabelAndDialog() {
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);  // a path is never markup
  Label1->setWordWrap(false);
  Label1->setGeometry(ui::kLabelLeft, ui::kLabelTop, 0, ui::kLabelHeight);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setWindowTitle(Text(ui::kDialogTitle));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setNameFilters(NameFilters());
  OpenDialog1->selectNameFilter(NameFilters().front());
}

void TForm1::FormCreate() { controller_.FormCreate(ui::FindStartFolders()); }

int TForm1::LabelRoom() const { return width() - 2 * Label1->x(); }

void TForm1::ChooseFile(const QString& path) { controller_.ChooseFile(ui::ToPath(path)); }

QString TForm1::FileName() const { return ui::FromPath(controller_.file()); }

void TForm1::SetEnv(vorkelan::Env* env) { controller_.SetJob(ui::LibraryConvertJob(env)); }

void TForm1::Button1Click() { controller_.Button1Click(); }

void TForm1::Button2Click() { controller_.Button2Click(); }

void TForm1::ChooseFromArguments(const QStringList& names) {
  std::vector<ui::NamedFile> files;
  for (const QString& name : names) files.push_back(ui::Named(name));
  controller_.FilesGiven(files);
}

void TForm1::Report(const ui::Message& message) { reporter_->Report(message); }

bool TForm1::Ask(const ui::Message& question) { return reporter_->Ask(question); }

std::optional<ui::DialogChoice> TForm1::OpenDialog(const ui::DialogRequest& request) {
  const QStringList filters = NameFilters();
  if (!request.folder.empty()) OpenDialog1->setDirectory(ui::FromPath(request.folder));
  if (!request.file.empty()) OpenDialog1->selectFile(ui::FromPath(request.file));
  OpenDialog1->selectNameFilter(filters.value(request.filter - 1, filters.front()));
  const int answer = OpenDialog1->exec();
  // Qt's own dialog may leave its completion list open after Enter; it would
  // swallow the next click on the window.
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (answer != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  const int filter = filters.indexOf(OpenDialog1->selectedNameFilter()) + 1;
  return ui::DialogChoice{ui::ToPath(QFileInfo(chosen.front()).absoluteFilePath()),
                          filter > 0 ? filter : 1};
}

void TForm1::SetLabel(const std::filesystem::path& file) {
  const QString path = QDir::toNativeSeparators(ui::FromPath(file));
  const QFontMetrics metrics = Label1->fontMetrics();
  const QString text = ui::ShortenToFit(
      path, LabelRoom(), [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
  Label1->setText(text);
  Label1->setToolTip(path);  // all of it, however shortened
  Label1->resize(metrics.horizontalAdvance(text), ui::kLabelHeight);
}

void TForm1::EnableButtons(bool enabled) {
  Button1->setEnabled(enabled);
  Button2->setEnabled(enabled);
  // The busy cursor over the window while it converts, not over the dialog.
  if (enabled) {
    unsetCursor();
  } else {
    setCursor(Qt::BusyCursor);
  }
}

void TForm1::ShowProgress(const ui::ProgressState& state) { conversion_->ShowDialog(state); }

void TForm1::UpdateProgress(const ui::ProgressState& state) { conversion_->UpdateDialog(state); }

void TForm1::HideProgress() { conversion_->HideDialog(); }

void TForm1::StartTimer(int milliseconds) { conversion_->StartTimer(milliseconds); }

void TForm1::StartConversion(const ui::ConvertRequest& request) {
  // The nested loop keeps the window answering; the click that started it
  // returns once the whole conversion, its boxes included, is over.
  const vorkelan::ConvertResult result = conversion_->Run(request);
  controller_.Finished(result);
}

void TForm1::Close() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (!controller_.CloseRequested()) {
    event->ignore();  // closed once the conversion has stopped
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // restored from minimised: stay put
  if (QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (controller_.TakesDrop(ui::DroppedFiles(event->mimeData()))) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::vector<ui::NamedFile> files = ui::DroppedFiles(event->mimeData());
  if (!controller_.TakesDrop(files)) return;
  event->acceptProposedAction();
  // Once the drop is over for the program it came from: choosing may take a
  // while, and a box waits for its answer.
  QMetaObject::invokeMethod(
      this, [this, files] { controller_.FilesDropped(files); }, Qt::QueuedConnection);
}
