// The files dialog: defaults at creation, the file choosers, "Да" and "Отмена".
#include "FormsFixture.h"

#include "vcl/Controls.h"
#include "vcl/Hints.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

namespace {
// Answers the file choosers from a script and records what they were asked.
class TFakeChooser : public TFileChooser
{
public:
    // Both kinds of chooser take from the same queue and are recorded alike, so the script has to
    // list its answers in the order of the clicks, whichever button is pressed.
    std::optional<QString> Open(QWidget*, const TFileChoice& choice) override { return Answer(choice); }
    std::optional<QString> Save(QWidget*, const TFileChoice& choice) override { return Answer(choice); }

    // Used up from the front. A std::nullopt in the list stands for a chooser that the user
    // cancelled.
    QList<std::optional<QString>> Answers;
    QList<TFileChoice> Asked;

private:
    std::optional<QString> Answer(const TFileChoice& choice)
    {
        // Recorded before the answer is looked up, so a call beyond the script still counts in
        // Asked. Such a call is answered as cancelled.
        Asked << choice;
        return Answers.isEmpty() ? std::nullopt : Answers.takeFirst();
    }
};

TFakeChooser* InstallChooser()
{
    auto chooser = std::make_unique<TFakeChooser>();
    // Taken before the move, which leaves the unique_ptr empty. The dialog owns the chooser from
    // then on, so the returned pointer must not be deleted or used after the forms are freed.
    TFakeChooser* raw = chooser.get();
    FOpenDialog->SetFileChooser(std::move(chooser));
    return raw;
}

// The current directory in the form the dialog uses: native separators and one at the end, so that
// a file name can be appended directly.
QString CurrentDir()
{
    return QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator();
}
} // namespace

// Tests that need the forms create a TSettingsFolder and then a TForms as locals. The order
// matters: the forms read the store when created, and being destroyed in reverse they are freed
// before the folder is given up. The tests of plain functions and filter texts need neither.
class TestFOpenDlg : public QObject
{
    Q_OBJECT

private slots:
    void fullPathOf();
    void layout();
    void defaultsAtFirstStart();
    void storedTemplatePathIsShownAsStored();
    void outputPathOf_data();
    void outputPathOf();
    void saveChooserProposesTheDefaultEveryTime();
    void openChooserProposesItsOwnFile();
    void choosersOpenInTheFilesFolder_data();
    void choosersOpenInTheFilesFolder();
    void filters_data();
    void filters();
    void qtChooserSpeaksRussian();
    void okCopiesSixFields();
    void okWithEmptyBoxes();
    void cancelAndCloseBoxTouchNothing_data();
    void cancelAndCloseBoxTouchNothing();
    void enterAndEscAreNotBound();
};

void TestFOpenDlg::fullPathOf()
{
    // The backslash form must be understood on every platform, and both forms give the directory
    // with its separator at the end.
    QCOMPARE(FullPathOf(QStringLiteral(".\\")), CurrentDir());
    QCOMPARE(FullPathOf(QStringLiteral("./")), CurrentDir());
}

