#include "calc/CalcWrite.h"

#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include <algorithm>
#include <utility>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

using TCell = std::pair<int, int>;   // (row, column), 0-based
using TFormatPart = std::pair<table::CellRangeAddress, sal_Int32>;

bool IsTextFormat(TBook& book, sal_Int32 key)
{
    if (const auto known = book.textFormats.find(key); known != book.textFormats.end())
        return known->second;
    const auto formats = Reference<util::XNumberFormatsSupplier>(book.model, UNO_QUERY_THROW)->getNumberFormats();
    const sal_Int16 type = formats->getByKey(key)->getPropertyValue(OUString("Type")).get<sal_Int16>();
    const bool text = (type & util::NumberFormat::TEXT) != 0;
    book.textFormats.emplace(key, text);
    return text;
}

// Calls each for the cells of cells that lie in a, skipping the rows and
// columns without any.
template <class F>
void EachIn(const std::vector<TCell>& cells, const table::CellRangeAddress& a, const F& each)
{
    const auto from = [&](int row, int column) { return std::lower_bound(cells.begin(), cells.end(), TCell{row, column}); };
    auto it = from(a.StartRow, a.StartColumn);
    while (it != cells.end() && it->first <= a.EndRow) {
        if (it->second < a.StartColumn)
            it = from(it->first, a.StartColumn);
        else if (it->second > a.EndColumn)
            it = from(it->first + 1, a.StartColumn);
        else
            each(*it++);
    }
}

// Numbers bound for Text-formatted cells become texts.
void TextCellsTakeText(TBook& book, std::map<TCell, TWrite>& writes, const std::vector<TFormatPart>& formats)
{
    std::vector<TCell> numbers;   // in order, as the writes
    for (const auto& [cell, w] : writes)
        if (w.number)
            numbers.push_back(cell);
    if (numbers.empty())
        return;
    for (const auto& [a, key] : formats)
        if (IsTextFormat(book, key))
            EachIn(numbers, a, [&](const TCell& cell) { writes[cell].number = false; });
}

// Whether none of the cells given a text became Text-formatted, asked in a
// few calls instead of reading the formats of the range back: the cells of
// each format they had before go into one set of ranges, and a set whose
// cells still share that one format changed none. false when it cannot tell.
bool NoneTurnedText(TBook& book, const std::vector<TFormatPart>& formats, const std::vector<TCell>& texts)
{
    const sal_Int16 sheet = SheetIndex(book);
    std::map<sal_Int32, std::vector<TCell>> before;   // format key: its cells given a text, (column, row)
    size_t seen = 0;
    for (const auto& [a, key] : formats)
        EachIn(texts, a, [&](const TCell& cell) {
            ++seen;
            if (!IsTextFormat(book, key))
                before[key].push_back({cell.second, cell.first});
        });
    if (seen != texts.size())
        return false;
    const Reference<lang::XMultiServiceFactory> factory(book.model, UNO_QUERY_THROW);
    for (auto& [key, columnCells] : before) {
        // Runs of rows in one column, one range each.
        std::sort(columnCells.begin(), columnCells.end());
        std::vector<table::CellRangeAddress> cells;
        for (const auto& [column, row] : columnCells)
            if (!cells.empty() && cells.back().EndColumn == column && cells.back().EndRow + 1 == row)
                ++cells.back().EndRow;
            else
                cells.push_back(table::CellRangeAddress(sheet, column, row, column, row));
        const Reference<sheet::XSheetCellRangeContainer> container(
            factory->createInstance(OUString("com.sun.star.sheet.SheetCellRanges")), UNO_QUERY_THROW);
        container->addRangeAddresses(Sequence<table::CellRangeAddress>(cells.data(), static_cast<sal_Int32>(cells.size())), false);
        const Reference<beans::XPropertyState> state(container, UNO_QUERY_THROW);
        if (state->getPropertyState(OUString("NumberFormat")) == beans::PropertyState_AMBIGUOUS_VALUE)
            return false;
        sal_Int32 now = 0;
        if (!(Reference<beans::XPropertySet>(container, UNO_QUERY_THROW)->getPropertyValue(OUString("NumberFormat")) >>= now)
            || now != key)
            return false;
    }
    return true;
}

