#pragma once

#include <QList>
#include <QString>
#include <optional>

// One command of the spreadsheet macro language, e.g.
//   [SAVE.AS("C:\Out.xls";1;"";FALSE;"";FALSE)]
// A string argument is enclosed in double quotes, a double quote inside it is
// written twice. Arguments are separated by ";".
struct TMacroArg
{
    enum class Kind { String, Number, Boolean, Missing };
    Kind kind = Kind::Missing;
    QString Text;        // String
    double Number = 0;   // Number
    bool Boolean = false;
};

struct TMacroCommand
{
    QString Name;              // as written, e.g. "SAVE.AS"
    QList<TMacroArg> Args;
};

// Parses exactly one bracketed command; nullopt for anything malformed
// (unbalanced quotes or brackets, text after the closing bracket, …).
std::optional<TMacroCommand> ParseMacroCommand(const QString& text);

// A string argument: the text in double quotes with every " doubled.
QString MacroString(const QString& text);
