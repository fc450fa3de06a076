// The program's command line, run as a user runs it: the built program in a
// process of its own. The batch run does the sample job on a headless office
// of its own; its output is read back with the independent reader.
#include "E2eJob.h"
#include "SheetLayout.h"
#include "XlsReader.h"
#include "ProgramRun.h"

#include "job/OutputFile.h"

#include "mapping/FieldColumns.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using TResult = TProgramResult;

// A batch run in a process group of its own (as a shell starts a foreground
// job) whose standard error is a pipe of one page, filled so that the run's
// first line there (a progress line) fits and a second one does not: the run
// then waits in that write until the test reads on. A signal sent while it is
// held reaches it at a known point, long before its end, however busy the
// machine is.
class THeldRun
{
public:
    // Room left in the pipe: one progress line, not two.
    static constexpr qsizetype Room = 48;

    THeldRun(const QString& program, const QStringList& arguments, QProcessEnvironment env)
    {
        // Qt's word on a missing runtime folder would be the first line
        // (QTemporaryDir makes a folder of the user's only).
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        const long page = sysconf(_SC_PAGESIZE);
        if (::pipe2(pipe_, O_CLOEXEC) != 0 || ::fcntl(pipe_[0], F_SETPIPE_SZ, int(page)) != page)
            return;
        filler_ = page - Room;
        const QByteArray filler(filler_, '\0');
        if (::write(pipe_[1], filler.constData(), size_t(filler.size())) != filler.size())
            return;
        ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(QProcess::nullDevice());
        const int err = pipe_[1];
        process_.setChildProcessModifier([err] {
            setpgid(0, 0);
            dup2(err, STDERR_FILENO);
        });
        process_.start(program, arguments);
        ::close(pipe_[1]);   // the run holds its own copy
        pipe_[1] = -1;
        started_ = process_.waitForStarted(10000);
    }
    ~THeldRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        for (const int end : pipe_)
            if (end >= 0)
                ::close(end);
    }
    THeldRun(const THeldRun&) = delete;
    THeldRun& operator=(const THeldRun&) = delete;

    qint64 Pid() const { return process_.processId(); }

    // Until the run's first line is in the pipe. False when the run ended
    // first or its first line is longer (it is then read for the message).
    bool WaitHeld()
    {
        const bool held = started_ && WaitUntil([&] {
            int queued = 0;
            return (::ioctl(pipe_[0], FIONREAD, &queued) == 0 && queued > filler_)
                || process_.state() == QProcess::NotRunning;
        }, std::chrono::seconds(120)) && process_.state() != QProcess::NotRunning;
        if (!held)
            Finish(std::chrono::seconds(5));
        return held;
    }

    // Sends sig to the run's process group (Ctrl+C at a terminal) or to the
    // run alone, and waits until the run has taken it: a second signal sent
    // earlier would merge with this one.
    bool Signal(int sig, bool group)
    {
        const pid_t pid = pid_t(Pid());
        if (::kill(group ? -pid : pid, sig) != 0)
            return false;
        return WaitUntil([&] { return !Pending(pid, sig) || process_.state() == QProcess::NotRunning; });
    }

    // Lets the run go on, reading its standard error until it ends.
    bool Finish(std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        const bool ended = WaitUntil([&] {
            Read();
            return process_.state() == QProcess::NotRunning || process_.waitForFinished(10);
        }, timeout);
        Read();
        return ended;
    }

    // What the run wrote to standard error, as far as read.
    QString Err() const { return QString::fromUtf8(err_); }
    QProcess& Process() { return process_; }

private:
public:
    // Whether the run has a handler for sig (the kernel's mask of caught signals).
    bool Caught(int sig) const { return InMask(pid_t(process_.processId()), "SigCgt:", sig); }

