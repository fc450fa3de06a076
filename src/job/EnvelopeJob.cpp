#include "job/EnvelopeJob.h"

#include "base/Formats.h"
#include "commands/BookCommands.h"
#include "excel/Excels.h"
#include "job/OutputFile.h"
#include "mapping/FieldText.h"

#include <QElapsedTimer>
#include <QFileInfo>

std::array<QString, RecipientFields> FieldValues;
// The sender's values take the first entries in turn.
static_assert(SenderFields <= RecipientFields);

namespace {

// The most recipient rows put in postcode order: the rows a sheet holds.
constexpr qint64 SortedRowsLimit = 1048576;

// The office's work a run keeps in flight at most: envelopes are handed over
// in batches of about half of it; the office carries out each batch while
// the next one is handed over, and the one after waits until it has. A stop
// then takes effect within that time, progress shows what the office has
// done, and what waits for it stays small. Most of a batch's cost is fixed
// (a copy of whole rows costs 0.1-0.15 s whatever its size), so batches are
// as large as that allows.
constexpr qint64 BatchMs = 450;
// The largest batch (its writes take the office about 0.2 s; larger ones
// raise the peak memory of a long run, not its speed), the first (the
// office's cost is not known yet; a few envelopes cost it about as much as
// one, and the next batch is handed over meanwhile) and the least after it,
// unless the office is far slower than its cost so far.
constexpr qint64 MostBatch = 2048;
constexpr qint64 FirstBatch = 16;
constexpr qint64 LeastBatch = 128;
// The blocks of the first envelopes go in by cheap copies of used columns
// (the paste planner's CheapBlocks), later ones by copies of whole rows from
// the blocks in place: a batch holds at most as many envelopes as are handed
// over before it, so that it takes one such copy, as many in all as
// doubling the first blocks does.
constexpr qint64 CheapBatch = 256;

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

// Raised by a stop check: the job ends there as stopped, not failed.
class EStopped : public EAbort
{
};

} // namespace

TFailure FailureOf(const std::exception& error)
{
    if (const auto* link = dynamic_cast<const ELinkError*>(&error))
        return link->Failure;
    if (dynamic_cast<const EAbort*>(&error))
        return TFailure{TFailure::Kind::Abandoned, {}, 0, {}, {}};
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return TFailure{TFailure::Kind::Job, {}, 0, own->Message, {}};
    return TFailure{TFailure::Kind::Job, {}, 0, QString::fromLocal8Bit(error.what()), {}};
}

TEnvelopeJob::TEnvelopeJob(TExcel& link) : Excel(link) {}

TEnvelopeJob::~TEnvelopeJob() = default;

void TEnvelopeJob::CheckStop() const
{
    if (stop_ && stop_())
        throw EStopped();
}

TJobResult TEnvelopeJob::Connect(const TStopCheck& stop)
{
    TJobResult result = Steps(stop, [this](TJobResult& r) { ConnectSteps(r); });
    if (!result.Done())
        claim_.reset();   // no job on the output
    return result;
}

void TEnvelopeJob::ConnectSteps(TJobResult& result)
{
    linked_ = {};
    CheckOutputPath(Files.OutPath, Files.AddrPath, Files.PatternPath);
    // The output is this job's from here on, and no other job's: the file
    // at its path stays as it is until a run stores envelopes there.
    claim_.reset();
    claim_ = std::make_unique<TOutputClaim>(Files.OutPath);
    outputTaken_ = false;
    earlierNote_.clear();
    Excel.Connect();
    Excel.Wait();
    try {
        OpenBook(Files.AddrPath);
        OpenBook(Files.PatternPath);
        ActivateBook(Files.PatternBook);
        ReleaseEarlierOutput(Files.OutPath, Excel);
        SaveBookAs(Files.OutPath);
        ActivateBook(Files.AddrBook);
        for (int c = 1; c <= ColumnCount; ++c)
            result.Headings << Excel.GetCell(1, c);
        // The template's private copy, which each run checks and measures
        // with, is made now: a run starts at once.
        Excel.ViewEnvelope(Files.PatternPath, {}, false);
        linked_ = Files;
    } catch (const EAbort&) {
        throw;   // stopped, or given up: nothing to tell
    } catch (const Exception& error) {
        // The link stays connected and a connect does nothing until the
        // spreadsheet is quit: say so, or end a conversation with one the
        // user cannot quit, so the next connect starts over.
        if (!Excel.Connected())
            throw;
        if (!Excel.UserCanQuit()) {
            Excel.Disconnect();
            throw;
        }
        TFailure failure = FailureOf(error);
        failure.Text = ErrorBoxText(failure.Text)
                       + QStringLiteral("\nЧтобы установить связь снова, закройте LibreOffice Calc.");
        throw ELinkError(failure);
    }
}

