// What a run prints is what its checks and preview show, for the template
// shapes users make: the whole job on a real LibreOffice Calc through the main
// window, the output read back without the office (and printed to PDF by a
// private office where printing is the point).
#include "E2eJob.h"
#include "XlsReader.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Rows first..last (1-based) grouped; collapsed: the group closed, its rows hidden.
struct TRowGroup
{
    int First = 0, Last = 0;
    bool Collapsed = false;
};

// A template shape: a flat-ODF envelope block of 13 rows (0.8 cm each) on an
// A4 page (17 cm wide inside its margins; the block 15 cm), texts in column A and "марка" in H1, so the used columns are A to
// H; the field cells are plain cells, their right neighbours empty.
struct TTemplateShape
{
    QString Merge;          // "H12:H14": a merged range
    bool Drawing = false;   // a rectangle "Рамка" from row 12 down to row 15
    int HiddenRow = 0;      // a hidden row holding "СКРЫТАЯ СТРОКА"
    bool SecondSheet = false;   // a sheet after the envelopes' one, holding "ДРУГОЙ ЛИСТ" in narrow columns
    bool FitToWidth = false;    // the page 9 cm wide inside its margins, the columns fitted to one page wide
    QList<TRowGroup> Groups;    // an outer group before the ones inside it
};

// "2-8,3-5c": groups of rows, "c" for a collapsed one.
QList<TRowGroup> GroupsOf(const QString& text)
{
    QList<TRowGroup> groups;
    for (QString part : text.split(u',', Qt::SkipEmptyParts)) {
        TRowGroup g;
        g.Collapsed = part.endsWith(u'c');
        if (g.Collapsed)
            part.chop(1);
        g.First = part.section(u'-', 0, 0).toInt();
        g.Last = part.section(u'-', 1, 1).toInt();
        groups << g;
    }
    return groups;
}

// Of row r (1-based) of the block: how many of the block's groups hold it,
// and whether a closed one does (a template's groups below the block are
// not the envelopes').
int GroupLevel(const QList<TRowGroup>& groups, int r)
{
    return int(std::count_if(groups.begin(), groups.end(),
                             [r](const TRowGroup& g) { return g.Last <= 13 && g.First <= r && r <= g.Last; }));
}

bool InClosedGroup(const QList<TRowGroup>& groups, int r)
{
    return std::any_of(groups.begin(), groups.end(),
                       [r](const TRowGroup& g) { return g.Last <= 13 && g.Collapsed && g.First <= r && r <= g.Last; });
}

QString CellXml(const QString& text, const QString& extra = {})
{
    return text.isEmpty() && extra.isEmpty()
               ? QStringLiteral("<table:table-cell/>")
               : QStringLiteral("<table:table-cell%1%2>%3</table:table-cell>")
                     .arg(extra, text.isEmpty() ? QString() : QStringLiteral(" office:value-type=\"string\""),
                          text.isEmpty() ? QString() : QStringLiteral("<text:p>%1</text:p>").arg(text));
}

