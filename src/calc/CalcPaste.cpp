#include "calc/CalcPaste.h"

#include "calc/CalcReasons.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatch.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/URL.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <optional>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// Blocks made by used-column copies at most: beyond, their heights cost
// more per block (a dispatch over 1,000 blocks' rows took 250-650 ms, over
// 256 blocks' 60-90 ms) and whole-row copies are few anyway.
constexpr size_t CheapBlocks = 256;

// A figure the planner goes by: what a step took when last measured here.
void Learn(double& figure, double measured)
{
    figure = (figure + measured) / 2;
}

// Sets row heights over many row ranges of the sheet with one call per
// height, and hides rows of many ranges in one call: the view's RowHeight
// and HideRow commands over a selection of all of them (a Height or
// IsVisible set through the API takes one call per run of rows, and each
// such call costs more the more runs of hidden rows the sheet has). Without
// a view, nothing is set and false comes back.
class THeightDispatch
{
public:
    explicit THeightDispatch(TBook& book)
    {
        const auto controller = book.model->getCurrentController();
        if (!controller.is())
            return;
        const auto frame = controller->getFrame();
        selection_.set(controller, UNO_QUERY);
        if (!frame.is() || !selection_.is())
            return;
        url_.Complete = OUString(".uno:RowHeight");
        url_.Main = url_.Complete;
        url_.Protocol = OUString(".uno:");
        url_.Path = OUString("RowHeight");
        const Reference<frame::XDispatchProvider> provider(frame, UNO_QUERY_THROW);
        dispatch_ = provider->queryDispatch(url_, OUString(), 0);
        hideUrl_.Complete = OUString(".uno:HideRow");
        hideUrl_.Main = hideUrl_.Complete;
        hideUrl_.Protocol = OUString(".uno:");
        hideUrl_.Path = OUString("HideRow");
        hide_ = provider->queryDispatch(hideUrl_, OUString(), 0);
        factory_.set(book.model, UNO_QUERY);
        if (dispatch_.is() && factory_.is())
            before_ = selection_->getSelection();
    }
    ~THeightDispatch()
    {
        // The user's selection, as it was.
        try {
            if (before_.hasValue())
                selection_->select(before_);
        } catch (const uno::Exception&) {
        }
    }
    THeightDispatch(const THeightDispatch&) = delete;
    THeightDispatch& operator=(const THeightDispatch&) = delete;

    bool Usable() const { return dispatch_.is() && factory_.is(); }
    bool HidesRows() const { return hide_.is() && factory_.is(); }

    void Set(const std::vector<table::CellRangeAddress>& ranges, sal_Int32 height)
    {
        Select(ranges);
        beans::PropertyValue args[2];
        args[0].Name = OUString("RowHeight");   // 1/100 mm, as Height
        args[0].Value <<= height;
        args[1].Name = OUString("SynchronMode");
        args[1].Value <<= true;
        dispatch_->dispatch(url_, Sequence<beans::PropertyValue>(args, 2));
    }

    // As a hand would: a group whose rows all end up hidden is closed.
    void Hide(const std::vector<table::CellRangeAddress>& ranges)
    {
        Select(ranges);
        beans::PropertyValue args[1];
        args[0].Name = OUString("SynchronMode");
        args[0].Value <<= true;
        hide_->dispatch(hideUrl_, Sequence<beans::PropertyValue>(args, 1));
    }

private:
    void Select(const std::vector<table::CellRangeAddress>& ranges)
    {
        const Reference<sheet::XSheetCellRangeContainer> container(
            factory_->createInstance(OUString("com.sun.star.sheet.SheetCellRanges")), UNO_QUERY_THROW);
        container->addRangeAddresses(Sequence<table::CellRangeAddress>(ranges.data(), static_cast<sal_Int32>(ranges.size())),
                                     false);
        selection_->select(Any(container));
    }