TJobResult TEnvelopeJob::Run(const TProgress& progress, const TStopCheck& stop)
{
    const TExcel::TOperation operation(Excel);
    TJobResult result;
    result.Total = Envelopes();
    const auto report = [&](bool always) {
        if (progress)
            progress(result.Made, result.Total, always);
    };
    try {
        FollowFiles();
        CheckTemplateFields();
    } catch (const EStopped&) {
        result.Ending = TJobResult::End::Stopped;
        return result;
    } catch (const std::exception& error) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = FailureOf(error);
        return result;
    }
    if (const QString limit = OutputRowsLimit(Files.OutPath, result.Total); !limit.isEmpty()) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = TFailure{TFailure::Kind::Job, {}, 0, limit, {}};
        return result;
    }
    try {
        CheckTemplateBlock();
    } catch (const std::exception& error) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = FailureOf(error);
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    report(true);
    const bool takenBefore = outputTaken_;
    const quint64 landedBefore = Excel.StoresLanded();
    qint64 madeRows = 0;   // how far this run's blocks reach in the output
    qint64 handed = 0;     // envelopes handed over whole
    if (CheckAddresses)
        checks_ = std::make_unique<TEnvelopeChecks>(Excel, Files.PatternPath);
    try {
        RunSteps(result, progress, stop, madeRows, handed);
        // Every envelope is handed over; the office may still be carrying
        // them out. The output workbook is active: leave only this run's
        // envelopes and put them on disk.
        report(true);
        // A run that made no envelope leaves the earlier file alone; once
        // the output is this job's, it is brought to this run's state.
        if (result.Made > 0 || outputTaken_) {
            if (Saving)
                Saving(result.Made, result.Total);
            ClearRowsBelow(result.Made, madeRows);
            StoreOutput();
            result.Saved = result.Made;
            result.OnDisk = result.Made;   // the store checked the file under the output's name
        }
        result.Ending = result.Made < result.Total ? TJobResult::End::Stopped : TJobResult::End::Done;
    } catch (const std::exception& error) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = FailureOf(error);
        const TFailure& failure = *result.Failure;
        // What is done is saved before the error is told, unless the office
        // can take nothing more.
        const bool reachable = failure.kind != TFailure::Kind::Abandoned
                               && failure.kind != TFailure::Kind::NotResponding && Excel.Connected();
        // The envelopes handed over whole are stored with what is done; a
        // write or paste carried out later than it was handed over may fail
        // after its envelope was counted: that envelope is not finished.
        result.Made = std::max(result.Made, handed);
        if (failure.kind == TFailure::Kind::Refused && failure.Row > 0)
            result.Made = std::min<qint64>(result.Made, (failure.Row - 1) / BlockRows);
        // Given up during the store: no store lands once the link gave up,
        // and one that landed before holds the run's envelopes.
        bool saved = failure.kind == TFailure::Kind::Abandoned && Excel.StoresLanded() > landedBefore;
        if (saved)
            result.OnDisk = result.Made;
        if (!saved && reachable && (result.Made > 0 || outputTaken_)) {
            try {
                if (Saving)
                    Saving(result.Made, result.Total);
                ActivateBook(Files.OutBook);
                ClearRowsBelow(result.Made, madeRows);
                StoreOutput();
                saved = true;
                result.OnDisk = result.Made;
            } catch (const std::exception&) {
                // The first failure is the one told.
            }
        }
        if (!saved)
            FOutFilledRows = std::max(FOutFilledRows, madeRows);
        result.Saved = saved ? result.Made : 0;
        report(true);
    }
    if (const QString note = OutputNote(takenBefore); !note.isEmpty())
        result.Remarks << note;
    result.Milliseconds = clock.elapsed();
    // The addresses of what was made, once the envelopes are on disk; a
    // check the office cannot finish leaves the run as it ended.
    if (checks_ && !result.Failed()) {
        try {
            result.Checks = checks_->Finish();
            // Envelopes a stop left out are not in the output.
            result.Checks.removeIf([&](const TRemark& r) { return r.Field > SenderFields && leftOut_.contains(r.Row); });
        } catch (const std::exception&) {
        }
    }
    checks_.reset();
    return result;
}

