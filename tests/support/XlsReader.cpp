/*
 * Turns workbook files into plain lookups by 1-based row and column. Old binary workbooks stay
 * open through a FreeXL handle, and each cell is fetched on request. The zipped XML formats are
 * instead read completely in the constructor: one member is unpacked into memory, a stream reader
 * walks it once, and later queries only consult the containers filled then. Failures throw
 * nothing; they leave a message in error_, so a caller has to check Ok() before relying on an
 * answer, since a missing cell and an unread file both give empty text.
 */
#include "XlsReader.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtEndian>

#include <freexl.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace {

// Integers as the spreadsheet shows them in the General format; other
// numbers in their shortest exact form.
QString NumberText(double value)
{
    // The bound keeps the cast within qint64 and is tested after isfinite, so infinities and NaN
    // never reach it. 101000.0 gives "101000", 0.5 gives "0.5", and 1e15 itself already takes the
    // other path.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A missing attribute counts as true, because in the styles XML the bare element switches the
// property on: <b/> is bold, <b val="0"/> is not.
bool IsTrue(QStringView value)
{
    return value.isEmpty() || value == u"1" || value == u"true";
}

} // namespace

// ---------------------------------------------------------------- .xls

TXlsReader::TXlsReader(const QString& path, std::optional<int> sheet)
{
    const QByteArray name = QFile::encodeName(path);
    if (const int rc = freexl_open(name.constData(), &handle_); rc != FREEXL_OK) {
        error_ = QStringLiteral("FreeXL cannot open %1 (%2)").arg(path).arg(rc);
        return;
    }
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) == FREEXL_OK)
        sheets_ = int(count);
    // FreeXL's dimension and cell calls work on the active worksheet, so this selection has to
    // come before both.
    if (freexl_select_active_worksheet(handle_, static_cast<unsigned short>(sheet.value_or(0))) != FREEXL_OK) {
        error_ = QStringLiteral("%1 has no sheet %2").arg(path).arg(sheet.value_or(0));
        return;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) {
        error_ = QStringLiteral("FreeXL cannot read the dimensions of %1").arg(path);
        return;
    }
    rows_ = int(rows);
    columns_ = int(columns);
}

TXlsReader::~TXlsReader()
{
    // The handle stays open after a failed sheet selection or dimension read too, so closing
    // depends on the handle and not on Ok().
    if (handle_)
        freexl_close(handle_);
}

