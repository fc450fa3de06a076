// Connect and run handlers, and the workbook macro commands of the main window.
#include "app/Main.h"

#include "app/OutputFile.h"

#include "commands/BookCommands.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "mapping/FieldText.h"
#include "vcl/Application.h"
#include "vcl/Exception.h"
#include "vcl/ModalResult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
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

constexpr int BlockRows = 13;
// Rows of one sheet: .xls, and the bigger formats (.xlsx, .ods and the rest).
constexpr qint64 XlsRows = 65536;
constexpr qint64 SheetRows = 1048576;

// The row of the cell or block that a refused write or paste named, from the
// link's refusal message ("[FORMULA(…;"R19C6")]" not accepted …).
std::optional<int> FailedRow(const QString& message)
{
    const QString line = message.section(u'\n', 0, 0);
    if (!line.endsWith(QLatin1String("\" not accepted by Excel"))
        || !(line.startsWith(QLatin1String("\"[FORMULA(")) || line.startsWith(QLatin1String("\"[PASTE("))))
        return std::nullopt;
    static const QRegularExpression cell(QStringLiteral("\"R(\\d+)C\\d+\"\\)\\]\" not accepted by Excel$"));
    const QRegularExpressionMatch match = cell.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// The fields as the envelope picture names them, Lab1 .. Lab11.
const std::array<QString, 11> FieldCaptions{
    QStringLiteral("От кого"), QStringLiteral("Откуда"), QStringLiteral("Откуда, вторая строка"),
    QStringLiteral("Индекс отправления"), QStringLiteral("Кому"), QStringLiteral("Кому, вторая строка"),
    QStringLiteral("Куда"), QStringLiteral("Куда, вторая строка"), QStringLiteral("Куда, третья строка"),
    QStringLiteral("Куда, четвёртая строка"), QStringLiteral("Индекс места назначения"),
};

QString StoppedText(qint64 saved, qint64 total)
{
    return QStringLiteral("Остановлено: %1 из %2 конвертов сохранены").arg(saved).arg(total);
}

// "5", "5–7" or "3, 5–7": the rows as runs of consecutive numbers.
QString RowRanges(const QList<qint64>& rows)
{
    QStringList parts;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype k = i;
        while (k + 1 < rows.size() && rows[k + 1] == rows[k] + 1)
            ++k;
        parts << (k == i ? QString::number(rows[i]) : QStringLiteral("%1–%2").arg(rows[i]).arg(rows[k]));
        i = k + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QString DoneText(qint64 total, const QString& outPath, qint64 milliseconds, const QList<qint64>& emptyRows)
{
    // One pass, so a "%" in the path is left as it is.
    QString text = QStringLiteral("Готово: %1 конвертов — %2, %3 с")
                       .arg(QString::number(total), QDir::toNativeSeparators(outPath),
                            QLocale(QLocale::Russian).toString(milliseconds / 1000.0, 'f', 1));
    if (!emptyRows.isEmpty())
        text += QStringLiteral(", из них без получателя: %1 (строки %2)").arg(emptyRows.size()).arg(RowRanges(emptyRows));
    return text;
}

// Step 7 of a connect: an earlier output at path may make way for the new
// one unless a workbook open in the spreadsheet holds it; an unmodified one
// is closed first.
void ReleaseEarlierOutput(const QString& path, TExcel& excel)
{
    switch (excel.ReleaseFile(path)) {
    case TFileHold::Free:
        break;
    case TFileHold::Modified:
        throw Exception(QStringLiteral("Выходной файл «%1» открыт в LibreOffice Calc и содержит несохранённые "
                                       "изменения. Сохраните или закройте его.")
                            .arg(path));
    case TFileHold::Held:
        throw Exception(QStringLiteral("Выходной файл «%1» открыт в LibreOffice Calc, и закрыть его не удалось.")
                            .arg(path));
    }
}

} // namespace

std::optional<int> RowNumber(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

void TMainForm::SbConnecClick()
{
    if (FBusy || Excel.Connected())
        return;
    TBusyGuard busy(FBusy);
    const TExcel::TOperation operation(Excel);
    if (FAddrBook.isEmpty() && FOpenDialog->exec() != mrOk)
        return;

    // The job as it stands now: edits made while the link waits do not retarget it.
    const QString addrPath = FOpenDialog->EditAddr->text();
    const QString patternPath = FOpenDialog->EditPattern->text();
    const QString outPath = FOpenDialog->EditOut->text();
    const QString addrBook = FAddrBook;
    const QString patternBook = FPatternBook;
    CheckOutputPath(outPath, addrPath, patternPath);

    Excel.Connect();
    Excel.Wait();
    try {
        OpenBook(addrPath);
        OpenBook(patternPath);
        ActivateBook(patternBook);
        ReleaseEarlierOutput(outPath, Excel);
        TEarlierOutput earlier(outPath);
        SaveBookAs(outPath);
        earlier.Saved();
        ActivateBook(addrBook);
        for (int c = 1; c <= ColumnCount; ++c) {
            const QString heading = Excel.GetCell(1, c);
            ColumnDialog->AddColumn(ColumnName(c), heading);
        }
    } catch (const EAbort&) {
        throw;   // stopped by a close request: nothing to tell
    } catch (const Exception& error) {
        // The link stays connected and the button does nothing until the
        // spreadsheet is quit: say so, or end a conversation with one the
        // user cannot quit, so the next press starts over.
        if (!Excel.Connected())
            throw;
        if (!Excel.UserCanQuit()) {
            Excel.Disconnect();
            throw;
        }
        throw Exception(ErrorBoxText(error.Message)
                        + QStringLiteral("\nЧтобы установить связь снова, закройте LibreOffice Calc."));
    }
    ConnectDone();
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
    TBusyGuard running(FRunning);
    FStopRequested = false;
    const bool linked = Excel.Connected();
    for (int i = 0; i < int(FFields.size()); ++i)
        ParseFieldColumns(FFields[i], FieldLabel(i + 1)->text());
    // As the captions: what the fields were when the run started.
    const std::array<TFieldChoice, 11> choices = FChoices;
    // A field that keeps the template's text, after a run since the connect
    // wrote it, would print that run's text on every envelope.
    for (int i = 0; i < int(choices.size()); ++i) {
        if (!choices[i].TemplateText || !FOutWrittenFields[i] || !Excel.Connected())
            continue;
        QString message = QStringLiteral("Поле «%1» печатает текст шаблона, но прошлое задание уже записало это поле "
                                         "в выходной файл. Установите связь заново, чтобы выходной файл снова стал "
                                         "копией шаблона.")
                              .arg(FieldCaptions[i]);
        if (Excel.UserCanQuit())
            message += QStringLiteral("\nЧтобы установить связь снова, закройте LibreOffice Calc.");
        else
            Excel.Disconnect();   // the next connect starts over
        throw Exception(message);
    }

    const qint64 total = std::max<qint64>(0, qint64(FCntEnd) - FCntBeg + 1);
    qint64 done = 0;
    QList<qint64> emptyRows;   // recipients whose seven fields were all empty
    qint64 madeRows = 0;       // how far this run's blocks reach in the output
    QElapsedTimer clock;
    clock.start();
    if (const QString limit = OutputRowsLimit(total); !limit.isEmpty()) {
        SetStatus(StoppedText(0, total));
        throw Exception(limit);
    }
    ReportProgress(0, total, true);
    try {
        ActivateBook(FAddrBook);
        // A field with the template's text is neither read nor written.
        for (int i = 0; i < 4; ++i)
            if (!choices[i].TemplateText)
                FieldValues[i] = FieldValue(Excel, FFields[i], FSNumbRow, choices[i]);
        ActivateBook(FOutBook);
        const int senderCells[4][2] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}};
        for (int i = 0; i < 4; ++i) {
            if (choices[i].TemplateText)
                continue;
            FOutWrittenFields[i] = true;
            Excel.PutStr(senderCells[i][0], senderCells[i][1], FieldValues[i]);
            Excel.Wait();
        }

        int b = 1;
        // Wide counter: a last row of INT_MAX must end the loop.
        for (qint64 j = FCntBeg; j <= FCntEnd && !FStopRequested; ++j) {
            if (j > FCntBeg) {
                ActivateBook(FOutBook);
                SelectRows(1, BlockRows);
                CopyRows(1, BlockRows);
                PasteAtRow(b);
                madeRows = b + BlockRows - 1;
            }
            ActivateBook(FAddrBook);
            bool empty = true;
            bool composed = false;
            for (int k = 0; k < 7; ++k) {
                if (choices[4 + k].TemplateText)
                    continue;
                FieldValues[k] = FieldValue(Excel, FFields[4 + k], int(j), choices[4 + k]);
                empty = empty && FieldValues[k].isEmpty();
                composed = true;
            }
            ActivateBook(FOutBook);
            for (int k = 0; k < 7; ++k) {
                if (choices[4 + k].TemplateText)
                    continue;
                FOutWrittenFields[4 + k] = true;
                Excel.PutStr(b + 5 + k, k < 6 ? 6 : 5, FieldValues[k]);
                Excel.Wait();
            }
            // A row counts as without recipient when every field read from it is empty.
            if (empty && composed)
                emptyRows.append(j);
            ++done;
            ReportProgress(done, total, false);
            b += BlockRows;
        }
        // Every envelope is handed over; the office may still be carrying
        // them out. The output workbook is active: leave only this run's
        // envelopes and put them on disk.
        ReportProgress(done, total, true);
        ClearRowsBelow(done, madeRows);
        SaveBook();
    } catch (const std::exception& failure) {
        // What is done is saved before the error is shown, unless the office
        // can take nothing more.
        const auto* error = dynamic_cast<const Exception*>(&failure);
        const bool reachable = error && !dynamic_cast<const EAbort*>(error) && Excel.Connected()
                               && !error->Message.startsWith(QLatin1String("Excel not responding"));
        bool saved = false;
        // A write or paste carried out later than it was handed over may
        // fail after its envelope was counted: that envelope is not finished.
        if (error)
            if (const std::optional<int> row = FailedRow(error->Message))
                done = std::min<qint64>(done, (*row - 1) / BlockRows);
        if (reachable) {
            try {
                ActivateBook(FOutBook);
                ClearRowsBelow(done, madeRows);
                SaveBook();
                saved = true;
            } catch (const std::exception&) {
                // The first failure is the one reported.
            }
        }
        if (!saved)
            FOutFilledRows = std::max(FOutFilledRows, madeRows);
        ReportProgress(done, total, true);
        SetStatus(StoppedText(saved ? done : 0, total));
        RunDone(true);
        // The office went away under the run: after the link's own words,
        // what that means for the user.
        if (linked && error && !reachable && !Excel.Connected() && !dynamic_cast<const EAbort*>(error)
            && !error->Message.contains(u'\n'))
            throw Exception(error->Message
                            + QStringLiteral("\nСвязь с LibreOffice Calc прервалась во время задания, и его конверты "
                                             "не сохранены. Нажмите кнопку связи и выполните задание снова."));
        throw;
    }
    SetStatus(done < total ? StoppedText(done, total) : DoneText(total, FOutPath, clock.elapsed(), emptyRows));
    RunDone(false);
}