void WriteTemplate(const QString& path, const TTemplateShape& shape)
{
    // The merged range as rows and columns (1-based).
    int mr = 0, mc = 0, mrows = 0;
    if (!shape.Merge.isEmpty()) {
        static const QRegularExpression range(QStringLiteral("^([A-H])(\\d+):([A-H])(\\d+)$"));
        const auto m = range.match(shape.Merge);
        mc = m.captured(1)[0].unicode() - u'A' + 1;
        mr = m.captured(2).toInt();
        mrows = m.captured(4).toInt() - mr + 1;
    }
    QString rows;
    int last = std::max({13, mr + mrows - 1, shape.HiddenRow});
    for (const TRowGroup& g : shape.Groups)
        last = std::max(last, g.Last);
    for (int r = 1; r <= last; ++r) {
        for (const TRowGroup& g : shape.Groups)
            if (g.First == r)
                rows += g.Collapsed ? QStringLiteral("<table:table-row-group table:display=\"false\">")
                                    : QStringLiteral("<table:table-row-group>");
        rows += r == shape.HiddenRow || InClosedGroup(shape.Groups, r)
                    ? QStringLiteral("<table:table-row table:style-name=\"ro\" table:visibility=\"collapse\">")
                    : QStringLiteral("<table:table-row table:style-name=\"ro\">");
        for (int c = 1; c <= 8; ++c) {
            QString text;
            if (c == 1 && r <= 13)
                text = r == shape.HiddenRow ? QStringLiteral("СКРЫТАЯ СТРОКА") : QStringLiteral("строка %1").arg(r);
            if (c == 8 && r == 1)
                text = QStringLiteral("марка");
            QString extra;
            if (c == mc && r == mr)
                extra = QStringLiteral(" table:number-rows-spanned=\"%1\" table:number-columns-spanned=\"1\"").arg(mrows);
            if (c == mc && r > mr && r < mr + mrows) {
                rows += QStringLiteral("<table:covered-table-cell/>");
                continue;
            }
            QString drawing;
            if (shape.Drawing && c == 1 && r == 12)
                drawing = QStringLiteral("<draw:rect draw:name=\"Рамка\" svg:x=\"0.2cm\" svg:y=\"0.1cm\" svg:width=\"1.6cm\" "
                                         "svg:height=\"2.4cm\"/>");
            if (!drawing.isEmpty())
                rows += QStringLiteral("<table:table-cell office:value-type=\"string\">%1<text:p>%2</text:p></table:table-cell>")
                            .arg(drawing, text);
            else
                rows += CellXml(text, extra);
        }
        rows += QStringLiteral("</table:table-row>\n");
        for (const TRowGroup& g : shape.Groups)
            if (g.Last == r)
                rows += QStringLiteral("</table:table-row-group>\n");
    }
    const QString envelope = QStringLiteral(
        "<table:table table:name=\"Конверт\" table:style-name=\"ta\"><table:table-column table:style-name=\"co\" "
        "table:number-columns-repeated=\"6\"/><table:table-column table:style-name=\"cw\" table:number-columns-repeated=\"2\"/>\n%1"
        "</table:table>").arg(rows);
    const QString other = QStringLiteral("<table:table table:name=\"Прочее\" table:style-name=\"ta\"><table:table-column "
                                         "table:style-name=\"cn\" table:number-columns-repeated=\"8\"/><table:table-row>%1"
                                         "</table:table-row></table:table>\n").arg(CellXml(QStringLiteral("ДРУГОЙ ЛИСТ")));
    const QString doc = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<style:style style:name="co" style:family="table-column"><style:table-column-properties style:column-width="1.8cm"/></style:style>
<style:style style:name="cw" style:family="table-column"><style:table-column-properties style:column-width="3cm"/></style:style>
<style:style style:name="cn" style:family="table-column"><style:table-column-properties style:column-width="0.5cm"/></style:style>
<style:style style:name="ro" style:family="table-row"><style:table-row-properties style:row-height="0.8cm" style:use-optimal-row-height="false"/></style:style>
<style:style style:name="ta" style:family="table" style:master-page-name="A4"><style:table-properties table:display="true"/></style:style>
<style:page-layout style:name="pmA4"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" %3/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="A4" style:page-layout-name="pmA4"><style:header style:display="false"/><style:footer style:display="false"/></style:master-page></office:master-styles>
<office:body><office:spreadsheet>%1%2</office:spreadsheet></office:body></office:document>
)").arg(envelope, shape.SecondSheet ? other : QString(),
             shape.FitToWidth ? QStringLiteral("fo:margin-left=\"6cm\" fo:margin-right=\"6cm\" style:scale-to-X=\"1\" style:scale-to-Y=\"0\"")
                              : QStringLiteral("fo:margin-left=\"2cm\" fo:margin-right=\"2cm\""));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}

