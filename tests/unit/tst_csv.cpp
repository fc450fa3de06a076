// How a text table is split: the separator that splits every record into
// the headings' number of fields, quotes respected, or the first record that
// no separator fits.
#include "calc/CalcCsv.h"

#include <QTest>

using namespace calc;

// Feeds small tables to CsvShapeOf and checks the separator and field count it settles on, or the
// line it refuses. shape() runs once per row of shape_data. everyColumnText() fills a shape by
// hand, so it tests CsvFilterOptions apart from the detection, while reasonNamesTheRecord() passes
// a refused shape on to CsvReason.
class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void shape_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("separator");   // "tab" for a tab; empty when refused
        QTest::addColumn<int>("fields");          // of the headings; when refused, the bad line
        // The values streamed into a row must match the columns in order and type, hence the
        // conversions from plain literals.
        const auto row = [](const char* tag, const char* text, const char* separator, int fields) {
            QTest::newRow(tag) << QByteArray(text) << QString::fromUtf8(separator) << fields;
        };
        row("comma", "Имя,Город\nИванов,Москва\n", ",", 2);
        row("semicolon, CRLF", "Имя;Город\r\nИванов;Москва\r\n", ";", 2);
        row("tab in a .csv", "Имя\tАдрес\nИванов\tул. Ленина, 5\nПетров\tпр. Мира, 3, кв. 7\n", "tab", 2);
        // Counting separators in the headings would mislead: commas split them into 4 fields, but
        // the records into 3 and 1. Semicolons give 2 each time.
        row("semicolons, headings with more commas",
            "Получатель;Адрес (улица, дом, город, индекс)\nИванов;ул. Ленина, 5, Москва\nПетров;Тверь\n", ";", 2);
        row("wrapped quoted heading", "\"Фамилия\n(полностью)\";Имя;Город\nИванов;Иван;Москва\nПетров;Пётр;Тверь\n", ";", 3);
        row("quoted separators and quotes", "Имя,Адрес\n\"ООО \"\"Рога, копыта\"\"\",\"ул. Ленина, 5\"\n", ",", 2);
        row("quoted line break in a record", "Имя;Адрес\nИванов;\"ул. Ленина, 5\nкв. 7\"\nПетров;Тверь\n", ";", 2);
        // A record may be short: "Петров,=1+1" has 2 of the 3 fields and is still accepted.
        row("short record, byte order mark", "\xEF\xBB\xBFИмя,Индекс,Адрес\nИванов,007,\"ул. Ленина, 5\"\nПетров,=1+1\n", ",", 3);
        // This record splits into 4 fields, but the two past the headings are empty and don't
        // count against it. In "a record with more fields" below, the third holds text and the
        // table is refused.
        row("empty fields past the headings", "Имя;Город\nИванов;Москва;;\n", ";", 2);
        row("empty lines, no line break at the end", "Имя;Город\n\nИванов;Москва\n\nПетров;Тверь", ";", 2);
        // A comma would split "Иванов, Иван" in two under a single heading. The tab occurs
        // nowhere, so each record stays one field.
        row("one column", "Имя\nИванов, Иван\nПетров\n", "tab", 1);
        // Many records decide, not the first line: ";" fits every record.
        row("commas beside semicolons", "Имя,Фамилия;Город\nИван,Иванов;Москва\nПётр;Тверь\nАнна;Самара, Россия\n", ";", 2);
        row("a record with more fields", "Имя;Город\nИванов;Москва\nПетров;Тверь;Россия\n", "", 3);
        // The open quote takes in the rest of the text, and the line reported is the one where
        // that record starts, 2, not where the text ends.
        row("a quote left open", "Имя;Город\nИванов;\"Москва\nПетров;Тверь\n", "", 2);
    }

    void shape()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, separator);
        QFETCH(int, fields);
        const TCsvShape shape = CsvShapeOf(text);
        // A refused shape is checked only for its line; the early return skips the separator and
        // field count.
        if (separator.isEmpty()) {
            QVERIFY(!shape.Ok());
            QCOMPARE(shape.BadLine, fields);
            return;
        }
        QVERIFY2(shape.Ok(), qPrintable(QStringLiteral("line %1: %2").arg(shape.BadLine).arg(shape.BadRecord)));
        QCOMPARE(QString(QChar(shape.Separator)), separator == u"tab" ? QStringLiteral("\t") : separator);
        QCOMPARE(shape.Fields, fields);
    }

    // Every column, the last included, is imported as text.
    void everyColumnText()
    {
        TCsvShape shape;
        shape.Separator = '\t';
        shape.Fields = 3;
        // 9 is the tab's character code. The tail is one pair of column number and format for each
        // of the 3 fields, with 2 for text: 1/2, 2/2, 3/2.
        QCOMPARE(CsvFilterOptions(shape), QStringLiteral("9,34,76,1,1/2/2/2/3/2"));
    }

    void reasonNamesTheRecord()
    {
        const TCsvShape shape = CsvShapeOf("Имя;Город\nИванов;Москва\n\nПетров;Тверь;Россия\n");
        QCOMPARE(shape.BadLine, 4);
        const QString reason = CsvReason(QStringLiteral("/home/u/Адреса.csv"), shape);
        QVERIFY2(reason.contains(QStringLiteral("«/home/u/Адреса.csv»")), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("строка 4 («Петров;Тверь;Россия»)")), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
