/*
 * Checks that an envelope template keeps to its block of rows, shows a filled envelope as a PNG
 * picture, and measures how well texts fit their cells. Both public paths, View and Measure, start
 * with Copy, which loads the template as a hidden untitled document or reuses the one held. View
 * puts back the cells it filled earlier, enters the new texts and, if a picture is wanted, sends
 * the block through PDF export and pdftoppm. Measure writes nothing to the copy: BoxOf gives each
 * cell's printable width and font, and MeasureWhole asks the office for the widths that an
 * estimate leaves in doubt. The held originals, boxes, print edge and device belong to one copy,
 * and Reset drops them together with it.
 */
#include "calc/CalcPreview.h"

#include "calc/CalcCommand.h"
#include "calc/CalcOutline.h"
#include "calc/CalcReasons.h"
#include "calc/CalcWorkThreads.h"
#include "mapping/Envelope.h"

#include <com/sun/star/awt/DeviceInfo.hpp>
#include <com/sun/star/awt/FontDescriptor.hpp>
#include <com/sun/star/awt/FontSlant.hpp>
#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XToolkit.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRange.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// Fonts are asked for at 20 device units per point, so widths come back
// precise enough (the descriptor's height is a whole number).
constexpr double UnitsPerPoint = 20;
// An inch is 72 points and 2540 hundredths of a millimetre, so a point is about 35.28 of them. A
// cell 5080 wide is thus 144 points, or 2880 device units.
constexpr double HundredthMmPerPoint = 2540.0 / 72.0;
// A text whose width by its characters' advances leaves less room than this
// is measured whole, kerning included.
constexpr double EstimateMargin = 1.15;

// The extraction leaves value untouched when the property is void or of a type that does not
// convert, so the fallback comes back then. A name the object does not know still throws.
template <class T>
T Property(const Reference<beans::XPropertySet>& set, const char* name, T fallback = {})
{
    T value = fallback;
    set->getPropertyValue(OUString::createFromAscii(name)) >>= value;
    return value;
}

// The choice between number and text rests on EntryNumber alone. Text goes in by setString, since
// setFormula would evaluate a leading "=".
void Enter(const Reference<table::XCell>& cell, const QString& text)
{
    // As the run enters it: a plain number as a number, anything else as
    // literal text (a leading "=" included).
    if (const auto number = EntryNumber(text))
        cell->setValue(*number);
    else
        Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->setString(ToU(text));
}

// "H12:H14": a range in the letters and numbers the user sees.
QString RangeName(const table::CellRangeAddress& a)
{
    // Column letters count from 1 with no zero digit, hence the c - 1 at each step. For 0-based
    // column 27, c is 28: 27 % 26 gives B, then c becomes 1 and gives A, so the name is AB.
    const auto cell = [](int column, int row) {
        QString letters;
        for (int c = column + 1; c > 0; c = (c - 1) / 26)
            letters.prepend(QChar(u'A' + (c - 1) % 26));
        return letters + QString::number(row + 1);
    };
    const QString first = cell(a.StartColumn, a.StartRow);
    return a.EndColumn == a.StartColumn && a.EndRow == a.StartRow ? first : first + u':' + cell(a.EndColumn, a.EndRow);
}

} // namespace

