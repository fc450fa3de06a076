#include "calc/CalcChannel.h"

#include "base/FolderAt.h"
#include "base/ProcessStat.h"
#include "calc/CalcBooks.h"
#include "calc/CalcCommand.h"
#include "calc/CalcFiles.h"
#include "calc/CalcLocks.h"
#include "calc/CalcOffice.h"
#include "calc/CalcPreview.h"
#include "calc/CalcReasons.h"
#include "calc/CalcWorkThreads.h"
#include "excel/Logclient.h"

#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/XFrames.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <deque>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace calc;

// Threads: the caller's and one worker that makes every office call. The
// interpreter (books_) is touched by the caller only while it holds mutex_
// and the worker is idle with nothing queued, by the worker only while busy_
// is set; so requests that need no office call are answered at once, in
// order with everything queued before them. A batch carried out behind
// (CarryOn) has a thread of its own and a copy of its book's state; the
// worker waits for it before any task but those that may go on beside it.
class TCalcChannel::TImpl
{
public:
    explicit TImpl(const TCalcSettings& settings);
    ~TImpl();

    TCalcSettings settings_;
    TOffice office_;

    TAnswer<TLaunch> Connect(const QString& exeName);
    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion);
    // Plain: answered once everything asked before is done; CarryOut: and
    // what is deferred is carried out; CarryOn: the batch carried out behind
    // is done, and what is deferred since goes behind in its turn.
    enum class TWait { Plain, CarryOut, CarryOn };
    TAnswer<TStatus> Status(TWait wait);
    TAnswer<TCellAnswer> Cell(int row, int column);
    TStoreGate& Gate() { return books_.Gate(); }
    void EndOperation();
    TAnswer<TFileHold> ReleaseFile(const QString& path);
    TAnswer<TEnvelopeView> ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts, bool picture);
    TAnswer<TFits> MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts);
    bool ShowsWindow();
    void Disconnect();

private:
    using TTask = std::function<void()>;
    struct TQueued
    {
        TTask Task;
        bool Connect = false;   // a connect outlives the loss of the office before it
        bool Beside = false;   // may run while a batch is carried out behind
    };
    void Loop();
    // With mutex_ held. Once the office is lost, nothing is answered inline
    // before the worker has forgotten it.
    bool Idle() const { return queue_.empty() && !busy_ && !lost_; }
    void Touch();
    void Record(const TOutcome& outcome);
    void Enqueue(TTask task, bool connect = false);
    // Queued to run while a batch is carried out behind.
    void EnqueueBeside(TTask task);
    void Lost(int generation);
    // Worker's thread: waits for the batch carried out behind; its failure
    // is told by the next status.
    void JoinBehind();

    TBooks books_;
    TEnvelopeViewer viewer_;      // worker's thread only
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TQueued> queue_;
    qint64 behindNs_ = -1;        // worker's: the time of the last batch carried out behind
    bool busy_ = false;
    std::chrono::steady_clock::time_point busySince_;   // of the worker's current task
    bool stopping_ = false;
    bool armed_ = false;          // the worker knows about deferred work
    bool lost_ = false;           // the bridge went away: the worker forgets the office
    int generation_ = 0;          // of the connection, so a late notice of an old one is ignored
    std::chrono::steady_clock::time_point lastRequest_;
    std::optional<TOutcome> failure_;   // the first failure since the last status
    bool ownProfile_ = false;     // the profile was made for this channel's headless office
    bool tidied_ = false;         // the leftovers of ended programs were looked for
    QString lastText_;            // the last command text and what it parses to (caller's thread)
    TParsedCommand lastParsed_;
    std::thread worker_;
};

