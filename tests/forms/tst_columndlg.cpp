// The column choice dialog: the grid of address columns and the list of the
// chosen ones.
#include "FormsFixture.h"

#include "mapping/FieldColumns.h"
#include "vcl/Aligrid.h"
#include "vcl/Controls.h"

#include <QListWidget>
#include <QPushButton>

namespace {
// Reads the list itself, because GetChoice joins the items with commas and so hides where one
// ends. An eleventh item "K,L" and two items "K" and "L" give the same joined text, but not the
// same Items().
QStringList Items()
{
    QStringList items;
    for (int i = 0; i < ColumnDialog->List->count(); ++i)
        items << ColumnDialog->List->item(i)->text();
    return items;
}
} // namespace

// The tests work on the global ColumnDialog. It belongs to the forms that init() creates and
// cleanup() frees, so rows and items put in by one test, or by one data row, are gone before the
// next.
class TestColumnDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void layout();
    void setChoice_data();
    void setChoice();
    void addColumnKeepsTheEmptyRowLast();
    void hundredColumns();
    void secondFillAppends();
    void secondSetUpShownFirst();
    void add();
    void addTwiceAndFromTheEmptyRow();
    void addTakesTheCurrentRowOfARange();
    void del();
    void results_data();
    void results();

private:
    // Declared before forms_, so that it also outlives the forms when the members are destroyed in
    // reverse order.
    std::unique_ptr<TSettingsFolder> folder_;
    std::unique_ptr<TForms> forms_;
};

void TestColumnDlg::init()
{
    // The store must be redirected first: creating the forms reads stored settings, and they have
    // to come from this empty folder.
    folder_ = std::make_unique<TSettingsFolder>();
    forms_ = std::make_unique<TForms>();
}

void TestColumnDlg::cleanup()
{
    // The forms go while the private folder is still in use. Resetting folder_ points the store
    // back at the shared test folder.
    forms_.reset();
    folder_.reset();
}

void TestColumnDlg::layout()
{
    QCOMPARE(ColumnDialog->windowTitle(), QStringLiteral("Выбор колонок"));
    QCOMPARE(ColumnDialog->size(), QSize(356, 259));
    QCOMPARE(ColumnDialog->Grid->geometry(), QRect(10, 10, 335, 120));
    QCOMPARE(ColumnDialog->SbAdd->geometry(), QRect(145, 144, 26, 22));
    QCOMPARE(ColumnDialog->SbDel->geometry(), QRect(179, 144, 26, 22));
    QCOMPARE(ColumnDialog->List->geometry(), QRect(11, 180, 336, 22));
    QCOMPARE(ColumnDialog->BtnOK->geometry(), QRect(91, 218, 79, 25));
    QCOMPARE(ColumnDialog->BtnCancel->geometry(), QRect(180, 218, 78, 25));
    // In a QDialog, Return presses an autoDefault button. With the property off on both buttons
    // the key does nothing, which results() relies on.
    QVERIFY(!ColumnDialog->BtnOK->autoDefault() && !ColumnDialog->BtnCancel->autoDefault());
    TStringAlignGrid* grid = ColumnDialog->Grid;
    // RowCount includes the header, which is row 0 for Cells(column, row). A fresh grid is
    // therefore the header plus one empty row.
    QCOMPARE(grid->RowCount(), 2);
    QCOMPARE(grid->Cells(0, 0), QStringLiteral("Колонка"));
    QCOMPARE(grid->Cells(1, 0), QStringLiteral("Наименование"));
    QCOMPARE(grid->Cells(0, 1), QString());
    QCOMPARE(grid->columnWidth(0), 63);
    QCOMPARE(grid->columnWidth(1), 241);
    QCOMPARE(grid->rowHeight(0), 20);
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("Фамилия"));
    // item() is the Qt call, with the row first and the header not counted: item(0, 0) is the cell
    // that Cells(0, 1) reads.
    QCOMPARE(grid->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
    QCOMPARE(grid->item(0, 0)->foreground().color(), QColor(0, 0, 128));
    QVERIFY(!(grid->item(0, 1)->flags() & Qt::ItemIsEditable));
}

void TestColumnDlg::setChoice_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("one") << "A" << QStringList{"A"};
    QTest::newRow("two") << "A,C" << QStringList{"A", "C"};
    QTest::newRow("empty middle") << "A,,C" << QStringList{"A", "", "C"};
    QTest::newRow("trailing comma") << "A," << QStringList{"A", ""};
    QTest::newRow("leading comma") << ",A" << QStringList{"", "A"};
    QTest::newRow("lone comma") << "," << QStringList{"", ""};
    // Nothing is trimmed: the blank after the comma becomes part of the item, and so comes back
    // from GetChoice.
    QTest::newRow("blank after comma") << "A, C" << QStringList{"A", " C"};
    QTest::newRow("no check") << "a;b,Ж,CW" << QStringList{"a;b", "Ж", "CW"};
    // Ten commas make eleven items, the most that SetChoice splits a text into.
    QTest::newRow("eleven items") << "A,B,C,D,E,F,G,H,I,J,K"
                                  << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
    // Only the first ten commas separate. The eleventh stays inside the last item, giving "K,L"
    // rather than a twelfth item.
    QTest::newRow("eleven commas") << "A,B,C,D,E,F,G,H,I,J,K,L"
                                   << QStringList{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K,L"};
    // Ten of the twelve commas are used up as separators after ten empty items, and the two left
    // over form the eleventh item.
    QTest::newRow("only commas") << ",,,,,,,,,,,,"
                                 << QStringList{"", "", "", "", "", "", "", "", "", "", ",,"};
}

