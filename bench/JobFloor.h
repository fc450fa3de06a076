#pragma once

// The job's floor: the same output file as the job makes, built the
// cheapest known way over UNO directly on an office of its own, with no link
// and no command texts. The template is loaded and the address workbook read
// in one call; the block is copied by its used columns, doubling, up to
// about 256 blocks, their row heights set with one .uno:RowHeight dispatch
// per distinct height over a selection of all rows of that height; then
// whole rows are copied, doubling, up to the count; the cells go in with one
// setDataArray; a page break goes above every block (from four threads, as
// the job does) and a print range over them; undo, height adjustment and
// repaints are off meanwhile; then it is stored. The loads are not timed (the job makes them at its connect).

#include "calc/CalcOffice.h"
#include "calc/CalcWorkbook.h"
#include "mapping/FieldColumns.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <array>
#include <atomic>
#include <thread>
#include <map>
#include <vector>

namespace floorjob {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using calc::FromU;
using calc::Prop;
using rtl::OUString;
using calc::ToU;

constexpr int Block = 13;
// Blocks made by used-column copies before whole rows take over.
constexpr int CheapBlocks = 256;

struct TFloorTimes
{
    double LoadS = 0;                  // not part of the floor
    double ReadS = 0, CopyS = 0, HeightS = 0, RowCopyS = 0, CellsS = 0, BackS = 0, BreaksS = 0, StoreS = 0;
    int CheapCopies = 0, HeightDispatches = 0, RowCopies = 0;
    double TotalS() const { return ReadS + CopyS + HeightS + RowCopyS + CellsS + BackS + BreaksS + StoreS; }
};

inline OUString Url(const QString& path)
{
    return ToU(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));
}