// The office makes a cell Text-formatted when it is given a text that typed
// input would take as a number or a formula ("=1+1", "007", "1e3"), so that
// it stays a text when edited. Every block copied from it later would take
// its numbers as texts: the cells given a text get back the format they had
// before (formats: the parts of range then).
void KeepFormats(TBook& book, const Reference<table::XCellRange>& range, const std::vector<TFormatPart>& formats,
                 const std::vector<TCell>& texts)
{
    if (texts.empty())
        return;
    if (NoneTurnedText(book, formats, texts))
        return;
    std::vector<TCell> nowText;
    for (const auto& [a, key] : FormatParts(range))
        if (IsTextFormat(book, key))
            EachIn(texts, a, [&](const TCell& cell) { nowText.push_back(cell); });
    if (nowText.empty())
        return;
    std::sort(nowText.begin(), nowText.end());
    const sal_Int16 sheet = SheetIndex(book);
    std::map<sal_Int32, std::vector<table::CellRangeAddress>> back;   // format key: its cells
    for (const auto& [a, key] : formats)
        if (!IsTextFormat(book, key))
            EachIn(nowText, a, [&](const TCell& cell) {
                back[key].push_back(table::CellRangeAddress(sheet, cell.second, cell.first, cell.second, cell.first));
            });
    const Reference<lang::XMultiServiceFactory> factory(book.model, UNO_QUERY_THROW);
    for (const auto& [key, cells] : back) {
        const Reference<sheet::XSheetCellRangeContainer> container(
            factory->createInstance(OUString("com.sun.star.sheet.SheetCellRanges")), UNO_QUERY_THROW);
        container->addRangeAddresses(Sequence<table::CellRangeAddress>(cells.data(), static_cast<sal_Int32>(cells.size())), false);
        Reference<beans::XPropertySet>(container, UNO_QUERY_THROW)->setPropertyValue(OUString("NumberFormat"), Any(key));
    }
}

// For each row top..bottom, the row of the paste source it is a copy of, -1
// for none: the rows that pastes of this batch made (a paste replaces the
// used columns; the range's columns, up to right, lie within them).
std::vector<int> SourceRows(TBook& book, const std::vector<TPasteOp>& pastes, int top, int bottom, int right)
{
    std::vector<int> sourceOf(bottom - top + 1, -1);
    const int blockHeight = book.pasteLast - book.pasteFirst + 1;
    std::vector<int> targets;
    for (const auto& p : pastes)
        targets.push_back(p.dst);
    std::sort(targets.begin(), targets.end());
    const bool apart = std::adjacent_find(targets.begin(), targets.end(),
                                          [&](int a, int b) { return b - a < blockHeight; }) == targets.end();
    if (!pastes.empty() && apart && right < UsedColumns(book))
        for (const int dst : targets)
            for (int k = std::max(0, top - dst); k < blockHeight && dst + k <= bottom; ++k)
                sourceOf[dst + k - top] = book.pasteFirst + k;
    return sourceOf;
}

// The parts of the range left..right, top..bottom with their number formats
// before the writes. When pastes of this batch made every row of it, those
// are the paste source's parts, read once, at each copy: the office's parts
// of a range cost in proportion to their number (a dozen a block).
std::vector<TFormatPart> FormatsBefore(TBook& book, const std::vector<TPasteOp>& pastes, int top, int bottom, int left,
                                       int right)
{
    const auto sourceOf = SourceRows(book, pastes, top, bottom, right);
    if (std::find(sourceOf.begin(), sourceOf.end(), -1) != sourceOf.end())
        return FormatParts(book.sheet->getCellRangeByPosition(left, top, right, bottom));
    auto& known = book.sourceFormats;
    if (book.watched || known.sheet != book.sheet || known.first != book.pasteFirst || known.last != book.pasteLast
        || known.left > left || known.right < right)
        known = {book.sheet, book.pasteFirst, book.pasteLast, left, right,
                 FormatParts(book.sheet->getCellRangeByPosition(left, book.pasteFirst, right, book.pasteLast))};
    std::vector<int> targets;
    for (const auto& p : pastes)
        targets.push_back(p.dst);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::vector<TFormatPart> parts;
    for (const int dst : targets)
        for (auto [a, key] : known.parts) {
            a.StartRow = std::max(a.StartRow + dst - book.pasteFirst, top);
            a.EndRow = std::min(a.EndRow + dst - book.pasteFirst, bottom);
            a.StartColumn = std::max<sal_Int32>(a.StartColumn, left);
            a.EndColumn = std::min<sal_Int32>(a.EndColumn, right);
            if (a.StartRow <= a.EndRow && a.StartColumn <= a.EndColumn)
                parts.emplace_back(a, key);
        }
    return parts;
}