    Reference<view::XSelectionSupplier> selection_;
    Reference<frame::XDispatch> dispatch_, hide_;
    util::URL hideUrl_;
    Reference<lang::XMultiServiceFactory> factory_;
    util::URL url_;
    Any before_;
};

} // namespace

void PasteRows(TBook& book, const std::vector<TPasteOp>& pastes, bool drawings, QString& current)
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
    // used columns costs next to nothing but leaves the heights. So a run of
    // blocks starts by doubling used-column copies, their heights set in
    // one call per height, and the rest doubles whole rows: each doubling
    // of cheap blocks saves one whole-row copy while their heights cost less.
    // (Calc's own tiled paste of a copied block through the view costs ~20 ms per block.)
    // The block's heights and hidden rows: read once while no write or
    // change (with windows, the user's too: the change watch drops what is
    // in place) can have touched its rows since.
    if (book.blockRowsSheet != book.sheet || book.blockRowsFirst != first || static_cast<int>(book.blockHeights.size()) != height
        || book.placedSheet != book.sheet || book.placedFirst != first || book.placedHeight != height
        || book.placedEnd < first + height) {
        book.blockHeights.clear();
        book.blockHidden.clear();
        const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getRows();
        std::vector<sal_Int32> heights(height);
        std::vector<bool> hidden(height);
        for (int k = 0; k < height; ++k) {
            const Reference<beans::XPropertySet> row(rows->getByIndex(first + k), UNO_QUERY_THROW);
            heights[k] = row->getPropertyValue(OUString("Height")).get<sal_Int32>();
            hidden[k] = !row->getPropertyValue(OUString("IsVisible")).get<bool>();
        }
        book.blockRowsSheet = book.sheet;
        book.blockRowsFirst = first;
        book.blockHeights = std::move(heights);
        book.blockHidden = std::move(hidden);
    }
    const std::vector<sal_Int32>& heights = book.blockHeights;
    // The height most runs of the block have goes on in one call for the
    // whole span; the other heights by runs.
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
    // The block's hidden rows, by runs of row offsets: a used-column copy
    // takes neither heights nor hidden rows along.
    std::vector<std::pair<int, int>> hiddenRuns;
    for (int k = 0; k < height; ++k)
        if (book.blockHidden[k]) {
            if (!hiddenRuns.empty() && hiddenRuns.back().second == k - 1)
                hiddenRuns.back().second = k;
            else
                hiddenRuns.push_back({k, k});
        }
    // The runs of the block's other heights, by height: (first, last) row offsets.
    std::map<sal_Int32, std::vector<std::pair<int, int>>> otherHeights;
    for (int k = 0; k < height;) {
        int end = k;
        while (end + 1 < height && heights[end + 1] == heights[k])
            ++end;
        if (heights[k] != common)
            otherHeights[heights[k]].push_back({k, end});
        k = end + 1;
    }

    TPasteCosts& costs = book.pasteCosts;
    // The view's commands, looked up when first needed (a batch of whole-row
    // copies alone needs none).
    std::optional<THeightDispatch> viewCommands;
    const auto dispatch = [&]() -> THeightDispatch& {
        if (!viewCommands)
            viewCommands.emplace(book);
        return *viewCommands;
    };
    const int usedLast = std::max(UsedColumns(book), 1) - 1, rowLast = book.sheetColumns - 1;
    QElapsedTimer clock;
    qint64 wholeNs = 0, boundedNs = 0, heightNs = 0;
    int wholeCopies = 0, boundedCopies = 0, heightCalls = 0, dispatches = 0;
    const auto copy = [&](int from, int to, int dst, bool whole) {
        clock.start();
        mover->copyRange(table::CellAddress(sheetIndex, 0, dst),
                         table::CellRangeAddress(sheetIndex, 0, from, whole ? rowLast : usedLast, to));
        const qint64 ns = clock.nsecsElapsed();
        (whole ? wholeNs : boundedNs) += ns;
        ++(whole ? wholeCopies : boundedCopies);
        Learn(whole ? costs.WholeCopyMs : costs.UsedCopyMs, ns / 1e6);
    };
    const auto setHeight = [&](int from, int to, sal_Int32 h) {
        clock.start();
        const auto range = book.sheet->getCellRangeByPosition(0, from, 0, to);
        Reference<beans::XPropertySet>(Reference<table::XColumnRowRange>(range, UNO_QUERY_THROW)->getRows(), UNO_QUERY_THROW)
            ->setPropertyValue(OUString("Height"), Any(h));
        ++heightCalls;
        heightNs += clock.nsecsElapsed();
    };
    // What the heights of more blocks cost, by runs or by dispatch.
    const auto byRuns = [&](size_t blocks) { return blocks * otherRuns * costs.HeightSetMs; };
    const auto byDispatch = [&](size_t blocks) {
        return otherHeights.size() * costs.DispatchMs + blocks * otherRuns * costs.DispatchRangeMs;
    };
    std::optional<double> perBlock;
    const auto perBlockMs = [&] {
        if (!perBlock)
            perBlock = otherRuns * (otherRuns > 0 && dispatch().Usable() ? std::min(costs.HeightSetMs, costs.DispatchRangeMs)
                                                                       : costs.HeightSetMs)
                       + hiddenRuns.size() * costs.HeightSetMs;
        return *perBlock;
    };
    // Heights of the blocks from row dst on.
    const auto setHeightsOnly = [&](int dst, int blocks) {
        if (blocks <= 0)
            return;
        setHeight(dst, dst + blocks * height - 1, common);
        if (otherRuns == 0)
            return;
        if (dispatch().Usable() && byDispatch(blocks) < byRuns(blocks)) {
            for (const auto& [h, runs] : otherHeights) {
                std::vector<table::CellRangeAddress> ranges;
                ranges.reserve(blocks * runs.size());
                for (int b = 0; b < blocks; ++b)
                    for (const auto& [from, to] : runs)
                        ranges.push_back(table::CellRangeAddress(sheetIndex, 0, dst + b * height + from, 0, dst + b * height + to));
                clock.start();
                dispatch().Set(ranges, h);
                const qint64 ns = clock.nsecsElapsed();
                heightNs += ns;
                ++dispatches;
                costs.LearnDispatch(ns / 1e6, ranges.size());
            }
            return;
        }
        const qint64 before = heightNs;
        const int calls = heightCalls;
        for (int b = 0; b < blocks; ++b)
            for (const auto& [h, runs] : otherHeights)
                for (const auto& [from, to] : runs)
                    setHeight(dst + b * height + from, dst + b * height + to, h);
        if (heightCalls > calls)
            Learn(costs.HeightSetMs, (heightNs - before) / 1e6 / (heightCalls - calls));
    };
    // Rows hidden as the block's are: neither kind of copy takes them along.
    const auto hideRows = [&](int dst, int blocks) {
        if (blocks <= 0 || hiddenRuns.empty())
            return;
        if (dispatch().HidesRows() && blocks * hiddenRuns.size() > 1) {
            std::vector<table::CellRangeAddress> ranges;
            ranges.reserve(blocks * hiddenRuns.size());
            for (int b = 0; b < blocks; ++b)
                for (const auto& [from, to] : hiddenRuns)
                    ranges.push_back(table::CellRangeAddress(sheetIndex, 0, dst + b * height + from, 0, dst + b * height + to));
            dispatch().Hide(ranges);
            return;
        }
        for (int b = 0; b < blocks; ++b)
            for (const auto& [from, to] : hiddenRuns) {
                const auto range = book.sheet->getCellRangeByPosition(0, dst + b * height + from, 0, dst + b * height + to);
                Reference<beans::XPropertySet>(Reference<table::XColumnRowRange>(range, UNO_QUERY_THROW)->getRows(), UNO_QUERY_THROW)
                    ->setPropertyValue(OUString("IsVisible"), Any(false));
            }
    };
    // Heights, then the hidden rows (a height set through the view shows its rows).
    const auto setHeights = [&](int dst, int blocks) {
        setHeightsOnly(dst, blocks);
        hideRows(dst, blocks);
    };

    for (size_t i = 0; i < targets.size();) {
        size_t n = 1;
        while (i + n < targets.size() && targets[i + n].first == targets[i].first + static_cast<int>(n) * height)
            ++n;
        // Blocks [base, base + have * height) are in place, heights included:
        // the source, and those an earlier batch pasted below it. Copies of
        // many blocks at once cost no more than of a few.
        int base = targets[i].first;
        size_t have = 0;
        if (base == first + height) {
            base = first;
            have = 1;
        } else if (book.placedSheet == book.sheet && book.placedFirst == first && book.placedHeight == height
                   && base > first && base <= book.placedEnd && (base - first) % height == 0) {
            have = static_cast<size_t>((base - first) / height);
            base = first;
        }
        const size_t own = have, total = own + n;
        const auto dst = [&](size_t block) { return base + static_cast<int>(block) * height; };
        const auto name = [&](size_t block) { return *targets[i + block - own].second; };
        // The rows pasted over keep what the template's rows there had: a
        // row it hid below its block is shown (the block's own hidden rows
        // are hidden again below).
        {
            const auto span = book.sheet->getCellRangeByPosition(0, dst(own), 0, dst(total) - 1);
            Reference<beans::XPropertySet>(Reference<table::XColumnRowRange>(span, UNO_QUERY_THROW)->getRows(), UNO_QUERY_THROW)
                ->setPropertyValue(OUString("IsVisible"), Any(true));
        }
        // Used-column copies, doubling, while one more saves a whole-row copy
        // for less than that copy costs, up to CheapBlocks. A copied picture
        // or shape takes the cell its place falls on under the heights its
        // rows have at the copy: with drawings, heights go first.
        if (have == 0) {
            current = name(0);
            if (drawings)
                setHeights(base, 1);
            copy(first, first + height - 1, base, false);
            have = 1;
        }
        while (have < std::min(total, CheapBlocks)) {
            const size_t take = std::min(have, std::min(total, CheapBlocks) - have);
            if (costs.UsedCopyMs + take * perBlockMs() >= costs.WholeCopyMs)
                break;
            current = name(have);
            if (drawings)
                setHeights(dst(have), static_cast<int>(take));
            copy(base, dst(take) - 1, dst(have), false);
            have += take;
        }
        if (!drawings)
            setHeightsOnly(dst(own), static_cast<int>(have - own));
        // The rest by doubling whole rows.
        const size_t cheap = have;
        while (have < total) {
            const size_t take = std::min(have, total - have);
            current = name(have);
            copy(base, dst(take) - 1, dst(have), true);
            have += take;
        }
        // The hidden rows of the blocks made by whole-row copies, or of
        // all new ones (their heights came after their copies).
        const size_t hideFrom = drawings ? cheap : own;
        hideRows(dst(hideFrom), static_cast<int>(total - hideFrom));
        if (base == first) {
            if (book.placedSheet != book.sheet || book.placedFirst != first || book.placedHeight != height)
                book.placedEnd = 0;
            book.placedSheet = book.sheet;
            book.placedFirst = first;
            book.placedHeight = height;
            book.placedEnd = std::max(book.placedEnd, dst(total));
        }
        i += n;
    }
    if (Trace())
        qDebug("calc: pastes: %d whole-row copies %.0f ms, %d used-column copies %.0f ms, "
               "heights by %d sets and %d dispatches %.0f ms",
               wholeCopies, wholeNs / 1e6, boundedCopies, boundedNs / 1e6, heightCalls, dispatches, heightNs / 1e6);
}

} // namespace calc
