// The main window: start-up, its controls, hints in the status bar, the open
// button, the field labels and their context menus.
#include "FormsFixture.h"

#include "dialogs/FieldWordsDlg.h"
#include "vcl/Controls.h"
#include "vcl/Hints.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QHelpEvent>
#include <QToolTip>

namespace {
// Opens the context menu of lab as a right click does, records its actions
// (text, and whether enabled and checked) and chooses the one named text
// with the keyboard; an empty text closes the menu.
QStringList ChooseFromMenu(QLabel* lab, const QString& text)
{
    // Filled by the timer's lambda while sendEvent below is still running. The function depends on
    // the label's handler staying in the menu's event loop until the menu closes; only then is the
    // list complete when it is returned.
    QStringList seen;
    QTimer poll;
    // The lambda captures locals by reference, which holds because the timer is a local too: once
    // it is destroyed no further tick can arrive.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The menu may not be on screen at the first ticks. Returning without stopping the timer
        // means another look 5 ms later.
        if (!menu || !menu->isVisible())
            return;
        // Stopped before a key is sent, so that a later tick cannot record the actions a second
        // time or send keys to another popup.
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // Separators are left out, so positions in the result count real actions only. The
            // expected lists and the mid(4) in envelopeLinesInTheFieldMenu rely on that.
            if (action->isSeparator())
                continue;
            // The marks come in a fixed order, "(off)" before "(on)": an action both disabled and
            // ticked is recorded as "Части через пробел (off) (on)".
            seen << action->text() + (action->isEnabled() ? "" : " (off)") + (action->isChecked() ? " (on)" : "");
            if (action->text() == text)
                chosen = action;
        }
        // A disabled action is treated like a missing one. Escape has to be sent in both cases,
        // since a menu left open would keep sendEvent from returning.
        if (!chosen || !chosen->isEnabled()) {
            QTest::keyClick(menu, Qt::Key_Escape);
            return;
        }
        // Return triggers the highlighted action, so the chosen one is made active first.
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Started before the event is sent, because nothing after sendEvent runs while the menu is
    // open.
    poll.start(5);
    // The event carries the same point twice, in the label's coordinates and on the screen, as a
    // real right click at (5, 5) would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), lab->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(lab, &event);
    return seen;
}

// The captions have to match the menu's letter for letter, including the single "…" character.
// They stand in menu order: the first four belong to one field, the last two to the whole
// envelope.
const QString Comma = QStringLiteral("Части через запятую");
const QString Space = QStringLiteral("Части через пробел");
const QString Words = QStringLiteral("Слова перед частями…");
const QString Own = QStringLiteral("Текст шаблона (поле не заполнять)");
const QString Wrap = QStringLiteral("Переносить длинные строки");
const QString CloseUp = QStringLiteral("Убирать пустые строки");
} // namespace

// Every test builds its own settings folder and its own forms, so no state passes from one to the
// next. The folder is declared before the forms and is therefore destroyed after them.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    void startUpDefaults();
    void layout();
    void fieldLabels();
    // Qt Test pairs a data slot with its test by name: the test's name plus "_data". Renaming one
    // without the other leaves the test without its rows.
    void hints_data();
    void hints();
    void hintsFromDialog();
    void openButtonShowsFilesDialog();
    void labClick_data();
    void labClick();
    void labClickWithoutAddressBookShowsFilesDialogFirst_data();
    void labClickWithoutAddressBookShowsFilesDialogFirst();
    void fieldMenu_data();
    void fieldMenu();
    void statusReadableInFull();
    void envelopeLinesInTheFieldMenu_data();
    void envelopeLinesInTheFieldMenu();
    void columnChoiceKeepsWordsWithTheirColumns();
};

