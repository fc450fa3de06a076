// Storing a book (SAVE.AS, SAVE) and the limits of the format it goes into.

#include "calc/CalcBooks.h"
#include "base/FolderAt.h"
#include "calc/CalcBatch.h"
#include "calc/CalcFiles.h"
#include "calc/CalcLocks.h"
#include "calc/CalcOutline.h"
#include "calc/CalcPdf.h"
#include "calc/CalcReasons.h"
#include "calc/CalcWorkbook.h"
#include "calc/CalcWorkThreads.h"
#include "excel/Logclient.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/XTitle.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <QDebug>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <QStorageInfo>
#include <unistd.h>

#include <sched.h>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

// Why the book does not fit the format of file, or empty.
QString FitsFormat(TBook& book, const QString& filter, const QString& file)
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
        if (end.EndRow + 1 > XlsRows)
            return XlsRowsReason(file, end.EndRow + 1);
        if (end.EndColumn + 1 > XlsColumns)
            return XlsColumnsReason(file, end.EndColumn + 1);
    }
    return {};
}

bool IsPdf(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

// Offices exporting a PDF's parts at once when the cores decide.
constexpr int MostPdfParts = 6;

// The most manual row breaks the office stores in the Excel formats (.xls
// and .xlsx keep the first 1,026 and drop the rest).
constexpr size_t ExcelBreaks = 1026;

// A book read from .xlsx (a template, or an output taken up again) keeps
// the print range of the file also as a named range "_xlnm.Print_Area",
// which an .xlsx store writes beside the print range set now: a second,
// stale print range. The print range stands for it.
void DropPrintRangeNames(TBook& book)
{
    const OUString name("_xlnm.Print_Area");
    for (const Reference<uno::XInterface>& holder : {Reference<uno::XInterface>(book.sheet), Reference<uno::XInterface>(book.model)}) {
        const Reference<sheet::XNamedRanges> names(
            Reference<beans::XPropertySet>(holder, UNO_QUERY_THROW)->getPropertyValue(OUString("NamedRanges")), UNO_QUERY);
        if (names.is() && names->hasByName(name))
            names->removeByName(name);
    }
}

// Each block on a page of its own: a manual row break above every block
// after the first (at most mostBreaks, from the firstBreak-th on); the print
// range covers the template's columns down to the last block's end, so no
// text spills onto pages of its own. The page style is the template's.
// Gives the number of blocks (0: none pasted).
int PrintLayout(TBook& book, size_t mostBreaks = std::numeric_limits<size_t>::max(), size_t firstBreak = 0)
{
    if (book.printColumns <= 0 || !EnsureSheet(book))
        return 0;
    QElapsedTimer clock;
    clock.start();
    const Reference<sheet::XSheetCellCursor> cursor = book.sheet->createCursor();
    Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
    const auto used = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
    int last = used.EndRow;
    int breaks = 0, blocks = 0;
    // Undo off for the breaks and the print range too: a print range left on
    // the undo list would keep undo on for every later batch (which then
    // costs 1.5-2 times as much).
    const bool undoOff = UndoOff(book);
    const auto undoBack = [&] {
        if (undoOff)
            Reference<beans::XPropertySet>(book.model, UNO_QUERY_THROW)->setPropertyValue(OUString("IsUndoEnabled"), Any(true));
    };
    if (book.blockHeight > 0 && last >= book.blockFirst) {
        const int h = book.blockHeight;
        blocks = (last - book.blockFirst) / h + 1;
        last = book.blockFirst + blocks * h - 1;
        std::vector<int> starts;
        size_t k = 0;
        for (int r = book.blockFirst + h; r <= last && k < mostBreaks; r += h, ++k)
            if (k >= firstBreak)
                starts.push_back(r);
        breaks = static_cast<int>(starts.size());
        // With automatic heights on, each break costs three times as much.
        HeightsOff(book);
        try {
            OutlineBlocks(book, blocks);
        } catch (...) {
            HeightsBack(book);
            undoBack();
            throw;
        }
        const Reference<document::XActionLockable> lockable(book.model, UNO_QUERY);
        if (lockable.is())
            lockable->addActionLock();
        // A break costs two calls, whose time is nearly all the round trip
        // (the office answers them one by one): eight threads keep it busy.
        const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getRows();
        const size_t lanes = starts.size() >= 64 ? 8 : 1;
        std::exception_ptr failure;
        std::mutex failureMutex;
        const auto lane = [&](size_t first) {
            const TWorkThread work;
            try {
                for (size_t i = first; i < starts.size(); i += lanes) {
                    // The row as it comes: no interface query, one round trip less.
                    const Any row = rows->getByIndex(starts[i]);
                    Reference<beans::XPropertySet> props;
                    if (!(row >>= props))
                        props.set(row, UNO_QUERY_THROW);
                    props->setPropertyValue(OUString("IsStartOfNewPage"), Any(true));
                }
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (size_t k = 1; k < lanes; ++k) {
            // A lane whose thread cannot start is set from this one.
            try {
                helpers.emplace_back(lane, k);
            } catch (...) {
                lane(k);
            }
        }
        lane(0);
        for (auto& t : helpers)
            t.join();
        if (lockable.is())
            lockable->removeActionLock();
        HeightsBack(book);
        if (failure) {
            undoBack();
            std::rethrow_exception(failure);
        }
    }
    const table::CellRangeAddress area(used.Sheet, 0, 0, book.printColumns - 1, last);
    try {
        DropPrintRangeNames(book);
        Reference<sheet::XPrintAreas>(book.sheet, UNO_QUERY_THROW)->setPrintAreas(Sequence<table::CellRangeAddress>(&area, 1));
    } catch (...) {
        undoBack();
        throw;
    }
    undoBack();
    if (Trace())
        qDebug("calc: %d page breaks and the print range in %lld ms", breaks, clock.elapsed());
    return blocks;
}

// The page style of the book's sheet.
Reference<beans::XPropertySet> PageStyleOf(TBook& book)
{
    const OUString name = Reference<beans::XPropertySet>(book.sheet, UNO_QUERY_THROW)->getPropertyValue(OUString("PageStyle")).get<OUString>();
    const Reference<container::XNameAccess> styles(
        Reference<style::XStyleFamiliesSupplier>(book.model, UNO_QUERY_THROW)->getStyleFamilies()->getByName(OUString("PageStyles")),
        UNO_QUERY_THROW);
    return Reference<beans::XPropertySet>(styles->getByName(name), UNO_QUERY_THROW);
}

// An Excel format keeps at most ExcelBreaks manual breaks: beyond, the
// office's own breaks must fall between the blocks. So the page's bottom
// margin is raised until the page holds one block and none of the next
// (a page then prints as with a break: the block at the top, at its size);
// the template's margin comes back for a store that needs no more breaks.
// A block taller than the page is left as it is (no margin makes it fit).
// Gives whether a page now holds one block and none of the next, so the
// office's own breaks fall between the blocks.
bool PagesOfOneBlock(TBook& book, const QString& filter, int blocks)
{
    const bool excel = filter == Excel97 || filter == FilterForExtension(QStringLiteral("x.xlsx"));
    if (book.blockHeight <= 0 || !EnsureSheet(book))
        return false;
    const Reference<beans::XPropertySet> page = PageStyleOf(book);
    const auto get = [&](const char* name) {
        sal_Int32 v = 0;
        page->getPropertyValue(OUString::createFromAscii(name)) >>= v;
        return v;
    };
    const auto on = [&](const char* name) { return page->getPropertyValue(OUString::createFromAscii(name)).get<bool>(); };
    if (!excel || blocks - 1 <= static_cast<int>(ExcelBreaks)) {
        if (book.templateBottom >= 0)
            page->setPropertyValue(OUString("BottomMargin"), Any(book.templateBottom));
        book.templateBottom = -1;
        return false;
    }
    const sal_Int32 bottom = book.templateBottom >= 0 ? book.templateBottom : get("BottomMargin");
    // The block as it prints: its shown rows at the page's scale.
    const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getRows();
    double block = 0, firstRow = 0;
    int shown = 0;
    for (int k = 0; k < book.blockHeight; ++k) {
        const Reference<beans::XPropertySet> row(rows->getByIndex(book.blockFirst + k), UNO_QUERY_THROW);
        if (!row->getPropertyValue(OUString("IsVisible")).get<bool>())
            continue;
        ++shown;
        const sal_Int32 h = row->getPropertyValue(OUString("Height")).get<sal_Int32>();
        if (firstRow == 0)
            firstRow = h;
        block += h;
    }
    // The page's scale: its own, or the one that fits the columns to so
    // many pages wide. One that fits the whole sheet to a number of pages
    // has no block size to go by.
    sal_Int16 scale = 100, pagesWide = 0, pagesHigh = 0, pages = 0;
    page->getPropertyValue(OUString("PageScale")) >>= scale;
    page->getPropertyValue(OUString("ScaleToPagesX")) >>= pagesWide;
    page->getPropertyValue(OUString("ScaleToPagesY")) >>= pagesHigh;
    page->getPropertyValue(OUString("ScaleToPages")) >>= pages;
    if (pages > 0 || pagesHigh > 0) {
        if (Trace())
            qDebug("calc: the page fits the sheet to pages: its breaks stay as they fall");
        return false;
    }
    double factor = scale > 0 ? scale / 100.0 : 1.0;
    if (pagesWide > 0 && book.printColumns > 0) {
        const Reference<table::XTableColumns> columns = Reference<table::XColumnRowRange>(book.sheet, UNO_QUERY_THROW)->getColumns();
        double wide = 0;
        for (int c = 0; c < book.printColumns; ++c) {
            const Reference<beans::XPropertySet> column(columns->getByIndex(c), UNO_QUERY_THROW);
            if (column->getPropertyValue(OUString("IsVisible")).get<bool>())
                wide += column->getPropertyValue(OUString("Width")).get<sal_Int32>();
        }
        const double body = double(get("Width")) - get("LeftMargin") - get("RightMargin");
        factor = wide > 0 ? std::min(1.0, pagesWide * body / wide) : 1.0;
    }
    block *= factor;
    firstRow *= factor;
    const double body = double(get("Height")) - get("TopMargin") - bottom - (on("HeaderIsOn") ? get("HeaderHeight") : 0)
                        - (on("FooterIsOn") ? get("FooterHeight") : 0);
    // Room for the block and less than the next block's first row, with a
    // margin for the office's rounding to its own units.
    const double room = block + std::min(100.0, firstRow / 2);
    if (block <= 0 || room > body) {
        // The page may hold one block as it is: the office keeps heights in
        // twips, so each row's height here is off by up to a unit either way.
        const double slack = (shown + 1) * factor * 2;
        const bool one = block > 0 && block + slack <= body && block + firstRow - slack > body;
        if (Trace())
            qDebug("calc: a block (%.0f, next row %.0f) in the page's body (%.0f): %s", block, firstRow, body,
                   one ? "a page holds one block as it is" : "its breaks stay as they fall");
        return one;
    }
    if (book.templateBottom < 0)
        book.templateBottom = bottom;
    page->setPropertyValue(OUString("BottomMargin"), Any(sal_Int32(bottom + (body - room))));
    if (Trace())
        qDebug("calc: a page holds one block of %.0f: bottom margin %d", block, int(bottom + (body - room)));
    return true;
}

// Only the envelopes' sheet goes into a PDF: the book's other sheets are
// hidden while it is exported.
class TOnlyEnvelopesShown
{
public:
    explicit TOnlyEnvelopesShown(TBook& book)
    {
        if (!EnsureSheet(book))
            return;
        sheets_.set(Reference<sheet::XSpreadsheetDocument>(book.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
        modifiable_.set(book.model, UNO_QUERY_THROW);
        for (sal_Int32 i = 0; i < sheets_->getCount(); ++i) {
            const Reference<beans::XPropertySet> sheet(sheets_->getByIndex(i), UNO_QUERY_THROW);
            if (Reference<container::XNamed>(sheet, UNO_QUERY_THROW)->getName() == book.sheetName)
                continue;
            if (sheet->getPropertyValue(OUString("IsVisible")).get<bool>()) {
                sheet->setPropertyValue(OUString("IsVisible"), Any(false));
                hidden_.push_back(sheet);
            }
        }
    }
    // The sheets shown again leave the book as modified as the export left
    // it (a PDF's book is unmodified once its file is written).
    ~TOnlyEnvelopesShown()
    {
        if (hidden_.empty())
            return;
        try {
            const bool modified = modifiable_->isModified();
            for (const auto& sheet : hidden_)
                sheet->setPropertyValue(OUString("IsVisible"), Any(true));
            modifiable_->setModified(modified);
        } catch (const uno::Exception&) {
        }
    }
    TOnlyEnvelopesShown(const TOnlyEnvelopesShown&) = delete;
    TOnlyEnvelopesShown& operator=(const TOnlyEnvelopesShown&) = delete;

private:
    Reference<container::XIndexAccess> sheets_;
    Reference<util::XModifiable> modifiable_;
    std::vector<Reference<beans::XPropertySet>> hidden_;
};

bool IsOpenDocument(const QString& filter)
{
    return filter.startsWith(u"calc8") || filter.contains(u"OpenDocument");
}

// The page breaks and the page before a store with filter. An Excel format
// keeps only ExcelBreaks breaks, so those are set first (each costs more
// the longer the sheet: 50,000 took 27 s). Without windows nobody sees the
// book but in its file; with windows it is printed from the office too, so
// the breaks the file drops are set unless a page holds one block anyway
// (10,000 took 1.3 s more).
void LayOutPages(TBook& book, const QString& filter, bool headless)
{
    const bool excel = filter == Excel97 || filter == FilterForExtension(QStringLiteral("x.xlsx"));
    const int blocks = PrintLayout(book, excel ? ExcelBreaks : std::numeric_limits<size_t>::max());
    if (!PagesOfOneBlock(book, filter, blocks) && !headless && excel && blocks - 1 > static_cast<int>(ExcelBreaks))
        PrintLayout(book, std::numeric_limits<size_t>::max(), ExcelBreaks);
}

// After a store in an OpenDocument format every column of the book's
// sheets exists in the office, which makes height dispatches dearer.
void Stored(TBook& book, const QString& filter)
{
    if (IsOpenDocument(filter) && EnsureSheet(book))
        book.pasteCosts.AllColumnsExist(book.sheetColumns);
}

// A name longer than the folder's file system takes (255 bytes on most),
// or a path longer than the system takes: the office would tell either as a
// missing permission.
bool NameTooLong(const QFileInfo& file)
{
    long most = ::pathconf(QFile::encodeName(file.absolutePath()).constData(), _PC_NAME_MAX);
    if (most <= 0)
        most = NAME_MAX;
    return QFile::encodeName(file.fileName()).size() > most || QFile::encodeName(file.absoluteFilePath()).size() >= PATH_MAX;
}

// A failed store in the user's words; a full disk often shows only as a
// write error.
QString SaveReason(const QString& file, const QString& technical)
{
    const QString reason = PlainReason(TDoing::Save, file, technical);
    if (CauseOf(technical, TDoing::Save) == TCause::Unknown) {
        const QStorageInfo disk(QFileInfo(file).absolutePath());
        if (disk.isValid() && disk.bytesAvailable() < 1024 * 1024)
            return ReasonText(TCause::DiskFull, TDoing::Save, file);
    }
    return reason;
}

// Whether a sheet of the book has notes: an OpenDocument file taken up again
// by the office loses them at its next store (LibreOffice 7.4).
bool HasNotes(TBook& book)
{
    const Reference<container::XIndexAccess> sheets(
        Reference<sheet::XSpreadsheetDocument>(book.model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const auto notes = Reference<sheet::XCellRangesQuery>(sheets->getByIndex(i), UNO_QUERY_THROW)
                               ->queryContentCells(sheet::CellFlags::ANNOTATION);
        if (notes.is() && notes->getCount() > 0)
            return true;
    }
    return false;
}

QString NoWorkingCopyReason(const QString& path)
{
    const QString temp = QDir::tempPath();
    return QStringLiteral("Не удалось подготовить %1: во временной папке «%2» нельзя создать рабочую копию. Укажите "
                          "в переменной TMPDIR папку, доступную для записи.")
        .arg(path, qEnvironmentVariable("TMPDIR", temp));
}

// A store of path made in a folder of its own beside it, where the office
// also leaves its temporary files; only a stored file that is whole then
// takes the place of path, by one rename. So path holds either what it held
// or the whole new file, and nothing of a store stays behind (the folder
// goes with the object), also when the office ends during it. The folder
// has a name nobody can guess, is this user's alone, and is reached through
// descriptors: in a folder shared with others, what another user puts in
// its place is never read from, renamed or removed.
class TStoreBeside
{
public:
    TStoreBeside(const QString& path, TStoreGate& gate)
        : path_(QFileInfo(path).absoluteFilePath()), parent_(QFileInfo(path_).absolutePath()), gate_(gate)
    {
        name_ = folder_at::MakePrivateFolder(parent_, QFileInfo(StoreFolderPrefix(path_)).fileName(), folder_);
        if (name_.isEmpty())
            why_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TStoreBeside()
    {
        // Renamed away by someone else, the folder is at least emptied where it is.
        if (!name_.isEmpty() && !folder_at::RemoveOwnFolder(parent_, name_, &folder_))
            folder_at::EmptyOwnFolder(folder_);
    }
    TStoreBeside(const TStoreBeside&) = delete;
    TStoreBeside& operator=(const TStoreBeside&) = delete;

    bool Ready() const { return folder_.Open(); }
    QString Why() const { return why_; }
    // Where the store writes: the folder made here, through this process's
    // descriptor of it, so that the office writes into it even when another
    // user renames it and puts a link in its place meanwhile.
    QString File() const
    {
        const QString held = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(folder_.Fd());
        if (QFileInfo(held).isDir())
            return held + u'/' + QFileInfo(path_).fileName();
        return QDir(QFileInfo(path_).absolutePath()).filePath(name_ + u'/' + QFileInfo(path_).fileName());
    }

    // Puts a whole stored file in place of path and checks what is there
    // then; empty, or why not (for the trace). Not once the program gave
    // up waiting for the store: then the folder goes with all of it.
    QString Commit() const
    {
        StoredFileHook(File());
        const std::lock_guard lock(gate_.Mutex);
        if (gate_.Cancelled)
            return QStringLiteral("the store was given up");
        const QString name = QFileInfo(path_).fileName();
        // A full disk may cut a store short without a word from the office.
        // The file is the one in the folder made here, whatever its name's
        // path leads to now.
        const folder_at::TEntry stored = folder_at::EntryAt(folder_, name);
        if (!stored.File() || !stored.Own())
            return QStringLiteral("the stored file is not in the store's folder");
        if (const QString why = IncompleteFileAt(folder_, name); !why.isEmpty())
            return QStringLiteral("stored file not whole: ") + why;
        if (::renameat(folder_.Fd(), folder_at::Name(name).constData(), parent_.Fd(), folder_at::Name(name).constData()) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        const folder_at::TEntry there = folder_at::EntryAt(parent_, name);
        if (!there.Same(stored.Info) || there.Info.st_size != stored.Info.st_size)
            return QStringLiteral("the stored file changed after its rename");
        if (const QString why = IncompleteFileAt(parent_, name); !why.isEmpty())
            return QStringLiteral("stored file not whole after its rename: ") + why;
        ++gate_.Landed;
        return {};
    }

private:
    QString path_;
    folder_at::TFolder parent_;
    folder_at::TFolder folder_;
    QString name_;
    QString why_;
    TStoreGate& gate_;
};

// Stores the document as path, through a TStoreBeside.
TOutcome StoreInPlaceOf(const Reference<frame::XStorable>& storable, const QString& path, const QString& filter,
                        const QString& text, TStoreGate& gate)
{
    const TStoreBeside store(path, gate);
    if (!store.Ready())
        return {text, SaveReason(path, store.Why())};
    const beans::PropertyValue list[] = {Prop("FilterName", Any(ToU(filter))), Prop("Overwrite", Any(true))};
    try {
        storable->storeToURL(UrlOfPath(store.File()), Sequence<beans::PropertyValue>(list, 2));
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {text, SaveReason(path, Why(e))};
    }
    if (const QString why = store.Commit(); !why.isEmpty())
        return {text, SaveReason(path, why)};
    return {};
}

// The book's window is titled by the output's file name, not by its
// working copy's (a PDF's is "<name>.pdf.ods").
void ShowOutputName(const TBook& book, const QString& output)
{
    if (const Reference<frame::XTitle> title(book.model, UNO_QUERY); title.is())
        title->setTitle(ToU(QFileInfo(output).fileName()));
}

} // namespace

// A private file of that name for the working copy of an output; empty
// when no private folder can be made.
QString TBooks::WorkingFile(const QString& name)
{
    const QString temp = QDir::tempPath();   // empty when TMPDIR names nothing
    if ((!workDir_ || !workDir_->isValid()) && !temp.isEmpty()) {
        // Its process's number in its name: the next connect of an ended
        // (killed) program's removes it.
        workDir_ = std::make_unique<QTemporaryDir>(
            QDir(temp).filePath(WorkingFolder + QString::number(getpid()) + QStringLiteral("-XXXXXX")));
        // An office with windows keeps its books open after the program ends.
        workDir_->setAutoRemove(headless_);
    }
    if (!workDir_ || !workDir_->isValid())
        return {};
    const QString folder = workDir_->filePath(QString::number(++workFiles_));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

// The envelopes as a PDF, one page per block; the book itself stays as it
// is (its own file is a private working copy).
TOutcome TBooks::ExportPdf(TBook& book, const QString& text)
{
    // A long PDF in parts on several cores; below about 3,000 pages the
    // helper offices' start and load cost more than they save.
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int parts = pdfParts_ > 0 ? pdfParts_ : std::min(cores, MostPdfParts);
    // The offices of the parts set the page breaks in their parts: a book
    // nobody sees needs none for them (50,000 took 19 s).
    const bool breaksLater = parts > 1 && workDir_ && headless_;
    int blocks = PrintLayout(book, breaksLater ? 0 : std::numeric_limits<size_t>::max());
    const TOnlyEnvelopesShown shown(book);
    if (blocks >= pdfPartsFrom_ && parts > 1 && workDir_) {
        QElapsedTimer clock;
        clock.start();
        const TPdfBlocks printed{Reference<sheet::XCellRangeAddressable>(book.sheet, UNO_QUERY_THROW)->getRangeAddress().Sheet,
                                 book.printColumns, book.blockFirst, book.blockHeight, blocks};
        TStoreBeside store(book.pdfPath, storeGate_);
        const auto cancelled = [this] {
            const std::lock_guard lock(storeGate_.Mutex);
            return storeGate_.Cancelled;
        };
        // Each part checks that its pages are its blocks, one page each.
        if (store.Ready()
            && ExportPdfInParts(book.model, printed, {program_, workDir_->filePath(QStringLiteral("parts")), parts, cancelled},
                                store.File())) {
            if (const QString why = store.Commit(); !why.isEmpty())
                return {text, SaveReason(book.pdfPath, why)};
            if (Trace())
                qDebug("calc: exported %s (%d pages) in parts in %lld ms", qPrintable(book.pdfPath), blocks, clock.elapsed());
            Reference<util::XModifiable>(book.model, UNO_QUERY_THROW)->setModified(false);
            return {};
        }
        // Given up meanwhile: a whole export would not be put in place either.
        if (cancelled())
            return {text, SaveReason(book.pdfPath, QStringLiteral("the store was given up"))};
    }
    if (breaksLater)
        blocks = PrintLayout(book);
    QElapsedTimer clock;
    clock.start();
    if (auto stored = StoreInPlaceOf(Reference<frame::XStorable>(book.model, UNO_QUERY_THROW), book.pdfPath,
                                     QStringLiteral("calc_pdf_Export"), text, storeGate_);
        !stored.Ok())
        return stored;
    if (Trace())
        qDebug("calc: exported %s in %lld ms", qPrintable(book.pdfPath), clock.elapsed());
    // What the user asked for is on disk.
    Reference<util::XModifiable>(book.model, UNO_QUERY_THROW)->setModified(false);
    return {};
}

// Why the book cannot be stored as path now, or empty.
QString TBooks::Unwritable(const TBook& book, const QString& path) const
{
    const QFileInfo info(path);
    const QString full = info.absoluteFilePath();
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return ReasonText(TCause::FolderNotFound, TDoing::Save, path);
    if (NameTooLong(info))
        return ReasonText(TCause::NameTooLong, TDoing::Save, path);
    if (!folder.isWritable() || (info.exists() && !info.isWritable()))
        return ReasonText(TCause::NoPermission, TDoing::Save, path);
    // A file another program holds open is not written over: its office
    // would ask about the lock again and again, then overwrite it anyway.
    RemoveStaleLock(full, profile_, ownRoots_);
    if (full != book.path) {
        // In a folder shared with others the lock may be another user's
        // (their office has the file open, or they put it there): said so,
        // with whose it is.
        struct stat lock {};
        const QString lockFile = LockFileOf(full);
        if (::lstat(QFile::encodeName(lockFile).constData(), &lock) == 0 && lock.st_uid != ::getuid())
            return QStringLiteral("Выходной файл %1 нельзя записать: рядом с ним лежит файл блокировки LibreOffice «%2» "
                                  "пользователя «%3». Дождитесь, пока тот закроет файл, или выберите другой выходной файл.")
                .arg(path, lockFile, UserName(lock.st_uid));
        if (QFileInfo::exists(lockFile))
            return ReasonText(TCause::InUse, TDoing::Save, path);
    }
    return {};
}

// With rename the book becomes the output path: it is stored as a private
// working copy, and the output is written by each later save; the file at
// path is not touched yet. Without, a copy is stored at path.
TOutcome TBooks::Store(TBook& book, const QString& path, const QString& text, bool rename)
{
    if (auto flushed = Flush(book); !flushed.Ok())
        return flushed;
    const QFileInfo info(path);
    const QString full = info.absoluteFilePath();
    if (const QString why = Unwritable(book, path); !why.isEmpty())
        return {text, why};

    if (rename)
        RemoveStoreFolders(full);
    if (rename && book.printColumns <= 0 && EnsureSheet(book)) {
        // The template's columns: those of its own print range, else its used
        // ones and those its drawings reach (as the office prints a sheet
        // without a print range).
        for (const auto& area : Reference<sheet::XPrintAreas>(book.sheet, UNO_QUERY_THROW)->getPrintAreas())
            book.printColumns = std::max(book.printColumns, area.EndColumn + 1);
        if (book.printColumns <= 0)
            book.printColumns = std::max(UsedColumns(book), DrawingColumns(book));
    }
    const Reference<frame::XStorable> storable(book.model, UNO_QUERY_THROW);
    if (IsPdf(full)) {
        HeightsBack(book);
        if (!rename) {
            PrintLayout(book);
            return StoreInPlaceOf(storable, full, QStringLiteral("calc_pdf_Export"), text, storeGate_);
        }
        // The workbook stays in the office under a private file, so that
        // nothing is ever saved over the template.
        const QString working = WorkingFile(OutputBookNameOf(full) + QStringLiteral(".ods"));
        if (working.isEmpty())
            return {text, NoWorkingCopyReason(path)};
        const beans::PropertyValue work[] = {Prop("FilterName", Any(OUString("calc8"))), Prop("Overwrite", Any(true))};
        try {
            storable->storeAsURL(UrlOfPath(working), Sequence<beans::PropertyValue>(work, 2));
        } catch (const uno::RuntimeException&) {
            throw;
        } catch (const uno::Exception& e) {
            if (Trace())
                qDebug("calc: working copy %s: %s", qPrintable(working), qPrintable(Why(e)));
            return {text, QStringLiteral("Не удалось подготовить %1.").arg(path)};
        }
        MarkStored(working);
        Stored(book, QStringLiteral("calc8"));
        ShowOutputName(book, full);
        book.path = working;
        book.name = OutputBookNameOf(full);
        book.readOnly = false;
        book.pdfPath = full;
        book.outPath.clear();
        return {};
    }
    QString filter = FilterForExtension(full);
    if (filter.isEmpty()) {
        const auto args = book.model->getArgs();
        for (const auto& a : args)
            if (a.Name == "FilterName")
                filter = FromU(a.Value.get<OUString>());
        if (filter.isEmpty())
            filter = QStringLiteral("calc8");
    }
    LayOutPages(book, filter, headless_);
    if (const QString why = FitsFormat(book, filter, path); !why.isEmpty())
        return {text, why};
    HeightsBack(book);
    if (!rename)
        return StoreInPlaceOf(storable, full, filter, text, storeGate_);

    // The working copy in the output's own format, so the book behaves as
    // one loaded from the output.
    const QString working = WorkingFile(info.fileName());
    if (working.isEmpty())
        return {text, NoWorkingCopyReason(path)};
    const beans::PropertyValue list[] = {Prop("FilterName", Any(ToU(filter))), Prop("Overwrite", Any(true))};
    QElapsedTimer clock;
    clock.start();
    try {
        storable->storeAsURL(UrlOfPath(working), Sequence<beans::PropertyValue>(list, 2));
        MarkStored(working);
        Stored(book, filter);
        ShowOutputName(book, full);
        if (Trace())
            qDebug("calc: working copy of %s in %lld ms", qPrintable(full), clock.elapsed());
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {text, SaveReason(path, Why(e))};
    }
    book.pdfPath.clear();
    book.outPath = full;
    book.path = working;
    book.name = BookNameOf(full);
    book.readOnly = storable->isReadonly();
    // A book that came from a file open elsewhere is taken up again from the
    // new file, which is ours, to be writable. So is one just stored as
    // OpenDocument without windows: the file loaded again has only the
    // columns in use, and later height work costs a fifth (with windows the
    // user's window, selection and undo would go with it).
    if (book.readOnly || (headless_ && IsOpenDocument(filter) && !HasNotes(book))) {
        const std::shared_ptr<TBook> before = active_.get() == &book ? active_ : nullptr;
        const int printColumns = book.printColumns;
        // A store without windows records no sheet to open on.
        const OUString sheetName = book.sheetName;
        try {
            Reference<util::XCloseable>(book.model, UNO_QUERY_THROW)->close(true);
        } catch (const uno::Exception&) {
        }
        *book.closed = true;
        if (before)
            active_.reset();
        const auto reopened = Open(working, text);
        if (!reopened.Ok())
            return reopened;
        if (active_ && active_->readOnly)
            return {text, ReadOnlyReason(path)};
        if (active_) {
            active_->printColumns = printColumns;
            active_->sheetName = sheetName;
            active_->outPath = full;
            // What was selected or copied in the book is there again.
            if (before && copyBook_.lock() == before)
                copyBook_ = active_;
            if (before && selectBook_.lock() == before)
                selectBook_ = active_;
        }
    }
    return {};
}

TOutcome TBooks::SaveAs(const QString& path, const QString& text)
{
    if (!active_ || !active_->Alive())
        return NoActive(text);
    if (path.isEmpty())
        return {text, NoFileNameReason()};
    Refresh();
    // An earlier output's book, kept in the office (perhaps by an earlier
    // start of the program), gives way once its envelopes are all in its file.
    for (const auto& book : books_)
        if (book != active_ && book->Alive() && book->name == OutputBookNameOf(path)
            && InWorkingFolder(book->path) && !book->Deferred()
            && !Reference<util::XModifiable>(book->model, UNO_QUERY_THROW)->isModified()) {
            Reference<util::XCloseable>(book->model, UNO_QUERY_THROW)->close(true);
            *book->closed = true;
        }
    if (const QString why = SecondOfName(OutputBookNameOf(path), active_.get()); !why.isEmpty())
        return {text, why};
    TOutcome stored = Store(*active_, path, text, true);
    if (stored.Ok() && active_ && active_->Alive())
        ReadMadeGroups(*active_, desktop_);
    return stored;
}

TOutcome TBooks::Save(const QString& text)
{
    if (!active_ || !active_->Alive())
        return NoActive(text);
    TBook& book = *active_;
    if (auto flushed = Flush(book); !flushed.Ok())
        return flushed;
    const Reference<frame::XStorable> storable(book.model, UNO_QUERY_THROW);
    if (!storable->hasLocation())
        return {text, NoFileYetReason()};
    if (book.readOnly)
        return {text, ReadOnlyReason(book.Shown())};
    if (const QString output = !book.pdfPath.isEmpty() ? book.pdfPath : book.outPath; !output.isEmpty())
        if (const QString why = Unwritable(book, output); !why.isEmpty())
            return {text, why};
    if (!book.pdfPath.isEmpty()) {
        HeightsBack(book);
        return ExportPdf(book, text);
    }
    QString filter;
    for (const auto& a : book.model->getArgs())
        if (a.Name == "FilterName")
            filter = FromU(a.Value.get<OUString>());
    LayOutPages(book, filter, headless_);
    if (const QString why = FitsFormat(book, filter, book.Shown()); !why.isEmpty())
        return {text, why};
    HeightsBack(book);
    QElapsedTimer clock;
    clock.start();
    try {
        if (book.outPath.isEmpty()) {
            storable->store();
        } else {
            if (auto stored = StoreInPlaceOf(storable, book.outPath, filter, text, storeGate_); !stored.Ok())
                return stored;
            // What the user asked for is on disk.
            Reference<util::XModifiable>(book.model, UNO_QUERY_THROW)->setModified(false);
        }
        Stored(book, filter);
        if (Trace())
            qDebug("calc: stored %s in %lld ms", qPrintable(book.Shown()), clock.elapsed());
    } catch (const uno::RuntimeException&) {
        throw;
    } catch (const uno::Exception& e) {
        return {text, SaveReason(book.Shown(), Why(e))};
    }
    return {};
}

} // namespace calc
