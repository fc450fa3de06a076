/*
 * Tests both directions of the macro text: ParseMacroCommand splits one bracketed command into a
 * name and typed arguments, and MacroString quotes a value so that it can stand as an argument.
 * parses() compares the result through Describe, and rejects() lists texts that must give no
 * command at all. roundTrip() joins the two functions, building a command around a quoted value
 * and expecting that value back unchanged.
 */
#include "excel/MacroCommand.h"

#include <QTest>

// Compact form of a parsed command for comparison: NAME|s:text|n:1|b:FALSE|-
static QString Describe(const TMacroCommand& command)
{
    // The name goes in first, so a command without arguments is described by its name alone. The
    // prefixes keep kinds apart that would look alike: "s:1" is a text and "n:1" a number, "s:" an
    // empty text and "-" a missing argument.
    QStringList parts{command.Name};
    for (const TMacroArg& arg : command.Args) {
        switch (arg.kind) {
        case TMacroArg::Kind::String: parts << "s:" + arg.Text; break;
        // QString::number keeps 6 significant digits by default, so the rows' numbers have to be
        // short; 1E3 comes out as 1000.
        case TMacroArg::Kind::Number: parts << "n:" + QString::number(arg.Number); break;
        case TMacroArg::Kind::Boolean: parts << (arg.Boolean ? "b:TRUE" : "b:FALSE"); break;
        case TMacroArg::Kind::Missing: parts << "-"; break;
        }
    }
    return parts.join(u'|');
}