// Returns the first problem found, worded for the user, or an empty string. The checks run in
// order: merged cells, row groups, drawings. Rows are 0-based in the code and 1-based in the
// messages.
QString BlockProblem(const Reference<frame::XModel>& model, const Reference<sheet::XSpreadsheet>& sheet, int blockRows,
                     const QString& patternPath)
{
    const int last = blockRows - 1;   // 0-based
    // A merged range holding a cell of the last row and going on below it
    // (it may lie beyond the used columns). A cursor over part of the row
    // grows to the merged ranges it meets: the whole row first, then by
    // stretches, cell by cell only where one goes on below.
    const int columns = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns()->getCount();
    const auto grown = [&](int from, int to) {
        const Reference<sheet::XSheetCellCursor> area = sheet->createCursorByRange(
            Reference<sheet::XSheetCellRange>(sheet->getCellRangeByPosition(from, last, to, last), UNO_QUERY_THROW));
        area->collapseToMergedArea();
        return Reference<sheet::XCellRangeAddressable>(area, UNO_QUERY_THROW)->getRangeAddress();
    };
    constexpr int Stretch = 64;
    // A sheet whose last row has no merge going below costs one call. Otherwise 1024 columns take
    // up to 16 calls for the stretches, plus up to 64 for the cells of a stretch that goes below.
    if (columns > 0 && grown(0, columns - 1).EndRow > last)
        for (int from = 0; from < columns; from += Stretch) {
            const int to = std::min(columns, from + Stretch) - 1;
            if (grown(from, to).EndRow <= last)
                continue;
            // A single cell grows to its own merged range, so the message names that range and not
            // the union of several a stretch may meet.
            for (int c = from; c <= to; ++c)
                if (const auto a = grown(c, c); a.EndRow > last)
                    return QStringLiteral("В шаблоне «%1» объединённые ячейки %2 заходят за строку %3 — последнюю строку "
                                          "конверта: на конвертах после первого они выйдут разрезанными. Сократите "
                                          "объединение до строки %3.")
                        .arg(patternPath, RangeName(a))
                        .arg(blockRows);
        }
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    // A group of rows going on below the last row: the next envelopes'
    // rows would fall in it (and be hidden with it when it is closed).
    QString why;
    // Groups that could not be read do not count as a problem: the reason is traced and the
    // drawings are still checked.
    if (const auto groups = RowGroups(model, index, blockRows, &why)) {
        for (const TRowGroup& g : *groups)
            if (g.last > last)
                return QStringLiteral("В шаблоне «%1» группа строк %2–%3 заходит за строку %4 — последнюю строку конверта: "
                                      "в неё попадут строки следующих конвертов. Сократите группу до строки %4.")
                    .arg(patternPath)
                    .arg(g.first + 1)
                    .arg(g.last + 1)
                    .arg(blockRows);
    } else {
        TraceReason(QStringLiteral("the row groups of %1 were not read: %2").arg(patternPath, why));
    }
    // A drawing whose lower edge lies below the last row's: it would cover
    // the next envelope. Rows' lower edges from the sheet's top, in 1/100 mm.
    const Reference<container::XIndexAccess> page(
        Reference<drawing::XDrawPagesSupplier>(model, UNO_QUERY_THROW)->getDrawPages()->getByIndex(index), UNO_QUERY_THROW);
    // Leaving here saves reading the row heights, one property call after another, when there is
    // no drawing to compare with them.
    if (page->getCount() == 0)
        return {};
    const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows();
    std::vector<sal_Int32> edges;
    sal_Int32 y = 0;
    // Lower edge of a row, summed on demand: edges and y grow together, so rows are read once and
    // in order. A hidden row adds nothing: heights 500, 450 (hidden) and 600 give 500, 500 and
    // 1100. A row past the sheet's end gets the last edge.
    const auto edgeOf = [&](int row) {
        while (int(edges.size()) <= row && int(edges.size()) < rows->getCount()) {
            const Reference<beans::XPropertySet> r(rows->getByIndex(sal_Int32(edges.size())), UNO_QUERY_THROW);
            y += Property<bool>(r, "IsVisible", true) ? Property<sal_Int32>(r, "Height") : 0;
            edges.push_back(y);
        }
        return edges[std::min<size_t>(row, edges.size() - 1)];
    };
    // The first row whose lower edge lies below the position; a position exactly on an edge
    // belongs to the next visible row. The limit of 100000 bounds the heights read for a shape
    // lying very far down.
    const auto rowAt = [&](sal_Int32 at) {
        int row = 0;
        while (row < rows->getCount() - 1 && edgeOf(row) <= at && row < 100000)
            ++row;
        return row;
    };
    constexpr sal_Int32 Tolerance = 5;   // 0.05 mm: the office's rounding of an anchored shape
    for (sal_Int32 i = 0; i < page->getCount(); ++i) {
        const Reference<drawing::XShape> shape(page->getByIndex(i), UNO_QUERY_THROW);
        const sal_Int32 top = shape->getPosition().Y, bottom = top + shape->getSize().Height;
        // Only the lower edge decides, so a drawing that lies wholly below the block is reported
        // too.
        if (bottom <= edgeOf(last) + Tolerance)
            continue;
        const Reference<lang::XServiceInfo> info(shape, UNO_QUERY);
        const bool picture = info.is() && info->supportsService(OUString("com.sun.star.drawing.GraphicObjectShape"));
        QString what = picture ? QStringLiteral("рисунок") : QStringLiteral("фигура");
        if (const Reference<container::XNamed> named(shape, UNO_QUERY); named.is() && !named->getName().isEmpty())
            what += QStringLiteral(" «%1»").arg(FromU(named->getName()));
        // The bottom is exclusive, hence the - 1. With rows 500 high, a shape from 400 to 1000
        // covers rows 1–2; asking for 1000 itself would name row 3.
        const int from = rowAt(top) + 1, to = rowAt(bottom - 1) + 1;
        what += from == to ? QStringLiteral(" (строка %1)").arg(from) : QStringLiteral(" (строки %1–%2)").arg(from).arg(to);
        // The pronouns follow the gender of the noun chosen above: «рисунок» is masculine,
        // «фигура» feminine.
        return QStringLiteral("В шаблоне «%1» %2 заходит за строку %3 — последнюю строку конверта: на листе %4 закроет "
                              "следующий конверт. Уменьшите или передвиньте %5 в строки 1–%3.")
            .arg(patternPath, what)
            .arg(blockRows)
            .arg(picture ? QStringLiteral("он") : QStringLiteral("она"), picture ? QStringLiteral("его") : QStringLiteral("её"));
    }
    return {};
}

