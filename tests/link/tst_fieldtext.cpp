#include "StandIn.h"
#include "excel/Excels.h"
#include "mapping/FieldText.h"

#include <QTest>

using namespace std::chrono_literals;

// Columns A.. of row 2 hold the listed texts; "~" marks a cell that never answers.
class TestFieldText : public QObject
{
    Q_OBJECT

private slots:
    void fieldValue_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("result");
        // With no columns the expected Log is empty as well: the cell is not read.
        QTest::newRow("no columns") << QStringList{"X"} << "" << "";
        QTest::newRow("three") << QStringList{"X", "Y", "Z"} << "A,B,C" << "X, Y, Z";
        QTest::newRow("list order") << QStringList{"X", "Y", "Z"} << "C,A" << "Z, X";
        QTest::newRow("empty middle") << QStringList{"X", "", "Z"} << "A,B,C" << "X, Z";
        QTest::newRow("empty last") << QStringList{"X", "Y", ""} << "A,B,C" << "X, Y";
        QTest::newRow("empty first") << QStringList{"", "X"} << "A,B" << "X";
        // Four ways of having no value: empty, the word in two spellings, and the no-reply text.
        QTest::newRow("all empty") << QStringList{"", "Нет", "нет", TExcel::NoReply} << "A,B,C,D" << "";
        QTest::newRow("Нет in middle") << QStringList{"X", "Нет", "Z"} << "A,B,C" << "X, Z";
        // The word is matched exactly: other capitals, a full stop or a trailing space make it an
        // ordinary value.
        QTest::newRow("НЕТ kept") << QStringList{"X", "НЕТ"} << "A,B" << "X, НЕТ";
        QTest::newRow("нет. kept") << QStringList{"нет.", "Нет "} << "A,B" << "нет., Нет ";
        QTest::newRow("no-reply text") << QStringList{"*** No Reply ***", "X"} << "A,B" << "X";
        QTest::newRow("never answered") << QStringList{"~", "X"} << "A,B" << "X";
        QTest::newRow("multi-line") << QStringList{"a\nb", "X"} << "A,B" << "a, b, X";
        // Compared as a whole cell after its lines are joined: "Нет, б" is not the bare word, so
        // it stays.
        QTest::newRow("Нет on a line kept") << QStringList{"Нет\nб", "X"} << "A,B" << "Нет, б, X";
        QTest::newRow("blank is a value") << QStringList{"X", " "} << "A,B" << "X,  ";
        // A column listed twice is read twice and appears twice; duplicates are not merged.
        QTest::newRow("twice") << QStringList{"", "X"} << "B,B" << "X, X";
        // Lower-case a does not stand for column A, or X would appear twice. CW is column 3 * 26 +
        // 23 = 101, which adds nothing.
        QTest::newRow("columns 0 and beyond") << QStringList{"X"} << "a,A,CW" << "X";
        QTest::newRow("more than ten columns") << QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}
                                               << "A,B,C,D,E,F,G,H,I,J,K,L" << "a, b, c, d, e, f, g, h, i, j, k, l";
    }
    void fieldValue()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, list);
        QFETCH(QString, result);
        auto channel = std::make_unique<TStandIn>();
        TStandIn& standIn = *channel;
        TStandInCells sheet;
        for (int c = 0; c < cells.size(); ++c) {
            if (cells[c] == "~")
                standIn.NoReplyFor(2, c + 1);
            else
                sheet.insert({2, c + 1}, cells[c]);
        }
        standIn.Files["/w/Addr.xls"] = sheet;
        TExcel excel(std::move(channel));
        // Reading a "~" cell lasts until this timeout, so it is kept short.
        excel.RequestTimeout = 5ms;
        excel.Connect();
        excel.Exec("[OPEN(\"/w/Addr.xls\")]");
        // Drops the entries of connecting and opening, leaving only what FieldValue sends.
        standIn.Log.clear();

        TFieldColumns record;
        ParseFieldColumns(record, list);
        QCOMPARE(FieldValue(excel, record, 2), result);

        // One read and one wait per listed place, nothing else.
        QStringList expected;
        // Three entries per place, also for empty, silent and repeated cells: "A,B,C" gives nine.
        // The status makes a failure show up at the cell where it happened.
        for (int place = 0; place < record.Count; ++place)
            expected << "[SELECT(\"R1C1\")]" << QString("cell R2C%1").arg(record.Columns[place]) << "status";
        QCOMPARE(standIn.Log, expected);
    }

    // A field's own join also joins a multi-line cell's lines; cells holding
    // error values are told with their columns.
    void choiceAndErrors_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("space");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("errors");
        // The empty line is dropped and the break becomes the same ", " that stands between cells.
        QTest::newRow("lines, comma join") << QStringList{"ул. Ленина\n\nд. 4", "Тверь"} << false
                                           << "ул. Ленина, д. 4, Тверь" << QStringList{};
        QTest::newRow("lines, space join") << QStringList{"ул. Ленина\r\nд. 4", "Тверь"} << true
                                           << "ул. Ленина д. 4 Тверь" << QStringList{};
        // An error value is reported and still kept in the text; the list comes in addition and
        // filters nothing.
        QTest::newRow("error values") << QStringList{"ул. Ленина", "#DIV/0!", "#N/A"} << false
                                      << "ул. Ленина, #DIV/0!, #N/A" << QStringList{"B #DIV/0!", "C #N/A"};
    }
    void choiceAndErrors()
    {
        QFETCH(QStringList, cells);
        QFETCH(bool, space);
        QFETCH(QString, result);
        QFETCH(QStringList, errors);
        auto channel = std::make_unique<TStandIn>();
        TStandIn& standIn = *channel;
        TStandInCells sheet;
        for (int c = 0; c < cells.size(); ++c)
            sheet.insert({2, c + 1}, cells[c]);
        standIn.Files["/w/Addr.xls"] = sheet;
        TExcel excel(std::move(channel));
        excel.RequestTimeout = 5ms;
        excel.Connect();
        excel.Exec("[OPEN(\"/w/Addr.xls\")]");
        TFieldColumns record;
        // Cuts the list to the cells given: n letters and n - 1 commas are 2n - 1 characters, so
        // two cells give "A,B". It serves up to three cells.
        ParseFieldColumns(record, QStringLiteral("A,B,C").left(2 * int(cells.size()) - 1));
        TFieldChoice choice;
        if (space)
            choice.Join = TFieldChoice::TJoin::Space;
        QList<TCellError> found;
        // The 9 is an arbitrary field number; it has to come back unchanged in each error found.
        QCOMPARE(FieldValue(excel, record, 2, choice, &found, 9), result);
        QStringList told;
        for (const TCellError& e : found) {
            QCOMPARE(e.Field, 9);
            told << ColumnName(e.Column) + u' ' + e.Text;
        }
        QCOMPARE(told, errors);
    }
};

QTEST_GUILESS_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
