// Lists of recipient rows as typed, and the postcode order of rows.
#include "mapping/RowList.h"

#include <QtTest>

// Checks ParseRowList, RowListText and PostcodeOrder with Qt Test's data-driven slots. A slot
// ending in _data fills a table, and the slot named without that ending runs once per table row,
// fetching the columns by name, so column names and types must agree in both. Parsing and writing
// are tied together: text() feeds its expected text back to the parser.
class TestRowList : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void text_data();
    void text();
    void postcodeOrder_data();
    void postcodeOrder();
};

using TRows = QList<qint64>;
Q_DECLARE_METATYPE(TRows)

void TestRowList::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TRows>("rows");    // in the envelopes' order
    QTest::addColumn<QString>("error");  // empty: the text is a list

    QTest::newRow("ranges and a row") << "3-5,9,12-13" << TRows{3, 4, 5, 9, 12, 13} << "";
    QTest::newRow("the list's order, not the rows'") << "45,3-4,2" << TRows{45, 3, 4, 2} << "";
    QTest::newRow("a row twice") << "7,7" << TRows{7, 7} << "";
    QTest::newRow("blanks and a dash") << " 3 – 5 , 8 " << TRows{3, 4, 5, 8} << "";
    QTest::newRow("one-row range") << "6-6" << TRows{6} << "";
    QTest::newRow("largest row") << "2147483647" << TRows{2147483647} << "";
    // Failing texts expect no rows at all, even when a part is valid: "3,пять" does not keep the
    // 3.
    QTest::newRow("empty") << "  " << TRows{} << "Список строк пуст.";
    QTest::newRow("empty place") << "3,,5" << TRows{} << "Список строк «3,,5»: между запятыми нет строки.";
    QTest::newRow("trailing comma") << "3," << TRows{} << "Список строк «3,»: между запятыми нет строки.";
    QTest::newRow("downwards") << "40-3" << TRows{}
                               << "Список строк «40-3»: «40-3» — первая строка больше последней.";
    QTest::newRow("row 0") << "0-4" << TRows{} << "Список строк «0-4»: «0-4» — номер строки меньше 1.";
    // With nothing before the dash this is a malformed range, not a number below 1 as in "0-4".
    QTest::newRow("negative") << "-4" << TRows{}
                              << "Список строк «-4»: «-4» — не номер строки и не «первая-последняя».";
    QTest::newRow("open range") << "5-" << TRows{}
                                << "Список строк «5-»: «5-» — не номер строки и не «первая-последняя».";
    QTest::newRow("word") << "3,пять" << TRows{}
                          << "Список строк «3,пять»: «пять» — не номер строки и не «первая-последняя».";
    QTest::newRow("three ends") << "1-2-3" << TRows{}
                                << "Список строк «1-2-3»: «1-2-3» — не номер строки и не «первая-последняя».";
    QTest::newRow("beyond the rows") << "2147483648" << TRows{}
                                     << "Список строк «2147483648»: «2147483648» — номер строки больше 2147483647.";
    // Twenty digits overflow even qint64, yet the error must still be "too large", not "not a
    // number".
    QTest::newRow("far beyond") << "99999999999999999999" << TRows{}
                                << "Список строк «99999999999999999999»: «99999999999999999999» — номер строки "
                                   "больше 2147483647.";
}

void TestRowList::parse()
{
    QFETCH(QString, text);
    QFETCH(TRows, rows);
    QFETCH(QString, error);
    const TRowListText list = ParseRowList(text);
    QCOMPARE(list.Error, error);
    QCOMPARE(list.List.Rows(), rows);
    QCOMPARE(list.List.Count(), rows.size());
}

void TestRowList::text_data()
{
    QTest::addColumn<TRows>("rows");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << TRows{} << "";
    // A run joins only rows rising by one: 9 stands alone because 7 follows it, and 7-8 starts
    // anew.
    QTest::newRow("runs") << TRows{3, 4, 5, 9, 7, 8} << "3-5,9,7-8";
    QTest::newRow("downwards stays rows") << TRows{5, 4} << "5,4";
    // Written as "6-6" it would read back as a single row.
    QTest::newRow("repeated") << TRows{6, 6} << "6,6";
}

void TestRowList::text()
{
    QFETCH(TRows, rows);
    QFETCH(QString, text);
    QCOMPARE(RowListText(rows), text);
    // Blank text is an error to the parser, so the empty list has no round trip.
    if (!rows.isEmpty())
        QCOMPARE(ParseRowList(text).List.Rows(), rows);   // the text gives the rows back
}

void TestRowList::postcodeOrder_data()
{
    QTest::addColumn<QStringList>("postcodes");
    QTest::addColumn<QList<int>>("order");
    // The result lists source indexes in sorted order, not ranks: 1 comes first because "101000"
    // is at index 1.
    QTest::newRow("ascending") << QStringList{"630090", "101000", "190000"} << QList<int>{1, 2, 0};
    QTest::newRow("stable among equals") << QStringList{"190000", "101000", "190000", "101000"}
                                         << QList<int>{1, 3, 0, 2};
    QTest::newRow("without postcode last, in their order")
        << QStringList{"", "630090", " ", "101000", ""} << QList<int>{3, 1, 0, 2, 4};
    // As numbers, 99999 < 101000 < 190000; comparing the raw strings would put "0101000" first.
    QTest::newRow("by value, blanks and leading zeros aside")
        << QStringList{"19 0000", "0101000", "99999"} << QList<int>{2, 1, 0};
    // Leading digits do not make "10115 Berlin" numeric; it sorts after "101000", but before "SW1A
    // 1AA".
    QTest::newRow("foreign after digits") << QStringList{"SW1A 1AA", "101000", "10115 Berlin"}
                                          << QList<int>{1, 2, 0};
    QTest::newRow("none has one") << QStringList{"", ""} << QList<int>{0, 1};
}

void TestRowList::postcodeOrder()
{
    QFETCH(QStringList, postcodes);
    QFETCH(QList<int>, order);
    QCOMPARE(PostcodeOrder(postcodes), order);
}

// Runs the slots without creating a QCoreApplication, so a case that needs one cannot simply be
// added.
QTEST_APPLESS_MAIN(TestRowList)
#include "tst_rowlist.moc"
