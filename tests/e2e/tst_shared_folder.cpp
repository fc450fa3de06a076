// A folder the output shares with other users (sticky 1777, and 2775 with a
// group the other user is in) on a real office, through the built program's
// batch run: whatever another user (nobody) plants beside the output under
// the names of what the program makes there is never followed, moved or
// removed; a private folder of this user's stays byte for byte; the run's
// report is what is on disk.
#include "E2eJob.h"
#include "ProgramRun.h"
#include "XlsReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

bool Write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// What a folder holds, to the byte: each entry below it (never following a
// link) with its kind, owner, rights and content or link target.
QMap<QString, QByteArray> Snapshot(const QString& root)
{
    QMap<QString, QByteArray> seen;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QByteArray what = QByteArray::number(info.st_mode, 8) + ' ' + QByteArray::number(info.st_uid) + ' '
                          + QByteArray::number(qint64(info.st_mtim.tv_sec)) + ' ';
        if (S_ISLNK(info.st_mode))
            what += QFile::encodeName(QFileInfo(path).symLinkTarget());
        else if (S_ISREG(info.st_mode))
            what += Content(path);
        seen[path.mid(root.size())] = what;
    }
    return seen;
}

// Makes the entry at path the other user's, a link itself included.
bool GiveAway(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), Nobody, NoGroup) == 0;
}

} // namespace

class TestSharedFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp_;
    QString program_;

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), tmp_.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp_.filePath(QStringLiteral("data")));   // the trash
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }

private slots:
    void initTestCase()
    {
        if (::getuid() != 0)
            QSKIP("planting entries as another user needs root");
        QVERIFY(tmp_.isValid());
        // The other user reaches the shared folders, nothing else of the test's.
        QVERIFY(::chmod(QFile::encodeName(tmp_.path()).constData(), 0711) == 0);
        QDir().mkpath(tmp_.filePath(QStringLiteral("tmp")));
        program_ = qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright");
        QVERIFY(QFileInfo(program_).isExecutable());
    }

    void plantedBesideTheOutput_data()
    {
        QTest::addColumn<int>("mode");          // of the shared folder
        QTest::addColumn<QString>("planted");   // what the other user puts there
        const QStringList kinds{
            "link at the earlier output's old name", "link at a store folder's name", "folder at a store folder's name",
            "empty folder at the earlier output's old name", "link at an old numbered earlier name",
            "link at the lock's name", "store folder swapped for a link during the store",
            "the office's lock file of another user's",
        };
        for (const int mode : {01777, 02775})
            for (const QString& kind : kinds)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(mode, 4, 8, QLatin1Char('0')).arg(kind))) << mode << kind;
    }

    void plantedBesideTheOutput()
    {
        QFETCH(int, mode);
        QFETCH(QString, planted);
        const QString tag = QStringLiteral("%1-%2").arg(mode, 0, 8).arg(QString::number(qHash(planted), 16));
        // This user's private folder, holding a file of the output's name.
        const QString victim = tmp_.filePath(QStringLiteral("private-") + tag);
        QVERIFY(QDir().mkpath(victim));
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0700) == 0);
        QVERIFY(Write(victim + QStringLiteral("/Конверты.xls"), "private rows"));
        QVERIFY(Write(victim + QStringLiteral("/.Конверты.xls.mailwright-lock"), "private lock-named file"));
        // The shared folder, with the job's books and an earlier output.
        const QString shared = tmp_.filePath(QStringLiteral("post-") + tag);
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chown(QFile::encodeName(shared).constData(), 0, NoGroup) == 0);
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), mode_t(mode)) == 0);
        const QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
        for (const QString& file : {QStringLiteral("Адреса.xls"), QStringLiteral("Шаблон конверта.xls")})
            QVERIFY(QFile::copy(samples + u'/' + file, victim + u'/' + file));
        const QString out = shared + QStringLiteral("/Конверты.xls");
        QVERIFY(QFile::copy(samples + QStringLiteral("/Шаблон конверта.xls"), out));
        const QByteArray earlier = Content(out);
        const QString ini = tmp_.filePath(QStringLiteral("job-") + tag + QStringLiteral(".ini"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Pattern"), victim + QStringLiteral("/Шаблон конверта.xls"));
            settings.setValue(QStringLiteral("Addr"), victim + QStringLiteral("/Адреса.xls"));
            settings.setValue(QStringLiteral("Out"), out);
            settings.setValue(QStringLiteral("SNumbRow"), QStringLiteral("2"));
            settings.setValue(QStringLiteral("CntBeg"), QStringLiteral("3"));
            settings.setValue(QStringLiteral("CntEnd"), QStringLiteral("25"));
            for (int i = 0; i < 11; ++i)
                settings.setValue(QStringLiteral("Lab%1").arg(i + 1), SampleCaptions[size_t(i)]);
        }
        const int envelopes = 23;

        QString place;
        QProcess swapper;
        bool swapping = false;
        if (planted == u"link at the earlier output's old name") {
            place = shared + QStringLiteral("/.Конверты.xls.mailwright-earlier");
            QVERIFY(QFile::link(victim, place));
        } else if (planted == u"link at a store folder's name") {
            place = shared + QStringLiteral("/.Конверты.xls.mailwright-store-aaaaaa");
            QVERIFY(QFile::link(victim, place));
        } else if (planted == u"folder at a store folder's name") {
            place = shared + QStringLiteral("/.Конверты.xls.mailwright-store-bbbbbb");
            QVERIFY(QDir().mkdir(place));
            QVERIFY(Write(place + QStringLiteral("/Конверты.xls"), "planted"));
            QVERIFY(GiveAway(place + QStringLiteral("/Конверты.xls")));
        } else if (planted == u"empty folder at the earlier output's old name") {
            place = shared + QStringLiteral("/.Конверты.xls.mailwright-earlier");
            QVERIFY(QDir().mkdir(place));
        } else if (planted == u"link at an old numbered earlier name") {
            place = shared + QStringLiteral("/.Конверты.xls.1.mailwright-earlier");
            QVERIFY(QFile::link(victim + QStringLiteral("/Конверты.xls"), place));
        } else if (planted == u"link at the lock's name") {
            place = shared + QStringLiteral("/.Конверты.xls.mailwright-lock");
            QVERIFY(QFile::link(victim + QStringLiteral("/.Конверты.xls.mailwright-lock"), place));
        } else if (planted == u"the office's lock file of another user's") {
            // As an office leaves it beside a file it has open; this one
            // names this host and an ended office's profile of this user's,
            // as a stale lock of the program's own would.
            char host[256] = {};
            QVERIFY(::gethostname(host, sizeof host - 1) == 0);
            const QString profile = QUrl::fromLocalFile(tmp_.filePath(QStringLiteral("cache/Mailwright/mailwright_0_1_1_0")))
                                        .toString(QUrl::FullyEncoded);
            place = shared + QStringLiteral("/.~lock.Конверты.xls#");
            QVERIFY(Write(place, (QStringLiteral(",nobody,%1,01.01.2026 10:00,%2;").arg(QString::fromLatin1(host), profile)).toUtf8()));
        } else {
            // The other user, in the folder's group, waits for a store
            // folder and puts a link to the private folder in its place.
            // In the sticky folder it may not rename this user's entries.
            const QString script = QStringLiteral(
                "cd '%1' || exit 2\n"
                "end=$(( $(date +%s) + 120 ))\n"
                "while [ $(date +%s) -lt $end ]; do\n"
                "  for d in .Конверты.xls.mailwright-store-*; do\n"
                "    if [ -d \"$d\" ] && [ ! -L \"$d\" ] && mv \"$d\" \"$d.moved\" 2>/dev/null; then\n"
                "      ln -s '%2' \"$d\"; echo swapped; exit 0\n"
                "    fi\n"
                "  done\n"
                "done\n").arg(shared, victim);
            swapper.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                      QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"), script});
            QVERIFY(swapper.waitForStarted());
            swapping = true;
        }
        if (!place.isEmpty())
            QVERIFY(GiveAway(place));
        const auto privateBefore = Snapshot(victim);
        const auto plantedBefore = place.isEmpty() ? QMap<QString, QByteArray>() : Snapshot(place);
        struct stat plantedInfo {};
        if (!place.isEmpty())
            QVERIFY(::lstat(QFile::encodeName(place).constData(), &plantedInfo) == 0);

        const TProgramResult result = RunProgram(program_, {QStringLiteral("--settings"), ini, QStringLiteral("--run")}, Environment());
        if (swapper.state() != QProcess::NotRunning) {
            swapper.kill();
            swapper.waitForFinished();
        }
        const bool swapped = swapping && swapper.readAllStandardOutput().contains("swapped");
        if (mode == 01777)
            QVERIFY2(!swapped, "another user renamed an entry of this user's in a sticky folder");

        // Nothing outside the output's folder changed, nor what was planted.
        QCOMPARE(Snapshot(victim), privateBefore);
        // The lock's name is known to every job, and a lock file that no job
        // holds is taken over where it may be removed: a link there goes as
        // a link.
        const bool lockName = planted == u"link at the lock's name";
        if (!place.isEmpty() && !lockName) {
            struct stat after {};
            QVERIFY(::lstat(QFile::encodeName(place).constData(), &after) == 0);
            QCOMPARE(after.st_ino, plantedInfo.st_ino);
            QCOMPARE(Snapshot(place), plantedBefore);
        }
        // The report is what is on disk.
        if (planted == u"the office's lock file of another user's") {
            // That user's office holds the output: the job says whose it is and touches nothing.
            QCOMPARE(result.ExitCode, 1);
            QVERIFY2(result.Err.contains(QStringLiteral("пользователя «nobody»")) && result.Err.contains(place), qPrintable(result.Err));
            QCOMPARE(Content(out), earlier);
        } else if (result.ExitCode == 0) {
            QVERIFY2(result.Out.startsWith(QStringLiteral("%1 конверта → %2").arg(envelopes).arg(out)), qPrintable(result.Out));
            const TXlsReader written(out);
            QVERIFY2(written.Ok(), qPrintable(written.Error()));
            QVERIFY(written.RowCount() > (envelopes - 1) * Block);
            QVERIFY(Content(out) != earlier);
        } else {
            QVERIFY2(swapped, qPrintable(result.Err));   // only a swap may cost the store
            QVERIFY2(result.Err.contains(QStringLiteral("Прежний выходной файл не изменён")), qPrintable(result.Err));
            QCOMPARE(Content(out), earlier);
        }
        qInfo("%s: exit %d%s", qPrintable(planted), result.ExitCode, swapped ? ", the store folder was swapped" : "");
        // Of this run's own entries nothing stays beside the output but its
        // output (and an emptied folder another user renamed).
        for (const QString& name : QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString path = QDir(shared).filePath(name);
            if (path == out || path == place || (swapped && name.startsWith(QStringLiteral(".Конверты.xls.mailwright-store-"))))
                continue;
            QFAIL(qPrintable(QStringLiteral("left beside the output: ") + name));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedFolder)
#include "tst_shared_folder.moc"