// An address book: headings, a sender row (2) and recipients from row 3,
// columns A name, B street, C house, D city, E postcode; "=…" cells are formulas.
void WriteAddresses(const QString& path, const QList<QStringList>& rows)
{
    QString body;
    for (const QStringList& row : rows) {
        body += QStringLiteral("<table:table-row>");
        for (const QString& cell : row)
            body += cell.startsWith(u'=')
                        ? QStringLiteral("<table:table-cell table:formula=\"of:%1\" office:value-type=\"float\" office:value=\"0\"/>").arg(cell)
                        : CellXml(cell);
        body += QStringLiteral("</table:table-row>\n");
    }
    const QString doc = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Адреса">
%1</table:table></office:spreadsheet></office:body></office:document>
)").arg(body);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}

// Sender: name, street, city, postcode; recipient: name, -, street + house, city, -, -, postcode.
const TCaptions Captions{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D"), QStringLiteral("E"),
                         QStringLiteral("A"), QString(), QStringLiteral("B,C"), QStringLiteral("D"),
                         QString(), QString(), QStringLiteral("E")};

QString ToolOutput(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

int PdfPages(const QString& pdf)
{
    return ToolOutput(QStringLiteral("pdfinfo"), {pdf}).section(QStringLiteral("Pages:"), 1).section(u'\n', 0, 0).trimmed().toInt();
}

QString PdfText(const QString& pdf)
{
    return ToolOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
}

// The bands of a picture's rows that hold ink (a text line each): their top and bottom rows.
QList<std::pair<int, int>> InkBands(const QImage& image)
{
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 160;
        if (!ink)
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands << std::pair{y, y};
    }
    return bands;
}

// Page page of a PDF as the preview draws it: 1,100 pixels wide.
QImage PdfPage(const QString& pdf, int page, const QString& dir)
{
    QProcess tool;
    const QString base = QDir(dir).filePath(QStringLiteral("page"));
    tool.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-f"),
                                            QString::number(page), QStringLiteral("-scale-to-x"), QStringLiteral("1100"),
                                            QStringLiteral("-scale-to-y"), QStringLiteral("-1"), pdf, base});
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return {};
    return QImage(base + QStringLiteral(".png"));
}

QStringList Lines(const QList<TRemark>& remarks)
{
    QStringList lines;
    for (const TRemark& r : remarks)
        lines << RemarkLine(r);
    return lines;
}

} // namespace

