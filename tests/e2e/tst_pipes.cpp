// The office's pipes and folders are the user's own, on a real LibreOffice:
// someone else's socket or a link where a pipe goes is never connected to;
// profile folders are this user's alone; the shared office with windows is
// the one of its profile folder and display.
#include "Await.h"
#include "Variable.h"
#include "OfficeTools.h"

#include "calc/CalcChannel.h"
#include "calc/CalcFiles.h"
#include "calc/CalcLoader.h"
#include "calc/CalcLocks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

QString Open(const QString& path) { return QStringLiteral("[OPEN(\"%1\")]").arg(QString(path).replace(u'"', QStringLiteral("\"\""))); }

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

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another user's program (nobody's, started through setpriv) with sockets
// and links where the office's pipes go; it tells every connection it gets.
class TImpostor
{
public:
    TImpostor(const QStringList& arguments, bool foreign)
    {
        const QStringList own = QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--impostor")} + arguments;
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (foreign)
            process_.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                                 QStringLiteral("--clear-groups")} + own);
        else
            process_.start(own.first(), own.mid(1));
        if (!process_.waitForStarted(10000))
            return;
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && process_.state() == QProcess::Running && clock.elapsed() < 20000)
            process_.waitForReadyRead(500);
        first_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~TImpostor() { Connections(); }
    bool Ready() const { return first_ == u"ready"; }
    qint64 Pid() const { return process_.processId(); }
    QString Said() const { return first_; }
    // Whether it has been connected to so far (it is still running).
    bool Reached()
    {
        process_.waitForReadyRead(0);
        said_ += process_.readAll();
        return said_.contains("connection ");
    }
    // Ends it; the sockets it was connected on.
    QStringList Connections()
    {
        if (process_.state() == QProcess::Running) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished();
        }
        said_ += process_.readAll();
        QStringList connections;
        for (const QByteArray& line : said_.split('\n'))
            if (line.startsWith("connection "))
                connections << QString::fromUtf8(line.mid(11));
        return connections;
    }

private:
    QProcess process_;
    QString first_;
    QByteArray said_;   // what it said after "ready"
};

