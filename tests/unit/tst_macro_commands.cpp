/*
 * Checks the macro text of workbook commands in both directions. Builder functions such as
 * OpenCommand are compared with literal texts, which must also pass ParseMacroCommand.
 * TBookCommand values go through CommandText, and ParseBookCommand must turn the same text back
 * into an equal value. Malformed or out-of-range texts go to ParseBookCommand alone, which must
 * give no command and one exact Russian error. Each test slot is run once per row of the table
 * that its _data partner fills.
 */
#include "commands/BookCommands.h"
#include "excel/BookCommand.h"
#include "excel/MacroCommand.h"

#include <QTest>

// Qt Test keeps table cells as meta-typed values, so addColumn and QFETCH need this declaration
// for TBookCommand.
Q_DECLARE_METATYPE(TBookCommand)

class TestMacroCommands : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        // QFETCH finds a column by the name of its variable, so these strings must match the names
        // used in texts().
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        QTest::newRow("open") << OpenCommand("C:\\Work\\Адреса.xls") << "[OPEN(\"C:\\Work\\Адреса.xls\")]";
        QTest::newRow("open, blanks") << OpenCommand("/home/u/Мои файлы/a b.xls")
                                      << "[OPEN(\"/home/u/Мои файлы/a b.xls\")]";
        QTest::newRow("open, empty") << OpenCommand("") << "[OPEN(\"\")]";
        QTest::newRow("save as") << SaveAsCommand("C:\\Out.xls") << "[SAVE.AS(\"C:\\Out.xls\";1;\"\";FALSE;\"\";FALSE)]";
        QTest::newRow("activate") << ActivateCommand("Addr") << "[ACTIVATE(\"Addr\")]";
        QTest::newRow("activate, empty") << ActivateCommand("") << "[ACTIVATE(\"\")]";
        QTest::newRow("select") << SelectCommand(1, 13) << "[SELECT(\"R1:R13\")]";
        QTest::newRow("copy") << CopyCommand(1, 13) << "[COPY(\"R1:R13\")]";
        // The single argument is a row; the column is always 1, so 14 gives R14C1.
        QTest::newRow("paste 14") << PasteCommand(14) << "[PASTE(\"R14C1\")]";
        QTest::newRow("paste 27") << PasteCommand(27) << "[PASTE(\"R27C1\")]";
        QTest::newRow("save") << SaveCommand() << "[SAVE()]";
        QTest::newRow("delete rows") << DeleteRowsCommand() << "[EDIT.DELETE(3)]";
        // Quotes are doubled, so the path stays one argument.
        QTest::newRow("open, quote") << OpenCommand("a\")][OPEN(\"b") << "[OPEN(\"a\"\")][OPEN(\"\"b\")]";
        QTest::newRow("save as, quote") << SaveAsCommand("x\"y") << "[SAVE.AS(\"x\"\"y\";1;\"\";FALSE;\"\";FALSE)]";
    }
    void texts()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        QCOMPARE(command, expected);
        QVERIFY(ParseMacroCommand(command));
    }

    void hostilePathStaysOneArgument()
    {
        // The quote after "a" would end the argument if written as it stands, and the rest would
        // read as a second SAVE.AS command.
        const QString path = "C:\\a\")][SAVE.AS(\"C:\\evil.xls\";1;\"\";FALSE;\"\";FALSE)]";
        const auto command = ParseMacroCommand(SaveAsCommand(path));
        QVERIFY(command);
        QCOMPARE(command->Name, QString("SAVE.AS"));
        // The path, 1, an empty text, FALSE, an empty text and FALSE: six, however many semicolons
        // the path itself holds.
        QCOMPARE(command->Args.size(), 6);
        // The parser turns doubled quotes back into single ones, so the raw path returns.
        QCOMPARE(command->Args[0].Text, path);
    }

    // The one command set: what the job writes, the channel and the stand-in
    // read back as the same command, hostile texts included.
    void roundTrip_data()
    {
        QTest::addColumn<TBookCommand>("command");
        QTest::addColumn<QString>("text");
        QTest::newRow("open") << TBookCommand{TOpen{"/w/Адреса.xls"}} << "[OPEN(\"/w/Адреса.xls\")]";
        QTest::newRow("open, quote") << TBookCommand{TOpen{"a\")][SAVE()]"}} << "[OPEN(\"a\"\")][SAVE()]\")]";
        QTest::newRow("save as") << TBookCommand{TSaveAs{"/w/Out.xls"}}
                                 << "[SAVE.AS(\"/w/Out.xls\";1;\"\";FALSE;\"\";FALSE)]";
        QTest::newRow("save") << TBookCommand{TSave{}} << "[SAVE()]";
        QTest::newRow("activate") << TBookCommand{TActivate{"Шаблон"}} << "[ACTIVATE(\"Шаблон\")]";
        // A last field of 0 selects whole rows, R1:R13; with 1 there, the next row gets the cell
        // R1C1.
        QTest::newRow("select rows") << TBookCommand{TSelect{1, 13, 0}} << "[SELECT(\"R1:R13\")]";
        QTest::newRow("select cell") << TBookCommand{TSelect{1, 1, 1}} << "[SELECT(\"R1C1\")]";
        QTest::newRow("copy") << TBookCommand{TCopy{1, 13}} << "[COPY(\"R1:R13\")]";
        QTest::newRow("paste") << TBookCommand{TPaste{14, 1}} << "[PASTE(\"R14C1\")]";
        QTest::newRow("paste, column 2") << TBookCommand{TPaste{14, 2}} << "[PASTE(\"R14C2\")]";
        // The fields are text, row, column: 19 and 6 become R19C6.
        QTest::newRow("cell entry") << TBookCommand{TFormula{"пр. Мира, д. 3", 19, 6}}
                                    << "[FORMULA(\"пр. Мира, д. 3\";\"R19C6\")]";
        // The semicolon inside the quotes is text and doesn't split the arguments.
        QTest::newRow("cell entry, formula text") << TBookCommand{TFormula{"=\"x\";1", 6, 6}}
                                                  << "[FORMULA(\"=\"\"x\"\";1\";\"R6C6\")]";
        // The last row and column are still accepted; refusals_data() tries one past each, 1048577
        // and 16385.
        QTest::newRow("cell entry, last row") << TBookCommand{TFormula{"", MaxRows, MaxColumns}}
                                              << "[FORMULA(\"\";\"R1048576C16384\")]";
        QTest::newRow("delete rows") << TBookCommand{TDeleteRows{}} << "[EDIT.DELETE(3)]";
    }
    void roundTrip()
    {
        QFETCH(TBookCommand, command);
        QFETCH(QString, text);
        QCOMPARE(CommandText(command), text);
        const TParsedCommand parsed = ParseBookCommand(text);
        // QVERIFY2 leaves the slot on failure, so the next line never dereferences an empty
        // Command.
        QVERIFY2(parsed.Command, qPrintable(parsed.Error));
        QVERIFY(*parsed.Command == command);
    }

    // Texts no workbook step is made of: refused with the reason, before
    // anything reaches a spreadsheet.
    void refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unbalanced") << "[OPEN(\"a)]" << "Команда записана неверно.";
        QTest::newRow("unknown") << "[RUN(\"x\")]" << "Неизвестная команда: RUN.";
        QTest::newRow("open, number") << "[OPEN(1)]" << "OPEN ждёт один путь к файлу.";
        QTest::newRow("copy, cell") << "[COPY(\"R1C1\")]" << "COPY копирует только строки целиком: R1C1.";
        // R1:R2 is a well-formed reference of the wrong kind, so PASTE gives its own message, not
        // the one for a bad reference.
        QTest::newRow("paste, rows") << "[PASTE(\"R1:R2\")]" << "PASTE ждёт ячейку: R1:R2.";
        QTest::newRow("row 0") << "[SELECT(\"R0C1\")]" << "Неверная ссылка: R0C1.";
        QTest::newRow("leading zero") << "[SELECT(\"R01C1\")]" << "Неверная ссылка: R01C1.";
        QTest::newRow("below the sheet") << "[PASTE(\"R1048577C1\")]" << "Неверная ссылка: R1048577C1.";
        QTest::newRow("rows reversed") << "[SELECT(\"R5:R4\")]" << "Неверная ссылка: R5:R4.";
        QTest::newRow("cell, column past") << "[FORMULA(\"x\";\"R1C16385\")]" << "Неверная ячейка: R1C16385.";
        QTest::newRow("delete, columns") << "[EDIT.DELETE(2)]" << "EDIT.DELETE удаляет только строки целиком (3).";
    }
    void refusals()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const TParsedCommand parsed = ParseBookCommand(text);
        QVERIFY(!parsed.Command);
        QCOMPARE(parsed.Error, error);
    }
};

QTEST_APPLESS_MAIN(TestMacroCommands)
#include "tst_macro_commands.moc"
