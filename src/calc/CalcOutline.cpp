#include "calc/CalcOutline.h"

#include "calc/CalcReasons.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetOutline.hpp>
#include <com/sun/star/table/TableOrientation.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

std::optional<std::vector<TRowGroup>> RowGroupsOfFlatOdf(const QString& path, int sheetIndex, int rows, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return std::nullopt;
    }
    static const QString TableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
    QXmlStreamReader reader(&file);
    std::vector<TRowGroup> groups;
    // The groups open at the reader's place: their index in groups, or -1
    // for one that starts below rows (nor are those inside it wanted).
    std::vector<int> open;
    int tables = 0, tableDepth = 0, row = 0;
    bool inSheet = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.namespaceUri() == TableNs) {
            const auto name = reader.name();
            if (name == u"table") {
                if (tableDepth++ == 0)
                    inSheet = tables++ == sheetIndex;
            } else if (!inSheet || tableDepth != 1) {
                continue;
            } else if (name == u"table-row-group") {
                const bool wanted = row < rows && (open.empty() || open.back() >= 0);
                if (wanted) {
                    TRowGroup g;
                    g.first = row;
                    g.collapsed = reader.attributes().value(TableNs, QLatin1String("display")) == u"false";
                    groups.push_back(g);
                }
                open.push_back(wanted ? int(groups.size()) - 1 : -1);
            } else if (name == u"table-row") {
                row += std::max(1, reader.attributes().value(TableNs, QLatin1String("number-rows-repeated")).toInt());
                reader.skipCurrentElement();
                // Past the rows asked for, with no wanted group still open: done.
                if (row >= rows && std::none_of(open.begin(), open.end(), [](int g) { return g >= 0; }))
                    break;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == TableNs) {
            const auto name = reader.name();
            if (name == u"table") {
                if (--tableDepth == 0 && inSheet)
                    break;
            } else if (inSheet && tableDepth == 1 && name == u"table-row-group" && !open.empty()) {
                if (open.back() >= 0) {
                    TRowGroup& g = groups[open.back()];
                    g.last = row - 1;
                    if (g.last < g.first)   // an empty group holds no row
                        groups.erase(groups.begin() + open.back());
                }
                open.pop_back();
            }
        }
    }
    if (reader.hasError()) {
        if (why)
            *why = reader.errorString();
        return std::nullopt;
    }
    // Groups left open (the document ended inside them) reach its last row.
    for (const int g : open)
        if (g >= 0)
            groups[g].last = std::max(groups[g].first, row - 1);
    return groups;
}

std::optional<std::vector<TRowGroup>> RowGroups(const Reference<frame::XModel>& model, int sheetIndex, int rows, QString* why)
{
    QTemporaryDir dir;   // private (0700), removed with everything in it
    if (!dir.isValid()) {
        if (why)
            *why = dir.errorString();
        return std::nullopt;
    }
    const QString path = dir.filePath(QStringLiteral("outline.fods"));
    // A copy in another format: the book's own file, name and modified
    // state stay as they are.
    const beans::PropertyValue store[] = {Prop("FilterName", Any(OUString("OpenDocument Spreadsheet Flat XML")))};
    try {
        Reference<frame::XStorable>(model, UNO_QUERY_THROW)->storeToURL(UrlOfPath(path), Sequence<beans::PropertyValue>(store, 1));
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        if (why)
            *why = Why(e);
        return std::nullopt;
    }
    return RowGroupsOfFlatOdf(path, sheetIndex, rows, why);
}

void GroupBlocks(const Reference<sheet::XSpreadsheet>& sheet, const std::vector<TRowGroup>& groups, int dst, int blocks,
                 int height, int column, bool close)
{
    if (groups.empty() || blocks <= 0)
        return;
    const Reference<sheet::XSheetOutline> outline(sheet, UNO_QUERY_THROW);
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    for (int b = 0; b < blocks; ++b)
        for (const TRowGroup& g : groups) {
            const table::CellRangeAddress range(index, column, dst + b * height + g.first, column, dst + b * height + g.last);
            outline->group(range, table::TableOrientation_ROWS);
            // Closed before the groups inside it are made: closing a range
            // closes the innermost groups holding its first or last row.
            if (close && g.collapsed)
                outline->hideDetail(range);
        }
}

void ReadMadeGroups(TBook& book, const Reference<frame::XDesktop2>& desktop)
{
    if (!book.pdfPath.isEmpty() || book.blockHeight > 0 || !desktop.is() || !EnsureSheet(book))
        return;
    QElapsedTimer clock;
    clock.start();
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    book.madeGroups.reset();
    book.madeGroupsSheet = book.sheetName;
    // From an untitled copy of the book's file: a store of the book itself
    // as flat ODF makes the office's later height work on it two to three
    // times as slow.
    const beans::PropertyValue list[] = {
        Prop("Hidden", Any(true)),
        Prop("AsTemplate", Any(true)),
        Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
    };
    QString why;
    try {
        const Reference<frame::XModel> copy(Reference<frame::XComponentLoader>(desktop, UNO_QUERY_THROW)
                                                ->loadComponentFromURL(UrlOfPath(book.path), OUString("_blank"), 0,
                                                                       Sequence<beans::PropertyValue>(list, 3)),
                                            UNO_QUERY);
        if (copy.is()) {
            try {
                book.madeGroups = RowGroups(copy, index, book.sheetRows, &why);
            } catch (...) {
                Reference<util::XCloseable>(copy, UNO_QUERY_THROW)->close(true);
                throw;
            }
            Reference<util::XCloseable>(copy, UNO_QUERY_THROW)->close(true);
        } else {
            why = QStringLiteral("no copy loaded");
        }
    } catch (const uno::Exception& e) {
        // The output is made; its groups are read at its first store then.
        book.madeGroups.reset();
        why = Why(e);
    }
    if (!book.madeGroups)
        TraceReason(QStringLiteral("the row groups of %1 were not read: %2").arg(book.path, why));
    else if (Trace())
        qDebug("calc: %zu row groups of %s read in %lld ms", book.madeGroups->size(), qPrintable(book.path), clock.elapsed());
}

