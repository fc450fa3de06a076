// Connect and run handlers, and the workbook macro commands of the main window.
#include "app/Main.h"

#include "commands/BookCommands.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "mapping/FieldText.h"
#include "vcl/ModalResult.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <utility>

std::array<QString, 7> FieldValues;

namespace {

// Marks the window busy for the lifetime of a connect or run, so a click
// dispatched while the link waits does not start another one inside it.
class TBusyGuard
{
public:
    explicit TBusyGuard(bool& busy) : busy_(busy), previous_(std::exchange(busy, true)) {}
    ~TBusyGuard() { busy_ = previous_; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
    bool& busy_;
    bool previous_;
};

// Decimal integer value of an edit's text; blanks around it are allowed.
std::optional<int> RowNumber(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

constexpr int BlockRows = 13;

} // namespace

void TMainForm::SbConnecClick()
{
    if (FBusy || Excel.Connected())
        return;
    TBusyGuard busy(FBusy);
    const TExcel::TOperation operation(Excel);
    if (FAddrBook.isEmpty() && FOpenDialog->exec() != mrOk)
        return;

    Excel.Connect();
    Excel.Wait();
    OpenBook(FOpenDialog->EditAddr->text());
    OpenBook(FOpenDialog->EditPattern->text());
    ActivateBook(FPatternBook);
    // Whether the old output file could be removed does not matter here:
    // the save that follows reports what it cannot do.
    QFile::remove(FOpenDialog->EditOut->text());
    SaveBookAs(FOpenDialog->EditOut->text());
    ActivateBook(FAddrBook);
    for (int c = 1; c <= ColumnCount; ++c) {
        const QString heading = Excel.GetCell(1, c);
        ColumnDialog->AddColumn(ColumnName(c), heading);
    }
}

void TMainForm::SbRunClick()
{
    if (FBusy)
        return;

    const std::optional<int> first = RowNumber(EditCntBeg);
    if (!first)
        return;
    FCntBeg = *first;
    const std::optional<int> last = RowNumber(EditCntEnd);
    if (!last)
        return;
    FCntEnd = *last;
    FSNumbRow = RowNumber(EditSNumbRow).value_or(1);

    TBusyGuard busy(FBusy);
    const TExcel::TOperation operation(Excel);
    for (int i = 0; i < int(FFields.size()); ++i)
        ParseFieldColumns(FFields[i], FieldLabel(i + 1)->text());

    ActivateBook(FAddrBook);
    for (int i = 0; i < 4; ++i)
        FieldValues[i] = FieldValue(Excel, FFields[i], FSNumbRow);
    ActivateBook(FOutBook);
    const int senderCells[4][2] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}};
    for (int i = 0; i < 4; ++i) {
        Excel.PutStr(senderCells[i][0], senderCells[i][1], FieldValues[i]);
        Excel.Wait();
    }

    int b = 1;
    // Wide counter: a last row of INT_MAX must end the loop.
    for (qint64 j = FCntBeg; j <= FCntEnd; ++j) {
        if (j > FCntBeg) {
            ActivateBook(FOutBook);
            SelectRows(1, BlockRows);
            CopyRows(1, BlockRows);
            PasteAtRow(b);
        }
        ActivateBook(FAddrBook);
        for (int k = 0; k < 7; ++k)
            FieldValues[k] = FieldValue(Excel, FFields[4 + k], int(j));
        ActivateBook(FOutBook);
        for (int k = 0; k < 6; ++k) {
            Excel.PutStr(b + 5 + k, 6, FieldValues[k]);
            Excel.Wait();
        }
        Excel.PutStr(b + 11, 5, FieldValues[6]);
        Excel.Wait();
        b += BlockRows;
    }
    // The output workbook is active: put the envelopes on disk.
    SaveBook();
}

void TMainForm::OpenBook(const QString& path)
{
    Excel.Exec(OpenCommand(path));
    Excel.Wait();
}

void TMainForm::SaveBookAs(const QString& path)
{
    Excel.Exec(SaveAsCommand(path));
    Excel.Wait();
}

void TMainForm::ActivateBook(const QString& name)
{
    Excel.Exec(ActivateCommand(name));
    Excel.Wait();
}

void TMainForm::SelectRows(int first, int last)
{
    Excel.Exec(SelectCommand(first, last));
    Excel.Wait();
}

void TMainForm::CopyRows(int first, int last)
{
    Excel.Exec(CopyCommand(first, last));
    Excel.Wait();
}

void TMainForm::PasteAtRow(int row)
{
    Excel.Exec(PasteCommand(row));
    Excel.Wait();
}

void TMainForm::SaveBook()
{
    Excel.Exec(SaveCommand());
    Excel.Wait();
}
