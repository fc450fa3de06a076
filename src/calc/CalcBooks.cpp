// The interpreter: command dispatch, the open books and the active one, the
// remembered copy, what is deferred and when it is carried out. Pastes, writes,
// reads and stores are carried out by their own parts (CalcPaste, CalcWrite,
// CalcRead, CalcStore).

#include "calc/CalcBooks.h"
#include "calc/CalcBatch.h"
#include "calc/CalcCsv.h"
#include "calc/CalcFiles.h"
#include "calc/CalcLocks.h"
#include "calc/CalcReasons.h"
#include "calc/CalcRead.h"
#include "calc/CalcWorkbook.h"
#include "calc/CalcWorkThreads.h"
#include "excel/Logclient.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifyBroadcaster.hpp>
#include <com/sun/star/util/XModifyListener.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// Answers the office's questions while a document loads: a password is
// declined (and noted); a lock file of someone else's opens the document
// read-only, as the office does when nobody can be asked; anything else
// (such as repairing a damaged file) is declined.
class TLoadQuestions : public cppu::WeakImplHelper1<task::XInteractionHandler>
{
public:
    std::atomic<bool> PasswordAsked = false;
    void SAL_CALL handle(const Reference<task::XInteractionRequest>& request) override
    {
        const Any asked = request->getRequest();
        if (Trace())
            qDebug("calc: the office asks %s", qPrintable(FromU(asked.getValueTypeName())));
        task::PasswordRequest password;
        if (asked >>= password)
            PasswordAsked = true;
        const bool lock = asked.getValueTypeName().startsWith("com.sun.star.document.Lock")
                          || asked.getValueTypeName() == "com.sun.star.document.OwnLockOnDocumentRequest";
        for (const auto& c : request->getContinuations())
            if (lock ? Reference<task::XInteractionApprove>(c, UNO_QUERY).is() : Reference<task::XInteractionAbort>(c, UNO_QUERY).is()) {
                c->select();
                return;
            }
    }
};

// The filter that loads a workbook of the file's type, and its options.
struct TOpenFilter
{
    QString Name;      // empty: left to the office's detection
    QString Options;
};

// Whether the whole file reads as UTF-8: a table in another encoding would
// give garbled headings and envelopes.
bool Utf8Text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    while (!file.atEnd()) {
        const QString chunk = decoder.decode(file.read(1 << 20));
        if (decoder.hasError())
            return false;
    }
    return true;
}

// A text table: UTF-8, split as its records say, every column as text, so
// "007" and "=1+1" stay as written.
const QString CsvFilter = QStringLiteral("Text - txt - csv (StarCalc)");

TOpenFilter OpenFilterFor(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"csv")
        return {CsvFilter, {}};
    if (ext == u"fods")
        return {QStringLiteral("OpenDocument Spreadsheet Flat XML"), {}};
    return {FilterForExtension(path), {}};
}

