// Russian number agreement of the counts in the program's texts.
#include "mapping/Plural.h"

#include <QtTest>

// One count is put through three functions that must agree on when the singular applies.
// EnvelopeCount chooses among three noun forms, OfEnvelopes and SavedWord between two.
class TestPlural : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
};

void TestPlural::counts_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("envelopes");
    QTest::addColumn<QString>("ofEnvelopes");
    QTest::addColumn<QString>("saved");
    // The explicit qint64 is needed: a plain int wouldn't match the type of the column.
    QTest::newRow("0") << qint64(0) << "0 конвертов" << "0 конвертов" << "сохранены";
    QTest::newRow("1") << qint64(1) << "1 конверт" << "1 конверта" << "сохранён";
    QTest::newRow("2") << qint64(2) << "2 конверта" << "2 конвертов" << "сохранены";
    QTest::newRow("4") << qint64(4) << "4 конверта" << "4 конвертов" << "сохранены";
    QTest::newRow("5") << qint64(5) << "5 конвертов" << "5 конвертов" << "сохранены";
    // 11 to 14 take the plural form although 1 to 4 alone don't, so the last two digits must be
    // looked at before the last one.
    QTest::newRow("11") << qint64(11) << "11 конвертов" << "11 конвертов" << "сохранены";
    QTest::newRow("12") << qint64(12) << "12 конвертов" << "12 конвертов" << "сохранены";
    QTest::newRow("14") << qint64(14) << "14 конвертов" << "14 конвертов" << "сохранены";
    QTest::newRow("20") << qint64(20) << "20 конвертов" << "20 конвертов" << "сохранены";
    // Outside the teens the last digit decides: 21 goes like 1, and 22 like 2.
    QTest::newRow("21") << qint64(21) << "21 конверт" << "21 конверта" << "сохранён";
    QTest::newRow("22") << qint64(22) << "22 конверта" << "22 конвертов" << "сохранены";
    QTest::newRow("23") << qint64(23) << "23 конверта" << "23 конвертов" << "сохранены";
    QTest::newRow("25") << qint64(25) << "25 конвертов" << "25 конвертов" << "сохранены";
    QTest::newRow("101") << qint64(101) << "101 конверт" << "101 конверта" << "сохранён";
    // 111 ends in 11 and so goes like 11, whereas 101 above goes like 1.
    QTest::newRow("111") << qint64(111) << "111 конвертов" << "111 конвертов" << "сохранены";
    QTest::newRow("112") << qint64(112) << "112 конвертов" << "112 конвертов" << "сохранены";
    QTest::newRow("122") << qint64(122) << "122 конверта" << "122 конвертов" << "сохранены";
    // The last two digits are 41, not 11, so the final 1 gives the singular.
    QTest::newRow("5041") << qint64(5041) << "5041 конверт" << "5041 конверта" << "сохранён";
    QTest::newRow("10000") << qint64(10000) << "10000 конвертов" << "10000 конвертов" << "сохранены";
}

void TestPlural::counts()
{
    QFETCH(qint64, count);
    QFETCH(QString, envelopes);
    QFETCH(QString, ofEnvelopes);
    QFETCH(QString, saved);
    QCOMPARE(EnvelopeCount(count), envelopes);
    QCOMPARE(OfEnvelopes(count), ofEnvelopes);
    QCOMPARE(SavedWord(count), saved);
}

QTEST_APPLESS_MAIN(TestPlural)
#include "tst_plural.moc"
