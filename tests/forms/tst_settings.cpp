// Settings kept from one start to the next: the three paths, the row texts and
// the eleven field captions, restored at start and saved at close.
#include "FormsFixture.h"

#include "settings/Registry.h"

#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Seventeen names in the order they are written and restored: three paths, three row texts, eleven
// captions. The tests for a failing write and for a wrong type depend on this order.
const QStringList ValueNames = {
    "Pattern", "Addr", "Out", "CntBeg", "CntEnd", "SNumbRow",
    "Lab1", "Lab2", "Lab3", "Lab4", "Lab5", "Lab6", "Lab7", "Lab8", "Lab9", "Lab10", "Lab11",
};

// Puts text into every stored field of the main window.
void FillAll(const QString& text)
{
    // The paths are set as plain members, without the files dialog. Book names are not touched
    // here and have to come from the next restore.
    MainForm->FPatternPath = text;
    MainForm->FAddrPath = text;
    MainForm->FOutPath = text;
    MainForm->EditCntBeg->setText(text);
    MainForm->EditCntEnd->setText(text);
    MainForm->EditSNumbRow->setText(text);
    for (int n = 1; n <= 11; ++n)
        MainForm->FieldLabel(n)->setText(text);
}

// Writes one value of every name, each a text of its own.
void StoreDistinctValues(QSettings& store)
{
    for (const QString& name : ValueNames)
        store.setValue(name, QStringLiteral("v-") + name);
    // The three paths replace their "v-" texts so that book names can be derived from them. The
    // last one has two dots, to show where the name is cut.
    store.setValue("Pattern", QStringLiteral("C:\\Work\\Шаблон.xls"));
    store.setValue("Addr", QStringLiteral("C:\\Work\\Адреса.xls"));
    store.setValue("Out", QStringLiteral("C:\\Work\\Out.final.xls"));
    // Written to disk at once, because some callers go on to edit the file directly.
    store.sync();
}

// The values of StoreDistinctValues with the one of name written by hand
// as line instead.
bool StoreWithLine(const TSettingsFolder& folder, const char* name, const QString& line)
{
    {
        // The block ends the store's life before the file is opened by hand, so that it cannot
        // write its own version over the added line.
        auto store = folder.Store();
        StoreDistinctValues(*store);
        // Taken out first, so that the line appended below is the only one with this name.
        store->remove(name);
        store->sync();
    }
    QFile file(folder.StoreFile());
    // Opened for appending, so the line joins the values written without a group and is read as
    // one of them.
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return false;
    return file.write(line.toUtf8() + '\n') > 0;
}

// A folder path that cannot be made: a file stands where it would go.
QString BlockedFolder(const TSettingsFolder& folder)
{
    // Opening the file for writing creates it, and a folder of the same name can then not be made.
    // An empty result means that even the file failed, so callers check for it.
    const QString blocked = folder.Path() + QStringLiteral("/blocked");
    QFile file(blocked);
    return file.open(QIODevice::WriteOnly) ? blocked : QString();
}
} // namespace

// Building TForms restores the settings and FormClose saves them. A restart is therefore played by
// closing, letting the forms go out of scope and building them again over the same folder.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void restoresEachValueIntoItsPlace();
    void missingValueEmptiesItsField();
    void wrongTypeStopsTheRestore_data();
    void wrongTypeStopsTheRestore();
    void listIsTheTextWritten_data();
    void listIsTheTextWritten();
    void failingWriteKeepsTheValuesBefore_data();
    void failingWriteKeepsTheValuesBefore();
    void unwritableStoreKeepsTheWindowOpen();
    void unwritableStoreClosesAtTheSecondRequest();
    void malformedStore();
    void partlyReadStoreIsKept_data();
    void partlyReadStoreIsKept();
    void closingWritesAllSeventeenStrings();
    void storeOthersMayWriteIsNotUsed_data();
    void storeOthersMayWriteIsNotUsed();
    void fieldChoicesRoundTrip();
    void plainFieldsLeaveNoChoiceValues();
    void unknownChoiceValueStopsTheRestore_data();
    void unknownChoiceValueStopsTheRestore();
    void mailingOptionsRoundTrip();
    void wrongMailingOptionStopsTheRestore_data();
    void wrongMailingOptionStopsTheRestore();
};