// The files the run is given against those the connect set up: another
// output is made from the book set up (its envelopes so far go with it);
// another address workbook or template needs a connect of its own.
void TEnvelopeJob::FollowFiles()
{
    if (!Excel.Connected() || linked_.OutPath.isEmpty())
        return;   // the run tells the link's own failure
    QStringList changed;
    if (Files.AddrPath != linked_.AddrPath)
        changed << QStringLiteral("книга адресов «%1» (связь установлена для «%2»)").arg(Files.AddrPath, linked_.AddrPath);
    if (Files.PatternPath != linked_.PatternPath)
        changed << QStringLiteral("шаблон «%1» (связь установлена для «%2»)").arg(Files.PatternPath, linked_.PatternPath);
    if (!changed.isEmpty()) {
        QString message = QStringLiteral("После связи выбраны другие файлы: %1. Задание ничего не сделало.")
                              .arg(changed.join(QStringLiteral("; ")));
        if (Excel.UserCanQuit()) {
            message += QStringLiteral(" Чтобы работать с новыми файлами, закройте LibreOffice Calc и нажмите кнопку "
                                      "связи.");
        } else {
            Excel.Disconnect();   // the next connect starts over
            message += QStringLiteral(" Чтобы работать с новыми файлами, нажмите кнопку связи.");
        }
        throw Exception(message);
    }
    if (Files.OutPath == linked_.OutPath)
        return;
    if (LinkedOutput(Files.OutPath)) {
        // The output set up, written otherwise: its book goes on as it is.
        if (Files.OutBook != linked_.OutBook)
            throw Exception(QStringLiteral("Выходной файл «%1» — это выходной файл этого задания «%2» под другим "
                                           "именем. Выберите прежнее имя или другой выходной файл.")
                                .arg(Files.OutPath, linked_.OutPath));
        linked_.OutPath = Files.OutPath;
        return;
    }
    // The same book under the new output's name: the earlier output keeps
    // what runs stored there, and the new one is this job's from here on.
    const TExcel::TOperation operation(Excel);
    CheckOutputPath(Files.OutPath, Files.AddrPath, Files.PatternPath);
    auto claim = std::make_unique<TOutputClaim>(Files.OutPath);
    ActivateBook(linked_.OutBook);
    ReleaseEarlierOutput(Files.OutPath, Excel);
    Excel.Exec(SaveAsCommand(Files.OutPath));
    Excel.Wait();
    claim_ = std::move(claim);
    outputTaken_ = false;
    earlierNote_.clear();
    linked_.OutPath = Files.OutPath;
    linked_.OutBook = Files.OutBook;
}

bool TEnvelopeJob::LinkedOutput(const QString& path) const
{
    return !linked_.OutPath.isEmpty() && (path == linked_.OutPath || (claim_ && claim_->Covers(path)));
}

// A field that keeps the template's text, after a run since the connect
// wrote it, would print that run's text on every envelope.
void TEnvelopeJob::CheckTemplateFields()
{
    for (int i = 0; i < int(Choices.size()); ++i) {
        if (!Choices[i].TemplateText || !FOutWrittenFields[i] || !Excel.Connected())
            continue;
        QString message = QStringLiteral("Поле «%1» печатает текст шаблона, но прошлое задание уже записало это поле "
                                         "в выходной файл. Установите связь заново, чтобы выходной файл снова стал "
                                         "копией шаблона.")
                              .arg(FieldName(i + 1));
        if (Excel.UserCanQuit())
            message += QStringLiteral("\nЧтобы установить связь снова, закройте LibreOffice Calc.");
        else
            Excel.Disconnect();   // the next connect starts over
        throw Exception(message);
    }
}

