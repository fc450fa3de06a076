// The one description of the envelope: every field's cell in the block and
// the names the window, the checks and the job's messages give it.
#include "mapping/Envelope.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <set>

class TestEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("sender");
        QTest::addColumn<QString>("caption");   // as the remarks name it
        QTest::addColumn<QString>("name");      // as the job's messages name it
        QTest::newRow("Lab1") << 1 << 1 << 2 << true << "«От кого»" << "От кого";
        QTest::newRow("Lab2") << 2 << 2 << 2 << true << "«Откуда», строка 1" << "Откуда";
        QTest::newRow("Lab3") << 3 << 3 << 2 << true << "«Откуда», строка 2" << "Откуда, вторая строка";
        QTest::newRow("Lab4") << 4 << 4 << 3 << true << "«Индекс отправления»" << "Индекс отправления";
        QTest::newRow("Lab5") << 5 << 6 << 6 << false << "«Кому», строка 1" << "Кому";
        QTest::newRow("Lab6") << 6 << 7 << 6 << false << "«Кому», строка 2" << "Кому, вторая строка";
        QTest::newRow("Lab7") << 7 << 8 << 6 << false << "«Куда», строка 1" << "Куда";
        QTest::newRow("Lab8") << 8 << 9 << 6 << false << "«Куда», строка 2" << "Куда, вторая строка";
        QTest::newRow("Lab9") << 9 << 10 << 6 << false << "«Куда», строка 3" << "Куда, третья строка";
        QTest::newRow("Lab10") << 10 << 11 << 6 << false << "«Куда», строка 4" << "Куда, четвёртая строка";
        QTest::newRow("Lab11") << 11 << 12 << 5 << false << "«Индекс места назначения»" << "Индекс места назначения";
    }
    void fields()
    {
        QFETCH(int, field);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, sender);
        QFETCH(QString, caption);
        QFETCH(QString, name);
        const TEnvelopeField& f = EnvelopeFields[size_t(field - 1)];
        QCOMPARE(f.Row, row);
        QCOMPARE(f.Column, column);
        QCOMPARE(f.Part == TEnvelopePart::Sender, sender);
        QCOMPARE(FieldCaption(field), caption);
        QCOMPARE(FieldName(field), name);
    }

    // What the run, the checks and the line layout derive from the fields:
    // the sender's come first, every cell is one of its own inside the block,
    // and the captions of several lines give the groups wrapping works in.
    void derived()
    {
        QCOMPARE(SenderFields, 4);
        QCOMPARE(RecipientFields, 7);
        for (int i = 0; i < FieldCount; ++i)
            QCOMPARE(EnvelopeFields[size_t(i)].Part == TEnvelopePart::Sender, i < SenderFields);
        std::set<std::pair<int, int>> cells;
        for (const TEnvelopeField& f : EnvelopeFields) {
            QVERIFY(f.Row >= 1 && f.Row <= BlockRows && f.Column >= 1);
            QVERIFY(cells.insert({f.Row, f.Column}).second);
        }
        QCOMPARE(CaptionLineFields(), (std::vector<std::vector<int>>{{2, 3}, {5, 6}, {7, 8, 9, 10}}));
        QCOMPARE(RecipientPostcode, 11);
        QCOMPARE(FieldOf(TCaption::ToWhere, 4), 10);
        QCOMPARE(FieldOf(TCaption::ToWhere, 5), 0);
        QCOMPARE(CaptionText(TCaption::ToPostcode), QStringLiteral("Индекс места назначения"));
        QCOMPARE(FieldCaption(12), QStringLiteral("поле 12"));
    }

    // The README's map of the fields' cells is this description's: each
    // caption's cells, as its words name them ("F8–F11" for more than two).
    void readmeCellMap()
    {
        QFile readme(qEnvironmentVariable("MW_SOURCE_DIR") + QStringLiteral("/README.md"));
        QVERIFY2(readme.open(QIODevice::ReadOnly), qPrintable(readme.fileName()));
        const QString text = QString::fromUtf8(readme.readAll()).simplified();
        const auto cell = [](const TEnvelopeField& f) { return QChar(u'A' + f.Column - 1) + QString::number(f.Row); };
        QStringList parts;
        for (int i = 0; i < FieldCount;) {
            const TEnvelopeField& first = EnvelopeFields[size_t(i)];
            const int lines = CaptionLines(first.Caption);
            const TEnvelopeField& last = EnvelopeFields[size_t(i + lines - 1)];
            const bool postcode = first.Caption == TCaption::FromPostcode || first.Caption == TCaption::ToPostcode;
            const QString name = postcode ? (first.Part == TEnvelopePart::Sender ? QStringLiteral("индекс отправителя")
                                                                                 : QStringLiteral("индекс получателя"))
                                          : QStringLiteral("«%1»").arg(CaptionText(first.Caption));
            const QString cells = lines == 1   ? cell(first)
                                  : lines == 2 ? cell(first) + QStringLiteral(" и ") + cell(last)
                                               : cell(first) + QStringLiteral("–") + cell(last);
            parts << name + QStringLiteral(" — ") + cells;
            i += lines;
        }
        const QString map = QStringLiteral("(строки 1–%1 — один конверт): %2.").arg(BlockRows).arg(parts.join(QStringLiteral(", ")));
        QVERIFY2(text.contains(map), qPrintable(map));
    }
};

QTEST_GUILESS_MAIN(TestEnvelope)
#include "tst_envelope.moc"
