#include "calc/CalcPaste.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

void PasteRows(TBook& book, const std::vector<TPasteOp>& pastes, QString& current)
{
    const int first = book.pasteFirst;
    const int height = book.pasteLast - first + 1;
    const Reference<sheet::XCellRangeMovement> mover(book.sheet, UNO_QUERY_THROW);
    const sal_Int16 sheetIndex = Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
    std::vector<std::pair<int, const QString*>> targets;
    for (const auto& p : pastes)
        targets.push_back({p.dst, &p.command});
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    targets.erase(std::unique(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  targets.end());

    // A copy of whole rows brings heights and merges along but costs ~0.1 s
    // whatever its size (every column of the sheet takes part); a copy of the
    // used columns costs next to nothing but leaves the heights, which then
    // take a call per run of equal heights (~1.5 ms each, more as the sheet
    // grows). So the first blocks of a run are made by used-column copies
    // plus heights, the rest by doubling what is already there with whole-row
    // copies (the source included when the blocks follow it): a dozen cheap
    // blocks save three or four whole-row copies. (Calc's own tiled paste of
    // a copied block through the view costs ~20 ms per block.)
    const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getRows();
    std::vector<sal_Int32> heights(height);
    for (int k = 0; k < height; ++k)
        heights[k] = Reference<beans::XPropertySet>(rows->getByIndex(first + k), UNO_QUERY_THROW)
                         ->getPropertyValue(OUString("Height"))
                         .get<sal_Int32>();
    // Blocks made one by one get their heights in one call for the whole
    // span (the height most runs have) and one per run of any other height.
    sal_Int32 common = heights[0];
    int otherRuns = height;
    for (const sal_Int32 h : heights) {
        int runs = 0;
        for (int k = 0; k < height; ++k)
            runs += heights[k] != h && (k == 0 || heights[k - 1] != heights[k]);
        if (runs < otherRuns) {
            otherRuns = runs;
            common = h;
        }
    }
    const int usedLast = std::max(UsedColumns(book), 1) - 1, rowLast = book.sheetColumns - 1;
    QElapsedTimer clock;
    qint64 wholeNs = 0, boundedNs = 0, heightNs = 0;
    int wholeCopies = 0, boundedCopies = 0, heightCalls = 0;
    const auto copy = [&](int from, int to, int dst, bool whole) {
        clock.start();
        mover->copyRange(table::CellAddress(sheetIndex, 0, dst),
                         table::CellRangeAddress(sheetIndex, 0, from, whole ? rowLast : usedLast, to));
        (whole ? wholeNs : boundedNs) += clock.nsecsElapsed();
        ++(whole ? wholeCopies : boundedCopies);
    };
    const auto setHeight = [&](int from, int to, sal_Int32 h) {
        const auto range = book.sheet->getCellRangeByPosition(0, from, 0, to);
        Reference<beans::XPropertySet>(Reference<table::XColumnRowRange>(range, UNO_QUERY_THROW)->getRows(), UNO_QUERY_THROW)
            ->setPropertyValue(OUString("Height"), Any(h));
        ++heightCalls;
    };
    const auto setHeights = [&](int dst, int blocks) {
        clock.start();
        setHeight(dst, dst + blocks * height - 1, common);
        for (int b = 0; b < blocks; ++b)
            for (int k = 0; k < height;) {
                int end = k;
                while (end + 1 < height && heights[end + 1] == heights[k])
                    ++end;
                if (heights[k] != common)
                    setHeight(dst + b * height + k, dst + b * height + end, heights[k]);
                k = end + 1;
            }
        heightNs += clock.nsecsElapsed();
    };
    // Whole-row copies needed to make `left` more blocks by doubling `have` blocks already in place.
    const auto doublings = [](size_t have, size_t left) {
        int copies = have == 0 && left > 0;
        have = std::max<size_t>(have, 1);
        left -= std::min(left, copies ? size_t(1) : size_t(0));
        for (; left > 0; ++copies) {
            const size_t take = std::min(have, left);
            have += take;
            left -= take;
        }
        return copies;
    };
    // Measured here: a whole-row copy ~150 ms whatever its size, a
    // used-column copy ~0.7 ms, a height set ~1.5 ms near the top of the sheet.
    constexpr double wholeMs = 150.0;
    const double blockMs = 1.0 + 1.5 * otherRuns;
    for (size_t i = 0; i < targets.size();) {
        size_t n = 1;
        while (i + n < targets.size() && targets[i + n].first == targets[i].first + static_cast<int>(n) * height)
            ++n;
        // Blocks [base, base + have * height) are in place, heights included.
        int base = targets[i].first;
        size_t have = 0;
        if (base == first + height) {
            base = first;
            have = 1;
        }
        const size_t own = have;
        // The first few blocks by used-column copies and height sets, the
        // rest by doubling whole rows: whichever split costs least.
        size_t cheap = 0;
        double best = 1e300;
        for (size_t m = 0; m <= std::min<size_t>(n, 64); ++m) {
            const double cost = (m > 0) * 1.5 + m * blockMs + wholeMs * doublings(own + m, n - m);
            if (cost < best) {
                best = cost;
                cheap = m;
            }
        }
        size_t made = 0;
        for (; made < cheap; ++made) {
            current = *targets[i + made].second;
            const int dst = targets[i + made].first;
            copy(first, first + height - 1, dst, false);
            ++have;
        }
        if (cheap > 0)
            setHeights(targets[i].first, static_cast<int>(cheap));
        if (made < n && have == 0) {
            current = *targets[i].second;
            copy(first, first + height - 1, base, true);
            have = made = 1;
        }
        while (made < n) {
            const size_t take = std::min(have, n - made);
            current = *targets[i + made].second;
            copy(base, base + static_cast<int>(take) * height - 1, base + static_cast<int>(have) * height, true);
            have += take;
            made += take;
        }
        i += n;
    }
    if (Trace())
        qDebug("calc: pastes: %d whole-row copies %.0f ms, %d used-column copies %.0f ms, %d height sets %.0f ms",
               wholeCopies, wholeNs / 1e6, boundedCopies, boundedNs / 1e6, heightCalls, heightNs / 1e6);
}

} // namespace calc