namespace {

// Profiles and pipes of headless offices whose program has ended without
// removing them (killed, crashed): named mailwright_<uid>_<pid>_<n>_<random>.
void RemoveLeftovers(const QString& root)
{
    const QString prefix = QStringLiteral("mailwright_%1_").arg(getuid());
    for (const QString& name : QDir(root).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = name.mid(prefix.size()).section(u'_', 0, 0).toInt(&number);
        if (!number || !ProcessGone(pid))
            continue;
        const QString dir = QDir(root).filePath(name);
        if (OfficeRuns(dir))
            continue;   // its office still runs
        folder_at::RemoveOwnFolder(folder_at::TFolder(root), name);   // not someone else's, nor a link
        RemoveStalePipe(name);
        RemoveStalePipe(ProfilePipeName(dir));
    }
}

// The display the windows of this program go to, as the office reaches
// it: ":0" and ":0.0" are one.
QString DisplayOf()
{
    QString x = qEnvironmentVariable("DISPLAY");
    if (x.startsWith(QStringLiteral("unix:")))
        x = x.mid(4);
    if (x.endsWith(QStringLiteral(".0")))
        x.chop(2);
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    return wayland.isEmpty() ? x : x + QStringLiteral(" wayland ") + wayland;
}

} // namespace

TCalcChannel::TImpl::TImpl(const TCalcSettings& settings) : settings_(settings), books_(settings.Headless)
{
    // A headless office is this channel's alone: a pipe and a profile named
    // after the process and a random part, so no other program can reach,
    // end or freeze it, nor place a socket of its own under that name ahead.
    // An office with windows is the user's one spreadsheet of a profile and a
    // display, shared: its pipe is found again by the same name.
    static std::atomic<int> channels{0};
    const int number = ++channels;
    const QString own = QStringLiteral("mailwright_%1_%2_%3_%4")
                            .arg(getuid())
                            .arg(getpid())
                            .arg(number)
                            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QString display = DisplayOf();
    if (settings_.ProfileDir.isEmpty()) {
        ownProfile_ = settings_.Headless;
        // The display in the folder's name, in letters a path takes anywhere.
        static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._]+"));
        const QString shown = QString(display).replace(unsafe, QStringLiteral(" ")).simplified().replace(u' ', u'-');
        settings_.ProfileDir = CalcProfileRoot() + u'/'
            + (settings_.Headless ? own : QStringLiteral("LibreOffice") + (shown.isEmpty() ? QString() : u'-' + shown));
    }
    if (settings_.PipeName.isEmpty()) {
        const QByteArray key = (ProfileUrl(settings_.ProfileDir) + u'\n' + display).toUtf8();
        settings_.PipeName = settings_.Headless
            ? own
            : QStringLiteral("mailwright_%1_").arg(getuid())
                + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    }
    books_.SetProfiles(settings_.ProfileDir, {CalcProfileRoot()});
    books_.SetPdfParts(settings_.Program, settings_.PdfParts, settings_.PdfPartsFrom);
    // The bridge writes to the office's pipe without MSG_NOSIGNAL: an office
    // that dies mid-request must end the conversation, not this process.
    std::signal(SIGPIPE, SIG_IGN);
    worker_ = std::thread([this] {
        const TWorkThread work;
        Loop();
    });
}

TCalcChannel::TImpl::~TImpl()
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(mutex_);
        Enqueue([this, done] {
            try {
                if (office_.Connected()) {
                    // The private template copy must not stay behind in the user's office.
                    viewer_.Reset(true);
                    books_.Idle();
                    if (office_.StartedHeadless()) {
                        // Closed documents take their lock files with them;
                        // the office then ends through its own API.
                        office_.CloseDocuments();
                        office_.Terminate();
                    }
                }
            } catch (...) {
            }
            done->set_value();
        });
        stopping_ = true;
    }
    wake_.notify_all();
    // A frozen office never answers: dropping the bridge releases the worker.
    const bool answered = finished.wait_for(settings_.EndTimeout) == std::future_status::ready;
    if (!answered)
        office_.Dispose();
    worker_.join();
    // A bridge still up (an office with windows stays) tells its end to
    // Lost() when dropped: while the members it touches are still there.
    office_.Dispose();
    const bool ours = office_.StartedHeadless();
    if (ours)
        office_.Reap(answered ? settings_.EndTimeout : std::chrono::milliseconds(500));
    // The profile made for this channel goes with its office.
    if (ownProfile_ && !PipeAnswers(ProfilePipeName(settings_.ProfileDir)))
        QDir(settings_.ProfileDir).removeRecursively();
}