class TCloseWatch : public cppu::WeakImplHelper1<lang::XEventListener>
{
public:
    explicit TCloseWatch(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    void SAL_CALL disposing(const lang::EventObject&) override { *closed_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> closed_;
};

// Notes every change of a document. The office calls it on a bridge thread
// while it holds its own lock: it must not call back.
class TChangeWatch : public cppu::WeakImplHelper1<util::XModifyListener>
{
public:
    explicit TChangeWatch(std::shared_ptr<std::atomic<bool>> changed) : changed_(std::move(changed)) {}
    void SAL_CALL modified(const lang::EventObject&) override { *changed_ = true; }
    void SAL_CALL disposing(const lang::EventObject&) override {}

private:
    std::shared_ptr<std::atomic<bool>> changed_;
};

} // namespace

// An office failure in the user's words, by what the command was doing.
QString TBooks::ReasonOf(const TCommand& command, const QString& technical) const
{
    const QString file = active_ ? active_->Shown() : QString();
    if (const auto* c = std::get_if<TOpen>(&command))
        return PlainReason(TDoing::Open, c->Path, technical);
    if (const auto* c = std::get_if<TSaveAs>(&command))
        return PlainReason(TDoing::Save, c->Path, technical);
    if (std::holds_alternative<TSave>(command))
        return PlainReason(TDoing::Save, file, technical);
    if (std::holds_alternative<TPaste>(command) || std::holds_alternative<TDeleteRows>(command))
        return PlainReason(TDoing::Paste, file, technical);
    if (std::holds_alternative<TFormula>(command))
        return PlainReason(TDoing::Write, file, technical);
    TraceReason(technical);
    return CannotCarryOutReason();
}

TBooks::TBooks(bool headless) : headless_(headless) {}

TBooks::~TBooks()
{
    bool lost = false;
    JoinBehind(lost);
}

void TBooks::Attach(const Reference<frame::XDesktop2>& desktop)
{
    Reset();
    desktop_ = desktop;
}

void TBooks::SetProfiles(const QString& current, const QStringList& ownRoots)
{
    profile_ = current;
    ownRoots_ = ownRoots;
}

void TBooks::Reset()
{
    bool lost = false;
    JoinBehind(lost);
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
        if ((*it)->Alive() && ((*it)->path == path || (*it)->Shown() == path))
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
    book->origin = book->path;
    const QFileInfo file(book->path);
    // A PDF's book left in the office by an earlier start keeps its name
    // (its working copy is named by it, CalcStore.cpp).
    book->name = InWorkingFolder(book->path) && file.completeBaseName().endsWith(u".pdf", Qt::CaseInsensitive)
                     ? file.completeBaseName()
                     : BookNameOf(book->path);
    book->readOnly = Reference<frame::XStorable>(model, UNO_QUERY_THROW)->isReadonly();
    Reference<lang::XComponent>(model, UNO_QUERY_THROW)->addEventListener(new TCloseWatch(book->closed));
    // With windows the user may edit a book between activations; the office
    // tells when, so the rows read stay valid until then.
    book->watched = !headless_;
    if (!headless_)
        if (const Reference<util::XModifyBroadcaster> broadcaster(model, UNO_QUERY); broadcaster.is())
            broadcaster->addModifyListener(new TChangeWatch(book->changed));
    std::erase_if(books_, [](const auto& b) { return !b->Alive(); });
    books_.push_back(book);
    return book;
}

// Learns the workbooks opened in the office by someone else.
void TBooks::ForgetClosed()
{
    for (const auto& book : books_) {
        if (!book->Alive())
            continue;
        try {
            book->model->getURL();
        } catch (const lang::DisposedException&) {
            *book->closed = true;
        }
    }
}

void TBooks::Refresh()
{
    // A request queued before the office was lost may run after Reset.
    if (!desktop_.is())
        throw lang::DisposedException();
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
    // With windows the user may change cells between activations (the
    // book's change watch tells); without, only this channel changes them,
    // and its writes drop what they touch.
    if (!headless_) {
        if (book.changed->exchange(false)) {
            book.rows.clear();
            book.readEnd = -1;
            book.placedEnd = 0;
        }
        frontWanted_ = true;
    }
}

// The active workbook is gone. What was deferred for it fails first (its
// commands were handed over earlier; a closed book needs no office call).
TOutcome TBooks::NoActive(const QString& text)
{
    if (active_ && active_->Deferred())
        return Flush(*active_);
    return {text, NoActiveBookReason()};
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
    if (const auto* c = std::get_if<TSelect>(&command)) {
        // The channel's reads and writes name their cells: a selection only
        // tells a later delete what to delete.
        if (!active_ || !active_->Alive())
            return NoActive(text);
        selectBook_ = active_;
        selectFirst_ = c->FirstRow - 1;
        selectLast_ = c->LastRow - 1;
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TCopy>(&command)) {
        if (!active_ || !active_->Alive())
            return NoActive(text);
        copyBook_ = active_;
        copyFirst_ = c->FirstRow - 1;
        copyLast_ = c->LastRow - 1;
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TPaste>(&command)) {
        if (!active_ || !active_->Alive())
            return NoActive(text);
        TBook& book = *active_;
        const auto source = copyBook_.lock();
        if (!source || !source->Alive())
            return fail(NothingCopiedReason());
        if (source != active_)
            return fail(PasteElsewhereReason());
        if (c->Column != 1)
            return fail(PasteColumnReason());
        if (book.readOnly)
            return fail(ReadOnlyReason(book.Shown()));
        const int height = copyLast_ - copyFirst_ + 1;
        const int dst = c->Row - 1;
        if (book.IsXls() && dst + height > XlsRows)
            return fail(XlsRowsReason(book.path, dst + height));
        if (!book.sheet.is())
            return std::nullopt;
        if (dst + height > book.sheetRows)
            return fail(BeyondSheetReason());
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
        book.blockFirst = copyFirst_;
        book.blockHeight = height;
        book.pastes.push_back({dst, text});
        book.rows.clear();
        return TOutcome{};
    }
    if (const auto* c = std::get_if<TFormula>(&command)) {
        if (!active_ || !active_->Alive())
            return NoActive(text);
        TBook& book = *active_;
        if (!book.sheet.is())
            return std::nullopt;
        if (c->Row > book.sheetRows || c->Column > book.sheetColumns)
            return fail(BeyondSheetReason());
        TWrite w;
        if (text != FormulaCommand(c->Text, c->Row - 1, c->Column - 1))
            w.command = text;
        w.text = c->Text;   // also for a number: a Text-formatted cell takes it as text
        if (const auto number = EntryNumber(c->Text)) {
            w.number = true;
            w.value = *number;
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
    if (!desktop_.is())
        return TOutcome{text, NotConnectedReason()};
    try {
        if (const auto* c = std::get_if<TOpen>(&command))
            return Open(c->Path, text);
        if (std::holds_alternative<TSaveAs>(command) || std::holds_alternative<TSave>(command)) {
            const auto* c = std::get_if<TSaveAs>(&command);
            const TOutcome stored = c ? SaveAs(c->Path, text) : Save(text);
            // A store lays the sheet's rows out anew (groups, print layout).
            for (const auto& book : books_)
                book->blockHeights.clear();
            return stored;
        }
        if (const auto* c = std::get_if<TActivate>(&command)) {
            Refresh();
            if (!Find(c->Name))
                return TOutcome{text, NoBookNamedReason(c->Name)};
        }
        if (active_ && active_->Alive() && !EnsureSheet(*active_))
            return TOutcome{text, NoSheetReason(active_->Shown())};
        if (std::holds_alternative<TDeleteRows>(command))
            return DeleteRows(text);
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
                active_->placedEnd = 0;
                active_->sourceFormats = {};
                active_->blockFirst = copyFirst_;
                active_->blockHeight = copyLast_ - copyFirst_ + 1;
                return TOutcome{};
            }
        }
        return TOutcome{text, CannotCarryOutReason()};
    } catch (const uno::Exception& e) {
        return TOutcome{text, ReasonOf(command, Why(e))};
    }
}

// Deletes the selected whole rows of the active sheet; the rows below move
// up. What is deferred is carried out first, as it names rows by number.
TOutcome TBooks::DeleteRows(const QString& text)
{
    if (!active_ || !active_->Alive())
        return NoActive(text);
    TBook& book = *active_;
    if (selectBook_.lock() != active_)
        return {text, NothingSelectedReason()};
    if (book.readOnly)
        return {text, ReadOnlyReason(book.Shown())};
    if (auto flushed = Flush(book); !flushed.Ok())
        return flushed;
    // Undo off as for a batch: the deletion left on the undo list (a run's
    // rows after a stop) would keep undo on for every later batch and print
    // layout, which then cost several times as much.
    const bool undoOff = UndoOff(book);
    const auto undoBack = qScopeGuard([&] {
        try {
            if (undoOff)
                Reference<beans::XPropertySet>(book.model, UNO_QUERY_THROW)
                    ->setPropertyValue(OUString("IsUndoEnabled"), Any(true));
        } catch (const uno::Exception&) {
        }
    });
    Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)
        ->getRows()
        ->removeByIndex(selectFirst_, selectLast_ - selectFirst_ + 1);
    book.placedEnd = std::min(book.placedEnd, selectFirst_);
    book.sourceFormats = {};
    book.rows.clear();
    selectBook_.reset();
    return {};
}

