// The real window during a long conversion, made long by a file system that
// reads slowly: the window answers, the progress dialog comes and can
// cancel, closing waits for a safe end. And the file the program is started
// with.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "background_conversion.h"
#include "fault_env.h"
#include "form1.h"
#include "text.h"
#include "../today.h"
#include "ui_test_util.h"
#include "vorkelan/env.h"

using vorkelan::uitest::AnswerBoxes;
using vorkelan::uitest::ReadAll;
using vorkelan::uitest::SeenBox;
using vorkelan::uitest::WriteAll;

// Drives the real TForm1 window through conversions of an item file of about 16 MiB, using SlowEnv
// to delay each read, and optionally each write, so that a conversion lasts long enough to be
// watched. ConvertWatching clicks the convert button while a 10 ms timer records the buttons and
// the progress dialog's label, value and cancel button in a During record; it can act once when
// the dialog first shows, and AnswerBoxes collects the message boxes that follow. Before each
// case, init writes the same original bytes to the item file and removes leftovers, so the cases
// do not depend on their order. Other cases use FaultEnv to cut off a conversion and then have the
// window complete it, and check how the window takes its file from arguments.
Q_DECLARE_METATYPE(QMessageBox::Icon)

namespace {

// The platform's file system, with every read of the item file slowed down.
class SlowEnv final : public vorkelan::Env {
 public:
  // Also each write into the item file `per_write` late.
  explicit SlowEnv(std::chrono::milliseconds per_read,
                   std::chrono::milliseconds per_write = std::chrono::milliseconds(0))
      : per_read_(per_read), per_write_(per_write) {}

  using Path = std::filesystem::path;
  using Status = vorkelan::Status;
  using FilePtr = std::unique_ptr<vorkelan::File>;

  // Every call except OpenForRead and OpenForUpdate goes straight to the default Env, so only
  // files opened through those two come back wrapped and slowed.
  Status Stat(const Path& p, vorkelan::FileInfo* info) override { return base_->Stat(p, info); }
  Status ResolvePath(const Path& p, Path* resolved) override {
    return base_->ResolvePath(p, resolved);
  }
  Status OpenForRead(const Path& p, FilePtr* file) override {
    return Slowed(base_->OpenForRead(p, file), file);
  }
  // The rewrite in place goes through files opened here, so per_write delays those writes; files
  // from OpenForWrite and CreateTemp write at full speed.
  Status OpenForUpdate(const Path& p, FilePtr* file) override {
    return Slowed(base_->OpenForUpdate(p, file), file);
  }
  Status OpenForWrite(const Path& p, FilePtr* file) override {
    return base_->OpenForWrite(p, file);
  }
  Status CreateTemp(const Path& dir, const Path& prefix, FilePtr* file, Path* name) override {
    return base_->CreateTemp(dir, prefix, file, name);
  }
  // `from` may be a SlowFile made by this Env, so Base gives the default Env the wrapped file
  // instead. `to` is passed unchanged, because OpenForWrite and CreateTemp never wrap.
  Status CopyMetadata(vorkelan::File& from, vorkelan::File& to) override {
    return base_->CopyMetadata(Base(from), to);
  }
  Status Replace(const Path& from, const Path& to) override { return base_->Replace(from, to); }
  bool ReplaceNeedsTargetClosed() const override { return base_->ReplaceNeedsTargetClosed(); }
  Status Remove(const Path& p) override { return base_->Remove(p); }
  Status SyncDir(const Path& dir) override { return base_->SyncDir(dir); }
  Status GetChildren(const Path& dir, std::vector<Path>* names) override {
    return base_->GetChildren(dir, names);
  }
  Status RemoveUnheld(const Path& p, bool* removed) override {
    return base_->RemoveUnheld(p, removed);
  }
  // What a rewrite in place leaves for the next run, as the platform keeps
  // it.
  bool CanGiveOwnerOf(const vorkelan::FileInfo& info, const Path& dir) override {
    return base_->CanGiveOwnerOf(info, dir);
  }
  void KeepAfterSignal(const Path& name) override { base_->KeepAfterSignal(name); }
  Status StateDir(bool create, Path* dir) override { return base_->StateDir(create, dir); }
  Status OpenLeftover(const Path& p, bool hold, std::uint32_t owner, FilePtr* file) override {
    return base_->OpenLeftover(p, hold, owner, file);
  }