void TCalcChannel::TImpl::Touch()
{
    lastRequest_ = std::chrono::steady_clock::now();
    // The books are the worker's while it runs a task: it looks for
    // deferred work itself once the task is done.
    if (Idle() && !armed_ && books_.HasDeferred()) {
        armed_ = true;
        wake_.notify_one();
    }
}

void TCalcChannel::TImpl::Record(const TOutcome& outcome)
{
    if (!outcome.Ok() && !failure_)
        failure_ = outcome;
}

void TCalcChannel::TImpl::Enqueue(TTask task, bool connect)
{
    queue_.push_back({std::move(task), connect});
    wake_.notify_one();
}

void TCalcChannel::TImpl::EnqueueBeside(TTask task)
{
    queue_.push_back({std::move(task), false, true});
    wake_.notify_one();
}

void TCalcChannel::TImpl::Lost(int generation)
{
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return;
    // Every request still waiting goes unanswered (its promise breaks),
    // but a connect: the caller may have seen the office gone and asked for
    // a new one before this notice came.
    std::erase_if(queue_, [](const TQueued& queued) { return !queued.Connect; });
    lost_ = true;
    wake_.notify_one();
}

void TCalcChannel::TImpl::JoinBehind()
{
    if (!books_.Behind())
        return;
    bool lost = false;
    const TOutcome outcome = books_.JoinBehind(lost, &behindNs_);
    int generation;
    {
        std::lock_guard lock(mutex_);
        Record(outcome);
        generation = generation_;
    }
    // The office went away while it carried the batch out.
    if (lost)
        Lost(generation);
}

void TCalcChannel::TImpl::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (lost_) {
            lost_ = false;
            busy_ = true;
            busySince_ = std::chrono::steady_clock::now();
            lock.unlock();
            books_.Reset();
            viewer_.Reset(false);
            office_.Forget();
            lock.lock();
            busy_ = false;
            continue;
        }
        if (!queue_.empty()) {
            TQueued queued = std::move(queue_.front());
            TTask task = std::move(queued.Task);
            queue_.pop_front();
            busy_ = true;
            busySince_ = std::chrono::steady_clock::now();
            lock.unlock();
            if (!queued.Beside)
                JoinBehind();
            task();
            task = nullptr;
            lock.lock();
            busy_ = false;
            armed_ = armed_ || (!lost_ && books_.HasDeferred());
            // The link is idle only from the end of its last request: a read
            // ahead of many rows must not let the idle flush cut a run's batch.
            lastRequest_ = std::chrono::steady_clock::now();
            continue;
        }
        if (stopping_) {
            lock.unlock();
            JoinBehind();
            break;
        }
        if (armed_ && office_.Connected() && books_.HasDeferred()) {
            const auto due = lastRequest_ + settings_.IdleFlush;
            if (std::chrono::steady_clock::now() >= due) {
                busy_ = true;
                busySince_ = std::chrono::steady_clock::now();
                lock.unlock();
                JoinBehind();
                TOutcome outcome;
                try {
                    outcome = books_.Idle();
                } catch (...) {
                }
                lock.lock();
                busy_ = false;
                Record(outcome);
                continue;
            }
            wake_.wait_until(lock, due);
            continue;
        }
        armed_ = false;
        wake_.wait(lock);
    }
}

