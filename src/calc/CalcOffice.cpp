#include "calc/CalcOffice.h"

#include "base/ProcessStat.h"
#include "calc/CalcLocks.h"
#include "calc/CalcReasons.h"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/bootstrap.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <condition_variable>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <string>
#include <climits>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// Holds the profile's start lock: two programs never start two offices on
// one profile; the second waits, then reaches the first one's office.
class TProfileLock
{
public:
    TProfileLock(const QString& dir, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& cancelled)
    {
        if (dir.isEmpty())
            return;
        fd_ = open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || cancelled || std::chrono::steady_clock::now() >= deadline) {
                close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TProfileLock()
    {
        if (fd_ >= 0)
            close(fd_);   // releases the lock
    }
    TProfileLock(const TProfileLock&) = delete;
    TProfileLock& operator=(const TProfileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether the folder takes files (checked by making one: permissions alone
// do not tell for root or a read-only file system).
bool Writable(const QString& dir)
{
    // A name of its own, made new (mkostemp): an entry already there, a
    // link included, is neither followed nor removed.
    QByteArray probe = QFile::encodeName(dir + QStringLiteral("/.mailwright-probe-XXXXXX"));
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.constData());
    return true;
}

// Puts the accept string into the profile's own configuration, which the
// office reads at its start (Setup/Office/ooSetupConnectionURL) as it would
// an --accept argument; the profile is this user's alone. Any accept string
// an earlier start left there is replaced.
bool SetAcceptInProfile(const QString& profileDir, const QString& accept)
{
    const QString user = profileDir + QStringLiteral("/user");
    if (mkdir(QFile::encodeName(user).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const QString path = user + QStringLiteral("/registrymodifications.xcu");
    QByteArray content;
    {
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            QFile file;
            if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                content = file.readAll();
            else
                close(fd);
        } else if (errno != ENOENT) {
            return false;
        }
    }
    static const QRegularExpression earlier(
        QStringLiteral("<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupConnectionURL\".*?</item>\n?"));
    QString text = QString::fromUtf8(content).remove(earlier);
    const QString end = QStringLiteral("</oor:items>");
    if (!text.contains(end))
        text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                              "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n")
            + end + u'\n';
    const QString item = QStringLiteral("<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupConnectionURL\" "
                                        "oor:op=\"fuse\"><value>%1</value></prop></item>\n")
                             .arg(accept.toHtmlEscaped());
    text.insert(text.lastIndexOf(end), item);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

QString PipeReason(const QString& pipeName)
{
    const TPipeOwner at = PipeOwnerOf(pipeName);
    return ForeignPipeReason(PipePath(pipeName), UserName(at.Owner), at.Kind == TPipeOwner::Link);
}

} // namespace

namespace {

// A headless office that ends by a signal (it ends with Mailwright, also a
// killed one) leaves the lock files beside the documents it had open. A
// keeper process, started with it and out of Mailwright's process tree,
// learns the lock files' paths through a pipe and, once the office has
// ended, removes those that it wrote: on this host, naming its profile;
// and the office's sockets, which nobody listens on any more.
// Returns the pipe's write end (-1: no keeper).
bool SameHost(const char* a, const char* b)
{
    const size_t la = std::strlen(a), lb = std::strlen(b);
    return std::strcmp(a, b) == 0 || (la > lb && std::strncmp(a, b, lb) == 0 && a[lb] == '.')
        || (lb > la && std::strncmp(a, b, la) == 0 && b[la] == '.');
}

// Whether a lock file's content (name, system user, host, time, profile
// URL; "\\" escapes) names the host and the profile. Async-signal-safe.
bool WrittenBy(const char* content, size_t size, const char* host, const char* url)
{
    static char fields[5][2048];
    size_t field = 0, length = 0;
    for (size_t i = 0; i < size && field < 5; ++i) {
        char c = content[i];
        if (c == '\\' && i + 1 < size) {
            c = content[++i];
        } else if (c == ',' || c == ';') {
            fields[field++][length] = '\0';
            length = 0;
            if (c == ';')
                break;
            continue;
        }
        if (length + 1 < sizeof fields[0])
            fields[field][length++] = c;
    }
    return field == 5 && std::strcmp(fields[4], url) == 0 && SameHost(fields[2], host);
}

// Removes a socket file of this user's that nobody listens on. Async-signal-safe.
void RemoveDeadSocket(const std::string& path)
{
    struct stat info {};
    sockaddr_un address{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != getuid()
        || path.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return;
    if (connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED)
        unlink(path.c_str());
    close(probe);
}

int StartLockKeeper(pid_t office, const std::string& profileUrl, const std::string& pipe, const std::string& profilePipe)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return -1;
    const int watched = static_cast<int>(syscall(SYS_pidfd_open, office, 0));
    if (watched < 0)
        return -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        close(watched);
        return -1;
    }
    const pid_t first = fork();
    if (first == 0) {
        // Only async-signal-safe calls from here on.
        if (fork() != 0)
            _exit(0);
        setsid();   // Ctrl+C and the end of Mailwright's process group are not for it
        prctl(PR_SET_NAME, "mailwright-lock");
        const int office = fcntl(watched, F_DUPFD, 10), paths = fcntl(ends[0], F_DUPFD, 10);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(office, 3);
        dup2(paths, 4);
        close_range(5, ~0U, 0);
        static char list[1 << 18];
        size_t used = 0;
        bool reading = true;
        for (;;) {
            pollfd fds[2] = {{3, POLLIN, 0}, {4, POLLIN, 0}};
            if (poll(fds, reading ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents != 0)
                break;   // the office has ended
            if (reading && fds[1].revents != 0) {
                const ssize_t r = read(4, list + used, sizeof list - 1 - used);
                if (r > 0)
                    used += size_t(r);
                else if (r == 0 || errno != EINTR)
                    reading = false;
                reading = reading && used < sizeof list - 1;
            }
        }
        RemoveDeadSocket(pipe);
        RemoveDeadSocket(profilePipe);
        list[used] = '\0';
        static char content[4096];
        for (char* line = list; *line;) {
            char* end = std::strchr(line, '\n');
            if (!end)
                break;
            *end = '\0';
            const int fd = open(line, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Only a lock file of this user's own: in a folder shared
                // with others, what another user put there stays.
                struct stat info {};
                const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
                const ssize_t size = own ? read(fd, content, sizeof content) : 0;
                close(fd);
                if (size > 0 && WrittenBy(content, size_t(size), host, profileUrl.c_str()))
                    unlink(line);
            }
            line = end + 1;
        }
        _exit(0);
    }
    close(ends[0]);
    close(watched);
    if (first < 0) {
        close(ends[1]);
        return -1;
    }
    waitpid(first, nullptr, 0);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return ends[1];
}

} // namespace

// A started office is reaped by a thread of its own the moment it ends: one
// with windows that the user quits stays no zombie until the next connect.
struct TOffice::TChild
{
    TChild() = default;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    ~TChild()
    {
        if (LockPipe >= 0)
            close(LockPipe);
    }
    pid_t Pid = 0;
    int LockPipe = -1;     // to its lock keeper
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Ended = false;
    int Code = 0;          // exit code, or 128 + the signal
    bool Tidied = false;   // its pipes were looked after
};

std::shared_ptr<TOffice::TChild> TOffice::Child() const
{
    std::lock_guard lock(childMutex_);
    return child_;
}

Reference<uno::XComponentContext> LocalContext()
{
    static const Reference<uno::XComponentContext> context = [] {
        // The default bootstrap finds the office's unorc, but only fundamentalrc
        // defines the extra type libraries; without them later calls crash.
        rtl::Bootstrap::set(OUString("URE_MORE_TYPES"), OUString("<file://" MW_LO_PROGRAM "/types>*"));
        return cppu::defaultBootstrap_InitialComponentContext();
    }();
    return context;
}

TOffice::~TOffice()
{
    Dispose();
}

TOffice::TReach TOffice::TryBridge(const QString& pipeName, std::function<void()> onLost,
                                   std::chrono::milliseconds timeout)
{
    // Someone else's socket would receive what is meant for the office; in
    // the sticky /tmp one of ours cannot be swapped between here and the connect.
    if (PipeOwnerOf(pipeName).Kind != TPipeOwner::Own)
        return TReach::Absent;
    const auto local = LocalContext();
    Reference<bridge::XBridge> bridge;
    try {
        const auto connector = connection::Connector::create(local);
        const auto connection = connector->connect(ToU(QStringLiteral("pipe,name=") + pipeName));
        const auto factory = bridge::BridgeFactory::create(local);
        bridge = factory->createBridge(OUString(), OUString("urp"), connection, nullptr);
    } catch (const uno::Exception&) {
        return TReach::Absent;
    }
    {
        // Dispose() may drop it from another thread meanwhile.
        std::lock_guard lock(bridgeMutex_);
        pending_ = bridge;
    }
    if (cancelled_)
        DisposeBridge(bridge);
    // A frozen office takes the connection and never answers: drop the
    // bridge after timeout, which releases the call below.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false, dropped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (answered.wait_for(lock, timeout, [&] { return done; }))
            return;
        dropped = true;
        lock.unlock();
        DisposeBridge(bridge);
    });
    Reference<uno::XComponentContext> remote;
    Reference<frame::XDesktop2> desktop;
    try {
        remote.set(bridge->getInstance(OUString("StarOffice.ComponentContext")), uno::UNO_QUERY_THROW);
        desktop = frame::Desktop::create(remote);
    } catch (const uno::Exception& e) {
        TraceReason(QStringLiteral("the office on %1 does not answer: %2").arg(pipeName, FromU(e.Message)));
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    answered.notify_all();
    watchdog.join();
    {
        std::lock_guard lock(bridgeMutex_);
        pending_.clear();
    }
    if (!desktop.is())
        return dropped ? TReach::Silent : TReach::Absent;
    {
        std::lock_guard lock(bridgeMutex_);
        bridge_ = bridge;
        remote_ = remote;
        desktop_ = desktop;
    }
    const int generation = ++generation_;
    connected_ = true;
    try {
        // A bridge gone meanwhile tells its new listener at once.
        Reference<lang::XComponent>(bridge, uno::UNO_QUERY_THROW)
            ->addEventListener(new TBridgeListener([this, onLost, generation] {
                if (generation != generation_)
                    return;
                connected_ = false;
                if (onLost)
                    onLost();
            }));
    } catch (const uno::Exception&) {
        connected_ = false;
    }
    if (!connected_) {
        // Also when another bridge of this process reaches the same office:
        // its objects are mapped to that bridge's proxies, and this one ends.
        Forget();
        return TReach::Absent;
    }
    return TReach::Connected;
}

void TOffice::RemovePipes()
{
    // An office does not remove its sockets when it ends: its accept pipe
    // and its profile's pipe. Only ones nobody listens on go.
    if (startedPipe_.isEmpty())
        return;
    QDir(TempDir()).removeRecursively();
    RemoveStalePipe(startedPipe_);
    RemoveStalePipe(ProfilePipeName(startedProfile_));
}

void TOffice::Kill(pid_t pid)
{
    if (pid <= 0)   // 0 and -1 would name whole process groups
        return;
    kill(pid, SIGKILL);
    WaitEnded(pid, std::chrono::milliseconds(10000));
    ExitedWith(pid);
}

QString TOffice::TempDir() const
{
    return startedProfile_ + QStringLiteral("/tmp");
}

pid_t TOffice::Start(const QString& program, const QString& pipeName, const TOfficeOptions& options)
{
    startedPipe_ = pipeName;
    startedProfile_ = options.ProfileDir;
    // Nothing on the command line names the profile or a pipe: anyone may
    // read it (/proc/<pid>/cmdline), and the office's instance pipe is named
    // after the profile. The profile goes through the environment, which
    // only this user reads (the office takes bootstrap variables from it),
    // the accept string through the profile's configuration.
    if (!SetAcceptInProfile(options.ProfileDir, QStringLiteral("pipe,name=") + pipeName + QStringLiteral(";urp;StarOffice.ComponentContext")))
        return 0;
    std::vector<std::string> args = {
        program.toStdString(),
        "--norestore", "--nologo", "--nodefault", "--nolockcheck",
        options.Headless ? "--headless" : "--minimized",
    };
    // The office's temporary files go below its profile, so those that a
    // killed office leaves behind are removed with the next start or exit
    // instead of piling up in the system's temporary folder. No office runs
    // on this profile now (it would have answered on the pipe).
    const QString temp = TempDir();
    QDir(temp).removeRecursively();
    mkdir(QFile::encodeName(temp).constData(), 0700);
    // The office converts file names with its locale's character set: under
    // one that is not UTF-8 (cron gives none at all) it cannot open a file
    // whose name is not ASCII. Its characters then come from C.UTF-8.
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("SAL_ENABLE_FILE_LOCKING=") && !entry.starts_with("TMPDIR=")
            && !entry.starts_with("UserInstallation=") && !entry.starts_with("MAILWRIGHT_PIPE=")
            && (utf8 || (!entry.starts_with("LC_ALL=") && !entry.starts_with("LC_CTYPE="))))
            env.emplace_back(*e);
    }
    if (!utf8)
        env.emplace_back("LC_CTYPE=C.UTF-8");
    env.emplace_back("SAL_ENABLE_FILE_LOCKING=1");
    env.emplace_back("TMPDIR=" + QFile::encodeName(temp).toStdString());
    env.emplace_back("UserInstallation=" + ProfileUrl(options.ProfileDir).toStdString());
    // Which pipe it serves, for this user's tools (and tests) to find it by.
    env.emplace_back("MAILWRIGHT_PIPE=" + QFile::encodeName(pipeName).toStdString());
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
            // Out of the terminal's process group: Ctrl+C is for Mailwright,
            // whose batch run then stops and saves through this office.
            setpgid(0, 0);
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
    if (pid < 0)
        return 0;
    auto child = std::make_shared<TChild>();
    child->Pid = pid;
    if (headless)
        child->LockPipe = StartLockKeeper(pid, ProfileUrl(options.ProfileDir).toStdString(),
                                          QFile::encodeName(PipePath(pipeName)).toStdString(),
                                          QFile::encodeName(PipePath(ProfilePipeName(options.ProfileDir))).toStdString());
    std::thread([child] {
        int status = 0;
        pid_t r;
        do
            r = waitpid(child->Pid, &status, 0);
        while (r < 0 && errno == EINTR);
        std::lock_guard lock(child->Mutex);
        child->Code = r < 0 ? 0 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        child->Ended = true;
        child->Changed.notify_all();
    }).detach();   // an office with windows may outlive this program
    std::lock_guard lock(childMutex_);
    child_ = child;
    return pid;
}

