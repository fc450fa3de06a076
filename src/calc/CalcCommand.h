#pragma once

#include "base/Formats.h"

#include <QString>
#include <optional>
#include <variant>

// The command texts the Calc channel carries out, parsed and checked before
// anything reaches the office (a malformed one is refused at once).
namespace calc {

// Rows and cells are 1-based, as in R1C1 references.
struct TOpen { QString Path; };
struct TSaveAs { QString Path; };
struct TSave {};
struct TActivate { QString Name; };
struct TSelect { int FirstRow = 0, LastRow = 0, Column = 0; };   // Column 0: whole rows
struct TCopy { int FirstRow = 0, LastRow = 0; };
struct TPaste { int Row = 0, Column = 0; };
struct TFormula { QString Text; int Row = 0, Column = 0; };
struct TDeleteRows {};   // EDIT.DELETE(3): the selected rows, those below move up

using TCommand = std::variant<TOpen, TSaveAs, TSave, TActivate, TSelect, TCopy, TPaste, TFormula, TDeleteRows>;

struct TParsed
{
    std::optional<TCommand> Command;
    QString Error;   // why it was refused, when Command is empty
};

// The largest sheet LibreOffice can have; references beyond it are malformed.
constexpr int MaxRows = int(SheetRows);
constexpr int MaxColumns = 16384;

TParsed ParseCalcCommand(const QString& text);

// Typed input that loses nothing: the number a text stands for when writing
// that number back gives the very same text ("101000", "-5", "12.5"); none for
// "007", " 5", "1e3", "12,5", "+5", "12.50" and every other text.
std::optional<double> EntryNumber(const QString& text);

} // namespace calc