// A template whose block does not copy whole (a merged range or a drawing
// past its last row) would make envelopes unlike the one it shows: refused
// before anything is touched. A spreadsheet that cannot tell lets it pass.
void TEnvelopeJob::CheckTemplateBlock()
{
    const TEnvelopeView view = Excel.ViewEnvelope(Files.PatternPath, {}, false);
    if (view.Refused)
        throw Exception(view.Reason);
}

void TEnvelopeJob::RunSteps(TJobResult& result, const TProgress& progress, const TStopCheck& stop, qint64& madeRows,
                            qint64& handed)
{
    ActivateBook(Files.AddrBook);
    result.Started = true;
    // A field with the template's text is neither read nor written.
    fieldErrors_.clear();
    for (int i = 0; i < SenderFields; ++i)
        if (!Choices[i].TemplateText)
            FieldValues[i] = FieldValue(Excel, Fields[i], SNumbRow, Choices[i], &fieldErrors_, i + 1);
    ArrangeValues(true);
    // The address workbook is active: postcodes are read from it.
    const TRowList rows = OrderedRows();
    if (checks_)
        checks_->Sender(SNumbRow, EnvelopeOfValues(true));
    ActivateBook(Files.OutBook);
    for (int i = 0; i < SenderFields; ++i) {
        if (Choices[i].TemplateText)
            continue;
        FOutWrittenFields[i] = true;
        Excel.PutStr(EnvelopeFields[i].Row, EnvelopeFields[i].Column, FieldValues[i]);
        Excel.Wait();
    }

    int b = 1;
    handed = 0;   // result.Made counts those carried out
    qint64 batch = FirstBatch;
    qint64 behind = 0;   // handed over before the last hand-off: carried out meanwhile
    QElapsedTimer period;   // since the last hand-off
    bool cut = false;   // the run ends at an envelope reported
    std::vector<qint64> handedRows;   // the rows of the envelopes handed over, not yet reported
    leftOut_.clear();
    // The batch handed over goes to the office, once it has carried out the
    // one before (the last one: once it has carried it out too). A stop
    // asked for while it did keeps all that is handed over; one asked for as
    // an envelope is reported ends the run at that envelope (the blocks past
    // it are cleared before the store).
    const auto carryOn = [&]() -> bool {
        const qint64 fresh = handed - result.Made - behind;
        // The last batch is waited for; so is the first when the next one
        // would hand over the rest: the first progress then comes before
        // the whole job is handed over.
        const bool wait = handed == result.Total || (!period.isValid() && result.Total - handed <= CheapBatch);
        qint64 officeNs = -1;   // the office's time for the batch done
        if (wait) {
            QElapsedTimer office;
            office.start();
            Excel.CarryOut();
            officeNs = office.nsecsElapsed();
        } else {
            officeNs = Excel.CarryOn();
        }
        const qint64 done = wait ? behind + fresh : behind;
        // The next batch holds at most about BatchMs of the office's work, as
        // the office tells it, else the time from the last hand-off on: a
        // batch that took longer makes the next one smaller (most of that
        // time is the batch's fixed cost: it says little about a larger one).
        if (officeNs <= 0 && period.isValid())
            officeNs = period.nsecsElapsed();
        const qint64 most = std::min(MostBatch, std::max(handed, CheapBatch - handed));
        batch = most;
        if (done > 0 && officeNs > BatchMs * 1000000)
            batch = std::clamp<qint64>(qint64(double(done) * BatchMs * 1e6 / double(officeNs)), std::min(LeastBatch, most),
                                       most);
        period.start();
        behind = wait ? 0 : fresh;
        if (stop && stop()) {
            result.Made += done;
            return false;
        }
        const qint64 from = result.Made, to = result.Made + done;
        while (result.Made < to) {
            ++result.Made;
            if (progress)
                progress(result.Made, result.Total, false);
            if (stop && stop()) {
                cut = true;
                for (qint64 k = result.Made; k < handed; ++k)
                    leftOut_.insert(handedRows[k - from]);
                return false;
            }
        }
        handedRows.erase(handedRows.begin(), handedRows.begin() + done);
        return true;
    };
    bool ended = false;
    for (const TRowRange& range : rows.Ranges) {
        if (ended)
            break;
    // Wide counter: a last row of INT_MAX must end the loop.
    for (qint64 j = range.First; j <= range.Last && !(stop && stop()); ++j) {
        if (b > 1) {
            ActivateBook(Files.OutBook);
            SelectRows(1, BlockRows);
            CopyRows(1, BlockRows);
            PasteAtRow(b);
            madeRows = b + BlockRows - 1;
        }
        ActivateBook(Files.AddrBook);
        fieldErrors_.clear();
        for (int k = 0; k < RecipientFields; ++k) {
            if (Choices[SenderFields + k].TemplateText)
                continue;
            FieldValues[k] = FieldValue(Excel, Fields[SenderFields + k], int(j), Choices[SenderFields + k], &fieldErrors_,
                                        SenderFields + k + 1);
        }
        const bool noRecipient = NoRecipient(EnvelopeOfValues(false));
        if (!noRecipient)
            ArrangeValues(false);
        ActivateBook(Files.OutBook);
        for (int k = 0; k < RecipientFields; ++k) {
            const TEnvelopeField& field = EnvelopeFields[size_t(SenderFields + k)];
            if (Choices[SenderFields + k].TemplateText)
                continue;
            FOutWrittenFields[SenderFields + k] = true;
            Excel.PutStr(b - 1 + field.Row, field.Column, FieldValues[k]);
            Excel.Wait();
        }
        if (noRecipient)
            result.EmptyRows.append(j);
        else if (checks_)
            checks_->Recipient(j, EnvelopeOfValues(false));
        ++handed;
        handedRows.push_back(j);
        b += BlockRows;
        // A few envelopes left go with the batch.
        const bool full = handed - result.Made - behind >= batch && result.Total - handed > batch / 4;
        if ((full || handed == result.Total) && !carryOn()) {
            ended = true;
            break;
        }
    }
    }
    // A stop while a batch was handed over: what is handed over is carried out.
    if (handed > result.Made && !cut) {
        Excel.CarryOut();
        result.Made = handed;
    }
    handed = result.Made;   // those past a cut are no part of the run
    // Rows of envelopes that a stop left out are no part of the run.
    result.EmptyRows.removeIf([&](qint64 row) { return leftOut_.contains(row); });
}