// The launch's answer, or nothing once an impostor was connected to (a
// failure found at once, not after the launch's own timeout) or none came.
std::optional<TLaunch> AwaitLaunch(TAnswer<TLaunch> launch, const std::function<bool()>& reached, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (launch.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (reached() || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
    }
    try {
        return launch.get();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

class TestPipes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString files_, cache_;
    QStringList pipes_;   // every pipe a case used, checked at the end

    QString File(const QString& name) const { return QDir(files_).filePath(name); }

    // A headless office of the test's own: private profile and pipe.
    TCalcSettings Private(const QString& tag)
    {
        TCalcSettings settings;
        settings.Headless = true;
        settings.ProfileDir = tmp_.filePath(QStringLiteral("profiles/профиль ") + tag);
        settings.PipeName = QStringLiteral("mwpipes_%1_%2_%3").arg(getpid()).arg(tag).arg(QRandomGenerator::global()->generate());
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
        for (const QString& pipe : pipes_) {
            QVERIFY2(ProcessesWith(pipe).isEmpty(), qPrintable(pipe));
            QVERIFY2(!QFile::exists(calc::PipePath(pipe)), qPrintable(pipe));
        }
        const QStringList left = QDir(CalcProfileRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    // Someone else's socket or a link where the office's pipe goes is never
    // connected to: the job goes on with an office of its own under another
    // name, or stops with a sentence saying whose the socket is.
    void impostorNeverReached_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("place");   // pipe, link, every name, profile
        QTest::addColumn<bool>("completes");
        QTest::newRow("headless, another user's socket at the pipe") << false << "pipe" << true;
        QTest::newRow("headless, a link at the pipe") << false << "link" << true;
        QTest::newRow("windows, another user's socket at the pipe") << true << "pipe" << true;
        QTest::newRow("windows, a link at the pipe") << true << "link" << true;
        QTest::newRow("windows, another user's sockets at every name") << true << "every name" << false;
        QTest::newRow("windows, another user's socket at the profile's pipe") << true << "profile" << false;
        QTest::newRow("headless, the started office serves another user's socket") << false << "started" << false;
    }
    void impostorNeverReached()
    {
        QFETCH(bool, windows);
        QFETCH(QString, place);
        QFETCH(bool, completes);
        const TVariable plugin("SAL_USE_VCLPLUGIN", "svp");   // windows drawn off screen
        Book(QStringLiteral("Подмена.fods"));
        TCalcSettings settings = Private(QStringLiteral("impostor"));
        settings.Headless = !windows;
        const QString pipe = calc::PipePath(settings.PipeName);
        QStringList arguments;
        if (place == u"pipe") {
            arguments << pipe;
        } else if (place == u"link") {
            const QString target = QStringLiteral("/tmp/mw-impostor-%1-%2").arg(getpid()).arg(QRandomGenerator::global()->generate());
            arguments << target << QStringLiteral("--link") << pipe << target;
        } else if (place == u"every name") {
            arguments << pipe;
            for (int i = 2; i <= 4; ++i)
                arguments << calc::PipePath(settings.PipeName + QStringLiteral("_%1").arg(i));
        } else if (place == u"profile") {
            QVERIFY(QDir().mkpath(settings.ProfileDir));
            arguments << calc::PipePath(calc::ProfilePipeName(settings.ProfileDir));
        } else {
            // What is started in place of the office puts another user's
            // socket where the office's pipe goes.
            if (getuid() != 0)
                QSKIP("no program of another user can be started here");
            const QString log = tmp_.filePath(QStringLiteral("started-impostor.log"));
            settings.Program = tmp_.filePath(QStringLiteral("started-impostor/soffice.bin"));
            QVERIFY(QDir().mkpath(QFileInfo(settings.Program).path()));
            QFile script(settings.Program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups '%1' --impostor --stay '%2' > '%3'\n")
                             .arg(QCoreApplication::applicationFilePath(), pipe, log)
                             .toUtf8());
            script.close();
            QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
            auto channel = std::make_unique<TCalcChannel>(settings);
            const auto launch = AwaitLaunch(channel->Connect(QString()), [&] { return Content(log).contains("connection"); }, 120s);
            QVERIFY2(!Content(log).contains("connection"), "connected to the started program's socket");
            QVERIFY(launch && !launch->Ok);
            QVERIFY2(launch->Reason.contains(QStringLiteral("«%1»: Mailwright").arg(UserName(65534))), qPrintable(launch->Reason));
            channel.reset();
            QVERIFY(ProcessesWith(pipe).isEmpty());
            const QByteArray said = Content(log);
            QVERIFY2(said.startsWith("ready") && !said.contains("connection"), said.constData());
            QFile::remove(pipe);
            QDir(settings.ProfileDir).removeRecursively();
            return;
        }
        std::optional<TImpostor> impostor;
        impostor.emplace(arguments, true);
        if (!impostor->Ready()) {
            // A link of this user's own is refused just the same.
            if (place != u"link")
                QSKIP(qPrintable(QStringLiteral("no program of another user can be run here: ") + impostor->Said()));
            impostor.reset();
            impostor.emplace(arguments, false);
            QVERIFY2(impostor->Ready(), qPrintable(impostor->Said()));
        }
        // A case that fails leaves no office behind for the next: the one
        // with windows stays when its channel ends, as the user's does.
        const auto endOffice = qScopeGuard([&] {
            for (const qint64 pid : ProcessesWith(settings.PipeName))
                if (pid != impostor->Pid())
                    EndProcess(pid);
            for (const QString& suffix : {QString(), QStringLiteral("_2")})
                RemoveOfficePipes(settings.PipeName + suffix, settings.ProfileDir);
        });
        auto channel = std::make_unique<TCalcChannel>(settings);
        const auto launch = AwaitLaunch(channel->Connect(QString()), [&] { return impostor->Reached(); }, 120s);
        QVERIFY2(!impostor->Reached(), qPrintable(QStringLiteral("connected to the socket at ") + impostor->Connections().join(u' ')));
        QVERIFY(launch);
        if (completes) {
            QVERIFY2(launch->Ok, qPrintable(launch->Reason));
            QVERIFY(channel->Pid() > 0);
            QCOMPARE(Failure(*channel, Open(File(QStringLiteral("Подмена.fods")))), std::nullopt);
            QCOMPARE(Text(*channel, 2, 2), QStringLiteral("Тула"));
        } else {
            QVERIFY(!launch->Ok);
            QVERIFY2(launch->Reason.contains(QStringLiteral("«%1»: Mailwright").arg(UserName(65534))), qPrintable(launch->Reason));
            QVERIFY(!channel->Connected());
        }
        const qint64 office = channel->Pid();
        channel.reset();
        QCOMPARE(impostor->Connections(), QStringList());
        // The office with windows is the user's: it stays; this test ends it.
        if (windows && office > 0)
            QVERIFY(EndProcess(office));
        QVERIFY(ProcessesWith(settings.PipeName).isEmpty());
        for (const QString& suffix : {QString(), QStringLiteral("_2")})
            RemoveOfficePipes(settings.PipeName + suffix, settings.ProfileDir);
        QFile::remove(calc::LockFileOf(File(QStringLiteral("Подмена.fods"))));
    }

    // Anyone may read an office's command line: it names neither its
    // profile nor a pipe, from which another user could compute the
    // instance pipe and take it first. The profile comes through the
    // environment, which another user cannot read, and is the one used.
    void commandLineNamesNoPipe_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::newRow("headless") << false;
        QTest::newRow("windows") << true;
    }
    void commandLineNamesNoPipe()
    {
        QFETCH(bool, windows);
        const TVariable plugin("SAL_USE_VCLPLUGIN", "svp");
        TCalcSettings settings = windows ? TCalcSettings{} : Default();
        settings.Headless = !windows;
        std::unique_ptr<TCalcChannel> channel;
        {
            const TVariable display("DISPLAY", ":73");
            channel = Connected(settings);
        }
        QVERIFY(channel->Connected());
        const qint64 office = channel->Pid();
        QVERIFY(office > 0);
        const QString profile = channel->Settings().ProfileDir;
        const QString pipe = channel->Settings().PipeName;
        const QString instance = calc::ProfilePipeName(profile);
        const QByteArray cmdline = Content(QStringLiteral("/proc/%1/cmdline").arg(office));
        QVERIFY(cmdline.contains("soffice"));
        for (const QString& secret : {profile, calc::ProfileUrl(profile), pipe, instance, QStringLiteral("/Mailwright"),
                                      QStringLiteral("pipe,"), QStringLiteral("UserInstallation")})
            QVERIFY2(!cmdline.contains(secret.toUtf8()), qPrintable(QString::fromUtf8(cmdline).replace(u'\0', u' ') + QStringLiteral(" / ") + secret));
        // The office runs on that profile: its instance pipe is the one named after it.
        QVERIFY2(QFileInfo::exists(calc::PipePath(instance)), qPrintable(instance));
        QVERIFY(QFileInfo(profile + QStringLiteral("/user")).isDir());
        if (getuid() == 0) {
            QProcess other;
            other.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                                   QStringLiteral("cat"), QStringLiteral("/proc/%1/environ").arg(office)});
            QVERIFY(other.waitForFinished(10000));
            QVERIFY(other.exitCode() != 0);
            QVERIFY(other.readAllStandardOutput().isEmpty());
        }
        channel.reset();
        if (windows) {
            QVERIFY(EndProcess(office));
            RemoveOfficePipes(pipe, profile);
            QDir(profile).removeRecursively();
        }
    }

    // A headless channel's pipe and profile are its own: named after the
    // process and a random part of each channel's own, so nobody can tell
    // the next name and put a socket there first.
    void ownNames()
    {
        const TCalcChannel first(Default()), second(Default());
        const QString prefix = QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(getpid());
        QStringList randoms;
        for (const TCalcChannel* channel : {&first, &second}) {
            const QString name = channel->Settings().PipeName;
            QVERIFY2(name.startsWith(prefix), qPrintable(name));
            QCOMPARE(QFileInfo(channel->Settings().ProfileDir).fileName(), name);
            randoms << name.section(u'_', -1);
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(randoms.last()).hasMatch(), qPrintable(name));
        }
        QVERIFY2(randoms[0] != randoms[1], qPrintable(randoms.join(u' ')));
    }

    // The shared office with windows is the one of its profile folder and
    // its display: a program on another display, or with other folders,
    // starts its own. One that the user quits is reaped when it ends, not
    // left a zombie until the next connect.
    void windowedOfficePerDisplay()
    {
        const TVariable plugin("SAL_USE_VCLPLUGIN", "svp");   // windows drawn off screen
        const TVariable wayland("WAYLAND_DISPLAY", {});
        qunsetenv("WAYLAND_DISPLAY");
        TCalcSettings windowed;
        windowed.Headless = false;
        Book(QStringLiteral("Экраны.fods"));
        std::unique_ptr<TCalcChannel> first, second;
        {
            const TVariable display("DISPLAY", ":71");
            first = Connected(windowed);
        }
        {
            const TVariable display("DISPLAY", ":72");
            second = Connected(windowed);
        }
        QVERIFY(first->Connected() && second->Connected());
        QVERIFY(first->Pid() > 0 && second->Pid() > 0);
        QVERIFY(first->Pid() != second->Pid());
        QVERIFY(first->Settings().ProfileDir != second->Settings().ProfileDir);
        QCOMPARE(Failure(*first, Open(File(QStringLiteral("Экраны.fods")))), std::nullopt);
        QCOMPARE(Failure(*second, QStringLiteral("[ACTIVATE(\"Экраны.fods\")]")), QStringLiteral("Нет открытой книги с именем «Экраны.fods»."));
        {
            // The same display however spelt, and the same folders: the same office.
            const TVariable display("DISPLAY", ":71.0");
            const TCalcChannel again(windowed);
            QCOMPARE(again.Settings().PipeName, first->Settings().PipeName);
            QCOMPARE(again.Settings().ProfileDir, first->Settings().ProfileDir);
            // Other settings and cache folders: another one.
            const TVariable cache("XDG_CACHE_HOME", QFile::encodeName(tmp_.filePath(QStringLiteral("other cache"))));
            const TCalcChannel elsewhere(windowed);
            QVERIFY(elsewhere.Settings().PipeName != first->Settings().PipeName);
        }

        const qint64 quit = first->Pid();
        QVERIFY(SignalProcess(quit, SIGTERM));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(quit)), 10000);
        QVERIFY(EndProcess(second->Pid()));
        for (const auto* channel : {first.get(), second.get()}) {
            RemoveOfficePipes(channel->Settings().PipeName, channel->Settings().ProfileDir);
            QDir(channel->Settings().ProfileDir).removeRecursively();
        }
        QFile::remove(calc::LockFileOf(File(QStringLiteral("Экраны.fods"))));
    }

    // The profile folder is the user's alone: made 0700 (and every folder
    // made on the way), an own one that others may read is closed, one of
    // another user or one that others may write into is not used; nor is a
    // cache folder of another user, in which the channel would make its own.
    void profileFolders_data()
    {
        QTest::addColumn<QString>("make");     // empty: nothing there yet; else the rights or "nobody"
        QTest::addColumn<bool>("cache");       // the channel's own profile in a cache folder made so
        QTest::addColumn<QString>("reason");   // empty: used
        QTest::newRow("new") << "" << false << "";
        QTest::newRow("own, readable by others") << "755" << false << "";
        QTest::newRow("own, open to others' writes") << "775" << false << "могут писать другие пользователи";
        QTest::newRow("another user's") << "nobody" << false << "принадлежит пользователю «%1»";
        QTest::newRow("own cache, readable by others") << "755" << true << "";
        QTest::newRow("another user's cache") << "nobody" << true << "принадлежит пользователю «%1»";
    }
    void profileFolders()
    {
        QFETCH(QString, make);
        QFETCH(bool, cache);
        QFETCH(QString, reason);
        const auto rights = [](const QString& path) {
            struct stat info {};
            return lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        const QString parent = tmp_.filePath(QStringLiteral("folders/") + QTest::currentDataTag());
        const TVariable caches("XDG_CACHE_HOME", QFile::encodeName(cache ? parent : cache_));
        const QString profile = cache ? CalcProfileRoot() : parent + QStringLiteral("/профиль");
        if (!make.isEmpty()) {
            QVERIFY(QDir().mkpath(profile));
            if (make == u"nobody") {
                if (chown(QFile::encodeName(profile).constData(), 65534, 65534) != 0)
                    QSKIP("a folder cannot be given to another user here");
            } else {
                QCOMPARE(chmod(QFile::encodeName(profile).constData(), make.toUInt(nullptr, 8)), 0);
            }
        }
        const int before = rights(profile);
        TCalcSettings settings = cache ? Default() : Private(QStringLiteral("folders"));
        if (!cache)
            settings.ProfileDir = profile;
        settings.Program = tmp_.filePath(QStringLiteral("no-office/soffice.bin"));   // the connect ends after the folder
        TCalcChannel channel(settings);
        const auto launch = Await(channel.Connect(QString()), 60s);
        QVERIFY(launch && !launch->Ok);
        if (reason.isEmpty()) {
            QVERIFY2(launch->Reason.contains(QStringLiteral("установите пакет")), qPrintable(launch->Reason));
            QCOMPARE(rights(profile), 0700);
            if (make.isEmpty())
                QCOMPARE(rights(parent), 0700);
        } else {
            QVERIFY2(launch->Reason.contains(reason.contains(u"%1") ? reason.arg(UserName(65534)) : reason), qPrintable(launch->Reason));
            QCOMPARE(rights(profile), before);
        }
        QVERIFY(QDir(parent).removeRecursively());
    }

    // A connect removes the working folders in the temporary folder that
    // programs of this user left when they ended, with all in them, and
    // follows no link; a running program's, another user's, one whose file
    // an office still has open (its lock file there names it), and one whose
    // copy was saved after the program wrote it (the user's edits) stay.
    void leftWorkingFolders_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ended program's") << "ended" << true;
        QTest::newRow("ended program's, its office ended too") << "office ended" << true;
        QTest::newRow("ended program's, with a link out") << "link inside" << true;
        QTest::newRow("ended program's, its copy as it wrote it") << "as stored" << true;
        QTest::newRow("ended program's, its copy saved since") << "saved since" << false;
        QTest::newRow("running program's") << "running" << false;
        QTest::newRow("without a process number") << "no number" << false;
        QTest::newRow("another user's") << "nobody" << false;
        QTest::newRow("a link to a folder") << "link" << false;
        QTest::newRow("its file open in an office that runs") << "office runs" << false;
        QTest::newRow("its file open on another host") << "other host" << false;
    }
    void leftWorkingFolders()
    {
        QFETCH(QString, make);
        QFETCH(bool, removed);
        const QString temp = QDir::tempPath();
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForStarted());
        const qint64 pid = make == u"running" ? qint64(getppid()) : ended.processId();
        QVERIFY(ended.waitForFinished());
        const QString name = make == u"no number" ? QStringLiteral("mailwright-work-Ab12Cd")
                                                  : QStringLiteral("mailwright-work-%1-Ab12Cd").arg(pid);
        const QString folder = QDir(temp).filePath(name);
        const QString outside = tmp_.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QFile kept(outside + QStringLiteral("/kept.txt"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
        kept.close();
        if (make == u"link") {
            QCOMPARE(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder).constData()), 0);
        } else {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/1")));
            QFile copy(folder + QStringLiteral("/1/Конверты.xls"));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write("working copy");
            copy.close();
        }
        if (make == u"as stored" || make == u"saved since") {
            // The mark of the program's store, at the copy's time or before it.
            const QByteArray copy = QFile::encodeName(folder + QStringLiteral("/1/Конверты.xls"));
            const QByteArray mark = QFile::encodeName(folder + QStringLiteral("/1/") + calc::StoredMark);
            QFile file(QFile::decodeName(mark));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            const timespec stored[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
            const timespec saved[2] = {{1'700'000'001, 0}, {1'700'000'001, 0}};
            QCOMPARE(utimensat(AT_FDCWD, mark.constData(), stored, 0), 0);
            QCOMPARE(utimensat(AT_FDCWD, copy.constData(), make == u"saved since" ? saved : stored, 0), 0);
        }
        if (make == u"link inside")
            QCOMPARE(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder + QStringLiteral("/1/out")).constData()), 0);
        if (make == u"nobody" && chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            QSKIP("a folder cannot be given to another user here");
        // The office's lock file beside the working copy, naming its profile.
        std::unique_ptr<TImpostor> office;
        if (make.startsWith(u"office") || make == u"other host") {
            const QString profile = tmp_.filePath(QStringLiteral("profiles/left ") + QTest::currentDataTag());
            const QString host = make == u"other host" ? QStringLiteral("elsewhere.example") : QSysInfo::machineHostName();
            QFile lock(folder + QStringLiteral("/1/.~lock.Конверты.xls#"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QStringLiteral("Mailwright,user,%1,30.12.2026 21:00,%2;").arg(host, calc::ProfileUrl(profile)).toUtf8());
            lock.close();
            if (make == u"office runs") {
                // An office listens on the profile's pipe.
                office = std::make_unique<TImpostor>(QStringList{calc::PipePath(calc::ProfilePipeName(profile))}, false);
                QVERIFY(office->Ready());
            }
        }

        TCalcSettings settings = Private(QStringLiteral("left"));
        settings.Program = tmp_.filePath(QStringLiteral("no-office/soffice.bin"));   // the connect ends after the tidying
        TCalcChannel channel(settings);
        const auto launch = Await(channel.Connect(QString()), 60s);
        QVERIFY(launch && !launch->Ok);
        QCOMPARE(!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink(), removed);
        QCOMPARE(Content(outside + QStringLiteral("/kept.txt")), QByteArray("kept"));
        office.reset();
        if (QFileInfo(folder).isSymLink())
            QVERIFY(QFile::remove(folder));
        else
            QVERIFY(!QFileInfo::exists(folder) || QDir(folder).removeRecursively());
    }

};

