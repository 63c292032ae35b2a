// The real window, driven through its widgets under the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>

#ifdef __unix__
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

#include "files.h"
#include "form1.h"
#include "reporter.h"
#include "shorten.h"
#include "text.h"
#include "ui_test_util.h"
#include "../today.h"

using vorkelan::uitest::AnswerBoxes;
using vorkelan::uitest::AnswerDialog;
using vorkelan::uitest::ReadAll;
using vorkelan::uitest::SeenBox;
using vorkelan::uitest::SeenDialog;
using vorkelan::uitest::WriteAll;

// Registers the message-box icon enum with Qt's meta-type system so that convert_data can hold it
// in a QTest::addColumn column and convert can read it back with QFETCH.
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

// Records what the window says and asks, answering every question `yes`.
class Recorder final : public vorkelan::ui::Reporter {
 public:
  // Ask always returns the value given here, so each test row chooses whether the window's
  // question is answered yes or no.
  explicit Recorder(bool yes) : yes_(yes) {}
  // Text and detail are joined with " | ", so one expected string per call checks both parts;
  // calls are appended in the order the window makes them.
  void Report(const vorkelan::ui::Message& m) override {
    reports.append(QString::fromStdString(m.text + " | " + m.detail));
  }
  // The question is recorded in the same joined form before the fixed answer is returned.
  bool Ask(const vorkelan::ui::Message& m) override {
    questions.append(QString::fromStdString(m.text + " | " + m.detail));
    return yes_;
  }
  // Public so that a test can read what was reported and asked once Button2Click returns.
  QStringList reports;
  QStringList questions;

 private:
  const bool yes_;
};

// Compared exactly with the filters the dialog offers and with the one it has selected, so these
// must match the window's strings character for character.
const QString kCsvFilter = QStringLiteral("CSV soubor (*.csv)");
const QString kAllFilter = QStringLiteral("všechny soubory (*)");

// Today's number as decimal bytes, which replaces "N" in expected file contents; tests call it
// both before and after a conversion so that a date change in between still passes.
QByteArray Today() {
  return QByteArray::number(vorkelan::testing::TodaysNumberByTheClock());
}

// What Label1 shows for `path`, however long the temporary folder's name.
QString Shown(const TForm1& form, const QString& path) {
  // The metrics come from Label1's own font, so the widths match those the label is measured with,
  // and the shortening is asked for the room LabelRoom reports.
  const QFontMetrics metrics = form.Label1->fontMetrics();
  return vorkelan::ui::ShortenToFit(
      QDir::toNativeSeparators(path), form.LabelRoom(),
      [&](const QString& s) { return metrics.horizontalAdvance(s); });
}

// The box as a user sees it, whatever it says.
void CheckBoxLooks(const SeenBox& box) {
  // A single OK button that is both default and escape, so Enter or Escape closes the box.
  QCOMPARE(box.buttons, 1);
  QCOMPARE(box.ok_text, QStringLiteral("OK"));
  QVERIFY(box.ok_is_default);
  QVERIFY(box.ok_is_escape);
  QVERIFY(box.closed_by_enter);
  QVERIFY(!box.screen.isEmpty());
  // Both centres come from integer QRect arithmetic, so one pixel of rounding is allowed in each
  // direction.
  QVERIFY2(qAbs(box.frame.center().x() - box.screen.center().x()) <= 1 &&
               qAbs(box.frame.center().y() - box.screen.center().y()) <= 1,
           "the box is not centred on the screen");
}

}  // namespace