bool TOffice::StartedEnded() const
{
    const auto child = Child();
    const pid_t pid = pid_;
    if (!child || pid <= 0 || child->Pid != pid)
        return false;
    {
        std::lock_guard lock(child->Mutex);
        if (child->Ended)
            return true;
    }
    // The reaping thread may not have run yet: a zombie, or a child reaped
    // already (ECHILD), has ended too; WNOWAIT leaves it to that thread.
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 ? info.si_pid == pid : errno == ECHILD)
        return true;
    // A killed office closes its connection while it exits, before it is a
    // zombie: its flags say it is exiting (PF_EXITING).
    const TProcessStat stat = ProcessStatOf(pid);
    return stat.Read && (stat.State == 'Z' || stat.State == 'X' || (stat.Flags & TProcessStat::Exiting) != 0);
}

void TOffice::KeepLock(const QString& lockFile)
{
    const auto child = Child();
    if (!child || child->LockPipe < 0)
        return;
    const QByteArray line = QFile::encodeName(lockFile) + '\n';
    if (line.size() <= PIPE_BUF)   // written whole or not at all
        [[maybe_unused]] const ssize_t written = write(child->LockPipe, line.constData(), size_t(line.size()));
}

int TOffice::ExitedWith(pid_t pid)
{
    const auto child = Child();
    if (!child || child->Pid != pid)
        return 0;
    std::unique_lock lock(child->Mutex);
    if (!child->Ended)
        return -1;
    const bool tidy = !std::exchange(child->Tidied, true);
    const int code = child->Code;
    lock.unlock();
    if (tidy)
        RemovePipes();
    return code;
}

