#pragma once

// What a workbook's first sheet holds besides cells, as its file holds it,
// read without LibreOffice: its pictures, shapes and text boxes (.xlsx from
// the sheet's drawing part, .ods from the cells of content.xml, .xls from
// the sheet's drawing records in the compound file) and its print layout
// (.xlsx, .ods).

#include <QList>
#include <QString>
#include <QStringList>

struct TDrawing
{
    enum Kind { Picture, Shape, TextBox, Other };
    Kind Type = Other;
    QString Name;              // as the file names it (empty in .xls)
    int Row = 0, Column = 0;   // 1-based cell its top left corner is anchored to; 0: none
};

// The drawings in the order of the file; empty with *error set when it cannot be read.
QList<TDrawing> ReadDrawings(const QString& path, QString* error);

struct TPrintLayout
{
    QStringList PrintRanges;   // without sheet names and "$": "A1:F26"
    QList<int> PageStarts;     // 1-based rows with a manual page break above them
};

// Empty with *error set when the file cannot be read.
TPrintLayout ReadPrintLayout(const QString& path, QString* error);

// The named stream of a compound (OLE2) file such as an .xls, read by
// following its sector chain; empty with *error set when it is not there.
QByteArray CompoundStream(const QString& path, const QString& name, QString* error);
