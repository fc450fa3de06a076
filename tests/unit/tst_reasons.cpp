// The channel's reasons in the user's words: what the office says, mapped to
// a cause and a short Russian sentence that names the file as written.
#include "calc/CalcReasons.h"

#include <QTest>

using namespace calc;

// Both enums are table columns, and QFETCH can only read back types known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(calc::TDoing)
Q_DECLARE_METATYPE(calc::TCause)

class TestReasons : public QObject
{
    Q_OBJECT

private slots:
    void cause_data()
    {
        QTest::addColumn<QString>("technical");
        QTest::addColumn<TDoing>("doing");
        QTest::addColumn<TCause>("cause");
        // Fixing the parameter types here keeps every row in line with the three columns above, in
        // type and in order.
        const auto row = [](const char* tag, const char* technical, TDoing doing, TCause cause) {
            QTest::newRow(tag) << QString::fromUtf8(technical) << doing << cause;
        };
        // There are no class words in this text, so the code 0x909 alone has to lead to DiskFull.
        row("disk full, bare code", "storeSelf: 0x909 at ./sfx2/source/doc/sfxbasemodel.cxx:1693", TDoing::Save, TCause::DiskFull);
        row("already open", "SfxBaseModel::impl_store <file:///tmp/a%20b.xls> failed: 0x440a(Error Area:Sfx Class:AlreadyExists Code:10) at ./sfx2/source/doc/sfxbasemodel.cxx:3215", TDoing::Save, TCause::InUse);
        row("access", "SfxBaseModel::impl_store <file:///x.xls> failed: 0x507(Error Area:Io Class:Access Code:7)", TDoing::Save, TCause::NoPermission);
        row("access, bare code", "failed: 0x507", TDoing::Open, TCause::NoPermission);
        row("locked", "0x3a07(Error Area:Sfx Class:Locking Code:7)", TDoing::Save, TCause::InUse);
        // This text and the next are identical. What was being done decides: a missing target is a
        // missing folder when saving and a missing file when opening.
        row("not there, saving", "0x311(Error Area:Io Class:NotExists Code:17)", TDoing::Save, TCause::FolderNotFound);
        row("not there, opening", "0x311(Error Area:Io Class:NotExists Code:17)", TDoing::Open, TCause::FileNotFound);
        row("bad path", "0x61a(Error Area:Io Class:Path Code:26)", TDoing::Save, TCause::FolderNotFound);
        row("wrong format", "0xf1b(Error Area:Io Class:Format Code:27)", TDoing::Open, TCause::NotWorkbook);
        // Some messages carry no code at all and must be recognised by their words.
        row("password", "wrong password given", TDoing::Open, TCause::Password);
        row("encrypted", "the document is encrypted", TDoing::Open, TCause::Password);
        row("protected sheet", "cell range is protected", TDoing::Write, TCause::SheetProtected);
        row("no space words", "write failed: No space left on device", TDoing::Save, TCause::DiskFull);
        // A source location says nothing about the cause, so the answer is Unknown and not a
        // guess.
        row("bare location", "./sc/source/ui/unoobj/cellsuno.cxx:4962", TDoing::Write, TCause::Unknown);
        // Class Write tells only that writing failed, which is too general to name a cause.
        row("general write error", "0xc0c(Error Area:Io Class:Write Code:12)", TDoing::Save, TCause::Unknown);
        row("empty", "", TDoing::Paste, TCause::Unknown);
        // Neither the path nor the "%20" in it may be taken for an error code.
        row("url only", "file:///tmp/x%20y.xls", TDoing::Open, TCause::Unknown);
    }

    void cause()
    {
        QFETCH(QString, technical);
        QFETCH(TDoing, doing);
        QFETCH(TCause, cause);
        QCOMPARE(CauseOf(technical, doing), cause);
    }

    // Every sentence is Russian, names the file as written and ends with a full stop.
    void sentences_data()
    {
        QTest::addColumn<TCause>("cause");
        QTest::addColumn<TDoing>("doing");
        // Holds only a telling fragment of the sentence, so the wording around it can change
        // without breaking the row.
        QTest::addColumn<QString>("words");
        const auto row = [](const char* tag, TCause cause, TDoing doing, const char* words) {
            QTest::newRow(tag) << cause << doing << QString::fromUtf8(words);
        };
        row("file not found", TCause::FileNotFound, TDoing::Open, "не найден");
        row("folder not found", TCause::FolderNotFound, TDoing::Save, "Папка");
        // One cause has two sentences: NoPermission speaks of reading when opening and of writing
        // when saving.
        row("no permission to read", TCause::NoPermission, TDoing::Open, "чтение");
        row("no permission to write", TCause::NoPermission, TDoing::Save, "запись");
        row("name too long", TCause::NameTooLong, TDoing::Save, "слишком длинное");
        row("disk full", TCause::DiskFull, TDoing::Save, "места");
        row("in use", TCause::InUse, TDoing::Save, "другой программе");
        row("not a workbook", TCause::NotWorkbook, TDoing::Open, "рабочей книгой");
        row("password", TCause::Password, TDoing::Open, "паролем");
        row("sheet protected", TCause::SheetProtected, TDoing::Write, "защищён");
        // With no known cause the sentence falls back to the action that failed, so each TDoing
        // used here has its own verb.
        row("unknown open", TCause::Unknown, TDoing::Open, "открыть");
        row("unknown save", TCause::Unknown, TDoing::Save, "сохранить");
        row("unknown paste", TCause::Unknown, TDoing::Paste, "скопировать");
        row("unknown write", TCause::Unknown, TDoing::Write, "записать");
    }

