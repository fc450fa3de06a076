#pragma once

// How a text table (.csv) is split into fields, found from the file itself:
// the separator is the one of ";", "," and tab that splits every record
// (quoted fields may hold separators, doubled quotes and line breaks) into
// as many fields as the headings.

#include <QByteArray>
#include <QString>

namespace calc {

struct TCsvShape
{
    char Separator = ',';
    int Fields = 0;     // of the headings (record 1)
    // When no separator splits the records steadily: the line where the
    // first record that does not fit begins, and that record's start.
    int BadLine = 0;
    QString BadRecord;

    bool Ok() const { return BadLine == 0; }
};

// text: the file's bytes (UTF-8). A record fits when it has no more fields
// than the headings (missing fields at its end are empty) and its quotes are
// closed; empty lines are no records. Of the separators that split the
// headings into two or more fields, the one that every record fits wins, the
// one with more records of exactly the headings' count first; without any,
// the table has one column.
TCsvShape CsvShapeOf(const QByteArray& text);

// The import filter's options for a shape: UTF-8, quotes ", headings in
// row 1, every column as text.
QString CsvFilterOptions(const TCsvShape& shape);

// Why file is no table that the shape's separator splits steadily.
QString CsvReason(const QString& file, const TCsvShape& shape);

} // namespace calc