// Starts with no stored settings and checks what the window holds before anything is typed,
// including that an absent store is no error.
void TestMainForm::startUpDefaults()
{
    TSettingsFolder folder;
    TErrorBoxes boxes;
    TForms forms;
    QCOMPARE(MainForm->windowTitle(), QStringLiteral("Mailwright"));
    QCOMPARE(MainForm->EditSNumbRow->text(), QStringLiteral("1"));
    QCOMPARE(MainForm->EditCntBeg->text(), QStringLiteral("1"));
    QCOMPARE(MainForm->EditCntEnd->text(), QStringLiteral("2"));
    // The row numbers are held as integers apart from the edits' texts, so both are checked and
    // have to agree: 1, 1 and 2.
    QCOMPARE(MainForm->FSNumbRow, 1);
    QCOMPARE(MainForm->FCntBeg, 1);
    QCOMPARE(MainForm->FCntEnd, 2);
    // Fields are numbered from 1 to 11, as in their names Lab1 to Lab11.
    for (int n = 1; n <= 11; ++n)
        QCOMPARE(MainForm->FieldLabel(n)->text(), QString());
    QCOMPARE(MainForm->FPatternPath, QString());
    QCOMPARE(MainForm->FAddrPath, QString());
    QCOMPARE(MainForm->FOutPath, QString());
    QCOMPARE(MainForm->FAddrBook, QString());
    QCOMPARE(MainForm->FOutBook, QString());
    // Set by the files dialog's creation, which follows the main window's.
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Шаблон конверта"));
    QCOMPARE(MainForm->Excel.ExeName, QStringLiteral("Excel"));
    QCOMPARE(MainForm->Excel.ExecLimit, 99);
    // Creating the forms must not open a connection; that is left to a later step.
    QVERIFY(!MainForm->Excel.Connected());
    QVERIFY(boxes.Texts.isEmpty());
    QVERIFY(!QFile::exists(folder.StoreFile()));   // nothing written at start
}

