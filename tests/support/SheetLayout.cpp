/*
 * Reads the layout of a workbook file by going straight to the part that holds it. ReadDrawings
 * picks a reader by file suffix: the XML readers take a zip member and walk its elements, while
 * the .xls reader takes the Workbook stream from CompoundStream and walks its binary records.
 * ReadPrintLayout has an .xlsx branch and treats every other suffix as flat rows in content.xml.
 * Positions stored from 0 are raised to 1-based ones, so 0 is free to mean "no cell". No state is
 * kept between calls, so they may come in any order.
 */
#include "SheetLayout.h"

#include "XlsReader.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

// Little-endian read. Past the end it gives 0, so an OBJ record too short to hold an object type
// ends up as Other.
quint16 U16(const QByteArray& b, qsizetype at)
{
    return at + 2 <= b.size() ? qFromLittleEndian<quint16>(b.constData() + at) : 0;
}

// Past the end this gives 0xFFFFFFFF, which CompoundStream takes as the end of a chain, so a
// truncated table stops the walk.
quint32 U32(const QByteArray& b, qsizetype at)
{
    return at + 4 <= b.size() ? qFromLittleEndian<quint32>(b.constData() + at) : 0xFFFFFFFFu;
}

// xl/drawings/drawingN.xml: each anchor's top left cell and what it holds.
QList<TDrawing> XlsxDrawings(const QString& path, QString* error)
{
    // Read without the error argument: a sheet that has no drawings may have no relations part
    // either, and that is not a failure.
    const QByteArray rels = TXlsxReader::ZipMember(path, QStringLiteral("xl/worksheets/_rels/sheet1.xml.rels"));
    QString drawingPart;
    QXmlStreamReader relsXml(rels);
    while (!relsXml.atEnd())
        if (relsXml.readNext() == QXmlStreamReader::StartElement && relsXml.name() == u"Relationship"
            && relsXml.attributes().value(QLatin1String("Type")).endsWith(u"/drawing"))
            drawingPart = relsXml.attributes().value(QLatin1String("Target")).toString();
    if (drawingPart.isEmpty())
        return {};   // a sheet without drawings
    // The target is relative to the worksheets folder: "../drawings/drawing1.xml" becomes
    // "xl/drawings/drawing1.xml".
    drawingPart.replace(QLatin1String("../"), QLatin1String("xl/"));
    const QByteArray xml = TXlsxReader::ZipMember(path, drawingPart, error);
    if (xml.isEmpty())
        return {};
    QList<TDrawing> drawings;
    QXmlStreamReader reader(xml);
    // An anchor's "to" element has row and col children as well; only those inside "from" give the
    // top left cell.
    bool inFrom = false;
    // Set when a row or col element starts and cleared once its text is read, so other text in the
    // anchor is not taken for a position. The text "0" becomes row or column 1.
    QString field;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (name == u"twoCellAnchor" || name == u"oneCellAnchor" || name == u"absoluteAnchor")
                drawings.append(TDrawing{});
            else if (drawings.isEmpty())
                continue;
            else if (name == u"from")
                inFrom = true;
            else if (inFrom && (name == u"row" || name == u"col"))
                field = name.toString();
            else if (name == u"pic")
                drawings.last().Type = TDrawing::Picture;
            else if (name == u"sp")
                drawings.last().Type = TDrawing::Shape;
            else if (name == u"cNvSpPr" && reader.attributes().value(QLatin1String("txBox")) == u"1")
                drawings.last().Type = TDrawing::TextBox;
            else if (name == u"cNvPr")
                drawings.last().Name = reader.attributes().value(QLatin1String("name")).toString();
        } else if (token == QXmlStreamReader::Characters && !field.isEmpty()) {
            (field == u"row" ? drawings.last().Row : drawings.last().Column) = reader.text().toInt() + 1;
            field.clear();
        } else if (token == QXmlStreamReader::EndElement && reader.name() == u"from") {
            inFrom = false;
        }
    }
    if (reader.hasError() && error)
        *error = QStringLiteral("%1: %2").arg(drawingPart, reader.errorString());
    return drawings;
}