// Texts that an ini file could change on the way: commas read as lists, outer blanks trimmed,
// backslashes, quotes and line breaks taken as syntax, and numbers given another form.
void TestSettings::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("field list") << "A,C";
    QTest::newRow("list with blank") << "A, C";
    QTest::newRow("trailing comma") << "A,";
    QTest::newRow("windows path, cyrillic") << "C:\\Work\\Адреса.xls";
    QTest::newRow("unc path") << "\\\\server\\share\\a b.xls";
    QTest::newRow("unix path") << "/home/u/Конверты.2000.xls";
    QTest::newRow("blanks around") << "  abc  ";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("number") << "5";
    QTest::newRow("float") << "3.50";
    QTest::newRow("bool-like") << "true";
    // A leading "@" marks a typed value in QSettings' ini format. A text that merely looks like
    // one has to come back as the same text.
    QTest::newRow("at sign") << "@Variant(\\0\\0\\0\\x2)";
    QTest::newRow("at at") << "@@x";
    QTest::newRow("bytearray-like") << "@ByteArray(1)";
    QTest::newRow("ini syntax") << "a=b;c #d [e]";
    QTest::newRow("quotes") << "\"quoted\" 'single'";
    QTest::newRow("new line and tab") << "one\ntwo\tthree";
    QTest::newRow("html") << "<b>bold</b>";
}

void TestSettings::roundTrip()
{
    QFETCH(QString, text);
    TSettingsFolder folder;
    TErrorBoxes boxes;
    {
        // The first window is gone at the end of the block, so what is checked afterwards can only
        // have come from the store.
        TForms forms;
        FillAll(text);
        QVERIFY(MainForm->FormClose());
    }
    // The second start: the values are now read from what FormClose wrote.
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList());
    QCOMPARE(MainForm->FPatternPath, text);
    QCOMPARE(MainForm->FAddrPath, text);
    QCOMPARE(MainForm->FOutPath, text);
    QCOMPARE(MainForm->EditCntBeg->text(), text);
    QCOMPARE(MainForm->EditCntEnd->text(), text);
    QCOMPARE(MainForm->EditSNumbRow->text(), text);
    for (int n = 1; n <= 11; ++n)
        QCOMPARE(MainForm->FieldLabel(n)->text(), text);
    // The book name is not among the stored values. It is worked out again from the restored path.
    QCOMPARE(MainForm->FAddrBook, BookNameOf(text));
    // Read back as strings by any reader of the store, too.
    auto store = folder.Store();
    for (const QString& name : ValueNames) {
        // An unquoted comma would make QSettings return a list here, so the type is checked as
        // well as the text.
        QCOMPARE(store->value(name).typeId(), QMetaType::QString);
        QCOMPARE(store->value(name).toString(), text);
    }
}

// A different text for each value, so two values swapped or read under the wrong name would show.
void TestSettings::restoresEachValueIntoItsPlace()
{
    TSettingsFolder folder;
    StoreDistinctValues(*folder.Store());
    TErrorBoxes boxes;
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList());
    QCOMPARE(MainForm->FPatternPath, QStringLiteral("C:\\Work\\Шаблон.xls"));
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Шаблон"));
    QCOMPARE(MainForm->FAddrPath, QStringLiteral("C:\\Work\\Адреса.xls"));
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Адреса"));
    QCOMPARE(MainForm->FOutPath, QStringLiteral("C:\\Work\\Out.final.xls"));
    // The name is cut at the first dot, not the last: "Out.final.xls" gives "Out".
    QCOMPARE(MainForm->FOutBook, QStringLiteral("Out"));
    QCOMPARE(MainForm->EditCntBeg->text(), QStringLiteral("v-CntBeg"));
    QCOMPARE(MainForm->EditCntEnd->text(), QStringLiteral("v-CntEnd"));
    QCOMPARE(MainForm->EditSNumbRow->text(), QStringLiteral("v-SNumbRow"));
    for (int n = 1; n <= 11; ++n)
        QCOMPARE(MainForm->FieldLabel(n)->text(), QStringLiteral("v-Lab%1").arg(n));
    // The files dialog starts from the restored paths.
    QCOMPARE(FOpenDialog->EditPattern->text(), QStringLiteral("C:\\Work\\Шаблон.xls"));
    QCOMPARE(FOpenDialog->EditAddr->text(), QStringLiteral("C:\\Work\\Адреса.xls"));
    QCOMPARE(FOpenDialog->EditOut->text(), QStringLiteral("C:\\Work\\Out.final.xls"));
}

