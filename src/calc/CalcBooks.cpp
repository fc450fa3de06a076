// The interpreter: command dispatch, the open books and the active one, the
// remembered copy, what is deferred and when it is carried out. Pastes, writes,
// reads and stores are carried out by their own parts (CalcPaste, CalcWrite,
// CalcRead, CalcStore).

#include "calc/CalcBooks.h"
#include "calc/CalcBatch.h"
#include "calc/CalcRead.h"
#include "calc/CalcWorkbook.h"
#include "excel/Logclient.h"

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>

#include <QFileInfo>

#include <atomic>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

class TCloseWatch : public cppu::WeakImplHelper1<lang::XEventListener>
{
public:
    explicit TCloseWatch(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    void SAL_CALL disposing(const lang::EventObject&) override { *closed_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> closed_;
};

} // namespace

TBooks::TBooks(bool headless) : headless_(headless) {}

TBooks::~TBooks() = default;

void TBooks::Attach(const Reference<frame::XDesktop2>& desktop)
{
    Reset();
    desktop_ = desktop;
}

void TBooks::Reset()
{
    books_.clear();
    active_.reset();
    copyBook_.reset();
    desktop_.clear();
    frontWanted_ = false;
}

std::shared_ptr<TBook> TBooks::Find(const QString& name) const
{
    for (auto it = books_.rbegin(); it != books_.rend(); ++it)
        if ((*it)->Alive() && (*it)->name == name)
            return *it;
    return {};
}

std::shared_ptr<TBook> TBooks::FindPath(const QString& path) const
{
    for (auto it = books_.rbegin(); it != books_.rend(); ++it)
        if ((*it)->Alive() && (*it)->path == path)
            return *it;
    return {};
}

std::shared_ptr<TBook> TBooks::Adopt(const Reference<frame::XModel>& model)
{
    for (const auto& book : books_)
        if (book->Alive() && book->model == model)
            return book;
    auto book = std::make_shared<TBook>();
    book->model = model;
    book->path = PathOfUrl(model->getURL());
    book->name = BookNameOf(book->path);
    book->readOnly = Reference<frame::XStorable>(model, UNO_QUERY_THROW)->isReadonly();
    Reference<lang::XComponent>(model, UNO_QUERY_THROW)->addEventListener(new TCloseWatch(book->closed));
    std::erase_if(books_, [](const auto& b) { return !b->Alive(); });
    books_.push_back(book);
    return book;
}

// Learns the workbooks opened in the office by someone else.
void TBooks::Refresh()
{
    const auto components = desktop_->getComponents()->createEnumeration();
    while (components->hasMoreElements()) {
        const Reference<frame::XModel> model(components->nextElement(), UNO_QUERY);
        if (!model.is() || !Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY).is())
            continue;
        bool known = false;
        for (const auto& book : books_)
            known = known || (book->Alive() && book->model == model);
        if (!known && !model->getURL().isEmpty())
            Adopt(model);
    }
}

void TBooks::Activated(TBook& book)
{
    // With windows the user may change cells between activations; without,
    // only this channel changes them, and its writes drop what they touch.
    if (!headless_) {
        book.rows.clear();
        frontWanted_ = true;
    }
}