void TestFOpenDlg::layout()
{
    TSettingsFolder folder;
    TForms forms;
    QCOMPARE(FOpenDialog->windowTitle(), QStringLiteral("Открыть файлы"));
    QCOMPARE(FOpenDialog->size(), QSize(274, 222));
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(FOpenDialog->minimumSize(), FOpenDialog->maximumSize());
    QCOMPARE(FOpenDialog->EditPattern->geometry(), QRect(9, 32, 256, 21));
    QCOMPARE(FOpenDialog->EditAddr->geometry(), QRect(7, 88, 256, 21));
    QCOMPARE(FOpenDialog->EditOut->geometry(), QRect(8, 143, 256, 21));
    QCOMPARE(FOpenDialog->BtnOK->text(), QStringLiteral("Да"));
    QCOMPARE(FOpenDialog->BtnOK->geometry(), QRect(52, 184, 79, 25));
    QCOMPARE(FOpenDialog->BtnCancel->text(), QStringLiteral("Отмена"));
    QCOMPARE(FOpenDialog->BtnCancel->geometry(), QRect(141, 184, 78, 25));
    QCOMPARE(FOpenDialog->Label1->text(), QStringLiteral("Шаблон"));
    QCOMPARE(FOpenDialog->Label11->text(), QStringLiteral("Адреса"));
    QCOMPARE(FOpenDialog->Label2->text(), QStringLiteral("Выходной"));
    // The casts give the braced list a single element type to loop over. The hint is compared
    // exactly, with its two blanks.
    for (QWidget* b : {static_cast<QWidget*>(FOpenDialog->SbPattern), static_cast<QWidget*>(FOpenDialog->SbAddr),
                       static_cast<QWidget*>(FOpenDialog->SbOut)})
        QCOMPARE(HintOf(b), QStringLiteral("Найти  файл"));
    // Tab order: the template, the address book, "Да", "Отмена", the output.
    QCOMPARE(NextTabStop(FOpenDialog->EditPattern), FOpenDialog->EditAddr);
    QCOMPARE(NextTabStop(FOpenDialog->EditAddr), FOpenDialog->BtnOK);
    QCOMPARE(NextTabStop(FOpenDialog->BtnOK), FOpenDialog->BtnCancel);
    // The output box comes last, although it stands above the buttons.
    QCOMPARE(NextTabStop(FOpenDialog->BtnCancel), FOpenDialog->EditOut);
}

void TestFOpenDlg::defaultsAtFirstStart()
{
    TSettingsFolder folder;
    TForms forms;
    QCOMPARE(FOpenDialog->EditPattern->text(), CurrentDir() + QStringLiteral("Шаблон конверта.xls"));
    QCOMPARE(FOpenDialog->EditAddr->text(), QString());
    QCOMPARE(FOpenDialog->EditOut->text(), QString());
    // The book name is already derived from the default path, while the path field stays empty
    // until "Да" copies the box into it.
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Шаблон конверта"));
    QCOMPARE(MainForm->FPatternPath, QString());
}

void TestFOpenDlg::storedTemplatePathIsShownAsStored()
{
    TSettingsFolder folder;
    {
        // The inner block writes the value and closes this QSettings before the forms are created,
        // as they read the path at that moment.
        auto store = folder.Store();
        store->setValue("Pattern", QStringLiteral("D:\\Forms\\Конверт.v2.xls"));
        store->sync();
    }
    TForms forms;
    QCOMPARE(FOpenDialog->EditPattern->text(), QStringLiteral("D:\\Forms\\Конверт.v2.xls"));
    // The book name ends at the first dot of the file name, so ".v2" goes along with ".xls". The
    // backslashes count as folder separators on every platform.
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Конверт"));
}

void TestFOpenDlg::outputPathOf_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("output");
    // The name is cut at its first dot and then given the extension: "Out.final.xls" becomes "Out"
    // plus ".xls".
    QTest::newRow("two dots") << "C:\\Work\\Out.final.xls" << "C:\\Work\\Out.xls";
    QTest::newRow("other extension") << "C:\\Work\\Out.txt" << "C:\\Work\\Out.xls";
    QTest::newRow("no dot") << "C:\\Work\\Конверты" << "C:\\Work\\Конверты.xls";
    // Cutting at the first dot would leave no name, so the whole ".xls" is taken as the name and
    // the extension is added after it.
    QTest::newRow("nothing before the dot") << "C:\\Work\\.xls" << "C:\\Work\\.xls.xls";
    QTest::newRow("already .xls") << "C:\\Work\\Выходные конверты.xls" << "C:\\Work\\Выходные конверты.xls";
    // Only dots after the last separator count; the one in "Old.dir" must not cut the path.
    QTest::newRow("dot in the folder") << "C:\\Old.dir\\Out" << "C:\\Old.dir\\Out.xls";
    // The colon ends the folder part too, so the name here is "Out.txt".
    QTest::newRow("drive only") << "D:Out.txt" << "D:Out.xls";
    QTest::newRow("unix") << "/home/u/out.txt" << "/home/u/out.xls";
    // The cut is made at the first dot, but the extension is read after the last one: "out" plus
    // ".xlsx".
    QTest::newRow(".xlsx kept") << "/home/u/out.final.xlsx" << "/home/u/out.xlsx";
    QTest::newRow(".ods kept") << "C:\\Work\\Out.ods" << "C:\\Work\\Out.ods";
    // An output extension is recognised in either case and written in lower case.
    QTest::newRow(".pdf kept, lower case") << "/home/u/Конверты.PDF" << "/home/u/Конверты.pdf";
    // Address books may be .csv, outputs may not, so the extension is replaced like an unknown
    // one.
    QTest::newRow(".csv is no output") << "/home/u/out.csv" << "/home/u/out.xls";
    // Even an extension that is otherwise kept does not help a name with nothing before the dot:
    // it gets ".xls" as in the row above for ".xls".
    QTest::newRow("no book name") << "/home/u/.xlsx" << "/home/u/.xlsx.xls";
}