// Pins the window's geometry to the pixel. A moved or resized control fails here even when it
// still works.
void TestMainForm::layout()
{
    TSettingsFolder folder;
    TForms forms(true);
    // The central widget and the status bar share the window's height: 347 + 18 = 365.
    QCOMPARE(MainForm->centralWidget()->size() + QSize(0, MainForm->StatusBar->height()), QSize(617, 365));
    QCOMPARE(MainForm->size(), QSize(617, 365));
    // Equal minimum and maximum sizes make the window fixed, which goes with the absent minimise
    // and maximise buttons checked next.
    QCOMPARE(MainForm->minimumSize(), MainForm->maximumSize());
    QVERIFY(!(MainForm->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(MainForm->StatusBar->height(), 18);
    QCOMPARE(MainForm->Panel1->geometry(), QRect(0, 0, 617, 41));
    QCOMPARE(MainForm->SbOpen->geometry(), QRect(5, 5, 29, 30));
    QCOMPARE(MainForm->SbConnec->geometry(), QRect(41, 5, 29, 30));
    QCOMPARE(MainForm->SbRun->geometry(), QRect(75, 5, 29, 30));
    QCOMPARE(MainForm->Panel2->geometry(), QRect(111, 5, 208, 30));
    QCOMPARE(MainForm->EditSNumbRow->parentWidget(), MainForm->Panel2);
    // Geometry is relative to the parent, so moving Panel2 moves this edit along: its left edge
    // stands 111 + 160 = 271 from the left of the panel's own parent.
    QCOMPARE(MainForm->EditSNumbRow->geometry(), QRect(160, 4, 42, 21));
    QCOMPARE(MainForm->Panel3->geometry(), QRect(325, 5, 276, 30));
    QCOMPARE(MainForm->EditCntBeg->geometry(), QRect(163, 4, 42, 21));
    QCOMPARE(MainForm->EditCntEnd->geometry(), QRect(227, 4, 42, 21));
    QCOMPARE(MainForm->Label1->text(), QStringLiteral("Строка отправителя"));
    QCOMPARE(MainForm->Label2->text(), QStringLiteral("Строки получателя :"));
    QCOMPARE(MainForm->Label3->text(), QStringLiteral("--"));
    // The outline runs from 7 to 608 across and from 45 to 339 down, which leaves it clear of
    // Panel1, ending at 41, and inside the central widget's 347.
    QCOMPARE(MainForm->Shapes[0]->geometry(), QRect(7, 45, 601, 294));
    QCOMPARE(MainForm->Shapes[12]->geometry(), QRect(535, 58, 51, 77));
    // The image lies within Shapes[12]: 544 to 576 inside 535 to 586 across, and 63 to 128 inside
    // 58 to 135 down.
    QCOMPARE(MainForm->Image3->geometry(), QRect(544, 63, 32, 65));
    QCOMPARE(MainForm->Image1->geometry(), QRect(26, 201, 170, 118));
    for (const TShape* shape : MainForm->Shapes)
        QVERIFY(shape);

    // Focus moves through the three row edits in order.
    QCOMPARE(NextTabStop(MainForm->EditSNumbRow), MainForm->EditCntBeg);
    QCOMPARE(NextTabStop(MainForm->EditCntBeg), MainForm->EditCntEnd);
    // Without a focus policy the button does not take the focus when clicked, so the edit being
    // typed in keeps it.
    QCOMPARE(MainForm->SbRun->focusPolicy(), Qt::NoFocus);
}

// Checks the eleven caption strips by number, by object name and by place, and that FieldLabel
// gives null outside 1 to 11.
void TestMainForm::fieldLabels()
{
    TSettingsFolder folder;
    TForms forms;
    // The entry for field n is places[n - 1]. Fields 5 to 10 stand 19 apart, from 174 to 269, and
    // end at the same right edge: 293 + 299 = 592 and 257 + 335 = 592.
    const QList<QRect> places = {
        {63, 54, 149, 13}, {63, 73, 149, 13}, {15, 92, 197, 13}, {90, 128, 108, 13},
        {293, 174, 299, 13}, {255, 193, 337, 13}, {291, 212, 301, 13}, {257, 231, 335, 13},
        {257, 250, 335, 13}, {257, 269, 335, 13}, {259, 299, 200, 13},
    };
    for (int n = 1; n <= 11; ++n) {
        QLabel* lab = MainForm->FieldLabel(n);
        QVERIFY(lab);
        QCOMPARE(lab->objectName(), QStringLiteral("Lab%1").arg(n));
        // The name has to be findable from the window as well, because the hints test looks up
        // "Lab5" this way.
        QCOMPARE(MainForm->findChild<QLabel*>(QStringLiteral("Lab%1").arg(n)), lab);
        QCOMPARE(lab->geometry(), places[n - 1]);
        QCOMPARE(lab->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(lab->palette().color(QPalette::Window), QColor(0, 255, 255));
        // A long caption does not resize the strip.
        lab->setText(QStringLiteral("A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V,W,X,Y,Z,AA,AB,AC,AD,AE,AF"));
        QCOMPARE(lab->geometry(), places[n - 1]);
        // Captions are plain text: nothing is taken as markup.
        QCOMPARE(lab->textFormat(), Qt::PlainText);
    }
    // The numbers just outside the range, 0 and 12, give null rather than a neighbouring label.
    QVERIFY(!MainForm->FieldLabel(0));
    QVERIFY(!MainForm->FieldLabel(12));
}

void TestMainForm::hints_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("hint");
    // The sender's row edit and the two recipient edits are expected to show the same hint, so the
    // text is written once.
    const QString row = QStringLiteral("Номер первой строки в базе адресов");
    QTest::newRow("connect") << "SbConnec" << QStringLiteral("Установить связь с Excel'ом");
    QTest::newRow("run") << "SbRun" << QStringLiteral("Выполнить задание");
    // The open button is expected to show the run button's text, not one of its own.
    QTest::newRow("open has the run hint") << "SbOpen" << QStringLiteral("Выполнить задание");
    QTest::newRow("sender row") << "EditSNumbRow" << row;
    QTest::newRow("first recipient") << "EditCntBeg" << row;
    QTest::newRow("last recipient") << "EditCntEnd" << row;
    // An empty hint is a real expectation: pointing at such a control has to clear the hint that
    // was there before.
    QTest::newRow("field label") << "Lab5" << QString();
    QTest::newRow("panel label") << "Label2" << QString();
}

// Moves the pointer from a control with a known hint to the one under test and then to bare
// envelope, reading the status bar after each move.
void TestMainForm::hints()
{
    QFETCH(QString, control);
    QFETCH(QString, hint);
    TSettingsFolder folder;
    TForms forms(true);
    QWidget* widget = nullptr;
    // The data rows carry names because hints_data runs before the forms exist. Members are
    // resolved here, and a name not listed, such as "Lab5", is looked up by object name.
    if (control == "SbConnec") widget = MainForm->SbConnec;
    else if (control == "SbRun") widget = MainForm->SbRun;
    else if (control == "SbOpen") widget = MainForm->SbOpen;
    else if (control == "EditSNumbRow") widget = MainForm->EditSNumbRow;
    else if (control == "EditCntBeg") widget = MainForm->EditCntBeg;
    else if (control == "EditCntEnd") widget = MainForm->EditCntEnd;
    else if (control == "Label2") widget = MainForm->Label2;
    else widget = MainForm->findChild<QWidget*>(control);
    QVERIFY(widget);

    // First somewhere with a hint, so that an empty hint has to replace it.
    PointAt(MainForm->SbConnec);
    // The hint appears only after events have been handled, hence the waiting form of the
    // comparison.
    QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QStringLiteral("Установить связь с Excel'ом"));
    PointAt(widget);
    QTRY_COMPARE(MainForm->StatusBar->currentMessage(), hint);
    QCOMPARE(CurrentHint(), hint);
    // Over the envelope there is none.
    PointAt(MainForm->centralWidget(), QPoint(400, 120));
    // The point (400, 120) lies inside the outline but on no label: field 4 ends at x = 198 and
    // field 5 starts at y = 174.
    QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QString());
    // Hints go to the status bar and not to Qt's tooltip property, which has to stay empty or both
    // would appear.
    QVERIFY(MainForm->SbRun->toolTip().isEmpty());
}

