#pragma once

#include <QString>
#include <QStringList>

// What an output workbook can be: the formats the office saves and the rows
// one sheet of each holds.

// Rows of one sheet: .xls, and the bigger formats (.xlsx, .ods).
constexpr qint64 XlsSheetRows = 65536;
constexpr qint64 SheetRows = 1048576;

// The extensions of the output formats, lower case without the dot.
inline const QStringList& OutputFormats()
{
    static const QStringList formats{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("ods"),
                                     QStringLiteral("pdf")};
    return formats;
}

// The rows of one sheet of a workbook with that extension (any case).
inline qint64 SheetRowsOf(const QString& suffix)
{
    return suffix.compare(u"xls", Qt::CaseInsensitive) == 0 ? XlsSheetRows : SheetRows;
}