TRowList TEnvelopeJob::RecipientRows() const
{
    if (!Options.RowsText.isEmpty())
        return Options.Rows;
    return TRowList{{TRowRange{CntBeg, CntEnd}}};
}

TRowList TEnvelopeJob::OrderedRows()
{
    TRowList rows = RecipientRows();
    const size_t postcode = RecipientPostcode - 1;
    if (!Options.ByPostcode || Choices[postcode].TemplateText || Fields[postcode].Count == 0)
        return rows;   // no postcode to order by: the list's order
    if (rows.Count() > SortedRowsLimit)
        throw Exception(QStringLiteral("По индексу упорядочивается не больше %1 строк получателя, а задано %2.")
                            .arg(SortedRowsLimit)
                            .arg(rows.Count()));
    const QList<qint64> all = rows.Rows();
    QStringList postcodes;
    for (qint64 row : all) {
        CheckStop();
        postcodes << FieldValue(Excel, Fields[postcode], int(row), Choices[postcode]);
    }
    TRowList ordered;
    for (int place : PostcodeOrder(postcodes))
        ordered.Ranges.append({all[place], all[place]});
    return ordered;
}

void TEnvelopeJob::ArrangeValues(bool sender)
{
    if (!Options.Lines.Any())
        return;
    TEnvelopeFields fields = EnvelopeOfValues(sender);
    const int first = sender ? 0 : SenderFields;
    const int count = sender ? SenderFields : RecipientFields;
    ArrangeEnvelope(Excel, Files.PatternPath, fields, Options.Lines, first + 1, first + count);
    for (int k = 0; k < count; ++k)
        if (fields.Written[first + k])
            FieldValues[k] = fields.Texts[first + k];
}