 private:
  // Owns a file from the default Env and sleeps before every Read and Write by the given delays,
  // forwarding every other call unchanged.
  class SlowFile final : public vorkelan::File {
   public:
    SlowFile(FilePtr base, std::chrono::milliseconds per_read, std::chrono::milliseconds per_write)
        : base_(std::move(base)), per_read_(per_read), per_write_(per_write) {}
    // Lets Base reach the wrapped file when a SlowFile has to be handed back to the default Env.
    vorkelan::File& base() { return *base_; }
    Status Read(char* buf, std::size_t n, std::size_t* got) override {
      // The delay applies once per call, whatever `n` is, so the total slowdown grows with the
      // number of reads the converter makes, not with the byte count.
      std::this_thread::sleep_for(per_read_);
      return base_->Read(buf, n, got);
    }
    Status Write(const char* buf, std::size_t n, std::size_t* written) override {
      std::this_thread::sleep_for(per_write_);
      return base_->Write(buf, n, written);
    }
    Status Seek(std::uint64_t offset) override { return base_->Seek(offset); }
    Status Truncate(std::uint64_t size) override { return base_->Truncate(size); }
    Status Stat(vorkelan::FileInfo* info) override { return base_->Stat(info); }
    Status Lock(vorkelan::LockRange range, vorkelan::LockMode mode) override {
      return base_->Lock(range, mode);
    }
    Status Sync() override { return base_->Sync(); }
    Status Close() override { return base_->Close(); }
    Status ReadNote(std::string* note, bool* kept) override { return base_->ReadNote(note, kept); }
    Status WriteNote(const std::string& note, bool* kept) override {
      return base_->WriteNote(note, kept);
    }
    Status RemoveNote() override { return base_->RemoveNote(); }
    Status Reserve(std::uint64_t size) override { return base_->Reserve(size); }

   private:
    const FilePtr base_;
    const std::chrono::milliseconds per_read_;
    const std::chrono::milliseconds per_write_;
  };

  // Wraps only on success. On failure the status and `*file` are returned exactly as the default
  // Env left them.
  Status Slowed(Status status, FilePtr* file) {
    if (status.ok()) *file = std::make_unique<SlowFile>(std::move(*file), per_read_, per_write_);
    return status;
  }
  // Returns the wrapped file for a SlowFile and any other File as it is; the dynamic_cast tells
  // the two apart.
  static vorkelan::File& Base(vorkelan::File& file) {
    auto* slow = dynamic_cast<SlowFile*>(&file);
    return slow != nullptr ? slow->base() : file;
  }

  // The process-wide default Env, which this class does not own; all real work ends up here.
  vorkelan::Env* const base_ = vorkelan::Env::Default();
  const std::chrono::milliseconds per_read_;
  const std::chrono::milliseconds per_write_;
};

// 16 reads of a megabyte, each 80 ms late: well over a second.
QByteArray LargeItems() {
  QByteArray bytes;
  // 16 << 20 is 16777216. The loop stops at the first size at or above that, so the result is
  // slightly larger. Each line embeds the byte count so far, which makes the first line "H;game
  // 0;studio;2001;x;\r\n", the line the checks expect converted to a line starting "hry;game
  // 0;studio;2001;a;".
  while (bytes.size() < (16 << 20)) {
    bytes += "H;game " + QByteArray::number(bytes.size()) + ";studio;2001;x;\r\n";
  }
  return bytes;
}

// Lists leftover files named "*.vorkelan-*", hidden and system ones included. An empty list after
// a case means the conversion left nothing beside the item file.
QStringList TempFiles(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("*.vorkelan-*")},
                             QDir::Files | QDir::Hidden | QDir::System);
}

