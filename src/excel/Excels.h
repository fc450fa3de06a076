#pragma once

#include "excel/Channel.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// The spreadsheet link: one conversation with the spreadsheet program through
// a TChannel. Keeps the pacing of commands, the waits for readiness and every
// error message; dispatches pending window messages while it waits. Its
// errors are ELinkError, whose failure tells the kind, command and row.
class TExcel
{
public:
    explicit TExcel(std::unique_ptr<TChannel> channel = {});
    ~TExcel();

    void SetChannel(std::unique_ptr<TChannel> channel);
    TChannel* Channel() const { return channel_.get(); }

    bool Connected() const;
    void Connect();
    void Wait();
    // Waits, as Wait does, until the spreadsheet has carried out everything
    // handed over, also what it keeps back to do in one go later.
    void CarryOut();
    // Waits until the spreadsheet has carried out what was handed over
    // before the last CarryOn; what was handed over since is carried out
    // meanwhile, while more is handed over.
    // The office's time for the batch waited for (-1: not told).
    qint64 CarryOn();
    void Exec(const QString& command);
    void PutStr(int row, int column, const QString& text);
    // A multi-line cell's non-empty lines come joined by lineJoin.
    QString GetCell(int row, int column, const QString& lineJoin = QStringLiteral(", "));

    // One handler's use of the link, as a scope: when the outermost one ends,
    // normally or by an error, no failure of a command handed over within it
    // is reported in the next handler.
    class TOperation
    {
    public:
        explicit TOperation(TExcel& excel) : excel_(excel) { ++excel_.operations_; }
        ~TOperation();
        TOperation(const TOperation&) = delete;
        TOperation& operator=(const TOperation&) = delete;

    private:
        TExcel& excel_;
    };
    // Gives the conversation up within the given time: every wait ends by
    // then, and from then on each operation raises EAbort at once. For a
    // program that is closing while the spreadsheet may be frozen. A
    // spreadsheet that has done work meanwhile (a store) is given that time
    // again, one that did none is given up.
    void Abandon(std::chrono::milliseconds within);
    // Takes the conversation up again (the program did not close after all).
    void Resume();
    // Once given up, no store of the spreadsheet's lands any more; this
    // counts those that did, so a job can tell what is on disk.
    quint64 StoresLanded() const { return channel_ ? channel_->StoresLanded() : 0; }

    // Lets the spreadsheet close its unmodified workbook of path; what still
    // holds the file. Raises "Excel not connected", "Excel not responding".
    TFileHold ReleaseFile(const QString& path);
    // The template book's envelope block filled in with texts, rendered when
    // picture is set; how texts fit their cells. Neither changes any open
    // workbook. Raise "Excel not connected", "Excel not responding".
    TEnvelopeView ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts, bool picture);
    TFits MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts);
    // Whether the user can quit the spreadsheet to end the conversation.
    bool UserCanQuit() const;
    // Ends the conversation from this side.
    void Disconnect();

    // Settings.
    QString ExeName = QStringLiteral("Excel");
    int ExecLimit = 99;
    int Decimals = 2;     // number writing of the link; not used by the program
    int BatchMin = 200;   // batch writing of the link; not used by the program
    int BatchMax = 250;
    std::chrono::milliseconds RequestTimeout{10000};   // one request's answer
    int StatusRequests = 64;                           // per Wait
    std::chrono::milliseconds PacingInterval{1728};    // 0.00002 day
    std::chrono::milliseconds ConnectTimeout{120000};  // reaching or starting the spreadsheet

    static inline const QString NoReply = QStringLiteral("*** No Reply ***");

private:
    std::unique_ptr<TChannel> channel_;
    template <class T>
    std::optional<T> Await(TAnswer<T>& future, std::chrono::milliseconds timeout, bool watchConnection);

    void DispatchMessages();
    enum class TCarry { No, Out, On };
    // The office's time for a batch carried out behind that was waited for (-1: not told).
    qint64 WaitFor(TCarry carry);
    // The conversation is given up: no store lands from now on.
    [[noreturn]] void GiveUp();
    bool Expired();
    // A failure about to be raised may come from the spreadsheet's end (a
    // request it could not finish, a read that found nothing): once the
    // channel knows it ended, the conversation's end is awaited (bounded)
    // and raised instead, so the reason is chosen knowing it is gone.
    void RaiseIfEnded(const QString& command);
    // Raises the failure of a command handed over before a read that failed.
    void RaiseEarlierFailure(const QString& select);

    QString lastCommand_;          // the last command handed over, for the failures of the waits after it
    int operations_ = 0;           // open TOperation scopes
    int execCount_ = 0;            // commands handed over since the last pacing moment
    QElapsedTimer pacingMoment_;   // the last pacing moment; the link's creation at first
    std::chrono::steady_clock::time_point dispatchMoment_;   // the end of the last pass over the event loop
    QDeadlineTimer abandon_{QDeadlineTimer::Forever};
    std::chrono::milliseconds abandonWithin_{0};
    bool givenUp_ = false;
    bool connecting_ = false;      // a connect awaited: a stop has nothing of it to keep
};
