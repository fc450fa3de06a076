#pragma once

// The cell writer: a book's deferred cell writes, put in with as few
// setDataArray calls as keep every other cell as it was.

#include "calc/CalcWorkbook.h"

namespace calc {

// Writes every cell; current names the write being made (for a failure). A
// number entered into a Text-formatted cell goes in as its text, as typing does.
// pastes: those of the same batch, carried out just before (their rows hold
// copies of the book's paste source rows).
void WriteCells(TBook& book, std::map<std::pair<int, int>, TWrite>& writes, const std::vector<TPasteOp>& pastes,
                QString& current);

} // namespace calc
