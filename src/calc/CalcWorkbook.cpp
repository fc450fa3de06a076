/*
 * Answers what the interpreter asks of a workbook through UNO: which sheet is worked on, how large
 * it is, how far its content and drawings reach and where its number formats lie. EnsureSheet has
 * to succeed first, since SheetIndex, UsedColumns and DrawingColumns use book.sheet without a
 * check. Several answers stay in TBook, with -1 or an empty reference for not known, to spare
 * calls to the office. An interface that a step cannot do without is queried with UNO_QUERY_THROW,
 * so its absence leaves as a UNO exception.
 */
#include "calc/CalcWorkbook.h"

#include "excel/MacroCommand.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>

#include <QFileInfo>
#include <QUrl>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

beans::PropertyValue Prop(const char* name, const Any& value)
{
    beans::PropertyValue p;
    // createFromAscii takes plain ASCII only, so name must hold no other characters.
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

// Empty for a URL that is not a local file, so callers can tell such a document from one on disk.
QString PathOfUrl(const OUString& url)
{
    const QUrl u(FromU(url));
    return u.isLocalFile() ? QFileInfo(u.toLocalFile()).absoluteFilePath() : QString();
}

OUString UrlOfPath(const QString& path)
{
    // Fully encoded, a space in the path becomes %20 and the URL holds ASCII only.
    return ToU(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

QString Why(const uno::Exception& e)
{
    return FromU(e.Message).trimmed();
}

QString FormulaCommand(const QString& text, int row, int column)
{
    // The command counts from 1 and the arguments from 0: row 4, column 2 gives "R5C3".
    return QStringLiteral("[FORMULA(") + MacroString(text) + QStringLiteral(";\"R") + QString::number(row + 1) + u'C'
           + QString::number(column + 1) + QStringLiteral("\")]");
}

// Goes by the last suffix in any case, so "a.b.XLS" counts as xls. Any other suffix gives an empty
// string, which callers must handle.
QString FilterForExtension(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"xls")
        return Excel97;
    if (ext == u"xlsx")
        return QStringLiteral("Calc MS Excel 2007 XML");
    if (ext == u"ods")
        return QStringLiteral("calc8");
    return {};
}

std::vector<table::CellRangeAddress> RangesOfFormats(const Reference<table::XCellRange>& range,
                                                     const std::function<bool(sal_Int32 key)>& wanted)
{
    std::vector<table::CellRangeAddress> ranges;
    for (const auto& [a, key] : FormatParts(range))
        if (wanted(key))
            ranges.push_back(a);
    return ranges;
}

std::vector<std::pair<table::CellRangeAddress, sal_Int32>> FormatParts(const Reference<table::XCellRange>& range)
{
    std::vector<std::pair<table::CellRangeAddress, sal_Int32>> parts;
    // Each call goes to the office and back: the count is asked once, and
    // each set of ranges is taken as it comes (no interface query for it).
    const auto unique = Reference<sheet::XUniqueCellFormatRangesSupplier>(range, UNO_QUERY_THROW)->getUniqueCellFormatRanges();
    const sal_Int32 count = unique->getCount();
    for (sal_Int32 i = 0; i < count; ++i) {
        const Any element = unique->getByIndex(i);
        Reference<sheet::XSheetCellRanges> same;
        // The query is the fallback, for an element that does not come out as the wanted interface
        // directly; it throws if the element has none.
        if (!(element >>= same))
            same.set(element, UNO_QUERY_THROW);
        sal_Int32 key = 0;
        // Ranges whose NumberFormat does not come out as a number are left out, so the parts need
        // not cover the whole range. Sets differ by any cell attribute, not just this one, so the
        // same key may turn up in several parts.
        if (!(Reference<beans::XPropertySet>(same, UNO_QUERY_THROW)->getPropertyValue(OUString("NumberFormat")) >>= key))
            continue;
        for (const auto& a : same->getRangeAddresses())
            parts.emplace_back(a, key);
    }
    return parts;
}

bool EnsureSheet(TBook& book)
{
    if (book.sheet.is())
        return true;
    Reference<sheet::XSpreadsheet> sheet;
    const Reference<sheet::XSpreadsheets> sheets = Reference<sheet::XSpreadsheetDocument>(book.model, UNO_QUERY_THROW)->getSheets();
    // The remembered name goes before the active sheet, so a user who shows another tab does not
    // redirect the work. A renamed or deleted sheet falls through to the next steps.
    if (!book.sheetName.isEmpty() && sheets->hasByName(book.sheetName))
        sheet.set(sheets->getByName(book.sheetName), UNO_QUERY);
    if (!sheet.is()) {
        // Without a controller, or with one that shows no spreadsheet, view is empty and the first
        // sheet is taken below.
        const Reference<sheet::XSpreadsheetView> view(book.model->getCurrentController(), UNO_QUERY);
        if (view.is())
            sheet = view->getActiveSheet();
    }
    if (!sheet.is()) {
        const Reference<container::XIndexAccess> indexed(sheets, UNO_QUERY_THROW);
        if (indexed->getCount() > 0)
            sheet.set(indexed->getByIndex(0), UNO_QUERY);
    }
    if (!sheet.is())
        return false;
    book.sheetName = Reference<container::XNamed>(sheet, UNO_QUERY_THROW)->getName();
    const Reference<table::XColumnRowRange> rc(sheet, UNO_QUERY_THROW);
    book.sheetRows = rc->getRows()->getCount();
    book.sheetColumns = rc->getColumns()->getCount();
    // Set only after the calls that may throw: after an exception the sheet is still unresolved,
    // and the next call tries again.
    book.sheet = sheet;
    book.sheetIndex = -1;
    book.drawings = -1;
    // The user may have picked another sheet since the rows were read.
    if (book.rowsSheet != sheet) {
        // With readEnd at -1, no row of the new sheet passes for the one that follows the old
        // read-ahead.
        book.rows.clear();
        book.readEnd = -1;
        book.rowsSheet = sheet;
    }
    return true;
}

sal_Int16 SheetIndex(TBook& book)
{
    // Under a change watch even an index found earlier is passed over, as the user may have moved
    // the sheet since.
    if (book.sheetIndex >= 0 && !book.watched)
        return static_cast<sal_Int16>(book.sheetIndex);
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    if (!book.watched)
        book.sheetIndex = index;
    return index;
}

const Reference<beans::XPropertySet>& ModelProps(TBook& book)
{
    if (!book.modelProps.is())
        book.modelProps.set(book.model, UNO_QUERY_THROW);
    return book.modelProps;
}

int UsedColumns(TBook& book)
{
    if (book.usedColumns < 0) {
        const Reference<sheet::XSheetCellCursor> cursor = book.sheet->createCursor();
        Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        // EndColumn counts from 0, so a used area that ends in column F (5) gives a width of 6.
        book.usedColumns = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndColumn + 1;
    }
    return book.usedColumns;
}

int DrawingColumns(TBook& book)
{
    // Draw pages come in sheet order, so the sheet's index also finds its page.
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    const Reference<container::XIndexAccess> page(
        Reference<drawing::XDrawPagesSupplier>(book.model, UNO_QUERY_THROW)->getDrawPages()->getByIndex(index), UNO_QUERY_THROW);
    sal_Int32 right = 0;   // 1/100 mm from the sheet's left edge
    for (sal_Int32 i = 0; i < page->getCount(); ++i) {
        const Reference<drawing::XShape> shape(page->getByIndex(i), UNO_QUERY_THROW);
        right = std::max(right, shape->getPosition().X + shape->getSize().Width);
    }
    if (right <= 0)
        return 0;
    const Reference<table::XTableColumns> columns = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getColumns();
    sal_Int32 edge = 0;
    int count = 0;
    // Adds up column widths until they reach the rightmost drawing edge. With columns 2000 wide
    // and an edge at 5000, the sums 2000, 4000 and 6000 give 3; an edge at exactly 4000 gives 2.
    // The column count ends the walk if a drawing reaches past the last column.
    while (edge < right && count < columns->getCount()) {
        edge += Reference<beans::XPropertySet>(columns->getByIndex(count), UNO_QUERY_THROW)
                    ->getPropertyValue(OUString("Width"))
                    .get<sal_Int32>();
        ++count;
    }
    return count;
}

} // namespace calc
