#pragma once

// Carrying out a book's deferred pastes and writes as one batch, with the
// office's per-change work (row heights, undo, repaints) held off meanwhile.

#include "calc/CalcBooks.h"
#include "calc/CalcWorkbook.h"

namespace calc {

// Carries out what is deferred for the book; on failure names the deferred
// command that failed.
TOutcome Flush(TBook& book);

// Automatic row heights off until the next store (every write would re-compute them).
void HeightsOff(TBook& book);
void HeightsBack(TBook& book);
// Undo off for a batch where that loses nothing; true when it was turned off.
bool UndoOff(TBook& book);

} // namespace calc
