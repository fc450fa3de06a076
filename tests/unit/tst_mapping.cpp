// Column letters and field column lists.
#include "mapping/FieldColumns.h"

#include <QtTest>

using TColumns = QList<int>;

class TestMapping : public QObject
{
    Q_OBJECT

private slots:
    void columnName_data();
    void columnName();
    void columnNumberRoundTrip();
    void columnNumberRefuses_data();
    void columnNumberRefuses();
    void parse_data();
    void parse();
    void parseReplacesTheRecord();
};

void TestMapping::columnName_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("letters");
    QTest::newRow("1") << 1 << "A";
    QTest::newRow("26") << 26 << "Z";
    QTest::newRow("27") << 27 << "AA";
    QTest::newRow("52") << 52 << "AZ";
    QTest::newRow("53") << 53 << "BA";
    QTest::newRow("78") << 78 << "BZ";
    QTest::newRow("79") << 79 << "CA";
    QTest::newRow("100") << 100 << "CV";
}

void TestMapping::columnName()
{
    QFETCH(int, number);
    QFETCH(QString, letters);
    QCOMPARE(ColumnName(number), letters);
    QCOMPARE(ColumnNumber(letters), number);
}

void TestMapping::columnNumberRoundTrip()
{
    for (int n = 1; n <= ColumnCount; ++n)
        QCOMPARE(ColumnNumber(ColumnName(n)), n);
}

void TestMapping::columnNumberRefuses_data()
{
    QTest::addColumn<QString>("letters");
    QTest::newRow("empty") << "";
    QTest::newRow("lower") << "a";
    QTest::newRow("lower pair") << "aa";
    QTest::newRow("beyond the table") << "ZZ";
    QTest::newRow("CW") << "CW";
    QTest::newRow("digit") << "1";
    QTest::newRow("blank before") << " A";
    QTest::newRow("blank after") << "A ";
    QTest::newRow("a list") << "A,C";
    QTest::newRow("cyrillic look-alike") << "А";   // U+0410
}

void TestMapping::columnNumberRefuses()
{
    QFETCH(QString, letters);
    QCOMPARE(ColumnNumber(letters), 0);
}

void TestMapping::parse_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<TColumns>("columns");
    QTest::newRow("empty") << "" << TColumns{};
    QTest::newRow("one") << "A" << TColumns{1};
    QTest::newRow("two") << "A,C" << TColumns{1, 3};
    QTest::newRow("order kept") << "CV,A" << TColumns{100, 1};
    QTest::newRow("repeated") << "B,B" << TColumns{2, 2};
    QTest::newRow("empty item") << "A,,C" << TColumns{1, 0, 3};
    QTest::newRow("trailing comma") << "A," << TColumns{1, 0};
    QTest::newRow("leading comma") << ",A" << TColumns{0, 1};
    QTest::newRow("lone comma") << "," << TColumns{0, 0};
    QTest::newRow("blank after comma") << "A, C" << TColumns{1, 0};
    QTest::newRow("lower case") << "a,c" << TColumns{0, 0};
    QTest::newRow("semicolon") << "A;C" << TColumns{0};
    QTest::newRow("ten") << "A,B,C,D,E,F,G,H,I,J" << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("eleven keep ten") << "A,B,C,D,E,F,G,H,I,J,K" << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("many keep ten") << "A,B,C,D,E,F,G,H,I,J,K,L,M,N"
                                   << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

void TestMapping::parse()
{
    QFETCH(QString, list);
    QFETCH(TColumns, columns);
    TFieldColumns record;
    ParseFieldColumns(record, list);
    QCOMPARE(record.Count, columns.size());
    for (int i = 0; i < 10; ++i)
        QCOMPARE(record.Columns[i], i < columns.size() ? columns[i] : 0);
}

void TestMapping::parseReplacesTheRecord()
{
    TFieldColumns record;
    ParseFieldColumns(record, QStringLiteral("A,B,C"));
    ParseFieldColumns(record, QStringLiteral("D"));
    QCOMPARE(record.Count, 1);
    QCOMPARE(record.Columns[0], 4);
    QCOMPARE(record.Columns[1], 0);
    QCOMPARE(record.Columns[2], 0);
}

QTEST_APPLESS_MAIN(TestMapping)
#include "tst_mapping.moc"
