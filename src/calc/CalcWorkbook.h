#pragma once

// A workbook as the channel holds it: its model and active sheet, what is
// deferred for it, the rows read from it; and the small UNO helpers every
// part of the interpreter shares.

#include "base/Formats.h"
#include "calc/CalcOffice.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/Exception.hpp>

#include <QString>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace calc {

// The .xls format's sheet size.
constexpr int XlsRows = int(XlsSheetRows);
constexpr int XlsColumns = 256;

inline const QString Excel97 = QStringLiteral("MS Excel 97");

css::beans::PropertyValue Prop(const char* name, const css::uno::Any& value);
QString PathOfUrl(const OUString& url);
OUString UrlOfPath(const QString& path);
QString Why(const css::uno::Exception& e);
QString FilterForExtension(const QString& path);
// The parts of range whose number format passes wanted, asked once per
// format of the range: one call for the whole range's formats.
std::vector<css::table::CellRangeAddress> RangesOfFormats(const css::uno::Reference<css::table::XCellRange>& range,
                                                          const std::function<bool(sal_Int32 key)>& wanted);
// Every part of range with its number format, in one call.
std::vector<std::pair<css::table::CellRangeAddress, sal_Int32>> FormatParts(const css::uno::Reference<css::table::XCellRange>& range);

// One cell of a row read in one call.
struct TCachedCell
{
    enum Kind { Text, Number } kind = Text;
    QString text;          // Text: the display text; Number: once fetched
    bool shown = false;    // Number: text holds the display text
    double value = 0;      // Number
};

struct TWrite
{
    bool number = false;
    double value = 0;
    QString text;   // as entered, also for a number
    // The command's text when it is not the one FormulaCommand makes (a run
    // defers every write of the job: the texts would double its memory).
    QString command;
};

// The text of the cell-entry command for text at (row, column), 0-based.
QString FormulaCommand(const QString& text, int row, int column);
// The text of the command that asked for a write at (row, column), 0-based.
inline QString CommandOf(const TWrite& w, int row, int column)
{
    return w.command.isEmpty() ? FormulaCommand(w.text, row, column) : w.command;
}

struct TPasteOp
{
    int dst = 0;    // 0-based first row
    QString command;
};

// What the paste planner reckons the office's steps cost, in ms: figures
// measured on a typical machine at first, then what this book's steps took.
struct TPasteCosts
{
    double WholeCopyMs = 130;       // a copy of whole rows, whatever its size
    double UsedCopyMs = 0.7;        // a copy of the used columns
    double HeightSetMs = 1.0;       // one Height set over a run of rows
    double DispatchMs = 2.0;        // a RowHeight dispatch over a selection …
    double DispatchRangeMs = 0.03;  // … and per range selected

    // What a dispatch over that many ranges took teaches the part of its
    // cost that the figures say is the larger: a small one's time is nearly
    // all fixed (taken for per-range cost, it would make the next batch's
    // heights look dear and its plan turn to whole-row copies), a large
    // one's nearly all per range.
    void LearnDispatch(double ms, size_t ranges)
    {
        const double perRanges = ranges * DispatchRangeMs;
        if (ranges == 0 || perRanges < DispatchMs)
            DispatchMs = (DispatchMs + std::max(0.0, ms - perRanges)) / 2;
        else
            DispatchRangeMs = (DispatchRangeMs + std::max(0.0, ms - DispatchMs) / ranges) / 2;
    }

    // Storing in an OpenDocument format makes every column of the sheet
    // exist in the office, and a RowHeight dispatch checks each column at the
    // ends of every range selected: measured 0.45-0.57 ms per range at 16,384
    // columns, against 0.03 before.
    void AllColumnsExist(int sheetColumns)
    {
        DispatchRangeMs = std::max(DispatchRangeMs, 0.55 * sheetColumns / 16384);
    }
};

// A group of rows (the sheet's outline).
struct TRowGroup
{
    int first = 0, last = 0;   // 0-based rows
    bool collapsed = false;    // closed: its rows hidden, its button "+"
    bool operator==(const TRowGroup&) const = default;
};

struct TBook
{
    Reference<css::frame::XModel> model;
    QString path;
    QString name;
    QString origin;   // the file it was loaded from (an output's: its template)
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    bool readOnly = false;

    Reference<css::sheet::XSpreadsheet> sheet;   // the active sheet, resolved on first use
    // The sheet worked on: the one the book opened on, kept by name while
    // it exists, also when the user shows another one meanwhile.
    OUString sheetName;
    int sheetRows = 0, sheetColumns = 0;
    int usedColumns = -1;                   // width of a row read; -1: not known

    // Deferred: pastes first (all from one source), then writes, which never
    // touch a pending paste's source or target.
    int pasteFirst = 0, pasteLast = 0;
    std::vector<TPasteOp> pastes;
    std::map<std::pair<int, int>, TWrite> writes;   // (row, column), 0-based