void WriteValues(TBook& book, std::map<TCell, TWrite>& writes, const std::vector<TPasteOp>& pastes, QString& current,
                 std::vector<TCell>& writtenBack);

} // namespace

void WriteCells(TBook& book, std::map<std::pair<int, int>, TWrite>& writes, const std::vector<TPasteOp>& pastes,
                QString& current)
{
    if (writes.empty())
        return;
    int left = book.sheetColumns, right = 0;
    for (const auto& [cell, w] : writes) {
        left = std::min(left, cell.second);
        right = std::max(right, cell.second);
    }
    const int top = writes.begin()->first.first, bottom = writes.rbegin()->first.first;
    const auto range = book.sheet->getCellRangeByPosition(left, top, right, bottom);
    const auto formats = FormatsBefore(book, pastes, top, bottom, left, right);
    // Writes that fail half way may leave cells Text-formatted: the source's
    // formats are known again only once these are done.
    auto sourceFormats = std::exchange(book.sourceFormats, {});
    TextCellsTakeText(book, writes, formats);
    // The cells given a text that is not empty, in order.
    std::vector<TCell> texts, writtenBack;
    for (const auto& [cell, w] : writes)
        if (!w.number && !w.text.isEmpty())
            texts.push_back(cell);
    WriteValues(book, writes, pastes, current, writtenBack);
    if (!writtenBack.empty()) {
        std::vector<TCell> all;
        std::merge(texts.begin(), texts.end(), writtenBack.begin(), writtenBack.end(), std::back_inserter(all));
        all.erase(std::unique(all.begin(), all.end()), all.end());
        texts = std::move(all);
    }
    KeepFormats(book, range, formats, texts);
    book.sourceFormats = std::move(sourceFormats);
}

