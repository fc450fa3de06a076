// The LibreOffice channel against a real Calc: one office per test process,
// with a private profile and pipe, ended by PID at the end.
#include "calc/CalcBatch.h"
#include "calc/CalcBooks.h"
#include "calc/CalcChannel.h"
#include "calc/CalcReasons.h"
#include "calc/CalcFiles.h"
#include "calc/CalcPdf.h"
#include "calc/CalcCommand.h"
#include "calc/CalcWorkbook.h"
#include "excel/Excels.h"
#include "base/Exception.h"
#include "excel/Logclient.h"
#include "Await.h"
#include "ErrorOf.h"
#include "OfficeTools.h"
#include "XlsReader.h"

#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <com/sun/star/util/XProtectable.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <cppuhelper/implbase2.hxx>

#include <csignal>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <optional>
#include <freexl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A flat ODF workbook written as text: rows of cells, each "s:text", "n:number",
// "f2:number" (format 0.00), "d:YYYY-MM-DD" (format DD.MM.YYYY), "b:text" (bold,
// bordered, filled), "m:text" (spans three columns), "r:plain|bold" (mixed
// character formatting), "c:text|note" (with a note), "" (empty); row heights in cm.
struct TRowSpec
{
    double HeightCm = 0;   // 0: automatic
    QStringList Cells;
    int Index = 0;         // 1-based row; 0: after the previous one
};

QString Escape(QString s)
{
    return s.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;")).replace(u'"', QStringLiteral("&quot;"));
}

void WriteTypedFods(const QString& path, const QList<TRowSpec>& rows)
{
    QString body;
    int next = 1;
    QStringList rowStyles;
    for (const TRowSpec& row : rows) {
        const int index = row.Index ? row.Index : next;
        if (index > next)
            body += QStringLiteral("<table:table-row table:number-rows-repeated=\"%1\"><table:table-cell/></table:table-row>\n").arg(index - next);
        QString style;
        if (row.HeightCm > 0) {
            style = QStringLiteral("ro%1").arg(rowStyles.size());
            rowStyles << QStringLiteral("<style:style style:name=\"%1\" style:family=\"table-row\"><style:table-row-properties "
                                        "style:row-height=\"%2cm\" style:use-optimal-row-height=\"false\"/></style:style>")
                             .arg(style)
                             .arg(row.HeightCm);
        }
        body += style.isEmpty() ? QStringLiteral("<table:table-row>") : QStringLiteral("<table:table-row table:style-name=\"%1\">").arg(style);
        for (const QString& cell : row.Cells) {
            const QString kind = cell.section(u':', 0, 0);
            const QString value = Escape(cell.section(u':', 1));
            if (cell.isEmpty())
                body += QStringLiteral("<table:table-cell/>");
            else if (kind == u"s")
                body += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(value);
            else if (kind == u"b")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceB\" office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(value);
            else if (kind == u"m")
                body += QStringLiteral("<table:table-cell table:number-columns-spanned=\"3\" office:value-type=\"string\"><text:p>%1</text:p>"
                                       "</table:table-cell><table:covered-table-cell/><table:covered-table-cell/>").arg(value);
            else if (kind == u"r")
                body += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1<text:span text:style-name=\"T1\">%2"
                                       "</text:span></text:p></table:table-cell>").arg(value.section(u'|', 0, 0), value.section(u'|', 1));
            else if (kind == u"c")
                body += QStringLiteral("<table:table-cell office:value-type=\"string\"><office:annotation><text:p>%2</text:p>"
                                       "</office:annotation><text:p>%1</text:p></table:table-cell>").arg(value.section(u'|', 0, 0), value.section(u'|', 1));
            else if (kind == u"n")
                body += QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(value);
            else if (kind == u"f2")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceN\" office:value-type=\"float\" office:value=\"%1\"/>").arg(value);
            else if (kind == u"d")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceD\" office:value-type=\"date\" office:date-value=\"%1\"/>").arg(value);
            else if (kind == u"@")
                body += QStringLiteral("<table:table-cell table:style-name=\"ceT\"/>");
            else if (kind == u"=")
                body += QStringLiteral("<table:table-cell table:formula=\"of:=%1\" office:value-type=\"float\" office:value=\"0\"/>").arg(value);
        }
        body += QStringLiteral("</table:table-row>\n");
        next = index + 1;
    }
    const QString doc = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-integer-digits="1"/></number:number-style>
<number:date-style style:name="D1"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
<number:text-style style:name="T1"><number:text-content/></number:text-style>
<style:style style:name="ceN" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="ceT" style:family="table-cell" style:data-style-name="T1"/>
<style:style style:name="ceD" style:family="table-cell" style:data-style-name="D1"/>
<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="ceB" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffff00" fo:border="0.06pt solid #000000"/><style:text-properties fo:font-weight="bold" fo:font-size="14pt"/></style:style>
%1
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Лист1"><table:table-column table:number-columns-repeated="8"/>
%2</table:table></office:spreadsheet></office:body></office:document>
)").arg(rowStyles.join(u'\n'), body);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}

// A zip archive of the members as they are (stored, not compressed).
QByteArray StoredZip(const QList<std::pair<QString, QByteArray>>& members)
{
    QByteArray zip, directory;
    const auto u16 = [](QByteArray& out, quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&](QByteArray& out, quint32 v) { u16(out, quint16(v & 0xffff)); u16(out, quint16(v >> 16)); };
    for (const auto& [name, data] : members) {
        const QByteArray file = name.toUtf8();
        const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
        const auto common = [&](QByteArray& out) {
            u16(out, 20), u16(out, 0x0800), u16(out, 0), u16(out, 0), u16(out, 0x21);   // version, UTF-8 names, stored, time, date
            u32(out, crc), u32(out, quint32(data.size())), u32(out, quint32(data.size()));
            u16(out, quint16(file.size())), u16(out, 0);
        };
        const quint32 offset = quint32(zip.size());
        u32(zip, 0x04034b50);
        common(zip);
        zip += file + data;
        u32(directory, 0x02014b50);
        u16(directory, 20);
        common(directory);
        u16(directory, 0), u16(directory, 0), u16(directory, 0), u32(directory, 0), u32(directory, offset);
        directory += file;
    }
    const quint32 start = quint32(zip.size());
    zip += directory;
    u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, quint16(members.size())), u16(zip, quint16(members.size()));
    u32(zip, quint32(directory.size())), u32(zip, start), u16(zip, 0);
    return zip;
}

// An .xlsx workbook of sheets named as given, each with its lower-cased name
// in A1, saved with the sheet named active as the one it opens on.
void WriteSheetsXlsx(const QString& path, const QStringList& names, const QString& active)
{
    QString sheets, rels, types;
    QList<std::pair<QString, QByteArray>> members;
    for (int i = 0; i < names.size(); ++i) {
        sheets += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>").arg(names[i]).arg(i + 1);
        rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                               "Target=\"worksheets/sheet%1.xml\"/>").arg(i + 1);
        types += QStringLiteral("<Override PartName=\"/xl/worksheets/sheet%1.xml\" "
                                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>").arg(i + 1);
        // The active sheet alone has a merged range across row 13, so a
        // template check tells which sheet it looked at.
        members.append({QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1),
                        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                       "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>%1</t></is></c></row></sheetData>%2</worksheet>")
                            .arg(names[i].toLower(), names[i] == active ? QStringLiteral("<mergeCells count=\"1\"><mergeCell ref=\"D12:D15\"/></mergeCells>") : QString())
                            .toUtf8()});
    }
    members.prepend({QStringLiteral("xl/_rels/workbook.xml.rels"),
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1</Relationships>")
                         .arg(rels).toUtf8()});
    members.prepend({QStringLiteral("xl/workbook.xml"),
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><bookViews><workbookView activeTab=\"%1\"/></bookViews>"
                                    "<sheets>%2</sheets></workbook>").arg(names.indexOf(active)).arg(sheets).toUtf8()});
    members.prepend({QStringLiteral("_rels/.rels"),
                     QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")});
    members.prepend({QStringLiteral("[Content_Types].xml"),
                     QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                                    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>%1</Types>")
                         .arg(types).toUtf8()});
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(StoredZip(members));
}

// The sheet a workbook file opens on, read from the file itself: .xlsx and
// .ods from their XML, .xls from its WINDOW1 record; the first when they
// name none.
QString SavedActiveSheet(const QString& path, const QStringList& names)
{
    const QString ext = QFileInfo(path).suffix();
    if (ext == u"xlsx") {
        const QString book = QString::fromUtf8(TXlsxReader::ZipMember(path, QStringLiteral("xl/workbook.xml")));
        const qsizetype at = book.indexOf(QStringLiteral("activeTab=\""));
        return names.value(at < 0 ? 0 : book.mid(at + 11).section(u'"', 0, 0).toInt());
    }
    if (ext == u"ods") {
        const QString settings = QString::fromUtf8(TXlsxReader::ZipMember(path, QStringLiteral("settings.xml")));
        const qsizetype at = settings.indexOf(QStringLiteral("config:name=\"ActiveTable\" config:type=\"string\">"));
        return at < 0 ? names.value(0) : settings.mid(at).section(u'>', 1, 1).section(u'<', 0, 0);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(QByteArray("\x3d\x00\x12\x00", 4));   // WINDOW1, 18 bytes; its itabCur at 10
    if (at < 0 || at + 16 > bytes.size())
        return names.value(0);
    return names.value(static_cast<uchar>(bytes[at + 14]) | static_cast<uchar>(bytes[at + 15]) << 8);
}

// Whether the sheet named of a workbook file holds the number in a cell.
bool SheetHolds(const QString& path, const QStringList& names, const QString& sheet, const QString& number)
{
    const QString ext = QFileInfo(path).suffix();
    const int index = static_cast<int>(names.indexOf(sheet));
    if (ext == u"xls") {
        TXlsReader reader(path, index);
        for (int r = 1; r <= reader.RowCount(); ++r)
            for (int c = 1; c <= reader.ColumnCount(); ++c)
                if (reader.Text(r, c) == number)
                    return true;
        return false;
    }
    if (ext == u"xlsx")
        return TXlsxReader::ZipMember(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(index + 1))
            .contains(QStringLiteral("<v>%1</v>").arg(number).toUtf8());
    const QString content = QString::fromUtf8(TXlsxReader::ZipMember(path, QStringLiteral("content.xml")));
    for (const QString& table : content.split(QStringLiteral("<table:table ")))
        if (table.startsWith(QStringLiteral("table:name=\"%1\"").arg(sheet)))
            return table.contains(QStringLiteral("office:value=\"%1\"").arg(number));
    return false;
}

// Rows 1..count: a number in column A; in column C a label in odd rows, a
// formula in row 5, formatted text in row 7 and a note in row 9.
QList<TRowSpec> RowsWithContent(int count)
{
    QList<TRowSpec> rows;
    for (int r = 1; r <= count; ++r)
        rows << TRowSpec{0, {QStringLiteral("n:%1").arg(r), {},
                             r == 5   ? QStringLiteral("=:[.A5]*2")
                             : r == 7 ? QStringLiteral("r:plain |bold")
                             : r == 9 ? QStringLiteral("c:noted|заметка")
                             : r % 2  ? QStringLiteral("s:label%1").arg(r)
                                      : QString()}};
    return rows;
}


// A cell of an .xls file read by FreeXL: "n:<number>", "t:<text>", "" when empty.
QString XlsCell(const QString& path, int row, int column)
{
    const void* handle = nullptr;
    if (freexl_open(path.toLocal8Bit().constData(), &handle) != FREEXL_OK)
        return QStringLiteral("<cannot open>");
    freexl_select_active_worksheet(handle, 0);
    FreeXL_CellValue value;
    QString result;
    if (freexl_get_cell_value(handle, row - 1, column - 1, &value) == FREEXL_OK) {
        switch (value.type) {
        case FREEXL_CELL_INT: result = QStringLiteral("n:%1").arg(value.value.int_value); break;
        case FREEXL_CELL_DOUBLE: result = QStringLiteral("n:%1").arg(value.value.double_value); break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: result = QStringLiteral("t:") + QString::fromUtf8(value.value.text_value); break;
        default: break;
        }
    }
    freexl_close(handle);
    return result;
}

// Row heights (by style) and merged cells of a flat ODF sheet as LibreOffice wrote it.
struct TFlatSheet
{
    QList<QString> RowHeights;   // 1-based rows; index 0 unused
    QSet<QString> Merged;        // "R5C2" of the merged ranges' first cells
};

TFlatSheet ReadFlat(const QString& path)
{
    QFile file(path);
    TFlatSheet sheet;
    if (!file.open(QIODevice::ReadOnly))
        return sheet;
    QXmlStreamReader xml(&file);
    QHash<QString, QString> heights;
    QString style;
    int row = 0, column = 0;
    sheet.RowHeights << QString();
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == u"style" && a.value(QLatin1String("style:family")) == u"table-row")
            style = a.value(QLatin1String("style:name")).toString();
        else if (xml.name() == u"table-row-properties")
            heights[style] = a.value(QLatin1String("style:row-height")).toString();
        else if (xml.name() == u"table-row") {
            const int repeat = std::max(1, a.value(QLatin1String("table:number-rows-repeated")).toInt());
            for (int k = 0; k < repeat && row < 2000; ++k)
                sheet.RowHeights << heights.value(a.value(QLatin1String("table:style-name")).toString());
            row += repeat;
            column = 0;
        } else if (xml.name() == u"table-cell" || xml.name() == u"covered-table-cell") {
            if (a.hasAttribute(QLatin1String("table:number-columns-spanned")))
                sheet.Merged << QStringLiteral("R%1C%2").arg(row).arg(column + 1);
            column += std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
        }
    }
    return sheet;
}

