// The office as a part of the program on a real LibreOffice: one headless
// office per channel, ended through its API with no lock left; locks of a
// killed office of ours removed, others' respected; the shared office started
// once; a missing or broken install reported in the user's words.
#include "Await.h"
#include "Variable.h"
#include "Display.h"
#include "ErrorOf.h"
#include "OfficeTools.h"

#include "calc/CalcChannel.h"
#include "calc/CalcLoader.h"
#include "calc/CalcLocks.h"
#include "calc/CalcWorkThreads.h"
#include "excel/Excels.h"
#include "base/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <ctime>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool Alive(qint64 pid)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

QString Quoted(const QString& s)
{
    return QString(s).replace(u'"', QStringLiteral("\"\""));
}
QString Open(const QString& path) { return QStringLiteral("[OPEN(\"%1\")]").arg(Quoted(path)); }
QString SaveAs(const QString& path) { return QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(Quoted(path)); }
QString Formula(const QString& text, int row, int column)
{
    return QStringLiteral("[FORMULA(\"%1\";\"R%2C%3\")]").arg(Quoted(text)).arg(row).arg(column);
}

// Hands a command over, awaiting it; the reason when it failed.
std::optional<QString> Failure(TChannel& channel, const QString& command)
{
    const auto take = Await(channel.Execute(command, true));
    if (!take)
        return QStringLiteral("<no answer>");
    if (!take->Taken || !take->Reason.isEmpty())
        return take->Reason.isEmpty() ? QStringLiteral("<refused>") : take->Reason;
    return std::nullopt;
}

QString Text(TChannel& channel, int row, int column)
{
    const auto a = Await(channel.Cell(row, column));
    return a && a->kind == TCellAnswer::Value ? a->Text : QStringLiteral("<no value>");
}

