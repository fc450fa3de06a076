#pragma once

#include "base/Exception.h"

#include <QByteArray>
#include "mapping/Envelope.h"
#include "mapping/EnvelopeChecks.h"
#include "mapping/FieldChoice.h"
#include "mapping/FieldColumns.h"
#include "mapping/LineLayout.h"
#include "mapping/RowList.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class TExcel;
class TOutputClaim;

// The three workbooks of a job: full paths and the book names by which the
// open workbooks are activated.
struct TJobFiles
{
    QString PatternPath;
    QString AddrPath;
    QString OutPath;
    QString PatternBook;
    QString AddrBook;
    QString OutBook;
};

// The choices of a mailing beyond the row boxes and the fields, each off
// unless chosen: a list of recipient rows in its order instead of the range,
// postcode order, long lines wrapped and empty lines closed up.
struct TJobOptions
{
    QString RowsText;   // as typed; empty: the range "from – to"
    TRowList Rows;      // parsed from RowsText
    bool ByPostcode = false;
    TLineOptions Lines;
    bool operator==(const TJobOptions&) const = default;
};

// What a job is to make: the one copy of its state. The window shows and
// edits it, the settings table maps its keys onto it, the job carries it out.
struct TJobParams
{
    TJobFiles Files;
    int CntBeg = 1;       // first recipient row
    int CntEnd = 2;       // last recipient row
    int SNumbRow = 1;     // sender row
    std::array<TFieldColumns, FieldCount> Fields{};   // Lab1 .. Lab11
    std::array<TFieldChoice, FieldCount> Choices{};   // how each puts its parts together
    TJobOptions Options;
};

