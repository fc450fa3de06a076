#include "calc/CalcPdf.h"

#include "calc/CalcReasons.h"
#include "calc/CalcWorkbook.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/XActionLockable.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XRenderable.hpp>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <memory>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace calc {

using namespace css;
using uno::Any;
using uno::Sequence;
using uno::UNO_QUERY_THROW;

namespace {

// Blocks in one part at most: a page costs more the more rows its sheet has
// (2,500 pages of a sheet of 32,500 rows took 1.9 ms each, of 130,000 rows
// 4.5 ms), so parts of a bounded size keep the cost per page flat.
constexpr int MostBlocksInPart = 1250;

// The flat OpenDocument filter: one XML file, cut into parts by rows below.
constexpr char FlatFilter[] = "OpenDocument Spreadsheet Flat XML";

// Stores pages 1..last of model (0: all) as the PDF file out.
void StorePages(const Reference<frame::XModel>& model, int last, const QString& out)
{
    const beans::PropertyValue range[] = {Prop("PageRange", Any(ToU(QStringLiteral("1-%1").arg(last))))};
    std::vector<beans::PropertyValue> list = {Prop("FilterName", Any(OUString("calc_pdf_Export"))), Prop("Overwrite", Any(true))};
    if (last > 0)
        list.push_back(Prop("FilterData", Any(Sequence<beans::PropertyValue>(range, 1))));
    Reference<frame::XStorable>(model, UNO_QUERY_THROW)
        ->storeToURL(UrlOfPath(out), Sequence<beans::PropertyValue>(list.data(), static_cast<sal_Int32>(list.size())));
}

// One part of the PDF: a book file a helper loads, the rows of its sheet
// that are printed and the pages they make.
struct TPart
{
    QString Book;
    table::CellRangeAddress Area;
    bool Cut = false;   // the book is the whole: the rows around Area go first
    int Lead = 0;       // rows above the first block, printed with it
    int Height = 0;     // of a block
    int Pages = 0;      // its blocks
    QString Pdf;
};

// The rows of the flat copy's sheet, as the office writes them: each row
// element (a run of equal rows) with its bytes.
struct TRowRun
{
    qsizetype Begin = 0, End = 0;       // the element's bytes
    qsizetype CountAt = -1, CountEnd = -1;   // the repeat count's digits, if any
    int First = 0, Count = 1;           // the rows it stands for
};

bool NameEndsAt(std::string_view text, size_t at)
{
    return at < text.size() && (text[at] == ' ' || text[at] == '>' || text[at] == '/');
}

// Cuts the flat copy's sheet into one file per row range (part k from
// bounds[k] up to bounds[k + 1]), each with all else the copy holds; the
// parts' rows start at the top of their sheet. False when the sheet is not
// of the plain form this knows (drawings, whose anchors name cells,
// embedded objects, row groups or header rows): then every part loads the
// whole copy.
bool SplitFlat(const QString& flat, int sheet, const std::vector<int>& bounds, const QStringList& files)
{
    QFile file(flat);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(mapped), size_t(file.size()));
    constexpr auto npos = std::string_view::npos;
    // The pages read are let go as the reading passes on (the copy of
    // 50,000 envelopes is some 300 MB, which would all count as this
    // process's memory); read again, they come back from the file.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t kept = 0;   // the pages from here on are held
    const auto release = [&](size_t upTo) {
        const size_t end = upTo / page * page;
        if (end >= kept + (size_t(64) << 20)) {
            madvise(const_cast<uchar*>(mapped) + kept, end - kept, MADV_DONTNEED);
            kept = end;
        }
    };
    const auto skipSpace = [&](size_t at) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return at;
    };
    const auto startsAt = [&](size_t at, std::string_view what) { return text.substr(std::min(at, text.size()), what.size()) == what; };

    const std::string_view open("<table:table-row"), close("</table:table-row>"), repeat("table:number-rows-repeated=\""),
        tableClose("</table:table>"), emptyCells("<table:table-cell table:number-columns-repeated=\"");
    size_t table = text.find("<office:spreadsheet");
    for (int k = 0; table != npos && k <= sheet; ++k)
        table = text.find("<table:table ", table + 1);
    if (table == npos)
        return false;
    // An embedded object before the sheet is a document of its own, with
    // tables of its own that the count above would have taken for sheets.
    if (const size_t root = text.find("<office:document"); root == npos || text.substr(0, table).find("<office:document", root + 1) != npos)
        return false;
    // Between the sheet's start and its first row: its columns, and no
    // shapes, row groups or header rows.
    size_t first = text.find(open, table);
    while (first != npos && !NameEndsAt(text, first + open.size()))
        first = text.find(open, first + open.size());
    if (first == npos)
        return false;
    const std::string_view lead = text.substr(table, first - table);
    for (const char* unknown : {"<table:table-row-group", "<table:table-header-rows", "<table:table-rows", "<table:shapes", "<draw:", "</table:table>"})
        if (lead.find(unknown) != npos)
            return false;

    // The rows, one after another with nothing but white space between
    // them, up to the sheet's end; a drawing in a cell names cells by their
    // place in the whole sheet.
    std::vector<TRowRun> runs;
    int row = 0;
    size_t at = first;
    for (;;) {
        const size_t tagEnd = text.find('>', at);
        if (tagEnd == npos)
            return false;
        TRowRun run;
        run.Begin = qsizetype(at);
        run.First = row;
        if (const size_t r = text.substr(at, tagEnd - at).find(repeat); r != npos) {
            run.CountAt = qsizetype(at + r + repeat.size());
            run.CountEnd = qsizetype(text.find('"', size_t(run.CountAt)));
            run.Count = QByteArray(text.data() + run.CountAt, run.CountEnd - run.CountAt).toInt();
            if (run.Count < 1)
                return false;
        }
        if (text[tagEnd - 1] == '/') {
            run.End = qsizetype(tagEnd + 1);
        } else {
            const size_t end = text.find(close, tagEnd);
            if (end == npos)
                return false;
            run.End = qsizetype(end + close.size());
            const std::string_view inside = text.substr(tagEnd, end - tagEnd);
            if (inside.find("<draw:") != npos || inside.find(open) != npos)
                return false;
        }
        row += run.Count;
        runs.push_back(run);
        at = skipSpace(size_t(run.End));
        release(at);
        if (startsAt(at, tableClose))
            break;
        if (!startsAt(at, open) || !NameEndsAt(text, at + open.size()))
            return false;
    }
    const qsizetype head = runs.front().Begin, tail = runs.back().End;

    kept = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        const int from = bounds[k], to = bounds[k + 1];
        QFile part(files[int(k)]);
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        bool written = part.write(text.data(), head) == head;
        const auto put = [&](qsizetype from, qsizetype to) { return part.write(text.data() + from, to - from) == to - from; };
        for (auto run = std::lower_bound(runs.begin(), runs.end(), from,
                                         [](const TRowRun& r, int first) { return r.First + r.Count <= first; });
             written && run != runs.end() && run->First < to; ++run) {
            const int count = std::min(to, run->First + run->Count) - std::max(from, run->First);
            // The empty cells that fill a row to the sheet's last column
            // are one (the load went through each of them).
            qsizetype end = run->End;
            if (const size_t cell = text.rfind(emptyCells, size_t(run->End)); cell != npos && qsizetype(cell) > run->Begin) {
                size_t at = cell + emptyCells.size();
                while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
                    ++at;
                if (text.substr(at, 3) == "\"/>") {
                    at += 3;
                    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                        ++at;
                    if (text.substr(at, close.size()) == close)
                        end = qsizetype(cell);
                }
            }
            const QByteArray oneCell = end == run->End ? QByteArray() : QByteArrayLiteral("<table:table-cell/>");
            const qsizetype rest = end == run->End ? run->End : run->End - qsizetype(close.size());
            if (count == run->Count) {
                written = put(run->Begin, end);
            } else {
                // A run cut by the part's edge: the same row, repeated fewer times.
                const QByteArray digits = QByteArray::number(count);
                written = put(run->Begin, run->CountAt) && part.write(digits) == digits.size() && put(run->CountEnd, end);
            }
            written = written && part.write(oneCell) == oneCell.size() && put(rest, run->End);
        }
        written = written && part.write(text.data() + tail, qsizetype(text.size()) - tail) == qsizetype(text.size()) - tail;
        if (const auto next = std::lower_bound(runs.begin(), runs.end(), to,
                                               [](const TRowRun& r, int first) { return r.First + r.Count <= first; });
            next != runs.end())
            release(size_t(next->Begin));
        if (!written || !part.flush()) {
            for (const QString& made : files)
                QFile::remove(made);
            return false;
        }
    }
    return true;
}