// The envelope of the field values just composed (FieldValues): the
// sender's four or the recipient's seven.
TEnvelopeFields TEnvelopeJob::EnvelopeOfValues(bool sender) const
{
    TEnvelopeFields fields;
    const int first = sender ? 0 : SenderFields;
    const int count = sender ? SenderFields : RecipientFields;
    for (int i = 0; i < FieldCount; ++i)
        fields.Written[i] = (i >= first && i < first + count) && !Choices[i].TemplateText;
    for (int k = 0; k < count; ++k)
        if (fields.Written[first + k])
            fields.Texts[first + k] = FieldValues[k];
    fields.Errors = fieldErrors_;
    return fields;
}

TJobResult TEnvelopeJob::Open(const TStopCheck& stop)
{
    return Steps(stop, [this](TJobResult&) {
        Excel.Connect();
        Excel.Wait();
        OpenBook(Files.AddrPath);
        OpenBook(Files.PatternPath);
    });
}

// The workbook steps of a connect or an open: a stop is honoured at the next
// step, and how they ended is the result.
TJobResult TEnvelopeJob::Steps(const TStopCheck& stop, const std::function<void(TJobResult&)>& steps)
{
    const TExcel::TOperation operation(Excel);
    TJobResult result;
    stop_ = stop;
    try {
        steps(result);
    } catch (const EStopped&) {
        result.Ending = TJobResult::End::Stopped;
    } catch (const std::exception& error) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = FailureOf(error);
    }
    stop_ = {};
    return result;
}

TJobResult TEnvelopeJob::Check(const TProgress& progress, const TStopCheck& stop)
{
    const TExcel::TOperation operation(Excel);
    TJobResult result;
    result.Total = Envelopes();
    QElapsedTimer clock;
    clock.start();
    try {
        CheckTemplateBlock();
        TEnvelopeChecks checks(Excel, Files.PatternPath);
        ActivateBook(Files.AddrBook);
        TEnvelopeFields sender = ReadEnvelope(Excel, Fields, Choices, SNumbRow, SNumbRow);
        ArrangeEnvelope(Excel, Files.PatternPath, sender, Options.Lines, 1, SenderFields);
        checks.Sender(SNumbRow, sender);
        const TRowList rows = OrderedRows();
        for (const TRowRange& range : rows.Ranges)
        for (qint64 j = range.First; j <= range.Last && !(stop && stop()); ++j) {
            TEnvelopeFields fields = ReadEnvelope(Excel, Fields, Choices, SNumbRow, int(j));
            if (NoRecipient(fields)) {
                result.EmptyRows.append(j);
            } else {
                ArrangeEnvelope(Excel, Files.PatternPath, fields, Options.Lines, SenderFields + 1);
                checks.Recipient(j, fields);
            }
            ++result.Made;
            if (progress)
                progress(result.Made, result.Total, false);
        }
        result.Checks = checks.Finish();
        result.Ending = result.Made < result.Total ? TJobResult::End::Stopped : TJobResult::End::Done;
    } catch (const std::exception& error) {
        result.Ending = TJobResult::End::Failed;
        result.Failure = FailureOf(error);
    }
    result.Milliseconds = clock.elapsed();
    return result;
}

TEnvelopeJob::TPreview TEnvelopeJob::Preview(int row)
{
    const TExcel::TOperation operation(Excel);
    TPreview preview;
    try {
        ActivateBook(Files.AddrBook);
        TEnvelopeFields fields = ReadEnvelope(Excel, Fields, Choices, SNumbRow, row);
        ArrangeEnvelope(Excel, Files.PatternPath, fields, Options.Lines);
        MeasureFits(Excel, Files.PatternPath, {&fields});
        preview.Remarks = CheckFields(fields, SNumbRow, true) + CheckFields(fields, row, false);
        const TEnvelopeView view = Excel.ViewEnvelope(Files.PatternPath, EnvelopeTexts(fields), true);
        if (view.Ok)
            preview.Png = view.Png;
        else
            preview.Error = view.Reason;
    } catch (const std::exception& error) {
        preview.Error = ErrorBoxText(FailureOf(error).Text);
    }
    return preview;
}