void TestMainForm::hintsFromDialog()
{
    TSettingsFolder folder;
    TForms forms(true);
    QString shown;
    bool answered = false;
    // Queued before SbOpenClick, because that call does not return until the dialog closes. The
    // lambda runs inside the dialog's event loop.
    QTimer::singleShot(0, [&] {
        // A failing check returns from the lambda at once. The guard then still closes the dialog;
        // without it SbOpenClick would wait for ever.
        auto end = qScopeGuard([] { FOpenDialog->done(mrCancel); });
        QVERIFY(QTest::qWaitForWindowExposed(FOpenDialog));
        PointAt(FOpenDialog->SbOut);
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QStringLiteral("Найти  файл"));
        PointAt(FOpenDialog->EditAddr);
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QString());
        // Reached only if the checks above passed. A failure inside the lambda ends just the
        // lambda, so the flag carries the outcome to the test itself.
        answered = true;
    });
    MainForm->SbOpenClick();
    QVERIFY(answered);
}

// Cancelling the files dialog has to leave both sides as they were: the main window's path and
// book, and the text in the dialog's edit.
void TestMainForm::openButtonShowsFilesDialog()
{
    TSettingsFolder folder;
    TForms forms(true);
    MainForm->FAddrPath = QStringLiteral("/data/Адреса.xls");
    MainForm->FAddrBook = QStringLiteral("Адреса");
    // Differs from the main window's path on purpose: a copy in either direction would show in the
    // comparisons at the end.
    FOpenDialog->EditAddr->setText(QStringLiteral("/other/Addr.xls"));
    // Set up before the click, since the dialog is answered from within its own event loop.
    TModalAnswers answers({[](QDialog* d) { static_cast<TFOpenDialog*>(d)->BtnCancel->click(); }});
    QTest::mouseClick(MainForm->SbOpen, Qt::LeftButton);
    QTRY_VERIFY(answers.Done());
    QCOMPARE(answers.Seen, QStringList{QStringLiteral("Открыть файлы")});
    QCOMPARE(MainForm->FAddrPath, QStringLiteral("/data/Адреса.xls"));
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Адреса"));
    QCOMPARE(FOpenDialog->EditAddr->text(), QStringLiteral("/other/Addr.xls"));
}

void TestMainForm::labClick_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("addFirstRow");
    QTest::addColumn<QString>("after");
    QTest::newRow("empty, Да") << "" << true << false << "";
    QTest::newRow("A,C, Да") << "A,C" << true << false << "A,C";
    // Adding a column already in the list is allowed and puts it at the end: "A,C" with A added
    // becomes "A,C,A".
    QTest::newRow("A,C, add, Да") << "A,C" << true << true << "A,C,A";
    // The column is added in the dialog and then dropped by Отмена, so the caption stays "A,C".
    QTest::newRow("A,C, add, Отмена") << "A,C" << false << true << "A,C";
    QTest::newRow("empty, add, Да") << "" << true << true << "A";
}

