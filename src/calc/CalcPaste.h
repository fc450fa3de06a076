#pragma once

// The paste planner: how a book's deferred pastes of one block of rows are
// made (used-column copies with their heights, then doubling whole rows),
// split by a cost model.

#include "calc/CalcWorkbook.h"

namespace calc {

// Makes every paste; current names the paste being made (for a failure).
// drawings: the sheet holds pictures or shapes, which the copies take along.
void PasteRows(TBook& book, const std::vector<TPasteOp>& pastes, bool drawings, QString& current);

} // namespace calc