void TestFOpenDlg::outputPathOf()
{
    QFETCH(QString, chosen);
    QFETCH(QString, output);
    QCOMPARE(OutputPathOf(chosen), output);
}

void TestFOpenDlg::saveChooserProposesTheDefaultEveryTime()
{
    TSettingsFolder folder;
    TForms forms;
    TFakeChooser* chooser = InstallChooser();
    // One choice and then a cancel. The chosen name has two dots, to show that the result goes
    // through the rule of OutputPathOf before it reaches the box.
    chooser->Answers = {QStringLiteral("/data/Out.final.xls"), std::nullopt};
    // An old path in the box, which must not turn up as the proposed file name.
    FOpenDialog->EditOut->setText(QStringLiteral("/old/Old.xls"));
    QTest::mouseClick(FOpenDialog->SbOut, Qt::LeftButton);
    QCOMPARE(FOpenDialog->EditOut->text(), QStringLiteral("/data/Out.xls"));
    // Cancelled: unchanged. The proposal is the default again, not the last choice.
    FOpenDialog->SbOutClick();
    QCOMPARE(FOpenDialog->EditOut->text(), QStringLiteral("/data/Out.xls"));
    QCOMPARE(chooser->Asked.size(), 2);
    for (const TFileChoice& asked : chooser->Asked) {
        QCOMPARE(asked.FileName, CurrentDir() + QStringLiteral("Выходные конверты.xls"));
        // The folders /old and /data are not there, so they are passed over, and the template's
        // default path leads to the current directory.
        QCOMPARE(asked.InitialDir, CurrentDir());
        QCOMPARE(asked.Filter, TFOpenDialog::OutFilter);
    }
}

// Each open chooser proposes its own box's file, never the file another
// box holds or last chose.
void TestFOpenDlg::openChooserProposesItsOwnFile()
{
    TSettingsFolder folder;
    TForms forms;
    TFakeChooser* chooser = InstallChooser();
    // In the order of the clicks below: the template, the addresses, then a cancel.
    chooser->Answers = {QStringLiteral("/data/Шаблон.xls"), QStringLiteral("/data/Адреса.xls"), std::nullopt};
    // Kept before the first click replaces it, to compare with what that first chooser was
    // offered.
    const QString pattern = FOpenDialog->EditPattern->text();
    QTest::mouseClick(FOpenDialog->SbPattern, Qt::LeftButton);
    QCOMPARE(FOpenDialog->EditPattern->text(), QStringLiteral("/data/Шаблон.xls"));
    QTest::mouseClick(FOpenDialog->SbAddr, Qt::LeftButton);
    QCOMPARE(FOpenDialog->EditAddr->text(), QStringLiteral("/data/Адреса.xls"));
    FOpenDialog->SbPatternClick();   // cancelled
    QCOMPARE(FOpenDialog->EditPattern->text(), QStringLiteral("/data/Шаблон.xls"));
    QCOMPARE(chooser->Asked.size(), 3);
    QCOMPARE(chooser->Asked[0].FileName, pattern);
    QCOMPARE(chooser->Asked[1].FileName, QString());   // not the template chosen just before
    // The proposal is read from the box at each click, so it is now the file chosen the first
    // time.
    QCOMPARE(chooser->Asked[2].FileName, QStringLiteral("/data/Шаблон.xls"));
    QCOMPARE(chooser->Asked[0].InitialDir, CurrentDir());
    QCOMPARE(chooser->Asked[0].Filter, TFOpenDialog::PatternFilter);
    QCOMPARE(chooser->Asked[1].Filter, TFOpenDialog::AddrFilter);
}