// Brings the viewer back to having no copy. With closeCopy false the document is let go without
// being closed. A close that throws is ignored, so the state is cleared in either case.
void TEnvelopeViewer::Reset(bool closeCopy)
{
    if (closeCopy && copy_.model.is()) {
        try {
            Reference<util::XCloseable>(copy_.model, UNO_QUERY_THROW)->close(true);
        } catch (...) {
        }
    }
    copy_ = TBook{};
    sheetAsked_.clear();
    problem_.clear();
    originals_.clear();
    boxes_.clear();
    // Negative means not yet worked out, since 0 is a possible edge.
    printEdge_ = -1;
    device_.clear();
}

// Returns an empty string when copy_ is ready, else the message for the user. The full path and
// the sheet name as asked decide whether the held copy serves again. After a failure no copy is
// held, so the next call loads anew.
QString TEnvelopeViewer::Copy(const Reference<frame::XDesktop2>& desktop, const QString& path, const OUString& sheetName)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    if (copy_.model.is() && copy_.path == full && sheetAsked_ == sheetName)
        return {};
    // The old copy goes before the new file is even looked for, so its originals and boxes can
    // never be applied to another template.
    Reset(true);
    if (!QFileInfo(full).isFile())
        return QStringLiteral("Шаблон «%1» не найден.").arg(path);
    // An untitled document made from the template's file: the template, open
    // or not, and its file stay as they are.
    const beans::PropertyValue list[] = {
        Prop("Hidden", Any(true)),
        Prop("AsTemplate", Any(true)),
        Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
    };
    Reference<frame::XModel> model;
    // The order of the handlers matters: a rejected argument becomes a failed load with a message,
    // while other runtime exceptions, such as the DisposedException of a lost office, go up to the
    // caller.
    try {
        model.set(Reference<frame::XComponentLoader>(desktop, UNO_QUERY_THROW)
                      ->loadComponentFromURL(UrlOfPath(full), OUString("_blank"), 0,
                                             Sequence<beans::PropertyValue>(list, 3)),
                  UNO_QUERY);
    } catch (const lang::IllegalArgumentException& e) {
        TraceReason(QStringLiteral("the template copy of %1 failed: %2").arg(full, Why(e)));
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        TraceReason(QStringLiteral("the template copy of %1 failed: %2").arg(full, Why(e)));
    }
    if (!model.is() || !Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY).is()) {
        // A file may load as another kind of document. It is not in copy_ yet, so Reset would not
        // close it.
        if (model.is())
            Reference<util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
        return QStringLiteral("Шаблон «%1» не удалось открыть для просмотра.").arg(path);
    }
    // From here on the document belongs to copy_, and Reset is what closes it.
    copy_.model = model;
    copy_.path = full;
    // Its undo list would only grow with every picture.
    Reference<document::XUndoManagerSupplier>(model, UNO_QUERY_THROW)->getUndoManager()->lock();
    // The sheet the run fills (a copy loaded hidden opens an .xls on its first).
    copy_.sheetName = sheetName;
    sheetAsked_ = sheetName;
    if (!EnsureSheet(copy_)) {
        Reset(true);
        return QStringLiteral("В шаблоне «%1» нет листа.").arg(path);
    }
    // Worked out once per copy, before any text is entered. It is kept apart from the return value
    // because it stops View but not Measure.
    problem_ = BlockProblem(copy_.model, copy_.sheet, BlockRows, path);
    return {};
}