// Loads the part's book into the office, prints only its rows and exports
// them; throws when the pages are not those of its blocks.
void ExportPart(TOffice& office, const TPart& part, int index)
{
    QElapsedTimer clock;
    clock.start();
    // Read-only, so that the helpers' loads of one file take no lock
    // (a second load would find the first's and give nothing).
    const beans::PropertyValue list[] = {Prop("Hidden", Any(true)), Prop("ReadOnly", Any(true)),
                                         Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE))};
    const Reference<lang::XComponent> component =
        Reference<frame::XComponentLoader>(office.Desktop(), UNO_QUERY_THROW)
            ->loadComponentFromURL(UrlOfPath(part.Book), OUString("_blank"), 0, Sequence<beans::PropertyValue>(list, 3));
    const Reference<frame::XModel> model(component, UNO_QUERY_THROW);
    struct TClose
    {
        Reference<frame::XModel> Model;
        ~TClose()
        {
            try {
                Reference<util::XCloseable>(Model, UNO_QUERY_THROW)->close(true);
            } catch (const uno::Exception&) {
            }
        }
    } closing{model};
    const qint64 loaded = clock.restart();
    table::CellRangeAddress area = part.Area;
    const Reference<container::XIndexAccess> sheets(Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(),
                                                    UNO_QUERY_THROW);
    const Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(area.Sheet), UNO_QUERY_THROW);
    if (part.Cut) {
        // Only the part's rows stay: a page costs more the more rows
        // lie above it, also outside the print range.
        const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows();
        const Reference<document::XActionLockable> lockable(model, UNO_QUERY_THROW);
        lockable->addActionLock();
        if (const sal_Int32 below = rows->getCount() - area.EndRow - 1; below > 0)
            rows->removeByIndex(area.EndRow + 1, below);
        if (area.StartRow > 0)
            rows->removeByIndex(0, area.StartRow);
        lockable->removeActionLock();
        area.EndRow -= area.StartRow;
        area.StartRow = 0;
    }
    // Rows below the part would be printed in the next part's place.
    const Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
    Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
    if (Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndRow > area.EndRow)
        throw uno::RuntimeException(OUString("the rows of other parts are still there"));
    // A page break above each block after the first, set here in the small
    // sheet by each office for its part (in the whole book they took 19 s
    // at 50,000; a print range per block made the pages' count take minutes).
    const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows();
    const Reference<beans::XPropertySet> props(model, UNO_QUERY_THROW);
    props->setPropertyValue(OUString("IsAdjustHeightEnabled"), Any(false));
    const Reference<document::XActionLockable> lockable(model, UNO_QUERY_THROW);
    lockable->addActionLock();
    for (int k = 1; k < part.Pages; ++k)
        Reference<beans::XPropertySet>(rows->getByIndex(part.Lead + k * part.Height), UNO_QUERY_THROW)
            ->setPropertyValue(OUString("IsStartOfNewPage"), Any(true));
    lockable->removeActionLock();
    if (part.Lead + part.Pages * part.Height - 1 != area.EndRow)
        throw uno::RuntimeException(OUString("the part's rows are not its blocks"));
    Reference<sheet::XPrintAreas>(sheet, UNO_QUERY_THROW)->setPrintAreas(Sequence<table::CellRangeAddress>(&area, 1));
    if (const int pages = PdfPages(model); pages != part.Pages)
        throw uno::RuntimeException(ToU(QStringLiteral("%1 pages where %2 envelopes are").arg(pages).arg(part.Pages)));
    const qint64 cut = clock.restart();
    StorePages(model, 0, part.Pdf);
    if (Trace())
        qDebug("calc: PDF part %d (%d rows): loaded in %lld ms, cut in %lld ms, exported in %lld ms", index,
               area.EndRow + 1, loaded, cut, clock.elapsed());
}