// A value absent from a store that exists counts as an empty text and is no error; the restore
// goes on to the values after it.
void TestSettings::missingValueEmptiesItsField()
{
    TSettingsFolder folder;
    {
        auto store = folder.Store();
        StoreDistinctValues(*store);
        store->remove("CntEnd");
        store->remove("Pattern");
        store->remove("Lab3");
        store->sync();
    }
    TErrorBoxes boxes;
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList());
    QCOMPARE(MainForm->EditCntEnd->text(), QString());   // not the default 2
    QCOMPARE(MainForm->EditCntBeg->text(), QStringLiteral("v-CntBeg"));
    // An absent path leaves the path empty, although the files dialog still puts its own default
    // into the book name below.
    QCOMPARE(MainForm->FPatternPath, QString());
    QCOMPARE(MainForm->FieldLabel(3)->text(), QString());
    // The caption after the missing one is still restored to its own field, so nothing has
    // shifted.
    QCOMPARE(MainForm->FieldLabel(4)->text(), QStringLiteral("v-Lab4"));
    // No stored template: the files dialog proposes its default one.
    QCOMPARE(MainForm->FPatternBook, QStringLiteral("Шаблон конверта"));
}

// Lines that read back as something other than a text or a list of texts. The second has one text
// item and one binary, which is enough to refuse the whole list.
void TestSettings::wrongTypeStopsTheRestore_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("number") << "CntBeg=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)";
    QTest::newRow("list with binary") << "CntBeg=1, @ByteArray(2)";
    QTest::newRow("binary") << "CntBeg=@ByteArray(1)";
    QTest::newRow("size") << "CntBeg=@Size(1 2)";
}

void TestSettings::wrongTypeStopsTheRestore()
{
    QFETCH(QString, line);
    TSettingsFolder folder;
    // CntBeg is the fourth value, so there are values both before and after the wrong one to
    // check.
    QVERIFY(StoreWithLine(folder, "CntBeg", line));
    TErrorBoxes boxes;
    TForms forms;
    // The message ends in a quote: no "." is added.
    QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Invalid data type for 'CntBeg'")});
    // The three paths come before CntBeg and are restored, with their book names.
    QCOMPARE(MainForm->FAddrPath, QStringLiteral("C:\\Work\\Адреса.xls"));
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Адреса"));
    QCOMPARE(MainForm->FOutBook, QStringLiteral("Out"));
    // From CntBeg on nothing is taken over: the row edits keep their starting 1, 2 and 1 and the
    // captions stay empty, although the store holds good values for the later ones.
    QCOMPARE(MainForm->EditCntBeg->text(), QStringLiteral("1"));
    QCOMPARE(MainForm->EditCntEnd->text(), QStringLiteral("2"));
    QCOMPARE(MainForm->EditSNumbRow->text(), QStringLiteral("1"));
    for (int n = 1; n <= 11; ++n)
        QCOMPARE(MainForm->FieldLabel(n)->text(), QString());
}

// Commas written by hand without quotes: the store reads a list of texts.
void TestSettings::listIsTheTextWritten_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("caption");
    QTest::newRow("two columns") << "Lab2=F,G" << "F,G";
    // The blank after the comma is lost when the list is read, so the caption comes back as "F,G".
    QTest::newRow("blank after comma") << "Lab2=F, G" << "F,G";
    QTest::newRow("three columns") << "Lab2=A,B,CV" << "A,B,CV";
    // An empty item keeps its place, so joining the list again gives both commas.
    QTest::newRow("empty item") << "Lab2=A,,B" << "A,,B";
    QTest::newRow("trailing comma") << "Lab2=A," << "A,";
}

