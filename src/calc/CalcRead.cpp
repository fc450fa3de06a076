#include "calc/CalcRead.h"

#include "calc/CalcBatch.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// Rows read ahead by one cell read: at first, and at most when the reads go
// on where the last read-ahead ended (each such read takes twice as many).
constexpr int RowsAhead = 64;
constexpr int MostRowsAhead = 1024;

// A whole number in a General format shows as its digits (the exponent
// form starts far above MaxWhole), so the cached cells of range holding one
// need no display-text call each: a few calls per format.
void ShowWholeGeneralNumbers(TBook& book, const Reference<table::XCellRange>& range)
{
    constexpr double MaxWhole = 1e12;
    const auto isGeneral = [&](sal_Int32 key) {
        if (const auto known = book.generalFormats.find(key); known != book.generalFormats.end())
            return known->second;
        const auto formats = Reference<util::XNumberFormatsSupplier>(book.model, UNO_QUERY_THROW)->getNumberFormats();
        const auto locale = formats->getByKey(key)->getPropertyValue(OUString("Locale")).get<lang::Locale>();
        const bool general = Reference<util::XNumberFormatTypes>(formats, UNO_QUERY_THROW)->getStandardIndex(locale) == key;
        book.generalFormats.emplace(key, general);
        return general;
    };
    for (const auto& a : RangesOfFormats(range, isGeneral))
        for (int row = a.StartRow; row <= a.EndRow; ++row) {
            const auto cached = book.rows.find(row);
            if (cached == book.rows.end())
                continue;
            for (int k = a.StartColumn; k <= a.EndColumn && k < static_cast<int>(cached->second.size()); ++k) {
                TCachedCell& n = cached->second[k];
                if (n.kind == TCachedCell::Number && !n.shown && n.value == std::trunc(n.value)
                    && std::abs(n.value) < MaxWhole && !(n.value == 0 && std::signbit(n.value))) {
                    n.text = QString::number(static_cast<qint64>(n.value));
                    n.shown = true;
                }
            }
        }
}

} // namespace

std::optional<TCellAnswer> CachedCell(TBook& book, int row, int column)
{
    if (row < 1 || column < 1)
        return TCellAnswer{TCellAnswer::NoValue, {}};
    if (!book.sheet.is() || book.Deferred())
        return std::nullopt;
    if (row > book.sheetRows || column > book.sheetColumns)
        return TCellAnswer{TCellAnswer::NoValue, {}};
    const auto it = book.rows.find(row - 1);
    if (it == book.rows.end() || static_cast<int>(it->second.size()) < column)
        return std::nullopt;
    const TCachedCell& cell = it->second[column - 1];
    if (cell.kind == TCachedCell::Number && !cell.shown)
        return std::nullopt;
    return TCellAnswer{TCellAnswer::Value, cell.text};
}

TCellAnswer ReadCell(TBook& book, int row, int column, TOutcome& flushed)
{
    if (row < 1 || column < 1)
        return {TCellAnswer::NoValue, {}};
    try {
        if (!EnsureSheet(book))
            return {TCellAnswer::NoSheet, {}};
        if (row > book.sheetRows || column > book.sheetColumns)
            return {TCellAnswer::NoValue, {}};
        flushed = Flush(book);
        const int r = row - 1, c = column - 1;
        auto it = book.rows.find(r);
        if (it == book.rows.end() || static_cast<int>(it->second.size()) < column) {
            // The used width of this row and the next ones in one call: the
            // job reads a row's cells one by one, and the rows in order.
            const int width = std::min(std::max(UsedColumns(book), column), book.sheetColumns);
            int count = 1;
            if (it == book.rows.end()) {
                book.rowsAhead = r == book.readEnd ? std::min(2 * book.rowsAhead, MostRowsAhead) : RowsAhead;
                count = std::min(book.rowsAhead, book.sheetRows - r);
                book.readEnd = r + count;
                // The job reads on down the sheet: rows far above are
                // dropped, so a long run's reads take no more memory than a
                // short one's.
                if (book.rows.size() > 4 * MostRowsAhead)
                    std::erase_if(book.rows, [&](const auto& row) { return row.first < r - MostRowsAhead; });
            }
            const auto range = book.sheet->getCellRangeByPosition(0, r, width - 1, r + count - 1);
            const auto data = Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
            bool numbers = false;
            for (sal_Int32 line = 0; line < data.getLength() && line < count; ++line) {
                if (line > 0 && book.rows.count(r + line))
                    continue;
                std::vector<TCachedCell> cells(width);
                const auto& values = data[line];
                for (sal_Int32 k = 0; k < values.getLength() && k < width; ++k) {
                    OUString s;
                    if (values[k] >>= s) {
                        cells[k].text = FromU(s);
                    } else if (values[k] >>= cells[k].value) {
                        cells[k].kind = TCachedCell::Number;
                        numbers = true;
                    } else if (!values[k].hasValue()) {
                        // An error value (an empty cell reads as ""): its
                        // display text, "#DIV/0!", is asked for as a number's.
                        cells[k].kind = TCachedCell::Number;
                        cells[k].value = std::numeric_limits<double>::quiet_NaN();
                    }
                }
                book.rows.insert_or_assign(r + line, std::move(cells));
            }
            // For one row the formats' calls cost more than asking the few
            // numbers read for their display texts.
            if (numbers && count > 1)
                ShowWholeGeneralNumbers(book, range);
            it = book.rows.find(r);
        }
        TCachedCell& cell = it->second[c];
        if (cell.kind == TCachedCell::Number && !cell.shown) {
            // Numbers show as their format says: ask for the display text.
            const Reference<text::XText> txt(book.sheet->getCellByPosition(c, r), UNO_QUERY_THROW);
            cell.text = FromU(txt->getString());
            cell.shown = true;
        }
        return {TCellAnswer::Value, cell.text};
    } catch (const uno::Exception&) {
        return {TCellAnswer::NoSheet, {}};
    }
}

} // namespace calc