// Each chooser opens in the folder of its own box's path, else in that of
// the other boxes' paths (template, addresses, output), else in the current
// directory; a folder that does not exist is passed over.
void TestFOpenDlg::choosersOpenInTheFilesFolder_data()
{
    QTest::addColumn<QString>("button");     // Pattern, Addr or Out
    QTest::addColumn<QStringList>("boxes");  // template, addresses, output; "<a>" and "<b>" are folders
    QTest::addColumn<QString>("folder");     // "<a>", "<b>" or "." for the current directory
    QTest::newRow("addresses in their own folder") << "Addr" << QStringList{"<a>/Ш.xls", "<b>/А.xlsx", ""} << "<b>";
    // The own box is empty, so the first of the others with an existing folder decides.
    QTest::newRow("addresses beside the template") << "Addr" << QStringList{"<a>/Ш.xls", "", ""} << "<a>";
    QTest::newRow("output beside the addresses") << "Out" << QStringList{"", "<b>/А.xlsx", ""} << "<b>";
    // The own folder wins, even though both other boxes point to another one.
    QTest::newRow("output in its own folder") << "Out" << QStringList{"<a>/Ш.xls", "<a>/А.xls", "<b>/К.pdf"} << "<b>";
    // The template's own folder does not exist and the address box is empty, so the search gets as
    // far as the output box.
    QTest::newRow("own folder gone") << "Pattern" << QStringList{"/nowhere/Ш.xls", "", "<b>/К.xls"} << "<b>";
    QTest::newRow("nothing known") << "Out" << QStringList{"", "", ""} << ".";
}

void TestFOpenDlg::choosersOpenInTheFilesFolder()
{
    QFETCH(QString, button);
    QFETCH(QStringList, boxes);
    QFETCH(QString, folder);
    TSettingsFolder settings;
    TForms forms;
    // Real folders, since one that does not exist would be passed over.
    QTemporaryDir a, b;
    // The text is taken by value because replace() changes the string it is called on.
    const auto place = [&](QString text) {
        return text.replace("<a>", a.path()).replace("<b>", b.path());
    };
    TFakeChooser* chooser = InstallChooser();
    // Cancelling is enough: the test looks only at what the chooser was asked.
    chooser->Answers = {std::nullopt};
    FOpenDialog->EditPattern->setText(place(boxes[0]));
    FOpenDialog->EditAddr->setText(place(boxes[1]));
    FOpenDialog->EditOut->setText(place(boxes[2]));
    if (button == "Pattern")
        FOpenDialog->SbPatternClick();
    else if (button == "Addr")
        FOpenDialog->SbAddrClick();
    else
        FOpenDialog->SbOutClick();
    QCOMPARE(chooser->Asked.size(), 1);
    // The folder is passed with a separator at the end, as CurrentDir() also returns it.
    const QString expected = folder == "." ? CurrentDir() : place(folder) + QDir::separator();
    QCOMPARE(chooser->Asked[0].InitialDir, expected);
    // Only the output chooser builds its proposal from the folder and a fixed name; the open
    // choosers propose the text of their box.
    if (button == "Out")
        QCOMPARE(chooser->Asked[0].FileName, expected + QStringLiteral("Выходные конверты.xls"));
}