class Form1Test final : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every test; the Czech captions that later tests compare, such as "Ano", "Ne"
  // and "Složka", depend on this translation being installed.
  void initTestCase() {
    QVERIFY2(vorkelan::ui::InstallCzech(qApp), "qtbase_cs not loaded");
    // Qt's own buttons now speak Czech.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
             QStringLiteral("Zrušit"));
  }

  // Runs before each test function and each data row, so every test gets a new empty folder and a
  // new window with no remembered file, filter or dialog folder.
  void init() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    form_ = std::make_unique<TForm1>();
    form_->show();
    // Widgets have their real geometry and accept mouse clicks only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  // The window goes first; then the temporary folder and everything written into it is removed.
  void cleanup() {
    form_.reset();
    scratch_.reset();
  }

  // Label1 expects width 0 and no text: the label is sized to its text, as
  // dialogChoosesAndRemembers checks, and nothing has been chosen yet.
  void layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Button1")
        << QStringLiteral("Button1") << QRect(10, 10, 111, 25)
        << QStringLiteral("Vybrat soubor...");
    QTest::newRow("Button2")
        << QStringLiteral("Button2") << QRect(135, 10, 111, 25)
        << QStringLiteral("Provést konverzi");
    QTest::newRow("Label1")
        << QStringLiteral("Label1") << QRect(20, 50, 0, 13) << QString();
  }

  void layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    // The lookup is by objectName, so each widget needs that object name and not just a member of
    // that name.
    QWidget* widget = form_->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->geometry(), geometry);
    // qobject_cast gives nullptr for the label, which is then checked by the else branch; any
    // other widget type fails there.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      QCOMPARE(button->text(), caption);
      QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    } else {
      auto* label = qobject_cast<QLabel*>(widget);
      QVERIFY(label != nullptr);
      QCOMPARE(label->text(), caption);
      QVERIFY(!label->wordWrap());
    }
    // pixelSize returns -1 for a font sized in points, so this also checks that the size was set
    // in pixels.
    QCOMPARE(widget->font().pixelSize(), 11);
  }

  void window() {
    QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Vorkelan"));
    // Size, minimum and maximum are all 255 by 75, so the window cannot be resized.
    QCOMPARE(form_->size(), QSize(255, 75));
    QCOMPARE(form_->minimumSize(), QSize(255, 75));
    QCOMPARE(form_->maximumSize(), QSize(255, 75));
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // 215 is the 255-pixel width less the label's left edge at x 20 and an equal 20 on the right.
    QCOMPARE(form_->LabelRoom(), 215);
    // Tab order: Button1, then Button2, and the label takes no focus.
    QCOMPARE(form_->focusWidget(), form_->Button1);
    QCOMPARE(form_->Button1->nextInFocusChain(), form_->Button2);
    QCOMPARE(form_->Label1->focusPolicy(), Qt::NoFocus);
    // The wanted face or, where it is missing, a real fallback.
    QVERIFY(form_->font().families().contains(QStringLiteral("MS Sans Serif")));
    QCOMPARE(form_->font().styleHint(), QFont::SansSerif);
    QVERIFY(!QFontInfo(form_->font()).family().isEmpty());
    const QRect screen = form_->screen()->availableGeometry();
    // The whole frame, not just the client area, is centred on the screen's available area.
    QCOMPARE(form_->frameGeometry().center(), screen.center());
  }

  void warningWithoutFile() {
    // The click happens inside AnswerBoxes, which returns what each message box the click opened
    // looked like.
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Varování"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].text, QStringLiteral("Nejprve vyberte soubor !"));
    QCOMPARE(boxes[0].detail, QString());
    CheckBoxLooks(boxes[0]);
  }

  // The second file has no extension, so only the all-files filter shows it; this checks that
  // filter, folder and file are each remembered between openings.
  void dialogChoosesAndRemembers() {
    const QString first = scratch_->filePath(QStringLiteral("first.csv"));
    const QString second = scratch_->filePath(QStringLiteral("second"));
    QVERIFY(WriteAll(first, "A;x;\r\n"));
    QVERIFY(WriteAll(second, "A;x;\r\n"));
    auto click = [&] { QTest::mouseClick(form_->Button1, Qt::LeftButton); };

    // The dialog is answered by picking `first`; d records the title, filters, mode and folder it
    // opened with.
    SeenDialog d = AnswerDialog(click, first);
    QVERIFY(d.opened);
    QCOMPARE(d.title, QStringLiteral("Vybrat zdrojový soubor..."));
    QCOMPARE(d.filters, QStringList({kCsvFilter, kAllFilter}));
    QCOMPARE(d.selected_filter, kCsvFilter);
    QCOMPARE(d.mode, QFileDialog::ExistingFile);
#ifdef _WIN32
    // On Windows the first opening starts in the program's folder.
    QCOMPARE(d.directory, QCoreApplication::applicationDirPath());
#else
    // Where it was started, as the test runs: not the root folder.
    QCOMPARE(d.directory, QDir::currentPath());
#endif
    QVERIFY(d.accepted);
    // No completion list of the dialog is left open to eat the next click.
    QTest::qWait(50);
    // Any completion popup still open would take the next click meant for the window.
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QCOMPARE(form_->FileName(), first);
    QCOMPARE(form_->Label1->text(), Shown(*form_, first));
    // The label is resized to exactly the width of its text.
    QCOMPARE(
        form_->Label1->width(),
        form_->Label1->fontMetrics().horizontalAdvance(form_->Label1->text()));

    // Cancelled after picking the other filter: the earlier choice stays.
    d = AnswerDialog(click, QString(), kAllFilter);
    QVERIFY(d.opened);
    QCOMPARE(d.selected_files, QStringList({first}));
    QCOMPARE(form_->FileName(), first);
    QCOMPARE(form_->Label1->text(), Shown(*form_, first));

    // A file without extension, found through "všechny soubory".
    d = AnswerDialog(click, second, kAllFilter);
    QVERIFY(d.accepted);
    QCOMPARE(form_->FileName(), second);

    // The fourth opening shows the remembered state: the all-files filter picked last time, the
    // folder of the last file, and that file selected.
    d = AnswerDialog(click, QString());
    QCOMPARE(d.selected_filter, kAllFilter);
    QCOMPARE(d.directory, scratch_->path());
    QCOMPARE(d.selected_files, QStringList({second}));
    QCOMPARE(form_->FileName(), second);
  }

  // Twelve nested folders make the path far wider than the 215 pixels available.
  void shortensInTheRealFont() {
    const QString tail = QStringLiteral("položky.csv");
    QString path = QStringLiteral("/");
    for (int i = 0; i < 12; ++i) path += QStringLiteral("složka-%1/").arg(i);
    path += tail;
    form_->ChooseFile(path);

    const QString shown = form_->Label1->text();
    const int room = form_->LabelRoom();
    const QFontMetrics metrics = form_->Label1->fontMetrics();
    QVERIFY2(form_->Label1->width() <= room, qPrintable(shown));
    QVERIFY2(form_->Label1->sizeHint().width() <= room, qPrintable(shown));
    // path.left(3) is "/sl", so the text must begin "/sl..."; mid(6) then drops those six
    // characters and leaves the kept tail.
    QVERIFY2(shown.startsWith(path.left(3) + QStringLiteral("...")),
             qPrintable(shown));
    QVERIFY2(shown.endsWith(tail), qPrintable(shown));
    const QString kept = shown.mid(6);
    QVERIFY(path.endsWith(kept));
    // The longest tail that fits: one more character would not.
    const QString longer =
        path.left(3) + QStringLiteral("...") + path.right(kept.size() + 1);
    QVERIFY(metrics.horizontalAdvance(longer) > room);
    // The full path stays for the conversion.
    QCOMPARE(form_->FileName(), path);

    // A path that fits is shown whole, with no "...".
    form_->ChooseFile(QStringLiteral("/tmp/a.csv"));
    QCOMPARE(form_->Label1->text(), QStringLiteral("/tmp/a.csv"));
  }

  void convert_data() {
    QTest::addColumn<QByteArray>("before");
    // Only the "N" bytes are replaced, so expected lines must contain no other capital N.
    QTest::addColumn<QByteArray>("after");  // "N" stands for today's number
    QTest::addColumn<QString>("title");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    // "D;q;" ending in a bare LF becomes a full row: two empty fields are added, with flag n,
    // today's number and a CRLF ending.
    QTest::newRow("converted")
        << QByteArray("A;x;y;z;\r\nD;q;\n")
        << QByteArray("hudba;x;y;z;a;N;\r\ndata;q;;;n;N;\r\n")
        << QStringLiteral("Informace") << QMessageBox::Information
        << QStringLiteral("Konverze proběhla úspěšně.") << QString();
    // The second line starts with a semicolon, so the file is refused with an error and its bytes
    // stay the same.
    QTest::newRow("line beginning with ;")
        << QByteArray("A;x;\r\n;y;\r\n") << QByteArray("A;x;\r\n;y;\r\n")
        << QStringLiteral("Chyba") << QMessageBox::Critical
        << QStringLiteral("Nepodařilo se načíst zdrojová data !")
        << QStringLiteral("Řádek 2 začíná středníkem.\nSoubor zůstal beze změny.");
  }

  void convert() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, title);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    // The non-ASCII name checks that the file name survives conversion between QString and the
    // file system.
    const QString name = scratch_->filePath(QStringLiteral("položky.csv"));
    QVERIFY(WriteAll(name, before));
    form_->ChooseFile(name);

    // Read before the click so that a conversion crossing midnight can be matched with either
    // date.
    const QByteArray today = Today();
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, title);
    QCOMPARE(boxes[0].icon, icon);
    QCOMPARE(boxes[0].text, text);
    QCOMPARE(boxes[0].detail, detail);
    CheckBoxLooks(boxes[0]);
    const QByteArray got = ReadAll(name);
    // QByteArray::replace changes the array it is called on, so a copy of `after` is made for each
    // comparison; the earlier date is checked only if the current one does not match.
    if (got != QByteArray(after).replace("N", Today())) {
      QCOMPARE(got, QByteArray(after).replace("N", today));
    }
    // Nothing but the item file is left in its folder.
    QCOMPARE(
        QDir(scratch_->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({QStringLiteral("položky.csv")}));
  }

  void fileGoneBeforeConverting() {
    const QString name = scratch_->filePath(QStringLiteral("gone.csv"));
    QVERIFY(WriteAll(name, "A;x;\r\n"));
    form_->ChooseFile(name);
    // The file disappears between choosing and converting, so the read fails.
    QVERIFY(QFile::remove(name));
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Chyba"));
    QCOMPARE(boxes[0].text,
             QStringLiteral("Nepodařilo se načíst zdrojová data !"));
    // Nothing is left to be unchanged.
    QCOMPARE(boxes[0].detail, QStringLiteral("Soubor neexistuje."));
    // The failed conversion must not create the file again.
    QVERIFY(!QFile::exists(name));
  }

  // A file-size limit is used instead of permissions because root can write through permission
  // bits.
  void writeFailure() {
#ifdef __unix__
    const QString name = scratch_->filePath(QStringLiteral("full.csv"));
    const QByteArray before("A;x;y;z;\r\nV;1;2;3;4;\r\n");
    QVERIFY(WriteAll(name, before));
    form_->ChooseFile(name);

    // No file may grow while the button is pressed, root or not: the new
    // contents can't be written anywhere.
    struct rlimit old_limit;
    // The old limit is kept so that the rest of the run can write files again.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 0;
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with an error instead. So the handler is set before the limit is lowered.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    // Both are restored straight after the click, before any QCOMPARE can end the test early and
    // leave the limit in place for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Chyba"));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].text,
             QStringLiteral("Nepodařilo se zapsat do souboru !"));
    // Only the ending of the detail is fixed; the part before it is not checked.
    QVERIFY(boxes[0].detail.endsWith(QStringLiteral("\nSoubor zůstal beze změny.")));
    CheckBoxLooks(boxes[0]);
    // The failed write leaves the original bytes in place.
    QCOMPARE(ReadAll(name), before);
