// Column letters, field column lists and the composition of a field's text.
#include "mapping/FieldChoice.h"
#include "mapping/FieldColumns.h"

#include <QtTest>

using TColumns = QList<int>;

// The slots work in pairs: Qt Test runs a _data slot, then calls its partner once for each row.
// The class has no fields, so no row depends on an earlier one, and slots can be added or
// reordered freely.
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
    void compose_data();
    void compose();
    void itemsAreTheRecordsPlaces();
    void wordsFollowTheirColumn_data();
    void wordsFollowTheirColumn();
};

namespace {
// A choice of join and fixed words, the words given from the first place on.
TFieldChoice Choice(bool space, const QStringList& before)
{
    // Places beyond the end of the given list keep the value TFieldChoice starts with, so a test
    // names words only as far as it needs them.
    TFieldChoice choice;
    choice.Join = space ? TFieldChoice::TJoin::Space : TFieldChoice::TJoin::Comma;
    for (int k = 0; k < before.size(); ++k)
        choice.Before[size_t(k)] = before[k];
    return choice;
}
} // namespace

void TestMapping::columnName_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("letters");
    QTest::newRow("1") << 1 << "A";
    QTest::newRow("26") << 26 << "Z";
    QTest::newRow("27") << 27 << "AA";
    // Letters count from 1 with no zero digit: 52 is 1*26 + 26, so AZ, and 53 is 2*26 + 1, so BA.
    // A plain base-26 conversion goes wrong just here.
    QTest::newRow("52") << 52 << "AZ";
    QTest::newRow("53") << 53 << "BA";
    QTest::newRow("78") << 78 << "BZ";
    QTest::newRow("79") << 79 << "CA";
    // 100 is 3*26 + 22, which gives C and V. It is the highest number tried here.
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
    // Walks every valid number, so the two functions must be exact inverses and not just agree on
    // the sampled rows above.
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
    // CW would be 3*26 + 23 = 101, the first column after CV.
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
    // Numbering starts at 1, so 0 is free to mean "not a column".
    QCOMPARE(ColumnNumber(letters), 0);
}

void TestMapping::parse_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<TColumns>("columns");
    // An empty list has no places at all, whereas a lone comma below makes two empty ones.
    QTest::newRow("empty") << "" << TColumns{};
    QTest::newRow("one") << "A" << TColumns{1};
    QTest::newRow("two") << "A,C" << TColumns{1, 3};
    QTest::newRow("order kept") << "CV,A" << TColumns{100, 1};
    QTest::newRow("repeated") << "B,B" << TColumns{2, 2};
    // An item that names no column still takes its place, as 0. Dropping it would shift C from the
    // third place to the second, away from the fixed words set for it.
    QTest::newRow("empty item") << "A,,C" << TColumns{1, 0, 3};
    QTest::newRow("trailing comma") << "A," << TColumns{1, 0};
    QTest::newRow("leading comma") << ",A" << TColumns{0, 1};
    QTest::newRow("lone comma") << "," << TColumns{0, 0};
    // Items aren't trimmed: " C" with its blank is no column name, so it becomes 0.
    QTest::newRow("blank after comma") << "A, C" << TColumns{1, 0};
    QTest::newRow("lower case") << "a,c" << TColumns{0, 0};
    // Only the comma separates, so "A;C" is one unreadable item and gives a single 0.
    QTest::newRow("semicolon") << "A;C" << TColumns{0};
    QTest::newRow("ten") << "A,B,C,D,E,F,G,H,I,J" << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten is no limit for the parser: further items are neither cut off nor refused.
    QTest::newRow("eleven taken whole") << "A,B,C,D,E,F,G,H,I,J,K" << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("many taken whole") << "A,B,C,D,E,F,G,H,I,J,K,L,M,N"
                                      << TColumns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
}

void TestMapping::parse()
{
    QFETCH(QString, list);
    QFETCH(TColumns, columns);
    TFieldColumns record;
    ParseFieldColumns(record, list);
    QCOMPARE(record.Count, columns.size());
    // The record holds a std::vector, so it is copied into a QList to compare like with like.
    QCOMPARE(TColumns(record.Columns.begin(), record.Columns.end()), columns);
}

void TestMapping::parseReplacesTheRecord()
{
    TFieldColumns record;
    ParseFieldColumns(record, QStringLiteral("A,B,C"));
    // The same record is parsed into twice, the second time with a shorter list. Appending would
    // leave 1, 2, 3, 4, and overwriting in place would leave 4, 2, 3.
    ParseFieldColumns(record, QStringLiteral("D"));
    QCOMPARE(record.Count, 1);
    QCOMPARE(record.Columns, std::vector<int>{4});
}