// A list of texts is joined back with commas into a caption and is no error, unlike the lists with
// binary items above.
void TestSettings::listIsTheTextWritten()
{
    QFETCH(QString, line);
    QFETCH(QString, caption);
    TSettingsFolder folder;
    QVERIFY(StoreWithLine(folder, "Lab2", line));
    TErrorBoxes boxes;
    {
        TForms forms;
        QCOMPARE(boxes.Texts, QStringList());
        QCOMPARE(MainForm->FieldLabel(2)->text(), caption);
        // The restore went on past it.
        QCOMPARE(MainForm->FieldLabel(11)->text(), QStringLiteral("v-Lab11"));
        // Saves what was read, so the hand-written list is replaced by a proper text, which the
        // checks below read back.
        QVERIFY(MainForm->FormClose());
    }
    // Written back as the text, not emptied.
    QCOMPARE(folder.Store()->value("Lab2").toString(), caption);
    QCOMPARE(folder.Store()->value("Lab2").typeId(), QMetaType::QString);
}

// The store fails at the n-th write: the message names that value, and the
// store holds exactly the values before it in the described order.
void TestSettings::failingWriteKeepsTheValuesBefore_data()
{
    QTest::addColumn<int>("failing");   // 1-based, in ValueNames' order
    // One row for each of the seventeen names, so that the failure is tried at each position in
    // turn.
    for (int n = 1; n <= int(ValueNames.size()); ++n)
        QTest::newRow(qPrintable(ValueNames[n - 1])) << n;
}

void TestSettings::failingWriteKeepsTheValuesBefore()
{
    // Gives the stored fields known texts, lets the save fail at one chosen write, and compares
    // what reached the store with the names before it.
    QFETCH(int, failing);
    TSettingsFolder folder;
    TErrorBoxes boxes;
    TForms forms;
    MainForm->FPatternPath = QStringLiteral("v-Pattern");
    MainForm->FAddrPath = QStringLiteral("v-Addr");
    MainForm->FOutPath = QStringLiteral("v-Out");
    MainForm->EditCntBeg->setText(QStringLiteral("v-CntBeg"));
    MainForm->EditCntEnd->setText(QStringLiteral("v-CntEnd"));
    MainForm->EditSNumbRow->setText(QStringLiteral("v-SNumbRow"));
    for (int n = 1; n <= 11; ++n)
        MainForm->FieldLabel(n)->setText(QStringLiteral("v-Lab%1").arg(n));

    // The number of writes still allowed. With failing = 4 the three paths go through and the
    // write of CntBeg is refused.
    TRegistry::WritesLeft = failing - 1;
    const bool closed = MainForm->FormClose();
    // Switched off before the first check. A failing check leaves the function, and the limit,
    // which is static, would otherwise still hold in the next test.
    TRegistry::WritesLeft = -1;
    QVERIFY(!closed);
    QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Failed to set data for '%1'").arg(ValueNames[failing - 1])});
    auto store = folder.Store();
    QStringList keys = store->allKeys();
    // The names before the failing one: none for the first, sixteen for the last.
    QStringList expected = ValueNames.mid(0, failing - 1);
    // Both lists are sorted because the store does not give its keys in the order they were
    // written.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    for (const QString& name : std::as_const(expected))
        QCOMPARE(store->value(name).toString(), QStringLiteral("v-") + name);
}

void TestSettings::unwritableStoreKeepsTheWindowOpen()
{
    TSettingsFolder folder;
    TErrorBoxes boxes;
    TForms forms(true);
    MainForm->FPatternPath = QStringLiteral("/work/Шаблон.xls");
    MainForm->EditCntBeg->setText(QStringLiteral("7"));

    // Redirected only after the forms are up, so the start goes normally and only the save meets
    // the blocked folder.
    const QString blocked = BlockedFolder(folder);
    QVERIFY(!blocked.isEmpty());
    TSettingsFolder::Use(blocked);
    // A failed save has to refuse the close, so that the user can still act on the settings.
    // Pattern is named in the message because it is the first value written.
    QVERIFY(!MainForm->close());
    QVERIFY(MainForm->isVisible());
    QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Failed to set data for 'Pattern'")});

    // A further close saves again, from the first value.
    TSettingsFolder::Use(folder.Path());
    QVERIFY(MainForm->close());
    QVERIFY(!MainForm->isVisible());
    // Still the one box from the first attempt: the successful save adds none.
    QCOMPARE(boxes.Texts.size(), 1);
    auto store = folder.Store();
    QCOMPARE(store->value("Pattern").toString(), QStringLiteral("/work/Шаблон.xls"));
    QCOMPARE(store->value("CntBeg").toString(), QStringLiteral("7"));
}