// One helper office: started on its own profile and a pipe of its own;
// once the parts are ready, it exports the next part not yet taken until
// none is left, then ends.
struct THelper
{
    TOffice office;
    std::thread thread;
    std::atomic<bool> ended{false};
};

struct TQueue
{
    const std::vector<TPart>* Parts = nullptr;
    std::atomic<int> Next{0};
    std::atomic<int> Done{0};
    std::atomic<bool> Failed{false};
    std::vector<char> Exported;   // by part; each written by the helper that took it
    std::mutex Mutex;
    std::condition_variable Changed;
    size_t Ended = 0;             // helpers whose thread is done
};

void RunHelperOffice(THelper& helper, const TPdfParts& how, int index, const std::shared_future<bool>& ready, TQueue& queue)
{
    // Not a work thread of the job's: its office is (a child process), and
    // this thread only polls a frozen one's pipe.
    TOfficeOptions options;
    options.PipeName = QStringLiteral("mailwright_%1_pdf_%2").arg(getuid()).arg(QRandomGenerator::global()->generate64(), 0, 16);
    options.ProfileDir = QDir(how.WorkDir).filePath(QStringLiteral("office-%1").arg(index));
    options.Headless = true;
    QElapsedTimer clock;
    clock.start();
    if (!helper.office.Connect({how.Program}, options, [] {}).Ok)
        return;
    if (Trace())
        qDebug("calc: PDF helper %d started in %lld ms", index, clock.elapsed());
    try {
        if (ready.get()) {
            const std::vector<TPart>& parts = *queue.Parts;
            for (int k = queue.Next++; k < int(parts.size()) && !queue.Failed; k = queue.Next++) {
                ExportPart(helper.office, parts[size_t(k)], k);
                queue.Exported[size_t(k)] = 1;
                ++queue.Done;
                if (!parts[size_t(k)].Cut)
                    QFile::remove(parts[size_t(k)].Book);
            }
        }
        helper.office.Terminate();
    } catch (const uno::Exception& e) {
        queue.Failed = true;
        if (Trace())
            qDebug("calc: PDF helper %d: %s", index, qPrintable(Why(e)));
    }
}