void TestFOpenDlg::filters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("entries");
    const QString xls = QStringLiteral("Exel Files (*.xls)");
    const QString xlsx = QStringLiteral("Книги Excel 2007+ (*.xlsx)");
    const QString ods = QStringLiteral("Книги OpenDocument (*.ods)");
    const QString any = QStringLiteral("Все файлы (*)");
    // The first entry shows every file the box takes; the classic one stays.
    QTest::newRow("template") << TFOpenDialog::PatternFilter
                              << QStringList{QStringLiteral("Все книги (*.xls *.xlsx *.ods)"), xls, xlsx, ods, any};
    // Only the address book may be a .csv file; the template list has no such entry.
    QTest::newRow("addresses") << TFOpenDialog::AddrFilter
                               << QStringList{QStringLiteral("Все книги (*.xls *.xlsx *.ods *.csv)"), xls, xlsx, ods,
                                              QStringLiteral("Текст CSV (*.csv)"), any};
    // The extensions listed here are the ones that OutputPathOf keeps.
    QTest::newRow("output") << TFOpenDialog::OutFilter
                            << QStringList{QStringLiteral("Все выходные файлы (*.xls *.xlsx *.ods *.pdf)"), xls, xlsx,
                                           ods, QStringLiteral("Документ PDF (*.pdf)"), any};
}

void TestFOpenDlg::filters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, entries);
    // Qt separates the entries of a filter text with ";;". Comparing the split list checks the
    // order as well as the wording.
    QCOMPARE(filter.split(QStringLiteral(";;")), entries);
}

// Qt's own dialog, as the choosers show it: Russian buttons and the chosen
// entry's extension for a name typed without one.
void TestFOpenDlg::qtChooserSpeaksRussian()
{
    QTemporaryDir dir;
    auto chooser = MakeQtFileChooser();
    std::optional<QString> chosen;
    QString cancelText;
    // Save() blocks in the dialog's own event loop, so the clicks are queued before the call.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The buttons can be found as child widgets only because the chooser shows Qt's dialog and
        // not the platform's.
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
        dialog->selectNameFilter(QStringLiteral("Книги OpenDocument (*.ods)"));
        // Selecting the entry from code does not send this signal, which Qt keeps for a choice by
        // the user. Sending it by hand lets the chooser switch to the extension ".ods".
        emit dialog->filterSelected(dialog->selectedNameFilter());
        // The object name Qt itself gives to the file name box.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("Конверты"));
        buttons->button(QDialogButtonBox::Save)->click();
    });
    chosen = chooser->Save(nullptr, {TFOpenDialog::OutFilter, dir.path(), QString()});
    QCOMPARE(cancelText, QStringLiteral("Отмена"));
    QVERIFY(chosen);
    // The name was typed without an extension, so ".ods" comes from the selected entry.
    QCOMPARE(*chosen, QDir::toNativeSeparators(dir.filePath(QStringLiteral("Конверты.ods"))));
}

void TestFOpenDlg::okCopiesSixFields()
{
    TSettingsFolder folder;
    TForms forms;
    FOpenDialog->EditPattern->setText(QStringLiteral("C:\\Work\\Шаблон конверта.xls"));
    FOpenDialog->EditAddr->setText(QStringLiteral("C:\\Work\\Адреса.xls"));
    FOpenDialog->EditOut->setText(QStringLiteral("C:\\Work\\Addr"));   // no "."
    int result = -1;
    // Queued before exec(), which returns only once the button has ended the dialog.
    QTimer::singleShot(0, [] { FOpenDialog->BtnOK->click(); });
    result = FOpenDialog->exec();
    QCOMPARE(result, mrOk);
    QCOMPARE(MainForm->FPatternPath, QStringLiteral("C:\\Work\\Шаблон конверта.xls"));
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Шаблон конверта"));
    QCOMPARE(MainForm->FAddrPath, QStringLiteral("C:\\Work\\Адреса.xls"));
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Адреса"));
    // "Да" copies the text as it stands: the extension is added when a file is chosen, not here.
    QCOMPARE(MainForm->FOutPath, QStringLiteral("C:\\Work\\Addr"));
    // The book name is the part before the first dot. Without a dot there is none, and the field
    // is empty.
    QCOMPARE(MainForm->FOutBook, QString());
}

