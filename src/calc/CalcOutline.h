#pragma once

// Row groups (the sheet's outline). The office's API makes, closes and
// removes them but tells none, and no copy of cells or rows takes them
// along: a book's groups are read from its own store as flat ODF, and made
// again on every copy of a block.

#include "calc/CalcWorkbook.h"

#include <com/sun/star/frame/XDesktop2.hpp>

#include <optional>
#include <vector>

namespace calc {

// The row groups of the sheet at sheetIndex that start in rows 0..rows-1,
// each before the groups inside it. Nothing when they could not be read
// (why tells). The book itself is left as it is.
std::optional<std::vector<TRowGroup>> RowGroups(const Reference<css::frame::XModel>& model, int sheetIndex, int rows,
                                                QString* why);

// The groups of a flat-ODF document's sheet at sheetIndex, as RowGroups.
std::optional<std::vector<TRowGroup>> RowGroupsOfFlatOdf(const QString& path, int sheetIndex, int rows, QString* why);

// Makes groups (rows as offsets in a block) on each of blocks blocks of
// height rows from row dst on; close: closes the closed ones too, one call
// each (rows hidden by hand afterwards close a group as well, all at once).
// column: one that holds no column group (closing a range closes column
// groups it touches).
void GroupBlocks(const Reference<css::sheet::XSpreadsheet>& sheet, const std::vector<TRowGroup>& groups, int dst, int blocks,
                 int height, int column, bool close);

// Reads the row groups of a workbook output just stored as its working copy
// (nothing pasted yet), for OutlineBlocks.
void ReadMadeGroups(TBook& book, const Reference<css::frame::XDesktop2>& desktop);

// Gives every block of an output after the first (blocks in all, from
// book.blockFirst) the first block's row groups, closed as its are. Made
// once the rows are in place: with many groups on the sheet, every later
// change of a row's height or visibility costs the office time for each.
void OutlineBlocks(TBook& book, int blocks);

} // namespace calc