QString TXlsReader::Text(int row, int column) const
{
    // The range test runs on 1-based numbers; FreeXL counts from 0, so B12 is asked for as row 11,
    // column 1. Testing Ok() first keeps a handle whose opening failed out of the call below.
    if (!Ok() || row < 1 || column < 1 || row > rows_ || column > columns_)
        return {};
    FreeXL_CellValue value{};
    if (freexl_get_cell_value(handle_, unsigned(row - 1), static_cast<unsigned short>(column - 1), &value) != FREEXL_OK)
        return {};
    // FreeXL delivers dates and times as ready text, so they share the text branch. Empty cells
    // end in the default branch as "".
    switch (value.type) {
    case FREEXL_CELL_INT:
        return QString::number(value.value.int_value);
    case FREEXL_CELL_DOUBLE:
        return NumberText(value.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        return QString::fromUtf8(value.value.text_value);
    default:
        return {};
    }
}

// ---------------------------------------------------------------- zip

QByteArray TXlsxReader::ZipMember(const QString& archive, const QString& member, QString* error)
{
    // Lets each failure be a single return: it stores the reason if the caller wants one and
    // yields an empty array. A member that is present but has no content also comes back empty,
    // with *error untouched.
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(archive, why);
        return QByteArray();
    };
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray zip = file.readAll();
    // Neither reader checks its offset, so the fixed part of a record must be known to fit before
    // its fields are read. That is why the size tests below stand before the signature tests in
    // their conditions.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };

    // End of central directory: the last signature within the final 64 KiB.
    qsizetype end = -1;
    // The end record takes 22 bytes plus an archive comment of up to 65535, so the search starts
    // where a record without comment would lie and moves backwards. A file shorter than 22 bytes
    // starts below zero and skips the loop.
    for (qsizetype at = zip.size() - 22; at >= 0 && at >= zip.size() - 22 - 65535; --at) {
        if (u32(at) == 0x06054b50) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return fail(QStringLiteral("not a zip archive"));
    const int entries = u16(end + 10);
    qsizetype at = u32(end + 16);
    const QByteArray wanted = member.toUtf8();
    for (int i = 0; i < entries; ++i) {
        // 46 bytes is the fixed part of a directory entry; name, extra field and comment follow it
        // with the lengths read below.
        if (at + 46 > zip.size() || u32(at) != 0x02014b50)
            return fail(QStringLiteral("broken central directory"));
        const int method = u16(at + 10);
        // Both sizes come from the central directory because a local header may hold zeros when
        // the sizes were written after the data.
        const quint32 packed = u32(at + 20);
        const quint32 size = u32(at + 24);
        const int nameLength = u16(at + 28);
        const int extraLength = u16(at + 30);
        const int commentLength = u16(at + 32);
        const qsizetype local = u32(at + 42);
        const QByteArray name = zip.mid(at + 46, nameLength);
        // Moves to the next entry before the name is compared, so the continue below needs no
        // further step. A 24-byte name without extra field or comment advances by 70.
        at += 46 + nameLength + extraLength + commentLength;
        if (name != wanted)
            continue;

        if (local + 30 > zip.size() || u32(local) != 0x04034b50)
            return fail(QStringLiteral("broken local header of %1").arg(member));
        // The local header has its own name and extra lengths, and its extra field can differ from
        // the directory's, so the lengths read above cannot be used to find the data.
        const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
        if (data + qsizetype(packed) > zip.size())
            return fail(QStringLiteral("%1 is cut short").arg(member));
        // Method 0 is stored, so the packed bytes are the content itself; method 8 is deflate.
        if (method == 0)
            return zip.mid(data, packed);
        if (method != 8)
            return fail(QStringLiteral("%1: compression method %2").arg(member).arg(method));

        // The buffer can start uninitialized because it is returned only after inflate has
        // reported filling exactly this many bytes.
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        z_stream stream{};
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.constData() + data));
        stream.avail_in = packed;
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = size;
        // Negative window bits select raw deflate data: zip members carry no zlib header or
        // checksum, and a positive value would make inflate expect them.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return fail(QStringLiteral("zlib cannot start"));
        // All input and the full output space are present, so a single Z_FINISH call must reach
        // the end of the stream. A result shorter or longer than the recorded size fails the test
        // below, and inflateEnd runs before it so that both outcomes free the state.
        const int rc = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (rc != Z_STREAM_END || stream.total_out != size)
            return fail(QStringLiteral("%1 does not inflate (%2)").arg(member).arg(rc));
        return out;
    }
    return fail(QStringLiteral("no member %1").arg(member));
}

// ---------------------------------------------------------------- .xlsx

std::pair<int, int> CellOfReference(const QString& reference)
{
    // Accepts upper-case letters with optional $ signs, so "$B$12" equals "B12", while "b12" and a
    // range such as "A1:B2" do not match.
    static const QRegularExpression pattern(QStringLiteral("^\\$?([A-Z]{1,3})\\$?([0-9]+)$"));
    const auto match = pattern.match(reference);
    if (!match.hasMatch())
        return {0, 0};
    int column = 0;
    // Letters are digits from 1 to 26 without a zero: Z is 26, AA is 1 * 26 + 1 = 27 and AB is 28.
    for (const QChar c : match.capturedView(1))
        column = column * 26 + (c.unicode() - 'A' + 1);
    return {match.capturedView(2).toInt(), column};
}