// Why a run of that many envelopes cannot be made: its last block would lie
// past the last row the output's format holds. Empty when it fits.
QString TMainForm::OutputRowsLimit(qint64 envelopes) const
{
    const QString suffix = QFileInfo(FOutPath).suffix().toLower();
    const qint64 rows = suffix == u"xls" ? XlsRows : SheetRows;
    if (envelopes * BlockRows <= rows)
        return {};
    const qint64 most = rows / BlockRows;
    QString message = QStringLiteral("Конверты не поместятся в выходной файл: лист .%1 вмещает не больше %2 %3, "
                                     "а задано %4.")
                          .arg(suffix.isEmpty() ? QStringLiteral("xlsx") : suffix, QString::number(most),
                               most % 10 == 1 && most % 100 != 11 ? QStringLiteral("конверта")
                                                                  : QStringLiteral("конвертов"),
                               QString::number(envelopes));
    message += rows == XlsRows ? QStringLiteral(" Выберите выходной файл .xlsx или .ods.")
                               : QStringLiteral(" Задайте меньше строк получателя.");
    return message;
}

// Rows that runs since the connect filled below the blocks kept (done
// envelopes, at least the template's first block) are deleted, so the file
// holds this run's envelopes only. The output workbook is active.
void TMainForm::ClearRowsBelow(qint64 done, qint64 madeRows)
{
    const qint64 kept = std::max<qint64>(BlockRows, done * BlockRows);
    const qint64 filled = std::max(FOutFilledRows, madeRows);
    if (filled > kept) {
        SelectRows(int(kept + 1), int(filled));
        DeleteRows();
    }
    FOutFilledRows = kept;
}

void TMainForm::OpenBook(const QString& path)
{
    CheckConnectStop();
    Excel.Exec(OpenCommand(path));
    Excel.Wait();
}

void TMainForm::SaveBookAs(const QString& path)
{
    Excel.Exec(SaveAsCommand(path));
    Excel.Wait();
    // The output is a fresh copy of the template: no run has filled it yet.
    FOutFilledRows = 0;
    FOutWrittenFields = {};
}

void TMainForm::ActivateBook(const QString& name)
{
    CheckConnectStop();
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

void TMainForm::DeleteRows()
{
    Excel.Exec(DeleteRowsCommand());
    Excel.Wait();
}

void TMainForm::SaveBook()
{
    Excel.Exec(SaveCommand());
    Excel.Wait();
}
