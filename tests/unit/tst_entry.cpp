// Which written texts the Calc channel enters as numbers: only those that
// read back as the very same text.
#include "calc/CalcCommand.h"

#include <QTest>

// Runs calc::EntryNumber once per row, checking first whether it gives a number and then which
// one. In the refused rows 0.0 only fills the column and is not compared. The accepted rows
// outline one plain notation: an optional minus, no needless zeros, digits on both sides of a
// point, and at most 15 significant digits.
class TestEntry : public QObject
{
    Q_OBJECT

private slots:
    void entryNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<double>("value");
        QTest::newRow("postcode") << "101000" << true << 101000.0;
        QTest::newRow("zero") << "0" << true << 0.0;
        QTest::newRow("negative") << "-5" << true << -5.0;
        QTest::newRow("fraction") << "12.5" << true << 12.5;
        QTest::newRow("negative fraction") << "-0.25" << true << -0.25;
        QTest::newRow("15 digits") << "999999999999999" << true << 999999999999999.0;
        QTest::newRow("15 digits, fraction") << "12345678901234.5" << true << 12345678901234.5;
        // Zeros in front are not significant: this text has 16 digits but only one that counts, so
        // it passes where "16 digits" below fails.
        QTest::newRow("small fraction") << "0.000000000000001" << true << 1e-15;
        // Calc keeps 15 significant digits: longer numbers would change.
        QTest::newRow("16 digits") << "1234567890123456" << false << 0.0;
        QTest::newRow("17 digits") << "12345678901234567" << false << 0.0;
        QTest::newRow("16 digits, fraction") << "123456789012345.6" << false << 0.0;
        QTest::newRow("21 digits") << "100000000000000000000" << false << 0.0;
        // As numbers these would lose characters: 007 reads back as 7, 00 as 0. A code with
        // leading zeros therefore stays text.
        QTest::newRow("leading zeros") << "007" << false << 0.0;
        QTest::newRow("double zero") << "00" << false << 0.0;
        QTest::newRow("minus zero") << "-0" << false << 0.0;
        QTest::newRow("trailing zero") << "12.50" << false << 0.0;
        QTest::newRow("point first") << ".5" << false << 0.0;
        QTest::newRow("point last") << "5." << false << 0.0;
        QTest::newRow("comma") << "12,5" << false << 0.0;
        QTest::newRow("exponent") << "1e3" << false << 0.0;
        QTest::newRow("plus") << "+5" << false << 0.0;
        QTest::newRow("blank first") << " 5" << false << 0.0;
        QTest::newRow("blank last") << "5 " << false << 0.0;
        QTest::newRow("thousands") << "1 000" << false << 0.0;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("infinity") << "inf" << false << 0.0;
        QTest::newRow("not a number") << "nan" << false << 0.0;
        QTest::newRow("unicode minus") << "\u22125" << false << 0.0;
        // QChar::isDigit is true for these characters; the digits accepted are 0 to 9 alone.
        QTest::newRow("arabic-indic digits") << "\u0663\u0664" << false << 0.0;
        QTest::newRow("formula") << "=1+1" << false << 0.0;
        QTest::newRow("minus text") << "-x" << false << 0.0;
        QTest::newRow("date-like") << "15.03.2024" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
    }

    void entryNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(double, value);
        const std::optional<double> entered = calc::EntryNumber(text);
        // QCOMPARE leaves the function when it fails, so the value below is read only when there
        // is one.
        QCOMPARE(entered.has_value(), number);
        if (number)
            QCOMPARE(*entered, value);
    }
};

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