namespace {

// Writes every cell; writtenBack: the cells of the rows written back whole
// that were given a text, in order.
void WriteValues(TBook& book, std::map<TCell, TWrite>& writes, const std::vector<TPasteOp>& pastes, QString& current,
                 std::vector<TCell>& writtenBack)
{
    const auto value = [](const TWrite& w) { return w.number ? Any(w.value) : Any(ToU(w.text)); };
    // One setDataArray for consecutive cells of one column.
    const auto columnRuns = [&](auto begin, auto end) {
        std::map<int, std::vector<std::pair<int, const TWrite*>>> columns;
        for (auto it = begin; it != end; ++it)
            columns[it->first.second].push_back({it->first.first, &it->second});
        for (auto& [column, cells] : columns) {
            for (size_t i = 0; i < cells.size();) {
                size_t n = 1;
                while (i + n < cells.size() && cells[i + n].first == cells[i].first + static_cast<int>(n))
                    ++n;
                Sequence<Sequence<Any>> data(static_cast<sal_Int32>(n));
                auto* rows = data.getArray();
                for (size_t k = 0; k < n; ++k) {
                    const Any v = value(*cells[i + k].second);
                    rows[k] = Sequence<Any>(&v, 1);
                }
                current = CommandOf(*cells[i].second, cells[i].first, column);
                const auto range = book.sheet->getCellRangeByPosition(column, cells[i].first, column, cells[i].first + n - 1);
                Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->setDataArray(data);
                i += n;
            }
        }
    };

    // The rectangle around all writes goes in as a few large blocks: its
    // current contents are read in one call, the writes laid over them, and
    // the result written back (an empty text leaves a cell empty). Only plain
    // values and texts survive that unchanged, so rows where a cell the job
    // does not write holds a formula, a note or formatted text are written
    // cell run by cell run instead.
    int top = writes.begin()->first.first, bottom = writes.rbegin()->first.first;
    int left = book.sheetColumns, right = 0;
    for (const auto& [cell, w] : writes) {
        left = std::min(left, cell.second);
        right = std::max(right, cell.second);
    }
    const qint64 width = right - left + 1, area = width * (bottom - top + 1);
    // Small batches, and rectangles mostly made of cells nobody writes, gain nothing.
    if (writes.size() < 4 || area > std::max<qint64>(1024, 16 * static_cast<qint64>(writes.size()))) {
        columnRuns(writes.begin(), writes.end());
        return;
    }
    // One call for the whole rectangle, not several: the office empties the
    // range and fills it again, and each block of cells it adds in the middle
    // of a column moves every block below it, so pieces written top down cost
    // in proportion to the rows under them (4 s instead of 0.6 s for 130,000 rows).
    //
    // What the rectangle holds now, row by row, and which rows hold, in a
    // cell the batch does not write, what a write-back would lose. A row
    // that a paste of this batch made is a copy of its source row: the source
    // rows are read once instead of every copy (a paste replaces the used
    // columns, and the rectangle lies within them). Other rows are read back.
    const int rows = bottom - top + 1;
    const int blockHeight = book.pasteLast - book.pasteFirst + 1;
    const std::vector<int> sourceOf = SourceRows(book, pastes, top, bottom, right);
    std::vector<Sequence<Any>> held(rows);
    std::vector<char> kept(rows, 0);
    // Reads sheet rows first..last: each row's cells and the columns whose
    // cells hold a formula, a note or formatted text.
    const auto read = [&](int first, int last, const auto& each) {
        const auto range = book.sheet->getCellRangeByPosition(left, first, right, last);
        const auto data = Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
        if (data.getLength() != last - first + 1)
            throw uno::RuntimeException(OUString("The cells read back do not match the range"));
        std::vector<std::vector<int>> unsafeColumns(last - first + 1);
        const auto unsafe = Reference<sheet::XCellRangesQuery>(range, UNO_QUERY_THROW)
                                ->queryContentCells(sheet::CellFlags::FORMULA | sheet::CellFlags::ANNOTATION
                                                    | sheet::CellFlags::FORMATTED);
        if (unsafe.is())
            for (const auto& r : unsafe->getRangeAddresses())
                for (int row = r.StartRow; row <= r.EndRow; ++row)
                    for (int column = r.StartColumn; column <= r.EndColumn; ++column)
                        unsafeColumns[row - first].push_back(column);
        for (int row = first; row <= last; ++row)
            each(row, data[row - first], unsafeColumns[row - first]);
    };
    const auto keep = [&](int row, const std::vector<int>& unsafeColumns) {
        for (const int column : unsafeColumns)
            if (!writes.count({row, column}))
                kept[row - top] = 1;
    };
    if (std::count(sourceOf.begin(), sourceOf.end(), -1) < rows) {
        std::vector<Sequence<Any>> sourceCells(blockHeight);
        std::vector<std::vector<int>> sourceUnsafe(blockHeight);
        read(book.pasteFirst, book.pasteLast, [&](int row, const Sequence<Any>& cells, const std::vector<int>& unsafe) {
            sourceCells[row - book.pasteFirst] = cells;
            sourceUnsafe[row - book.pasteFirst] = unsafe;
        });
        for (int row = top; row <= bottom; ++row)
            if (const int source = sourceOf[row - top]; source >= 0) {
                held[row - top] = sourceCells[source - book.pasteFirst];
                keep(row, sourceUnsafe[source - book.pasteFirst]);
            }
    }
    for (int row = top; row <= bottom;) {
        if (sourceOf[row - top] >= 0) {
            ++row;
            continue;
        }
        int end = row;
        while (end + 1 <= bottom && sourceOf[end + 1 - top] < 0)
            ++end;
        read(row, end, [&](int r, const Sequence<Any>& cells, const std::vector<int>& unsafe) {
            held[r - top] = cells;
            keep(r, unsafe);
        });
        row = end + 1;
    }
    for (int row = top; row <= bottom;) {
        int end = row;
        while (end + 1 <= bottom && kept[end + 1 - top] == kept[row - top])
            ++end;
        const auto from = writes.lower_bound({row, 0}), to = writes.lower_bound({end + 1, 0});
        if (from != to) {
            if (kept[row - top]) {
                columnRuns(from, to);
            } else {
                Sequence<Sequence<Any>> lines(end - row + 1);
                auto* out = lines.getArray();
                for (int r = row; r <= end; ++r) {
                    Sequence<Any> line = held[r - top];
                    if (line.getLength() != width)
                        throw uno::RuntimeException(OUString("The cells read back do not match the range"));
                    auto* cells = line.getArray();
                    for (auto it = writes.lower_bound({r, 0}); it != writes.end() && it->first.first == r; ++it)
                        cells[it->first.second - left] = value(it->second);
                    for (sal_Int32 k = 0; k < width; ++k)
                        if (OUString s; (cells[k] >>= s) && !s.isEmpty())
                            writtenBack.push_back({r, left + static_cast<int>(k)});
                    out[r - row] = std::move(line);
                }
                current = CommandOf(from->second, from->first.first, from->first.second);
                Reference<sheet::XCellRangeData>(book.sheet->getCellRangeByPosition(left, row, right, end), UNO_QUERY_THROW)
                    ->setDataArray(lines);
            }
        }
        row = end + 1;
    }
}

} // namespace

} // namespace calc