// Why a run of that many envelopes cannot be made: its last block would lie
// past the last row the output's format holds. Empty when it fits.
QString OutputRowsLimit(const QString& outPath, qint64 envelopes)
{
    const QString suffix = QFileInfo(outPath).suffix().toLower();
    const qint64 rows = SheetRowsOf(suffix);
    if (envelopes * BlockRows <= rows)
        return {};
    const qint64 most = rows / BlockRows;
    QString message = QStringLiteral("Конверты не поместятся в выходной файл: лист .%1 вмещает не больше %2 %3, "
                                     "а задано %4.")
                          .arg(suffix.isEmpty() ? QStringLiteral("xlsx") : suffix, QString::number(most),
                               most % 10 == 1 && most % 100 != 11 ? QStringLiteral("конверта")
                                                                  : QStringLiteral("конвертов"),
                               QString::number(envelopes));
    message += rows == XlsSheetRows ? QStringLiteral(" Выберите выходной файл .xlsx или .ods.")
                                    : QStringLiteral(" Задайте меньше строк получателя.");
    return message;
}

// Rows that runs since the connect filled below the blocks kept (done
// envelopes, at least the template's first block) are deleted, so the file
// holds this run's envelopes only. The output workbook is active.
void TEnvelopeJob::ClearRowsBelow(qint64 done, qint64 madeRows)
{
    const qint64 kept = std::max<qint64>(BlockRows, done * BlockRows);
    const qint64 filled = std::max(FOutFilledRows, madeRows);
    if (filled > kept) {
        SelectRows(int(kept + 1), int(filled));
        DeleteRows();
    }
    FOutFilledRows = kept;
}

void TEnvelopeJob::OpenBook(const QString& path)
{
    CheckStop();
    Excel.Exec(OpenCommand(path));
    Excel.Wait();
}

void TEnvelopeJob::SaveBookAs(const QString& path)
{
    Excel.Exec(SaveAsCommand(path));
    Excel.Wait();
    // The output is a fresh copy of the template: no run has filled it yet.
    FOutFilledRows = 0;
    FOutWrittenFields = {};
}

void TEnvelopeJob::ActivateBook(const QString& name)
{
    CheckStop();
    Excel.Exec(ActivateCommand(name));
    Excel.Wait();
}

void TEnvelopeJob::SelectRows(int first, int last)
{
    Excel.Exec(SelectCommand(first, last));
    Excel.Wait();
}

void TEnvelopeJob::CopyRows(int first, int last)
{
    Excel.Exec(CopyCommand(first, last));
    Excel.Wait();
}

void TEnvelopeJob::PasteAtRow(int row)
{
    Excel.Exec(PasteCommand(row));
    Excel.Wait();
}

void TEnvelopeJob::DeleteRows()
{
    Excel.Exec(DeleteRowsCommand());
    Excel.Wait();
}

// Puts the run's envelopes on disk. Until the output holds this job's
// envelopes the earlier file at its path is kept, and it is kept when the
// save fails; once the output holds them, it goes to the trash.
void TEnvelopeJob::StoreOutput()
{
    if (outputTaken_) {
        SaveBook();
        return;
    }
    TEarlierOutput earlier(Files.OutPath);
    const quint64 landed = Excel.StoresLanded();
    try {
        SaveBook();
    } catch (const EAbort&) {
        // Given up while the office stored: the store may have landed
        // before, and then the output is this job's.
        if (Excel.StoresLanded() > landed) {
            earlierNote_ = EarlierFateText(earlier.Settle(), earlier.Where());
            outputTaken_ = true;
        }
        throw;
    }
    earlierNote_ = EarlierFateText(earlier.Settle(), earlier.Where());
    outputTaken_ = true;
}

// What a run did to the file at the output path, beyond its envelopes: where
// the earlier file went when this run first stored the job's output, that
// it is unchanged when no store of the job reached it.
QString TEnvelopeJob::OutputNote(bool takenBefore) const
{
    if (outputTaken_)
        return takenBefore ? QString() : earlierNote_;
    return QFileInfo::exists(Files.OutPath) ? QStringLiteral("Прежний выходной файл не изменён.") : QString();
}

void TEnvelopeJob::SaveBook()
{
    Excel.Exec(SaveCommand());
    Excel.Wait();
}