TAnswer<TLaunch> TCalcChannel::TImpl::Connect(const QString& exeName)
{
    if (office_.Connected())
        return Answered(TLaunch{true, {}});
    QStringList programs;
    if (!exeName.isEmpty()) {
        const QString found = QStandardPaths::findExecutable(exeName);
        if (!found.isEmpty())
            programs << found;
    }
    programs << settings_.Program;
    auto promise = std::make_shared<std::promise<TLaunch>>();
    auto future = promise->get_future();
    std::lock_guard lock(mutex_);
    Enqueue([this, programs, promise] {
        if (office_.Connected()) {
            promise->set_value({true, {}});
            return;
        }
        books_.Reset();
        viewer_.Reset(false);
        // The folder of the profiles is the user's alone; each profile in
        // it is checked on its own before it is used.
        if (settings_.ProfileDir.startsWith(CalcProfileRoot() + u'/')) {
            const TFolderCheck root = MakePrivateFolder(CalcProfileRoot(), true);
            if (root.Kind == TFolderCheck::Foreign) {
                promise->set_value({false, programs.last(), FolderReason(CalcProfileRoot(), root)});
                return;
            }
        }
        if (!tidied_) {
            tidied_ = true;
            RemoveLeftovers(CalcProfileRoot());
            RemoveDeadWorkingFolders(QDir::tempPath());
        }
        int generation;
        {
            std::lock_guard lock(mutex_);
            generation = ++generation_;
            lost_ = false;
        }
        TOfficeOptions options;
        options.PipeName = settings_.PipeName;
        options.ProfileDir = settings_.ProfileDir;
        options.Headless = settings_.Headless;
        options.StartTimeout = settings_.StartTimeout;
        options.AnswerTimeout = settings_.AnswerTimeout;
        const TLaunch launch = office_.Connect(programs, options, [this, generation] { Lost(generation); });
        if (launch.Ok)
            books_.Attach(office_.Desktop());
        promise->set_value(launch);
    }, true);
    return future;
}

TAnswer<TTake> TCalcChannel::TImpl::Execute(const QString& text, bool awaitCompletion)
{
    // The job repeats a few texts (SELECT before every read, ACTIVATE, COPY).
    if (text != lastText_) {
        lastParsed_ = ParseBookCommand(text);
        lastText_ = text;
    }
    const TParsedCommand& parsed = lastParsed_;
    if (!parsed.Command)
        return Answered(TTake{false, parsed.Error});
    if (!office_.Connected())
        return Answered(TTake{false, NotConnectedReason()});
    if (const auto* open = std::get_if<TOpen>(&*parsed.Command))
        office_.KeepLock(LockFileOf(QFileInfo(open->Path).absoluteFilePath()));
    else if (const auto* store = std::get_if<TSaveAs>(&*parsed.Command))
        office_.KeepLock(LockFileOf(QFileInfo(store->Path).absoluteFilePath()));
    std::lock_guard lock(mutex_);
    if (Idle()) {
        if (const auto done = books_.TryInline(*parsed.Command, text)) {
            Touch();
            if (awaitCompletion)
                return Answered(TTake{done->Ok(), done->Reason});
            Record(*done);
            return Answered(TTake{true, {}});
        }
    }
    lastRequest_ = std::chrono::steady_clock::now();
    std::shared_ptr<std::promise<TTake>> promise;
    TAnswer<TTake> future;
    if (awaitCompletion) {
        promise = std::make_shared<std::promise<TTake>>();
        future = promise->get_future();
    }
    Enqueue([this, command = *parsed.Command, text, promise] {
        const TOutcome outcome = books_.Run(command, text);
        if (!office_.Connected())
            return;
        std::lock_guard lock(mutex_);
        if (promise && (outcome.Ok() || outcome.Command == text))
            promise->set_value(TTake{outcome.Ok(), outcome.Reason});
        else {
            Record(outcome);
            if (promise)
                promise->set_value(TTake{true, {}});
        }
        armed_ = armed_ || books_.HasDeferred();
    });
    if (!awaitCompletion)
        return Answered(TTake{true, {}});
    return future;
}