TOutcome TBooks::Open(const QString& path, const QString& text)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {text, ReasonText(TCause::FileNotFound, TDoing::Open, path)};
    if (!info.isFile() || !info.isReadable())
        return {text, ReasonText(TCause::NoPermission, TDoing::Open, path)};
    const QString full = info.absoluteFilePath();
    Refresh();
    if (const auto book = FindPath(full)) {
        active_ = book;
        Activated(*book);
        return {};
    }
    if (const QString why = SecondOfName(BookNameOf(full), nullptr); !why.isEmpty())
        return {text, why};
    const QString notBook = QStringLiteral("Файл %1 не является рабочей книгой.").arg(path);
    // The office opens an empty file as a new document of its type.
    if (info.size() == 0)
        return {text, notBook};
    // A lock that this program's office left when it was killed would make
    // the file load read-only (or ask "Document in Use" with windows).
    RemoveStaleLock(full, profile_, ownRoots_);
    if (QFileInfo(full).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0 && !Utf8Text(full))
        return {text, QStringLiteral("Файл %1 не в кодировке UTF-8: сохраните таблицу как CSV в UTF-8.").arg(path)};
    TOpenFilter filter = OpenFilterFor(full);
    if (filter.Name == CsvFilter) {
        QFile file(full);
        if (!file.open(QIODevice::ReadOnly))
            return {text, ReasonText(TCause::NoPermission, TDoing::Open, path)};
        const TCsvShape shape = CsvShapeOf(file.readAll());
        if (!shape.Ok())
            return {text, CsvReason(path, shape)};
        filter.Options = CsvFilterOptions(shape);
    }
    std::vector<beans::PropertyValue> list = {
        // An .xls loaded hidden shows its first sheet, not the one saved as
        // active: it is loaded with a view, also without windows (other
        // formats are not, as that doubles the office's work of a load).
        Prop("Hidden", Any(headless_ && FilterForExtension(full) != Excel97)),
        Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE)),
        Prop("UpdateDocMode", Any(document::UpdateDocMode::NO_UPDATE)),
    };
    // Named, the filter is the only one tried: no fall-back to text import.
    if (!filter.Name.isEmpty())
        list.push_back(Prop("FilterName", Any(ToU(filter.Name))));
    if (!filter.Options.isEmpty())
        list.push_back(Prop("FilterOptions", Any(ToU(filter.Options))));
    const rtl::Reference<TLoadQuestions> questions = new TLoadQuestions;
    list.push_back(Prop("InteractionHandler", Any(Reference<task::XInteractionHandler>(questions.get()))));
    const Sequence<beans::PropertyValue> props(list.data(), static_cast<sal_Int32>(list.size()));
    Reference<lang::XComponent> component;
    try {
        component = Reference<frame::XComponentLoader>(desktop_, UNO_QUERY_THROW)
                        ->loadComponentFromURL(UrlOfPath(full), OUString("_default"), 0, props);
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        if (questions->PasswordAsked)
            return {text, QStringLiteral("Книга %1 защищена паролем: снимите пароль в офисе и сохраните её.").arg(path)};
        if (Trace())
            qDebug("calc: loading %s failed: %s", qPrintable(full), qPrintable(Why(e)));
        return {text, notBook};
    }
    if (questions->PasswordAsked && !component.is())
        return {text, QStringLiteral("Книга %1 защищена паролем: снимите пароль в офисе и сохраните её.").arg(path)};
    const Reference<frame::XModel> model(component, UNO_QUERY);
    if (!model.is()) {
        if (Trace())
            qDebug("calc: %s gave no document", qPrintable(full));
        return {text, notBook};
    }
    QString used;
    for (const auto& a : model->getArgs())
        if (a.Name == "FilterName")
            used = FromU(a.Value.get<OUString>());
    if (!Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY).is()
        || (filter.Name.isEmpty() && used.startsWith(QLatin1String("Text"))) || (!filter.Name.isEmpty() && used != filter.Name)) {
        if (Trace())
            qDebug("calc: %s loaded by filter %s", qPrintable(full), qPrintable(used));
        try {
            Reference<util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
        } catch (const uno::Exception&) {
        }
        return {text, notBook};
    }
    const auto book = Adopt(model);
    active_ = book;
    frontWanted_ = !headless_;
    return {};
}

