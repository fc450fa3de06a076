// The window program run as a desktop session runs it: the built program in
// a process of its own, ended by a signal as a session end or `kill` ends it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Whether the process has a handler for the signal (its SigCgt mask), so a
// signal sent now is not taken by the default action before start-up is done.
bool Catches(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    return false;
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // A termination request is a close request: the program saves its
    // settings, ends and exits 0.
    void signalClosesWindow_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalClosesWindow()
    {
        QFETCH(int, number);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME", "TMPDIR"}) {
            const QString dir = tmp.filePath(QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(QString::fromLatin1(name), dir);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright"), QStringList());
        QVERIFY(process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(Catches(process.processId(), number) || process.state() == QProcess::NotRunning, 60000);
        QCOMPARE(process.state(), QProcess::Running);
        QVERIFY(process.processId() > 0 && ::kill(pid_t(process.processId()), number) == 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QFile::exists(tmp.filePath(QStringLiteral("XDG_CONFIG_HOME/Brindlecom/Mailwright.conf"))));
    }
};

QTEST_GUILESS_MAIN(TestWindow)
#include "tst_window.moc"