TAnswer<TStatus> TCalcChannel::TImpl::Status(TWait wait)
{
    if (!office_.Connected())
        return Unanswered<TStatus>();
    const auto answer = [this] {
        TStatus status{QStringLiteral("Ready"), {}, {}};
        if (failure_) {
            status.FailedCommand = failure_->Command;
            status.Reason = failure_->Reason;
            failure_.reset();
        }
        return status;
    };
    std::lock_guard lock(mutex_);
    Touch();
    if (Idle() && (wait == TWait::Plain || (!books_.HasDeferred() && !books_.Behind())))
        return Answered(answer());
    auto promise = std::make_shared<std::promise<TStatus>>();
    auto future = promise->get_future();
    auto task = [this, promise, answer, wait] {
        TOutcome carried;
        qint64 carriedNs = -1;
        if (wait != TWait::Plain) {
            carriedNs = std::exchange(behindNs_, -1);
            try {
                // The batch behind was joined before this task ran.
                if (wait == TWait::CarryOut || !books_.CarryBehind())
                    carried = books_.Carry();
            } catch (const css::lang::DisposedException&) {
                // The office went away during the work: the conversation
                // ends, and the request stays unanswered.
                int generation;
                {
                    std::lock_guard lock(mutex_);
                    generation = generation_;
                }
                Lost(generation);
                return;
            } catch (...) {
            }
        }
        if (!office_.Connected())
            return;
        std::lock_guard lock(mutex_);
        Record(carried);
        TStatus status = answer();
        status.CarriedNs = carriedNs;
        promise->set_value(status);
    };
    // A plain status waits for nothing carried out behind.
    if (wait == TWait::Plain)
        EnqueueBeside(std::move(task));
    else
        Enqueue(std::move(task));
    return future;
}

TAnswer<TCellAnswer> TCalcChannel::TImpl::Cell(int row, int column)
{
    if (!office_.Connected())
        return Unanswered<TCellAnswer>();
    std::lock_guard lock(mutex_);
    Touch();
    if (Idle())
        if (const auto answer = books_.TryCell(row, column))
            return Answered(*answer);
    auto promise = std::make_shared<std::promise<TCellAnswer>>();
    auto future = promise->get_future();
    // A read of another book than the one carried out behind goes on beside it.
    EnqueueBeside(
        [this, row, column, promise] {
            if (books_.ActiveBehind())
                JoinBehind();
            TOutcome flushed;
            const TCellAnswer answer = books_.Cell(row, column, flushed);
            if (!office_.Connected())
                return;
            std::lock_guard lock(mutex_);
            Record(flushed);
            promise->set_value(answer);
        });
    return future;
}