void TestMainForm::labClick()
{
    QFETCH(QString, caption);
    QFETCH(bool, ok);
    QFETCH(bool, addFirstRow);
    QFETCH(QString, after);
    TSettingsFolder folder;
    TForms forms(true);
    // With an address book named, the click leads straight to the column dialog. Without one the
    // files dialog comes first, as the next test shows.
    MainForm->FAddrBook = QStringLiteral("Адреса");
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("Фамилия"));
    ColumnDialog->AddColumn(QStringLiteral("B"), QStringLiteral("Имя"));
    QLabel* lab = MainForm->FieldLabel(7);
    lab->setText(caption);
    QString listed;
    TModalAnswers answers({[&](QDialog*) {
        // Read before anything is changed, so it shows that the dialog started from the label's
        // caption.
        listed = ColumnDialog->GetChoice();
        if (addFirstRow) {
            // Column A, added first, is in grid row 1, so SbAdd appends "A".
            ColumnDialog->Grid->SetRow(1);
            ColumnDialog->SbAdd->click();
        }
        (ok ? ColumnDialog->BtnOK : ColumnDialog->BtnCancel)->click();
    }});
    QTest::mouseClick(lab, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(answers.Done());
    QCOMPARE(answers.Seen, QStringList{QStringLiteral("Выбор колонок")});
    QCOMPARE(listed, caption);
    QCOMPARE(lab->text(), after);
    // The choice must land in the clicked field alone; the other ten stay empty.
    for (int n = 1; n <= 11; ++n)
        if (n != 7)
            QCOMPARE(MainForm->FieldLabel(n)->text(), QString());
}

void TestMainForm::labClickWithoutAddressBookShowsFilesDialogFirst_data()
{
    QTest::addColumn<bool>("filesOk");
    QTest::newRow("files dialog Да") << true;
    QTest::newRow("files dialog Отмена") << false;
}

void TestMainForm::labClickWithoutAddressBookShowsFilesDialogFirst()
{
    QFETCH(bool, filesOk);
    TSettingsFolder folder;
    TForms forms(true);
    QLabel* lab = MainForm->FieldLabel(1);
    lab->setText(QStringLiteral("B"));
    // One answer for each dialog, in the order they open: first the files dialog, then the column
    // dialog.
    TModalAnswers answers({
        [&](QDialog*) {
            FOpenDialog->EditAddr->setText(QStringLiteral("/work/Адреса.xls"));
            (filesOk ? FOpenDialog->BtnOK : FOpenDialog->BtnCancel)->click();
        },
        [&](QDialog*) {
            // Added to the list behind the "B" taken from the caption, which gives "B,D".
            ColumnDialog->List->addItem(QStringLiteral("D"));
            ColumnDialog->BtnOK->click();
        },
    });
    QTest::mouseClick(lab, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(answers.Done());
    // The column dialog follows whichever way the files dialog was closed.
    QCOMPARE(answers.Seen, (QStringList{QStringLiteral("Открыть файлы"), QStringLiteral("Выбор колонок")}));
    QCOMPARE(lab->text(), QStringLiteral("B,D"));
    // Only Да takes the typed path over, and the book name is its file name without folder and
    // extension: "/work/Адреса.xls" gives "Адреса".
    QCOMPARE(MainForm->FAddrBook, filesOk ? QStringLiteral("Адреса") : QString());
    // Nothing was connected or loaded.
    QCOMPARE(ColumnDialog->Grid->RowCount(), 2);
    QVERIFY(!MainForm->Excel.Connected());
}

// A row gives the field's state, the menu expected for it, the action to choose, and the state
// afterwards.
void TestMainForm::fieldMenu_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("space");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QStringList>("menu");      // the actions as the menu shows them
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("typed");     // into the words dialog; empty: no dialog
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("spaceAfter");
    QTest::addColumn<bool>("ownAfter");
    QTest::addColumn<QStringList>("before");
    // The menu of an untouched field that has parts: the comma join ticked and nothing disabled.
    const QStringList plain{Comma + " (on)", Space, Words, Own, Wrap, CloseUp};
    QTest::newRow("space") << "A,B,C" << false << false << plain << Space << QStringList{} << true << true << false
                           << QStringList{};
    QTest::newRow("comma again") << "A,B,C" << true << false << QStringList{Comma, Space + " (on)", Words, Own, Wrap, CloseUp}
                                 << Comma << QStringList{} << true << false << false << QStringList{};
    QTest::newRow("template text on") << "A" << false << false << plain << Own << QStringList{} << true << false
                                      << true << QStringList{};
    // While the template's text is used, the join and the words are disabled, but the space join
    // keeps its tick. It is in force again once the template text is switched off.
    QTest::newRow("template text off")
        << "A" << true << true
        << QStringList{Comma + " (off)", Space + " (off) (on)", Words + " (off)", Own + " (on)", Wrap, CloseUp} << Own
        << QStringList{} << true << true << false << QStringList{};
    // Words need parts to stand before, so an empty caption disables that action. ChooseFromMenu
    // then closes the menu and nothing changes.
    QTest::newRow("no parts, no words") << "" << false << false << QStringList{Comma + " (on)", Space, Words + " (off)", Own, Wrap, CloseUp}
                                        << Words << QStringList{} << true << false << false << QStringList{};
    // One text for each of the three parts; the first is left empty, so A gets no word before it.
    QTest::newRow("words, Да") << "A,B,C" << false << false << plain << Words << QStringList{"", "д. ", "кв. "} << true
                               << false << false << QStringList{"", "д. ", "кв. "};
    QTest::newRow("words, Отмена") << "A,B,C" << false << false << plain << Words << QStringList{"", "д. ", "кв. "}
                                   << false << false << false << QStringList{};
    QTest::newRow("menu closed") << "A" << false << false << plain << "" << QStringList{} << true << false << false
                                 << QStringList{};
}

