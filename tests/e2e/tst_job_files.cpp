// The whole job on a real LibreOffice Calc: connect and run through the main
// window, then the output file on disk read by an independent reader.
#include "E2eJob.h"
#include "SheetLayout.h"
#include "XlsReader.h"

#include "mapping/FieldColumns.h"
#include "vcl/Aligrid.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <set>
#include <tuple>

namespace {

QString Cell(const TSheetReader& sheet, int row, int column)
{
    return sheet.Text(row, column);
}

// The fields of one address row as the run composes them.
QStringList Fields(const TSheetReader& addresses, int row, int first, int count)
{
    QStringList fields;
    for (int i = first; i < first + count; ++i) {
        fields.append(ComposedField(SampleCaptions[i].split(u','), [&](const QString& letters) {
            return addresses.Text(row, ColumnNumber(letters));
        }));
    }
    return fields;
}

// A one-sheet flat-ODF workbook of text cells whose Basic macro, bound to
// the document's open event, writes the file marker if it ever runs.
void WriteFodsWithOpenMacro(const QString& path, const QList<QStringList>& rows, const QString& marker)
{
    QString body;
    for (const QStringList& row : rows) {
        body += QStringLiteral("<table:table-row>");
        for (const QString& cell : row)
            body += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>")
                        .arg(cell.toHtmlEscaped());
        body += QStringLiteral("</table:table-row>\n");
    }
    // Opening the document, and the events a job raises in it.
    QString listeners;
    for (const char* event : {"dom:load", "office:load-finished", "office:save-as", "office:save", "office:modify-changed"})
        listeners += QStringLiteral("  <script:event-listener script:language=\"ooo:script\" script:event-name=\"%1\" "
                                    "xlink:href=\"vnd.sun.star.script:Standard.Marker.Mark?language=Basic&amp;location=document\" "
                                    "xlink:type=\"simple\"/>\n")
                         .arg(QLatin1String(event));
    const QString doc = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
        " xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\" xmlns:ooo=\"http://openoffice.org/2004/office\"\n"
        " xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:dom=\"http://www.w3.org/2001/xml-events\"\n"
        " office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
        "<office:scripts>\n"
        " <office:script script:language=\"ooo:Basic\">\n"
        "  <ooo:libraries>\n"
        "   <ooo:library-embedded ooo:name=\"Standard\">\n"
        "    <ooo:module ooo:name=\"Marker\">\n"
        "     <ooo:source-code>Sub Mark\n"
        "  Dim f As Integer\n"
        "  f = FreeFile\n"
        "  Open \"%1\" For Output As #f\n"
        "  Print #f, \"ran\"\n"
        "  Close #f\n"
        "End Sub\n"
        "</ooo:source-code>\n"
        "    </ooo:module>\n"
        "   </ooo:library-embedded>\n"
        "  </ooo:libraries>\n"
        " </office:script>\n"
        " <office:event-listeners>\n"
        "%3"
        " </office:event-listeners>\n"
        "</office:scripts>\n"
        "<office:body><office:spreadsheet><table:table table:name=\"Лист1\">\n"
        "%2</table:table></office:spreadsheet></office:body></office:document>\n"
        ""
        ).arg(marker.toHtmlEscaped(), body, listeners);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}


// The drawings a template's block may hold, each in a cell of its own.
struct TDrawingKind
{
    const char* Kind;   // as the test rows name it
    TDrawing::Kind Type;
    const char* Name;
    int Row, Column;    // 1-based, in the block
};
constexpr TDrawingKind DrawingKinds[] = {
    {"picture", TDrawing::Picture, "Марка", 2, 6},
    {"shape", TDrawing::Shape, "Рамка", 12, 1},
    {"text box", TDrawing::TextBox, "Штамп", 7, 3},
};
// What the text box says, and the colours of the picture (red) and the shape (green).
const QString TextBoxText = QStringLiteral("ШТАМП");

