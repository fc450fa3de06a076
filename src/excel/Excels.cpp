#include "excel/Excels.h"

#include "excel/BookCommand.h"
#include "base/Exception.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How often window messages are dispatched while an answer is awaited.
constexpr std::chrono::milliseconds DispatchSlice = 20ms;
// A pass over the event loop costs about a microsecond (a poll system call)
// and a run makes hundreds of thousands of requests, most answered at once;
// a message that comes in between two passes waits at most this long, far
// below anything a person could notice.
constexpr std::chrono::microseconds DispatchInterval = 500us;
// How long an answer is looked for before the waiting thread sleeps.
constexpr qint64 SpinNanoseconds = 50'000;

const QString NotConnectedText = QStringLiteral("Excel not connected");
const QString NotRespondingText = QStringLiteral("Excel not responding");

// The output row that a cell write ([FORMULA(…;"R19C6")]) or a paste
// ([PASTE("R14C1")]) names; 0 for any other command.
int TargetRow(const QString& command)
{
    const TParsedCommand parsed = ParseBookCommand(command);
    if (!parsed.Command)
        return 0;
    if (const auto* write = std::get_if<TFormula>(&*parsed.Command))
        return write->Row;
    if (const auto* paste = std::get_if<TPaste>(&*parsed.Command))
        return paste->Row;
    return 0;
}

[[noreturn]] void Raise(TFailure::Kind kind, const QString& text, const QString& command = {})
{
    throw ELinkError(TFailure{kind, command, 0, text, {}});
}

[[noreturn]] void RaiseRefusal(const QString& command, const QString& reason)
{
    QString message = u'"' + command + QStringLiteral("\" not accepted by Excel");
    if (!reason.isEmpty())
        message += u'\n' + reason;
    throw ELinkError(TFailure{TFailure::Kind::Refused, command, TargetRow(command), message, reason});
}

// A cell's address in the cell-entry command: R<row>C<column>.
// A multi-line cell's text on one envelope line: its non-empty lines joined
// (by ", " unless the field joins its parts otherwise), so none is lost.
QString OneLine(const QString& text, const QString& join)
{
    if (!text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
    return lines.join(join);
}

} // namespace

TExcel::TExcel(std::unique_ptr<TChannel> channel) : channel_(std::move(channel))
{
    pacingMoment_.start();
}

TExcel::~TExcel() = default;

// Dispatches the window messages that are pending: at the start of every
// command and request, after a command is taken, before each status request
// and while an answer is awaited.
void TExcel::DispatchMessages()
{
    // What the program posted itself (queued calls, zero timers) goes at
    // once, as it costs no system call; the pass that also takes the window
    // system's input and the timers, at most every DispatchInterval.
    QCoreApplication::sendPostedEvents();
    const auto now = std::chrono::steady_clock::now();
    if (now - dispatchMoment_ < DispatchInterval)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    dispatchMoment_ = std::chrono::steady_clock::now();
}

void TExcel::SetChannel(std::unique_ptr<TChannel> channel)
{
    channel_ = std::move(channel);
}

bool TExcel::Connected() const
{
    return channel_ && channel_->Connected();
}

void TExcel::RaiseIfEnded(const QString& command)
{
    if (!channel_ || !channel_->OfficeEnded())
        return;
    QDeadlineTimer notice(RequestTimeout);
    while (channel_->Connected() && !notice.hasExpired())
        std::this_thread::sleep_for(10ms);
    Raise(TFailure::Kind::Lost, NotConnectedText, command);
}

// The answer of future, or nothing when none comes within timeout, when the
// future holds an exception, or when the conversation ends meanwhile (when
// watchConnection). Window messages are dispatched while it waits.
template <class T>
std::optional<T> TExcel::Await(TAnswer<T>& future, std::chrono::milliseconds timeout, bool watchConnection)
{
    if (Expired())
        GiveUp();
    if (!future.valid())
        return std::nullopt;
    // Most answers are given at once, without the channel's thread.
    if (future.wait_for(std::chrono::seconds::zero()) == std::future_status::ready) {
        try {
            return future.get();
        } catch (...) {
            return std::nullopt;
        }
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // Most answers come within microseconds: look again for a moment before
    // sleeping, which would add a thread wake-up to every request.
    while (elapsed.nsecsElapsed() < SpinNanoseconds) {
        if (future.wait_for(std::chrono::seconds::zero()) == std::future_status::ready)
            break;
        std::this_thread::yield();
    }
    for (;;) {
        const auto left = std::min(timeout - std::chrono::milliseconds(elapsed.elapsed()),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       abandon_.remainingTimeAsDuration()));
        const auto slice = std::clamp(left, std::chrono::milliseconds::zero(), DispatchSlice);
        if (future.wait_for(slice) == std::future_status::ready) {
            try {
                return future.get();
            } catch (...) {
                return std::nullopt;
            }
        }
        DispatchMessages();
        if (Expired())
            GiveUp();
        if (elapsed.elapsed() >= timeout.count())
            return std::nullopt;
        if (watchConnection && !Connected())
            return std::nullopt;
    }
}

