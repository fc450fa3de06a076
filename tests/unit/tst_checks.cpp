// The address checks' rules over one envelope's fields.
#include "mapping/AddressChecks.h"

#include <QtTest>

#include <limits>

// Holds CheckFields and IsErrorValue to expected results. recipient() runs once per row of
// recipient_data, each row a copy of GoodRecipient with the fields under test changed, so an extra
// remark fails the row as surely as a missing one. Remarks are compared as text through Lines,
// which fixes their wording, order and number. The row number and the choice of sender or
// recipient are arguments of CheckFields, not part of the fields.
class TestChecks : public QObject
{
    Q_OBJECT

private slots:
    void recipient_data();
    void recipient();
    void sender();
    void fieldsLeftToTheTemplate();
    void errorValues_data();
    void errorValues();
};

namespace {

// A recipient whose every field is right.
TEnvelopeFields GoodRecipient()
{
    // Indexes here count from 0: 4 and 5 are the lines of «Кому», 6 to 9 those of «Куда», 10 the
    // postcode. The sender's fields 0 to 3 stay empty, so the "all right" row also shows that
    // their gaps give the recipient no remark.
    TEnvelopeFields f;
    f.Texts[4] = QStringLiteral("Петрова Мария Сергеевна");
    f.Texts[6] = QStringLiteral("пр. Мира, д. 3/1, кв. 7");
    f.Texts[7] = QStringLiteral("Москва");
    f.Texts[10] = QStringLiteral("129090");
    // A scale is the share of its size at which the text fits the field, so 1.5 leaves room to
    // spare. The loop stops before index 10: the postcode is checked by its digits.
    for (int i = 4; i < 10; ++i) {
        f.Scales[i] = 1.5;
        f.Shrinks[i] = true;
    }
    return f;
}

QStringList Lines(const QList<TRemark>& remarks)
{
    QStringList lines;
    for (const TRemark& r : remarks)
        lines << RemarkLine(r);
    return lines;
}

} // namespace

// addColumn and QFETCH find the type through Qt's meta-type system. The macro has to stand outside
// any namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(TEnvelopeFields)

void TestChecks::recipient_data()
{
    QTest::addColumn<TEnvelopeFields>("fields");
    QTest::addColumn<QStringList>("remarks");
    const TEnvelopeFields good = GoodRecipient();
    QTest::newRow("all right") << good << QStringList();
    {
        TEnvelopeFields f = good;
        f.Texts[10].clear();
        QTest::newRow("no postcode") << f << QStringList{"строка 7, «Индекс места назначения»: нет индекса"};
    }
    {
        TEnvelopeFields f = good;
        f.Texts[10] = QStringLiteral("12909");
        QTest::newRow("five digits") << f
                                     << QStringList{"строка 7, «Индекс места назначения»: индекс «12909» — не 6 цифр"};
    }
    {
        TEnvelopeFields f = good;
        f.Texts[10] = QStringLiteral("1290901");
        QTest::newRow("seven digits") << f
                                      << QStringList{"строка 7, «Индекс места назначения»: индекс «1290901» — не 6 цифр"};
    }
    {
        TEnvelopeFields f = good;
        f.Texts[10] = QStringLiteral("SW1A 1AA");
        QTest::newRow("foreign postcode as it stands")
            << f << QStringList{"строка 7, «Индекс места назначения»: индекс «SW1A 1AA» — не 6 цифр"};
    }
    {
        TEnvelopeFields f = good;
        // Eight characters, yet no remark: the blanks around the text are dropped before the 6
        // digits are counted.
        f.Texts[10] = QStringLiteral(" 129090 ");
        QTest::newRow("blanks around the postcode") << f << QStringList();
    }
    {
        TEnvelopeFields f = good;
        f.Texts[4].clear();
        // A text of blanks alone counts as empty, just like the cleared one above.
        f.Texts[6] = QStringLiteral("  ");
        QTest::newRow("no name, no street") << f
                                            << QStringList{"строка 7, «Кому», строка 1: поле пусто",
                                                           "строка 7, «Куда», строка 1: поле пусто"};
    }
    {
        TEnvelopeFields f = good;
        f.Texts[5].clear();   // the second lines may stay empty
        f.Texts[8].clear();
        QTest::newRow("second lines empty") << f << QStringList();
    }
    {
        TEnvelopeFields f = good;
        // The limit itself still passes: 0.7 gives no remark and 0.69 does. Both fields have
        // shrinking on, from GoodRecipient.
        f.Scales[4] = 0.7;
        f.Scales[6] = 0.69;
        QTest::newRow("shrink at and below 70 %")
            << f << QStringList{"строка 7, «Куда», строка 1: текст длиннее поля: шрифт уменьшится до 69 % размера"};
    }
    {
        TEnvelopeFields f = good;
        // With shrinking off the 70 % limit doesn't apply: at 0.95 the text already runs over the
        // edge, and the remark says so instead of naming a font size.
        f.Scales[7] = 0.95;
        f.Shrinks[7] = false;
        QTest::newRow("no shrink, a little too long")
            << f << QStringList{"строка 7, «Куда», строка 2: текст длиннее поля и выйдет за его край"};
    }
    {
        // Error values in the cells read: each named by its column, after the
        // fields' own rules; a sender's error is not the recipient's.
        TEnvelopeFields f = good;
        // The first number is the field counted from 1, unlike the indexes of Texts: 7 and 11 are
        // the recipient's, 2 the sender's. The second is the column, where 7 gives G and 27, one
        // past Z, gives AA.
        f.Errors = {{7, 7, QStringLiteral("#DIV/0!")}, {11, 27, QStringLiteral("#N/A")}, {2, 3, QStringLiteral("#REF!")}};
        QTest::newRow("error values") << f
                                      << QStringList{"строка 7, столбец G: #DIV/0!", "строка 7, столбец AA: #N/A"};
    }
}