void TestColumnDlg::setChoice()
{
    QFETCH(QString, list);
    QFETCH(QStringList, items);
    ColumnDialog->SetChoice(QStringLiteral("X,Y"));   // replaced, not appended to
    ColumnDialog->SetChoice(list);
    QCOMPARE(Items(), items);
    // Joining with commas must give back the very text that was set. This holds for the cut-off
    // lists too, since the commas left in the eleventh item fall back into place.
    QCOMPARE(ColumnDialog->GetChoice(), list);
}

void TestColumnDlg::addColumnKeepsTheEmptyRowLast()
{
    TStringAlignGrid* grid = ColumnDialog->Grid;
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("Фамилия"));
    // A column without letter and heading still takes a row of its own, here row 2, so the rows
    // keep matching the order of the calls.
    ColumnDialog->AddColumn(QString(), QString());
    ColumnDialog->AddColumn(QStringLiteral("C"), QStringLiteral("Индекс"));
    // The header, three added columns and the empty row: each call fills the last row and puts a
    // new empty one below it.
    QCOMPARE(grid->RowCount(), 5);
    QCOMPARE(grid->Cells(0, 1), QStringLiteral("A"));
    QCOMPARE(grid->Cells(1, 1), QStringLiteral("Фамилия"));
    QCOMPARE(grid->Cells(0, 2), QString());
    QCOMPARE(grid->Cells(0, 3), QStringLiteral("C"));
    QCOMPARE(grid->Cells(1, 3), QStringLiteral("Индекс"));
    QCOMPARE(grid->Cells(0, 4), QString());
    QCOMPARE(grid->Cells(1, 4), QString());
}

void TestColumnDlg::hundredColumns()
{
    // Columns are numbered from 1, so column c lands in grid row c, just below the header in row
    // 0.
    for (int c = 1; c <= ColumnCount; ++c)
        ColumnDialog->AddColumn(ColumnName(c), QStringLiteral("h%1").arg(c));
    TStringAlignGrid* grid = ColumnDialog->Grid;
    // The header, one hundred columns and the empty row, which is row 101.
    QCOMPARE(grid->RowCount(), 102);
    for (int c = 1; c <= ColumnCount; ++c) {
        QCOMPARE(grid->Cells(0, c), ColumnName(c));
        QCOMPARE(grid->Cells(1, c), QStringLiteral("h%1").arg(c));
    }
    QCOMPARE(grid->Cells(0, 101), QString());
}

void TestColumnDlg::secondFillAppends()
{
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("first"));
    // A repeated letter is neither merged nor replaced. The second "A" gets row 2, which makes
    // four rows with the header and the empty one.
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("second"));
    QCOMPARE(ColumnDialog->Grid->RowCount(), 4);
    QCOMPARE(ColumnDialog->Grid->Cells(1, 1), QStringLiteral("first"));
    QCOMPARE(ColumnDialog->Grid->Cells(1, 2), QStringLiteral("second"));
}

void TestColumnDlg::secondSetUpShownFirst()
{
    // A second set-up in one session appends its columns below the first's:
    // opened, the dialog shows them from the top and takes the first as current.
    ColumnDialog->BeginColumns();
    for (int c = 1; c <= 100; ++c)
        ColumnDialog->AddColumn(ColumnName(c), QStringLiteral("first %1").arg(c));
    ColumnDialog->show();
    QCOMPARE(ColumnDialog->Grid->Row(), 1);
    QCOMPARE(ColumnDialog->Grid->rowAt(0), 0);
    ColumnDialog->hide();
    // Marks the start of a new set-up, so that the next showing goes to the first column added
    // after this call instead of keeping the current row.
    ColumnDialog->BeginColumns();
    for (int c = 1; c <= 100; ++c)
        ColumnDialog->AddColumn(ColumnName(c), QStringLiteral("second %1").arg(c));
    ColumnDialog->show();
    // Rows 1 to 100 hold the first set-up, so the second one begins at row 101.
    QCOMPARE(ColumnDialog->Grid->Row(), 101);
    QCOMPARE(ColumnDialog->Grid->Cells(1, ColumnDialog->Grid->Row()), QStringLiteral("second 1"));
    QCOMPARE(ColumnDialog->Grid->rowAt(1), 101);
    ColumnDialog->hide();
    // Opened again, it stays where the user left it.
    ColumnDialog->Grid->SetRow(5);
    // No BeginColumns has come since the last showing, so the dialog does not jump to row 101
    // again.
    ColumnDialog->show();
    QCOMPARE(ColumnDialog->Grid->Row(), 5);
    ColumnDialog->hide();
}