// Without picture the texts are entered and the template checked, but nothing is exported. The
// last member of the result is set only when the template itself breaks the block's rules.
TEnvelopeView TEnvelopeViewer::View(const Reference<frame::XDesktop2>& desktop, const QString& patternPath,
                                    const OUString& sheetName, const std::vector<TEnvelopeText>& texts, bool picture)
{
    if (const QString why = Copy(desktop, patternPath, sheetName); !why.isEmpty())
        return {false, why, {}};
    if (!problem_.isEmpty())
        return {false, problem_, {}, true};
    const Reference<sheet::XSpreadsheet>& sheet = copy_.sheet;

    // The cells an earlier picture filled get the template's own content back
    // first: a field the run leaves alone shows what the template holds.
    for (const auto& [place, formula] : originals_)
        Reference<table::XCell>(sheet->getCellByPosition(place.second, place.first), UNO_QUERY_THROW)->setFormula(formula);
    for (const TEnvelopeText& t : texts) {
        // Places are 1-based; a text with no valid place, or one outside the block, is left out.
        if (t.Row < 1 || t.Row > BlockRows || t.Column < 1)
            continue;
        // Kept as row then column, 0-based, while getCellByPosition wants the column first: hence
        // second before first here and in the loop above.
        const std::pair<int, int> place{t.Row - 1, t.Column - 1};
        const Reference<table::XCell> cell = sheet->getCellByPosition(place.second, place.first);
        // An entry made earlier is kept, so a second text for the same cell does not pass the
        // first one off as the template's content. If the cell holds "Name" and gets "A", then
        // "B", it shows "B" and "Name" stays the original.
        originals_.try_emplace(place, cell->getFormula());
        Enter(cell, t.Text);
    }
    if (!picture)
        return {true, {}, {}};

    // Asked after the texts are entered, so a text right of the template's own cells widens the
    // block shown.
    const Reference<sheet::XSheetCellCursor> used = sheet->createCursor();
    Reference<sheet::XUsedAreaCursor>(used, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
    const int columns = std::max<int>(1, Reference<sheet::XCellRangeAddressable>(used, UNO_QUERY_THROW)->getRangeAddress().EndColumn + 1);
    const Reference<table::XCellRange> block = sheet->getCellRangeByPosition(0, 0, columns - 1, BlockRows - 1);

    QTemporaryDir dir;   // private (0700), removed with everything in it
    if (!dir.isValid())
        return {false, QStringLiteral("Не удалось создать временную папку для просмотра: %1").arg(dir.errorString()), {}};
    const QString pdf = dir.filePath(QStringLiteral("envelope.pdf"));
    // The selection limits the export to the block; without it the document's other content would
    // be printed too.
    const beans::PropertyValue data[] = {Prop("Selection", Any(block))};
    const beans::PropertyValue store[] = {
        Prop("FilterName", Any(OUString("calc_pdf_Export"))),
        Prop("FilterData", Any(Sequence<beans::PropertyValue>(data, 1))),
    };
    try {
        Reference<frame::XStorable>(copy_.model, UNO_QUERY_THROW)->storeToURL(UrlOfPath(pdf), Sequence<beans::PropertyValue>(store, 2));
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {false, QStringLiteral("Конверт не удалось показать: %1").arg(Why(e)), {}};
    }
    QProcess raster;
    // With -singlefile the output is the given root plus .png, with no page number, which is the
    // name opened below. Width 1100 with height -1 keeps the page's proportions.
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-f"),
                                              QStringLiteral("1"), QStringLiteral("-scale-to-x"), QStringLiteral("1100"),
                                              QStringLiteral("-scale-to-y"), QStringLiteral("-1"), pdf,
                                              dir.filePath(QStringLiteral("envelope"))});
    // The wait also fails when the program could not be started. After a timeout the process is
    // killed and given a second to end, before the folder it writes to is removed.
    if (!raster.waitForFinished(20000) || raster.exitStatus() != QProcess::NormalExit || raster.exitCode() != 0) {
        raster.kill();
        raster.waitForFinished(1000);
        return {false, QStringLiteral("Конверт не удалось показать: нет программы pdftoppm (пакет poppler-utils)."), {}};
    }
    QFile png(dir.filePath(QStringLiteral("envelope.png")));
    if (!png.open(QIODevice::ReadOnly))
        return {false, QStringLiteral("Конверт не удалось показать: %1").arg(png.errorString()), {}};
    return {true, {}, png.readAll()};
}

