// ShortenToFit with a made-up measure, so each expected text is worked out by
// hand: every character 10 pixels, "W" 20, a character outside the BMP (a
// surrogate pair) 30, and a lone surrogate half 0, so that a split pair
// would be caught showing.
#include "shorten.h"

#include <QString>
#include <QTest>

namespace {

int FakeWidth(const QString& text) {
  int width = 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() &&
        text.at(i + 1).isLowSurrogate()) {
      width += 30;
      ++i;
    } else if (c.isSurrogate()) {
      width += 0;
    } else if (c == QLatin1Char('W')) {
      width += 20;
    } else {
      width += 10;
    }
  }
  return width;
}

}  // namespace

class ShortenTest final : public QObject {
  Q_OBJECT

 private slots:
  void shorten_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("room");
    QTest::addColumn<QString>("expected");
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600

    QTest::newRow("empty") << QString() << 0 << QString();
    QTest::newRow("fits exactly")
        << QStringLiteral("abcdefghij") << 100 << QStringLiteral("abcdefghij");
    QTest::newRow("one too wide")
        << QStringLiteral("abcdefghijk") << 100 << QStringLiteral("abc...hijk");
    QTest::newRow("drive and tail kept")
        << QStringLiteral("C:\\data\\archiv\\2024\\položky.csv") << 200
        << QStringLiteral("C:\\...24\\položky.csv");
    QTest::newRow("measured, not counted")
        << QStringLiteral("abcdefWWW") << 90 << QStringLiteral("abc...W");
    QTest::newRow("room for the front only")
        << QStringLiteral("abcdefgh") << 30 << QStringLiteral("abc...");
    QTest::newRow("negative room")
        << QStringLiteral("abcdef") << -5 << QStringLiteral("abc...");
    QTest::newRow("shorter than the front")
        << QStringLiteral("abWW") << 50 << QStringLiteral("abW...");
    QTest::newRow("pair in the front")
        << QStringLiteral("ab") + smile + QStringLiteral("cdefgh") << 100
        << QStringLiteral("ab") + smile + QStringLiteral("...gh");
    QTest::newRow("pair in the tail")
        << QStringLiteral("abcd") + smile + QStringLiteral("efg") << 90
        << QStringLiteral("abc...efg");
  }

  void shorten() {
    QFETCH(QString, text);
    QFETCH(int, room);
    QFETCH(QString, expected);
    QCOMPARE(vorkelan::ui::ShortenToFit(text, room, FakeWidth), expected);
  }

  // The cut follows the measure: a font whose "..." is narrower lets more of
  // the tail stay.
  void shortenUsesTheMeasureForTheDots() {
    auto narrow_dots = [](const QString& text) {
      return FakeWidth(text) - 8 * text.count(QLatin1Char('.'));
    };
    QCOMPARE(vorkelan::ui::ShortenToFit(QStringLiteral("abcdefghijk"), 100,
                                        narrow_dots),
             QStringLiteral("abc...fghijk"));
  }
};

QTEST_APPLESS_MAIN(ShortenTest)
#include "shorten_test.moc"
