#pragma once

// The row reader: cell reads answered from rows read ahead in one call, with
// display texts fetched only where a number's format needs them.

#include "calc/CalcBooks.h"
#include "calc/CalcWorkbook.h"

#include <optional>

namespace calc {

// The answer when it needs no office call; nullopt when it does.
std::optional<TCellAnswer> CachedCell(TBook& book, int row, int column);
// Flushes what is deferred first (flushed tells how that went), then reads.
TCellAnswer ReadCell(TBook& book, int row, int column, TOutcome& flushed);

} // namespace calc