// A row number as typed (a row box, a stored setting): a decimal integer,
// blanks around it allowed; none for another text. The window and the batch
// run read rows alike; what they do with a text that is none differs (the
// window ignores the run, the batch run tells the setting).
inline std::optional<int> RowNumberOf(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// How a connect or a run ended.
struct TJobResult
{
    enum class End { Done, Stopped, Failed };
    End Ending = End::Done;
    std::optional<TFailure> Failure;   // set when Failed; kind, command, row and text
    qint64 Total = 0;                  // envelopes asked for
    qint64 Made = 0;                   // envelopes the office made (a failed run: handed over whole)
    qint64 Saved = 0;                  // envelopes the output's last store holds
    // What a check of the file on disk found after the last store: the
    // envelopes it holds; empty when the file was not checked.
    std::optional<qint64> OnDisk;
    QList<qint64> EmptyRows;           // recipient rows whose seven fields were all empty
    QStringList Remarks;               // further facts for the user, one sentence each
    qint64 Milliseconds = 0;           // the run's time
    QStringList Headings;              // connect: row 1 of the address workbook, columns 1 to 100
    QList<TRemark> Checks;             // what the address checks found, the sender's first, then by row

    // A run that sent the office anything; one refused before it started
    // stopped nothing.
    bool Started = false;

    bool Done() const { return Ending == End::Done; }
    bool Stopped() const { return Ending == End::Stopped; }
    bool Failed() const { return Ending == End::Failed; }
};

// The envelope job: three workbooks, the rows and the eleven field lists,
// carried out over the spreadsheet link. Knows no window: the main window,
// the batch run and anything else that makes envelopes drive it alike.
//
// Connect() opens the address workbook and the template, saves the template
// as the output and reads the address headings; Run() fills the output with
// one envelope block per recipient and saves it. Both report how they ended
// as a value; errors of the link and of the job's own checks are in it.
class TEnvelopeJob : public TJobParams
{
public:
    // Called after each envelope, and with always set at a run's start and
    // end (done of total).
    using TProgress = std::function<void(qint64 done, qint64 total, bool always)>;
    // Asked at each step: yes when the job is to stop there.
    using TStopCheck = std::function<bool()>;

    explicit TEnvelopeJob(TExcel& link);
    ~TEnvelopeJob();
    TEnvelopeJob(const TEnvelopeJob&) = delete;
    TEnvelopeJob& operator=(const TEnvelopeJob&) = delete;

    // Opens the workbooks and makes the output (the link connected first).
    // A stop is honoured at the next workbook step.
    TJobResult Connect(const TStopCheck& stop = {});
    // Fills and saves the output. A stop is honoured after the current
    // envelope; what is done is saved. An output path other than the one
    // the connect set up is made from the same book (no new connect); an
    // address workbook or template other than those set up is refused
    // before anything is sent.
    TJobResult Run(const TProgress& progress = {}, const TStopCheck& stop = {});

    // Opens the address workbook and the template only, for previews and
    // checks: no output is made, no file touched.
    TJobResult Open(const TStopCheck& stop = {});
    // Reads the recipient rows and checks their addresses (and the sender's)
    // without making envelopes.
    TJobResult Check(const TProgress& progress = {}, const TStopCheck& stop = {});
    // The envelope of one recipient row as the office prints it, and what the
    // checks find in it (the sender's fields included). Needs the workbooks
    // open (Connect or Open); changes nothing in any workbook.
    struct TPreview
    {
        QByteArray Png;
        QList<TRemark> Remarks;
        QString Error;   // why there is no picture
    };
    TPreview Preview(int row);
    // Called when a run has handed over every envelope it makes and the
    // office carries them out and stores the output (made of total).
    std::function<void(qint64 made, qint64 total)> Saving;
    // The files the last connect set up, the output as the last run made it
    // (empty paths: no connect yet).
    const TJobFiles& Linked() const { return linked_; }
    // Whether path names the output this job holds, however it is written.
    bool LinkedOutput(const QString& path) const;
    // Whether a run checks the addresses of its envelopes.
    bool CheckAddresses = true;

    qint64 Envelopes() const { return RecipientRows().Count(); }
    // The recipient rows in the list's order: the options' list, or the range.
    TRowList RecipientRows() const;

    // Workbook macro commands, each followed by one wait.
    void OpenBook(const QString& path);
    void SaveBookAs(const QString& path);
    void ActivateBook(const QString& name);
    void SelectRows(int first, int last);
    void CopyRows(int first, int last);
    void PasteAtRow(int row);
    void SaveBook();
    void DeleteRows();   // the selected whole rows

private:
    TJobResult Steps(const TStopCheck& stop, const std::function<void(TJobResult&)>& steps);
    void ConnectSteps(TJobResult& result);
    void RunSteps(TJobResult& result, const TProgress& progress, const TStopCheck& stop, qint64& madeRows,
                  qint64& handed);
    void ClearRowsBelow(qint64 done, qint64 madeRows);
    void CheckStop() const;
    void FollowFiles();
    void CheckTemplateFields();
    void CheckTemplateBlock();
    void StoreOutput();
    QString OutputNote(bool takenBefore) const;

    TEnvelopeFields EnvelopeOfValues(bool sender) const;
    // The field values just composed, wrapped and closed up as chosen.
    void ArrangeValues(bool sender);
    // The recipient rows in the order their envelopes are made: by postcode
    // when chosen (read from the address workbook, which is active).
    TRowList OrderedRows();

    TExcel& Excel;
    std::unique_ptr<TEnvelopeChecks> checks_;   // a run's, while it runs
    QSet<qint64> leftOut_;   // recipient rows of envelopes a stop left out of the run
    QList<TCellError> fieldErrors_;              // of the fields just composed (FieldValues)
    TStopCheck stop_;   // the connect's, while it runs
    // How far runs since the last connect filled the output's active sheet.
    qint64 FOutFilledRows = 0;
    // The fields that runs since the last connect wrote into the output's
    // first block: its cell no longer holds the template's text.
    std::array<bool, FieldCount> FOutWrittenFields{};
    // The output of the job the last connect set up, held against other
    // jobs; whether the file there holds this job's envelopes yet, and what
    // became of the earlier file when it first did.
    std::unique_ptr<TOutputClaim> claim_;
    bool outputTaken_ = false;
    // The files the last connect set up (its output as a run moved it).
    TJobFiles linked_;
    QString earlierNote_;
};

// Why a run of that many envelopes does not fit an output of that path's
// format (empty: it fits).
QString OutputRowsLimit(const QString& outPath, qint64 envelopes);

// The failure of an error that ended a job step.
TFailure FailureOf(const std::exception& error);

// The values of the group of fields being written by the run.
extern std::array<QString, RecipientFields> FieldValues;
