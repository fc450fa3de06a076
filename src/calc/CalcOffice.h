#pragma once

// The office process and the UNO bridge to it. Only for the channel's own
// sources: it brings the UNO headers along.

#include "excel/Channel.h"

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace calc {

namespace css = com::sun::star;
using rtl::OUString;
using css::uno::Reference;

inline OUString ToU(const QString& s)
{
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), static_cast<sal_Int32>(s.size()));
}
inline QString FromU(const OUString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

struct TOfficeOptions
{
    // Where its place holds a socket or link of someone else, a headless
    // office is started on this name with a random part added, one with
    // windows on the first free of "<name>_2" to "<name>_4", where the next
    // program finds it again.
    QString PipeName;
    QString ProfileDir;
    bool Headless = true;
    std::chrono::milliseconds StartTimeout{60000};
    // An office that takes the connection but does not answer, or another
    // program starting the office of the profile, is waited for this long.
    std::chrono::milliseconds AnswerTimeout{15000};
};

class TOffice
{
public:
    TOffice() = default;
    TOffice(const TOffice&) = delete;
    TOffice& operator=(const TOffice&) = delete;
    ~TOffice();

    // Reaches the office listening on the pipe, else starts the programs in
    // turn until one answers. onLost runs (on a bridge thread) when the
    // bridge goes away. Call from the worker thread only.
    TLaunch Connect(const QStringList& programs, const TOfficeOptions& options, std::function<void()> onLost);

    bool Connected() const { return connected_; }
    const Reference<css::frame::XDesktop2>& Desktop() const { return desktop_; }
    const Reference<css::uno::XComponentContext>& Context() const { return remote_; }

    // The office process this channel started (0: none, or one it only reached).
    pid_t Pid() const { return pid_; }
    // Whether the office this channel started and still counts as its own
    // has ended (its reaping thread saw it end). Any thread.
    bool StartedEnded() const;
    bool StartedHeadless() const { return pid_ > 0 && headless_; }

    // A lock file the started headless office may leave beside a document
    // it opens or stores: removed if the office ends by a signal (any thread).
    void KeepLock(const QString& lockFile);

    // Drops the bridge; releases a call blocked in a frozen office, and a
    // connect under way gives up. Any thread.
    void Dispose();
    // Closes every document of the office, so none leaves its lock file
    // behind (worker thread; blocks in a frozen office).
    void CloseDocuments();
    // Asks the office to end (worker thread; blocks in a frozen office).
    void Terminate();
    // Waits up to grace for the started process to end, then ends it by
    // signals (SIGTERM, then SIGKILL). Any thread.
    void Reap(std::chrono::milliseconds grace);
    // Forgets the UNO references after the bridge went away (worker thread).
    void Forget();

private:
    enum class TReach { Connected, Absent, Silent };
    // Silent: the pipe takes the connection, but the office does not answer
    // within timeout. Only a socket of this user is connected to.
    TReach TryBridge(const QString& pipeName, std::function<void()> onLost, std::chrono::milliseconds timeout);
    pid_t Start(const QString& program, const QString& pipeName, const TOfficeOptions& options);
    // The child's exit code once it has ended, -1 while it runs.
    int ExitedWith(pid_t pid);
    // Waits up to bound for the started child to end.
    bool WaitEnded(pid_t pid, std::chrono::milliseconds bound);
    struct TChild;
    std::shared_ptr<TChild> Child() const;
    // Removes the socket files and temporary files the started office left
    // (worker or reaping thread).
    void RemovePipes();
    void Kill(pid_t pid);
    static void DisposeBridge(const Reference<css::bridge::XBridge>& bridge);
    QString TempDir() const;   // the office's TMPDIR, below its profile

    std::atomic<bool> connected_{false};
    std::atomic<int> generation_{0};
    std::mutex bridgeMutex_;
    Reference<css::bridge::XBridge> bridge_;
    Reference<css::bridge::XBridge> pending_;   // of a connect under way
    std::atomic<bool> cancelled_{false};
    Reference<css::uno::XComponentContext> remote_;
    Reference<css::frame::XDesktop2> desktop_;
    std::atomic<pid_t> pid_{0};
    bool headless_ = true;
    QString startedPipe_, startedProfile_;   // of the office last started
    mutable std::mutex childMutex_;
    std::shared_ptr<TChild> child_;           // the office last started
};

// The process-wide local UNO context (bootstrapped once).
Reference<css::uno::XComponentContext> LocalContext();

} // namespace calc