void TestFOpenDlg::okWithEmptyBoxes()
{
    TSettingsFolder folder;
    TForms forms;
    // Filled beforehand, to show that empty boxes overwrite old values and do not leave them in
    // place.
    MainForm->FAddrPath = QStringLiteral("x.xls");
    MainForm->FAddrBook = QStringLiteral("x");
    // This box alone needs clearing, as it starts with the default template path while the other
    // two start empty.
    FOpenDialog->EditPattern->clear();
    QTimer::singleShot(0, [] { FOpenDialog->BtnOK->click(); });
    QCOMPARE(FOpenDialog->exec(), mrOk);
    for (const QString* field : {&MainForm->FPatternPath, &MainForm->FPatternBook, &MainForm->FAddrPath,
                                 &MainForm->FAddrBook, &MainForm->FOutPath, &MainForm->FOutBook})
        QCOMPARE(*field, QString());
}

void TestFOpenDlg::cancelAndCloseBoxTouchNothing_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Отмена") << false;
    QTest::newRow("close box") << true;
}

void TestFOpenDlg::cancelAndCloseBoxTouchNothing()
{
    QFETCH(bool, closeBox);
    TSettingsFolder folder;
    TForms forms;
    MainForm->FAddrPath = QStringLiteral("/a/Old.xls");
    MainForm->FAddrBook = QStringLiteral("Old");
    QTimer::singleShot(0, [closeBox] {
        // Changed while the dialog is open, so that a wrongly copied field would show "New" in
        // place of "Old".
        FOpenDialog->EditAddr->setText(QStringLiteral("/a/New.xls"));
        if (closeBox)
            FOpenDialog->close();
        else
            FOpenDialog->BtnCancel->click();
    });
    QCOMPARE(FOpenDialog->exec(), mrCancel);
    QCOMPARE(MainForm->FAddrPath, QStringLiteral("/a/Old.xls"));
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Old"));
    // The template box holds its default path, so this field would be filled if anything had been
    // copied.
    QCOMPARE(MainForm->FPatternPath, QString());
    // The edit box keeps the new text for the next showing.
    QCOMPARE(FOpenDialog->EditAddr->text(), QStringLiteral("/a/New.xls"));
}

void TestFOpenDlg::enterAndEscAreNotBound()
{
    TSettingsFolder folder;
    TForms forms;
    // With both properties off, the dialog has no button for Return or Enter to press.
    QVERIFY(!FOpenDialog->BtnOK->autoDefault() && !FOpenDialog->BtnOK->isDefault());
    QVERIFY(!FOpenDialog->BtnCancel->autoDefault() && !FOpenDialog->BtnCancel->isDefault());
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        FOpenDialog->BtnOK->setFocus();
        QTest::keyClick(FOpenDialog->EditAddr, Qt::Key_Return);
        QTest::keyClick(FOpenDialog->BtnOK, Qt::Key_Enter);
        QTest::keyClick(FOpenDialog, Qt::Key_Escape);
        QTest::keyClick(FOpenDialog->EditPattern, Qt::Key_Escape);
        // Noted before BtnCancel ends the dialog. An Escape that closed it would also give
        // mrCancel, so the result alone could not tell the two apart.
        stillOpen = FOpenDialog->isVisible();
        FOpenDialog->BtnCancel->click();
    });
    QCOMPARE(FOpenDialog->exec(), mrCancel);
    QVERIFY(stillOpen);
    // Had Enter pressed BtnOK, the default template path would have been copied here.
    QCOMPARE(MainForm->FPatternPath, QString());
}

MW_TEST_MAIN(TestFOpenDlg)
#include "tst_fopendlg.moc"