void OutlineBlocks(TBook& book, int blocks)
{
    const int first = book.blockFirst, height = book.blockHeight;
    // A PDF prints no groups (the hidden rows are in place already).
    if (blocks <= 1 || height <= 0 || !book.pdfPath.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    const sal_Int16 index = Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    if (book.groupsSheet != book.sheet || book.groupsFirst != first || book.groupsHeight != height) {
        // Those read as the output was made, when this book has made none
        // since; else the book as it is now.
        const bool made = book.madeGroups && !book.groupsSheet.is() && book.madeGroupsSheet == book.sheetName;
        book.groups.clear();
        QString why;
        if (const auto found = made ? book.madeGroups : RowGroups(book.model, index, book.sheetRows, &why)) {
            // Those wholly in the block (a template whose group goes on
            // below it is refused before a run). The template's groups
            // below the block lie over the envelopes' rows: removed, inner
            // ones first (a range's removal takes the innermost groups
            // holding its ends).
            const Reference<sheet::XSheetOutline> outline(book.sheet, UNO_QUERY_THROW);
            for (auto g = found->rbegin(); g != found->rend(); ++g)
                if (g->first >= first + height)
                    outline->ungroup(table::CellRangeAddress(index, book.sheetColumns - 1, g->first, book.sheetColumns - 1, g->last),
                                     table::TableOrientation_ROWS);
            for (const TRowGroup& g : *found)
                if (g.first >= first && g.last < first + height)
                    book.groups.push_back({g.first - first, g.last - first, g.collapsed});
        } else {
            TraceReason(QStringLiteral("the row groups of %1 were not read: %2").arg(book.path, why));
        }
        book.groupsSheet = book.sheet;
        book.groupsFirst = first;
        book.groupsHeight = height;
        book.groupedBlocks = 1;
    }
    if (book.groups.empty() || book.groupedBlocks >= blocks) {
        book.groupedBlocks = std::max(book.groupedBlocks, blocks);
        return;
    }
    // Each group's depth: how many groups hold it (an outer one comes first).
    const auto& groups = book.groups;
    std::vector<int> levels(groups.size(), 0);
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            levels[i] += groups[j].first <= groups[i].first && groups[i].last <= groups[j].last;
    // Closed groups that are all those of one depth, and no others, are
    // closed by one call for the sheet (showing that many levels); it shows
    // the rows of the shallower groups, so none of those may be hidden by
    // hand. Otherwise each is closed by a call of its own.
    bool closed = false, byLevel = false;
    int level = 0;
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].collapsed) {
            level = closed ? std::min(level, levels[i]) : levels[i];
            closed = true;
        }
    if (closed) {
        byLevel = true;
        for (size_t i = 0; i < groups.size() && byLevel; ++i)
            byLevel = groups[i].collapsed == (levels[i] == level);
        const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getRows();
        for (int k = 0; k < height && byLevel; ++k) {
            const auto holds = [k](const TRowGroup& g) { return g.first <= k && k <= g.last; };
            const bool hidden = !Reference<beans::XPropertySet>(rows->getByIndex(first + k), UNO_QUERY_THROW)
                                     ->getPropertyValue(OUString("IsVisible"))
                                     .get<bool>();
            if (hidden && std::none_of(groups.begin(), groups.end(), [&](const TRowGroup& g) { return g.collapsed && holds(g); }))
                for (size_t i = 0; i < groups.size() && byLevel; ++i)
                    byLevel = !(levels[i] < level && holds(groups[i]));
        }
    }
    // One by one, a closing costs the office more the more groups the sheet
    // has (50 ms each at 3,000 envelopes): beyond MostClosings, the groups
    // stay open, their rows hidden as the block's are (they print alike).
    constexpr int MostClosings = 256;
    const int closings = closed && !byLevel
                             ? (blocks - book.groupedBlocks)
                                   * int(std::count_if(groups.begin(), groups.end(), [](const TRowGroup& g) { return g.collapsed; }))
                             : 0;
    const bool oneByOne = closings > 0 && closings <= MostClosings;
    const Reference<document::XActionLockable> lockable(book.model, UNO_QUERY);
    if (lockable.is())
        lockable->addActionLock();
    try {
        GroupBlocks(book.sheet, groups, first + book.groupedBlocks * height, blocks - book.groupedBlocks, height,
                    book.sheetColumns - 1, oneByOne);
        if (byLevel)
            Reference<sheet::XSheetOutline>(book.sheet, UNO_QUERY_THROW)->showLevel(sal_Int16(level), table::TableOrientation_ROWS);
    } catch (...) {
        if (lockable.is())
            lockable->removeActionLock();
        throw;
    }
    if (lockable.is())
        lockable->removeActionLock();
    if (Trace())
        qDebug("calc: %zu row groups on %d blocks in %lld ms%s", groups.size(), blocks - book.groupedBlocks, clock.elapsed(),
               byLevel ? " (closed by level)" : oneByOne ? " (closed one by one)" : closed ? " (left open)" : "");
    book.groupedBlocks = blocks;
}

} // namespace calc
