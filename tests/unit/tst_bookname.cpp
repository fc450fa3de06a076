// Book names: the file name of a workbook path up to its first ".".
#include "excel/Logclient.h"

#include <QtTest>

// Checks BookNameOf against a table: Qt Test calls bookNameOf once for each row that
// bookNameOf_data adds. Together the rows fix the order of two cuts, first after the last
// separator and then before the first dot left, so dots in folder names don't count. A file name
// without a dot gives an empty book name, not the whole file name.
class TestBookName : public QObject
{
    Q_OBJECT

private slots:
    void bookNameOf_data();
    void bookNameOf();
};

void TestBookName::bookNameOf_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("book");
    QTest::newRow("cyrillic") << "C:\\Work\\Адреса.xls" << "Адреса";
    QTest::newRow("two dots") << "C:\\Work\\Конверты.2000.xls" << "Конверты";
    QTest::newRow("dot in folder") << "C:\\Old.dir\\Addr.xls" << "Addr";
    // The drive's colon ends the folder part too, so the result isn't "D:Addr".
    QTest::newRow("drive only") << "D:Addr.xls" << "Addr";
    QTest::newRow("no dot") << "C:\\Work\\Addr" << "";
    QTest::newRow("dot first") << "C:\\Work\\.xls" << "";
    QTest::newRow("ends in separator") << "C:\\Work\\" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("file name only") << "Шаблон конверта.xls" << "Шаблон конверта";
    QTest::newRow("unix path") << "/home/u/Old.dir/Out.final.xls" << "Out";
    QTest::newRow("unix no dot") << "/home/u.x/Out" << "";
    QTest::newRow("mixed separators") << "C:\\a/b.c\\Book.xls" << "Book";
    QTest::newRow("blanks kept") << " a b .xls" << " a b ";
}

void TestBookName::bookNameOf()
{
    QFETCH(QString, path);
    QFETCH(QString, book);
    QCOMPARE(BookNameOf(path), book);
}

QTEST_APPLESS_MAIN(TestBookName)
#include "tst_bookname.moc"