// What the window looked like while its conversion ran, sampled every 10 ms.
struct During {
  // Counts only samples taken while the conversion was running, so it measures how long the event
  // loop kept turning during it.
  int ticks = 0;                  // samples taken: events were handled
  // Starts true and is only ever ANDed, so a single sample with either button enabled makes it
  // false.
  bool buttons_disabled = true;   // in every sample
  bool dialog_too_early = false;  // a dialog within the first 300 ms
  bool dialog_seen = false;
  bool blocked = false;  // a modal window kept the user from closing the form
  QString dialog_text;
  QString cancel_text;
  // -1 means no sample saw the dialog.
  int max_percent = -1;
  bool drop_refused = false;
  QStringList texts;  // the dialog's words, each change of them
  // While it said it was writing: the least of the bar, and whether
  // "Zrušit" could be pressed.
  int writing_percent = 101;
  bool writing_cancel_enabled = false;
};

// Only the first 20 characters are compared, so any label sharing this opening line counts as
// writing, including the one shown once the window was closed mid-write.
const QString kWritingWords = QStringLiteral(
    "Do souboru se zapisuje nový obsah…\nZrušit nelze, soubor se právě přepisuje.");

// Clicks "Provést konverzi" and samples the window until the conversion is
// over, answering the boxes that follow it. `at_dialog` is called once,
// when the progress dialog first shows.
QList<SeenBox> ConvertWatching(TForm1& form, During* during,
                               const std::function<void(QProgressDialog*)>& at_dialog = {},
                               const QString& dropped = QString()) {
  QElapsedTimer clock;
  QTimer sampler;
  sampler.setInterval(10);
  bool acted = false;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    // Samples taken before the click or after the end change nothing, so the recorded values
    // describe only the running conversion.
    if (!form.conversion()->running()) return;
    ++during->ticks;
    during->buttons_disabled =
        during->buttons_disabled && !form.Button1->isEnabled() && !form.Button2->isEnabled();
    QProgressDialog* dialog = form.conversion()->dialog();
    const bool showing = dialog != nullptr && dialog->isVisible();
    // The clock starts just before the click, so a dialog visible in under 300 ms counts as shown
    // too early.
    if (showing && clock.elapsed() < 300) during->dialog_too_early = true;
    if (!showing) return;
    during->dialog_seen = true;
    // Any modal window, the progress dialog included, would keep the user from closing the form,
    // so one seen in any sample marks the run as blocked.
    during->blocked = during->blocked || QGuiApplication::modalWindow() != nullptr;
    during->dialog_text = dialog->labelText();
    // Appends only when the label differs from the last recorded one, so `texts` holds each
    // distinct stage in order.
    if (during->texts.isEmpty() || during->texts.back() != during->dialog_text) {
      during->texts.append(during->dialog_text);
    }
    // The first QPushButton child of the dialog is taken to be its cancel button.
    auto* button = dialog->findChild<QPushButton*>();
    if (button != nullptr) during->cancel_text = button->text();
    if (during->dialog_text.startsWith(kWritingWords.left(20))) {
      during->writing_percent = std::min(during->writing_percent, dialog->value());
      during->writing_cancel_enabled =
          during->writing_cancel_enabled || (button != nullptr && button->isEnabled());
    }
    during->max_percent = std::max(during->max_percent, dialog->value());
    // Tries the drop on every sample until one is refused. It counts as refused only when neither
    // the enter nor the drop event was accepted.
    if (!dropped.isEmpty() && !during->drop_refused) {
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(dropped)});
      QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&form, &enter);
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&form, &drop);
      during->drop_refused = !enter.isAccepted() && !drop.isAccepted();
    }
    // `acted` makes `at_dialog` run on the first sample that shows the dialog and never again.
    if (!acted && at_dialog) {
      acted = true;
      at_dialog(dialog);
    }
  });
  clock.start();
  sampler.start();
  // The sampler fires only while AnswerBoxes processes events. It and the captured locals die when
  // this returns, and the callers' checks assume the conversion has ended by then.
  return AnswerBoxes([&] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
}

}  // namespace

