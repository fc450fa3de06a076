#include "commands/BookCommands.h"
#include "excel/MacroCommand.h"

#include <QTest>

class TestMacroCommands : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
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
        const QString path = "C:\\a\")][SAVE.AS(\"C:\\evil.xls\";1;\"\";FALSE;\"\";FALSE)]";
        const auto command = ParseMacroCommand(SaveAsCommand(path));
        QVERIFY(command);
        QCOMPARE(command->Name, QString("SAVE.AS"));
        QCOMPARE(command->Args.size(), 6);
        QCOMPARE(command->Args[0].Text, path);
    }
};

QTEST_APPLESS_MAIN(TestMacroCommands)
#include "tst_macro_commands.moc"