// The first 0-based column past the printed ones, which is also their count: print ranges ending
// at F and H give 8. It works on the held copy, so Copy must have succeeded before.
int TEnvelopeViewer::PrintEdge()
{
    if (printEdge_ >= 0)
        return printEdge_;
    // The print range's columns, else the used ones and those the drawings reach.
    int edge = 0;
    for (const auto& area : Reference<sheet::XPrintAreas>(copy_.sheet, UNO_QUERY_THROW)->getPrintAreas())
        edge = std::max(edge, area.EndColumn + 1);
    if (edge <= 0) {
        const Reference<sheet::XSheetCellCursor> used = copy_.sheet->createCursor();
        Reference<sheet::XUsedAreaCursor>(used, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        edge = std::max(Reference<sheet::XCellRangeAddressable>(used, UNO_QUERY_THROW)->getRangeAddress().EndColumn + 1,
                        DrawingColumns(copy_));
    }
    printEdge_ = edge;
    return edge;
}

// Takes 1-based places. The box depends on written, because a cell about to be filled stops its
// neighbour's text from printing on over it. The reference points into boxes_ and is good only
// until that cache is cleared.
TEnvelopeViewer::TBox& TEnvelopeViewer::BoxOf(const Reference<uno::XComponentContext>& context, int row, int column,
                                              const std::set<std::pair<int, int>>& written)
{
    // Boxes are kept for two sets of written cells; a third set clears both and starts afresh.
    constexpr size_t KeptSets = 2;
    if (boxes_.size() >= KeptSets && !boxes_.count(written))
        boxes_.clear();
    auto& boxes = boxes_[written];
    const auto known = boxes.find({row, column});
    if (known != boxes.end())
        return known->second;
    // Needed only to get fonts for measuring, so its size does not matter. It is made once and
    // kept until Reset.
    if (!device_.is()) {
        const Reference<awt::XToolkit> toolkit(context->getServiceManager()->createInstanceWithContext(
                                                   OUString("com.sun.star.awt.Toolkit"), context),
                                               UNO_QUERY_THROW);
        device_ = toolkit->createScreenCompatibleDevice(16, 16);
    }
    const Reference<table::XCell> cell = copy_.sheet->getCellByPosition(column - 1, row - 1);
    const Reference<beans::XPropertySet> props(cell, UNO_QUERY_THROW);
    TBox box;
    // For a merged cell the text has the whole merged range's width, so the size is taken from the
    // grown cursor and not from the cell.
    const Reference<sheet::XSheetCellCursor> area = copy_.sheet->createCursorByRange(Reference<sheet::XSheetCellRange>(cell, UNO_QUERY_THROW));
    area->collapseToMergedArea();
    const awt::Size size = Property<awt::Size>(Reference<beans::XPropertySet>(area, UNO_QUERY_THROW), "Size");
    const double margins = Property<sal_Int32>(props, "ParaLeftMargin") + Property<sal_Int32>(props, "ParaRightMargin");
    const bool wrapped = Property<bool>(props, "IsTextWrapped");
    box.Shrinks = Property<bool>(props, "ShrinkToFit");
    double width = size.Width;
    // A plain cell's left-aligned text that does not fit prints on over the
    // empty cells to its right, up to the next filled (or merged, or
    // written) cell or the print range's edge.
    const auto address = Reference<sheet::XCellRangeAddressable>(area, UNO_QUERY_THROW)->getRangeAddress();
    const auto justify = Property<table::CellHoriJustify>(props, "HoriJustify", table::CellHoriJustify_STANDARD);
    if (!wrapped && !box.Shrinks && address.StartColumn == address.EndColumn && address.StartRow == address.EndRow
        && (justify == table::CellHoriJustify_STANDARD || justify == table::CellHoriJustify_LEFT)) {
        const Reference<table::XTableColumns> columns = Reference<table::XColumnRowRange>(copy_.sheet, UNO_QUERY_THROW)->getColumns();
        for (int c = column; c < PrintEdge(); ++c) {   // 0-based: the cell right of column
            // Two numberings meet here: for C5 (row 5, column 3) the first neighbour is D5 with c
            // = 3, found in written as {5, 4} and in originals_ as {4, 3}.
            if (written.count({row, c + 1}))
                break;
            // A cell that an earlier picture filled is judged by the template's content, not by
            // the text still standing in the copy.
            const auto original = originals_.find({row - 1, c});
            const OUString content = original != originals_.end() ? original->second
                                                                  : copy_.sheet->getCellByPosition(c, row - 1)->getFormula();
            if (!content.isEmpty())
                break;
            const Reference<sheet::XSheetCellCursor> next = copy_.sheet->createCursorByRange(
                Reference<sheet::XSheetCellRange>(copy_.sheet->getCellRangeByPosition(c, row - 1, c, row - 1), UNO_QUERY_THROW));
            next->collapseToMergedArea();
            const auto n = Reference<sheet::XCellRangeAddressable>(next, UNO_QUERY_THROW)->getRangeAddress();
            if (n.StartColumn != n.EndColumn || n.StartRow != n.EndRow)
                break;
            const Reference<beans::XPropertySet> col(columns->getByIndex(c), UNO_QUERY_THROW);
            // A hidden column gives no room but does not stop the text either.
            if (Property<bool>(col, "IsVisible", true))
                width += Property<sal_Int32>(col, "Width");
        }
    }
    // Units of the font asked for below: UnitsPerPoint per point.
    box.Width = wrapped ? std::numeric_limits<double>::infinity()
                        : std::max(0.0, width - margins) / HundredthMmPerPoint * UnitsPerPoint;
    awt::FontDescriptor font;
    font.Name = Property<OUString>(props, "CharFontName");
    // The descriptor's height is a whole number, so scaling first keeps fractions of a point: 10.5
    // points are asked for as 210.
    font.Height = sal_Int16(std::lround(Property<float>(props, "CharHeight", 10.f) * UnitsPerPoint));
    font.Weight = Property<float>(props, "CharWeight", 100.f);
    font.Slant = Property<awt::FontSlant>(props, "CharPosture", awt::FontSlant_NONE);
    box.Font = device_->getFont(font);
    return boxes.emplace(std::pair{row, column}, box).first->second;
}

// Scales[i] is the box's width over the text's: below 1 the text is too wide, as 2880 over 3600
// gives 0.8. Infinity stands for a text that is empty, has no valid place or is in a wrapped cell.
// When the copy fails, Reason is set and both lists stay empty.
TFits TEnvelopeViewer::Measure(const Reference<uno::XComponentContext>& context, const Reference<frame::XDesktop2>& desktop,
                               const QString& patternPath, const OUString& sheetName, const std::vector<TEnvelopeText>& texts)
{
    TFits fits;
    // The boxes and fonts of the template's own cells: texts a picture put
    // in the copy change neither.
    if (const QString why = Copy(desktop, patternPath, sheetName); !why.isEmpty()) {
        fits.Reason = why;
        return fits;
    }
    fits.Scales.assign(texts.size(), std::numeric_limits<double>::infinity());
    fits.Shrinks.assign(texts.size(), false);

    // Per cell: the advance of each character its texts use, in one call;
    // a text's width is then their sum, and only texts near or past their
    // box are measured whole.
    std::map<std::pair<int, int>, std::vector<size_t>> byCell;
    std::set<std::pair<int, int>> written;
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].Row >= 1 && texts[i].Row <= BlockRows && texts[i].Column >= 1) {
            // Noted before the test for emptiness: a cell that gets an empty text still counts as
            // written and stops its neighbour's overflow, though there is nothing to measure.
            written.insert({texts[i].Row, texts[i].Column});
            if (!texts[i].Text.isEmpty())
                byCell[{texts[i].Row, texts[i].Column}].push_back(i);
        }
    for (const auto& [place, indices] : byCell) {
        // Every call in this loop passes the same written set, so the cache is not cleared under
        // the reference.
        TBox& box = BoxOf(context, place.first, place.second, written);
        if (!std::isfinite(box.Width))
            continue;   // a wrapped cell takes its text on more lines
        QString alphabet;
        QSet<QChar> seen;
        for (size_t i : indices)
            for (const QChar ch : texts[i].Text)
                if (!seen.contains(ch)) {
                    seen.insert(ch);
                    alphabet += ch;
                }
        Sequence<sal_Int32> ends;
        box.Font->getStringWidthArray(ToU(alphabet), ends);
        // The office returns running ends, so an advance is the difference of two neighbours. For
        // the alphabet "AB" with ends 120 and 230, A is 120 and B 110, and the text "ABA" is
        // estimated at 350.
        std::unordered_map<char16_t, double> advance;
        for (qsizetype k = 0; k < alphabet.size() && k < ends.getLength(); ++k)
            advance[alphabet[k].unicode()] = ends[k] - (k > 0 ? ends[k - 1] : 0);
        std::vector<size_t> whole;   // texts to measure whole, first of their kind
        std::unordered_map<QString, double> asked;
        for (size_t i : indices) {
            double width = 0;
            for (const QChar ch : texts[i].Text)
                width += advance[ch.unicode()];
            // In a box of 2880 an estimate of 2400 leaves a ratio of 1.2 and stands as it is; 2600
            // leaves about 1.11 and is measured whole. A zero width is kept out of the division.
            if (width > 0 && box.Width / width < EstimateMargin) {
                // The known width is copied out at once, since MeasureWhole may clear box.Widths.
                if (const auto known = box.Widths.find(texts[i].Text); known != box.Widths.end())
                    width = known->second;
                else {
                    // The map also serves as the list of texts already queued, so one town on many
                    // envelopes is measured once.
                    if (asked.try_emplace(texts[i].Text, 0.0).second)
                        whole.push_back(i);
                    width = -1;   // measured below
                }
            }
            // Scales holds plain widths for now, with -1 for those still to come; the loop after
            // MeasureWhole turns them into ratios.
            fits.Scales[i] = width;
            fits.Shrinks[i] = box.Shrinks;
        }
        MeasureWhole(box, texts, whole, asked);
        for (size_t i : indices) {
            double& width = fits.Scales[i];
            // Each text marked -1 was put in asked above, so at() finds it.
            if (width < 0)
                width = asked.at(texts[i].Text);
            width = width > 0 ? box.Width / width : std::numeric_limits<double>::infinity();
        }
    }
    return fits;
}

