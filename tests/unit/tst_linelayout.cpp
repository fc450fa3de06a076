// Long lines wrapped onto the empty line below, and empty lines closed up,
// within each part of the envelope, measured by a stand-in for the office.
#include "mapping/LineLayout.h"

#include <QtTest>

class TestLineLayout : public QObject
{
    Q_OBJECT

private slots:
    void arrange_data();
    void arrange();
    void measuredOncePerPass();
    void unmeasuredPrintsAsComposed();
};

namespace {

// Box widths in characters of the line fields 2, 3, 5–10: the second line
// of «Кому» is wider than its first, as on the envelope.
int BoxOf(int field)
{
    switch (field) {
    case 2:
    case 3:
        return 12;
    case 5:
        return 20;
    case 6:
        return 24;
    default:
        return 16;
    }
}

// One character one unit of width.
std::vector<double> Measure(const std::vector<std::pair<int, QString>>& texts)
{
    std::vector<double> scales;
    for (const auto& [field, text] : texts)
        scales.push_back(double(BoxOf(field)) / double(std::max<qsizetype>(1, text.size())));
    return scales;
}

// The envelope's fields from the texts of fields 1..11 ("*" keeps the
// template's text: not written).
TEnvelopeFields Envelope(const QStringList& texts)
{
    TEnvelopeFields fields;
    for (int i = 0; i < FieldCount; ++i) {
        const QString text = i < texts.size() ? texts[i] : QString();
        fields.Written[i] = text != u"*";
        fields.Texts[i] = fields.Written[i] ? text : QString();
    }
    return fields;
}

QStringList Texts(const TEnvelopeFields& fields)
{
    QStringList texts;
    for (int i = 0; i < FieldCount; ++i)
        texts << (fields.Written[i] ? fields.Texts[i] : QStringLiteral("*"));
    return texts;
}

} // namespace

void TestLineLayout::arrange_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("closeUp");
    QTest::addColumn<QStringList>("fields");   // 1..11 as composed
    QTest::addColumn<QStringList>("printed");  // 1..11 as printed

    const QString org = QStringLiteral("ООО «Северная звезда» отдел");   // 27 characters
    const QString street = QStringLiteral("пр. Мира, д. 3/1, кв. 7");       // 23

    QTest::newRow("off: nothing moves")
        << false << false << QStringList{"", "", "", "", org, "", street, "", "Тверь", ""}
        << QStringList{"", "", "", "", org, "", street, "", "Тверь", "", ""};
    QTest::newRow("«Кому» onto its empty second line at a word boundary")
        << true << false << QStringList{"", "", "", "", org}
        << QStringList{"", "", "", "", "ООО «Северная", "звезда» отдел", "", "", "", "", ""};
    QTest::newRow("a line that fits stays")
        << true << false << QStringList{"", "", "", "", "Петрова Мария"}
        << QStringList{"", "", "", "", "Петрова Мария", "", "", "", "", "", ""};
    QTest::newRow("second line taken: no wrap, it shrinks")
        << true << false << QStringList{"", "", "", "", org, "директору"}
        << QStringList{"", "", "", "", org, "директору", "", "", "", "", ""};
    QTest::newRow("one long word cannot go on")
        << true << false << QStringList{"", "", "", "", "Общество-с-ограниченной-ответственностью"}
        << QStringList{"", "", "", "", "Общество-с-ограниченной-ответственностью", "", "", "", "", "", ""};
    QTest::newRow("«Куда» 1 → 2 → 3, and 4 stays")
        << true << false
        << QStringList{"", "", "", "", "", "", "ул. Большая Садовая, д. 10, кв. 50, подъезд 2", "", "", "Тверь"}
        << QStringList{"", "", "", "", "", "", "ул. Большая", "Садовая, д. 10,", "кв. 50, подъезд 2", "Тверь", ""};
    QTest::newRow("the last line of a part has nowhere to go")
        << true << false << QStringList{"", "", "", "", "", "", "Тверь", "", "", street}
        << QStringList{"", "", "", "", "", "", "Тверь", "", "", street, ""};
    QTest::newRow("parts stay apart: «Кому» 2 does not go into «Куда»")
        << true << false << QStringList{"", "", "", "", "Иванову", org}
        << QStringList{"", "", "", "", "Иванову", org, "", "", "", "", ""};
    QTest::newRow("«Откуда» 1 → 2; «От кого» has one line")
        << true << false << QStringList{org, "ул. Ленина, д. 5", "", "190000"}
        << QStringList{org, "ул. Ленина,", "д. 5", "190000", "", "", "", "", "", "", ""};
    QTest::newRow("a field with the template's text is not filled")
        << true << false << QStringList{"", "", "", "", org, "*"}
        << QStringList{"", "", "", "", org, "*", "", "", "", "", ""};
    QTest::newRow("close up: a blank between street and region")
        << false << true << QStringList{"", "", "", "", "", "", street, "", "Тверская обл.", "до востребования"}
        << QStringList{"", "", "", "", "", "", street, "Тверская обл.", "до востребования", "", ""};
    QTest::newRow("close up every part, the postcode stays")
        << false << true << QStringList{"", "", "Москва", "101000", "", "Иванову", "", "", "", "Тверь", "170000"}
        << QStringList{"", "Москва", "", "101000", "Иванову", "", "Тверь", "", "", "", "170000"};
    QTest::newRow("close up passes a field with the template's text")
        << false << true << QStringList{"", "", "", "", "", "", "", "*", "", "Тверь"}
        << QStringList{"", "", "", "", "", "", "Тверь", "*", "", "", ""};
    QTest::newRow("wrap into the blank, then close up")
        << true << true << QStringList{"", "", "", "", "", "", street, "", "", "Тверь"}
        << QStringList{"", "", "", "", "", "", "пр. Мира, д.", "3/1, кв. 7", "Тверь", "", ""};
    QTest::newRow("closed up, a line then goes on below")
        << true << true << QStringList{"", "", "", "", "", "", "Тверь", "", street, ""}
        << QStringList{"", "", "", "", "", "", "Тверь", "пр. Мира, д.", "3/1, кв. 7", "", ""};
}