TXlsxReader::TXlsxReader(const QString& path)
{
    QString error;
    const QByteArray sheet = ZipMember(path, QStringLiteral("xl/worksheets/sheet1.xml"), &error);
    if (sheet.isEmpty()) {
        error_ = error;
        return;
    }
    QStringList strings;
    // A workbook with no texts has no shared strings.
    ReadSharedStrings(ZipMember(path, QStringLiteral("xl/sharedStrings.xml")), strings);
    ReadStyles(ZipMember(path, QStringLiteral("xl/styles.xml")));
    // The strings must be complete by now, because a cell's index into them is replaced by its
    // text while the sheet is read.
    if (Ok())
        ReadSheet(sheet, strings);
}

// Appends one string for each <si> in file order, so a position in the list is the index that
// cells refer to. An item with formatted runs has several <t> elements, which are joined.
void TXlsxReader::ReadSharedStrings(const QByteArray& xml, QStringList& strings)
{
    QXmlStreamReader reader(xml);
    QString current;
    bool inItem = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == u"si") {
                inItem = true;
                current.clear();
            } else if (inItem && reader.name() == u"t") {
                current += reader.readElementText();
            } else if (inItem && reader.name() == u"rPh") {
                reader.skipCurrentElement();   // phonetic runs are not part of the text
            }
        } else if (reader.isEndElement() && reader.name() == u"si") {
            // An empty item is appended too; leaving it out would shift the index of each later
            // string.
            strings.append(current);
            inItem = false;
        }
    }
    if (reader.hasError())
        error_ = QStringLiteral("sharedStrings.xml: %1").arg(reader.errorString());
}

// Fills two lists whose positions matter: a cell's style index selects an entry of styleFonts_,
// which in turn selects one of fonts_. The section variable decides which elements count, since
// <font> also occurs under dxfs and <xf> under cellStyleXfs, and taking those in would shift the
// indexes.
void TXlsxReader::ReadStyles(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    enum { None, Fonts, CellXfs } section = None;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const auto attributes = reader.attributes();
            if (name == u"fonts")
                section = Fonts;
            else if (name == u"cellXfs")
                section = CellXfs;
            else if (name == u"cellStyleXfs" || name == u"dxfs")
                section = None;
            else if (section == Fonts && name == u"font")
                fonts_.append(TXlsxFont{});
            else if (section == Fonts && !fonts_.isEmpty() && name == u"b")
                fonts_.last().Bold = IsTrue(attributes.value(QLatin1String("val")));
            else if (section == Fonts && !fonts_.isEmpty() && name == u"i")
                fonts_.last().Italic = IsTrue(attributes.value(QLatin1String("val")));
            else if (section == Fonts && !fonts_.isEmpty() && name == u"sz")
                fonts_.last().Size = attributes.value(QLatin1String("val")).toDouble();
            else if (section == Fonts && !fonts_.isEmpty() && name == u"name")
                fonts_.last().Name = attributes.value(QLatin1String("val")).toString();
            else if (section == CellXfs && name == u"xf")
                styleFonts_.append(attributes.value(QLatin1String("fontId")).toInt());
        } else if (reader.isEndElement() && (reader.name() == u"fonts" || reader.name() == u"cellXfs")) {
            section = None;
        }
    }
    if (reader.hasError())
        error_ = QStringLiteral("styles.xml: %1").arg(reader.errorString());
}