// Whether an open document is the workbook of path: loaded from it, or the
// working copy the channel keeps for that output.
bool Holds(const com::sun::star::uno::Reference<com::sun::star::frame::XModel>& model, const QString& path)
{
    const QString file = calc::PathOfUrl(model->getURL());
    return file == path || calc::WorkingCopyOf(file, path);
}

// Calls act with the workbook of path open in the office, reached over a
// bridge of its own; false when there is no office or no such workbook. The
// helpers below run it in a process of their own (see main): a second bridge
// from the process that holds the channel's does not come up.
bool WithWorkbook(const QString& pipeName, const QString& profileDir, const QString& path,
                  const std::function<void(const com::sun::star::uno::Reference<com::sun::star::frame::XModel>&)>& act)
{
    using namespace com::sun::star;
    calc::TOffice office;
    calc::TOfficeOptions options;
    options.PipeName = pipeName;
    options.ProfileDir = profileDir;
    if (!office.Connect({}, options, {}).Ok)
        return false;
    const auto components = office.Desktop()->getComponents()->createEnumeration();
    while (components->hasMoreElements()) {
        const uno::Reference<frame::XModel> model(components->nextElement(), uno::UNO_QUERY);
        if (model.is() && Holds(model, path)) {
            act(model);
            return true;
        }
    }
    return false;
}

// Closes an open workbook in the office, as its user would (WithWorkbook).
bool CloseWorkbook(const QString& pipeName, const QString& profileDir, const QString& path)
{
    using namespace com::sun::star;
    return WithWorkbook(pipeName, profileDir, path, [](const uno::Reference<frame::XModel>& model) {
        uno::Reference<util::XCloseable>(model, uno::UNO_QUERY_THROW)->close(true);
    });
}

// The link over the test's channel, which the test keeps.
class TBorrowedChannel : public TChannel
{
public:
    explicit TBorrowedChannel(TChannel& channel) : channel_(channel) {}
    bool Connected() const override { return channel_.Connected(); }
    TAnswer<TLaunch> Connect(const QString& exeName) override { return channel_.Connect(exeName); }
    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) override
    {
        return channel_.Execute(command, awaitCompletion);
    }
    TAnswer<TStatus> Status() override { return channel_.Status(); }
    TAnswer<TCellAnswer> Cell(int row, int column) override { return channel_.Cell(row, column); }
    void EndOperation() override { channel_.EndOperation(); }

private:
    TChannel& channel_;
};

// An office of other settings (with windows, drawn off screen; or slow to
// flush) stands in for a test's channel until the end of the test, and is
// ended then: one with windows would stay, as a user's office does.
struct TOtherOffice
{
    std::unique_ptr<TCalcChannel>& channel;
    std::unique_ptr<TCalcChannel> headless;
    TCalcSettings settings;
    ~TOtherOffice()
    {
        const qint64 pid = channel ? channel->Pid() : 0;
        channel = std::move(headless);
        if (pid > 0)
            EndProcess(pid);
        RemoveOfficePipes(settings.PipeName, settings.ProfileDir);
        QDir(settings.ProfileDir).removeRecursively();
    }
};

// Whether undo is on in an open workbook (list: whether its undo list holds
// anything), asked over a bridge of its own (in a process of its own, as
// CloseWorkbook): exit code 0 yes, 1 no, 2 no such workbook or no office.
int UndoOfWorkbook(const QString& pipeName, const QString& profileDir, const QString& path, bool list = false)
{
    using namespace com::sun::star;
    bool yes = false;
    if (!WithWorkbook(pipeName, profileDir, path, [&](const uno::Reference<frame::XModel>& model) {
            yes = list ? uno::Reference<document::XUndoManagerSupplier>(model, uno::UNO_QUERY_THROW)->getUndoManager()->isUndoPossible()
                       : uno::Reference<beans::XPropertySet>(model, uno::UNO_QUERY_THROW)
                             ->getPropertyValue(calc::ToU(QStringLiteral("IsUndoEnabled")))
                             .get<bool>();
        }))
        return 2;
    return yes ? 0 : 1;
}

// Changes a workbook open in the office, as its user would, over a bridge of
// its own (in a process of its own, as CloseWorkbook): "R2C1=text" enters a
// text into that cell of the active sheet, "height:R2=1200" sets that row's
// height (1/100 mm), "protect" protects that sheet.
bool ChangeWorkbook(const QString& pipeName, const QString& profileDir, const QString& path, const QString& change)
{
    using namespace com::sun::star;
    return WithWorkbook(pipeName, profileDir, path, [&](const uno::Reference<frame::XModel>& model) {
        const QString what = change.section(u'=', 0, 0), value = change.section(u'=', 1);
        const uno::Reference<sheet::XSpreadsheet> sheet(
            uno::Reference<sheet::XSpreadsheetView>(model->getCurrentController(), uno::UNO_QUERY_THROW)->getActiveSheet());
        if (change == u"protect") {
            uno::Reference<util::XProtectable>(sheet, uno::UNO_QUERY_THROW)->protect(rtl::OUString());
            return;
        }
        if (what.startsWith(u"height:R")) {
            const auto rows = uno::Reference<table::XColumnRowRange>(sheet, uno::UNO_QUERY_THROW)->getRows();
            uno::Reference<beans::XPropertySet>(rows->getByIndex(what.mid(8).toInt() - 1), uno::UNO_QUERY_THROW)
                ->setPropertyValue(calc::ToU(QStringLiteral("Height")), uno::Any(sal_Int32(value.toInt())));
            return;
        }
        const int row = what.section(u'C', 0, 0).mid(1).toInt(), column = what.section(u'C', 1).toInt();
        uno::Reference<text::XText>(sheet->getCellByPosition(column - 1, row - 1), uno::UNO_QUERY_THROW)->setString(calc::ToU(value));
    });
}

// Prints a workbook open in the office as it is there to pdf, over a bridge
// of its own (in a process of its own, as CloseWorkbook).
bool PrintWorkbook(const QString& pipeName, const QString& profileDir, const QString& path, const QString& pdf)
{
    using namespace com::sun::star;
    return WithWorkbook(pipeName, profileDir, path, [&](const uno::Reference<frame::XModel>& model) {
        beans::PropertyValue filter;
        filter.Name = calc::ToU(QStringLiteral("FilterName"));
        filter.Value <<= calc::ToU(QStringLiteral("calc_pdf_Export"));
        uno::Reference<frame::XStorable>(model, uno::UNO_QUERY_THROW)
            ->storeToURL(calc::UrlOfPath(pdf), uno::Sequence<beans::PropertyValue>(&filter, 1));
    });
}

bool Alive(qint64 pid)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

// A book whose store throws what it is given (any exception, UNO or not),
// without an office.
class TThrowingBook : public cppu::WeakImplHelper2<com::sun::star::frame::XModel, com::sun::star::frame::XStorable>
{
public:
    explicit TThrowingBook(std::function<void()> fail) : fail_(std::move(fail)) {}

    using TArgs = com::sun::star::uno::Sequence<com::sun::star::beans::PropertyValue>;
    using TController = com::sun::star::uno::Reference<com::sun::star::frame::XController>;
    void SAL_CALL storeToURL(const rtl::OUString&, const TArgs&) override { fail_(); }
    void SAL_CALL storeAsURL(const rtl::OUString&, const TArgs&) override { fail_(); }
    void SAL_CALL store() override { fail_(); }
    sal_Bool SAL_CALL hasLocation() override { return false; }
    rtl::OUString SAL_CALL getLocation() override { return {}; }
    sal_Bool SAL_CALL isReadonly() override { return false; }
    sal_Bool SAL_CALL attachResource(const rtl::OUString&, const TArgs&) override { return false; }
    rtl::OUString SAL_CALL getURL() override { return {}; }
    TArgs SAL_CALL getArgs() override { return {}; }
    void SAL_CALL connectController(const TController&) override {}
    void SAL_CALL disconnectController(const TController&) override {}
    void SAL_CALL lockControllers() override {}
    void SAL_CALL unlockControllers() override {}
    sal_Bool SAL_CALL hasControllersLocked() override { return false; }
    TController SAL_CALL getCurrentController() override { return {}; }
    void SAL_CALL setCurrentController(const TController&) override {}
    com::sun::star::uno::Reference<com::sun::star::uno::XInterface> SAL_CALL getCurrentSelection() override { return {}; }
    void SAL_CALL dispose() override {}
    void SAL_CALL addEventListener(const com::sun::star::uno::Reference<com::sun::star::lang::XEventListener>&) override {}
    void SAL_CALL removeEventListener(const com::sun::star::uno::Reference<com::sun::star::lang::XEventListener>&) override {}

private:
    std::function<void()> fail_;
};

// A book the office cannot work on for want of memory: asking it for its
// sheets throws std::bad_alloc.
class TBookWithoutMemory : public TThrowingBook
{
public:
    TBookWithoutMemory() : TThrowingBook([] { throw std::bad_alloc(); }) {}
    com::sun::star::uno::Any SAL_CALL queryInterface(const com::sun::star::uno::Type& type) override
    {
        if (type == cppu::UnoType<com::sun::star::sheet::XSpreadsheetDocument>::get())
            throw std::bad_alloc();
        return TThrowingBook::queryInterface(type);
    }
};

} // namespace