#else
    // Built only where __unix__ is defined; on other platforms this test is skipped.
    QSKIP("needs a file-size limit");
#endif
  }

  // A file that converting would damage: the reason, what converting anyway
  // does, and the question whether to; only yes converts, by the plain
  // rules, or, for a file in both layouts, only its old lines. A file that
  // forcing could only destroy gets the error box alone.
  void refusedAskThroughTheSeam_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");  // empty: none asked
    QTest::addColumn<QString>("report");    // empty: none told
    QTest::addColumn<QByteArray>("after");  // "N" stands for today's number
    // Starts with " | " because Recorder joins text and detail with it, so `unchanged` ends the
    // text and opens the detail.
    const QString unchanged = QStringLiteral(" | Soubor zůstal beze změny.\n");
    const QString success = QStringLiteral("Konverze proběhla úspěšně. | ");
    // A line already in the new layout, carrying the day number 45000.
    const QByteArray converted("hudba;x;y;z;a;45000;\r\n");
    const QString twice = QStringLiteral("Soubor už je převeden do nového tvaru.") + unchanged +
                          QStringLiteral("Druhý příznak a den dostane 1 už převedený řádek a u 1 "
                                         "řádku se kategorie změní na „ostatní“.\nPřevést "
                                         "přesto?");
    // Answering no leaves the file as it was and reports nothing.
    QTest::newRow("converted twice, no") << converted << false << twice << QString() << converted;
    // Answering yes converts the line again, and its old day is kept after the new flag and date;
    // the expected bytes are compared raw.
    QTest::newRow("converted twice, yes")
        << converted << true << twice << success
        << QByteArray("ostatn\xED;x;y;z;a;N;a;45000;\r\n");
    // No semicolons at all, so everything after the last semicolon of each line, which is the
    // whole line, would be lost.
    const QByteArray commas("A,Beatles,Abbey Road,1969\r\nB,x,y\r\n");
    const QString lost =
        QStringLiteral("Text za posledním středníkem řádku by se ztratil. Řádek 1: "
                       "„A,Beatles,Abbey Road,1969“.") +
        unchanged +
        QStringLiteral("Text za posledním středníkem se ztratí na 2 řádcích.\nPřevést přesto?");
    QTest::newRow("text would be lost, no") << commas << false << lost << QString() << commas;
    QTest::newRow("text would be lost, yes")
        << commas << true << lost << success
        << QByteArray("ostatn\xED;;;;n;N;\r\nostatn\xED;;;;n;N;\r\n");
    const QByteArray mixed("D;x;\r\nhry;a;;;n;45000;\r\n");
    const QString both =
        QStringLiteral("Soubor má řádky v obou tvarech: řádek 1 je ve starém („D;x;“), řádek 2 "
                       "už v novém („hry;a;;;n;45000;“).") +
        unchanged +
        QStringLiteral("Řádky, které už jsou v novém tvaru, zůstanou, jak jsou.\nPřevést jen "
                       "řádky ve starém tvaru?");
    QTest::newRow("both layouts, no") << mixed << false << both << QString() << mixed;
    QTest::newRow("both layouts, yes converts the old lines only")
        << mixed << true << both << success
        << QByteArray("data;x;;;n;N;\r\nhry;a;;;n;45000;\r\n");
    // NUL bytes inside the text: a picture's.
    const QByteArray picture("A;\x89png\0\0\0\rihdr\0\0;\x01\0;\n", 21);
    // yes is true here, but no question is asked: the file is refused with the error alone and
    // stays unchanged.
    QTest::newRow("no item file, never offered")
        << picture << true << QString()
        << QStringLiteral("Nepodařilo se načíst zdrojová data ! | Soubor nevypadá jako soubor "
                          "položek.")
        << picture;
  }

  // The window is given the Recorder as its Reporter, so no box opens, and Button2Click is called
  // directly, not through a mouse click.
  void refusedAskThroughTheSeam() {
    QFETCH(QByteArray, before);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, report);
    QFETCH(QByteArray, after);
    Recorder recorder(yes);
    TForm1 form(&recorder);
    const QString name = scratch_->filePath(QStringLiteral("items.csv"));
    QVERIFY(WriteAll(name, before));
    form.ChooseFile(name);
    form.Button2Click();

    // At most one question is expected, and none when `question` is empty.
    QCOMPARE(recorder.questions, question.isEmpty() ? QStringList() : QStringList({question}));
    QCOMPARE(ReadAll(name), QByteArray(after).replace("N", Today()));
    if (report.isEmpty()) {
      QCOMPARE(recorder.reports, QStringList());
    } else {
      QCOMPARE(recorder.reports.size(), 1);
      // Only a prefix is compared: the success row expects nothing after " | " and the error row
      // ends mid-detail.
      QVERIFY2(recorder.reports.front().startsWith(report), qPrintable(recorder.reports.front()));
    }
  }

  void folderGivenOrDroppedIsNoFile() {
    QList<SeenBox> boxes =
        AnswerBoxes([&] { form_->ChooseFromArguments({scratch_->path()}); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Není to obyčejný soubor."));
    QCOMPARE(boxes[0].detail, scratch_->path());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(scratch_->path())});
    const QPoint at(120, 60);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // A new event starts out accepted, so it is ignored first; isAccepted then shows only what the
    // window decided.
    enter.ignore();
    QApplication::sendEvent(form_.get(), &enter);
    // Unlike a missing file, a folder is accepted on entry, so that the drop arrives and the user
    // is told why it cannot be used.
    QVERIFY2(enter.isAccepted(), "a folder is taken, to be told why it can't be converted");
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    boxes = AnswerBoxes([&] {
      QApplication::sendEvent(form_.get(), &drop);
      QCoreApplication::processEvents();  // the window takes it up once the drop is over
    });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Varování"));
    QCOMPARE(boxes[0].text, QStringLiteral("Není to obyčejný soubor."));
    // No earlier file was chosen, and the refused folder leaves FileName empty.
    QCOMPARE(form_->FileName(), QString());
  }

  // What the dialog's first folder is chosen from; the controller decides,
  // the window looks up. Here the working folder, where the program was
  // started, and whether it may be listed: a folder the user may not read
  // is none to open in.
  void startFoldersLookedUp() {
    // Each looked-up folder is compared with what Qt reports for the same place.
    const vorkelan::ui::StartFolders folders = vorkelan::ui::FindStartFolders();
    QCOMPARE(vorkelan::ui::FromPath(folders.program), QCoreApplication::applicationDirPath());
    QCOMPARE(vorkelan::ui::FromPath(folders.documents), QDir::homePath());
    // Whether the program's folder is writable matches what access() says for the effective user.
    QCOMPARE(folders.program_writable,
             ::access(QFile::encodeName(QCoreApplication::applicationDirPath()).constData(),
                      W_OK) == 0);
    QVERIFY(folders.from_working);
    QCOMPARE(vorkelan::ui::FromPath(folders.working), QDir::currentPath());
    QVERIFY(folders.working_readable);

    const QString closed = scratch_->filePath(QStringLiteral("zavřená"));
    QVERIFY(QDir().mkdir(closed));
    // Entered, and not listed.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ExeOwner));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(closed));
    const vorkelan::ui::StartFolders inside = vorkelan::ui::FindStartFolders();
    // The working folder and permissions are restored before any comparison can end the test, so
    // later tests and cleanup see an ordinary folder.
    QVERIFY(QDir::setCurrent(before));
    QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
    QCOMPARE(vorkelan::ui::FromPath(inside.working), closed);
    // Root ignores permission bits, and may list it.
    QCOMPARE(inside.working_readable, ::geteuid() == 0);
  }

  // The real box: a warning that Enter answers with its default, "Ne".
  void refusedQuestionBoxDefaultsToNo() {
    const QString name = scratch_->filePath(QStringLiteral("items.csv"));
    // Already in the new layout, so the real window asks before converting.
    const QByteArray converted("data;x;;;n;45000;\r\n");
    QVERIFY(WriteAll(name, converted));
    form_->ChooseFile(name);
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Varování"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].text, QStringLiteral("Soubor už je převeden do nového tvaru."));
    // In the real box the detail stands on its own, without the " | " joining that Recorder adds.
    QCOMPARE(boxes[0].detail,
             QStringLiteral("Soubor zůstal beze změny.\nDruhý příznak a den dostane 1 už "
                            "převedený řádek a u 1 řádku se kategorie změní na „ostatní“.\n"
                            "Převést přesto?"));
    QCOMPARE(boxes[0].button_texts.size(), 2);
    QVERIFY(boxes[0].button_texts.contains(QStringLiteral("Ano")));
    QVERIFY(boxes[0].button_texts.contains(QStringLiteral("Ne")));
    QCOMPARE(boxes[0].default_text, QStringLiteral("Ne"));
    QVERIFY(boxes[0].closed_by_enter);
    // The box was closed with its default "Ne", so the file is left as it was.
    QCOMPARE(ReadAll(name), converted);
  }

  // Return and Enter press the focused button, as Space does.
  void keysPressTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Button1, Return") << QStringLiteral("Button1") << int(Qt::Key_Return);
    QTest::newRow("Button1, Enter") << QStringLiteral("Button1") << int(Qt::Key_Enter);
    QTest::newRow("Button1, Space") << QStringLiteral("Button1") << int(Qt::Key_Space);
    QTest::newRow("Button2, Return") << QStringLiteral("Button2") << int(Qt::Key_Return);
    QTest::newRow("Button2, Enter") << QStringLiteral("Button2") << int(Qt::Key_Enter);
  }

  void keysPressTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    auto* target = form_->findChild<QPushButton*>(button);
    QVERIFY(target != nullptr);
    // Under the offscreen platform, key events reach the focused widget only once the window is
    // active.
    QApplication::setActiveWindow(form_.get());
    // Tab is used as the focus reason, as a keyboard user would move focus there.
    target->setFocus(Qt::TabFocusReason);
    QVERIFY(target->hasFocus());
    auto press = [&] { QTest::keyClick(target, static_cast<Qt::Key>(key)); };
    if (button == QStringLiteral("Button1")) {
      // Button1 opens the file dialog, which is answered with an empty choice, so it is cancelled.
      QVERIFY(AnswerDialog(press, QString()).opened);  // the dialog, cancelled
    } else {
      // Button2 with no file gives the same warning as a mouse click does.
      const QList<SeenBox> boxes = AnswerBoxes(press);
      QCOMPARE(boxes.size(), 1);
      QCOMPARE(boxes[0].text, QStringLiteral("Nejprve vyberte soubor !"));
    }
  }

  void labelTipIsTheFullPath() {
    QString path = scratch_->path();
    // Six long folder names make sure the label has to shorten the path.
    for (int i = 0; i < 6; ++i) path += QStringLiteral("/a rather long folder name");
    path += QStringLiteral("/položky.csv");
    form_->ChooseFile(path);
    QVERIFY(form_->Label1->text().contains(QStringLiteral("...")));
    // The tooltip keeps the full path in native separators, while the label shows the shortened
    // one.
    QCOMPARE(form_->Label1->toolTip(), QDir::toNativeSeparators(path));
  }

  // Qt's own dialog names the kinds of its entries in Czech, not "Folder".
  void dialogShowsTypesInCzech() {
    QVERIFY(QDir(scratch_->path()).mkdir(QStringLiteral("složka")));
    const QString csv = scratch_->filePath(QStringLiteral("položky.csv"));
    QVERIFY(WriteAll(csv, "A;x;\r\n"));
    // Setting the folder lets the dialog's model start loading its entries before they are looked
    // up.
    form_->OpenDialog1->setDirectory(scratch_->path());
    // Only Qt's widget-based dialog owns a QFileSystemModel; a native dialog would leave this
    // null.
    auto* model = form_->OpenDialog1->findChild<QFileSystemModel*>();
    QVERIFY2(model != nullptr, "not Qt's own dialog");
    const QModelIndex folder = model->index(scratch_->filePath(QStringLiteral("složka")));
    const QModelIndex file = model->index(csv);
    // QFileSystemModel fills in entry details in the background, so QTRY_VERIFY polls until both
    // types are known.
    QTRY_VERIFY(!model->type(folder).isEmpty() && !model->type(file).isEmpty());
    QCOMPARE(model->type(folder), QStringLiteral("Složka"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The MIME database's comment, in the user's language.
    QCOMPARE(model->type(file), QStringLiteral("dokument CSV"));
#else
    QCOMPARE(model->type(file), QStringLiteral("Soubor csv"));
#endif
  }

  // The label shows a shortened path; the conversion must get the real one.
  void longPathConvertsTheFullPath() {
    QString dir = scratch_->path();
    // Eight deeply nested folders make the path long enough that the label shortens it.
    for (int i = 0; i < 8; ++i)
      dir += QStringLiteral("/hluboko-vnořená-složka-%1").arg(i);
    QVERIFY(QDir().mkpath(dir));
    const QString name = dir + QStringLiteral("/položky.csv");
    // "H;a;b; ;" is expected to become "hry;a;b; ;a;N;" with today's number.
    QVERIFY(WriteAll(name, "H;a;b; ;\r\n"));

    const SeenDialog d = AnswerDialog(
        [&] { QTest::mouseClick(form_->Button1, Qt::LeftButton); }, name);
    QVERIFY(d.accepted);
    QCOMPARE(form_->FileName(), name);
    // The label text holds "...", yet the file found and converted below is the full path.
    QVERIFY(form_->Label1->text().contains(QStringLiteral("...")));

    const QByteArray today = Today();
    const QList<SeenBox> boxes =
        AnswerBoxes([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); });
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Informace"));
    const QByteArray got = ReadAll(name);
    // Same check as in convert: first the date after the click, then the one read before it.
    if (got != "hry;a;b; ;a;" + Today() + ";\r\n") {
      QCOMPARE(got, "hry;a;b; ;a;" + today + ";\r\n");
    }
  }

  void dragAndDrop_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("one file") << QStringLiteral("one") << true;
    QTest::newRow("two files") << QStringLiteral("two") << false;
    QTest::newRow("a missing file") << QStringLiteral("missing") << false;
    QTest::newRow("a web address") << QStringLiteral("remote") << false;
    QTest::newRow("plain text") << QStringLiteral("text") << false;
  }

  // An earlier file is chosen first so that a refused drop can be seen to leave both the file name
  // and the label unchanged.
  void dragAndDrop() {
    QFETCH(QString, what);
    QFETCH(bool, chosen);
    const QString earlier = scratch_->filePath(QStringLiteral("earlier.csv"));
    const QString file = scratch_->filePath(QStringLiteral("dropped.csv"));
    QVERIFY(WriteAll(earlier, "A;x;\r\n"));
    QVERIFY(WriteAll(file, "A;x;\r\n"));
    // The label text is saved now to check that a refused drop does not change it.
    form_->ChooseFile(earlier);
    const QString label_before = form_->Label1->text();

    QMimeData data;
    if (what == QStringLiteral("one")) {
      data.setUrls({QUrl::fromLocalFile(file)});
    } else if (what == QStringLiteral("two")) {
      data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(earlier)});
    } else if (what == QStringLiteral("folder")) {
      data.setUrls({QUrl::fromLocalFile(scratch_->path())});
    } else if (what == QStringLiteral("missing")) {
      data.setUrls(
          {QUrl::fromLocalFile(scratch_->filePath(QStringLiteral("no.csv")))});
    } else if (what == QStringLiteral("remote")) {
      // A remote URL is not a local file, so the drag is refused.
      data.setUrls({QUrl(QStringLiteral("https://example.org/a.csv"))});
    } else {
      // Plain text holding a path is not a dropped file, since there are no URLs.
      data.setText(file);
    }

    const QPoint at(120, 60);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(form_.get(), &enter);
    // The drag is accepted on entry only for a single existing local file.
    QCOMPARE(enter.isAccepted(), chosen);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Reset for the same reason as `enter`: a new event starts out accepted.
    drop.ignore();
    QApplication::sendEvent(form_.get(), &drop);
    QCOMPARE(drop.isAccepted(), chosen);
    // The window takes up the drop after the event returns, so pending events are run before
    // checking.
    QCoreApplication::processEvents();  // the window takes it up once the drop is over

    if (!chosen) {
      QCOMPARE(form_->FileName(), earlier);
      QCOMPARE(form_->Label1->text(), label_before);
      return;
    }
    QCOMPARE(form_->FileName(), file);
    QCOMPARE(form_->Label1->text(), Shown(*form_, file));
    // Remembered as a dialog choice is.
    const SeenDialog d = AnswerDialog(
        [&] { QTest::mouseClick(form_->Button1, Qt::LeftButton); }, QString());
    QCOMPARE(d.selected_files, QStringList({file}));
  }

 private:
  // A fresh folder for each test.
  std::unique_ptr<QTemporaryDir> scratch_;
  // Reset in cleanup before scratch_, and created again for each test in init.
  std::unique_ptr<TForm1> form_;
};

// QTEST_MAIN creates the QApplication and runs every private slot in order; the moc include
// supplies the meta-object for this Q_OBJECT class, which is declared in the .cc file.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
