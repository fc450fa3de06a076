// Connect and run in the real main window, headless, over the stand-in.
#include "../forms/FormsFixture.h"
#include "job/OutputFile.h"
#include "mapping/Plural.h"
#include "app/Preview.h"

#include <QMenu>

#include "vcl/Aligrid.h"
#include "vcl/Controls.h"
#include "vcl/ModalResult.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString AddrPath = QStringLiteral("/w/Адреса.xls");
const QString PatternPath = QStringLiteral("/w/Шаблон.xls");

// Address rows 1..6: column A "r<row>a", B "r<row>b", C "r<row>c"; headings in row 1.
TStandInCells AddressCells()
{
    TStandInCells cells{{{1, 1}, "Фамилия"}, {{1, 2}, "Город"}, {{1, 3}, "Индекс"}};
    for (int row = 2; row <= 6; ++row)
        for (int column = 1; column <= 3; ++column)
            cells.insert({row, column}, QString("r%1%2").arg(row).arg(QChar(u'a' + column - 1)));
    return cells;
}

// The envelope block: printed captions the run never writes, and old values
// in the cells it does.
TStandInCells PatternCells()
{
    return {{{1, 1}, "От кого"}, {{5, 1}, "Кому"}, {{13, 4}, "конец"}, {{6, 6}, "старое"}, {{12, 5}, "000000"}};
}

QString Put(int row, int column)
{
    return QString("[FORMULA(\"%3\";\"R%1C%2\")]").arg(row).arg(column);
}

// The log entries of one command and its wait, one read and its wait, one write and its wait.
QStringList Cmd(const QString& command) { return {command, "status"}; }
QStringList Read(int row, int column) { return {"[SELECT(\"R1C1\")]", QString("cell R%1C%2").arg(row).arg(column), "status"}; }
QStringList Write(int row, int column, const QString& text) { return {Put(row, column).arg(text), "status"}; }

} // namespace

class TestJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TSettingsFolder> settings_;
    std::unique_ptr<TErrorBoxes> errors_;
    std::unique_ptr<TForms> forms_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> data_;   // holds the desktop trash of a test, never the user's
    TStandIn* standIn_ = nullptr;
    QString outPath_;

    // The workbooks as the files dialog would have named them.
    void NameBooks(bool known = true)
    {
        FOpenDialog->EditAddr->setText(AddrPath);
        FOpenDialog->EditPattern->setText(PatternPath);
        FOpenDialog->EditOut->setText(outPath_);
        if (!known)
            return;
        MainForm->FAddrPath = AddrPath;
        MainForm->FAddrBook = "Адреса";
        MainForm->FPatternPath = PatternPath;
        MainForm->FPatternBook = "Шаблон";
        MainForm->FOutPath = outPath_;
        MainForm->FOutBook = "Конверты";
    }

    // A click delivered as an event, so a handler's error reaches the error box.
    void Click(TSpeedButton* button)
    {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    }

    void Connect()
    {
        NameBooks();
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        standIn_->Log.clear();
    }

    void SetRows(const QString& first, const QString& last, const QString& sender)
    {
        MainForm->EditCntBeg->setText(first);
        MainForm->EditCntEnd->setText(last);
        MainForm->EditSNumbRow->setText(sender);
    }

    void SetCaptions(const QStringList& captions)
    {
        for (int i = 0; i < 11; ++i)
            MainForm->FieldLabel(i + 1)->setText(captions.value(i));
    }

    QString Out(const QString& a1) const { return standIn_->At("Конверты", a1); }

    QString Trashed(const QString& name) const { return data_->filePath("Trash/files/" + name); }

    static void WriteFile(const QString& path, const QByteArray& content = "earlier")
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray Content(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Whether another job (a batch run, say) could take the output now.
    bool OutputFree() const
    {
        try {
            const TOutputClaim other(outPath_);
        } catch (const Exception&) {
            return false;
        }
        return true;
    }

    // The fields of a job as the captions Lab1 .. Lab11 list them.
    static std::array<TFieldColumns, 11> Fields(const QStringList& captions)
    {
        std::array<TFieldColumns, 11> fields{};
        for (int i = 0; i < 11; ++i)
            ParseFieldColumns(fields[i], captions.value(i));
        return fields;
    }

    static QStringList Lines(const QList<TRemark>& remarks)
    {
        QStringList lines;
        for (const TRemark& remark : remarks)
            lines << RemarkLine(remark);
        return lines;
    }

    static const QString AgainLine;

private slots:
    void init()
    {
        settings_ = std::make_unique<TSettingsFolder>();
        errors_ = std::make_unique<TErrorBoxes>();
        forms_ = std::make_unique<TForms>(true);
        dir_ = std::make_unique<QTemporaryDir>();
        data_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_->path()));
        standIn_ = forms_->StandIn;
        standIn_->Files[AddrPath] = AddressCells();
        standIn_->Files[PatternPath] = PatternCells();
        outPath_ = dir_->filePath("Конверты.xls");
        MainForm->Excel.RequestTimeout = 5ms;
        MainForm->Excel.PacingInterval = 0ms;
    }
    void cleanup()
    {
        forms_.reset();
        errors_.reset();
        settings_.reset();
        dir_.reset();
        data_.reset();
    }

    void connectSequence()
    {
        NameBooks();
        WriteFile(outPath_);
        standIn_->NoReplyFor(1, 5);
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        // The earlier output stays at its path until a run stores envelopes there.
        QCOMPARE(Content(outPath_), QByteArray("earlier"));
        QVERIFY(!QFile::exists(Trashed("Конверты.xls")));

        QStringList expected{"connect Excel", "status"};
        expected << Cmd("[OPEN(\"" + AddrPath + "\")]") << Cmd("[OPEN(\"" + PatternPath + "\")]")
                 << Cmd("[ACTIVATE(\"Шаблон\")]") << "release " + outPath_
                 << Cmd("[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]") << Cmd("[ACTIVATE(\"Адреса\")]");
        for (int c = 1; c <= 100; ++c)
            expected << "[SELECT(\"R1C1\")]" << QString("cell R1C%1").arg(c);   // no wait between reads
        QCOMPARE(standIn_->Log, expected);

        // The template became the output workbook; its file is unchanged.
        QCOMPARE(standIn_->Files.value(outPath_), PatternCells());
        QVERIFY(standIn_->Book("Конверты"));
        QVERIFY(!standIn_->Book("Шаблон"));

        TStringAlignGrid* grid = ColumnDialog->Grid;
        QCOMPARE(grid->RowCount(), 102);   // heading row, 100 columns, the empty last row
        const QStringList letters{"A", "B", "C", "D", "E", "Z", "AA", "CV"};
        const QList<int> rows{1, 2, 3, 4, 5, 26, 27, 100};
        const QStringList headings{"Фамилия", "Город", "Индекс", "", TExcel::NoReply, "", "", ""};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(grid->Cells(0, rows[i]), letters[i]);
            QCOMPARE(grid->Cells(1, rows[i]), headings[i]);
        }

        // Connected: a further press does nothing at all, and the output is this job's.
        standIn_->Log.clear();
        Click(MainForm->SbConnec);
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(grid->RowCount(), 102);
        QVERIFY(!OutputFree());

        // After the spreadsheet went away, a new set-up appends another 100 rows.
        standIn_->Disconnect();
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(grid->RowCount(), 202);
        QCOMPARE(grid->Cells(0, 101), QString("A"));
        QCOMPARE(grid->Cells(1, 101), QString("Фамилия"));
    }

    // No address book known: the files dialog comes first.
    void connectWithFilesDialog()
    {
        NameBooks(false);
        TModalAnswers cancel({[](QDialog* dialog) { static_cast<TFOpenDialog*>(dialog)->BtnCancel->click(); }});
        Click(MainForm->SbConnec);
        QVERIFY(cancel.Done());
        QCOMPARE(standIn_->Log, QStringList());
        QVERIFY(!MainForm->Excel.Connected());

        TModalAnswers ok({[](QDialog* dialog) { static_cast<TFOpenDialog*>(dialog)->BtnOK->click(); }});
        Click(MainForm->SbConnec);
        QVERIFY(ok.Done());
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(MainForm->FAddrBook, QString("Адреса"));
        QCOMPARE(standIn_->Commands().mid(0, 5),
                 (QStringList{"[OPEN(\"" + AddrPath + "\")]", "[OPEN(\"" + PatternPath + "\")]",
                              "[ACTIVATE(\"Шаблон\")]", "[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]",
                              "[ACTIVATE(\"Адреса\")]"}));
        QCOMPARE(ColumnDialog->Grid->RowCount(), 102);
    }

    // Errors end the handler, reach the error box, and the program goes on.
    void connectErrors()
    {
        NameBooks();
        standIn_->FailStart = true;
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList{"Excel cannot be lunched\rstandin-calc."});
        QVERIFY(!MainForm->Excel.Connected());
        QVERIFY(OutputFree());   // a failed connect holds no output against other jobs

        // The template cannot be read: the address book stays open, the link
        // connected, the grid unchanged, and a further press does nothing.
        errors_->Texts.clear();
        standIn_->FailStart = false;
        standIn_->UnreadablePaths << PatternPath;
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList{"\"[OPEN(\"" + PatternPath + "\")]\" not accepted by Excel\ncannot read "
                                             + PatternPath + "." + AgainLine});
        QVERIFY(MainForm->Excel.Connected());
        QVERIFY(standIn_->Book("Адреса"));
        QCOMPARE(ColumnDialog->Grid->RowCount(), 2);
        QVERIFY(!standIn_->Commands().contains("[ACTIVATE(\"Шаблон\")]"));
        QVERIFY(OutputFree());
        const int logged = standIn_->Log.size();
        Click(MainForm->SbConnec);
        QCOMPARE(standIn_->Log.size(), logged);
    }

    void runBeforeConnect()
    {
        NameBooks();
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList{"Excel not connected."});
        QCOMPARE(standIn_->Log, QStringList());
    }

    // Rows 3..5 with sender row 1: the exact traffic and the cells.
    void runTraffic()
    {
        Connect();
        SetRows("3", "5", "1");
        // Lab1 A, Lab4 B; Lab5 A, Lab11 B and C; the other fields empty.
        SetCaptions({"A", "", "", "B", "A", "", "", "", "", "", "B,C"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());

        const QString addr = "[ACTIVATE(\"Адреса\")]", out = "[ACTIVATE(\"Конверты\")]";
        QStringList expected;
        expected << Cmd(addr) << Read(1, 1) << Read(1, 2) << Cmd(out) << Write(1, 2, "Фамилия") << Write(2, 2, "")
                 << Write(3, 2, "") << Write(4, 3, "Город");
        for (int j = 3, b = 1; j <= 5; ++j, b += 13) {
            if (j > 3)
                expected << Cmd(out) << Cmd("[SELECT(\"R1:R13\")]") << Cmd("[COPY(\"R1:R13\")]")
                         << Cmd(QString("[PASTE(\"R%1C1\")]").arg(b));
            expected << Cmd(addr) << Read(j, 1) << Read(j, 2) << Read(j, 3) << Cmd(out);
            expected << Write(b + 5, 6, QString("r%1a").arg(j));
            for (int k = 1; k < 6; ++k)
                expected << Write(b + 5 + k, 6, "");
            expected << Write(b + 11, 5, QString("r%1b, r%1c").arg(j));
            // The office carries out the three in one batch.
            if (j == 5)
                expected << "status";
        }
        expected << Cmd("[SAVE()]");
        QCOMPARE(standIn_->Log, expected);

        // Sender in B1..B3 and C4, recipients in F6..F11 and E12 of each block.
        QCOMPARE(Out("B1"), QString("Фамилия"));
        QCOMPARE(Out("C4"), QString("Город"));
        const QStringList blocks{"6", "19", "32"};
        for (int k = 0; k < 3; ++k) {
            const int b = 1 + 13 * k;
            QCOMPARE(Out(QString("F%1").arg(b + 5)), QString("r%1a").arg(k + 3));
            QCOMPARE(Out(QString("F%1").arg(b + 6)), QString());
            QCOMPARE(Out(QString("E%1").arg(b + 11)), QString("r%1b, r%1c").arg(k + 3));
            // What the copy of the first block brought along.
            QCOMPARE(Out(QString("A%1").arg(b)), QString("От кого"));
            QCOMPARE(Out(QString("A%1").arg(b + 4)), QString("Кому"));
            QCOMPARE(Out(QString("D%1").arg(b + 12)), QString("конец"));
            QCOMPARE(Out(QString("B%1").arg(b)), QString("Фамилия"));
        }
        QCOMPARE(Out("F45"), QString());
        // Saved: the envelopes are on disk.
        QCOMPARE(standIn_->Files.value(outPath_), standIn_->Book("Конверты")->Cells);
        QCOMPARE(FieldValues[6], QString("r5b, r5c"));
        QCOMPARE(MainForm->FCntBeg, 3);
        QCOMPARE(MainForm->FCntEnd, 5);
        QCOMPARE(MainForm->FFields[10].Count, 2);
    }

    // A space join and fixed words change only the texts; a field with the
    // template's text is neither read nor written, so the template's cell
    // stays in every block.
    void runWithFieldChoices()
    {
        standIn_->Files[AddrPath].remove({4, 2});   // row 4 without a town: no "г."
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "B", "", "", "A,B,C", "", "", "", "", "", "C"});
        MainForm->FChoices[0].TemplateText = true;
        MainForm->FChoices[4].Join = TFieldChoice::TJoin::Space;
        MainForm->FChoices[4].Before = {"", "г. ", "инд. "};
        MainForm->FChoices[10].TemplateText = true;
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());

        const QString addr = "[ACTIVATE(\"Адреса\")]", out = "[ACTIVATE(\"Конверты\")]";
        QStringList expected;
        expected << Cmd(addr) << Read(2, 2) << Cmd(out) << Write(2, 2, "r2b") << Write(3, 2, "")
                 << Write(4, 3, "");
        for (int j = 3, b = 1; j <= 4; ++j, b += 13) {
            if (j > 3)
                expected << Cmd(out) << Cmd("[SELECT(\"R1:R13\")]") << Cmd("[COPY(\"R1:R13\")]")
                         << Cmd(QString("[PASTE(\"R%1C1\")]").arg(b));
            expected << Cmd(addr) << Read(j, 1) << Read(j, 2) << Read(j, 3) << Cmd(out);
            expected << Write(b + 5, 6, j == 3 ? "r3a г. r3b инд. r3c" : "r4a инд. r4c");
            for (int k = 1; k < 6; ++k)
                expected << Write(b + 5 + k, 6, "");
            if (j == 4)
                expected << "status";   // both carried out in one batch
        }
        expected << Cmd("[SAVE()]");
        QCOMPARE(standIn_->Log, expected);
        QCOMPARE(Out("E12"), QString("000000"));
        QCOMPARE(Out("E25"), QString("000000"));
        QCOMPARE(Out("F19"), QString("r4a инд. r4c"));
    }

    // The recipient rows as a list, in its order, and in postcode order
    // (read from the postcode field, stable, rows without one last); each
    // envelope in its block. Rows 2..6 carry postcodes in column C.
    void rowsAndOrder_data()
    {
        QTest::addColumn<QString>("rows");   // empty: the range 3-4 of the row boxes
        QTest::addColumn<bool>("byPostcode");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("range") << "" << false << QList<int>{3, 4};
        QTest::newRow("list in its own order") << "5,3-4,6" << false << QList<int>{5, 3, 4, 6};
        QTest::newRow("a row twice") << "4,4" << false << QList<int>{4, 4};
        QTest::newRow("range by postcode") << "" << true << QList<int>{4, 3};
        QTest::newRow("list by postcode, without postcode last")
            << "2-6" << true << QList<int>{4, 6, 5, 2, 3};
    }
    void rowsAndOrder()
    {
        QFETCH(QString, rows);
        QFETCH(bool, byPostcode);
        QFETCH(QList<int>, order);
        const QStringList postcodes{"630090", "", "101000", "190000", "101000"};   // rows 2..6
        for (int row = 2; row <= 6; ++row) {
            if (postcodes[row - 2].isEmpty())
                standIn_->Files[AddrPath].remove({row, 3});
            else
                standIn_->Files[AddrPath][{row, 3}] = postcodes[row - 2];
        }
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "", "", "", "A", "", "", "", "", "", "C"});
        MainForm->FOptions.RowsText = rows;
        MainForm->FOptions.Rows = ParseRowList(rows).List;
        MainForm->FOptions.ByPostcode = byPostcode;
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QStringList made, expected;
        for (int k = 0; k < order.size(); ++k) {
            made << Out(QString("F%1").arg(13 * k + 6));
            expected << QString("r%1a").arg(order[k]);
        }
        QCOMPARE(made, expected);
        QCOMPARE(standIn_->Commands().filter("[PASTE(").size(), order.size() - 1);
        QVERIFY(MainForm->StatusText().startsWith(QString("Готово: %1").arg(EnvelopeCount(order.size()))));
    }

    // The row panel's menu: a list typed in runs its rows in its order (a
    // wrong one is told and changes nothing), typing into "from – to" takes
    // the range again; postcode order from the same menu.
    void rowsFromTheWindow()
    {
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "", "", "", "A", "", "", "", "", "", "C"});
        QString answer = "6,3-4";
        QString shown;
        MainForm->OnRowListInput = [&](const QString& text, bool& ok) {
            shown = text;
            ok = true;
            return answer;
        };
        const auto choose = [](const QString& text) {
            const std::unique_ptr<QMenu> menu = MainForm->RowsMenu();
            for (QAction* action : menu->actions())
                if (action->text() == text)
                    action->trigger();
        };
        choose("Строки списком…");
        QCOMPARE(shown, QString("3-4"));   // the range, to start from
        QCOMPARE(MainForm->StatusText(), QString("Строки получателей: 6,3-4 (3 конверта)"));
        MainForm->EditCntEnd->setText("x");   // the range boxes do not matter to a list
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE((QStringList{Out("F6"), Out("F19"), Out("F32")}), (QStringList{"r6a", "r3a", "r4a"}));

        answer = "6,0";
        QMetaObject::invokeMethod(MainForm, [&] { choose("Строки списком…"); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(shown, QString("6,3-4"));
        QCOMPARE(errors_->Texts, QStringList{"Список строк «6,0»: «0» — номер строки меньше 1."});
        QCOMPARE(MainForm->FOptions.RowsText, QString("6,3-4"));
        errors_->Texts.clear();

        choose("По индексу получателя");
        QVERIFY(MainForm->FOptions.ByPostcode);
        Click(MainForm->SbRun);
        QCOMPARE((QStringList{Out("F6"), Out("F19"), Out("F32")}), (QStringList{"r3a", "r4a", "r6a"}));   // r3c < r4c < r6c

        MainForm->EditCntEnd->setText("4");
        MainForm->EditCntEnd->setFocus();
        QTest::keyClick(MainForm->EditCntEnd, Qt::Key_End);
        QTest::keyClick(MainForm->EditCntEnd, Qt::Key_Backspace);
        QTest::keyClicks(MainForm->EditCntEnd, "5");
        QCOMPARE(MainForm->FOptions.RowsText, QString());
        QVERIFY(MainForm->StatusText().startsWith("Строки получателей: с 3 по"));
    }

    // The remarks list runs just the recipient rows it names, once each;
    // the sender's remarks name no recipient row.
    void remarksRowsRun()
    {
        standIn_->Files[AddrPath].remove({3, 3});
        standIn_->Files[AddrPath].remove({5, 3});
        standIn_->Files[AddrPath][{4, 3}] = "101000";
        standIn_->Files[AddrPath][{6, 3}] = "190000";
        Connect();
        SetRows("3", "6", "2");
        SetCaptions({"A", "", "", "C", "A", "", "B", "", "", "", "C"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QStringList lines;
        for (const TRemark& remark : MainForm->LastChecks())
            lines << RemarkLine(remark);
        QCOMPARE(lines, (QStringList{"строка 2, «Индекс отправления»: индекс «r2c» — не 6 цифр",
                                     "строка 3, «Индекс места назначения»: нет индекса",
                                     "строка 5, «Индекс места назначения»: нет индекса"}));
        TRemarksForm list(MainForm->LastChecks(), {}, nullptr,
                          [](const QList<qint64>& rows) { MainForm->RunRows(rows); });
        QCOMPARE(list.RecipientRows(), (QList<qint64>{3, 5}));
        QCOMPARE(list.SbRunRows->text(), QString("Выполнить задание для этих строк (2)"));
        list.SbRunRows->click();
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(MainForm->FOptions.RowsText, QString("3,5"));
        QCOMPARE((QStringList{Out("F6"), Out("F19"), Out("F32")}), (QStringList{"r3a", "r5a", ""}));   // the earlier run's third block is gone
        QVERIFY2(MainForm->StatusText().startsWith("Готово: 2 конверта"), qPrintable(MainForm->StatusText()));
    }

    // Empty lines of a part close up when chosen: the envelope is written
    // as it prints (the stand-in measures nothing, so nothing wraps).
    void linesClosedUp_data()
    {
        QTest::addColumn<bool>("closeUp");
        QTest::newRow("chosen") << true;
        QTest::newRow("not chosen") << false;
    }
    void linesClosedUp()
    {
        QFETCH(bool, closeUp);
        standIn_->Files[AddrPath].remove({3, 2});   // row 3 has no town
        Connect();
        SetRows("3", "3", "2");
        SetCaptions({"A", "", "B", "", "A", "", "B", "A", "C", "", ""});
        MainForm->FOptions.Lines = {true, closeUp};
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        const QStringList where = {Out("B2"), Out("B3"), Out("F8"), Out("F9"), Out("F10"), Out("F11")};
        if (closeUp)
            QCOMPARE(where, (QStringList{"r2b", "", "r3a", "r3c", "", ""}));
        else
            QCOMPARE(where, (QStringList{"", "r2b", "", "r3a", "r3c", ""}));
    }

    // After a run wrote a field, the output's cell no longer holds the
    // template's text: a run that would keep it there is refused until the
    // output is made from the template again.
    void templateTextAfterAWrite_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<int>("field");        // 0-based: Lab1 is 0
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("cell");     // the field's cell in the first block
        QTest::addColumn<QString>("kept");     // the template's text there
        QTest::newRow("office with windows") << false << 4 << "Кому" << "F6" << "старое";
        QTest::newRow("headless office") << true << 4 << "Кому" << "F6" << "старое";
        QTest::newRow("sender, office with windows") << false << 0 << "От кого" << "B1" << "отправитель шаблона";
        QTest::newRow("sender, headless office") << true << 0 << "От кого" << "B1" << "отправитель шаблона";
        QTest::newRow("sender's postcode, headless office") << true << 3 << "Индекс отправления" << "C4" << "101000";
    }
    void templateTextAfterAWrite()
    {
        QFETCH(bool, headless);
        QFETCH(int, field);
        QFETCH(QString, caption);
        QFETCH(QString, cell);
        QFETCH(QString, kept);
        standIn_->Headless = headless;
        // The template's own text in the sender's cells too.
        standIn_->Files[PatternPath].insert({1, 2}, "отправитель шаблона");
        standIn_->Files[PatternPath].insert({4, 3}, "101000");
        Connect();
        SetRows("3", "3", "2");
        SetCaptions({"A", "", "", "C", "A"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        standIn_->Log.clear();

        MainForm->FChoices[field].TemplateText = true;
        Click(MainForm->SbRun);
        const QString refused = "Поле «" + caption + "» печатает текст шаблона, но прошлое задание уже записало это поле в "
                                "выходной файл. Установите связь заново, чтобы выходной файл снова стал копией шаблона."
                              + (headless ? QString() : AgainLine);
        QCOMPARE(errors_->Texts, QStringList{refused});
        QCOMPARE(standIn_->Commands(), QStringList());
        QCOMPARE(MainForm->Excel.Connected(), !headless);
        if (!headless)
            return;

        // A new connect makes the output from the template: the cell is its own again.
        errors_->Texts.clear();
        Click(MainForm->SbConnec);
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(Out(cell), kept);
        // The other fields are written as before.
        QCOMPARE(Out(field == 4 ? "B1" : "F6"), QString(field == 4 ? "r2a" : "r3a"));
    }

    // Row edits that are not integers: silent, as described.
    void rowNumbers_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("senderRow");    // 0: nothing sent at all
        QTest::addColumn<int>("recipients");
        QTest::newRow("first empty") << "" << "3" << "2" << 0 << 0;
        QTest::newRow("first abc") << "abc" << "3" << "2" << 0 << 0;
        QTest::newRow("last x") << "2" << "x" << "2" << 0 << 0;
        QTest::newRow("first 1.5") << "1.5" << "3" << "2" << 0 << 0;
        QTest::newRow("sender empty") << "2" << "2" << "" << 1 << 1;
        QTest::newRow("sender x") << "2" << "3" << "x" << 1 << 2;
        QTest::newRow("blanks around") << " 2 " << "3 " << " 4" << 4 << 2;
        QTest::newRow("one row") << "4" << "4" << "2" << 2 << 1;
        QTest::newRow("last before first") << "5" << "3" << "2" << 2 << 0;
        QTest::newRow("zero and negative") << "-1" << "0" << "0" << 0 << 2;
    }
    void rowNumbers()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, sender);
        QFETCH(int, senderRow);
        QFETCH(int, recipients);
        Connect();
        SetRows(first, last, sender);
        SetCaptions({"A", "", "", "", "A"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(MainForm->EditSNumbRow->text(), sender);
        if (senderRow == 0 && recipients == 0) {
            QCOMPARE(standIn_->Log, QStringList());
            return;
        }
        const QStringList reads = standIn_->Log.filter(QRegularExpression("^cell "));
        QCOMPARE(reads.value(0), QString("cell R%1C1").arg(senderRow));
        QCOMPARE(reads.size(), 1 + recipients);
        QCOMPARE(standIn_->Commands().filter("[PASTE(").size(), std::max(0, recipients - 1));
        QCOMPARE(standIn_->Commands().filter("[FORMULA(").size(), 4 + 7 * recipients);
        // A run that made no envelope stores nothing over the earlier output.
        QCOMPARE(standIn_->Commands().contains("[SAVE()]"), recipients > 0);
    }

    // A link error while the third recipient is written: blocks 1 and 2 are
    // complete, block 3 holds the pasted copy and what was written before.
    void errorWhileWriting()
    {
        Connect();
        SetRows("3", "5", "1");
        SetCaptions({"A", "", "", "", "A", "B", "C"});
        const QString refused = Put(33, 6).arg("r5b");
        standIn_->Refuse(refused, 2);
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList{"\"" + refused + "\" not accepted by Excel."});
        QCOMPARE(Out("F19"), QString("r4a"));
        QCOMPARE(Out("F21"), QString("r4c"));
        // The half-made third block is gone and the two finished ones are
        // saved, before the error box came up.
        QCOMPARE(Out("F32"), QString());
        QCOMPARE(Out("A27"), QString());
        QCOMPARE(standIn_->Commands().mid(standIn_->Commands().lastIndexOf("[ACTIVATE(\"Конверты\")]")),
                 (QStringList{"[ACTIVATE(\"Конверты\")]", "[SELECT(\"R27:R39\")]", "[EDIT.DELETE(3)]", "[SAVE()]"}));
        QCOMPARE(standIn_->Files.value(outPath_), standIn_->Book("Конверты")->Cells);
        QCOMPARE(MainForm->StatusText(), QString("Остановлено: 2 из 3 конвертов сохранены"));

        // The program goes on: the next run completes.
        errors_->Texts.clear();
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(Out("F33"), QString("r5b"));
    }

    // Whatever stops a run, the output is saved before the error box shows,
    // unless the office can take nothing more.
    void stoppedRunSavesFirst_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("status");
        QTest::newRow("refused write") << "refuse" << true << "Остановлено: 1 из 3 конвертов сохранён";
        QTest::newRow("failed paste") << "fail" << true << "Остановлено: 1 из 3 конвертов сохранён";
        // Found only after the envelope was counted: that envelope is not kept.
        QTest::newRow("batched write") << "batched" << true << "Остановлено: 1 из 3 конвертов сохранён";
        QTest::newRow("office lost") << "drop" << false << "Остановлено: 0 из 3 конвертов сохранены";
        QTest::newRow("office frozen") << "freeze" << false << "Остановлено: 0 из 3 конвертов сохранены";
    }
    void stoppedRunSavesFirst()
    {
        QFETCH(QString, failure);
        QFETCH(bool, saved);
        QFETCH(QString, status);
        Connect();
        SetRows("3", "5", "1");
        SetCaptions({"A", "", "", "", "A"});
        if (failure == "refuse")
            standIn_->Refuse(Put(19, 6).arg("r4a"), -1);
        else if (failure == "fail")
            standIn_->FailWhenCarriedOut("[PASTE(\"R14C1\")]", "no room");
        else if (failure == "batched") {
            standIn_->Batching = true;
            standIn_->FailWhenCarriedOut(Put(19, 6).arg("r4a"), "no room");
        }
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry != "cell R4C1")
                return;
            if (failure == "drop")
                standIn_->Disconnect();
            else if (failure == "freeze")
                standIn_->SilentStatuses = 1000;
        };
        QStringList savedWhenShown;
        SetErrorBoxHook([&](const QString& text) {
            errors_->Texts << text;
            savedWhenShown = standIn_->Commands().filter("[SAVE()]");
        });
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts.size(), 1);
        QCOMPARE(savedWhenShown.size(), saved ? 1 : 0);
        QCOMPARE(standIn_->Commands().filter("[SAVE()]").size(), saved ? 1 : 0);
        if (saved) {
            QCOMPARE(standIn_->Files.value(outPath_).value({6, 6}), QString("r3a"));
            QVERIFY(!standIn_->Files.value(outPath_).contains({19, 6}));
        }
        QCOMPARE(MainForm->StatusText(), status);
    }

    void errorWhileReading()
    {
        Connect();
        SetRows("3", "5", "1");
        SetCaptions({"A", "", "", "", "A", "B"});
        standIn_->BeforeAnswer = [this](const QString& entry) {
            if (entry == "cell R5C1")
                standIn_->SheetUnreachable = true;
        };
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList{"Excel cannot linked."});
        // The third block, an unchanged copy of block 1, is not left behind.
        QCOMPARE(Out("F32"), QString());
        QCOMPARE(Out("A27"), QString());
        QCOMPARE(Out("F19"), QString("r4a"));
        QCOMPARE(standIn_->Files.value(outPath_), standIn_->Book("Конверты")->Cells);
    }

    // A command taken but not carried out stops the handler with the reason.
    void failedCommandStops()
    {
        NameBooks();
        standIn_->UnwritablePaths << outPath_;
        Click(MainForm->SbConnec);
        const QString command = "[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]";
        QCOMPARE(errors_->Texts,
                 QStringList{"\"" + command + "\" not accepted by Excel\ncannot write " + outPath_ + "." + AgainLine});
        QCOMPARE(standIn_->Commands().last(), command);
        QVERIFY(standIn_->Files.value(PatternPath) == PatternCells());
    }

    // Writes and pastes carried out in batches: a failure is reported once,
    // by the first wait after it is found, naming the command that failed;
    // the handler stops there, and the next handler sees nothing of it.
    void batchedFailure_data()
    {
        QTest::addColumn<bool>("connect");       // in the connect, else in a run of rows 3..5
        QTest::addColumn<QString>("failing");    // a command that fails when carried out
        QTest::addColumn<int>("closeAtSelect");  // the address book is closed at this cell-read select
        QTest::addColumn<bool>("refuseAfter");   // the run stops at a refused activation before a read
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("tail");   // the last traffic of the handler
        QTest::addColumn<bool>("saved");         // a run finished an envelope and saved it
        const QString addr = "[ACTIVATE(\"Адреса\")]";
        const auto refusal = [](const QString& command) { return "\"" + command + "\" not accepted by Excel\nдиск полон."; };
        QTest::newRow("write, first step") << false << Put(1, 2).arg("Фамилия") << 0 << false
                                           << refusal(Put(1, 2).arg("Фамилия")) << QStringList{"cell R3C1", "status"} << false;
        QTest::newRow("write, later step") << false << Put(19, 6).arg("r4a") << 0 << false << refusal(Put(19, 6).arg("r4a"))
                                           << QStringList{"cell R5C1", "status"} << true;
        QTest::newRow("write, last step") << false << Put(33, 6).arg("r5b") << 0 << false << refusal(Put(33, 6).arg("r5b"))
                                          << QStringList{"[SAVE()]", "status"} << true;
        QTest::newRow("paste, first step") << false << "[PASTE(\"R14C1\")]" << 0 << false << refusal("[PASTE(\"R14C1\")]")
                                           << QStringList{"cell R4C1", "status"} << true;
        QTest::newRow("paste, later step") << false << "[PASTE(\"R27C1\")]" << 0 << false << refusal("[PASTE(\"R27C1\")]")
                                           << QStringList{"cell R5C1", "status"} << true;
        QTest::newRow("select, first step") << false << "" << 1 << false << "Table is not opened."
                                            << QStringList{"cell R1C1", "status"} << false;
        QTest::newRow("select, later step") << false << "" << 3 << false << "Table is not opened."
                                            << QStringList{"cell R3C2", "status"} << false;
        QTest::newRow("select in connect") << true << "" << 1 << false << "Table is not opened." + AgainLine
                                           << QStringList{"cell R1C1", "status"} << false;
        // The write's failure is not found before the run ends by another error.
        QTest::newRow("write, then a refusal") << false << Put(1, 2).arg("Фамилия") << 0 << true
                                               << "\"" + addr + "\" not accepted by Excel."
                                               << QStringList{"status", "await " + addr} << false;
    }
    void batchedFailure()
    {
        QFETCH(bool, connect);
        QFETCH(QString, failing);
        QFETCH(int, closeAtSelect);
        QFETCH(bool, refuseAfter);
        QFETCH(QString, message);
        QFETCH(QStringList, tail);
        QFETCH(bool, saved);
        if (!connect)
            Connect();
        standIn_->Batching = true;
        if (!failing.isEmpty())
            standIn_->FailWhenCarriedOut(failing, "диск полон");
        int selects = 0;
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "[SELECT(\"R1C1\")]" && ++selects == closeAtSelect)
                standIn_->CloseActiveBook();
            if (refuseAfter && entry == Put(4, 3).arg(""))
                standIn_->Refuse("[ACTIVATE(\"Адреса\")]", 2);
        };
        SetRows("3", "5", "1");
        SetCaptions({"A", "", "", "", "A", "B"});
        if (connect)
            NameBooks();
        Click(connect ? MainForm->SbConnec : MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList{message});
        // A run then saves what it finished before the error box; one that
        // finished no envelope stores nothing.
        const qsizetype end = saved ? standIn_->Log.lastIndexOf("[ACTIVATE(\"Конверты\")]") : standIn_->Log.size();
        QCOMPARE(standIn_->Log.mid(end - tail.size(), tail.size()), tail);
        if (saved)
            QCOMPARE(standIn_->Log.mid(standIn_->Log.size() - 2), (QStringList{"[SAVE()]", "status"}));
        QCOMPARE(standIn_->Commands().contains("[SAVE()]"), saved);

        // The next handler starts clean.
        standIn_->BeforeAnswer = {};
        errors_->Texts.clear();
        standIn_->Disconnect();
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(ColumnDialog->Grid->RowCount(), connect ? 102 : 202);
    }

    // The status bar between hints: connect, progress, completion.
    void statusTexts()
    {
        QCOMPARE(MainForm->StatusText(), QString());
        Connect();
        QCOMPARE(MainForm->StatusText(), QString("Связь установлена: Адреса → Конверты.xls"));
        QCOMPARE(MainForm->StatusBar->currentMessage(), MainForm->StatusText());

        // Rows 5..8: rows 7 and 8 lie past the end of the data.
        SetRows("5", "8", "1");
        SetCaptions({"A", "", "", "", "A", "B"});
        QList<std::pair<qint64, qint64>> progress;
        MainForm->OnRunProgress = [&](qint64 done, qint64 total) { progress.append({done, total}); };
        QStringList during;
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "cell R6C1") {
                during << MainForm->StatusBar->currentMessage();
                QThread::msleep(100);   // a run long enough for its tenths of a second to show
            }
        };
        QElapsedTimer clock;
        clock.start();
        Click(MainForm->SbRun);
        const qint64 measured = clock.elapsed();
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(during, QStringList{"Конверт 0 из 4"});   // shown at the start, then at most every 100 ms
        QCOMPARE(progress.first(), (std::pair<qint64, qint64>(0, 4)));
        QCOMPARE(progress.last(), (std::pair<qint64, qint64>(4, 4)));
        const QRegularExpression done("^Готово: 4 конверта — " + QRegularExpression::escape(outPath_)
                                      + ", (\\d+,\\d) с, из них без получателя: 2 \\(строки 7–8\\)(, замечаний: \\d+)?$");
        const QRegularExpressionMatch match = done.match(MainForm->StatusText());
        QVERIFY2(match.hasMatch(), qPrintable(MainForm->StatusText()));
        // The run's seconds, to a tenth: within what the click took.
        const double shown = QLocale(QLocale::Russian).toDouble(match.captured(1));
        QVERIFY2(shown >= 0.1 && shown * 1000 <= measured + 50,
                 qPrintable(QStringLiteral("%1 с shown, %2 ms measured").arg(match.captured(1)).arg(measured)));
        QCOMPARE(MainForm->StatusBar->currentMessage(), MainForm->StatusText());

        // Every recipient found: no count of empty ones. A "%" in the path
        // stays. (Another output chosen with "Да": the run makes it.)
        outPath_ = dir_->filePath("Конверты %1 %3.xls");
        MainForm->FOutPath = outPath_;
        MainForm->FOutBook = BookNameOf(outPath_);
        SetRows("3", "4", "1");
        Click(MainForm->SbRun);
        QVERIFY2(QRegularExpression("^Готово: 2 конверта — " + QRegularExpression::escape(outPath_) + ", \\d+,\\d с(, замечаний: \\d+)?$")
                     .match(MainForm->StatusText())
                     .hasMatch(),
                 qPrintable(MainForm->StatusText()));
    }

    // The office ending while the link is idle (the user quits Calc) does
    // not leave the connected status standing.
    void statusAfterOfficeEnds()
    {
        Connect();
        QCOMPARE(MainForm->StatusText(), QString("Связь установлена: Адреса → Конверты.xls"));
        standIn_->Disconnect();
        QTRY_COMPARE(MainForm->StatusText(), QString("Связь с LibreOffice Calc прервана"));
        QCOMPARE(MainForm->StatusBar->currentMessage(), MainForm->StatusText());
    }

    // A hint shows while the pointer rests on a control; the status text
    // comes back when it leaves.
    void hintOverStatus()
    {
        Connect();
        const QString status = MainForm->StatusText();
        PointAt(MainForm->SbRun);
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QString("Выполнить задание"));
        PointAt(MainForm->centralWidget(), QPoint(400, 120));
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(), status);
        // A status that changes under a hint waits for the pointer to leave.
        PointAt(MainForm->EditCntBeg);
        QTRY_COMPARE(MainForm->StatusBar->currentMessage(), QString("Номер первой строки в базе адресов"));
        SetRows("3", "3", "1");
        MainForm->SbRunClick();
        QCOMPARE(MainForm->StatusBar->currentMessage(), QString("Номер первой строки в базе адресов"));
        PointAt(MainForm->centralWidget(), QPoint(400, 120));
        QTRY_VERIFY(MainForm->StatusBar->currentMessage().startsWith("Готово: 1 конверт —"));
    }

    // Esc during a run stops it after the current envelope and saves what is
    // done; outside a run it does nothing.
    void escStopsRun()
    {
        Connect();
        MainForm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(MainForm));
        QTest::keyClick(MainForm->EditCntBeg, Qt::Key_Escape);
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(MainForm->StatusText(), QString("Связь установлена: Адреса → Конверты.xls"));

        SetRows("2", "6", "1");
        SetCaptions({"A", "", "", "", "A"});
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "cell R3C1")   // while the second recipient is read
                QTest::keyClick(MainForm->EditCntBeg, Qt::Key_Escape);
        };
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(standIn_->Commands().filter("[PASTE(").size(), 1);
        QCOMPARE(standIn_->Commands().last(), QString("[SAVE()]"));
        QCOMPARE(standIn_->Files.value(outPath_).value({19, 6}), QString("r3a"));
        QVERIFY(!standIn_->Files.value(outPath_).contains({27, 1}));
        QCOMPARE(MainForm->StatusText(), QString("Остановлено: 2 из 5 конвертов сохранены"));

        // The next run is not stopped by the earlier Esc.
        standIn_->BeforeAnswer = {};
        Click(MainForm->SbRun);
        QCOMPARE(standIn_->Commands().filter("[PASTE(").size(), 1 + 4);
        QVERIFY(MainForm->StatusText().startsWith("Готово: 5 конвертов"));
    }

    // The rows an earlier, longer run filled are deleted; rows 1..13 never.
    void rerunClearsOldRows()
    {
        Connect();
        SetCaptions({"A", "", "", "", "A"});
        SetRows("2", "5", "1");
        Click(MainForm->SbRun);
        QCOMPARE(Out("F45"), QString("r5a"));
        QVERIFY(!standIn_->Commands().contains("[EDIT.DELETE(3)]"));

        standIn_->Log.clear();
        SetRows("3", "4", "1");
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(standIn_->Commands().mid(standIn_->Commands().size() - 3),
                 (QStringList{"[SELECT(\"R27:R52\")]", "[EDIT.DELETE(3)]", "[SAVE()]"}));
        QCOMPARE(Out("F19"), QString("r4a"));
        QCOMPARE(Out("F32"), QString());
        QCOMPARE(Out("A27"), QString());
        QCOMPARE(standIn_->Files.value(outPath_), standIn_->Book("Конверты")->Cells);

        // One envelope: the template's block stays, the second block goes.
        standIn_->Log.clear();
        SetRows("6", "6", "1");
        Click(MainForm->SbRun);
        QCOMPARE(standIn_->Commands().filter(QRegularExpression("SELECT\\(\"R\\d+:")),
                 QStringList{"[SELECT(\"R14:R26\")]"});
        QCOMPARE(Out("A1"), QString("От кого"));
        QCOMPARE(Out("D13"), QString("конец"));
        QCOMPARE(Out("A14"), QString());

        // Nothing below: nothing deleted.
        standIn_->Log.clear();
        Click(MainForm->SbRun);
        QVERIFY(!standIn_->Commands().contains("[EDIT.DELETE(3)]"));
    }

    // A run whose last block lies past the output format's last row is
    // refused before anything is sent.
    void outputFormatLimit_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("message");   // empty: the run starts
        const QString xls = "Конверты не поместятся в выходной файл: лист .xls вмещает не больше 5041 конверта, "
                            "а задано %1. Выберите выходной файл .xlsx или .ods.";
        const QString big = "Конверты не поместятся в выходной файл: лист .%1 вмещает не больше 80659 конвертов, "
                            "а задано 80660. Задайте меньше строк получателя.";
        QTest::newRow("xls fits") << "xls" << "5041" << "";
        QTest::newRow("xls one more") << "xls" << "5042" << xls.arg(5042);
        QTest::newRow("XLS") << "XLS" << "5042" << "Конверты не поместятся в выходной файл: лист .xls вмещает не "
                                                   "больше 5041 конверта, а задано 5042. Выберите выходной файл "
                                                   ".xlsx или .ods.";
        QTest::newRow("xls whole range") << "xls" << "2147483647" << xls.arg(2147483647);
        QTest::newRow("xlsx fits") << "xlsx" << "80659" << "";
        QTest::newRow("xlsx one more") << "xlsx" << "80660" << big.arg("xlsx");
        QTest::newRow("ods one more") << "ods" << "80660" << big.arg("ods");
        QTest::newRow("pdf one more") << "pdf" << "80660" << big.arg("pdf");
    }
    void outputFormatLimit()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, last);
        QFETCH(QString, message);
        outPath_ = dir_->filePath("Конверты." + suffix);
        Connect();
        SetRows("1", last, "1");
        SetCaptions({"A", "", "", "", "A"});
        // A run that may start is stopped after its first envelope.
        int reads = 0;
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "cell R1C1" && ++reads == 2)   // the first recipient's, after the sender's
                MainForm->StopRun();
        };
        Click(MainForm->SbRun);
        if (message.isEmpty()) {
            QCOMPARE(errors_->Texts, QStringList());
            QCOMPARE(MainForm->StatusText(), QString("Остановлено: 1 из %1 сохранён").arg(OfEnvelopes(last.toLongLong())));
            return;
        }
        QCOMPARE(errors_->Texts, QStringList{message});
        QCOMPARE(standIn_->Log, QStringList());
        // Refused before it started: nothing was stopped.
        QCOMPARE(MainForm->StatusText(), QString("Задание не выполнено"));
    }

    // A close request during a run stops it after the current envelope,
    // saves, then closes the window.
    void closeDuringRun()
    {
        Connect();
        SetRows("2", "6", "1");
        SetCaptions({"A", "", "", "", "A"});
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "cell R3C1")
                MainForm->close();
        };
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(standIn_->Commands().filter("[PASTE(").size(), 1);
        QCOMPARE(standIn_->Commands().last(), QString("[SAVE()]"));
        QCOMPARE(standIn_->Files.value(outPath_).value({19, 6}), QString("r3a"));
        QTRY_VERIFY(!MainForm->isVisible());
    }

    // The close after the stopped run is refused (the settings cannot be
    // saved): the window stays and the link works on.
    void closeRefusedAfterRun()
    {
        Connect();
        SetRows("2", "6", "1");
        SetCaptions({"A", "", "", "", "A"});
        const QString blocked = settings_->Path() + "/blocked";
        {
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TSettingsFolder::Use(blocked);
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "cell R3C1")
                MainForm->close();
        };
        Click(MainForm->SbRun);
        QTRY_COMPARE(errors_->Texts, QStringList{"Failed to set data for 'Pattern'"});
        QVERIFY(MainForm->isVisible());
        TSettingsFolder::Use(settings_->Path());

        standIn_->BeforeAnswer = {};
        errors_->Texts.clear();
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY(MainForm->StatusText().startsWith("Готово: 5 конвертов"));
    }

    // A close request or Esc during a connect stops it at its next workbook
    // step; nothing is saved as the output.
    void closeDuringConnect_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("close request") << true;
        QTest::newRow("Esc") << false;
    }
    void closeDuringConnect()
    {
        QFETCH(bool, close);
        NameBooks();
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (!entry.startsWith("[OPEN(\"" + AddrPath))
                return;
            if (close)
                MainForm->close();
            else
                QTest::keyClick(MainForm->EditCntBeg, Qt::Key_Escape);
        };
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(standIn_->Commands(), QStringList{"[OPEN(\"" + AddrPath + "\")]"});
        if (close) {
            QTRY_VERIFY(!MainForm->isVisible());
            return;
        }
        QCOMPARE(MainForm->StatusText(), QString("Остановлено."));
        // The next connect is not stopped by the earlier Esc.
        standIn_->BeforeAnswer = {};
        standIn_->Disconnect();
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY(standIn_->Commands().contains("[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]"));
    }

    // A frozen office: the close gives the office up one request timeout
    // after the close, without an error box and without a save.
    void closeWithFrozenOffice()
    {
        Connect();
        MainForm->Excel.RequestTimeout = 300ms;
        SetRows("2", "6", "1");
        SetCaptions({"A", "", "", "", "A"});
        QElapsedTimer sinceClose;
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry != "cell R3C1")
                return;
            standIn_->SilentStatuses = 100000;
            QTimer::singleShot(50, MainForm, [&] {
                sinceClose.start();
                MainForm->close();
            });
        };
        Click(MainForm->SbRun);
        QTRY_VERIFY_WITH_TIMEOUT(!MainForm->isVisible(), 20000);
        // Left to itself the link would wait 64 requests of 300 ms.
        QVERIFY2(sinceClose.elapsed() < 5000, qPrintable(QString::number(sinceClose.elapsed())));
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY(!standIn_->Commands().contains("[SAVE()]"));
        QCOMPARE(MainForm->StatusText(), QString("Остановлено: 0 из 5 конвертов сохранены"));
    }

    // Clicks that arrive while the link waits are not started inside the running operation.
    void busyIgnoresClicks()
    {
        NameBooks();
        int nested = 0;
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if ((entry == "cell R1C50" && nested == 0) || (entry == "cell R3C1" && nested == 1)) {
                ++nested;
                QTimer::singleShot(0, MainForm, [] {
                    QTest::mouseClick(MainForm->SbRun, Qt::LeftButton);
                    QTest::mouseClick(MainForm->SbConnec, Qt::LeftButton);
                    QTest::mouseClick(MainForm->SbOpen, Qt::LeftButton);
                    MainForm->LabClick(MainForm->FieldLabel(1));
                });
            }
        };
        const TModalAnswers::Answer cancel = [](QDialog* dialog) { dialog->done(mrCancel); };
        TModalAnswers dialogs({cancel, cancel, cancel, cancel});
        Click(MainForm->SbConnec);
        SetRows("3", "4", "1");
        SetCaptions({"A", "", "", "", "A"});
        Click(MainForm->SbRun);
        QCOMPARE(nested, 2);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(dialogs.Seen, QStringList());
        QCOMPARE(standIn_->Commands().filter("[SAVE()]").size(), 1);
        QCOMPARE(standIn_->Commands().filter("[FORMULA(").size(), 4 + 7 * 2);
        QCOMPARE(ColumnDialog->Grid->RowCount(), 102);

        // Once the run is over, clicks work again.
        Click(MainForm->SbRun);
        QCOMPARE(standIn_->Commands().filter("[SAVE()]").size(), 2);
    }

    // An output that is the address workbook or the template, however it is
    // named, one the office cannot save, or a write-protected earlier file:
    // refused before anything starts.
    void connectChecksOutput_data()
    {
        QTest::addColumn<QString>("out");       // in the job's folder
        QTest::addColumn<QString>("make");      // "file", "read-only", "symlink:<name>", "hardlink:<name>", or nothing
        QTest::addColumn<QString>("refusal");   // "addr", "pattern", "format", "empty", "protected"; empty: accepted
        QTest::newRow("address itself") << "Адреса.xls" << "" << "addr";
        QTest::newRow("template itself") << "Шаблон.xls" << "" << "pattern";
        QTest::newRow("through ..") << "sub/../Адреса.xls" << "" << "addr";
        QTest::newRow("through ./") << "./Шаблон.xls" << "" << "pattern";
        QTest::newRow("through a linked folder") << "linked/Шаблон.xls" << "" << "pattern";
        QTest::newRow("symbolic link") << "Ссылка.xls" << "symlink:Адреса.xls" << "addr";
        QTest::newRow("hard link") << "Жёсткая.xls" << "hardlink:Шаблон.xls" << "pattern";
        QTest::newRow("text file") << "notes.txt" << "file" << "format";
        QTest::newRow("no extension") << "Конверты" << "" << "format";
        QTest::newRow("empty") << "" << "" << "empty";
        QTest::newRow("write-protected earlier output") << "Конверты.xls" << "read-only" << "protected";
        QTest::newRow("a copy of the addresses") << "Копия.xls" << "file" << "";
        QTest::newRow("xlsx in capitals") << "Конверты.XLSX" << "" << "";
        QTest::newRow("ods") << "Конверты.ods" << "" << "";
        QTest::newRow("pdf") << "Конверты.pdf" << "" << "";
    }
    void connectChecksOutput()
    {
        QFETCH(QString, out);
        QFETCH(QString, make);
        QFETCH(QString, refusal);
        const QDir dir(dir_->path());
        const QString addr = dir.filePath("Адреса.xls"), pattern = dir.filePath("Шаблон.xls");
        WriteFile(addr, "addresses");
        WriteFile(pattern, "template");
        QVERIFY(dir.mkdir("sub"));
        QVERIFY(QFile::link(dir.path(), dir.filePath("linked")));
        const QString path = out.isEmpty() ? QString() : dir.path() + '/' + out;
        if (make == "file" || make == "read-only")
            WriteFile(path, "notes");
        if (make == "read-only")
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        else if (make.startsWith("symlink:"))
            QVERIFY(QFile::link(dir.filePath(make.mid(8)), path));
        else if (make.startsWith("hardlink:"))
            QCOMPARE(::link(QFile::encodeName(dir.filePath(make.mid(9))).constData(), QFile::encodeName(path).constData()), 0);
        standIn_->Files[addr] = AddressCells();
        standIn_->Files[pattern] = PatternCells();
        FOpenDialog->EditAddr->setText(addr);
        FOpenDialog->EditPattern->setText(pattern);
        FOpenDialog->EditOut->setText(path);
        // As "Да" leaves them: the connect takes confirmed paths only.
        MainForm->FAddrPath = addr;
        MainForm->FPatternPath = pattern;
        MainForm->FOutPath = path;
        MainForm->FAddrBook = "Адреса";
        MainForm->FPatternBook = "Шаблон";

        Click(MainForm->SbConnec);
        if (refusal.isEmpty()) {
            QCOMPARE(errors_->Texts, QStringList());
            QVERIFY(standIn_->Commands().contains("[SAVE.AS(\"" + path + "\";1;\"\";FALSE;\"\";FALSE)]"));
            return;
        }
        const QString again = QStringLiteral(". Выберите другой выходной файл.");
        const QHash<QString, QString> messages{
            {"addr", "Выходной файл «" + path + "» — это файл адресов «" + addr + "»" + again},
            {"pattern", "Выходной файл «" + path + "» — это шаблон «" + pattern + "»" + again},
            {"format", "Выходной файл «" + path
                           + "» не может быть сохранён: его имя должно оканчиваться на .xls, .xlsx, .ods или .pdf."},
            {"empty", "Не указан выходной файл."},
            {"protected", "Выходной файл «" + path + "» защищён от записи. Снимите защиту или выберите другой выходной файл."},
        };
        QCOMPARE(errors_->Texts, QStringList{messages.value(refusal)});
        QCOMPARE(standIn_->Log, QStringList());   // the spreadsheet was not even reached
        QVERIFY(!MainForm->Excel.Connected());
        QCOMPARE(Content(addr), QByteArray("addresses"));
        QCOMPARE(Content(pattern), QByteArray("template"));
        if (make == "file" || make == "read-only")
            QCOMPARE(Content(path), QByteArray("notes"));
    }

    // Without a desktop trash too, a connect leaves the earlier output at
    // its path, whether its save of the template goes through or not; no
    // second name of it stays behind.
    void earlierOutputWithoutTrash_data()
    {
        QTest::addColumn<bool>("saves");
        QTest::newRow("saved") << true;
        QTest::newRow("save fails") << false;
    }
    void earlierOutputWithoutTrash()
    {
        QFETCH(bool, saves);
        // A data folder that is a file: no trash can be made there.
        const QString noData = data_->filePath("data");
        WriteFile(noData, "not a folder");
        qputenv("XDG_DATA_HOME", QFile::encodeName(noData));
        NameBooks();
        WriteFile(outPath_);
        if (!saves)
            standIn_->UnwritablePaths << outPath_;
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts.size(), saves ? 0 : 1);
        QCOMPARE(Content(outPath_), QByteArray("earlier"));
        QCOMPARE(QFileInfo(outPath_).dir().entryList({"*mailwright-earlier*"}, QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!QFile::exists(noData + "/Trash"));
    }

    // The earlier output still open in the spreadsheet (left by an earlier
    // start): an unmodified copy is closed and the job goes on; one with
    // unsaved changes stops the connect with the file untouched.
    void outputOpenInSpreadsheet_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::newRow("unmodified") << false;
        QTest::newRow("modified") << true;
    }
    void outputOpenInSpreadsheet()
    {
        QFETCH(bool, modified);
        NameBooks();
        WriteFile(outPath_);
        standIn_->Books.append({outPath_, "Конверты", {{{1, 1}, "старый"}}, {}});
        if (modified)
            standIn_->ModifiedPaths << outPath_;
        Click(MainForm->SbConnec);
        const QString saveAs = "[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]";
        if (!modified) {
            QCOMPARE(errors_->Texts, QStringList());
            QCOMPARE(Content(outPath_), QByteArray("earlier"));
            QCOMPARE(standIn_->Books.size(), 2);
            QCOMPARE(standIn_->Book("Конверты")->Cells, PatternCells());
            QVERIFY(standIn_->Commands().contains(saveAs));
            return;
        }
        QCOMPARE(errors_->Texts, QStringList{"Выходной файл «" + outPath_
                                             + "» открыт в LibreOffice Calc и содержит несохранённые изменения. "
                                               "Сохраните или закройте его."
                                             + AgainLine});
        QCOMPARE(Content(outPath_), QByteArray("earlier"));
        QVERIFY(!QFile::exists(Trashed("Конверты.xls")));
        QVERIFY(!standIn_->Commands().contains(saveAs));
        QCOMPARE(standIn_->At("Конверты", "A1"), QString("старый"));
    }

    // A spreadsheet the user cannot quit: a failed set-up ends the
    // conversation itself, so the next press starts over.
    void failedConnectWithoutWindows()
    {
        NameBooks();
        standIn_->Headless = true;
        standIn_->UnreadablePaths << PatternPath;
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList{"\"[OPEN(\"" + PatternPath + "\")]\" not accepted by Excel\ncannot read "
                                             + PatternPath + "."});
        QVERIFY(!MainForm->Excel.Connected());
        QCOMPARE(standIn_->Log.last(), QString("disconnect"));

        errors_->Texts.clear();
        standIn_->UnreadablePaths.clear();
        standIn_->Log.clear();
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(standIn_->Log.value(0), QString("connect Excel"));
        QCOMPARE(ColumnDialog->Grid->RowCount(), 102);
    }

    // Paths and book names changed while a connect waits (as the files
    // dialog's "Да" would) do not retarget it.
    void connectKeepsItsFiles()
    {
        NameBooks();
        standIn_->BeforeAnswer = [](const QString& entry) {
            if (entry != "[OPEN(\"" + AddrPath + "\")]")
                return;
            QTimer::singleShot(0, MainForm, [] {
                FOpenDialog->EditAddr->setText("/w/Другие.xls");
                FOpenDialog->EditPattern->setText("/w/Другой.xls");
                FOpenDialog->EditOut->setText("/w/Другой вывод.xls");
                MainForm->FAddrBook = "Другие";
                MainForm->FPatternBook = "Другой";
            });
        };
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts, QStringList());
        QCOMPARE(FOpenDialog->EditOut->text(), QString("/w/Другой вывод.xls"));   // the edits were made
        QCOMPARE(standIn_->Commands().mid(0, 5),
                 (QStringList{"[OPEN(\"" + AddrPath + "\")]", "[OPEN(\"" + PatternPath + "\")]",
                              "[ACTIVATE(\"Шаблон\")]", "[SAVE.AS(\"" + outPath_ + "\";1;\"\";FALSE;\"\";FALSE)]",
                              "[ACTIVATE(\"Адреса\")]"}));
    }

    // A path typed into the files dialog and left with "Отмена" is not one
    // the connect may act on: it sends nothing and says which path to confirm.
    void connectTakesConfirmedPathsOnly_data()
    {
        QTest::addColumn<int>("box");   // EditAddr, EditPattern, EditOut
        QTest::addColumn<QString>("named");
        QTest::newRow("address workbook") << 0 << "книги адресов";
        QTest::newRow("template") << 1 << "шаблона";
        QTest::newRow("output") << 2 << "выходного файла";
    }
    void connectTakesConfirmedPathsOnly()
    {
        QFETCH(int, box);
        QFETCH(QString, named);
        NameBooks();
        const QString typed = dir_->filePath("Чужой.xls");
        WriteFile(typed, "the user's own");
        TModalAnswers cancel({[&](QDialog* dialog) {
            auto* files = static_cast<TFOpenDialog*>(dialog);
            const std::array<QLineEdit*, 3> edits{files->EditAddr, files->EditPattern, files->EditOut};
            edits[size_t(box)]->setText(typed);
            files->BtnCancel->click();
        }});
        Click(MainForm->SbOpen);
        QVERIFY(cancel.Done());
        Click(MainForm->SbConnec);
        QCOMPARE(errors_->Texts.size(), 1);
        QVERIFY2(errors_->Texts[0].contains("Путь " + named + " «" + typed + "»")
                     && errors_->Texts[0].contains("«Открыть файлы»"),
                 qPrintable(errors_->Texts[0]));
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(Content(typed), QByteArray("the user's own"));

        // Confirmed with "Да", the same path is taken.
        errors_->Texts.clear();
        TModalAnswers ok({[](QDialog* dialog) { static_cast<TFOpenDialog*>(dialog)->BtnOK->click(); }});
        Click(MainForm->SbOpen);
        QVERIFY(ok.Done());
        Click(MainForm->SbConnec);
        QVERIFY(!standIn_->Log.isEmpty());
    }

    // Other files confirmed after the set-up: the press still sends
    // nothing, and the status tells how to set the link up for them.
    void connectedForEarlierFiles()
    {
        Connect();
        const QString before = MainForm->StatusText();
        Click(MainForm->SbConnec);   // the same files: nothing at all
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(MainForm->StatusText(), before);
        MainForm->FAddrPath = dir_->filePath("Клиенты.xls");
        Click(MainForm->SbConnec);
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY2(MainForm->StatusText().startsWith("Связь установлена для прежних файлов (")
                     && MainForm->StatusText().endsWith("закройте LibreOffice Calc и нажмите кнопку связи."),
                 qPrintable(MainForm->StatusText()));
    }

    // Another output chosen with "Да" after a run: the next run makes it from
    // the book set up (the same book stored under the new name), without a
    // connect; the earlier output keeps what was stored there.
    void anotherOutputWithoutReconnect_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("another workbook") << "Конверты 2.xlsx";
        QTest::newRow("a PDF") << "Конверты ТСЖ.pdf";
    }
    void anotherOutputWithoutReconnect()
    {
        QFETCH(QString, name);
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "", "", "", "A"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        const QString earlier = outPath_;

        outPath_ = dir_->filePath(name);
        FOpenDialog->EditOut->setText(outPath_);
        MainForm->FOutPath = outPath_;
        MainForm->FOutBook = OutputBookNameOf(outPath_);
        standIn_->Log.clear();
        Click(MainForm->SbConnec);   // says what the next run does, sends nothing
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(MainForm->StatusText(),
                 QString("Связь установлена. Новый выходной файл «%1» сделает следующее задание.").arg(name));

        standIn_->Log.clear();
        SetRows("3", "5", "2");
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        const QStringList commands = standIn_->Commands();
        QCOMPARE(commands.mid(0, 2),
                 (QStringList{"[ACTIVATE(\"Конверты\")]", QString("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(outPath_)}));
        QVERIFY(commands.filter("[OPEN(").isEmpty());
        QCOMPARE(standIn_->At(OutputBookNameOf(outPath_), "F32"), QString("r5a"));
        QVERIFY2(MainForm->StatusText().startsWith("Готово: 3 конверта — " + outPath_), qPrintable(MainForm->StatusText()));
        QCOMPARE(standIn_->At("Конверты", "F19"), QString("<no cell>"));   // the book went on under the new name
        QVERIFY(earlier != outPath_);

        // The next run goes on with the new output.
        standIn_->Log.clear();
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY(standIn_->Commands().filter("[SAVE.AS(").isEmpty());
    }

    // The output set up, chosen again written otherwise: it is this job's
    // own output, not another job's. The press says nothing new, and the
    // run goes on in its book without storing it under a second name.
    void sameOutputWrittenOtherwise_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("with ./ in the path") << "dot";
        QTest::newRow("its folder through a link") << "link";
        QTest::newRow("under a book name of its own") << "book";
    }
    void sameOutputWrittenOtherwise()
    {
        QFETCH(QString, how);
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "", "", "", "A"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        const QString earlier = outPath_;
        const QString link = data_->filePath("ссылка");
        QCOMPARE(symlink(QFile::encodeName(dir_->path()).constData(), QFile::encodeName(link).constData()), 0);
        outPath_ = how == "link" ? link + "/Конверты.xls" : dir_->path() + "/./Конверты.xls";
        FOpenDialog->EditOut->setText(outPath_);
        MainForm->FOutPath = outPath_;
        if (how == "book")   // as on a file system that ignores case
            MainForm->FOutBook = "конверты";
        const QString before = MainForm->StatusText();
        standIn_->Log.clear();
        Click(MainForm->SbConnec);
        QCOMPARE(standIn_->Log, QStringList());
        QCOMPARE(MainForm->StatusText(), before);

        SetRows("3", "5", "2");
        Click(MainForm->SbRun);
        if (how == "book") {
            QCOMPARE(errors_->Texts, QStringList{QString("Выходной файл «%1» — это выходной файл этого задания «%2» под "
                                                         "другим именем. Выберите прежнее имя или другой выходной файл.")
                                                     .arg(outPath_, earlier)});
            QCOMPARE(standIn_->Commands(), QStringList());
            return;
        }
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY(standIn_->Commands().filter("[SAVE.AS(").isEmpty());
        QCOMPARE(standIn_->At("Конверты", "F32"), QString("r5a"));
        QVERIFY2(MainForm->StatusText().startsWith("Готово: 3 конверта — " + outPath_), qPrintable(MainForm->StatusText()));
        QVERIFY(!OutputFree());   // still this job's
    }

    // Another address workbook or template chosen after the connect: the run
    // sends nothing and says what changed and what to press.
    void otherBooksNeedAConnect_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<bool>("address");
        QTest::newRow("address workbook, office with windows") << false << true;
        QTest::newRow("template, office with windows") << false << false;
        QTest::newRow("address workbook, headless office") << true << true;
    }
    void otherBooksNeedAConnect()
    {
        QFETCH(bool, headless);
        QFETCH(bool, address);
        standIn_->Headless = headless;
        Connect();
        SetRows("3", "4", "2");
        SetCaptions({"A", "", "", "", "A"});
        const QString other = dir_->filePath("Другие.xls");
        (address ? MainForm->FAddrPath : MainForm->FPatternPath) = other;
        (address ? MainForm->FAddrBook : MainForm->FPatternBook) = "Другие";
        MainForm->FOutPath = dir_->filePath("Новые.xls");   // changed too: nothing of it is done either
        MainForm->FOutBook = "Новые";
        Click(MainForm->SbRun);
        QCOMPARE(standIn_->Commands(), QStringList());
        const QString what = address ? QString("книга адресов «%1» (связь установлена для «%2»)").arg(other, AddrPath)
                                     : QString("шаблон «%1» (связь установлена для «%2»)").arg(other, PatternPath);
        QCOMPARE(errors_->Texts,
                 QStringList{"После связи выбраны другие файлы: " + what + ". Задание ничего не сделало. Чтобы работать "
                             "с новыми файлами, " + (headless ? "нажмите кнопку связи." : "закройте LibreOffice Calc и нажмите кнопку связи.")});
        QCOMPARE(MainForm->StatusText(), QString("Задание не выполнено"));
        QCOMPARE(MainForm->Excel.Connected(), !headless);
    }

    // The job stops a connect at its next workbook step: what was sent
    // before stays, nothing after it is sent, and the result tells a stop.
    void connectStopsAtItsSteps_data()
    {
        QTest::addColumn<int>("checks");   // stop checks that pass before the stop
        QTest::addColumn<QStringList>("sent");
        const QString open = "[OPEN(\"" + AddrPath + "\")]";
        const QString openPattern = "[OPEN(\"" + PatternPath + "\")]";
        QTest::newRow("before the address workbook") << 0 << QStringList{};
        QTest::newRow("before the template") << 1 << QStringList{open};
        QTest::newRow("before its activation") << 2 << QStringList{open, openPattern};
        QTest::newRow("after the output is made") << 3
            << QStringList{open, openPattern, "[ACTIVATE(\"Шаблон\")]",
                           "[SAVE.AS(\"%out\";1;\"\";FALSE;\"\";FALSE)]"};
    }
    void connectStopsAtItsSteps()
    {
        QFETCH(int, checks);
        QFETCH(QStringList, sent);
        TEnvelopeJob job(MainForm->Excel);
        job.Files = {PatternPath, AddrPath, outPath_, "Шаблон", "Адреса", "Конверты"};
        int asked = 0;
        const TJobResult result = job.Connect([&] { return asked++ >= checks; });
        QVERIFY(result.Stopped());
        QVERIFY(!result.Failure);
        sent.replaceInStrings("%out", outPath_);
        QCOMPARE(standIn_->Commands(), sent);
        QVERIFY(result.Headings.isEmpty());
    }

    // A stop asked for once every envelope is handed over (while the output
    // is saved) finds the job done: the report is what the file holds.
    void stopNearTheEnd_data()
    {
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<QString>("status");
        QTest::newRow("during the final save") << 3 << "Готово: 3 ";
        QTest::newRow("before the last envelope") << 2 << "Остановлено: 2 из 3 ";
    }
    void stopNearTheEnd()
    {
        QFETCH(int, stopAfter);
        QFETCH(QString, status);
        Connect();
        SetRows("3", "5", "2");
        SetCaptions({"A", "", "", "", "A"});
        MainForm->OnRunProgress = [stopAfter](qint64 done, qint64) {
            if (done == stopAfter)
                MainForm->StopRun();
        };
        Click(MainForm->SbRun);
        MainForm->OnRunProgress = {};
        QCOMPARE(errors_->Texts, QStringList());
        QVERIFY2(MainForm->StatusText().startsWith(status), qPrintable(MainForm->StatusText()));
        QCOMPARE(standIn_->Commands().last(), QString("[SAVE()]"));
    }

    // The final save takes longer than a status request waits, and the late
    // answer carries its failure (a full disk): the run is not done, and the
    // earlier output is still what it was.
    void finalSaveFailsLate()
    {
        WriteFile(outPath_);
        Connect();
        SetRows("3", "5", "2");
        SetCaptions({"A", "", "", "", "A"});
        standIn_->FailWhenCarriedOut("[SAVE()]", "disk full");
        standIn_->BeforeAnswer = [&](const QString& entry) {
            if (entry == "[SAVE()]")
                standIn_->LateStatuses = 1;
        };
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts.size(), 1);
        QVERIFY2(errors_->Texts[0].startsWith("\"[SAVE()]\" not accepted by Excel\ndisk full"), qPrintable(errors_->Texts[0]));
        QVERIFY2(MainForm->StatusText().startsWith("Остановлено: 0 из 3 "), qPrintable(MainForm->StatusText()));
        QVERIFY2(MainForm->StatusText().endsWith("Прежний выходной файл не изменён."), qPrintable(MainForm->StatusText()));
        QCOMPARE(Content(outPath_), QByteArray("earlier"));
    }

    // A row whose recipient fields are all empty has no recipient, whatever
    // the sender row holds: a check tells it as a run does, and neither
    // checks it; the sender's remarks carry the sender row's number.
    void emptyRecipientRow_data()
    {
        QTest::addColumn<bool>("check");
        QTest::newRow("run") << false;
        QTest::newRow("check") << true;
    }
    void emptyRecipientRow()
    {
        QFETCH(bool, check);
        standIn_->Files[AddrPath].insert({4, 3}, "129090");   // row 4: a right postcode; row 7: nothing
        TEnvelopeJob job(MainForm->Excel);
        job.Files = {PatternPath, AddrPath, outPath_, "Шаблон", "Адреса", "Конверты"};
        job.SNumbRow = 2;
        job.CntBeg = 4;
        job.CntEnd = 7;
        job.Fields = Fields({"A", "B", "", "C", "A", "", "B", "", "", "", "C"});
        QVERIFY(job.Connect().Done());
        const TJobResult result = check ? job.Check() : job.Run();
        QVERIFY(result.Done());
        QCOMPARE(result.EmptyRows, QList<qint64>{7});
        QCOMPARE(Lines(result.Checks), (QStringList{"строка 2, «Индекс отправления»: индекс «r2c» — не 6 цифр",
                                                    "строка 5, «Индекс места назначения»: индекс «r5c» — не 6 цифр",
                                                    "строка 6, «Индекс места назначения»: индекс «r6c» — не 6 цифр"}));
    }

    // The preview shows the envelope as the next run prints it: with the
    // sender row the edit box holds now, whose remarks carry its number.
    void previewOfTheSenderRow()
    {
        Connect();
        SetRows("3", "3", "2");
        SetCaptions({"A", "", "", "C", "A", "", "B", "", "", "", "C"});
        Click(MainForm->SbRun);
        QCOMPARE(errors_->Texts, QStringList());
        MainForm->EditSNumbRow->setText("5");
        MainForm->ShowPreview(4);
        QVERIFY(MainForm->Preview());
        QCOMPARE(MainForm->Preview()->RemarksLabel->text(),
                 QString("Замечания:\n"
                         "строка 5, «Индекс отправления»: индекс «r5c» — не 6 цифр\n"
                         "строка 4, «Индекс места назначения»: индекс «r4c» — не 6 цифр"));
        MainForm->Preview()->close();
    }
};

const QString TestJob::AgainLine = QStringLiteral("\nЧтобы установить связь снова, закройте LibreOffice Calc.");

MW_TEST_MAIN(TestJob)
#include "tst_job.moc"