    void sentences()
    {
        QFETCH(TCause, cause);
        QFETCH(TDoing, doing);
        QFETCH(QString, words);
        // Blanks, Cyrillic letters and a percent sign must come out as typed, neither
        // percent-encoded nor changed by text substitution. The path is far below the 200
        // characters at which shortening starts.
        const QString file = QStringLiteral("/home/ann/Мои конверты/Out 1%.xls");
        const QString text = ReasonText(cause, doing, file);
        QVERIFY2(text.contains(QStringLiteral("«") + file + QStringLiteral("»")), qPrintable(text));
        QVERIFY2(text.contains(words), qPrintable(text));
        QVERIFY(text.endsWith(u'.'));
        QVERIFY(!text.contains(QStringLiteral("file:")) && !text.contains(QStringLiteral("0x")));
    }

    void technicalTextStaysOut()
    {
        // Goes from the raw message to the finished sentence in one call. The exact comparison
        // shows that neither the code nor the source location gets through.
        const QString text = PlainReason(TDoing::Save, QStringLiteral("/tmp/out.xls"),
                                         QStringLiteral("storeSelf: 0x909 at ./sfx2/source/doc/sfxbasemodel.cxx:1693"));
        QCOMPARE(text, QStringLiteral("На диске не хватает места для файла «/tmp/out.xls»."));
    }

    // Counts are grouped by threes from the right, one blank between groups
    // and none before the first, whatever the number of digits.
    void formatLimits_data()
    {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* tag, bool rows, int count, const char* text) {
            QTest::newRow(tag) << rows << count << QString::fromUtf8(text);
        };
        // Three digits get no blank, so the count stays "300"; the next row is the first to be
        // split, "1 024".
        row("3 digits", false, 300, "В файл «a.xls» не поместится 300 столбцов: формат .xls вмещает 256 столбцов.");
        row("4 digits", false, 1024, "В файл «a.xls» не поместится 1 024 столбцов: формат .xls вмещает 256 столбцов.");
        // The limit is grouped in the same way as the count: 65 536.
        row("5 digits", true, 70000, "В файл «a.xls» не поместится 70 000 строк: формат .xls вмещает 65 536 строк.");
        row("6 digits", true, 100000, "В файл «a.xls» не поместится 100 000 строк: формат .xls вмещает 65 536 строк.");
        row("7 digits", true, 1048576, "В файл «a.xls» не поместится 1 048 576 строк: формат .xls вмещает 65 536 строк.");
    }

    void formatLimits()
    {
        QFETCH(bool, rows);
        QFETCH(int, count);
        QFETCH(QString, text);
        const QString file = QStringLiteral("a.xls");
        // The flag only selects the function; file and count are passed alike to both.
        QCOMPARE(rows ? XlsRowsReason(file, count) : XlsColumnsReason(file, count), text);
    }

    void longPathsShortenedInTheMiddle_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("short") << 50;
        QTest::newRow("at the limit") << 200;
        // One character over the limit is the smallest path that must be shortened.
        QTest::newRow("one over") << 201;
        QTest::newRow("long") << 1000;
    }

    void longPathsShortenedInTheMiddle()
    {
        QFETCH(int, length);
        QString path = QStringLiteral("/start/");
        // Stops at length - 9 characters, leaving room for the ending and one more character.
        while (path.size() < length - 9)
            path += u'x';
        path += QStringLiteral("/end.xls");
        // Brings the path to the exact length. For 200, the loop stops at 191 and the first ending
        // makes 199; cutting to 192 leaves one slash of it, and the 8 characters of the ending
        // make 200.
        path = path.left(length - 8) + QStringLiteral("/end.xls");
        QCOMPARE(path.size(), length);
        const QString shown = ShortPath(path);
        // The limit is inclusive: a path of exactly 200 characters comes back unchanged.
        if (length <= 200) {
            QCOMPARE(shown, path);
            return;
        }
        // The ellipsis counts towards the 200, so 201 and 1000 characters both end up at the same
        // length.
        QCOMPARE(shown.size(), 200);
        QVERIFY(shown.startsWith(QStringLiteral("/start/")));
        QVERIFY(shown.endsWith(QStringLiteral("/end.xls")));
        QVERIFY(shown.contains(QStringLiteral("…")));
        // ReasonText must shorten in the same way, so a long path appears in the sentence just as
        // ShortPath gives it.
        QVERIFY(ReasonText(TCause::FileNotFound, TDoing::Open, path).contains(shown));
    }
};

QTEST_GUILESS_MAIN(TestReasons)
#include "tst_reasons.moc"
