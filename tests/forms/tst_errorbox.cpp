// The error box: its text rule, its look, and errors escaping event handlers.
#include "FormsFixture.h"

#include "vcl/Exception.h"

#include <QMessageBox>
#include <QPushButton>
#include <stdexcept>

class TestErrorBox : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void look();
    void errorInHandlerIsShownAndTheProgramGoesOn();
};

void TestErrorBox::text_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Excel not responding" << "Excel not responding.";
    QTest::newRow("digit") << "code 7" << "code 7.";
    QTest::newRow("cyrillic letter") << "Ошибка" << "Ошибка.";
    QTest::newRow("upper-case") << "Excel cannot be lunched\rExcel" << "Excel cannot be lunched\rExcel.";
    QTest::newRow("single quote") << "Invalid data type for 'CntBeg'" << "Invalid data type for 'CntBeg'";
    QTest::newRow("double quote") << "\"[OPEN(\"\"a.xls\"\")]\" not accepted by Excel"
                                  << "\"[OPEN(\"\"a.xls\"\")]\" not accepted by Excel.";
    QTest::newRow("quote at end") << "say \"x\"" << "say \"x\"";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("closing bracket") << "(see above)" << "(see above)";
    QTest::newRow("blank") << "trailing " << "trailing ";
    QTest::newRow("comma and dash sort before") << "a,-" << "a,-";
    QTest::newRow("slash sorts after") << "C:/" << "C:/.";
    QTest::newRow("colon sorts after") << "Reason:" << "Reason:.";
    QTest::newRow("new line") << "line\n" << "line\n";
    QTest::newRow("empty") << "" << "";
}

void TestErrorBox::text()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
    TErrorBoxes boxes;
    ShowErrorBox(message);
    QCOMPARE(boxes.Texts, QStringList{shown});
}

void TestErrorBox::look()
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    TModalAnswers answers({[&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    }});
    ShowErrorBox(QStringLiteral("Excel not connected"));
    QVERIFY(answers.Done());
    QCOMPARE(title, QStringLiteral("Mailwright"));
    QCOMPARE(text, QStringLiteral("Excel not connected."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestErrorBox::errorInHandlerIsShownAndTheProgramGoesOn()
{
    TErrorBoxes boxes;
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        if (clicks == 1)
            throw Exception(QStringLiteral("Excel not responding"));
        if (clicks == 2)
            throw std::runtime_error("plain error");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 3);
    QCOMPARE(boxes.Texts, (QStringList{QStringLiteral("Excel not responding."), QStringLiteral("plain error.")}));

    // Also from a timer while the event loop runs.
    bool after = false;
    QTimer::singleShot(0, [] { throw Exception(QStringLiteral("Table is not opened")); });
    QTimer::singleShot(10, [&] { after = true; });
    QTRY_VERIFY(after);
    QCOMPARE(boxes.Texts.size(), 3);
    QCOMPARE(boxes.Texts.last(), QStringLiteral("Table is not opened."));
}

MW_TEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