    std::unordered_map<int, std::vector<TCachedCell>> rows;   // 0-based row
    int rowsAhead = 0, readEnd = -1;   // of the last read-ahead: its size, the row after it
    Reference<css::sheet::XSpreadsheet> rowsSheet;             // the sheet rows were read from
    // Set by the office whenever the document changes (with windows, where
    // the user may edit it): the rows read are dropped at the next activation.
    std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
    std::unordered_map<sal_Int32, bool> generalFormats;       // number format key: a General format
    std::unordered_map<sal_Int32, bool> textFormats;          // number format key: a Text format
    // The change watch is on (windows): the user may edit the book.
    bool watched = false;
    // Of the sheet worked on, found once while no change watch is on (only
    // this channel changes the book, and it moves no sheet and adds no
    // drawing); -1: not known. EnsureSheet forgets them with the sheet.
    int sheetIndex = -1;
    int drawings = -1;   // 1: it has pictures, shapes or text boxes
    // The model's properties and undo manager, looked up once.
    Reference<css::beans::XPropertySet> modelProps;
    Reference<css::document::XUndoManager> undoManager;
    // The number format parts of the paste source rows, over its columns
    // left..right, as the last batch's writes found them (see FormatsBefore,
    // CalcWrite.cpp). Kept only while no one but this channel changes the
    // book (no change watch); dropped by whatever may change those rows
    // otherwise: a failed batch, a paste onto its source, deleted rows.
    struct TSourceFormats
    {
        Reference<css::sheet::XSpreadsheet> sheet;
        int first = 0, last = -1, left = 0, right = -1;
        std::vector<std::pair<css::table::CellRangeAddress, sal_Int32>> parts;
    } sourceFormats;

    bool heightsOff = false;
    TPasteCosts pasteCosts;
    // The heights and hidden rows of the block pasted from, as a paste read
    // them (rows blockRowsFirst.. of blockRowsSheet): kept while what is in
    // place is known (placedEnd, below), dropped by a write into those rows
    // and at a store. Empty heights: not known.
    Reference<css::sheet::XSpreadsheet> blockRowsSheet;
    int blockRowsFirst = 0;
    std::vector<sal_Int32> blockHeights;
    std::vector<bool> blockHidden;
    // Blocks pasted earlier, heights included, from row placedFirst on up to
    // row placedEnd (0-based, excluded), in placedSheet: a later batch's
    // pastes copy from them. 0: none known.
    int placedFirst = 0, placedHeight = 0, placedEnd = 0;
    Reference<css::sheet::XSpreadsheet> placedSheet;
    // The row groups of the block at rows groupsFirst.. of groupsSheet
    // (offsets in the block), found once: no copy takes them along; and the
    // blocks that have them (the first groupedBlocks). Empty groupsSheet:
    // not known.
    Reference<css::sheet::XSpreadsheet> groupsSheet;
    int groupsFirst = 0, groupsHeight = 0, groupedBlocks = 0;
    std::vector<TRowGroup> groups;
    // The groups of sheet madeGroupsSheet as the output was made, before any
    // block was pasted: read later, they would cost a store of the whole
    // filled book. Not known: nullopt.
    std::optional<std::vector<TRowGroup>> madeGroups;
    OUString madeGroupsSheet;

    // An output (a book saved under a new name): it prints the template's
    // columns, and each block pasted from rows blockFirst.. on a page of its own.
    int printColumns = 0;
    int blockFirst = 0, blockHeight = 0;   // 0-based; 0 height: nothing pasted
    QString pdfPath;                       // kept in the office, saved as this PDF
    // The page style's bottom margin before a store raised it so that a page
    // holds one block (1/100 mm; -1: the template's own margin is in place).
    sal_Int32 templateBottom = -1;
    // A workbook output: the book's own file (path) is a private working
    // copy, and each save stores it as this file.
    QString outPath;

    // The file as the user named it, for messages: an output's book lives in
    // a private working copy that the user never chose.
    const QString& Shown() const { return !pdfPath.isEmpty() ? pdfPath : !outPath.isEmpty() ? outPath : path; }
    bool Deferred() const { return !pastes.empty() || !writes.empty(); }
    bool Alive() const { return model.is() && !*closed; }
    bool WritesInRows(int first, int last) const
    {
        const auto it = writes.lower_bound({first, 0});
        return it != writes.end() && it->first.first <= last;
    }
    bool IsXls() const { return FilterForExtension(path) == Excel97; }
};

// Resolves the book's active sheet (and its size) on first use: the sheet it
// opened on (saved in its file as active), else the first; false when it has none.
bool EnsureSheet(TBook& book);
// The index of the sheet worked on (remembered without a change watch).
sal_Int16 SheetIndex(TBook& book);
// The model's properties (looked up once).
const Reference<css::beans::XPropertySet>& ModelProps(TBook& book);
// The used width of the active sheet, remembered until a write goes beyond it.
int UsedColumns(TBook& book);
// The columns the active sheet's pictures, shapes and text boxes reach, from
// column A (0 without any).
int DrawingColumns(TBook& book);

} // namespace calc