class TestCalc : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QTemporaryDir profile_;
    TCalcSettings settings_;
    std::unique_ptr<TCalcChannel> channel_;
    // An office with windows (drawn off screen), started when a test needs it.
    TCalcSettings windowedSettings_;
    std::unique_ptr<TCalcChannel> windowed_;
    TCalcChannel& Windowed()
    {
        if (!windowed_) {
            windowedSettings_ = settings_;
            windowedSettings_.Headless = false;
            windowedSettings_.PipeName += QStringLiteral("_shown");
            windowedSettings_.ProfileDir += QStringLiteral("_shown");
            const QByteArray plugin = qgetenv("SAL_USE_VCLPLUGIN");
            qputenv("SAL_USE_VCLPLUGIN", "svp");
            windowed_ = std::make_unique<TCalcChannel>(windowedSettings_);
            const auto launch = Await(windowed_->Connect(QStringLiteral("Excel")), 90s);
            if (plugin.isNull())
                qunsetenv("SAL_USE_VCLPLUGIN");
            else
                qputenv("SAL_USE_VCLPLUGIN", plugin);
            if (!launch || !launch->Ok)
                qWarning("the office with windows did not start");
        }
        return *windowed_;
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Closes the workbook in the office meanwhile, so what the channel
    // deferred is not carried out first: requests keep coming until then.
    bool CloseInOffice(const QString& path) const
    {
        QProcess closer;
        closer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--close-in-office"), settings_.PipeName, settings_.ProfileDir, path});
        while (!closer.waitForFinished(5))
            if (closer.state() == QProcess::NotRunning || !Await(channel_->Status()))
                return false;
        return closer.exitStatus() == QProcess::NormalExit && closer.exitCode() == 0;
    }

    // Hands a command over and waits for the status after it.
    TStatus Run(const QString& command)
    {
        const auto take = Await(channel_->Execute(command, false));
        if (!take || !take->Taken)
            return TStatus{QStringLiteral("refused"), command, take ? take->Reason : QString()};
        const auto status = Await(channel_->Status());
        return status ? *status : TStatus{QStringLiteral("no answer"), {}, {}};
    }
    // A SAVE.AS names the book's file, which the next SAVE writes.
    bool Stored(const QString& path) { return Ok(SaveAs(path)) && Ok(QStringLiteral("[SAVE()]")); }

    bool Ok(const QString& command)
    {
        const TStatus s = Run(command);
        if (!s.Ready() || !s.FailedCommand.isEmpty()) {
            qWarning() << command << s.Text << s.Reason;
            return false;
        }
        return true;
    }
    QString Text(int row, int column)
    {
        const auto a = Await(channel_->Cell(row, column));
        if (!a)
            return QStringLiteral("<no answer>");
        if (a->kind != TCellAnswer::Value)
            return QStringLiteral("<kind %1>").arg(a->kind);
        return a->Text;
    }
    // Writes rows first..last of rows made by RowsWithContent: "b<row>" into
    // column B, and <row>00 into column C of even rows, beside the content.
    bool WriteBesideContent(int first, int last)
    {
        for (int r = first; r <= last; ++r)
            if (!Ok(Formula(QStringLiteral("b%1").arg(r), r, 2)) || (r % 2 == 0 && !Ok(Formula(QString::number(r * 100), r, 3))))
                return false;
        return true;
    }
    static QString Open(const QString& path) { return QStringLiteral("[OPEN(\"%1\")]").arg(QString(path).replace(u'"', QStringLiteral("\"\""))); }
    static QString Activate(const QString& name) { return QStringLiteral("[ACTIVATE(\"%1\")]").arg(QString(name).replace(u'"', QStringLiteral("\"\""))); }
    static QString SaveAs(const QString& path)
    {
        return QStringLiteral("[SAVE.AS(\"%1\";1;\"\";FALSE;\"\";FALSE)]").arg(QString(path).replace(u'"', QStringLiteral("\"\"")));
    }
    static QString Formula(const QString& text, int row, int column)
    {
        return QStringLiteral("[FORMULA(\"%1\";\"R%2C%3\")]").arg(QString(text).replace(u'"', QStringLiteral("\"\""))).arg(row).arg(column);
    }

    // Starts an office of other settings for this test's channel (other
    // stays empty when that fails).
    void StartOther(std::optional<TOtherOffice>& other, const QString& suffix, bool headless,
                    std::chrono::milliseconds idleFlush)
    {
        other.emplace(channel_, std::move(channel_), settings_);
        other->settings.Headless = headless;
        other->settings.IdleFlush = idleFlush;
        other->settings.PipeName += suffix;
        other->settings.ProfileDir += suffix;
        const QByteArray plugin = qgetenv("SAL_USE_VCLPLUGIN");
        if (!headless)
            qputenv("SAL_USE_VCLPLUGIN", "svp");
        channel_ = std::make_unique<TCalcChannel>(other->settings);
        const auto launch = Await(channel_->Connect(QStringLiteral("Excel")), 90s);
        if (plugin.isNull())
            qunsetenv("SAL_USE_VCLPLUGIN");
        else
            qputenv("SAL_USE_VCLPLUGIN", plugin);
        if (!launch || !launch->Ok)
            other.reset();
    }
    // Starts an office with windows for this test's channel.
    void StartWindowed(std::optional<TOtherOffice>& windowed)
    {
        StartOther(windowed, QStringLiteral("_windows"), false, settings_.IdleFlush);
    }
    // A form of 13 rows (texts b1..b13) stored as out, its block pasted
    // below itself until there are blocks of them (the pastes deferred).
    bool PastedBlocks(const QString& form, const QString& out, int blocks)
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:b%1").arg(r)}};
        WriteTypedFods(Path(form), rows);
        if (!Ok(Open(Path(form))) || !Ok(SaveAs(out)))
            return false;
        for (int k = 1; k < blocks; ++k)
            if (!Await(channel_->Execute(QStringLiteral("[COPY(\"R1:R13\")]"), false))
                || !Await(channel_->Execute(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k), false)))
                return false;
        return true;
    }
    // Whether undo is on in the workbook (list: whether there is anything to
    // undo), asked from another process (UndoOfWorkbook).
    std::optional<bool> UndoOn(const QString& path, bool list = false) const
    {
        QProcess asker;
        asker.start(QCoreApplication::applicationFilePath(),
                    {list ? QStringLiteral("--undo-list-in-office") : QStringLiteral("--undo-in-office"), settings_.PipeName,
                     settings_.ProfileDir, path});
        if (!asker.waitForFinished(60000) || asker.exitStatus() != QProcess::NormalExit || asker.exitCode() > 1)
            return {};
        return asker.exitCode() == 0;
    }
    // Changes the workbook in the office meanwhile, as its user would (ChangeWorkbook).
    bool ChangeInOffice(const QString& path, const QString& change) const
    {
        QProcess changer;
        changer.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--change-in-office"), channel_->Settings().PipeName, channel_->Settings().ProfileDir, path, change});
        return changer.waitForFinished(30000) && changer.exitStatus() == QProcess::NormalExit && changer.exitCode() == 0;
    }

    void Start()
    {
        channel_ = std::make_unique<TCalcChannel>(settings_);
        const auto launch = Await(channel_->Connect(QStringLiteral("Excel")), 90s);
        QVERIFY(launch && launch->Ok);
        QVERIFY(channel_->Connected());
        QVERIFY(Alive(channel_->Pid()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid() && profile_.isValid());
        settings_.Headless = true;
        // Long enough that a test can act in the office before deferred work is carried out.
        settings_.IdleFlush = 200ms;
        settings_.ProfileDir = profile_.path();
        settings_.PipeName = QStringLiteral("mwtest_%1_%2").arg(getpid()).arg(QRandomGenerator::global()->generate());
        Start();
    }

    void cleanupTestCase()
    {
        // An office with windows stays when its channel ends, as a user's does.
        if (windowed_) {
            const qint64 shown = windowed_->Pid();
            windowed_.reset();
            if (shown > 0)
                EndProcess(shown);
            RemoveOfficePipes(windowedSettings_.PipeName, windowedSettings_.ProfileDir);
            QDir(windowedSettings_.ProfileDir).removeRecursively();
        }
        const qint64 pid = channel_ ? channel_->Pid() : 0;
        channel_.reset();
        QVERIFY(!Alive(pid));
    }

    void noActiveBook()
    {
        const auto a = Await(channel_->Cell(1, 1));
        QVERIFY(a);
        QCOMPARE(a->kind, TCellAnswer::NoTable);
        const TStatus s = Run(QStringLiteral("[SELECT(\"R1C1\")]"));
        QCOMPARE(s.FailedCommand, QStringLiteral("[SELECT(\"R1C1\")]"));
        QVERIFY(!s.Reason.isEmpty());
        // Reported once.
        QVERIFY(Await(channel_->Status())->FailedCommand.isEmpty());
    }

    // A request queued just before the office was lost runs after the
    // books were forgotten: each command is refused, none touches the gone
    // office.
    void commandsAfterTheOfficeIsGone()
    {
        calc::TBooks books(true);
        for (const QString& text : {QStringLiteral("[ACTIVATE(\"Адреса.xls\")]"),
                                    QStringLiteral("[OPEN(\"/tmp/none.xls\")]"),
                                    QStringLiteral("[SELECT(\"R1C1\")]"), QStringLiteral("[SAVE()]"),
                                    QStringLiteral("[FORMULA(\"x\";\"R1C1\")]"), QStringLiteral("[EDIT.DELETE(3)]")}) {
            const TParsedCommand parsed = ParseBookCommand(text);
            QVERIFY2(parsed.Command, qPrintable(text));
            const calc::TOutcome outcome = books.Run(*parsed.Command, text);
            QCOMPARE(outcome.Command, text);
            QCOMPARE(outcome.Reason, calc::NotConnectedReason());
        }
    }

    // A PDF in parts whose book cannot be stored as the flat copy, for a
    // reason of the office's or another (no memory, no thread): no PDF,
    // nothing of the parts left, every helper ended; the caller then
    // exports the book in one piece.
    void pdfInPartsWhenTheCopyFails_data()
    {
        QTest::addColumn<bool>("uno");
        QTest::newRow("office's exception") << true;
        QTest::newRow("other exception") << false;
    }
    void pdfInPartsWhenTheCopyFails()
    {
        QFETCH(bool, uno);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const com::sun::star::uno::Reference<com::sun::star::frame::XModel> book(new TThrowingBook([uno] {
            if (uno)
                throw com::sun::star::io::IOException(rtl::OUString("disk full"));
            throw std::bad_alloc();
        }));
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        const calc::TPdfParts how{dir.filePath(QStringLiteral("no-office/soffice.bin")), dir.filePath(QStringLiteral("parts")), 3, {}};
        QVERIFY(!calc::ExportPdfInParts(book, {0, 6, 0, 13, 40}, how, pdf));
        QVERIFY(!QFileInfo::exists(pdf));
        const QStringList left = QDir(how.WorkDir).entryList({QStringLiteral("*.fods"), QStringLiteral("*.pdf")}, QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    // A batch that fails for want of memory is refused with its first
    // command, where the exception left the batch: a status then said it
    // was carried out, a command run on the worker ended the program.
    void batchWithoutMemory()
    {
        calc::TBook book;
        book.model = new TBookWithoutMemory;
        book.writes[{4, 1}] = calc::TWrite{false, 0, QStringLiteral("x"), {}};
        book.writes[{5, 1}] = calc::TWrite{false, 0, QStringLiteral("y"), {}};
        calc::TOutcome outcome;
        try {
            outcome = calc::Flush(book);
        } catch (const std::exception&) {
            QFAIL("the exception left the batch");
        }
        QCOMPARE(outcome.Command, Formula(QStringLiteral("x"), 5, 2));
        QCOMPARE(outcome.Reason, calc::CannotCarryOutReason());
        QVERIFY(!book.Deferred());
    }

    void openAndRead_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::newRow("headless") << false;
        // With windows every read follows an activation, as the job's do.
        QTest::newRow("windows") << true;
    }

    // With windows the rows read ahead stay until the user changes the book:
    // each read after an activation sees the book as it is then, also after
    // a second change (the book is already modified then).
    void changesWithWindows()
    {
        const QStringList changes{"R2C1=первое", {}, "R2C1=второе"};   // one per step ("": none)
        const QStringList expected{"первое", "первое", "второе"};      // R2C1 after each step's activation
        const QString path = Path(QStringLiteral("правки.fods"));
        QList<TRowSpec> rows;
        for (int r = 1; r <= 40; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:r%1").arg(r)}};
        WriteTypedFods(path, rows);
        std::optional<TOtherOffice> windowed;
        StartWindowed(windowed);
        QVERIFY(windowed);
        const QString name = BookNameOf(path);
        QVERIFY(Ok(Open(path)));
        QCOMPARE(Text(1, 1), QStringLiteral("r1"));   // and the rows after it, read ahead
        for (int k = 0; k < changes.size(); ++k) {
            if (!changes[k].isEmpty())
                QVERIFY(ChangeInOffice(path, changes[k]));
            QVERIFY(Ok(Activate(name)));
            QCOMPARE(Text(2, 1), expected[k]);
        }
    }

    void openAndRead()
    {
        QFETCH(bool, windows);
        std::optional<TOtherOffice> windowed;
        if (windows)
            StartWindowed(windowed);
        QVERIFY(!windows || windowed);
        const QString name = windows ? QStringLiteral("окна") : QStringLiteral("book");
        const auto Text = [&](int row, int column) {
            if (windows && !Ok(Activate(name)))
                return QStringLiteral("<not activated>");
            return this->Text(row, column);
        };
        WriteTypedFods(Path(name + QStringLiteral(".fods")),
                  {{0, {QStringLiteral("s:Имя"), QStringLiteral("f2:12.5"), QStringLiteral("d:2024-03-15"), QStringLiteral("n:101000"), {},
                        QStringLiteral("s:x\"y"), QStringLiteral("n:-5"), QStringLiteral("n:12.5")}},
                   {0, {QStringLiteral("n:999999999999"), QStringLiteral("n:0"), QStringLiteral("=:1/0"), QStringLiteral("=:NA()")}}});
        QVERIFY(Ok(Open(Path(name + QStringLiteral(".fods")))));
        QCOMPARE(Text(1, 1), QStringLiteral("Имя"));
        QCOMPARE(Text(1, 2), QStringLiteral("12.50"));
        QCOMPARE(Text(1, 3), QStringLiteral("15.03.2024"));
        QCOMPARE(Text(1, 4), QStringLiteral("101000"));
        QCOMPARE(Text(1, 5), QString());
        QCOMPARE(Text(1, 6), QStringLiteral("x\"y"));
        QCOMPARE(Text(1, 7), QStringLiteral("-5"));
        QCOMPARE(Text(1, 8), QStringLiteral("12.5"));
        QCOMPARE(Text(2, 1), QStringLiteral("999999999999"));
        QCOMPARE(Text(2, 2), QStringLiteral("0"));
        // Error values as the cells show them, not as nothing.
        QCOMPARE(Text(2, 3), QStringLiteral("#DIV/0!"));
        QCOMPARE(Text(2, 4), QStringLiteral("#N/A"));
        QCOMPARE(Text(1, 100), QString());
        QCOMPARE(Text(3, 1), QString());
        QCOMPARE(Text(0, 1), QStringLiteral("<kind 1>"));
        QCOMPARE(Text(1, -1), QStringLiteral("<kind 1>"));
        QCOMPARE(Text(1048577, 1), QStringLiteral("<kind 1>"));
    }

    // The sheet worked on is the one a workbook opens on (the one saved as
    // active), whatever its place, its file's format, and with or without
    // windows: for reading addresses and for writing envelopes.
    void activeSheet_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("envelopeFirst");
        QTest::addColumn<bool>("windows");
        for (const bool windows : {false, true})
            for (const char* format : {"xls", "xlsx", "ods"})
                for (const bool first : {false, true})
                    QTest::addRow("%s, %s sheet%s", format, first ? "first" : "second", windows ? ", windows" : "")
                        << QString::fromLatin1(format) << first << windows;
    }

    void activeSheet()
    {
        QFETCH(QString, format);
        QFETCH(bool, envelopeFirst);
        QFETCH(bool, windows);
        const QString envelope = QStringLiteral("Конверт");
        const QStringList names = envelopeFirst ? QStringList{envelope, QStringLiteral("Заметки")}
                                                : QStringList{QStringLiteral("Заметки"), envelope};
        // An office with windows stores the sheet its view shows as the one
        // to open on: the workbooks are made there (and checked in the files).
        const QString order = envelopeFirst ? QStringLiteral("first") : QStringLiteral("second");
        const QString made = Path(QStringLiteral("sheets-%1.%2").arg(order, format));
        if (!QFile::exists(made)) {
            const QString written = Path(QStringLiteral("sheets-%1.xlsx").arg(order));
            WriteSheetsXlsx(written, names, envelope);
            TCalcChannel& office = Windowed();
            QStringList commands{Open(written)};
            for (const char* ext : {"xls", "ods"})
                commands << SaveAs(Path(QStringLiteral("sheets-%1.%2").arg(order, QLatin1String(ext)))) << QStringLiteral("[SAVE()]");
            for (const QString& command : commands) {
                const auto take = Await(office.Execute(command, true));
                QVERIFY2(take && take->Taken, qPrintable(command + u' ' + (take ? take->Reason : QString())));
            }
        }
        QCOMPARE(SavedActiveSheet(made, names), envelope);
        const QString tag = QStringLiteral("%1-%2-%3").arg(order, format, windows ? QStringLiteral("w") : QStringLiteral("h"));
        const QString book = Path(QStringLiteral("book-%1.%2").arg(tag, format));
        QVERIFY(QFile::copy(made, book));
        // The rest goes to the office with windows in those rows.
        if (windows)
            std::swap(channel_, windowed_);
        const auto back = qScopeGuard([&] {
            if (windows)
                std::swap(channel_, windowed_);
        });
        QVERIFY(Ok(Open(book)));
        QCOMPARE(Text(1, 1), QStringLiteral("конверт"));
        // The template's check and preview look at that sheet too (the
        // other one has no merged range across row 13).
        const auto shape = Await(channel_->ViewEnvelope(book, {}, false));
        QVERIFY(shape);
        QVERIFY2(shape->Refused && shape->Reason.contains(QStringLiteral("D12:D15")), qPrintable(shape->Reason));
        const QString out = Path(QStringLiteral("out-%1.%2").arg(tag, format));
        QVERIFY(Ok(SaveAs(out)));
        QVERIFY(Ok(Formula(QStringLiteral("424242"), 2, 2)));
        QCOMPARE(Text(1, 1), QStringLiteral("конверт"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QVERIFY(SheetHolds(out, names, envelope, QStringLiteral("424242")));
        QVERIFY(!SheetHolds(out, names, QStringLiteral("Заметки"), QStringLiteral("424242")));
        // Opened again, the output shows the envelopes (a hidden book's
        // store records no sheet to open on in .xlsx and .ods).
        if (windows || format == u"xls")
            QCOMPARE(SavedActiveSheet(out, names), envelope);
    }

    void entry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");   // in the .xls: n: number, t: text
        QTest::newRow("postcode") << "101000" << "101000" << "n:101000";
        QTest::newRow("negative") << "-5" << "-5" << "n:-5";
        QTest::newRow("fraction") << "12.5" << "12.5" << "n:12.5";
        QTest::newRow("leading zeros") << "007" << "007" << "t:007";
        QTest::newRow("blank first") << " 5" << " 5" << "t: 5";
        QTest::newRow("exponent") << "1e3" << "1e3" << "t:1e3";
        QTest::newRow("comma") << "12,5" << "12,5" << "t:12,5";
        QTest::newRow("trailing zero") << "12.50" << "12.50" << "t:12.50";
        QTest::newRow("plus") << "+5" << "+5" << "t:+5";
        QTest::newRow("16 digits") << "1234567890123456" << "1234567890123456" << "t:1234567890123456";
        QTest::newRow("17 digits") << "12345678901234567" << "12345678901234567" << "t:12345678901234567";
        QTest::newRow("formula") << "=1+1" << "=1+1" << "t:=1+1";
        QTest::newRow("minus text") << "-x" << "-x" << "t:-x";
        QTest::newRow("at") << "@SUM(A1)" << "@SUM(A1)" << "t:@SUM(A1)";
        QTest::newRow("injection") << "a\")][OPEN(\"x\")]" << "a\")][OPEN(\"x\")]" << "t:a\")][OPEN(\"x\")]";
        QTest::newRow("cyrillic") << "ул. Ленина, 5/2" << "ул. Ленина, 5/2" << "t:ул. Ленина, 5/2";
        QTest::newRow("empty") << "" << "" << "";
    }

    void entry()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        const QString book = Path(QStringLiteral("entry.fods"));
        if (!QFile::exists(book))
            WriteTypedFods(book, {{0, {QStringLiteral("s:old")}}});
        QVERIFY(Ok(Open(book)));
        QVERIFY(Ok(Activate(QStringLiteral("entry"))));
        QVERIFY(Ok(Formula(text, 3, 2)));
        QCOMPARE(Text(3, 2), shown);
        const QString xls = Path(QStringLiteral("entry-%1.xls").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        QVERIFY(Stored(xls));
        QCOMPARE(XlsCell(xls, 3, 2), stored);
    }

    // A Text-formatted cell takes what is typed as text; the cell beside it,
    // General, takes a number. In a batch of writes and alone.
    void entryIntoTextCells()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 6; ++r)
            rows << TRowSpec{0, {QStringLiteral("@:"), {}, QStringLiteral("s:label")}};
        const QString book = Path(QStringLiteral("textcells.fods"));
        WriteTypedFods(book, rows);
        QVERIFY(Ok(Open(book)));
        for (int r = 1; r <= 5; ++r) {
            QVERIFY(Ok(Formula(QStringLiteral("10100%1").arg(r), r, 1)));
            QVERIFY(Ok(Formula(QStringLiteral("10100%1").arg(r), r, 2)));
        }
        QCOMPARE(Text(5, 1), QStringLiteral("101005"));
        QVERIFY(Ok(Formula(QStringLiteral("-5"), 6, 1)));
        QCOMPARE(Text(6, 1), QStringLiteral("-5"));
        const QString xls = Path(QStringLiteral("textcells.xls"));
        QVERIFY(Stored(xls));
        for (int r = 1; r <= 5; ++r) {
            QCOMPARE(XlsCell(xls, r, 1), QStringLiteral("t:10100%1").arg(r));
            QCOMPARE(XlsCell(xls, r, 2), QStringLiteral("n:10100%1").arg(r));
        }
        QCOMPARE(XlsCell(xls, 6, 1), QStringLiteral("t:-5"));
    }

    // The same text in the same kind of cell gives the same entry wherever
    // it stands: what an earlier recipient's text was does not change the
    // cell's kind in the block that later blocks are copied from.
    void entryWhereverInTheRun_data()
    {
        QTest::addColumn<QString>("first");
        // Texts the office's typed input would take as a formula, number,
        // truth value, date or time.
        QTest::newRow("formula") << "=1+1";
        QTest::newRow("leading zeros") << "007";
        QTest::newRow("exponent") << "1e3";
        QTest::newRow("truth value") << "TRUE";
        QTest::newRow("date") << "3/15/2024";
        QTest::newRow("time") << "12:30";
        QTest::newRow("percent") << "50%";
        QTest::newRow("in brackets") << "(5)";
        // Texts it takes as texts, and a number.
        QTest::newRow("minus text") << "-x";
        QTest::newRow("word") << "Петрова";
        QTest::newRow("number") << "12.5";
    }

    void entryWhereverInTheRun()
    {
        QFETCH(QString, first);
        const QString pattern = Path(QStringLiteral("runform.fods"));
        if (!QFile::exists(pattern)) {
            QList<TRowSpec> rows;
            for (int r = 1; r <= 13; ++r)
                rows << TRowSpec{0, {QStringLiteral("s:t%1").arg(r)}};
            WriteTypedFods(pattern, rows);
        }
        const QString xls = Path(QStringLiteral("run-%1.xls").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        QVERIFY(Ok(Open(pattern)));
        QVERIFY(Ok(SaveAs(xls)));
        QVERIFY(Ok(Formula(first, 6, 6)));
        QVERIFY(Ok(Formula(QStringLiteral("101000"), 7, 6)));
        // A text beside it in the same batch, in a cell of the same format.
        QVERIFY(Ok(Formula(QStringLiteral("Сидорова"), 8, 6)));
        for (int k = 1; k <= 2; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            QVERIFY(Ok(Formula(QStringLiteral("-5"), 6 + 13 * k, 6)));
            QVERIFY(Ok(Formula(QStringLiteral("101000"), 7 + 13 * k, 6)));
        }
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QCOMPARE(XlsCell(xls, 6, 6), (calc::EntryNumber(first) ? QStringLiteral("n:") : QStringLiteral("t:")) + first);
        QCOMPARE(XlsCell(xls, 7, 6), QStringLiteral("n:101000"));
        QCOMPARE(XlsCell(xls, 8, 6), QStringLiteral("t:Сидорова"));
        for (int k = 1; k <= 2; ++k) {
            QCOMPARE(XlsCell(xls, 6 + 13 * k, 6), QStringLiteral("n:-5"));
            QCOMPARE(XlsCell(xls, 7 + 13 * k, 6), QStringLiteral("n:101000"));
        }
    }

    // Blocks copied from one whose cells are Text-formatted in places: a
    // number written into a copy of such a cell goes in as its text, into the
    // General cells beside it as a number.
    void entryIntoCopiedTextCells()
    {
        const QString pattern = Path(QStringLiteral("copiedtext.fods"));
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{0, r == 6   ? QStringList{QStringLiteral("@:"), {}, QStringLiteral("s:t6")}
                                : r == 7 ? QStringList{{}, QStringLiteral("@:"), QStringLiteral("s:t7")}
                                         : QStringList{QStringLiteral("s:t%1").arg(r)}};
        WriteTypedFods(pattern, rows);
        const QString xls = Path(QStringLiteral("copiedtext.xls"));
        QVERIFY(Ok(Open(pattern)));
        QVERIFY(Ok(SaveAs(xls)));
        const auto write = [&](int k) {
            for (int r = 6; r <= 7; ++r)
                for (int c = 1; c <= 2; ++c)
                    QVERIFY(Ok(Formula(QStringLiteral("10%1%2%3").arg(k).arg(r).arg(c), r + 13 * k, c)));
        };
        write(0);
        for (int k = 1; k <= 3; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            write(k);
        }
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        for (int k = 0; k <= 3; ++k)
            for (int r = 6; r <= 7; ++r)
                for (int c = 1; c <= 2; ++c)
                    QCOMPARE(XlsCell(xls, r + 13 * k, c),
                             QStringLiteral("%1:10%2%3%4").arg(r - 5 == c ? QStringLiteral("t") : QStringLiteral("n")).arg(k).arg(r).arg(c));
    }

    // The paste source's cells change kind between two batches (a paste
    // onto the source, rows deleted above it): the next batch's copies take
    // the kinds the source has then.
    void entryAfterTheSourceChanged_data()
    {
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<int>("textRow");   // the source's Text-formatted row afterwards
        QTest::addColumn<int>("moved");     // rows the first copies moved up
        QTest::newRow("pasted onto itself")
            << QStringList{QStringLiteral("[SELECT(\"R1:R13\")]"), QStringLiteral("[COPY(\"R1:R13\")]"), QStringLiteral("[PASTE(\"R3C1\")]")}
            << 8 << 0;
        QTest::newRow("rows deleted above") << QStringList{QStringLiteral("[SELECT(\"R2:R3\")]"), QStringLiteral("[EDIT.DELETE(3)]")} << 4
                                            << 2;
    }

    void entryAfterTheSourceChanged()
    {
        QFETCH(QStringList, change);
        QFETCH(int, textRow);
        QFETCH(int, moved);
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{0, r == 6 ? QStringList{QStringLiteral("@:"), QStringLiteral("s:t6")} : QStringList{{}, QStringLiteral("s:t%1").arg(r)}};
        const QString pattern = Path(QStringLiteral("changedsource.fods"));
        WriteTypedFods(pattern, rows);
        const QString xls = Path(QStringLiteral("changed-%1.xls").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        QVERIFY(Ok(Open(pattern)));
        QVERIFY(Ok(SaveAs(xls)));
        const auto batch = [&](int k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            for (int r = 4; r <= 8; ++r)
                QVERIFY(Ok(Formula(QStringLiteral("%1%2").arg(k).arg(r), r + 13 * k, 1)));
        };
        batch(1);
        for (const QString& command : change)
            QVERIFY2(Ok(command), qPrintable(command));
        batch(2);
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        for (int r = 4; r <= 8; ++r) {
            QCOMPARE(XlsCell(xls, r + 13 - moved, 1), QStringLiteral("%1:1%2").arg(r == 6 ? QStringLiteral("t") : QStringLiteral("n")).arg(r));
            QCOMPARE(XlsCell(xls, r + 26, 1), QStringLiteral("%1:2%2").arg(r == textRow ? QStringLiteral("t") : QStringLiteral("n")).arg(r));
        }
    }

    void copyPaste()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{r % 3 == 0 ? 1.5 : 0.6, {QStringLiteral("b:t%1").arg(r), r == 5 ? QStringLiteral("m:merged") : QStringLiteral("f2:%1").arg(r)}};
        WriteTypedFods(Path(QStringLiteral("pattern.fods")), rows);
        QVERIFY(Ok(Open(Path(QStringLiteral("pattern.fods")))));
        const QString out = Path(QStringLiteral("blocks.fods"));
        QVERIFY(Ok(SaveAs(out)));
        QVERIFY(Ok(Activate(QStringLiteral("blocks"))));
        QVERIFY(Ok(Formula(QStringLiteral("first"), 6, 6)));
        // Enough blocks in one batch that the first are made by used-column
        // copies plus heights and the rest by whole-row copies.
        const int blocks = 120;
        for (int k = 1; k < blocks; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            QVERIFY(Ok(Formula(QStringLiteral("r%1").arg(k), 6 + 13 * k, 6)));
            if (k == 2) {
                // Reads see the writes and copies before them.
                QCOMPARE(Text(6 + 13, 6), QStringLiteral("r1"));
                QCOMPARE(Text(2 + 26, 2), QStringLiteral("2.00"));
            }
        }
        QCOMPARE(Text(6, 6), QStringLiteral("first"));
        QCOMPARE(Text(6 + 13 * (blocks - 1), 6), QStringLiteral("r%1").arg(blocks - 1));
        QCOMPARE(Text(3 + 13 * (blocks - 1), 1), QStringLiteral("t3"));
        QCOMPARE(Text(3 + 13 * (blocks - 1), 2), QStringLiteral("3.00"));
        QCOMPARE(Text(5 + 13 * 20, 2), QStringLiteral("merged"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        const TFlatSheet sheet = ReadFlat(out);
        QVERIFY(sheet.RowHeights.size() > 13 * blocks);
        for (int k = 1; k < blocks; ++k) {
            for (int r = 1; r <= 13; ++r)
                QCOMPARE(sheet.RowHeights[r + 13 * k], sheet.RowHeights[r]);
            QVERIFY2(sheet.Merged.contains(QStringLiteral("R%1C2").arg(5 + 13 * k)), qPrintable(QString::number(k)));
        }
        QVERIFY(sheet.RowHeights[3] != sheet.RowHeights[4]);
    }

    // With windows the user may change the block's rows between two batches:
    // the later batch's blocks take the block as it is then.
    void blockChangedBetweenBatches()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{r % 3 == 0 ? 1.5 : 0.6, {QStringLiteral("b:t%1").arg(r)}};
        const QString path = Path(QStringLiteral("высоты.fods"));
        WriteTypedFods(path, rows);
        std::optional<TOtherOffice> windowed;
        StartWindowed(windowed);
        QVERIFY(windowed);
        const QString name = BookNameOf(path);
        QVERIFY(Ok(Open(path)));
        const auto paste = [&](int from, int to) {
            for (int k = from; k <= to; ++k) {
                QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
                QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
                QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            }
        };
        paste(1, 4);
        QCOMPARE(Text(2 + 13 * 4, 1), QStringLiteral("t2"));   // carried out
        QVERIFY(ChangeInOffice(path, QStringLiteral("height:R2=2500")));
        QVERIFY(Ok(Activate(name)));
        paste(5, 8);
        QCOMPARE(Text(2 + 13 * 8, 1), QStringLiteral("t2"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        const TFlatSheet sheet = ReadFlat(path);
        QVERIFY(sheet.RowHeights.size() > 13 * 9);
        QVERIFY(sheet.RowHeights[2] != sheet.RowHeights[1]);
        for (int k = 1; k <= 8; ++k)
            for (int r = 1; r <= 13; ++r)
                QVERIFY2(sheet.RowHeights[r + 13 * k] == sheet.RowHeights[k <= 4 && r == 2 ? 1 : r],
                         qPrintable(QStringLiteral("block %1 row %2: %3").arg(k).arg(r).arg(sheet.RowHeights[r + 13 * k])));
    }

    // Batches carried out behind: the next batch is handed over, and another
    // book read, while the office carries out the one before; a read of the
    // book carried out waits for it; a failure behind is told by the next
    // status that carries out.
    void batchesCarriedBehind()
    {
        // An idle flush between a hand-over and its CarryOn (a stalled test
        // on a busy machine) would carry the batch out itself: this office
        // waits an hour before one.
        std::optional<TOtherOffice> patient;
        StartOther(patient, QStringLiteral("_patient"), true, std::chrono::hours(1));
        QVERIFY(patient);
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{r % 3 == 0 ? 1.5 : 0.6, {QStringLiteral("b:t%1").arg(r), r == 5 ? QStringLiteral("m:merged") : QStringLiteral("f2:%1").arg(r)}};
        WriteTypedFods(Path(QStringLiteral("behind-pattern.fods")), rows);
        QList<TRowSpec> addresses;
        for (int r = 1; r <= 200; ++r)
            addresses << TRowSpec{0.6, {QStringLiteral("s:a%1").arg(r)}};
        WriteTypedFods(Path(QStringLiteral("behind-addr.fods")), addresses);
        QVERIFY(Ok(Open(Path(QStringLiteral("behind-addr.fods")))));
        QVERIFY(Ok(Open(Path(QStringLiteral("behind-pattern.fods")))));
        const QString out = Path(QStringLiteral("behind.fods"));
        QVERIFY(Ok(SaveAs(out)));
        QVERIFY(Ok(Activate(QStringLiteral("behind"))));
        QVERIFY(Ok(Formula(QStringLiteral("first"), 6, 6)));
        const auto batch = [&](int from, int to) {
            for (int k = from; k < to; ++k) {
                if (!Ok(QStringLiteral("[SELECT(\"R1:R13\")]")) || !Ok(QStringLiteral("[COPY(\"R1:R13\")]"))
                    || !Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k))
                    || !Ok(Formula(QStringLiteral("r%1").arg(k), 6 + 13 * k, 6)))
                    return false;
            }
            return true;
        };
        const auto carryOn = [&] {
            const auto s = Await(channel_->CarryOn());
            return s ? *s : TStatus{QStringLiteral("no answer"), {}, {}};
        };
        QVERIFY(batch(1, 40));
        TStatus s = carryOn();
        QVERIFY(s.Ready() && s.FailedCommand.isEmpty());
        QVERIFY(Ok(Activate(QStringLiteral("behind-addr"))));
        for (int r = 1; r <= 200; r += 7)
            QCOMPARE(Text(r, 1), QStringLiteral("a%1").arg(r));
        QVERIFY(Ok(Activate(QStringLiteral("behind"))));
        QVERIFY(batch(40, 80));
        s = carryOn();
        QVERIFY2(s.Ready() && s.FailedCommand.isEmpty(), qPrintable(s.Reason));
        QVERIFY(s.CarriedNs > 0);   // the office's time for the first batch
        QCOMPARE(Text(6 + 13 * 79, 6), QStringLiteral("r79"));
        QCOMPARE(Text(6 + 13 * 39, 6), QStringLiteral("r39"));
        QVERIFY(batch(80, 100));
        QVERIFY(carryOn().FailedCommand.isEmpty());
        QVERIFY(batch(100, 110));
        const auto done = Await(channel_->CarryOut());
        QVERIFY(done && done->Ready() && done->FailedCommand.isEmpty());
        for (int k = 0; k < 110; k += 9)
            QCOMPARE(Text(6 + 13 * k, 6), k == 0 ? QStringLiteral("first") : QStringLiteral("r%1").arg(k));
        QCOMPARE(Text(3 + 13 * 109, 1), QStringLiteral("t3"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        const TFlatSheet sheet = ReadFlat(out);
        QVERIFY(sheet.RowHeights.size() > 13 * 110);
        for (int k = 1; k < 110; ++k) {
            for (int r = 1; r <= 13; ++r)
                QCOMPARE(sheet.RowHeights[r + 13 * k], sheet.RowHeights[r]);
            QVERIFY2(sheet.Merged.contains(QStringLiteral("R%1C2").arg(5 + 13 * k)), qPrintable(QString::number(k)));
        }

        // The sheet protected, as its user could: the batch behind is refused,
        // and the status that waits for it says so.
        QVERIFY(ChangeInOffice(out, QStringLiteral("protect")));
        QVERIFY(batch(110, 120));
        QVERIFY(carryOn().FailedCommand.isEmpty());
        const auto refused = Await(channel_->CarryOut());
        QVERIFY(refused && refused->Ready());
        // The first paste or write of the batch (the office lets the pastes in).
        QVERIFY2(refused->FailedCommand == QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * 110)
                     || refused->FailedCommand == Formula(QStringLiteral("r110"), 6 + 13 * 110, 6),
                 qPrintable(refused->FailedCommand));
        QVERIFY2(refused->Reason.contains(QStringLiteral("защищён")), qPrintable(refused->Reason));
        QCOMPARE(Await(channel_->Status())->FailedCommand, QString());
    }

    // No thread can be started for the batch (no memory for its stack): the
    // book keeps its work and the office carries it out in turn, where the
    // status said ready and the batch was gone.
    void batchBehindWithoutAThread()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 3; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:t%1").arg(r)}};
        WriteTypedFods(Path(QStringLiteral("nothread-pattern.fods")), rows);
        QVERIFY(Ok(Open(Path(QStringLiteral("nothread-pattern.fods")))));
        QVERIFY(Ok(SaveAs(Path(QStringLiteral("nothread.fods")))));
        QVERIFY(Ok(Activate(QStringLiteral("nothread"))));
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R3\")]")));
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R3\")]")));
        for (int k = 1; k < 5; ++k) {
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 3 * k)));
            QVERIFY(Ok(Formula(QStringLiteral("w%1").arg(k), 2 + 3 * k, 2)));
        }
        // A stack larger than the address space: every thread started
        // meanwhile fails (also one whose stack glibc keeps from before).
        pthread_attr_t before, huge;
        QCOMPARE(pthread_getattr_default_np(&before), 0);
        QCOMPARE(pthread_getattr_default_np(&huge), 0);
        QCOMPARE(pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        std::optional<TStatus> on;
        {
            const auto back = qScopeGuard([&] {
                pthread_setattr_default_np(&before);
                pthread_attr_destroy(&huge);
                pthread_attr_destroy(&before);
            });
            on = Await(channel_->CarryOn());
        }
        QVERIFY(on && on->Ready());
        QVERIFY2(on->FailedCommand.isEmpty(), qPrintable(on->Reason));
        const auto out = Await(channel_->CarryOut());
        QVERIFY(out && out->Ready() && out->FailedCommand.isEmpty());
        for (int k = 1; k < 5; ++k) {
            QCOMPARE(Text(1 + 3 * k, 1), QStringLiteral("t1"));
            QCOMPARE(Text(2 + 3 * k, 2), QStringLiteral("w%1").arg(k));
        }
    }

    // An operation that ends while its batch is carried out behind forgets
    // that batch's failure with it: the next operation's first status does
    // not tell it.
    void operationEndsWhileABatchIsBehind()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 3; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:t%1").arg(r)}};
        WriteTypedFods(Path(QStringLiteral("endop-pattern.fods")), rows);
        QVERIFY(Ok(Open(Path(QStringLiteral("endop-pattern.fods")))));
        const QString out = Path(QStringLiteral("endop.fods"));
        QVERIFY(Ok(SaveAs(out)));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QVERIFY(ChangeInOffice(out, QStringLiteral("protect")));
        QVERIFY(Ok(Activate(QStringLiteral("endop"))));
        for (int k = 1; k < 5; ++k)
            QVERIFY(Ok(Formula(QStringLiteral("w%1").arg(k), 2 + 3 * k, 2)));
        const auto on = Await(channel_->CarryOn());
        QVERIFY(on && on->Ready() && on->FailedCommand.isEmpty());
        channel_->EndOperation();
        const auto next = Await(channel_->CarryOut());
        QVERIFY(next && next->Ready());
        QVERIFY2(next->FailedCommand.isEmpty(), qPrintable(next->FailedCommand));
    }

    // Deleting whole rows after deferred pastes and writes: those are carried
    // out first, then the selected rows go and the rows below move up.
    void deleteRows()
    {
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:t%1").arg(r)}};
        rows << TRowSpec{0, {QStringLiteral("s:below")}, 60};
        WriteTypedFods(Path(QStringLiteral("del.fods")), rows);
        QVERIFY(Ok(Open(Path(QStringLiteral("del.fods")))));
        QVERIFY(!Run(QStringLiteral("[EDIT.DELETE(3)]")).FailedCommand.isEmpty());   // nothing selected yet
        for (int k = 1; k < 4; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            QVERIFY(Ok(Formula(QStringLiteral("r%1").arg(k), 6 + 13 * k, 6)));
        }
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R27:R52\")]")));
        QVERIFY(Ok(QStringLiteral("[EDIT.DELETE(3)]")));
        QCOMPARE(Text(19, 6), QStringLiteral("r1"));
        QCOMPARE(Text(27, 1), QString());
        QCOMPARE(Text(32, 6), QString());
        QCOMPARE(Text(60 - 26, 1), QStringLiteral("below"));
        QVERIFY(Stored(Path(QStringLiteral("del.xls"))));
        QCOMPARE(XlsCell(Path(QStringLiteral("del.xls")), 19, 6), QStringLiteral("t:r1"));
        QCOMPARE(XlsCell(Path(QStringLiteral("del.xls")), 27, 1), QString());
        QCOMPARE(XlsCell(Path(QStringLiteral("del.xls")), 34, 1), QStringLiteral("t:below"));
    }

    void writesBesideContent()
    {
        // A batch of writes around labels, a formula, formatted text and a
        // note that the job does not write.
        const QString book = Path(QStringLiteral("beside.fods"));
        WriteTypedFods(book, RowsWithContent(20));
        QVERIFY(Ok(Open(book)));
        QVERIFY(WriteBesideContent(1, 20));
        QCOMPARE(Text(3, 3), QStringLiteral("label3"));
        QCOMPARE(Text(4, 3), QStringLiteral("400"));
        QCOMPARE(Text(20, 2), QStringLiteral("b20"));
        QCOMPARE(Text(5, 3), QStringLiteral("10"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QFile saved(book);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray content = saved.readAll();
        QVERIFY(content.contains("table:formula=\"of:=[.A5]*2\""));
        QVERIFY(content.contains(">bold</text:span>"));
        // The flat format keeps no notes: the note is looked for in an .ods.
        const QString ods = Path(QStringLiteral("beside.ods"));
        QVERIFY(Stored(ods));
        const QString noted = QString::fromUtf8(TXlsxReader::ZipMember(ods, QStringLiteral("content.xml")));
        QVERIFY2(noted.contains(QStringLiteral("заметка</text:p></office:annotation><text:p>noted</text:p>")), qPrintable(noted.right(3000)));
        QVERIFY(noted.contains(QStringLiteral(">bold</text:span>")));
    }

    // Writes into blocks pasted in the same batch keep what the copies
    // brought beside them: labels, a formula, formatted text and a note. A
    // write into the copied rows after the pastes is not in the copies.
    void writesIntoPastedBlocks()
    {
        const QString book = Path(QStringLiteral("pasted.fods"));
        WriteTypedFods(book, RowsWithContent(10));
        QVERIFY(Ok(Open(book)));
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R10\")]")));
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R10\")]")));
        for (const int row : {11, 21, 31})
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(row)));
        QVERIFY(Ok(Formula(QStringLiteral("src"), 2, 2)));
        QVERIFY(WriteBesideContent(11, 40));
        QCOMPARE(Text(2, 2), QStringLiteral("src"));
        QCOMPARE(Text(12, 2), QStringLiteral("b12"));
        QCOMPARE(Text(13, 3), QStringLiteral("label3"));
        QCOMPARE(Text(14, 3), QStringLiteral("1400"));
        QCOMPARE(Text(25, 3), QStringLiteral("10"));
        QCOMPARE(Text(33, 3), QStringLiteral("label3"));
        QCOMPARE(Text(37, 1), QStringLiteral("7"));
        QCOMPARE(Text(40, 3), QStringLiteral("4000"));
        const QString ods = Path(QStringLiteral("pasted.ods"));
        QVERIFY(Stored(ods));
        const QString content = QString::fromUtf8(TXlsxReader::ZipMember(ods, QStringLiteral("content.xml")));
        for (const int row : {5, 15, 25, 35})
            QVERIFY2(content.contains(QStringLiteral("table:formula=\"of:=[.A%1]*2\"").arg(row)), qPrintable(QString::number(row)));
        QCOMPARE(content.count(QStringLiteral(">bold</text:span>")), 4);
        QCOMPARE(content.count(QStringLiteral("заметка</text:p></office:annotation>")), 4);
        QCOMPARE(content.count(QStringLiteral("<text:p>src</text:p>")), 1);
    }

    // A batched write whose workbook the user closes before it is carried
    // out: the read that follows reports the write, once; an operation that
    // ends first leaves nothing of it for the next one.
    void writeIntoClosedBook()
    {
        const QString book = Path(QStringLiteral("closing.fods"));
        WriteTypedFods(book, {{0, {QStringLiteral("s:kept")}}});
        TExcel excel(std::make_unique<TBorrowedChannel>(*channel_));
        excel.RequestTimeout = 20s;
        const QString write = Formula(QStringLiteral("lost"), 2, 2);
        // The read finds the book gone; the status after it names the write.
        QVERIFY(Ok(Open(book)));
        QVERIFY(Ok(write));
        QVERIFY(CloseInOffice(book));
        const auto gone = Await(channel_->Cell(1, 1));
        QVERIFY(gone && gone->kind != TCellAnswer::Value);
        QCOMPARE(Await(channel_->Status())->FailedCommand, write);
        QCOMPARE(Await(channel_->Status())->FailedCommand, QString());
        // The same through the link, each in an operation of its own.
        const auto openAndWrite = [&] {
            excel.Exec(Open(book));
            excel.Wait();
            excel.PutStr(2, 2, QStringLiteral("lost"));
            excel.Wait();
        };
        {
            const TExcel::TOperation operation(excel);
            QCOMPARE(ErrorOf(openAndWrite), QString());
            QVERIFY(CloseInOffice(book));
            const QString message = ErrorOf([&] { excel.GetCell(1, 1); });
            QVERIFY2(message.startsWith(u'"' + write + QStringLiteral("\" not accepted by Excel\n")), qPrintable(message));
            QCOMPARE(ErrorOf([&] { excel.Wait(); }), QString());
        }
        {
            const TExcel::TOperation operation(excel);
            QCOMPARE(ErrorOf(openAndWrite), QString());
            QVERIFY(CloseInOffice(book));
        }
        QTest::qWait(600);   // well past the channel's idle flush
        QString read;
        QCOMPARE(ErrorOf([&] {
                     excel.Wait();
                     excel.Exec(Open(book));
                     excel.Wait();
                     read = excel.GetCell(1, 1);
                 }),
                 QString());
        QCOMPARE(read, QStringLiteral("kept"));
    }

    void saveRenames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("out");
        QTest::newRow("xls") << "src" << "Out.2000.xls";
        // Without windows a book stored as OpenDocument is taken up again
        // from the stored file: what was copied in it stays copied.
        QTest::newRow("ods") << "src2" << "Вывод.2000.ods";
    }

    void saveRenames()
    {
        QFETCH(QString, source);
        QFETCH(QString, out);
        const QString name = out.section(u'.', 0, 0);
        WriteTypedFods(Path(source + QStringLiteral(".fods")), {{0, {QStringLiteral("s:a")}}});
        QVERIFY(Ok(Open(Path(source + QStringLiteral(".fods")))));
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R1\")]")));
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R1\")]")));
        QVERIFY(Ok(SaveAs(Path(out))));
        QVERIFY(Ok(Activate(name)));
        QCOMPARE(Run(Activate(source)).FailedCommand, Activate(source));
        QVERIFY(Ok(QStringLiteral("[PASTE(\"R3C1\")]")));
        QVERIFY(Ok(Formula(QStringLiteral("saved"), 2, 1)));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        if (out.endsWith(u".xls")) {
            QCOMPARE(XlsCell(Path(out), 2, 1), QStringLiteral("t:saved"));
            QCOMPARE(XlsCell(Path(out), 3, 1), QStringLiteral("t:a"));
        } else {
            const QString content = QString::fromUtf8(TXlsxReader::ZipMember(Path(out), QStringLiteral("content.xml")));
            QVERIFY(content.contains(QStringLiteral("<text:p>saved</text:p>")));
            QCOMPARE(content.count(QStringLiteral("<text:p>a</text:p>")), 2);
        }
        // The source file is unchanged; opening a book twice gives the open one.
        QVERIFY(Ok(Open(Path(out))));
        QCOMPARE(Text(2, 1), QStringLiteral("saved"));
    }

    // Store folders that a killed program left beside an output are removed
    // at the next save as of that output; a link named like one is not
    // followed: what it points to stays whole.
    void storeFoldersLeftBehind()
    {
        const QString out = Path(QStringLiteral("Оставлено.xls"));
        const QString left = Path(QStringLiteral(".Оставлено.xls.mailwright-store-Ab12Cd"));
        const QString target = Path(QStringLiteral("Чужая папка"));
        QVERIFY(QDir().mkpath(left + QStringLiteral("/sub")) && QDir().mkpath(target));
        const auto write = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("kept") == 4;
        };
        QVERIFY(write(left + QStringLiteral("/Оставлено.xls")) && write(left + QStringLiteral("/sub/lu1234.tmp")));
        QVERIFY(write(target + QStringLiteral("/Важное.txt")));
        QVERIFY(QFile::link(target, Path(QStringLiteral(".Оставлено.xls.mailwright-store-Link99"))));
        WriteTypedFods(Path(QStringLiteral("left.fods")), {{0, {QStringLiteral("s:a")}}});
        QVERIFY(Ok(Open(Path(QStringLiteral("left.fods")))));
        QVERIFY(Ok(SaveAs(out)));
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("Важное.txt")});
    }

    // An output prints the template's columns (those of its own print range
    // when it has one) down to the last block, with a page break above every
    // block after the first.
    void printLayout_data()
    {
        QTest::addColumn<QString>("printRange");   // the template's own, or none
        QTest::addColumn<QString>("expected");
        QTest::newRow("used columns") << QString() << "Лист1.A1:Лист1.C39";
        QTest::newRow("the template's print range") << "Лист1.A1:Лист1.B13" << "Лист1.A1:Лист1.B39";
    }

    void printLayout()
    {
        QFETCH(QString, printRange);
        QFETCH(QString, expected);
        const QString name = QStringLiteral("layout%1").arg(printRange.isEmpty() ? 1 : 2);
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{0, {QStringLiteral("s:a%1").arg(r), {}, r == 2 ? QStringLiteral("s:note") : QString()}};
        WriteTypedFods(Path(name + QStringLiteral(".fods")), rows);
        if (!printRange.isEmpty()) {
            QFile file(Path(name + QStringLiteral(".fods")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray xml = file.readAll();
            file.close();
            xml.replace("<table:table table:name=\"Лист1\">",
                        "<table:table table:name=\"Лист1\" table:print-ranges=\"" + printRange.toUtf8() + "\">");
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(xml);
        }
        QVERIFY(Ok(Open(Path(name + QStringLiteral(".fods")))));
        const QString out = Path(name + QStringLiteral("-out.fods"));
        QVERIFY(Ok(SaveAs(out)));
        for (int k = 1; k < 3; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
        }
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(saved.readAll());
        QVERIFY2(xml.contains(QStringLiteral("table:print-ranges=\"%1\"").arg(expected)),
                 qPrintable(xml.section(QStringLiteral("table:print-ranges="), 1).left(60)));
        // Rows 14 and 27 start pages: their row styles break before them.
        QXmlStreamReader reader(xml);
        QString style;
        QSet<QString> breaking;
        QList<int> breakRows;
        int row = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = reader.attributes();
            if (reader.name() == u"style")
                style = a.value(QLatin1String("style:name")).toString();
            else if (reader.name() == u"table-row-properties" && a.value(QLatin1String("fo:break-before")) == u"page")
                breaking << style;
            else if (reader.name() == u"table-row") {
                if (breaking.contains(a.value(QLatin1String("table:style-name")).toString()))
                    breakRows << row + 1;
                row += std::max(1, a.value(QLatin1String("table:number-rows-repeated")).toInt());
            }
        }
        QCOMPARE(breakRows, (QList<int>{14, 27}));
    }

    // An Excel file keeps the first 1,026 page breaks: a long sheet stored as
    // .xlsx starts each of the first 1,027 blocks on a page of its own.
    void excelBreaks()
    {
        const QString out = Path(QStringLiteral("breaks-out.xlsx"));
        constexpr int Blocks = 1030;
        QVERIFY(PastedBlocks(QStringLiteral("breaks.fods"), out, Blocks));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QXmlStreamReader reader(TXlsxReader::ZipMember(out, QStringLiteral("xl/worksheets/sheet1.xml")));
        QList<int> ids, expected;
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"brk")
                ids << reader.attributes().value(QLatin1String("id")).toInt();
        for (int k = 1; k <= 1026; ++k)
            expected << 13 * k;
        QCOMPARE(ids, expected);
        const auto sheet = ReadSheet(out);
        QCOMPARE(sheet->Text(13 * Blocks, 1), QStringLiteral("b13"));
    }

    // The page breaks are set from several threads at once; when none can
    // be started, this one sets them all.
    void breaksWithoutThreads()
    {
        const QString out = Path(QStringLiteral("lanes-out.xlsx"));
        constexpr int Blocks = 80;
        QVERIFY(PastedBlocks(QStringLiteral("lanes.fods"), out, Blocks));
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));   // the pastes carried out before the store
        pthread_attr_t before, huge;
        QCOMPARE(pthread_getattr_default_np(&before), 0);
        QCOMPARE(pthread_getattr_default_np(&huge), 0);
        QCOMPARE(pthread_attr_setstacksize(&huge, size_t(1) << 50), 0);
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        {
            const auto back = qScopeGuard([&] {
                pthread_setattr_default_np(&before);
                pthread_attr_destroy(&huge);
                pthread_attr_destroy(&before);
            });
            QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        }
        QXmlStreamReader reader(TXlsxReader::ZipMember(out, QStringLiteral("xl/worksheets/sheet1.xml")));
        QList<int> ids, expected;
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"brk")
                ids << reader.attributes().value(QLatin1String("id")).toInt();
        for (int k = 1; k < Blocks; ++k)
            expected << 13 * k;
        QCOMPARE(ids, expected);
    }

    // With windows the book stays in the office and is printed from there
    // too: beyond what an Excel file keeps, each block still starts a page
    // of its own, whether the page holds one block or a block takes more
    // than one page (then every break is set).
    void excelBreaksWithWindows_data()
    {
        QTest::addColumn<double>("rowCm");
        QTest::addColumn<int>("pagesPerBlock");
        QTest::newRow("a page holds a block") << 0.5 << 1;
        QTest::newRow("a block takes two pages") << 2.2 << 2;
    }

    void excelBreaksWithWindows()
    {
        QFETCH(double, rowCm);
        QFETCH(int, pagesPerBlock);
        std::optional<TOtherOffice> windowed;
        StartWindowed(windowed);
        QVERIFY(windowed);
        const QString tag = QString::number(pagesPerBlock);
        QList<TRowSpec> rows;
        for (int r = 1; r <= 13; ++r)
            rows << TRowSpec{rowCm, {QStringLiteral("s:b%1").arg(r)}};
        const QString pattern = Path(QStringLiteral("wbreaks%1.fods").arg(tag));
        WriteTypedFods(pattern, rows);
        QVERIFY(Ok(Open(pattern)));
        const QString out = Path(QStringLiteral("wbreaks%1-out.xlsx").arg(tag));
        QVERIFY(Ok(SaveAs(out)));
        constexpr int Blocks = 1030;
        for (int k = 1; k < Blocks; ++k) {
            QVERIFY(Await(channel_->Execute(QStringLiteral("[COPY(\"R1:R13\")]"), false)));
            QVERIFY(Await(channel_->Execute(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k), false)));
        }
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        const QString pdf = Path(QStringLiteral("wbreaks%1-office.pdf").arg(tag));
        QProcess printer;
        printer.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--print-in-office"), channel_->Settings().PipeName, channel_->Settings().ProfileDir, out, pdf});
        QVERIFY(printer.waitForFinished(300000) && printer.exitStatus() == QProcess::NormalExit && printer.exitCode() == 0);
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(120000) && info.exitCode() == 0);
        QCOMPARE(QString::fromUtf8(info.readAllStandardOutput()).section(QStringLiteral("Pages:"), 1).section(u'\n', 0, 0).trimmed().toInt(),
                 pagesPerBlock * Blocks);
    }

    // Undo is on in an output after each save, as the user left it before
    // the batch and the print layout turned it off for their work.
    void undoOnAfterSaves()
    {
        WriteTypedFods(Path(QStringLiteral("undoform.fods")), RowsWithContent(13));
        QVERIFY(Ok(Open(Path(QStringLiteral("undoform.fods")))));
        const QString out = Path(QStringLiteral("undo-out.xlsx"));
        QVERIFY(Ok(SaveAs(out)));
        QCOMPARE(UndoOn(out), std::optional<bool>(true));
        for (int k = 1; k <= 3; ++k) {
            QVERIFY(Ok(QStringLiteral("[SELECT(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
            QVERIFY(Ok(QStringLiteral("[PASTE(\"R%1C1\")]").arg(1 + 13 * k)));
            QVERIFY(Ok(Formula(QStringLiteral("конверт %1").arg(k), 2 + 13 * k, 2)));
        }
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QCOMPARE(UndoOn(out), std::optional<bool>(true));
        // The rows of a run cut short go: nothing to undo is left, so the
        // next batches still go without undo.
        QCOMPARE(UndoOn(out, true), std::optional<bool>(false));
        QVERIFY(Ok(QStringLiteral("[SELECT(\"R27:R52\")]")));
        QVERIFY(Ok(QStringLiteral("[EDIT.DELETE(3)]")));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QCOMPARE(UndoOn(out), std::optional<bool>(true));
        QCOMPARE(UndoOn(out, true), std::optional<bool>(false));
    }

    // A PDF output: the book stays in the office under the PDF's book name,
    // every save writes the PDF, and the template's file is never written.
    // The extension is a PDF's in any case.
    void pdfOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("pdf") << QStringLiteral("Конверты.pdf");
        QTest::newRow("PDF in capitals") << QStringLiteral("Заглавные.PDF");
    }

    void pdfOutput()
    {
        QFETCH(QString, output);
        const QString pattern = Path(output.section(u'.', 0, 0) + QStringLiteral("-form.fods"));
        WriteTypedFods(pattern, {{0, {QStringLiteral("s:форма")}}});
        QFile form(pattern);
        QVERIFY(form.open(QIODevice::ReadOnly));
        const QByteArray before = form.readAll();
        form.close();
        QVERIFY(Ok(Open(pattern)));
        const QString pdf = Path(output);
        QVERIFY(Ok(SaveAs(pdf)));
        QVERIFY(!QFileInfo::exists(pdf));   // written by the save
        QVERIFY(Ok(Activate(output)));
        QVERIFY(Ok(Formula(QStringLiteral("Иванов"), 2, 1)));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.read(5) == "%PDF-");
        QVERIFY(form.open(QIODevice::ReadOnly));
        QCOMPARE(form.readAll(), before);
        // The template is no longer open: opening it gives it afresh.
        QVERIFY(Ok(Open(pattern)));
        QCOMPARE(Text(2, 1), QString());
        QVERIFY(Ok(Activate(output)));
        QCOMPARE(Text(2, 1), QStringLiteral("Иванов"));
        // A new output to the same PDF: the earlier book, all in its PDF, gives
        // way; one with envelopes not yet in it does not.
        QVERIFY(Ok(Open(pattern)));
        QVERIFY(Ok(SaveAs(pdf)));
        QCOMPARE(Text(2, 1), QString());
        QVERIFY(Ok(Formula(QStringLiteral("Петров"), 2, 1)));
        QCOMPARE(Text(2, 1), QStringLiteral("Петров"));
        QVERIFY(Ok(Open(pattern)));
        const TStatus s = Run(SaveAs(pdf));
        QCOMPARE(s.FailedCommand, SaveAs(pdf));
        QVERIFY2(s.Reason.contains(QStringLiteral("«%1» уже открыта (%2)").arg(output, pdf)), qPrintable(s.Reason));
    }

    // A PDF's book is named by the PDF's whole file name: an address book or
    // template of the same name stays reachable beside it, and messages about
    // the PDF's book name the PDF, not the private copy the office works on
    // (a protected sheet names its template, where the protection is mended).
    void pdfNamedLikeABook()
    {
        const QString addr = Path(QStringLiteral("vals.fods"));
        WriteTypedFods(addr, {{0, {QStringLiteral("s:адрес")}}});
        const QString pattern = Path(QStringLiteral("vals-form.fods"));
        WriteTypedFods(pattern, {{0, {QStringLiteral("s:форма")}}});
        QFile form(pattern);
        QVERIFY(form.open(QIODevice::ReadWrite));
        QByteArray content = form.readAll();
        content.replace("<table:table table:name=", "<table:table table:protected=\"true\" table:name=");
        form.resize(0);
        form.write(content);
        form.close();
        const QString pdf = Path(QStringLiteral("vals.pdf"));
        QVERIFY(Ok(Open(addr)));
        QVERIFY(Ok(Open(pattern)));
        QVERIFY(Ok(SaveAs(pdf)));
        QVERIFY(Ok(Activate(QStringLiteral("vals"))));
        QCOMPARE(Text(1, 1), QStringLiteral("адрес"));
        QVERIFY(Ok(Activate(QStringLiteral("vals.pdf"))));
        QCOMPARE(Text(1, 1), QStringLiteral("форма"));
        QVERIFY(Ok(Formula(QStringLiteral("Иванов"), 2, 1)));
        Await(channel_->Cell(2, 1));   // carries the write out: the protected sheet refuses it
        const TStatus s = Await(channel_->Status()).value_or(TStatus{});
        QCOMPARE(s.FailedCommand, Formula(QStringLiteral("Иванов"), 2, 1));
        // The protection is the template's: the sentence names the file to mend.
        QCOMPARE(s.Reason, QStringLiteral("Лист в файле «%1» защищён от изменений.").arg(pattern));
        QFile::remove(pdf);
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        QFile out(pdf);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QVERIFY(out.read(5) == "%PDF-");
    }

    void failures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << Open(QStringLiteral("/nonexistent/Адреса.xls")) << "Файл «/nonexistent/Адреса.xls» не найден.";
        QTest::newRow("unknown book") << Activate(QStringLiteral("Nobody")) << "Нет открытой книги с именем «Nobody».";
        QTest::newRow("missing folder") << SaveAs(QStringLiteral("/nonexistent/out.xls")) << "Папка для файла «/nonexistent/out.xls» не найдена.";
        QTest::newRow("folder is a file") << SaveAs(QStringLiteral("/dev/null/out.xls")) << "Папка для файла «/dev/null/out.xls» не найдена.";
        QTest::newRow("paste beyond xls") << QStringLiteral("[PASTE(\"R65530C1\")]") << "65 536";
        // 260 bytes: longer than a file system takes.
        QTest::newRow("name too long") << SaveAs(Path(QString(128, u'я') + QStringLiteral(".xls")))
                                       << "слишком длинное: сократите его.";
    }

    void failures()
    {
        QFETCH(QString, command);
        QFETCH(QString, reason);
        // An .xls workbook with a copied block is active (a book of its own
        // name each time: the office holds one book of a name).
        const QString small = QStringLiteral("small%1").arg(QTest::currentDataTag()).remove(u' ');
        WriteTypedFods(Path(small + QStringLiteral(".fods")), {{0, {QStringLiteral("s:a")}}});
        QVERIFY(Ok(Open(Path(small + QStringLiteral(".fods")))));
        QVERIFY(Ok(SaveAs(Path(small + QStringLiteral(".xls")))));
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
        const TStatus s = Run(command);
        QVERIFY(s.Ready());
        QCOMPARE(s.FailedCommand, command);
        QVERIFY2(s.Reason.contains(reason), qPrintable(s.Reason));
        // Awaited, the same failure answers the command itself.
        const auto take = Await(channel_->Execute(command, true));
        QVERIFY(take && !take->Taken);
        QVERIFY2(take->Reason.contains(reason), qPrintable(take->Reason));
    }

    void xlsRowLimitOnSave()
    {
        WriteTypedFods(Path(QStringLiteral("tall.fods")), {{0, {QStringLiteral("s:top")}}, {0, {QStringLiteral("s:bottom")}, 70000}});
        QVERIFY(Ok(Open(Path(QStringLiteral("tall.fods")))));
        QCOMPARE(Text(70000, 1), QStringLiteral("bottom"));
        const TStatus s = Run(SaveAs(Path(QStringLiteral("tall.xls"))));
        QVERIFY2(s.Reason.contains(QStringLiteral("65 536")), qPrintable(s.Reason));
        QVERIFY(!QFile::exists(Path(QStringLiteral("tall.xls"))));
        QVERIFY(Ok(SaveAs(Path(QStringLiteral("tall.xlsx")))));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("unknown") << "[FOO(\"x\")]";
        QTest::newRow("no brackets") << "OPEN(\"x\")";
        QTest::newRow("two commands") << "[OPEN(\"a\")][OPEN(\"b\")]";
        QTest::newRow("number path") << "[OPEN(1)]";
        QTest::newRow("unterminated") << "[OPEN(\"a)]";
        QTest::newRow("row zero") << "[SELECT(\"R0C1\")]";
        QTest::newRow("paste rows") << "[PASTE(\"R1:R3\")]";
        QTest::newRow("copy cell") << "[COPY(\"R1C1\")]";
        QTest::newRow("formula one arg") << "[FORMULA(\"x\")]";
        QTest::newRow("bad cell") << "[FORMULA(\"x\";\"A1\")]";
        QTest::newRow("save args") << "[SAVE(\"x\")]";
        QTest::newRow("delete, shift up") << "[EDIT.DELETE(2)]";
        QTest::newRow("delete, text") << "[EDIT.DELETE(\"3\")]";
    }

    void refused()
    {
        QFETCH(QString, command);
        const auto take = Await(channel_->Execute(command, false));
        QVERIFY(take);
        QVERIFY(!take->Taken);
        QVERIFY(!take->Reason.isEmpty());
    }

    void awkwardPath()
    {
        const QString name = QStringLiteral("a\"b\")]c [OPEN(x)].fods");
        WriteTypedFods(Path(name), {{0, {QStringLiteral("s:inside")}}});
        QVERIFY(Ok(Open(Path(name))));
        QVERIFY(Ok(Activate(QStringLiteral("a\"b\")]c [OPEN(x)]"))));
        QCOMPARE(Text(1, 1), QStringLiteral("inside"));
        QVERIFY(Stored(Path(QStringLiteral("x\"y\")].xls"))));
        QVERIFY(QFile::exists(Path(QStringLiteral("x\"y\")].xls"))));
    }

    void openElsewhere()
    {
        // A lock file of another user: LibreOffice opens the file read-only.
        WriteTypedFods(Path(QStringLiteral("locked.fods")), {{1.0, {QStringLiteral("s:a")}}});
        QFile lock(Path(QStringLiteral(".~lock.locked.fods#")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("Someone Else,otherhost,someone," + QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm").toUtf8()
                   + ",file:///home/someone/.config/libreoffice/4;");
        lock.close();
        QVERIFY(Ok(Open(Path(QStringLiteral("locked.fods")))));
        // Read-only, a paste would silently do nothing: it is refused.
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
        const TStatus refused = Run(QStringLiteral("[PASTE(\"R14C1\")]"));
        QCOMPARE(refused.FailedCommand, QStringLiteral("[PASTE(\"R14C1\")]"));
        QVERIFY2(refused.Reason.contains(QStringLiteral("locked.fods")), qPrintable(refused.Reason));
        QVERIFY(Ok(SaveAs(Path(QStringLiteral("unlocked.fods")))));
        QVERIFY(Ok(QStringLiteral("[COPY(\"R1:R13\")]")));
        QVERIFY(Ok(QStringLiteral("[PASTE(\"R14C1\")]")));
        QCOMPARE(Text(14, 1), QStringLiteral("a"));
        QVERIFY(Ok(QStringLiteral("[SAVE()]")));
        const TFlatSheet sheet = ReadFlat(Path(QStringLiteral("unlocked.fods")));
        QVERIFY(sheet.RowHeights.size() > 14);
        QCOMPARE(sheet.RowHeights[14], sheet.RowHeights[1]);
    }

    void notWorkbooks_data()
    {
        // A real .xls and .xlsx to cut short or spoil.
        WriteTypedFods(Path(QStringLiteral("whole.fods")), {{0, {QStringLiteral("s:Имя"), QStringLiteral("s:Город")}}});
        QVERIFY(Ok(Open(Path(QStringLiteral("whole.fods")))));
        QVERIFY(Stored(Path(QStringLiteral("whole.xls"))));
        QVERIFY(Stored(Path(QStringLiteral("whole.xlsx"))));
        QFile xls(Path(QStringLiteral("whole.xls"))), xlsx(Path(QStringLiteral("whole.xlsx")));
        QVERIFY(xls.open(QIODevice::ReadOnly) && xlsx.open(QIODevice::ReadOnly));
        const QByteArray xlsBytes = xls.readAll(), xlsxBytes = xlsx.readAll();
        QByteArray random(20000, 0);
        for (char& c : random)
            c = static_cast<char>(QRandomGenerator::global()->generate());
        QByteArray spoiled = xlsxBytes;
        for (qsizetype i = 200; i < spoiled.size() - 200; i += 7)
            spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5a);

        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("zero bytes") << "empty.xls" << QByteArray();
        QTest::newRow("truncated .xls") << "cut.xls" << xlsBytes.left(xlsBytes.size() / 3);
        QTest::newRow("random .xls") << "random.xls" << random;
        QTest::newRow("text .xls") << "notes.xls" << QByteArray("Имя;Город\nИванов;Москва\n");
        QTest::newRow("corrupt .xlsx") << "spoiled.xlsx" << spoiled;
        QTest::newRow("truncated .xlsx") << "cut.xlsx" << xlsxBytes.left(xlsxBytes.size() / 2);
        QTest::newRow("text .ods") << "notes.ods" << QByteArray("a,b\n1,2\n");
        QTest::newRow(".xls content as .xlsx") << "inside.xlsx" << xlsBytes;
    }

    // A file the office does not load as a workbook of its type is refused,
    // never imported as text; the active book stays what it was.
    void notWorkbooks()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(Ok(Open(Path(QStringLiteral("whole.xlsx")))));
        const TStatus s = Run(Open(Path(name)));
        QCOMPARE(s.FailedCommand, Open(Path(name)));
        QCOMPARE(s.Reason, QStringLiteral("Файл %1 не является рабочей книгой.").arg(Path(name)));
        QCOMPARE(Text(1, 2), QStringLiteral("Город"));
        QCOMPARE(Run(Activate(QFileInfo(name).completeBaseName())).FailedCommand, Activate(QFileInfo(name).completeBaseName()));
    }

    void csv_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("more");   // "row:column:text" besides the common checks
        QTest::newRow("comma") << QByteArray("Имя,Индекс,Адрес\nИванов,007,\"ул. Ленина, 5\"\nПетров,=1+1,\n") << QStringList();
        QTest::newRow("semicolon, CRLF") << QByteArray("Имя;Индекс;Адрес\r\nИванов;007;ул. Ленина, 5\r\nПетров;=1+1;\r\n") << QStringList();
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFИмя,Индекс,Адрес\nИванов,007,\"ул. Ленина, 5\"\nПетров,=1+1\n") << QStringList();
        // As spreadsheets export them; "007" in the last column too.
        QTest::newRow("wrapped quoted heading")
            << QByteArray("Имя;Индекс;Адрес;\"Код\n(личный)\"\nИванов;007;ул. Ленина, 5;007\nПетров;=1+1;;\n")
            << QStringList{QStringLiteral("1:4:Код\n(личный)"), QStringLiteral("2:4:007")};
        QTest::newRow("semicolons, heading with more commas")
            << QByteArray("Имя;Индекс;Адрес;Примечание (улица, дом, город, индекс)\nИванов;007;ул. Ленина, 5;007\nПетров;=1+1;;\n")
            << QStringList{QStringLiteral("1:4:Примечание (улица, дом, город, индекс)"), QStringLiteral("2:4:007")};
        QTest::newRow("tab-separated")
            << QByteArray("Имя\tИндекс\tАдрес\tКод\nИванов\t007\tул. Ленина, 5\t007\nПетров\t=1+1\t\t\n")
            << QStringList{QStringLiteral("1:4:Код"), QStringLiteral("2:4:007")};
    }

    // A text table opens as a workbook: UTF-8, headings in row 1, every
    // value as written.
    void csv()
    {
        QFETCH(QByteArray, content);
        const QString name = QStringLiteral("Адреса-%1.csv").arg(QTest::currentDataTag()).replace(u' ', u'_').remove(u',');
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(Ok(Open(Path(name))));
        QVERIFY(Ok(Activate(QFileInfo(name).completeBaseName())));
        QCOMPARE(Text(1, 1), QStringLiteral("Имя"));
        QCOMPARE(Text(1, 3), QStringLiteral("Адрес"));
        QCOMPARE(Text(2, 1), QStringLiteral("Иванов"));
        QCOMPARE(Text(2, 2), QStringLiteral("007"));
        QCOMPARE(Text(2, 3), QStringLiteral("ул. Ленина, 5"));
        QCOMPARE(Text(3, 2), QStringLiteral("=1+1"));
        QCOMPARE(Text(3, 3), QString());
        QCOMPARE(Text(4, 1), QString());
        QFETCH(QStringList, more);
        for (const QString& cell : more)
            QCOMPARE(Text(cell.section(u':', 0, 0).toInt(), cell.section(u':', 1, 1).toInt()), cell.section(u':', 2));
    }

    // A table that no separator splits steadily is refused, naming the
    // first record that does not fit; nothing is opened.
    void csvUnsteady()
    {
        const QString name = Path(QStringLiteral("Неровная.csv"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Имя;Город\nИванов;Москва\nПетров;Тверь;Россия\n");
        file.close();
        const TStatus s = Run(Open(name));
        QCOMPARE(s.FailedCommand, Open(name));
        QVERIFY2(s.Reason.contains(QStringLiteral("«%1»").arg(name)) && s.Reason.contains(QStringLiteral("строка 3")), qPrintable(s.Reason));
        QCOMPARE(Run(Activate(QStringLiteral("Неровная"))).FailedCommand, Activate(QStringLiteral("Неровная")));
    }

    // A text table in another encoding would give garbled envelopes.
    void csvNotUtf8()
    {
        const QString name = Path(QStringLiteral("Адреса-1251.csv"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xC8\xEC\xFF,\xC3\xEE\xF0\xEE\xE4\n\xC8\xE2\xE0\xED\xEE\xE2,\xCC\xEE\xF1\xEA\xE2\xE0\n");   // in windows-1251
        file.close();
        const TStatus s = Run(Open(name));
        QCOMPARE(s.FailedCommand, Open(name));
        QCOMPARE(s.Reason, QStringLiteral("Файл %1 не в кодировке UTF-8: сохраните таблицу как CSV в UTF-8.").arg(name));
    }

    // The office holds one open book of a name: an OPEN or SAVE.AS that
    // would make a second is refused, naming the open one.
    void oneBookPerName()
    {
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("c1")) && QDir(dir_.path()).mkpath(QStringLiteral("c2")));
        const QString first = Path(QStringLiteral("c1/Адреса.fods")), second = Path(QStringLiteral("c2/Адреса.xls"));
        WriteTypedFods(first, {{0, {QStringLiteral("s:первая")}}});
        WriteTypedFods(Path(QStringLiteral("c2/Адреса.fods")), {{0, {QStringLiteral("s:вторая")}}});
        WriteTypedFods(Path(QStringLiteral("c2/Шаблон.fods")), {{0, {QStringLiteral("s:шаблон")}}});
        QVERIFY(Ok(Open(first)));
        const QString why = QStringLiteral("Книга с именем «Адреса» уже открыта (%1): вторую книгу с тем же именем офис не открывает.")
                                .arg(first);
        const TStatus open = Run(Open(Path(QStringLiteral("c2/Адреса.fods"))));
        QCOMPARE(open.FailedCommand, Open(Path(QStringLiteral("c2/Адреса.fods"))));
        QCOMPARE(open.Reason, why);
        // The template saved under the address book's name.
        QVERIFY(Ok(Open(Path(QStringLiteral("c2/Шаблон.fods")))));
        const TStatus save = Run(SaveAs(second));
        QCOMPARE(save.FailedCommand, SaveAs(second));
        QCOMPARE(save.Reason, why);
        QVERIFY(!QFile::exists(second));
        QCOMPARE(Text(1, 1), QStringLiteral("шаблон"));
        QVERIFY(Ok(Activate(QStringLiteral("Адреса"))));
        QCOMPARE(Text(1, 1), QStringLiteral("первая"));
        // Its own file again, or its own name in another format, is fine.
        QVERIFY(Ok(Open(first)));
        QVERIFY(Ok(SaveAs(Path(QStringLiteral("c1/Адреса.xlsx")))));
        QVERIFY(Ok(Activate(QStringLiteral("Адреса"))));
        QCOMPARE(Text(1, 1), QStringLiteral("первая"));
    }

    void frozenOffice()
    {
        WriteTypedFods(Path(QStringLiteral("frozen.fods")), {{0, {QStringLiteral("s:a")}}});
        const pid_t pid = static_cast<pid_t>(channel_->Pid());
        QVERIFY(pid > 0);   // kill(0, …) would stop the whole process group
        QCOMPARE(kill(pid, SIGSTOP), 0);
        // Taken at once, carried out by the worker, which now hangs in the office.
        const auto take = Await(channel_->Execute(Open(Path(QStringLiteral("frozen.fods"))), false), 1s);
        QVERIFY(take && take->Taken);
        auto status = channel_->Status();
        QVERIFY(status.wait_for(1500ms) != std::future_status::ready);
        QVERIFY(channel_->Connected());
        QCOMPARE(kill(pid, SIGCONT), 0);
        QVERIFY(status.wait_for(20s) == std::future_status::ready);
        QVERIFY(status.get().FailedCommand.isEmpty());
        QCOMPARE(Text(1, 1), QStringLiteral("a"));
    }

    void killedOffice()
    {
        const pid_t pid = static_cast<pid_t>(channel_->Pid());
        QCOMPARE(kill(pid, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!channel_->Connected(), 1000);
        QVERIFY(!Await(channel_->Execute(QStringLiteral("[SAVE()]"), false))->Taken);
        QVERIFY(!Await(channel_->Status(), 200ms));
        QVERIFY(!Await(channel_->Cell(1, 1), 200ms));
        // Connecting again starts a new office.
        const auto launch = Await(channel_->Connect(QStringLiteral("Excel")), 90s);
        QVERIFY(launch && launch->Ok);
        QVERIFY(channel_->Pid() != pid && Alive(channel_->Pid()));
        QVERIFY(Ok(Open(Path(QStringLiteral("book.fods")))));
        QCOMPARE(Text(1, 2), QStringLiteral("12.50"));
    }

    // Once a channel was made, a large block is mapped on its own and given
    // back when freed, also after a larger one was freed: glibc would
    // otherwise raise its threshold and keep such blocks of one job in its
    // arenas for the next.
    void largeBlocksGoBackWhenFreed()
    {
        QVERIFY(channel_);
        // Mapped: the count of mapped bytes grows by the block while it is
        // held (another thread's block freed meanwhile: tried again).
        const auto mapped = [](size_t bytes) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                const size_t before = mallinfo2().hblkhd;
                void* block = std::malloc(bytes);
                if (!block)
                    return false;
                std::memset(block, 1, bytes);
                const size_t held = mallinfo2().hblkhd;
                const size_t usable = malloc_usable_size(block);
                std::free(block);
                if (held >= before + bytes && usable >= bytes)
                    return true;
            }
            return false;
        };
        for (const size_t bytes : {size_t(8) << 20, size_t(2) << 20, size_t(512) << 10})
            QVERIFY2(mapped(bytes), qPrintable(QStringLiteral("a block of %1 bytes came from an arena").arg(bytes)));
    }

    void programAbsent()
    {
        TCalcSettings settings = settings_;
        settings.Program = QStringLiteral("/nonexistent/program/soffice.bin");
        settings.PipeName += QStringLiteral("_absent");
        TCalcChannel channel(settings);
        const auto launch = Await(channel.Connect(QStringLiteral("Excel")), 30s);
        QVERIFY(launch);
        QVERIFY(!launch->Ok);
        QCOMPARE(launch->Program, settings.Program);
        QVERIFY(!channel.Connected());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 6 && qstrcmp(argv[1], "--change-in-office") == 0)
        return ChangeWorkbook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                              QString::fromLocal8Bit(argv[5]))
            ? 0
            : 1;
    if (argc == 5 && (qstrcmp(argv[1], "--undo-in-office") == 0 || qstrcmp(argv[1], "--undo-list-in-office") == 0))
        return UndoOfWorkbook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                              qstrcmp(argv[1], "--undo-list-in-office") == 0);
    if (argc == 6 && qstrcmp(argv[1], "--print-in-office") == 0)
        return PrintWorkbook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                             QString::fromLocal8Bit(argv[5]))
            ? 0
            : 1;
    if (argc == 5 && qstrcmp(argv[1], "--close-in-office") == 0)
        return CloseWorkbook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]))
            ? 0
            : 1;
    TestCalc test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_calc.moc"