std::optional<TOutcome> TBooks::TryInline(const TCommand& command, const QString& text)
{
    const auto fail = [&](const QString& why) { return TOutcome{text, why}; };

    if (const auto* c = std::get_if<TActivate>(&command)) {
        const auto book = Find(c->Name);
        if (!book)
            return std::nullopt;   // perhaps opened meanwhile: ask the office
        active_ = book;
        Activated(*book);
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TOpen>(&command)) {
        const auto book = FindPath(QFileInfo(c->Path).absoluteFilePath());
        if (!book)
            return std::nullopt;
        active_ = book;
        Activated(*book);
        return TOutcome{};
    }
    if (std::holds_alternative<TSelect>(command)) {
        // The channel's reads and writes name their cells: a selection changes nothing.
        if (!active_ || !active_->Alive())
            return fail(QStringLiteral("No workbook is active"));
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TCopy>(&command)) {
        if (!active_ || !active_->Alive())
            return fail(QStringLiteral("No workbook is active"));
        copyBook_ = active_;
        copyFirst_ = c->FirstRow - 1;
        copyLast_ = c->LastRow - 1;
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TPaste>(&command)) {
        if (!active_ || !active_->Alive())
            return fail(QStringLiteral("No workbook is active"));
        TBook& book = *active_;
        const auto source = copyBook_.lock();
        if (!source || !source->Alive())
            return fail(QStringLiteral("Nothing was copied"));
        if (source != active_)
            return fail(QStringLiteral("Rows are pasted only into the workbook they were copied from"));
        if (c->Column != 1)
            return fail(QStringLiteral("Whole rows are pasted at column 1"));
        if (book.readOnly)
            return fail(QStringLiteral("The workbook %1 is open read-only (it is open in another program)").arg(book.path));
        const int height = copyLast_ - copyFirst_ + 1;
        const int dst = c->Row - 1;
        if (book.IsXls() && dst + height > XlsRows)
            return fail(QStringLiteral("The rows would end at row %1, beyond the %2 rows the .xls format holds")
                            .arg(Thousands(dst + height), Thousands(XlsRows)));
        if (!book.sheet.is())
            return std::nullopt;
        if (dst + height > book.sheetRows)
            return fail(QStringLiteral("The rows would end beyond the sheet's last row"));
        // Deferred only while pastes and writes can be reordered as Flush does.
        if (!book.pastes.empty() && (book.pasteFirst != copyFirst_ || book.pasteLast != copyLast_))
            return std::nullopt;
        if (book.WritesInRows(copyFirst_, copyLast_) || book.WritesInRows(dst, dst + height - 1))
            return std::nullopt;
        if (dst <= copyLast_ && dst + height - 1 >= copyFirst_)
            return std::nullopt;
        for (const auto& p : book.pastes)
            if (p.dst <= copyLast_ && p.dst + height - 1 >= copyFirst_)
                return std::nullopt;
        book.pasteFirst = copyFirst_;
        book.pasteLast = copyLast_;
        book.pastes.push_back({dst, text});
        book.rows.clear();
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TFormula>(&command)) {
        if (!active_ || !active_->Alive())
            return fail(QStringLiteral("No workbook is active"));
        TBook& book = *active_;
        if (!book.sheet.is())
            return std::nullopt;
        if (c->Row > book.sheetRows || c->Column > book.sheetColumns)
            return fail(QStringLiteral("The cell is beyond the sheet"));
        TWrite w;
        w.command = text;
        if (const auto number = EntryNumber(c->Text)) {
            w.number = true;
            w.value = *number;
        } else {
            w.text = c->Text;
        }
        book.writes[{c->Row - 1, c->Column - 1}] = std::move(w);
        book.rows.erase(c->Row - 1);
        if (c->Column > book.usedColumns)
            book.usedColumns = -1;
        return TOutcome{};
    }
    return std::nullopt;
}

