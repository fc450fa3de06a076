// Connect on a real LibreOffice Calc where the output path meets files that
// exist already: the address workbook or the template under another name,
// an earlier output, and an earlier output still open in the office.
#include "E2eJob.h"
#include "XlsReader.h"

#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An office the test starts, as the user starts one: the program's channels
// only reach it, so their end leaves it running with its documents open.
class TOfficeProcess
{
public:
    explicit TOfficeProcess(const TCalcSettings& settings) : pipe_(settings.PipeName), profile_(settings.ProfileDir)
    {
        const QString socket = QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(getuid()).arg(settings.PipeName);
        const QStringList arguments{
            QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(settings.ProfileDir).toString(QUrl::FullyEncoded),
            QStringLiteral("--accept=pipe,name=%1;urp;StarOffice.ComponentContext").arg(settings.PipeName),
            QStringLiteral("--norestore"), QStringLiteral("--nologo"), QStringLiteral("--nodefault"),
            QStringLiteral("--nolockcheck"), QStringLiteral("--headless")};
        // A new profile makes the first start end with 81 (restart wanted).
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            process_.start(settings.Program, arguments);
            ready_ = WaitUntil([&] { return Listening(socket) || process_.state() == QProcess::NotRunning; },
                               std::chrono::seconds(60))
                && process_.state() != QProcess::NotRunning;
        }
    }
    ~TOfficeProcess()
    {
        process_.kill();
        process_.waitForFinished();
        RemoveOfficePipes(pipe_, profile_);
    }
    bool Ready() const { return ready_; }

private:
    // Whether an office takes connections on the socket (a stale one refuses).
    static bool Listening(const QString& socket)
    {
        const QByteArray path = QFile::encodeName(socket);
        sockaddr_un address{};
        if (path.size() >= qsizetype(sizeof address.sun_path))
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), path.size());
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool listening = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        return listening;
    }

    QString pipe_, profile_;
    QProcess process_;
    bool ready_ = false;
};

} // namespace