void TCalcChannel::TImpl::EndOperation()
{
    std::lock_guard lock(mutex_);
    failure_.reset();
    if (!office_.Connected() || (Idle() && !books_.HasDeferred() && !books_.Behind()))
        return;
    // What the ended operation left queued, deferred or carried out behind
    // is carried out now, and its failures are forgotten with it, before
    // anything of the next.
    Enqueue([this] {
        try {
            books_.Idle();
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        failure_.reset();
    });
}

namespace {

// Whether a document's URL names the file at path.
bool SameFile(const OUString& url, const QString& path)
{
    const QUrl u(FromU(url));
    return u.isLocalFile() && ::SameFile(u.toLocalFile(), path);
}

// Step by step through the documents open in the office: closes the one
// of path when it has no unsaved changes.
TFileHold Release(const Reference<css::frame::XDesktop2>& desktop, const QString& path)
{
    using namespace css;
    if (!desktop.is())
        throw lang::DisposedException();
    const auto components = desktop->getComponents()->createEnumeration();
    while (components->hasMoreElements()) {
        const Reference<frame::XModel> model(components->nextElement(), uno::UNO_QUERY);
        if (!model.is())
            continue;
        // A book kept for that output has a private file of its own.
        const QUrl url(FromU(model->getURL()));
        if (!SameFile(model->getURL(), path) && !(url.isLocalFile() && calc::WorkingCopyOf(url.toLocalFile(), path)))
            continue;
        const Reference<util::XModifiable> modifiable(model, uno::UNO_QUERY);
        if (modifiable.is() && modifiable->isModified())
            return TFileHold::Modified;
        const Reference<util::XCloseable> closeable(model, uno::UNO_QUERY);
        if (!closeable.is())
            return TFileHold::Held;
        try {
            closeable->close(true);
        } catch (const util::CloseVetoException&) {
            return TFileHold::Held;
        }
    }
    return TFileHold::Free;
}

} // namespace

TAnswer<TFileHold> TCalcChannel::TImpl::ReleaseFile(const QString& path)
{
    if (!office_.Connected())
        return Unanswered<TFileHold>();
    auto promise = std::make_shared<std::promise<TFileHold>>();
    auto future = promise->get_future();
    std::lock_guard lock(mutex_);
    lastRequest_ = std::chrono::steady_clock::now();
    Enqueue([this, path, promise] {
        // Writes not yet carried out would be lost with the document.
        TOutcome flushed;
        if (books_.HasDeferred()) {
            try {
                flushed = books_.Idle();
            } catch (...) {
            }
        }
        TFileHold hold = TFileHold::Held;
        try {
            hold = Release(office_.Desktop(), QFileInfo(path).absoluteFilePath());
            books_.ForgetClosed();
        } catch (const css::uno::Exception&) {
        }
        if (!office_.Connected())
            return;
        std::lock_guard lock(mutex_);
        Record(flushed);
        promise->set_value(hold);
    });
    return future;
}

TAnswer<TEnvelopeView> TCalcChannel::TImpl::ViewEnvelope(const QString& patternPath,
                                                          const std::vector<TEnvelopeText>& texts, bool picture)
{
    if (!office_.Connected())
        return Unanswered<TEnvelopeView>();
    auto promise = std::make_shared<std::promise<TEnvelopeView>>();
    auto future = promise->get_future();
    std::lock_guard lock(mutex_);
    lastRequest_ = std::chrono::steady_clock::now();
    Enqueue([this, patternPath, texts, picture, promise] {
        TEnvelopeView view;
        try {
            view = viewer_.View(office_.Desktop(), patternPath, books_.SheetOfFile(patternPath), texts, picture);
        } catch (const css::uno::Exception& e) {
            TraceReason(Why(e));
            view = {false, CannotCarryOutReason(), {}};
        }
        if (!office_.Connected())
            return;
        promise->set_value(view);
    });
    return future;
}

TAnswer<TFits> TCalcChannel::TImpl::MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts)
{
    if (!office_.Connected())
        return Unanswered<TFits>();
    auto promise = std::make_shared<std::promise<TFits>>();
    auto future = promise->get_future();
    std::lock_guard lock(mutex_);
    lastRequest_ = std::chrono::steady_clock::now();
    // Measures use the template's private copy: beside a batch carried out behind.
    EnqueueBeside(
        [this, patternPath, texts, promise] {
            TFits fits;
            try {
                fits = viewer_.Measure(office_.Context(), office_.Desktop(), patternPath, books_.SheetOfFile(patternPath),
                                       texts);
            } catch (const css::uno::Exception& e) {
                TraceReason(Why(e));
                fits = {{}, {}, CannotCarryOutReason()};
            }
            if (!office_.Connected())
                return;
            promise->set_value(fits);
        });
    return future;
}

