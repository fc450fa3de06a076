// The error box: its text rule, its look, and errors escaping event handlers.
#include "FormsFixture.h"

#include "base/Exception.h"

#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <stdexcept>

// Two ways are used to watch the box. TErrorBoxes hooks in and gets the finished text without a
// window; TModalAnswers lets the real QMessageBox come up, reads it and presses its button.
class TestErrorBox : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void look();
    void errorInHandlerIsShownAndTheProgramGoesOn();
    void layout_data();
    void layout();
    void longTextStaysOnTheScreen();
};

void TestErrorBox::text_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rule looks only at the last character: a full stop is added when that character sorts
    // after "." in the character table. Letters and digits do, while quotes, brackets, blanks and
    // the full stop itself do not.
    QTest::newRow("letter") << "Excel not responding" << "Excel not responding.";
    QTest::newRow("digit") << "code 7" << "code 7.";
    QTest::newRow("cyrillic letter") << "Ошибка" << "Ошибка.";
    QTest::newRow("upper-case") << "Excel cannot be lunched\rExcel" << "Excel cannot be lunched\rExcel.";
    QTest::newRow("single quote") << "Invalid data type for 'CntBeg'" << "Invalid data type for 'CntBeg'";
    // Quotes inside the text do not count. The last character is the "l" of Excel, so the full
    // stop is added.
    QTest::newRow("double quote") << "\"[OPEN(\"\"a.xls\"\")]\" not accepted by Excel"
                                  << "\"[OPEN(\"\"a.xls\"\")]\" not accepted by Excel.";
    QTest::newRow("quote at end") << "say \"x\"" << "say \"x\"";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("closing bracket") << "(see above)" << "(see above)";
    QTest::newRow("blank") << "trailing " << "trailing ";
    QTest::newRow("comma and dash sort before") << "a,-" << "a,-";
    // "/" comes directly after "." in the table, which makes it the nearest character that still
    // gets a full stop.
    QTest::newRow("slash sorts after") << "C:/" << "C:/.";
    QTest::newRow("colon sorts after") << "Reason:" << "Reason:.";
    QTest::newRow("new line") << "line\n" << "line\n";
    // There is no last character to look at, so the text stays empty.
    QTest::newRow("empty") << "" << "";
}

void TestErrorBox::text()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
    TErrorBoxes boxes;
    // Goes through the hook, to check that the box gets the text with the rule applied and not the
    // raw message.
    ShowErrorBox(message);
    QCOMPARE(boxes.Texts, QStringList{shown});
}

void TestErrorBox::look()
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The lambda copies the properties out and ends the box. They are compared after ShowErrorBox
    // has returned, because a failing QCOMPARE only returns from the function it stands in, which
    // here would be the lambda.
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
    // Shows that a modal dialog really came up; otherwise the values below would just be the
    // initial ones.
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
    // The first click throws the program's own Exception, the second a standard one, and the third
    // returns normally. Reaching three clicks shows that neither error left mouseClick or stopped
    // later events.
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
    // Due after the throwing timer, so it can only set the flag if the event loop survived the
    // exception.
    QTimer::singleShot(10, [&] { after = true; });
    QTRY_VERIFY(after);
    QCOMPARE(boxes.Texts.size(), 3);
    QCOMPARE(boxes.Texts.last(), QStringLiteral("Table is not opened."));
}

// The box's own layout of a text: long paths shortened in the middle, long
// runs without blanks given invisible break points, short texts as they are.
void TestErrorBox::layout_data()
{
    // The length of the whole path, folder and file name included. Up to 200 characters it is
    // shown in full.
    QTest::addColumn<int>("pathLength");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("short path") << 30 << false;
    QTest::newRow("at the limit") << 200 << false;
    QTest::newRow("one over") << 201 << true;
    QTest::newRow("very long") << 2000 << true;
}

void TestErrorBox::layout()
{
    QFETCH(int, pathLength);
    QFETCH(bool, shortened);
    QString path = QStringLiteral("/home/ann/");
    // The fixed parts are the 10 characters of "/home/ann/" and the 13 of "/Конверты.xls". For a
    // length of 30 that leaves 7 letters of filling.
    path += QString(pathLength - path.size() - 13, u'д');
    path += QStringLiteral("/Конверты.xls");
    QCOMPARE(path.size(), pathLength);
    const QString text = QStringLiteral("Файл «") + path + QStringLiteral("» не найден.");
    QString laid = ErrorBoxLayout(text);
    // The zero-width spaces are the invisible break points. They are taken out so that the visible
    // text can be compared and measured.
    laid.remove(QChar(0x200B));
    if (!shortened) {
        QCOMPARE(laid, text);
        return;
    }
    QVERIFY(!laid.contains(path));
    QVERIFY(laid.contains(QStringLiteral("«/home/ann/")));
    QVERIFY(laid.contains(QStringLiteral("/Конверты.xls» не найден.")));
    // A shortened path takes exactly 200 characters, the mark for the gap included. A path of 2000
    // thus makes the text 1800 shorter.
    QCOMPARE(laid.size(), text.size() - pathLength + 200);
    // Compared without removing break points: a short text must not get any.
    QCOMPARE(ErrorBoxLayout(QStringLiteral("Excel not connected.")), QStringLiteral("Excel not connected."));
}

void TestErrorBox::longTextStaysOnTheScreen()
{
    // 10 + 150 + 1 + 150 + 8 = 319 characters, well over the limit of 200, with two runs that
    // offer no blank to break at.
    const QString path = QStringLiteral("/home/ann/") + QString(150, u'x') + u'/' + QString(150, u'y') + QStringLiteral("/Out.xls");
    // Holds the path twice: in full inside the command, and in the second line already cut to 99 +
    // 1 + 100 = 200 characters, which is just within the limit.
    const QString message = QStringLiteral("\"[SAVE.AS(\"\"") + path + QStringLiteral("\"\";1;\"\";FALSE;\"\";FALSE)]\" not accepted by Excel\n")
        + QStringLiteral("Нет прав на запись файла «") + path.left(99) + QStringLiteral("…") + path.right(100) + QStringLiteral("».");
    int width = 0, screen = 0;
    QString text;
    TModalAnswers answers({[&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        QVERIFY(box);
        // The frame is measured as well, since the whole window has to fit the usable width of the
        // screen.
        width = box->frameGeometry().width();
        screen = box->screen()->availableGeometry().width();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    }});
    ShowErrorBox(message);
    QVERIFY(answers.Done());
    QVERIFY2(width > 0 && width <= screen, qPrintable(QStringLiteral("%1 of %2").arg(width).arg(screen)));
    QVERIFY(!text.contains(path));
    // Break points may fall within the start and the end checked below, so they are removed first.
    text.remove(QChar(0x200B));
    QVERIFY(text.startsWith(QStringLiteral("\"[SAVE.AS(\"\"/home/ann/")));
    QVERIFY(text.endsWith(QStringLiteral("/Out.xls».")));
}

MW_TEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