// Run as "--impostor [--stay] <socket>… [--link <link> <target>]…", by
// another user: listens on each socket (open to everyone), makes the links,
// says "ready", then "connection <socket>" for the first connection on
// each socket, until its input closes (with --stay: until it is ended);
// then removes what it made.
int Impostor(int argc, char** argv)
{
    std::vector<std::pair<int, std::string>> sockets;
    std::vector<std::string> made;
    const bool stay = argc > 2 && qstrcmp(argv[2], "--stay") == 0;
    for (int i = stay ? 3 : 2; i < argc; ++i) {
        if (qstrcmp(argv[i], "--link") == 0 && i + 2 < argc) {
            if (symlink(argv[i + 2], argv[i + 1]) != 0) {
                printf("cannot link %s: %s\n", argv[i + 1], strerror(errno));
                return 1;
            }
            made.emplace_back(argv[i + 1]);
            i += 2;
            continue;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, argv[i], sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
            printf("cannot listen on %s: %s\n", argv[i], strerror(errno));
            return 1;
        }
        chmod(argv[i], 0777);
        sockets.emplace_back(fd, argv[i]);
        made.emplace_back(argv[i]);
    }
    printf("ready\n");
    fflush(stdout);
    std::vector<pollfd> watched{{stay ? -1 : 0, POLLIN, 0}};
    for (const auto& socket : sockets)
        watched.push_back({socket.first, POLLIN, 0});
    std::vector<bool> told(sockets.size(), false);
    for (bool open = true; open;) {
        poll(watched.data(), watched.size(), -1);
        char byte;
        open = (watched[0].revents & (POLLIN | POLLHUP)) == 0 || read(0, &byte, 1) > 0;
        // Each socket's first connection is told: output that nobody reads
        // must never stop the accepts (a connecting channel would wait forever).
        for (size_t i = 1; i < watched.size(); ++i) {
            for (int c; (c = accept(watched[i].fd, nullptr, nullptr)) >= 0; close(c))
                if (!told[i - 1]) {
                    told[i - 1] = true;
                    printf("connection %s\n", sockets[i - 1].second.c_str());
                }
        }
        fflush(stdout);
    }
    for (const auto& path : made)
        unlink(path.c_str());
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--impostor") == 0)
        return Impostor(argc, argv);
    QCoreApplication app(argc, argv);
    TestPipes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pipes.moc"