// A flat-ODF template: 13 rows of texts in columns A to F and a drawing of
// each kind, anchored to its cell; the picture (2 cm wide) reaches 1 cm into
// column G.
void WriteDrawingTemplate(const QString& path)
{
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    QString rows;
    for (int r = 1; r <= Block; ++r) {
        rows += QStringLiteral("<table:table-row table:style-name=\"ro\">");
        for (int c = 1; c <= 6; ++c) {
            QString drawing;
            for (const TDrawingKind& d : DrawingKinds) {
                if (d.Row != r || d.Column != c)
                    continue;
                const QString name = QString::fromUtf8(d.Name);
                if (d.Type == TDrawing::Picture)
                    drawing = QStringLiteral("<draw:frame draw:name=\"%1\" svg:x=\"1.2cm\" svg:y=\"0.1cm\" svg:width=\"2cm\" "
                                             "svg:height=\"0.6cm\"><draw:image><office:binary-data>%2</office:binary-data>"
                                             "</draw:image></draw:frame>").arg(name, QString::fromLatin1(png.toBase64()));
                else if (d.Type == TDrawing::Shape)
                    drawing = QStringLiteral("<draw:rect draw:name=\"%1\" draw:style-name=\"grGreen\" svg:x=\"0.2cm\" svg:y=\"0.1cm\" "
                                             "svg:width=\"1.6cm\" svg:height=\"0.6cm\"/>").arg(name);
                else
                    drawing = QStringLiteral("<draw:frame draw:name=\"%1\" draw:style-name=\"grPlain\" svg:x=\"0.1cm\" svg:y=\"0.1cm\" "
                                             "svg:width=\"4cm\" svg:height=\"0.6cm\"><draw:text-box><text:p>%2</text:p>"
                                             "</draw:text-box></draw:frame>").arg(name, TextBoxText);
            }
            // Column A holds texts in every row, F in the first: the used columns are A to F.
            const QString text = c == 1 || (c == 6 && r == 1) ? QStringLiteral("<text:p>строка %1</text:p>").arg(r) : QString();
            rows += text.isEmpty() && drawing.isEmpty()
                        ? QStringLiteral("<table:table-cell/>")
                        : QStringLiteral("<table:table-cell%1>%2%3</table:table-cell>")
                              .arg(text.isEmpty() ? QString() : QStringLiteral(" office:value-type=\"string\""), drawing, text);
        }
        rows += QStringLiteral("</table:table-row>\n");
    }
    const QString doc = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<style:style style:name="co" style:family="table-column"><style:table-column-properties style:column-width="2.2cm"/></style:style>
<style:style style:name="ro" style:family="table-row"><style:table-row-properties style:row-height="0.9cm" style:use-optimal-row-height="false"/></style:style>
<style:style style:name="grGreen" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#00ff00" draw:stroke="none"/></style:style>
<style:style style:name="grPlain" style:family="graphic"><style:graphic-properties draw:fill="none" draw:stroke="none"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Конверт"><table:table-column table:style-name="co" table:number-columns-repeated="6"/>
%1</table:table></office:spreadsheet></office:body></office:document>
)").arg(rows);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.toUtf8());
}

// A tool's standard output ("" when it could not run).
QString ToolOutput(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The images pdfimages lists on each page (1-based; index 0 unused).
QList<int> ImagesPerPage(const QString& pdf, int pages)
{
    QList<int> counts(pages + 1, 0);
    for (const QString& line : ToolOutput(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split(u'\n')) {
        const QStringList f = line.simplified().split(u' ');
        if (f.size() > 2 && f[2] == u"image" && f[0].toInt() >= 1 && f[0].toInt() <= pages)
            ++counts[f[0].toInt()];
    }
    return counts;
}

// Where a page rendered at 30 dpi shows the picture's red and the shape's green.
std::pair<QRect, QRect> ColourBoxes(const QString& pdf, int page, const QString& prefix)
{
    ToolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-f"), QString::number(page),
                                            QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"), pdf, prefix});
    const QImage image(prefix + QStringLiteral(".ppm"));
    QRect red, green;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                red |= QRect(x, y, 1, 1);
            else if (c.green() > 200 && c.red() < 80 && c.blue() < 80)
                green |= QRect(x, y, 1, 1);
        }
    return {red, green};
}
} // namespace

class TestJobFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    std::unique_ptr<TPrivateOffice> office_;
    QString samples_;
    int case_ = 0;
    QHash<QString, QString> drawingOutputs_;   // a drawings job's output by format and count

    // A fresh folder holding copies of the sample workbooks of one format
    // (a text table holds addresses only: the template is then the .xls).
    QString CopySamples(const QString& format)
    {
        const QString dir = tmp_.filePath(QStringLiteral("case%1").arg(++case_));
        QDir().mkpath(dir);
        for (const QString& name : {QStringLiteral("Шаблон конверта"), QStringLiteral("Адреса")}) {
            const QString kind = format == u"csv" && name != u"Адреса" ? QStringLiteral("xls") : format;
            const QString from = kind == u"xls" ? samples_ : QDir(samples_).filePath(kind);
            const QString file = name + u'.' + kind;
            if (!QFile::copy(QDir(from).filePath(file), QDir(dir).filePath(file)))
                return {};
        }
        return dir;
    }

    // Connects and runs with the sample captions; gives the error box's texts.
    // pdfParts > 1: a PDF output of two pages or more is made in that many parts.
    QString RunJob(const QString& pattern, const QString& addr, const QString& out, int sender, int first, int last,
                   int pdfParts = 0)
    {
        TErrorBoxCatcher errors;
        TCalcSettings settings = office_->Settings();
        if (pdfParts > 1) {
            settings.PdfParts = pdfParts;
            settings.PdfPartsFrom = 2;
        }
        TJobForms forms(MakeCalcChannel(settings));
        forms.SetPaths(pattern, addr, out);
        forms.ClickConnect();
        if (!errors.Messages.isEmpty())
            return QStringLiteral("connect: ") + errors.Take();
        if (!forms.Form().Excel.Connected())
            return QStringLiteral("connect left the link unconnected");
        // The column dialog got the headings of row 1, "A" to "CV".
        const TStringAlignGrid& grid = *ColumnDialog->Grid;
        if (grid.Cells(0, 1) != u"A" || grid.Cells(1, 1) != u"Фамилия" || grid.Cells(1, 11) != u"Индекс"
            || grid.Cells(1, 13) != u"" || grid.Cells(0, ColumnCount) != u"CV")
            return QStringLiteral("headings in the column dialog: %1 %2 … %3 %4")
                .arg(grid.Cells(0, 1), grid.Cells(1, 1), grid.Cells(0, ColumnCount), grid.Cells(1, ColumnCount));
        forms.SetCaptions(SampleCaptions);
        forms.SetRows(sender, first, last);
        forms.ClickRun();
        return errors.Take();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp_.isValid());
        UseTemporarySettings(tmp_);
        samples_ = qEnvironmentVariable("MW_SAMPLES_DIR");
        QVERIFY2(QFileInfo::exists(QDir(samples_).filePath(QStringLiteral("Адреса.xls"))),
                 "MW_SAMPLES_DIR names no folder with the sample workbooks");
        office_ = std::make_unique<TPrivateOffice>();
    }

    void cleanupTestCase()
    {
        office_.reset();
    }

    // The samples in each input format, the output as .xls: every block
    // holds the sender, its recipient and the template's own texts.
    void job_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("xls") << QStringLiteral("xls");
        QTest::newRow("xlsx") << QStringLiteral("xlsx");
        QTest::newRow("ods") << QStringLiteral("ods");
        QTest::newRow("csv addresses") << QStringLiteral("csv");
    }

    void job()
    {
        QFETCH(QString, format);
        const QString dir = CopySamples(format);
        QVERIFY(!dir.isEmpty());
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон конверта.") + (format == u"csv" ? QStringLiteral("xls") : format));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.") + format);
        const QString out = QDir(dir).filePath(QStringLiteral("Выходные конверты.xls"));
        const QByteArray templateBefore = Digest(pattern);

        const int sender = 2, first = 3, last = 25;
        QCOMPARE(RunJob(pattern, addr, out, sender, first, last), QString());

        // The office that served the job ends with the forms that started it.
        QVERIFY2(WaitUntil([&] { return office_->Pids().isEmpty(); }, std::chrono::seconds(5)),
                 "the headless office outlived the program's link");

        QCOMPARE(Digest(pattern), templateBefore);
        TXlsReader addresses(QDir(samples_).filePath(QStringLiteral("Адреса.xls")));
        QVERIFY2(addresses.Ok(), qPrintable(addresses.Error()));
        TXlsReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));

        const int envelopes = last - first + 1;
        QCOMPARE(output.RowCount(), envelopes * Block);
        const QStringList senderFields = Fields(addresses, sender, 0, 4);
        QCOMPARE(senderFields.value(0), QStringLiteral("ООО «Бриндлком»"));
        QCOMPARE(senderFields.value(3), QStringLiteral("101000"));
        for (int k = 0; k < envelopes; ++k) {
            const int b = 1 + k * Block;
            const QByteArray where = QByteArray("block ") + QByteArray::number(k + 1);
            for (int i = 0; i < 4; ++i)
                QVERIFY2(Cell(output, b + SenderCells[i][0], SenderCells[i][1]) == senderFields[i], where);
            const QStringList recipient = Fields(addresses, first + k, 4, 7);
            for (int i = 0; i < 7; ++i) {
                const QString got = Cell(output, b + RecipientCells[i][0], RecipientCells[i][1]);
                QVERIFY2(got == recipient[i],
                         qPrintable(QStringLiteral("%1, field %2: \"%3\", expected \"%4\"")
                                        .arg(QString::fromLatin1(where)).arg(i + 5).arg(got, recipient[i])));
            }
            // The template's own texts came along with the copy.
            QVERIFY2(Cell(output, b, 1) == u"От кого", where);
            QVERIFY2(Cell(output, b, 6) == u"Место для марки", where);
            QVERIFY2(Cell(output, b + 3, 1) == u"Индекс отправления", where);
            QVERIFY2(Cell(output, b + 5, 5) == u"Кому", where);
            QVERIFY2(Cell(output, b + 7, 5) == u"Куда", where);
            QVERIFY2(Cell(output, b + 11, 4) == u"Индекс места назначения", where);
        }
        // A few values spelled out, so a fault shared by reader and composer shows.
        QCOMPARE(Cell(output, 6, 6), QStringLiteral("Иванов, Иван, Петрович"));
        QCOMPARE(Cell(output, 12, 5), QStringLiteral("101000"));
        QCOMPARE(Cell(output, 13 + 6, 6), QStringLiteral("Петрова, Мария, Сергеевна"));
        QCOMPARE(Cell(output, 13 + 8, 6), QStringLiteral("пр. Мира, 3/1, 7"));
        QCOMPARE(Cell(output, 26 + 8, 6), QStringLiteral("ул. Гагарина, 8"));   // flat "Нет" left out
        QCOMPARE(Cell(output, 26 + 11, 6), QStringLiteral("частный дом"));
        QCOMPARE(Cell(output, envelopes * Block + 1, 1), QString());
    }

    // A run that stops keeps on disk exactly the envelopes it finished, saved
    // before any error box; a shorter rerun leaves none of a longer run's.
    void stoppedAndShorterRuns()
    {
        const QString dir = CopySamples(QStringLiteral("xls"));
        QVERIFY(!dir.isEmpty());
        const QString out = QDir(dir).filePath(QStringLiteral("Конверты.xls"));
        TXlsReader addresses(QDir(dir).filePath(QStringLiteral("Адреса.xls")));
        QVERIFY2(addresses.Ok(), qPrintable(addresses.Error()));
        TErrorBoxCatcher errors;
        TJobForms forms(MakeCalcChannel(office_->Settings()));
        TMainForm& form = forms.Form();
        forms.SetPaths(QDir(dir).filePath(QStringLiteral("Шаблон конверта.xls")),
                       QDir(dir).filePath(QStringLiteral("Адреса.xls")), out);
        forms.ClickConnect();
        QCOMPARE(errors.Take(), QString());
        forms.SetCaptions(SampleCaptions);
        const auto envelopesOnDisk = [&] {
            TXlsReader output(out);
            return output.Ok() ? output.RowCount() / Block : -1;
        };
        const auto recipientOnDisk = [&](int k) {
            TXlsReader output(out);
            return Cell(output, 1 + (k - 1) * Block + 5, 6);
        };

        // Stopped by the user after the fifth envelope.
        form.OnRunProgress = [&](qint64 done, qint64) {
            if (done == 5)
                form.StopRun();
        };
        forms.SetRows(2, 3, 25);
        forms.ClickRun();
        QCOMPARE(errors.Take(), QString());
        QCOMPARE(form.StatusText(), QStringLiteral("Остановлено: 5 из 23 конвертов сохранены"));
        QCOMPARE(envelopesOnDisk(), 5);
        QCOMPARE(recipientOnDisk(5), Fields(addresses, 7, 4, 1).value(0));

        // The whole range, then a shorter one.
        form.OnRunProgress = {};
        forms.ClickRun();
        QCOMPARE(errors.Take(), QString());
        QCOMPARE(envelopesOnDisk(), 23);
        forms.SetRows(2, 3, 5);
        forms.ClickRun();
        QCOMPARE(errors.Take(), QString());
        QCOMPARE(envelopesOnDisk(), 3);
        QCOMPARE(recipientOnDisk(3), Fields(addresses, 5, 4, 1).value(0));
        {
            TXlsReader output(out);
            for (int row = 3 * Block + 1; row <= 5 * Block; ++row)
                QVERIFY2(Cell(output, row, 6).isEmpty() && Cell(output, row, 1).isEmpty(), qPrintable(QString::number(row)));
        }

        // A last row above the first makes no envelope: the earlier ones go,
        // the template's block stays in rows 1–13.
        forms.SetRows(2, 5, 4);
        forms.ClickRun();
        QCOMPARE(errors.Take(), QString());
        {
            TXlsReader output(out);
            TXlsReader pattern(QDir(dir).filePath(QStringLiteral("Шаблон конверта.xls")));
            QVERIFY2(output.Ok() && pattern.Ok(), qPrintable(output.Error() + pattern.Error()));
            QVERIFY2(output.RowCount() <= Block, qPrintable(QString::number(output.RowCount())));
            QSet<std::pair<int, int>> fields;
            for (const auto& cell : SenderCells)
                fields.insert({1 + cell[0], cell[1]});
            for (const auto& cell : RecipientCells)
                fields.insert({1 + cell[0], cell[1]});
            for (int row = 1; row <= Block; ++row)
                for (int column = 1; column <= 8; ++column)
                    if (!fields.contains({row, column}))
                        QVERIFY2(Cell(output, row, column) == Cell(pattern, row, column),
                                 qPrintable(QStringLiteral("R%1C%2").arg(row).arg(column)));
            QCOMPARE(Cell(pattern, 1, 1), QStringLiteral("От кого"));
        }

        // A failure once the office made four envelopes: it comes at the next
        // step of the run, after the batch those four were in. The half-made
        // block after them is gone and the envelopes made are on disk when
        // the error box comes up.
        int onDiskAtBox = -1;
        SetErrorBoxHook([&](const QString& text) {
            errors.Messages.append(text);
            onDiskAtBox = envelopesOnDisk();
        });
        int made = 0;
        form.OnRunProgress = [&](qint64 done, qint64) {
            made = int(done);
            if (done == 4)
                form.FAddrBook = QStringLiteral("Нет такой книги");
        };
        forms.SetRows(2, 3, 25);
        forms.ClickRun();
        QVERIFY(!errors.Take().isEmpty());
        QVERIFY2(made >= 4 && made < 23, qPrintable(QString::number(made)));
        QCOMPARE(onDiskAtBox, made);
        QCOMPARE(form.StatusText(), QStringLiteral("Остановлено: %1 из 23 конвертов сохранены").arg(made));
        QCOMPARE(recipientOnDisk(made), Fields(addresses, 2 + made, 4, 1).value(0));
    }

    // Workbooks whose macros would run on opening: connect and run leave no
    // trace of them, and the envelopes are made.
    void macrosNeverRun()
    {
        const QString dir = tmp_.filePath(QStringLiteral("macros"));
        QVERIFY(QDir().mkpath(dir));
        const QString addrMarker = QDir(dir).filePath(QStringLiteral("addr-macro-ran"));
        const QString patternMarker = QDir(dir).filePath(QStringLiteral("pattern-macro-ran"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.fods"));
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон.fods"));
        const QString out = QDir(dir).filePath(QStringLiteral("Конверты.xlsx"));
        WriteFodsWithOpenMacro(addr, {{QStringLiteral("Фамилия")}, {QStringLiteral("Отправитель")}, {QStringLiteral("Получатель")}},
                               addrMarker);
        QList<QStringList> block;
        for (int r = 1; r <= Block; ++r)
            block.append({r == 1 ? QStringLiteral("От кого") : QString()});
        WriteFodsWithOpenMacro(pattern, block, patternMarker);

        // Only a workbook loaded into a window raises its open event.
        const TWindowedOffice windowed(*office_);
        const TCalcSettings& settings = windowed.Settings();
        TErrorBoxCatcher errors;
        {
            TJobForms forms(MakeCalcChannel(settings));
            forms.SetPaths(pattern, addr, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            forms.SetCaptions({QStringLiteral("A"), {}, {}, {}, QStringLiteral("A")});
            forms.SetRows(2, 3, 3);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
        }
        TXlsxReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        QCOMPARE(Cell(output, 1, 2), QStringLiteral("Отправитель"));
        QCOMPARE(Cell(output, 6, 6), QStringLiteral("Получатель"));
        QVERIFY(!QFile::exists(addrMarker));
        QVERIFY(!QFile::exists(patternMarker));
    }

    // Started in the samples' folder, as the start script does, the files
    // dialog's default template path names the sample template.
    void defaultTemplateIsTheSample()
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(samples_));
        QString pattern;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            pattern = FOpenDialog->EditPattern->text();
            QCOMPARE(forms.Form().FPatternBook, QStringLiteral("Шаблон конверта"));
        }
        QDir::setCurrent(before);
        QCOMPARE(QFileInfo(pattern).canonicalFilePath(),
                 QFileInfo(QDir(samples_).filePath(QStringLiteral("Шаблон конверта.xls"))).canonicalFilePath());
    }

    // An .xlsx output shows what .xls hides from FreeXL: every block carries
    // the template's row heights, merged ranges, fonts and page set-up.
    // A long run makes its blocks in more than one way (copies of the used
    // columns with their heights, then whole rows); both must look the same.
    // An .ods output (read through a conversion to .xlsx) is made with fewer
    // used-column copies, since storing it makes height dispatches dearer.
    void formatting_data()
    {
        QTest::addColumn<int>("envelopes");
        QTest::addColumn<QString>("format");
        QTest::newRow("12 envelopes") << 12 << "xlsx";
        QTest::newRow("150 envelopes") << 150 << "xlsx";
        QTest::newRow("300 envelopes") << 300 << "xlsx";
        QTest::newRow("300 envelopes, .ods") << 300 << "ods";
    }

    void formatting()
    {
        QFETCH(const int, envelopes);
        QFETCH(const QString, format);
        const QString dir = CopySamples(QStringLiteral("xls"));
        QVERIFY(!dir.isEmpty());
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон конверта.xls"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.xls"));
        const QString out = QDir(dir).filePath(QStringLiteral("Конверты.") + format);
        QCOMPARE(RunJob(pattern, addr, out, 2, 3, 3 + envelopes - 1), QString());
        QString outXlsx = out;
        if (format != u"xlsx") {
            const QString converted = QDir(dir).filePath(QStringLiteral("converted"));
            QVERIFY(QDir().mkpath(converted));
            QString error;
            QVERIFY2(ConvertWorkbook({out}, QStringLiteral("xlsx"), converted, tmp_.filePath(QStringLiteral("render-profile")), &error),
                     qPrintable(error));
            outXlsx = QDir(converted).filePath(QStringLiteral("Конверты.xlsx"));
        }

        TXlsxReader form(QDir(samples_).filePath(QStringLiteral("xlsx/Шаблон конверта.xlsx")));
        QVERIFY2(form.Ok(), qPrintable(form.Error()));
        TXlsxReader output(outXlsx);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));

        QCOMPARE(output.Orientation(), QStringLiteral("landscape"));
        QCOMPARE(output.PaperSize(), form.PaperSize());
        QCOMPARE(form.PaperSize(), 27);   // DL

        double envelopeHeight = 0;
        for (int r = 1; r <= Block; ++r)
            envelopeHeight += form.RowHeight(r);
        QVERIFY2(envelopeHeight > 240 && envelopeHeight < 255, "the template's rows do not fill a DL page");

        QList<TXlsxRange> expectedMerges;
        for (int k = 0; k < envelopes; ++k) {
            const int b = 1 + k * Block;
            for (int r = 0; r < Block; ++r) {
                const QString where = QStringLiteral("block %1, row %2").arg(k + 1).arg(r + 1);
                QVERIFY2(qAbs(output.RowHeight(b + r) - form.RowHeight(1 + r)) < 0.06,
                         qPrintable(where + QStringLiteral(": height %1, template %2")
                                               .arg(output.RowHeight(b + r)).arg(form.RowHeight(1 + r))));
                for (int c = 1; c <= 6; ++c) {
                    QVERIFY2(output.Font(b + r, c) == form.Font(1 + r, c),
                             qPrintable(where + QStringLiteral(", column %1: font %2 %3")
                                                   .arg(c).arg(output.Font(b + r, c).Name).arg(output.Font(b + r, c).Size)));
                    // Borders, alignment and number format too: the same cell format as the first block.
                    QVERIFY2(output.StyleIndex(b + r, c) == output.StyleIndex(1 + r, c),
                             qPrintable(where + QStringLiteral(", column %1: another cell format").arg(c)));
                }
            }
            for (const TXlsxRange& m : form.Merges())
                expectedMerges.append({m.FirstRow + b - 1, m.FirstColumn, m.LastRow + b - 1, m.LastColumn});
        }
        QList<TXlsxRange> merges = output.Merges();
        std::sort(merges.begin(), merges.end());
        std::sort(expectedMerges.begin(), expectedMerges.end());
        QCOMPARE(merges.size(), expectedMerges.size());
        QVERIFY(merges == expectedMerges);

        // Fonts that matter on the envelope: a bold sender name, a bold recipient name.
        QVERIFY(output.Font(1, 2).Bold);
        QVERIFY(output.Font(1 + 5 * Block + 5, 6).Bold);
        QVERIFY(output.Font(1 + 5 * Block, 1).Italic);
        // The values are those of the .xls output too.
        QCOMPARE(output.Text(1 + 13 + 5, 6), QStringLiteral("Петрова, Мария, Сергеевна"));
    }

    // Connect stops at the OPEN or SAVE.AS that would make a second open
    // book of one name, and at a file that is no workbook; what is already
    // on disk stays as it was and no output is written.
    void connectRefused_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("reason");
        const QString named = QStringLiteral("Книга с именем «Адреса» уже открыта (%1): вторую книгу с тем же именем офис не открывает.");
        QTest::newRow("output of the address book's name") << "c1/Шаблон конверта.xls" << "c1/Адреса.xls" << "c2/Адреса.xls"
                                                           << named.arg(QStringLiteral("c1/Адреса.xls"));
        QTest::newRow("template of the address book's name") << "c2/Адреса.xls" << "c1/Адреса.xls" << "c1/Конверты.xls"
                                                             << named.arg(QStringLiteral("c1/Адреса.xls"));
        QTest::newRow("text named .xls") << "c1/Шаблон конверта.xls" << "c1/notes.xls" << "c1/Конверты.xls"
                                         << QStringLiteral("Файл c1/notes.xls не является рабочей книгой.");
    }

    void connectRefused()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, addr);
        QFETCH(QString, out);
        QFETCH(QString, reason);
        const QDir dir(tmp_.filePath(QStringLiteral("refused%1").arg(++case_)));
        QVERIFY(dir.mkpath(QStringLiteral("c1")) && dir.mkpath(QStringLiteral("c2")));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Адреса.xls")), dir.filePath(QStringLiteral("c1/Адреса.xls"))));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Шаблон конверта.xls")), dir.filePath(QStringLiteral("c1/Шаблон конверта.xls"))));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Шаблон конверта.xls")), dir.filePath(QStringLiteral("c2/Адреса.xls"))));
        if (out.startsWith(QLatin1String("c2/")))
            QFile::remove(dir.filePath(out));
        QFile notes(dir.filePath(QStringLiteral("c1/notes.xls")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("Фамилия;Имя\nИванов;Иван\n");
        notes.close();
        const QByteArray before = Digest(dir.filePath(out));
        TErrorBoxCatcher errors;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            forms.SetPaths(dir.filePath(pattern), dir.filePath(addr), dir.filePath(out));
            forms.ClickConnect();
        }
        const QString message = errors.Take();
        QVERIFY2(message.contains(QString(reason).replace(QStringLiteral("c1/"), dir.filePath(QStringLiteral("c1/")))),
                 qPrintable(message));
        QCOMPARE(Digest(dir.filePath(out)), before);
        QCOMPARE(Digest(dir.filePath(QStringLiteral("c1/Адреса.xls"))), Digest(QDir(samples_).filePath(QStringLiteral("Адреса.xls"))));
    }

    // Printed, the sample run gives one page per envelope with its
    // recipient on it, its fonts embedded: straight to a PDF (also made in
    // parts by several offices and joined), and as an .ods rendered by the office.
    void printedOnePagePerEnvelope_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("parts");
        QTest::newRow("pdf") << QStringLiteral("Конверты.pdf") << 1;
        QTest::newRow("pdf in parts") << QStringLiteral("Конверты.pdf") << 3;
        QTest::newRow("pdf named like the address book") << QStringLiteral("Адреса.pdf") << 1;
        QTest::newRow("ods rendered") << QStringLiteral("Конверты.ods") << 1;
        QTest::newRow("xls rendered") << QStringLiteral("Конверты.xls") << 1;
    }

    void printedOnePagePerEnvelope()
    {
        QFETCH(QString, output);
        QFETCH(int, parts);
        const QString dir = CopySamples(QStringLiteral("xls"));
        QVERIFY(!dir.isEmpty());
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон конверта.xls"));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса.xls"));
        const QString out = QDir(dir).filePath(output);
        const QByteArray templateBefore = Digest(pattern);
        const int first = 3, last = 25;
        QCOMPARE(RunJob(pattern, addr, out, 2, first, last, parts), QString());
        QCOMPARE(Digest(pattern), templateBefore);
        // The parts' offices, started by this process, ended with the job.
        for (const qint64 pid : ProcessesWith(QStringLiteral("_pdf_"))) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly))
                QVERIFY2(QString::fromLatin1(stat.readAll()).section(')', 1).section(' ', 2, 2).toLongLong() != QCoreApplication::applicationPid(),
                         qPrintable(QStringLiteral("a part's office still runs as %1").arg(pid)));
        }

        QString pdf = out;
        if (!out.endsWith(QLatin1String(".pdf"))) {
            QString error;
            QVERIFY2(ConvertWorkbook({out}, QStringLiteral("pdf"), dir, tmp_.filePath(QStringLiteral("render-profile")), &error),
                     qPrintable(error));
            pdf = QDir(dir).filePath(QStringLiteral("Конверты.pdf"));
        }
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(30000));
        const QString pages = QString::fromUtf8(info.readAllStandardOutput()).section(QStringLiteral("Pages:"), 1).section(u'\n', 0, 0).trimmed();
        QCOMPARE(pages, QString::number(last - first + 1));
        // Every font is embedded; each part brings its own subsets of the
        // fonts it uses (the texts of every envelope use one of them).
        QProcess fonts;
        fonts.start(QStringLiteral("pdffonts"), {pdf});
        QVERIFY(fonts.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).mid(2);
        QVERIFY(!lines.isEmpty());
        QHash<QString, int> subsets;
        static const QRegularExpression flags(QStringLiteral("\\s(yes|no)\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"));
        for (const QString& line : lines) {
            const auto match = flags.match(line);
            QVERIFY2(match.hasMatch() && match.captured(1) == u"yes", qPrintable(line));
            ++subsets[line.section(u'+', 1).section(u' ', 0, 0)];
        }
        if (out.endsWith(QLatin1String(".pdf"))) {
            int most = 0;
            for (const int count : std::as_const(subsets))
                most = std::max(most, count);
            QCOMPARE(most, parts);
        }

        TXlsReader addresses(addr);
        QVERIFY2(addresses.Ok(), qPrintable(addresses.Error()));
        for (int k = 0; k <= last - first; ++k) {
            QProcess text;
            text.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(k + 1), QStringLiteral("-l"),
                                                     QString::number(k + 1), pdf, QStringLiteral("-")});
            QVERIFY(text.waitForFinished(30000));
            const QString page = QString::fromUtf8(text.readAllStandardOutput()).simplified();
            const QString surname = addresses.Text(first + k, 1);
            const QString name = Fields(addresses, first + k, 4, 1).value(0);
            QVERIFY2(name.isEmpty() || page.contains(surname),
                     qPrintable(QStringLiteral("page %1 lacks \"%2\": %3").arg(k + 1).arg(surname, page.left(300))));
            QVERIFY2(page.contains(QStringLiteral("Кому")), qPrintable(QStringLiteral("page %1: %2").arg(k + 1).arg(page.left(300))));
        }
    }

    // Every picture, shape and text box of the template's block is on every
    // envelope once, anchored to its cell of the block: in the files, read
    // without the office, and on each page of a PDF, where it stands as on
    // the first. One job per output (its template holds every kind) serves
    // the rows of its format.
    void drawingsOnEveryEnvelope_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("envelopes");
        // "pdf in parts": made by two offices, each from the whole book (the
        // drawings' anchors keep the book from being cut by rows).
        for (const char* format : {"xls", "xlsx", "ods", "pdf", "pdf in parts"})
            for (const TDrawingKind& d : DrawingKinds)
                QTest::addRow("%s, %s", d.Kind, format) << QString::fromLatin1(d.Kind) << QString::fromLatin1(format) << 5;
        // Beyond 256 envelopes the blocks are copied as whole rows.
        QTest::newRow("every kind, 300 envelopes, xlsx") << QStringLiteral("all") << QStringLiteral("xlsx") << 300;
    }

    void drawingsOnEveryEnvelope()
    {
        QFETCH(QString, kind);
        QFETCH(QString, format);
        QFETCH(int, envelopes);
        const QString job = format + QString::number(envelopes);
        if (!drawingOutputs_.contains(job)) {
            const QString dir = CopySamples(QStringLiteral("xls"));
            QVERIFY(!dir.isEmpty());
            const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон с рисунками.fods"));
            WriteDrawingTemplate(pattern);
            const bool parts = format == u"pdf in parts";
            const QString out = QDir(dir).filePath(QStringLiteral("Конверты.") + (parts ? QStringLiteral("pdf") : format));
            QCOMPARE(RunJob(pattern, QDir(dir).filePath(QStringLiteral("Адреса.xls")), out, 2, 3, 2 + envelopes, parts ? 2 : 0),
                     QString());
            drawingOutputs_[job] = out;
        }
        const QString out = drawingOutputs_[job];

        QList<TDrawingKind> wanted;
        for (const TDrawingKind& d : DrawingKinds)
            if (kind == u"all" || kind == QLatin1String(d.Kind))
                wanted << d;
        if (!format.startsWith(u"pdf")) {
            QString error;
            const QList<TDrawing> drawings = ReadDrawings(out, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // (row, column, kind) of every drawing of the kinds wanted, against one of each per block.
            const auto key = [](int row, int column, TDrawing::Kind type) { return std::tuple(row, column, int(type)); };
            std::multiset<std::tuple<int, int, int>> got, expected;
            for (const TDrawing& d : drawings) {
                const auto known = std::find_if(std::begin(DrawingKinds), std::end(DrawingKinds),
                                               [&](const TDrawingKind& w) { return w.Type == d.Type; });
                QVERIFY2(known != std::end(DrawingKinds), qPrintable(QStringLiteral("a drawing of kind %1").arg(d.Type)));
                QVERIFY2(format == u"xls" || d.Name == QString::fromUtf8(known->Name),
                         qPrintable(QStringLiteral("a drawing named \"%1\"").arg(d.Name)));
                if (kind == u"all" || kind == QLatin1String(known->Kind))
                    got.insert(key(d.Row, d.Column, d.Type));
            }
            for (int k = 0; k < envelopes; ++k)
                for (const TDrawingKind& w : wanted)
                    expected.insert(key(k * Block + w.Row, w.Column, w.Type));
            if (got != expected) {
                QStringList rows;
                for (const auto& [row, column, type] : got)
                    rows << QStringLiteral("R%1C%2:%3").arg(row).arg(column).arg(type);
                QFAIL(qPrintable(QStringLiteral("%1 drawings, %2 expected: %3").arg(got.size()).arg(expected.size())
                                     .arg(rows.mid(0, 40).join(u' '))));
            }
            return;
        }
        QCOMPARE(ToolOutput(QStringLiteral("pdfinfo"), {out}).section(QStringLiteral("Pages:"), 1).section(u'\n', 0, 0).trimmed(),
                 QString::number(envelopes));
        const QString prefix = QFileInfo(out).dir().filePath(QStringLiteral("page"));
        const auto boxesOfFirst = ColourBoxes(out, 1, prefix);
        const QList<int> images = ImagesPerPage(out, envelopes);
        for (int page = 1; page <= envelopes; ++page) {
            const QByteArray where = "page " + QByteArray::number(page);
            if (kind == u"picture") {
                QVERIFY2(images[page] == 1, where + ": " + QByteArray::number(images[page]) + " images");
                QVERIFY2(!boxesOfFirst.first.isEmpty() && ColourBoxes(out, page, prefix).first == boxesOfFirst.first, where);
                // Whole, also where it reaches beyond the used columns: 2 cm at 30 dpi.
                QVERIFY2(boxesOfFirst.first.width() >= 21, QByteArray::number(boxesOfFirst.first.width()) + " px wide");
            } else if (kind == u"shape") {
                QVERIFY2(!boxesOfFirst.second.isEmpty() && ColourBoxes(out, page, prefix).second == boxesOfFirst.second, where);
            } else {
                const QString text = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                                               QString::number(page), out, QStringLiteral("-")});
                QVERIFY2(text.count(TextBoxText) == 1, where + ": " + text.simplified().toUtf8());
            }
        }
    }

    // Quotes, `")]`, brackets in folder and file names and in cell texts,
    // texts that look like formulas or numbers, and one longer than a
    // command of the old link could carry: all reach the cells verbatim.
    void awkwardTexts()
    {
        const QString dir = tmp_.filePath(QStringLiteral("Папка \"к\")] [1];2"));
        QVERIFY(QDir().mkpath(dir));
        const QString pattern = QDir(dir).filePath(QStringLiteral("Шаблон \"т\")].xls"));
        QVERIFY(QFile::copy(QDir(samples_).filePath(QStringLiteral("Шаблон конверта.xls")), pattern));
        const QString addr = QDir(dir).filePath(QStringLiteral("Адреса \"а\")].fods"));
        const QString out = QDir(dir).filePath(QStringLiteral("Выход \"в\")].xlsx"));

        const QString longText = QStringLiteral("Очень длинное название организации ").repeated(20);
        const QList<QStringList> rows{
            {QStringLiteral("Имя"), QStringLiteral("Второе"), QStringLiteral("Улица"), QStringLiteral("Дом"),
             QStringLiteral("Город"), QStringLiteral("Прочее"), QStringLiteral("Индекс")},
            {QStringLiteral("ООО \"Рога и копыта\")]"), QStringLiteral("[SAVE()]"), QStringLiteral("=1+1"),
             QStringLiteral("007"), QStringLiteral("\")];[OPEN(\"x\")]"), QString(), QStringLiteral("101000")},
            {QStringLiteral("=SUM(A1:A3)"), QStringLiteral("\"\""), QStringLiteral("ул. \"Заводская\""),
             QStringLiteral("12/2"), longText, QStringLiteral("Нет"), QStringLiteral("630099")},
        };
        QString error;
        QVERIFY2(WriteFods(addr, rows, &error), qPrintable(error));
        const QByteArray templateBefore = Digest(pattern);

        TErrorBoxCatcher errors;
        {
            TJobForms forms(MakeCalcChannel(office_->Settings()));
            forms.SetPaths(pattern, addr, out);
            forms.ClickConnect();
            QCOMPARE(errors.Take(), QString());
            // Sender and recipient from the same columns, one column per field.
            forms.SetCaptions({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("G"),
                               QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                               QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")});
            forms.SetRows(2, 2, 3);
            forms.ClickRun();
            QCOMPARE(errors.Take(), QString());
        }
        QCOMPARE(Digest(pattern), templateBefore);

        TXlsxReader output(out);
        QVERIFY2(output.Ok(), qPrintable(output.Error()));
        for (int k = 0; k < 2; ++k) {
            const QStringList& row = rows[1 + k];
            const int b = 1 + k * Block;
            const QStringList expected{row[0], row[1], row[2], row[3], row[4],
                                       row[5] == u"Нет" ? QString() : row[5], row[6]};
            for (int i = 0; i < 7; ++i) {
                const int r = b + RecipientCells[i][0], c = RecipientCells[i][1];
                QCOMPARE(output.Text(r, c), expected[i]);
                QVERIFY2(!output.HasFormula(r, c), qPrintable(QStringLiteral("a formula in row %1").arg(r)));
            }
        }
        // The sender of row 2 in the first block.
        QCOMPARE(output.Text(1, 2), rows[1][0]);
        QCOMPARE(output.Text(2, 2), rows[1][1]);
        QCOMPARE(output.Text(3, 2), rows[1][2]);
        QCOMPARE(output.Text(4, 3), QStringLiteral("101000"));
        QVERIFY(!output.HasFormula(3, 2));
    }
};

MW_TEST_MAIN(TestJobFiles)
#include "tst_job_files.moc"
