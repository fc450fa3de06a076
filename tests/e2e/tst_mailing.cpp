// A mailing on an office with windows, as a desktop user runs it: another
// output chosen after the connect is made by the next run, a PDF included,
// without a new connect; other books need one. Needs a display.
#include "E2eJob.h"

#include "Display.h"
#include "XlsReader.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int PdfPages(const QString& pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    if (!info.waitForFinished(30000))
        return -1;
    return QString::fromUtf8(info.readAllStandardOutput())
        .section(QStringLiteral("Pages:"), 1)
        .section(u'\n', 0, 0)
        .trimmed()
        .toInt();
}

// The titles of the display's top-level windows, as the window manager
// lists them (UTF-8 names).
QStringList WindowTitles()
{
    QProcess list;
    list.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    if (!list.waitForFinished(10000))
        return {};
    QStringList titles;
    static const QRegularExpression ids(QStringLiteral("0x[0-9a-f]+"));
    for (const auto& id : ids.globalMatch(QString::fromUtf8(list.readAllStandardOutput()))) {
        QProcess name;
        name.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id.captured(), QStringLiteral("_NET_WM_NAME")});
        if (name.waitForFinished(10000))
            titles << QString::fromUtf8(name.readAllStandardOutput()).section(u'"', 1, -2);
    }
    return titles;
}

} // namespace

// What xdotool prints for its arguments (trimmed); empty when it fails.
QString XDoTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

class TestMailing : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        UseTemporarySettings(tmp_);
    }

    // The program's own windows carry their own captions, without
    // the program's name added («Открыть файлы», not «Открыть файлы — Mailwright»).
    void captionsWithoutProgramName()
    {
        MW_NEED_DISPLAY();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
            const QString dir = tmp_.filePath(QStringLiteral("captions/") + QString::fromLatin1(name));
            QVERIFY(QDir().mkpath(dir));
            env.insert(QString::fromLatin1(name), dir);
        }
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));   // a real window on the display
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright"), QStringList());
        QVERIFY(program.waitForStarted(10000));
        const auto end = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
        });
        const QString pid = QString::number(program.processId());
        QString main;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(main = XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                              QStringLiteral("--name"), QStringLiteral("^Mailwright$")})
                         .section(u'\n', 0, 0))
                 .isEmpty(),
            30000);
        // The names of the program's visible windows.
        const auto names = [&] {
            QStringList shown;
            const QString ids = XDoTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid,
                                         QStringLiteral("--name"), QStringLiteral(".")});
            for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
                shown << XDoTool({QStringLiteral("getwindowname"), id});
            return shown;
        };
        const auto dialogs = [&] { return names().filter(QStringLiteral("Открыть файлы")).size(); };
        // The open button. On a busy machine a click can come before the
        // window just mapped takes input, and is lost: clicked again until
        // the dialog shows (a click while it is up goes nowhere: it is modal).
        for (int click = 0; click < 20 && dialogs() == 0; ++click) {
            XDoTool({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("19"), QStringLiteral("20"),
                     QStringLiteral("click"), QStringLiteral("1")});
            WaitUntil([&] { return dialogs() > 0; }, std::chrono::seconds(5));
        }
        QTRY_VERIFY_WITH_TIMEOUT(dialogs() == 1, 20000);
        QVERIFY2(names().contains(QStringLiteral("Открыть файлы")), qPrintable(names().join(u'|')));
    }

    void anotherOutputWithoutReconnect()
    {
        MW_NEED_DISPLAY();
        const QString dir = tmp_.filePath(QStringLiteral("job"));
        QDir().mkpath(dir);
        const QString samples = qEnvironmentVariable("MW_SAMPLES_DIR");
        for (const QString& file : {QStringLiteral("Адреса.xls"), QStringLiteral("Шаблон конверта.xls")})
            QVERIFY(QFile::copy(QDir(samples).filePath(file), QDir(dir).filePath(file)));
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон конверта.xls"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.xls"));
        const QString xlsx = QDir(dir).filePath(QStringLiteral("Конверты 2.xlsx"));
        const QString pdf = QDir(dir).filePath(QStringLiteral("Конверты ТСЖ.pdf"));

        // The office with windows on the display, of this test alone.
        TPrivateOffice headless;
        TCalcSettings settings = headless.Settings();
        settings.Headless = false;
        settings.PipeName += QStringLiteral("_windows");
        settings.ProfileDir += QStringLiteral("_windows");
        const auto endOffice = qScopeGuard([&] {
            for (const qint64 pid : ProcessesWith(settings.PipeName))
                EndProcess(pid);
            RemoveOfficePipes(settings.PipeName, settings.ProfileDir);
        });

        TErrorBoxCatcher errors;
        {
            TJobForms forms(MakeCalcChannel(settings));
            forms.SetPaths(pattern, addr, xlsx);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, 5);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
            QVERIFY2(forms.Form().StatusText().startsWith(QStringLiteral("Готово: 3 конверта")),
                     qPrintable(forms.Form().StatusText()));
            const QByteArray first = Bytes(xlsx);
            QVERIFY(!first.isEmpty());

            // «Выходной» changed to a PDF, "Да", run: the PDF, no connect.
            forms.SetPaths(pattern, addr, pdf);
            forms.SetRows(2, 3, 6);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
            QVERIFY2(forms.Form().StatusText().startsWith(QStringLiteral("Готово: 4 конверта — ") + pdf),
                     qPrintable(forms.Form().StatusText()));
            QCOMPARE(PdfPages(pdf), 4);
            QCOMPARE(Bytes(xlsx), first);   // the earlier output as its run left it
            // The office names the book by the output, not its working copy.
            const QStringList titles = WindowTitles();
            QVERIFY2(titles.filter(QStringLiteral("Конверты ТСЖ.pdf")).size() == 1
                         && titles.filter(QStringLiteral(".pdf.ods")).isEmpty(),
                     qPrintable(titles.join(u'|')));

            // And back to a workbook: its envelopes are those of this run.
            const QString again = QDir(dir).filePath(QStringLiteral("Конверты 3.xlsx"));
            forms.SetPaths(pattern, addr, again);
            forms.SetRows(2, 4, 5);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
            const TXlsxReader envelopes(again);
            const TXlsReader addresses(addr);
            QVERIFY2(envelopes.Ok() && addresses.Ok(), qPrintable(envelopes.Error() + addresses.Error()));
            const QString name = ComposedField(SampleCaptions[4].split(u','), [&](const QString& letters) {
                return addresses.Text(4, ColumnNumber(letters));
            });
            QCOMPARE(envelopes.Text(1 + RecipientCells[0][0], RecipientCells[0][1]), name);
            QCOMPARE(envelopes.Text(2 * Block + 1 + RecipientCells[0][0], RecipientCells[0][1]), QString());

            // Another address workbook: nothing is sent, the box says what to do.
            const QByteArray made = Bytes(again);
            forms.SetPaths(pattern, QDir(dir).filePath(QStringLiteral("Другие.xls")), again);
            forms.ClickRun();
            const QString told = errors.Take();
            QVERIFY2(told.startsWith(QStringLiteral("После связи выбраны другие файлы: книга адресов"))
                         && told.endsWith(QStringLiteral("закройте LibreOffice Calc и нажмите кнопку связи.")),
                     qPrintable(told));
            QCOMPARE(forms.Form().StatusText(), QStringLiteral("Задание не выполнено"));
            QCOMPARE(Bytes(again), made);
        }
    }
};

MW_TEST_MAIN(TestMailing)
#include "tst_mailing.moc"