void TestMainForm::fieldMenu()
{
    QFETCH(QString, caption);
    QFETCH(bool, space);
    QFETCH(bool, own);
    QFETCH(QStringList, menu);
    QFETCH(QString, action);
    QFETCH(QStringList, typed);
    QFETCH(bool, ok);
    QFETCH(bool, spaceAfter);
    QFETCH(bool, ownAfter);
    QFETCH(QStringList, before);
    TSettingsFolder folder;
    TForms forms(true);
    // Only A and B get headings. Part C has none, and the dialog has to list it by its letter
    // alone, as "3. C".
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("Улица"));
    ColumnDialog->AddColumn(QStringLiteral("B"), QStringLiteral("Дом"));
    QLabel* lab = MainForm->FieldLabel(7);
    lab->setText(caption);
    // Labels count from 1 and FChoices from 0, so field 7 is entry 6. Held by reference, so the
    // checks below see what the menu changed.
    TFieldChoice& choice = MainForm->FChoices[6];
    choice.Join = space ? TFieldChoice::TJoin::Space : TFieldChoice::TJoin::Comma;
    choice.TemplateText = own;

    QStringList parts;
    TModalAnswers answers({[&](QDialog* dialog) {
        auto* words = qobject_cast<TFieldWordsDialog*>(dialog);
        QVERIFY(words);
        for (const QLabel* name : words->Names)
            parts << name->text();
        // The dialog must offer exactly one edit for each part; the loop below would otherwise
        // index past the end of Edits.
        QCOMPARE(words->Edits.size(), typed.size());
        for (int k = 0; k < typed.size(); ++k)
            words->Edits[k]->setText(typed[k]);
        (ok ? words->BtnOK : words->BtnCancel)->click();
    }});
    QCOMPARE(ChooseFromMenu(lab, action), menu);
    // For rows without a dialog the prepared answer has to remain unused, so Done() is expected to
    // be false there.
    QTRY_COMPARE(answers.Done(), !typed.isEmpty());
    if (!typed.isEmpty()) {
        QCOMPARE(answers.Seen, QStringList{QStringLiteral("Слова перед частями")});
        // Each part by its column and the heading the last connect loaded.
        QCOMPARE(parts, (QStringList{"1. A — Улица", "2. B — Дом", "3. C"}));
    }

    QCOMPARE(choice.Join == TFieldChoice::TJoin::Space, spaceAfter);
    QCOMPARE(choice.TemplateText, ownAfter);
    // value(k) gives an empty text past the end of the list, so the slots behind the three typed
    // words are checked to be empty too.
    for (int k = 0; k < FieldParts; ++k)
        QCOMPARE(choice.Before[k], before.value(k));
    QCOMPARE(lab->text(), caption);
    // A field with the template's text says so on the envelope, its caption unchanged.
    if (own != ownAfter)
        QCOMPARE(static_cast<TFieldLabel*>(lab)->Note(), ownAfter ? QStringLiteral("шаблон") : QString());
    // The menu belongs to one field: the other ten choices and the envelope's options keep their
    // defaults.
    for (int i = 0; i < 11; ++i)
        if (i != 6)
            QVERIFY(MainForm->FChoices[i].IsDefault());
    QVERIFY(MainForm->FOptions == TJobOptions{});
}

