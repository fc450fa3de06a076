#include "calc/CalcOffice.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/bootstrap.hxx>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace calc {

using namespace css;

namespace {

class TBridgeListener : public cppu::WeakImplHelper1<lang::XEventListener>
{
public:
    explicit TBridgeListener(std::function<void()> lost) : lost_(std::move(lost)) {}
    void SAL_CALL disposing(const lang::EventObject&) override
    {
        if (lost_)
            lost_();
    }

private:
    std::function<void()> lost_;
};

// An office that starts on a new profile ends with this code and wants to be started again.
constexpr int RestartWanted = 81;

// Removes a pipe's socket file when nobody listens on it any more.
void RemoveStalePipe(const QString& name)
{
    const QByteArray path = QFile::encodeName(QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(getuid()).arg(name));
    struct stat info {};
    sockaddr_un address{};
    if (lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != getuid()
        || path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return;
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    close(probe);
    if (refused)
        unlink(path.constData());
}

} // namespace

Reference<uno::XComponentContext> LocalContext()
{
    static const Reference<uno::XComponentContext> context = [] {
        // The default bootstrap finds the office's unorc, but only fundamentalrc
        // defines the extra type libraries; without them later calls crash.
        rtl::Bootstrap::set(OUString("URE_MORE_TYPES"), OUString("<file:///usr/lib/libreoffice/program/types>*"));
        return cppu::defaultBootstrap_InitialComponentContext();
    }();
    return context;
}

TOffice::~TOffice()
{
    Dispose();
}

bool TOffice::TryBridge(const QString& pipeName, std::function<void()> onLost)
{
    const auto local = LocalContext();
    try {
        const auto connector = connection::Connector::create(local);
        const auto connection = connector->connect(ToU(QStringLiteral("pipe,name=") + pipeName));
        const auto factory = bridge::BridgeFactory::create(local);
        auto bridge = factory->createBridge(OUString(), OUString("urp"), connection, nullptr);
        const Reference<lang::XComponent> component(bridge, uno::UNO_QUERY_THROW);
        const int generation = ++generation_;
        connected_ = true;
        component->addEventListener(new TBridgeListener([this, onLost, generation] {
            if (generation != generation_)
                return;
            connected_ = false;
            if (onLost)
                onLost();
        }));
        const Reference<uno::XComponentContext> remote(bridge->getInstance(OUString("StarOffice.ComponentContext")),
                                                       uno::UNO_QUERY_THROW);
        auto desktop = frame::Desktop::create(remote);
        std::lock_guard lock(bridgeMutex_);
        bridge_ = bridge;
        remote_ = remote;
        desktop_ = desktop;
        return connected_;
    } catch (const uno::Exception&) {
        connected_ = false;
        Forget();
        return false;
    }
}

void TOffice::RemovePipes()
{
    // An office does not remove its sockets when it ends: its accept pipe
    // and its profile's pipe, named after the MD5 of the profile URL (UTF-16),
    // each byte in hex without leading zeros. Only ones nobody listens on go.
    if (startedPipe_.isEmpty())
        return;
    QDir(TempDir()).removeRecursively();
    RemoveStalePipe(startedPipe_);
    const QString url = QUrl::fromLocalFile(startedProfile_).toString(QUrl::FullyEncoded);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(url.utf16()), url.size() * 2), QCryptographicHash::Md5);
    QString hash;
    for (const char byte : digest)
        hash += QString::number(quint8(byte), 16);
    RemoveStalePipe(QStringLiteral("SingleOfficeIPC_") + hash);
}

QString TOffice::TempDir() const
{
    return startedProfile_ + QStringLiteral("/tmp");
}

