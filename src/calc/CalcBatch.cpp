#include "calc/CalcBatch.h"

#include "calc/CalcFiles.h"
#include "calc/CalcPaste.h"
#include "calc/CalcReasons.h"
#include "calc/CalcWrite.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include <QDebug>
#include <QElapsedTimer>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

void HeightsOff(TBook& book)
{
    if (book.heightsOff)
        return;
    // Every write would re-compute row heights across the sheet.
    const auto& props = ModelProps(book);
    if (props->getPropertyValue(OUString("IsAdjustHeightEnabled")).get<bool>()) {
        props->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(false));
        book.heightsOff = true;
    }
}

void HeightsBack(TBook& book)
{
    if (!book.heightsOff)
        return;
    book.heightsOff = false;
    ModelProps(book)->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(true));
}

bool UndoOff(TBook& book)
{
    // Each copy would keep an undo copy of every column of its rows: a
    // whole-row copy costs a third less without. Turning undo off empties the
    // undo list, so only a book with nothing to undo (ours, untouched by the
    // user) goes without, and only for the batch.
    const auto& props = ModelProps(book);
    if (!book.undoManager.is()) {
        const Reference<document::XUndoManagerSupplier> supplier(book.model, UNO_QUERY);
        if (!supplier.is())
            return false;
        book.undoManager = supplier->getUndoManager();
    }
    const auto& undo = book.undoManager;
    if (!props->getPropertyValue(OUString("IsUndoEnabled")).get<bool>())
        return false;
    if (undo->isUndoPossible() || undo->isRedoPossible()) {
        if (Trace())
            qDebug("calc: undo stays on: %s", qPrintable(FromU(undo->getCurrentUndoActionTitle())));
        return false;
    }
    props->setPropertyValue(OUString("IsUndoEnabled"), Any(false));
    return true;
}

// Whether the active sheet holds pictures, shapes or text boxes. Without a
// change watch it is asked once: no copy of a sheet without any brings one,
// and one thought there when rows went with it only costs the lock.
static bool HasDrawings(TBook& book)
{
    if (book.drawings >= 0 && !book.watched)
        return book.drawings > 0;
    const sal_Int16 index = SheetIndex(book);
    const auto pages = Reference<drawing::XDrawPagesSupplier>(book.model, UNO_QUERY_THROW)->getDrawPages();
    const bool any = Reference<drawing::XDrawPage>(pages->getByIndex(index), UNO_QUERY_THROW)->hasElements();
    book.drawings = any ? 1 : 0;
    return any;
}

// A failed paste or write in the user's words. A protected sheet shows only
// as a bare error of the office: ask the sheet. Its protection is the
// template's (an output is its copy): the sentence names the file to mend.
static QString FlushReason(TBook& book, const QString& current, const QString& technical)
{
    const TDoing doing = current.startsWith(QLatin1String("[PASTE")) ? TDoing::Paste : TDoing::Write;
    try {
        const Reference<util::XProtectable> protectable(book.sheet, UNO_QUERY);
        if (protectable.is() && protectable->isProtected()) {
            TraceReason(QStringLiteral("%1: %2").arg(book.path, technical));
            const bool own = book.origin.isEmpty() || InWorkingFolder(book.origin);
            return ReasonText(TCause::SheetProtected, doing, own ? book.Shown() : book.origin);
        }
    } catch (const uno::Exception&) {
    }
    return PlainReason(doing, book.Shown(), technical);
}

TOutcome Flush(TBook& book)
{
    if (!book.Deferred())
        return {};
    // A write may change the heights of the block pasted from.
    if (!book.blockHeights.empty()
        && book.WritesInRows(book.blockRowsFirst, book.blockRowsFirst + static_cast<int>(book.blockHeights.size()) - 1))
        book.blockHeights.clear();
    auto pastes = std::move(book.pastes);
    auto writes = std::move(book.writes);
    book.pastes.clear();
    book.writes.clear();
    book.rows.clear();
    if (!book.Alive())
        return {pastes.empty() ? CommandOf(writes.begin()->second, writes.begin()->first.first, writes.begin()->first.second)
                               : pastes.front().command,
                BookClosedReason(book.Shown())};
    QString current = pastes.empty() ? CommandOf(writes.begin()->second, writes.begin()->first.first, writes.begin()->first.second)
                                     : pastes.front().command;
    QElapsedTimer clock;
    clock.start();
    const Reference<document::XActionLockable> lockable(book.model, UNO_QUERY);
    bool undoOff = false;
    const auto undoBack = [&] {
        if (undoOff)
            ModelProps(book)->setPropertyValue(OUString("IsUndoEnabled"), Any(true));
        undoOff = false;
    };
    try {
        EnsureSheet(book);
        HeightsOff(book);
        undoOff = UndoOff(book);
        // No repaints and height checks while the batch goes in. Under that
        // lock a copied picture or shape keeps its source's cell as anchor
        // (a file then shows every copy on the first envelope), so a sheet
        // with drawings is locked for the writes only.
        const bool drawings = !pastes.empty() && HasDrawings(book);
        if (lockable.is() && !drawings)
            lockable->addActionLock();
        if (!pastes.empty())
            PasteRows(book, pastes, drawings, current);
        if (lockable.is() && drawings)
            lockable->addActionLock();
        if (Trace())
            qDebug("calc: %zu pastes in %lld ms%s", pastes.size(), clock.restart(), drawings ? " (with drawings)" : "");
        WriteCells(book, writes, pastes, current);
        if (Trace())
            qDebug("calc: %zu writes in %lld ms", writes.size(), clock.restart());
        if (lockable.is())
            lockable->removeActionLock();
        undoBack();
        HeightsBack(book);
        // The change watch heard this batch's own changes (the office tells
        // them as they are made): they leave what is in place and what was
        // read as it is known.
        book.changed->store(false);
    } catch (const lang::DisposedException&) {
        book.placedEnd = 0;
        throw;   // the office is gone: no refusal of a command to tell
    } catch (const uno::Exception& e) {
        book.placedEnd = 0;   // what is in place is not known
        try {
            if (lockable.is() && lockable->isActionLocked())
                lockable->removeActionLock();
            undoBack();
        } catch (const uno::Exception&) {
        }
        return {current, FlushReason(book, current, Why(e))};
    } catch (const std::exception&) {
        // No memory for the batch: refused as well, not left to end the
        // worker or to pass for carried out.
        book.placedEnd = 0;
        try {
            if (lockable.is() && lockable->isActionLocked())
                lockable->removeActionLock();
            undoBack();
        } catch (...) {
        }
        return {current, CannotCarryOutReason()};
    }
    return {};
}

} // namespace calc