QStringList LockFilesIn(const QString& dir)
{
    QStringList found;
    QDirIterator it(dir, {QStringLiteral(".~lock.*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

QString PipeSocket(const QString& name)
{
    return QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(getuid()).arg(name);
}

// A process id that no process has now.
qint64 EndedPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

QByteArray ThisHost()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

void WriteLock(const QString& file, const QString& profileUrl, const QByteArray& host = ThisHost())
{
    QFile lock(calc::LockFileOf(file));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("Someone," + qgetenv("USER") + ',' + host + ','
               + QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm").toUtf8() + ',' + profileUrl.toUtf8() + ';');
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses ms of the processor's time on the calling thread (CLOCK_THREAD_CPUTIME_ID)
// or process; async-signal-safe.
void Spin(clockid_t clock, long ms)
{
    timespec start{}, now{};
    clock_gettime(clock, &start);
    do
        clock_gettime(clock, &now);
    while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < ms);
}

} // namespace

class TestOffice : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString files_, cache_;
    QStringList pipes_;   // every pipe a case used, checked at the end
    TCalcSettings locksSettings_;
    std::unique_ptr<TCalcChannel> locks_;   // the office of the lock rows

    QString File(const QString& name) const { return QDir(files_).filePath(name); }

    // A headless office of the test's own: private profile and pipe.
    TCalcSettings Private(const QString& tag)
    {
        TCalcSettings settings;
        settings.Headless = true;
        settings.ProfileDir = tmp_.filePath(QStringLiteral("profiles/профиль ") + tag);
        settings.PipeName = QStringLiteral("mwoffice_%1_%2_%3").arg(getpid()).arg(tag).arg(QRandomGenerator::global()->generate());
        pipes_ << settings.PipeName;
        return settings;
    }

    // Settings as the program makes them without a display: named by the channel.
    static TCalcSettings Default()
    {
        TCalcSettings settings;
        settings.Headless = true;
        return settings;
    }

    std::unique_ptr<TCalcChannel> Connected(const TCalcSettings& settings)
    {
        auto channel = std::make_unique<TCalcChannel>(settings);
        const auto launch = Await(channel->Connect(QString()), 120s);
        if (!launch || !launch->Ok || !channel->Connected())
            qWarning() << "connect failed:" << (launch ? launch->Reason : QStringLiteral("no answer"));
        pipes_ << channel->Settings().PipeName;
        return channel;
    }

    void Book(const QString& name)
    {
        QString error;
        QVERIFY2(WriteFods(File(name), {{QStringLiteral("Имя"), QStringLiteral("Город")}, {QStringLiteral("Иван"), QStringLiteral("Тула")}}, &error),
                 qPrintable(error));
    }

    // What a channel that has ended must leave behind: nothing.
    void VerifyGone(qint64 pid, const QString& pipe, const QString& profile)
    {
        QVERIFY2(!Alive(pid), qPrintable(QString::number(pid)));
        QVERIFY(ProcessesWith(pipe).isEmpty());
        QVERIFY2(!QFile::exists(PipeSocket(pipe)), qPrintable(pipe));
        QVERIFY(!QFile::exists(PipeSocket(calc::ProfilePipeName(profile))));
        QVERIFY(!QFileInfo::exists(QDir(profile).filePath(QStringLiteral("tmp"))));
        QCOMPARE(LockFilesIn(files_), QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        files_ = tmp_.filePath(QStringLiteral("files"));
        cache_ = tmp_.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(files_));
        // The channel's own profiles go below the test's folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_));
        qputenv("TMPDIR", QFile::encodeName(tmp_.filePath(QStringLiteral("tmp"))));
        QDir().mkpath(tmp_.filePath(QStringLiteral("tmp")));
        QCOMPARE(CalcProfileRoot(), cache_ + QStringLiteral("/Mailwright"));
    }

    void cleanupTestCase()
    {
        locks_.reset();
        for (const QString& pipe : pipes_) {
            QVERIFY2(ProcessesWith(pipe).isEmpty(), qPrintable(pipe));
            QVERIFY2(!QFile::exists(PipeSocket(pipe)), qPrintable(pipe));
        }
        const QStringList left = QDir(CalcProfileRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
        QCOMPARE(LockFilesIn(tmp_.path()), QStringList());
        QCOMPARE(QDir(tmp_.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // What counts as the job's work while a store is given its time (first,
    // while this process has no office of its own): a process of its own
    // that works (a helper office), also one that worked and ended between
    // two looks, and a work thread of the channel's that works; not a
    // process of its own that only waits, nor another thread
    // of the program (Qt's, the bridges'), which ticks now and then while
    // nothing of the job moves.
    void jobWork_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("work");
        QTest::newRow("thread of the program") << QStringLiteral("thread") << false;
        QTest::newRow("work thread") << QStringLiteral("work thread") << true;
        QTest::newRow("process of its own at work") << QStringLiteral("process") << true;
        QTest::newRow("process of its own waiting") << QStringLiteral("waiting process") << false;
        QTest::newRow("process of its own that worked and ended") << QStringLiteral("ended process") << true;
    }
    void jobWork()
    {
        QFETCH(QString, who);
        QFETCH(bool, work);
        TCalcSettings settings;
        settings.Headless = true;
        TCalcChannel channel(settings);
        // The channel's worker marks itself a work thread once it runs: so
        // before the first look, or it would be new at the second.
        for (int k = 0; k < 3000 && calc::TWorkThread::All().empty(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(!calc::TWorkThread::All().empty());
        if (who.endsWith(u"process")) {
            // Started before the first look; it works once told to.
            int go[2], done[2];
            QVERIFY(pipe(go) == 0 && pipe(done) == 0);
            const pid_t child = fork();
            if (child == 0) {
                char c = 0;
                if (read(go[0], &c, 1) == 1 && c != 's')
                    Spin(CLOCK_PROCESS_CPUTIME_ID, 100);
                [[maybe_unused]] const ssize_t told = write(done[1], "d", 1);
                if (c != 'e')
                    pause();
                _exit(0);
            }
            QVERIFY(child > 0);
            bool reaped = false;
            const auto end = qScopeGuard([&] {
                if (!reaped) {
                    kill(child, SIGKILL);
                    waitpid(child, nullptr, 0);
                }
                for (const int fd : {go[0], go[1], done[0], done[1]})
                    close(fd);
            });
            QTest::qWait(50);   // the child runs
            QVERIFY(!channel.Working());   // from now on
            const bool ends = who == u"ended process";
            QCOMPARE(write(go[1], ends ? "e" : work ? "w" : "s", 1), ssize_t(1));
            char c = 0;
            QCOMPARE(read(done[0], &c, 1), ssize_t(1));
            if (ends)
                reaped = waitpid(child, nullptr, 0) == child;
            QCOMPARE(channel.Working(), work);
            return;
        }
        // Started before the first look and there until after the second.
        std::promise<void> ready, go, done, release;
        std::thread thread([&] {
            std::optional<calc::TWorkThread> marked;
            if (who != u"thread")
                marked.emplace();
            ready.set_value();
            go.get_future().wait();
            Spin(CLOCK_THREAD_CPUTIME_ID, 100);
            done.set_value();
            release.get_future().wait();
        });
        const auto end = qScopeGuard([&] {
            release.set_value();
            thread.join();
        });
        ready.get_future().wait();
        QVERIFY(!channel.Working());   // from now on
        go.set_value();
        done.get_future().wait();
        QCOMPARE(channel.Working(), work);
    }

    // A normal end closes the documents and ends the office through its API:
    // no lock file, process, socket, profile or temporary file stays.
    void endLeavesNothing()
    {
        Book(QStringLiteral("Адреса.fods"));
        auto channel = Connected(Default());
        QVERIFY(channel->Connected());
        const QString pipe = channel->Settings().PipeName;
        const QString profile = channel->Settings().ProfileDir;
        QVERIFY2(pipe.contains(QString::number(getpid())), qPrintable(pipe));
        QVERIFY(profile.startsWith(CalcProfileRoot() + u'/'));
        const qint64 pid = channel->Pid();
        QVERIFY(Alive(pid));

        QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Адреса.fods")))), std::nullopt);
        QCOMPARE(Failure(*channel, SaveAs(File(QStringLiteral("Конверты.xls")))), std::nullopt);
        QCOMPARE(Failure(*channel, Formula(QStringLiteral("Пётр"), 3, 1)), std::nullopt);
        QCOMPARE(Failure(*channel, QStringLiteral("[SAVE()]")), std::nullopt);
        // The office holds a private copy open, not the output.
        QVERIFY(QFile::exists(File(QStringLiteral("Конверты.xls"))));
        QVERIFY(!QFile::exists(File(QStringLiteral(".~lock.Конверты.xls#"))));

        channel.reset();
        VerifyGone(pid, pipe, profile);
        QVERIFY2(!QFileInfo::exists(profile), qPrintable(profile));
    }

    // A killed office's lock files go once it has ended. One left all the
    // same (its keeper killed too, a power cut) names this program's profile
    // and no office of it runs: the next open takes the file writable. A
    // lock of a profile of an ended Mailwright is stale too.
    void staleLocksRemoved()
    {
        Book(QStringLiteral("Сбой.fods"));
        const TCalcSettings settings = Private(QStringLiteral("crash"));
        {
            auto first = Connected(settings);
            QVERIFY(first->Connected());
            QCOMPARE(Failure(*first, Open(File(QStringLiteral("Сбой.fods")))), std::nullopt);
            const QString lock = calc::LockFileOf(File(QStringLiteral("Сбой.fods")));
            QVERIFY(QFile::exists(lock));
            QFile content(lock);
            QVERIFY(content.open(QIODevice::ReadOnly));
            QVERIFY2(content.readAll().contains(calc::ProfileUrl(settings.ProfileDir).toUtf8()), "the lock names the profile");
            QVERIFY(calc::PipeAnswers(calc::ProfilePipeName(settings.ProfileDir)));
            QVERIFY(calc::OfficeRuns(settings.ProfileDir));
            const QByteArray left = Content(lock);
            QVERIFY(EndProcess(first->Pid()));
            QTRY_VERIFY_WITH_TIMEOUT(!first->Connected(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(lock), 5000);
            content.close();
            QVERIFY(content.open(QIODevice::WriteOnly));
            content.write(left);
        }
        auto second = Connected(settings);
        QVERIFY(second->Connected());
        QCOMPARE(Failure(*second, Open(File(QStringLiteral("Сбой.fods")))), std::nullopt);
        // Writable: rows copy, and the save reaches the file.
        QCOMPARE(Failure(*second, QStringLiteral("[COPY(\"R1:R2\")]")), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[PASTE(\"R3C1\")]")), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[SAVE()]")), std::nullopt);
        QCOMPARE(Text(*second, 4, 1), QStringLiteral("Иван"));

        // The profile of a Mailwright that has ended.
        Book(QStringLiteral("Прошлый.fods"));
        const QString ended = CalcProfileRoot() + QStringLiteral("/mailwright_%1_%2_1").arg(getuid()).arg(EndedPid());
        WriteLock(File(QStringLiteral("Прошлый.fods")), calc::ProfileUrl(ended));
        QCOMPARE(Failure(*second, Open(File(QStringLiteral("Прошлый.fods")))), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[COPY(\"R1:R2\")]")), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[PASTE(\"R3C1\")]")), std::nullopt);
        const qint64 pid = second->Pid();
        second.reset();
        VerifyGone(pid, settings.PipeName, settings.ProfileDir);
        QDir(settings.ProfileDir).removeRecursively();
    }

    // With windows, a lock that the killed office left would stop the load
    // behind a "Document in Use" question: it is gone before the load.
    void windowedStaleLock()
    {
        MW_NEED_DISPLAY();
        Book(QStringLiteral("Окно.fods"));
        TCalcSettings settings = Private(QStringLiteral("windows"));
        settings.Headless = false;
        {
            auto first = Connected(settings);
            QVERIFY(first->Connected());
            QCOMPARE(Failure(*first, Open(File(QStringLiteral("Окно.fods")))), std::nullopt);
            QVERIFY(QFile::exists(calc::LockFileOf(File(QStringLiteral("Окно.fods")))));
            QVERIFY(EndProcess(first->Pid()));
            QTRY_VERIFY_WITH_TIMEOUT(!first->Connected(), 5000);
        }
        auto second = Connected(settings);
        QVERIFY(second->Connected());
        QCOMPARE(Failure(*second, Open(File(QStringLiteral("Окно.fods")))), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[COPY(\"R1:R2\")]")), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[PASTE(\"R3C1\")]")), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[SAVE()]")), std::nullopt);
        // The office with windows is the user's: it stays; this test ends it.
        const qint64 pid = ProcessesWith(settings.PipeName).value(0);
        second.reset();
        QVERIFY(Alive(pid));
        QVERIFY(EndProcess(pid));
        RemoveOfficePipes(settings.PipeName, settings.ProfileDir);
        QFile::remove(calc::LockFileOf(File(QStringLiteral("Окно.fods"))));
        QDir(settings.ProfileDir).removeRecursively();
    }

    // A lock held by another running office stays, and the user learns that
    // writes would not reach the file.
    void othersLocksRespected()
    {
        Book(QStringLiteral("Чужой.fods"));
        const QString file = File(QStringLiteral("Чужой.fods"));
        auto holder = Connected(Default());
        QVERIFY(holder->Connected());
        QCOMPARE(Failure(*holder, Open(file)), std::nullopt);
        QFile lock(calc::LockFileOf(file));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        const QByteArray held = lock.readAll();
        lock.close();

        auto other = Connected(Default());
        QVERIFY(other->Connected());
        QCOMPARE(Failure(*other, Open(file)), std::nullopt);
        QCOMPARE(Failure(*other, QStringLiteral("[COPY(\"R1:R2\")]")), std::nullopt);
        const auto reason = Failure(*other, QStringLiteral("[PASTE(\"R3C1\")]"));
        QVERIFY(reason);
        QVERIFY2(reason->contains(file) && reason->contains(QStringLiteral("другой программе")), qPrintable(*reason));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll(), held);
        lock.close();

        // A lock of someone else's profile stays too.
        Book(QStringLiteral("Соседа.fods"));
        WriteLock(File(QStringLiteral("Соседа.fods")), QStringLiteral("file:///home/someone/.config/libreoffice/4"));
        QCOMPARE(Failure(*other, Open(File(QStringLiteral("Соседа.fods")))), std::nullopt);
        QVERIFY(QFile::exists(calc::LockFileOf(File(QStringLiteral("Соседа.fods")))));
        other.reset();
        holder.reset();
        QVERIFY(QFile::remove(calc::LockFileOf(File(QStringLiteral("Соседа.fods")))));
        QCOMPARE(LockFilesIn(files_), QStringList());
    }

    // A lock is removed only when it names, on this host, a profile of this
    // program whose office does not have the file open; one written on
    // another host (a home on a network disk) stays, whatever it names.
    void plantedLocks_data()
    {
        QTest::addColumn<bool>("current");   // the channel's own profile, else an ended program's
        QTest::addColumn<bool>("thisHost");
        QTest::addColumn<bool>("removed");
        QTest::newRow("own profile, this host") << true << true << true;
        QTest::newRow("own profile, another host") << true << false << false;
        QTest::newRow("ended program's profile, another host") << false << false << false;
    }
    void plantedLocks()
    {
        QFETCH(bool, current);
        QFETCH(bool, thisHost);
        QFETCH(bool, removed);
        const QString file = File(QStringLiteral("Замок %1.fods").arg(QTest::currentDataTag()));
        Book(QFileInfo(file).fileName());
        // One office for the rows; it ends with the last.
        if (!locks_)
            locks_ = Connected(locksSettings_ = Private(QStringLiteral("locks")));
        const TCalcSettings& settings = locksSettings_;
        TCalcChannel* const channel = locks_.get();
        QVERIFY(channel->Connected());
        const QString ended = CalcProfileRoot() + QStringLiteral("/mailwright_%1_%2_1_5eed").arg(getuid()).arg(EndedPid());
        WriteLock(file, calc::ProfileUrl(current ? settings.ProfileDir : ended),
                  thisHost ? ThisHost() : QByteArrayLiteral("elsewhere.example.org"));
        const QByteArray planted = Content(calc::LockFileOf(file));
        QCOMPARE(Failure(*channel, Open(file)), std::nullopt);
        QCOMPARE(Content(calc::LockFileOf(file)) != planted, removed);
        const auto closed = Await(channel->ReleaseFile(file));
        QVERIFY(closed && *closed == TFileHold::Free);
        QCOMPARE(QFile::exists(calc::LockFileOf(file)), !removed);
        QFile::remove(calc::LockFileOf(file));
        if (QTest::currentDataTag() == QByteArrayLiteral("ended program's profile, another host"))
            locks_.reset();
    }

    // Profiles and pipes that killed programs left in the cache folder go
    // with the next connect; those of a program still running stay.
    void leftoversOfEndedPrograms()
    {
        QProcess running;
        running.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        QVERIFY(running.waitForStarted());
        const QString dead = QStringLiteral("mailwright_%1_%2_1_5eed").arg(getuid()).arg(EndedPid());
        const QString live = QStringLiteral("mailwright_%1_%2_1_5eed").arg(getuid()).arg(running.processId());
        for (const QString& name : {dead, live}) {
            const QString dir = QDir(CalcProfileRoot()).filePath(name);
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/user")));
            QFile settings(dir + QStringLiteral("/user/registrymodifications.xcu"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            // The socket an office that was killed leaves: nobody listens on it.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(PipeSocket(name));
            std::memcpy(address.sun_path, path.constData(), path.size());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            close(fd);
        }
        auto channel = Connected(Default());
        QVERIFY(channel->Connected());
        QVERIFY(!QFileInfo::exists(QDir(CalcProfileRoot()).filePath(dead)));
        QVERIFY(!QFile::exists(PipeSocket(dead)));
        QVERIFY(QFileInfo::exists(QDir(CalcProfileRoot()).filePath(live + QStringLiteral("/user/registrymodifications.xcu"))));
        QVERIFY(QFile::exists(PipeSocket(live)));
        channel.reset();
        running.kill();
        running.waitForFinished();
        QDir(QDir(CalcProfileRoot()).filePath(live)).removeRecursively();
        QFile::remove(PipeSocket(live));
    }

    // The offices a test program starts end with it, however it ends, also
    // one with windows, which the program lets outlive itself (a headless
    // one ends with the program by the program's own rule too).
    void officesEndWithTheirProgram_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::newRow("headless") << false;
        QTest::newRow("windows") << true;
    }
    void officesEndWithTheirProgram()
    {
        QFETCH(bool, windows);
        const TVariable plugin("SAL_USE_VCLPLUGIN", "svp");
        const TCalcSettings settings = Private(QStringLiteral("orphan"));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--connect"), settings.PipeName, settings.ProfileDir,
                       windows ? QStringLiteral("windows") : QStringLiteral("headless")});
        QVERIFY(program.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (!program.canReadLine() && program.state() == QProcess::Running && clock.elapsed() < 120000)
            program.waitForReadyRead(1000);
        const QString answer = QString::fromUtf8(program.readLine()).trimmed();
        QVERIFY2(answer.startsWith(QStringLiteral("connected ")), qPrintable(answer));
        const qint64 office = answer.section(u' ', 1).toLongLong();
        QVERIFY(Alive(office));
        QVERIFY(SignalProcess(program.processId(), SIGKILL));
        QVERIFY(program.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesWith(settings.PipeName).isEmpty(), 10000);
        RemoveOfficePipes(settings.PipeName, settings.ProfileDir);
    }

    // Headless offices are private: one ending or freezing leaves the other alone.
    void headlessOfficesArePrivate()
    {
        Book(QStringLiteral("Общий.fods"));
        auto first = Connected(Default());
        auto second = Connected(Default());
        QVERIFY(first->Connected() && second->Connected());
        QVERIFY(first->Pid() != second->Pid());
        QVERIFY(first->Settings().PipeName != second->Settings().PipeName);
        QVERIFY(first->Settings().ProfileDir != second->Settings().ProfileDir);
        QCOMPARE(Failure(*second, Open(File(QStringLiteral("Общий.fods")))), std::nullopt);

        const qint64 firstPid = first->Pid();
        first.reset();
        QVERIFY(!Alive(firstPid));
        QVERIFY(second->Connected());
        QCOMPARE(Text(*second, 2, 2), QStringLiteral("Тула"));

        // A frozen office of another channel does not hold up a new one.
        QVERIFY(SignalProcess(second->Pid(), SIGSTOP));
        auto third = Connected(Default());
        QVERIFY(third->Connected());
        QCOMPARE(Failure(*third, Open(File(QStringLiteral("Общий.fods")))), std::nullopt);
        third.reset();
        QVERIFY(SignalProcess(second->Pid(), SIGCONT));
        QCOMPARE(Text(*second, 1, 1), QStringLiteral("Имя"));
    }

    // The shared office of one profile is started once, however many
    // programs connect at the same moment; a frozen one fails a connect in
    // bounded time and leaves the link not connected.
    void sharedOfficeStartsOnce()
    {
        const TCalcSettings settings = Private(QStringLiteral("shared"));
        // Programs, as two bridges of one process cannot reach one office.
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < 3; ++i) {
            auto program = std::make_unique<QProcess>();
            program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            program->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--connect"), settings.PipeName, settings.ProfileDir});
            programs.push_back(std::move(program));
        }
        int starters = 0;
        for (auto& program : programs) {
            QVERIFY(program->waitForStarted());
            QElapsedTimer clock;
            clock.start();
            while (!program->canReadLine() && clock.elapsed() < 120000)
                program->waitForReadyRead(1000);
            const QString answer = QString::fromUtf8(program->readLine()).trimmed();
            QVERIFY2(answer.startsWith(QStringLiteral("connected ")), qPrintable(answer));
            starters += answer.section(u' ', 1).toLongLong() > 0 ? 1 : 0;
        }
        QCOMPARE(starters, 1);
        // The three programs (and what they fork) name the pipe too.
        QList<qint64> offices;
        for (const qint64 p : ProcessesWith(settings.PipeName)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("soffice.bin"))
                offices << p;
        }
        QCOMPARE(offices.size(), 1);
        const qint64 pid = offices.first();
        QVERIFY(SignalProcess(pid, SIGSTOP));
        TCalcSettings quick = settings;
        quick.AnswerTimeout = 2s;
        TExcel excel(std::make_unique<TCalcChannel>(quick));
        QElapsedTimer clock;
        clock.start();
        const QString message = ErrorOf([&] { excel.Connect(); });
        QVERIFY2(message.startsWith(QStringLiteral("Excel cannot be lunched\r")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("не отвечает")), qPrintable(message));
        QVERIFY(!excel.Connected());
        QVERIFY(clock.elapsed() < 60000);
        // A program closed while its connect waits on the frozen office ends
        // without waiting the connect out.
        {
            TCalcSettings patient = settings;
            patient.AnswerTimeout = 60s;
            auto waiting = std::make_unique<TCalcChannel>(patient);
            auto launch = waiting->Connect(QString());
            QVERIFY(launch.wait_for(1s) == std::future_status::timeout);
            clock.restart();
            waiting.reset();
            QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        }
        QVERIFY(SignalProcess(pid, SIGCONT));
        for (auto& program : programs)
            program->closeWriteChannel();
        for (auto& program : programs) {
            QVERIFY(program->waitForFinished(30000));
            QCOMPARE(program->exitCode(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Alive(pid), 10000);
        QVERIFY(!QFile::exists(PipeSocket(settings.PipeName)));
        QDir(settings.ProfileDir).removeRecursively();
    }

    // Reasons of a real office for a full disk, a protected sheet and a
    // file open elsewhere, in the user's words.
    void reasonsOfTheOffice()
    {
        QList<QStringList> rows;
        for (int r = 0; r < 3000; ++r)
            rows << QStringList{QStringLiteral("Имя %1").arg(r), QStringLiteral("Город %1 и ещё немного текста").arg(r)};
        QString error;
        QVERIFY2(WriteFods(File(QStringLiteral("Большая.fods")), rows, &error), qPrintable(error));
        auto channel = Connected(Default());
        QVERIFY(channel->Connected());
        QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Большая.fods")))), std::nullopt);

        const QString small = tmp_.filePath(QStringLiteral("small"));
        QDir().mkpath(small);
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=48k"), QStringLiteral("tmpfs"), small}) == 0) {
            const QString out = small + QStringLiteral("/Конверты.xlsx");
            QCOMPARE(Failure(*channel, SaveAs(out)), std::nullopt);   // names the file; the save writes it
            const auto reason = Failure(*channel, QStringLiteral("[SAVE()]"));
            QProcess::execute(QStringLiteral("umount"), {small});
            QVERIFY(reason);
            QCOMPARE(*reason, QStringLiteral("На диске не хватает места для файла «%1».").arg(out));
        } else {
            qWarning("no small disk to fill (mount refused): the full disk is not tried");
        }

        // A protected sheet: writes fail, saying so (copies of rows go in regardless).
        QVERIFY(WriteFods(File(QStringLiteral("Защита.fods")), {{QStringLiteral("a")}}, &error));
        QFile protectedBook(File(QStringLiteral("Защита.fods")));
        QVERIFY(protectedBook.open(QIODevice::ReadWrite));
        QByteArray content = protectedBook.readAll();
        QVERIFY(content.contains("<table:table table:name="));
        content.replace("<table:table table:name=", "<table:table table:protected=\"true\" table:name=");
        protectedBook.resize(0);
        protectedBook.write(content);
        protectedBook.close();
        QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Защита.fods")))), std::nullopt);
        const QString sheetProtected = QStringLiteral("Лист в файле «%1» защищён от изменений.").arg(File(QStringLiteral("Защита.fods")));
        // Writes and pastes are carried out later: a status after them tells.
        const auto later = [&](const QString& command) {
            const auto take = Await(channel->Execute(command, false));
            Await(channel->Cell(1, 1));   // a read carries out what waits before it
            const auto status = Await(channel->Status());
            return take && take->Taken && status ? status->Reason : QStringLiteral("<no answer>");
        };
        QCOMPARE(later(Formula(QStringLiteral("x"), 1, 1)), sheetProtected);

        // Saving over a workbook that another office holds open.
        auto holder = Connected(Default());
        QVERIFY(holder->Connected());
        Book(QStringLiteral("Занят.fods"));
        QCOMPARE(Failure(*holder, Open(File(QStringLiteral("Занят.fods")))), std::nullopt);
        QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Большая.fods")))), std::nullopt);
        QCOMPARE(Failure(*channel, SaveAs(File(QStringLiteral("Занят.fods")))),
                 QStringLiteral("Файл «%1» открыт в другой программе; закройте его там.").arg(File(QStringLiteral("Занят.fods"))));
        QCOMPARE(Text(*holder, 2, 1), QStringLiteral("Иван"));
        holder.reset();
        channel.reset();
    }

    // A missing or broken install: the message names the program tried and
    // says what to install.
    void missingInstall_data()
    {
        QTest::addColumn<QStringList>("modules");   // empty: the built module
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("profile");       // empty: a private one
        QTest::addColumn<QString>("reason");
        const QString built = qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/libmailwright-calc.so");
        const QString broken = tmp_.filePath(QStringLiteral("broken/libmailwright-calc.so"));
        const QString office = QStringLiteral(MW_LO_PROGRAM "/soffice.bin");
        const QString absent = tmp_.filePath(QStringLiteral("no-office/soffice.bin"));
        QTest::newRow("no module") << QStringList{tmp_.filePath(QStringLiteral("none/libmailwright-calc.so"))} << office
                                   << QString() << "переустановите Mailwright";
        QTest::newRow("module cannot load, no office") << QStringList{broken} << absent << QString()
                                                       << "установите пакет libreoffice-calc";
        QTest::newRow("no office") << QStringList{built} << absent << QString() << "установите пакет libreoffice-calc";
        QTest::newRow("profile cannot be made") << QStringList{built} << office << QStringLiteral("/proc/mailwright/profile")
                                                << "/proc/mailwright/profile»: нет прав на запись";
    }

    void missingInstall()
    {
        QFETCH(QStringList, modules);
        QFETCH(QString, program);
        QFETCH(QString, profile);
        QFETCH(QString, reason);
        QDir().mkpath(tmp_.filePath(QStringLiteral("broken")));
        QFile garbage(tmp_.filePath(QStringLiteral("broken/libmailwright-calc.so")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a library");
        garbage.close();

        TCalcSettings settings = Private(QStringLiteral("install"));
        settings.Program = program;
        if (!profile.isEmpty())
            settings.ProfileDir = profile;
        TExcel excel(LoadCalcChannel(settings, modules));
        excel.ExeName = QStringLiteral("no-such-spreadsheet-program");
        const QString message = ErrorOf([&] { excel.Connect(); });
        QVERIFY2(message.startsWith(QStringLiteral("Excel cannot be lunched\r") + program + u'\n'), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(message.count(u'\n'), 1);
        QVERIFY(!excel.Connected());
        QVERIFY(ProcessesWith(settings.PipeName).isEmpty());
        QDir(settings.ProfileDir).removeRecursively();
    }

    // The program itself needs no office to start: it loads the module,
    // which drives a real office.
    void moduleLoadedAtConnect()
    {
        const QString binary = qEnvironmentVariable("MW_BINARY_DIR");
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {binary + QStringLiteral("/Mailwright")});
        QVERIFY(ldd.waitForFinished(30000));
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(libraries.contains(QStringLiteral("libQt6Widgets")), qPrintable(libraries));
        QVERIFY2(!libraries.contains(QStringLiteral("libuno")) && !libraries.contains(QStringLiteral("libreoffice")),
                 qPrintable(libraries));

        Book(QStringLiteral("Модуль.fods"));
        const TCalcSettings settings = Private(QStringLiteral("module"));
        auto channel = LoadCalcChannel(settings, {binary + QStringLiteral("/libmailwright-calc.so")});
        QVERIFY(!channel->Connected());
        const auto launch = Await(channel->Connect(QString()), 120s);
        QVERIFY(launch && launch->Ok);
        QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Модуль.fods")))), std::nullopt);
        QCOMPARE(Text(*channel, 2, 1), QStringLiteral("Иван"));
        channel.reset();
        QVERIFY(ProcessesWith(settings.PipeName).isEmpty());
        QCOMPARE(LockFilesIn(files_), QStringList());
        QDir(settings.ProfileDir).removeRecursively();
    }
};

// Run as "--connect <pipe> <profile> [windows]": one program connecting to
// the office of that pipe; says "connected <pid of the office it started, or
// 0>" and ends its channel when its input closes.
int ConnectAndWait(const QString& pipe, const QString& profile, bool windows)
{
    TCalcSettings settings;
    settings.Headless = !windows;
    settings.PipeName = pipe;
    settings.ProfileDir = profile;
    auto channel = std::make_unique<TCalcChannel>(settings);
    const auto launch = Await(channel->Connect(QString()), 120s);
    if (!launch || !launch->Ok)
        printf("failed %s\n", qPrintable(launch ? launch->Reason : QStringLiteral("no answer")));
    else
        printf("connected %lld\n", static_cast<long long>(channel->Pid()));
    fflush(stdout);
    char buffer[64];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    channel.reset();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--connect") == 0)
        return ConnectAndWait(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              argc > 4 && qstrcmp(argv[4], "windows") == 0);
    QCoreApplication app(argc, argv);
    TestOffice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_office.moc"