class ConversionTest final : public QObject {
  Q_OBJECT

 private slots:
  // dir_ is one directory shared by every case, so each case starts by resetting it.
  void init() {
    QVERIFY(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("items.csv"));
    // A new file: the one a case before left its rewrite's note on goes.
    QFile::remove(file_);
    QVERIFY(WriteAll(file_, original_));
    QFile::remove(dir_.filePath(QStringLiteral("second.csv")));
    // Nor what a case before left beside it for the next conversion.
    for (const QString& name : TempFiles(dir_.path())) QVERIFY(QDir(dir_.path()).remove(name));
  }

  void answersAndShowsProgressWhileConverting() {
    SlowEnv env(std::chrono::milliseconds(80));
    TForm1 form;
    Show(form, &env);
    const QString other = dir_.filePath(QStringLiteral("other.csv"));
    QVERIFY(WriteAll(other, "A;x;\r\n"));

    During during;
    // `other` is dropped onto the form on each sample, to check that a running conversion refuses
    // a new file.
    const QList<SeenBox> boxes = ConvertWatching(form, &during, {}, other);
    // At least 30 samples at 10 ms means the event loop kept running for about 300 ms or more
    // during the conversion.
    QVERIFY2(during.ticks >= 30, qPrintable(QString::number(during.ticks)));
    QVERIFY(during.buttons_disabled);
    QVERIFY(!during.dialog_too_early);
    QVERIFY(during.dialog_seen);
    QVERIFY2(!during.blocked, "the progress dialog blocks closing the window");
    QCOMPARE(during.dialog_text, QStringLiteral("Probíhá konverze…"));
    QCOMPARE(during.cancel_text, QStringLiteral("Zrušit"));
    QVERIFY2(during.max_percent > 0 && during.max_percent <= 100,
             qPrintable(QString::number(during.max_percent)));
    QVERIFY(during.drop_refused);
    // The chosen file is still the item file, so the refused drop changed nothing.
    QCOMPARE(form.FileName(), file_);

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.front().text, QStringLiteral("Konverze proběhla úspěšně."));
    // The dialog is gone once the conversion has ended, not just hidden.
    QVERIFY(form.conversion()->dialog() == nullptr);
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
    QVERIFY(ReadAll(file_).startsWith("hry;game 0;studio;2001;a;"));
    QCOMPARE(TempFiles(dir_.path()), QStringList());
  }

  void cancelLeavesTheFileAsItWas_data() {
    QTest::addColumn<bool>("in_place");
    QTest::newRow("temp_file") << false;
    // With a second hard link the file is rewritten in place rather than replaced by a temp file,
    // so cancelling is tested on both paths.
    QTest::newRow("in_place") << true;  // a second hard link
  }
  void cancelLeavesTheFileAsItWas() {
    QFETCH(bool, in_place);
    const QString second = dir_.filePath(QStringLiteral("second.csv"));
    // LinkedAs runs before the form exists, so the conversion already sees the second link.
    if (in_place && !LinkedAs(second)) QSKIP("no hard links here");
    SlowEnv env(std::chrono::milliseconds(80));
    TForm1 form;
    Show(form, &env);

    During during;
    const QList<SeenBox> boxes = ConvertWatching(form, &during, [](QProgressDialog* dialog) {
      auto* button = dialog->findChild<QPushButton*>();
      QVERIFY(button != nullptr);
      // Clicking cancel at the first sight of the dialog lands while the slowed reads are still
      // going.
      QTest::mouseClick(button, Qt::LeftButton);
    });
    QVERIFY(during.dialog_seen);
    // Byte for byte the original, so a cancelled conversion never touched the file.
    QCOMPARE(ReadAll(file_), original_);
    QCOMPARE(TempFiles(dir_.path()), QStringList());
    QVERIFY(form.conversion()->dialog() == nullptr);
    // No error: at most the word that it was cancelled.
    for (const SeenBox& box : boxes) {
      QCOMPARE(box.icon, QMessageBox::Information);
      QCOMPARE(box.text, QStringLiteral("Konverze byla zrušena."));
    }
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
    QVERIFY(form.isVisible());
  }

  void closingMidwayCancelsThenCloses() {
    SlowEnv env(std::chrono::milliseconds(80));
    TForm1 form;
    Show(form, &env);

    During during;
    bool closed_at_once = true;
    bool visible_while_ending = false;
    const QList<SeenBox> boxes = ConvertWatching(form, &during, [&](QProgressDialog*) {
      // close() returning false while the conversion runs means the window refused to close at
      // once.
      closed_at_once = form.close();
      visible_while_ending = form.isVisible();
    });
    QVERIFY(during.dialog_seen);
    QVERIFY(!closed_at_once);
    QVERIFY(visible_while_ending);
    // The refused close still takes effect: the window hides after the conversion ends, with no
    // box and the file unchanged.
    QVERIFY(!form.isVisible());  // closed once the conversion had ended
    QCOMPARE(boxes.size(), 0);
    QCOMPARE(ReadAll(file_), original_);
    QCOMPARE(TempFiles(dir_.path()), QStringList());
  }

  // A rewrite in place (the file has a second hard link): once read, the
  // converted contents are copied over the file, which can't be stopped;
  // the dialog says so and shows how far the copy is. Closed then, the
  // window waits for the copy, and closes with no box.
  void writingInPlaceShowsItself_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("watched") << false;
    QTest::newRow("closed while writing") << true;
  }
  void writingInPlaceShowsItself() {
    QFETCH(bool, close);
    const QString second = dir_.filePath(QStringLiteral("second.csv"));
    if (!LinkedAs(second)) QSKIP("no hard links here");
    // Reads 40 ms late and writes 80 ms late, so the copy over the file lasts long enough for
    // several samples.
    SlowEnv env(std::chrono::milliseconds(40), std::chrono::milliseconds(80));
    TForm1 form;
    Show(form, &env);

    During during;
    bool closed_at_once = true;
    QTimer closer;
    closer.setInterval(10);
    // Closes the form once, at the first tick after a sample has seen the writing text, but only
    // in the "closed while writing" row.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!close || during.writing_percent > 100) return;
      closer.stop();
      closed_at_once = form.close();
    });
    closer.start();
    const QList<SeenBox> boxes = ConvertWatching(form, &during);
    QVERIFY2(during.texts.contains(QStringLiteral("Probíhá konverze…")),
             qPrintable(during.texts.join(QStringLiteral(" | "))));
    // A value under 100 means the bar was sampled during the copy, before it was done.
    QVERIFY2(during.writing_percent < 100, qPrintable(during.texts.join(QStringLiteral(" | "))));
    // The cancel button was never enabled while writing.
    QVERIFY(!during.writing_cancel_enabled);
    if (close) {
      QCOMPARE(during.texts.back(),
               QStringLiteral("Do souboru se zapisuje nový obsah…\nOkno se zavře, až "
                              "bude soubor zapsán."));
      QVERIFY(!closed_at_once);
      QVERIFY(!form.isVisible());
      QCOMPARE(boxes.size(), 0);
    } else {
      QVERIFY2(during.texts.contains(kWritingWords),
               qPrintable(during.texts.join(QStringLiteral(" | "))));
      QCOMPARE(boxes.size(), 1);
      QCOMPARE(boxes.front().text, QStringLiteral("Konverze proběhla úspěšně."));
    }
    QVERIFY(ReadAll(file_).startsWith("hry;game 0;studio;2001;a;"));
    // The second name shows the same new contents, so the rewrite kept the file itself rather than
    // replacing it.
    QCOMPARE(ReadAll(second), ReadAll(file_));
    QCOMPARE(TempFiles(dir_.path()), QStringList());
  }

  // A conversion cut off while it rewrote the file in place (it has a second
  // hard link) left the new contents waiting beside it. Choosing the file,
  // whichever way, completes the rewrite and says so; a file changed since
  // is left as it is, and the box says where the new contents are.
  void choosingCompletesACutOffConversion_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("changed_since");
    QTest::newRow("in_the_dialog") << QStringLiteral("dialog") << false;
    QTest::newRow("as_the_argument") << QStringLiteral("argument") << false;
    QTest::newRow("dropped") << QStringLiteral("drop") << false;
    QTest::newRow("changed_since") << QStringLiteral("dialog") << true;
  }
  void choosingCompletesACutOffConversion() {
    QFETCH(QString, how);
    QFETCH(bool, changed_since);
    const QString second = dir_.filePath(QStringLiteral("second.csv"));
    if (!LinkedAs(second)) QSKIP("no hard links here");
    // The expected result comes from converting a copy with the same fixed-date options, so it can
    // be compared byte for byte.
    vorkelan::ConvertOptions options = vorkelan::testing::FixedDate();
    const QString copy = dir_.filePath(QStringLiteral("copy.csv"));
    QVERIFY(WriteAll(copy, original_));
    QCOMPARE(vorkelan::ConvertFile(vorkelan::ui::ToPath(copy), options).outcome,
             vorkelan::ConvertOutcome::Converted);
    const QByteArray new_bytes = ReadAll(copy);
    QVERIFY(QFile::remove(copy));

    vorkelan::testing::FaultEnv cut;
    // Makes writes to the item file itself, not to temp files, fail with an I/O fault, so the
    // rewrite in place stops part way.
    cut.FailFrom(vorkelan::testing::Op::kWrite, /*on_temp=*/false, 2,
                 vorkelan::testing::Fault::kIo);
    options.env = &cut;
    const vorkelan::ConvertResult cut_off = vorkelan::ConvertFile(vorkelan::ui::ToPath(file_),
                                                                  options);
    QCOMPARE(cut_off.status.kind(), vorkelan::ErrorKind::kCutOffWaits);
    const QByteArray half = ReadAll(file_);
    // The file holds neither the old nor the new contents: the cut really left it half written.
    QVERIFY(half != original_ && half != new_bytes);
    const QString pending = vorkelan::ui::FromPath(cut_off.cut_off_pending);
    QVERIFY(QFile::exists(pending));
    // Rewritten through its own handle, as the same file.
    const QByteArray changed = "A;b;c;d;\r\n";
    if (changed_since) QVERIFY(WriteAll(file_, changed));

    TForm1 form;
    form.show();
    const QList<SeenBox> boxes = AnswerBoxes([&] {
      if (how == QStringLiteral("argument")) {
        form.ChooseFromArguments({file_});
      } else if (how == QStringLiteral("drop")) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file_)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        QVERIFY(drop.isAccepted());
        // The drop event is accepted, but the file is chosen only after the event loop runs, which
        // the processEvents below allows.
        QCOMPARE(form.FileName(), QString());  // only once the drop is over
        QCoreApplication::processEvents();
      } else {
        form.ChooseFile(file_);
      }
    });
    // In every row the window ends up with the item file chosen, even when it refused to complete
    // the rewrite.
    QCOMPARE(form.FileName(), file_);
    QCOMPARE(boxes.size(), 1);
    if (!changed_since) {
      QCOMPARE(boxes.front().icon, QMessageBox::Information);
      QCOMPARE(boxes.front().text, QStringLiteral("Předchozí přerušená konverze byla dokončena."));
      QVERIFY(ReadAll(file_) == new_bytes);
      QVERIFY(ReadAll(second) == new_bytes);
      QCOMPARE(TempFiles(dir_.path()), QStringList());
    } else {
      QCOMPARE(boxes.front().icon, QMessageBox::Critical);
      // In the changed case the box's detail gives the path of the waiting new contents, and that
      // file is kept.
      QVERIFY2(boxes.front().detail.contains(pending), qPrintable(boxes.front().detail));
      QVERIFY(ReadAll(file_) == changed);
      QVERIFY(QFile::exists(pending));
    }
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled());
  }

  void fileArgument_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("detail");
    // Runs on the same test object as the cases, so dir_ here is the directory the case will use.
    const QString missing = dir_.filePath(QStringLiteral("missing.csv"));
    QTest::newRow("one_file") << QStringList{file_} << true << QString() << QString();
    // Resolves against the current directory, which fileArgument sets to dir_.
    QTest::newRow("relative") << QStringList{QStringLiteral("items.csv")} << true << QString()
                              << QString();
    QTest::newRow("none") << QStringList{} << false << QString() << QString();
    QTest::newRow("missing") << QStringList{missing} << false
                             << QStringLiteral("Soubor neexistuje.") << missing;
    QTest::newRow("folder") << QStringList{dir_.path()} << false
                            << QStringLiteral("Není to obyčejný soubor.") << dir_.path();
    // Two names are refused even when they are the same file, and the box has no detail.
    QTest::newRow("two_files") << QStringList{file_, file_} << false
                               << QStringLiteral("Vyberte jen jeden soubor.") << QString();
  }
  void fileArgument() {
    QFETCH(QStringList, names);
    QFETCH(bool, chosen);
    QFETCH(QString, warning);
    QFETCH(QString, detail);
    const QString here = QDir::currentPath();
    // Makes the relative row resolve to file_. The previous directory is restored before any
    // check, so a failing check cannot leave it changed.
    QDir::setCurrent(dir_.path());
    TForm1 form;
    form.show();
    const QList<SeenBox> boxes = AnswerBoxes([&] { form.ChooseFromArguments(names); });
    QDir::setCurrent(here);
    QCOMPARE(form.FileName(), chosen ? file_ : QString());
    // The label shows something exactly when a file was chosen.
    QCOMPARE(form.Label1->text().isEmpty(), !chosen);
    if (warning.isEmpty()) {
      QCOMPARE(boxes.size(), 0);
      return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.front().title, QStringLiteral("Varování"));
    QCOMPARE(boxes.front().text, warning);
    QCOMPARE(boxes.front().detail, detail);
  }

 private:
  // Shows `form` with the item file chosen, converting through `env`.
  void Show(TForm1& form, SlowEnv* env) {
    // Each case declares its SlowEnv before its form, so the env outlives the form that uses it.
    form.SetEnv(env);
    form.show();
    form.ChooseFile(file_);
  }

  // Gives the item file the second name `second`, so that it is rewritten
  // in place. False where the file system has no hard links.
  bool LinkedAs(const QString& second) {
    std::error_code error;
    // The error_code overload reports failure instead of throwing. It would also fail if
    // second.csv existed, which init prevents by removing it.
    std::filesystem::create_hard_link(vorkelan::ui::ToPath(file_), vorkelan::ui::ToPath(second),
                                      error);
    return !error;
  }
  // Created once for the test object and shared by every case; init cleans it before each one.
  QTemporaryDir dir_;
  QString file_;
  // Built once, about 16 MiB. init writes it again before each case, and the cancel and close
  // cases compare against it.
  const QByteArray original_ = LargeItems();
};

// QTEST_MAIN builds the QApplication and runs each private slot as a case. The moc include
// supplies the Q_OBJECT code for this class.
QTEST_MAIN(ConversionTest)
#include "conversion_test.moc"