void TestChecks::recipient()
{
    QFETCH(TEnvelopeFields, fields);
    QFETCH(QStringList, remarks);
    QCOMPARE(Lines(CheckFields(fields, 7, false)), remarks);
}

void TestChecks::sender()
{
    TEnvelopeFields f = GoodRecipient();   // the sender's fields are all empty
    // Only the name and the postcode are required of a sender: both lines of «Откуда» are empty
    // too and give no remark.
    QCOMPARE(Lines(CheckFields(f, 2, true)),
             (QStringList{"строка 2, «От кого»: поле пусто", "строка 2, «Индекс отправления»: нет индекса"}));
    f.Texts[0] = QStringLiteral("ООО «Ромашка»");
    f.Texts[3] = QStringLiteral("101000");
    // Texts[1] is still empty here, so this remark follows from the scale and the shrink flag
    // alone.
    f.Scales[1] = 0.3;
    f.Shrinks[1] = true;
    QCOMPARE(Lines(CheckFields(f, 2, true)),
             (QStringList{"строка 2, «Откуда», строка 1: текст длиннее поля: шрифт уменьшится до 30 % размера"}));
}

void TestChecks::fieldsLeftToTheTemplate()
{
    // A field the run never writes carries the template's own text: nothing to check.
    TEnvelopeFields f;
    // All texts are empty, which gives remarks as long as Written is true, as sender() shows.
    // Clearing the flags has to silence both sides.
    f.Written.fill(false);
    QVERIFY(CheckFields(f, 3, false).isEmpty());
    QVERIFY(CheckFields(f, 2, true).isEmpty());
}

void TestChecks::errorValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("error");
    for (const char* e : {"#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "Err:502"})
        QTest::newRow(e) << QString::fromUtf8(e) << true;
    // Near misses: the whole text must be an error value, so a trailing blank or words before it
    // rule it out, and "Err:" needs more than the one digit of "Err:5".
    for (const char* t : {"", "#", "#5", "№ 4", "N/A", "#DIV/0! ", "Err:5", "дом #N/A"})
        QTest::newRow(t) << QString::fromUtf8(t) << false;
}

void TestChecks::errorValues()
{
    QFETCH(QString, text);
    QFETCH(bool, error);
    QCOMPARE(IsErrorValue(text), error);
}

QTEST_APPLESS_MAIN(TestChecks)
#include "tst_checks.moc"
