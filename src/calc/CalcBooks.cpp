#include "calc/CalcBooks.h"

#include "app/Logclient.h"

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeMovement.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <cppuhelper/implbase1.hxx>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <unordered_map>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// The .xls format's sheet size.
constexpr int XlsRows = 65536;
constexpr int XlsColumns = 256;

const QString Excel97 = QStringLiteral("MS Excel 97");

// Rows read ahead by one cell read.
constexpr int RowsAhead = 64;

class TCloseWatch : public cppu::WeakImplHelper1<lang::XEventListener>
{
public:
    explicit TCloseWatch(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    void SAL_CALL disposing(const lang::EventObject&) override { *closed_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> closed_;
};

beans::PropertyValue Prop(const char* name, const Any& value)
{
    beans::PropertyValue p;
    p.Name = OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

QString PathOfUrl(const OUString& url)
{
    const QUrl u(FromU(url));
    return u.isLocalFile() ? QFileInfo(u.toLocalFile()).absoluteFilePath() : QString();
}

OUString UrlOfPath(const QString& path)
{
    return ToU(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

QString Why(const uno::Exception& e)
{
    return FromU(e.Message).trimmed();
}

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

// MW_CALC_TRACE=1 prints where the time of flushes and saves goes.
bool Trace()
{
    static const bool on = qEnvironmentVariableIntValue("MW_CALC_TRACE") != 0;
    return on;
}

QString Thousands(int n)
{
    return QLocale(QLocale::English).toString(n);
}

} // namespace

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
    QString text;
    QString command;
};

struct TPasteOp
{
    int dst = 0;    // 0-based first row
    QString command;
};

struct TBook
{
    Reference<frame::XModel> model;
    QString path;
    QString name;
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    bool readOnly = false;

    Reference<sheet::XSpreadsheet> sheet;   // the active sheet, resolved on first use
    int sheetRows = 0, sheetColumns = 0;
    int usedColumns = -1;                   // width of a row read; -1: not known

    // Deferred: pastes first (all from one source), then writes, which never
    // touch a pending paste's source or target.
    int pasteFirst = 0, pasteLast = 0;
    std::vector<TPasteOp> pastes;
    std::map<std::pair<int, int>, TWrite> writes;   // (row, column), 0-based

    std::unordered_map<int, std::vector<TCachedCell>> rows;   // 0-based row
    std::unordered_map<sal_Int32, bool> generalFormats;       // number format key: a General format

    bool heightsOff = false;

    bool Deferred() const { return !pastes.empty() || !writes.empty(); }
    bool Alive() const { return model.is() && !*closed; }
    bool WritesInRows(int first, int last) const
    {
        const auto it = writes.lower_bound({first, 0});
        return it != writes.end() && it->first.first <= last;
    }
    bool IsXls() const { return FilterForExtension(path) == Excel97; }
};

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

bool TBooks::EnsureSheet(TBook& book)
{
    if (book.sheet.is())
        return true;
    Reference<sheet::XSpreadsheet> sheet;
    const Reference<sheet::XSpreadsheetView> view(book.model->getCurrentController(), UNO_QUERY);
    if (view.is())
        sheet = view->getActiveSheet();
    if (!sheet.is()) {
        const Reference<container::XIndexAccess> sheets(
            Reference<sheet::XSpreadsheetDocument>(book.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        if (sheets->getCount() > 0)
            sheet.set(sheets->getByIndex(0), UNO_QUERY);
    }
    if (!sheet.is())
        return false;
    const Reference<table::XColumnRowRange> rc(sheet, UNO_QUERY_THROW);
    book.sheetRows = rc->getRows()->getCount();
    book.sheetColumns = rc->getColumns()->getCount();
    book.sheet = sheet;
    return true;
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

QString TBooks::FitsFormat(TBook& book, const QString& filter)
{
    if (filter != Excel97)
        return {};
    const Reference<container::XIndexAccess> sheets(
        Reference<sheet::XSpreadsheetDocument>(book.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
        const Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
        Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        const auto end = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        const QString name = FromU(Reference<container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
        if (end.EndRow + 1 > XlsRows)
            return QStringLiteral("The sheet \"%1\" has %2 rows; the .xls format holds %3 rows")
                .arg(name, Thousands(end.EndRow + 1), Thousands(XlsRows));
        if (end.EndColumn + 1 > XlsColumns)
            return QStringLiteral("The sheet \"%1\" has %2 columns; the .xls format holds %3 columns")
                .arg(name, Thousands(end.EndColumn + 1), Thousands(XlsColumns));
    }
    return {};
}

TOutcome TBooks::Store(TBook& book, const QString& path, const QString& text, bool rename)
{
    if (auto flushed = Flush(book); !flushed.Ok())
        return flushed;
    const QFileInfo info(path);
    const QString full = info.absoluteFilePath();
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return {text, QStringLiteral("The folder does not exist: %1").arg(folder.filePath())};
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return {text, QStringLiteral("Cannot write %1").arg(path)};

    QString filter = FilterForExtension(full);
    if (filter.isEmpty()) {
        const auto args = book.model->getArgs();
        for (const auto& a : args)
            if (a.Name == "FilterName")
                filter = FromU(a.Value.get<OUString>());
        if (filter.isEmpty())
            filter = QStringLiteral("calc8");
    }
    if (const QString why = FitsFormat(book, filter); !why.isEmpty())
        return {text, why};
    HeightsBack(book);

    const Reference<frame::XStorable> storable(book.model, UNO_QUERY_THROW);
    const beans::PropertyValue list[] = {Prop("FilterName", Any(ToU(filter))), Prop("Overwrite", Any(true))};
    const Sequence<beans::PropertyValue> props(list, 2);
    QElapsedTimer clock;
    clock.start();
    try {
        if (rename)
            storable->storeAsURL(UrlOfPath(full), props);
        else
            storable->storeToURL(UrlOfPath(full), props);
        if (Trace())
            qDebug("calc: stored %s in %lld ms", qPrintable(full), clock.elapsed());
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        const QString why = Why(e);
        return {text, why.isEmpty() ? QStringLiteral("Cannot save %1").arg(path)
                                    : QStringLiteral("Cannot save %1: %2").arg(path, why)};
    }
    if (!rename)
        return {};
    book.path = full;
    book.name = BookNameOf(full);
    book.readOnly = storable->isReadonly();
    if (book.readOnly) {
        // It came from a file open elsewhere: the new file is ours, so take it up writable.
        try {
            Reference<util::XCloseable>(book.model, UNO_QUERY_THROW)->close(true);
        } catch (const uno::Exception&) {
        }
        *book.closed = true;
        if (active_.get() == &book)
            active_.reset();
        const auto reopened = Open(full, text);
        if (!reopened.Ok())
            return reopened;
        if (active_ && active_->readOnly)
            return {text, QStringLiteral("Saved, but %1 opens read-only").arg(path)};
    }
    return {};
}

TOutcome TBooks::SaveAs(const QString& path, const QString& text)
{
    if (!active_ || !active_->Alive())
        return {text, QStringLiteral("No workbook is active")};
    if (path.isEmpty())
        return {text, QStringLiteral("No file name")};
    return Store(*active_, path, text, true);
}

TOutcome TBooks::Save(const QString& text)
{
    if (!active_ || !active_->Alive())
        return {text, QStringLiteral("No workbook is active")};
    TBook& book = *active_;
    if (auto flushed = Flush(book); !flushed.Ok())
        return flushed;
    const Reference<frame::XStorable> storable(book.model, UNO_QUERY_THROW);
    if (!storable->hasLocation())
        return {text, QStringLiteral("The workbook has no file yet")};
    if (book.readOnly)
        return {text, QStringLiteral("The workbook %1 is open read-only").arg(book.path)};
    QString filter;
    for (const auto& a : book.model->getArgs())
        if (a.Name == "FilterName")
            filter = FromU(a.Value.get<OUString>());
    if (const QString why = FitsFormat(book, filter); !why.isEmpty())
        return {text, why};
    HeightsBack(book);
    QElapsedTimer clock;
    clock.start();
    try {
        storable->store();
        if (Trace())
            qDebug("calc: stored %s in %lld ms", qPrintable(book.path), clock.elapsed());
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {text, QStringLiteral("Cannot save %1: %2").arg(book.path, Why(e))};
    }
    return {};
}

void TBooks::HeightsOff(TBook& book)
{
    if (book.heightsOff)
        return;
    // Every write would re-compute row heights across the sheet.
    const Reference<beans::XPropertySet> props(book.model, UNO_QUERY_THROW);
    if (props->getPropertyValue(OUString("IsAdjustHeightEnabled")).get<bool>()) {
        props->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(false));
        book.heightsOff = true;
    }
}

void TBooks::HeightsBack(TBook& book)
{
    if (!book.heightsOff)
        return;
    book.heightsOff = false;
    Reference<beans::XPropertySet>(book.model, UNO_QUERY_THROW)
        ->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(true));
}

bool TBooks::UndoOff(TBook& book)
{
    // Each copy would keep an undo copy of every column of its rows: a
    // whole-row copy costs a third less without. Turning undo off empties the
    // undo list, so only a book with nothing to undo (ours, untouched by the
    // user) goes without, and only for the batch.
    const Reference<beans::XPropertySet> props(book.model, UNO_QUERY_THROW);
    const Reference<document::XUndoManagerSupplier> supplier(book.model, UNO_QUERY);
    if (!supplier.is() || !props->getPropertyValue(OUString("IsUndoEnabled")).get<bool>())
        return false;
    const auto undo = supplier->getUndoManager();
    if (undo->isUndoPossible() || undo->isRedoPossible())
        return false;
    props->setPropertyValue(OUString("IsUndoEnabled"), Any(false));
    return true;
}

TOutcome TBooks::Flush(TBook& book)
{
    if (!book.Deferred())
        return {};
    auto pastes = std::move(book.pastes);
    auto writes = std::move(book.writes);
    book.pastes.clear();
    book.writes.clear();
    book.rows.clear();
    if (!book.Alive())
        return {pastes.empty() ? writes.begin()->second.command : pastes.front().command,
                QStringLiteral("The workbook was closed")};
    QString current = pastes.empty() ? writes.begin()->second.command : pastes.front().command;
    QElapsedTimer clock;
    clock.start();
    const Reference<document::XActionLockable> lockable(book.model, UNO_QUERY);
    bool undoOff = false;
    const auto undoBack = [&] {
        if (undoOff)
            Reference<beans::XPropertySet>(book.model, UNO_QUERY_THROW)->setPropertyValue(OUString("IsUndoEnabled"), Any(true));
        undoOff = false;
    };
    try {
        EnsureSheet(book);
        HeightsOff(book);
        undoOff = UndoOff(book);
        // No repaints and height checks while the batch goes in.
        if (lockable.is())
            lockable->addActionLock();
        if (!pastes.empty())
            PasteRows(book, pastes, current);
        if (Trace())
            qDebug("calc: %zu pastes in %lld ms", pastes.size(), clock.restart());
        WriteCells(book, writes, current);
        if (Trace())
            qDebug("calc: %zu writes in %lld ms", writes.size(), clock.restart());
        if (lockable.is())
            lockable->removeActionLock();
        undoBack();
        HeightsBack(book);
    } catch (const uno::Exception& e) {
        try {
            if (lockable.is() && lockable->isActionLocked())
                lockable->removeActionLock();
            undoBack();
        } catch (const uno::Exception&) {
        }
        return {current, Why(e)};
    }
    return {};
}

void TBooks::PasteRows(TBook& book, const std::vector<TPasteOp>& pastes, QString& current)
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

void TBooks::WriteCells(TBook& book, const std::map<std::pair<int, int>, TWrite>& writes, QString& current)
{
    if (writes.empty())
        return;
    const auto value = [](const TWrite& w) { return w.number ? Any(w.value) : Any(ToU(w.text)); };
    // One setDataArray for consecutive cells of one column.
    const auto columnRuns = [&](auto begin, auto end) {
        std::map<int, std::vector<std::pair<int, const TWrite*>>> columns;
        for (auto it = begin; it != end; ++it)
            columns[it->first.second].push_back({it->first.first, &it->second});
        for (auto& [column, cells] : columns) {
            for (size_t i = 0; i < cells.size();) {
                size_t n = 1;
                while (i + n < cells.size() && cells[i + n].first == cells[i].first + static_cast<int>(n))
                    ++n;
                Sequence<Sequence<Any>> data(static_cast<sal_Int32>(n));
                auto* rows = data.getArray();
                for (size_t k = 0; k < n; ++k) {
                    const Any v = value(*cells[i + k].second);
                    rows[k] = Sequence<Any>(&v, 1);
                }
                current = cells[i].second->command;
                const auto range = book.sheet->getCellRangeByPosition(column, cells[i].first, column, cells[i].first + n - 1);
                Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->setDataArray(data);
                i += n;
            }
        }
    };

    // The rectangle around all writes goes in as a few large blocks: its
    // current contents are read in one call, the writes laid over them, and
    // the result written back (an empty text leaves a cell empty). Only plain
    // values and texts survive that unchanged, so rows where a cell the job
    // does not write holds a formula, a note or formatted text are written
    // cell run by cell run instead.
    int top = writes.begin()->first.first, bottom = writes.rbegin()->first.first;
    int left = book.sheetColumns, right = 0;
    for (const auto& [cell, w] : writes) {
        left = std::min(left, cell.second);
        right = std::max(right, cell.second);
    }
    const qint64 width = right - left + 1, area = width * (bottom - top + 1);
    // Small batches, and rectangles mostly made of cells nobody writes, gain nothing.
    if (writes.size() < 4 || area > std::max<qint64>(1024, 16 * static_cast<qint64>(writes.size()))) {
        columnRuns(writes.begin(), writes.end());
        return;
    }
    // One call for the whole rectangle, not several: the office empties the
    // range and fills it again, and each block of cells it adds in the middle
    // of a column moves every block below it, so pieces written top down cost
    // in proportion to the rows under them (4 s instead of 0.6 s for 130,000 rows).
    const auto rect = book.sheet->getCellRangeByPosition(left, top, right, bottom);
    std::vector<char> kept(bottom - top + 1, 0);
    const auto unsafe = Reference<sheet::XCellRangesQuery>(rect, UNO_QUERY_THROW)
                            ->queryContentCells(sheet::CellFlags::FORMULA | sheet::CellFlags::ANNOTATION
                                                | sheet::CellFlags::FORMATTED);
    if (unsafe.is()) {
        for (const auto& r : unsafe->getRangeAddresses())
            for (int row = r.StartRow; row <= r.EndRow; ++row)
                for (int column = r.StartColumn; column <= r.EndColumn && !kept[row - top]; ++column)
                    if (!writes.count({row, column}))
                        kept[row - top] = 1;
    }
    const auto data = Reference<sheet::XCellRangeData>(rect, UNO_QUERY_THROW)->getDataArray();
    if (data.getLength() != bottom - top + 1)
        throw uno::RuntimeException(OUString("The cells read back do not match the range"));
    for (int row = top; row <= bottom;) {
        int end = row;
        while (end + 1 <= bottom && kept[end + 1 - top] == kept[row - top])
            ++end;
        const auto from = writes.lower_bound({row, 0}), to = writes.lower_bound({end + 1, 0});
        if (from != to) {
            if (kept[row - top]) {
                columnRuns(from, to);
            } else {
                Sequence<Sequence<Any>> lines(end - row + 1);
                auto* out = lines.getArray();
                for (int r = row; r <= end; ++r) {
                    Sequence<Any> line = data[r - top];
                    if (line.getLength() != width)
                        throw uno::RuntimeException(OUString("The cells read back do not match the range"));
                    auto* cells = line.getArray();
                    for (auto it = writes.lower_bound({r, 0}); it != writes.end() && it->first.first == r; ++it)
                        cells[it->first.second - left] = value(it->second);
                    out[r - row] = std::move(line);
                }
                current = from->second.command;
                Reference<sheet::XCellRangeData>(book.sheet->getCellRangeByPosition(left, row, right, end), UNO_QUERY_THROW)
                    ->setDataArray(lines);
            }
        }
        row = end + 1;
    }
}

int TBooks::UsedColumns(TBook& book)
{
    if (book.usedColumns < 0) {
        const Reference<sheet::XSheetCellCursor> cursor = book.sheet->createCursor();
        Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
        book.usedColumns = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndColumn + 1;
    }
    return book.usedColumns;
}

std::optional<TCellAnswer> TBooks::TryCell(int row, int column)
{
    if (!active_ || !active_->Alive())
        return TCellAnswer{TCellAnswer::NoTable, {}};
    TBook& book = *active_;
    if (row < 1 || column < 1)
        return TCellAnswer{TCellAnswer::NoValue, {}};
    if (!book.sheet.is() || book.Deferred())
        return std::nullopt;
    if (row > book.sheetRows || column > book.sheetColumns)
        return TCellAnswer{TCellAnswer::NoValue, {}};
    const auto it = book.rows.find(row - 1);
    if (it == book.rows.end() || static_cast<int>(it->second.size()) < column)
        return std::nullopt;
    const TCachedCell& cell = it->second[column - 1];
    if (cell.kind == TCachedCell::Number && !cell.shown)
        return std::nullopt;
    return TCellAnswer{TCellAnswer::Value, cell.text};
}

TCellAnswer TBooks::Cell(int row, int column, TOutcome& flushed)
{
    flushed = {};
    if (!active_ || !active_->Alive())
        return {TCellAnswer::NoTable, {}};
    if (row < 1 || column < 1)
        return {TCellAnswer::NoValue, {}};
    TBook& book = *active_;
    try {
        if (!EnsureSheet(book))
            return {TCellAnswer::NoSheet, {}};
        if (row > book.sheetRows || column > book.sheetColumns)
            return {TCellAnswer::NoValue, {}};
        flushed = Flush(book);
        const int r = row - 1, c = column - 1;
        auto it = book.rows.find(r);
        if (it == book.rows.end() || static_cast<int>(it->second.size()) < column) {
            // The used width of this row and the next ones in one call: the
            // job reads a row's cells one by one, and the rows in order.
            const int width = std::min(std::max(UsedColumns(book), column), book.sheetColumns);
            const int count = it == book.rows.end() ? std::min(RowsAhead, book.sheetRows - r) : 1;
            const auto range = book.sheet->getCellRangeByPosition(0, r, width - 1, r + count - 1);
            const auto data = Reference<sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
            bool numbers = false;
            for (sal_Int32 line = 0; line < data.getLength() && line < count; ++line) {
                if (line > 0 && book.rows.count(r + line))
                    continue;
                std::vector<TCachedCell> cells(width);
                const auto& values = data[line];
                for (sal_Int32 k = 0; k < values.getLength() && k < width; ++k) {
                    OUString s;
                    if (values[k] >>= s) {
                        cells[k].text = FromU(s);
                    } else if (values[k] >>= cells[k].value) {
                        cells[k].kind = TCachedCell::Number;
                        numbers = true;
                    }
                }
                book.rows.insert_or_assign(r + line, std::move(cells));
            }
            if (numbers) {
                // A whole number in a General format shows as its digits (the
                // exponent form starts far above MaxWhole), so those cells
                // need no display-text call each: a few calls per format.
                constexpr double MaxWhole = 1e12;
                const auto isGeneral = [&](sal_Int32 key) {
                    if (const auto known = book.generalFormats.find(key); known != book.generalFormats.end())
                        return known->second;
                    const auto formats = Reference<util::XNumberFormatsSupplier>(book.model, UNO_QUERY_THROW)->getNumberFormats();
                    const auto locale = formats->getByKey(key)->getPropertyValue(OUString("Locale")).get<lang::Locale>();
                    const bool general = Reference<util::XNumberFormatTypes>(formats, UNO_QUERY_THROW)->getStandardIndex(locale) == key;
                    book.generalFormats.emplace(key, general);
                    return general;
                };
                const auto unique =
                    Reference<sheet::XUniqueCellFormatRangesSupplier>(range, UNO_QUERY_THROW)->getUniqueCellFormatRanges();
                for (sal_Int32 i = 0; i < unique->getCount(); ++i) {
                    const Reference<sheet::XSheetCellRanges> same(unique->getByIndex(i), UNO_QUERY_THROW);
                    sal_Int32 key = 0;
                    if (!(Reference<beans::XPropertySet>(same, UNO_QUERY_THROW)->getPropertyValue(OUString("NumberFormat")) >>= key)
                        || !isGeneral(key))
                        continue;
                    for (const auto& a : same->getRangeAddresses())
                        for (int row = a.StartRow; row <= a.EndRow; ++row) {
                            const auto cached = book.rows.find(row);
                            if (cached == book.rows.end())
                                continue;
                            for (int k = a.StartColumn; k <= a.EndColumn && k < static_cast<int>(cached->second.size()); ++k) {
                                TCachedCell& n = cached->second[k];
                                if (n.kind == TCachedCell::Number && !n.shown && n.value == std::trunc(n.value)
                                    && std::abs(n.value) < MaxWhole
                                    && !(n.value == 0 && std::signbit(n.value))) {
                                    n.text = QString::number(static_cast<qint64>(n.value));
                                    n.shown = true;
                                }
                            }
                        }
                }
            }
            it = book.rows.find(r);
        }
        TCachedCell& cell = it->second[c];
        if (cell.kind == TCachedCell::Number && !cell.shown) {
            // Numbers show as their format says: ask for the display text.
            const Reference<text::XText> txt(book.sheet->getCellByPosition(c, r), UNO_QUERY_THROW);
            cell.text = FromU(txt->getString());
            cell.shown = true;
        }
        return {TCellAnswer::Value, cell.text};
    } catch (const uno::Exception&) {
        return {TCellAnswer::NoSheet, {}};
    }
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
