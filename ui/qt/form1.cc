#include "form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <utility>

#include "background_conversion.h"
#include "common/messages.h"
#include "common/texts.h"
#include "reporter.h"
#include "shorten.h"
#include "vorkelan/convert.h"

namespace vorkelan {
namespace ui {

std::filesystem::path ToPath(const QString& name) {
#ifdef _WIN32
  return std::filesystem::path(name.toStdU16String());
#else
  return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return QString();
  const QFileInfo info(urls.front().toLocalFile());
  // The dialog lets only an existing file be chosen; a drop is held to that.
  if (!info.exists() || info.isDir()) return QString();
  return info.absoluteFilePath();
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

using vorkelan::ui::kLabelHeight;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The window busy, for as long as a conversion runs: its buttons disabled
// and the busy cursor over it (not over the progress dialog).
class Busy final {
 public:
  explicit Busy(TForm1* form) : form_(form) {
    form_->Button1->setEnabled(false);
    form_->Button2->setEnabled(false);
    form_->setCursor(Qt::BusyCursor);
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy() {
    form_->unsetCursor();
    form_->Button1->setEnabled(true);
    form_->Button2->setEnabled(true);
  }

 private:
  TForm1* const form_;
};

QStringList NameFilters() {
  using namespace vorkelan::ui;
  return {
      Text(kCsvFilterName) + QStringLiteral(" (") + Text(kCsvFilterPattern) +
          QStringLiteral(")"),
#ifdef _WIN32
      Text(kAllFilterName) + QStringLiteral(" (") + Text(kAllFilterPattern) +
          QStringLiteral(")"),
#else
      // Files here often have no extension at all, and "*.*" would hide them.
      Text(kAllFilterName) + QStringLiteral(" (*)"),
#endif
  };
}

}  // namespace

TForm1::TForm1(vorkelan::ui::Reporter* reporter, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      reporter_(reporter) {
  if (reporter_ == nullptr) {
    own_reporter_ = std::make_unique<vorkelan::ui::MessageBoxReporter>();
    reporter_ = own_reporter_.get();
  }
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(vorkelan::ui::kFormTitle));
  setFixedSize(vorkelan::ui::kFormWidth, vorkelan::ui::kFormHeight);
  setAcceptDrops(true);

  // The look the tool was drawn in; where that font is missing, Qt takes the
  // system's sans-serif face at the same pixel height.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"),
                    QStringLiteral("Microsoft Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(-vorkelan::ui::kFontHeight);
  setFont(font);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  using vorkelan::ui::kButtonHeight;
  using vorkelan::ui::kButtonTop;
  using vorkelan::ui::kButtonWidth;
  Button1 = new QPushButton(Text(vorkelan::ui::kButton1Text), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(vorkelan::ui::kButton1Left, kButtonTop, kButtonWidth,
                       kButtonHeight);
  // Return and Enter press the focused button, as on Windows; a QPushButton
  // outside a dialog answers only Space otherwise.
  Button1->setAutoDefault(true);
  Button2 = new QPushButton(Text(vorkelan::ui::kButton2Text), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(vorkelan::ui::kButton2Left, kButtonTop, kButtonWidth,
                       kButtonHeight);
  Button2->setAutoDefault(true);
  setTabOrder(Button1, Button2);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);  // a path is never markup
  Label1->setWordWrap(false);
  Label1->setGeometry(vorkelan::ui::kLabelLeft, vorkelan::ui::kLabelTop, 0,
                      kLabelHeight);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setWindowTitle(Text(vorkelan::ui::kDialogTitle));
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setNameFilters(NameFilters());
  OpenDialog1->selectNameFilter(NameFilters().front());
  last_filter_ = NameFilters().front();

  conversion_ = new vorkelan::ui::BackgroundConversion(this);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  Button1->setFocus();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  OpenDialog1->setDirectory(QCoreApplication::applicationDirPath());
}

int TForm1::LabelRoom() const { return width() - 2 * Label1->x(); }

void TForm1::ChooseFile(const QString& path) {
  file_name_ = path;
  OpenDialog1->selectFile(path);

  const QFontMetrics metrics = Label1->fontMetrics();
  const QString text = vorkelan::ui::ShortenToFit(
      QDir::toNativeSeparators(path), LabelRoom(),
      [&metrics](const QString& s) { return metrics.horizontalAdvance(s); });
  Label1->setText(text);
  Label1->setToolTip(QDir::toNativeSeparators(path));  // all of it, however shortened
  Label1->resize(metrics.horizontalAdvance(text), kLabelHeight);
}

void TForm1::Button1Click() {
  if (!file_name_.isEmpty()) OpenDialog1->selectFile(file_name_);
  OpenDialog1->selectNameFilter(last_filter_);
  const int answer = OpenDialog1->exec();
  // Qt's own dialog may leave its completion list open after Enter; it would
  // swallow the next click on the window.
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  if (answer != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog1->selectedFiles();
  if (chosen.isEmpty()) return;
  last_filter_ = OpenDialog1->selectedNameFilter();
  ChooseFile(QFileInfo(chosen.front()).absoluteFilePath());
}

void TForm1::Button2Click() {
  if (file_name_.isEmpty() || Label1->text().isEmpty()) {
    Tell(vorkelan::ui::NoFileMessage());
    return;
  }

  // Each conversion runs off this thread; the question between them is
  // asked here, before the second one starts.
  auto convert = [this](bool force) {
    vorkelan::ConvertOptions options;
    options.force = force;
    return Convert(std::move(options));
  };
  vorkelan::ConvertResult result = convert(false);
  if (!closing_ && result.status.refused()) {
    // Converting it would damage it; the user may know better.
    const vorkelan::ui::Message question = vorkelan::ui::RefusedQuestion(result);
    if (!reporter_->Ask(this, QString::fromStdString(question.text),
                        QString::fromStdString(question.detail))) {
      return;
    }
    result = convert(true);
  }
  if (closing_) {
    close();  // as asked while it ran; the outcome has no one to read it
    return;
  }
  Tell(vorkelan::ui::OutcomeMessage(result));
}

void TForm1::Tell(const vorkelan::ui::Message& message) {
  reporter_->Report(this, message.kind, QString::fromStdString(message.text),
                    QString::fromStdString(message.detail));
}

vorkelan::ConvertResult TForm1::Convert(vorkelan::ConvertOptions options) {
  Busy busy(this);
  options.env = env_;
  return conversion_->Run(vorkelan::ui::ToPath(file_name_), std::move(options));
}

void TForm1::ChooseFromArguments(const QStringList& names) {
  if (names.isEmpty()) return;
  if (names.size() > 1) {
    Tell(vorkelan::ui::OneFileOnlyMessage());
    return;
  }
  const QFileInfo info(names.front());
  // Held to what the dialog lets be chosen: an existing file.
  if (!info.exists() || info.isDir()) {
    Tell(vorkelan::ui::NoSuchFileMessage(names.front().toStdString()));
    return;
  }
  ChooseFile(info.absoluteFilePath());
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (conversion_->running()) {
    // Cancelled, it ends soon with the file as it was, or, past the point
    // where cancelling applies, with the new contents whole; either way the
    // window closes only then.
    closing_ = true;
    conversion_->Cancel();
    event->ignore();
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
  if (conversion_->running()) return;  // the chosen file stays until it ends
  if (!vorkelan::ui::DroppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QString path = vorkelan::ui::DroppedFile(event->mimeData());
  if (path.isEmpty() || conversion_->running()) return;
  event->acceptProposedAction();
  ChooseFile(path);
}
