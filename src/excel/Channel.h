#pragma once

#include <QString>
#include <chrono>
#include <future>
#include <optional>
#include <vector>
#include <QByteArray>

// The narrow road from the link (TExcel) to one spreadsheet program.
//
// Every request answers through a TAnswer, so the link can bound how long it
// waits and keep dispatching window messages meanwhile. An answer that never
// becomes ready is a request without an answer; one that holds an exception
// (a broken promise included) counts as no answer too. Pacing, the number of
// status requests, timeouts and every user-visible message live in TExcel.

// The answer to one request: a value given at once, or a future that the
// channel's thread fulfils later. Most requests are answered at once; those
// then cost no shared state, no allocation and no synchronisation, where a
// std::promise costs a heap block and a futex wake for each. Its members are
// the std::future ones the callers use.
template <class T>
class TAnswer
{
public:
    TAnswer() = default;   // not valid: nothing to wait for
    TAnswer(std::future<T> later) : later_(std::move(later)) {}
    static TAnswer Given(T value)
    {
        TAnswer answer;
        answer.given_.emplace(std::move(value));
        return answer;
    }

    bool valid() const { return given_.has_value() || later_.valid(); }

    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const
    {
        return given_ ? std::future_status::ready : later_.wait_for(timeout);
    }

    // The value; for a later answer, what its future holds (it may throw).
    T get()
    {
        if (given_) {
            T value = std::move(*given_);
            given_.reset();
            return value;
        }
        return later_.get();
    }

private:
    std::optional<T> given_;
    std::future<T> later_;
};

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
    // The office's time for the batch a CarryOn waited for, when it tells.
    qint64 CarriedNs = -1;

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

// A text for one cell of the template's envelope block (1-based row and
// column within the block, as the run writes them).
struct TEnvelopeText
{
    int Row = 0;
    int Column = 0;
    QString Text;
};

// What the spreadsheet makes of one envelope filled in from its template.
struct TEnvelopeView
{
    bool Ok = false;
    QString Reason;            // why not, in the user's words
    QByteArray Png;            // the block as it prints, when a picture was asked for
    // The template itself cannot make envelopes that print as it shows (a
    // merged range or a drawing past the block's last row): Reason says why.
    bool Refused = false;
};

// How texts fit the template's cells: for each, the width of its cell's box
// over the text's width at the cell's font, as the spreadsheet lays it out
// (1 or more: it fits at full size). Empty with a reason when it cannot tell.
struct TFits
{
    std::vector<double> Scales;
    std::vector<bool> Shrinks;   // per text: its cell shrinks a text that does not fit
    QString Reason;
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
    // Yes once a spreadsheet the channel started has ended under an open
    // conversation: known at once, while the conversation's end is noticed
    // a moment later. No when the channel cannot tell.
    virtual bool OfficeEnded() const { return false; }

    // Reach a running spreadsheet or start one (exeName first, then the
    // channel's own program) and open the conversation.
    virtual TAnswer<TLaunch> Connect(const QString& exeName) = 0;

    // Hand over one command text. Without awaitCompletion the future answers
    // as soon as the command is taken or refused; with it, once it is done.
    virtual TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) = 0;

    // The spreadsheet's status; answered once the commands handed over before
    // it are carried out.
    virtual TAnswer<TStatus> Status() = 0;

    // The spreadsheet's status once every command handed over before it is
    // carried out, also what the spreadsheet keeps back to do in one go
    // later; a failure among them is the status's failed command. A
    // spreadsheet that keeps nothing back answers as Status() does.
    virtual TAnswer<TStatus> CarryOut() { return Status(); }
    // As CarryOut for the commands handed over before the last CarryOn; the
    // ones since are carried out meanwhile, while more are handed over
    // (their failure is told by a later status that carries out). A
    // spreadsheet that cannot do so carries them out as CarryOut does.
    virtual TAnswer<TStatus> CarryOn() { return CarryOut(); }

    // While cancelled, no store of a workbook lands at its file: one under
    // way is given up and what it wrote removed. When this returns, no store
    // begun before lands any more. For a program that gave up waiting.
    virtual void CancelStores(bool cancel) { (void)cancel; }
    // How many stores have put their file in place since the channel began.
    virtual quint64 StoresLanded() const { return 0; }
    // Yes when the spreadsheet has done work (used processor time) since the
    // last call: it is busy with a long request, not frozen. No when it
    // cannot tell.
    virtual bool Working() { return false; }

    // The text of one cell (1-based row and column) of the active sheet of
    // the active workbook, answered after the commands handed over before it.
    virtual TAnswer<TCellAnswer> Cell(int row, int column) = 0;

    // The caller's operation (one handler of the window) has ended: no
    // failure of a command handed over before this is reported afterwards,
    // whether it is recorded already or found later in deferred work.
    virtual void EndOperation() {}
    // Closes the open workbook that was loaded from or saved to path (the
    // same file, however named) unless it has unsaved changes, so the file
    // can be replaced; answered after the commands handed over before it.
    // A spreadsheet whose open files may be replaced anyway needs nothing.
    virtual TAnswer<TFileHold> ReleaseFile(const QString& path);

    // The envelope block of the template workbook at patternPath filled in
    // with the texts, in a private copy of it that no run and no file sees:
    // with picture, rendered as it prints (PNG). Answered after the commands
    // handed over before it. A spreadsheet that cannot render says why.
    virtual TAnswer<TEnvelopeView> ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts,
                                                bool picture);
    // How each text fits its cell of that template's envelope block.
    virtual TAnswer<TFits> MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts);

    // No when the user cannot quit the spreadsheet (it has no windows): then
    // the program ends a conversation that a failed set-up left behind.
    virtual bool UserCanQuit() const { return true; }
    // Ends the conversation, and a spreadsheet that only it used.
    virtual void Disconnect() {}
};

// A request answered at once.
template <class T>
TAnswer<T> Answered(T value)
{
    return TAnswer<T>::Given(std::move(value));
}

// A request that never gets an answer.
template <class T>
TAnswer<T> Unanswered()
{
    return std::promise<T>().get_future();
}

inline TAnswer<TFileHold> TChannel::ReleaseFile(const QString&)
{
    return Answered(TFileHold::Free);
}

inline TAnswer<TEnvelopeView> TChannel::ViewEnvelope(const QString&, const std::vector<TEnvelopeText>&, bool)
{
    return Answered(TEnvelopeView{false, QStringLiteral("Эта электронная таблица не показывает конверты."), {}});
}

inline TAnswer<TFits> TChannel::MeasureTexts(const QString&, const std::vector<TEnvelopeText>&)
{
    return Answered(TFits{{}, {}, QStringLiteral("Эта электронная таблица не измеряет тексты.")});
}