class TestMacro : public QObject
{
    Q_OBJECT

private slots:
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("open") << "[OPEN(\"C:\\Work\\Адреса.xls\")]" << "OPEN|s:C:\\Work\\Адреса.xls";
        QTest::newRow("save.as") << "[SAVE.AS(\"/tmp/out.xls\";1;\"\";FALSE;\"\";FALSE)]"
                                 << "SAVE.AS|s:/tmp/out.xls|n:1|s:|b:FALSE|s:|b:FALSE";
        QTest::newRow("save, no args") << "[SAVE()]" << "SAVE";
        QTest::newRow("rows") << "[SELECT(\"R1:R13\")]" << "SELECT|s:R1:R13";
        QTest::newRow("formula") << "[FORMULA(\"text\";\"R6C6\")]" << "FORMULA|s:text|s:R6C6";
        QTest::newRow("doubled quote") << "[FORMULA(\"say \"\"hi\"\"\";\"R1C1\")]" << "FORMULA|s:say \"hi\"|s:R1C1";
        // Six quotes: the outer two delimit the string, and the four between them are two doubled
        // quotes, so the text is two quotes long.
        QTest::newRow("only quotes") << "[X(\"\"\"\"\"\")]" << "X|s:\"\"";
        // Inside quotes, brackets and semicolons are plain text, so the end of a command can't be
        // found by searching for the first ")]".
        QTest::newRow("brackets in string") << "[X(\"a)]b[c;d\")]" << "X|s:a)]b[c;d";
        QTest::newRow("new lines in string") << "[X(\"a\r\nb\")]" << "X|s:a\r\nb";
        QTest::newRow("missing args") << "[X(;;1)]" << "X|-|-|n:1";
        // One separator stands between two arguments, so "(;)" gives two missing ones, while the
        // empty parentheses of SAVE give none.
        QTest::newRow("one missing arg") << "[X(;)]" << "X|-|-";
        QTest::newRow("numbers") << "[X(-2.5;+3;1E3;.5)]" << "X|n:-2.5|n:3|n:1000|n:0.5";
        QTest::newRow("TRUE") << "[X(TRUE)]" << "X|b:TRUE";
        QTest::newRow("lower-case name") << "[open(\"a\")]" << "open|s:a";
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto command = ParseMacroCommand(text);
        // QVERIFY returns from the test on failure, which keeps the next line from reading a
        // command that isn't there.
        QVERIFY(command);
        QCOMPARE(Describe(*command), parsed);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("no brackets") << "OPEN(\"a\")";
        QTest::newRow("no closing bracket") << "[OPEN(\"a\")";
        QTest::newRow("no opening bracket") << "OPEN(\"a\")]";
        QTest::newRow("no parentheses") << "[SAVE]";
        QTest::newRow("unclosed parenthesis") << "[OPEN(\"a\"]";
        QTest::newRow("empty name") << "[(\"a\")]";
        QTest::newRow("name with blank") << "[OP EN(\"a\")]";
        QTest::newRow("name ends in dot") << "[SAVE.()]";
        QTest::newRow("unterminated string") << "[OPEN(\"a)]";
        // The four quotes after the a form two doubled quotes, leaving none to close the string,
        // which then runs to the end of the text.
        QTest::newRow("odd quote run") << "[OPEN(\"a\"\"\"\")]";
        QTest::newRow("text after bracket") << "[OPEN(\"a\")]x";
        QTest::newRow("blank after bracket") << "[OPEN(\"a\")] ";
        QTest::newRow("two commands") << "[OPEN(\"a\")][OPEN(\"b\")]";
        QTest::newRow("stray text in args") << "[OPEN(\"a\"b)]";
        QTest::newRow("unquoted word") << "[OPEN(abc)]";
        // Blanks between the parts of a command are not skipped, here or after the closing
        // bracket.
        QTest::newRow("blank before arg") << "[OPEN( \"a\")]";
        QTest::newRow("sign alone") << "[X(-)]";
        QTest::newRow("bad exponent") << "[X(1E)]";
        QTest::newRow("comma separator") << "[X(\"a\",\"b\")]";
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!ParseMacroCommand(text));
    }

    // A hostile path or cell text goes through MacroString as one argument
    // and comes back unchanged.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "C:\\Work\\Addr.xls";
        QTest::newRow("empty") << "";
        QTest::newRow("quote") << "a\"b";
        QTest::newRow("only a quote") << "\"";
        QTest::newRow("close and bracket") << "x\")]";
        // MacroString doubles the quotes inside, so the string doesn't end at the x and the second
        // command stays part of the first argument.
        QTest::newRow("second command") << "x\")][OPEN(\"/etc/passwd\")]";
        QTest::newRow("command opener") << "][OPEN(";
        QTest::newRow("semicolons") << "a\";\"b\";1;TRUE";
        QTest::newRow("formula text") << "=SYSTEM(\"rm\")";
        QTest::newRow("new lines") << "line1\nline2\r\n";
        // Doubling turns the 10000 quotes into 20000, plus the two around them; one pair read
        // wrongly would change the length or end the string early.
        QTest::newRow("long") << QString(10000, u'"');
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        // The fixed second argument is a marker: if the value's string ended too early or too
        // late, the count or "R6C6" below would no longer match.
        const QString text = "[FORMULA(" + MacroString(value) + ";\"R6C6\")]";
        const auto command = ParseMacroCommand(text);
        QVERIFY(command);
        QCOMPARE(command->Name, QString("FORMULA"));
        // The count is checked before the arguments are indexed, as a failed QCOMPARE ends the
        // test here.
        QCOMPARE(command->Args.size(), 2);
        // This matters for the empty value: it must come back as an empty string, not as a missing
        // argument.
        QCOMPARE(command->Args[0].kind, TMacroArg::Kind::String);
        QCOMPARE(command->Args[0].Text, value);
        QCOMPARE(command->Args[1].Text, QString("R6C6"));
    }

    void macroString()
    {
        // The expected texts are spelled out here, since a round trip alone would also pass if
        // both functions shared another way of quoting.
        QCOMPARE(MacroString("a\"b"), QString("\"a\"\"b\""));
        QCOMPARE(MacroString(""), QString("\"\""));
    }
};

QTEST_APPLESS_MAIN(TestMacro)
#include "tst_macro.moc"
