// Connect and run handlers of the main window.
#include "app/Main.h"

#include "base/Exception.h"
#include "dialogs/ColumnDlg.h"
#include "excel/Logclient.h"
#include "dialogs/FOpenDlg.h"
#include "job/JobReport.h"
#include "mapping/Plural.h"
#include "vcl/ModalResult.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <utility>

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

// The failure that ended a job step, raised for the error box: a job that
// was given up on purpose tells nothing.
[[noreturn]] void RaiseFailure(const TFailure& failure)
{
    if (failure.kind == TFailure::Kind::Abandoned)
        throw EAbort();
    throw Exception(failure.Text);
}

} // namespace

std::optional<int> RowNumber(const QLineEdit* edit)
{
    return RowNumberOf(edit->text());
}

void TMainForm::SbConnecClick()
{
    if (FBusy)
        return;
    if (Excel.Connected()) {
        // The press sends nothing; files chosen since the set-up would
        // otherwise look taken until the run fails on their book names.
        const TJobFiles& linked = Job.Linked();
        if (linked.AddrPath != FAddrPath || linked.PatternPath != FPatternPath)
            SetStatus(QStringLiteral("Связь установлена для прежних файлов (%1 → %2). Чтобы работать с новыми, "
                                     "закройте LibreOffice Calc и нажмите кнопку связи.")
                          .arg(BookNameOf(linked.AddrPath), QFileInfo(linked.OutPath).fileName()));
        else if (!Job.LinkedOutput(FOutPath))
            SetStatus(QStringLiteral("Связь установлена. Новый выходной файл «%1» сделает следующее задание.")
                          .arg(QFileInfo(FOutPath).fileName()));
        return;
    }
    TBusyGuard busy(FBusy);
    const TExcel::TOperation operation(Excel);
    if (FAddrBook.isEmpty() && FOpenDialog->exec() != mrOk)
        return;

    // A connect replaces the file at the output path: it takes only paths
    // the user confirmed with "Да" (or that were restored), never an edit
    // the files dialog was cancelled with.
    const std::pair<const QLineEdit*, const QString*> boxes[] = {
        {FOpenDialog->EditAddr, &FAddrPath}, {FOpenDialog->EditPattern, &FPatternPath}, {FOpenDialog->EditOut, &FOutPath}};
    const QString names[] = {QStringLiteral("книги адресов"), QStringLiteral("шаблона"), QStringLiteral("выходного файла")};
    for (int i = 0; i < 3; ++i)
        if (boxes[i].first->text() != *boxes[i].second)
            throw Exception(QStringLiteral("Путь %1 «%2» не подтверждён: откройте окно «Открыть файлы» и нажмите «Да», "
                                           "чтобы связь взяла его (сейчас выбран «%3»).")
                                .arg(names[i], boxes[i].first->text(), *boxes[i].second));

    // The job as it stands now: edits made while the link waits do not
    // retarget it. The paths are the files dialog's (just checked to be the
    // window's), the book names the window's.
    TakeParams();
    // A close request or Esc stops a connect at its next workbook step.
    FStopRequested = false;
    const TJobResult result = Job.Connect([this] { return FCloseRequested || FStopRequested; });
    if (!result.Headings.isEmpty())
        ColumnDialog->BeginColumns();
    for (int c = 0; c < result.Headings.size(); ++c)
        ColumnDialog->AddColumn(ColumnName(c + 1), result.Headings[c]);
    if (result.Stopped()) {
        SetStatus(QStringLiteral("Остановлено."));
        throw EAbort();   // nothing to tell beyond that
    }
    if (result.Failed())
        RaiseFailure(*result.Failure);
    ConnectDone();
}

void TMainForm::SbRunClick()
{
    if (FBusy)
        return;

    // With a list of rows the range boxes are not used: what they hold does
    // not keep the list from running.
    const bool list = !FOptions.RowsText.isEmpty();
    const std::optional<int> first = RowNumber(EditCntBeg);
    if (!first && !list)
        return;
    FCntBeg = first.value_or(FCntBeg);
    const std::optional<int> last = RowNumber(EditCntEnd);
    if (!last && !list)
        return;
    FCntEnd = last.value_or(FCntEnd);
    FSNumbRow = RowNumber(EditSNumbRow).value_or(1);

    TBusyGuard busy(FBusy);
    const TExcel::TOperation operation(Excel);
    TBusyGuard running(FRunning);
    FStopRequested = false;
    const bool linked = Excel.Connected();
    TakeParams();
    // The book names are the window's run state: the job follows them from
    // one envelope to the next, as the window's own steps did.
    const auto progress = [this](qint64 done, qint64 total, bool always) {
        ReportProgress(done, total, always);
        Job.Files.AddrBook = FAddrBook;
        Job.Files.OutBook = FOutBook;
    };
    // The office may take a while to carry out what was handed over and store it.
    Job.Saving = [this](qint64 made, qint64) {
        SetStatus(QStringLiteral("Сохранение: %1 → %2 …").arg(EnvelopeCount(made), QFileInfo(FOutPath).fileName()));
    };
    const TJobResult result = Job.Run(progress, [this] { return FStopRequested; });
    Job.Saving = {};
    FLastChecks = result.Checks;
    if (result.Failed()) {
        SetStatus(FinalStatus(result, FOutPath));
        RunDone();
        const TFailure& failure = *result.Failure;
        // The office went away under the run: after the link's own words,
        // what that means for the user. The link learns of the office's end
        // a moment after a request has met it; a frozen office stays.
        const bool linkError = failure.kind != TFailure::Kind::Job && failure.kind != TFailure::Kind::Abandoned
                               && failure.kind != TFailure::Kind::NotLaunched && failure.Reason.isEmpty();
        if (linked && linkError && failure.kind != TFailure::Kind::NotResponding) {
            QElapsedTimer settle;
            settle.start();
            while (Excel.Connected() && settle.elapsed() < 2000)
                QThread::msleep(10);
        }
        if (linked && linkError && !Excel.Connected())
            throw Exception(failure.Text
                            + QStringLiteral("\nСвязь с LibreOffice Calc прервалась во время задания, и его конверты "
                                             "не сохранены. Нажмите кнопку связи и выполните задание снова."));
        RaiseFailure(failure);
    }
    SetStatus(FinalStatus(result, FOutPath));
    RunDone();
}

void TMainForm::TakeParams()
{
    // The labels show the field lists as chosen; the parameters hold them parsed.
    for (int i = 0; i < FieldCount; ++i)
        ParseFieldColumns(FFields[i], FieldLabel(i + 1)->text());
    static_cast<TJobParams&>(Job) = Params;
}