void TXlsxReader::ReadSheet(const QByteArray& xml, const QStringList& strings)
{
    QXmlStreamReader reader(xml);
    int row = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const auto name = reader.name();
        const auto attributes = reader.attributes();
        if (name == u"row") {
            // This number serves the row's own attributes only; cells take their position from
            // their own references.
            row = attributes.value(QLatin1String("r")).toInt();
            if (attributes.hasAttribute(QLatin1String("ht")))
                heights_.insert(row, attributes.value(QLatin1String("ht")).toDouble());
            if (attributes.value(QLatin1String("hidden")) == u"1" || attributes.value(QLatin1String("hidden")) == u"true")
                hidden_.insert(row);
            // Only levels above 0 are stored, as a lookup of an absent row gives 0 anyway.
            if (const int level = attributes.value(QLatin1String("outlineLevel")).toInt(); level > 0)
                outlineLevels_.insert(row, level);
            if (attributes.value(QLatin1String("collapsed")) == u"1" || attributes.value(QLatin1String("collapsed")) == u"true")
                collapsed_.insert(row);
        } else if (name == u"c") {
            const auto [r, column] = CellOfReference(attributes.value(QLatin1String("r")).toString());
            // Without a usable reference the cell has no place to go. Its children are then passed
            // over by the outer loop, which does not react to their names.
            if (r == 0)
                continue;
            TCell cell;
            cell.Style = attributes.value(QLatin1String("s")).toInt();
            const QString type = attributes.value(QLatin1String("t")).toString();
            // Children: <f> formula, <v> value, <is><t> inline text.
            while (reader.readNextStartElement()) {
                // Each child has to be consumed up to its end tag, by readElementText or
                // skipCurrentElement. Otherwise readNextStartElement would stop at the child's end
                // and the rest of the cell would be lost.
                if (reader.name() == u"v") {
                    const QString value = reader.readElementText();
                    // With type "s" the value is an index: 3 takes the fourth shared string, and
                    // an index beyond the list gives "". Numbers pass through NumberText so that
                    // they read the same as those from an .xls file.
                    if (type == u"s")
                        cell.Text = strings.value(value.toInt());
                    else if (type.isEmpty() || type == u"n")
                        cell.Text = NumberText(value.toDouble());
                    else if (type == u"b")
                        cell.Text = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                    else
                        cell.Text = value;
                } else if (reader.name() == u"f") {
                    cell.Formula = true;
                    reader.skipCurrentElement();
                } else if (reader.name() == u"is") {
                    // Inline text is either a direct <t> or a series of <r> runs, each with its
                    // own <t>. The pieces are joined in order, and other children, such as run
                    // formatting, are skipped.
                    while (reader.readNextStartElement()) {
                        if (reader.name() == u"t")
                            cell.Text += reader.readElementText();
                        else if (reader.name() == u"r") {
                            while (reader.readNextStartElement()) {
                                if (reader.name() == u"t")
                                    cell.Text += reader.readElementText();
                                else
                                    reader.skipCurrentElement();
                            }
                        } else
                            reader.skipCurrentElement();
                    }
                } else {
                    reader.skipCurrentElement();
                }
            }
            // A cell without a value is stored as well, which keeps its style and lets it extend
            // the row and column counts.
            cells_.insert(Key(r, column), cell);
            rows_ = std::max(rows_, r);
            columns_ = std::max(columns_, column);
        } else if (name == u"mergeCell") {
            // "B2:D5" becomes {2, 2, 5, 4}; a reference without a colon serves as both corners.
            const QStringList ends = attributes.value(QLatin1String("ref")).toString().split(u':');
            const auto first = CellOfReference(ends.value(0));
            const auto last = ends.size() > 1 ? CellOfReference(ends.value(1)) : first;
            merges_.append({first.first, first.second, last.first, last.second});
        } else if (name == u"pageSetup") {
            orientation_ = attributes.value(QLatin1String("orientation")).toString();
            paperSize_ = attributes.value(QLatin1String("paperSize")).toInt();
        }
    }
    if (reader.hasError())
        error_ = QStringLiteral("sheet1.xml: %1").arg(reader.errorString());
}

QString TXlsxReader::Text(int row, int column) const
{
    return cells_.value(Key(row, column)).Text;
}