void RunHelper(THelper& helper, const TPdfParts& how, int index, std::shared_future<bool> ready, TQueue& queue)
{
    // Nothing may leave a thread: it would end the program.
    try {
        RunHelperOffice(helper, how, index, ready, queue);
    } catch (...) {
        queue.Failed = true;
    }
    // Reaped by this thread: the office is ended with the thread that
    // started it; at once when the PDF is given up.
    helper.office.Reap(queue.Failed ? std::chrono::milliseconds(500) : std::chrono::milliseconds(5000));
    helper.ended = true;
    std::lock_guard lock(queue.Mutex);
    ++queue.Ended;
    queue.Changed.notify_all();
}

// Joins the parts, in order, into a file beside pdf that then replaces it.
bool Join(const QStringList& parts, const QString& pdf)
{
    QTemporaryFile joined(QFileInfo(pdf).absolutePath() + QStringLiteral("/.") + QFileInfo(pdf).completeBaseName()
                          + QStringLiteral("-XXXXXX.pdf"));
    if (!joined.open())
        return false;
    joined.close();
    QProcess unite;
    unite.start(QStringLiteral("pdfunite"), QStringList(parts) << joined.fileName());
    if (!unite.waitForFinished(10 * 60 * 1000) || unite.exitStatus() != QProcess::NormalExit || unite.exitCode() != 0) {
        if (Trace())
            qDebug("calc: pdfunite: %s", unite.readAllStandardError().constData());
        return false;
    }
    // As the office writes its files: what the umask leaves of rw for all.
    const mode_t mask = umask(0);
    umask(mask);
    if (chmod(QFile::encodeName(joined.fileName()).constData(), 0666 & ~mask) != 0)
        return false;
    if (std::rename(QFile::encodeName(joined.fileName()).constData(), QFile::encodeName(pdf).constData()) != 0)
        return false;
    joined.setAutoRemove(false);
    return true;
}

} // namespace

int PdfPages(const Reference<frame::XModel>& model)
{
    return Reference<view::XRenderable>(model, UNO_QUERY_THROW)->getRendererCount(Any(model), {});
}