private:
    static bool Pending(pid_t pid, int sig) { return InMask(pid, "ShdPnd:", sig); }

    static bool InMask(pid_t pid, const QByteArray& field, int sig)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return (line.mid(field.size()).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }

    void Read()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) {
            const qsizetype skip = qMin<qsizetype>(filler_ - skipped_, n);
            skipped_ += skip;
            err_.append(buffer + skip, n - skip);
        }
    }

    QTemporaryDir runtime_;
    int pipe_[2] = {-1, -1};
    qsizetype filler_ = 0, skipped_ = 0;
    bool started_ = false;
    QProcess process_;
    QByteArray err_;
};

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString program_;

    // The user's settings, cache and temporary folders stay untouched.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), tmp_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp_.filePath(QStringLiteral("data")));   // the trash
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));   // the batch needs no display of its own
        return env;
    }

    // changes: variables set for the run; an empty value removes one.
    TResult Run(const QStringList& arguments, const QString& dir = {}, const QHash<QString, QString>& changes = {})
    {
        QProcessEnvironment env = Environment();
        for (auto change = changes.begin(); change != changes.end(); ++change) {
            if (change.value().isEmpty())
                env.remove(change.key());
            else
                env.insert(change.key(), change.value());
        }
        return RunProgram(program_, arguments, env, dir);
    }

    // A folder with the sample workbooks and a settings file of the window's
    // format naming them, with the stored rows given.
    QString SampleJob(const QString& name, const QString& rows)
    {
        const QString dir = tmp_.filePath(name);
        QDir().mkpath(dir);
        const QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
        for (const QString& file : {QStringLiteral("Адреса.xls"), QStringLiteral("Шаблон конверта.xls")})
            if (!QFile::copy(samples + u'/' + file, dir + u'/' + file))
                return {};
        QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Pattern"), dir + QStringLiteral("/Шаблон конверта.xls"));
        ini.setValue(QStringLiteral("Addr"), dir + QStringLiteral("/Адреса.xls"));
        ini.setValue(QStringLiteral("Out"), dir + QStringLiteral("/Конверты.xls"));
        const QStringList numbers = rows.split(u' ');
        ini.setValue(QStringLiteral("SNumbRow"), numbers.value(0));
        ini.setValue(QStringLiteral("CntBeg"), numbers.value(1));
        ini.setValue(QStringLiteral("CntEnd"), numbers.value(2));
        for (int i = 0; i < 11; ++i)
            ini.setValue(QStringLiteral("Lab%1").arg(i + 1), SampleCaptions[i]);
        ini.sync();
        return dir;
    }

    static QString Field(const TSheetReader& addresses, int row, int field)
    {
        return ComposedField(SampleCaptions[field].split(u','), [&](const QString& letters) {
            return addresses.Text(row, ColumnNumber(letters));
        });
    }

    static QByteArray Bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        program_ = qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright");
        QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_));
    }

    // --help and --version answer on standard output and exit 0; a mistake
    // is told on standard error with a pointer to --help and exits 2.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("Использование: mailwright [ПАРАМЕТР]...\n") << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("mailwright (Mailwright) ") << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                        << QStringLiteral("mailwright: неизвестный параметр «--bogus»\n"
                                                          "Подробнее: mailwright --help\n");
        QTest::newRow("row not a number") << QStringList{QStringLiteral("--run"), QStringLiteral("--from"), QStringLiteral("x")}
                                          << 2 << QString()
                                          << QStringLiteral("mailwright: --from: «x» не номер строки\n");
        QTest::newRow("row zero") << QStringList{QStringLiteral("--run"), QStringLiteral("--to=0")} << 2 << QString()
                                  << QStringLiteral("mailwright: --to: «0» не номер строки\n");
        QTest::newRow("missing value") << QStringList{QStringLiteral("--run"), QStringLiteral("--settings")} << 2
                                       << QString()
                                       << QStringLiteral("mailwright: у параметра «--settings» нет значения\n"
                                                         "Подробнее: mailwright --help\n");
        QTest::newRow("value of a switch") << QStringList{QStringLiteral("--run=yes")} << 2 << QString()
                                           << QStringLiteral("mailwright: параметр «--run» не принимает значения\n");
        QTest::newRow("argument") << QStringList{QStringLiteral("job.ini")} << 2 << QString()
                                  << QStringLiteral("mailwright: лишний аргумент «job.ini»\n");
        QTest::newRow("rows without run") << QStringList{QStringLiteral("--from"), QStringLiteral("3")} << 2
                                          << QString() << QStringLiteral("только вместе с --run");
        QTest::newRow("row list and range") << QStringList{QStringLiteral("--run"), QStringLiteral("--rows=3-5"),
                                                           QStringLiteral("--to=9")}
                                            << 2 << QString()
                                            << QStringLiteral("mailwright: --rows действует вместо --from и --to");
        QTest::newRow("row list downwards") << QStringList{QStringLiteral("--run"), QStringLiteral("--rows"),
                                                           QStringLiteral("3,40-5")}
                                            << 2 << QString()
                                            << QStringLiteral("mailwright: --rows: Список строк «3,40-5»: «40-5» — "
                                                              "первая строка больше последней.\n");
        QTest::newRow("row list without run") << QStringList{QStringLiteral("--rows=3")} << 2 << QString()
                                              << QStringLiteral("--rows и --sort действуют только вместе с --run");
        QTest::newRow("unknown order") << QStringList{QStringLiteral("--check"), QStringLiteral("--sort=name")} << 2
                                       << QString()
                                       << QStringLiteral("mailwright: --sort: «name» — не порядок (postcode или list)\n");
    }
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const TResult result = Run(arguments);
        QCOMPARE(result.ExitCode, exitCode);
        if (out.isEmpty())
            QCOMPARE(result.Out, QString());
        else
            QVERIFY2(result.Out.startsWith(out), qPrintable(result.Out));
        if (err.isEmpty())
            QCOMPARE(result.Err, QString());
        else
            QVERIFY2(result.Err.contains(err), qPrintable(result.Err));
    }

    void helpNamesEveryOption()
    {
        const TResult result = Run({QStringLiteral("--help")});
        for (const char* option : {"--run", "--settings", "--from", "--to", "--rows", "--sort", "--sender", "--help",
                                   "--version"})
            QVERIFY2(result.Out.contains(QLatin1String(option)), option);
    }

    // The sample job without a window: the rows on the command line win over
    // the stored ones; the output holds what the window's run writes; the
    // office of the run is gone afterwards and the settings are unchanged.
    void sampleJob()
    {
        const QString dir = SampleJob(QStringLiteral("sample"), QStringLiteral("5 7 8"));
        QVERIFY(!dir.isEmpty());
        const QByteArray settings = Bytes(dir + QStringLiteral("/job.ini"));
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini"),
                                    QStringLiteral("--sender"), QStringLiteral("2"), QStringLiteral("--from"),
                                    QStringLiteral("3"), QStringLiteral("--to"), QStringLiteral("25")},
                                   dir);
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        const QString out = dir + QStringLiteral("/Конверты.xls");
        QCOMPARE(result.Out, QStringLiteral("23 конверта → %1\n").arg(out));

        // Progress: not a terminal, so one line per tenth, the last at the end.
        QStringList progress;
        for (const QString& line : result.Err.split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(u"Конверт "))
                progress << line;
        QVERIFY2(!progress.isEmpty() && progress.size() <= 10, qPrintable(progress.join(u'|')));
        QCOMPARE(progress.last(), QStringLiteral("Конверт 23 из 23"));

        const TXlsReader addresses(dir + QStringLiteral("/Адреса.xls"));
        const TXlsReader envelopes(out);
        QVERIFY2(addresses.Ok(), qPrintable(addresses.Error()));
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(envelopes.Text(1 + SenderCells[i][0], SenderCells[i][1]), Field(addresses, 2, i));
        for (int k = 0; k < 23; ++k)
            for (int i = 0; i < 7; ++i)
                QCOMPARE(envelopes.Text(k * Block + 1 + RecipientCells[i][0], RecipientCells[i][1]),
                         Field(addresses, 3 + k, 4 + i));
        QCOMPARE(envelopes.Text(23 * Block + 1 + RecipientCells[0][0], RecipientCells[0][1]), QString());
        QVERIFY(!Field(addresses, 3, 4).isEmpty());

        QCOMPARE(Bytes(dir + QStringLiteral("/job.ini")), settings);
        QVERIFY2(ProcessesWith(QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(result.Pid)).isEmpty(), "the run's office is still running");
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.~lock.Конверты.xls#")));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.~lock.Адреса.xls#")));
    }

    // A list of rows makes its envelopes in its order, postcode order sorts
    // them (the list's order among equal postcodes); the stored list gives
    // way to the command line's; --check counts rows, not envelopes.
    void rowListAndOrder()
    {
        const QString dir = SampleJob(QStringLiteral("row-list"), QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        {
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Rows"), QStringLiteral("3-4"));
        }
        const QString ini = dir + QStringLiteral("/job.ini");
        const TXlsReader addresses(dir + QStringLiteral("/Адреса.xls"));
        QVERIFY2(addresses.Ok(), qPrintable(addresses.Error()));
        const QList<int> list{9, 3, 5, 4, 12, 7, 6};
        const QStringList arguments{QStringLiteral("--run"), QStringLiteral("--settings"), ini, QStringLiteral("--rows"),
                                    QStringLiteral("9, 3, 5, 4, 12, 7 - 7, 6")};
        for (const bool byPostcode : {false, true}) {
            QList<int> order = list;
            if (byPostcode)
                std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                    const QString x = Field(addresses, a, 10), y = Field(addresses, b, 10);
                    return !x.isEmpty() && (y.isEmpty() || x < y);
                });
            const TResult result =
                Run(arguments + (byPostcode ? QStringList{QStringLiteral("--sort"), QStringLiteral("postcode")}
                                            : QStringList()),
                    dir);
            QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
            QCOMPARE(result.Out, QStringLiteral("7 конвертов → %1/Конверты.xls\n").arg(dir));
            const TXlsReader envelopes(dir + QStringLiteral("/Конверты.xls"));
            QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
            QStringList made, expected;
            for (int k = 0; k < order.size(); ++k) {
                made << envelopes.Text(k * Block + 1 + RecipientCells[0][0], RecipientCells[0][1]);
                expected << Field(addresses, order[k], 4);
            }
            QCOMPARE(made, expected);
            if (byPostcode)
                QVERIFY(order != list);   // the sample's postcodes do reorder these rows
        }

        const TResult check = Run({QStringLiteral("--check"), QStringLiteral("--settings"), ini}, dir);
        QVERIFY2(check.ExitCode == 0, qPrintable(check.Err));
        QVERIFY2(check.Err.contains(QStringLiteral("Проверка: строка 2 из 2")), qPrintable(check.Err));
        QVERIFY2(!check.Err.contains(QStringLiteral("Конверт ")), qPrintable(check.Err));
        QCOMPARE(check.Out.section(u',', 0, 0), QStringLiteral("Проверено строк: 2"));
    }

    // Field choices from the settings file: the name by spaces, the street
    // with "д." and "кв." only before a house and flat there are, and a
    // sender typed into the template once, which every envelope carries.
    void fieldChoices()
    {
        const QString dir = SampleJob(QStringLiteral("choices"), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        const QString pattern = dir + QStringLiteral("/Бланк.fods");
        QList<QStringList> block(13);
        block[0] = QStringList{QStringLiteral("От кого"), QStringLiteral("ИП Кузнецова А. В.")};
        block[1] = QStringList{QString(), QStringLiteral("ул. Садовая, 5")};
        block[3] = QStringList{QString(), QString(), QStringLiteral("125009")};
        block[11] = QStringList{QString(), QString(), QString(), QString(), QStringLiteral("из бланка")};
        QString error;
        QVERIFY2(WriteFods(pattern, block, &error), qPrintable(error));
        {
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Pattern"), pattern);
            for (const char* field : {"Lab1Text", "Lab2Text", "Lab3Text", "Lab4Text", "Lab11Text"})
                ini.setValue(QLatin1String(field), QStringLiteral("template"));
            ini.setValue(QStringLiteral("Lab5Join"), QStringLiteral("space"));
            ini.setValue(QStringLiteral("Lab7Before2"), QStringLiteral("д. "));
            ini.setValue(QStringLiteral("Lab7Before3"), QStringLiteral("кв. "));
        }
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));

        const TXlsReader envelopes(dir + QStringLiteral("/Конверты.xls"));
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        const QStringList names{QStringLiteral("Иванов Иван Петрович"), QStringLiteral("Петрова Мария Сергеевна"),
                                QStringLiteral("Сидоров Алексей")};
        const QStringList streets{QStringLiteral("ул. Ленина, д. 15, кв. 42"), QStringLiteral("пр. Мира, д. 3/1, кв. 7"),
                                  QStringLiteral("ул. Гагарина, д. 8")};   // his flat is "Нет"
        for (int k = 0; k < 3; ++k) {
            const int b = 1 + k * Block;
            QCOMPARE(envelopes.Text(b + 5, 6), names[k]);
            QCOMPARE(envelopes.Text(b + 7, 6), streets[k]);
            QCOMPARE(envelopes.Text(b, 2), QStringLiteral("ИП Кузнецова А. В."));
            QCOMPARE(envelopes.Text(b + 1, 2), QStringLiteral("ул. Садовая, 5"));
            QCOMPARE(envelopes.Text(b + 2, 2), QString());
            QCOMPARE(envelopes.Text(b + 3, 3), QStringLiteral("125009"));
            QCOMPARE(envelopes.Text(b + 11, 5), QStringLiteral("из бланка"));
        }
    }

    // Runs at once from one template, as several users' jobs take it: an
    // .xlsx with a print range of its own, open elsewhere (so each office
    // reads it read-only and takes its output up again from the stored
    // file). A run has more blocks than the page-break threads take
    // together, its template's page would hold two blocks: every file has one
    // print range over all blocks and a manual break above each block after
    // the first.
    void parallelRunsPrintEveryBlock()
    {
        constexpr int Envelopes = 70;
        const QStringList outputs{QStringLiteral("Конверты.xlsx"), QStringLiteral("Конверты.ods"), QStringLiteral("Конверты.xlsx")};
        // Rows of 0.77 cm: a block is 10 cm, two fit on the default A4 page.
        QString rows;
        for (int r = 1; r <= Block; ++r)
            rows += QStringLiteral("<table:table-row table:style-name=\"ro\"><table:table-cell office:value-type=\"string\"><text:p>%1"
                                   "</text:p></table:table-cell><table:table-cell table:number-columns-repeated=\"5\"/>%2</table:table-row>\n")
                        .arg(r)
                        .arg(r == 1 ? QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>за полями</text:p></table:table-cell>")
                                    : QString());
        const QString shared = tmp_.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QFile fods(shared + QStringLiteral("/Два на странице.fods"));
        QVERIFY(fods.open(QIODevice::WriteOnly));
        fods.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles><style:style style:name="ro" style:family="table-row"><style:table-row-properties style:row-height="0.77cm"
 style:use-optimal-row-height="false"/></style:style></office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Конверт" table:print-ranges="Конверт.A1:Конверт.F13">
%1</table:table></office:spreadsheet></office:body></office:document>
)").arg(rows).toUtf8());
        fods.close();
        QString error;
        QVERIFY2(ConvertWorkbook({fods.fileName()}, QStringLiteral("xlsx"), shared, tmp_.filePath(QStringLiteral("convert-profile")), &error),
                 qPrintable(error));
        const QString pattern = shared + QStringLiteral("/Два на странице.xlsx");
        QFile lock(shared + QStringLiteral("/.~lock.Два на странице.xlsx#"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("Someone Else,otherhost,someone," + QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm").toUtf8()
                   + ",file:///home/someone/.config/libreoffice/4;");
        lock.close();

        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList paths;
        for (int i = 0; i < outputs.size(); ++i) {
            const QString dir = SampleJob(QStringLiteral("parallel%1").arg(i), QStringLiteral("2 3 %1").arg(2 + Envelopes));
            QVERIFY(!dir.isEmpty());
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Pattern"), pattern);
            ini.setValue(QStringLiteral("Out"), dir + u'/' + outputs[i]);
            ini.sync();
            paths << dir + u'/' + outputs[i];
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(Environment());
            runs.back()->setWorkingDirectory(dir);
            runs.back()->start(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        }
        QList<int> starts;
        for (int k = 1; k < Envelopes; ++k)
            starts << 1 + k * Block;
        for (int i = 0; i < outputs.size(); ++i) {
            QProcess& run = *runs[i];
            QVERIFY2(run.waitForFinished(300000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     run.readAllStandardError().constData());
            const TPrintLayout layout = ReadPrintLayout(paths[i], &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(layout.PrintRanges, QStringList{QStringLiteral("A1:F%1").arg(Envelopes * Block)});
            QCOMPARE(layout.PageStarts, starts);
        }
    }

    // A job that cannot be done exits 1 with the error box's text, and the
    // stored rows are used when none are given.
    void failures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("err");
        QTest::newRow("no address workbook") << QStringLiteral("Addr=") << QStringLiteral("книга адресов");
        QTest::newRow("address workbook missing")
            << QStringLiteral("Addr=/nowhere/Адреса.xls") << QStringLiteral("/nowhere/Адреса.xls");
        QTest::newRow("rows not numbers") << QStringLiteral("CntEnd=двадцать") << QStringLiteral("«двадцать»");
        QTest::newRow("xls too small")
            << QStringLiteral("CntEnd=6000") << QStringLiteral("Выберите выходной файл .xlsx или .ods.");
    }
    void failures()
    {
        QFETCH(QString, change);
        QFETCH(QString, err);
        const QString dir = SampleJob(QStringLiteral("fail-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'),
                                      QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        {
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            const QString name = change.section(u'=', 0, 0);
            const QString value = change.section(u'=', 1);
            ini.setValue(name, value);
            if (name == u"Addr")   // as the files dialog leaves it: the book follows the path
                ini.setValue(name, value);
        }
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        QCOMPARE(result.ExitCode, 1);
        QCOMPARE(result.Out, QString());
        QVERIFY2(result.Err.contains(err), qPrintable(result.Err));
        // Found before the connect would have made the output.
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Конверты.xls")));
        QVERIFY2(ProcessesWith(QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(result.Pid)).isEmpty(), "the run's office is still running");
    }

    // The .xls sheet holds 5,041 blocks of 13 rows. The longest job that
    // fits is made; one envelope more is refused before the connect, so an
    // earlier output stays where it is, unchanged.
    void xlsLimitBoundary_data()
    {
        QTest::addColumn<int>("last");
        QTest::addColumn<bool>("fits");
        QTest::newRow("5041 envelopes") << 5043 << true;
        QTest::newRow("5042 envelopes") << 5044 << false;
    }
    void xlsLimitBoundary()
    {
        QFETCH(int, last);
        QFETCH(bool, fits);
        const QString dir = SampleJob(QStringLiteral("limit-%1").arg(last), QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        const QString out = dir + QStringLiteral("/Конверты.xls");
        QVERIFY(QFile::copy(dir + QStringLiteral("/Адреса.xls"), out));
        const QByteArray earlier = Digest(out);
        const QString trash = dir + QStringLiteral("/data");
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini"),
                                    QStringLiteral("--from"), QStringLiteral("3"), QStringLiteral("--to"), QString::number(last)},
                                   dir, {{QStringLiteral("XDG_DATA_HOME"), trash}});
        if (!fits) {
            QVERIFY2(result.ExitCode == 1, qPrintable(result.Err));
            QVERIFY2(result.Err.contains(QStringLiteral("Выберите выходной файл .xlsx или .ods.")), qPrintable(result.Err));
            QCOMPARE(Digest(out), earlier);
            QVERIFY(!QFileInfo::exists(trash + QStringLiteral("/Trash/files/Конверты.xls")));
            return;
        }
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QCOMPARE(Digest(trash + QStringLiteral("/Trash/files/Конверты.xls")), earlier);
        const TXlsReader envelopes(out);
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        QCOMPARE(envelopes.RowCount() / Block, 5041);
        const TXlsReader addresses(dir + QStringLiteral("/Адреса.xls"));
        QCOMPARE(envelopes.Text(1 + RecipientCells[0][0], RecipientCells[0][1]), Field(addresses, 3, 4));
    }

    // A termination request, or Ctrl+C, which a terminal sends to the whole
    // process group, stops the run after the current envelope, as Esc does in
    // the window: what is done is saved, and the exit says so.
    void stopSavesWhatIsDone_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("termination request") << false;
        QTest::newRow("Ctrl+C to the process group") << true;
    }
    void stopSavesWhatIsDone()
    {
        QFETCH(bool, interrupt);
        const QString dir = SampleJob(QStringLiteral("stop-%1").arg(interrupt), QStringLiteral("2 3 5002"));
        QVERIFY(!dir.isEmpty());
        THeldRun run(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, Environment());
        QVERIFY2(run.WaitHeld(), qPrintable(run.Err()));
        const qint64 pid = run.Pid();
        QVERIFY(run.Signal(interrupt ? SIGINT : SIGTERM, interrupt));
        QVERIFY2(run.Finish(), qPrintable(run.Err()));
        const QString err = run.Err();
        QVERIFY2(err.startsWith(u"Конверт "), qPrintable(err));
        QCOMPARE(run.Process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.Process().exitCode() == 1, qPrintable(err));
        static const QRegularExpression stopped(QStringLiteral("Остановлено: (\\d+) из 5000 конвертов (сохранён|сохранены)\n$"));
        const QRegularExpressionMatch match = stopped.match(err);
        QVERIFY2(match.hasMatch(), qPrintable(err));
        const int saved = match.captured(1).toInt();
        QVERIFY2(saved > 0 && saved < 5000, qPrintable(err));

        const TXlsReader envelopes(dir + QStringLiteral("/Конверты.xls"));
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        const TXlsReader addresses(dir + QStringLiteral("/Адреса.xls"));
        QCOMPARE(envelopes.Text(1 + RecipientCells[0][0], RecipientCells[0][1]), Field(addresses, 3, 4));
        QVERIFY2(envelopes.RowCount() <= saved * Block, qPrintable(QString::number(envelopes.RowCount())));
        QVERIFY2(ProcessesWith(QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(pid)).isEmpty(),
                 "the run's office is still running");
    }

    // A second Ctrl+C ends a run that does not stop at once (the office
    // ends with it): the program dies by the signal.
    void secondInterruptEnds()
    {
        const QString dir = SampleJob(QStringLiteral("stop-twice"), QStringLiteral("2 3 5002"));
        QVERIFY(!dir.isEmpty());
        THeldRun run(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, Environment());
        QVERIFY2(run.WaitHeld(), qPrintable(run.Err()));
        const qint64 pid = run.Pid();
        QVERIFY(run.Signal(SIGINT, true));
        // The first one's handler may still be running: a moment for it to
        // restore the default action.
        QVERIFY(WaitUntil([&] { return !run.Caught(SIGINT); }, std::chrono::seconds(10)));
        QVERIFY(run.Signal(SIGINT, true));
        QVERIFY2(run.Finish(std::chrono::seconds(20)), qPrintable(run.Err()));
        QVERIFY2(run.Process().exitStatus() == QProcess::CrashExit && run.Process().exitCode() == SIGINT,
                 qPrintable(QStringLiteral("exit %1\n").arg(run.Process().exitCode()) + run.Err()));
        QVERIFY(WaitUntil([&] { return ProcessesWith(QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(pid)).isEmpty(); }));
    }

    // A settings file that the user may read but not write (a mailing's
    // shared settings) is read: the batch run never writes it.
    void readOnlySettingsFile()
    {
        const QString dir = SampleJob(QStringLiteral("read-only"), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        const QString ini = dir + QStringLiteral("/job.ini");
        const QByteArray settings = Bytes(ini);
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QString program = program_;
        QStringList arguments{QStringLiteral("--run"), QStringLiteral("--settings"), ini};
        if (geteuid() == 0) {
            // Root may write any file: the run is made as a user who may not.
            QVERIFY(QFile::setPermissions(tmp_.path(), all & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther)));
            QVERIFY(QFile::setPermissions(dir, all));
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), program_} + arguments;
            program = QStringLiteral("setpriv");
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR", "HOME"})
            env.insert(QLatin1String(name), dir);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
        process.start(program, arguments);
        QVERIFY(process.waitForStarted(10000));
        const qint64 pid = process.processId();
        QVERIFY(process.waitForFinished(240000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 0, qPrintable(err));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 QStringLiteral("3 конверта → %1/Конверты.xls\n").arg(dir));
        QCOMPARE(Bytes(ini), settings);
        const uid_t user = geteuid() == 0 ? 65534 : getuid();
        QVERIFY2(ProcessesWith(QStringLiteral("mailwright_%1_%2_").arg(user).arg(pid)).isEmpty(), "the run's office is still running");
    }

    // As cron starts it: no locale in the environment at all. The office
    // still opens and writes files whose names are not ASCII.
    void withoutLocale()
    {
        const QString dir = SampleJob(QStringLiteral("без-локали"), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        QHash<QString, QString> none;
        for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "XDG_RUNTIME_DIR"})
            none.insert(QLatin1String(name), QString());
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, dir, none);
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        // Nothing on standard error but the program's own lines: progress,
        // the saving phase, the final status and the address remarks (no
        // word of Qt's on a missing runtime folder).
        for (const QString& line : result.Err.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(u"Конверт ") || line.startsWith(u"Сохранение: ") || line.startsWith(u"Готово: ")
                         || line.startsWith(u"строка "),
                     qPrintable(result.Err));
        const TXlsReader envelopes(dir + QStringLiteral("/Конверты.xls"));
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        const TXlsReader addresses(dir + QStringLiteral("/Адреса.xls"));
        QCOMPARE(envelopes.Text(2 * Block + 1 + RecipientCells[0][0], RecipientCells[0][1]), Field(addresses, 5, 4));
    }

    // An office that cannot be started: the error box's lines are lines on
    // standard error too (the box's carriage return would make a terminal
    // write the program's name over the message).
    void officeNotStarted()
    {
        const QString dir = SampleJob(QStringLiteral("no-office"), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        // No profile can be made below a file, not even by root.
        const QString cache = dir + QStringLiteral("/cache-is-a-file");
        QFile file(cache);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, dir,
                                   {{QStringLiteral("XDG_CACHE_HOME"), cache}});
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Err.contains(QStringLiteral("Excel cannot be lunched\n")), qPrintable(result.Err));
        QVERIFY2(!result.Err.contains(u'\r'), qPrintable(result.Err));
    }

    // A run killed mid-job (SIGKILL: nothing of it runs any more) takes its
    // office with it: no process on its pipe, no lock file beside the user's
    // files and no socket of its pipe stay. Its working copy goes with the
    // next run, unless it was saved since the killed run wrote it (as a
    // user's save in an office with windows writes it).
    void killedRunLeavesNothing_data()
    {
        QTest::addColumn<bool>("savedSince");
        QTest::newRow("as the run left it") << false;
        QTest::newRow("its working copy saved since") << true;
    }
    void killedRunLeavesNothing()
    {
        QFETCH(bool, savedSince);
        const QString dir = SampleJob(savedSince ? QStringLiteral("killed-saved") : QStringLiteral("killed"), QStringLiteral("2 3 5002"));
        QVERIFY(!dir.isEmpty());
        THeldRun run(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, Environment());
        QVERIFY2(run.WaitHeld(), qPrintable(run.Err()));
        const qint64 killed = run.Pid();
        const QString pipe = QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(killed);
        QVERIFY(!ProcessesWith(pipe).isEmpty());
        // The office holds the address workbook open; the output is only
        // written by the run's store, through a folder of its own.
        QVERIFY(QFile::exists(dir + QStringLiteral("/.~lock.Адреса.xls#")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/.~lock.Конверты.xls#")));
        run.Process().kill();
        QVERIFY(run.Process().waitForFinished());
        const auto locks = [&] {
            return QDir(dir).entryList({QStringLiteral(".~lock.*")}, QDir::Files | QDir::Hidden);
        };
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesWith(pipe).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(locks(), QStringList(), 10000);
        // Nor does its pipe's socket.
        const auto sockets = [&] {
            return QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("OSL_PIPE_%1_%2*").arg(getuid()).arg(pipe)}, QDir::System);
        };
        QTRY_COMPARE_WITH_TIMEOUT(sockets(), QStringList(), 10000);

        // Its working copy of the output (with the office's lock file) stays
        // in the temporary folder until the next run, which removes it.
        const auto working = [&](qint64 pid) {
            return QDir(tmp_.path()).entryList({QStringLiteral("mailwright-work-%1-*").arg(pid)}, QDir::Dirs | QDir::Hidden);
        };
        const QStringList left = working(killed);
        QCOMPARE(left.size(), 1);
        QVERIFY(!QDirIterator(tmp_.filePath(left[0]), {QStringLiteral(".~lock.*#")}, QDir::Files | QDir::Hidden,
                              QDirIterator::Subdirectories)
                     .next()
                     .isEmpty());
        const QString copy = tmp_.filePath(left[0] + QStringLiteral("/1/Конверты.xls"));
        QVERIFY(QFileInfo(copy).isFile());
        if (savedSince) {
            QFile saved(copy);
            QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Append));
            saved.write("edited");
        }
        QSettings(dir + QStringLiteral("/job.ini"), QSettings::IniFormat).setValue(QStringLiteral("CntEnd"), 5);
        const TResult next = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, dir);
        QVERIFY2(next.ExitCode == 0, qPrintable(next.Err));
        if (savedSince) {
            QCOMPARE(working(killed), left);
            QFile kept(copy);
            QVERIFY(kept.open(QIODevice::ReadOnly) && kept.readAll().endsWith("edited"));
            QVERIFY(QDir(tmp_.filePath(left[0])).removeRecursively());
        }
        QCOMPARE(working(killed), QStringList());
        QCOMPARE(working(next.Pid), QStringList());   // a run that ends removes its own
    }

    // A PDF output is made from a working copy in the temporary folder:
    // without one that can be written, the message says so and names it.
    void pdfWithoutTemporaryFolder()
    {
        const QString dir = SampleJob(QStringLiteral("pdf-no-temp"), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        const QString pdf = dir + QStringLiteral("/Конверты.pdf");
        QSettings(dir + QStringLiteral("/job.ini"), QSettings::IniFormat).setValue(QStringLiteral("Out"), pdf);
        const QString notFolder = dir + QStringLiteral("/tmp-is-a-file");   // no folder below a file, not even for root
        QFile file(notFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")}, dir,
                                   {{QStringLiteral("TMPDIR"), notFolder}});
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Err.contains(QStringLiteral("Не удалось подготовить %1: во временной папке «%2» нельзя создать "
                                                    "рабочую копию. Укажите в переменной TMPDIR папку, доступную для записи.")
                                         .arg(pdf, notFolder)),
                 qPrintable(result.Err));
        QVERIFY(!QFileInfo::exists(pdf));
    }

    // Where no display platform can be loaded (a server without one): the
    // run, the checks and the preview make no widget and need none. Qt tells
    // each plugin folder it looks into: no display platform is looked for.
    void withoutDisplayPlatform_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("out");
        QTest::newRow("run") << QStringList{QStringLiteral("--run")} << QStringLiteral("3 конверта → ");
        QTest::newRow("check") << QStringList{QStringLiteral("--check")} << QStringLiteral("Проверено строк: 3");
        QTest::newRow("preview") << QStringList{QStringLiteral("--preview"), QStringLiteral("4"), QStringLiteral("--to-png"),
                                                QStringLiteral("envelope.png")}
                                 << QStringLiteral("строка 4 → envelope.png");
    }
    void withoutDisplayPlatform()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, out);
        const QString dir = SampleJob(QStringLiteral("no-platform-") + QTest::currentDataTag(), QStringLiteral("2 3 5"));
        QVERIFY(!dir.isEmpty());
        const QString plugins = dir + QStringLiteral("/no-plugins");
        QVERIFY(QDir().mkpath(plugins));
        const TResult result = Run(QStringList{QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")} + options, dir,
                                   {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("absent")},
                                    {QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), plugins},
                                    {QStringLiteral("QT_PLUGIN_PATH"), plugins},
                                    {QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1")},
                                    {QStringLiteral("DISPLAY"), QString()},
                                    {QStringLiteral("WAYLAND_DISPLAY"), QString()}});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QVERIFY2(result.Out.startsWith(out), qPrintable(result.Out));
        QVERIFY2(!result.Err.contains(QStringLiteral("/platforms")), qPrintable(result.Err));
    }

    void settingsFileMissing()
    {
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), tmp_.filePath(QStringLiteral("none.ini"))});
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Err.contains(QStringLiteral("none.ini")), qPrintable(result.Err));
    }

    // Rows and field lists that cannot make the envelopes asked for are
    // refused before anything is touched: exit 2 for an option, 1 for a
    // stored value, naming it.
    void wrongRowsAndFields_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QStringList none;
        QTest::newRow("first above last, options")
            << QStringList{QStringLiteral("--from"), QStringLiteral("30"), QStringLiteral("--to"), QStringLiteral("5")}
            << QString() << 2 << QStringLiteral("--from 30, --to 5");
        QTest::newRow("first above last, stored") << none << QStringLiteral("CntBeg=30") << 1 << QStringLiteral("CntBeg=«30»");
        QTest::newRow("row below 1") << none << QStringLiteral("CntBeg=-5") << 1 << QStringLiteral("CntBeg=«-5»");
        QTest::newRow("sender not a number") << none << QStringLiteral("SNumbRow=abc") << 1 << QStringLiteral("SNumbRow=«abc»");
        QTest::newRow("column past CV") << none << QStringLiteral("Lab1=ZZZZZ9") << 1 << QStringLiteral("Lab1=«ZZZZZ9»");
        QTest::newRow("blank in a list") << none << QStringLiteral("Lab10=A, B") << 1 << QStringLiteral("Lab10=«A, B»");
        QTest::newRow("small letter") << none << QStringLiteral("Lab11=a") << 1 << QStringLiteral("Lab11=«a»");
    }
    void wrongRowsAndFields()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        const QString dir = SampleJob(QStringLiteral("wrong-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'),
                                      QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        if (!change.isEmpty()) {
            QSettings ini(dir + QStringLiteral("/job.ini"), QSettings::IniFormat);
            ini.setValue(change.section(u'=', 0, 0), change.section(u'=', 1));
        }
        const TResult result = Run(QStringList{QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")} + options);
        QCOMPARE(result.ExitCode, exitCode);
        QCOMPARE(result.Out, QString());
        QVERIFY2(result.Err.contains(err), qPrintable(result.Err));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/Конверты.xls")));
    }

    // The facts the window's final status gives: recipient rows past the end
    // of the list are told on standard error; a result that cannot be
    // written to standard output is a failure.
    void finalFacts()
    {
        const QString dir = SampleJob(QStringLiteral("past-the-end"), QStringLiteral("2 24 27"));
        QVERIFY(!dir.isEmpty());
        const TResult result = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QCOMPARE(result.Out, QStringLiteral("4 конверта → %1/Конверты.xls\n").arg(dir));
        QVERIFY2(result.Err.contains(QStringLiteral("из них без получателя: 2 (строки 26–27)")), qPrintable(result.Err));

        QProcess full;
        full.setProcessEnvironment(Environment());
        full.setStandardOutputFile(QStringLiteral("/dev/full"));
        full.start(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        QVERIFY(full.waitForFinished(240000));
        QCOMPARE(full.exitStatus(), QProcess::NormalExit);
        QVERIFY2(full.exitCode() == 1, qPrintable(QString::fromUtf8(full.readAllStandardError())));
    }

    // A termination request while the connect waits on an office that does
    // not answer (stopped): the run ends within seconds, as stopped, its
    // office ended, the earlier output untouched. A connect has nothing to
    // store, so the stop does not wait out the request timeout (10 s) first;
    // the office stopped before or after it made its pipe.
    void stopWhileTheOfficeIsFrozen()
    {
        const QString dir = SampleJob(QStringLiteral("frozen"), QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        const QString out = dir + QStringLiteral("/Конверты.xls");
        {
            QFile earlier(out);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
        }
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        QVERIFY(process.waitForStarted(10000));
        const QString pipe = QStringLiteral("mailwright_%1_%2_").arg(getuid()).arg(process.processId());
        QList<qint64> office;
        QVERIFY(WaitUntil([&] {
            office = ProcessesWith(pipe);
            return !office.isEmpty() || process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(60)));
        QVERIFY(!office.isEmpty());
        for (const qint64 pid : office)
            ::kill(pid_t(pid), SIGSTOP);
        QTest::qWait(500);   // the connect is waiting on it by now
        QElapsedTimer clock;
        clock.start();
        process.terminate();
        const bool ended = process.waitForFinished(60000);
        for (const qint64 pid : office)
            ::kill(pid_t(pid), SIGCONT);
        QVERIFY(ended);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 1, qPrintable(err));
        QVERIFY2(err.endsWith(QStringLiteral("Остановлено.\n")), qPrintable(err));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QString());
        QCOMPARE(Bytes(out), QByteArray("earlier"));
        QVERIFY(WaitUntil([&] { return ProcessesWith(pipe).isEmpty(); }, std::chrono::seconds(10)));
    }

    // One job per output at a time: of three runs started together on one
    // output, one makes it and the others are refused at once, naming the
    // output, before anything is moved; the earlier output goes to the trash
    // once. A window's job holding the output refuses a run in the same way.
    void oneJobPerOutput()
    {
        const QString dir = SampleJob(QStringLiteral("together"), QStringLiteral("2 3 25"));
        QVERIFY(!dir.isEmpty());
        const QString out = dir + QStringLiteral("/Конверты.xls");
        QVERIFY(QFile::copy(dir + QStringLiteral("/Адреса.xls"), out));
        const QByteArray earlier = Digest(out);
        const QString trash = dir + QStringLiteral("/data");
        const QString refusal = QStringLiteral("Выходной файл «%1» сейчас записывает другое задание Mailwright.").arg(out);
        {
            // A window's job holds the output as long as it lives.
            const TOutputClaim window(out);
            const TResult refused = Run({QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")},
                                        dir, {{QStringLiteral("XDG_DATA_HOME"), trash}});
            QCOMPARE(refused.ExitCode, 1);
            QVERIFY2(refused.Err.contains(refusal), qPrintable(refused.Err));
            QCOMPARE(refused.Out, QString());
            QCOMPARE(Digest(out), earlier);
        }
        std::vector<std::unique_ptr<QProcess>> runs;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), tmp_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), trash);
        for (int i = 0; i < 3; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->setProcessEnvironment(env);
            runs.back()->start(program_, {QStringLiteral("--run"), QStringLiteral("--settings"), dir + QStringLiteral("/job.ini")});
        }
        int made = 0;
        for (auto& run : runs) {
            QVERIFY(run->waitForFinished(240000));
            const QString err = QString::fromUtf8(run->readAllStandardError());
            if (run->exitCode() == 0) {
                ++made;
                continue;
            }
            QCOMPARE(run->exitCode(), 1);
            QVERIFY2(err.contains(refusal), qPrintable(err));
        }
        QCOMPARE(made, 1);
        QCOMPARE(Digest(trash + QStringLiteral("/Trash/files/Конверты.xls")), earlier);
        QVERIFY(!QFileInfo::exists(trash + QStringLiteral("/Trash/files/Конверты.xls-0001")));
        const TXlsReader envelopes(out);
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        QCOMPARE(envelopes.RowCount(), 23 * Block);
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