// Still unwritable at the second close in a row: the window closes without
// saving and without a second error box.
void TestSettings::unwritableStoreClosesAtTheSecondRequest()
{
    TSettingsFolder folder;
    TErrorBoxes boxes;
    TForms forms(true);
    const QString blocked = BlockedFolder(folder);
    QVERIFY(!blocked.isEmpty());
    TSettingsFolder::Use(blocked);
    QVERIFY(!MainForm->close());
    QVERIFY(MainForm->isVisible());
    QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Failed to set data for 'Pattern'")});
    // Nothing has changed since the refused close, yet this one goes through; otherwise the window
    // could not be closed at all while the store stays unwritable.
    QVERIFY(MainForm->close());
    QVERIFY(!MainForm->isVisible());
    QCOMPARE(boxes.Texts.size(), 1);
    // Put back while the forms still exist, so that whatever runs after this point uses the test's
    // own folder again.
    TSettingsFolder::Use(folder.Path());
}

// A store that cannot be parsed at all: the start reports it once, and the next close replaces it.
void TestSettings::malformedStore()
{
    TSettingsFolder folder;
    StoreDistinctValues(*folder.Store());
    {
        QFile file(folder.StoreFile());
        // Opening for writing empties the file, so nothing of the good values written above
        // remains.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General\nPattern=\"unterminated\n\xff\xfe\x00[[[=\n");
    }
    TErrorBoxes boxes;
    {
        TForms forms;
        QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Failed to get data for 'Pattern'")});
        QCOMPARE(MainForm->FPatternPath, QString());
        // The restore stops at the first value, so the row edits keep their starting texts.
        QCOMPARE(MainForm->EditCntBeg->text(), QStringLiteral("1"));
        QCOMPARE(MainForm->EditCntEnd->text(), QStringLiteral("2"));
        QCOMPARE(MainForm->EditSNumbRow->text(), QStringLiteral("1"));
        // Closing replaces the unreadable store rather than keeping the window open for ever.
        MainForm->FAddrPath = QStringLiteral("/new/Адреса.xls");
        QVERIFY(MainForm->FormClose());
    }
    TForms forms;
    // The second start finds a readable store and adds no box to the first one.
    QCOMPARE(boxes.Texts.size(), 1);
    QCOMPARE(MainForm->FAddrBook, QStringLiteral("Адреса"));
    // The unreadable store is kept beside the new one.
    QFile kept(folder.StoreFile() + QStringLiteral(".unreadable"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll().startsWith("[General\nPattern=\"unterminated"));
}

// A store read only in part would be written over with what little was
// read: it is kept beside the new one, and the window says so at the start.
void TestSettings::partlyReadStoreIsKept_data()
{
    // The first sample breaks off in the middle, with sound lines before and after the open quote;
    // the second is not ini text at all.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a quote left open") << QByteArray("[General]\nPattern=/w/Ш.xls\nLab2=\"F,G\nLab3=A\nOut=/w/o.xls\n");
    QTest::newRow("random bytes") << QByteArray("\x13\x88\xfa\x01 \x7f\xc3\x28\n\x9d\x00\x42");
}

void TestSettings::partlyReadStoreIsKept()
{
    QFETCH(QByteArray, content);
    TSettingsFolder folder;
    StoreDistinctValues(*folder.Store());
    {
        QFile file(folder.StoreFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    TErrorBoxes boxes;
    {
        TForms forms;
        // The status has to give the kept copy's full name, which is the store's own name with
        // ".unreadable" added.
        QVERIFY2(MainForm->StatusText().contains(folder.StoreFile() + QStringLiteral(".unreadable")),
                 qPrintable(MainForm->StatusText()));
        QVERIFY(MainForm->FormClose());
    }
    QFile kept(folder.StoreFile() + QStringLiteral(".unreadable"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: the copy is the file as it was found, not what could be read of it.
    QCOMPARE(kept.readAll(), content);
    // The new store is read whole: nothing more to keep, nothing to say.
    TForms forms;
    QVERIFY(!MainForm->StatusText().contains(QStringLiteral(".unreadable")));
}

void TestSettings::closingWritesAllSeventeenStrings()
{
    TSettingsFolder folder;
    TForms forms;
    // Nothing was changed since the start, and the save still writes the whole set: empty values
    // are stored, not skipped.
    QVERIFY(MainForm->FormClose());
    auto store = folder.Store();
    QStringList keys = store->allKeys();
    QStringList expected = ValueNames;
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
    // Empty paths and captions are stored as empty strings.
    QCOMPARE(store->value("Pattern").typeId(), QMetaType::QString);
    QCOMPARE(store->value("Pattern").toString(), QString());
    QCOMPARE(store->value("Lab11").toString(), QString());
    // The edit's starting text is saved like one that was typed.
    QCOMPARE(store->value("CntEnd").toString(), QStringLiteral("2"));
}

// A join, fixed words and the template's text: kept under values of their own.
void TestSettings::fieldChoicesRoundTrip()
{
    TSettingsFolder folder;
    TErrorBoxes boxes;
    // Entry i belongs to field i + 1 and a word's slot k to part k + 1, so choices[6].Before[1] is
    // stored as Lab7Before2.
    std::array<TFieldChoice, 11> choices{};
    choices[0].TemplateText = true;
    choices[4].Join = TFieldChoice::TJoin::Space;
    choices[6].Before = {"", "д. ", "кв. "};
    choices[10].Join = TFieldChoice::TJoin::Space;
    // The tenth part's word, made of characters that mean something in an ini file, so it also
    // tests the quoting.
    choices[10].Before[9] = "=\"a, b\" ;#";
    choices[10].TemplateText = true;
    {
        TForms forms;
        MainForm->FieldLabel(7)->setText("F,G,H");
        MainForm->FChoices = choices;
        QVERIFY(MainForm->FormClose());
    }
    {
        auto store = folder.Store();
        QCOMPARE(store->value("Lab1Text").toString(), QStringLiteral("template"));
        QCOMPARE(store->value("Lab5Join").toString(), QStringLiteral("space"));
        QCOMPARE(store->value("Lab7Before2").toString(), QStringLiteral("д. "));
        QCOMPARE(store->value("Lab7Before3").typeId(), QMetaType::QString);
        QCOMPARE(store->value("Lab7Before3").toString(), QStringLiteral("кв. "));
        // Only what departs from the defaults is stored: one value for field 1, one for field 5,
        // two for field 7 and three for field 11 make 7. The empty first word of field 7 gets
        // none.
        QCOMPARE(store->allKeys().size(), ValueNames.size() + 7);
    }
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList());
    QCOMPARE(MainForm->FieldLabel(7)->text(), QStringLiteral("F,G,H"));
    // Whole choices are compared, so a setting that leaked into another field would fail as well.
    // The message gives the field's number, from 1.
    for (int i = 0; i < 11; ++i)
        QVERIFY2(MainForm->FChoices[i] == choices[i], qPrintable(QString::number(i + 1)));
}

// Choices set back to the plain rule leave the store as the described one.
void TestSettings::plainFieldsLeaveNoChoiceValues()
{
    // Starts from a store with three choice values, resets the choices and saves. The old values
    // have to be removed and not merely left unwritten.
    TSettingsFolder folder;
    {
        auto store = folder.Store();
        StoreDistinctValues(*store);
        store->setValue("Lab5Join", "space");
        store->setValue("Lab7Before2", "д. ");
        store->setValue("Lab2Text", "template");
        store->sync();
    }
    {
        TForms forms;
        // Shows that the values were read in the first place; without that, their absence at the
        // end would prove little.
        QCOMPARE(MainForm->FChoices[4].Join, TFieldChoice::TJoin::Space);
        QCOMPARE(MainForm->FChoices[6].Before[1], QStringLiteral("д. "));
        QVERIFY(MainForm->FChoices[1].TemplateText);
        MainForm->FChoices = {};
        QVERIFY(MainForm->FormClose());
    }
    auto store = folder.Store();
    QStringList keys = store->allKeys();
    QStringList expected = ValueNames;
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
}

void TestSettings::unknownChoiceValueStopsTheRestore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // The stored words are matched exactly: "Space" is not "space", and the separator itself is
    // not accepted for its name either.
    QTest::newRow("join in capitals") << "Lab5Join" << "Space";
    QTest::newRow("join as text") << "Lab5Join" << " ";
    QTest::newRow("text yes") << "Lab5Text" << "yes";
}

void TestSettings::unknownChoiceValueStopsTheRestore()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    TSettingsFolder folder;
    {
        auto store = folder.Store();
        StoreDistinctValues(*store);
        // Good values for field 1 and field 6 stand on either side of the wrong one in field 5, to
        // show how far the restore gets.
        store->setValue("Lab1Join", "space");
        store->setValue(name, value);
        store->setValue("Lab6Join", "space");
        store->sync();
    }
    TErrorBoxes boxes;
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList{QStringLiteral("Invalid data type for '%1'").arg(name)});
    // The described values and the fields before it are restored.
    QCOMPARE(MainForm->FieldLabel(11)->text(), QStringLiteral("v-Lab11"));
    QCOMPARE(MainForm->FChoices[0].Join, TFieldChoice::TJoin::Space);
    // The field with the wrong value stays wholly at its defaults, and field 6 is not reached
    // although its value is good.
    QVERIFY(MainForm->FChoices[4].IsDefault());
    QVERIFY(MainForm->FChoices[5].IsDefault());
}

// A store that another user owns or may write could name any of this
// user's workbooks: neither read nor written over, and the window says
// whose it is and what to do.
void TestSettings::storeOthersMayWriteIsNotUsed_data()
{
    // The file's permission bits, written in octal as for chmod.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("nobodys");
    QTest::addColumn<QString>("said");
    QTest::newRow("anyone may write") << 0666 << false << "писать в него может не только его владелец";
    QTest::newRow("the group may write") << 0660 << false << "писать в него может не только его владелец";
    // With 0644 only the owner may write, so the refusal in this row comes from the owner alone.
    QTest::newRow("another user's") << 0644 << true << "принадлежит пользователю «nobody» (права 0644)";
}

void TestSettings::storeOthersMayWriteIsNotUsed()
{
    QFETCH(int, mode);
    QFETCH(bool, nobodys);
    QFETCH(QString, said);
    // Only root may give a file away. Elsewhere this row is skipped, while the two rows about
    // permissions still run.
    if (nobodys && ::getuid() != 0)
        QSKIP("giving a file to another user needs root");
    TSettingsFolder folder;
    StoreDistinctValues(*folder.Store());
    // chmod and chown take the name as bytes, in the encoding used for file names.
    const QByteArray file = QFile::encodeName(folder.StoreFile());
    QVERIFY(::chmod(file.constData(), mode_t(mode)) == 0);
    if (nobodys)
        QVERIFY(::chown(file.constData(), 65534, 65534) == 0);
    QFile store(folder.StoreFile());
    QVERIFY(store.open(QIODevice::ReadOnly));
    // Kept for the comparison at the end, which shows that the refused save left the file as it
    // was.
    const QByteArray before = store.readAll();
    store.close();

    TErrorBoxes boxes;
    TForms forms;
    QVERIFY2(MainForm->StatusText().contains(said), qPrintable(MainForm->StatusText()));
    QVERIFY(MainForm->StatusText().contains(folder.StoreFile()));
    // The store holds a good path, so an empty one here shows that the file was not read.
    QCOMPARE(MainForm->FPatternPath, QString());
    MainForm->FAddrPath = QStringLiteral("/new/Адреса.xls");
    // The first close is refused with a box that gives the same reason as the status did at the
    // start.
    QVERIFY(!MainForm->FormClose());
    QCOMPARE(boxes.Texts.size(), 1);
    QVERIFY2(boxes.Texts.first().contains(said), qPrintable(boxes.Texts.first()));
    QVERIFY(store.open(QIODevice::ReadOnly));
    QCOMPARE(store.readAll(), before);
    QVERIFY(MainForm->FormClose());   // the second request closes, as for any store that cannot be written
}

// The slots defined below this line run too: the class declares them above, and moc works from the
// declarations.
MW_TEST_MAIN(TestSettings)
#include "tst_settings.moc"

// A list of rows, postcode order and the lines' choices: values of their
// own while chosen, gone from the store once they are not.
void TestSettings::mailingOptionsRoundTrip()
{
    TSettingsFolder folder;
    TErrorBoxes boxes;
    TJobOptions options;
    options.RowsText = "3-40,45,51-60";
    // The list is kept both as typed and as parsed. Both are set here because the options are
    // later compared as a whole.
    options.Rows = ParseRowList(options.RowsText).List;
    options.ByPostcode = true;
    options.Lines = {true, true};
    {
        TForms forms;
        MainForm->FOptions = options;
        QVERIFY(MainForm->FormClose());
    }
    {
        auto store = folder.Store();
        QCOMPARE(store->value("Rows").toString(), QStringLiteral("3-40,45,51-60"));
        QCOMPARE(store->value("Sort").toString(), QStringLiteral("postcode"));
        // The two switches for the lines are stored as the text "1"; words such as "yes" or "true"
        // are refused, as the last test shows.
        QCOMPARE(store->value("LinesWrap").toString(), QStringLiteral("1"));
        QCOMPARE(store->value("LinesCloseUp").toString(), QStringLiteral("1"));
    }
    {
        TForms forms;
        QCOMPARE(boxes.Texts, QStringList());
        QVERIFY(MainForm->FOptions == options);
        // 3-40 is 38 rows, 45 is one and 51-60 is 10, together the 49 envelopes named in the
        // status.
        QCOMPARE(MainForm->FOptions.Rows.Count(), 38 + 1 + 10);
        // The list is not in the row boxes: the status tells it.
        QCOMPARE(MainForm->StatusText(), QStringLiteral("Строки получателей: 3-40,45,51-60 (49 конвертов)"));
        // Back to the defaults. The save that follows has to remove the four values, which leaves
        // the seventeen names alone.
        MainForm->FOptions = {};
        QVERIFY(MainForm->FormClose());
    }
    auto store = folder.Store();
    QStringList keys = store->allKeys();
    QStringList expected = ValueNames;
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
}

// A bad row list is reported with the setting, its text and what is wrong in it; the other options
// get the plain message with only the name.
void TestSettings::wrongMailingOptionStopsTheRestore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    // Both ends are valid numbers, but the range runs downwards. It is refused and not turned
    // round.
    QTest::newRow("rows downwards") << "Rows" << "40-3"
                                    << "Настройка Rows=«40-3»: Список строк «40-3»: «40-3» — первая строка больше "
                                       "последней.";
    QTest::newRow("rows as words") << "Rows" << "all"
                                   << "Настройка Rows=«all»: Список строк «all»: «all» — не номер строки и не "
                                      "«первая-последняя».";
    QTest::newRow("sort by name") << "Sort" << "name" << "Invalid data type for 'Sort'";
    QTest::newRow("wrap yes") << "LinesWrap" << "yes" << "Invalid data type for 'LinesWrap'";
    QTest::newRow("close up true") << "LinesCloseUp" << "true" << "Invalid data type for 'LinesCloseUp'";
}

void TestSettings::wrongMailingOptionStopsTheRestore()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, error);
    TSettingsFolder folder;
    {
        auto store = folder.Store();
        StoreDistinctValues(*store);
        // One wrong option in an otherwise good store, so the single box expected below can only
        // be about this one.
        store->setValue(name, value);
        store->sync();
    }
    TErrorBoxes boxes;
    TForms forms;
    QCOMPARE(boxes.Texts, QStringList{error});
    // The captions are already restored when the options are read, so a wrong option costs none of
    // them, and the options themselves stay at their defaults.
    QCOMPARE(MainForm->FieldLabel(11)->text(), QStringLiteral("v-Lab11"));
    QVERIFY(MainForm->FOptions == TJobOptions{});
}
