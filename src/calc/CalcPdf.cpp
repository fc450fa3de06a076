#include "calc/CalcPdf.h"

#include "calc/CalcReasons.h"
#include "calc/CalcWorkbook.h"

#include <com/sun/star/beans/PropertyValue.hpp>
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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cstdio>
#include <future>
#include <memory>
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

// One helper office: started on its own profile (kept for the next export)
// and a pipe of its own; once the copy is stored, it loads it, prints only
// the rows given, exports them and ends.
struct THelper
{
    TOffice office;
    std::thread thread;
    bool ok = false;
};

void RunHelper(THelper& helper, const TPdfParts& how, int index, std::shared_future<bool> copied, const QString& copy,
               table::CellRangeAddress area, const QString& out)
{
    TOfficeOptions options;
    options.PipeName = QStringLiteral("mailwright_%1_pdf_%2").arg(getuid()).arg(QRandomGenerator::global()->generate64(), 0, 16);
    options.ProfileDir = QDir(how.WorkDir).filePath(QStringLiteral("office-%1").arg(index));
    options.Headless = true;
    QElapsedTimer clock;
    clock.start();
    if (!helper.office.Connect({how.Program}, options, [] {}).Ok)
        return;
    const qint64 started = clock.elapsed();
    try {
        if (copied.get()) {
            clock.restart();
            // Read-only, so that the helpers' loads of one file take no lock
            // (a second load would find the first's and give nothing).
            const beans::PropertyValue list[] = {Prop("Hidden", Any(true)), Prop("ReadOnly", Any(true)),
                                                 Prop("MacroExecutionMode", Any(document::MacroExecMode::NEVER_EXECUTE))};
            const Reference<lang::XComponent> component =
                Reference<frame::XComponentLoader>(helper.office.Desktop(), UNO_QUERY_THROW)
                    ->loadComponentFromURL(UrlOfPath(copy), OUString("_blank"), 0, Sequence<beans::PropertyValue>(list, 3));
            const Reference<frame::XModel> model(component, UNO_QUERY_THROW);
            const qint64 loaded = clock.restart();
            // Only the part's rows stay: a page costs more the more rows
            // lie above it, also outside the print range.
            const Reference<container::XIndexAccess> sheets(
                Reference<sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets(), UNO_QUERY_THROW);
            const Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(area.Sheet), UNO_QUERY_THROW);
            const Reference<table::XTableRows> rows = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows();
            const Reference<document::XActionLockable> lockable(model, UNO_QUERY_THROW);
            lockable->addActionLock();
            rows->removeByIndex(area.EndRow + 1, rows->getCount() - area.EndRow - 1);
            rows->removeByIndex(0, area.StartRow);
            lockable->removeActionLock();
            area.EndRow -= area.StartRow;
            area.StartRow = 0;
            // Rows that stayed would be printed in the part's place.
            const Reference<sheet::XSheetCellCursor> cursor = sheet->createCursor();
            Reference<sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
            if (Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress().EndRow > area.EndRow)
                throw uno::RuntimeException(OUString("the rows of other parts are still there"));
            Reference<sheet::XPrintAreas>(sheet, UNO_QUERY_THROW)->setPrintAreas(Sequence<table::CellRangeAddress>(&area, 1));
            const qint64 cut = clock.restart();
            StorePages(model, 0, out);
            helper.ok = true;
            if (Trace())
                qDebug("calc: PDF part %d (%d rows): started in %lld ms, loaded in %lld ms, cut in %lld ms, exported in %lld ms",
                       index, area.EndRow + 1, started, loaded, cut, clock.elapsed());
            Reference<util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
        }
        helper.office.Terminate();
    } catch (const uno::Exception& e) {
        if (Trace())
            qDebug("calc: PDF part %d: %s", index, qPrintable(Why(e)));
    }
    // Reaped by this thread: the office is ended with the thread that started it.
    helper.office.Reap(std::chrono::seconds(5));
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
    const int parts = std::min(how.Parts, blocks.Count);
    if (parts < 2 || !QDir().mkpath(how.WorkDir))
        return false;
    QElapsedTimer clock;
    clock.start();
    const QString copy = QDir(how.WorkDir).filePath(QStringLiteral("book.ods"));
    QStringList files;
    for (int k = 0; k < parts; ++k)
        files << QDir(how.WorkDir).filePath(QStringLiteral("part-%1.pdf").arg(k));
    // The first block of part k.
    const auto first = [&](int k) { return static_cast<int>(static_cast<qint64>(blocks.Count) * k / parts); };

    // The helpers start while the copy is stored.
    std::promise<bool> copiedPromise;
    const std::shared_future<bool> copied = copiedPromise.get_future().share();
    std::vector<std::unique_ptr<THelper>> helpers;
    for (int k = 1; k < parts; ++k) {
        helpers.push_back(std::make_unique<THelper>());
        THelper& helper = *helpers.back();
        const table::CellRangeAddress area(static_cast<sal_Int16>(blocks.Sheet), 0, blocks.First + first(k) * blocks.Height,
                                           blocks.Columns - 1, blocks.First + first(k + 1) * blocks.Height - 1);
        helper.thread = std::thread(RunHelper, std::ref(helper), std::cref(how), k, copied, copy, area, files[k]);
    }
    bool ok = false;
    try {
        const beans::PropertyValue list[] = {Prop("FilterName", Any(OUString("calc8"))), Prop("Overwrite", Any(true))};
        Reference<frame::XStorable>(model, UNO_QUERY_THROW)->storeToURL(UrlOfPath(copy), Sequence<beans::PropertyValue>(list, 2));
        copiedPromise.set_value(true);
        if (Trace())
            qDebug("calc: PDF in %d parts: copy stored in %lld ms", parts, clock.elapsed());
        StorePages(model, first(1), files[0]);
        ok = true;
        if (Trace())
            qDebug("calc: PDF in %d parts: first part in %lld ms", parts, clock.elapsed());
    } catch (const uno::Exception& e) {
        if (Trace())
            qDebug("calc: PDF in parts: %s", qPrintable(Why(e)));
        try {
            copiedPromise.set_value(false);
        } catch (const std::future_error&) {
        }
    }
    // A helper that has not finished well after the first part (a frozen
    // office) is given up: dropping its bridge releases its thread.
    const auto grace = std::chrono::milliseconds(2 * clock.elapsed()) + std::chrono::seconds(60);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<std::future<void>> joins;
    for (auto& helper : helpers)
        joins.push_back(std::async(std::launch::async, [&helper] { helper->thread.join(); }));
    for (size_t k = 0; k < joins.size(); ++k)
        if (joins[k].wait_until(deadline) != std::future_status::ready) {
            helpers[k]->office.Dispose();
            joins[k].wait();
        }
    for (const auto& helper : helpers)
        ok = ok && helper->ok;
    if (Trace())
        qDebug("calc: PDF in %d parts: all parts in %lld ms", parts, clock.elapsed());
    ok = ok && Join(files, pdf);
    if (Trace())
        qDebug("calc: PDF in %d parts: %s in %lld ms", parts, ok ? "joined" : "failed", clock.elapsed());
    for (const QString& file : files)
        QFile::remove(file);
    QFile::remove(copy);
    return ok;
}

} // namespace calc