// content.xml: a drawing anchored to a cell lies inside that cell's element;
// one of the sheet's shapes element is anchored to the page.
QList<TDrawing> OdsDrawings(const QString& path, QString* error)
{
    const QByteArray xml = TXlsxReader::ZipMember(path, QStringLiteral("content.xml"), error);
    if (xml.isEmpty())
        return {};
    QList<TDrawing> drawings;
    QXmlStreamReader reader(xml);
    // row and column number the last row and column covered so far. depth counts open elements;
    // frameDepth is the depth of the outermost open drawing, -1 outside one, so drawings nested in
    // a group or frame are not listed on their own.
    int tables = 0, row = 0, column = 0, depth = 0, frameDepth = -1;
    bool inCell = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Compared before depth goes down, because depth still counts the element that is
            // ending here.
            if (depth == frameDepth)
                frameDepth = -1;
            --depth;
            if (reader.name() == u"table-cell" || reader.name() == u"covered-table-cell")
                inCell = false;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const auto name = reader.name();
        const auto a = reader.attributes();
        if (name == u"table" && reader.namespaceUri().endsWith(u":table:1.0")) {
            if (++tables > 1)
                break;   // the first sheet only
        } else if (name == u"table-row") {
            // A missing repeat attribute reads as 0 and counts as 1. After a row repeated 4 times,
            // the next row is number 5.
            row += std::max(1, a.value(QLatin1String("table:number-rows-repeated")).toInt());
            column = 0;
        } else if (name == u"table-cell" || name == u"covered-table-cell") {
            column += std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
            inCell = true;
        } else if (reader.namespaceUri().endsWith(u":drawing:1.0") && frameDepth < 0
                   && (name == u"frame" || name == u"rect" || name == u"custom-shape" || name == u"ellipse"
                       || name == u"line" || name == u"g")) {
            TDrawing d;
            // A frame does not tell its kind itself; its first image or text-box child decides it
            // below. Once that is set, images deeper inside a text box no longer change it.
            d.Type = name == u"frame" ? TDrawing::Other : TDrawing::Shape;
            d.Name = a.value(QLatin1String("draw:name")).toString();
            // Outside a cell the position stays 0, which marks a drawing anchored to the page.
            if (inCell) {
                d.Row = row;
                d.Column = column;
            }
            drawings.append(d);
            frameDepth = depth;
        } else if (frameDepth >= 0 && drawings.last().Type == TDrawing::Other) {
            if (name == u"image")
                drawings.last().Type = TDrawing::Picture;
            else if (name == u"text-box")
                drawings.last().Type = TDrawing::TextBox;
        }
    }
    if (reader.hasError() && error)
        *error = QStringLiteral("content.xml: %1").arg(reader.errorString());
    return drawings;
}

// The first sheet's substream of the Workbook stream: its drawing records
// (MSODRAWING, one office-art structure split over them) give the anchors in
// order, its OBJ records the kinds, one per shape in the same order.
QList<TDrawing> XlsDrawings(const QString& path, QString* error)
{
    const QByteArray book = CompoundStream(path, QStringLiteral("Workbook"), error);
    if (book.isEmpty())
        return {};
    QByteArray art;
    QList<TDrawing::Kind> kinds;
    int bofs = 0;
    quint16 previous = 0;
    for (qsizetype at = 0; at + 4 <= book.size();) {
        const quint16 type = U16(book, at), length = U16(book, at + 2);
        const QByteArray data = book.mid(at + 4, length);
        at += 4 + length;
        if (type == 0x0809 && ++bofs > 2)
            break;   // the second sheet begins
        if (bofs < 2)
            continue;
        // A CONTINUE record belongs to whatever it follows, so it is taken only after a drawing
        // record. previous skips CONTINUE records, which lets several in a row all be joined.
        if (type == 0x00EC || (type == 0x003C && previous == 0x00EC))
            art += data;
        else if (type == 0x005D && U16(data, 0) == 0x0015) {   // OBJ, its common part first
            const quint16 ot = U16(data, 4);
            kinds.append(ot == 0x08 ? TDrawing::Picture : ot == 0x06 ? TDrawing::TextBox
                         : ot >= 0x01 && ot <= 0x03 ? TDrawing::Shape : TDrawing::Other);
        }
        if (type != 0x003C)
            previous = type;
    }
    // Office-art records: an 8-byte header (version and instance, type,
    // length); containers (version 0xF) hold records, the client anchor
    // (0xF010) the top left cell.
    QList<TDrawing> drawings;
    // For a container only the 8-byte header is skipped, so its children are read next and nesting
    // needs no recursion. Any other record is skipped whole: an anchor of length 18 moves the
    // position by 26.
    for (qsizetype at = 0; at + 8 <= art.size();) {
        const quint16 version = U16(art, at) & 0x000F, type = U16(art, at + 2);
        const quint32 length = U32(art, at + 4);
        if (version == 0x0F) {
            at += 8;
            continue;
        }
        if (type == 0xF010 && length >= 18) {
            TDrawing d;
            // The record's data starts after the 8-byte header; column and row lie at offsets 2
            // and 6 in it, both counted from 0.
            d.Column = U16(art, at + 8 + 2) + 1;
            d.Row = U16(art, at + 8 + 6) + 1;
            drawings.append(d);
        }
        at += 8 + qsizetype(length);
    }
    // Anchors and kinds are paired by index alone. With unequal counts a kind could land on the
    // wrong drawing, so nothing is returned.
    if (drawings.size() != kinds.size()) {
        if (error)
            *error = QStringLiteral("%1 anchors, %2 objects").arg(drawings.size()).arg(kinds.size());
        return {};
    }
    for (qsizetype i = 0; i < drawings.size(); ++i)
        drawings[i].Type = kinds[i];
    return drawings;
}

} // namespace