bool TOffice::WaitEnded(pid_t pid, std::chrono::milliseconds bound)
{
    const auto child = Child();
    if (!child || child->Pid != pid)
        return true;
    std::unique_lock lock(child->Mutex);
    return child->Changed.wait_for(lock, bound, [&] { return child->Ended; });
}

TLaunch TOffice::Connect(const QStringList& programs, const TOfficeOptions& options, std::function<void()> onLost)
{
    if (connected_)
        return {true, {}};
    cancelled_ = false;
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
    const QString last = programs.isEmpty() ? QString() : programs.last();
    // Whoever starts the profile's office holds its lock until it answers.
    // (Without a profile an office is only reached, never started.)
    const bool profile = !options.ProfileDir.isEmpty();
    if (profile) {
        const TFolderCheck folder = MakePrivateFolder(options.ProfileDir);
        if (folder.Kind != TFolderCheck::Ready)
            return {false, last, FolderReason(options.ProfileDir, folder)};
        if (!Writable(options.ProfileDir))
            return {false, last, ProfileReason(options.ProfileDir)};
    }
    // One bound for waiting on another program's start and for a start of
    // our own, so the answer comes before the link gives up on it.
    const auto deadline = std::chrono::steady_clock::now() + options.StartTimeout;
    const TProfileLock lock(profile ? options.ProfileDir : QString(), deadline, cancelled_);
    if (profile && !lock.Held())
        return {false, last, OfficeFrozenReason()};
    // The pipe: the first name whose place holds nothing or a socket of ours.
    QStringList names{options.PipeName};
    for (int i = 2; i <= 4; ++i)
        names << (options.Headless ? options.PipeName + u'_' + QString::number(QRandomGenerator::system()->generate64(), 16)
                                   : QStringLiteral("%1_%2").arg(options.PipeName).arg(i));
    QString pipe;
    for (const QString& name : names) {
        if (PipeOwnerOf(name).Usable()) {
            pipe = name;
            break;
        }
        TraceReason(QStringLiteral("the pipe %1 is not this user's socket").arg(PipePath(name)));
    }
    if (pipe.isEmpty())
        return {false, last, PipeReason(options.PipeName)};
    switch (TryBridge(pipe, onLost, options.AnswerTimeout)) {
    case TReach::Connected:
        return {true, {}};
    case TReach::Silent:
        // Starting another office on its profile would only hand the start to it.
        return {false, last, OfficeFrozenReason()};
    case TReach::Absent:
        break;
    }
    if (profile) {
        // A new office of the profile would hand its start over to one
        // running on it already (shown on another display), or to someone
        // else's socket in the place of the profile's pipe.
        const QString own = ProfilePipeName(options.ProfileDir);
        if (!PipeOwnerOf(own).Usable())
            return {false, last, PipeReason(own)};
        if (PipeAnswers(own))
            return {false, last, ProfileInUseReason(options.ProfileDir)};
    }
    QString tried;
    QString reason = OfficeMissingReason();
    for (const QString& program : profile ? programs : QStringList()) {
        tried = program;
        const QFileInfo info(program);
        if (!info.isFile() || !info.isExecutable())
            continue;
        headless_ = options.Headless;
        int restarts = 0;
        pid_t pid = Start(program, pipe, options);
        pid_ = pid;
        TraceReason(QStringLiteral("started %1 for %2 as %3").arg(program, pipe).arg(pid));
        reason = OfficeSilentReason();
        while (pid > 0 && !cancelled_ && std::chrono::steady_clock::now() < deadline) {
            // The pipe the started office serves is checked before the first call.
            if (!PipeOwnerOf(pipe).Usable()) {
                reason = PipeReason(pipe);
                TraceReason(reason);
                break;
            }
            const TReach reach = TryBridge(pipe, onLost, options.AnswerTimeout);
            if (reach == TReach::Connected)
                return {true, program};
            const int code = ExitedWith(pid);
            if (code == RestartWanted && ++restarts < 4) {
                pid = Start(program, pipe, options);
                pid_ = pid;
                continue;
            }
            if (code >= 0) {
                TraceReason(QStringLiteral("%1 ended at its start with %2").arg(program).arg(code));
                reason = OfficeEndedReason(code);
                break;
            }
            if (reach == TReach::Silent)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0 && ExitedWith(pid) < 0)
            Kill(pid);
        pid_ = 0;
        if (!PipeOwnerOf(pipe).Usable())
            break;
    }
    return {false, tried, reason};
}

