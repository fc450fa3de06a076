// Stops of a run on a real LibreOffice Calc, as the user asks for them: Esc
// and a close request in the window, a termination request to the batch
// run, early, in the middle, at the last envelope and during the store. The
// report must be what the file on disk holds, and the stop must not wait for
// work the office was never far behind on.
#include "E2eJob.h"
#include "ProgramRun.h"
#include "XlsReader.h"
#include "calc/CalcFiles.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

constexpr int Envelopes = 1500;   // several of the run's batches
// The batch run tells its progress by tenths, after each batch: one of its
// lines comes in the middle of a longer run.
constexpr int BatchEnvelopes = 5000;
const QString StorePrefix = QStringLiteral(".Конверты.xlsx.mailwright-store-");

// The envelopes in the output: blocks in a row from the first, each
// beginning with the template's first cell.
int EnvelopesIn(const QString& path)
{
    if (!QFileInfo::exists(path))
        return 0;
    TXlsxReader output(path);
    if (!output.Ok())
        return -1;
    int k = 0;
    while (output.Text(1 + k * Block, 1) == QStringLiteral("От кого"))
        ++k;
    return k;
}

bool StoreUnderWay(const QString& dir)
{
    const QStringList names = NamesIn(dir);
    return std::any_of(names.begin(), names.end(), [](const QString& n) { return n.startsWith(StorePrefix); });
}

} // namespace