QString TBooks::SecondOfName(const QString& name, const TBook* except) const
{
    for (const auto& book : books_)
        if (book.get() != except && book->Alive() && book->name == name)
            return QStringLiteral("Книга с именем «%1» уже открыта (%2): вторую книгу с тем же именем офис не открывает.")
                .arg(name, book->Shown());
    return {};
}

std::optional<TCellAnswer> TBooks::TryCell(int row, int column)
{
    if (!active_ || !active_->Alive()) {
        if (active_ && active_->Deferred())
            return std::nullopt;   // its failure is told by Cell
        return TCellAnswer{TCellAnswer::NoTable, {}};
    }
    return CachedCell(*active_, row, column);
}

TCellAnswer TBooks::Cell(int row, int column, TOutcome& flushed)
{
    flushed = {};
    if (!active_ || !active_->Alive()) {
        if (active_ && active_->Deferred())
            flushed = Flush(*active_);
        return {TCellAnswer::NoTable, {}};
    }
    return ReadCell(*active_, row, column, flushed);
}

OUString TBooks::SheetOfFile(const QString& path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    for (auto it = books_.rbegin(); it != books_.rend(); ++it)
        if ((*it)->Alive() && (*it)->origin == full && EnsureSheet(**it)) {
            return (*it)->sheetName;
        }
    return {};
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

TOutcome TBooks::Carry()
{
    TOutcome first;
    for (const auto& book : books_) {
        auto outcome = Flush(*book);
        if (first.Ok())
            first = outcome;
    }
    return first;
}

bool TBooks::CarryBehind()
{
    if (!headless_ || Behind())
        return false;
    std::shared_ptr<TBook> deferred;
    for (const auto& book : books_)
        if (book->Deferred()) {
            if (deferred)
                return false;
            deferred = book;
        }
    if (!deferred || !deferred->Alive() || !deferred->sheet.is())
        return false;
    // The copy takes the deferred work; the book starts a new batch. The
    // rows read from the book are gone with the writes (as Flush drops them).
    auto pastes = std::move(deferred->pastes);
    auto writes = std::move(deferred->writes);
    deferred->pastes.clear();
    deferred->writes.clear();
    deferred->rows.clear();
    std::unique_ptr<TBook> copy;
    try {
        copy = std::make_unique<TBook>(*deferred);
        copy->pastes = std::move(pastes);
        copy->writes = std::move(writes);
        const QString first = !copy->pastes.empty() ? copy->pastes.front().command
                                                    : CommandOf(copy->writes.begin()->second, copy->writes.begin()->first.first,
                                                                copy->writes.begin()->first.second);
        behindOutcome_ = {};
        behindLost_ = false;
        behind_ = std::thread([this, book = copy.get(), first] {
            const TWorkThread work;
            QElapsedTimer clock;
            clock.start();
            const auto took = qScopeGuard([&] { behindNs_ = clock.nsecsElapsed(); });
            try {
                behindOutcome_ = Flush(*book);
            } catch (const lang::DisposedException&) {
                behindLost_ = true;
            } catch (...) {
                behindOutcome_ = {first, CannotCarryOutReason()};
            }
        });
    } catch (...) {
        // No memory for the copy or no thread: the book keeps its work, to
        // be carried out as ever (the moves above do not throw).
        deferred->pastes = copy ? std::move(copy->pastes) : std::move(pastes);
        deferred->writes = copy ? std::move(copy->writes) : std::move(writes);
        return false;
    }
    behindCopy_ = std::move(copy);
    behindBook_ = deferred;
    return true;
}

TOutcome TBooks::JoinBehind(bool& lost, qint64* carriedNs)
{
    lost = false;
    if (!behind_.joinable())
        return {};
    behind_.join();
    if (carriedNs)
        *carriedNs = behindNs_;
    TBook& book = *behindBook_;
    const TBook& copy = *behindCopy_;
    // What only a flush changes.
    book.placedFirst = copy.placedFirst;
    book.placedHeight = copy.placedHeight;
    book.placedEnd = copy.placedEnd;
    book.placedSheet = copy.placedSheet;
    book.pasteCosts = copy.pasteCosts;
    book.blockRowsSheet = copy.blockRowsSheet;
    book.blockRowsFirst = copy.blockRowsFirst;
    book.blockHeights = copy.blockHeights;
    book.blockHidden = copy.blockHidden;
    book.textFormats = copy.textFormats;
    book.sourceFormats = copy.sourceFormats;
    book.heightsOff = copy.heightsOff;
    behindBook_.reset();
    behindCopy_.reset();
    lost = behindLost_;
    return std::exchange(behindOutcome_, {});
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
    // With windows the user may rename, move or delete sheets meanwhile:
    // the sheet worked on is found again (by its name, see EnsureSheet).
    if (!headless_)
        for (const auto& book : books_)
            book->sheet.clear();
    return first;
}

} // namespace calc