void TestColumnDlg::add()
{
    ColumnDialog->AddColumn(QStringLiteral("A"), QStringLiteral("Фамилия"));
    ColumnDialog->AddColumn(QStringLiteral("B"), QStringLiteral("Имя"));
    ColumnDialog->AddColumn(QStringLiteral("C"), QStringLiteral("Город"));
    ColumnDialog->SetChoice(QStringLiteral("A"));
    // Row 3 holds "C". Items are added at the end in the order of the clicks, not in column order,
    // so row 2 chosen afterwards gives "A,C,B".
    ColumnDialog->Grid->SetRow(3);
    QTest::mouseClick(ColumnDialog->SbAdd, Qt::LeftButton);
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("A,C"));
    ColumnDialog->Grid->SetRow(2);
    ColumnDialog->SbAdd->click();
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("A,C,B"));
}

void TestColumnDlg::addTwiceAndFromTheEmptyRow()
{
    // Before any connect only the empty row is there.
    ColumnDialog->SetChoice(QStringLiteral("A"));
    // The empty row is current and is added like another: the list becomes "A" and an empty item,
    // which join to "A,".
    ColumnDialog->SbAddClick();
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("A,"));
    // Fills the row that was empty, so "B" is in row 1 and a new empty row follows it.
    ColumnDialog->AddColumn(QStringLiteral("B"), QStringLiteral("Имя"));
    ColumnDialog->SetChoice(QString());
    ColumnDialog->Grid->SetRow(1);
    ColumnDialog->SbAddClick();
    ColumnDialog->SbAddClick();
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("B,B"));
    // Twelve items: no limit on the list.
    for (int i = 0; i < 10; ++i)
        ColumnDialog->SbAddClick();
    // Two items from before plus ten more. The count is taken from the list, as SetChoice would
    // split the joined text into only eleven.
    QCOMPARE(ColumnDialog->List->count(), 12);
}

void TestColumnDlg::addTakesTheCurrentRowOfARange()
{
    for (const char* letters : {"A", "B", "C", "D"})
        ColumnDialog->AddColumn(QString::fromLatin1(letters), QString());
    TStringAlignGrid* grid = ColumnDialog->Grid;
    grid->SetRow(2);
    // Qt's range counts data rows from 0, so 0 to 3 covers all of A to D in both columns. It
    // widens the selection but leaves row 2, "B", current, and only that row may be added.
    grid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 3, 1), true);
    QCOMPARE(grid->selectedRanges().size(), 1);
    ColumnDialog->SetChoice(QString());
    ColumnDialog->SbAddClick();
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("B"));
}

void TestColumnDlg::del()
{
    ColumnDialog->SetChoice(QStringLiteral("A,B,A,C"));
    ColumnDialog->SbDelClick();   // nothing selected
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("A,B,A,C"));
    // The second "A" is chosen to show that removal goes by position and not by text: the first
    // "A" has to stay.
    ColumnDialog->List->setCurrentRow(2);
    QTest::mouseClick(ColumnDialog->SbDel, Qt::LeftButton);
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("A,B,C"));
    ColumnDialog->List->clearSelection();
    // Marks the item as selected without making it the current one, so the removal has to follow
    // the selection.
    ColumnDialog->List->item(0)->setSelected(true);
    ColumnDialog->SbDelClick();
    QCOMPARE(ColumnDialog->GetChoice(), QStringLiteral("B,C"));
}

void TestColumnDlg::results_data()
{
    // 0 presses BtnOK, 1 presses BtnCancel, and any other value closes the window.
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Да") << 0 << mrOk;
    QTest::newRow("Отмена") << 1 << mrCancel;
    QTest::newRow("close box") << 2 << mrCancel;
}

void TestColumnDlg::results()
{
    QFETCH(int, how);
    QFETCH(int, result);
    // exec() blocks until the dialog ends, so the steps are queued beforehand and run inside its
    // event loop.
    QTimer::singleShot(0, [how] {
        QTest::keyClick(ColumnDialog, Qt::Key_Escape);   // not bound
        QTest::keyClick(ColumnDialog, Qt::Key_Return);
        // Had one of the keys ended the dialog, there would be nothing left to press. In the "Да"
        // row, an Escape that closed it would show up as mrCancel in place of mrOk.
        if (!ColumnDialog->isVisible())
            return;
        if (how == 0)
            ColumnDialog->BtnOK->click();
        else if (how == 1)
            ColumnDialog->BtnCancel->click();
        else
            ColumnDialog->close();
    });
    QCOMPARE(ColumnDialog->exec(), result);
}

MW_TEST_MAIN(TestColumnDlg)
#include "tst_columndlg.moc"
