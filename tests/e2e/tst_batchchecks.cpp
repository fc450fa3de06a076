// The address checks and the envelope picture of the command line, on a
// headless office of the program's own: an address book made for the cases,
// the sample template, every remark read from standard error.
#include "ProgramRun.h"
#include "XlsReader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sample's field lists: names in A–C, street F–H, town I, postcode K.
const char* const Captions[11] = {"D", "F", "I", "K", "A,B,C", "", "F,G,H", "I", "", "", "K"};

} // namespace

// Starts the built program as a child process and judges it from outside, by its exit code, its
// two output streams and the files it leaves. initTestCase runs first and lays down the template,
// the address book and a settings file in one temporary folder, which the later slots share.
// Several slots assert that the output named in those settings does not exist, so a test that
// really makes envelopes has to send them to a path of its own. Slots with a _data partner run
// once per row of it, and find the files that earlier rows left.
class TestBatchChecks : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp_;
    // Both paths are set in initTestCase. The settings file is the common base: a test that needs
    // other values copies it and changes the copy, because later tests rely on the original.
    QString program_;
    QString ini_;

    // Runs the program to its end and returns its exit code and both streams. Options go in
    // exactly as given, so a test can also leave out --settings.
    TProgramResult Run(const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Configuration, cache and temporary files are steered into the test's folder, so a run
        // does not depend on the user's own. It also means that a temporary file left at the top
        // of that folder shows up in the before and after comparison of
        // pictureNeverOverAnotherFile.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp_.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("TMPDIR"), tmp_.path());
        return RunProgram(program_, arguments, env);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        // With the variable unset this becomes "/Mailwright", and the check on the next line stops
        // the whole test program there instead of letting every case fail on its own.
        program_ = qEnvironmentVariable("MW_BINARY_DIR") + QStringLiteral("/Mailwright");
        QVERIFY(QFileInfo(program_).isExecutable());
        const QString pattern = tmp_.filePath(QStringLiteral("Шаблон конверта.xls"));
        QVERIFY(QFile::copy(qEnvironmentVariable("MW_SAMPLES_DIR") + QStringLiteral("/Шаблон конверта.xls"), pattern));
        // Row 1 headings, row 2 the sender, rows 3.. one case each (see checks_data).
        const QStringList rows{
            "Фамилия;Имя;Отчество;Организация;;Улица;Дом;Кв;Город;;Индекс",
            ";;;ООО «Ромашка»;;ул. Садовая;5;;Москва;;125009",
            "Петрова;Мария;Сергеевна;;;пр. Мира;3/1;7;Москва;;129090",
            "Петрова;Мария;Сергеевна;;;пр. Мира;3/1;7;Москва;;",
            "Петрова;Мария;Сергеевна;;;пр. Мира;3/1;7;Москва;;12909",
            ";;;;;пр. Мира;3/1;7;Москва;;129090",
            "Петрова;Мария;Сергеевна;;;;;;Москва;;129090",
            QString(55, u'i') + ";;;;;пр. Мира;3/1;7;Москва;;129090",
            QString(55, u'Ж') + ";;;;;пр. Мира;3/1;7;Москва;;129090",
            "Общество с ограниченной ответственностью «Научно-производственное объединение Северные "
            "строительные технологии»;;;;;пр. Мира;3/1;7;Москва;;129090",
        };
        // The table is UTF-8 with semicolons, one record per line, so a record's place in the list
        // above is its row number in the remarks: the third record is row 3.
        const QString addr = tmp_.filePath(QStringLiteral("Клиенты.csv"));
        QFile csv(addr);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(rows.join(u'\n').toUtf8() + '\n');
        csv.close();
        ini_ = tmp_.filePath(QStringLiteral("job.ini"));
        QSettings ini(ini_, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Pattern"), pattern);
        ini.setValue(QStringLiteral("Addr"), addr);
        ini.setValue(QStringLiteral("Out"), tmp_.filePath(QStringLiteral("Конверты.xls")));
        ini.setValue(QStringLiteral("SNumbRow"), QStringLiteral("2"));
        ini.setValue(QStringLiteral("CntBeg"), QStringLiteral("3"));
        // The last row to take: with 10 records, 2 + 10 - 2 = 10. Rows 3 to 10 are then eight
        // cases, the number checks() expects in the summary, so a case added above changes that
        // count too.
        ini.setValue(QStringLiteral("CntEnd"), QString::number(2 + rows.size() - 2));
        // The keys count from 1 while the array counts from 0: Lab1 gets "D", Lab5 gets "A,B,C"
        // and Lab11 gets "K". Empty captions are written as well, as empty values.
        for (int i = 0; i < 11; ++i)
            ini.setValue(QStringLiteral("Lab%1").arg(i + 1), QString::fromLatin1(Captions[i]));
        // The reader is another process, and later tests copy the file, so the values have to be
        // on disk and not just in this object.
        ini.sync();
    }

    // Each listed case found in its row, nothing else said of any row; no
    // envelopes made.
    void checks()
    {
        // Exit code 0 is expected although there are remarks: a remark about an address does not
        // make the check itself fail.
        const TProgramResult result = Run({QStringLiteral("--settings"), ini_, QStringLiteral("--check")});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QStringList remarks;
        // Standard error may carry other lines too, so just those that begin as a row's remark are
        // kept, in the order they were printed.
        for (const QString& line : result.Err.split(u'\n'))
            if (line.startsWith(QStringLiteral("строка ")))
                remarks << line;
        // Rows 3 and 8 are absent on purpose: the first is a complete address, the second the name
        // of 55 narrow letters. The last two entries stop before the font size, which depends on
        // measurement, and are therefore compared as beginnings.
        const QStringList expected{
            "строка 4, «Индекс места назначения»: нет индекса",
            "строка 5, «Индекс места назначения»: индекс «12909» — не 6 цифр",
            "строка 6, «Кому», строка 1: поле пусто",
            "строка 7, «Куда», строка 1: поле пусто",
            // Measured at the template's font, not counted: 55 narrow letters
            // fit where 55 wide ones do not.
            "строка 9, «Кому», строка 1: текст длиннее поля: шрифт уменьшится до ",
            "строка 10, «Кому», строка 1: текст длиннее поля: шрифт уменьшится до ",
        };
        // Compared before the loop, since a failed comparison leaves the function and the loop
        // would otherwise index past the end of a shorter list.
        QCOMPARE(remarks.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(remarks[i].startsWith(expected[i]), qPrintable(remarks[i]));
        QVERIFY(result.Out.startsWith(QStringLiteral("Проверено строк: 8, замечаний: 6")));
        QVERIFY(!QFileInfo::exists(tmp_.filePath(QStringLiteral("Конверты.xls"))));
    }

    // A template whose block a copy cannot take whole is refused by the
    // check and by the run alike, before any envelope is made.
    void refusedTemplate_data()
    {
        // The same template is put through both options, so a refusal built into just one of them
        // fails the other row.
        QTest::addColumn<QString>("option");
        QTest::newRow("check") << "--check";
        QTest::newRow("run") << "--run";
    }
    void refusedTemplate()
    {
        QFETCH(QString, option);
        const QString pattern = tmp_.filePath(QStringLiteral("Объединение.fods"));
        // Written for the first data row and reused by the second.
        if (!QFileInfo::exists(pattern)) {
            QString rows;
            // Row 12 holds a cell in column B that spans three rows, and rows 13 and 14 carry its
            // covered cells, giving B12:B14. An envelope's block is 13 rows, so the merged range
            // begins inside the block and ends one row below it.
            for (int r = 1; r <= 14; ++r)
                rows += r == 12 ? QStringLiteral("<table:table-row><table:table-cell><text:p>12</text:p></table:table-cell>"
                                                 "<table:table-cell table:number-rows-spanned=\"3\" table:number-columns-spanned=\"1\"/>"
                                                 "</table:table-row>")
                        : r > 12 ? QStringLiteral("<table:table-row><table:table-cell/><table:covered-table-cell/></table:table-row>")
                                 : QStringLiteral("<table:table-row><table:table-cell><text:p>%1</text:p></table:table-cell></table:table-row>").arg(r);
            QFile file(pattern);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>"
                           "<table:table table:name=\"Конверт\">%1</table:table></office:spreadsheet></office:body></office:document>")
                           .arg(rows)
                           .toUtf8());
        }
        const QString ini = tmp_.filePath(QStringLiteral("merged.ini"));
        // QFile::copy does not overwrite, so the copy left by the first data row has to go. On the
        // first pass there is nothing to remove, and the result is ignored.
        QFile::remove(ini);
        QVERIFY(QFile::copy(ini_, ini));
        {
            // The braces end the object's life before the program starts, and its destructor
            // writes the changed values to the file. The same holds for the block in
            // linesWrappedAndClosedUp.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Pattern"), pattern);
            settings.setValue(QStringLiteral("Out"), tmp_.filePath(QStringLiteral("Объединение.xls")));
        }
        const TProgramResult result = Run({QStringLiteral("--settings"), ini, option});
        QVERIFY2(result.ExitCode != 0, qPrintable(result.Err));
        QVERIFY2(result.Err.contains(QStringLiteral("объединённые ячейки B12:B14 заходят за строку 13")), qPrintable(result.Err));
        QVERIFY(!QFileInfo::exists(tmp_.filePath(QStringLiteral("Объединение.xls"))));
    }

    // Long lines wrapped and empty lines closed up: the checks judge what
    // prints, and the envelopes hold it. Row 10's name goes on onto the empty
    // second line of «Кому» at a word boundary; row 9's single long word
    // cannot; row 7's town moves up onto the empty first line of «Куда».
    void linesWrappedAndClosedUp()
    {
        const QString ini = tmp_.filePath(QStringLiteral("lines.ini"));
        QVERIFY(QFile::copy(ini_, ini));
        const QString out = tmp_.filePath(QStringLiteral("Строки.xls"));
        {
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("LinesWrap"), QStringLiteral("1"));
            settings.setValue(QStringLiteral("LinesCloseUp"), QStringLiteral("1"));
            settings.setValue(QStringLiteral("Out"), out);
        }
        const TProgramResult check = Run({QStringLiteral("--settings"), ini, QStringLiteral("--check")});
        QVERIFY2(check.ExitCode == 0, qPrintable(check.Err));
        QStringList remarks;
        for (const QString& line : check.Err.split(u'\n'))
            if (line.startsWith(QStringLiteral("строка ")))
                remarks << line;
        const QStringList expected{
            "строка 4, «Индекс места назначения»: нет индекса",
            "строка 5, «Индекс места назначения»: индекс «12909» — не 6 цифр",
            "строка 6, «Кому», строка 1: поле пусто",
            "строка 9, «Кому», строка 1: текст длиннее поля: шрифт уменьшится до ",
            // What did not fit the first line is longer than the second too.
            "строка 10, «Кому», строка 2: текст длиннее поля: шрифт уменьшится до ",
        };
        QVERIFY2(remarks.size() == expected.size(), qPrintable(remarks.join(u'\n')));
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(remarks[i].startsWith(expected[i]), qPrintable(remarks.join(u'\n')));

        const TProgramResult run = Run({QStringLiteral("--settings"), ini, QStringLiteral("--run")});
        QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
        const TXlsReader envelopes(out);
        QVERIFY2(envelopes.Ok(), qPrintable(envelopes.Error()));
        const auto cell = [&](int row, int line) { return envelopes.Text((row - 3) * 13 + 5 + line, 6); };
        const QString name = QStringLiteral("Общество с ограниченной ответственностью «Научно-производственное "
                                            "объединение Северные строительные технологии»");
        // A filled second line proves that the name was wrapped at all; joining the two with one
        // space and getting the full name back proves that no word was cut, lost or repeated.
        QVERIFY2(!cell(10, 2).isEmpty() && cell(10, 1) + u' ' + cell(10, 2) == name,
                 qPrintable(cell(10, 1) + u'|' + cell(10, 2)));
        QCOMPARE(cell(9, 2), QString());                      // one word: it shrinks in its line
        QCOMPARE(cell(7, 3), QStringLiteral("Москва"));       // «Куда» 1, closed up
        QCOMPARE(cell(7, 4), QString());
        QCOMPARE(cell(3, 3), QStringLiteral("пр. Мира, 3/1, 7"));   // a full address stays as it is
    }

    void picture()
    {
        const QString png = tmp_.filePath(QStringLiteral("row4.png"));
        // The number after --preview is the row in the address book, not the place among the
        // cases: 4 is the address without a postcode, which is why its remark is expected on
        // standard error below.
        const TProgramResult result = Run({QStringLiteral("--settings"), ini_, QStringLiteral("--preview"), QStringLiteral("4"),
                                    QStringLiteral("--to-png"), png});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QImage image(png);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 800 && image.height() >= 300);
        QVERIFY(result.Err.contains(QStringLiteral("строка 4, «Индекс места назначения»: нет индекса")));
        QVERIFY(!QFileInfo::exists(tmp_.filePath(QStringLiteral("Конверты.xls"))));
    }

    // A typed path may name any file: the picture goes nowhere but to a new
    // file or over a picture. Each file is byte for byte what it was.
    void pictureNeverOverAnotherFile_data()
    {
        // Each name is resolved against the test's folder. The output's row is special in that no
        // such file exists yet: the path is refused for its role in the job, and the comparison
        // afterwards shows that it was not created.
        QTest::addColumn<QString>("name");   // in the test's folder
        QTest::addColumn<QString>("said");
        QTest::newRow("the address book") << "Клиенты.csv" << "это файл адресов задания";
        QTest::newRow("the template") << "Шаблон конверта.xls" << "это шаблон задания";
        QTest::newRow("the settings file") << "job.ini" << "это файл настроек задания";
        QTest::newRow("the output") << "Конверты.xls" << "это выходной файл задания";
        QTest::newRow("the address book through ./") << "./Клиенты.csv" << "это файл адресов задания";
        QTest::newRow("a link to the template") << "link.png" << "это шаблон задания";
        QTest::newRow("a text file") << "notes.png" << "уже есть, и это не картинка PNG";
        QTest::newRow("a folder") << "folder.png" << "уже есть, и это не картинка PNG";
        // Giving a link to another user takes root, so without root this row is left out rather
        // than failed.
        if (::getuid() == 0)
            QTest::newRow("another user's link to a picture") << "planted.png" << "— ссылка пользователя «nobody»";
    }

    void pictureNeverOverAnotherFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, said);
        const QDir dir(tmp_.path());
        // QFile::link fails when the name is taken, so the link from the previous data row is
        // removed first. Removing a link leaves its target alone.
        QFile::remove(dir.filePath(QStringLiteral("link.png")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("Шаблон конверта.xls")), dir.filePath(QStringLiteral("link.png"))));
        QFile notes(dir.filePath(QStringLiteral("notes.png")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture\n");
        notes.close();
        dir.mkpath(QStringLiteral("folder.png"));
        // A picture of this user's elsewhere, and another user's link to it.
        QImage own(4, 4, QImage::Format_RGB32);
        own.fill(Qt::blue);
        QVERIFY(own.save(dir.filePath(QStringLiteral("folder.png/own.png")), "PNG"));
        QFile::remove(dir.filePath(QStringLiteral("planted.png")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder.png/own.png")), dir.filePath(QStringLiteral("planted.png"))));
        // lchown changes the link itself, where chown would follow it and hand over the picture.
        // The target thus stays this user's own, and the link's owner is the one thing left to
        // object to. The expected message relies on this id bearing the name «nobody».
        if (::getuid() == 0)
            QVERIFY(::lchown(QFile::encodeName(dir.filePath(QStringLiteral("planted.png"))).constData(), 65534, 65534) == 0);
        // Read separately because the snapshot below lists the files at the top of the folder and
        // does not go into subfolders.
        const QByteArray ownBefore = [&] {
            QFile file(dir.filePath(QStringLiteral("folder.png/own.png")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Maps each file name to its bytes, hidden files included; links are read through to their
        // targets. Comparing two such maps reveals a changed file, and also one that was added or
        // removed.
        const auto contents = [&] {
            QMap<QString, QByteArray> files;
            for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
                QFile file(dir.filePath(entry));
                files[entry] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
            return files;
        };
        const auto before = contents();
        const TProgramResult result = Run({QStringLiteral("--settings"), ini_, QStringLiteral("--preview"), QStringLiteral("3"),
                                           QStringLiteral("--to-png"), dir.filePath(name)});
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Err.contains(said), qPrintable(result.Err));
        QVERIFY(result.Out.isEmpty());
        QCOMPARE(contents(), before);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder.png"))).isDir());
        QFile own2(dir.filePath(QStringLiteral("folder.png/own.png")));
        QVERIFY(own2.open(QIODevice::ReadOnly));
        QCOMPARE(own2.readAll(), ownBefore);
    }

    // A picture there is replaced by a rename of the whole new one.
    void pictureReplacesAPicture()
    {
        const QString png = tmp_.filePath(QStringLiteral("earlier.png"));
        // Four pixels square, far below the 800 by 300 demanded afterwards, so the old picture
        // left in place cannot pass for the new one.
        QImage small(4, 4, QImage::Format_RGB32);
        small.fill(Qt::red);
        QVERIFY(small.save(png, "PNG"));
        // Writing into the existing file would keep its inode number, while a new file renamed
        // over it brings its own. A failed stat gives 0.
        const auto inode = [&] {
            struct stat info {};
            return ::stat(QFile::encodeName(png).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        const ino_t earlier = inode();
        const TProgramResult result = Run({QStringLiteral("--settings"), ini_, QStringLiteral("--preview"), QStringLiteral("3"),
                                           QStringLiteral("--to-png"), png});
        QVERIFY2(result.ExitCode == 0, qPrintable(result.Err));
        QImage image(png);
        QVERIFY(image.width() >= 800 && image.height() >= 300);
        QVERIFY(inode() != earlier);
    }

    // A settings file that someone else may have written could name any
    // workbook of this user's and an output where others read it.
    void settingsFileOthersMayWrite_data()
    {
        // The modes are octal. The third row has ordinary permissions, so there the owner alone is
        // the reason for refusal.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("nobodys");
        QTest::addColumn<QString>("said");
        QTest::newRow("anyone may write") << 0666 << false << "писать в него может не только его владелец";
        QTest::newRow("the group may write") << 0664 << false << "(права 0664). Оставьте право записи только владельцу";
        QTest::newRow("another user's") << 0644 << true << "он принадлежит пользователю «nobody» (права 0644)";
    }

    void settingsFileOthersMayWrite()
    {
        QFETCH(int, mode);
        QFETCH(bool, nobodys);
        QFETCH(QString, said);
        // Skips just the row that needs another owner; the two permission rows run for any user.
        if (nobodys && ::getuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString ini = tmp_.filePath(QStringLiteral("shared.ini"));
        QFile::remove(ini);
        QVERIFY(QFile::copy(ini_, ini));
        // Set explicitly after the copy, so the mode does not depend on the original's permissions
        // or the umask.
        QVERIFY(::chmod(QFile::encodeName(ini).constData(), mode_t(mode)) == 0);
        if (nobodys)
            QVERIFY(::chown(QFile::encodeName(ini).constData(), 65534, 65534) == 0);
        for (const QStringList& job : {QStringList{QStringLiteral("--check")}, QStringList{QStringLiteral("--run")}}) {
            const TProgramResult result = Run(QStringList{QStringLiteral("--settings"), ini} + job);
            QCOMPARE(result.ExitCode, 1);
            QVERIFY2(result.Err.contains(said) && result.Err.contains(ini), qPrintable(result.Err));
            QVERIFY(result.Out.isEmpty());
        }
        QVERIFY(!QFileInfo::exists(tmp_.filePath(QStringLiteral("Конверты.xls"))));
    }

    void optionsGoTogether_data()
    {
        // None of these name a settings file, so the arguments themselves must be what is turned
        // down. The last row has both options that belong together, but rows count from 1.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("preview without a file") << QStringList{"--preview", "3"};
        QTest::newRow("a file without preview") << QStringList{"--to-png", "x.png"};
        QTest::newRow("check and run") << QStringList{"--check", "--run"};
        QTest::newRow("preview row 0") << QStringList{"--preview", "0", "--to-png", "x.png"};
    }

    void optionsGoTogether()
    {
        QFETCH(QStringList, arguments);
        const TProgramResult result = Run(arguments);
        // Code 2 marks a wrong command line, as distinct from the 1 expected above when a
        // well-formed job is refused.
        QCOMPARE(result.ExitCode, 2);
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display; QImage reads and
// writes files without one.
QTEST_GUILESS_MAIN(TestBatchChecks)
#include "tst_batchchecks.moc"
