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
        QTest::newRow("no columns") << QStringList{"X"} << "" << "";
        QTest::newRow("three") << QStringList{"X", "Y", "Z"} << "A,B,C" << "X, Y, Z";
        QTest::newRow("list order") << QStringList{"X", "Y", "Z"} << "C,A" << "Z, X";
        QTest::newRow("empty middle") << QStringList{"X", "", "Z"} << "A,B,C" << "X, Z";
        QTest::newRow("empty last") << QStringList{"X", "Y", ""} << "A,B,C" << "X, Y";
        QTest::newRow("empty first") << QStringList{"", "X"} << "A,B" << "X";
        QTest::newRow("all empty") << QStringList{"", "Нет", "нет", TExcel::NoReply} << "A,B,C,D" << "";
        QTest::newRow("Нет in middle") << QStringList{"X", "Нет", "Z"} << "A,B,C" << "X, Z";
        QTest::newRow("НЕТ kept") << QStringList{"X", "НЕТ"} << "A,B" << "X, НЕТ";
        QTest::newRow("нет. kept") << QStringList{"нет.", "Нет "} << "A,B" << "нет., Нет ";
        QTest::newRow("no-reply text") << QStringList{"*** No Reply ***", "X"} << "A,B" << "X";
        QTest::newRow("never answered") << QStringList{"~", "X"} << "A,B" << "X";
        QTest::newRow("multi-line") << QStringList{"a\nb", "X"} << "A,B" << "a, b, X";
        QTest::newRow("Нет on a line kept") << QStringList{"Нет\nб", "X"} << "A,B" << "Нет, б, X";
        QTest::newRow("blank is a value") << QStringList{"X", " "} << "A,B" << "X,  ";
        QTest::newRow("twice") << QStringList{"", "X"} << "B,B" << "X, X";
        QTest::newRow("columns 0 and beyond") << QStringList{"X"} << "a,A,CW" << "X";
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
        excel.RequestTimeout = 5ms;
        excel.Connect();
        excel.Exec("[OPEN(\"/w/Addr.xls\")]");
        standIn.Log.clear();

        TFieldColumns record;
        ParseFieldColumns(record, list);
        QCOMPARE(FieldValue(excel, record, 2), result);

        // One read and one wait per listed place, nothing else.
        QStringList expected;
        for (int place = 0; place < record.Count; ++place)
            expected << "[SELECT(\"R1C1\")]" << QString("cell R2C%1").arg(record.Columns[place]) << "status";
        QCOMPARE(standIn.Log, expected);
    }
};

QTEST_GUILESS_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