pid_t TOffice::Start(const QString& program, const TOfficeOptions& options)
{
    QDir().mkpath(options.ProfileDir);
    startedPipe_ = options.PipeName;
    startedProfile_ = options.ProfileDir;
    std::vector<std::string> args = {
        program.toStdString(),
        (QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(options.ProfileDir).toString(QUrl::FullyEncoded))
            .toStdString(),
        (QStringLiteral("--accept=pipe,name=") + options.PipeName + QStringLiteral(";urp;StarOffice.ComponentContext"))
            .toStdString(),
        "--norestore", "--nologo", "--nodefault", "--nolockcheck",
        options.Headless ? "--headless" : "--minimized",
    };
    // The office's temporary files go below its profile, so those that a
    // killed office leaves behind are removed with the next start or exit
    // instead of piling up in the system's temporary folder. No office runs
    // on this profile now (it would have answered on the pipe).
    const QString temp = TempDir();
    QDir(temp).removeRecursively();
    QDir().mkpath(temp);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("SAL_ENABLE_FILE_LOCKING=") && !entry.starts_with("TMPDIR="))
            env.emplace_back(*e);
    }
    env.emplace_back("SAL_ENABLE_FILE_LOCKING=1");
    env.emplace_back("TMPDIR=" + QFile::encodeName(temp).toStdString());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    const bool headless = options.Headless;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        signal(SIGPIPE, SIG_DFL);   // ignored by Mailwright, not by the office
        if (headless) {
            // A headless office ends with the thread that started it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
        } else {
            setsid();   // an office with windows is the user's: it outlives us
        }
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2)
                close(null);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid < 0 ? 0 : pid;
}

int TOffice::ExitedWith(pid_t pid)
{
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0)
        return -1;
    if (r < 0)
        return errno == ECHILD ? 0 : -1;
    RemovePipes();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TLaunch TOffice::Connect(const QStringList& programs, const TOfficeOptions& options, std::function<void()> onLost)
{
    if (connected_)
        return {true, {}};
    Forget();
    if (pid_ > 0) {
        // The office started last is lost. A killed office closes its pipes
        // only when its last thread has ended, which can come well after
        // the bridge noticed; until then the pipe still takes connections
        // that die at once. So wait for it to be gone; a headless one is
        // ours and is ended if it lingers, one with windows is the user's.
        if (headless_) {
            Reap(std::chrono::milliseconds(5000));
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            while (ExitedWith(pid_) < 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid_ = 0;
        }
    }
    if (TryBridge(options.PipeName, onLost))
        return {true, {}};
    QString tried;
    for (const QString& program : programs) {
        tried = program;
        const QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable())
            continue;
        headless_ = options.Headless;
        const auto deadline = std::chrono::steady_clock::now() + options.StartTimeout;
        int restarts = 0;
        pid_t pid = Start(program, options);
        pid_ = pid;
        while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (TryBridge(options.PipeName, onLost))
                return {true, program};
            const int code = ExitedWith(pid);
            if (code == RestartWanted && ++restarts < 4) {
                pid = Start(program, options);
                pid_ = pid;
                continue;
            }
            if (code >= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0 && ExitedWith(pid) < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            RemovePipes();
        }
        pid_ = 0;
    }
    return {false, tried};
}

void TOffice::Dispose()
{
    Reference<bridge::XBridge> bridge;
    {
        std::lock_guard lock(bridgeMutex_);
        bridge = bridge_;
    }
    if (!bridge.is())
        return;
    try {
        Reference<lang::XComponent>(bridge, uno::UNO_QUERY_THROW)->dispose();
    } catch (const uno::Exception&) {
    }
}

void TOffice::Terminate()
{
    const auto desktop = desktop_;
    if (!desktop.is() || !connected_)
        return;
    try {
        desktop->terminate();
    } catch (const uno::Exception&) {
        // The office usually goes away before it answers.
    }
}

void TOffice::Reap(std::chrono::milliseconds grace)
{
    const pid_t pid = pid_;
    if (pid <= 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (ExitedWith(pid) < 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            RemovePipes();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
}

void TOffice::Forget()
{
    std::lock_guard lock(bridgeMutex_);
    bridge_.clear();
    remote_.clear();
    desktop_.clear();
}

} // namespace calc
