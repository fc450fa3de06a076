#pragma once

#include "excel/BookCommand.h"

#include <QString>
#include <optional>

// The command texts the Calc channel carries out are the typed workbook
// commands (excel/BookCommand.h), parsed and checked before anything reaches
// the office (a malformed one is refused at once).
namespace calc {

using TCommand = TBookCommand;

// Typed input that loses nothing: the number a text stands for when writing
// that number back gives the very same text ("101000", "-5", "12.5"); none for
// "007", " 5", "1e3", "12,5", "+5", "12.50" and every other text.
std::optional<double> EntryNumber(const QString& text);

} // namespace calc