void TExcel::Abandon(std::chrono::milliseconds within)
{
    if (!abandon_.isForever())
        return;
    abandon_.setRemainingTime(within);
    abandonWithin_ = within;
    if (channel_)
        channel_->Working();   // from now on
}

bool TExcel::Expired()
{
    if (givenUp_)
        return true;
    // A connect under way has done nothing to store: a stop ends it at once
    // rather than wait on a start that may never answer.
    if (connecting_ && !abandon_.isForever()) {
        givenUp_ = true;
        return true;
    }
    if (!abandon_.hasExpired())
        return false;
    // A spreadsheet that works (a long store of what was done) is given
    // that time again; one that did nothing meanwhile is frozen.
    if (channel_ && channel_->Working()) {
        abandon_.setRemainingTime(abandonWithin_);
        return false;
    }
    givenUp_ = true;
    return true;
}

void TExcel::GiveUp()
{
    if (channel_)
        channel_->CancelStores(true);
    throw EAbort();
}

void TExcel::Resume()
{
    abandon_ = QDeadlineTimer(QDeadlineTimer::Forever);
    givenUp_ = false;
    if (channel_)
        channel_->CancelStores(false);
}

void TExcel::Connect()
{
    if (Connected())
        return;
    const QString failure = QStringLiteral("Excel cannot be lunched\r");
    if (!channel_)
        Raise(TFailure::Kind::NotLaunched, failure + ExeName);
    auto future = channel_->Connect(ExeName);
    connecting_ = true;
    const auto connected = qScopeGuard([this] { connecting_ = false; });
    const std::optional<TLaunch> launch = Await(future, ConnectTimeout, false);
    if (!launch || !launch->Ok || !channel_->Connected()) {
        QString message = failure + (launch && !launch->Program.isEmpty() ? launch->Program : ExeName);
        if (launch && !launch->Ok && !launch->Reason.isEmpty())
            message += u'\n' + launch->Reason;
        Raise(TFailure::Kind::NotLaunched, message);
    }
}

void TExcel::Wait()
{
    WaitFor(TCarry::No);
}

void TExcel::CarryOut()
{
    WaitFor(TCarry::Out);
}

qint64 TExcel::CarryOn()
{
    return WaitFor(TCarry::On);
}

qint64 TExcel::WaitFor(TCarry carry)
{
    // A status request that timed out may still be answered, and its answer
    // carries the failure of a command carried out meanwhile (a long save):
    // it is looked at once a later request is answered.
    std::vector<TAnswer<TStatus>> late;
    for (int request = 0; request < StatusRequests; ++request) {
        if (!Connected())
            Raise(request == 0 ? TFailure::Kind::NotConnected : TFailure::Kind::Lost, NotConnectedText, lastCommand_);
        DispatchMessages();
        // Only the first request needs to carry out: the later ones wait behind it.
        auto future = request > 0 || carry == TCarry::No ? channel_->Status()
                      : carry == TCarry::Out                ? channel_->CarryOut()
                                                            : channel_->CarryOn();
        const std::optional<TStatus> status = Await(future, RequestTimeout, true);
        for (auto& earlier : late) {
            if (!earlier.valid() || earlier.wait_for(std::chrono::seconds::zero()) != std::future_status::ready)
                continue;
            std::optional<TStatus> answered;
            try {
                answered = earlier.get();
            } catch (...) {
            }
            if (answered && !answered->FailedCommand.isEmpty()) {
                RaiseIfEnded(lastCommand_);
                RaiseRefusal(answered->FailedCommand, answered->Reason);
            }
        }
        if (!status) {
            if (future.valid())
                late.push_back(std::move(future));
            continue;
        }
        if (!status->FailedCommand.isEmpty()) {
            RaiseIfEnded(lastCommand_);
            RaiseRefusal(status->FailedCommand, status->Reason);
        }
        if (status->Ready())
            return status->CarriedNs;
    }
    RaiseIfEnded(lastCommand_);
    Raise(TFailure::Kind::NotResponding, NotRespondingText, lastCommand_);
}