void TOffice::DisposeBridge(const Reference<bridge::XBridge>& bridge)
{
    if (!bridge.is())
        return;
    try {
        Reference<lang::XComponent>(bridge, uno::UNO_QUERY_THROW)->dispose();
    } catch (const uno::Exception&) {
    }
}

void TOffice::Dispose()
{
    cancelled_ = true;   // a connect under way gives up
    Reference<bridge::XBridge> bridge, pending;
    {
        std::lock_guard lock(bridgeMutex_);
        bridge = bridge_;
        pending = pending_;
    }
    DisposeBridge(bridge);
    DisposeBridge(pending);
}

void TOffice::CloseDocuments()
{
    const auto desktop = desktop_;
    if (!desktop.is() || !connected_)
        return;
    try {
        std::vector<Reference<util::XCloseable>> documents;
        const auto components = desktop->getComponents()->createEnumeration();
        while (components->hasMoreElements()) {
            const Reference<util::XCloseable> document(components->nextElement(), uno::UNO_QUERY);
            if (document.is())
                documents.push_back(document);
        }
        for (const auto& document : documents) {
            try {
                document->close(true);
            } catch (const uno::Exception&) {
            }
        }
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
    const auto waitFor = [&](std::chrono::milliseconds bound) {
        WaitEnded(pid, bound);
        return ExitedWith(pid) >= 0;
    };
    if (!waitFor(grace)) {
        kill(pid, SIGTERM);
        if (!waitFor(std::chrono::milliseconds(2000)))
            Kill(pid);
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