void TestLineLayout::arrange()
{
    QFETCH(bool, wrap);
    QFETCH(bool, closeUp);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, printed);
    TEnvelopeFields envelope = Envelope(fields);
    ArrangeLines(envelope, {wrap, closeUp}, Measure);
    QCOMPARE(Texts(envelope), printed);
}

// Every line that may go on is measured, whole and cut at each break, in
// one request per pass; a pass with nothing to measure asks nothing.
void TestLineLayout::measuredOncePerPass()
{
    int requests = 0;
    std::vector<std::pair<int, QString>> first;
    const auto counting = [&](const std::vector<std::pair<int, QString>>& texts) {
        if (requests++ == 0)
            first = texts;
        return Measure(texts);
    };
    TEnvelopeFields envelope = Envelope({"", "ул. Ленина, д. 5", "", "", "ООО «Северная звезда» отдел", "", "пр. Мира"});
    ArrangeLines(envelope, {true, false}, counting);
    QCOMPARE(requests, 1);   // the three lines at once; what went below is last in its part
    QCOMPARE(int(first.size()), 4 + 4 + 2);   // each whole and cut at each of its breaks
    QCOMPARE(first.front(), (std::pair<int, QString>{2, QStringLiteral("ул. Ленина, д. 5")}));

    requests = 0;
    TEnvelopeFields cascade = Envelope({"", "", "", "", "", "", "ул. Большая Садовая, д. 10, кв. 50, подъезд 2"});
    ArrangeLines(cascade, {true, false}, counting);
    QCOMPARE(requests, 3);   // «Куда» 1, then the words put on 2, then those put on 3

    requests = 0;
    TEnvelopeFields full = Envelope({"", "ул. Ленина", "д. 5", "", "Иванову", "Петру"});
    ArrangeLines(full, {true, true}, counting);
    QCOMPARE(requests, 0);   // no line has an empty line below
}

// When the office cannot measure, lines are written as composed (closing
// up needs no measure).
void TestLineLayout::unmeasuredPrintsAsComposed()
{
    TEnvelopeFields envelope = Envelope({"", "", "", "", "ООО «Северная звезда» отдел", "", "", "", "Тверь"});
    ArrangeLines(envelope, {true, true}, [](const auto&) { return std::vector<double>{}; });
    QCOMPARE(Texts(envelope),
             (QStringList{"", "", "", "", "ООО «Северная звезда» отдел", "", "Тверь", "", "", "", ""}));
}

QTEST_APPLESS_MAIN(TestLineLayout)
#include "tst_linelayout.moc"