bool ExportPdfInParts(const Reference<frame::XModel>& model, const TPdfBlocks& blocks, const TPdfParts& how,
                      const QString& pdf)
{
    const int offices = std::min(how.Parts, blocks.Count);
    if (offices < 2 || !QDir().mkpath(how.WorkDir))
        return false;
    QElapsedTimer clock;
    clock.start();
    const QString copy = QDir(how.WorkDir).filePath(QStringLiteral("book.fods"));

    // The helpers start while the copy is stored and cut.
    std::promise<bool> readyPromise;
    const std::shared_future<bool> ready = readyPromise.get_future().share();
    std::vector<TPart> parts;
    TQueue queue;
    queue.Parts = &parts;
    std::vector<std::unique_ptr<THelper>> helpers;
    bool readied = false, ok = false;
    try {
        // Each helper in the list has a thread that ends.
        helpers.reserve(size_t(offices));
        for (int k = 0; k < offices; ++k) {
            helpers.push_back(std::make_unique<THelper>());
            try {
                helpers.back()->thread = std::thread(RunHelper, std::ref(*helpers.back()), std::cref(how), k, ready, std::ref(queue));
            } catch (...) {
                helpers.pop_back();
                throw;
            }
        }
        const beans::PropertyValue list[] = {Prop("FilterName", Any(OUString(FlatFilter))), Prop("Overwrite", Any(true))};
        Reference<frame::XStorable>(model, UNO_QUERY_THROW)->storeToURL(UrlOfPath(copy), Sequence<beans::PropertyValue>(list, 2));
        if (Trace())
            qDebug("calc: PDF in parts: copy stored in %lld ms", clock.elapsed());
        // Parts cut from the copy by rows, each small; else each office
        // loads the whole copy and drops the rows of the other parts.
        const int count = std::max(offices, (blocks.Count + MostBlocksInPart - 1) / MostBlocksInPart);
        const auto part = [&](int n, int k) { return static_cast<int>(static_cast<qint64>(blocks.Count) * k / n); };
        std::vector<int> bounds;
        QStringList books;
        for (int k = 0; k <= count; ++k)
            bounds.push_back(k == 0 ? 0 : blocks.First + part(count, k) * blocks.Height);
        for (int k = 0; k < count; ++k)
            books << QDir(how.WorkDir).filePath(QStringLiteral("part-%1.fods").arg(k));
        const bool split = SplitFlat(copy, blocks.Sheet, bounds, books);
        const int n = split ? count : offices;
        for (int k = 0; k < n; ++k) {
            TPart p;
            const int from = k == 0 ? 0 : blocks.First + part(n, k) * blocks.Height;
            const int to = blocks.First + part(n, k + 1) * blocks.Height;
            p.Book = split ? books[k] : copy;
            p.Cut = !split;
            p.Area = table::CellRangeAddress(static_cast<sal_Int16>(blocks.Sheet), 0, split ? 0 : from, blocks.Columns - 1,
                                             (split ? to - from : to) - 1);
            p.Pages = part(n, k + 1) - part(n, k);
            p.Lead = k == 0 ? blocks.First : 0;
            p.Height = blocks.Height;
            p.Pdf = QDir(how.WorkDir).filePath(QStringLiteral("part-%1.pdf").arg(k));
            parts.push_back(p);
        }
        queue.Exported.assign(parts.size(), 0);
        if (split)
            QFile::remove(copy);
        if (Trace())
            qDebug("calc: PDF in %d parts (%s) ready in %lld ms", n, split ? "cut by rows" : "each from the whole copy",
                   clock.elapsed());
        readied = true;
        readyPromise.set_value(true);
        ok = true;
    } catch (const uno::Exception& e) {
        if (Trace())
            qDebug("calc: PDF in parts: %s", qPrintable(Why(e)));
    } catch (...) {
        // Also no thread, no memory: the book is then exported in one piece.
        if (Trace())
            qDebug("calc: PDF in parts: not made");
    }
    if (!readied)
        readyPromise.set_value(false);
    // A helper that has made no part for long (a frozen office) is given
    // up, and all are once the store is: dropping a bridge releases its thread.
    const auto stall = std::chrono::seconds(120);
    auto progress = std::chrono::steady_clock::now();
    for (int done = queue.Done;;) {
        {
            std::unique_lock lock(queue.Mutex);
            if (queue.Changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return queue.Ended == helpers.size(); }))
                break;
        }
        if (const int now = queue.Done; now != done) {
            done = now;
            progress = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - progress > stall || (how.Cancelled && how.Cancelled())) {
            queue.Failed = true;
            for (const auto& helper : helpers)
                if (!helper->ended)
                    helper->office.Dispose();
            break;
        }
    }
    for (const auto& helper : helpers)
        helper->thread.join();
    QStringList files;
    for (size_t k = 0; k < parts.size(); ++k) {
        ok = ok && queue.Exported[k];
        files << parts[k].Pdf;
    }
    if (Trace())
        qDebug("calc: PDF in %zu parts: all parts in %lld ms", parts.size(), clock.elapsed());
    ok = ok && !queue.Failed && Join(files, pdf);
    if (Trace())
        qDebug("calc: PDF in %zu parts: %s in %lld ms", parts.size(), ok ? "joined" : "failed", clock.elapsed());
    for (const TPart& p : parts) {
        QFile::remove(p.Pdf);
        QFile::remove(p.Book);
    }
    QFile::remove(copy);
    return ok;
}

} // namespace calc