inline Reference<css::frame::XModel> Load(const Reference<css::frame::XDesktop2>& desktop, const QString& path)
{
    const css::beans::PropertyValue list[] = {
        Prop("Hidden", Any(true)), Prop("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE))};
    return Reference<css::frame::XModel>(Reference<css::frame::XComponentLoader>(desktop, UNO_QUERY_THROW)
                                             ->loadComponentFromURL(Url(path), OUString("_blank"), 0,
                                                                    Sequence<css::beans::PropertyValue>(list, 2)),
                                         UNO_QUERY_THROW);
}

inline Reference<css::sheet::XSpreadsheet> FirstSheet(const Reference<css::frame::XModel>& model)
{
    const Reference<css::container::XIndexAccess> sheets(
        Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
    return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

// The text a cell read gives for a value of the address workbook (texts, and
// whole numbers in a General format, which is all the generated workbooks hold).
inline QString Shown(const Any& value)
{
    OUString s;
    if (value >>= s)
        return FromU(s);
    double d = 0;
    if (value >>= d)
        return QString::number(static_cast<qint64>(d));
    return {};
}

// As FieldValue composes it: the non-empty values of the columns, "Нет" left out, joined by ", ".
inline QString Field(const Sequence<Any>& row, const TFieldColumns& record)
{
    QString result;
    for (int place = 0; place < record.Count; ++place) {
        const int c = record.Columns[place];
        QString value = c >= 1 && c <= row.getLength() ? Shown(row[c - 1]) : QString();
        if (value == u"Нет" || value == u"нет")
            value.clear();
        if (!value.isEmpty()) {
            if (!result.isEmpty())
                result += QStringLiteral(", ");
            result += value;
        }
    }
    return result;
}

// Builds the output of count envelopes (recipients in address rows first ..
// first + count - 1, the sender in row sender) from the template into out.
inline TFloorTimes BuildFloor(calc::TOffice& office, const QString& pattern, const QString& addr, const QString& out,
                              const std::array<QString, 11>& captions, int sender, int first, int count)
{
    namespace sheet = css::sheet;
    namespace table = css::table;
    TFloorTimes t;
    QElapsedTimer clock;
    clock.start();
    const auto desktop = office.Desktop();
    const auto addrModel = Load(desktop, addr);
    const auto model = Load(desktop, pattern);
    t.LoadS = clock.nsecsElapsed() / 1e9;

    std::array<TFieldColumns, 11> fields;
    for (int i = 0; i < 11; ++i)
        ParseFieldColumns(fields[i], captions[i]);

    clock.restart();
    const auto props = Reference<css::beans::XPropertySet>(model, UNO_QUERY_THROW);
    props->setPropertyValue(OUString("IsUndoEnabled"), Any(false));
    props->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(false));
    const Reference<css::document::XActionLockable> lockable(model, UNO_QUERY_THROW);
    lockable->addActionLock();

    // The address workbook's rows, and the template's block, in one call each.
    const int addrLast = std::max(sender, first + count - 1);
    int addrColumns = 1;
    for (const auto& f : fields)
        for (int place = 0; place < f.Count; ++place)
            addrColumns = std::max(addrColumns, f.Columns[place]);
    const auto addrSheet = FirstSheet(addrModel);
    const auto addrRows = Reference<sheet::XCellRangeData>(addrSheet->getCellRangeByPosition(0, 0, addrColumns - 1, addrLast - 1),
                                                           UNO_QUERY_THROW)
                              ->getDataArray();
    const auto sheetRef = FirstSheet(model);
    const auto cursor = sheetRef->createCursor();
    Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
    const int usedLast = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndColumn;
    const Reference<table::XColumnRowRange> rowsColumns(sheetRef, UNO_QUERY_THROW);
    const int lastColumn = rowsColumns->getColumns()->getCount() - 1;
    const auto templateCells =
        Reference<sheet::XCellRangeData>(sheetRef->getCellRangeByPosition(0, 0, 5, Block - 1), UNO_QUERY_THROW)->getDataArray();
    std::vector<sal_Int32> heights(Block);
    const auto rows = rowsColumns->getRows();
    for (int r = 0; r < Block; ++r)
        heights[r] = Reference<css::beans::XPropertySet>(rows->getByIndex(r), UNO_QUERY_THROW)
                         ->getPropertyValue(OUString("Height"))
                         .get<sal_Int32>();
    // The sender, in the first block before it is copied (columns B:C of rows 1-4).
    {
        Sequence<Sequence<Any>> data(4);
        auto* out4 = data.getArray();
        for (int r = 0; r < 4; ++r)
            out4[r] = Sequence<Any>(templateCells[r].getConstArray() + 1, 2);
        const int senderCells[4][2] = {{1, 2}, {2, 2}, {3, 2}, {4, 3}};
        for (int i = 0; i < 4; ++i)
            out4[senderCells[i][0] - 1].getArray()[senderCells[i][1] - 2] = Any(ToU(Field(addrRows[sender - 1], fields[i])));
        Reference<sheet::XCellRangeData>(sheetRef->getCellRangeByPosition(1, 0, 2, 3), UNO_QUERY_THROW)->setDataArray(data);
    }
    t.ReadS = clock.nsecsElapsed() / 1e9;

    const Reference<sheet::XCellRangeMovement> mover(sheetRef, UNO_QUERY_THROW);
    const sal_Int16 sheetIndex = Reference<sheet::XCellRangeAddressable>(sheetRef, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    const auto copy = [&](int blocksFrom, int blocks, int blocksTo, int columnLast) {
        mover->copyRange(table::CellAddress(sheetIndex, 0, blocksTo * Block),
                         table::CellRangeAddress(sheetIndex, 0, blocksFrom * Block, columnLast, (blocksFrom + blocks) * Block - 1));
    };
    clock.restart();
    const int cheap = std::min(count, CheapBlocks);
    int have = 1;
    while (have < cheap) {
        const int take = std::min(have, cheap - have);
        copy(0, take, have, usedLast);
        have += take;
        ++t.CheapCopies;
    }
    t.CopyS = clock.nsecsElapsed() / 1e9;

    clock.restart();
    if (cheap > 1) {
        const auto frame = model->getCurrentController()->getFrame();
        const Reference<css::frame::XDispatchHelper> dispatcher(
            office.Context()->getServiceManager()->createInstanceWithContext(OUString("com.sun.star.frame.DispatchHelper"),
                                                                              office.Context()),
            UNO_QUERY_THROW);
        const Reference<css::view::XSelectionSupplier> selection(model->getCurrentController(), UNO_QUERY_THROW);
        std::map<sal_Int32, std::vector<table::CellRangeAddress>> byHeight;
        for (int r = 0; r < Block;) {
            int end = r;
            while (end + 1 < Block && heights[end + 1] == heights[r])
                ++end;
            auto& ranges = byHeight[heights[r]];
            for (int b = 1; b < cheap; ++b)
                ranges.push_back(table::CellRangeAddress(sheetIndex, 0, b * Block + r, 0, b * Block + end));
            r = end + 1;
        }
        for (const auto& [height, ranges] : byHeight) {
            const Reference<sheet::XSheetCellRangeContainer> container(
                Reference<css::lang::XMultiServiceFactory>(model, UNO_QUERY_THROW)
                    ->createInstance(OUString("com.sun.star.sheet.SheetCellRanges")),
                UNO_QUERY_THROW);
            container->addRangeAddresses(Sequence<table::CellRangeAddress>(ranges.data(), static_cast<sal_Int32>(ranges.size())),
                                         false);
            selection->select(Any(container));
            const css::beans::PropertyValue arg = Prop("RowHeight", Any(height));
            dispatcher->executeDispatch(Reference<css::frame::XDispatchProvider>(frame, UNO_QUERY_THROW),
                                        OUString(".uno:RowHeight"), OUString(), 0, Sequence<css::beans::PropertyValue>(&arg, 1));
            ++t.HeightDispatches;
        }
        // A selection of thousands of ranges would slow every later change down.
        selection->select(Any(sheetRef->getCellRangeByPosition(0, 0, 0, 0)));
    }
    t.HeightS = clock.nsecsElapsed() / 1e9;

    clock.restart();
    while (have < count) {
        const int take = std::min(have, count - have);
        copy(0, take, have, lastColumn);
        have += take;
        ++t.RowCopies;
    }
    t.RowCopyS = clock.nsecsElapsed() / 1e9;

    // The recipients: columns E:F from row 6 of the first block to row 12 of the last.
    clock.restart();
    {
        const int top = 5, bottom = (count - 1) * Block + 11;
        Sequence<Sequence<Any>> data(bottom - top + 1);
        auto* lines = data.getArray();
        for (int r = top; r <= bottom; ++r)
            lines[r - top] = Sequence<Any>(templateCells[r % Block].getConstArray() + 4, 2);
        for (int j = 0; j < count; ++j) {
            const auto& row = addrRows[first - 1 + j];
            const int b = j * Block;
            for (int k = 0; k < 6; ++k)
                lines[b + 5 + k - top].getArray()[1] = Any(ToU(Field(row, fields[4 + k])));
            lines[b + 11 - top].getArray()[0] = Any(ToU(Field(row, fields[10])));
        }
        Reference<sheet::XCellRangeData>(sheetRef->getCellRangeByPosition(4, top, 5, bottom), UNO_QUERY_THROW)->setDataArray(data);
    }
    t.CellsS = clock.nsecsElapsed() / 1e9;

    // One envelope per page, as the job prints them: a manual break above
    // every block after the first (one call per row: whole-row copies do not
    // carry breaks, and a set over many rows breaks every row), from four
    // threads so that several calls are on their way at once, and a print
    // range over the template's columns.
    clock.restart();
    {
        constexpr int Lanes = 4;
        std::vector<std::thread> lanes;
        std::atomic<bool> failed{false};
        for (int lane = 0; lane < Lanes; ++lane)
            lanes.emplace_back([&, lane] {
                try {
                    for (int b = 1 + lane; b < count; b += Lanes)
                        Reference<css::beans::XPropertySet>(rows->getByIndex(b * Block), UNO_QUERY_THROW)
                            ->setPropertyValue(OUString("IsStartOfNewPage"), Any(true));
                } catch (const css::uno::Exception&) {
                    failed = true;
                }
            });
        for (auto& lane : lanes)
            lane.join();
        if (failed)
            throw css::uno::RuntimeException(OUString("a page break could not be set"));
        const table::CellRangeAddress area(sheetIndex, 0, 0, usedLast, count * Block - 1);
        Reference<sheet::XPrintAreas>(sheetRef, UNO_QUERY_THROW)->setPrintAreas(Sequence<table::CellRangeAddress>(&area, 1));
    }
    t.BreaksS = clock.nsecsElapsed() / 1e9;
    clock.restart();
    lockable->removeActionLock();
    props->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(true));
    props->setPropertyValue(OUString("IsUndoEnabled"), Any(true));
    t.BackS = clock.nsecsElapsed() / 1e9;

    clock.restart();
    const css::beans::PropertyValue list[] = {Prop("FilterName", Any(ToU(calc::FilterForExtension(out)))), Prop("Overwrite", Any(true))};
    Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)->storeAsURL(Url(out), Sequence<css::beans::PropertyValue>(list, 2));
    t.StoreS = clock.nsecsElapsed() / 1e9;

    for (const auto& m : {model, addrModel})
        try {
            Reference<css::util::XCloseable>(m, UNO_QUERY_THROW)->close(true);
        } catch (const css::uno::Exception&) {
        }
    return t;
}

} // namespace floorjob