int TXlsxReader::StyleIndex(int row, int column) const
{
    return cells_.value(Key(row, column)).Style;
}

TXlsxFont TXlsxReader::FontOfStyle(int style) const
{
    // Both lookups tolerate a bad index: an unknown style falls back to font 0, and an unknown
    // font gives a default TXlsxFont with no name and size 0.
    return fonts_.value(styleFonts_.value(style));
}

std::unique_ptr<TSheetReader> ReadSheet(const QString& path)
{
    // Every suffix other than xlsx, in whatever case, goes to FreeXL, whose refusal then shows up
    // in Error().
    if (QFileInfo(path).suffix().compare(u"xlsx", Qt::CaseInsensitive) == 0)
        return std::make_unique<TXlsxReader>(path);
    return std::make_unique<TXlsReader>(path);
}

// Stores rows as runs because the format writes equal neighbours once with a repeat count, which
// can cover a sheet's whole empty remainder.
TOdsRows::TOdsRows(const QString& path)
{
    QString error;
    const QByteArray xml = TXlsxReader::ZipMember(path, QStringLiteral("content.xml"), &error);
    if (xml.isEmpty()) {
        // An empty member leaves no reason behind, so one is made up here; otherwise Ok() would be
        // true with nothing read.
        error_ = error.isEmpty() ? QStringLiteral("%1: no content.xml").arg(path) : error;
        return;
    }
    QXmlStreamReader reader(xml);
    int next = 1;
    QList<bool> groups;   // the groups open here: closed ones true
    bool inTable = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // name() carries no prefix, so the namespace is what identifies a spreadsheet table.
            if (reader.name() == u"table" && reader.namespaceUri().endsWith(u":table:1.0")) {
                inTable = true;
            } else if (inTable && reader.name() == u"table-row-group") {
                // Groups nest, so a stack follows them: its depth is the level of a row. Without
                // the display attribute a group counts as open.
                groups << (reader.attributes().value(QLatin1String("table:display")) == u"false");
            } else if (inTable && reader.name() == u"table-row") {
                const auto attributes = reader.attributes();
                TRun run;
                run.First = next;
                // A missing repeat count converts to 0 and is raised to 1. With next at 5 and a
                // count of 3, the run covers rows 5 to 7 and next becomes 8.
                run.Count = std::max(1, attributes.value(QLatin1String("table:number-rows-repeated")).toInt());
                run.Level = int(groups.size());
                // One closed group at any depth is enough, so a row in an open group inside a
                // closed one has level 2 and counts as closed.
                run.Closed = groups.contains(true);
                const auto visibility = attributes.value(QLatin1String("table:visibility"));
                run.Hidden = visibility == u"collapse" || visibility == u"filter";
                runs_ << run;
                next += run.Count;
                // Skips the cells, so that a table nested in one of them can neither add rows nor
                // end the loop with its end tag.
                reader.skipCurrentElement();
            }
        } else if (reader.isEndElement() && inTable) {
            if (reader.name() == u"table-row-group" && !groups.isEmpty())
                groups.removeLast();
            else if (reader.name() == u"table" && reader.namespaceUri().endsWith(u":table:1.0"))
                break;   // the first sheet only
        }
    }
    if (reader.hasError())
        error_ = QStringLiteral("%1: content.xml: %2").arg(path, reader.errorString());
}

TOdsRows::TRun TOdsRows::Run(int row) const
{
    // The last run starting at or before row.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), row, [](int r, const TRun& run) { return r < run.First; });
    // No run starts at or before the row, as for row 0 or an empty sheet; the default run reads as
    // visible, level 0 and in no closed group.
    if (after == runs_.begin())
        return {};
    const TRun& run = *std::prev(after);
    // Rows beyond the last run get the default as well. With runs 1 to 4 and 5 to 7, row 6 finds
    // the second, while row 9 finds it too but fails 9 < 8.
    return row < run.First + run.Count ? run : TRun{};
}