namespace {

// Whether the office shows any window (worker thread). One with windows
// that was started for a connect whose first workbook did not open shows
// none: the user can neither see nor quit it.
bool HasFrames(const Reference<css::frame::XDesktop2>& desktop)
{
    try {
        return desktop.is() && desktop->getFrames()->getCount() > 0;
    } catch (const css::uno::Exception&) {
        return false;
    }
}

} // namespace

bool TCalcChannel::TImpl::ShowsWindow()
{
    if (settings_.Headless || !office_.Connected())
        return false;
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    {
        std::lock_guard lock(mutex_);
        // An office that does not answer (frozen) is taken to show what it
        // showed, without waiting for it again. A task that has just given
        // the caller its answer leaves the worker busy for a moment: that is
        // no sign of a frozen office.
        if (busy_ && std::chrono::steady_clock::now() - busySince_ > std::chrono::seconds(1))
            return true;
        Enqueue([this, promise] { promise->set_value(HasFrames(office_.Desktop())); });
    }
    if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        return true;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false;   // the office went away meanwhile
    }
}

void TCalcChannel::TImpl::Disconnect()
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        Enqueue([this, done, ended] {
            viewer_.Reset(office_.Connected());
            // An office started without windows holds nothing of the user's,
            // nor does one with windows started here that shows none.
            if (office_.StartedHeadless() || (office_.Pid() > 0 && !HasFrames(office_.Desktop()))) {
                office_.CloseDocuments();   // so none leaves its lock file
                office_.Terminate();
                *ended = true;
            }
            office_.Dispose();
            done->set_value();
        });
    }
    // A frozen office never answers: dropping the bridge releases the
    // worker, and the next connect ends the office.
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        office_.Dispose();
        return;
    }
    if (*ended && !office_.StartedHeadless())
        office_.Reap(settings_.EndTimeout);
}

namespace {

// The channel's threads (its worker, the bridge's) each took a malloc arena
// of their own, and the memory a job freed stayed in the arenas of threads
// long gone: every further job in the process grew it by tens of MB (10,000
// envelopes: 91, 176, 226 MB). Few arenas are shared instead, and what a
// channel's end leaves free goes back to the system.
// A block of at least the mmap threshold is mapped on its own and given back
// when freed. Once such a block was freed, glibc raises the threshold to its
// size (up to 32 MB), and later jobs' large buffers of that size stay in the
// arenas when freed: each job's peak rose by tens of MB until it settled
// (10,000 envelopes: 53, 75, 101 MB). A threshold set here is kept.
struct TArenas
{
    TArenas()
    {
        mallopt(M_ARENA_MAX, 2);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
};

} // namespace

TCalcChannel::TCalcChannel(const TCalcSettings& settings)
{
    static const TArenas arenas;
    impl_ = std::make_unique<TImpl>(settings);
}

TCalcChannel::~TCalcChannel()
{
    impl_.reset();
    malloc_trim(0);
}

bool TCalcChannel::Connected() const
{
    return impl_->office_.Connected();
}

TAnswer<TLaunch> TCalcChannel::Connect(const QString& exeName)
{
    return impl_->Connect(exeName);
}

TAnswer<TTake> TCalcChannel::Execute(const QString& command, bool awaitCompletion)
{
    return impl_->Execute(command, awaitCompletion);
}

TAnswer<TStatus> TCalcChannel::Status()
{
    return impl_->Status(TImpl::TWait::Plain);
}

TAnswer<TStatus> TCalcChannel::CarryOut()
{
    return impl_->Status(TImpl::TWait::CarryOut);
}

TAnswer<TStatus> TCalcChannel::CarryOn()
{
    return impl_->Status(TImpl::TWait::CarryOn);
}

void TCalcChannel::CancelStores(bool cancel)
{
    TStoreGate& gate = impl_->Gate();
    const std::lock_guard lock(gate.Mutex);
    gate.Cancelled = cancel;
}

namespace {

// The processor time (user and system, in clock ticks) a process has used
// and its parent; -1 when it cannot be read, and for a stopped process,
// which works no more.
qint64 StatTicks(const QString& path, qint64* parent = nullptr)
{
    const TProcessStat stat = ProcessStatAt(path);
    if (!stat.Read || stat.State == 'T' || stat.State == 't' || stat.State == 'Z')
        return -1;
    if (parent)
        *parent = stat.Parent;
    return stat.Ticks;
}

qint64 ProcessTicks(qint64 pid, qint64* parent = nullptr)
{
    return pid > 0 ? StatTicks(QStringLiteral("/proc/%1/stat").arg(pid), parent) : -1;
}

// The processor time of the office, of this process's own children (the
// offices that export a PDF in parts while the book's office waits) and of
// the channel's work threads (CalcWorkThreads.h), by process or thread;
// under 0, the time of the children that have ended (in microseconds): a
// helper that worked until it ended between two looks, or pdfunite, did
// work then.
constexpr qint64 EndedChildren = 0;

std::map<qint64, qint64> JobTicks(qint64 office)
{
    std::map<qint64, qint64> ticks;
    if (rusage ended{}; getrusage(RUSAGE_CHILDREN, &ended) == 0)
        ticks[EndedChildren] = (qint64(ended.ru_utime.tv_sec) + ended.ru_stime.tv_sec) * 1000000 + ended.ru_utime.tv_usec
            + ended.ru_stime.tv_usec;
    if (const qint64 t = ProcessTicks(office); t >= 0)
        ticks[office] = t;
    for (const pid_t tid : TWorkThread::All())
        if (const qint64 t = StatTicks(QStringLiteral("/proc/self/task/%1/stat").arg(tid)); t >= 0)
            ticks[tid] = t;
    const qint64 self = getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        qint64 parent = 0;
        if (number && pid != office)
            if (const qint64 t = ProcessTicks(pid, &parent); t >= 0 && parent == self)
                ticks[pid] = t;
    }
    return ticks;
}

} // namespace