class TestJobStops : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    std::unique_ptr<TPrivateOffice> office_;
    QString pattern_, addr_;

    // The window's run of rows 3 .. Envelopes + 2 into .xlsx in a folder of
    // its own, stopped by act once atPoint says so; the final status, how
    // long the stop took, and the folder.
    struct TWindowRun
    {
        QString Status;
        qint64 StopMs = -1;
        QString Dir;
        QString Errors;
    };

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        UseTemporarySettings(tmp_);
        const QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
        pattern_ = tmp_.filePath(QStringLiteral("Шаблон конверта.xls"));
        addr_ = tmp_.filePath(QStringLiteral("Адреса.xls"));
        QVERIFY(QFile::copy(QDir(samples).filePath(QStringLiteral("Шаблон конверта.xls")), pattern_));
        QVERIFY(QFile::copy(QDir(samples).filePath(QStringLiteral("Адреса.xls")), addr_));
        office_ = std::make_unique<TPrivateOffice>();
    }

    void cleanup() { office_->EndAll(); }
    void cleanupTestCase() { office_.reset(); }

    // Each way of stopping at each point. A stop as an envelope is reported
    // ends the run at that envelope; one while the office works keeps what
    // it makes; one during the store finds the job done. The status, the
    // file and the time to stop agree.
    void stops_data()
    {
        QTest::addColumn<QString>("way");     // esc, close, sigterm
        QTest::addColumn<QString>("point");   // early, middle, last, store
        for (const char* way : {"esc", "close", "sigterm"})
            for (const char* point : {"early", "middle", "last", "store"}) {
                // From outside, the batch run's last envelope is not a point one can hit.
                if (QByteArray(way) == "sigterm" && QByteArray(point) == "last")
                    continue;
                QTest::addRow("%s %s", way, point) << QString(way) << QString(point);
            }
    }
    void stops()
    {
        QFETCH(QString, way);
        QFETCH(QString, point);
        const QString dir = tmp_.filePath(way + u'-' + point);
        QVERIFY(QDir().mkpath(dir));
        const QString out = dir + QStringLiteral("/Конверты.xlsx");
        const int total = way == u"sigterm" ? BatchEnvelopes : Envelopes;
        QString status;
        qint64 stopMs = -1;
        bool exitDone = false;
        if (way == u"sigterm") {
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Pattern"), pattern_);
            ini.setValue(QStringLiteral("Addr"), addr_);
            ini.setValue(QStringLiteral("Out"), out);
            ini.setValue(QStringLiteral("SNumbRow"), 2);
            ini.setValue(QStringLiteral("CntBeg"), 3);
            ini.setValue(QStringLiteral("CntEnd"), total + 2);
            for (int i = 0; i < 11; ++i)
                ini.setValue(QStringLiteral("Lab%1").arg(i + 1), SampleCaptions[i]);
            ini.sync();
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
            env.remove(QStringLiteral("DISPLAY"));
            run.setProcessEnvironment(env);
            QString err;
            QElapsedTimer sinceStop;
            QTimer storeWatch;
            const auto stop = [&] {
                if (sinceStop.isValid())
                    return;
                sinceStop.start();
                // Not ::kill: a run that has ended has pid 0, which is the
                // whole process group (ctest and every test beside this one).
                SignalProcess(run.processId(), SIGTERM);
            };
            QObject::connect(&run, &QProcess::readyReadStandardError, [&] {
                err += QString::fromUtf8(run.readAllStandardError());
                static const QRegularExpression progress(QStringLiteral("Конверт (\\d+) из"));
                QRegularExpressionMatchIterator it = progress.globalMatch(err);
                int done = -1;
                while (it.hasNext())
                    done = it.next().captured(1).toInt();
                if ((point == u"early" && done >= 0) || (point == u"middle" && done > 0))
                    stop();
            });
            if (point == u"store") {
                QObject::connect(&storeWatch, &QTimer::timeout, [&] {
                    if (StoreUnderWay(dir))
                        stop();
                });
                storeWatch.start(1);
            }
            run.start(qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright"),
                      {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
            QVERIFY(run.waitForStarted(10000));
            QVERIFY(WaitUntil([&] { return run.state() == QProcess::NotRunning; }, std::chrono::seconds(300)));
            stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
            err += QString::fromUtf8(run.readAllStandardError());
            QVERIFY2(sinceStop.isValid(), qPrintable(err));
            QCOMPARE(run.exitStatus(), QProcess::NormalExit);
            exitDone = run.exitCode() == 0;
            status = exitDone ? QString::fromUtf8(run.readAllStandardOutput()).trimmed()
                              : err.trimmed().section(u'\n', -1);
        } else {
            TErrorBoxCatcher errors;
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            TMainForm& form = forms.Form();
            forms.SetPaths(pattern_, addr_, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, Envelopes + 2);
            QElapsedTimer sinceStop;
            const auto stop = [&] {
                if (sinceStop.isValid())
                    return;
                sinceStop.start();
                if (way == u"esc") {
                    QTest::keyClick(&form, Qt::Key_Escape);
                } else {
                    form.close();
                }
            };
            // Early the stop comes while the office works (from the event
            // loop); in the middle and at the last envelope as it is reported.
            form.OnRunProgress = [&](qint64 done, qint64) {
                if (point == u"early" && done == 1)
                    QTimer::singleShot(0, &form, stop);
                if ((point == u"middle" && done == Envelopes / 2) || (point == u"last" && done == Envelopes))
                    stop();
            };
            QTimer storeWatch;
            if (point == u"store") {
                QObject::connect(&storeWatch, &QTimer::timeout, [&] {
                    if (StoreUnderWay(dir))
                        stop();
                });
                storeWatch.start(1);
            }
            forms.ClickRun();
            status = form.StatusText();
            stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
            QCOMPARE(errors.Take(), QString());
            QVERIFY2(sinceStop.isValid(), qPrintable(status));
            if (way == u"close")
                QVERIFY(WaitUntil([&] { return !form.isVisible(); }));
            else
                QVERIFY(form.isVisible());
            form.OnRunProgress = {};
        }

        // The status and the file agree, whoever stopped.
        const int onDisk = EnvelopesIn(out);
        const QRegularExpression stopped(
            QStringLiteral("^Остановлено: (\\d+) из %1 конвертов (сохранён|сохранены)").arg(total));
        const QRegularExpressionMatch match = stopped.match(status);
        if (point == u"store" || point == u"last") {
            QVERIFY2(status.startsWith(QStringLiteral("Готово: %1 ").arg(total))
                         || status.startsWith(QStringLiteral("%1 конвертов → ").arg(total)),
                     qPrintable(status));
            QCOMPARE(onDisk, total);
        } else {
            QVERIFY2(match.hasMatch(), qPrintable(status));
            QVERIFY(!exitDone);
            const int saved = match.captured(1).toInt();
            QCOMPARE(onDisk, saved);
            if (point == u"early")
                QVERIFY2(saved >= 1 && saved < total / 2, qPrintable(status));
            else if (way == u"sigterm")
                QVERIFY2(saved > 0 && saved < total, qPrintable(status));
            else
                QCOMPARE(saved, total / 2);   // the envelope the stop came at
        }
        QVERIFY(!StoreUnderWay(dir));
        // Loosely: the office is never far behind, so a stop waits for at
        // most a batch and the store of what is done.
        QVERIFY2(stopMs >= 0 && stopMs < 60000, qPrintable(QStringLiteral("stopped %1 ms after the request").arg(stopMs)));
        qInfo("%s: %s, %lld ms from the stop to the end", qPrintable(QString(QTest::currentDataTag())),
              qPrintable(status), stopMs);
    }

    // A close request, and then the office held (SIGSTOP) while it stores
    // what is done: briefly, and the store lands and is reported; until the
    // program gave up waiting, and the report says nothing was saved: the
    // office, let go on at once, finishes its store while the program still
    // holds the conversation, and nothing of it may land.
    void officeHeldInStoreAfterStop_data()
    {
        QTest::addColumn<int>("holdMs");   // -1: until the run has ended
        QTest::addColumn<bool>("lands");
        QTest::newRow("held briefly") << 300 << true;
        QTest::newRow("held until the program gave up") << -1 << false;
    }
    void officeHeldInStoreAfterStop()
    {
        QFETCH(int, holdMs);
        QFETCH(bool, lands);
        const QString dir = tmp_.filePath(QStringLiteral("held-%1").arg(holdMs));
        QVERIFY(QDir().mkpath(dir));
        const QString out = dir + QStringLiteral("/Конверты.xlsx");
        QString status;
        qint64 pid = -1;
        bool held = false;
        {
            TErrorBoxCatcher errors;
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            TMainForm& form = forms.Form();
            forms.SetPaths(pattern_, addr_, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            pid = office_->Pid();
            QVERIFY(pid > 0);
            form.Excel.RequestTimeout = std::chrono::milliseconds(2000);
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, Envelopes + 2);
            form.OnRunProgress = [&](qint64 done, qint64) {
                if (done == 1)
                    QTimer::singleShot(0, &form, [&] { form.close(); });
            };
            QTimer storeWatch;
            QObject::connect(&storeWatch, &QTimer::timeout, [&] {
                if (held || !StoreUnderWay(dir))
                    return;
                held = SignalProcess(pid, SIGSTOP);
                if (holdMs >= 0)
                    QTimer::singleShot(holdMs, [pid] { SignalProcess(pid, SIGCONT); });
            });
            storeWatch.start(1);
            forms.ClickRun();
            status = form.StatusText();
            SignalProcess(pid, SIGCONT);
            QCOMPARE(errors.Take(), QString());
            // The office, going on, finishes its store into the folder the
            // program gave up on.
            QTest::qWait(3000);
            QVERIFY(WaitUntil([&] { return !form.isVisible(); }, std::chrono::seconds(30)));
            form.OnRunProgress = {};
        }
        SignalProcess(pid, SIGCONT);
        QVERIFY2(held, "the office was not held during the store");
        static const QRegularExpression stopped(
            QStringLiteral("^Остановлено: (\\d+) из %1 конвертов (сохранён|сохранены)").arg(Envelopes));
        const QRegularExpressionMatch match = stopped.match(status);
        QVERIFY2(match.hasMatch(), qPrintable(status));
        const int saved = match.captured(1).toInt();
        QCOMPARE(EnvelopesIn(out), saved);
        if (lands)
            QVERIFY2(saved >= 1, qPrintable(status));
        else
            QCOMPARE(saved, 0);
        QVERIFY(WaitUntil([&] { return !StoreUnderWay(dir); }));
    }

    // A close request while a PDF is made in parts: the book's office waits
    // while the helper offices start and export, which is work, not a
    // frozen office: the PDF lands whole and the job is done. The book's
    // office is held (SIGSTOP) from the cut of its copy, when the close
    // comes, until the PDF is in place, so only the helpers' work can keep
    // the store; theirs is long against the request timeout.
    void closeDuringPdfInParts()
    {
        const QString dir = tmp_.filePath(QStringLiteral("pdf-parts"));
        QVERIFY(QDir().mkpath(dir));
        const QString out = dir + QStringLiteral("/Конверты.pdf");
        TCalcSettings settings = office_->Settings();
        settings.PdfParts = 2;
        settings.PdfPartsFrom = 2;
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(settings));
        TMainForm& form = forms.Form();
        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        const qint64 pid = office_->Pid();
        QVERIFY(pid > 0);
        // Short against the helpers' part, long enough that a pause of
        // all the job's processes for the disk on a loaded machine is not
        // taken for a frozen office.
        form.Excel.RequestTimeout = std::chrono::milliseconds(1500);
        forms.SetCaptions(SampleCaptions);
        const int envelopes = 2000;
        forms.SetRows(2, 3, envelopes + 2);
        // The parts are cut in the program's working folder.
        const auto parts = [] {
            const QDir temp(QDir::tempPath());
            for (const QString& work : temp.entryList({calc::WorkingFolder + QString::number(QCoreApplication::applicationPid()) + u'*'},
                                                      QDir::Dirs))
                if (const QString at = temp.filePath(work + QStringLiteral("/parts")); QFileInfo(at).isDir())
                    return at;
            return QString();
        };
        bool held = false, resumed = false;
        const auto resume = qScopeGuard([&] {
            if (held && !resumed)
                SignalProcess(pid, SIGCONT);
        });
        QTimer storeWatch;
        QObject::connect(&storeWatch, &QTimer::timeout, [&] {
            if (!held) {
                // Cut: the parts are there, the copy is gone.
                const QString at = parts();
                if (!at.isEmpty() && !QDir(at).entryList({QStringLiteral("part-*")}, QDir::Files).isEmpty()
                    && !QFileInfo::exists(at + QStringLiteral("/book.fods")) && SignalProcess(pid, SIGSTOP)) {
                    held = true;
                    form.close();
                }
            } else if (!resumed && QFileInfo::exists(out)) {
                resumed = SignalProcess(pid, SIGCONT);
            }
        });
        storeWatch.start(5);
        forms.ClickRun();
        storeWatch.stop();
        if (held && !resumed)
            resumed = SignalProcess(pid, SIGCONT);
        const QString status = form.StatusText();
        QCOMPARE(errors.Take(), QString());
        QVERIFY2(held, "the book's office was not held while the helpers worked");
        QVERIFY2(status.startsWith(QStringLiteral("Готово: %1 ").arg(envelopes)), qPrintable(status));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {out});
        QVERIFY(info.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(info.readAllStandardOutput()).section(QStringLiteral("Pages:"), 1).section(u'\n', 0, 0).trimmed(),
                 QString::number(envelopes));
        QVERIFY(WaitUntil([&] { return !form.isVisible(); }, std::chrono::seconds(30)));
    }

    // A close request while the helper offices of a PDF in parts are frozen
    // (held): nothing of the job works, so it is given up one request
    // timeout after the close, nothing lands, and the helpers are ended at
    // once rather than waited for.
    void closeWithHelperOfficesFrozen()
    {
        const QString dir = tmp_.filePath(QStringLiteral("pdf-frozen"));
        QVERIFY(QDir().mkpath(dir));
        const QString out = dir + QStringLiteral("/Конверты.pdf");
        TCalcSettings settings = office_->Settings();
        settings.PdfParts = 2;
        settings.PdfPartsFrom = 2;
        // The helpers of this process's PDF, and every one of them held.
        const auto helpers = [] {
            QList<qint64> own;
            for (const qint64 pid : ProcessesWith(QStringLiteral("mailwright_%1_pdf_").arg(getuid()))) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                if (stat.open(QIODevice::ReadOnly)
                    && stat.readAll().split(')').last().trimmed().split(' ').value(1).toLongLong() == QCoreApplication::applicationPid())
                    own << pid;
            }
            return own;
        };
        QSet<qint64> held;
        const auto resume = qScopeGuard([&] {
            for (const qint64 pid : held)
                SignalProcess(pid, SIGCONT);
        });
        {
            TErrorBoxCatcher errors;
            TJobForms forms(MakeCalcChannel(settings));
            TMainForm& form = forms.Form();
            forms.SetPaths(pattern_, addr_, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            form.Excel.RequestTimeout = std::chrono::milliseconds(1000);
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, 100 + 2);
            bool closed = false;
            QTimer helperWatch;
            QObject::connect(&helperWatch, &QTimer::timeout, [&] {
                // A helper started again on its new profile is held too.
                for (const qint64 pid : helpers())
                    if (!held.contains(pid) && SignalProcess(pid, SIGSTOP))
                        held.insert(pid);
                if (!closed && held.size() >= 2) {
                    closed = true;
                    form.close();
                }
            });
            helperWatch.start(5);
            forms.ClickRun();
            helperWatch.stop();
            const QString status = form.StatusText();
            QCOMPARE(errors.Take(), QString());
            QVERIFY2(closed, qPrintable(status));
            QVERIFY2(status.startsWith(QStringLiteral("Остановлено: 0 из 100 ")), qPrintable(status));
            // Ended while still held, long before a frozen helper is given
            // up by itself (its start after a minute, its work after two).
            QVERIFY2(WaitUntil([&] { return helpers().isEmpty(); }, std::chrono::seconds(30)),
                     qPrintable(QStringLiteral("%1 helpers left").arg(helpers().size())));
            QVERIFY(WaitUntil([&] { return !form.isVisible(); }, std::chrono::seconds(30)));
        }
        QVERIFY(!QFileInfo::exists(out));
        QCOMPARE(NamesIn(dir), QStringList());
    }
};

MW_TEST_MAIN(TestJobStops)
#include "tst_job_stops.moc"
