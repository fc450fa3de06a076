// Faults of a job on a real LibreOffice Calc, as the user meets them: the
// error box's text, the program going on, and what a second try does.
#include "E2eJob.h"
#include "calc/CalcFiles.h"
#include "calc/CalcReasons.h"
#include "XlsReader.h"

#include <QFile>
#include <QTimer>
#include <QScopeGuard>
#include <QDateTime>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

// The office ended under a run: one of the link's messages (a read cut off
// by the office's end finds no sheet to read), then what it means.
bool IsLinkFailure(const QString& text)
{
    const QString link = text.section(u'\n', 0, 0);
    return (link == u"Excel not connected" || link == u"Excel not responding" || link == u"Excel cannot linked")
        && text.section(u'\n', 1) == QStringLiteral("Связь с LibreOffice Calc прервалась во время задания, и его "
                                                    "конверты не сохранены. Нажмите кнопку связи и выполните задание снова.");
}

} // namespace

class TestJobFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    std::unique_ptr<TPrivateOffice> office_;
    QString samples_;
    QString pattern_, addr_;

    QString Out(const QString& name) const { return tmp_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        UseTemporarySettings(tmp_);
        samples_ = qEnvironmentVariable("MW_SAMPLES_DIR");
        pattern_ = tmp_.filePath(QStringLiteral("Шаблон конверта.xls"));
        addr_ = tmp_.filePath(QStringLiteral("Адреса.xls"));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Шаблон конверта.xls")), pattern_));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Адреса.xls")), addr_));
        office_ = std::make_unique<TPrivateOffice>();
    }

    void cleanup()
    {
        // Whatever a case left running under the test's pipe ends here.
        office_->EndAll();
    }

    void cleanupTestCase()
    {
        office_.reset();
    }

    // No LibreOffice where the link looks: the launch message names the
    // program, the link stays unconnected and nothing is left running.
    void officeAbsent()
    {
        TCalcSettings settings = office_->Settings();
        settings.Program = tmp_.filePath(QStringLiteral("no-office/soffice.bin"));
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(settings));
        forms.SetPaths(pattern_, addr_, Out(QStringLiteral("absent.xls")));
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QStringLiteral("Excel cannot be lunched\r") + settings.Program + u'\n' + calc::OfficeMissingReason());
        QVERIFY(!forms.Form().Excel.Connected());
        QVERIFY(office_->Pids().isEmpty());
        // The program goes on: the run reports the missing link.
        forms.SetCaptions(SampleCaptions);
        forms.ClickRun();
        QCOMPARE(errors.Take(), QStringLiteral("Excel not connected."));
    }

    // A command the spreadsheet takes but cannot carry out stops the
    // connect at that step with the refusal message and the reason.
    void refusedCommands_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("addrBook");   // empty: the address path's
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("command");    // the refused command text
        QTest::addColumn<bool>("outputSaved");   // no connect writes the output: a run does

        const QString missing = tmp_.filePath(QStringLiteral("Нет такого.xls"));
        QTest::newRow("missing address workbook")
            << pattern_ << missing << QString() << Out(QStringLiteral("r1.xls"))
            << QStringLiteral("[OPEN(\"%1\")]").arg(missing) << false;
        QTest::newRow("missing template")
            << missing << addr_ << QString() << Out(QStringLiteral("r2.xls"))
            << QStringLiteral("[OPEN(\"%1\")]").arg(missing) << false;
        QTest::newRow("unknown book name")
            << pattern_ << addr_ << QStringLiteral("Другие адреса") << Out(QStringLiteral("r3.xls"))
            << QStringLiteral("[ACTIVATE(\"Другие адреса\")]") << false;
        const QString unwritable = tmp_.filePath(QStringLiteral("no-folder/sub/r4.xls"));
        QTest::newRow("unwritable output folder")
            << pattern_ << addr_ << QString() << unwritable
            << QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(unwritable) << false;
    }

    void refusedCommands()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, addr);
        QFETCH(QString, addrBook);
        QFETCH(QString, out);
        QFETCH(QString, command);
        QFETCH(bool, outputSaved);

        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        forms.SetPaths(pattern, addr, out);
        if (!addrBook.isEmpty())
            forms.Form().FAddrBook = addrBook;
        forms.ClickConnect();
        const QString text = errors.Take();
        const QString refusal = u'"' + command + QStringLiteral("\" not accepted by Excel\n");
        QVERIFY2(text.startsWith(refusal), qPrintable(text));
        QVERIFY2(text.size() > refusal.size(), "no reason after the refusal");
        QCOMPARE(text.count(u'\n'), 1);
        QCOMPARE(QFileInfo::exists(out), outputSaved);

        // The user cannot quit a headless office: the program has closed
        // the link and ended the office, so a second press starts over.
        QVERIFY(!forms.Form().Excel.Connected());
        QVERIFY(WaitUntil([&] { return office_->Pids().isEmpty(); }, std::chrono::seconds(5)));
        forms.ClickConnect();
        QVERIFY2(errors.Take().startsWith(refusal), "the second press did not start over");
    }

    // Calc killed while a run writes: a link message, the program alive,
    // and a second connect starts a new Calc that does the job.
    void officeKilledMidRun()
    {
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        const QString out = Out(QStringLiteral("killed.xlsx"));
        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        const qint64 first = office_->Pid();
        QVERIFY(first > 0);

        forms.SetCaptions(SampleCaptions);
        forms.SetRows(2, 3, 20000);
        bool killed = false;
        QTimer::singleShot(400, [&] { killed = EndProcess(first); });
        forms.ClickRun();
        QVERIFY(killed);
        const QString text = errors.Take();
        QVERIFY2(IsLinkFailure(text), qPrintable(text));
        QVERIFY(WaitUntil([&] { return !forms.Form().Excel.Connected(); }, std::chrono::seconds(1)));

        forms.ClickRun();
        QCOMPARE(errors.Take(), QStringLiteral("Excel not connected."));

        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        QVERIFY(forms.Form().Excel.Connected());
        QVERIFY(office_->Pid() != first);
        forms.SetRows(2, 3, 4);
        forms.ClickRun();
        QCOMPARE(errors.Take(), QString());
        TXlsxReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(output.Text(6, 6), QStringLiteral("Иванов, Иван, Петрович"));
        QCOMPARE(output.Text(13 + 6, 6), QStringLiteral("Петрова, Мария, Сергеевна"));
        QCOMPARE(output.Text(26 + 6, 6), QString());
    }

    // Calc ended while the link is idle: the status bar says the link is
    // gone instead of keeping the connected status.
    void officeEndsWhileIdle()
    {
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        forms.SetPaths(pattern_, addr_, Out(QStringLiteral("idle.xlsx")));
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        QVERIFY(forms.Form().StatusText().startsWith(QStringLiteral("Связь установлена: ")));
        QVERIFY(EndProcess(office_->Pid()));
        QVERIFY(WaitUntil([&] { return forms.Form().StatusText() == QStringLiteral("Связь с LibreOffice Calc прервана"); },
                          std::chrono::seconds(30)));
        QCOMPARE(errors.Take(), QString());
    }

    // One envelope more than an .xls sheet holds: the run is refused before
    // its first write, naming the most that fit, instead of a file silently
    // cut at row 65,536.
    void xlsFormatLimit()
    {
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        const QString out = Out(QStringLiteral("limit.xls"));
        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        forms.SetCaptions(SampleCaptions);
        forms.SetRows(2, 3, 3 + 5041);   // 5,042 envelopes: the last would start at row 65,534
        forms.ClickRun();
        const QString text = errors.Take();
        QVERIFY2(text.contains(u"5041") && text.contains(u".xlsx") && text.contains(u".ods"), qPrintable(text));
        QVERIFY(!QFileInfo::exists(out));   // not even the first envelope
    }

    // A close request during a run: it stops after the current envelope,
    // saves what is done and the window closes; with a frozen office it
    // closes one request timeout after the close, without an error box.
    void closeDuringRun_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("office answers") << false;
        QTest::newRow("office frozen") << true;
    }
    void closeDuringRun()
    {
        QFETCH(bool, frozen);
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        TMainForm& form = forms.Form();
        const QString out = Out(QStringLiteral("closed-%1.xls").arg(frozen ? "frozen" : "answers"));
        forms.SetPaths(pattern_, addr_, out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        const qint64 pid = office_->Pid();
        QVERIFY(pid > 0);
        form.Excel.RequestTimeout = std::chrono::milliseconds(2000);   // left to itself: 64 of them per wait
        forms.SetCaptions(SampleCaptions);
        forms.SetRows(2, 3, 400);
        QElapsedTimer sinceClose;
        form.OnRunProgress = [&](qint64 done, qint64) {
            if (done != 5 || sinceClose.isValid())
                return;
            if (frozen)
                QVERIFY(SignalProcess(pid, SIGSTOP));
            sinceClose.start();
            form.close();
        };
        forms.ClickRun();
        const bool closed = WaitUntil([&] { return !form.isVisible(); }, std::chrono::seconds(30));
        const qint64 took = sinceClose.elapsed();
        if (frozen)
            SignalProcess(pid, SIGCONT);
        QVERIFY(closed);
        QCOMPARE(errors.Take(), QString());
        if (frozen) {
            QVERIFY2(took < 8000, qPrintable(QStringLiteral("closed %1 ms after the request").arg(took)));
            return;
        }
        TXlsReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(output.RowCount(), 5 * 13);
        // The fifth envelope is row 7's.
        TXlsReader addresses(addr_);
        const QString name = ComposedField({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                                           [&](const QString& column) { return addresses.Text(7, column[0].unicode() - u'A' + 1); });
        QVERIFY(!name.isEmpty());
        QCOMPARE(output.Text(4 * 13 + 6, 6), name);
    }

    // A frozen Calc: with short request timeouts the run ends with "Excel
    // not responding" instead of a frozen window.
    void officeFrozen()
    {
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        forms.SetPaths(pattern_, addr_, Out(QStringLiteral("frozen.xls")));
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        const qint64 pid = office_->Pid();
        QVERIFY(pid > 0);

        forms.Form().Excel.RequestTimeout = std::chrono::milliseconds(100);
        forms.Form().Excel.StatusRequests = 5;
        forms.SetCaptions(SampleCaptions);
        forms.SetRows(2, 3, 5);
        QVERIFY(SignalProcess(pid, SIGSTOP));
        QElapsedTimer clock;
        clock.start();
        forms.ClickRun();
        const qint64 took = clock.elapsed();
        SignalProcess(pid, SIGCONT);
        QCOMPARE(errors.Take(), QStringLiteral("Excel not responding."));
        QVERIFY2(took < 10000, qPrintable(QStringLiteral("the run waited %1 ms").arg(took)));
        // The office is ended before the forms, so their end does not wait on it.
        office_->EndAll();
        QVERIFY(WaitUntil([&] { return !forms.Form().Excel.Connected(); }, std::chrono::seconds(2)));
    }

    // An output folder on a disk too full for the envelopes: the run reports
    // the full disk and no envelope saved, the earlier output stays at its
    // path byte for byte, and nothing of the store stays in the folder. A
    // little room is where a store used to leave a cut-short file or a copy
    // of the blank template in place of the earlier one.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("freeKb");
        for (const char* format : {"xls", "xlsx", "ods", "pdf"})
            for (const int free : {16, 40})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2 KB free").arg(QLatin1String(format)).arg(free)))
                    << QString::fromLatin1(format) << free;
    }
    void fullDisk()
    {
        QFETCH(QString, format);
        QFETCH(int, freeKb);
        const QString dir = tmp_.filePath(QStringLiteral("disk-%1-%2").arg(format).arg(freeKb));
        const TSmallDisk disk(dir, 4 * 1024 * 1024);
        if (!disk.Mounted())
            QSKIP("no small disk to fill: mounting a tmpfs was refused");
        const QString out = dir + QStringLiteral("/Конверты.") + format;
        QVERIFY(QFile::copy(addr_, out));   // an earlier output, as the user left it
        const QByteArray earlier = Digest(out);
        QVERIFY(disk.Leave(freeKb * 1024));

        TErrorBoxCatcher errors;
        QString status;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            forms.SetPaths(pattern_, addr_, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            forms.SetCaptions(SampleCaptions);
            forms.SetRows(2, 3, 602);
            forms.ClickRun();
            status = forms.Form().StatusText();
        }
        const QString text = errors.Take();
        QVERIFY2(text.contains(QStringLiteral("На диске не хватает места для файла «%1».").arg(out)), qPrintable(text));
        QCOMPARE(status, QStringLiteral("Остановлено: 0 из 600 конвертов сохранены. Прежний выходной файл не изменён."));
        QCOMPARE(Digest(out), earlier);
        QCOMPARE(NamesIn(dir), (QStringList{QStringLiteral("filler"), QFileInfo(out).fileName()}));
    }

    // Whatever ends a job before its output holds envelopes leaves the
    // earlier output at its path byte for byte, and nothing of the job in
    // its folder (the office's own temporary files of a store included). A
    // run stopped after some envelopes keeps them and trashes the earlier one.
    void earlierOutputKept_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("last");    // the last recipient row; the first is 3
        QTest::addColumn<int>("saved");   // envelopes on disk after it; 0: the earlier file
        QTest::addColumn<QString>("said");
        QTest::newRow("output open in another program") << "foreign lock" << 25 << 0 << "открыт в другой программе";
        QTest::newRow("close request during the connect") << "close" << 25 << 0 << "";
        QTest::newRow("template sheet protected") << "protected" << 25 << 0 << "защищён от изменений";
        QTest::newRow("stopped before the first envelope") << "stop" << 25 << 0 << "";
        QTest::newRow("office killed during the run") << "kill" << 25 << 0 << "Excel";
        QTest::newRow("office killed during the store") << "kill store" << 4002 << 0 << "Excel";
        QTest::newRow("store cut short without a word") << "cut store" << 25 << 0 << "Не удалось сохранить файл «";
        QTest::newRow("stopped after 3 envelopes") << "stop 3" << 25 << 3 << "";
    }
    void earlierOutputKept()
    {
        QFETCH(QString, cause);
        QFETCH(int, last);
        QFETCH(int, saved);
        QFETCH(QString, said);
        const QString dir = tmp_.filePath(QStringLiteral("kept-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QVERIFY(QDir().mkpath(dir));
        const QString out = dir + QStringLiteral("/Конверты.xlsx");
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("xlsx/Адреса.xlsx")), out));
        const QByteArray earlier = Digest(out);
        const QString foreignLock = dir + QStringLiteral("/.~lock.Конверты.xlsx#");
        if (cause == u"foreign lock") {
            QFile lock(foreignLock);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("Someone Else,otherhost,someone," + QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm").toUtf8()
                       + ",file:///home/someone/.config/libreoffice/4;");
        }
        QString pattern = pattern_;
        if (cause == u"protected") {
            pattern = dir + QStringLiteral("-Шаблон.fods");
            QList<QStringList> rows;
            for (int r = 1; r <= Block; ++r)
                rows << QStringList{r == 1 ? QStringLiteral("От кого") : QString()};
            QVERIFY(WriteFods(pattern, rows));
            QFile file(pattern);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray content = file.readAll();
            file.close();
            content.replace("<table:table table:name=", "<table:table table:protected=\"true\" table:name=");
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }

        TErrorBoxCatcher errors;
        QString status;
        bool killedInStore = false;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            TMainForm& form = forms.Form();
            forms.SetPaths(pattern, addr_, out);
            if (cause == u"close")
                QTimer::singleShot(0, &form, [&] { form.close(); });
            forms.ClickConnect();
            if (cause == u"close")
                QVERIFY(WaitUntil([&] { return !form.isVisible(); }));
            if (errors.Messages.isEmpty() && cause != u"close") {
                const qint64 pid = office_->Pid();
                form.OnRunProgress = [&](qint64 done, qint64) {
                    if ((cause == u"stop" && done == 0) || (cause == u"stop 3" && done == 3))
                        form.StopRun();
                    if (cause == u"kill" && done == 5)
                        EndProcess(pid);
                };
                // The store goes through a folder of its own beside the output.
                QTimer storeWatch;
                if (cause == u"kill store") {
                    const QString prefix = QStringLiteral(".Конверты.xlsx.mailwright-store-");
                    QObject::connect(&storeWatch, &QTimer::timeout, [&] {
                        const QStringList names = NamesIn(dir);
                        if (!killedInStore && std::any_of(names.begin(), names.end(), [&](const QString& n) { return n.startsWith(prefix); }))
                            killedInStore = EndProcess(pid);
                    });
                    storeWatch.start(1);
                }
                // The office's store goes through, but the file it wrote is cut short.
                if (cause == u"cut store")
                    calc::SetStoredFileHook([](const QString& file) { QFile(file).resize(QFileInfo(file).size() / 2); });
                const auto noHook = qScopeGuard([] { calc::SetStoredFileHook({}); });
                forms.SetCaptions(SampleCaptions);
                forms.SetRows(2, 3, last);
                forms.ClickRun();
                status = form.StatusText();
            }
        }
        QFile::remove(foreignLock);
        const QString text = errors.Take();
        QVERIFY2(said.isEmpty() ? text.isEmpty() : text.contains(said), qPrintable(text));
        if (cause == u"kill store")
            QVERIFY2(killedInStore, "the office was not killed during the store");
        const QString trashed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                + QStringLiteral("/Trash/files/Конверты.xlsx");
        QCOMPARE(NamesIn(dir), QStringList{QStringLiteral("Конверты.xlsx")});
        if (saved == 0) {
            QCOMPARE(Digest(out), earlier);
            if (!status.isEmpty())
                QVERIFY2(status.endsWith(QStringLiteral("Прежний выходной файл не изменён.")), qPrintable(status));
            return;
        }
        QCOMPARE(status, QStringLiteral("Остановлено: %1 из %2 конвертов сохранены. Прежний выходной файл перемещён в корзину.")
                             .arg(saved).arg(last - 2));
        QCOMPARE(Digest(trashed), earlier);
        QFile::remove(trashed);
        TXlsxReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(output.Text(1 + (saved - 1) * Block, 1), QStringLiteral("От кого"));
        QCOMPARE(output.Text(1 + saved * Block, 1), QString());
    }
};

MW_TEST_MAIN(TestJobFaults)
#include "tst_job_faults.moc"
