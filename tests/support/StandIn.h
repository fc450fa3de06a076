#pragma once

#include "excel/BookCommand.h"
#include "excel/Channel.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

// Cells of one sheet by (row, column), 1-based.
using TStandInCells = QMap<std::pair<int, int>, QString>;

struct TStandInBook
{
    QString Path;
    QString Name;   // BookNameOf(Path)
    TStandInCells Cells;
    QString Batched;   // Batching: the first write or paste not carried out yet
};

// A scripted spreadsheet for tests: interprets the command texts with the
// product's parser, keeps small in-memory workbooks, answers at once, and
// logs every request in order:
//   "connect <exe>"        Connect
//   "<command>"            Execute without awaiting completion
//   "await <command>"      Execute awaiting completion
//   "status"               Status
//   "cell R<row>C<column>" Cell
//   "release <path>"       ReleaseFile
//   "disconnect"           Disconnect
class TStandIn : public TChannel
{
public:
    TStandIn();
    ~TStandIn() override;

    // TChannel.
    bool Connected() const override
    {
        return connected_ && !(ended_ && std::chrono::steady_clock::now() >= endNoticed_);
    }
    bool OfficeEnded() const override { return ended_; }
    TAnswer<TLaunch> Connect(const QString& exeName) override;
    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) override;
    TAnswer<TStatus> Status() override;
    TAnswer<TCellAnswer> Cell(int row, int column) override;
    void EndOperation() override;
    // Closes the open book of that path unless the script marks it modified.
    TAnswer<TFileHold> ReleaseFile(const QString& path) override;
    bool UserCanQuit() const override { return !Headless; }
    // The conversation ends, from either side.
    void Disconnect() override;

    // Script.
    QString Program = QStringLiteral("standin-calc");
    bool FailStart = false;
    int BusyStatuses = 0;       // the next N status requests answer "Busy"
    int SilentStatuses = 0;     // the next N status requests are never answered
    // The next N status requests time out, and each is answered when the
    // request after it is asked, with what it would have said when asked (a
    // failure of a command carried out before it included), as the office
    // answers a request that waited for a long save.
    int LateStatuses = 0;
    int DropAtOperation = 0;    // the conversation ends at this operation (1-based; 0: never)
    bool SheetUnreachable = false;
    // Writes and pastes are carried out in batches, as the Calc channel does:
    // the failure of one is found only at the next cell read, SAVE or SAVE.AS
    // and reported by the status after that.
    bool Batching = false;
    bool Headless = false;           // the user cannot quit it
    QSet<QString> ModifiedPaths;     // open books of these paths have unsaved changes
    // Files "on disk": what OPEN loads and SAVE.AS / SAVE write.
    QHash<QString, TStandInCells> Files;
    QSet<QString> UnreadablePaths;   // OPEN of these fails when carried out
    QSet<QString> UnwritablePaths;   // SAVE.AS to these fails when carried out

    // Called with each request's log entry before it is answered, so a test
    // can change the script at an exact point of the traffic.
    std::function<void(const QString& entry)> BeforeAnswer;

    // The spreadsheet ends now: OfficeEnded() says so at once, Connected()
    // only after notice, as a channel learns of the conversation's end a
    // moment after its office has gone.
    void End(std::chrono::milliseconds notice)
    {
        ended_ = true;
        endNoticed_ = std::chrono::steady_clock::now() + notice;
    }

    // Refuse a command (its exact text, or its name such as "OPEN") the next
    // times hand-overs; times < 0: always.
    void Refuse(const QString& command, int times, const QString& reason = {});
    // Take the command but fail when carrying it out.
    void FailWhenCarriedOut(const QString& command, const QString& reason);
    // Never answer a read of this cell.
    void NoReplyFor(int row, int column);
    // The active workbook is closed from the spreadsheet's side.
    void CloseActiveBook();

    // State.
    QStringList Log;
    QList<TStandInBook> Books;
    int Active = -1;   // index into Books
    int Operations = 0;
    int OperationsEnded = 0;   // EndOperation calls

    // The command texts handed over (both kinds), in order.
    QStringList Commands() const;
    const TStandInBook* Book(const QString& name) const;
    // A cell of the named book by its A1 address, e.g. "F6".
    QString At(const QString& bookName, const QString& a1) const;
    // The log without the entries whose text starts with one of prefixes.
    QStringList LogWithout(const QStringList& prefixes) const;

private:
    struct TRule
    {
        QString Command;
        int Times = 0;
        QString Reason;
    };

    static bool Matches(const QString& pattern, const QString& command, const QString& name);
    void Record(const QString& entry);
    bool CountOperation();   // false when the conversation ends here
    // Carries a parsed command out; the reason on failure, else empty.
    QString CarryOut(const TBookCommand& command);
    TStandInBook* ActiveBook();
    // Carries the batch out: a failure in it is reported by the next status.
    void FoundDeferred();

    bool connected_ = false;
    bool ended_ = false;
    std::chrono::steady_clock::time_point endNoticed_;
    QList<TRule> refusals_;
    QList<TRule> failures_;
    QSet<std::pair<int, int>> noReply_;
    QString failedCommand_, failedReason_;
    QString deferredCommand_, deferredReason_;   // a batched failure not found yet
    std::pair<int, int> selection_{0, 0};   // the rows last selected
    TStandInCells clipboard_;
    int clipboardRows_ = 0;
    std::vector<std::promise<TStatus>> silentStatuses_;
    std::vector<std::pair<std::promise<TStatus>, TStatus>> lateStatuses_;
    std::vector<std::promise<TCellAnswer>> silentCells_;
};