// Measures the texts whose indices are in whole, which the caller has made distinct, and puts each
// width both in widths and in the box's store. When a call fails, its exception is rethrown and
// nothing is stored.
void TEnvelopeViewer::MeasureWhole(TBox& box, const std::vector<TEnvelopeText>& texts, const std::vector<size_t>& whole,
                                   std::unordered_map<QString, double>& widths)
{
    // Each width is a call into the office and back: from a few threads at
    // once the calls' ways overlap (the office answers them one by one).
    constexpr size_t Lanes = 4, LaneTexts = 16;
    // One lane per 16 texts begun, at most four: 16 texts make one lane, 17 two, 40 three, 100
    // four. One lane or none runs on the calling thread.
    const size_t lanes = std::min(Lanes, (whole.size() + LaneTexts - 1) / LaneTexts);
    std::vector<double> measured(whole.size(), 0.0);
    if (lanes <= 1) {
        for (size_t k = 0; k < whole.size(); ++k)
            measured[k] = box.Font->getStringWidth(ToU(texts[whole[k]].Text));
    } else {
        std::vector<std::thread> threads;
        std::vector<std::exception_ptr> failures(lanes);
        // Lanes take every lanes-th text: of three, lane 1 takes 1, 4, 7 and so on. No two threads
        // write the same slot and measured is not resized, so no lock is needed.
        const auto measureLane = [&](size_t lane) {
            for (size_t k = lane; k < whole.size(); k += lanes)
                measured[k] = box.Font->getStringWidth(ToU(texts[whole[k]].Text));
        };
        try {
            for (size_t lane = 0; lane < lanes; ++lane)
                threads.emplace_back([&, lane] {
                    const TWorkThread work;
                    // An exception leaving a thread's function would end the process, so it is
                    // kept in the lane's own slot and rethrown after the join.
                    try {
                        measureLane(lane);
                    } catch (...) {
                        failures[lane] = std::current_exception();
                    }
                });
        } catch (...) {
            // No thread (no memory for its stack): the lanes not started go here.
        }
        // Lanes start in order, so the number of threads is also the first lane without one. When
        // all have started, the loop below does nothing.
        const size_t started = threads.size();
        std::exception_ptr here;
        try {
            for (size_t lane = started; lane < lanes; ++lane)
                measureLane(lane);
        } catch (...) {
            // Held back until the joins are done: destroying a joinable std::thread terminates the
            // process, and the threads still use this function's locals.
            here = std::current_exception();
        }
        for (auto& thread : threads)
            thread.join();
        if (here)
            std::rethrow_exception(here);
        for (const auto& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
    }
    // Later batches meet many of the same texts (towns, streets, names):
    // their widths are kept with the box, a bounded number of them.
    constexpr size_t KeptWidths = 8192;
    // The store is emptied as a whole: 8000 kept and 300 new exceed 8192, so only the 300 remain.
    // A single batch above the limit is still kept, until the next call.
    if (box.Widths.size() + whole.size() > KeptWidths)
        box.Widths.clear();
    for (size_t k = 0; k < whole.size(); ++k) {
        widths[texts[whole[k]].Text] = measured[k];
        box.Widths.emplace(texts[whole[k]].Text, measured[k]);
    }
}

} // namespace calc
