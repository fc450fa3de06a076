#pragma once

#include <QString>
#include <future>

// The narrow road from the link (TExcel) to one spreadsheet program.
//
// Every request answers through a future, so the link can bound how long it
// waits and keep dispatching window messages meanwhile. A future that never
// becomes ready is a request without an answer; one that holds an exception
// (a broken promise included) counts as no answer too. Pacing, the number of
// status requests, timeouts and every user-visible message live in TExcel.

struct TLaunch
{
    TLaunch(bool ok = false, QString program = {}, QString reason = {})
        : Ok(ok), Program(std::move(program)), Reason(std::move(reason))
    {
    }
    bool Ok = false;
    QString Program;   // the program last tried, for "Excel cannot be lunched"
    QString Reason;    // why it failed, in the user's words (may be empty)
};

// What the spreadsheet says when it is handed a command.
struct TTake
{
    bool Taken = false;
    // Why the command was refused or, when its completion was awaited, why it
    // could not be carried out (empty when there is nothing to add).
    QString Reason;
};

struct TStatus
{
    QString Text;            // "Ready" when idle
    // A command taken earlier that could not be carried out, reported once by
    // the first status request after it, with the spreadsheet's reason.
    QString FailedCommand;
    QString Reason;

    bool Ready() const { return Text == QLatin1String("Ready"); }
};

struct TCellAnswer
{
    enum Kind {
        Value,     // Text holds the cell's text as the spreadsheet shows it
        NoValue,   // no single value for that cell (row or column out of the sheet)
        NoTable,   // no active workbook/sheet
        NoSheet    // the active sheet cannot be reached for reading
    };
    Kind kind = NoValue;
    QString Text;
};

// What holds a file after the spreadsheet was asked to let go of it.
enum class TFileHold {
    Free,       // no open workbook was loaded from or saved to it (any unmodified one was closed)
    Modified,   // an open workbook holds it with unsaved changes; left open
    Held        // an open workbook holds it and could not be closed
};

class TChannel
{
public:
    virtual ~TChannel() = default;

    // Yes while a conversation with the spreadsheet is open.
    virtual bool Connected() const = 0;

    // Reach a running spreadsheet or start one (exeName first, then the
    // channel's own program) and open the conversation.
    virtual std::future<TLaunch> Connect(const QString& exeName) = 0;

    // Hand over one command text. Without awaitCompletion the future answers
    // as soon as the command is taken or refused; with it, once it is done.
    virtual std::future<TTake> Execute(const QString& command, bool awaitCompletion) = 0;

    // The spreadsheet's status; answered once the commands handed over before
    // it are carried out.
    virtual std::future<TStatus> Status() = 0;

    // The text of one cell (1-based row and column) of the active sheet of
    // the active workbook, answered after the commands handed over before it.
    virtual std::future<TCellAnswer> Cell(int row, int column) = 0;

    // The caller's operation (one handler of the window) has ended: no
    // failure of a command handed over before this is reported afterwards,
    // whether it is recorded already or found later in deferred work.
    virtual void EndOperation() {}
    // Closes the open workbook that was loaded from or saved to path (the
    // same file, however named) unless it has unsaved changes, so the file
    // can be replaced; answered after the commands handed over before it.
    // A spreadsheet whose open files may be replaced anyway needs nothing.
    virtual std::future<TFileHold> ReleaseFile(const QString& path);

    // No when the user cannot quit the spreadsheet (it has no windows): then
    // the program ends a conversation that a failed set-up left behind.
    virtual bool UserCanQuit() const { return true; }
    // Ends the conversation, and a spreadsheet that only it used.
    virtual void Disconnect() {}
};

// A future that already holds value: a request answered at once.
template <class T>
std::future<T> Answered(T value)
{
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

// A future that never holds a value: a request without an answer.
template <class T>
std::future<T> Unanswered()
{
    return std::promise<T>().get_future();
}

inline std::future<TFileHold> TChannel::ReleaseFile(const QString&)
{
    return Answered(TFileHold::Free);
}