void TestMapping::compose_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<bool>("space");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("text");
    // Empty values and exactly "Нет" or "нет" are left out together with their separator, so five
    // values give "X, Z".
    QTest::newRow("plain rule") << QStringList{"X", "", "Нет", "нет", "Z"} << false << QStringList{} << "X, Z";
    // The match is exact: capitals throughout or a trailing blank make it an ordinary value,
    // printed unchanged.
    QTest::newRow("plain keeps other spellings") << QStringList{"НЕТ", "Нет "} << false << QStringList{} << "НЕТ, Нет ";
    QTest::newRow("name by space") << QStringList{"Петрова", "Мария", "Сергеевна"} << true << QStringList{}
                                   << "Петрова Мария Сергеевна";
    QTest::newRow("space skips an empty part") << QStringList{"Петрова", "", "Сергеевна"} << true << QStringList{}
                                               << "Петрова Сергеевна";
    QTest::newRow("space, empty first") << QStringList{"", "Мария"} << true << QStringList{} << "Мария";
    QTest::newRow("house and flat") << QStringList{"пр. Мира", "3/1", "7"} << false << QStringList{"", "д. ", "кв. "}
                                    << "пр. Мира, д. 3/1, кв. 7";
    QTest::newRow("empty flat, no word") << QStringList{"ул. Ленина", "15", ""} << false
                                         << QStringList{"", "д. ", "кв. "} << "ул. Ленина, д. 15";
    QTest::newRow("flat Нет, no word") << QStringList{"ул. Гагарина", "8", "Нет"} << false
                                       << QStringList{"", "д. ", "кв. "} << "ул. Гагарина, д. 8";
    // Words go by the place in the input, not by the count of printed parts: "30" is third and
    // gets "кв. ", although it is printed second.
    QTest::newRow("empty middle keeps the words' places") << QStringList{"ул. Мира", "", "30"} << false
                                                          << QStringList{"", "д. ", "кв. "} << "ул. Мира, кв. 30";
    QTest::newRow("words before the first part") << QStringList{"Москва", "101000"} << true << QStringList{"г. "}
                                                 << "г. Москва 101000";
    // The dropped first value takes "a " with it, and no separator is printed before "b X".
    QTest::newRow("words of an empty first part") << QStringList{"", "X"} << false << QStringList{"a ", "b "} << "b X";
    QTest::newRow("words without blank") << QStringList{"5"} << false << QStringList{"№"} << "№5";
    QTest::newRow("all empty prints no words") << QStringList{"", "Нет"} << true << QStringList{"д. ", "кв. "} << "";
    // A single blank isn't empty, so it is printed after its word: "кв." and " " give "кв. ".
    QTest::newRow("a blank is a part") << QStringList{"X", " "} << false << QStringList{"", "кв."} << "X, кв. ";
    QTest::newRow("tenth place") << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"} << true
                                 << QStringList{"", "", "", "", "", "", "", "", "", "#"} << "1 2 3 4 5 6 7 8 9 #10";
}

void TestMapping::compose()
{
    QFETCH(QStringList, values);
    QFETCH(bool, space);
    QFETCH(QStringList, before);
    QFETCH(QString, text);
    QCOMPARE(ComposeField(values, Choice(space, before)), text);
}

void TestMapping::itemsAreTheRecordsPlaces()
{
    // The parts that fixed words belong to are the places a parse fills.
    for (const QString& list : {QString(), QStringLiteral("A"), QStringLiteral("A,,C"), QStringLiteral(","),
                                QStringLiteral("A,B,C,D,E,F,G,H,I,J,K,L")}) {
        TFieldColumns record;
        ParseFieldColumns(record, list);
        const QStringList items = FieldItems(list);
        // Must come before the loop: a failed comparison leaves the slot, so items[i] can't run
        // past the end.
        QCOMPARE(items.size(), record.Count);
        for (int i = 0; i < record.Count; ++i)
            QCOMPARE(ColumnNumber(items[i]), record.Columns[i]);
    }
}

void TestMapping::wordsFollowTheirColumn_data()
{
    QTest::addColumn<QString>("oldList");
    QTest::addColumn<QStringList>("oldBefore");
    QTest::addColumn<QString>("newList");
    QTest::addColumn<QStringList>("newBefore");
    QTest::newRow("unchanged") << "F,G,H" << QStringList{"", "д. ", "кв. "} << "F,G,H"
                               << QStringList{"", "д. ", "кв. "};
    // G leaves and takes "д. " with it, while the word of H moves from the third place to the
    // second.
    QTest::newRow("middle removed") << "F,G,H" << QStringList{"", "д. ", "кв. "} << "F,H" << QStringList{"", "кв. "};
    QTest::newRow("reordered") << "F,G,H" << QStringList{"", "д. ", "кв. "} << "H,F,G"
                               << QStringList{"кв. ", "", "д. "};
    QTest::newRow("added") << "F,G" << QStringList{"", "д. "} << "F,G,H" << QStringList{"", "д. ", ""};
    // K wasn't in the old list, so it starts with no word and doesn't inherit the one G had in
    // that place.
    QTest::newRow("replaced") << "F,G" << QStringList{"", "д. "} << "F,K" << QStringList{"", ""};
    // Of two equal columns the first one's word is kept.
    QTest::newRow("repeat dropped") << "B,B" << QStringList{"x", "y"} << "B" << QStringList{"x"};
    // An old word is used once: the second B finds no old place left and stays empty.
    QTest::newRow("repeat added") << "B" << QStringList{"x"} << "B,B" << QStringList{"x", ""};
    QTest::newRow("cleared") << "F,G" << QStringList{"a", "b"} << "" << QStringList{};
}

void TestMapping::wordsFollowTheirColumn()
{
    QFETCH(QString, oldList);
    QFETCH(QStringList, oldBefore);
    QFETCH(QString, newList);
    QFETCH(QStringList, newBefore);
    TFieldChoice choice = Choice(true, oldBefore);
    // Set on both sides, as is the join by space, so the expected result carries these settings
    // over along with the words.
    choice.TemplateText = true;
    TFieldChoice expected = Choice(true, newBefore);
    expected.TemplateText = true;
    QCOMPARE(ChoiceForNewList(choice, oldList, newList), expected);
}

QTEST_APPLESS_MAIN(TestMapping)
#include "tst_mapping.moc"