class TestPrinted : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    std::unique_ptr<TPrivateOffice> office_;
    int case_ = 0;

    QString Dir()
    {
        const QString dir = tmp_.filePath(QStringLiteral("case%1").arg(++case_));
        QDir().mkpath(dir);
        return dir;
    }

    // The template of shape as a workbook of format (made by a private office from the flat file).
    QString Template(const QString& dir, const TTemplateShape& shape, const QString& format)
    {
        const QString flat = QDir(dir).filePath(QStringLiteral("Шаблон.fods"));
        WriteTemplate(flat, shape);
        if (format == u"fods")
            return flat;
        QString error;
        if (!ConvertWorkbook({flat}, format, dir, tmp_.filePath(QStringLiteral("convert-profile")), &error))
            return {};
        QFile::remove(flat);
        return QDir(dir).filePath(QStringLiteral("Шаблон.") + format);
    }

    // Addresses of count recipients, the sample's kind of texts.
    static QList<QStringList> Recipients(int count)
    {
        QList<QStringList> rows{{QStringLiteral("Имя"), QStringLiteral("Улица"), QStringLiteral("Дом"), QStringLiteral("Город"),
                                 QStringLiteral("Индекс")},
                                {QStringLiteral("ООО «Ромашка»"), QStringLiteral("ул. Садовая, 4"), {}, QStringLiteral("Тверь"),
                                 QStringLiteral("170000")}};
        for (int k = 0; k < count; ++k)
            rows << QStringList{QStringLiteral("Правильный, Адресат %1").arg(k + 1), QStringLiteral("ул. Садовая"),
                                QStringLiteral("д. %1").arg(k + 1), QStringLiteral("Москва"), QStringLiteral("101000")};
        return rows;
    }

    struct TRun
    {
        QString Errors;           // what the error box showed
        QStringList Remarks;      // the run's address checks
        std::unique_ptr<TJobForms> Forms;
    };

    TRun Run(const QString& pattern, const QString& addr, const QString& out, int envelopes)
    {
        TRun run;
        TErrorBoxCatcher errors;
        run.Forms = std::make_unique<TJobForms>(MakeCalcChannel(office_->Settings()));
        run.Forms->SetPaths(pattern, addr, out);
        run.Forms->ClickConnect();
        if (!errors.Messages.isEmpty()) {
            run.Errors = QStringLiteral("connect: ") + errors.Take();
            return run;
        }
        run.Forms->SetCaptions(Captions);
        run.Forms->SetRows(2, 3, 2 + envelopes);
        run.Forms->ClickRun();
        run.Errors = errors.Take();
        run.Remarks = Lines(run.Forms->Form().LastChecks());
        return run;
    }

    // The PDF of an output: itself, or printed by a private office.
    QString Printed(const QString& out)
    {
        if (out.endsWith(QLatin1String(".pdf")))
            return out;
        const QString dir = QFileInfo(out).absolutePath() + QStringLiteral("/printed");
        QDir().mkpath(dir);
        QString error;
        if (!ConvertWorkbook({out}, QStringLiteral("pdf"), dir, tmp_.filePath(QStringLiteral("convert-profile")), &error))
            return {};
        return QDir(dir).filePath(QFileInfo(out).completeBaseName() + QStringLiteral(".pdf"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        UseTemporarySettings(tmp_);
        office_ = std::make_unique<TPrivateOffice>();
    }

    void cleanupTestCase() { office_.reset(); }

    // A block that a copy cannot take whole is refused before anything is
    // touched, by the run, the check and the preview alike, with a sentence
    // naming the range, group or drawing and the block's last row.
    void refusedShapes_data()
    {
        QTest::addColumn<QString>("merge");
        QTest::addColumn<bool>("drawing");
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("said");
        for (const char* format : {"fods", "xlsx", "xls"}) {
            const QString f = QString::fromLatin1(format);
            QTest::addRow("merge across row 13, %s", format) << "H12:H14" << false << "" << f << QStringList{"H12:H14", "строку 13"};
            QTest::addRow("merge from row 13 down, %s", format) << "A13:A20" << false << "" << f << QStringList{"A13:A20", "строку 13"};
            QTest::addRow("drawing across row 13, %s", format)
                << "" << true << "" << f << QStringList{"«Рамка»", "строки 12–15", "строку 13"};
            QTest::addRow("closed group across row 13, %s", format)
                << "" << false << "10-15c" << f << QStringList{"группа строк 10–15", "строку 13"};
        }
        QTest::newRow("open group inside one across row 13, fods")
            << "" << false << "2-20,3-5" << "fods" << QStringList{"группа строк 2–20", "строку 13"};
    }

    void refusedShapes()
    {
        QFETCH(QString, merge);
        QFETCH(bool, drawing);
        QFETCH(QString, groups);
        QFETCH(QString, format);
        QFETCH(QStringList, said);
        const QString dir = Dir();
        TTemplateShape shape;
        shape.Merge = merge;
        shape.Drawing = drawing;
        shape.Groups = GroupsOf(groups);
        const QString pattern = Template(dir, shape, format);
        QVERIFY(!pattern.isEmpty());
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        WriteAddresses(addr, Recipients(4));
        const QString out = QDir(dir).filePath(QStringLiteral("Конверты.pdf"));
        TRun run = Run(pattern, addr, out, 4);
        for (const QString& words : said)
            QVERIFY2(run.Errors.contains(words), qPrintable(run.Errors));
        QVERIFY2(run.Errors.contains(pattern), qPrintable(run.Errors));
        QVERIFY(!QFileInfo::exists(out));
        // The check and the preview say the same.
        TEnvelopeJob& job = run.Forms->Form().Job;
        const TJobResult checked = job.Check();
        QVERIFY(checked.Failed());
        QVERIFY2(checked.Failure->Text.contains(said[0]), qPrintable(checked.Failure->Text));
        const TEnvelopeJob::TPreview preview = job.Preview(3);
        QVERIFY(preview.Png.isEmpty());
        QVERIFY2(preview.Error.contains(said[0]), qPrintable(preview.Error));
    }

    // Shapes a copy takes whole: each envelope prints as the preview shows it.
    void printedShapes_data()
    {
        QTest::addColumn<int>("hiddenRow");
        QTest::addColumn<bool>("secondSheet");
        QTest::addColumn<QString>("format");   // of the template
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("envelopes");
        QTest::newRow("hidden row, xlsx") << 9 << false << "fods" << "Конверты.xlsx" << 5;
        QTest::newRow("hidden row, whole-row copies, xlsx") << 9 << false << "fods" << "Конверты.xlsx" << 300;
        QTest::newRow("hidden row, pdf") << 9 << false << "fods" << "Конверты.pdf" << 5;
        QTest::newRow("hidden row, ods printed") << 9 << false << "fods" << "Конверты.ods" << 5;
        // The rows below the block are the next envelopes' rows.
        QTest::newRow("hidden row below the block, xlsx") << 16 << false << "fods" << "Конверты.xlsx" << 5;
        QTest::newRow("hidden row below the block, whole-row copies, xlsx") << 16 << false << "fods" << "Конверты.xlsx" << 300;
        QTest::newRow("hidden row below the block, pdf") << 16 << false << "fods" << "Конверты.pdf" << 5;
        QTest::newRow("plain field cells, xls") << 0 << false << "xls" << "Конверты.xls" << 4;
        for (const char* format : {"fods", "ods", "xlsx", "xls"})
            QTest::addRow("another sheet beside, %s template, pdf", format)
                << 0 << true << QString::fromLatin1(format) << "Конверты.pdf" << 4;
    }

    void printedShapes()
    {
        QFETCH(int, hiddenRow);
        QFETCH(bool, secondSheet);
        QFETCH(QString, format);
        QFETCH(QString, output);
        QFETCH(int, envelopes);
        const QString dir = Dir();
        TTemplateShape shape;
        shape.HiddenRow = hiddenRow;
        shape.SecondSheet = secondSheet;
        const QString pattern = Template(dir, shape, format);
        QVERIFY(!pattern.isEmpty());
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        WriteAddresses(addr, Recipients(envelopes));
        const QString out = QDir(dir).filePath(output);
        TRun run = Run(pattern, addr, out, envelopes);
        QCOMPARE(run.Errors, QString());
        // The texts print whole over the empty cells beside their field
        // cells: no remark says otherwise, in the run, the check or the preview.
        QVERIFY2(run.Remarks.isEmpty(), qPrintable(run.Remarks.join(u'\n')));
        TEnvelopeJob& job = run.Forms->Form().Job;
        const TJobResult checked = job.Check();
        QVERIFY(checked.Done());
        QVERIFY2(checked.Checks.isEmpty(), qPrintable(Lines(checked.Checks).join(u'\n')));
        const TEnvelopeJob::TPreview preview = job.Preview(3);
        QVERIFY2(!preview.Png.isEmpty(), qPrintable(preview.Error));
        QVERIFY2(preview.Remarks.isEmpty(), qPrintable(Lines(preview.Remarks).join(u'\n')));

        if (output.endsWith(QLatin1String(".xlsx")) && hiddenRow > 0) {
            TXlsxReader sheet(out);
            QVERIFY2(sheet.Ok(), qPrintable(sheet.Error()));
            for (int k = 0; k < envelopes; ++k)
                for (int r = 1; r <= Block; ++r)
                    QVERIFY2(sheet.RowHidden(k * Block + r) == (r == hiddenRow),
                             qPrintable(QStringLiteral("envelope %1, row %2").arg(k + 1).arg(r)));
        }
        if (output.endsWith(QLatin1String(".xlsx")))
            return;
        // Printed: one page per envelope, the hidden row and the other sheet nowhere.
        const QString pdf = Printed(out);
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PdfPages(pdf), envelopes);
        const QString text = PdfText(pdf);
        QVERIFY(!text.contains(QStringLiteral("СКРЫТАЯ")));
        QVERIFY(!text.contains(QStringLiteral("ДРУГОЙ ЛИСТ")));
        for (int r = 1; r <= Block; ++r)
            QVERIFY2(text.count(QRegularExpression(QStringLiteral("строка %1(?!\\d)").arg(r))) == (r == hiddenRow ? 0 : envelopes),
                     qPrintable(QStringLiteral("row %1").arg(r)));
        for (int k = 1; k <= envelopes; ++k)
            QVERIFY2(text.contains(QStringLiteral("Адресат %1\n").arg(k)) || text.contains(QStringLiteral("Адресат %1 ").arg(k)),
                     qPrintable(QString::number(k)));
    }

    // Grouped rows of the block are grouped (and closed) alike on every
    // envelope, in every format; printed, each envelope shows the rows
    // the template shows, as the preview does.
    void outlinedShapes_data()
    {
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("envelopes");
        for (const char* format : {"xlsx", "xls", "ods", "pdf"}) {
            const QString out = QStringLiteral("Конверты.%1").arg(QLatin1String(format));
            QTest::addRow("grouped rows 3-5, %s", format) << "3-5" << out << 3;
            QTest::addRow("closed group 3-5 inside 2-8, %s", format) << "2-8,3-5c" << out << 3;
        }
        QTest::newRow("closed group 3-5 inside 2-8, whole-row copies, xlsx") << "2-8,3-5c" << "Конверты.xlsx" << 300;
        // Closed and open groups side by side: closed one by one.
        QTest::newRow("closed group beside an open one, xlsx") << "2-4c,6-8" << "Конверты.xlsx" << 3;
        QTest::newRow("closed group beside an open one, ods") << "2-4c,6-8" << "Конверты.ods" << 3;
        // The template's closed group below the block would hide rows of the next envelopes.
        QTest::newRow("closed group below the block, ods") << "3-5c,20-25c" << "Конверты.ods" << 3;
        QTest::newRow("closed group below the block, pdf") << "3-5c,20-25c" << "Конверты.pdf" << 3;
        // The row after a closed group is the next envelope's first.
        QTest::newRow("closed group to the block's end, xlsx") << "9-13c" << "Конверты.xlsx" << 3;
        QTest::newRow("closed group to the block's end, ods") << "9-13c" << "Конверты.ods" << 3;
    }

    void outlinedShapes()
    {
        QFETCH(QString, groups);
        QFETCH(QString, output);
        QFETCH(int, envelopes);
        const QString dir = Dir();
        TTemplateShape shape;
        shape.Groups = GroupsOf(groups);
        const QString pattern = Template(dir, shape, QStringLiteral("fods"));
        QVERIFY(!pattern.isEmpty());
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        WriteAddresses(addr, Recipients(envelopes));
        const QString out = QDir(dir).filePath(output);
        TRun run = Run(pattern, addr, out, envelopes);
        QCOMPARE(run.Errors, QString());
        QVERIFY2(run.Remarks.isEmpty(), qPrintable(run.Remarks.join(u'\n')));

        // Every envelope's rows: their outline levels and hidden flags as the template's.
        std::function<int(int)> level;
        std::function<bool(int)> hidden;
        std::unique_ptr<TXlsxReader> xlsx;
        std::unique_ptr<TOdsRows> ods;
        QString xlsxPath = out;
        if (output.endsWith(QLatin1String(".xls"))) {
            // No reader of .xls formatting: the office's .xlsx of it.
            QString error;
            const QString converted = QDir(dir).filePath(QStringLiteral("xlsx"));
            QVERIFY2(ConvertWorkbook({out}, QStringLiteral("xlsx"), converted, tmp_.filePath(QStringLiteral("convert-profile")), &error),
                     qPrintable(error));
            xlsxPath = QDir(converted).filePath(QStringLiteral("Конверты.xlsx"));
        }
        if (xlsxPath.endsWith(QLatin1String(".xlsx"))) {
            xlsx = std::make_unique<TXlsxReader>(xlsxPath);
            QVERIFY2(xlsx->Ok(), qPrintable(xlsx->Error()));
            level = [&](int row) { return xlsx->RowOutlineLevel(row); };
            hidden = [&](int row) { return xlsx->RowHidden(row); };
        } else if (output.endsWith(QLatin1String(".ods"))) {
            ods = std::make_unique<TOdsRows>(out);
            QVERIFY2(ods->Ok(), qPrintable(ods->Error()));
            level = [&](int row) { return ods->RowOutlineLevel(row); };
            hidden = [&](int row) { return ods->RowHidden(row); };
        }
        if (level) {
            for (int k = 0; k < envelopes; ++k)
                for (int r = 1; r <= Block; ++r) {
                    const QString where = QStringLiteral("envelope %1, row %2").arg(k + 1).arg(r);
                    QVERIFY2(level(k * Block + r) == GroupLevel(shape.Groups, r),
                             qPrintable(where + QStringLiteral(": level %1").arg(level(k * Block + r))));
                    QVERIFY2(hidden(k * Block + r) == InClosedGroup(shape.Groups, r), qPrintable(where));
                    // Closed, not only hidden: .ods marks the group, .xlsx
                    // the row after it as the first envelope has it (the
                    // office's .xlsx leaves some marks out, the template's
                    // own too).
                    if (ods)
                        QVERIFY2(ods->RowInClosedGroup(k * Block + r) == InClosedGroup(shape.Groups, r), qPrintable(where));
                    else if (r > 1)
                        QVERIFY2(xlsx->RowCollapsed(k * Block + r) == xlsx->RowCollapsed(r),
                                 qPrintable(where + QStringLiteral(": collapsed mark")));
                }
            // Nothing grouped below the envelopes.
            QCOMPARE(level(envelopes * Block + 1), 0);
        }
        if (output.endsWith(QLatin1String(".xlsx")))
            return;

        // Printed: one page per envelope, each with the rows the template shows.
        const QString pdf = Printed(out);
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PdfPages(pdf), envelopes);
        // The preview of the last envelope's row draws the lines of its page, where the page has them.
        const TEnvelopeJob::TPreview preview = run.Forms->Form().Job.Preview(2 + envelopes);
        QVERIFY2(!preview.Png.isEmpty(), qPrintable(preview.Error));
        QImage drawn;
        QVERIFY(drawn.loadFromData(preview.Png, "PNG"));
        const QImage page = PdfPage(pdf, envelopes, dir);
        QVERIFY(!page.isNull());
        const auto drawnLines = InkBands(drawn), printedLines = InkBands(page);
        QCOMPARE(drawnLines.size(), printedLines.size());
        for (qsizetype i = 0; i < drawnLines.size(); ++i)
            QVERIFY2(std::abs(drawnLines[i].first - printedLines[i].first) <= 2,
                     qPrintable(QStringLiteral("line %1: drawn at %2, printed at %3")
                                    .arg(i + 1).arg(drawnLines[i].first).arg(printedLines[i].first)));
        const QString text = PdfText(pdf);
        for (int r = 1; r <= Block; ++r)
            QVERIFY2(text.count(QRegularExpression(QStringLiteral("строка %1(?!\\d)").arg(r)))
                         == (InClosedGroup(shape.Groups, r) ? 0 : envelopes),
                     qPrintable(QStringLiteral("row %1").arg(r)));
    }

    // An error value in an address cell is printed as the cell shows it and
    // told by its row and column, in the run, the check and the preview.
    void errorCells()
    {
        const QString dir = Dir();
        const QString pattern = Template(dir, {}, QStringLiteral("fods"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        QList<QStringList> rows = Recipients(3);
        rows[3][2] = QStringLiteral("=1/0");     // row 4, column C: the house
        rows[4][3] = QStringLiteral("=NA()");    // row 5, column D: the city
        WriteAddresses(addr, rows);
        const QString out = QDir(dir).filePath(QStringLiteral("Конверты.xlsx"));
        TRun run = Run(pattern, addr, out, 3);
        QCOMPARE(run.Errors, QString());
        const QStringList told{QStringLiteral("строка 4, столбец C: #DIV/0!"), QStringLiteral("строка 5, столбец D: #N/A")};
        QCOMPARE(run.Remarks, told);
        TEnvelopeJob& job = run.Forms->Form().Job;
        QCOMPARE(Lines(job.Check().Checks), told);
        QCOMPARE(Lines(job.Preview(4).Remarks), QStringList{told[0]});
        TXlsxReader sheet(out);
        QVERIFY2(sheet.Ok(), qPrintable(sheet.Error()));
        QCOMPARE(sheet.Text(Block + 8, 6), QStringLiteral("ул. Садовая, #DIV/0!"));
        QCOMPARE(sheet.Text(2 * Block + 9, 6), QStringLiteral("#N/A"));
    }

    // A page larger than a block, more envelopes than an Excel format keeps
    // page breaks for: every envelope still prints on a page of its own.
    void manyEnvelopesOnAnA4Page_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("fitToWidth");
        for (const char* format : {"xls", "xlsx", "ods", "pdf"})
            QTest::addRow("%s", format) << QStringLiteral("Конверты.%1").arg(QLatin1String(format)) << false;
        // Fitted to the page's width, a block prints at 60 %.
        QTest::newRow("xlsx, fitted to the page's width") << QStringLiteral("Конверты.xlsx") << true;
    }

    void manyEnvelopesOnAnA4Page()
    {
        QFETCH(QString, output);
        QFETCH(bool, fitToWidth);
        const int envelopes = 1100;
        const QString dir = Dir();
        TTemplateShape shape;
        shape.FitToWidth = fitToWidth;
        const QString pattern = Template(dir, shape, QStringLiteral("fods"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        WriteAddresses(addr, Recipients(envelopes));
        const QString out = QDir(dir).filePath(output);
        TRun run = Run(pattern, addr, out, envelopes);
        QCOMPARE(run.Errors, QString());
        const QString pdf = Printed(out);
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(PdfPages(pdf), envelopes);
        // The last pages too hold their own envelope.
        const QString last = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(envelopes - 1),
                                                                     QStringLiteral("-l"), QString::number(envelopes), pdf,
                                                                     QStringLiteral("-")});
        QVERIFY2(last.contains(QStringLiteral("Адресат %1").arg(envelopes - 1)) && last.contains(QStringLiteral("Адресат %1").arg(envelopes)),
                 qPrintable(last.left(400)));
        QVERIFY(!last.contains(QStringLiteral("Адресат %1\n").arg(envelopes - 2)));
    }
};

MW_TEST_MAIN(TestPrinted)
#include "tst_printed.moc"