bool TCalcChannel::Working()
{
    // One process that went on, or one new since the last look, is work,
    // and so is one that ended meanwhile having worked.
    const std::map<qint64, qint64> before = std::move(workTicks_);
    workTicks_ = JobTicks(impl_->office_.Pid());
    if (!asked_) {
        asked_ = true;
        return false;
    }
    for (const auto& [pid, ticks] : workTicks_)
        if (const auto was = before.find(pid); was == before.end() || ticks > was->second)
            return true;
    return false;
}

quint64 TCalcChannel::StoresLanded() const
{
    TStoreGate& gate = impl_->Gate();
    const std::lock_guard lock(gate.Mutex);
    return gate.Landed;
}

TAnswer<TCellAnswer> TCalcChannel::Cell(int row, int column)
{
    return impl_->Cell(row, column);
}

void TCalcChannel::EndOperation()
{
    impl_->EndOperation();
}

TAnswer<TFileHold> TCalcChannel::ReleaseFile(const QString& path)
{
    return impl_->ReleaseFile(path);
}

TAnswer<TEnvelopeView> TCalcChannel::ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts,
                                                   bool picture)
{
    return impl_->ViewEnvelope(patternPath, texts, picture);
}

TAnswer<TFits> TCalcChannel::MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts)
{
    return impl_->MeasureTexts(patternPath, texts);
}

bool TCalcChannel::OfficeEnded() const
{
    return impl_->office_.StartedEnded();
}

bool TCalcChannel::UserCanQuit() const
{
    return impl_->ShowsWindow();
}

void TCalcChannel::Disconnect()
{
    impl_->Disconnect();
}

qint64 TCalcChannel::Pid() const
{
    return impl_->office_.Pid();
}

const TCalcSettings& TCalcChannel::Settings() const
{
    return impl_->settings_;
}

std::unique_ptr<TChannel> MakeCalcChannel(const TCalcSettings& settings)
{
    return std::make_unique<TCalcChannel>(settings);
}