// A status longer than the bar is shown cut with "…" and in full as the
// bar's tooltip; one that fits has no tooltip.
void TestMainForm::statusReadableInFull()
{
    // Shows first a text too long for the bar and then a short one, and asks for the tooltip each
    // time.
    TSettingsFolder folder;
    TForms forms(true);
    MainForm->show();
    const QString longText = QStringLiteral("Связь установлена для прежних файлов (Адреса → Конверты.xls). Чтобы "
                                            "работать с новыми, закройте LibreOffice Calc и нажмите кнопку связи.");
    MainForm->StatusBar->showMessage(longText);
    QVERIFY(MainForm->StatusBar->Shown().endsWith(QChar(0x2026)));
    // The cut text is measured in the bar's own font; ending in "…" would not by itself prove that
    // it fits.
    QVERIFY(MainForm->StatusBar->fontMetrics().horizontalAdvance(MainForm->StatusBar->Shown())
            <= MainForm->StatusBar->width());
    // A tooltip request sent directly, as Qt does after the pointer has rested, so the test need
    // not wait for that delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(20, 5), MainForm->StatusBar->mapToGlobal(QPoint(20, 5)));
    QApplication::sendEvent(MainForm->StatusBar, &help);
    QTRY_COMPARE(QToolTip::text(), longText);

    MainForm->StatusBar->showMessage(QStringLiteral("Готово"));
    QCOMPARE(MainForm->StatusBar->Shown(), QStringLiteral("Готово"));
    // The same request again: with a text that fits, it has to take down the tooltip still showing
    // from before.
    QApplication::sendEvent(MainForm->StatusBar, &help);
    QTRY_VERIFY(!QToolTip::isVisible());
}

// The whole envelope's lines, offered in every field's menu: on and off,
// shown ticked in any field's menu, the fields' own choices untouched.
void TestMainForm::envelopeLinesInTheFieldMenu_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("closeUp");
    QTest::newRow("wrap from «Кому»") << 5 << Wrap << true << false;
    QTest::newRow("close up from a postcode") << 11 << CloseUp << false << true;
}

void TestMainForm::envelopeLinesInTheFieldMenu()
{
    // Switches an option on in one field's menu, reads it in field 1's and switches it off in
    // field 2's, which shows that the option is shared.
    QFETCH(int, field);
    QFETCH(QString, action);
    QFETCH(bool, wrap);
    QFETCH(bool, closeUp);
    TSettingsFolder folder;
    TForms forms(true);
    ChooseFromMenu(MainForm->FieldLabel(field), action);
    QTRY_COMPARE(MainForm->FOptions.Lines, (TLineOptions{wrap, closeUp}));
    // Opened only to read the ticks: with no text to match, the menu is closed by Escape.
    const QStringList seen = ChooseFromMenu(MainForm->FieldLabel(1), QString());
    // Skips the field's own four actions (two joins, words, template text) and leaves the two for
    // the envelope's lines.
    QCOMPARE(seen.mid(4), (QStringList{Wrap + (wrap ? " (on)" : ""), CloseUp + (closeUp ? " (on)" : "")}));
    ChooseFromMenu(MainForm->FieldLabel(2), action);   // off again
    QTRY_COMPARE(MainForm->FOptions.Lines, TLineOptions{});
    for (const TFieldChoice& choice : MainForm->FChoices)
        QVERIFY(choice.IsDefault());
}

// Removing a column in the column dialog has to move the words behind it along with their columns.
void TestMainForm::columnChoiceKeepsWordsWithTheirColumns()
{
    TSettingsFolder folder;
    TForms forms(true);
    MainForm->FAddrBook = QStringLiteral("Адреса");
    QLabel* lab = MainForm->FieldLabel(7);
    lab->setText(QStringLiteral("F,G,H"));
    // The words go by position: none before F, "д. " before G and "кв. " before H.
    MainForm->FChoices[6].Before = {"", "д. ", "кв. "};
    TModalAnswers answers({[&](QDialog*) {
        ColumnDialog->List->setCurrentRow(1);   // G
        ColumnDialog->SbDel->click();
        ColumnDialog->BtnOK->click();
    }});
    QTest::mouseClick(lab, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(answers.Done());
    QCOMPARE(lab->text(), QStringLiteral("F,H"));
    QCOMPARE(MainForm->FChoices[6].Before[0], QString());
    // H has moved from the third part to the second and brought "кв. " along. G's "д. " is gone
    // and the third slot is empty again, so no word is left without a column.
    QCOMPARE(MainForm->FChoices[6].Before[1], QStringLiteral("кв. "));
    QCOMPARE(MainForm->FChoices[6].Before[2], QString());
}

// The moc file is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
MW_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