void TExcel::Exec(const QString& command)
{
    if (!Connected())
        Raise(TFailure::Kind::NotConnected, NotConnectedText, command);
    DispatchMessages();
    lastCommand_ = command;

    if (++execCount_ > ExecLimit) {
        execCount_ = 0;
        if (pacingMoment_.elapsed() < PacingInterval.count())
            Wait();
        pacingMoment_.restart();
    }

    auto first = channel_->Execute(command, false);
    const std::optional<TTake> take = Await(first, RequestTimeout, true);
    if (take && take->Taken) {
        DispatchMessages();
        return;
    }

    Wait();
    auto second = channel_->Execute(command, true);
    // Bounded, unlike the classic link: a spreadsheet that takes the command
    // and never finishes it must not hold the program forever.
    const std::optional<TTake> done = Await(second, RequestTimeout * StatusRequests, true);
    if (!done) {
        if (!Connected())
            Raise(TFailure::Kind::Lost, NotConnectedText, command);
        RaiseIfEnded(command);
        Raise(TFailure::Kind::NotResponding, NotRespondingText, command);
    }
    if (!done->Taken || !done->Reason.isEmpty()) {
        RaiseIfEnded(command);
        RaiseRefusal(command, !done->Reason.isEmpty() ? done->Reason : take ? take->Reason : QString());
    }
}

void TExcel::PutStr(int row, int column, const QString& text)
{
    Exec(CommandText(TFormula{text, row, column}));
}

QString TExcel::GetCell(int row, int column, const QString& lineJoin)
{
    QString result = NoReply;
    const QString select = CommandText(TSelect{1, 1, 1});
    Exec(select);
    auto future = channel_->Cell(row, column);
    const std::optional<TCellAnswer> answer = Await(future, RequestTimeout, true);
    if (!answer)
        return result;
    switch (answer->kind) {
    case TCellAnswer::NoTable:
        RaiseIfEnded(select);
        RaiseEarlierFailure(select);
        Raise(TFailure::Kind::NoTable, QStringLiteral("Table is not opened"), select);
    case TCellAnswer::NoSheet:
        RaiseIfEnded(select);
        RaiseEarlierFailure(select);
        Raise(TFailure::Kind::NoSheet, QStringLiteral("Excel cannot linked"), select);
    case TCellAnswer::Value:
        result = OneLine(answer->Text, lineJoin);
        break;
    case TCellAnswer::NoValue:
        break;
    }
    return result;
}

// A read fails when its workbook is gone, and so may a command handed over
// before it whose failure is found only now (a batched write into a workbook
// closed meanwhile): that one is reported, as a Wait would report it. The
// select sent for the read fails for the same reason as the read itself and
// is told by the read's own message.
void TExcel::RaiseEarlierFailure(const QString& select)
{
    auto future = channel_->Status();
    const std::optional<TStatus> status = Await(future, RequestTimeout, true);
    if (status && !status->FailedCommand.isEmpty() && status->FailedCommand != select)
        RaiseRefusal(status->FailedCommand, status->Reason);
}

TExcel::TOperation::~TOperation()
{
    if (--excel_.operations_ == 0 && excel_.channel_)
        excel_.channel_->EndOperation();
}

TFileHold TExcel::ReleaseFile(const QString& path)
{
    if (!Connected())
        Raise(TFailure::Kind::NotConnected, NotConnectedText);
    DispatchMessages();
    auto future = channel_->ReleaseFile(path);
    const std::optional<TFileHold> hold = Await(future, RequestTimeout, true);
    if (!hold) {
        if (!Connected())
            Raise(TFailure::Kind::Lost, NotConnectedText);
        RaiseIfEnded({});
        Raise(TFailure::Kind::NotResponding, NotRespondingText);
    }
    return *hold;
}

TEnvelopeView TExcel::ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts, bool picture)
{
    if (!Connected())
        Raise(TFailure::Kind::NotConnected, NotConnectedText);
    DispatchMessages();
    auto future = channel_->ViewEnvelope(patternPath, texts, picture);
    const std::optional<TEnvelopeView> view = Await(future, RequestTimeout, true);
    if (!view) {
        if (!Connected())
            Raise(TFailure::Kind::Lost, NotConnectedText);
        RaiseIfEnded({});
        Raise(TFailure::Kind::NotResponding, NotRespondingText);
    }
    return *view;
}

TFits TExcel::MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts)
{
    if (!Connected())
        Raise(TFailure::Kind::NotConnected, NotConnectedText);
    DispatchMessages();
    auto future = channel_->MeasureTexts(patternPath, texts);
    const std::optional<TFits> fits = Await(future, RequestTimeout, true);
    if (!fits) {
        if (!Connected())
            Raise(TFailure::Kind::Lost, NotConnectedText);
        RaiseIfEnded({});
        Raise(TFailure::Kind::NotResponding, NotRespondingText);
    }
    return *fits;
}

bool TExcel::UserCanQuit() const
{
    return !channel_ || channel_->UserCanQuit();
}

void TExcel::Disconnect()
{
    if (channel_)
        channel_->Disconnect();
}
