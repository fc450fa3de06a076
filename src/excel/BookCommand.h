#pragma once

// The workbook commands as typed values: the one command set of the job, the
// link, the LibreOffice channel and the test stand-in. On the wire (the
// channel interface) a command is its macro text, e.g. [SELECT("R1:R13")];
// CommandText writes it, ParseBookCommand reads it back and checks it.

#include "base/Formats.h"

#include <QString>
#include <optional>
#include <variant>

// Rows and cells are 1-based, as in R1C1 references.
struct TOpen
{
    QString Path;
    bool operator==(const TOpen&) const = default;
};
struct TSaveAs
{
    QString Path;
    bool operator==(const TSaveAs&) const = default;
};
struct TSave
{
    bool operator==(const TSave&) const = default;
};
struct TActivate
{
    QString Name;
    bool operator==(const TActivate&) const = default;
};
struct TSelect
{
    int FirstRow = 0, LastRow = 0, Column = 0;   // Column 0: whole rows
    bool operator==(const TSelect&) const = default;
};
struct TCopy
{
    int FirstRow = 0, LastRow = 0;   // whole rows
    bool operator==(const TCopy&) const = default;
};
struct TPaste
{
    int Row = 0, Column = 0;
    bool operator==(const TPaste&) const = default;
};
struct TFormula
{
    QString Text;   // a cell entry
    int Row = 0, Column = 0;
    bool operator==(const TFormula&) const = default;
};
struct TDeleteRows   // EDIT.DELETE(3): the selected rows, those below move up
{
    bool operator==(const TDeleteRows&) const = default;
};

using TBookCommand = std::variant<TOpen, TSaveAs, TSave, TActivate, TSelect, TCopy, TPaste, TFormula, TDeleteRows>;

struct TParsedCommand
{
    std::optional<TBookCommand> Command;
    QString Error;   // why it was refused, when Command is empty
};

// The largest sheet LibreOffice can have; references beyond it are malformed.
constexpr int MaxRows = int(SheetRows);
constexpr int MaxColumns = 16384;

// The command's macro text. String arguments go through MacroString, so a
// path, name or cell text cannot end its string early.
QString CommandText(const TBookCommand& command);

// The command of a macro text; a malformed one, or one this set does not
// hold, is refused with the reason.
TParsedCommand ParseBookCommand(const QString& text);