TOutcome TBooks::Run(const TCommand& command, const QString& text)
{
    try {
        if (const auto* c = std::get_if<TOpen>(&command))
            return Open(c->Path, text);
        if (const auto* c = std::get_if<TSaveAs>(&command))
            return SaveAs(c->Path, text);
        if (std::holds_alternative<TSave>(command))
            return Save(text);
        if (const auto* c = std::get_if<TActivate>(&command)) {
            Refresh();
            if (!Find(c->Name))
                return TOutcome{text, QStringLiteral("No open workbook is named \"%1\"").arg(c->Name)};
        }
        if (active_ && active_->Alive() && !EnsureSheet(*active_))
            return TOutcome{text, QStringLiteral("The workbook has no sheet")};
        if (const auto done = TryInline(command, text))
            return *done;
        // Pastes and writes that cannot wait behind the deferred ones.
        if (active_) {
            if (auto flushed = Flush(*active_); !flushed.Ok())
                return flushed;
            if (const auto done = TryInline(command, text))
                return *done;
            if (const auto* c = std::get_if<TPaste>(&command)) {
                // Onto its own source: copied at once, not deferred.
                const Reference<sheet::XCellRangeMovement> mover(active_->sheet, UNO_QUERY_THROW);
                const sal_Int16 sheetIndex =
                    Reference<sheet::XCellRangeAddressable>(active_->sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet;
                mover->copyRange(table::CellAddress(sheetIndex, 0, c->Row - 1),
                                 table::CellRangeAddress(sheetIndex, 0, copyFirst_, active_->sheetColumns - 1, copyLast_));
                active_->rows.clear();
                return TOutcome{};
            }
        }
        return TOutcome{text, QStringLiteral("The command cannot be carried out")};
    } catch (const uno::Exception& e) {
        return TOutcome{text, Why(e)};
    }
}

TOutcome TBooks::Open(const QString& path, const QString& text)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {text, QStringLiteral("File not found: %1").arg(path)};
    if (!info.isFile() || !info.isReadable())
        return {text, QStringLiteral("Cannot read the file: %1").arg(path)};
    const QString full = info.absoluteFilePath();
    Refresh();
    if (const auto book = FindPath(full)) {
        active_ = book;
        Activated(*book);
        return {};
    }
    const beans::PropertyValue list[] = {
        Prop("Hidden", Any(headless_)),
        Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
        Prop("UpdateDocMode", Any(document::UpdateDocMode::NO_UPDATE)),
    };
    const Sequence<beans::PropertyValue> props(list, 3);
    Reference<lang::XComponent> component;
    try {
        component = Reference<frame::XComponentLoader>(desktop_, UNO_QUERY_THROW)
                        ->loadComponentFromURL(UrlOfPath(full), OUString("_default"), 0, props);
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {text, QStringLiteral("Cannot open %1: %2").arg(path, Why(e))};
    }
    const Reference<frame::XModel> model(component, UNO_QUERY);
    if (!model.is())
        return {text, QStringLiteral("Cannot open %1").arg(path)};
    if (!Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY).is()) {
        try {
            Reference<util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
        } catch (const uno::Exception&) {
        }
        return {text, QStringLiteral("Not a workbook: %1").arg(path)};
    }
    const auto book = Adopt(model);
    active_ = book;
    frontWanted_ = !headless_;
    return {};
}

std::optional<TCellAnswer> TBooks::TryCell(int row, int column)
{
    if (!active_ || !active_->Alive())
        return TCellAnswer{TCellAnswer::NoTable, {}};
    return CachedCell(*active_, row, column);
}

TCellAnswer TBooks::Cell(int row, int column, TOutcome& flushed)
{
    flushed = {};
    if (!active_ || !active_->Alive())
        return {TCellAnswer::NoTable, {}};
    return ReadCell(*active_, row, column, flushed);
}

bool TBooks::HasDeferred() const
{
    for (const auto& book : books_)
        if (book->Deferred())
            return true;
    return frontWanted_;
}

void TBooks::Front(TBook& book)
{
    const auto controller = book.model->getCurrentController();
    if (!controller.is())
        return;
    const auto frame = controller->getFrame();
    if (!frame.is())
        return;
    const Reference<awt::XTopWindow> top(frame->getContainerWindow(), UNO_QUERY);
    if (top.is())
        top->toFront();
    frame->activate();
}

TOutcome TBooks::Idle()
{
    TOutcome first;
    for (const auto& book : books_) {
        auto outcome = Flush(*book);
        if (first.Ok())
            first = outcome;
    }
    if (frontWanted_ && active_ && active_->Alive()) {
        frontWanted_ = false;
        try {
            Front(*active_);
        } catch (const uno::Exception&) {
        }
    }
    // With windows the user may pick another sheet meanwhile.
    if (!headless_)
        for (const auto& book : books_)
            book->sheet.clear();
    return first;
}

} // namespace calc
