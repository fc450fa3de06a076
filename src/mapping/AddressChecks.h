#pragma once

// What is wrong with an envelope's addresses: a table of rules over the
// eleven fields of the envelope (Envelope.h), each field a number 1..11 as
// its label Lab1..Lab11.

#include "mapping/Envelope.h"

#include <QList>
#include <QString>
#include <array>
#include <limits>
#include <vector>

enum class TCheck {
    NotEmpty,   // the field must say something
    Postcode,   // six digits, the Russian postcode
    Fits,       // the text fits its box at the template's font
};

struct TCheckRule
{
    int Field;
    TCheck Check;
};

// Every rule, in the order remarks are listed.
extern const std::vector<TCheckRule> CheckRules;

// The smallest share of its font size a shrinking cell may print a text at
// before the text counts as unreadable.
constexpr double SmallestShrink = 0.7;

// A spreadsheet's error value as its cell shows it: "#DIV/0!", "#N/A",
// "#VALUE!", "Err:502" and the like.
bool IsErrorValue(const QString& text);

// An address cell read for a field that holds an error value.
struct TCellError
{
    int Field = 0;    // 1..11
    int Column = 0;   // the address book's column
    QString Text;     // as the cell shows it
};

// One envelope's fields as the run writes them, and how each fits its box.
struct TEnvelopeFields
{
    std::array<QString, FieldCount> Texts;
    std::array<bool, FieldCount> Written{true, true, true, true, true, true, true, true, true, true, true};
    // The width of the field's box over its text's width (1 or more: fits),
    // as measured by the spreadsheet; infinity where not measured.
    std::array<double, FieldCount> Scales;
    std::array<bool, FieldCount> Shrinks{};   // the box shrinks a text that does not fit
    QList<TCellError> Errors;                 // cells read for the fields that hold error values
    TEnvelopeFields() { Scales.fill(std::numeric_limits<double>::infinity()); }
};

struct TRemark
{
    qint64 Row = 0;   // the address book's row (the sender's row for the sender's fields)
    int Field = 0;    // 1..11
    QString Text;     // what is wrong, in the user's words
    int Column = 0;   // an error value's column in the address book (Text is the value), else 0
};

// The remarks of the rules of one side (the sender's fields 1–4, or the
// recipient's 5–11) for the envelope of row.
QList<TRemark> CheckFields(const TEnvelopeFields& fields, qint64 row, bool sender);

// "строка 12, «Кому»: поле пусто", "строка 4, столбец G: #DIV/0!" — one
// line of a list of remarks.
QString RemarkLine(const TRemark& remark);
// What is wrong, beside the row and the field: "поле пусто", "столбец G: #DIV/0!".
QString RemarkWhat(const TRemark& remark);