// The header leads to the sectors of the allocation table, the table links the sectors of each
// chain, one chain holds the directory, and the directory entry gives the stream's first sector
// and size. The first stream entry with the name wins, whichever storage it lies in.
QByteArray CompoundStream(const QString& path, const QString& name, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return QByteArray();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray f = file.readAll();
    if (!f.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")))
        return fail(QStringLiteral("no compound file"));
    // The header holds the size as a power of two: 9 gives 512 bytes. The header takes the place
    // of one sector, so sector 3 then starts at byte (3 + 1) * 512 = 2048.
    const qsizetype sectorSize = qsizetype(1) << U16(f, 0x1E);
    const auto sector = [&](quint32 s) { return f.mid((qsizetype(s) + 1) * sectorSize, sectorSize); };
    // The sectors of the allocation table: 109 in the header, more in a chain.
    QList<quint32> fatSectors;
    const quint32 fatCount = U32(f, 0x2C);
    for (quint32 i = 0; i < std::min<quint32>(fatCount, 109); ++i)
        fatSectors.append(U32(f, 0x4C + 4 * i));
    // The last 4 bytes of each such sector name the next one, so a 512-byte sector lists 127 table
    // sectors. Values from 0xFFFFFFFA up are markers, not sector numbers.
    for (quint32 s = U32(f, 0x44); s < 0xFFFFFFFAu && quint32(fatSectors.size()) < fatCount;) {
        const QByteArray d = sector(s);
        for (qsizetype i = 0; i + 4 < sectorSize && quint32(fatSectors.size()) < fatCount; i += 4)
            fatSectors.append(U32(d, i));
        s = U32(d, sectorSize - 4);
    }
    // Joined in order, the table sectors form one array in which entry s, at byte 4 * s, names the
    // sector after s.
    QByteArray fat;
    for (const quint32 s : fatSectors)
        fat += sector(s);
    const auto chain = [&](quint32 s) {
        QByteArray data;
        // The guard ends the walk in a damaged file whose chain runs in a circle.
        for (int guard = 0; s < 0xFFFFFFFAu && guard < 1 << 22; ++guard) {
            data += sector(s);
            s = U32(fat, 4 * qsizetype(s));
        }
        return data;
    };
    const QByteArray directory = chain(U32(f, 0x30));
    for (qsizetype at = 0; at + 128 <= directory.size(); at += 128) {
        // The length is in bytes and includes the closing null: "Workbook" has 18, and 18 / 2 - 1
        // gives its 8 characters.
        const int nameBytes = U16(directory, at + 0x40);
        if (nameBytes < 2 || nameBytes > 64 || directory.at(at + 0x42) != 2)
            continue;   // not a stream
        const QString entry = QString::fromUtf16(reinterpret_cast<const char16_t*>(directory.constData() + at), nameBytes / 2 - 1);
        if (entry != name)
            continue;
        const quint32 size = U32(directory, at + 0x78);
        // Streams below the header's cutoff size are stored in small sectors with a table of their
        // own, which is not followed here; their start number would point to the wrong data.
        if (size < U32(f, 0x38))
            return fail(QStringLiteral("stream %1 lies in the mini stream").arg(name));
        // A chain yields whole sectors; the cut removes the padding after the stream's end.
        return chain(U32(directory, at + 0x74)).left(size);
    }
    return fail(QStringLiteral("no stream %1").arg(name));
}

TPrintLayout ReadPrintLayout(const QString& path, QString* error)
{
    TPrintLayout layout;
    if (QFileInfo(path).suffix().toLower() == u"xlsx") {
        // The print range is a defined name of the workbook, the breaks are
        // the sheet's (an id is the 0-based row a page starts with).
        QXmlStreamReader book(TXlsxReader::ZipMember(path, QStringLiteral("xl/workbook.xml"), error));
        // "Sheet1!$A$1:$F$26" is stored as "A1:F26"; a comma separates several ranges.
        while (!book.atEnd())
            if (book.readNext() == QXmlStreamReader::StartElement && book.name() == u"definedName"
                && book.attributes().value(QLatin1String("name")) == u"_xlnm.Print_Area")
                for (QString range : book.readElementText().split(u','))
                    layout.PrintRanges << range.section(u'!', -1).remove(u'$');
        QXmlStreamReader sheet(TXlsxReader::ZipMember(path, QStringLiteral("xl/worksheets/sheet1.xml"), error));
        // Column breaks use brk elements too, so only those inside rowBreaks may count.
        bool rowBreaks = false;
        while (!sheet.atEnd()) {
            const auto token = sheet.readNext();
            if (token == QXmlStreamReader::StartElement && sheet.name() == u"rowBreaks")
                rowBreaks = true;
            else if (token == QXmlStreamReader::EndElement && sheet.name() == u"rowBreaks")
                rowBreaks = false;
            else if (token == QXmlStreamReader::StartElement && rowBreaks && sheet.name() == u"brk")
                layout.PageStarts << sheet.attributes().value(QLatin1String("id")).toInt() + 1;
        }
        return layout;
    }
    // content.xml: the table's print-ranges, a row style breaking before its rows.
    QXmlStreamReader xml(TXlsxReader::ZipMember(path, QStringLiteral("content.xml"), error));
    // The row style read last. Its properties element is nested in it, so a page break found there
    // belongs to this name. Styles come before the tables in content.xml, so the list is complete
    // when the first row is met.
    QString style;
    QStringList breaking;
    int row = 0, tables = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = xml.attributes();
        if (xml.name() == u"style" && a.value(QLatin1String("style:family")) == u"table-row")
            style = a.value(QLatin1String("style:name")).toString();
        else if (xml.name() == u"table-row-properties" && a.value(QLatin1String("fo:break-before")) == u"page")
            breaking << style;
        else if (xml.name() == u"table" && xml.namespaceUri().endsWith(u":table:1.0")) {
            if (++tables > 1)
                break;
            // "Sheet1.A1:Sheet1.F26" becomes "A1:F26": each end loses its sheet name.
            if (a.hasAttribute(QLatin1String("table:print-ranges")))
                for (const QString& range : a.value(QLatin1String("table:print-ranges")).toString().split(u' '))
                    layout.PrintRanges << range.section(u':', 0, 0).section(u'.', -1) + u':' + range.section(u':', 1).section(u'.', -1);
        } else if (xml.name() == u"table-row") {
            // Each row of a repeated run starts a page: after row 4, a run of 3 adds 5, 6 and 7.
            const int repeat = std::max(1, a.value(QLatin1String("table:number-rows-repeated")).toInt());
            if (breaking.contains(a.value(QLatin1String("table:style-name")).toString()))
                for (int k = 0; k < repeat; ++k)
                    layout.PageStarts << row + 1 + k;
            row += repeat;
        }
    }
    return layout;
}

// The suffix alone decides, in any letter case; the content is not probed.
QList<TDrawing> ReadDrawings(const QString& path, QString* error)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"xlsx")
        return XlsxDrawings(path, error);
    if (ext == u"ods")
        return OdsDrawings(path, error);
    if (ext == u"xls")
        return XlsDrawings(path, error);
    if (error)
        *error = QStringLiteral("%1: no reader for its drawings").arg(path);
    return {};
}