class TestJobConnect : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    std::unique_ptr<TPrivateOffice> office_;
    QString pattern_, addr_;
    int case_ = 0;

    // A fresh output path of the case.
    QString Out(const QString& name)
    {
        const QString dir = tmp_.filePath(QStringLiteral("case%1").arg(++case_));
        QDir().mkpath(dir);
        return QDir(dir).filePath(name);
    }
    // Where the desktop trash keeps a file moved there (Qt's test mode data folder).
    QString Trashed(const QString& name) const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/") + name;
    }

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
        QVERIFY(Trashed("x").startsWith(tmp_.path()));
        office_ = std::make_unique<TPrivateOffice>();
    }

    void cleanup() { office_->EndAll(); }

    void cleanupTestCase() { office_.reset(); }

    // The address workbook or the template under another name, or a file
    // that is no workbook: refused before the office is even started, and
    // every file stays as it was.
    void outputRefused_data()
    {
        QTest::addColumn<QString>("make");   // "symlink", "hardlink", "text"
        QTest::addColumn<QString>("message");
        QTest::newRow("symbolic link to the addresses") << "symlink" << "это файл адресов";
        QTest::newRow("hard link to the template") << "hardlink" << "это шаблон";
        QTest::newRow("text file") << "text" << "не может быть сохранён";
    }
    void outputRefused()
    {
        QFETCH(QString, make);
        QFETCH(QString, message);
        QString out;
        if (make == u"symlink") {
            out = Out(QStringLiteral("Конверты.xls"));
            QVERIFY(QFile::link(addr_, out));
        } else if (make == u"hardlink") {
            out = Out(QStringLiteral("Конверты.xls"));
            QCOMPARE(::link(QFile::encodeName(pattern_).constData(), QFile::encodeName(out).constData()), 0);
        } else {
            out = Out(QStringLiteral("notes.txt"));
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("заметки");
        }
        const QByteArray addrBefore = Digest(addr_), patternBefore = Digest(pattern_), outBefore = Digest(out);

        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        const QString text = errors.Take();
        QVERIFY2(text.contains(message) && text.contains(out), qPrintable(text));
        QVERIFY(!forms.Form().Excel.Connected());
        QVERIFY(office_->Pids().isEmpty());
        QCOMPARE(Digest(addr_), addrBefore);
        QCOMPARE(Digest(pattern_), patternBefore);
        QCOMPARE(Digest(out), outBefore);
    }

    // An earlier file at the output path stays there, whole, until a run
    // stores its envelopes; then it goes to the trash, from which it is
    // restored to its path.
    void earlierOutputToTrash()
    {
        const QString out = Out(QStringLiteral("Старые конверты.xls"));
        QVERIFY(QFile::copy(addr_, out));
        const QByteArray earlier = Digest(out);
        TErrorBoxCatcher errors;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            forms.SetPaths(pattern_, addr_, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            QCOMPARE(Digest(out), earlier);
            QVERIFY(!QFileInfo::exists(Trashed(QStringLiteral("Старые конверты.xls"))));
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, 4);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
            QVERIFY2(forms.Form().StatusText().endsWith(QStringLiteral("Прежний выходной файл перемещён в корзину.")),
                     qPrintable(forms.Form().StatusText()));
        }
        QCOMPARE(Digest(Trashed(QStringLiteral("Старые конверты.xls"))), earlier);
        QFile info(Trashed(QStringLiteral("Старые конверты.xls")).replace(QStringLiteral("/files/"), QStringLiteral("/info/"))
                   + QStringLiteral(".trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path=" + QUrl::toPercentEncoding(out, "/") + '\n'));
        TXlsReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(output.RowCount(), 2 * Block);
        QCOMPARE(output.Text(1, 1), QStringLiteral("От кого"));
        QCOMPARE(output.Text(6, 6), QStringLiteral("Иванов, Иван, Петрович"));
        // Nothing of the job stays in the output's folder.
        QCOMPARE(QFileInfo(out).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Старые конверты.xls")});
    }

    // A second start while the office of the first one still holds the
    // output open: an unmodified copy is closed and the job goes on; one
    // with unsaved changes stops the connect and nothing is removed.
    void secondStartWithOutputOpen_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::newRow("saved") << false;
        QTest::newRow("unsaved changes") << true;
    }
    void secondStartWithOutputOpen()
    {
        QFETCH(bool, modified);
        // The office both starts reach and neither ends, as one with windows.
        TOfficeProcess keeper(office_->Settings());
        QVERIFY(keeper.Ready());
        // A name of each case's own: the trash keeps every case's files.
        const QString name = modified ? QStringLiteral("Черновик.xls") : QStringLiteral("Конверты.xls");
        const QString out = Out(name);
        TErrorBoxCatcher errors;
        {
            TJobForms first(MakeCalcChannel(office_->Settings()));
            first.SetPaths(pattern_, addr_, out);
            first.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            first.SetCaptions(SampleCaptions);
            first.SetRows(2, 3, 4);
            first.ClickRun();
            QCOMPARE(errors.Take(), QString());
            if (modified) {
                TExcel& excel = first.Form().Excel;
                excel.Exec(QStringLiteral("[ACTIVATE(\"Черновик\")]"));
                excel.Wait();
                excel.PutStr(1, 1, QStringLiteral("правка"));
                excel.Wait();
                QCOMPARE(excel.GetCell(1, 1), QStringLiteral("правка"));
            }
        }
        const QByteArray firstOutput = Digest(out);
        QVERIFY(!firstOutput.isEmpty());

        TJobForms second(MakeCalcChannel(office_->Settings()));
        second.SetPaths(pattern_, addr_, out);
        second.ClickConnect();
        if (modified) {
            QCOMPARE(errors.Take(), QStringLiteral("Выходной файл «%1» открыт в LibreOffice Calc и содержит "
                                                   "несохранённые изменения. Сохраните или закройте его.")
                                        .arg(out));
            QCOMPARE(Digest(out), firstOutput);
            QVERIFY(!QFileInfo::exists(Trashed(name)));
            return;
        }
        QCOMPARE(errors.Take(), QString());
        QCOMPARE(Digest(out), firstOutput);
        second.SetCaptions(SampleCaptions);
        second.SetRows(2, 5, 5);
        second.ClickRun();
        QCOMPARE(errors.Take(), QString());
        QCOMPARE(Digest(Trashed(name)), firstOutput);
        TXlsReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(output.RowCount(), 13);
        QCOMPARE(output.Text(1, 2), QStringLiteral("ООО «Бриндлком»"));
    }

    // An office with windows started for a connect whose address workbook
    // does not open shows no window that the user could close: the link
    // ends it instead of asking for that, and the next press starts over.
    void windowlessOfficeAfterFailedOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("text named .xls") << QStringLiteral("Заметки.xls") << QByteArray("Просто текст, не книга.\n")
                                         << QStringLiteral("не является рабочей книгой");
        // "Имя,Город" and a row, in windows-1251.
        QTest::newRow("CSV not in UTF-8") << QStringLiteral("Адреса-1251.csv")
                                          << QByteArray("\xC8\xEC\xFF,\xC3\xEE\xF0\xEE\xE4\n\xC8\xE2\xE0\xED\xEE\xE2,\xCC\xEE\xF1\xEA\xE2\xE0\n")
                                          << QStringLiteral("не в кодировке UTF-8");
    }
    void windowlessOfficeAfterFailedOpen()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString notes = Out(name);
        {
            QFile text(notes);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(content);
        }
        const QString out = Out(QStringLiteral("Конверты.xls"));
        const TWindowedOffice windowed(*office_);
        const TCalcSettings& settings = windowed.Settings();
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(settings));
        forms.SetPaths(pattern_, notes, out);
        forms.ClickConnect();
        const QString message = errors.Take();
        QVERIFY2(message.contains(notes) && message.contains(reason) && !message.contains(QStringLiteral("закройте LibreOffice Calc")),
                 qPrintable(message));
        QVERIFY(!forms.Form().Excel.Connected());
        QVERIFY(WaitUntil([&] { return ProcessesWith(settings.PipeName).isEmpty(); }));

        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        QVERIFY(forms.Form().Excel.Connected());
        QVERIFY(!QFileInfo::exists(out));   // written by a run
    }
};

MW_TEST_MAIN(TestJobConnect)
#include "tst_job_connect.moc"
